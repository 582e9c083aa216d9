// The views' capture of the local user's keys and pointer for a session: RawKeyFocusScope
// takes keyboard focus and hands every key event of its view to the session's key path (no
// key reaches the window's shortcuts while it has focus); RawPointerMouseRegion hands presses,
// drags, releases, hovers and wheel turns to the mouse input and reports the pointer entering
// and leaving; CameraRawPointerMouseRegion only lets the canvas follow the pointer and
// reports presses, entering and leaving. Each is attached to an existing view and lives as
// long as it; none sets a mouse cursor.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

class QMouseEvent;
class QWidget;

namespace kv {

class InputModel;
struct PointerRecord;

class RawKeyFocusScope : public QObject {
    Q_OBJECT

public:
    // Makes the view focusable and gives it focus.
    RawKeyFocusScope(QWidget &view, InputModel &inputModel,
                     std::function<void(bool)> onFocusChange = {});

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<InputModel> m_inputModel;
    std::function<void(bool)> m_onFocusChange;
};

// What the page does when the pointer enters, leaves or presses (positions in window
// coordinates). The press callback runs before the model sees the press.
struct PointerRegionCallbacks {
    std::function<void(QPointF)> onEnter;
    std::function<void(QPointF)> onExit;
    std::function<void(QPointF)> onPointerDown;
};

// The trackpad's gestures as pan-and-zoom events of the input model: scroll phases of wheel
// events (begin, update with the pixel movement, end; the toolkit's own momentum is dropped,
// the model flings by itself) and the toolkit's native zoom and pan gestures. Wheel events
// without a phase are not the mapper's.
class TrackpadGestureMapper {
public:
    explicit TrackpadGestureMapper(InputModel &inputModel);
    // True when the event was a trackpad gesture and went to the model. Positions are the
    // view's.
    bool handle(QEvent *event);

private:
    void begin(QPointF position, bool zoom);
    void end(QPointF position, bool zoom);

    QPointer<InputModel> m_inputModel;
    bool m_scrolling = false;
    bool m_zooming = false;
    double m_scale = 1;
};

class RawPointerMouseRegion : public QObject {
    Q_OBJECT

public:
    // camera: the reduced region of a camera view, which sends nothing to the peer.
    RawPointerMouseRegion(QWidget &view, InputModel &inputModel, PointerRegionCallbacks callbacks,
                          bool camera = false);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PointerRecord record(const QMouseEvent &event) const;
    void pointer(QEvent *event);

    QPointer<QWidget> m_view;
    QPointer<InputModel> m_inputModel;
    PointerRegionCallbacks m_callbacks;
    bool m_camera;
    QPointF m_lastPosition;
    TrackpadGestureMapper m_trackpad;
};

class CameraRawPointerMouseRegion : public RawPointerMouseRegion {
    Q_OBJECT

public:
    CameraRawPointerMouseRegion(QWidget &view, InputModel &inputModel,
                                PointerRegionCallbacks callbacks)
        : RawPointerMouseRegion(view, inputModel, std::move(callbacks), true)
    {}
};

} // namespace kv
