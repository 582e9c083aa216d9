#include "control.h"

#include "call_log.h"
#include "cm_clients.h"
#include "ipc.h"
#include "peer_files.h"
#include "run_time_control.h"
#include "scenario.h"
#include "session_control.h"
#include "state.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <functional>
#include <mutex>
#include <unistd.h>

namespace standin {

using kv::ops::Op;

namespace {

// Constants of literal data only: nothing to destroy at exit while the worker still runs.
constexpr QLatin1String kNone("none");

QJsonObject failure(const QString &message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

QJsonObject success(QJsonObject answer = {})
{
    answer.insert(QStringLiteral("ok"), true);
    return answer;
}

const kv::ops::Operation *operationNamed(const QString &name)
{
    return kv::ops::findOperation(name.toStdString());
}

Op idOf(const kv::ops::Operation &op)
{
    return Op(&op - kv::ops::operations().data());
}

struct ControlState {
    std::mutex mutex;
    QString app; // of this process's control socket; empty until it serves
};

ControlState &controlState()
{
    static ControlState *state = new ControlState;
    return *state;
}

QJsonObject info()
{
    QJsonArray streams;
    for (const GlobalStream &stream : globalStreams())
        streams.append(QJsonObject{{QStringLiteral("window"), stream.window},
                                   {QStringLiteral("app"), stream.app}});
    QString app;
    {
        ControlState &state = controlState();
        std::lock_guard lock(state.mutex);
        app = state.app;
    }
    return success({{QStringLiteral("pid"), qint64(getpid())},
                    {QStringLiteral("app"), app},
                    {QStringLiteral("streams"), streams},
                    {QStringLiteral("link_server"), ipc::serves(ipc::linkSocketPath())}});
}

// {"cmd": "emit", selector, payload}. Selector: "window" (a window key), "app" (an app
// kind; "remote" matches every remote-control window), "except" (every window but that app
// kind), or none (every window). Payload: "event" (an object, posted as its JSON text),
// "text" (any text as it is, malformed on purpose) or "error" ({"code", "message"}: an
// error record, which ends the stream on the window's side).
QJsonObject emitRequest(const QJsonObject &request)
{
    QVariant message;
    if (request.value(QStringLiteral("event")).isObject()) {
        message = QVariantList{0, jsonText(request.value(QStringLiteral("event")).toObject())};
    } else if (request.value(QStringLiteral("text")).isString()) {
        message = QVariantList{0, request.value(QStringLiteral("text")).toString()};
    } else if (request.value(QStringLiteral("error")).isObject()) {
        const QJsonObject error = request.value(QStringLiteral("error")).toObject();
        message = QVariantList{1, error.value(QStringLiteral("code")).toString(),
                               error.value(QStringLiteral("message")).toString(), QVariant()};
    } else {
        return failure(QStringLiteral("emit needs \"event\", \"text\" or \"error\""));
    }

    std::function<bool(const GlobalStream &)> select = [](const GlobalStream &) { return true; };
    if (request.contains(QStringLiteral("window"))) {
        const int32_t window = request.value(QStringLiteral("window")).toInt();
        select = [window](const GlobalStream &s) { return s.window == window; };
    } else if (request.contains(QStringLiteral("app"))) {
        const QString app = request.value(QStringLiteral("app")).toString();
        select = [app](const GlobalStream &s) { return appKindMatches(s.app, app); };
    } else if (request.contains(QStringLiteral("except"))) {
        const QString app = request.value(QStringLiteral("except")).toString();
        select = [app](const GlobalStream &s) { return !appKindMatches(s.app, app); };
    }
    const int taken = postToStreams(select, message);
    if (taken == 0 && !request.value(QStringLiteral("quiet")).toBool())
        return failure(QStringLiteral("no such window stream"));
    return success({{QStringLiteral("streams"), taken}});
}

QJsonObject outcomeAnswer(const Outcome &outcome)
{
    if (outcome.kind == Outcome::Kind::Error)
        return failure(outcome.message);
    return success({{QStringLiteral("value"), QJsonValue::fromVariant(outcome.value)}});
}

QJsonObject optionRequest(const QJsonObject &request, bool set)
{
    const QString key = request.value(QStringLiteral("key")).toString();
    if (key.isEmpty())
        return failure(QStringLiteral("an option needs a \"key\""));
    const bool local = request.value(QStringLiteral("local")).toBool();
    if (set) {
        // Answered by its own save: one that fails leaves the option as it was.
        const QString value = request.value(QStringLiteral("value")).toString();
        if (const QString unsaved = setOptionSaved(key, value, local); !unsaved.isEmpty())
            return failure(unsaved);
        return success({{QStringLiteral("value"), QJsonValue()}});
    }
    return outcomeAnswer(invoke(local ? Op::mainGetLocalOption : Op::mainGetOption, {key}));
}

QJsonObject failRequest(const QJsonObject &request)
{
    const kv::ops::Operation *op = operationNamed(request.value(QStringLiteral("op")).toString());
    if (!op)
        return failure(QStringLiteral("no such operation"));
    if (!injectFailure(idOf(*op), request.value(QStringLiteral("mode")).toString()))
        return failure(QStringLiteral("mode must be error, flag_false, wrong_kind or none"));
    return success();
}

} // namespace

QJsonObject handleControlRequest(const QJsonObject &request)
{
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    if (cmd == QLatin1String("info"))
        return info();
    if (cmd == QLatin1String("emit"))
        return emitRequest(request);
    if (cmd == QLatin1String("link"))
        return outcomeAnswer(passLink(request.value(QStringLiteral("url")).toString()));
    if (cmd == QLatin1String("get-option"))
        return optionRequest(request, false);
    if (cmd == QLatin1String("set-option"))
        return optionRequest(request, true);
    if (cmd == QLatin1String("calls"))
        return success({{QStringLiteral("calls"),
                         recentCalls(request.value(QStringLiteral("limit")).toInt(50))}});
    if (cmd == QLatin1String("fail"))
        return failRequest(request);
    // Scenario overrides and finished sessions while the process runs (run_time_control.h).
    if (const std::optional<QJsonObject> answer = handleRunTimeRequest(request))
        return *answer;
    // The connection manager's incoming clients (cm_clients.h).
    if (const std::optional<QJsonObject> answer = handleCmRequest(request))
        return *answer;
    if (cmd == QLatin1String("clear")) {
        if (!request.contains(QStringLiteral("op"))) {
            clearFailures();
            return success();
        }
        QJsonObject none = request;
        none.insert(QStringLiteral("mode"), kNone);
        return failRequest(none);
    }
    // {"cmd": "peer-root", "peer"}: the folder of the peer's files (made and seeded on first
    // use), and the peer's home as the peer names it.
    if (cmd == QLatin1String("peer-root")) {
        const QString peer = request.value(QStringLiteral("peer")).toString().trimmed();
        if (peer.isEmpty())
            return failure(QStringLiteral("peer-root needs a \"peer\""));
        const PeerFiles files = PeerFiles::of(peer);
        return success(
            {{QStringLiteral("root"), files.root()}, {QStringLiteral("home"), files.home()}});
    }
    // The simulated sessions' commands.
    if (std::optional<QJsonObject> answer = handleSessionRequest(request))
        return *answer;
    return failure(QStringLiteral("unknown command"));
}

void startControlServer(const QString &appType)
{
    ControlState &state = controlState();
    {
        std::lock_guard lock(state.mutex);
        if (!state.app.isEmpty())
            return;
        state.app = appType.isEmpty() ? QStringLiteral("unnamed") : appType;
    }
    // Without an application object (a bare test program) there is no event loop to serve.
    if (QCoreApplication::instance() &&
        !ipc::serve(ipc::controlSocketPath(getpid(), appType), handleControlRequest))
        qWarning("kalvenor stand-in: no control socket for this process");
}

} // namespace standin
