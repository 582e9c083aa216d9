#include "session_control.h"

#include "session_sim.h"

#include <QJsonArray>

namespace standin {

namespace {

QJsonObject failed(const QString &message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

QJsonObject done(QJsonObject answer = {})
{
    answer.insert(QStringLiteral("ok"), true);
    return answer;
}

// Literal data only: nothing to destroy at exit while the worker still runs.
constexpr QLatin1String kNoSession(
    "no such session (name one by its id, a unique prefix of it, or a peer ID with one session)");

} // namespace

std::optional<QJsonObject> handleSessionRequest(const QJsonObject &request)
{
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    const QString name = request.value(QStringLiteral("session")).toString();

    if (cmd == QLatin1String("sessions")) {
        QJsonArray sessions;
        for (const auto &s : allSessions())
            sessions.append(s->describe());
        return done({{QStringLiteral("sessions"), sessions}});
    }

    // {"cmd": "session-open", "peer"}: a remote-control session to the peer without a
    // window: it connects and makes frames, which nobody receives.
    if (cmd == QLatin1String("session-open")) {
        const QString peer = request.value(QStringLiteral("peer")).toString().trimmed();
        if (peer.isEmpty())
            return failed(QStringLiteral("session-open needs a \"peer\""));
        const QUuid id = QUuid::createUuid();
        SessionOptions options;
        options.peerId = peer;
        const QString refusal = addSession(id, options);
        if (auto session = findSession(id))
            session->start(0, {});
        return done({{QStringLiteral("session"), id.toString(QUuid::WithoutBraces)},
                     {QStringLiteral("refusal"), refusal}});
    }

    // {"cmd": "session-emit", "session", and "event" (an object with "name") or "msgbox"
    // ({"type", "title", "text", "link", "hasRetry": bool})}.
    if (cmd == QLatin1String("session-emit")) {
        auto session = sessionNamed(name);
        if (!session)
            return failed(kNoSession);
        if (request.value(QStringLiteral("event")).isObject()) {
            const QJsonObject event = request.value(QStringLiteral("event")).toObject();
            if (event.value(QStringLiteral("name")).toString().isEmpty())
                return failed(QStringLiteral("an event needs a \"name\""));
            session->postEvent(event);
        } else if (request.value(QStringLiteral("msgbox")).isObject()) {
            const QJsonObject box = request.value(QStringLiteral("msgbox")).toObject();
            session->postMessageBox(box.value(QStringLiteral("type")).toString(),
                                    box.value(QStringLiteral("title")).toString(),
                                    box.value(QStringLiteral("text")).toString(),
                                    box.value(QStringLiteral("link")).toString(),
                                    box.value(QStringLiteral("hasRetry")).toBool());
        } else {
            return failed(QStringLiteral("session-emit needs \"event\" or \"msgbox\""));
        }
        return done();
    }

    // {"cmd": "session-screenshot", "session", "display"}: the peer takes a picture of the
    // display as if the window had asked for one, and answers with "screenshot".
    if (cmd == QLatin1String("session-screenshot")) {
        auto session = sessionNamed(name);
        if (!session)
            return failed(kNoSession);
        session->takeScreenshot(request.value(QStringLiteral("display")).toInt(0));
        return done();
    }

    if (cmd == QLatin1String("session-input")) {
        auto session = sessionNamed(name);
        if (!session)
            return failed(kNoSession);
        return done({{QStringLiteral("input"), session->input()}});
    }

    // Every session to the peer (or the one named) loses its connection.
    if (cmd == QLatin1String("peer-away")) {
        QList<std::shared_ptr<SimSession>> targets;
        for (const auto &s : allSessions()) {
            if (s->peerId() == name.trimmed())
                targets.append(s);
        }
        if (targets.isEmpty()) {
            if (auto session = sessionNamed(name))
                targets.append(session);
        }
        if (targets.isEmpty())
            return failed(kNoSession);
        for (const auto &s : targets)
            s->goAway(request.value(QStringLiteral("text")).toString());
        return done({{QStringLiteral("sessions"), targets.size()}});
    }
    return std::nullopt;
}

} // namespace standin
