// The stream of a stream operation. The method of the operation keeps the arguments and
// returns the stream at once; nothing more happens until the stream is listened to.
// listen() opens the stream's port (named "stream_<debug name>_<counter>", the counter per
// debug name and window), makes the argument buffers and calls the core; items are then
// delivered on the window's GUI thread in their order of arrival. The stream ends on the
// core's close record (onDone), or after delivering an error (onError, then onDone), or
// when cancelled (nothing more is delivered and the port is closed; the core is not told).
// A stream can be listened to once.
//
// Stream is a handle: copies refer to the same stream, and dropping every handle does not
// cancel a running stream (it runs until it ends, its context goes or its window goes).
#pragma once

#include "binding_error.h"
#include "result_conversions.h"
#include "window_runtime.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtDebug>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kv {

inline constexpr char kStreamPortPrefix[] = "stream_";

namespace detail {

template <typename T>
class StreamState final : public PortListener, public std::enable_shared_from_this<StreamState<T>> {
public:
    using NativeCall = std::function<void(int64_t port)>;
    using ItemHandler = std::function<void(T item)>;
    using ErrorHandler = std::function<void(const BindingError &error)>;
    using DoneHandler = std::function<void()>;
    enum class Phase { Created, Running, Ended };

    // operation: the name the stream's failure carries ("startGlobalEventStream").
    StreamState(WindowRuntime &window, QString debugName, Converter<T> convert, NativeCall call,
                QString operation = {})
        : m_window(&window), m_debugName(std::move(debugName)), m_convert(convert),
          m_call(std::move(call)), m_operation(std::move(operation))
    {}

    Phase phase() const { return m_phase; }
    int64_t port() const { return m_port; }
    const QString &portName() const { return m_portName; }

    void listen(QObject *context, ItemHandler onItem, ErrorHandler onError, DoneHandler onDone)
    {
        if (m_phase != Phase::Created)
            throw std::logic_error("a stream can be listened to once");
        WindowRuntime *window = m_window.data();
        if (!window)
            throw brokenCall(QStringLiteral("the window of the stream is gone"));
        m_onItem = std::move(onItem);
        m_onError = std::move(onError);
        m_onDone = std::move(onDone);
        m_hasContext = context != nullptr;
        m_context = context;
        m_portName = QLatin1String(kStreamPortPrefix) + m_debugName + u'_' +
                     QString::number(window->takeStreamCounter(m_debugName));
        m_port =
            window->openPort(this->shared_from_this(), WindowRuntime::PortKind::Stream, m_portName);
        m_phase = Phase::Running;
        if (context) {
            m_contextConnection = QObject::connect(context, &QObject::destroyed, window,
                                                   [weak = this->weak_from_this()] {
                                                       if (auto self = weak.lock())
                                                           self->cancel();
                                                   });
        }
        NativeCall call = std::move(m_call);
        m_call = {};
        try {
            call(m_port);
        } catch (const BindingError &error) {
            // The symbol is missing: the core never got the port. The error is delivered
            // from the window's event loop, after what is queued already.
            window->closePort(m_port);
            QMetaObject::invokeMethod(
                window, [self = this->shared_from_this(), error] { self->end(&error); },
                Qt::QueuedConnection);
        }
    }

    void cancel()
    {
        if (m_phase == Phase::Ended)
            return;
        const bool running = m_phase == Phase::Running;
        m_phase = Phase::Ended;
        m_call = {};
        if (running && m_window)
            m_window->closePort(m_port);
        finish();
    }

