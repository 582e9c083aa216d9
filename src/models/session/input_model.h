// InputModel: a session's local keyboard and mouse input to the core. Key events go out with
// their character, the physical key's USB HID usage and the lock modes; pointer events are
// mapped from window coordinates through the canvas onto the peer's displays and go out as
// mouse messages (JSON texts whose values are all texts). The model also keeps the records
// that let a drag continue into another remote-control window of the process.
#pragma once

#include "models/session/canvas_model.h"
#include "platform/keyboard.h"
#include "utils/schedule.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace kv {

class SessionParts;
class WindowContext;

// --- Coordinates exchanged between remote-control windows ---

// A snapshot of a session's canvas.
struct CanvasCoords {
    double x = 0, y = 0;
    double scale = 1;
    double scrollX = 0, scrollY = 0;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    QSizeF size{0, 0};

    static CanvasCoords fromCanvasModel(const CanvasModel &canvas);
    QString toJson() const;
    static CanvasCoords fromJson(const QJsonObject &json);
};

// A snapshot of a session's local cursor.
struct CursorCoords {
    QPointF offset;

    QString toJson() const;
    static CursorCoords fromJson(const QJsonObject &json);
};

// One remote-control window as another sees it: its frame on the screen, its canvas, its
// local cursor and the rectangle of the peer's displays it shows. relativeOffset is the
// frame's place relative to the receiver's frame; the receiver fills it in and it is never
// written out.
struct RemoteWindowCoords {
    QRectF windowRect;
    CanvasCoords canvas;
    CursorCoords cursor;
    QRectF remoteRect;
    QPointF relativeOffset;

    QString toJson() const;
    static RemoteWindowCoords fromJson(const QJsonObject &json);
    // {"l", "t", "w", "h"}.
    static QString rectToJson(const QRectF &rect);
    static QRectF rectFromJson(const QJsonObject &json);
};

// The answer of a remote-control window to "remote_window_coords" for its selected session:
// none when the session has no displays or the window's frame cannot be read.
std::optional<QString> remoteWindowCoordsAnswer(SessionParts &ffi);

// --- Key events ---

// The modifier keys the model tracks, one per slot of ToReleaseKeys, in slot order.
enum class ModifierKey {
    leftShift,
    rightShift,
    leftControl,
    rightControl,
    leftAlt,
    rightAlt,
    leftMeta,
    rightMeta,
    superKey,
    none
};

// A key event of the remote view, as the key path needs it.
struct KeyRecord {
    enum class Type { down, repeat, up };
    Type type = Type::down;
    QString character;          // the empty text when the key gives none
    std::uint32_t physical = 0; // the X11 key code of the physical key
    int logical = 0;            // the toolkit's key code
    ModifierKey modifier = ModifierKey::none;
    qint64 timestamp = 0;

    // The record of a key press or release of the toolkit.
    static KeyRecord fromKeyEvent(const QKeyEvent &event);
    // The USB HID usage id of the physical key, 0 when it has none.
    int hidUsage() const;
};

// The modifier that a key is, told apart by its physical key where the toolkit gives both
// sides one code.
ModifierKey modifierKeyOf(int logical, std::uint32_t physical);

// Synthetic releases of modifier keys still held, one slot per ModifierKey.
struct ToReleaseKeys {
    std::array<std::optional<KeyRecord>, 9> keys;

    // Replays each stored release, in slot order, through the handler.
    void release(const std::function<void(const KeyRecord &)> &handler);
};

// --- Pointer events ---

enum class PointerKind { mouse, touch, other };

// A pointer event of the remote view, in window coordinates; buttons as bits: 1 primary,
// 2 secondary, 4 middle, 8 back, 16 forward.
struct PointerRecord {
    PointerKind kind = PointerKind::mouse;
    int buttons = 0;
    QPointF position;
};

// The buttons that the direct operations press.
enum class MouseButtons { left, right, wheel, back };

// A trackpad's pan-and-zoom gesture: where it is (window coordinates) and, for an update, the
// pan since the last update (logical pixels, in the direction the fingers moved) and the
// scale since the gesture began.
struct PanZoomRecord {
    QPointF position;
    QPointF panDelta;
    double scale = 1;
};

