// Custom mouse cursors made from a peer's RGBA cursor images: the window's register of
// cursors by key, and the cursor of a cursor image at a scale.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QHash>
#include <QPointF>
#include <QSet>
#include <QString>

#include <optional>

namespace kv {

class WindowScope;

// A cursor shape in the form the custom-cursor service takes: RGBA pixels of width by height
// at the original size, its hot spot there, and the scale it is made at.
struct CursorData {
    QString peerId;
    QString id; // the cursor id ("-1" and "-2" for the built-in cursors)
    QByteArray data;
    int width = 0;
    int height = 0;
    QPointF hotspot; // at scale 1
    double scale = 1.0;

    // The hot spot at the current scale.
    double hotxScaled() const { return hotspot.x() * scale; }
    double hotyScaled() const { return hotspot.y() * scale; }
    // Takes the scale (a cursor is never made narrower than 12 pixels) and answers the key of
    // the cursor at it: peer, cursor id and the scaled size times 10^7.
    QString updateGetKey(double newScale);
};

// The window's custom cursors by key.
class CustomCursorRegistry {
public:
    // Makes a cursor from RGBA pixels of width by height, drawn at targetWidth by
    // targetHeight view pixels with the hot spot (already at that size), in the screen's
    // pixels at pixelRatio of them to a view pixel. False, registering nothing, when the
    // pixels do not hold an image of that size.
    bool registerCursor(const QString &key, const QByteArray &rgba, int width, int height,
                        int targetWidth, int targetHeight, QPointF hotspot, qreal pixelRatio = 1);
    std::optional<QCursor> cursor(const QString &key) const;
    bool contains(const QString &key) const { return m_cursors.contains(key); }
    void remove(const QString &key) { m_cursors.remove(key); }

    // The window's register, made at its first use.
    static CustomCursorRegistry &of(WindowScope &context);

private:
    QHash<QString, QCursor> m_cursors;
};

// The cursor for a cursor image at a scale: the default arrow without an image; otherwise
// the cursor registered under the image's key, registered (once per window: `registeredKeys`
// is the cursor model's set) at its first use. An image that cannot be decoded gives the
// default arrow and is not marked registered.
QCursor buildCursorOfCache(WindowScope &context, QSet<QString> &registeredKeys, CursorData *data,
                           double scale);

} // namespace kv
