// The control plane's session commands (kalvenor-standin-ctl sessions, session-emit,
// session-input, peer-away).
#pragma once

#include <QJsonObject>

#include <optional>

namespace standin {

// The answer to a session command; nothing when the request is not one.
std::optional<QJsonObject> handleSessionRequest(const QJsonObject &request);

} // namespace standin
