/*
 * Turns the touch and stylus events of a view into gestures, and the gestures into cursor moves,
 * clicks, drags, zooms and wheel steps for the peer. An event filter makes one pointer record per
 * touch point, the binding hands the records to six recognizers, and their callbacks run the
 * gesture methods, many of them coroutines. Those methods share state: the last pointer kind, a
 * tap down not yet sent, the long-press place and time, and whether a pan began. The down
 * callbacks come first and fill what the later ones read. The second part is a speed control whose
 * slider and number field write one shared value and report it after a pause.
 */
#include "views/session/remote_input.h"
#include "models/window/theme.h"

#include "models/session/cursor_model.h"
#include "models/session/input_model.h"
#include "models/session/model.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTabletEvent>
#include <QTouchEvent>

#include <cmath>
#include <utility>

namespace kv {

namespace {

// Used in two places: it is handed to the long-press recognizer, and it is the time within which
// onOneFingerPanStart takes a drag as begun at the place noted by onLongPressDown.
constexpr int kLongPressMs = 500;

const QString kFailed = QStringLiteral("Failed to send a touch gesture: ");

// Only the eraser end counts as inverted; a pen and every other tablet tool count as a plain
// stylus.
PointerDeviceKind stylusKind(const QTabletEvent &event)
{
    return event.pointerType() == QPointingDevice::PointerType::Eraser
               ? PointerDeviceKind::invertedStylus
               : PointerDeviceKind::stylus;
}

} // namespace

// Without a view no filter is installed, and records come in only through handlePointerEvent.
// Without an image, positions stay in the view's coordinates.
RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(QWidget *view, FFI &ffi,
                                                             bool isCamera, GestureClock clock,
                                                             QWidget *image)
    : QObject(view), m_view(view), m_image(image), m_ffi(&ffi), m_isCamera(isCamera),
      m_binding(std::move(clock))
{
    makeGestures();
    if (view) {
        // A widget without this attribute gets no touch events from Qt, so the filter below would
        // see none.
        view->setAttribute(Qt::WA_AcceptTouchEvents);
        view->installEventFilter(this);
    }
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion()
{
    // The members are destroyed after this body, so each recognizer is disposed while the others
    // and the binding still exist.
    for (GestureRecognizer *r : std::initializer_list<GestureRecognizer *>{
             m_tap.get(), m_doubleTap.get(), m_longPress.get(), m_holdTapMove.get(),
             m_doubleFinerTap.get(), m_custom.get()})
        r->dispose();
}

// Creates the recognizers and wires their callbacks. Callbacks that only note state call their
// method directly; those that wait for the models start a coroutine through startTask. The lambdas
// hold a bare this, so they must not be called once this object is gone.
void RawTouchGestureDetectorRegion::makeGestures()
{
    m_tap = std::make_unique<TapGestureRecognizer>(m_binding);
    m_tap->onTapDown = [this](const TapDownDetails &d) { onTapDown(d); };
    m_tap->onTapUp = [this](const TapUpDetails &d) { startTask(onTapUp(d), kFailed); };
    // Empty because the click goes out from onTapUp, which has the position.
    m_tap->onTap = [] {};

    m_doubleTap = std::make_unique<DoubleTapGestureRecognizer>(m_binding);
    m_doubleTap->onDoubleTapDown = [this](const TapDownDetails &d) { onDoubleTapDown(d); };
    m_doubleTap->onDoubleTap = [this] { startTask(onDoubleTap(), kFailed); };

    m_longPress = std::make_unique<LongPressGestureRecognizer>(m_binding, kLongPressMs);
    m_longPress->onLongPressDown = [this](const LongPressDownDetails &d) {
        startTask(onLongPressDown(d), kFailed);
    };
    m_longPress->onLongPress = [this] { startTask(onLongPress(), kFailed); };
    m_longPress->onLongPressMoveUpdate = [this](const LongPressMoveUpdateDetails &d) {
        startTask(onLongPressMoveUpdate(d), kFailed);
    };
    m_longPress->onLongPressUp = [this] { startTask(onLongPressUp(), kFailed); };

    m_holdTapMove = std::make_unique<HoldTapMoveGestureRecognizer>(m_binding);
    // This gesture sends nothing to the peer: only the pointer kind is kept, and the update and
    // end callbacks are empty.
    m_holdTapMove->onHoldDragStart = [this](const DragStartDetails &d) {
        if (d.kind)
            m_lastPointerKind = d.kind;
    };
    m_holdTapMove->onHoldDragUpdate = [](const DragUpdateDetails &) {};
    m_holdTapMove->onHoldDragEnd = [](const DragEndDetails &) {};

    m_doubleFinerTap = std::make_unique<DoubleFinerTapGestureRecognizer>(m_binding);
    m_doubleFinerTap->onDoubleFinerTapDown = [this](const TapDownDetails &d) {
        onDoubleFinerTapDown(d);
    };
    m_doubleFinerTap->onDoubleFinerTap = [this](const TapDownDetails &d) {
        startTask(onDoubleFinerTap(d), kFailed);
    };

    m_custom = std::make_unique<CustomTouchGestureRecognizer>(m_binding);
    m_custom->onOneFingerPanStart = [this](const DragStartDetails &d) {
        startTask(onOneFingerPanStart(d), kFailed);
    };
    m_custom->onOneFingerPanUpdate = [this](const DragUpdateDetails &d) {
        startTask(onOneFingerPanUpdate(d), kFailed);
    };
    m_custom->onOneFingerPanEnd = [this](const DragEndDetails &) {
        startTask(onOneFingerPanEnd(), kFailed);
    };
    m_custom->onTwoFingerScaleStart = [this](const ScaleStartDetails &) { onTwoFingerScaleStart(); };
    m_custom->onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails &d) {
        onTwoFingerScaleUpdate(d);
    };
    m_custom->onTwoFingerScaleEnd = [this](const ScaleEndDetails &) {
        startTask(onTwoFingerScaleEnd(), kFailed);
    };
    m_custom->onThreeFingerVerticalDragUpdate = onThreeFingerVerticalDragUpdate();

    // The binding gets plain pointers; the unique_ptr members stay the owners, so replacing one of
    // them needs a new call here.
    m_binding.setRecognizers({m_tap.get(), m_doubleTap.get(), m_longPress.get(),
                              m_holdTapMove.get(), m_doubleFinerTap.get(), m_custom.get()});
}

std::function<void(const DragUpdateDetails &)>
RawTouchGestureDetectorRegion::onThreeFingerVerticalDragUpdate()
{
    // An empty function leaves the recognizer's slot unset, so with an Android peer three fingers
    // do not scroll through onThreeFingerDrag.
    if (isAndroid())
        return {};
    return [this](const DragUpdateDetails &d) { onThreeFingerDrag(d); };
}

// Both touchEvent and tabletEvent end here. The slot is refreshed before the binding sees the
// down, so one gesture keeps the same handler from its first finger on, unless another finger
// comes down.
void RawTouchGestureDetectorRegion::handlePointerEvent(const GesturePointerEvent &event)
{
    // What the pages' rebuilds did: the three-finger slot follows the peer's platform.
    if (event.type == GesturePointerEvent::Type::down)
        m_custom->onThreeFingerVerticalDragUpdate = onThreeFingerVerticalDragUpdate();
    m_binding.handlePointerEvent(event);
}

// Before the first down no kind is known, and that counts as not touch-based, so the gesture
// methods do nothing. Down callbacks must therefore store the kind before they ask.
bool RawTouchGestureDetectorRegion::isNotTouchBasedDevice() const
{
    return !m_lastPointerKind || !isTouchBased(*m_lastPointerKind);
}

bool RawTouchGestureDetectorRegion::isAndroid() const
{
    return m_ffi && m_ffi->ffiModel().isPeerAndroid();
}

// --- The toolkit's events ---

bool RawTouchGestureDetectorRegion::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        // The case labels guarantee the event classes to which touchEvent and tabletEvent cast.
        // Their result decides whether the view still gets the event: true stops it here.
        switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            return touchEvent(event);
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return tabletEvent(event);
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Goes through global coordinates, so it holds wherever the image lies relative to the view,
// scrolled or offset. The cursor model is given these image positions.
QPointF RawTouchGestureDetectorRegion::local(QPointF viewPoint) const
{
    if (!m_image || !m_view)
        return viewPoint;
    return m_image->mapFromGlobal(m_view->mapToGlobal(viewPoint));
}

// For example, id 0 pressed may get 7; its moves and its release find 7 again, and the next press
// of id 0 gets 8. An id met without a press also gets a fresh number.
int RawTouchGestureDetectorRegion::pointerFor(int id, bool press)
{
    // Each press gets a number of its own: the toolkit may reuse a point's id.
    if (press || !m_pointers.count(id))
        m_pointers[id] = m_nextPointer++;
    return m_pointers[id];
}

bool RawTouchGestureDetectorRegion::touchEvent(QEvent *event)
{
    auto *touch = static_cast<QTouchEvent *>(event);
    // A touchpad's fingers are the trackpad's, which come as its gestures: only a touch
    // screen's touches are taken.
    if (touch->device() && touch->device()->type() != QInputDevice::DeviceType::TouchScreen)
        return false;
    const bool cancel = event->type() == QEvent::TouchCancel;
    for (const QEventPoint &point : touch->points()) {
        GesturePointerEvent record;
        record.kind = PointerDeviceKind::touch;
        record.position = point.globalPosition();
        record.localPosition = local(point.position());
        record.timeStamp = now();
        record.buttons = 1;
        // A cancelled sequence ends for each of its points, whatever state the point itself
        // reports.
        if (cancel) {
            record.type = GesturePointerEvent::Type::cancel;
        } else {
            switch (point.state()) {
            case QEventPoint::Pressed:
                record.type = GesturePointerEvent::Type::down;
                break;
            case QEventPoint::Updated:
                record.type = GesturePointerEvent::Type::move;
                break;
            case QEventPoint::Released:
                record.type = GesturePointerEvent::Type::up;
                record.buttons = 0;
                break;
            default:
                // A finger that did not move since the last event gives no record.
                continue;
            }
        }
        record.pointer = pointerFor(point.id(), record.type == GesturePointerEvent::Type::down);
        // Erased only after the number was read, so the up or cancel record still carries the
        // number of its press.
        if (record.type == GesturePointerEvent::Type::up ||
            record.type == GesturePointerEvent::Type::cancel)
            m_pointers.erase(point.id());
        handlePointerEvent(record);
    }
    // Qt takes an unaccepted TouchBegin as unwanted and stops sending that touch sequence to the
    // widget.
    event->accept();
    return true;
}

bool RawTouchGestureDetectorRegion::tabletEvent(QEvent *event)
{
    auto *tablet = static_cast<QTabletEvent *>(event);
    GesturePointerEvent record;
    record.kind = stylusKind(*tablet);
    record.position = tablet->globalPosition();
    record.localPosition = local(tablet->position());
    record.timeStamp = now();
    record.buttons = 1;
    // The stylus has one fixed key in m_pointers. Its entry is not erased on release; the next
    // press overwrites it with a new number.
    constexpr int stylusId = -1;
    if (event->type() == QEvent::TabletPress) {
        // Other pen buttons start no gesture, and their press goes on to the view.
        if (tablet->button() != Qt::LeftButton)
            return false;
        record.type = GesturePointerEvent::Type::down;
        m_stylusDown = true;
    } else if (event->type() == QEvent::TabletMove) {
        if (!m_stylusDown)
            return false; // hovering
        record.type = GesturePointerEvent::Type::move;
    } else {
        // A release without a press taken here belongs to no gesture, so it is left to the view.
        if (!m_stylusDown)
            return false;
        record.type = GesturePointerEvent::Type::up;
        record.buttons = 0;
        m_stylusDown = false;
    }
    record.pointer = pointerFor(stylusId, record.type == GesturePointerEvent::Type::down);
    handlePointerEvent(record);
    event->accept();
    return true;
}

// --- The gestures ---

void RawTouchGestureDetectorRegion::onTapDown(const TapDownDetails &details)
{
    // Sends nothing yet. The noted down is taken by onTapUp, which then clicks, or by
    // onOneFingerPanStart, which moves the cursor there; onTwoFingerScaleStart drops it.
    m_lastPointerKind = details.kind;
    if (isNotTouchBasedDevice())
        return;
    m_lastTapPosition = details.localPosition;
    m_pendingTapDown = details;
}

// The details come by value because the callback's reference may be gone when the coroutine
// resumes. The QPointer is checked after each wait, since the session may be deleted meanwhile.
QCoro::Task<> RawTouchGestureDetectorRegion::onTapUp(TapUpDetails details)
{
    // Taken before the first wait, so that a gesture starting during the wait cannot use the same
    // down again.
    const std::optional<TapDownDetails> pending = std::exchange(m_pendingTapDown, std::nullopt);
    if (isNotTouchBasedDevice() || !m_ffi)
        co_return;
    QPointer<FFI> ffi = m_ffi;
    const bool moved = co_await ffi->cursorModel().move(details.localPosition.x(),
                                                       details.localPosition.y());
    // If the cursor could not be moved, a click would land at its old place, so none is sent.
    if (!moved || !ffi)
        co_return;
    if (pending)
        co_await ffi->inputModel().tapDown(MouseButtons::left);
    if (ffi)
        co_await ffi->inputModel().tapUp(MouseButtons::left);
}

// Only moves the cursor, ahead of the two clicks that onDoubleTap sends. The stored position is
// what onDoubleTap checks against the remote picture.
void RawTouchGestureDetectorRegion::onDoubleTapDown(const TapDownDetails &details)
{
    m_lastPointerKind = details.kind;
    if (isNotTouchBasedDevice() || !m_ffi)
        return;
    m_lastTapPosition = details.localPosition;
    startTask(m_ffi->cursorModel().move(details.localPosition.x(), details.localPosition.y()),
              kFailed);
}

// A double click is sent as two single taps at the cursor's place. Nothing is sent if touch mode
// is on and the cursor model's last position was blocked, or if the tap lay outside the remote
// picture.
QCoro::Task<> RawTouchGestureDetectorRegion::onDoubleTap()
{
    if (isNotTouchBasedDevice() || !m_ffi)
        co_return;
    QPointer<FFI> ffi = m_ffi;
    if (ffi->ffiModel().touchMode && ffi->cursorModel().lastIsBlocked)
        co_return;
    if (!ffi->cursorModel().isInRemoteRect(m_lastTapPosition))
        co_return;
    co_await ffi->inputModel().tap(MouseButtons::left);
    if (ffi)
        co_await ffi->inputModel().tap(MouseButtons::left);
}

// Notes place and time for every peer, as onLongPress and onOneFingerPanStart need them. For an
// Android peer it also presses the left button, which onLongPressMoveUpdate drags and
// onLongPressUp releases.
QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressDown(LongPressDownDetails details)
{
    m_lastPointerKind = details.kind;
    if (isNotTouchBasedDevice() || !m_ffi)
        co_return;
    m_lastTapPosition = details.localPosition;
    m_longPressPosition = details.localPosition;
    QPointer<FFI> ffi = m_ffi;
    if (!ffi->cursorModel().isInRemoteRect(m_longPressPosition))
        co_return;
    m_longPressTime = now();
    m_longPressTimeSet = true;
    if (!isAndroid())
        co_return;
    // Noted at once: the release may come before the press went out.
    m_longPressPressedLeft = true;
    co_await ffi->cursorModel().move(details.localPosition.x(), details.localPosition.y());
    if (ffi)
        co_await ffi->inputModel().tapDown(MouseButtons::left);
}

// For peers other than Android a long press is a right click at the place where the finger went
// down; an Android peer already has the left button held.
QCoro::Task<> RawTouchGestureDetectorRegion::onLongPress()
{
    if (isNotTouchBasedDevice() || !m_ffi || isAndroid())
        co_return;
    QPointer<FFI> ffi = m_ffi;
    const bool moved =
        co_await ffi->cursorModel().move(m_longPressPosition.x(), m_longPressPosition.y());
    if (moved && ffi)
        co_await ffi->inputModel().tap(MouseButtons::right);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressMoveUpdate(
    LongPressMoveUpdateDetails details)
{
    if (!isAndroid() || isNotTouchBasedDevice() || !m_ffi)
        co_return;
    if (m_ffi->cursorModel().isInRemoteRect(details.localPosition))
        co_await m_ffi->cursorModel().move(details.localPosition.x(), details.localPosition.y());
}

QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressUp()
{
    if (isNotTouchBasedDevice() || !m_ffi)
        co_return;
    // Only a left button that the press put down is released: the right click of a long
    // press left nothing held.
    if (!std::exchange(m_longPressPressedLeft, false))
        co_return;
    co_await m_ffi->inputModel().tapUp(MouseButtons::left);
}

void RawTouchGestureDetectorRegion::onDoubleFinerTapDown(const TapDownDetails &details)
{
    m_lastPointerKind = details.kind;
    if (isNotTouchBasedDevice())
        return;
    m_twoFingerTapPosition = details.localPosition;
}

// The position noted by onDoubleFinerTapDown only decides whether to click; the cursor is not
// moved, so the right click lands where it already is.
QCoro::Task<> RawTouchGestureDetectorRegion::onDoubleFinerTap(TapDownDetails details)
{
    m_lastPointerKind = details.kind;
    if (isNotTouchBasedDevice() || !m_ffi)
        co_return;
    if (m_ffi->cursorModel().isInRemoteRect(m_twoFingerTapPosition))
        co_await m_ffi->inputModel().tap(MouseButtons::right);
}

// Starts a left-button drag in a fixed order: move to the noted tap down, check the start
// position, move to the long-press place if that is recent, press, then move to the current
// position. Pressing earlier would grab the wrong spot.
QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanStart(DragStartDetails details)
{
    const std::optional<TapDownDetails> pending = std::exchange(m_pendingTapDown, std::nullopt);
    if (details.kind)
        m_lastPointerKind = details.kind;
    if (isNotTouchBasedDevice() || !m_ffi)
        co_return;
    QPointer<FFI> ffi = m_ffi;
    QPointer<RawTouchGestureDetectorRegion> self(this);
    if (pending) {
        co_await ffi->cursorModel().move(pending->localPosition.x(), pending->localPosition.y());
        // Members are read and written below, so this object must have outlived the wait as well
        // as the session.
        if (!ffi || !self)
            co_return;
    }
    const QPointF local = details.localPosition;
    if (ffi->cursorModel().shouldBlock(local.x(), local.y()) ||
        !ffi->cursorModel().isInRemoteRect(local))
        co_return;
    // Set only once the start passed the checks; until then onOneFingerPanUpdate drops its moves.
    m_panStarted = true;
    ffi->cursorModel().trySetRemoteWindowCoords();
    // With a down noted at 1000 ms, a pan starting at 1300 ms is within the 500 ms and begins at
    // the noted place; one starting at 1600 ms skips this move.
    if (m_longPressTimeSet && now() - m_longPressTime < kLongPressMs) {
        // The drag begins where the finger went down.
        co_await ffi->cursorModel().move(m_longPressPosition.x(), m_longPressPosition.y());
        if (!ffi)
            co_return;
    }
    co_await ffi->inputModel().sendMouse(QStringLiteral("down"), MouseButtons::left);
    if (ffi)
        co_await ffi->cursorModel().move(local.x(), local.y());
}

QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanUpdate(DragUpdateDetails details)
{
    if (isNotTouchBasedDevice() || !m_ffi)
        co_return;
    const QPointF local = details.localPosition;
    if (m_ffi->cursorModel().shouldBlock(local.x(), local.y()) || !m_panStarted)
        co_return;
    co_await m_ffi->cursorModel().updatePan(details.delta, local, true);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanEnd()
{
    // Cleared before the early return, so that later updates are ignored even if nothing can be
    // sent. The remote window coordinates set at the start are cleared below, before the button
    // goes up.
    m_panStarted = false;
    if (isNotTouchBasedDevice() || !m_ffi)
        co_return;
    m_ffi->cursorModel().clearRemoteWindowCoords();
    co_await m_ffi->inputModel().sendMouse(QStringLiteral("up"), MouseButtons::left);
}

// Two fingers make this a zoom, so the first finger's noted down must not become a click or a
// drag. The scale starts at 1, against which the first update is measured.
void RawTouchGestureDetectorRegion::onTwoFingerScaleStart()
{
    m_pendingTapDown.reset();
    m_lastScale = 1;
}

void RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(const ScaleUpdateDetails &details)
{
    if (isNotTouchBasedDevice() || !m_ffi)
        return;
    // Sends the change since the last update in thousandths: from 1 to 1.25 gives 250, then back
    // to 1.125 gives -125.
    const double change = std::trunc((details.scale - m_lastScale) * 1000);
    m_lastScale = details.scale;
    // Converting a double that does not fit an int is undefined, so the value is clamped first,
    // and an infinity or NaN becomes 0.
    const int value = std::isfinite(change) ? int(std::clamp(change, -1e9, 1e9)) : 0;
    if (value != 0 && !m_isCamera)
        m_ffi->inputModel().sendTouchScale(value);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onTwoFingerScaleEnd()
{
    if (isNotTouchBasedDevice() || !m_ffi || m_isCamera)
        co_return;
    // Updates never send 0, so among the calls here a 0 marks the end of the zoom. For a camera
    // session neither updates nor this end are sent.
    m_ffi->inputModel().sendTouchScale(0);
    co_await m_ffi->inputModel().sendMouse(QStringLiteral("up"), MouseButtons::left);
}

void RawTouchGestureDetectorRegion::onThreeFingerDrag(const DragUpdateDetails &details)
{
    if (!m_ffi)
        return;
    // Four pixels count as one unit, and a step needs more than one. Two drags of 3 pixels give
    // 0.75 and then 1.5: the second scrolls by 1 and the sum restarts at 0. One update gives at
    // most one step, however long it is.
    m_wheelAccumulator += details.delta.y() / 4;
    int step = 0;
    if (m_wheelAccumulator > 1)
        step = 1;
    else if (m_wheelAccumulator < -1)
        step = -1;
    if (step == 0)
        return;
    m_wheelAccumulator = 0;
    startTask(m_ffi->inputModel().scroll(step), kFailed);
}

// ---------------------------------------------------------------------------------------
// The trackpad speed control

namespace {

constexpr int kMinSpeed = 10;
constexpr int kMaxSpeed = 1000;

} // namespace

// The value must not be null: it is read here, and it is shared with the caller, who sees changes
// at once while the callback comes later. The debouncer starts with the current value, so setting
// that same value schedules no call. It reads m_value, which therefore has to be declared before
// it in the class.
TrackpadSpeedWidget::TrackpadSpeedWidget(std::shared_ptr<int> value,
                                         std::function<void(int)> onDebouncer, QWidget *parent,
                                         Scheduler scheduler)
    : QWidget(parent), m_value(std::move(value)), m_onDebouncer(std::move(onDebouncer)),
      m_schedule(std::move(scheduler)),
      m_debouncer(std::make_shared<Debouncer>(Debouncer{*m_value, nullptr}))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("speedSlider"));
    m_slider->setRange(kMinSpeed, kMaxSpeed);
    m_slider->setSingleStep(10);
    m_slider->setPageStep(10);
    // Set before valueChanged is connected, so that building the control neither changes the
    // shared value nor schedules a call.
    m_slider->setValue(std::clamp(*m_value, kMinSpeed, kMaxSpeed));
    row->addWidget(m_slider, 3);

    auto *last = new QWidget;
    auto *lastRow = new QHBoxLayout(last);
    lastRow->setContentsMargins(8, 0, 0, 0);
    lastRow->setSpacing(8);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("speedField"));
    m_field->setFixedWidth(56);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setTextMargins(0, 0, 0, 0);
    // 8 above and below the number (with the border); at the sides the fields' usual
    // padding, so that "1000" fits the 56 pixels.
    m_field->setStyleSheet(QStringLiteral("QLineEdit { padding: 7px 8px; }"));
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont fieldFont = m_field->font();
    fieldFont.setPixelSize(textRolePixelSize(TextRole::body));
    m_field->setFont(fieldFont);
    // The field shows the current speed when it has nothing else to show.
    m_field->setText(QString::number(*m_value));
    m_percent = new QLabel(QStringLiteral("%"));
    QFont percentFont = m_percent->font();
    percentFont.setPixelSize(textRolePixelSize(TextRole::messageBody));
    m_percent->setFont(percentFont);
    lastRow->addWidget(m_field);
    lastRow->addWidget(m_percent);
    lastRow->addStretch(1);
    row->addWidget(last, 1);

    // The slider moves in 99 steps of 10.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        // Rounds to the nearest step counted from 10: 137 is 12.7 steps, so 13, which gives 140.
        // updateValue then puts the slider itself on 140.
        const int stepped = kMinSpeed + int(std::lround((v - kMinSpeed) / 10.0)) * 10;
        updateValue(stepped);
    });
    connect(m_field, &QLineEdit::returnPressed, this, &TrackpadSpeedWidget::submit);
    setMinimumWidth(kMinDialogContentWidth);
}

