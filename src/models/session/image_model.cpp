#include "models/session/image_model.h"

#include "generated_bridge.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"

#include <QPainter>
#include <QtNumeric>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

// The first and one past the last byte where two blocks of size bytes differ (they do).
std::pair<std::size_t, std::size_t> differingSpan(const uchar *a, const uchar *b, std::size_t size)
{
    constexpr std::size_t chunk = 64;
    std::size_t first = 0;
    while (first + chunk <= size && std::memcmp(a + first, b + first, chunk) == 0)
        first += chunk;
    while (first < size && a[first] == b[first])
        ++first;
    std::size_t end = size;
    while (end >= first + chunk && std::memcmp(a + end - chunk, b + end - chunk, chunk) == 0)
        end -= chunk;
    while (end > first && a[end - 1] == b[end - 1])
        --end;
    return {first, end};
}

} // namespace

bool decodeFrameInto(QImage &target, QByteArrayView bgra, int width, int height, QRegion *changed)
{
    qsizetype pixels = 0, bytes = 0;
    if (width <= 0 || height <= 0 || qMulOverflow(qsizetype(width), qsizetype(height), &pixels) ||
        qMulOverflow(pixels, qsizetype(4), &bytes) || bgra.size() != bytes)
        return false;
    // BGRA bytes are Qt's 32-bit pixels on a little-endian machine; a remote screen has no
    // transparency, so the alpha byte is not looked at and the image needs no conversion.
    if (target.size() != QSize(width, height) || target.format() != QImage::Format_RGB32) {
        target = QImage(width, height, QImage::Format_RGB32);
        if (target.isNull())
            return false;
        // Rows of 4-byte pixels have no padding: the frame is one block.
        std::memcpy(target.bits(), bgra.data(), std::size_t(bytes));
        if (changed)
            *changed = QRegion(target.rect());
        return true;
    }
    // The image holds the frame before: only the rows that differ are written, each from its
    // first to its last differing pixel, and the rows that differ in a run make one rectangle
    // (the runs lie one below the other, as a region's rectangles do). bits() detaches only
    // when someone else still holds this image.
    uchar *to = target.bits();
    const auto *from = reinterpret_cast<const uchar *>(bgra.data());
    const std::size_t row = std::size_t(width) * 4;
    QList<QRect> runs;
    int runTop = -1, runLeft = 0, runRight = 0;
    auto closeRun = [&](int y) {
        if (runTop >= 0)
            runs.append(QRect(QPoint(runLeft, runTop), QPoint(runRight, y - 1)));
        runTop = -1;
    };
    for (int y = 0; y < height; ++y) {
        const std::size_t offset = std::size_t(y) * row;
        if (std::memcmp(to + offset, from + offset, row) == 0) {
            closeRun(y);
            continue;
        }
        const auto [first, end] = differingSpan(to + offset, from + offset, row);
        const std::size_t left = first / 4, right = (end + 3) / 4;
        std::memcpy(to + offset + left * 4, from + offset + left * 4, (right - left) * 4);
        if (runTop < 0) {
            runTop = y;
            runLeft = int(left);
            runRight = int(right) - 1;
        } else {
            runLeft = std::min(runLeft, int(left));
            runRight = std::max(runRight, int(right) - 1);
        }
    }
    closeRun(height);
    if (changed) {
        *changed = QRegion();
        changed->setRects(runs.constData(), int(runs.size()));
    }
    return true;
}

ImageModel::ImageModel(SessionParts &parent) : QObject(&parent), m_parent(&parent) {}

void ImageModel::setUseTextureRender(bool value)
{
    m_useTextureRender = value;
    emit useTextureRenderChanged();
}

void ImageModel::updateUserTextureRender()
{
    if (!m_parent)
        return;
    bool value = false;
    try {
        value = m_parent->context().bind().mainGetUseTextureRender();
    } catch (const std::exception &) {
        value = false;
    }
    if (value != m_useTextureRender)
        setUseTextureRender(value);
}