    void receive(WireValue &&message) override
    {
        if (m_phase != Phase::Running)
            return;
        std::optional<T> item;
        try {
            std::optional<WireValue> value = detail::takeReplyValue(std::move(message));
            if (!value) {
                end(nullptr); // the close record
                return;
            }
            try {
                item.emplace(m_convert(std::move(*value)));
            } catch (const ConversionError &e) {
                throw brokenCall(QString::fromUtf8(e.what()));
            }
        } catch (const BindingError &error) {
            end(&error);
            return;
        }
        if (m_hasContext && !m_context) {
            cancel();
            return;
        }
        const auto self = this->shared_from_this(); // the callback may drop every handle
        m_inCallback = true;
        // The callback runs from the window's event loop, where an exception would end the
        // process: it is logged and the stream goes on.
        try {
            if (m_onItem)
                m_onItem(std::move(*item));
        } catch (const std::exception &e) {
            qWarning().noquote() << "item callback of stream" << m_portName
                                 << "failed:" << QString::fromUtf8(e.what());
        } catch (...) {
            qWarning().noquote() << "item callback of stream" << m_portName << "failed";
        }
        m_inCallback = false;
        if (m_phase == Phase::Ended)
            finish(); // cancelled from inside the callback
    }

    void windowClosed() override
    {
        if (m_phase == Phase::Ended)
            return;
        m_phase = Phase::Ended;
        finish();
    }

private:
    // Ends a running stream: closes the port, then delivers the error (if any) and the end.
    void end(const BindingError *error)
    {
        if (m_phase != Phase::Running)
            return;
        m_phase = Phase::Ended;
        if (m_window)
            m_window->closePort(m_port);
        const bool contextGone = m_hasContext && !m_context;
        ErrorHandler onError = std::move(m_onError);
        DoneHandler onDone = std::move(m_onDone);
        finish();
        if (contextGone)
            return;
        const auto self = this->shared_from_this();
        if (error) {
            BindingError named = *error;
            if (named.operation().isEmpty())
                named.setOperation(m_operation);
            if (onError)
                onError(named);
            else
                qWarning().noquote()
                    << "unhandled error of stream" << m_portName << ":" << named.toString();
        }
        if (onDone)
            onDone();
    }

    // Lets go of the context and the callbacks (not while one of them runs).
    void finish()
    {
        QObject::disconnect(m_contextConnection);
        if (m_inCallback)
            return;
        m_onItem = {};
        m_onError = {};
        m_onDone = {};
    }

    QPointer<WindowRuntime> m_window;
    QString m_debugName;
    Converter<T> m_convert;
    NativeCall m_call;
    QString m_operation;
    Phase m_phase = Phase::Created;
    int64_t m_port = 0;
    QString m_portName;
    bool m_hasContext = false;
    QPointer<QObject> m_context;
    QMetaObject::Connection m_contextConnection;
    ItemHandler m_onItem;
    ErrorHandler m_onError;
    DoneHandler m_onDone;
    bool m_inCallback = false;
};

} // namespace detail

template <typename T> class Stream {
public:
    using State = detail::StreamState<T>;
    using ItemHandler = typename State::ItemHandler;
    using ErrorHandler = typename State::ErrorHandler;
    using DoneHandler = typename State::DoneHandler;

    Stream() = default; // no stream
    explicit Stream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    // Starts the stream: opens its port and calls the core. The callbacks run on the
    // window's GUI thread, never inside listen(). With a context, nothing is delivered once
    // the context is destroyed, and its destruction cancels the stream. Without onError, an
    // error is logged. Throws std::logic_error when listened to a second time.
    void listen(QObject *context, ItemHandler onItem, ErrorHandler onError = {},
                DoneHandler onDone = {})
    {
        state().listen(context, std::move(onItem), std::move(onError), std::move(onDone));
    }

    // Stops delivering and closes the port; messages that the core posts afterwards are
    // dropped. A stream that was never listened to never calls the core.
    void cancel()
    {
        if (m_state)
            m_state->cancel();
    }

    bool isNull() const { return !m_state; }
    bool isListened() const { return m_state && m_state->phase() != State::Phase::Created; }
    bool isRunning() const { return m_state && m_state->phase() == State::Phase::Running; }
    bool isEnded() const { return m_state && m_state->phase() == State::Phase::Ended; }
    // The port's number and debug name, once listened to.
    int64_t port() const { return m_state ? m_state->port() : 0; }
    QString portName() const { return m_state ? m_state->portName() : QString(); }

private:
    State &state() const
    {
        if (!m_state)
            throw std::logic_error("no stream");
        return *m_state;
    }

    std::shared_ptr<State> m_state;
};

} // namespace kv
