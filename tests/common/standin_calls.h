// Reading the calls the stand-in core recorded, for tests linked with its objects.
#pragma once

#include "control.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace testing {

// The sequence number of the last recorded call (0 when none).
inline qint64 lastCallSeq()
{
    const QJsonArray calls = standin::recentCalls(1);
    return calls.isEmpty() ? 0 : calls.last().toObject().value("seq").toInteger();
}

// The operations called since seq, in call order.
inline QStringList opsSince(qint64 seq)
{
    QStringList ops;
    for (const QJsonValue &call : standin::recentCalls(256)) {
        if (call.toObject().value("seq").toInteger() > seq)
            ops << call.toObject().value("op").toString();
    }
    return ops;
}

} // namespace testing
