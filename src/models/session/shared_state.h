// Per-peer shared states: observable values of a remote session that parts which do not
// hold each other read and write (the session model, the tab bar, the toolbar, the remote
// page, dialogs). Each lives in the window's SharedRegistry under its type and a tag made
// of a prefix and the peer id, used verbatim.
#pragma once

#include "utils/shared_registry.h"

#include <QProperty>
#include <QString>

#include <functional>

namespace kv {

// The common shape: tag, init, find and remove. KeepOnInit: an init on a registered value
// leaves it as it is instead of resetting it.
template <typename Derived, typename V, bool KeepOnInit = false> struct PeerValueState {
    QProperty<V> value;

    static QString tag(const QString &peerId) { return QLatin1String(Derived::kPrefix) + peerId; }

    static void init(SharedRegistry &registry, const QString &peerId)
    {
        if (Derived *state = registry.find<Derived>(tag(peerId))) {
            if constexpr (!KeepOnInit)
                state->value = Derived::initialValue();
            return;
        }
        auto state = std::make_shared<Derived>();
        state->value = Derived::initialValue();
        registry.put<Derived>(std::move(state), tag(peerId));
    }

    // The peer's value; throws when the peer's states were never created.
    static QProperty<V> &find(SharedRegistry &registry, const QString &peerId)
    {
        return registry.get<Derived>(tag(peerId)).value;
    }

    static void remove(SharedRegistry &registry, const QString &peerId)
    {
        registry.remove<Derived>(tag(peerId));
    }
};

// The privacy-mode implementation in force on the peer; empty while privacy mode is off.
struct PrivacyModeState : PeerValueState<PrivacyModeState, QString, true> {
    static constexpr const char *kPrefix = "privacy_mode_";
    static QString initialValue() { return {}; }
};

struct BlockInputState : PeerValueState<BlockInputState, bool> {
    static constexpr const char *kPrefix = "block_input_";
    static bool initialValue() { return false; }
};

struct CurrentDisplayState : PeerValueState<CurrentDisplayState, int> {
    static constexpr const char *kPrefix = "current_display_";
    static int initialValue() { return 0; }
};

struct KeyboardEnabledState : PeerValueState<KeyboardEnabledState, bool> {
    static constexpr const char *kPrefix = "keyboard_enabled_";
    static bool initialValue() { return true; }
};

struct ShowRemoteCursorState : PeerValueState<ShowRemoteCursorState, bool> {
    static constexpr const char *kPrefix = "show_remote_cursor_";
    static bool initialValue() { return false; }
};

struct ShowRemoteCursorLockState : PeerValueState<ShowRemoteCursorLockState, bool> {
    static constexpr const char *kPrefix = "show_remote_cursor_lock_";
    static bool initialValue() { return false; }
};

struct RemoteCursorMovedState : PeerValueState<RemoteCursorMovedState, bool> {
    static constexpr const char *kPrefix = "remote_cursor_moved_";
    static bool initialValue() { return false; }
};

struct FingerprintState : PeerValueState<FingerprintState, QString> {
    static constexpr const char *kPrefix = "fingerprint_";
    static QString initialValue() { return {}; }
};

struct UnreadChatCountState : PeerValueState<UnreadChatCountState, int> {
    static constexpr const char *kPrefix = "unread_chat_count_";
    static int initialValue() { return 0; }
};

// A boolean UI option of the peer, tagged with the option's name ("zoom-cursor").
struct PeerBoolOption {
    QProperty<bool> value;

    static QString tag(const QString &peerId, const QString &option);
    static void init(SharedRegistry &registry, const QString &peerId, const QString &option,
                     const std::function<bool()> &initialValue);
    static QProperty<bool> &find(SharedRegistry &registry, const QString &peerId,
                                 const QString &option);
    static void remove(SharedRegistry &registry, const QString &peerId, const QString &option);
};

// How the session with a peer is connected. Each text is "InvalidValueStr" until set.
class ConnectionType {
public:
    static inline const QString kInvalid = QStringLiteral("InvalidValueStr");

    QProperty<QString> secure{kInvalid};     // "secure" or "insecure"
    QProperty<QString> direct{kInvalid};     // "" when direct, "_relay" through a relay
    QProperty<QString> streamType{kInvalid}; // as given

    void setSecure(bool value)
    {
        secure = value ? QStringLiteral("secure") : QStringLiteral("insecure");
    }
    void setDirect(bool value) { direct = value ? QString() : QStringLiteral("_relay"); }
    void setStreamType(const QString &value) { streamType = value; }
    bool isValid() const
    {
        return secure.value() != kInvalid && direct.value() != kInvalid &&
               streamType.value() != kInvalid;
    }
};

struct ConnectionTypeState {
    ConnectionType value;

    static QString tag(const QString &peerId)
    {
        return QStringLiteral("connection_type_") + peerId;
    }
    // Creates the peer's connection type; an existing one is kept as it is.
    static void init(SharedRegistry &registry, const QString &peerId);
    static ConnectionType &find(SharedRegistry &registry, const QString &peerId);
    static void remove(SharedRegistry &registry, const QString &peerId);
};

// The number of tabs of a remote-control window; one per window, without a peer id.
struct RemoteCountState {
    QProperty<int> value;

    static QString tag() { return QStringLiteral("remote_count_"); }
    static void init(SharedRegistry &registry);
    static QProperty<int> &find(SharedRegistry &registry);
};

// Creates (or resets) the states a remote-control or camera page needs for a peer.
void initSharedStates(SharedRegistry &registry, const QString &peerId);
// Removes them when that page goes.
void removeSharedStates(SharedRegistry &registry, const QString &peerId);

} // namespace kv
