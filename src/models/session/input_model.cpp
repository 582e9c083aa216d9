/*
 * Turns the key, mouse, trackpad and wheel events of a session's view into messages for the core
 * and keeps the modifier, button and pointer state they depend on. A mouse event is split into
 * single button changes by getMouseEvents, then handleMouse has processEventToPeer and
 * handlePointerDevicePos map its view position to a remote pixel, appends the held modifiers and
 * sends the JSON text. Keys update the modifier flags first and go out as HID usages. A press
 * marks the other windows' coordinates as due and the first move after it fetches them, so that a
 * drag can go on over another session's window. Sends are mostly started without waiting, and code
 * that uses the model after a wait checks a QPointer first.
 */
#include "models/session/input_model.h"

#include "generated_bridge.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/window/formatter.h"
#include "models/window/multi_window_manager.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "models/window/window_utils.h"
#include "platform/keyboard.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/image.h"
#include "utils/json_fields.h"
#include "utils/start_task.h"

#include <QJsonDocument>
#include <QKeyEvent>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// A JSON object text with its keys in the given order; values are JSON texts already.
QString orderedObject(const QList<std::pair<QString, QString>> &fields)
{
    // Values go in raw, so a nested object such as a canvas's size stays an object instead of
    // becoming a quoted string.
    OrderedJsonObject object;
    for (const auto &[key, value] : fields)
        object.insertRaw(key, value.toUtf8());
    return QString::fromUtf8(object.toJson());
}

// A message of texts, keys in order, as sent to the core.
QString messageText(const QList<std::pair<QString, QString>> &fields)
{
    OrderedJsonObject object;
    for (const auto &[key, value] : fields)
        object.insert(key, value);
    return QString::fromUtf8(object.toJson());
}

// A finite number truncated towards zero, as a decimal integer text.
QString integerText(double value)
{
    // NaN and the infinities become 0 because converting them to an integer is undefined.
    if (!std::isfinite(value))
        value = 0;
    // Within ±1e15 the value fits a qint64 and a double still holds each whole number exactly.
    // 12.9 gives "12" and -0.5 gives "0".
    return QString::number(qint64(std::clamp(std::trunc(value), -1e15, 1e15)));
}

// Takes a single button bit. A mask of several, such as 3, gives an empty name, which is why
// getMouseEvents splits changes bit by bit; a move with two buttons held goes out with the empty
// name.
QString buttonName(int buttons)
{
    switch (buttons) {
    case 1:
        return QStringLiteral("left");
    case 2:
        return QStringLiteral("right");
    case 4:
        return QStringLiteral("wheel");
    case 8:
        return QStringLiteral("back");
    case 16:
        return QStringLiteral("forward");
    default:
        return QString();
    }
}

// There is no default case, so a compiler can warn when an enumerator is added; the return below
// covers values outside the enumeration.
QString buttonName(MouseButtons button)
{
    switch (button) {
    case MouseButtons::left:
        return QStringLiteral("left");
    case MouseButtons::right:
        return QStringLiteral("right");
    case MouseButtons::wheel:
        return QStringLiteral("wheel");
    case MouseButtons::back:
        return QStringLiteral("back");
    }
    return QString();
}

// The mask stays a number at this stage: processEventToPeer reads it as one and then replaces it
// with the button's name.
QJsonObject mouseEvent(int buttons, const QString &type)
{
    return {{QStringLiteral("buttons"), buttons}, {QStringLiteral("type"), type}};
}

// QJsonObject does not keep insertion order, so the order is restored from a fixed list and absent
// keys are skipped. A value that is not text would come out empty, so this must run after
// processEventToPeer has turned the button mask into a name.
QList<std::pair<QString, QString>> messageFields(const QJsonObject &message)
{
    static const QStringList order{"buttons", "type", "x", "y"};
    QList<std::pair<QString, QString>> fields;
    for (const QString &key : order) {
        if (message.contains(key))
            fields.append({key, message.value(key).toString()});
    }
    return fields;
}

void logFrameFailure(int windowId)
{
    debugPrint(QStringLiteral("Failed to get frame of window ") + QString::number(windowId) +
               QStringLiteral(", it may be hidden"));
}

// This window's frame in screen coordinates, none when it cannot be read.
std::optional<QRectF> ownFrame(WindowContext &context)
{
    if (!context.hasWindowManager() || !context.windowManager().isVisible())
        return std::nullopt;
    return QRectF(context.windowManager().frame());
}

} // namespace

// --- Coordinates exchanged between windows ---

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel &canvas)
{
    // A copy rather than a reference: handlePointerDevicePos swaps it for another window's canvas,
    // or takes it afresh after the canvas has scrolled.
    CanvasCoords c;
    c.x = canvas.x;
    c.y = canvas.y;
    c.scale = canvas.scale;
    c.scrollX = canvas.scrollX;
    c.scrollY = canvas.scrollY;
    c.scrollStyle = canvas.scrollStyle;
    c.size = canvas.getSize();
    return c;
}

// Absent numbers read as 0, but the scale reads as 1, since handlePointerDevicePos gives no point
// for a scale of 0. A style text other than "scrollauto" counts as scrollbar.
CanvasCoords CanvasCoords::fromJson(const QJsonObject &json)
{
    CanvasCoords c;
    c.x = json.value(QStringLiteral("x")).toDouble();
    c.y = json.value(QStringLiteral("y")).toDouble();
    c.scale = json.value(QStringLiteral("scale")).toDouble(1);
    c.scrollX = json.value(QStringLiteral("scrollX")).toDouble();
    c.scrollY = json.value(QStringLiteral("scrollY")).toDouble();
    c.scrollStyle = json.value(QStringLiteral("scrollStyle")).toString() == u"scrollauto"
                        ? ScrollStyle::scrollauto
                        : ScrollStyle::scrollbar;
    const QJsonObject size = json.value(QStringLiteral("size")).toObject();
    c.size = QSizeF(size.value(QStringLiteral("w")).toDouble(),
                    size.value(QStringLiteral("h")).toDouble());
    return c;
}

CursorCoords CursorCoords::fromJson(const QJsonObject &json)
{
    return {QPointF(json.value(QStringLiteral("offset_x")).toDouble(),
                    json.value(QStringLiteral("offset_y")).toDouble())};
}

// w and h are extents, not the far corner: l 10 with w 100 has its right edge at 110.
QRectF RemoteWindowCoords::rectFromJson(const QJsonObject &json)
{
    return {json.value(QStringLiteral("l")).toDouble(), json.value(QStringLiteral("t")).toDouble(),
            json.value(QStringLiteral("w")).toDouble(), json.value(QStringLiteral("h")).toDouble()};
}

