// The incoming clients the stand-in core plays for a connection-manager process: their
// records (in the connection manager's client form), the events that tell the window about
// them, and the requests of kalvenor-standin-ctl that drive them.
//
// Clients come from the scenario's "cm.clients" (a list of client records, each with an
// optional "delayMs": the client appears that long after the first call that asks for the
// clients once the connection-manager window's event stream is open)
// and from the control requests below.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace standin {

// A client record with every key of the client form: the given fields over the defaults (a
// new id when none is given, every flag false, every text empty).
QJsonObject completeClient(const QJsonObject &fields);

// The clients whose time has come, in order of arrival.
QJsonArray cmClients();
// The same as the core answers them: a JSON array text, each record's keys in order.
QString cmClientsText();
// Takes a client out of the list; false when there is none with that id.
bool cmRemoveClient(int id);
// Changes the client with id and gives its new record; none when there is none.
std::optional<QJsonObject> cmChangeClient(int id, const std::function<void(QJsonObject &)> &apply);
// Posts an event to the connection-manager window.
void cmEmit(const QJsonObject &event);
// The event "update_voice_call_state" of a client record.
QJsonObject cmVoiceCallEvent(const QJsonObject &client);
// The time of the last click of a client, in ms since the epoch (0 before any).
double cmClickTime();
// The voice-call input device chosen in the connection manager (isCm) or a session window.
QString cmInputDevice(bool isCm);
void cmSetInputDevice(bool isCm, const QString &device);

// Control requests {"cmd": "cm", "action": ...}:
//   "add" {"client": {...}}          a client connects ("add_connection")
//   "authorize" {"id"}               the client is admitted by password ("add_connection")
//   "drop" {"id", "keep"}            the connection ends: removed, or with "keep" left
//                                    disconnected ("on_client_remove")
//   "chat" {"id", "text"}            a chat line from the client ("chat_server_mode")
//   "voice-call" {"id"}              the client asks for a voice call
//   "click" {"id"}                   the client clicked (the time cmGetClickTime answers)
//   "elevation" {"show"}             the core offers elevation or not ("show_elevation")
//   "log" {"kind", "entry"}          a file-log entry: kind "transfer", "remove",
//                                    "create_dir" or "rename", entry an object or a list
//                                    ("cm_file_transfer_log")
//   "list"                           the clients
std::optional<QJsonObject> handleCmRequest(const QJsonObject &request);

// Forgets every client (and reads the scenario's again on the next call): for tests.
void resetCmClients();

} // namespace standin
