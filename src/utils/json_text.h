// JSON text as the core sends its events: parsed without running the parser over a long plain
// string value (a terminal's output, a file's content) character by character.
#pragma once

#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

namespace kv {

// The same document (and the same error) as QJsonDocument::fromJson(text.toUtf8(), error).
// A long string value of the top-level object that holds only printable ASCII without escapes
// is cut out before the rest goes through Qt's parser and put back as it is: the text of such
// an event is read once, by a scan that does little per character.
QJsonDocument parseJsonText(const QString &text, QJsonParseError *error = nullptr);

} // namespace kv
