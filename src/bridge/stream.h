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

#include <any>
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
    // The work on an item done on the posting thread, and the handler of what it made.
    using Preparer = std::function<std::any(T item)>;
    using PreparedHandler = std::function<void(std::any &&item)>;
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
        start(context, std::move(onItem), {}, {}, std::move(onError), std::move(onDone));
    }

    void listenPrepared(QObject *context, Preparer prepare, PreparedHandler onItem,
                        ErrorHandler onError, DoneHandler onDone)
    {
        start(context, {}, std::move(prepare), std::move(onItem), std::move(onError),
              std::move(onDone));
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
        // A message that did not come through the posting thread is read here.
        handle(read(std::move(message), m_convert, m_prepare.get()));
    }

    void receivePrepared(std::unique_ptr<PreparedMessage> message) override
    {
        if (m_phase != Phase::Running || !message)
            return;
        handle(std::move(static_cast<Message &>(*message)));
    }

    void windowClosed() override
    {
        if (m_phase == Phase::Ended)
            return;
        m_phase = Phase::Ended;
        finish();
    }

private:
    // A message of the stream as read: its item (converted, and prepared when the stream was
    // listened to with a preparer), the close record, or a failure.
    struct Message final : PreparedMessage {
        std::optional<T> item;
        std::any prepared;
        bool closed = false;
        std::optional<BindingError> error;
        QString prepareFailure; // what the preparer threw, when it did
        bool prepareFailed = false;
    };

    void start(QObject *context, ItemHandler onItem, Preparer prepare, PreparedHandler onPrepared,
               ErrorHandler onError, DoneHandler onDone)
    {
        if (m_phase != Phase::Created)
            throw std::logic_error("a stream can be listened to once");
        WindowRuntime *window = m_window.data();
        if (!window)
            throw brokenCall(QStringLiteral("the window of the stream is gone"));
        m_onItem = std::move(onItem);
        m_onPrepared = std::move(onPrepared);
        if (prepare)
            m_prepare = std::make_shared<const Preparer>(std::move(prepare));
        m_onError = std::move(onError);
        m_onDone = std::move(onDone);
        m_hasContext = context != nullptr;
        m_context = context;
        m_portName = QLatin1String(kStreamPortPrefix) + m_debugName + u'_' +
                     QString::number(window->takeStreamCounter(m_debugName));
        PortPreparer portPreparer;
        if (m_prepare) {
            portPreparer = [convert = m_convert, prepare = m_prepare](WireValue &&message) {
                return std::unique_ptr<PreparedMessage>(
                    std::make_unique<Message>(read(std::move(message), convert, prepare.get())));
            };
        }
        m_port = window->openPort(this->shared_from_this(), WindowRuntime::PortKind::Stream,
                                  m_portName, std::move(portPreparer));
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

    // Runs on any thread: touches nothing but the message and what it is given.
    static Message read(WireValue &&wire, Converter<T> convert, const Preparer *prepare)
    {
        Message message;
        try {
            std::optional<WireValue> value = detail::takeReplyValue(std::move(wire));
            if (!value) {
                message.closed = true; // the close record
                return message;
            }
            try {
                message.item.emplace(convert(std::move(*value)));
            } catch (const ConversionError &e) {
                throw brokenCall(QString::fromUtf8(e.what()));
            }
        } catch (const BindingError &error) {
            message.error = error;
            return message;
        }
        if (!prepare)
            return message;
        // The preparer is part of the item's handling: its failure is logged like the
        // callback's, and the stream goes on.
        try {
            message.prepared = (*prepare)(std::move(*message.item));
        } catch (const std::exception &e) {
            message.prepareFailed = true;
            message.prepareFailure = QString::fromUtf8(e.what());
        } catch (...) {
            message.prepareFailed = true;
        }
        message.item.reset();
        return message;
    }

    // The message on the window's GUI thread, in its order.
    void handle(Message &&message)
    {
        if (message.closed) {
            end(nullptr);
            return;
        }
        if (message.error) {
            end(&*message.error);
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
            if (message.prepareFailed)
                qWarning().noquote() << "item callback of stream" << m_portName
                                     << "failed:" << message.prepareFailure;
            else if (m_prepare && m_onPrepared)
                m_onPrepared(std::move(message.prepared));
            else if (!m_prepare && m_onItem)
                m_onItem(std::move(*message.item));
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
        m_onPrepared = {};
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
    std::shared_ptr<const Preparer> m_prepare; // shared with the posting thread
    PreparedHandler m_onPrepared;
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

    // As listen(), with each item first passed through prepare on the thread that posts the
    // core's message, before it is queued for the window, so that costly work on it (parsing,
    // decoding) stays off the GUI thread; onItem gets what prepare made, in the items' order.
    // prepare may run on any thread and after the stream ended: it may touch nothing but its
    // item and constant data. What it throws is logged, and the stream goes on.
    template <typename U>
    void listenPrepared(QObject *context, std::function<U(T item)> prepare,
                        std::function<void(U item)> onItem, ErrorHandler onError = {},
                        DoneHandler onDone = {})
    {
        auto preparer = [prepare = std::move(prepare)](T item) -> std::any {
            return std::any(prepare(std::move(item)));
        };
        auto handler = [onItem = std::move(onItem)](std::any &&item) {
            onItem(std::any_cast<U &&>(std::move(item)));
        };
        state().listenPrepared(context, std::move(preparer), std::move(handler), std::move(onError),
                               std::move(onDone));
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
