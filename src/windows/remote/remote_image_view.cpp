#include "windows/remote/remote_image_view.h"

#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/desktop_render_texture.h"
#include "models/session/image_model.h"
#include "models/session/input_model.h"
#include "models/session/model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/image.h"
#include "utils/start_task.h"
#include "windows/remote/raw_input_regions.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace kv {

namespace {

// How thick the scroll bars of scroll-bar mode are.
constexpr int kScrollBarThickness = 12;
// Beyond this many changed rectangles, a frame repaints all of the view.
constexpr int kMaxChangedRects = 64;

} // namespace

RemoteImageView::RemoteImageView(FFI &ffi, QWidget *parent) : QWidget(parent), m_ffi(&ffi)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    CanvasModel &canvas = ffi.canvasModel();
    // The view is the canvas: its size is the window's less the edges the canvas takes off.
    QPointer<RemoteImageView> self(this);
    QPointer<CanvasModel> model(&canvas);
    canvas.setMetricsProvider([self, model] {
        WindowMetrics metrics;
        if (!self || !model)
            return metrics;
        metrics.size = QSizeF(self->width() + model->leftToEdge() + model->rightToEdge(),
                              self->height() + model->topToEdge() + model->bottomToEdge());
        metrics.devicePixelRatio = self->devicePixelRatioF();
        return metrics;
    });
    connect(&ffi.imageModel(), &ImageModel::imageChanged, this, &RemoteImageView::frameChanged);
    connect(&ffi.imageModel(), &ImageModel::useTextureRenderChanged, this,
            &RemoteImageView::followTexture);
    connect(&ffi.textureModel(), &TextureModel::texturesChanged, this,
            &RemoteImageView::followTexture);
    connect(&canvas, &CanvasModel::changed, this, [this] {
        layoutScrollBars();
        update();
    });
    connect(&ffi.cursorModel(), &CursorModel::changed, this, &RemoteImageView::cursorMoved);
    // The scroll bars lie over the image's edges; the keys stay with the view.
    for (QScrollBar **bar : {&m_horizontal, &m_vertical}) {
        *bar = new QScrollBar(bar == &m_horizontal ? Qt::Horizontal : Qt::Vertical, this);
        (*bar)->setFocusPolicy(Qt::NoFocus);
        (*bar)->setCursor(Qt::ArrowCursor);
        (*bar)->hide();
        connect(*bar, &QScrollBar::valueChanged, this, [this] {
            if (m_ffi)
                m_ffi->canvasModel().updateScrollPercent();
            update();
        });
    }
    m_horizontal->setObjectName(QStringLiteral("remoteScrollHorizontal"));
    m_vertical->setObjectName(QStringLiteral("remoteScrollVertical"));
    followTexture();
}

RemoteImageView::~RemoteImageView()
{
    // The capture ends before the view stops being one: no event of its teardown reaches it.
    for (const QPointer<QObject> &capture : std::as_const(m_captures))
        delete capture.data();
    if (m_ffi)
        m_ffi->canvasModel().setMetricsProvider({});
}

void RemoteImageView::followTexture()
{
    PixelbufferTexture *texture = nullptr;
    if (m_ffi && m_ffi->imageModel().useTextureRender()) {
        const int display = std::max(0, m_ffi->ffiModel().peerInfo().currentDisplay);
        if (const TextureControl *control = m_ffi->textureModel().control(display))
            texture = PixelbufferTextureRenderer::of(m_ffi->context())
                          .byTextureId(control->textureId.value());
    }
    if (texture == m_texture)
        return;
    if (m_texture)
        disconnect(m_texture, nullptr, this, nullptr);
    m_texture = texture;
    if (texture)
        connect(texture, &PixelbufferTexture::frameChanged, this, [this] { update(); });
    update();
}

void RemoteImageView::frameChanged()
{
    if (!m_ffi)
        return;
    const ImageModel &images = m_ffi->imageModel();
    const QImage *frame = currentFrame();
    if (images.useTextureRender() || !frame) {
        update();
        return;
    }
    // Only where the remote screen changed is painted again; a screen that did not change
    // paints nothing.
    const QRegion &changed = images.changedRegion();
    if (changed.isEmpty())
        return;
    if (changed.rectCount() > kMaxChangedRects || changed == QRegion(frame->rect())) {
        update();
        return;
    }
    const QRectF placed = imageRect();
    const double s = m_ffi->canvasModel().scale;
    // A margin for the painter's rounding and the smoothing of a scaled frame, which reaches
    // one frame pixel beyond a changed one.
    const int pad = int(std::ceil(s)) + 1;
    QRegion dirty;
    for (const QRect &r : changed)
        dirty +=
            QRectF(placed.x() + r.x() * s, placed.y() + r.y() * s, r.width() * s, r.height() * s)
                .toAlignedRect()
                .adjusted(-pad, -pad, pad, pad);
    dirty &= rect();
    if (!dirty.isEmpty())
        update(dirty);
}

