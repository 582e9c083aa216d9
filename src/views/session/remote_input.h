// The remote view's touch input and the trackpad speed control.
//
// RawTouchGestureDetectorRegion turns touch-screen and stylus gestures on the remote image
// into mouse actions on the peer, in direct-touch fashion: a tap clicks under the finger, a
// long press right-clicks there, a held finger drags, two fingers pinch (scale messages) or
// tap (right click), three fingers scroll. It takes the view's touch and stylus events (so
// the toolkit makes no mouse events of them) and hands them as pointer records to a gesture
// contest of the usual tap, double-tap and long-press recognizers and the remote view's own
// (views/session/gestures.h). Mouse and trackpad input is not its business.
//
// TrackpadSpeedWidget picks a trackpad speed in percent, 10..1000: a slider and a number
// field.
#pragma once

#include "utils/schedule.h"
#include "views/session/gestures.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QSlider;

namespace kv {

class FFI;

class RawTouchGestureDetectorRegion : public QObject {
    Q_OBJECT

public:
    // view: the view whose touch and stylus events the region takes (none: records only come
    // through handlePointerEvent). isCamera: the camera view, which sends no scale messages.
    // image: for a view laid over the remote image (the quality monitor), the image's view,
    // in whose coordinates the positions are given; none for the image's view itself.
    RawTouchGestureDetectorRegion(QWidget *view, FFI &ffi, bool isCamera,
                                  GestureClock clock = GestureClock::system(),
                                  QWidget *image = nullptr);
    ~RawTouchGestureDetectorRegion() override;

    // One pointer record, positions in the view's coordinates.
    void handlePointerEvent(const GesturePointerEvent &event);
    // The three-finger handler: none while the peer is an Android device.
    std::function<void(const DragUpdateDetails &)> onThreeFingerVerticalDragUpdate();

    GestureBinding &binding() { return m_binding; }
    CustomTouchGestureRecognizer &customRecognizer() { return *m_custom; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isNotTouchBasedDevice() const;
    bool isAndroid() const;
    qint64 now() const { return m_binding.clock().now(); }
    void makeGestures();
    // The toolkit's touch and stylus events as records; true when taken.
    bool touchEvent(QEvent *event);
    bool tabletEvent(QEvent *event);
    int pointerFor(int id, bool press);
    QPointF local(QPointF viewPoint) const;

    void onTapDown(const TapDownDetails &details);
    QCoro::Task<> onTapUp(TapUpDetails details);
    void onDoubleTapDown(const TapDownDetails &details);
    QCoro::Task<> onDoubleTap();
    QCoro::Task<> onLongPressDown(LongPressDownDetails details);
    QCoro::Task<> onLongPress();
    QCoro::Task<> onLongPressMoveUpdate(LongPressMoveUpdateDetails details);
    QCoro::Task<> onLongPressUp();
    void onDoubleFinerTapDown(const TapDownDetails &details);
    QCoro::Task<> onDoubleFinerTap(TapDownDetails details);
    QCoro::Task<> onOneFingerPanStart(DragStartDetails details);
    QCoro::Task<> onOneFingerPanUpdate(DragUpdateDetails details);
    QCoro::Task<> onOneFingerPanEnd();
    void onTwoFingerScaleStart();
    void onTwoFingerScaleUpdate(const ScaleUpdateDetails &details);
    QCoro::Task<> onTwoFingerScaleEnd();
    void onThreeFingerDrag(const DragUpdateDetails &details);

    QPointer<QWidget> m_view;
    QPointer<QWidget> m_image;
    QPointer<FFI> m_ffi;
    bool m_isCamera;

    GestureBinding m_binding;
    // Declared after the binding: they leave its contests before it goes.
    std::unique_ptr<TapGestureRecognizer> m_tap;
    std::unique_ptr<DoubleTapGestureRecognizer> m_doubleTap;
    std::unique_ptr<LongPressGestureRecognizer> m_longPress;
    std::unique_ptr<HoldTapMoveGestureRecognizer> m_holdTapMove;
    std::unique_ptr<DoubleFinerTapGestureRecognizer> m_doubleFinerTap;
    std::unique_ptr<CustomTouchGestureRecognizer> m_custom;

    QPointF m_longPressPosition;
    qint64 m_longPressTime = 0;
    bool m_longPressTimeSet = false;
    bool m_longPressPressedLeft = false; // the long press's down pressed the left button
    double m_wheelAccumulator = 0;
    double m_lastScale = 1;
    std::optional<TapDownDetails> m_pendingTapDown;
    std::optional<PointerDeviceKind> m_lastPointerKind;
    QPointF m_lastTapPosition;
    bool m_panStarted = false;
    QPointF m_twoFingerTapPosition;

    std::map<int, int> m_pointers; // the toolkit's touch point ids to pointer numbers
    int m_nextPointer = 1;
    bool m_stylusDown = false;
};

// The speed's control. The holder follows every change at once (clamped to 10..1000); the
// callback, when given, receives the settled speed 1 s after the last change.
class TrackpadSpeedWidget : public QWidget {
    Q_OBJECT

public:
    TrackpadSpeedWidget(std::shared_ptr<int> value, std::function<void(int)> onDebouncer = {},
                        QWidget *parent = nullptr, Scheduler scheduler = &scheduleOnTimer);

    int value() const { return *m_value; }
    // Clamps the speed to 10..1000 and shows it.
    void updateValue(int value);
    QSlider *slider() const { return m_slider; }
    QLineEdit *field() const { return m_field; }

private:
    // A number in the field goes to updateValue; anything else is left as typed.
    void submit();
    void debounce(int value);

    std::shared_ptr<int> m_value;
    std::function<void(int)> m_onDebouncer;
    Scheduler m_schedule;
    struct Debouncer {
        int value;
        std::shared_ptr<void> pending;
    };
    std::shared_ptr<Debouncer> m_debouncer;
    QSlider *m_slider;
    QLineEdit *m_field;
    QLabel *m_percent;
};

} // namespace kv