// relativeOffset is not part of the JSON, because it depends on where the reading window stands;
// fillRemoteCoordsAndGetCurFrame fills it in afterwards.
RemoteWindowCoords RemoteWindowCoords::fromJson(const QJsonObject &json)
{
    RemoteWindowCoords r;
    r.canvas = CanvasCoords::fromJson(json.value(QStringLiteral("canvas")).toObject());
    r.cursor = CursorCoords::fromJson(json.value(QStringLiteral("cursor")).toObject());
    r.windowRect = rectFromJson(json.value(QStringLiteral("windowRect")).toObject());
    r.remoteRect = rectFromJson(json.value(QStringLiteral("remoteRect")).toObject());
    return r;
}

// The records' JSON keeps its keys in their documented order and writes every number as a
// floating-point number ("10.0").
QString RemoteWindowCoords::rectToJson(const QRectF &rect)
{
    return orderedObject({{"l", doubleText(rect.left())},
                          {"t", doubleText(rect.top())},
                          {"w", doubleText(rect.width())},
                          {"h", doubleText(rect.height())}});
}

// The style texts carry their own quotes because orderedObject inserts values as they are; without
// them the result would not be valid JSON.
QString CanvasCoords::toJson() const
{
    return orderedObject(
        {{"x", doubleText(x)},
         {"y", doubleText(y)},
         {"scale", doubleText(scale)},
         {"scrollX", doubleText(scrollX)},
         {"scrollY", doubleText(scrollY)},
         {"scrollStyle", scrollStyle == ScrollStyle::scrollauto ? QStringLiteral("\"scrollauto\"")
                                                                : QStringLiteral("\"scrollbar\"")},
         {"size",
          orderedObject({{"w", doubleText(size.width())}, {"h", doubleText(size.height())}})}});
}

QString CursorCoords::toJson() const
{
    return orderedObject(
        {{"offset_x", doubleText(offset.x())}, {"offset_y", doubleText(offset.y())}});
}

QString RemoteWindowCoords::toJson() const
{
    return orderedObject({{"canvas", canvas.toJson()},
                          {"cursor", cursor.toJson()},
                          {"windowRect", rectToJson(windowRect)},
                          {"remoteRect", rectToJson(remoteRect)}});
}

// Describes this window in the form RemoteWindowCoords::fromJson reads. The frame is in screen
// coordinates, so a reader can subtract its own frame to place this window relative to itself.
// There is no answer while the displays are unknown or the window is hidden.
std::optional<QString> remoteWindowCoordsAnswer(SessionParts &ffi)
{
    const std::optional<QRectF> displays = ffi.ffiModel().displaysRect();
    if (!displays)
        return std::nullopt;
    WindowContext &context = ffi.context();
    const std::optional<QRectF> frame = ownFrame(context);
    if (!frame) {
        logFrameFailure(context.windowId());
        return std::nullopt;
    }
    const QPointF cursor = ffi.inputModel().moveCursorLocal();
    RemoteWindowCoords coords;
    coords.windowRect = *frame;
    coords.canvas = CanvasCoords::fromCanvasModel(ffi.canvasModel());
    coords.cursor = {cursor};
    coords.remoteRect = *displays;
    return coords.toJson();
}

// --- Key records ---

ModifierKey modifierKeyOf(int logical, std::uint32_t physical)
{
    // X11 key codes of the right-hand keys.
    constexpr std::uint32_t rightShift = 62, rightControl = 105, rightAlt = 108, rightMeta = 134;
    // The key code decides the side, and a code that is not the right-hand one counts as left:
    // Key_Shift with 62 is rightShift, with 50 or 0 it is leftShift. Both Super keys share one
    // value, and so one slot in toReleaseKeys.
    switch (logical) {
    case Qt::Key_Shift:
        return physical == rightShift ? ModifierKey::rightShift : ModifierKey::leftShift;
    case Qt::Key_Control:
        return physical == rightControl ? ModifierKey::rightControl : ModifierKey::leftControl;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return physical == rightAlt ? ModifierKey::rightAlt : ModifierKey::leftAlt;
    case Qt::Key_Meta:
        return physical == rightMeta ? ModifierKey::rightMeta : ModifierKey::leftMeta;
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return ModifierKey::superKey;
    default:
        return ModifierKey::none;
    }
}

KeyRecord KeyRecord::fromKeyEvent(const QKeyEvent &event)
{
    KeyRecord record;
    // The release is tested first, so a release that belongs to auto-repeat still counts as up and
    // not as a repeat.
    record.type = event.type() == QEvent::KeyRelease ? Type::up
                  : event.isAutoRepeat()             ? Type::repeat
                                                     : Type::down;
    // Control characters (Return, Escape, Tab, Backspace) are keys, not text.
    const QString text = event.text();
    // The first character decides for the whole text. A control code that a Ctrl combination
    // produces is dropped in the same way, while the key itself is still known by its codes.
    record.character = text.isEmpty() || text.at(0).isPrint() ? text : QString();
    record.physical = event.nativeScanCode();
    record.logical = event.key();
    record.modifier = modifierKeyOf(record.logical, record.physical);
    record.timestamp = qint64(event.timestamp());
    return record;
}

int KeyRecord::hidUsage() const
{
    return hidUsageFromX11KeyCode(physical);
}

void ToReleaseKeys::release(const std::function<void(const KeyRecord &)> &handler)
{
    // Iterates over a copy because the handler may change the slots: enterOrLeave passes
    // handleKeyEvent, which empties a key's slot when it handles the release.
    const auto stored = keys;
    for (const auto &slot : stored) {
        if (slot)
            handler(*slot);
    }
}

// --- The model ---

InputModel::InputModel(SessionParts &parent)
    : QObject(&parent), sessionId(parent.sessionId()), m_parent(&parent)
{}

bool InputModel::isViewOnly() const
{
    return m_parent && m_parent->ffiModel().viewOnly;
}

bool InputModel::showMyCursor() const
{
    return m_parent && m_parent->ffiModel().showMyCursor;
}

// False without a session, so callers that return on a false answer may use m_parent unchecked
// afterwards.
bool InputModel::keyboardPerm() const
{
    return m_parent && m_parent->ffiModel().keyboard();
}

// A model whose session is gone counts as a camera, so the input paths that test this send
// nothing. scroll() depends on it before it uses m_parent.
bool InputModel::isCamera() const
{
    return !m_parent || m_parent->connType() == ConnType::viewCamera;
}

