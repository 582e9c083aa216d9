/*
 * Turns the process's arguments into a decision on what to start, and blanks out passwords in the
 * argument vector. decideLaunch only fills a LaunchDecision from the list it is given; for a
 * session window it goes from a number in the JSON argument to a window type, a desktop type and a
 * name. scrubSecretArguments overwrites argv in place, so a password must be read from there
 * before it runs.
 */
#include "common.h"

#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace kv {

// The numbers are those of "type" in the window argument, so they must stay in step with its
// writer. A missing type arrives here as -1 and becomes Unknown.
WindowType windowTypeFromIndex(int index)
{
    switch (index) {
    case 0:
        return WindowType::Main;
    case 1:
        return WindowType::RemoteDesktop;
    case 2:
        return WindowType::FileTransfer;
    case 3:
        return WindowType::ViewCamera;
    case 4:
        return WindowType::PortForward;
    case 5:
        return WindowType::Terminal;
    default:
        return WindowType::Unknown;
    }
}

QString appKindOf(DesktopType type)
{
    switch (type) {
    case DesktopType::main:
        return QStringLiteral("main");
    case DesktopType::cm:
        return QStringLiteral("cm");
    case DesktopType::remote:
        return QStringLiteral("remote");
    case DesktopType::fileTransfer:
        return QStringLiteral("file transfer");
    case DesktopType::viewCamera:
        return QStringLiteral("view camera");
    case DesktopType::portForward:
        return QStringLiteral("port forward");
    case DesktopType::terminal:
        return QStringLiteral("terminal");
    }
    return {};
}

LaunchDecision decideLaunch(const QStringList &args)
{
    LaunchDecision d;
    if (!args.isEmpty() && args.first() == u"multi_window") {
        bool ok = false;
        // value() gives an empty string when the id is missing, which fails the conversion just as
        // "abc" does.
        const int id = args.value(1).toInt(&ok, 10);
        // The main process always writes a decimal id and a JSON object (or nothing); a
        // run given anything else starts no window.
        if (!ok)
            return d;
        d.windowId = id;
        const QString json = args.value(2);
        if (!json.isEmpty()) {
            const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
            if (!doc.isObject())
                return d;
            d.windowArgument = doc.object();
        }
        // A type that is absent or not a JSON number, such as "2" in quotes, gives -1.
        const int type = d.windowArgument.value(QStringLiteral("type")).toInt(-1);
        // The id from the command line replaces any "windowId" the JSON brought along.
        d.windowArgument.insert(QStringLiteral("windowId"), id);
        d.windowType = windowTypeFromIndex(type);
        switch (*d.windowType) {
        case WindowType::RemoteDesktop:
            d.desktopType = DesktopType::remote;
            break;
        case WindowType::FileTransfer:
            d.desktopType = DesktopType::fileTransfer;
            break;
        case WindowType::ViewCamera:
            d.desktopType = DesktopType::viewCamera;
            break;
        case WindowType::PortForward:
            d.desktopType = DesktopType::portForward;
            break;
        case WindowType::Terminal:
            d.desktopType = DesktopType::terminal;
            break;
        default:
            return d; // Main and Unknown start nothing
        }
        d.start = LaunchDecision::Start::SessionWindow;
        d.appKind = appKindOf(*d.desktopType);
        return d;
    }
    if (!args.isEmpty() && args.first() == u"--cm") {
        d.start = LaunchDecision::Start::ConnectionManager;
        d.desktopType = DesktopType::cm;
        return d;
    }
    // Unlike the two modes above, this one is recognised at any position.
    if (args.contains(QStringLiteral("--install"))) {
        d.start = LaunchDecision::Start::InstallPage;
        return d;
    }
    d.start = LaunchDecision::Start::MainWindow;
    d.desktopType = DesktopType::main;
    return d;
}

namespace {

void starOut(char *from, char *to)
{
    std::fill(from, to, '*');
}

// The values of the link's query parameters named "password" (in any case, the name
// percent-decoded as the link's reader decodes it).
void scrubLinkPassword(char *arg)
{
    char *query = std::strchr(arg, '?');
    if (!query || !std::strstr(arg, "://"))
        return;
    char *end = query + std::strcspn(query, "#");
    for (char *item = query + 1; item < end;) {
        char *itemEnd = item + std::strcspn(item, "&#");
        char *eq = static_cast<char *>(std::memchr(item, '=', std::size_t(itemEnd - item)));
        if (eq) {
            const QByteArray name = QByteArray(item, eq - item).replace('+', ' ');
            if (QUrl::fromPercentEncoding(name).toLower() == u"password")
                starOut(eq + 1, itemEnd);
        }
        // Steps over the "&"; the last item ends at the fragment or terminator, which ends the
        // loop.
        item = itemEnd < end ? itemEnd + 1 : end;
    }
}

} // namespace

void scrubSecretArguments(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        // The value is skipped after blanking, so it is not examined as a link too.
        if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc && argv[i + 1]) {
            ++i;
            starOut(argv[i], argv[i] + std::strlen(argv[i]));
            continue;
        }
        scrubLinkPassword(argv[i]);
    }
}

} // namespace kv
