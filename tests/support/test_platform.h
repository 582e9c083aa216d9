// The platform facts a test window reports: a temporary folder, the host "host", no
// device id, and a locale.
#pragma once

#include "models/native_model.h"

inline kv::PlatformFFI::Platform testPlatform(QString locale = QStringLiteral("en_US"))
{
    return kv::PlatformFFI::Platform{
        [] { return QStringLiteral("/tmp"); }, [] { return QStringLiteral("host"); },
        [] { return std::optional<QString>(); }, [locale] { return locale; }};
}