// Empty without a session, which sends callers down their branch for platforms that get no special
// treatment.
QString InputModel::peerPlatform() const
{
    return m_parent ? m_parent->ffiModel().peerInfo().platform : QString();
}

bool InputModel::inputSourceQuelt() const
{
    return m_parent && isInputSourceQuelt(m_parent->context());
}

// m_lockModes, when set, replaces the real keyboard state. The bits add up: caps lock and num lock
// together give 2 + 4 = 6.
int InputModel::lockModes() const
{
    const LockStates states = m_lockModes ? m_lockModes() : currentLockStates();
    return (states.capsLock ? 2 : 0) | (states.numLock ? 4 : 0) | (states.scrollLock ? 8 : 0);
}

// A modifier that is up adds no key at all, and one that is held is the text "true", not a JSON
// boolean.
QJsonObject InputModel::modify(QJsonObject message) const
{
    // The keys are appended by the writers in this order: ctrl, shift, alt, command.
    if (ctrl)
        message.insert(QStringLiteral("ctrl"), QStringLiteral("true"));
    if (shift)
        message.insert(QStringLiteral("shift"), QStringLiteral("true"));
    if (alt)
        message.insert(QStringLiteral("alt"), QStringLiteral("true"));
    if (command)
        message.insert(QStringLiteral("command"), QStringLiteral("true"));
    return message;
}

namespace {

// The modifier keys of a modified message, after its own keys, in their fixed order.
void appendModifiers(QList<std::pair<QString, QString>> &fields, const QJsonObject &modified)
{
    for (const char *key : {"ctrl", "shift", "alt", "command"}) {
        if (modified.contains(QLatin1String(key)))
            fields.append({QString::fromLatin1(key), QStringLiteral("true")});
    }
}

} // namespace

// Answers true even when nothing is sent. Down and up events update the modifier flags before the
// key goes out; a repeat leaves the flags alone but is still sent.
bool InputModel::handleKeyEvent(const KeyRecord &event)
{
    if (isViewOnly() || isCamera() || !inputSourceQuelt())
        return true;
    if (event.type == KeyRecord::Type::up)
        handleKeyUpEventModifiers(event);
    else if (event.type == KeyRecord::Type::down)
        handleKeyDownEventModifiers(event);
    // The low 16 bits of the usage go out, so 0x70004 is sent as 4. A repeat is sent as another
    // press, because whatever is not a release counts as down.
    newKeyboardMode(event.character, event.hidUsage() & 0xffff, event.type != KeyRecord::Type::up);
    return true;
}

// The lock states are read when the key is sent and are not part of the key record, so a release
// replayed later carries the locks of that later moment.
void InputModel::newKeyboardMode(const QString &character, int usbHid, bool down)
{
    if (!m_parent)
        return;
    startTask(m_parent->context().bind().sessionHandleQueltKeyEvent(sessionId, character, usbHid,
                                                                    lockModes(), down),
              QStringLiteral("Failed to send a key event: "));
}

namespace {

// Both sides of a modifier map to the same flag, and Super shares the Meta flag.
// handleKeyUpEventModifiers compares these addresses to find keys of the same kind; null means the
// key is no modifier.
bool *flagOf(InputModel &model, ModifierKey key)
{
    switch (key) {
    case ModifierKey::leftShift:
    case ModifierKey::rightShift:
        return &model.shift;
    case ModifierKey::leftControl:
    case ModifierKey::rightControl:
        return &model.ctrl;
    case ModifierKey::leftAlt:
    case ModifierKey::rightAlt:
        return &model.alt;
    case ModifierKey::leftMeta:
    case ModifierKey::rightMeta:
    case ModifierKey::superKey:
        return &model.command;
    case ModifierKey::none:
        break;
    }
    return nullptr;
}

} // namespace

void InputModel::handleKeyDownEventModifiers(const KeyRecord &event)
{
    bool *flag = flagOf(*this, event.modifier);
    if (!flag)
        return;
    *flag = true;
    // A ready-made release is stored in the key's slot, so enterOrLeave can let go of the key if
    // its real release does not arrive here. A second press of the same key overwrites the slot,
    // so the key still counts as held once.
    KeyRecord release = event;
    release.type = KeyRecord::Type::up;
    release.character.clear();
    toReleaseKeys.keys[std::size_t(event.modifier)] = release;
}

void InputModel::handleKeyUpEventModifiers(const KeyRecord &event)
{
    bool *flag = flagOf(*this, event.modifier);
    if (!flag)
        return;
    // Emptied before the scan below, or the released key would count as still held. With both
    // Shift keys down, releasing the left one leaves the right slot filled and shift stays true;
    // releasing the right one then clears it.
    toReleaseKeys.keys[std::size_t(event.modifier)].reset();
    // The flag stays while another key of the same kind is still held.
    bool held = false;
    for (std::size_t i = 0; i < toReleaseKeys.keys.size(); ++i) {
        if (toReleaseKeys.keys[i] && flagOf(*this, ModifierKey(i)) == flag)
            held = true;
    }
    *flag = held;
}

// Clears the flags but not the stored releases, so enterOrLeave replays those first.
void InputModel::resetModifiers()
{
    shift = ctrl = alt = command = false;
}

// Runs when the pointer or focus enters or leaves the view. In both directions it ends a fling and
// releases the modifiers still recorded as held, so that none stays pressed on the peer because
// its release went to another window.
void InputModel::enterOrLeave(bool enter)
{
    flingTimer.reset();
    flinging = false;
    toReleaseKeys.release([this](const KeyRecord &event) { handleKeyEvent(event); });
    // The peer's pointer may be elsewhere by now, so the next press first sends a move to its own
    // position (see processEventToPeer).
    movedSinceEnter = false;
    // handleKeyEvent returns early for a view-only session or another input source and then leaves
    // the flags as they are, so leaving clears them outright.
    if (!enter)
        resetModifiers();
    if (!m_parent)
        return;
    WindowContext &context = m_parent->context();
    // With this input source the keys pass through handleKeyEvent, and the core is not told of the
    // change. Otherwise it is, and a failure is caught here so that the session is still made the
    // current one below.
    if (!isInputSourceQuelt(context)) {
        try {
            context.bind().sessionEnterOrLeave(sessionId, enter);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("sessionEnterOrLeave failed: ") +
                       QString::fromUtf8(e.what()));
        }
    }
    if (enter)
        startTask(context.bind().setCurSessionId(sessionId),
                  QStringLiteral("Failed to set the current session: "));
}

