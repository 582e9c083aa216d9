// Keeps secrets out of the log: passwords, connection tokens and similar values in launch
// arguments, links and window arguments are shown as "<redacted>".
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kv {

inline const QString kRedacted = QStringLiteral("<redacted>");

// Whether a name (an argument, a JSON member, a query key) stands for a secret.
bool isSecretName(const QString &name);

// A link with every query value hidden, and the path of a "password" link.
QString redactLink(const QString &link);

// A JSON object with its secret members hidden.
QJsonObject redactJson(const QJsonObject &object);

// Launch arguments: the value after a secret option ("--password"), links and JSON
// arguments as above.
QStringList redactArgs(const QStringList &args);

} // namespace kv
