#include "app/entry_dispatch.h"

#include "utils/redact.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace kv {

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
        const int type = d.windowArgument.value(QStringLiteral("type")).toInt(-1);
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

bool isSecret(const char *from, const char *to)
{
    return isSecretName(QString::fromUtf8(from, to - from));
}

// The secrets of a link: the values of its query parameters with secret names (the names
// percent-decoded as the link's reader decodes them), and the path of a "password" link,
// which is the password itself.
void scrubLink(char *arg)
{
    char *authority = std::strstr(arg, "://");
    if (!authority)
        return;
    authority += 3;
    char *path = authority + std::strcspn(authority, "/?#");
    char *query = path + std::strcspn(path, "?#");
    if (path - authority == 8 && qstrnicmp(authority, "password", 8) == 0 && *path == '/')
        starOut(path + 1, query);
    if (*query != '?')
        return;
    char *end = query + std::strcspn(query, "#");
    for (char *item = query + 1; item < end;) {
        char *itemEnd = item + std::strcspn(item, "&#");
        char *eq = static_cast<char *>(std::memchr(item, '=', std::size_t(itemEnd - item)));
        if (eq) {
            const QByteArray name = QByteArray(item, eq - item).replace('+', ' ');
            if (isSecretName(QUrl::fromPercentEncoding(name)))
                starOut(eq + 1, itemEnd);
        }
        item = itemEnd < end ? itemEnd + 1 : end;
    }
}

constexpr const char *kJsonBlanks = " \t\r\n";

// The closing quote of the JSON text that opens at open (the text's end when unclosed).
char *jsonStringEnd(char *open)
{
    char *at = open + 1;
    while (*at && *at != '"')
        at += *at == '\\' && at[1] ? 2 : 1;
    return at;
}

// Just past the JSON value that starts at from.
char *jsonValueEnd(char *from)
{
    if (*from == '"') {
        char *close = jsonStringEnd(from);
        return *close ? close + 1 : close;
    }
    if (*from != '{' && *from != '[')
        return from + std::strcspn(from, ",}]");
    int depth = 0;
    for (char *at = from; *at; ++at) {
        if (*at == '"') {
            at = jsonStringEnd(at);
            if (!*at)
                return at;
        } else if (*at == '{' || *at == '[') {
            ++depth;
        } else if ((*at == '}' || *at == ']') && --depth == 0) {
            return at + 1;
        }
    }
    return from + std::strlen(from);
}

// The values of the members with secret names, at any depth of a JSON object's text; a text,
// object or list keeps its quotes or brackets.
void scrubJson(char *text)
{
    for (char *at = text; *at;) {
        if (*at != '"') {
            ++at;
            continue;
        }
        char *close = jsonStringEnd(at);
        if (!*close)
            return;
        char *colon = close + 1 + std::strspn(close + 1, kJsonBlanks);
        if (*colon != ':') {
            at = close + 1; // a text that names no member
            continue;
        }
        char *value = colon + 1 + std::strspn(colon + 1, kJsonBlanks);
        const QByteArray quoted = '[' + QByteArray(at, close + 1 - at) + ']';
        if (!isSecretName(QJsonDocument::fromJson(quoted).array().at(0).toString())) {
            at = value;
            continue;
        }
        char *end = jsonValueEnd(value);
        const bool enclosed = *value == '"' || *value == '{' || *value == '[';
        starOut(enclosed ? value + 1 : value, enclosed && end - value >= 2 ? end - 1 : end);
        at = end;
    }
}

} // namespace

void scrubSecretArguments(int argc, char **argv)
{
    // From the last argument back: each argument is read as it was given before the option
    // in front of it may overwrite it whole.
    for (int i = argc - 1; i >= 1; --i) {
        char *arg = argv[i];
        if (!arg)
            continue;
        const std::size_t length = std::strlen(arg);
        if (std::strncmp(arg, "--", 2) == 0) {
            char *eq = std::strchr(arg, '=');
            if (eq && isSecret(arg + 2, eq)) {
                starOut(eq + 1, arg + length);
                continue;
            }
            if (!eq && isSecret(arg + 2, arg + length)) {
                // Whatever follows is the value, as the launch commands read it.
                if (i + 1 < argc && argv[i + 1])
                    starOut(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]));
                continue;
            }
        }
        if (arg[0] == '{' && QJsonDocument::fromJson(QByteArray(arg, qsizetype(length))).isObject())
            scrubJson(arg);
        else
            scrubLink(arg);
    }
}

GivenArguments::GivenArguments(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i])
            m_given.emplace_back(argv[i], QString::fromLocal8Bit(argv[i]));
    }
    scrubSecretArguments(argc, argv);
}

QStringList GivenArguments::remaining(int argc, char **argv) const
{
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        const auto given = std::find_if(m_given.cbegin(), m_given.cend(),
                                        [&](const auto &entry) { return entry.first == argv[i]; });
        if (given != m_given.cend())
            args << given->second;
        else if (argv[i])
            args << QString::fromLocal8Bit(argv[i]);
    }
    return args;
}

} // namespace kv
