/*
 * Keeps each window's last frame as a small JSON record in the options and puts the window back
 * there when it opens. A watcher on the root widget turns moves, resizes, state changes and hiding
 * into saveWindowPosition calls, which leave the frame with a per-context saver that writes it a
 * second after the last change, or at once on a flush. Remote-desktop and camera windows also
 * store a record under each peer they show, which restoring prefers. The rest lists screens,
 * places new session windows and builds titles. After a co_await the window may be gone, so code
 * that still needs the context checks a QPointer first.
 */
#include "models/window/window_frames.h"

#include "binding_error.h"
#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "platform/platform_channel.h"
#include "platform/window_manager.h"
#include "platform/window_theme.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/shared_utils.h"
#include "utils/start_task.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <map>
#include <memory>

namespace kv {

namespace {

// --- The record's text form ---

// The raw value texts of a JSON object's top-level members, as written (QJsonDocument reads
// 1280 and 1280.0 alike). The text must already be known to be a valid JSON object.
QHash<QString, QString> rawMembers(const QString &text)
{
    // One pass over the text with a single index i. For {"width":1280.0,"isMaximized":true} the
    // result maps width to "1280.0" and isMaximized to "true". Keys and string values keep their
    // escapes, string values also their quotes, and of two members with the same name the later
    // one stays.
    QHash<QString, QString> members;
    qsizetype i = text.indexOf(u'{') + 1;
    auto skipSpace = [&] {
        while (i < text.size() && text.at(i).isSpace())
            ++i;
    };
    // Moves past a string starting at i (on its opening quote); answers its raw content.
    auto skipString = [&]() -> QString {
        const qsizetype start = ++i;
        // A backslash takes the character after it along, so an escaped quote does not end the
        // string.
        while (i < text.size() && text.at(i) != u'"')
            i += text.at(i) == u'\\' ? 2 : 1;
        return text.mid(start, (i++) - start);
    };
    // Each round reads one member and its comma. The closing brace of the object is not a quote,
    // so the round that meets it ends the loop; an empty object ends it at once.
    while (i < text.size()) {
        skipSpace();
        if (i >= text.size() || text.at(i) != u'"')
            break;
        const QString key = skipString();
        skipSpace();
        ++i; // ':'
        skipSpace();
        const qsizetype start = i;
        int depth = 0;
        // The value runs up to a comma or closing bracket at depth 0. Brackets inside the value
        // change the depth, and strings are skipped whole, so that a comma or brace in either does
        // not cut the value short.
        while (i < text.size()) {
            const QChar c = text.at(i);
            if (c == u'"') {
                skipString();
                continue;
            }
            if (c == u'{' || c == u'[')
                ++depth;
            else if (c == u'}' || c == u']') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == u',' && depth == 0)
                break;
            ++i;
        }
        members.insert(key, text.mid(start, i - start).trimmed());
        if (i < text.size() && text.at(i) == u',')
            ++i;
    }
    return members;
}

// Reads one number from the raw texts: a missing member counts as null and empties out, which is
// not an error. Returns false with *error set when the text is no number or is written as an
// integer; out then keeps what it had.
bool readDouble(const QHash<QString, QString> &raw, const QString &key, std::optional<double> &out,
                QString *error)
{
    const QString value = raw.value(key, QStringLiteral("null"));
    if (value == u"null") {
        out.reset();
        return true;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok) {
        *error = QStringLiteral("\"%1\" is not a number: %2").arg(key, value);
        return false;
    }
    // "1280" is refused while "1280.0" and "1.28e3" pass. doubleText therefore has to write a
    // point or an exponent into every finite number, or the records saved here could not be read
    // back.
    if (!value.contains(u'.') && !value.contains(u'e') && !value.contains(u'E')) {
        *error =
            QStringLiteral("\"%1\" is an integer, not a floating-point number: %2").arg(key, value);
        return false;
    }
    out = number;
    return true;
}

// Takes only the bare words true, false and null; a missing member counts as null. A quoted "true"
// still has its quotes in the raw text and is refused.
bool readBool(const QHash<QString, QString> &raw, const QString &key, std::optional<bool> &out,
              QString *error)
{
    const QString value = raw.value(key, QStringLiteral("null"));
    if (value == u"null")
        out.reset();
    else if (value == u"true")
        out = true;
    else if (value == u"false")
        out = false;
    else {
        *error = QStringLiteral("\"%1\" is not a bool: %2").arg(key, value);
        return false;
    }
    return true;
}

// An empty field is written as null, which readDouble and readBool turn back into an empty field.
QString optionalText(const std::optional<double> &value)
{
    return value ? doubleText(*value) : QStringLiteral("null");
}

QString optionalText(const std::optional<bool> &value)
{
    return value ? (*value ? QStringLiteral("true") : QStringLiteral("false"))
                 : QStringLiteral("null");
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Session windows are reached by their multi-window id, so code that gets true here needs one.
// Main and Unknown both stand for the context's own window.
bool isSessionKind(WindowType type)
{
    return type != WindowType::Main && type != WindowType::Unknown;
}

// Kinds whose frame is also stored under each peer. The others have just the one record per kind
// in the local options.
bool keepsPeerFrames(WindowType type)
{
    return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera;
}

// --- Saving ---

// The frames of one context waiting to be written, one timer and one last frame per
// window, so that two windows moved within a second both keep theirs.
class WindowFrameSaver : public QObject {
public:
    struct Pending {
        // Restarted by each changed frame, so a drag that reports many positions ends in one
        // write, a second after the last of them.
        QTimer timer;
        // Stays set after the write: saveWindowPosition compares against it and drops events that
        // bring the same frame again.
        std::optional<LastWindowPosition> lastFrame;
        // Kept for the timer, which knows only the key but needs the kind to choose the option
        // key.
        WindowType type = WindowType::Main;
    };

    explicit WindowFrameSaver(WindowContext &context) : m_context(context)
    {
        // A save still waiting when the program ends is written then.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { writePending(); });
    }

    // When the context goes down, its registry is emptied before the PlatformFFI with the bridge
    // is released, so a frame that still waits can be handed over here.
    ~WindowFrameSaver() override { writePending(); }

    // One saver per context, made on first use and kept in the context's registry, so that all
    // saves of a window meet the same timers and last frames.
    static WindowFrameSaver &of(WindowContext &context)
    {
        if (WindowFrameSaver *saver = context.registry().find<WindowFrameSaver>())
            return *saver;
        return context.registry().put(std::make_shared<WindowFrameSaver>(context), {}, true);
    }

    // Finds or makes the entry of a window. Entries are never removed and each sits behind its own
    // pointer, so the reference stays valid for as long as the saver lives, also when further
    // windows are added.
    Pending &pending(int key)
    {
        std::unique_ptr<Pending> &slot = m_pending[key];
        if (!slot) {
            slot = std::make_unique<Pending>();
            slot->timer.setSingleShot(true);
            slot->timer.setInterval(1000);
            QObject::connect(&slot->timer, &QTimer::timeout, this, [this, key] {
                const auto it = m_pending.find(key);
                if (it != m_pending.end())
                    write(it->second->type, key);
            });
        }
        return *slot;
    }

    // Writes just the entries whose timer still runs; the others are already written. Stopping the
    // timer first keeps the same frame from being written again by the timeout or by a second
    // call, for example at quit and then in the destructor.
    void writePending()
    {
        for (auto &[key, pending] : m_pending) {
            if (pending->timer.isActive()) {
                pending->timer.stop();
                write(pending->type, key);
            }
        }
    }

    // _saveWindowPositionActual, started without waiting for it.
    void write(WindowType type, int key)
    {
        // The frame is passed by value, so the task keeps its own copy even if a newer frame
        // replaces lastFrame or the saver goes while the write is under way.
        startTask(saveActual(m_context, type, key, lastFrameOf(key)),
                  QStringLiteral("saveActual: "));
    }

    std::optional<LastWindowPosition> lastFrameOf(int key)
    {
        const auto it = m_pending.find(key);
        return it == m_pending.end() ? std::nullopt : it->second->lastFrame;
    }

    static QCoro::Task<> saveActual(WindowContext &context, WindowType type, int key,
                                    std::optional<LastWindowPosition> frame);

private:
    WindowContext &m_context;
    std::map<int, std::unique_ptr<Pending>> m_pending;
};

// The peer's record for a maximised or full-screen window: the normal frame from the peer's
// own record where it has one, else from the window's frame.
QString getPeerPos(WindowContext &context, const QString &peerId, const QString &key,
                   bool isMaximized, bool isFullscreen, const LastWindowPosition &frame)
{
    // A window in its normal state simply stores its present frame for the peer.
    if (!isMaximized && !isFullscreen)
        return frame.toString();
    const std::optional<LastWindowPosition> stored =
        LastWindowPosition::loadFromString(peerQueltOptionSync(context, peerId, key));
    LastWindowPosition record;
    // Each side is chosen on its own. With a stored width of 1280.0 and no stored height, the
    // record gets width 1280.0 and the height of frame, so a maximised window does not lose the
    // size to return to.
    auto pick = [](const std::optional<double> &own, const std::optional<double> &fallback) {
        return own ? own : fallback;
    };
    record.width = pick(stored ? stored->width : std::nullopt, frame.width);
    record.height = pick(stored ? stored->height : std::nullopt, frame.height);
    record.offsetWidth = pick(stored ? stored->offsetWidth : std::nullopt, frame.offsetWidth);
    record.offsetHeight = pick(stored ? stored->offsetHeight : std::nullopt, frame.offsetHeight);
    record.isMaximized = isMaximized;
    record.isFullscreen = isFullscreen;
    return record.toString();
}

// Asks the session window which peers it shows and stores a record for each of them. The reply is
// a comma-separated list of ids; a null reply means there is nothing to store.
QCoro::Task<> saveSessionWindowPosition(WindowContext &context, WindowType type, int windowId,
                                        bool isMaximized, bool isFullscreen,
                                        LastWindowPosition frame)
{
    QPointer<WindowContext> alive(&context);
    const QVariant reply = co_await MultiWindowHost::instance().invokeMethod(
        windowId, QStringLiteral("get_remote_list"), QVariant(), context.windowId());
    // The window may have closed while it was waiting for the reply, so alive has to be tested
    // before context is touched again.
    if (!alive || reply.isNull() || !context.hasBind())
        co_return;
    const QString key = windowFrameKey(context, type);
    for (const QString &peerId : reply.toString().split(u',')) {
        // Splitting an empty reply gives one empty string, which names no peer.
        if (peerId.isEmpty())
            continue;
        context.bind().mainSetPeerQueltOptionSync(
            peerId, key, getPeerPos(context, peerId, key, isMaximized, isFullscreen, frame));
    }
}

// Writes the record of the window's kind first, then those of its peers. Does nothing without a
// frame or a bridge. All windows of one kind share the first record, so the window saved last
// decides where the next one without a peer record opens.
QCoro::Task<> WindowFrameSaver::saveActual(WindowContext &context, WindowType type, int key,
                                           std::optional<LastWindowPosition> frame)
{
    if (!frame || !context.hasBind())
        co_return;
    // For a session window the saver's key is its window id; for the main window the key is only a
    // map key and no id to send calls to.
    const std::optional<int> windowId =
        isSessionKind(type) ? std::optional<int>(key) : std::nullopt;
    debugPrint(QStringLiteral("Saving frame: %1: %2/%3, offset:%4/%5, isMaximized:%6, "
                              "isFullscreen:%7")
                   .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"),
                        optionalText(frame->width), optionalText(frame->height),
                        optionalText(frame->offsetWidth), optionalText(frame->offsetHeight),
                        optionalText(frame->isMaximized), optionalText(frame->isFullscreen)));
    QPointer<WindowContext> alive(&context);
    co_await context.bind().setLocalQueltOption(windowFrameKey(context, type), frame->toString());
    if (!alive)
        co_return;
    if (keepsPeerFrames(type) && windowId)
        co_await saveSessionWindowPosition(context, type, *windowId,
                                           frame->isMaximized.value_or(false),
                                           frame->isFullscreen.value_or(false), *frame);
}

// The window manager of this window (Main) or of a session window.
WindowManager *managerOf(WindowContext &context, WindowType type, std::optional<int> windowId)
{
    // Null for an own window whose manager is not set or already gone. For a session kind windowId
    // must hold a value, as it is read unchecked below; saving and restoring both return early
    // without one.
    if (!isSessionKind(type))
        return context.hasWindowManager() ? &context.windowManager() : nullptr;
    return context.windowManagerById(*windowId);
}

// Makes a session window full screen: this one through its full-screen flag, another one
// by asking it.
void setSessionFullscreen(WindowContext &context, int windowId)
{
    // The own window is switched through its state object directly; only another window needs the
    // message.
    if (windowId == context.windowId()) {
        context.stateGlobal().setFullscreen(true);
        return;
    }
    startTask(MultiWindowHost::instance().invokeMethod(windowId, QStringLiteral("set_fullscreen"),
                                                       QStringLiteral("true"), context.windowId()),
              QStringLiteral("invokeMethod: "));
}

// Runs action 300 ms from now unless the context went.
void after300ms(WindowContext &context, std::function<void()> action)
{
    QPointer<WindowContext> alive(&context);
    QTimer::singleShot(300, &context, [alive, action = std::move(action)] {
        if (alive)
            action();
    });
}

QRect roundedRect(QPointF position, QSizeF size)
{
    return QRect(qRound(position.x()), qRound(position.y()), qRound(size.width()),
                 qRound(size.height()));
}

// Saves the window's frame on moves, resizes and state changes, and at once as it hides.
class FrameWatcher : public QObject {
public:
    // The watcher is a child of parent, so it goes with the watched window and cannot outlive it.
    FrameWatcher(WindowContext &context, WindowType type, QObject *parent)
        : QObject(parent), m_context(context), m_type(type)
    {}

protected:
    // Only observes: the event is passed on to the base filter and reaches the window as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        switch (event->type()) {
        case QEvent::WindowStateChange:
            if (widget) {
                m_context.stateGlobal().isMinimized = widget->isMinimized();
                m_context.stateGlobal().setMaximized(widget->isMaximized());
            }
            save(false);
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Geometry set while the window is hidden, for instance before it first appears, is
            // not recorded as a place the user gave it.
            if (widget && widget->isVisible())
                save(false);
            break;
        case QEvent::Hide:
            // A hidden window may not come back, so its frame is written without the one-second
            // wait.
            save(true);
            break;
        case QEvent::Show:
            // A window made after the look was chosen gets it as it appears.
            if (const std::optional<SystemWindowTheme> theme =
                    RdPlatformChannel::instance().windowTheme())
                applyWindowFrameTheme(widget, *theme == SystemWindowTheme::dark);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Starts the save without waiting for it. A session window gives its own multi-window id, so
    // saveWindowPosition treats it as the own window and reads the full-screen flag from this
    // context.
    void save(bool flush)
    {
        const std::optional<int> id =
            isSessionKind(m_type) ? std::optional<int>(m_context.windowId()) : std::nullopt;
        startTask(saveWindowPosition(m_context, m_type, id, flush),
                  QStringLiteral("saveWindowPosition: "));
    }

