#include "models/session/shared_state.h"

namespace kv {

namespace {
const QString kZoomCursor = QStringLiteral("zoom-cursor");
}

QString PeerBoolOption::tag(const QString &peerId, const QString &option)
{
    return QStringLiteral("peer_{") + option + QStringLiteral("}_") + peerId;
}

void PeerBoolOption::init(SharedRegistry &registry, const QString &peerId, const QString &option,
                          const std::function<bool()> &initialValue)
{
    const QString t = tag(peerId, option);
    if (PeerBoolOption *state = registry.find<PeerBoolOption>(t)) {
        state->value = initialValue();
        return;
    }
    auto state = std::make_shared<PeerBoolOption>();
    state->value = initialValue();
    registry.put<PeerBoolOption>(std::move(state), t);
}

QProperty<bool> &PeerBoolOption::find(SharedRegistry &registry, const QString &peerId,
                                      const QString &option)
{
    return registry.get<PeerBoolOption>(tag(peerId, option)).value;
}

void PeerBoolOption::remove(SharedRegistry &registry, const QString &peerId, const QString &option)
{
    registry.remove<PeerBoolOption>(tag(peerId, option));
}

void ConnectionTypeState::init(SharedRegistry &registry, const QString &peerId)
{
    if (!registry.isRegistered<ConnectionTypeState>(tag(peerId)))
        registry.put(std::make_shared<ConnectionTypeState>(), tag(peerId));
}

ConnectionType &ConnectionTypeState::find(SharedRegistry &registry, const QString &peerId)
{
    return registry.get<ConnectionTypeState>(tag(peerId)).value;
}

void ConnectionTypeState::remove(SharedRegistry &registry, const QString &peerId)
{
    registry.remove<ConnectionTypeState>(tag(peerId));
}

void RemoteCountState::init(SharedRegistry &registry)
{
    if (RemoteCountState *state = registry.find<RemoteCountState>(tag())) {
        state->value = 1;
        return;
    }
    auto state = std::make_shared<RemoteCountState>();
    state->value = 1;
    registry.put(std::move(state), tag());
}

QProperty<int> &RemoteCountState::find(SharedRegistry &registry)
{
    return registry.get<RemoteCountState>(tag()).value;
}

void initSharedStates(SharedRegistry &registry, const QString &peerId)
{
    PrivacyModeState::init(registry, peerId);
    BlockInputState::init(registry, peerId);
    CurrentDisplayState::init(registry, peerId);
    KeyboardEnabledState::init(registry, peerId);
    ShowRemoteCursorState::init(registry, peerId);
    ShowRemoteCursorLockState::init(registry, peerId);
    RemoteCursorMovedState::init(registry, peerId);
    FingerprintState::init(registry, peerId);
    PeerBoolOption::init(registry, peerId, kZoomCursor, [] { return false; });
    UnreadChatCountState::init(registry, peerId);
}

void removeSharedStates(SharedRegistry &registry, const QString &peerId)
{
    PrivacyModeState::remove(registry, peerId);
    BlockInputState::remove(registry, peerId);
    CurrentDisplayState::remove(registry, peerId);
    ShowRemoteCursorState::remove(registry, peerId);
    ShowRemoteCursorLockState::remove(registry, peerId);
    KeyboardEnabledState::remove(registry, peerId);
    RemoteCursorMovedState::remove(registry, peerId);
    FingerprintState::remove(registry, peerId);
    PeerBoolOption::remove(registry, peerId, kZoomCursor);
    UnreadChatCountState::remove(registry, peerId);
}

} // namespace kv
