// SessionState: what a session knows of its peer and of how it is shown: the peer's
// information and permissions, the displays' rectangle as last applied, the view-only and
// show-my-cursor choices. The session's event handling (FfiModel, models/model.h) keeps it up
// to date; the session's part models read it through their session (models/session_parts.h).
#pragma once

#include "models/session/cached_peer_data.h"
#include "models/session/peer_info.h"

#include <QProperty>
#include <QRectF>
#include <QUuid>

#include <memory>
#include <optional>

namespace kv {

class SessionState {
public:
    explicit SessionState(const QUuid &sessionId);
    virtual ~SessionState();

    CachedPeerData cachedPeerData;
    std::optional<QRectF> rect; // bounding rectangle of the shown displays, as last applied
    std::optional<bool> secure;
    std::optional<bool> direct;
    bool touchMode = false;
    bool viewOnly = false;
    bool showMyCursor = false;
    QProperty<bool> waitForImageDialogShow{true};
    QProperty<bool> waitForFirstImage{true};
    bool renderSwitching = false;

    PeerInfo &peerInfo() { return *m_peerInfo; }
    const Permissions &permissions() const { return *m_permissions; }
    // The peer granted the keyboard (a missing entry counts as granted).
    bool keyboard() const { return m_permissions->value(QStringLiteral("keyboard"), true); }
    const QUuid &sessionId() const { return m_sessionId; }

    std::optional<QRectF> displaysRect() const;
    std::optional<QRectF> globalDisplaysRect() const;
    bool isPeerAndroid() const { return m_peerInfo->platform == u"Android"; }
    bool isOriginalResolution() const;
    bool isOriginalResolutionSet() const;
    bool isVirtualDisplayResolution() const;

protected:
    QUuid m_sessionId;
    std::shared_ptr<PeerInfo> m_peerInfo;
    std::shared_ptr<Permissions> m_permissions;
};

} // namespace kv
