// CachedPeerData: what a session has heard of its peer so far (the last peer information,
// every cursor image, the last cursor id, the permissions and the connection type), kept
// so that a window that takes the session over can replay it. Exchanged between windows
// as JSON text.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace kv {

using Permissions = QMap<QString, bool>;

struct CachedPeerData {
    QJsonObject updatePrivacyMode;
    QJsonObject peerInfo;
    QList<QJsonObject> cursorDataList;
    QJsonObject lastCursorId;
    // The session model's own map: the cache always holds the current permissions.
    std::shared_ptr<Permissions> permissions = std::make_shared<Permissions>();
    bool secure = false;
    bool direct = false;
    QString streamType;

    // One JSON object with the keys in the order above.
    QString toString() const;
    // The data of such a text; nullopt (and a log line) when a key is missing or of
    // another kind.
    static std::optional<CachedPeerData> fromString(const QString &text);
};

} // namespace kv