const QImage *RemoteImageView::currentFrame() const
{
    if (!m_ffi)
        return nullptr;
    if (m_ffi->imageModel().useTextureRender())
        return m_texture && !m_texture->frame().isNull() ? &m_texture->frame() : nullptr;
    const std::optional<QImage> &image = m_ffi->imageModel().image();
    return image ? &*image : nullptr;
}

bool RemoteImageView::scrollBarMode() const
{
    return m_ffi && m_ffi->canvasModel().scrollStyle == ScrollStyle::scrollbar &&
           m_ffi->canvasModel().imageOverflow.value();
}

QSize RemoteImageView::contentSize() const
{
    if (!m_ffi)
        return {};
    const CanvasModel &canvas = m_ffi->canvasModel();
    return QSize(qRound(canvas.getDisplayWidth() * canvas.scale),
                 qRound(canvas.getDisplayHeight() * canvas.scale));
}

void RemoteImageView::layoutScrollBars()
{
    if (!m_ffi)
        return;
    CanvasModel &canvas = m_ffi->canvasModel();
    const QSize content = contentSize();
    const Viewport viewport = scrollViewport();
    const bool wide = viewport.wide;
    const bool tall = viewport.tall;
    // A bar is tied to the canvas while it scrolls the image; a bar that goes starts at the
    // beginning when it comes back, as the canvas's positions do. A bar scrolls the part of
    // the view that no bar covers, so that at its end the image's last rows and columns lie
    // beside the bars, where the pointer reaches them.
    auto follow = [](QScrollBar *bar, bool shown, int contentExtent, int viewExtent,
                     QPointer<QAbstractSlider> &tied) {
        if (!shown) {
            bar->hide();
            bar->setValue(0);
            tied = nullptr;
            return;
        }
        bar->setPageStep(viewExtent);
        bar->setSingleStep(std::max(1, viewExtent / 20));
        bar->setRange(0, contentExtent - viewExtent);
        tied = bar;
        bar->show();
        bar->raise();
    };
    follow(m_horizontal, wide, content.width(), viewport.size.width(), canvas.scrollHorizontal);
    follow(m_vertical, tall, content.height(), viewport.size.height(), canvas.scrollVertical);
    const int t = kScrollBarThickness;
    m_horizontal->setGeometry(0, height() - t, width() - (tall ? t : 0), t);
    m_vertical->setGeometry(width() - t, 0, t, height() - (wide ? t : 0));
    canvas.updateScrollPercent();
}

RemoteImageView::Viewport RemoteImageView::scrollViewport() const
{
    Viewport viewport;
    viewport.size = size();
    if (!scrollBarMode())
        return viewport;
    const QSize content = contentSize();
    const int t = kScrollBarThickness;
    // A bar takes its thickness from the other direction: the image may then need the
    // other bar as well.
    viewport.wide = content.width() > width();
    viewport.tall = content.height() > height();
    viewport.tall = viewport.tall || (viewport.wide && content.height() > height() - t);
    viewport.wide = viewport.wide || (viewport.tall && content.width() > width() - t);
    viewport.size = QSize(width() - (viewport.tall ? t : 0), height() - (viewport.wide ? t : 0));
    return viewport;
}

QPointF RemoteImageView::imageOrigin() const
{
    if (!m_ffi)
        return {};
    const CanvasModel &canvas = m_ffi->canvasModel();
    if (!scrollBarMode())
        return {canvas.x, canvas.y};
    // Scrolled by its bar where the image needs one, centred in the view where it is
    // narrower than the view; a hidden bar stands at 0.
    const QSize content = contentSize();
    auto place = [](const QScrollBar *bar, int contentExtent, int viewExtent) -> double {
        return -bar->value() + std::max(0, (viewExtent - contentExtent) / 2);
    };
    return {place(m_horizontal, content.width(), width()),
            place(m_vertical, content.height(), height())};
}

QRectF RemoteImageView::imageRect() const
{
    const QImage *frame = currentFrame();
    if (!frame || !m_ffi)
        return {};
    const double s = m_ffi->canvasModel().scale;
    return QRectF(placedOnImageGrid(imageOrigin(), s), QSizeF(frame->size()) * s);
}

