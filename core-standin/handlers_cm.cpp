// The connection manager's operations: the incoming clients (cm_clients.h), answers to
// them (admission, closing, permissions, voice calls, elevation) and the click times.
#include "cm_clients.h"
#include "dispatch.h"
#include "scenario.h"

namespace standin {

namespace {

int connId(const Call &call, std::string_view name = "connId")
{
    return call.arg(name).toInt();
}

Outcome noSuchClient(int id)
{
    return Outcome::error(QStringLiteral("no_client"),
                          QStringLiteral("no client with id %1").arg(id));
}

// The scenario's "cm.refusePermission": a permission name, or a list of them, that the core
// refuses to switch.
bool refused(const QString &name)
{
    const QJsonValue value = scenarioValue(u"cm.refusePermission");
    if (value.isString())
        return value.toString() == name;
    return value.toArray().contains(name);
}

// Made once and never destroyed: the worker may read it while statics go at exit.
const QStringList &permissionNames()
{
    static const auto *names = new QStringList{
        QStringLiteral("keyboard"), QStringLiteral("clipboard"), QStringLiteral("audio"),
        QStringLiteral("file"),     QStringLiteral("restart"),   QStringLiteral("recording"),
        QStringLiteral("block_input")};
    return *names;
}

} // namespace

KV_STANDIN_HANDLER(cmInit)
{
    return Outcome::ok();
}

KV_STANDIN_HANDLER(cmGetClientsState)
{
    return Outcome::ok(cmClientsText());
}

KV_STANDIN_HANDLER(cmGetClientsLength)
{
    return Outcome::ok(qulonglong(cmClients().size()));
}

// None when the window's count agrees; otherwise the clients as the core has them.
KV_STANDIN_HANDLER(cmCheckClientsLength)
{
    if (call.arg("length").toULongLong() == qulonglong(cmClients().size()))
        return Outcome::ok(QVariant());
    return Outcome::ok(cmClientsText());
}

// Admitted: the client is authorised. Refused: its connection ends.
KV_STANDIN_HANDLER(cmLoginRes)
{
    const int id = connId(call);
    if (call.arg("res").toBool()) {
        if (!cmChangeClient(id,
                            [](QJsonObject &c) { c.insert(QStringLiteral("authorized"), true); }))
            return noSuchClient(id);
    } else if (!cmRemoveClient(id)) {
        return noSuchClient(id);
    }
    return Outcome::ok();
}

// The connection ends; the window hears it as the core reports every ended connection.
KV_STANDIN_HANDLER(cmCloseConnection)
{
    const int id = connId(call);
    if (!cmRemoveClient(id))
        return noSuchClient(id);
    cmEmit({{QStringLiteral("name"), QStringLiteral("on_client_remove")},
            {QStringLiteral("id"), QString::number(id)},
            {QStringLiteral("close"), QStringLiteral("true")}});
    return Outcome::ok();
}

// A disconnected client's card was closed: the core forgets it.
KV_STANDIN_HANDLER(cmRemoveDisconnectedConnection)
{
    cmRemoveClient(connId(call));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(cmSwitchPermission)
{
    const int id = connId(call);
    const QString name = call.text("name");
    if (!permissionNames().contains(name))
        return Outcome::error(QStringLiteral("bad_permission"),
                              QStringLiteral("no permission named ") + name);
    if (refused(name))
        return Outcome::error(QStringLiteral("refused"),
                              QStringLiteral("the permission %1 cannot be switched").arg(name));
    const bool enabled = call.arg("enabled").toBool();
    if (!cmChangeClient(id, [&](QJsonObject &c) { c.insert(name, enabled); }))
        return noSuchClient(id);
    return Outcome::ok();
}

// The line goes to the client; the call log keeps that it was sent (not what).
KV_STANDIN_HANDLER(cmSendChat)
{
    const int id = connId(call);
    if (!cmChangeClient(id, [](QJsonObject &) {}))
        return noSuchClient(id);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(cmHandleIncomingVoiceCall)
{
    const int id = connId(call, "id");
    const bool accept = call.arg("accept").toBool();
    const auto client = cmChangeClient(id, [&](QJsonObject &c) {
        c.insert(QStringLiteral("incoming_voice_call"), false);
        c.insert(QStringLiteral("in_voice_call"), accept);
    });
    if (!client)
        return noSuchClient(id);
    cmEmit(cmVoiceCallEvent(*client));
    cmEmit({{QStringLiteral("name"), accept ? QStringLiteral("on_voice_call_started")
                                            : QStringLiteral("on_voice_call_closed")}});
    return Outcome::ok();
}

KV_STANDIN_HANDLER(cmCloseVoiceCall)
{
    const int id = connId(call, "id");
    const auto client = cmChangeClient(id, [](QJsonObject &c) {
        c.insert(QStringLiteral("incoming_voice_call"), false);
        c.insert(QStringLiteral("in_voice_call"), false);
    });
    if (!client)
        return noSuchClient(id);
    cmEmit(cmVoiceCallEvent(*client));
    cmEmit({{QStringLiteral("name"), QStringLiteral("on_voice_call_closed")}});
    return Outcome::ok();
}

// The scenario's "cm.canElevate" (false by default).
KV_STANDIN_HANDLER(cmCanElevate)
{
    return Outcome::ok(scenarioBool(u"cm.canElevate", false));
}

// The portable program is elevated: the offer is withdrawn.
KV_STANDIN_HANDLER(cmElevatePortable)
{
    const int id = connId(call);
    if (!cmChangeClient(id, [](QJsonObject &) {}))
        return noSuchClient(id);
    cmEmit({{QStringLiteral("name"), QStringLiteral("show_elevation")},
            {QStringLiteral("show"), QStringLiteral("false")}});
    return Outcome::ok();
}

KV_STANDIN_HANDLER(cmSwitchBack)
{
    const int id = connId(call);
    if (!cmChangeClient(id, [](QJsonObject &) {}))
        return noSuchClient(id);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(cmCheckClickTime)
{
    return Outcome::ok();
}

KV_STANDIN_HANDLER(cmGetClickTime)
{
    return Outcome::ok(cmClickTime());
}

KV_STANDIN_HANDLER(getVoiceCallInputDevice)
{
    return Outcome::ok(cmInputDevice(call.arg("isCm").toBool()));
}

KV_STANDIN_HANDLER(setVoiceCallInputDevice)
{
    cmSetInputDevice(call.arg("isCm").toBool(), call.text("device"));
    return Outcome::ok();
}

} // namespace standin
