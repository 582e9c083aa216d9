// The window layer as the control tests see it: a post function that records every message
// by port, and whose closed ports refuse messages as a closed window's ports do.
#include "core_fixture.h"

#include <mutex>
#include <set>

namespace controltest {

namespace {
std::mutex g_mutex;
QList<corefixture::Posted> g_posted;
std::set<int64_t> g_closedPorts;
} // namespace

bool recordPost(int64_t port, const KvCObject *message)
{
    std::lock_guard lock(g_mutex);
    if (g_closedPorts.count(port))
        return false;
    g_posted.append({port, corefixture::fromCObject(message)});
    return true;
}

QList<QVariant> messagesTo(int64_t port)
{
    std::lock_guard lock(g_mutex);
    QList<QVariant> out;
    for (const auto &p : std::as_const(g_posted)) {
        if (p.port == port)
            out.append(p.message);
    }
    return out;
}

QList<corefixture::Posted> allMessages()
{
    std::lock_guard lock(g_mutex);
    return g_posted;
}

void closePort(int64_t port)
{
    std::lock_guard lock(g_mutex);
    g_closedPorts.insert(port);
}

void forgetMessages()
{
    std::lock_guard lock(g_mutex);
    g_posted.clear();
}

} // namespace controltest
