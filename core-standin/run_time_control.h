// Control requests that change the simulated core while it runs, for trying windows by
// hand and for tests (kalvenor-standin-ctl scenario, record-session):
//   {"cmd": "scenario"}                               the overrides in force
//   {"cmd": "scenario", "path": P, "value": V}        V replaces the scenario's value at P
//   {"cmd": "scenario", "path": P, "clear": true}     drops P's override (without P: all)
//   {"cmd": "record-session", "id": ID, "fields": {}} a session with ID just ended
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace standin {

// The answer to a request of the commands above; none for any other command.
std::optional<QJsonObject> handleRunTimeRequest(const QJsonObject &request);

// Records a finished session with peer id, as the core does when a session ends: the peer
// (with fields such as "username", "hostname", "platform", "alias") is stored, moves to the
// front of the recent list, becomes the last remote ID and is queued for
// mainGetNewStoredPeers; the main windows get "load_recent_peers". False for an empty id.
bool recordFinishedSession(const QString &id, const QJsonObject &fields);

// Forgets the permissions granted after a prompt (handlers_permissions.cpp), so that the
// probes answer the scenario again.
void forgetPermissionGrants();

} // namespace standin
