// Window frames, screens and titles: every main and session window remembers its size,
// position and maximised or full-screen state as a UI-only option of the core, one record
// per window kind ("wm_" + kind) and, for remote-control and camera windows, one per peer.
// Frames are saved 1000 ms after the last change (each window on its own timer) and at once
// on close, and restored with checks against the screens. Also the titles and tab labels of
// the windows, and the move of a window to a given screen in full screen.
#pragma once

#include "platform/screens.h"
#include "utils/consts.h"

#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kv {

class WindowContext;

// A window's saved frame. Its text form writes every number with a fraction part
// ("1280.0"); reading refuses a number written without one, as the stored records always
// have it.
struct LastWindowPosition {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> offsetWidth;
    std::optional<double> offsetHeight;
    std::optional<bool> isMaximized;
    std::optional<bool> isFullscreen;

    // None for an empty text; an unreadable text is logged and gives none.
    static std::optional<LastWindowPosition> loadFromString(const QString &text);
    // The same, with the reason in error instead of the log.
    static std::optional<LastWindowPosition> parse(const QString &text, QString *error);
    QString toString() const;
    bool operator==(const LastWindowPosition &other) const = default;
};

// The text form of a double as the stored records have it: always with a fraction part or
// an exponent ("1280.0", "0.5", "1e+20").
QString doubleText(double value);

// "Main", "RemoteDesktop", ...; and back (none for another text).
QString windowTypeName(WindowType type);
std::optional<WindowType> windowTypeFromName(const QString &name);

// "wm_", "wm_incoming_" or "wm_outgoing_", and the key of a kind's record.
QString windowFramePrefix(WindowContext &context);
QString windowFrameKey(WindowContext &context, WindowType type);

// The step by which frames of further windows and displays are shifted.
inline constexpr double kNewWindowOffsetF = 30.0;
// The height of a window's own title bar, which a restored frame keeps on a screen.
inline constexpr double kWindowTitleBarHeight = 28.0;

// Saves the frame of this window (Main) or of the session window windowId (required for the
// session kinds): 1000 ms after the last change, or at once with flush.
QCoro::Task<> saveWindowPosition(WindowContext &context, WindowType type,
                                 std::optional<int> windowId = std::nullopt, bool flush = false);
// Writes every save still waiting for its timer (the program is ending).
void writePendingWindowPositions(WindowContext &context);

// Restores the saved frame of this window (Main) or of the session window windowId.
QCoro::Task<> restoreWindowPosition(WindowContext &context, WindowType type,
                                    std::optional<int> windowId = std::nullopt, QString peerId = {},
                                    std::optional<int> display = std::nullopt);

// A missing size or one outside 1..6480 falls back to 1280 x 720, each side alone.
QSizeF adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height);
// The position when the frame lies close enough to the screens' visible frames, else none.
std::optional<QPointF> adjustRestoreMainWindowOffset(std::optional<double> left,
                                                     std::optional<double> top, double width,
                                                     const QList<ScreenInfo> &screens);
// Moves a frame so that its title bar lies on one of the screens' visible frames.
QPointF keepTitleBarOnScreen(QPointF position, double width, const QList<ScreenInfo> &screens);

// The screens as rectangles: the core's displays, or under Wayland the toolkit's screens
// (asked from the main window in a session window).
QCoro::Task<QList<QRectF>> getScreenRectList(WindowContext &context);
QList<QRectF> getScreenListNotWayland(WindowContext &context);
QCoro::Task<QList<QRectF>> getScreenListWayland(WindowContext &context);

// The "screen_rect" of a window argument, or none.
std::optional<QRectF> parseParamScreenRect(const QJsonObject &params);
// A rectangle as {"l", "t", "r", "b"}.
QJsonObject screenRectToJson(const QRectF &rect);
// A screen as {"frame", "visibleFrame", "scaleFactor"}.
QJsonObject screenToMap(const ScreenInfo &screen);

// Run by a remote-control or camera window that took a new session.
QCoro::Task<> setNewConnectWindowFrame(WindowContext &context, int windowId, QString peerId,
                                       int tabsBefore, WindowType type, std::optional<int> display,
                                       std::optional<QRectF> screenRect);
QCoro::Task<> tryMoveToScreenAndSetFullscreen(WindowContext &context,
                                              std::optional<QRectF> screenRect);

// The title of a window of the type (this window's own without overrideType).
QString getWindowName(WindowContext &context,
                      std::optional<WindowType> overrideType = std::nullopt);
QString getWindowNameWithId(WindowContext &context, const QString &peerId,
                            std::optional<WindowType> overrideType = std::nullopt);
// The alias (or the peer id) with "@" and the peer's host name unless it holds it already.
QString getDesktopTabLabel(WindowContext &context, const QString &peerId, const QString &alias);

// The measured size of an incoming-only build's home page (initially 280 x 300), which the
// home page keeps up to date; the window is that plus 2 x 38, its settings 768 x 600.
QSizeF &imcomingOnlyHomeSize(WindowContext &context);
QSizeF getIncomingOnlyHomeSize(WindowContext &context);
QSizeF getIncomingOnlySettingsSize();

// Makes this window resizable or not.
void setResizable(WindowContext &context, bool resizable);
// Makes a window (this one without an id) not movable by dragging its background: windows
// are moved by their own title bar.
void disableWindowMovable(WindowContext &context, std::optional<int> windowId = std::nullopt);

// Saves this window's frame whenever it moves, resizes or changes state, and at once when
// it hides; keeps the window-wide maximised and minimised flags.
void watchWindowFrame(WindowContext &context, WindowType type);

} // namespace kv