// One touch-pointer message: the kind of pointer ("touch"), the event type ("pan_start",
// "pan_update", "pan_end" or "scale") and its value, a point {"x", "y"} or an integer.
struct PointerEventToVelt {
    QString k = QStringLiteral("touch");
    QString t;
    QJsonValue v;

    // {"k": k, "v": {"t": t, "v": v}}.
    QJsonObject toJson() const;
};

class InputModel : public QObject {
    Q_OBJECT

public:
    explicit InputModel(SessionParts &parent);

    QString keyboardMode; // as last read from the core; sending does not depend on it
    bool shift = false, ctrl = false, alt = false, command = false;
    ToReleaseKeys toReleaseKeys;
    int trackpadSpeed = 100; // percent
    double trackpadSpeedFactor = 1.0;
    QPointF lastTrackpadDelta;
    QPointF trackpadRemainder; // the part of a Linux peer's movement not sent yet
    double lastScale = 1.0;
    bool flingStopped = true;
    bool flinging = false;
    std::shared_ptr<void> flingTimer;
    bool movedSinceEnter = false;
    bool isPhysicalMouse = false;
    int lastButtons = 0;
    QPointF lastPointerPosition;
    bool coordsQueryPending = false;
    std::optional<QRectF> windowFrame;
    QList<RemoteWindowCoords> otherWindowCoords;
    const QUuid sessionId;

    // Where the lock states come from (tests give their own).
    using LockStatesProvider = std::function<LockStates()>;
    void setLockModesProvider(LockStatesProvider provider) { m_lockModes = std::move(provider); }

    // What the pointer path asks of the session's remote cursor, which lies above the input;
    // the session sets them when it creates its parts.
    struct CursorHooks {
        // Whether a local pointer event at next (after one at last) may go out: not while the
        // peer's control of its cursor is protected. Unset: always.
        std::function<bool(QPointF last, QPointF next)> acceptLocalInput;
        // Puts the cursor on the remote point under the view's top-left corner and returns
        // that point. Unset: the origin.
        std::function<QPointF()> moveLocal;
    };
    void setCursorHooks(CursorHooks hooks) { m_cursor = std::move(hooks); }
    QPointF moveCursorLocal() const;

    // --- Keyboard ---
    // The key path of the remote view; the event is always handled.
    bool handleKeyEvent(const KeyRecord &event);
    void newKeyboardMode(const QString &character, int usbHid, bool down);
    void handleKeyDownEventModifiers(const KeyRecord &event);
    void handleKeyUpEventModifiers(const KeyRecord &event);
    void resetModifiers();
    // The pointer entered (true) or left the remote view.
    void enterOrLeave(bool enter);
    void inputKey(const QString &name, bool down = false, bool press = true);
    QCoro::Task<> tapHidKey(int usbHid);
    QCoro::Task<> onMobilePower() { return tapHidKey(102); }
    QCoro::Task<> onMobileVolumeUp() { return tapHidKey(128); }
    QCoro::Task<> onMobileVolumeDown() { return tapHidKey(129); }
    // Re-reads the session's keyboard mode; none counts as "legacy".
    QCoro::Task<> updateKeyboardMode();
    // Re-reads the trackpad speed; none or a value outside 10..1000 counts as 100.
    QCoro::Task<> updateTrackpadSpeed();
    void applyTrackpadSpeed(std::optional<int> speed);
    // Adds "ctrl", "shift", "alt", "command" as "true" for the held modifiers.
    QJsonObject modify(QJsonObject message) const;

    // --- Mouse ---
    // The window position of a point of the view that shows the image (which lies within the
    // window's edges).
    QPointF windowPosition(QPointF viewPoint) const;
    void onPointDownImage(const PointerRecord &event);
    void onPointMoveImage(const PointerRecord &event);
    void onPointUpImage(const PointerRecord &event);
    void onPointHoverImage(const PointerRecord &event);
    // A scroll by the given pixel delta.
    void onPointerSignalImage(QPointF scrollDelta);