// The modifiers go to the core in the order alt, ctrl, shift, command, which differs from the
// order in the messages. They are all bool, so a swap would compile without complaint.
void InputModel::inputKey(const QString &name, bool down, bool press)
{
    if (!keyboardPerm() || isCamera())
        return;
    startTask(m_parent->context().bind().sessionInputKey(sessionId, name, down, press, alt, ctrl,
                                                         shift, command),
              QStringLiteral("Failed to send a key: "));
}

// Goes straight to newKeyboardMode, so the checks and modifier flags of handleKeyEvent play no
// part. The key is held for 100 ms, and the model may be destroyed in that time, hence the test
// before the release.
QCoro::Task<> InputModel::tapHidKey(int usbHid)
{
    QPointer<InputModel> self(this);
    newKeyboardMode(QStringLiteral("quelt_key"), usbHid, true);
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    if (self)
        newKeyboardMode(QStringLiteral("quelt_key"), usbHid, false);
}

// A failed call and an empty answer both end as "legacy", so an earlier mode does not linger.
QCoro::Task<> InputModel::updateKeyboardMode()
{
    if (!m_parent)
        co_return;
    QPointer<InputModel> self(this);
    std::optional<QString> mode;
    try {
        mode = co_await m_parent->context().bind().sessionGetKeyboardMode(sessionId);
    } catch (const std::exception &) {
    }
    if (self)
        keyboardMode = mode.value_or(QStringLiteral("legacy"));
}

// A failed call leaves the speed empty, which applyTrackpadSpeed turns into the default.
QCoro::Task<> InputModel::updateTrackpadSpeed()
{
    if (!m_parent)
        co_return;
    QPointer<InputModel> self(this);
    std::optional<int> speed;
    try {
        speed = co_await m_parent->context().bind().sessionGetTrackpadSpeed(sessionId);
    } catch (const std::exception &) {
    }
    if (self)
        applyTrackpadSpeed(speed);
}

// A speed outside 10 to 1000 is replaced by 100, not moved to the nearest limit: 250 gives the
// factor 2.5, while 5 and 1001 both give 1.0.
void InputModel::applyTrackpadSpeed(std::optional<int> speed)
{
    trackpadSpeed = speed && *speed >= 10 && *speed <= 1000 ? *speed : 100;
    trackpadSpeedFactor = trackpadSpeed / 100.0;
}

// --- Trackpad and touch pointer ---

QJsonObject PointerEventToVelt::toJson() const
{
    // A pinch step, for example, becomes {"k":"touch","v":{"t":"scale","v":50}}.
    return {{QStringLiteral("k"), k},
            {QStringLiteral("v"), QJsonObject{{QStringLiteral("t"), t}, {QStringLiteral("v"), v}}}};
}

namespace {

// The limit of ±1e9 keeps the conversion within an int, and values that are not finite become 0.
int truncated(double value)
{
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(std::trunc(value), -1e9, 1e9));
}

} // namespace

// The numbers are sent as quoted texts, and the held modifiers are not added.
void InputModel::sendTrackpad(int x, int y)
{
    sendMouseText(QStringLiteral(R"({"type": "trackpad", "x": "%1", "y": "%2"})").arg(x).arg(y));
}

// The value is the change of scale in thousandths; 0 marks the end of the pinch.
void InputModel::sendTouchScale(int value)
{
    if (!m_parent)
        return;
    const PointerEventToVelt message{QStringLiteral("touch"), QStringLiteral("scale"), value};
    const QString text =
        QString::fromUtf8(QJsonDocument(message.toJson()).toJson(QJsonDocument::Compact));
    startTask(m_parent->context().bind().sessionSendPointer(sessionId, text),
              QStringLiteral("Failed to send a touch event: "));
}

void InputModel::onPointerPanZoomStart(const PanZoomRecord &event)
{
    // The updates send differences of the gesture's scale, so each gesture has to begin from 1.0.
    lastScale = 1.0;
    // Touching the trackpad stops a running fling: its next step sees the flag and ends.
    flingStopped = true;
    if (isViewOnly() || isCamera())
        return;
    if (peerPlatform() == u"Android")
        handlePointerEvent(QStringLiteral("pan_start"), event.position);
}

void InputModel::onPointerPanZoomUpdate(const PanZoomRecord &event)
{
    if (isViewOnly() || isCamera())
        return;
    const QString platform = peerPlatform();
    // A pinch takes precedence over panning: while the scale changes by at least a thousandth, the
    // event's pan part is not sent. A scale going from 1.0 to 1.05 is sent as 50. An Android peer
    // gets the pan alone.
    if (platform != u"Android") {
        const int d = truncated((event.scale - lastScale) * 1000);
        lastScale = event.scale;
        if (d != 0) {
            sendTouchScale(d);
            return;
        }
    }
    QPointF delta = event.panDelta * trackpadSpeedFactor;
    if (platform == u"Windows")
        delta *= 2.5;
    // Kept unrounded and already scaled, because onPointerPanZoomEnd compares it with an equally
    // scaled threshold and starts the fling from it.
    lastTrackpadDelta = delta;
    int x = 0;
    int y = 0;
    if (platform == u"Linux") {
        // Linux peers get much coarser steps, so the fraction is carried over instead of lost. A
        // delta of 10 adds 0.6 and sends nothing; the next 10 makes 1.2, which sends 1 and keeps
        // 0.2.
        trackpadRemainder += delta * 0.06;
        x = truncated(trackpadRemainder.x());
        y = truncated(trackpadRemainder.y());
        trackpadRemainder -= QPointF(x, y);
    } else {
        x = truncated(delta.x());
        y = truncated(delta.y());
        // Both deltas are below 1 here. (0.5, 0.2) sends x = 1, equal sizes go to y, and a
        // movement of 0.1 or less sends nothing.
        if (x == 0 && y == 0) {
            // A small movement still moves one step on its dominant axis.
            auto step = [](double v) { return v > 0.1 ? 1 : v < -0.1 ? -1 : 0; };
            if (std::abs(delta.x()) > std::abs(delta.y()))
                x = step(delta.x());
            else
                y = step(delta.y());
        }
    }
    if (x == 0 && y == 0)
        return;
    if (platform == u"Android")
        handlePointerEvent(QStringLiteral("pan_update"), QPointF(x, y));
    else
        sendTrackpad(x, y);
}

