// The per-window runtime of the core bridge: the window's receive ports, the set of binding
// runtime types built in the window (one bridge per window), and the per-window counters of
// stream port names. One per window, owned by the window's context and built on the GUI
// thread; messages that the core posts to the window's ports are delivered on that thread.
//
// Ports: a port number's high 32 bits are the window's key (unique and nonzero among the
// windows of the process), its low 32 bits count the window's ports (kalvenor_core.h). The
// process-wide port table (the one static of the bridge) maps every open port to its
// window, so that the post function, callable from any thread, can queue a message to the
// window that opened the port.
#pragma once

#include "kalvenor_core.h"
#include "wire_value.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace kv {

// What a port's preparer made of a message (see PortPreparer).
class PreparedMessage {
public:
    virtual ~PreparedMessage() = default;
};

// Work on each message of a port done on the thread that posts it (any thread), before the
// message is queued for the window, so that costly reading (parsing, decoding) stays off the
// GUI thread. It may touch nothing but the message and constant data of its own, and returns
// what the listener takes (never null); a throw refuses the message.
using PortPreparer = std::function<std::unique_ptr<PreparedMessage>(WireValue &&message)>;

// Receives the messages of one port, on the window's GUI thread, in order of arrival.
class PortListener {
public:
    virtual ~PortListener() = default;
    virtual void receive(WireValue &&message) = 0;
    // A message of a port opened with a preparer, as the preparer made it (only such ports
    // receive these).
    virtual void receivePrepared(std::unique_ptr<PreparedMessage>) {}
    // The window went while the port was open; the port is closed and nothing more comes.
    virtual void windowClosed() = 0;
};

class WindowRuntime : public QObject {
    Q_OBJECT

public:
    enum class PortKind {
        SingleMessage, // takes one message, then closes (the reply port of an asynchronous call)
        Stream,        // takes messages until it is closed
    };

    explicit WindowRuntime(QObject *parent = nullptr);
    ~WindowRuntime() override; // closes every port of the window

    // The window's key, the high 32 bits of its port numbers: nonzero, unique in the process.
    uint32_t key() const { return m_key; }

    // Opens a port; its messages go to listener, through prepare when it is given. The debug
    // name is informational.
    int64_t openPort(std::shared_ptr<PortListener> listener, PortKind kind,
                     const QString &debugName = {}, PortPreparer prepare = {});
    // Closes a port: messages posted to it afterwards are refused, and messages already
    // queued for it are dropped. Closing a closed or unknown port does nothing.
    void closePort(int64_t port);
    bool isPortOpen(int64_t port) const { return m_ports.contains(port); }
    QString portDebugName(int64_t port) const;
    qsizetype openPortCount() const { return qsizetype(m_ports.size()); }

    // The binding runtime types built in this window (the single-instance check): adds the
    // type and answers true, or answers false when it is there already.
    bool addBindingType(const QString &typeName);
    void removeBindingType(const QString &typeName) { m_bindingTypes.remove(typeName); }
    bool hasBindingType(const QString &typeName) const { return m_bindingTypes.contains(typeName); }

    // The next counter of streams with that debug name in this window: 0, 1, 2 ...
    int takeStreamCounter(const QString &debugName) { return m_streamCounters[debugName]++; }

    // The post function handed to the core (store_vesk_post_cobject): callable from any
    // thread; deep-copies the message once and queues it to the window that owns the port;
    // false for an unknown or closed port. The caller keeps ownership of the message.
    static KvPostCObjectFn postFunction();

protected:
    void customEvent(QEvent *event) override;

private:
    struct Port {
        std::shared_ptr<PortListener> listener;
        PortKind kind;
        QString debugName;
    };

    void deliver(int64_t port, WireValue &&message, std::unique_ptr<PreparedMessage> prepared);

    uint32_t m_key;
    uint32_t m_portCounter = 0;
    std::unordered_map<int64_t, Port> m_ports; // GUI thread only
    QSet<QString> m_bindingTypes;
    QHash<QString, int> m_streamCounters;
};

} // namespace kv
