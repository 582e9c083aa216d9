/*
 * Answers control requests that alter the simulated core's scenario or its stored peers.
 * handleRunTimeRequest picks the action by "cmd", and the helpers build replies that carry an "ok"
 * flag, with an "error" text on failure. Scenario changes also drop granted permissions where
 * those could hide the new values.
 */
#include "run_time_control.h"

#include "events.h"
#include "scenario.h"
#include "state.h"

namespace standin {

namespace {

QJsonObject failure(const QString &message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

QJsonObject success(QJsonObject answer = {})
{
    // Set last, so it replaces an "ok" that the answer may already hold.
    answer.insert(QStringLiteral("ok"), true);
    return answer;
}

QJsonObject scenarioRequest(const QJsonObject &request)
{
    const QString path = request.value(QStringLiteral("path")).toString();
    const bool clear = request.value(QStringLiteral("clear")).toBool();
    // Clearing without a path drops all overrides, platform ones included, so the grants go too.
    if (clear && path.isEmpty()) {
        clearScenarioOverrides();
        forgetPermissionGrants();
    } else if (clear || request.contains(QStringLiteral("value"))) {
        // "clear" wins over a "value" in the same request. An undefined value removes the
        // override, whereas a JSON null is stored as one.
        const QJsonValue value =
            clear ? QJsonValue(QJsonValue::Undefined) : request.value(QStringLiteral("value"));
        if (!overrideScenario(path, value))
            return failure(QStringLiteral("a scenario path is keys joined by dots"));
        // A permission made false again can be granted again.
        if (path == u"platform" || path.startsWith(u"platform."))
            forgetPermissionGrants();
    } else if (!path.isEmpty()) {
        // A path alone is refused instead of being taken as a request to list.
        return failure(QStringLiteral("scenario PATH needs a \"value\" or \"clear\""));
    }
    return success({{QStringLiteral("overrides"), scenarioOverrides()}});
}

} // namespace

bool recordFinishedSession(const QString &id, const QJsonObject &fields)
{
    if (id.trimmed().isEmpty())
        return false;
    // The event is made in the same write that stores the peer, so it already includes that peer;
    // it is sent once the write has returned.
    const QString event = State::instance().write([&](StateData &d) {
        storePeer(d, id.trimmed(), fields);
        return loadRecentPeersEvent(d);
    });
    emitToApp(QStringLiteral("main"), event);
    return true;
}

std::optional<QJsonObject> handleRunTimeRequest(const QJsonObject &request)
{
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    if (cmd == u"scenario")
        return scenarioRequest(request);
    if (cmd == u"record-session") {
        if (!recordFinishedSession(request.value(QStringLiteral("id")).toString(),
                                   request.value(QStringLiteral("fields")).toObject()))
            return failure(QStringLiteral("record-session needs a peer ID"));
        return success();
    }
    // No value, unlike a failure answer, tells the caller that the command is not one of these.
    return std::nullopt;
}

} // namespace standin
