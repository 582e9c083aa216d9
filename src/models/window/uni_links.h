// URL-scheme links and launch commands: a link of the program's scheme (or launch
// arguments of the same meaning) asks the main window to open a session with a peer.
// Links reach the main window as the link the program was started with, as links the
// platform delivers while it runs, and as links another process of the program passed on
// through the core. The connection-manager process hands every link to the core instead.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class WindowContext;

// The kind of session a set of launch commands asks for.
enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };

// A link split into its parts as written (a peer id stays as it is: a general URL parser
// would read "123456789" as an IPv4 address).
struct UriLink {
    QString scheme;
    QString authority; // empty when the link has none
    QString path;
    QString query; // without "?", still encoded

    // None when the text is not a link: no scheme, or blanks or control characters in it.
    static std::optional<UriLink> parse(const QString &text);
    // The query's parameters, decoded ("+" is a space), names in lower case; a later
    // parameter of the same name wins.
    QHash<QString, QString> queryParameters() const;
};

// The longest peer id a link or launch command may name.
inline constexpr qsizetype kMaxPeerIdLength = 512;

// Whether text can name a peer: an ID (digits or the ID characters), or an IP address or
// domain name with an optional port; optionally followed by "@" and a server, by a relay mark
// ("/r", "\r", or "/r@" and a server), and by "?key=" and a key; kMaxPeerIdLength at most.
// A link or launch command naming anything else is refused (and logged) like one that names
// no peer.
bool isPeerIdForm(const QString &text);

// The launch commands for a link: an empty list means "bring the main window to the
// front"; none means the link asks for nothing handled here ("config", "password",
// no id ...).
std::optional<QStringList> urlLinkToCmdArgs(const UriLink &uri);

// The link of the same meaning as launch commands that ask for a session (the link prefix, a
// command word, the id, and "key", "password", "switch_uuid" and "relay" as its parameters);
// none when they ask for no session. urlLinkToCmdArgs of it gives the commands back.
std::optional<QString> cmdArgsToLink(const QString &prefix, const QStringList &args);

// What handleUriLink works on; the first one given is used.
struct UriLinkInput {
    std::optional<QStringList> cmdArgs; // launch arguments, or a list whose first is a link
    std::optional<UriLink> uri;
    std::optional<QString> uriString;
};

// Opens the session that the link or launch commands ask for, on a later turn of the event
// loop, through the window's multi-window manager; an empty command list brings the main
// window to the front. Answers whether something was handled.
bool handleUriLink(WindowContext &context, const UriLinkInput &input);
// The same with launch arguments (cmdArgs).
bool handleUriLink(WindowContext &context, const QStringList &cmdArgs);

// Sets the core's environment value "IS_TERMINAL_ADMIN" to "Y", so that the next terminal
// session runs as administrator; clearEnvTerminalAdmin sets it back to "".
void setEnvTerminalAdmin(WindowContext &context);
void clearEnvTerminalAdmin(WindowContext &context);

// The platform's link facility of a window. On Linux the link the program was started with
// is its first launch argument when that is a link of the program's scheme, and links that
// reach the program while it runs come through the core ("on_url_scheme_received"), so
// nothing feeds linkReceived but tests and future platforms.
class UniLinksSource : public QObject {
    Q_OBJECT

public:
    using InitialLinkProvider = std::function<std::optional<QString>()>;

    explicit UniLinksSource(WindowContext &context);

    // The link the program was started with; throws when the platform cannot tell.
    std::optional<QString> initialLink();
    void setInitialLinkProvider(InitialLinkProvider provider) { m_provider = std::move(provider); }

    // The window's source (made on first use, lives as long as the window).
    static UniLinksSource &of(WindowContext &context);

signals:
    // A link delivered while the program runs; an empty text means the platform delivered
    // none.
    void linkReceived(const QString &link);
    void errorOccurred(const QString &error);

private:
    WindowContext &m_context;
    InitialLinkProvider m_provider;
};

// Handles the link the program was started with; answers whether it was handled.
QCoro::Task<bool> initUniLinks(WindowContext &context);

// Listens to the links the platform delivers while the program runs: handled here when
// handleLocally is true, otherwise handed to the core, which passes them to the main
// process. Answers the subscription, a child of the window's context: deleting it stops
// the listening.
QObject *listenUniLinks(WindowContext &context, bool handleLocally = true);

// A second start of the program: hands its link (or the link of its launch commands) to the
// main process that runs already (through the core) and answers true; answers false when no
// main process takes links, and this start goes on as the main window. A start without a
// link or session commands hands over the bare link prefix, which brings the running main
// window to the front. A link
// that the main process does not take is offered again for up to a second (a main process
// that has just started listens for links a moment after it took its lock).
QCoro::Task<bool> passLinkToRunningMain(WindowContext &context, QStringList args);

} // namespace kv
