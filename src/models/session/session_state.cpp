#include "models/session/session_state.h"

namespace kv {

SessionState::SessionState(const QUuid &sessionId)
    : m_sessionId(sessionId), m_peerInfo(std::make_shared<PeerInfo>()),
      m_permissions(cachedPeerData.permissions)
{}

SessionState::~SessionState() = default;

std::optional<QRectF> SessionState::displaysRect() const
{
    return boundingRect(m_peerInfo->getCurDisplays());
}

std::optional<QRectF> SessionState::globalDisplaysRect() const
{
    return boundingRect(m_peerInfo->displays.value(), true);
}

bool SessionState::isOriginalResolution() const
{
    const std::optional<Display> d = m_peerInfo->tryGetDisplayIfNotAllDisplay();
    return d && d->isOriginalResolution();
}

bool SessionState::isOriginalResolutionSet() const
{
    const std::optional<Display> d = m_peerInfo->tryGetDisplayIfNotAllDisplay();
    return d && d->originalWidth != -1 && d->originalHeight != -1;
}

bool SessionState::isVirtualDisplayResolution() const
{
    const std::optional<Display> d = m_peerInfo->tryGetDisplayIfNotAllDisplay();
    return d && d->originalWidth == 0 && d->originalHeight == 0;
}

} // namespace kv
