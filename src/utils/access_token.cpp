/*
 * Reads the stored access token and hands it on only if it passes the character check; a refused
 * token reaches callers as an empty string.
 */
#include "utils/access_token.h"

#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/window_scope.h"

#include <algorithm>

namespace kv {

bool isUsableAccessToken(const QString &token)
{
    return !token.isEmpty() && std::all_of(token.cbegin(), token.cend(), [](QChar ch) {
        return ch.unicode() > 0x20 && ch.unicode() < 0x7f;
    });
}

QString rawStoredAccessToken(WindowScope &context)
{
    return localOption(context, QStringLiteral("access_token"));
}

QString storedAccessToken(WindowScope &context)
{
    const QString token = rawStoredAccessToken(context);
    // Empty fails the check too, so it is let through first and not logged as refused.
    if (token.isEmpty() || isUsableAccessToken(token))
        return token;
    debugPrint(QStringLiteral("refused the stored access token: ") + kUnusableTokenError);
    return {};
}

} // namespace kv