// The common path of slider and field: clamps, stores, shows the number in both, and schedules the
// callback if there is one.
void TrackpadSpeedWidget::updateValue(int value)
{
    value = std::clamp(value, kMinSpeed, kMaxSpeed);
    *m_value = value;
    m_field->setText(QString::number(value));
    {
        // Without the blocker the slider would signal back into its rounding handler, and a typed
        // 137 would turn into 140.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(value);
    }
    if (m_onDebouncer)
        debounce(value);
}

void TrackpadSpeedWidget::submit()
{
    bool ok = false;
    const qlonglong number = m_field->text().trimmed().toLongLong(&ok);
    // Empty or non-numeric text leaves the speed and the text as they are.
    if (!ok)
        return;
    // Clamped to int before the cast, because a larger number could wrap into the valid range:
    // 4294967396 would become 100, whereas now it ends as 1000.
    updateValue(int(std::clamp<qlonglong>(number, INT_MIN, INT_MAX)));
}

void TrackpadSpeedWidget::debounce(int value)
{
    // Compares with the value last scheduled, not the one last reported: going from 100 to 200 and
    // back to 100 within the second replaces the pending 200 with 100.
    if (value == m_debouncer->value)
        return;
    m_debouncer->value = value;
    // The pending call holds the debouncer: the settled value reaches the callback also when
    // the control went meanwhile. A newer value drops the older call.
    std::shared_ptr<Debouncer> debouncer = m_debouncer;
    debouncer->pending = m_schedule(std::chrono::milliseconds(1000),
                                    [debouncer, callback = m_onDebouncer, value] {
                                        debouncer->pending.reset();
                                        callback(value);
                                    });
}

} // namespace kv
