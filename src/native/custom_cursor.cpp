/*
 * Turns a peer's cursor image into a QCursor and keeps it in a per-window registry. A request
 * first fixes the scale and derives a key from it; only a key not yet in the caller's set leads to
 * decoding, scaling and storing, and later requests at the same scale reuse the stored cursor.
 * Failures end in the default arrow.
 */
#include "native/custom_cursor.h"

#include "utils/debug_log.h"
#include "utils/image.h"
#include "window_context.h"

#include <QPixmap>

#include <cmath>

namespace kv {

// The larger of the two factors wins, so neither side falls below 12: 48x24 at 0.2 is 9 wide, the
// factors are 0.25 and 0.5, and the result is 24x12. A scale of exactly 1 is exempt, so a small
// image keeps its own size.
QString CursorData::updateGetKey(double newScale)
{
    // Only the width is held to 12 pixels; the height follows the same factor.
    if (newScale != 1 && width > 0 && height > 0 && int(width * newScale) < 12)
        newScale = std::max(12.0 / width, 12.0 / height);
    scale = newScale;
    auto scaled = [&](int length) {
        // Fixed notation with no decimals keeps the key free of exponents: 32 pixels at 0.5 become
        // 160000000.
        return QString::number(std::round(length * scale * 1e7), 'f', 0);
    };
    return peerId + u'_' + id + u'_' + scaled(width) + u'_' + scaled(height);
}

bool CustomCursorRegistry::registerCursor(const QString &key, const QByteArray &rgba, int width,
                                          int height, int targetWidth, int targetHeight,
                                          QPointF hotspot)
{
    std::optional<QImage> image = decodeImageFromPixels(rgba, width, height, PixelFormat::rgba8888);
    if (!image || targetWidth <= 0 || targetHeight <= 0)
        return false;
    QImage scaled = image->size() == QSize(targetWidth, targetHeight)
                        ? *image
                        : image->scaled(targetWidth, targetHeight, Qt::IgnoreAspectRatio,
                                        Qt::SmoothTransformation);
    // A hot spot outside the image is pulled to its nearest edge pixel, 0 to 11 for a width of 12.
    // The check for positive targets above also keeps the clamp's bounds in order.
    const int x = std::clamp(int(std::lround(hotspot.x())), 0, targetWidth - 1);
    const int y = std::clamp(int(std::lround(hotspot.y())), 0, targetHeight - 1);
    m_cursors.insert(key, QCursor(QPixmap::fromImage(scaled), x, y));
    return true;
}

std::optional<QCursor> CustomCursorRegistry::cursor(const QString &key) const
{
    auto it = m_cursors.find(key);
    if (it == m_cursors.end())
        return std::nullopt;
    return *it;
}

CustomCursorRegistry &CustomCursorRegistry::of(WindowContext &context)
{
    if (CustomCursorRegistry *registry = context.registry().find<CustomCursorRegistry>())
        return *registry;
    return context.registry().put(std::make_shared<CustomCursorRegistry>());
}

QCursor buildCursorOfCache(WindowContext &context, QSet<QString> &registeredKeys, CursorData *data,
                           double scale)
{
    if (!data)
        return QCursor(Qt::ArrowCursor);
    // This must come before the scaled hot spot and size are read, because it may raise the scale
    // and stores the one in effect.
    const QString key = data->updateGetKey(scale);
    CustomCursorRegistry &registry = CustomCursorRegistry::of(context);
    if (!registeredKeys.contains(key)) {
        const double hotx = data->hotxScaled();
        const double hoty = data->hotyScaled();
        debugPrint(QStringLiteral("Register custom cursor with key %1 (%2,%3)")
                       .arg(key)
                       .arg(hotx)
                       .arg(hoty));
        const bool made = registry.registerCursor(
            key, data->data, data->width, data->height, int(data->width * data->scale),
            int(data->height * data->scale), QPointF(hotx, hoty));
        // The key stays out of the set, so the next request for it tries again.
        if (!made)
            return QCursor(Qt::ArrowCursor);
        registeredKeys.insert(key);
    }
    // The set belongs to the caller and the cursors to the registry, so a key can be in the set
    // while its cursor has been removed; the arrow then stands in.
    return registry.cursor(key).value_or(QCursor(Qt::ArrowCursor));
}

} // namespace kv