void InputModel::onPointerPanZoomEnd(const PanZoomRecord &event)
{
    if (isCamera())
        return;
    const QString platform = peerPlatform();
    if (platform == u"Android") {
        handlePointerEvent(QStringLiteral("pan_end"), event.position);
        return;
    }
    sendTouchScale(0); // the pinch ended
    waitLastFlingDone();
    // Must follow waitLastFlingDone, which sets the flag when it ends a running fling; in the
    // other order the new fling would stop at once.
    flingStopped = false;
    // Scaled by the same factors as the stored delta, so a fling starts when the last raw movement
    // exceeds 2 on one axis, whatever the speed or platform. On Windows at speed 100 the threshold
    // is 5, and a raw 3 gives 7.5.
    double threshold = 2 * trackpadSpeedFactor;
    if (platform == u"Windows")
        threshold *= 2.5;
    if (std::abs(lastTrackpadDelta.x()) > threshold ||
        std::abs(lastTrackpadDelta.y()) > threshold) {
        flinging = true;
        scheduleFling(lastTrackpadDelta.x(), lastTrackpadDelta.y());
    }
    // Cleared so that a following gesture without movement does not fling with this one's speed.
    lastTrackpadDelta = QPointF();
}

// Queues a single step 30 ms ahead; flingStep calls back here for the next one. flinging stays
// true while a step is pending and turns false when the speed is zero or the fling was stopped.
void InputModel::scheduleFling(double vx, double vy)
{
    if (isCamera())
        return;
    if ((vx != 0 || vy != 0) && !flingStopped) {
        QPointer<InputModel> self(this);
        flingTimer = m_schedule(std::chrono::milliseconds(30), [self, vx, vy] {
            if (self)
                self->flingStep(vx, vy);
        });
    } else {
        flinging = false;
    }
}

void InputModel::flingStep(double vx, double vy)
{
    flingTimer.reset();
    if (flingStopped) {
        flinging = false;
        return;
    }
    // The speed drops by 3% per step. From 10 it falls below 1 at the 76th step, after about 2.3
    // seconds, and the fling ends there. On Linux the factor 0.06 ends it once the speed is below
    // about 16.7.
    vx *= 0.97;
    vy *= 0.97;
    const bool linux = peerPlatform() == u"Linux";
    // No remainder is carried during a fling.
    const int x = truncated(linux ? vx * 0.06 : vx);
    const int y = truncated(linux ? vy * 0.06 : vy);
    if (x == 0 && y == 0) {
        flinging = false;
        return;
    }
    sendTrackpad(x, y);
    // Passes on the unrounded speed, so that the truncation for sending does not add to the
    // slowdown.
    scheduleFling(vx, vy);
}

void InputModel::waitLastFlingDone()
{
    // The fling's steps run on this thread: dropping the pending step ends the fling at once,
    // without waiting for it.
    if (flinging)
        flingStopped = true;
    flingTimer.reset();
    flinging = false;
}

void InputModel::handlePointerEvent(const QString &type, QPointF offset)
{
    if (!m_parent || !checkPeerControlProtected(offset.x(), offset.y()))
        return;
    QJsonValue v;
    // A pan update is a distance and goes out as it is. The start and the end are positions in the
    // view and have to be mapped to the remote screen first, which gives nothing while its
    // rectangle is unknown.
    if (type == u"pan_update") {
        v = QJsonObject{{QStringLiteral("x"), truncated(offset.x())},
                        {QStringLiteral("y"), truncated(offset.y())}};
    } else {
        const std::optional<QPointF> point =
            handlePointerDevicePos(PointerKind::touch, offset.x(), offset.y(), true, type);
        if (!point)
            return;
        v = QJsonObject{{QStringLiteral("x"), truncated(point->x())},
                        {QStringLiteral("y"), truncated(point->y())}};
    }
    // The modifiers stand at the top level, beside "k" and "v", not inside the event's value.
    const QJsonObject message = modify(PointerEventToVelt{QStringLiteral("touch"), type, v}.toJson());
    if (isCamera())
        return;
    startTask(m_parent->context().bind().sessionSendPointer(
                  sessionId, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact))),
              QStringLiteral("Failed to send a touch event: "));
}

void InputModel::captureOtherWindowCoords()
{
    startTask(fetchOtherWindowCoords(),
              QStringLiteral("Failed to get the other windows' coordinates: "));
}

// Both go together: otherWindowAt needs the list and the frame its offsets were measured from.
void InputModel::clearOtherWindowCoords()
{
    otherWindowCoords.clear();
    windowFrame.reset();
}

// --- Mouse ---

QList<QJsonObject> InputModel::getMouseEvents(const PointerRecord &event, const QString &type)
{
    // Each changed button goes out on its own, releases before presses, so that a change of
    // several buttons in one event leaves none held on the peer.
    QList<QJsonObject> events;
    auto add = [&events](int bits, const QString &eventType) {
        if (bits == 0) {
            events.append(mouseEvent(0, eventType));
            return;
        }
        // Bits above 16 are ignored. A mask of 5 gives two events, one for 1 and one for 4.
        for (int bit = 1; bit <= 16; bit <<= 1) {
            if (bits & bit)
                events.append(mouseEvent(bit, eventType));
        }
    };
    // A change of buttons found during a move replaces the move. With the left button (1)
    // remembered and the right one (2) reported, a mouseup for 1 and then a mousedown for 2 go
    // out, and no mousemove.
    if (type == u"mousemove") {
        if (event.buttons == lastButtons) {
            events.append(mouseEvent(lastButtons, type));
        } else {
            if (const int released = lastButtons & ~event.buttons)
                add(released, QStringLiteral("mouseup"));
            if (const int pressed = event.buttons & ~lastButtons)
                add(pressed, QStringLiteral("mousedown"));
        }
    } else {
        // An event that reports no buttons, as when the last one was released, is credited to the
        // remembered ones.
        add(event.buttons != 0 ? event.buttons : lastButtons, type);
    }
    // Updated after the comparisons above, which need the state before this event.
    lastButtons = event.buttons;
    return events;
}

// The reverse of the subtraction in handlePointerDevicePos: it turns a point inside the view into
// a window position that the mouse methods accept.
QPointF InputModel::windowPosition(QPointF viewPoint) const
{
    if (!m_parent)
        return viewPoint;
    const CanvasModel &canvas = m_parent->canvasModel();
    return viewPoint + QPointF(canvas.leftToEdge(), canvas.topToEdge());
}

void InputModel::onPointDownImage(const PointerRecord &event)
{
    debugPrint(QStringLiteral("onPointDownImage ") +
               (event.kind == PointerKind::mouse   ? QStringLiteral("mouse")
                : event.kind == PointerKind::touch ? QStringLiteral("touch")
                                                   : QStringLiteral("unknown")));
    flingStopped = true;
    // The windows may have moved since the last drag, so the old coordinates are dropped. The new
    // ones are fetched at the first move, so a click without a drag costs no query.
    coordsQueryPending = true;
    otherWindowCoords.clear();
    windowFrame.reset();
    if ((isViewOnly() && !showMyCursor()) || isCamera())
        return;
    // Touch turns mouse forwarding off, and a hovering mouse turns it on again in
    // onPointHoverImage. Until then presses, moves and releases are not sent.
    if (event.kind != PointerKind::mouse)
        isPhysicalMouse = false;
    if (isPhysicalMouse) {
        for (const QJsonObject &e : getMouseEvents(event, QStringLiteral("mousedown")))
            handleMouse(e, event.position);
    }
}

