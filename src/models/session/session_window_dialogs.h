// What the session model asks of its window's dialogs: the session's message boxes, the relay
// hint, the waiting-for-image dialog, the login and elevation family and the peer's print
// and screenshot requests. Closing dialogs by tag, all of them, and the loading dialog are
// the window's dialogs (window_dialogs.h). The view layer implements both
// (views/session/session_window_dialogs.h) over the dialog manager it makes for each FFI; a
// test hands the FFI recording fakes instead (FFI::setSessionDialogs, FFI::setDialogs).
#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace kv {

class FFI;
class OverlayDialogManager;
class WindowDialogs;
struct SessionDialogRequest;

// A message box of a session. Its type word chooses the buttons and the icon; it closes
// every other dialog of the session first.
struct SessionMsgBox {
    SessionMsgBox(const QUuid &session, const QString &boxType, const QString &boxTitle,
                  const QString &boxText, const QString &boxLink = {},
                  std::optional<bool> cancel = std::nullopt)
        : sessionId(session), type(boxType), title(boxTitle), text(boxText), link(boxLink),
          hasCancel(cancel)
    {}

    QUuid sessionId;
    QString type, title, text, link;
    std::optional<bool> hasCancel;
    // With both: a "Connection Error" box offers Reconnect, counting down the seconds.
    std::function<void(bool forceRelay)> reconnect;
    std::optional<int> reconnectTimeout;
};

class SessionWindowDialogs {
public:
    virtual ~SessionWindowDialogs() = default;
    virtual void showMsgBox(const SessionMsgBox &box) = 0;
    // A dialog of the login, password and elevation family, when the window has one for the
    // request's kind: false when nothing was shown.
    virtual bool showSessionDialog(const SessionDialogRequest &request) = 0;
    // The relay hint under tag: Close (and Escape) runs close; "Connect via relay" and Retry
    // run reconnect with and without the relay. The second hint ("relay-hint2") offers the
    // relay last.
    virtual void showRelayHint(const QString &tag, const QString &type, const QString &title,
                               const QString &text, std::function<void(bool forceRelay)> reconnect,
                               std::function<void()> close) = 0;
    // "Connected, waiting for image..." under tag, with Cancel (and Escape) running cancel.
    virtual void showWaitingForImage(const QString &tag, const QString &type, const QString &title,
                                     const QString &text, std::function<void()> cancel) = 0;
    // The peer's print job id and its file.
    virtual void showPrinterRequest(const QUuid &sessionId, int id, const QString &path) = 0;
    // The picture the core holds for the session; generation: the screenshot's number.
    virtual void showScreenshot(const QUuid &sessionId, int generation) = 0;
};

// What the view layer makes for an FFI of its window: the dialog manager the views show the
// session's dialogs on (a child of the FFI), the same manager as the models ask for it, and
// the session's dialogs over it.
struct SessionViews {
    OverlayDialogManager *dialogManager = nullptr;
    WindowDialogs *dialogs = nullptr;
    std::unique_ptr<SessionWindowDialogs> sessionDialogs;
};

// Registered in the window's shared registry by the view layer at the window's start; an FFI
// asks it for its views when made, or first needs them.
struct SessionViewFactory {
    std::function<SessionViews(FFI &ffi)> create;
};

} // namespace kv
