// The reply of an asynchronous call: a one-message port whose message completes a task.
#pragma once

#include "binding_error.h"
#include "result_conversions.h"
#include "run_later.h"
#include "window_runtime.h"

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kv::detail {

template <typename T> struct ReplyState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;

    void fail(std::exception_ptr e)
    {
        error = std::move(e);
        finish();
    }
    void finish()
    {
        done = true;
        if (std::coroutine_handle<> h = std::exchange(waiter, {}))
            h.resume();
    }
};

template <typename T> struct ReplyAwaiter {
    std::shared_ptr<ReplyState<T>> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

// The task that a method of an asynchronous operation returns. It starts at once and waits
// for the reply; when nobody awaits it, it still ends (and frees itself) when the reply
// comes.
template <typename T> QCoro::Task<T> awaitReply(std::shared_ptr<ReplyState<T>> state)
{
    // A named awaiter: g++ 12 destroys a braced temporary inside co_await twice.
    ReplyAwaiter<T> awaiter{state};
    co_await awaiter;
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

template <typename T> class ReplyListener final : public PortListener {
public:
    // operation: the name the call's failure carries.
    ReplyListener(std::shared_ptr<ReplyState<T>> state, Converter<T> convert,
                  QString operation = {})
        : m_state(std::move(state)), m_convert(convert), m_operation(std::move(operation))
    {}

    // The port is closed already (it takes one message).
    void receive(WireValue &&message) override
    {
        try {
            std::optional<WireValue> value = takeReplyValue(std::move(message));
            if (!value)
                throw brokenCall(QStringLiteral("stream closed: the core closed the reply "
                                                "port of an asynchronous call"));
            try {
                if constexpr (std::is_void_v<T>) {
                    m_convert(std::move(*value));
                    m_state->value.emplace();
                } else {
                    m_state->value.emplace(m_convert(std::move(*value)));
                }
            } catch (const ConversionError &e) {
                throw brokenCall(QString::fromUtf8(e.what()));
            }
        } catch (BindingError &e) {
            e.setOperation(m_operation);
            m_state->error = std::make_exception_ptr(std::move(e));
        } catch (...) {
            m_state->error = std::current_exception();
        }
        m_state->finish();
    }

    // The window went before the core replied: the task fails, later, from the
    // application's event loop (never inside the window's teardown), or while the
    // application goes when its loop does not turn again, so that the task always ends.
    void windowClosed() override
    {
        runLater([state = m_state, operation = m_operation] {
            BindingError error =
                brokenCall(QStringLiteral("the window closed before the core replied"));
            error.setOperation(operation);
            state->fail(std::make_exception_ptr(std::move(error)));
        });
    }

private:
    std::shared_ptr<ReplyState<T>> m_state;
    Converter<T> m_convert;
    QString m_operation;
};

} // namespace kv::detail
