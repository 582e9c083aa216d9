// Completer<T>: a one-shot result that one coroutine awaits and other code fills in later
// (with a value or a failure). The waiting coroutine resumes on a later turn of the event
// loop, never inside the call that completes it, and at the latest while the application
// goes, so that its frame never stays suspended.
#pragma once

#include "bridge/run_later.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kv {

class CompleterError : public std::runtime_error {
public:
    explicit CompleterError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

template <typename T> class Completer {
public:
    bool isCompleted() const { return m_value || m_error; }

    void complete(T value)
    {
        if (isCompleted())
            return;
        m_value = std::move(value);
        wake();
    }
    void fail(const QString &error)
    {
        if (isCompleted())
            return;
        m_error = error;
        wake();
    }

    // Waits for the result; throws CompleterError with the failure's text.
    static QCoro::Task<T> wait(std::shared_ptr<Completer> completer)
    {
        Awaiter awaiter{completer};
        co_await awaiter;
        if (completer->m_error)
            throw CompleterError(*completer->m_error);
        co_return *completer->m_value;
    }

private:
    struct Awaiter {
        std::shared_ptr<Completer> completer;
        bool await_ready() const noexcept { return completer->isCompleted(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept
        {
            completer->m_waiter = handle;
        }
        void await_resume() const noexcept {}
    };

    void wake()
    {
        if (std::coroutine_handle<> handle = std::exchange(m_waiter, {}))
            runLater([handle] { handle.resume(); }, LaterTurn::ZeroTimer);
    }

    std::optional<T> m_value;
    std::optional<QString> m_error;
    std::coroutine_handle<> m_waiter;
};

} // namespace kv
