#include "utils/http_service.h"

#include "generated_bridge.h"
#include "window_context.h"

#include <QNetworkRequest>

namespace kv {

HttpHeaders getHttpHeaders(WindowContext &context)
{
    const QString token = context.bind().mainGetLocalOption(QStringLiteral("access_token"));
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
}

void applyHttpHeaders(QNetworkRequest &request, const HttpHeaders &headers)
{
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
}

QString decodeHttpResponse(const QByteArray &body)
{
    return QString::fromUtf8(body);
}

} // namespace kv