void InputModel::onPointMoveImage(const PointerRecord &event)
{
    if ((isViewOnly() && !showMyCursor()) || isCamera() || event.kind != PointerKind::mouse)
        return;
    if (coordsQueryPending) {
        // Cleared at once so that one press leads to one query. The query starts from the event
        // loop, after this event is handled, and is dropped if the model is destroyed before that.
        coordsQueryPending = false;
        QTimer::singleShot(0, this, [this] {
            startTask(fetchOtherWindowCoords(),
                      QStringLiteral("Failed to get the other windows' coordinates: "));
        });
    }
    if (isPhysicalMouse) {
        for (const QJsonObject &e : getMouseEvents(event, QStringLiteral("mousemove")))
            handleMouse(e, event.position);
    }
}

void InputModel::onPointUpImage(const PointerRecord &event)
{
    // Stands before the early returns, so that a press released without a move leaves no query for
    // a later one.
    coordsQueryPending = false;
    if ((isViewOnly() && !showMyCursor()) || isCamera() || event.kind != PointerKind::mouse)
        return;
    if (isPhysicalMouse) {
        for (const QJsonObject &e : getMouseEvents(event, QStringLiteral("mouseup")))
            handleMouse(e, event.position);
    }
}

void InputModel::onPointHoverImage(const PointerRecord &event)
{
    flingStopped = true;
    if ((isViewOnly() && !showMyCursor()) || event.kind != PointerKind::mouse)
        return;
    isPhysicalMouse = true;
    // The camera case is not tested here; processEventToPeer refuses the event instead.
    for (const QJsonObject &e : getMouseEvents(event, QStringLiteral("mousemove")))
        handleMouse(e, event.position);
}

QCoro::Task<> InputModel::fetchOtherWindowCoords()
{
    if (!m_parent)
        co_return;
    QPointer<InputModel> self(this);
    // Collected locally, since the model may be gone after the wait. When the frame cannot be
    // read, an empty list and no frame are stored, and otherWindowAt then finds nothing.
    QList<RemoteWindowCoords> list;
    const std::optional<QRectF> frame =
        co_await fillRemoteCoordsAndGetCurFrame(m_parent->context(), list);
    if (!self)
        co_return;
    windowFrame = frame;
    otherWindowCoords = list;
}

void InputModel::sendMouseText(const QString &message)
{
    if (!m_parent)
        return;
    startTask(m_parent->context().bind().sessionSendMouse(sessionId, message),
              QStringLiteral("Failed to send a mouse event: "));
}

// Sends the event if processEventToPeer accepts it and returns it without modifiers. A left press
// with Ctrl held goes out as {"buttons":"left","type":"down","x":"0","y":"0","ctrl":"true"}.
std::optional<QJsonObject> InputModel::handleMouse(QJsonObject event, QPointF position, bool onExit,
                                                   bool moveCanvas)
{
    const std::optional<QJsonObject> message =
        processEventToPeer(std::move(event), position, onExit, moveCanvas);
    if (message) {
        QList<std::pair<QString, QString>> fields = messageFields(*message);
        appendModifiers(fields, modify(*message));
        sendMouseText(messageText(fields));
    }
    return message;
}

// The new position is remembered even when the callback refuses it, so the next call compares with
// where the pointer really was. Without a callback all input is accepted.
bool InputModel::checkPeerControlProtected(double x, double y)
{
    const QPointF last = lastPointerPosition;
    lastPointerPosition = QPointF(x, y);
    return !m_cursor.acceptLocalInput || m_cursor.acceptLocalInput(last, lastPointerPosition);
}

QPointF InputModel::moveCursorLocal() const
{
    return m_cursor.moveLocal ? m_cursor.moveLocal() : QPointF();
}

std::optional<QJsonObject> InputModel::processEventToPeer(QJsonObject event, QPointF position,
                                                          bool onExit, bool moveCanvas)
{
    if (isCamera())
        return std::nullopt;
    const double x = position.x();
    // A point above the view counts as its top row; x is left as it is.
    const double y = std::max(0.0, position.y());
    if (!checkPeerControlProtected(x, y))
        return std::nullopt;
    const QString eventType = event.value(QStringLiteral("type")).toString();
    QString type;
    if (eventType == u"mousedown") {
        type = QStringLiteral("down");
    } else if (eventType == u"mouseup") {
        type = QStringLiteral("up");
    } else if (eventType == u"mousemove") {
        movedSinceEnter = true;
    } else {
        return std::nullopt;
    }
    event.insert(QStringLiteral("type"), type);
    // An empty type marks a move from here on, in the message as well.
    const bool isMove = type.isEmpty();
    const int buttons = event.value(QStringLiteral("buttons")).toInt();
    // A press carries no position, so the peer must have the pointer in place beforehand. The move
    // sent here comes back through this method and sets movedSinceEnter, so the nesting stops
    // after one level.
    if (type == u"down" && !movedSinceEnter) {
        lastPointerPosition = QPointF(x, y);
        refreshMousePos();
    }
    const std::optional<QPointF> point =
        handlePointerDevicePos(PointerKind::mouse, x, y, isMove, type, buttons, moveCanvas, onExit);
    if (!point)
        return std::nullopt;
    // For a button the point decides whether the event is sent at all, for instance not for a
    // press outside the remote screen; its coordinates go out as 0.
    event.insert(QStringLiteral("x"), isMove ? integerText(point->x()) : QStringLiteral("0"));
    event.insert(QStringLiteral("y"), isMove ? integerText(point->y()) : QStringLiteral("0"));
    event.insert(QStringLiteral("buttons"), buttonName(buttons));
    return event;
}

