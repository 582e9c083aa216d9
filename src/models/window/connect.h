// Connecting and the small window operations every window uses: connect hands a request to
// reach a peer to the main window, which opens it as a tab or a window; windows are brought
// to the front and rebuilt; a remote-control or camera window asks for one monitor of the
// peer in a further window.
#pragma once

#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace kv {

class WindowContext;

struct ConnectOptions {
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    bool isTcpTunneling = false;
    std::optional<QString> connToken;
};

// Normalises the id (no blanks, the core's relay form) and opens the session from the main
// window; requester is the view that asked, which gives up the keyboard focus.
QCoro::Task<> connect(WindowContext &context, QWidget *requester, QString id,
                      ConnectOptions options = {});

// The main window's opening of a session of the kind the flags name.
QCoro::Task<> connectMainDesktop(WindowContext &context, QString id, bool forceRelay,
                                 bool isFileTransfer, bool isRDP, bool isTcpTunneling,
                                 bool isTerminal, bool isViewCamera,
                                 std::optional<QString> password,
                                 std::optional<bool> isSharedPassword = std::nullopt,
                                 std::optional<QString> connToken = std::nullopt);

// Brings a window to the front: the main window without an id (and registers it as shown),
// or the window with that id (which the main window then counts as shown).
QCoro::Task<> windowOnTop(WindowContext &context, std::optional<int> windowId = std::nullopt);

// Asks the main window to show one monitor (or all, -1) of the peer in a further window,
// without waiting.
void openMonitorInNewTabOrWindow(WindowContext &context, int display, const QString &peerId,
                                 int displayCount, std::optional<QRectF> screenRect = std::nullopt);

} // namespace kv
