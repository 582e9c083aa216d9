#include "models/window/uni_links.h"

#include "binding_error.h"
#include "generated_bridge.h"
#include "models/window/connect.h"
#include "models/window/multi_window_manager.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/outside_text.h"
#include "utils/redact.h"
#include "utils/single_instance.h"
#include "utils/start_task.h"
#include "window_runtime.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

namespace kv {

namespace {

const QString kTerminalAdminEnv = QStringLiteral("IS_TERMINAL_ADMIN");

// How long a second start keeps offering its link to a main process that does not take it,
// and the pause between offers. A link that is handled nowhere is never dropped: after this
// the start handles it itself.
constexpr qint64 kLinkPassWaitMs = 1000;
constexpr std::chrono::milliseconds kLinkPassRetryDelay(100);

// The command words that a link's authority may name.
const QStringList &commandWords()
{
    static const QStringList words{
        QStringLiteral("connect"),       QStringLiteral("play"),
        QStringLiteral("file-transfer"), QStringLiteral("view-camera"),
        QStringLiteral("port-forward"),  QStringLiteral("rdp"),
        QStringLiteral("terminal"),      QStringLiteral("terminal-admin")};
    return words;
}

struct LinkRequest {
    UriLinkType type;
    QString id;
    std::optional<QString> password;
    std::optional<QString> switchUuid;
    std::optional<bool> forceRelay;
    bool terminalAdmin = false;
};

// A link as a log line shows it: its secrets hidden, and not too long.
QString shownLink(const QString &link)
{
    return shownText(redactLink(link), 256);
}

// Reads launch commands; none when they ask for no session or name no id.
std::optional<LinkRequest> walkCommands(const QStringList &args)
{
    static const QList<std::pair<QString, UriLinkType>> sessionCommands{
        {QStringLiteral("--connect"), UriLinkType::remoteDesktop},
        {QStringLiteral("--play"), UriLinkType::remoteDesktop},
        {QStringLiteral("--file-transfer"), UriLinkType::fileTransfer},
        {QStringLiteral("--view-camera"), UriLinkType::viewCamera},
        {QStringLiteral("--port-forward"), UriLinkType::portForward},
        {QStringLiteral("--rdp"), UriLinkType::rdp},
        {QStringLiteral("--terminal"), UriLinkType::terminal},
        {QStringLiteral("--terminal-admin"), UriLinkType::terminal}};
    std::optional<UriLinkType> type;
    std::optional<QString> id;
    LinkRequest request{};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // A command at the end has no value to take: it is ignored.
        const bool hasValue = i + 1 < args.size();
        auto command = std::find_if(sessionCommands.begin(), sessionCommands.end(),
                                    [&arg](const auto &c) { return c.first == arg; });
        if (command != sessionCommands.end()) {
            if (!hasValue)
                continue;
            type = command->second;
            id = args.at(++i);
            request.terminalAdmin = arg == u"--terminal-admin";
        } else if (arg == u"--password") {
            if (hasValue)
                request.password = args.at(++i);
        } else if (arg == u"--switch_uuid") {
            if (hasValue)
                request.switchUuid = args.at(++i);
        } else if (arg == u"--relay") {
            request.forceRelay = true;
        }
    }
    // An empty id names no peer.
    if (!type || !id || id->isEmpty())
        return std::nullopt;
    if (!isPeerIdForm(*id)) {
        debugPrint(QStringLiteral("uni links: refused a link whose peer id is not one: ") +
                   shownText(*id, 40));
        return std::nullopt;
    }
    request.type = *type;
    request.id = *id;
    return request;
}

// The command word of a link for a session kind.
QString commandWordOf(const LinkRequest &request)
{
    switch (request.type) {
    case UriLinkType::remoteDesktop:
        return QStringLiteral("connect");
    case UriLinkType::fileTransfer:
        return QStringLiteral("file-transfer");
    case UriLinkType::viewCamera:
        return QStringLiteral("view-camera");
    case UriLinkType::portForward:
        return QStringLiteral("port-forward");
    case UriLinkType::rdp:
        return QStringLiteral("rdp");
    case UriLinkType::terminal:
        return request.terminalAdmin ? QStringLiteral("terminal-admin")
                                     : QStringLiteral("terminal");
    }
    return QStringLiteral("connect");
}

QCoro::Task<> openSession(QPointer<WindowContext> alive, LinkRequest request)
{
    if (!alive)
        co_return;
    KalvenorMultiWindowManager &windows = alive->multiWindowManager();
    const bool forceRelay = request.forceRelay.value_or(false);
    switch (request.type) {
    case UriLinkType::remoteDesktop:
        co_await windows.newRemoteDesktop(request.id, forceRelay, request.password, std::nullopt,
                                          request.switchUuid);
        break;
    case UriLinkType::fileTransfer:
        co_await windows.newFileTransfer(request.id, forceRelay, request.password);
        break;
    case UriLinkType::viewCamera:
        co_await windows.newViewCamera(request.id, forceRelay, request.password);
        break;
    case UriLinkType::portForward:
        co_await windows.newPortForward(request.id, false, forceRelay, request.password);
        break;
    case UriLinkType::rdp:
        co_await windows.newPortForward(request.id, true, forceRelay, request.password);
        break;
    case UriLinkType::terminal: {
        // Another link handled meanwhile may have changed the setting: set it for this
        // terminal as its window opens.
        const bool admin = request.terminalAdmin;
        const std::function<void()> setAdmin = [alive, admin] {
            if (!alive || !alive->hasBind())
                return;
            if (admin)
                setEnvTerminalAdmin(*alive);
            else
                clearEnvTerminalAdmin(*alive);
        };
        setAdmin();
        co_await windows.newTerminal(request.id, forceRelay, request.password, std::nullopt,
                                     std::nullopt, setAdmin);
        // The administrator setting was for this terminal only.
        if (request.terminalAdmin && alive && alive->hasBind())
            clearEnvTerminalAdmin(*alive);
        break;
    }
    }
}

} // namespace

