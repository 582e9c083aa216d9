// The global event streams of this process: one per window, keyed by the window key of the
// port it was opened on. Items are posted from the worker thread, so an event emitted while
// a handler runs reaches the window after the replies that were already due.
#include "events.h"

#include "dispatch.h"

#include <map>
#include <mutex>

namespace standin {

namespace {

struct StreamTable {
    std::mutex mutex;
    std::map<int32_t, GlobalStream> streams; // by window key
};

StreamTable &streamTable()
{
    // Lives for the whole process: the worker may still post while statics are destroyed.
    static StreamTable *table = new StreamTable;
    return *table;
}

void forget(const GlobalStream &stream)
{
    StreamTable &table = streamTable();
    std::lock_guard lock(table.mutex);
    auto it = table.streams.find(stream.window);
    // The window may have opened a new stream since; only this one is gone.
    if (it != table.streams.end() && it->second.port == stream.port)
        table.streams.erase(it);
}

// Queues message (a whole reply record) for the stream; a stream whose window closed its
// port is forgotten when the post is refused.
void queuePost(const GlobalStream &stream, const QVariant &message)
{
    runOnWorker([stream, message] {
        if (!post(stream.port, message))
            forget(stream);
    });
}

} // namespace

bool appKindMatches(const QString &streamApp, const QString &appType)
{
    if (streamApp == appType)
        return true;
    // "remote" stands for every remote-control window, "remote,<id>".
    return appType == QLatin1String("remote") && streamApp.startsWith(QLatin1String("remote,"));
}

void registerGlobalStream(int64_t port, const QString &appType)
{
    StreamTable &table = streamTable();
    std::lock_guard lock(table.mutex);
    const int32_t window = kv_port_window(port);
    table.streams[window] = GlobalStream{window, appType, port};
}

QList<GlobalStream> globalStreams()
{
    StreamTable &table = streamTable();
    std::lock_guard lock(table.mutex);
    QList<GlobalStream> streams;
    for (const auto &[window, stream] : table.streams)
        streams.append(stream);
    return streams;
}

int postToStreams(const std::function<bool(const GlobalStream &)> &select, const QVariant &message)
{
    int taken = 0;
    for (const GlobalStream &stream : globalStreams()) {
        if (select(stream)) {
            queuePost(stream, message);
            ++taken;
        }
    }
    return taken;
}

bool emitToWindow(int32_t window, const QVariant &message)
{
    return postToStreams([window](const GlobalStream &s) { return s.window == window; }, message) >
           0;
}

bool emitToWindowOf(int64_t callPort, const QString &json)
{
    return emitToWindow(kv_port_window(callPort), QVariantList{0, json});
}

int emitToApp(const QString &appType, const QString &json)
{
    return postToStreams([&](const GlobalStream &s) { return appKindMatches(s.app, appType); },
                         QVariantList{0, json});
}

int emitToAllBut(const QString &appType, const QString &json)
{
    return postToStreams([&](const GlobalStream &s) { return !appKindMatches(s.app, appType); },
                         QVariantList{0, json});
}

} // namespace standin