    WindowContext &m_context;
    WindowType m_type;
};

} // namespace

// --- LastWindowPosition ---

QString doubleText(double value)
{
    // JSON has no infinity or NaN. Written as null, such a value is read back as an empty field.
    if (!std::isfinite(value))
        return QStringLiteral("null");
    // The shortest text that reads back as the same double. 1280 comes out as "1280" and becomes
    // "1280.0" below; 0.5 stays as it is, and a text with an exponent needs no point.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

// Reads in two steps: QJsonDocument proves that the text is a valid object, which rawMembers
// relies on, then the fields are read from the raw texts. Missing fields stay empty, but one field
// of the wrong type rejects the whole record. error must not be null, since it is written without
// a check.
std::optional<LastWindowPosition> LastWindowPosition::parse(const QString &text, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QHash<QString, QString> raw = rawMembers(text);
    LastWindowPosition record;
    if (!readDouble(raw, QStringLiteral("width"), record.width, error) ||
        !readDouble(raw, QStringLiteral("height"), record.height, error) ||
        !readDouble(raw, QStringLiteral("offsetWidth"), record.offsetWidth, error) ||
        !readDouble(raw, QStringLiteral("offsetHeight"), record.offsetHeight, error) ||
        !readBool(raw, QStringLiteral("isMaximized"), record.isMaximized, error) ||
        !readBool(raw, QStringLiteral("isFullscreen"), record.isFullscreen, error))
        return std::nullopt;
    return record;
}

// An empty text means that nothing was stored and gives none silently; a text that cannot be read
// also gives none, but is logged with the reason and the stack.
std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QString error;
    std::optional<LastWindowPosition> record = parse(text, &error);
    if (!record)
        debugPrint(QStringLiteral("Failed to load LastWindowPosition \"%1\" %2\n%3")
                       .arg(text, error, currentStackTrace()));
    return record;
}

