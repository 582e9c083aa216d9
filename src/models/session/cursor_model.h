// CursorModel: the remote cursor of a session. Its image side keeps the cursor shapes the
// peer sent, decoded, by cursor id, the current one, and the records from which the window's
// custom mouse cursors are made. Its position side keeps where the peer's cursor is in remote
// coordinates, where the shown display begins, when the peer last moved its cursor (which
// protects the peer's control from local input for a moment), and maps local points of the
// view to remote points through the canvas.
#pragma once

#include "platform/custom_cursor.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kv {

class SessionParts;

// A cursor shape, decoded for painting (premultiplied ARGB), with its hot spot.
struct CursorImage {
    QImage image;
    double hotx = 0;
    double hoty = 0;
};

// The two built-in cursors: "-1", shown while no cursor of the peer is known, and "-2", the
// forbidden sign shown while input is disabled. 32 by 32 pixels each.
struct PredefinedCursor {
    QString id;
    CursorImage image;
    QByteArray rgba; // the pixels, RGBA, for the custom-cursor service
    // A record for the custom-cursor service (a new one per call: it changes with the scale).
    CursorData cache() const;
};
const PredefinedCursor &preDefaultCursor();
const PredefinedCursor &preForbiddenCursor();

class CursorModel : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit CursorModel(SessionParts &parent);

    // The image side.
    std::optional<QImage> image;        // the current cursor's image
    QHash<QString, CursorImage> images; // every shape received, by cursor id
    std::shared_ptr<CursorData> cache;  // the current cursor's record
    QHash<QString, std::shared_ptr<CursorData>> cacheMap;
    QSet<QString> cacheKeys; // keys registered with the custom-cursor service
    QString id = QStringLiteral("-1");
    double hotx = 0, hoty = 0;

    // The position side, in remote coordinates.
    double x = -10000, y = -10000;
    double displayOriginX = 0, displayOriginY = 0;
    std::optional<std::chrono::steady_clock::time_point> firstMoveTime;
    std::optional<QRectF> currentWindowRect;
    bool localControlTaken = true;
    std::chrono::steady_clock::time_point lastPeerMoveTime;
    QString peerId; // set when a remote-control session starts
    // Local areas over the image where pointer moves are not sent (and, in touch mode, the
    // canvas's overlay). Nothing sets them yet.
    bool lastIsBlocked = false;
    QList<QRectF> blockRects;
    bool blockAll = false;

    // Where "now" comes from (tests give their own).
    void setClock(Clock clock);
    std::chrono::steady_clock::time_point now() const { return m_clock(); }

    // "cursor_data": decodes one shape and makes it current. A shape whose pixels do not
    // decode is ignored; a malformed field throws (the event's handling ends).
    QCoro::Task<> updateCursorData(QJsonObject evt);
    // "cursor_id": makes a shape received before current.
    void updateCursorId();
    void addKey(const QString &key) { cacheKeys.insert(key); }
    void disposeImages() { images.clear(); }
    // At the session's close: images released, the window's custom cursors of this model
    // deleted.
    void clear();

    // "cursor_position".
    QCoro::Task<> updateCursorPosition(QJsonObject evt, QString peerId);
    // True during the first 2 s after the first reported position.
    bool isConnIn2Secs();
    // The peer moved its cursor less than 1000 ms ago.
    bool isPeerControlProtected() const;
    // Whether a local pointer event at next (after one at last) may go to the peer: not while
    // its control is protected, nor, after the peer moved its cursor, until the local pointer
    // moves more than 12 pixels along an axis (local control is then taken).
    bool acceptLocalInput(QPointF last, QPointF next);
    void updateDisplayOrigin(double left, double top, bool updateCursorPos = true);
    QPointF offset() const { return {x, y}; }
    // Puts the cursor on the remote point under the view's top-left corner.
    void moveLocal();
    double scale() const;
    double devicePixelRatio() const;
    // The local point's remote point (adjust: the vertical correction).
    QPointF remotePoint(QPointF local, double adjust = 0) const;
    // The part of the remote screen the view shows.
    QRectF getVisibleRect() const;
    std::optional<QPointF> getRemotePosInRect(QPointF local) const;
    bool isInRemoteRect(QPointF local) const { return getRemotePosInRect(local).has_value(); }
    bool shouldBlock(double x, double y) const;
    // Puts the remote cursor under a local point; false when blocked or outside.
    QCoro::Task<bool> move(double x, double y);
    // A drag that may leave the window: the other remote windows' records are fetched, and
    // forgotten when it ends.
    void trySetRemoteWindowCoords();
    void clearRemoteWindowCoords();
    // Drags the remote cursor by a local delta, held inside the display and the view; a
    // finger that left this window over another remote window drags on in that one's displays.
    QCoro::Task<> updatePan(QPointF delta, QPointF localPosition, bool touch = true);

signals:
    void changed();

private:
    bool updateCurData();

    QPointer<SessionParts> m_parent;
    Clock m_clock;
};

// The session's first frame: the cursor starts one pixel inside the shown displays' corner.
QCoro::Task<> initializeCursorAndCanvas(SessionParts &ffi);

} // namespace kv