    // Builds and sends one pointer message; returns the message, or none.
    std::optional<QJsonObject> handleMouse(QJsonObject event, QPointF position, bool onExit = false,
                                           bool moveCanvas = true);
    std::optional<QJsonObject> processEventToPeer(QJsonObject event, QPointF position,
                                                  bool onExit = false, bool moveCanvas = true);
    // Maps a window position onto the peer's displays.
    std::optional<QPointF> handlePointerDevicePos(PointerKind kind, double x, double y, bool isMove,
                                                  const QString &type, int buttons = 1,
                                                  bool moveCanvas = true, bool onExit = false);
    static std::optional<QPointF> getPointInRemoteRect(bool strict, const QString &peerPlatform,
                                                       PointerKind kind, const QString &type,
                                                       const QRectF &rect, int buttons, double x,
                                                       double y);
    static QPointF setNearestEdge(const QRectF &rect, double x, double y);
    std::optional<QJsonObject> refreshMousePos();
    void tryMoveEdgeOnExit(QPointF position);

    // An absolute pointer move in remote coordinates; nothing without the keyboard
    // permission or in a camera view. Completes once the core has the message.
    QCoro::Task<> moveMouse(double x, double y);
    QCoro::Task<> sendMouse(QString type, MouseButtons button);
    QCoro::Task<> tap(MouseButtons button);
    QCoro::Task<> tapDown(MouseButtons button) { return sendMouse(QStringLiteral("down"), button); }
    QCoro::Task<> tapUp(MouseButtons button) { return sendMouse(QStringLiteral("up"), button); }
    QCoro::Task<> scroll(int y);
    QCoro::Task<> onMobileHome() { return tap(MouseButtons::wheel); }
    QCoro::Task<> onMobileApps();
    QCoro::Task<> onMobileBack();

    // --- Trackpad and touch pointer ---
    // Where the fling's steps are timed (tests give their own).
    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }
    void onPointerPanZoomStart(const PanZoomRecord &event);
    void onPointerPanZoomUpdate(const PanZoomRecord &event);
    void onPointerPanZoomEnd(const PanZoomRecord &event);
    // One pan message: the position (window coordinates) of a start or end, the movement of
    // an update.
    void handlePointerEvent(const QString &type, QPointF offset);
    // A touch "scale" message with the change in thousandths.
    void sendTouchScale(int value);
    // Arms the next fling step with the velocity.
    void scheduleFling(double vx, double vy);
    // Stops a running fling: the step that is due does not run.
    void waitLastFlingDone();
    // The windows' records for a drag that may leave the window: fetched, or forgotten.
    void captureOtherWindowCoords();
    void clearOtherWindowCoords();

    // --- Other remote-control windows ---
    // Fetches the other windows' records into the list (offsets filled in); returns this
    // window's frame, or none when it cannot be read.
    static QCoro::Task<std::optional<QRectF>>
    fillRemoteCoordsAndGetCurFrame(WindowContext &context, QList<RemoteWindowCoords> &list);
    static std::optional<RemoteWindowCoords> findRemoteCoords(const QList<RemoteWindowCoords> &list,
                                                              double x, double y);
    bool isInCurrentWindow(double x, double y) const;
    // While a drag that left this window lies over another remote window (by the records
    // fetched when it began), the remote point under the window position in that window's
    // displays, mapped as the pointer's moves are; none over this window or over no other.
    std::optional<QPointF> otherWindowRemotePoint(PointerKind kind, QPointF position);

private:
    std::optional<RemoteWindowCoords> otherWindowAt(double x, double y) const;
    bool isViewOnly() const;
    bool showMyCursor() const;
    bool keyboardPerm() const;
    bool isCamera() const;
    QString peerPlatform() const;
    bool inputSourceQuelt() const;
    int lockModes() const;
    void sendMouseText(const QString &message);
    // A pointer event as mouse events: the buttons that changed, releases first.
    QList<QJsonObject> getMouseEvents(const PointerRecord &event, const QString &type);
    bool checkPeerControlProtected(double x, double y);
    void sendTrackpad(int x, int y);
    void flingStep(double vx, double vy);
    QCoro::Task<> fetchOtherWindowCoords();

    QPointer<SessionParts> m_parent;
    LockStatesProvider m_lockModes;
    CursorHooks m_cursor;
    Scheduler m_schedule = &scheduleOnTimer;
};

} // namespace kv
