#include "models/image_model.h"

#include "generated_bridge.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/native_model.h"
#include "models/session_parts.h"
#include "models/session_state.h"
#include "utils/debug_log.h"
#include "window_context.h"

#include <QPainter>
#include <QtNumeric>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kv {

bool decodeFrameInto(QImage &target, QByteArrayView bgra, int width, int height)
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
    }
    // Rows of 4-byte pixels have no padding: the frame is one block. bits() detaches only
    // when someone else still holds this image.
    std::memcpy(target.bits(), bgra.data(), std::size_t(bytes));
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
    if (decodeFrameInto(target, rgba, width, height))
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
    co_await store(std::move(image), display, wasShowing);
}

QCoro::Task<> ImageModel::update(std::optional<QImage> image, int display)
{
    const bool wasShowing = m_image.has_value();
    co_await store(std::move(image), display, wasShowing);
}

QCoro::Task<> ImageModel::store(std::optional<QImage> image, int display, bool wasShowing)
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
    m_image = std::move(image);
    m_imageDisplay = display;
    if (notify)
        emit imageChanged();
}

void ImageModel::disposeImage()
{
    m_image.reset();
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
