// The simulated peers' descriptions (SCENARIO.md, "remotes"): what a session, the peer's
// files and its transfer jobs read of a peer ID.
#pragma once

#include <QJsonObject>
#include <QString>

namespace standin {

// The peer's description: the scenario's "remotes.*" and "remotes.<id>" over the built-in
// default (a Linux peer with one 1920x1080 display).
QJsonObject remoteProfile(const QString &peerId);

} // namespace standin
