#include "models/session/session_parts.h"

namespace kv {

QString connTypeName(ConnType type)
{
    switch (type) {
    case ConnType::defaultConn:
        return QStringLiteral("ConnType.defaultConn");
    case ConnType::fileTransfer:
        return QStringLiteral("ConnType.fileTransfer");
    case ConnType::portForward:
        return QStringLiteral("ConnType.portForward");
    case ConnType::viewCamera:
        return QStringLiteral("ConnType.viewCamera");
    case ConnType::terminal:
        return QStringLiteral("ConnType.terminal");
    }
    return {};
}

} // namespace kv