std::optional<RemoteImageView::CursorPlacement> RemoteImageView::cursorPlacement() const
{
    if (!m_ffi || m_ffi->canvasModel().cursorEmbedded() || (paintsCursor && !paintsCursor()))
        return std::nullopt;
    const CursorModel &cursor = m_ffi->cursorModel();
    const CanvasModel &canvas = m_ffi->canvasModel();
    const CursorImage &fallback = preDefaultCursor().image;
    const QImage *image = cursor.image ? &*cursor.image : &fallback.image;
    const double hx = cursor.image ? cursor.hotx : fallback.hotx;
    const double hy = cursor.image ? cursor.hoty : fallback.hoty;
    const double s = canvas.scale;
    const QPointF origin = imageOrigin();
    const double left = origin.x() + (cursor.x - cursor.displayOriginX - hx) * s;
    const double top = origin.y() + (cursor.y - cursor.displayOriginY - hy) * s;
    if (!std::isfinite(left) || !std::isfinite(top) || std::abs(left) > 1e6 || std::abs(top) > 1e6)
        return std::nullopt;
    // Scaled with the image, or its own size with the hot spot where the scaled one would be.
    const bool zoom = !zoomCursor || zoomCursor() || canvas.viewStyle.style == u"original";
    if (zoom)
        return CursorPlacement{image, left, top, s};
    return CursorPlacement{image, left + (s - 1) * hx, top + (s - 1) * hy, 1.0};
}

QRect RemoteImageView::cursorRect() const
{
    const std::optional<CursorPlacement> placed = cursorPlacement();
    if (!placed)
        return {};
    const double s = placed->scale;
    // A margin for the painter's rounding and the smoothing of a scaled cursor.
    const int pad = int(std::ceil(s)) + 1;
    return QRectF(placed->left, placed->top, placed->image->width() * s,
                  placed->image->height() * s)
        .toAlignedRect()
        .adjusted(-pad, -pad, pad, pad);
}

void RemoteImageView::cursorMoved()
{
    const QRect now = cursorRect();
    if (now == m_paintedCursor)
        return;
    update(m_paintedCursor.united(now));
}

void RemoteImageView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QImage *frame = currentFrame();
    const QRectF placed = imageRect();
    // What the frame does not cover is filled; the frame itself is painted once, over it.
    const QRegion uncovered = event->region() - placed.toAlignedRect().adjusted(1, 1, -1, -1);
    for (const QRect &r : uncovered)
        painter.fillRect(r, Qt::black);
    if (frame && m_ffi) {
        const double s = m_ffi->canvasModel().scale;
        const QPointF origin = imageOrigin();
        ImagePainter(frame, origin.x() / s, origin.y() / s, s).paint(painter);
    }
    m_paintedCursor = cursorRect();
    if (m_paintedCursor.isEmpty() || !m_paintedCursor.intersects(event->rect()))
        return;
    const CursorPlacement cursorAt = *cursorPlacement();
    ImagePainter(cursorAt.image, cursorAt.left / cursorAt.scale, cursorAt.top / cursorAt.scale,
                 cursorAt.scale)
        .paint(painter);
}

void RemoteImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutScrollBars();
    if (m_ffi)
        startTask(m_ffi->canvasModel().updateViewStyle(false), QStringLiteral("updateViewStyle: "));
}

PointerRegionCallbacks RemoteImageView::pageCallbacks()
{
    QPointer<RemoteImageView> self(this);
    PointerRegionCallbacks callbacks;
    callbacks.onPointerDown = [self](QPointF) {
        if (self && !self->hasFocus())
            self->setFocus(Qt::MouseFocusReason);
    };
    callbacks.onEnter = [self](QPointF) {
        if (!self || !self->m_ffi)
            return;
        self->setFocus(Qt::MouseFocusReason);
        emit self->pointerEntered();
        self->m_ffi->inputModel().enterOrLeave(true);
    };
    callbacks.onExit = [self](QPointF position) {
        if (!self || !self->m_ffi)
            return;
        InputModel &model = self->m_ffi->inputModel();
        if (self->m_ffi->ffiModel().keyboard())
            model.tryMoveEdgeOnExit(position);
        emit self->pointerLeft(position);
        model.enterOrLeave(false);
    };
    return callbacks;
}

void RemoteImageView::captureRemoteInput()
{
    if (!m_ffi)
        return;
    // The capture's focus changes are only logged.
    const auto onFocusChange = [](bool focused) {
        debugPrint(QStringLiteral("onFocusChange(window active:true) ") +
                   (focused ? QStringLiteral("true") : QStringLiteral("false")));
    };
    m_captures << new RawKeyFocusScope(*this, m_ffi->inputModel(), onFocusChange)
               << new RawPointerMouseRegion(*this, m_ffi->inputModel(), pageCallbacks());
}

void RemoteImageView::captureCameraInput()
{
    if (!m_ffi)
        return;
    setFocusPolicy(Qt::StrongFocus);
    m_captures << new CameraRawPointerMouseRegion(*this, m_ffi->inputModel(), pageCallbacks());
}

} // namespace kv