QCoro::Task<> ImageModel::onRgba(int display, QByteArrayView rgba)
{
    QPointer<ImageModel> self(this);
    QPointer<SessionParts> ffi = m_parent;
    // The id and the window are noted now: the core must hear of this frame even when the
    // session goes while it is handled.
    const QUuid sessionId = ffi ? ffi->sessionId() : QUuid();
    QPointer<WindowContext> context(ffi ? &ffi->context() : nullptr);
    try {
        co_await decodeAndUpdate(display, rgba);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("onRgba error: ") + QString::fromUtf8(e.what()));
    }
    if (!context)
        co_return;
    try {
        context->platformFfi().nextRgba(sessionId, display);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("nextRgba failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> ImageModel::decodeAndUpdate(int display, QByteArrayView rgba)
{
    const std::optional<QString> peerId =
        m_parent ? std::optional<QString>(m_parent->id()) : std::nullopt;
    int width = 0, height = 0;
    if (m_parent) {
        if (const std::optional<QRectF> r =
                m_parent->ffiModel().peerInfo().getDisplayRect(display)) {
            width = int(r->width());
            height = int(r->height());
        }
    }
    // The display's image is reused: taken out of the model while it is written, so that
    // no other reference makes the copy allocate.
    const bool wasShowing = m_image.has_value();
    QImage target;
    if (m_image && m_imageDisplay == display) {
        target = std::move(*m_image);
        m_image.reset();
    }
    std::optional<QImage> image;
    QRegion changed;
    if (decodeFrameInto(target, rgba, width, height, &changed))
        image = std::move(target);
    else
        debugPrint(QStringLiteral("frame of display %1 dropped: %2 bytes for %3x%4 pixels")
                       .arg(display)
                       .arg(rgba.size())
                       .arg(width)
                       .arg(height));
    const std::optional<QString> now =
        m_parent ? std::optional<QString>(m_parent->id()) : std::nullopt;
    // A session closed in the meantime (its id was emptied) keeps its state.
    if (now != peerId)
        co_return;
    co_await store(std::move(image), display, wasShowing, std::move(changed));
}

QCoro::Task<> ImageModel::update(std::optional<QImage> image, int display)
{
    const bool wasShowing = m_image.has_value();
    const QRegion changed = image ? QRegion(image->rect()) : QRegion();
    co_await store(std::move(image), display, wasShowing, changed);
}

QCoro::Task<> ImageModel::store(std::optional<QImage> image, int display, bool wasShowing,
                                QRegion changed)
{
    QPointer<ImageModel> self(this);
    if (!wasShowing && image && !m_firstFrameRunning) {
        // The first frame (after none): the canvas and the cursor are placed for it first.
        m_firstFrameRunning = true;
        QPointer<SessionParts> ffi = m_parent;
        if (ffi)
            co_await ffi->canvasModel().updateViewStyle();
        if (self && ffi)
            co_await ffi->canvasModel().updateScrollStyle();
        if (self && ffi)
            co_await initializeCursorAndCanvas(*ffi);
        if (!self)
            co_return;
        m_firstFrameRunning = false;
        // A later frame (of another display) stored meanwhile is the newer one.
        if (m_image)
            co_return;
    }
    const bool notify = image.has_value();
    // The frame after none is new all over, whatever its pixels share with the last one.
    if (!wasShowing && image)
        changed = QRegion(image->rect());
    m_image = std::move(image);
    m_imageDisplay = display;
    m_changed = std::move(changed);
    if (notify)
        emit imageChanged();
}

void ImageModel::disposeImage()
{
    m_image.reset();
    m_changed = QRegion();
}

ImagePainter::Sampling ImagePainter::sampling(double scale)
{
    if (std::abs(scale - 1) <= 0.001)
        return Sampling::nearest;
    return scale > 10 ? Sampling::high : Sampling::medium;
}

void ImagePainter::paint(QPainter &painter) const
{
    if (!m_image || m_image->isNull() || std::isnan(m_x) || std::isnan(m_y))
        return;
    painter.save();
    painter.scale(m_scale, m_scale);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, sampling(m_scale) != Sampling::nearest);
    painter.drawImage(QPointF(std::trunc(m_x), std::trunc(m_y)), *m_image);
    painter.restore();
}

} // namespace kv
