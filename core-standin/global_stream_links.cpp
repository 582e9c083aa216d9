// Global events that cross windows and processes: links that reach the main process
// ("on_url_scheme_received") and the theme and language that the main window chooses,
// which every other window follows; and the start of a window's global stream, which
// starts this process's control socket and hands the main window the links that waited.
#include "control.h"
#include "dispatch.h"
#include "events.h"
#include "ipc.h"
#include "scenario.h"

#include <QStringList>

#include <mutex>
#include <unistd.h>

namespace standin {

namespace {

// Links kept while the main window has not opened its stream yet.
constexpr qsizetype kMaxPendingLinks = 64;

struct PendingLinks {
    std::mutex mutex;
    QStringList urls;
};

PendingLinks &pendingLinks()
{
    static PendingLinks *links = new PendingLinks;
    return *links;
}

QString linkEvent(const QString &url)
{
    return jsonText(QJsonObject{{QStringLiteral("name"), QStringLiteral("on_url_scheme_received")},
                                {QStringLiteral("url"), url}});
}

void deliverLocally(const QString &url)
{
    PendingLinks &links = pendingLinks();
    std::lock_guard lock(links.mutex);
    if (emitToApp(QStringLiteral("main"), linkEvent(url)) > 0)
        return;
    if (links.urls.size() >= kMaxPendingLinks) {
        qWarning("kalvenor stand-in: too many links before the main window opened; one dropped");
        return;
    }
    links.urls.append(url);
}

QJsonObject answerLinkRequest(const QJsonObject &request)
{
    const QJsonValue url = request.value(QStringLiteral("url"));
    if (!url.isString())
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("no url")}};
    deliverLocally(url.toString());
    return {{QStringLiteral("ok"), true}};
}

// Posts event to every window of every process of this user but those of app kind
// "main". The other processes are told from the messenger thread, all at once.
void emitToAllButMain(const QJsonObject &event)
{
    const QString main = QStringLiteral("main");
    emitToAllBut(main, jsonText(event));
    ipc::runOnMessenger([event, main] {
        const QJsonObject request{{QStringLiteral("cmd"), QStringLiteral("emit")},
                                  {QStringLiteral("except"), main},
                                  {QStringLiteral("event"), event},
                                  {QStringLiteral("quiet"), true}};
        QList<qint64> pids;
        QStringList paths;
        for (const ipc::ControlSocket &process : ipc::controlSockets()) {
            if (process.pid != getpid()) {
                pids.append(process.pid);
                paths.append(process.path);
            }
        }
        const QList<std::optional<QJsonObject>> answers = ipc::requestAll(paths, request);
        for (qsizetype i = 0; i < answers.size(); ++i) {
            if (!answers[i])
                qWarning("kalvenor stand-in: process %lld did not take a global event", pids[i]);
        }
    });
}

} // namespace

Outcome passLink(const QString &url)
{
    const QString path = ipc::linkSocketPath();
    if (ipc::serves(path)) {
        deliverLocally(url);
        return Outcome::ok();
    }
    const std::optional<QJsonObject> answer = ipc::request(path, {{QStringLiteral("url"), url}});
    if (!answer)
        return Outcome::error(QStringLiteral("unavailable"),
                              QStringLiteral("no main process is listening for links"));
    if (!answer->value(QStringLiteral("ok")).toBool())
        return Outcome::error(QStringLiteral("refused"),
                              answer->value(QStringLiteral("error")).toString());
    return Outcome::ok();
}

void deliverPendingLinks()
{
    PendingLinks &links = pendingLinks();
    std::lock_guard lock(links.mutex);
    for (const QString &url : std::as_const(links.urls))
        emitToApp(QStringLiteral("main"), linkEvent(url));
    links.urls.clear();
}

// A window's global stream stays open for the window's life: nothing is posted now.
KV_STANDIN_HANDLER(startGlobalEventStream)
{
    const QString appType = call.text("appType");
    registerGlobalStream(call.port, appType);
    startControlServer(appType);
    if (appType == QLatin1String("main"))
        deliverPendingLinks();
    return Outcome::deferred();
}

KV_STANDIN_HANDLER(mainStartIpcUrlServer)
{
    const QString path = ipc::linkSocketPath();
    if (ipc::serves(path) || ipc::serve(path, answerLinkRequest))
        return Outcome::ok();
    return Outcome::error(
        QStringLiteral("unavailable"),
        QStringLiteral("cannot receive links: another process does, or no socket"));
}

// Answered from the messenger thread: passing the link may wait on the main process.
KV_STANDIN_HANDLER(sendUrlScheme)
{
    ipc::runOnMessenger([port = call.port, url = call.text("url")] {
        const Outcome outcome = passLink(url);
        if (outcome.kind == Outcome::Kind::Error)
            postError(port, outcome.code, outcome.message);
        else
            postOk(port, QVariant());
    });
    return Outcome::deferred();
}

KV_STANDIN_HANDLER(mainChangeTheme)
{
    emitToAllButMain({{QStringLiteral("name"), QStringLiteral("theme")},
                      {QStringLiteral("dark"), call.text("dark")}});
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainChangeLanguage)
{
    emitToAllButMain({{QStringLiteral("name"), QStringLiteral("language")},
                      {QStringLiteral("lang"), call.text("lang")}});
    return Outcome::ok();
}

} // namespace standin