// Maps a position in this window to a remote pixel: it picks the canvas and remote rectangle,
// takes off the view's edges, finds the image's corner, divides by the scale and adds the remote
// origin. None when the rectangle is unknown, the scale is 0 or getPointInRemoteRect refuses the
// point.
std::optional<QPointF> InputModel::handlePointerDevicePos(PointerKind kind, double x, double y,
                                                          bool isMove, const QString &type,
                                                          int buttons, bool moveCanvas, bool onExit)
{
    if (!m_parent)
        return std::nullopt;
    CanvasModel &canvasModel = m_parent->canvasModel();
    CanvasCoords canvas = CanvasCoords::fromCanvasModel(canvasModel);
    std::optional<QRectF> rect = m_parent->ffiModel().rect;

    if (isMove) {
        // Over another session's window, that window's canvas and remote rectangle take the place
        // of this one's. With its left edge 800 to the right of ours, x = 900 becomes 100.
        // Clearing isMove keeps this window's canvas from scrolling along.
        if (const std::optional<RemoteWindowCoords> other = otherWindowAt(x, y)) {
            canvas = other->canvas;
            rect = other->remoteRect;
            isMove = false;
            x -= other->relativeOffset.x();
            y -= other->relativeOffset.y();
        }
    }

    x -= canvasModel.leftToEdge();
    y -= canvasModel.topToEdge();
    if (isMove && moveCanvas) {
        canvasModel.moveDesktopMouse(x, y);
        // The view followed the pointer: the peer gets the place the view now shows under
        // it, whichever way the pointer came.
        canvas = CanvasCoords::fromCanvasModel(canvasModel);
    }

    if (!rect)
        return std::nullopt;
    const double s = canvas.scale;
    const double viewW = canvas.size.width();
    const double viewH = canvas.size.height();
    if (s == 0)
        return std::nullopt;
    // The image's corner in the view as the view places it: the canvas's offset, or the
    // bars' positions over an image that overflows and the centring where it fits.
    QPointF origin(canvas.x, canvas.y);
    if (canvas.scrollStyle == ScrollStyle::scrollbar) {
        // The fraction is of the whole image, not of the scrollable part. An image of 2000 in a
        // view of 1000 at fraction 0.25 starts at -500; one of 600 at fraction 0 is centred at
        // 200.
        auto place = [](double fraction, double imageExtent, double viewExtent) -> double {
            const int content = qRound(imageExtent);
            return -qRound(fraction * content) + std::max(0, (int(viewExtent) - content) / 2);
        };
        origin = QPointF(place(canvas.scrollX, rect->width() * s, viewW),
                         place(canvas.scrollY, rect->height() * s, viewH));
    }
    // Measured from where the painter put the image, and rounded only once, when sent: the
    // point reaches the pixel drawn under it.
    const QPointF placed = placedOnImageGrid(origin, s);
    // With the image placed at x = 100 and scale 0.5, the view's 300 is remote pixel 400; a
    // display whose rectangle starts at 1920 makes it 2320 below.
    double nx = (x - placed.x()) / s;
    double ny = (y - placed.y()) / s;
    // At scale 0.25 one view pixel covers four remote ones and the division reaches the first of
    // them. Adding 1 / 0.25 - 1 = 3 reaches the last.
    if (s > 0 && s < 1) {
        // At the far edges of a shrunk image the last remote pixels are reachable.
        if (viewW - x < 3)
            nx += 1 / s - 1;
        if (viewH - y < 3)
            ny += 1 / s - 1;
    }
    nx += rect->left();
    ny += rect->top();
    // The pointer is leaving the view, so the peer's pointer is put on the nearest edge instead of
    // staying where the last move left it.
    if (onExit) {
        const QPointF edge = setNearestEdge(*rect, nx, ny);
        nx = edge.x();
        ny = edge.y();
    }
    return getPointInRemoteRect(true, peerPlatform(), kind, type, *rect, buttons, nx, ny);
}

// Decides whether a remote point may be sent. Strict mode, which handlePointerDevicePos uses,
// drops a mouse point outside the rectangle unless it is a release, and lets touch points pass
// unchanged. The other mode pulls a point that is outside on one axis to the edge and drops one
// outside on both.
std::optional<QPointF> InputModel::getPointInRemoteRect(bool strict, const QString &peerPlatform,
                                                        PointerKind kind, const QString &type,
                                                        const QRectF &rect, int buttons, double x,
                                                        double y)
{
    Q_UNUSED(buttons);
    const double minX = rect.left();
    const double minY = rect.top();
    // The last pixel is one before the right edge: a width of 1920 from 0 gives 1919. Windows
    // peers are allowed 1920 itself.
    double maxX = rect.right() - 1;
    double maxY = rect.bottom() - 1;
    if (peerPlatform == u"Windows") {
        maxX = rect.right();
        maxY = rect.bottom();
    }
    // A near miss lands on the edge: with the left edge at 0, x = -3 becomes 0, while -6 stays
    // outside.
    const double snap = 5;
    if (minX - snap <= x && x < minX)
        x = minX;
    if (maxX < x && x <= maxX + snap)
        x = maxX;
    if (minY - snap <= y && y < minY)
        y = minY;
    if (maxY < y && y <= maxY + snap)
        y = maxY;
    const bool outsideX = x < minX || x > maxX;
    const bool outsideY = y < minY || y > maxY;
    if (strict) {
        // A release goes out wherever it happens, whatever the button: no button may stay
        // pressed on the peer.
        if (kind == PointerKind::mouse && (outsideX || outsideY) && type != u"up")
            return std::nullopt;
        return QPointF(x, y);
    }
    if (outsideX && outsideY)
        return std::nullopt;
    // The inner max keeps the upper limit from falling below the lower one for an empty rectangle,
    // where std::clamp would be undefined.
    return QPointF(std::clamp(x, minX, std::max(minX, maxX)),
                   std::clamp(y, minY, std::max(minY, maxY)));
}

// Moves the point along one axis to the edge with the strictly smallest distance. In a 100 × 100
// rectangle at 0, (10, 40) has the distances 10, 89, 40 and 59 and becomes (0, 40). On a tie for
// the smallest the point stays. Beyond an edge the distance is negative, so that edge wins.
QPointF InputModel::setNearestEdge(const QRectF &rect, double x, double y)
{
    const double dl = x - rect.left();
    const double dr = (rect.right() - 1) - x;
    const double dt = y - rect.top();
    const double db = (rect.bottom() - 1) - y;
    if (dl < dr && dl < dt && dl < db)
        x = rect.left();
    else if (dr < dl && dr < dt && dr < db)
        x = rect.right() - 1;
    else if (dt < dl && dt < dr && dt < db)
        y = rect.top();
    else if (db < dl && db < dr && db < dt)
        y = rect.bottom() - 1;
    return {x, y};
}

// Repeats the last position as a move without buttons. lastButtons is not touched, so the next
// real event is still compared with the true button state.
std::optional<QJsonObject> InputModel::refreshMousePos()
{
    return handleMouse(mouseEvent(0, QStringLiteral("mousemove")), lastPointerPosition);
}