bool isPeerIdForm(const QString &id)
{
    // A host: a name of letters, digits, "_" and "-" in dot-separated labels (an IPv4
    // address is one too), or an IPv6 address in brackets; either with a port (1 to 65535).
    static const QString host = QStringLiteral(
        "(?:[A-Za-z0-9_][A-Za-z0-9_-]*(?:\\.[A-Za-z0-9_-]+)*|\\[[0-9A-Fa-f:.]{2,45}\\])"
        "(?::(?:6553[0-5]|655[0-2][0-9]|65[0-4][0-9]{2}|6[0-4][0-9]{3}|[1-5][0-9]{4}|"
        "[1-9][0-9]{0,3}))?");
    // The peer (an ID of the ID characters, or a host), an optional server after "@", an
    // optional relay mark ("/r", "\\r", or "/r@" and a server), an optional key.
    static const QRegularExpression form(
        QStringLiteral("\\A%1(?:@%1)?(?:/r|\\\\r|/r@%1)?(?:\\?key=[\\x20-\\x7e]{0,128})?\\z")
            .arg(host));
    return id.size() <= kMaxPeerIdLength && form.match(id).hasMatch();
}

std::optional<UriLink> UriLink::parse(const QString &text)
{
    // scheme ":" ["//" authority] path ["?" query] ["#" fragment]
    static const QRegularExpression form(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#.*)?$"));
    for (const QChar ch : text) {
        if (ch.isSpace() || ch.category() == QChar::Other_Control)
            return std::nullopt;
    }
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return UriLink{match.captured(1).toLower(), match.captured(3), match.captured(4),
                   match.captured(6)};
}

QHash<QString, QString> UriLink::queryParameters() const
{
    QHash<QString, QString> out;
    if (query.isEmpty())
        return out;
    auto decode = [](QString part) {
        part.replace(u'+', u' ');
        return QUrl::fromPercentEncoding(part.toUtf8());
    };
    for (const QString &item : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        out.insert(decode(eq < 0 ? item : item.left(eq)).toLower(),
                   eq < 0 ? QString() : decode(item.mid(eq + 1)));
    }
    return out;
}

std::optional<QStringList> urlLinkToCmdArgs(const UriLink &uri)
{
    const QString &authority = uri.authority;
    const QString &path = uri.path;
    if (authority.isEmpty() && QString(path).remove(u'/').isEmpty())
        return QStringList();

    std::optional<QString> command;
    std::optional<QString> id;
    if (authority == u"connection" && path.startsWith(QStringLiteral("/new/"))) {
        command = QStringLiteral("--connect");
        id = path.mid(5);
    } else if (authority == u"config") {
        return std::nullopt;
    } else if (authority == u"password") {
        // Neither command nor id.
    } else if (commandWords().contains(authority)) {
        command = QStringLiteral("--") + authority;
        if (path.size() >= 2)
            id = path.mid(1);
    } else if (authority.size() >= 3) {
        if (path.size() <= 1) {
            command = QStringLiteral("--connect");
            id = authority;
        } else if (path == u"/r" || path.startsWith(QStringLiteral("/r@"))) {
            command = QStringLiteral("--connect");
            id = authority + path;
        }
    }

    const QHash<QString, QString> query = uri.queryParameters();
    if (id && query.contains(QStringLiteral("key")))
        *id += QStringLiteral("?key=") + query.value(QStringLiteral("key"));
    if (!command || !id)
        return std::nullopt;

    QStringList args{*command, *id};
    if (query.contains(QStringLiteral("password")))
        args << QStringLiteral("--password") << query.value(QStringLiteral("password"));
    if (query.contains(QStringLiteral("switch_uuid")))
        args << QStringLiteral("--switch_uuid") << query.value(QStringLiteral("switch_uuid"));
    if (query.contains(QStringLiteral("relay")))
        args << QStringLiteral("--relay");
    return args;
}

std::optional<QString> cmdArgsToLink(const QString &prefix, const QStringList &args)
{
    const std::optional<LinkRequest> request = walkCommands(args);
    if (!request)
        return std::nullopt;
    // The id's key travels as the link's "key" parameter.
    const QString keyMark = QStringLiteral("?key=");
    const qsizetype keyAt = request->id.indexOf(keyMark);
    const QString id = keyAt < 0 ? request->id : request->id.left(keyAt);
    QStringList query;
    const auto add = [&query](const QString &name, const QString &value) {
        query << name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    if (keyAt >= 0)
        add(QStringLiteral("key"), request->id.mid(keyAt + keyMark.size()));
    if (request->password)
        add(QStringLiteral("password"), *request->password);
    if (request->switchUuid)
        add(QStringLiteral("switch_uuid"), *request->switchUuid);
    if (request->forceRelay)
        query << QStringLiteral("relay");
    QString link = prefix + commandWordOf(*request) + u'/' + id;
    if (!query.isEmpty())
        link += u'?' + query.join(u'&');
    return link;
}

bool handleUriLink(WindowContext &context, const UriLinkInput &input)
{
    std::optional<QStringList> args;
    if (input.cmdArgs && !input.cmdArgs->isEmpty()) {
        const QString &first = input.cmdArgs->first();
        std::optional<UriLink> link;
        if (context.hasBind() && first.startsWith(context.bind().mainUriPrefixSync()))
            link = UriLink::parse(first);
        args = link ? urlLinkToCmdArgs(*link) : input.cmdArgs;
    } else if (input.uri) {
        args = urlLinkToCmdArgs(*input.uri);
    } else if (input.uriString) {
        if (const std::optional<UriLink> link = UriLink::parse(*input.uriString))
            args = urlLinkToCmdArgs(*link);
    }
    if (!args)
        return false;
    if (args->isEmpty()) {
        startTask(windowOnTop(context), QStringLiteral("windowOnTop: "));
        return true;
    }
    const std::optional<LinkRequest> request = walkCommands(*args);
    if (!request)
        return false;
    // Set before the terminal opens on a later turn; cleared once it was opened.
    if (request->terminalAdmin && context.hasBind())
        setEnvTerminalAdmin(context);
    QPointer<WindowContext> alive(&context);
    QTimer::singleShot(0, &context, [alive, request = *request] {
        startTask(openSession(alive, request), QStringLiteral("openSession: "));
    });
    return true;
}

bool handleUriLink(WindowContext &context, const QStringList &cmdArgs)
{
    UriLinkInput input;
    input.cmdArgs = cmdArgs;
    return handleUriLink(context, input);
}

void setEnvTerminalAdmin(WindowContext &context)
{
    context.bind().mainSetEnv(kTerminalAdminEnv, QStringLiteral("Y"));
}

void clearEnvTerminalAdmin(WindowContext &context)
{
    context.bind().mainSetEnv(kTerminalAdminEnv, QString());
}

UniLinksSource::UniLinksSource(WindowContext &context) : QObject(&context), m_context(context) {}

std::optional<QString> UniLinksSource::initialLink()
{
    if (m_provider)
        return m_provider();
    const QStringList &args = m_context.kBootArgs;
    if (args.isEmpty() || !m_context.hasBind())
        return std::nullopt;
    const QString prefix = m_context.bind().mainUriPrefixSync();
    if (prefix.isEmpty() || !args.first().startsWith(prefix))
        return std::nullopt;
    return args.first();
}

UniLinksSource &UniLinksSource::of(WindowContext &context)
{
    SharedRegistry &registry = context.registry();
    if (UniLinksSource **source = registry.find<UniLinksSource *>())
        return **source;
    auto *source = new UniLinksSource(context);
    registry.put(std::make_shared<UniLinksSource *>(source), {}, true);
    return *source;
}

QCoro::Task<bool> initUniLinks(WindowContext &context)
{
    std::optional<QString> link;
    try {
        link = UniLinksSource::of(context).initialLink();
    } catch (const std::exception &e) {
        debugPrint(QString::fromLocal8Bit(e.what()) + u'\n' + currentStackTrace());
        co_return false;
    }
    debugPrint(QStringLiteral("initialLink: ") +
               (link ? shownLink(*link) : QStringLiteral("null")));
    if (!link || link->isEmpty())
        co_return false;
    UriLinkInput input;
    input.uriString = *link;
    co_return handleUriLink(context, input);
}

QObject *listenUniLinks(WindowContext &context, bool handleLocally)
{
    UniLinksSource &source = UniLinksSource::of(context);
    auto *subscription = new QObject(&context);
    WindowContext *ctx = &context;
    QObject::connect(
        &source, &UniLinksSource::errorOccurred, subscription,
        [](const QString &error) { debugPrint(QStringLiteral("uni links error: ") + error); });
    QObject::connect(&source, &UniLinksSource::linkReceived, subscription,
                     [ctx, handleLocally, subscription](const QString &link) {
                         debugPrint(QStringLiteral("A uri was received: %1. handleLocally: %2")
                                        .arg(shownLink(link), handleLocally
                                                                  ? QStringLiteral("true")
                                                                  : QStringLiteral("false")));
                         if (link.isEmpty()) {
                             debugPrint(QStringLiteral("uni listen error: uri is empty."));
                             subscription->deleteLater();
                             return;
                         }
                         if (handleLocally) {
                             UriLinkInput input;
                             input.uri = UriLink::parse(link);
                             handleUriLink(*ctx, input);
                         } else if (ctx->hasBind()) {
                             startTask(ctx->bind().sendUrlScheme(link),
                                       QStringLiteral("sendUrlScheme: ")); // not waited for
                         }
                     });
    return subscription;
}

QCoro::Task<bool> passLinkToRunningMain(WindowContext &context, QStringList args)
{
    // A link is passed on when it is the first launch argument; launch commands that ask for
    // a session go as the link of the same meaning. Any other start (none without arguments)
    // passes the bare link prefix, which brings the running main window to the front, and
    // ends: a second start never becomes a second main process.
    const bool isLink = !args.isEmpty() && args.first().contains(QStringLiteral("://"));
    QString link = isLink ? args.first() : QString();
    // The window's own bridge is built by the core start-up, which also starts this
    // process's link server: ask through a bridge of its own before that.
    auto runtime = std::make_unique<WindowRuntime>();
    std::unique_ptr<KalvenorImpl> bind;
    QPointer<WindowContext> alive(&context);
    try {
        bind = std::make_unique<KalvenorImpl>(*runtime);
        const QString prefix = bind->mainUriPrefixSync();
        if (!isLink)
            link = cmdArgsToLink(prefix, args).value_or(prefix);
        if (link.isEmpty() || !link.startsWith(prefix))
            co_return false;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("uni links: no running instance takes the link: ") +
                   QString::fromLocal8Bit(e.what()));
        co_return false;
    }
    // A main process that has only just started holds its lock before it listens for links:
    // a link it did not take is offered again for a moment, and this start handles the link
    // itself only when the main process still does not take it, or went meanwhile (then this
    // start holds the lock and is the main process).
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QString failure;
        try {
            co_await bind->sendUrlScheme(link);
            break;
        } catch (const std::exception &e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        if (waited.elapsed() >= kLinkPassWaitMs || acquireMainInstanceLock()) {
            debugPrint(QStringLiteral("uni links: no running instance takes the link: ") + failure);
            co_return false;
        }
        co_await QCoro::sleepFor(kLinkPassRetryDelay);
        if (!alive)
            co_return false;
    }
    if (alive)
        debugPrint(QStringLiteral("uni links: passed to the running instance: ") + shownLink(link));
    co_return true;
}

} // namespace kv
