#include "platform/custom_cursor.h"

#include "utils/debug_log.h"
#include "utils/image.h"
#include "utils/window_scope.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QWidget>

#include <cmath>

namespace kv {

QString CursorData::updateGetKey(double newScale)
{
    // Only the width is held to 12 pixels; the height follows the same factor.
    if (newScale != 1 && width > 0 && height > 0 && width * newScale < 12)
        newScale = std::max(12.0 / width, 12.0 / height);
    scale = newScale;
    auto scaled = [&](int length) {
        return QString::number(std::round(length * scale * 1e7), 'f', 0);
    };
    return peerId + u'_' + id + u'_' + scaled(width) + u'_' + scaled(height);
}

bool CustomCursorRegistry::registerCursor(const QString &key, const QByteArray &rgba, int width,
                                          int height, int targetWidth, int targetHeight,
                                          QPointF hotspot, qreal pixelRatio)
{
    if (targetWidth <= 0 || targetHeight <= 0 || !pixelBufferSize(targetWidth, targetHeight))
        return false;
    // The screen shows a cursor's pixmap pixel for pixel: on a high-density screen it is made
    // of the screen's pixels, so that it has its size in view pixels beside the views.
    if (!(pixelRatio >= 1 && pixelRatio <= 8))
        pixelRatio = 1;
    const std::optional<int> pixelsWide = scaledLength(targetWidth, pixelRatio);
    const std::optional<int> pixelsHigh = scaledLength(targetHeight, pixelRatio);
    if (!pixelsWide || !pixelsHigh || !pixelBufferSize(*pixelsWide, *pixelsHigh))
        return false;
    std::optional<QImage> image = decodeImageFromPixels(rgba, width, height, PixelFormat::rgba8888);
    if (!image)
        return false;
    QImage scaled = image->size() == QSize(*pixelsWide, *pixelsHigh)
                        ? *image
                        : image->scaled(*pixelsWide, *pixelsHigh, Qt::IgnoreAspectRatio,
                                        Qt::SmoothTransformation);
    // Clamped as a double first: a hot spot far outside (or not a number) has no int value.
    auto inside = [](double v, int length) {
        return v > 0 ? int(std::lround(std::min(v, double(length - 1)))) : 0;
    };
    const int x = inside(hotspot.x() * pixelRatio, *pixelsWide);
    const int y = inside(hotspot.y() * pixelRatio, *pixelsHigh);
    QPixmap pixmap = QPixmap::fromImage(scaled);
    pixmap.setDevicePixelRatio(pixelRatio);
    m_cursors.insert(key, QCursor(pixmap, x, y));
    return true;
}

std::optional<QCursor> CustomCursorRegistry::cursor(const QString &key) const
{
    auto it = m_cursors.find(key);
    if (it == m_cursors.end())
        return std::nullopt;
    return *it;
}

CustomCursorRegistry &CustomCursorRegistry::of(WindowScope &context)
{
    if (CustomCursorRegistry *registry = context.registry().find<CustomCursorRegistry>())
        return *registry;
    return context.registry().put(std::make_shared<CustomCursorRegistry>());
}

QCursor buildCursorOfCache(WindowScope &context, QSet<QString> &registeredKeys, CursorData *data,
                           double scale)
{
    if (!data)
        return QCursor(Qt::ArrowCursor);
    const QString key = data->updateGetKey(scale);
    CustomCursorRegistry &registry = CustomCursorRegistry::of(context);
    if (!registeredKeys.contains(key)) {
        const double hotx = data->hotxScaled();
        const double hoty = data->hotyScaled();
        debugPrint(QStringLiteral("Register custom cursor with key %1 (%2,%3)")
                       .arg(key)
                       .arg(hotx)
                       .arg(hoty));
        // The image and its scaled size are checked before anything is made of them.
        const std::optional<qsizetype> bytes = pixelBufferSize(data->width, data->height);
        const std::optional<int> width = scaledLength(data->width, data->scale);
        const std::optional<int> height = scaledLength(data->height, data->scale);
        if (!bytes || data->data.size() < *bytes || !width || !height)
            return QCursor(Qt::ArrowCursor);
        // In the pixels of the screen the window is on.
        const qreal ratio = context.rootWidget() ? context.rootWidget()->devicePixelRatioF()
                            : qApp               ? qApp->devicePixelRatio()
                                                 : 1.0;
        const bool made = registry.registerCursor(key, data->data, data->width, data->height,
                                                  *width, *height, QPointF(hotx, hoty), ratio);
        if (!made)
            return QCursor(Qt::ArrowCursor);
        registeredKeys.insert(key);
    }
    return registry.cursor(key).value_or(QCursor(Qt::ArrowCursor));
}

} // namespace kv