void InputModel::tryMoveEdgeOnExit(QPointF position)
{
    handleMouse(mouseEvent(0, QStringLiteral("mousemove")), position, true);
}

void InputModel::onPointerSignalImage(QPointF scrollDelta)
{
    if (isViewOnly() || isCamera())
        return;
    // Keeps the direction and drops the amount, with the sign reversed: 120 gives -1, -120 gives 1
    // and 0.5 gives 0.
    auto step = [](double delta) {
        const auto whole = qint64(std::clamp(std::trunc(delta), -1e15, 1e15));
        return whole > 0 ? -1 : whole < 0 ? 1 : 0;
    };
    sendMouseText(QStringLiteral(R"({"type": "wheel", "x": "%1", "y": "%2"})")
                      .arg(step(scrollDelta.x()))
                      .arg(step(scrollDelta.y())));
}

// Takes remote coordinates, so none of the view mapping is applied. keyboardPerm() also ensures
// that m_parent is set.
QCoro::Task<> InputModel::moveMouse(double x, double y)
{
    if (!keyboardPerm() || isCamera())
        co_return;
    QList<std::pair<QString, QString>> fields{{"x", integerText(x)}, {"y", integerText(y)}};
    appendModifiers(fields, modify({}));
    co_await m_parent->context().bind().sessionSendMouse(sessionId, messageText(fields));
}

QCoro::Task<> InputModel::sendMouse(QString type, MouseButtons button)
{
    if (!keyboardPerm() || isCamera())
        co_return;
    QList<std::pair<QString, QString>> fields{{"type", type}, {"buttons", buttonName(button)}};
    appendModifiers(fields, modify({}));
    co_await m_parent->context().bind().sessionSendMouse(sessionId, messageText(fields));
}

// The release waits until the press has been handed over, which keeps the two in order.
QCoro::Task<> InputModel::tap(MouseButtons button)
{
    QPointer<InputModel> self(this);
    co_await sendMouse(QStringLiteral("down"), button);
    if (self)
        co_await sendMouse(QStringLiteral("up"), button);
}

QCoro::Task<> InputModel::scroll(int y)
{
    // Also covers a session that is gone, since isCamera() is then true; m_parent is used
    // unchecked below.
    if (isCamera())
        co_return;
    QList<std::pair<QString, QString>> fields{
        {"id", m_parent->id()}, {"type", QStringLiteral("wheel")}, {"y", QString::number(y)}};
    appendModifiers(fields, modify({}));
    co_await m_parent->context().bind().sessionSendMouse(sessionId, messageText(fields));
}

// Holds the wheel button for half a second, which makes it a long press, where tap() releases as
// soon as the press is sent.
QCoro::Task<> InputModel::onMobileApps()
{
    QPointer<InputModel> self(this);
    startTask(sendMouse(QStringLiteral("down"), MouseButtons::wheel),
              QStringLiteral("Failed to send a mouse event: "));
    co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    if (self)
        startTask(sendMouse(QStringLiteral("up"), MouseButtons::wheel),
                  QStringLiteral("Failed to send a mouse event: "));
}

QCoro::Task<> InputModel::onMobileBack()
{
    if (!m_parent)
        co_return;
    QString version = m_parent->ffiModel().peerInfo().version;
    // A peer that reports no version is treated as 1.3.8 and so gets the back button. Older ones,
    // such as 1.3.7, get the right button instead.
    if (version.isEmpty())
        version = QStringLiteral("1.3.8");
    const bool hasBack = versionCmp(m_parent->context(), version, QStringLiteral("1.3.8")) >= 0;
    const MouseButtons button = hasBack ? MouseButtons::back : MouseButtons::right;
    co_await tap(button);
}

// --- Other remote-control windows ---

QCoro::Task<std::optional<QRectF>>
InputModel::fillRemoteCoordsAndGetCurFrame(WindowContext &context, QList<RemoteWindowCoords> &list)
{
    QPointer<WindowContext> alive(&context);
    const QList<QJsonObject> records =
        co_await context.multiWindowManager().getOtherRemoteWindowCoordsFromMain();
    // The window may have been closed while the other windows answered.
    if (!alive)
        co_return std::nullopt;
    // Read after the wait, so that the offsets fit the place the window has now.
    const std::optional<QRectF> frame = ownFrame(context);
    if (!frame) {
        logFrameFailure(context.windowId());
        co_return std::nullopt;
    }
    for (const QJsonObject &json : records) {
        RemoteWindowCoords coords = RemoteWindowCoords::fromJson(json);
        // The other window's corner as seen from this one: left edges at 1000 and 200 give an
        // offset of 800, which findRemoteCoords compares with positions in this window.
        coords.relativeOffset = QPointF(coords.windowRect.left() - frame->left(),
                                        coords.windowRect.top() - frame->top());
        list.append(coords);
    }
    co_return frame;
}

// The borders count as inside, and where windows overlap the first in the list wins; the stacking
// order on the screen is not considered.
std::optional<RemoteWindowCoords>
InputModel::findRemoteCoords(const QList<RemoteWindowCoords> &list, double x, double y)
{
    for (const RemoteWindowCoords &coords : list) {
        const QPointF o = coords.relativeOffset;
        if (o.x() <= x && x <= o.x() + coords.windowRect.width() && o.y() <= y &&
            y <= o.y() + coords.windowRect.height())
            return coords;
    }
    return std::nullopt;
}

// This window comes first: a point inside its own frame is not given to another window, even one
// that overlaps it there.
std::optional<RemoteWindowCoords> InputModel::otherWindowAt(double x, double y) const
{
    if (otherWindowCoords.isEmpty() || !windowFrame || isInCurrentWindow(x, y))
        return std::nullopt;
    return findRemoteCoords(otherWindowCoords, x, y);
}

// Tested beforehand because handlePointerDevicePos would otherwise map the point onto this
// window's own session. The canvas is not to follow the pointer here.
std::optional<QPointF> InputModel::otherWindowRemotePoint(PointerKind kind, QPointF position)
{
    if (!otherWindowAt(position.x(), position.y()))
        return std::nullopt;
    return handlePointerDevicePos(kind, position.x(), position.y(), true, QString(), 1, false);
}

// The position is relative to the window, so the frame's size matters and its place does not. The
// far borders count as inside.
bool InputModel::isInCurrentWindow(double x, double y) const
{
    if (!windowFrame)
        return false;
    return 0 <= x && x <= windowFrame->width() && 0 <= y && y <= windowFrame->height();
}

} // namespace kv