// Writes all six members, empty ones as null, in the form that parse accepts, so parse gives back
// an equal record as long as the numbers are finite.
QString LastWindowPosition::toString() const
{
    return QStringLiteral("{\"width\":%1,\"height\":%2,\"offsetWidth\":%3,\"offsetHeight\":%4,"
                          "\"isMaximized\":%5,\"isFullscreen\":%6}")
        .arg(optionalText(width), optionalText(height), optionalText(offsetWidth),
             optionalText(offsetHeight), optionalText(isMaximized), optionalText(isFullscreen));
}

// --- Keys ---

QString windowTypeName(WindowType type)
{
    switch (type) {
    case WindowType::Main:
        return QStringLiteral("Main");
    case WindowType::RemoteDesktop:
        return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer:
        return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera:
        return QStringLiteral("ViewCamera");
    case WindowType::PortForward:
        return QStringLiteral("PortForward");
    case WindowType::Terminal:
        return QStringLiteral("Terminal");
    case WindowType::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

std::optional<WindowType> windowTypeFromName(const QString &name)
{
    // Index 6 is not passed to windowTypeFromIndex but stands for Unknown. The name "Unknown"
    // therefore gives that type, while a text that matches no name, also by a difference in case,
    // gives none.
    for (int index = 0; index <= 6; ++index) {
        const WindowType type = index == 6 ? WindowType::Unknown : windowTypeFromIndex(index);
        if (windowTypeName(type) == name)
            return type;
    }
    return std::nullopt;
}

// Incoming-only and outgoing-only programs keep their frames under prefixes of their own, so that
// their records do not mix with those of the full program.
QString windowFramePrefix(WindowContext &context)
{
    if (isIncomingOnly(context))
        return QStringLiteral("wm_incoming_");
    if (isOutgoingOnly(context))
        return QStringLiteral("wm_outgoing_");
    return QStringLiteral("wm_");
}

QString windowFrameKey(WindowContext &context, WindowType type)
{
    return windowFramePrefix(context) + windowTypeName(type);
}

// --- Saving ---

QCoro::Task<> saveWindowPosition(WindowContext &context, WindowType type,
                                 std::optional<int> windowId, bool flush)
{
    if (isSessionKind(type) && !windowId) {
        debugPrint(
            QStringLiteral("Error: windowId cannot be null when saving positions for sub window"));
        co_return;
    }
    if (!context.hasBind())
        co_return;
    // Also null for a session window that has closed in the meantime; there is no frame left to
    // read then.
    WindowManager *window = managerOf(context, type, windowId);
    if (!window)
        co_return;
    const bool ownWindow = !isSessionKind(type) || *windowId == context.windowId();
    // Another window's full-screen state is that window's own, not this one's.
    const bool isFullscreen =
        ownWindow ? context.stateGlobal().fullscreen.value() : window->isFullScreen();
    // An incoming-only main window is always recorded as not maximised.
    bool isMaximized = false;
    if (isSessionKind(type) || !isIncomingOnly(context))
        isMaximized = window->isMaximized();

    QPointF position;
    QSizeF size;
    // The present frame fills the screen here, so storing it would lose the size to go back to.
    // All four stored numbers are needed; with one missing, the normal frame of the window itself
    // is used, and if that is empty nothing is saved.
    if (isFullscreen || isMaximized) {
        // The normal frame from before: from the stored record, else the window's own.
        const std::optional<LastWindowPosition> stored = LastWindowPosition::loadFromString(
            localQueltOption(context, windowFrameKey(context, type)));
        if (stored && stored->width && stored->height && stored->offsetWidth &&
            stored->offsetHeight) {
            position = QPointF(*stored->offsetWidth, *stored->offsetHeight);
            size = QSizeF(*stored->width, *stored->height);
        } else {
            const QRect normal = window->normalFrame();
            if (normal.isEmpty())
                co_return;
            position = normal.topLeft();
            size = normal.size();
        }
    } else {
        const QRect frame = window->frame();
        // An empty frame of a session window must not replace its good record.
        if (isSessionKind(type) && frame.isEmpty()) {
            debugPrint(QStringLiteral("Failed to get frame of window %1, it may be hidden")
                           .arg(*windowId));
            co_return;
        }
        position = frame.topLeft();
        size = frame.size();
    }

    LastWindowPosition frame;
    frame.width = size.width();
    frame.height = size.height();
    frame.offsetWidth = position.x();
    frame.offsetHeight = position.y();
    frame.isMaximized = isMaximized;
    frame.isFullscreen = isFullscreen;

    WindowFrameSaver &saver = WindowFrameSaver::of(context);
    // The main window has no id to give and uses kMainWindowId as its key.
    const int key = windowId.value_or(kMainWindowId);
    WindowFrameSaver::Pending &pending = saver.pending(key);
    const bool changed = !pending.lastFrame || !(*pending.lastFrame == frame);
    // The same frame with no timer running is already stored. If the timer still runs, a flush has
    // to go on and write the frame now, while a plain call leaves the timer as it is.
    if (!changed && !pending.timer.isActive())
        co_return;
    pending.lastFrame = frame;
    pending.type = type;
    if (flush) {
        pending.timer.stop();
        // Awaited directly and not through write(), so a caller that waits for a flush goes on
        // only after the save has finished.
        co_await WindowFrameSaver::saveActual(context, type, key, frame);
    } else if (changed) {
        // Starting a running timer begins its second anew. An unchanged frame does not get here,
        // so repeated events cannot put the write off.
        pending.timer.start();
    }
}

// Looks the saver up without creating one: a context that never saved a frame has nothing waiting.
void writePendingWindowPositions(WindowContext &context)
{
    if (WindowFrameSaver *saver = context.registry().find<WindowFrameSaver>())
        saver->writePending();
}

// --- Restoring ---

QSizeF adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height)
{
    constexpr double kMaxSide = 6480;
    auto side = [](std::optional<double> value, double fallback) {
        // Each side is judged alone: a stored 7000 by 900 becomes 1280 by 900, and a missing or
        // zero height becomes 720.
        return (!value || *value < 1 || *value > kMaxSide) ? fallback : *value;
    };
    return QSizeF(side(width, 1280), side(height, 720));
}

namespace {
// The smallest rectangle around the visible areas of all screens; with screens of different sizes
// it also covers places that no screen shows. Without any screen a square of 3840 stands in, so
// that a stored offset can still be judged.
QRectF boundingBox(const QList<ScreenInfo> &screens)
{
    if (screens.isEmpty())
        return QRectF(QPointF(0, 0), QPointF(3840, 3840));
    QRectF box = screens.first().visibleFrame;
    for (const ScreenInfo &screen : screens)
        box = box.united(screen.visibleFrame);
    return box;
}
} // namespace

std::optional<QPointF> adjustRestoreMainWindowOffset(std::optional<double> left,
                                                     std::optional<double> top, double width,
                                                     const QList<ScreenInfo> &screens)
{
    if (!left || !top)
        return std::nullopt;
    const QRectF box = boundingBox(screens);
    // At least 10 pixels must reach into the box at the left, right and bottom, and the top must
    // not lie above it. With a box of 0 to 1920 by 0 to 1080 and a width of 1280, left -1270 is
    // kept (-1270 + 1280 - 10 = 0) and -1271 is refused; top 1070 is kept, 1071 and -1 are
    // refused.
    if (*left + 10 <= box.right() && *top + 10 <= box.bottom() &&
        *left + width - 10 >= box.left() && *top >= box.top())
        return QPointF(*left, *top);
    return std::nullopt;
}

// Leaves a title bar alone that lies wholly on one screen. Otherwise moves it the shortest way
// onto the screen that shows most of it, also when it spans two screens side by side.
QPointF keepTitleBarOnScreen(QPointF position, double width, const QList<ScreenInfo> &screens)
{
    if (screens.isEmpty())
        return position;
    const QRectF titleBar(position, QSizeF(width, kWindowTitleBarHeight));
    const ScreenInfo *best = nullptr;
    // Starts below zero so that a screen with no overlap (area 0) still counts: if no screen shows
    // the title bar, the first one is taken and best is never null.
    double bestArea = -1;
    for (const ScreenInfo &screen : screens) {
        if (screen.visibleFrame.contains(titleBar))
            return position;
        const QRectF overlap = screen.visibleFrame.intersected(titleBar);
        const double area = overlap.width() * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    const QRectF area = best->visibleFrame;
    // On a screen from 0 to 1920 a window 1280 wide may start at 640 at most, so x 1000 becomes
    // 640. For a window wider than the screen the max keeps the upper bound from falling below the
    // lower one, which std::clamp does not allow; it then starts at the left edge.
    const double maxLeft = std::max(area.left(), area.right() - width);
    const double maxTop = std::max(area.top(), area.bottom() - kWindowTitleBarHeight);
    return QPointF(std::clamp(position.x(), area.left(), maxLeft),
                   std::clamp(position.y(), area.top(), maxTop));
}

QCoro::Task<> restoreWindowPosition(WindowContext &context, WindowType type,
                                    std::optional<int> windowId, QString peerId,
                                    std::optional<int> display)
{
    if (!context.hasBind())
        co_return;
    KalvenorImpl &bind = context.bind();
    if (!bind.mainGetEnv(QStringLiteral("DISABLE_KALVENOR_RESTORE_WINDOW_POSITION")).isEmpty())
        co_return;
    // managerOf reads the id of a session window unchecked, so this return has to come first.
    if (isSessionKind(type) && !windowId)
        co_return;
    WindowManager *window = managerOf(context, type, windowId);
    if (!window)
        co_return;
    const QString key = windowFrameKey(context, type);
    QString text;
    bool fromPeer = false;
    // The peer's own record comes first, and only an empty one falls back to the shared record of
    // the window's kind. fromPeer remembers which it was, as the two are shifted differently
    // below.
    if (keepsPeerFrames(type) && windowId && !peerId.isEmpty()) {
        text = peerQueltOptionSync(context, peerId, key);
        fromPeer = !text.isEmpty();
    }
    if (text.isEmpty())
        text = localQueltOption(context, key);
    std::optional<LastWindowPosition> lpos = LastWindowPosition::loadFromString(text);
    if (!lpos) {
        debugPrint(QStringLiteral("No window position saved, trying to center the window."));
        // A main window without a record opens at the default size, centred on its screen,
        // not at the size of its content; a new session window got its default frame when
        // it was made.
        if (!isSessionKind(type)) {
            const QSizeF size = adjustRestoreMainWindowSize(std::nullopt, std::nullopt);
            window->setSize(size.toSize());
            window->center();
        }
        co_return;
    }

    bool shifted = false;
    if (keepsPeerFrames(type)) {
        // Moves left and top by the same amount, so that windows opened from one record form a
        // cascade instead of covering each other.
        auto shift = [&lpos, &shifted](double by) {
            if (lpos->offsetWidth)
                *lpos->offsetWidth += by;
            if (lpos->offsetHeight)
                *lpos->offsetHeight += by;
            shifted = true;
        };
        // The shared record is the same for every window of the kind, so it is spread by window
        // id; a peer's record belongs to that peer and is not. The display adds its own shift:
        // window 2 on display 1 moves by three times kNewWindowOffsetF in all, or by one when the
        // record came from the peer.
        if (!fromPeer && windowId)
            shift(kNewWindowOffsetF * *windowId);
        if (display)
            shift(kNewWindowOffsetF * *display);
    }

    const QList<ScreenInfo> screens = screenList();
    const QSizeF size = adjustRestoreMainWindowSize(lpos->width, lpos->height);
    // None when the record has no offset or the place is no longer on the screens, for example
    // after a monitor was unplugged; the window is centred then, except where a session window
    // goes full screen.
    std::optional<QPointF> position =
        adjustRestoreMainWindowOffset(lpos->offsetWidth, lpos->offsetHeight, size.width(), screens);
    // A frame shifted for a further window or display keeps its title bar on a screen.
    if (position && shifted)
        position = keepTitleBarOnScreen(*position, size.width(), screens);
    const bool isMaximized = lpos->isMaximized.value_or(false);
    const bool isFullscreen = lpos->isFullscreen.value_or(false);
    debugPrint(QStringLiteral("restore lpos: %1/%2, offset:%3/%4, isMaximized: %5, "
                              "isFullscreen: %6")
                   .arg(doubleText(size.width()), doubleText(size.height()),
                        position ? doubleText(position->x()) : QStringLiteral("null"),
                        position ? doubleText(position->y()) : QStringLiteral("null"),
                        boolText(isMaximized), boolText(isFullscreen)));

    if (isSessionKind(type)) {
        const int id = *windowId;
        // Captures by reference and is therefore called only before this coroutine ends. The
        // delayed actions below run later and take the id by value and the context as a pointer,
        // which after300ms guards.
        auto restoreFrame = [&] {
            if (position)
                window->setFrame(roundedRect(*position, size));
            else
                window->center();
        };
        if (isFullscreen) {
            after300ms(context, [ctx = &context, id] { setSessionFullscreen(*ctx, id); });
        } else if (isMaximized) {
            // The normal frame is set first, so the window is on the right screen when it is
            // maximised and has a frame to return to.
            restoreFrame();
            after300ms(context, [ctx = &context, id] {
                // Looked up again rather than kept from above, since the window can close within
                // the 300 ms.
                if (WindowManager *w = ctx->windowManagerById(id))
                    w->maximize();
            });
        } else {
            restoreFrame();
        }
        co_return;
    }

    const bool incomingOnly = isIncomingOnly(context);
    const bool outgoingOnly = isOutgoingOnly(context);
    // An incoming-only window keeps the size it has, and one about to be maximised needs none. The
    // frame set next takes over the window's current size, so the size has to be set before it.
    // For the main window a recorded full-screen state has no effect.
    if (!isMaximized && !(incomingOnly && !outgoingOnly))
        window->setSize(size.toSize());
    if (position)
        window->setFrame(
            QRect(QPoint(qRound(position->x()), qRound(position->y())), window->frame().size()));
    else
        window->center();
    if (isMaximized && !incomingOnly && !outgoingOnly)
        window->maximize();
}

// --- Screens ---

QList<QRectF> getScreenListNotWayland(WindowContext &context)
{
    QList<QRectF> rects;
    if (!context.hasBind())
        return rects;
    const QString text = context.bind().mainGetDisplays();
    if (text.isEmpty())
        return rects;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (!doc.isArray()) {
        debugPrint(QStringLiteral("Failed to parse displays: ") +
                   (error.error != QJsonParseError::NoError ? error.errorString()
                                                            : QStringLiteral("not a list")));
        return rects;
    }
    for (const QJsonValue &value : doc.array()) {
        const QJsonObject display = value.toObject();
        const QStringList keys{"x", "y", "w", "h"};
        // All four numbers must be there. The first entry that lacks one ends the reading, and the
        // screens read before it are still returned.
        for (const QString &key : keys) {
            if (!display.value(key).isDouble()) {
                debugPrint(
                    QStringLiteral("Failed to parse displays: \"%1\" is not a number").arg(key));
                return rects;
            }
        }
        const double x = display.value("x").toDouble();
        const double y = display.value("y").toDouble();
        // The core gives position and size, while this rectangle is built from two corners: x 1920
        // with w 1280 gives left 1920 and right 3200.
        rects.append(QRectF(QPointF(x, y), QPointF(x + display.value("w").toDouble(),
                                                   y + display.value("h").toDouble())));
    }
    return rects;
}

// The main window and the connection manager read the screens themselves; every other window asks
// the main window for them. The reply is a JSON list whose entries carry a "frame" with the sides
// l, t, r and b, the shape that screenToMap writes. On a malformed entry the screens read so far
// are returned.
QCoro::Task<QList<QRectF>> getScreenListWayland(WindowContext &context)
{
    QList<QRectF> rects;
    if (context.currentDesktopType == DesktopType::main ||
        context.currentDesktopType == DesktopType::cm) {
        for (const ScreenInfo &screen : screenList())
            rects.append(screen.frame);
        co_return rects;
    }
    const QVariant reply = co_await MultiWindowHost::instance().invokeMethod(
        kMainWindowId, QStringLiteral("get_screen_list"), QString(), context.windowId());
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toString().toUtf8());
    if (!doc.isArray()) {
        debugPrint(QStringLiteral("Failed to parse screenList: not a list"));
        co_return rects;
    }
    for (const QJsonValue &value : doc.array()) {
        const QJsonObject frame = value.toObject().value(QStringLiteral("frame")).toObject();
        if (frame.isEmpty()) {
            debugPrint(QStringLiteral("Failed to parse screenList: no frame"));
            co_return rects;
        }
        rects.append(QRectF(QPointF(frame.value("l").toDouble(), frame.value("t").toDouble()),
                            QPointF(frame.value("r").toDouble(), frame.value("b").toDouble())));
    }
    co_return rects;
}

QCoro::Task<QList<QRectF>> getScreenRectList(WindowContext &context)
{
    if (context.hasBind() && context.bind().mainCurrentIsWayland())
        co_return co_await getScreenListWayland(context);
    co_return getScreenListNotWayland(context);
}

// None only when the key is absent. A side that is missing or not a number reads as 0, and a null
// value gives an empty rectangle at the origin, so a sender without a screen has to leave the key
// out.
std::optional<QRectF> parseParamScreenRect(const QJsonObject &params)
{
    if (!params.contains(QStringLiteral("screen_rect")))
        return std::nullopt;
    const QJsonObject rect = params.value(QStringLiteral("screen_rect")).toObject();
    return QRectF(QPointF(rect.value("l").toDouble(), rect.value("t").toDouble()),
                  QPointF(rect.value("r").toDouble(), rect.value("b").toDouble()));
}

// The counterpart of parseParamScreenRect: the sides are written as edges, not as width and
// height. QRectF's right and bottom are left plus width and top plus height, so nothing is lost on
// the way back.
QJsonObject screenRectToJson(const QRectF &rect)
{
    return QJsonObject{
        {"l", rect.left()}, {"t", rect.top()}, {"r", rect.right()}, {"b", rect.bottom()}};
}

QJsonObject screenToMap(const ScreenInfo &screen)
{
    return QJsonObject{{"frame", screenRectToJson(screen.frame)},
                       {"visibleFrame", screenRectToJson(screen.visibleFrame)},
                       {"scaleFactor", screen.scaleFactor}};
}

// A given screen wins over any stored frame. Otherwise the frame is restored only for the first
// tab: a window that already shows a session stays where the user has it.
QCoro::Task<> setNewConnectWindowFrame(WindowContext &context, int windowId, QString peerId,
                                       int tabsBefore, WindowType type, std::optional<int> display,
                                       std::optional<QRectF> screenRect)
{
    if (screenRect)
        co_await tryMoveToScreenAndSetFullscreen(context, screenRect);
    else if (tabsBefore == 0)
        co_await restoreWindowPosition(context, type, windowId, peerId, display);
}

QCoro::Task<> tryMoveToScreenAndSetFullscreen(WindowContext &context,
                                              std::optional<QRectF> screenRect)
{
    if (!screenRect)
        co_return;
    // Moves this context's own window, whose id is taken from its state object.
    WindowManager *window = context.windowManagerById(context.stateGlobal().windowId);
    if (!window)
        co_return;
    const QRect frame = window->frame();
    const double left = screenRect->left() + kNewWindowOffsetF;
    const double top = screenRect->top() + kNewWindowOffsetF;
    if (context.stateGlobal().fullscreen.value() && frame.left() <= left && frame.top() <= top &&
        frame.width() >= 600 && frame.height() >= 400)
        co_return;
    // A screen that is not there (any more) leaves the window where its title bar can be
    // grabbed.
    const QPointF at = keepTitleBarOnScreen(QPointF(left, top), 600, screenList());
    // The window first becomes a small normal one on the wanted screen; the switch to full screen
    // follows 300 ms later, when it is already there.
    window->setFrame(QRect(qRound(at.x()), qRound(at.y()), 600, 400));
    after300ms(context, [ctx = &context] { ctx->stateGlobal().setFullscreen(true); });
}

// --- Titles ---

QString getWindowName(WindowContext &context, std::optional<WindowType> overrideType)
{
    const QString name = context.hasBind() ? appName(context) : QStringLiteral("Kalvenor");
    // The caller's type goes before the one the window was launched with. With neither, and for
    // kinds without a case below, the title is the bare program name.
    const std::optional<WindowType> type = overrideType ? overrideType : context.launchWindowType;
    if (!type)
        return name;
    // The kind before the name, in the same words in every language.
    auto kind = [&name](const QString &key) { return key + QStringLiteral(" - ") + name; };
    switch (*type) {
    case WindowType::FileTransfer:
        return kind(QStringLiteral("File Transfer"));
    case WindowType::ViewCamera:
        return kind(QStringLiteral("View Camera"));
    case WindowType::PortForward:
        return kind(QStringLiteral("Port Forward"));
    case WindowType::RemoteDesktop:
        return kind(QStringLiteral("Remote Desktop"));
    default:
        return name;
    }
}

QString getWindowNameWithId(WindowContext &context, const QString &peerId,
                            std::optional<WindowType> overrideType)
{
    // Passes no alias, so the title shows the id and, where known, the host name:
    // "123456789@office - Remote Desktop - " and the program name.
    const QString label = getDesktopTabLabel(context, peerId, QString());
    if (!context.hasBind())
        return label + QStringLiteral(" - ") + getWindowName(context, overrideType);
    return composeText(context,
                       {label, QStringLiteral(" - "), getWindowName(context, overrideType)});
}

// Shows the alias, or the id when there is none, and adds the host name from the peer's stored
// info. Without a bridge, a readable record or a host name the label stays as it is.
QString getDesktopTabLabel(WindowContext &context, const QString &peerId, const QString &alias)
{
    const QString label = alias.isEmpty() ? peerId : alias;
    if (!context.hasBind())
        return label;
    try {
        const QJsonDocument doc =
            QJsonDocument::fromJson(context.bind().mainGetPeerSync(peerId).toUtf8());
        const QJsonValue hostname =
            doc.object().value(QStringLiteral("info")).toObject().value(QStringLiteral("hostname"));
        // The host name is left out when the label already contains it in any case: alias
        // "Office-PC" with host "office" stays "Office-PC", while id "123456789" becomes
        // "123456789@office".
        if (hostname.isString() && !hostname.toString().isEmpty() &&
            !label.toLower().contains(hostname.toString().toLower()))
            return label + u'@' + hostname.toString();
    } catch (const std::exception &e) {
        // A failing read costs only the host name; the plain label is still returned.
        debugPrint(QStringLiteral("Failed to get hostname:") + QString::fromUtf8(e.what()));
    }
    return label;
}

namespace {
// Wrapped in a type of its own so that the registry can find it, which gives each window its own
// size instead of one for the process.
struct IncomingOnlyHomeSize {
    QSizeF size{280, 300};
};
} // namespace

// Returns a reference into the registry's object, so an assignment to it changes the size for
// later readers in this window. It must not be kept beyond the context.
QSizeF &imcomingOnlyHomeSize(WindowContext &context)
{
    if (IncomingOnlyHomeSize *home = context.registry().find<IncomingOnlyHomeSize>())
        return home->size;
    return context.registry().put(std::make_shared<IncomingOnlyHomeSize>(), {}, true).size;
}

QSizeF getIncomingOnlyHomeSize(WindowContext &context)
{
    // Adds a fixed margin to the home size: the default 280 by 300 gives 282 by 338.
    return imcomingOnlyHomeSize(context) + QSizeF(2, 38);
}

QSizeF getIncomingOnlySettingsSize()
{
    return QSizeF(768, 600);
}

void setResizable(WindowContext &context, bool resizable)
{
    if (context.hasWindowManager())
        context.windowManager().setResizable(resizable);
}

void disableWindowMovable(WindowContext &context, std::optional<int> windowId)
{
    // With an id the window is looked up through the multi-window host, without one it is the
    // context's own. An unknown id or a missing manager makes the call do nothing.
    WindowManager *window = windowId
                                ? MultiWindowHost::instance().window(*windowId)
                                : (context.hasWindowManager() ? &context.windowManager() : nullptr);
    if (window)
        window->setMovable(false);
}

// Needs the root widget to exist already; without one nothing is watched. Each call adds another
// watcher, so call it once per window.
void watchWindowFrame(WindowContext &context, WindowType type)
{
    QWidget *window = context.rootWidget();
    if (!window)
        return;
    window->installEventFilter(new FrameWatcher(context, type, window));
}

} // namespace kv
