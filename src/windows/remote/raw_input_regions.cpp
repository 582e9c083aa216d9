#include "windows/remote/raw_input_regions.h"

#include "models/session/input_model.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>

namespace kv {

RawKeyFocusScope::RawKeyFocusScope(QWidget &view, InputModel &inputModel,
                                   std::function<void(bool)> onFocusChange)
    : QObject(&view), m_inputModel(&inputModel), m_onFocusChange(std::move(onFocusChange))
{
    view.setFocusPolicy(Qt::StrongFocus);
    view.installEventFilter(this);
    view.setFocus();
}

bool RawKeyFocusScope::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The view takes every key itself: no shortcut of the window fires.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (m_inputModel)
            m_inputModel->handleKeyEvent(KeyRecord::fromKeyEvent(*static_cast<QKeyEvent *>(event)));
        event->accept();
        return true;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (m_onFocusChange)
            m_onFocusChange(event->type() == QEvent::FocusIn);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

namespace {

int buttonBits(Qt::MouseButtons buttons)
{
    int bits = 0;
    if (buttons & Qt::LeftButton)
        bits |= 1;
    if (buttons & Qt::RightButton)
        bits |= 2;
    if (buttons & Qt::MiddleButton)
        bits |= 4;
    if (buttons & Qt::BackButton)
        bits |= 8;
    if (buttons & Qt::ForwardButton)
        bits |= 16;
    return bits;
}

} // namespace

TrackpadGestureMapper::TrackpadGestureMapper(InputModel &inputModel) : m_inputModel(&inputModel) {}

bool TrackpadGestureMapper::handle(QEvent *event)
{
    if (!m_inputModel)
        return false;
    InputModel &model = *m_inputModel;
    if (event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const QPointF position = model.windowPosition(wheel->position());
        switch (wheel->phase()) {
        case Qt::NoScrollPhase:
            return false;
        case Qt::ScrollBegin:
            begin(position, false);
            return true;
        case Qt::ScrollUpdate: {
            begin(position, false);
            // The fingers' movement: the pixels the content follows, or the wheel's degrees.
            const QPointF delta = !wheel->pixelDelta().isNull()
                                      ? QPointF(wheel->pixelDelta())
                                      : QPointF(wheel->angleDelta()) / 8.0;
            model.onPointerPanZoomUpdate({position, delta, m_scale});
            return true;
        }
        case Qt::ScrollEnd:
            end(position, false);
            return true;
        case Qt::ScrollMomentum:
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::NativeGesture)
        return false;
    auto *gesture = static_cast<QNativeGestureEvent *>(event);
    const QPointF position = model.windowPosition(gesture->position());
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
        begin(position, true);
        break;
    case Qt::ZoomNativeGesture:
        begin(position, true);
        m_scale *= 1 + gesture->value();
        model.onPointerPanZoomUpdate({position, QPointF(), m_scale});
        break;
    case Qt::PanNativeGesture:
        begin(position, true);
        model.onPointerPanZoomUpdate({position, gesture->delta(), m_scale});
        break;
    case Qt::EndNativeGesture:
        end(position, true);
        break;
    default:
        return false;
    }
    event->accept();
    return true;
}

// One gesture runs while the trackpad scrolls or zooms; it starts with the first and ends
// with the last of them.
void TrackpadGestureMapper::begin(QPointF position, bool zoom)
{
    bool &flag = zoom ? m_zooming : m_scrolling;
    if (flag)
        return;
    const bool started = m_scrolling || m_zooming;
    flag = true;
    if (!started) {
        m_scale = 1;
        m_inputModel->onPointerPanZoomStart({position, QPointF(), 1});
    }
}

void TrackpadGestureMapper::end(QPointF position, bool zoom)
{
    bool &flag = zoom ? m_zooming : m_scrolling;
    if (!flag)
        return;
    flag = false;
    if (!m_scrolling && !m_zooming)
        m_inputModel->onPointerPanZoomEnd({position, QPointF(), m_scale});
}

RawPointerMouseRegion::RawPointerMouseRegion(QWidget &view, InputModel &inputModel,
                                             PointerRegionCallbacks callbacks, bool camera)
    : QObject(&view), m_view(&view), m_inputModel(&inputModel), m_callbacks(std::move(callbacks)),
      m_camera(camera), m_trackpad(inputModel)
{
    view.setMouseTracking(true);
    view.installEventFilter(this);
}

PointerRecord RawPointerMouseRegion::record(const QMouseEvent &event) const
{
    PointerRecord r;
    const QPointingDevice *device = event.pointingDevice();
    if (event.source() != Qt::MouseEventNotSynthesized ||
        (device && device->type() == QInputDevice::DeviceType::TouchScreen))
        r.kind = PointerKind::touch;
    else if (device && device->type() != QInputDevice::DeviceType::Mouse &&
             device->type() != QInputDevice::DeviceType::TouchPad)
        r.kind = PointerKind::other;
    r.buttons = buttonBits(event.buttons());
    r.position = m_inputModel->windowPosition(event.position());
    return r;
}

bool RawPointerMouseRegion::eventFilter(QObject *watched, QEvent *event)
{
    if (m_inputModel && watched == m_view)
        pointer(event);
    return QObject::eventFilter(watched, event);
}

void RawPointerMouseRegion::pointer(QEvent *event)
{
    InputModel &model = *m_inputModel;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const PointerRecord r = record(*mouse);
        m_lastPosition = r.position;
        // A further button pressed while others are held changes the buttons of a drag.
        const bool first = (mouse->buttons() & ~mouse->button()) == Qt::NoButton;
        if (first && m_callbacks.onPointerDown)
            m_callbacks.onPointerDown(r.position);
        if (m_camera)
            break;
        if (first)
            model.onPointDownImage(r);
        else
            model.onPointMoveImage(r);
        break;
    }
    case QEvent::MouseMove: {
        const PointerRecord r = record(*static_cast<QMouseEvent *>(event));
        m_lastPosition = r.position;
        if (m_camera) {
            if (r.buttons == 0)
                model.handlePointerDevicePos(PointerKind::mouse, std::max(0.0, r.position.x()),
                                             std::max(0.0, r.position.y()), true, QString());
        } else if (r.buttons != 0) {
            model.onPointMoveImage(r);
        } else {
            model.onPointHoverImage(r);
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const PointerRecord r = record(*static_cast<QMouseEvent *>(event));
        m_lastPosition = r.position;
        if (m_camera)
            break;
        // The pointer is up once no button is held; until then a release changes a drag.
        if (r.buttons == 0)
            model.onPointUpImage(r);
        else
            model.onPointMoveImage(r);
        break;
    }
    case QEvent::NativeGesture:
        // The camera view takes no trackpad gestures.
        if (!m_camera)
            m_trackpad.handle(event);
        break;
    case QEvent::Wheel: {
        if (!m_camera && m_trackpad.handle(event)) {
            event->accept();
            break;
        }
        if (m_camera)
            break;
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Scroll deltas as distances the content moves, positive downwards and rightwards.
        const QPointF delta = !wheel->pixelDelta().isNull() ? -QPointF(wheel->pixelDelta())
                                                            : -QPointF(wheel->angleDelta()) / 8.0;
        model.onPointerSignalImage(delta);
        wheel->accept();
        break;
    }
    case QEvent::Enter: {
        m_lastPosition = model.windowPosition(static_cast<QEnterEvent *>(event)->position());
        if (m_callbacks.onEnter)
            m_callbacks.onEnter(m_lastPosition);
        break;
    }
    case QEvent::Leave:
        if (m_callbacks.onExit)
            m_callbacks.onExit(m_lastPosition);
        break;
    default:
        break;
    }
}

} // namespace kv
