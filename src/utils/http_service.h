// The account server's request headers and reply decoding.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QNetworkRequest;

namespace kv {

class WindowContext;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The one header "Authorization: Bearer <access token>", the token read at each call.
HttpHeaders getHttpHeaders(WindowContext &context);
// Sets the headers on a request.
void applyHttpHeaders(QNetworkRequest &request, const HttpHeaders &headers);

// A reply body as text: UTF-8, malformed sequences replaced by U+FFFD.
QString decodeHttpResponse(const QByteArray &body);

} // namespace kv
