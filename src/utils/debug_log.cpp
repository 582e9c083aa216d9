/*
 * Prints lines to stderr and copies each into every live capture. Captures add themselves to a
 * shared list when built and leave it when destroyed, and one mutex guards both that list and the
 * captured lines.
 */
#include "utils/debug_log.h"

#include <QList>

#include <cstdio>
#include <mutex>

namespace kv {

namespace {
// The channel belongs to the process: every window prints to the same stderr.
std::mutex g_mutex;
QList<DebugLogCapture *> g_captures;
} // namespace

void debugPrint(const QString &line)
{
    std::lock_guard lock(g_mutex);
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    for (DebugLogCapture *capture : std::as_const(g_captures))
        capture->m_lines.append(line);
}

DebugLogCapture::DebugLogCapture()
{
    std::lock_guard lock(g_mutex);
    g_captures.append(this);
}

DebugLogCapture::~DebugLogCapture()
{
    std::lock_guard lock(g_mutex);
    g_captures.removeOne(this);
}

QStringList DebugLogCapture::lines() const
{
    std::lock_guard lock(g_mutex);
    return m_lines;
}

bool DebugLogCapture::contains(const QString &leadIn) const
{
    // Searches a copy because lines() takes the mutex itself; holding it here as well would
    // deadlock, as std::mutex is not recursive.
    const QStringList all = lines();
    for (const QString &line : all) {
        if (line.startsWith(leadIn))
            return true;
    }
    return false;
}

void DebugLogCapture::clear()
{
    std::lock_guard lock(g_mutex);
    m_lines.clear();
}

} // namespace kv
