#include "window_runtime.h"

#include <QCoreApplication>
#include <QEvent>

#include <mutex>

namespace kv {

namespace {

// The process-wide port table: every open port with the window that opened it. The one
// static that the bridge keeps; it lives for the whole process (the core may post while
// statics are destroyed).
struct PortEntry {
    WindowRuntime *window;
    bool singleMessage;
    std::shared_ptr<const PortPreparer> prepare; // null for a port without one
};

struct PortTable {
    std::mutex mutex;
    std::unordered_map<int64_t, PortEntry> ports;
    QSet<uint32_t> windowKeys;
    uint32_t lastKey = 0;
    const QEvent::Type deliveryType = QEvent::Type(QEvent::registerEventType());
};

PortTable &portTable()
{
    static PortTable *table = new PortTable;
    return *table;
}

// One posted message on its way to the window's GUI thread, as it came or as its port's
// preparer made it. The value is moved in and out.
class DeliveryEvent : public QEvent {
public:
    DeliveryEvent(QEvent::Type type, int64_t port, WireValue &&value,
                  std::unique_ptr<PreparedMessage> prepared)
        : QEvent(type), port(port), value(std::move(value)), prepared(std::move(prepared))
    {}
    int64_t port;
    WireValue value;
    std::unique_ptr<PreparedMessage> prepared;
};

bool postCObject(int64_t port, const KvCObject *message) noexcept
{
    try {
        WireValue value = WireValue::fromMessage(message); // the one copy
        PortTable &table = portTable();
        // Under the table's lock: the window removes its ports under the same lock before it
        // goes, so it is alive here. Posted events of one receiver keep their order.
        auto post = [&](std::unordered_map<int64_t, PortEntry>::iterator it,
                        std::unique_ptr<PreparedMessage> prepared) {
            WindowRuntime *window = it->second.window;
            if (it->second.singleMessage)
                table.ports.erase(it); // the port takes exactly one message
            QCoreApplication::postEvent(
                window,
                new DeliveryEvent(table.deliveryType, port, std::move(value), std::move(prepared)));
        };
        std::shared_ptr<const PortPreparer> prepare;
        {
            std::lock_guard lock(table.mutex);
            auto it = table.ports.find(port);
            if (it == table.ports.end())
                return false;
            if (!it->second.prepare) {
                post(it, nullptr);
                return true;
            }
            prepare = it->second.prepare;
        }
        // Outside the lock: the other ports' messages do not wait for this one's work. The
        // port is looked up again, since it may have closed meanwhile.
        std::unique_ptr<PreparedMessage> prepared = (*prepare)(std::move(value));
        std::lock_guard lock(table.mutex);
        auto it = table.ports.find(port);
        if (it == table.ports.end())
            return false;
        post(it, std::move(prepared));
        return true;
    } catch (...) {
        return false; // never let an exception cross into the core
    }
}

int64_t portNumber(uint32_t key, uint32_t counter)
{
    return int64_t((uint64_t(key) << 32) | counter);
}

} // namespace

WindowRuntime::WindowRuntime(QObject *parent) : QObject(parent)
{
    PortTable &table = portTable();
    std::lock_guard lock(table.mutex);
    // Keys stay below 2^31, so port numbers are positive.
    do {
        table.lastKey = table.lastKey >= 0x7fffffffu ? 1 : table.lastKey + 1;
    } while (table.windowKeys.contains(table.lastKey));
    m_key = table.lastKey;
    table.windowKeys.insert(m_key);
}

WindowRuntime::~WindowRuntime()
{
    {
        PortTable &table = portTable();
        std::lock_guard lock(table.mutex);
        for (const auto &[port, entry] : m_ports)
            table.ports.erase(port);
        table.windowKeys.remove(m_key);
    }
    // Messages still queued for this window are discarded with it (QObject drops its posted
    // events). Listeners learn that their port is gone; they may not call back into this
    // window.
    auto ports = std::move(m_ports);
    m_ports.clear();
    for (auto &[port, entry] : ports)
        entry.listener->windowClosed();
}

int64_t WindowRuntime::openPort(std::shared_ptr<PortListener> listener, PortKind kind,
                                const QString &debugName, PortPreparer prepare)
{
    Q_ASSERT(listener);
    int64_t port;
    do {
        m_portCounter = m_portCounter == 0xffffffffu ? 1 : m_portCounter + 1;
        port = portNumber(m_key, m_portCounter);
    } while (m_ports.contains(port)); // after a wrap-around, skip ports still open
    {
        PortTable &table = portTable();
        std::lock_guard lock(table.mutex);
        table.ports[port] =
            PortEntry{this, kind == PortKind::SingleMessage,
                      prepare ? std::make_shared<const PortPreparer>(std::move(prepare)) : nullptr};
    }
    m_ports.emplace(port, Port{std::move(listener), kind, debugName});
    return port;
}

void WindowRuntime::closePort(int64_t port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return;
    {
        PortTable &table = portTable();
        std::lock_guard lock(table.mutex);
        table.ports.erase(port);
    }
    // The listener may be the caller: keep it alive until the caller returns.
    std::shared_ptr<PortListener> listener = std::move(it->second.listener);
    m_ports.erase(it);
}

QString WindowRuntime::portDebugName(int64_t port) const
{
    auto it = m_ports.find(port);
    return it == m_ports.end() ? QString() : it->second.debugName;
}

bool WindowRuntime::addBindingType(const QString &typeName)
{
    if (m_bindingTypes.contains(typeName))
        return false;
    m_bindingTypes.insert(typeName);
    return true;
}

KvPostCObjectFn WindowRuntime::postFunction()
{
    return &postCObject;
}

void WindowRuntime::customEvent(QEvent *event)
{
    if (event->type() != portTable().deliveryType) {
        QObject::customEvent(event);
        return;
    }
    auto *delivery = static_cast<DeliveryEvent *>(event);
    deliver(delivery->port, std::move(delivery->value), std::move(delivery->prepared));
}

void WindowRuntime::deliver(int64_t port, WireValue &&message,
                            std::unique_ptr<PreparedMessage> prepared)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return; // closed since the message was posted: dropped
    std::shared_ptr<PortListener> listener = it->second.listener;
    if (it->second.kind == PortKind::SingleMessage)
        m_ports.erase(it); // the port table forgot it when the message was posted
    if (prepared)
        listener->receivePrepared(std::move(prepared));
    else
        listener->receive(std::move(message));
}

} // namespace kv
