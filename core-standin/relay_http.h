// Relayed HTTP requests to this machine: a request that the scenario does not answer and
// whose host is a loopback address is really made, on a thread of its own (never the
// worker that answers the other calls), and its state is read by URL text as
// mainGetHttpStatus reads it. Requests to any other host are never made.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace standin::relay {

// Whether url names this machine: "localhost", 127.0.0.0/8 or ::1.
bool isLoopback(const QUrl &url);

// Starts the request (method "get", "post", "put" or "delete", any case; body as UTF-8
// text or null; headers as a JSON object text) and forgets an earlier request to the same
// URL text, whose answer is then dropped. False when the relay cannot run (no application
// object, or not a loopback URL): the request then fails.
bool start(const QString &url, const QString &method, const QVariant &body, const QString &headers);

// Forgets the request to url (a scripted answer takes the URL over).
void forget(const QString &url);

// The state of the request to url: none when the relay has none; otherwise " " while it
// runs, a null QVariant when it failed, or the answer {"status_code", "headers", "body"}
// as JSON text.
std::optional<QVariant> status(const QString &url);

// Stops the relay thread (also done at exit); requests still running fail.
void shutdown();

} // namespace standin::relay
