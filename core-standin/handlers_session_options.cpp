// Session option operations, keyed by session id.
//
// Peer options of a session are those stored with its peer (state.h, per-peer options) once
// the session simulation has named the peer (setSessionPeer); until then they are kept with
// the session in memory. Toggles are kept with the session; a toggle that the session never
// flipped starts from the peer's stored value ("Y"), else from the user default ("Y"), else
// off; flipping one of a known peer stores it with the peer too, except the commands
// "block-input"/"unblock-input" and "privacy-mode", which belong to the running session only.
// Window-layer options (the custom scale, the canvas) are stored with the peer's window-layer
// options once the peer is known, so that the next session to that peer starts from them;
// until then they are kept with the session in memory.
#include "dispatch.h"
#include "session_sim.h"
#include "state.h"

#include <optional>

namespace standin {

namespace {

// The toggles that the window layer reads: these have a value (off by
// default) even before the session flipped them.
bool isKnownToggle(const QString &name)
{
    static const auto *known = new QStringList{
        QStringLiteral("show-quality-monitor"),   QStringLiteral("disable-audio"),
        QStringLiteral("enable-file-copy-paste"), QStringLiteral("disable-clipboard"),
        QStringLiteral("lock-after-session-end"), QStringLiteral("i444"),
        QStringLiteral("show-remote-cursor"),     QStringLiteral("follow-remote-cursor"),
        QStringLiteral("follow-remote-window"),   QStringLiteral("zoom-cursor"),
        QStringLiteral("allow_swap_key"),         QStringLiteral("swap-left-right-mouse"),
        QStringLiteral("privacy-mode"),           QStringLiteral("view-only"),
        QStringLiteral("show-my-cursor"),         QStringLiteral("terminal-persistent"),
        QStringLiteral("collapse_toolbar"),
    };
    return known->contains(name);
}

bool isSessionOnly(const QString &name)
{
    return name == u"privacy-mode";
}

QString peerOf(const QUuid &session)
{
    return sessionPeer(session);
}

std::optional<QString> sessionPeerOptionValue(const QUuid &session, const QString &name)
{
    const QString peer = peerOf(session);
    if (!peer.isEmpty()) {
        const QString value =
            State::instance().read([&](const StateData &d) { return peerOption(d, peer, name); });
        if (value.isEmpty())
            return std::nullopt;
        return value;
    }
    std::optional<QString> value;
    withSession(session, [&](SessionMemory &m) {
        if (m.peerOptions.contains(name))
            value = m.peerOptions.value(name);
    });
    return value;
}

// The toggle's state, or nothing when it is unknown.
std::optional<bool> toggleValue(const QUuid &session, const QString &name)
{
    std::optional<bool> value;
    withSession(session, [&](SessionMemory &m) {
        if (m.toggles.contains(name))
            value = m.toggles.value(name);
    });
    if (value)
        return value;
    const QString peer = peerOf(session);
    const auto [stored, userDefault] = State::instance().read([&](const StateData &d) {
        return std::pair{peer.isEmpty() || isSessionOnly(name) ? QString()
                                                               : peerOption(d, peer, name),
                         d.userDefaults.value(name)};
    });
    if (!stored.isEmpty())
        return stored == u"Y";
    if (!userDefault.isEmpty())
        return userDefault == u"Y";
    if (isKnownToggle(name))
        return false;
    return std::nullopt;
}

} // namespace

KV_STANDIN_HANDLER(sessionGetOption)
{
    const auto value = sessionPeerOptionValue(call.arg("sessionId").toUuid(), call.text("arg"));
    return Outcome::ok(value ? QVariant(*value) : QVariant());
}

KV_STANDIN_HANDLER(sessionGetPeerOption)
{
    return Outcome::ok(sessionPeerOptionValue(call.arg("sessionId").toUuid(), call.text("name"))
                           .value_or(QString()));
}

KV_STANDIN_HANDLER(sessionPeerOption)
{
    const QUuid session = call.arg("sessionId").toUuid();
    const QString name = call.text("name");
    const QString value = call.text("value");
    const QString peer = peerOf(session);
    if (!peer.isEmpty()) {
        State::instance().write([&](StateData &d) { setPeerOption(d, peer, name, value); });
        return Outcome::ok();
    }
    withSession(session, [&](SessionMemory &m) {
        if (value.isEmpty())
            m.peerOptions.remove(name);
        else
            m.peerOptions.insert(name, value);
    });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionGetToggleOption)
{
    const auto value = toggleValue(call.arg("sessionId").toUuid(), call.text("arg"));
    return Outcome::ok(value ? QVariant(*value) : QVariant());
}

KV_STANDIN_HANDLER(sessionGetToggleOptionSync)
{
    return Outcome::ok(
        toggleValue(call.arg("sessionId").toUuid(), call.text("arg")).value_or(false));
}

KV_STANDIN_HANDLER(sessionToggleOption)
{
    const QUuid session = call.arg("sessionId").toUuid();
    const QString name = call.text("value");
    // Commands carried by the same operation: input blocking is the simulated peer's business
    // (it answers with its new state) and is not a toggle that is read back.
    if (name == u"block-input" || name == u"unblock-input") {
        if (auto simulated = findSession(session))
            simulated->postEvent(
                {{QStringLiteral("name"), QStringLiteral("update_block_input_state")},
                 {QStringLiteral("input_state"),
                  name == u"block-input" ? QStringLiteral("on") : QStringLiteral("off")}});
        return Outcome::ok();
    }
    const bool flipped = !toggleValue(session, name).value_or(false);
    withSession(session, [&](SessionMemory &m) { m.toggles.insert(name, flipped); });
    const QString peer = peerOf(session);
    if (!peer.isEmpty() && !isSessionOnly(name)) {
        State::instance().write([&](StateData &d) {
            setPeerOption(d, peer, name, flipped ? QStringLiteral("Y") : QStringLiteral("N"));
        });
    }
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionGetQueltOption)
{
    const QUuid session = call.arg("sessionId").toUuid();
    const QString key = call.text("k");
    const QString peer = peerOf(session);
    if (!peer.isEmpty()) {
        const QString stored =
            State::instance().read([&](const StateData &d) { return peerUiOption(d, peer, key); });
        return Outcome::ok(stored.isEmpty() ? QVariant() : QVariant(stored));
    }
    QVariant value;
    withSession(session, [&](SessionMemory &m) {
        if (m.uiOptions.contains(key))
            value = m.uiOptions.value(key);
    });
    return Outcome::ok(value);
}

KV_STANDIN_HANDLER(sessionSetQueltOption)
{
    const QUuid session = call.arg("sessionId").toUuid();
    const QString key = call.text("k");
    const QString value = call.text("v");
    const QString peer = peerOf(session);
    if (!peer.isEmpty()) {
        State::instance().write([&](StateData &d) { setPeerUiOption(d, peer, key, value); });
        return Outcome::ok();
    }
    withSession(session, [&](SessionMemory &m) { m.uiOptions.insert(key, value); });
    return Outcome::ok();
}

} // namespace standin
