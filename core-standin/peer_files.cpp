/*
 * Gives each peer a directory tree on disk and translates between the peer's paths and the real
 * ones. PeerFiles::of makes the root and stores its canonical path, the prefix that resolve checks
 * against and that peerPath cuts off again. Real paths then go to readDirectory, directly or
 * through the recursive filesUnder and emptyFoldersUnder, and listingJson turns the entries into
 * text. The directory functions do not check the peer's root themselves, so a path named by a
 * window has to pass resolve first.
 */
#include "peer_files.h"

#include "call_log.h"
#include "paths.h"
#include "remote_profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

namespace {

// Compares text only, so both paths must be canonical. The added slash keeps siblings out:
// /p/root2 is not inside /p/root, while /p/root/a is.
bool inside(const QString &real, const QString &root)
{
    return real == root || real.startsWith(root + u'/');
}

// Copies a folder's content into another, recursively. A link to a file is copied as that
// file only when it stays inside the source; a link to a folder is not entered (it may lead
// anywhere, or in circles).
void copyTree(const QString &from, const QString &to, const QString &within)
{
    QDir().mkpath(to);
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                           QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        const QString target = to + u'/' + info.fileName();
        if (info.isSymLink()) {
            // isFile follows the link, so a dangling link is skipped. within stays the top of the
            // source through the recursion, which lets a link in one subfolder point to a file in
            // another.
            if (info.isFile() && inside(info.canonicalFilePath(), within))
                QFile::copy(info.filePath(), target);
        } else if (info.isDir()) {
            copyTree(info.filePath(), target, within);
        } else {
            QFile::copy(info.filePath(), target);
        }
    }
}

// A generated tree for the benchmarks: count files of size bytes in the folder dir.
void generate(const QString &dir, qint64 count, qint64 size)
{
    QDir().mkpath(dir);
    QByteArray content(qsizetype(std::max<qint64>(size, 0)), '\0');
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char('a' + i % 26);
    // Pads each index to the number of digits in count, so that name order is number order: a
    // count of 10 gives file-00.txt to file-09.txt.
    const int width = int(QString::number(count).size());
    for (qint64 i = 0; i < count; ++i) {
        QFile file(dir + QStringLiteral("/file-%1.txt").arg(i, width, 10, QChar(u'0')));
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }
}

// The root's home, relative to the root.
QString homeRelative(const QJsonObject &profile, bool windows)
{
    const QJsonObject files = profile.value(QStringLiteral("files")).toObject();
    QString given = files.value(QStringLiteral("home")).toString();
    given.replace(u'\\', u'/');
    QStringList parts;
    // Dropping "." and ".." keeps the home below the root whatever the profile says:
    // "/home/../ann" becomes "home/ann".
    for (const QString &part : given.split(u'/', Qt::SkipEmptyParts)) {
        if (part != u"." && part != u"..")
            parts.append(part);
    }
    if (!parts.isEmpty())
        return parts.join(u'/');
    // The user name is encoded into a single folder name, so a slash in it adds no level. Without
    // a name, a POSIX peer other than "Mac OS" gets "home/user".
    const QString user = peerFolderName(profile.value(QStringLiteral("username")).toString());
    const QString platform = profile.value(QStringLiteral("platform")).toString();
    const bool users = windows || platform == u"Mac OS";
    return (users ? QStringLiteral("Users/") : QStringLiteral("home/")) +
           (user.isEmpty() ? QStringLiteral("user") : user);
}

qint64 seconds(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec);
}

} // namespace

// Encodes every character except letters, digits, "-", "_" and "~", so "a/b" becomes "a%2Fb" and
// ".." becomes "%2E%2E". The result is plain ASCII, which is why fromLatin1 loses nothing. An
// empty ID gives an empty name.
QString peerFolderName(const QString &peerId)
{
    // "." is encoded too, so neither "." nor ".." can be a folder name.
    return QString::fromLatin1(QUrl::toPercentEncoding(peerId, QByteArray(), "."));
}

QString PeerFiles::rootPathOf(const QString &peerId)
{
    return peersDir() + u'/' + peerFolderName(peerId) + QStringLiteral("/root");
}

PeerFiles PeerFiles::of(const QString &peerId)
{
    const QJsonObject profile = remoteProfile(peerId);
    PeerFiles files;
    files.m_peerId = peerId;
    files.m_windows = profile.value(QStringLiteral("platform")).toString() == u"Windows";
    const QString root = rootPathOf(peerId);
    const QString home = homeRelative(profile, files.m_windows);
    // Makes only the parent here, because the mkdir that follows has to be the call that creates
    // the root: it returns false for an existing folder, and that decides who seeds. Later changes
    // to the profile's seed therefore do not reach a root that already exists.
    QDir().mkpath(QFileInfo(root).path());
    // The process that makes the root seeds it; the others find it made.
    if (QDir().mkdir(root)) {
        const QJsonObject seed = profile.value(QStringLiteral("files")).toObject();
        const QString homeReal = root + u'/' + home;
        QDir().mkpath(homeReal);
        const QString fixture = seed.value(QStringLiteral("seed")).toString();
        if (!fixture.isEmpty())
            copyTree(fixture, homeReal, QFileInfo(fixture).canonicalFilePath());
        const QJsonObject generated = seed.value(QStringLiteral("generate")).toObject();
        if (!generated.isEmpty()) {
            // The folder name is encoded like a peer ID, so the generated files stay in one folder
            // directly under the home.
            QString dir = peerFolderName(generated.value(QStringLiteral("dir")).toString());
            generate(homeReal + u'/' + (dir.isEmpty() ? QStringLiteral("generated") : dir),
                     generated.value(QStringLiteral("count")).toInteger(0),
                     generated.value(QStringLiteral("size")).toInteger(0));
        }
    }
    // canonicalFilePath is empty for a path that does not exist, so this has to come after the
    // root is made; resolve refuses everything when it is empty. The home is built on the
    // canonical root so that peerPath can cut the prefix by length.
    files.m_root = QFileInfo(root).canonicalFilePath();
    files.m_homeReal = files.m_root + u'/' + home;
    // Runs for an existing root too, so a home that was removed since the last call is made again.
    QDir().mkpath(files.m_homeReal);
    return files;
}

QString PeerFiles::home() const
{
    return peerPath(m_homeReal);
}

// Works in two passes: first "." and ".." are settled on the text alone, then links are followed
// on disk and the result is compared with the root. The second pass is needed because a path with
// harmless names can still lead out through a link.
std::optional<QString> PeerFiles::resolve(const QString &given, QString *why, Last last) const
{
    auto refuse = [why](const QString &text) -> std::optional<QString> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (m_root.isEmpty())
        return refuse(QStringLiteral("the peer has no folder"));
    // System calls end a path at the first NUL, so the path checked here and the one opened later
    // could differ.
    if (given.contains(QChar(u'\0')))
        return refuse(QStringLiteral("a path with NUL"));
    if (given.isEmpty())
        return m_homeReal;

    // The names below the root (Windows) or below "/" (POSIX), lexically.
    QString rest;
    QString base;
    if (m_windows) {
        // Accepts "c:" as well as "C:", alone or followed by a separator. "C:docs" is refused, and
        // so is "/", which callers have to recognise with isDriveList beforehand.
        const QString drive = given.left(2).toUpper();
        if (drive != u"C:" || (given.size() > 2 && given[2] != u'\\' && given[2] != u'/'))
            return refuse(QStringLiteral("not on the peer's drive C:"));
        rest = given.mid(2);
        rest.replace(u'\\', u'/');
        base = m_root;
    } else {
        // The root is the peer's "/": "/home/user" is root/home/user.
        if (!given.startsWith(u'/'))
            return refuse(QStringLiteral("not an absolute path"));
        rest = given;
        base = m_root;
    }
    QStringList names;
    for (const QString &name : rest.split(u'/', Qt::SkipEmptyParts)) {
        if (name == u".")
            continue;
        // Goes up by name, before links are followed: "/a/link/../b" is "/a/b" wherever link
        // points. Going above the root is refused, not clamped, so "/.." fails while
        // "/home/../etc" gives "/etc".
        if (name == u"..") {
            if (names.isEmpty())
                return refuse(QStringLiteral("leaves the peer's folder"));
            names.removeLast();
            continue;
        }
        names.append(name);
    }
    // For the root itself names is empty and the join leaves a trailing slash, which is cut below.
    QString lexical = base + u'/' + names.join(u'/');
    if (lexical.size() > 1 && lexical.endsWith(u'/'))
        lexical.chop(1);

    // The deepest place that exists, with its links followed; the names after it are new.
    QString kept;
    QString real = lexical;
    // Sets the last name aside so that only its parent is followed; it is put back unresolved at
    // the end, and a link there is named itself. The root has no last name to keep and is resolved
    // as usual.
    if (last == Last::Keep && !names.isEmpty()) {
        kept = names.last();
        real = QFileInfo(lexical).path();
    }
    QStringList missing;
    QString canonical = QFileInfo(real).canonicalFilePath();
    // Climbs until something exists, remembering the names passed. With only home/user present,
    // "/home/user/new/a.txt" stops at home/user with missing holding "new" and "a.txt". At the top
    // of the file system the parent equals the path, which ends the climb.
    while (canonical.isEmpty()) {
        const QFileInfo info(real);
        if (info.path() == real)
            return refuse(QStringLiteral("leaves the peer's folder"));
        missing.prepend(info.fileName());
        real = info.path();
        canonical = QFileInfo(real).canonicalFilePath();
    }
    // Checked only now, with links followed: a link in the home that points to /etc has the
    // canonical path /etc and fails here.
    if (!inside(canonical, m_root))
        return refuse(QStringLiteral("leaves the peer's folder"));
    // A name that does not exist yet cannot be a link; but a dangling link can: it would
    // be created through.
    for (const QString &name : missing) {
        canonical += u'/' + name;
        if (QFileInfo(canonical).isSymLink())
            return refuse(QStringLiteral("leaves the peer's folder"));
    }
    if (!kept.isEmpty())
        canonical += u'/' + kept;
    return canonical;
}

// Cuts the root off by length without checking it, so real must begin with the canonical root, as
// results of resolve do. The root itself leaves an empty rest, which becomes "/" or "C:\".
QString PeerFiles::peerPath(const QString &real) const
{
    QString rest = real.mid(m_root.size());
    if (!m_windows)
        return rest.isEmpty() ? QStringLiteral("/") : rest;
    rest.replace(u'/', u'\\');
    if (!rest.startsWith(u'\\'))
        rest.prepend(u'\\');
    return QStringLiteral("C:") + rest;
}

// Appends to entries without clearing it, in the order the file system returns them; callers that
// need name order sort afterwards.
bool readDirectory(const QString &real, bool hidden, QList<DirEntry> *entries)
{
    const QByteArray encoded = QFile::encodeName(real);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir)
        return false;
    // Entries are looked up relative to the open directory, so no full path is built for each one.
    // The descriptor belongs to dir and is closed with it.
    const int fd = ::dirfd(dir);
    while (const dirent *item = ::readdir(dir)) {
        const char *name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (name[0] == '.' && !hidden)
            continue;
        struct stat st;
        // An entry can disappear between being read and being examined; it is then left out and
        // the listing goes on.
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        DirEntry entry;
        entry.name = QFile::decodeName(name);
        entry.modifiedTime = seconds(st);
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            // The second look follows the link to learn whether it leads to a folder. A dangling
            // link fails here and counts as a link to a file. The size reported for a file link is
            // that of the link itself, not of its target.
            const bool folder = ::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            entry.type = folder ? kFolderLinkEntry : kFileLinkEntry;
            entry.size = folder ? 0 : qint64(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            entry.type = kFolderEntry;
        } else {
            entry.type = kFileEntry;
            entry.size = qint64(st.st_size);
        }
        entries->append(std::move(entry));
    }
    ::closedir(dir);
    return true;
}

namespace {

void collectFiles(const QString &real, const QString &prefix, bool hidden, QChar separator,
                  const QString &within, QList<TreeFile> *out)
{
    QList<DirEntry> entries;
    if (!readDirectory(real, hidden, &entries))
        return;
    // Sorting makes the order independent of the file system. Folders are expanded in their place
    // among the files, so a, b/x, c come out in that order.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
    for (const DirEntry &entry : entries) {
        const QString path = real + u'/' + entry.name;
        const QString name = prefix.isEmpty() ? entry.name : prefix + separator + entry.name;
        if (entry.type == kFolderEntry) {
            collectFiles(path, name, hidden, separator, within, out);
            continue;
        }
        if (entry.type == kFolderLinkEntry)
            continue; // a link is not entered: it may lead anywhere, or in circles
        // Resolved per file, so within must be canonical too. A dangling link has an empty
        // canonical path and is refused along with those that lead out.
        if (!within.isEmpty() && !inside(QFileInfo(path).canonicalFilePath(), within)) {
            logRefusal(QStringLiteral("file"), path, QStringLiteral("a link that leads out"));
            continue;
        }
        // QFileInfo follows links, so size and time here are those of the target, the bytes a
        // transfer would read, unlike the link's own values in a listing.
        const QFileInfo info(path);
        out->append({name, path, info.size(), info.lastModified().toSecsSinceEpoch()});
    }
}

// Collects the folders under real (itself included) that hold no entry (none shown when
// hidden ones are left out).
void collectEmpty(const QString &real, bool hidden, QStringList *out)
{
    QList<DirEntry> entries;
    if (!readDirectory(real, hidden, &entries))
        return;
    // A link or a file counts as an entry, so a folder holding only a link is not empty. Of two
    // nested folders with nothing else in them, only the inner one is reported. Unreadable folders
    // are left out.
    if (entries.isEmpty())
        out->append(real);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
    for (const DirEntry &entry : entries) {
        if (entry.type == kFolderEntry)
            collectEmpty(real + u'/' + entry.name, hidden, out);
    }
}

} // namespace

QList<TreeFile> filesUnder(const QString &real, bool hidden, QChar separator, const QString &within)
{
    QList<TreeFile> files;
    collectFiles(real, {}, hidden, separator, within, &files);
    return files;
}

QStringList emptyFoldersUnder(const QString &real, bool hidden)
{
    QStringList found;
    collectEmpty(real, hidden, &found);
    found.removeAll(real); // the folder itself is not under itself
    return found;
}

namespace {

bool plainText(const QString &text)
{
    // These are the characters that JSON requires to be escaped in a text; anything else,
    // non-ASCII included, may stand as it is.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c == u'"' || c == u'\\')
            return false;
    }
    return true;
}

// Appends a JSON text value. Names rarely hold anything to escape; those that do go through
// the JSON writer.
void appendQuoted(QString &out, const QString &text)
{
    if (!plainText(text)) {
        // A JSON document holds an array or an object, so the text is wrapped in an array and the
        // two brackets are cut off again.
        const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        out += QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
        return;
    }
    out += u'"';
    out += text;
    out += u'"';
}

void appendNumber(QString &out, qint64 value)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and a terminating NUL,
    // so 24 are enough.
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    out += QLatin1StringView(digits, length);
}

} // namespace

QString jsonQuoted(const QString &text)
{
    QString out;
    appendQuoted(out, text);
    return out;
}

// Written by hand: a listing of tens of thousands of entries is made in a few milliseconds.
QString listingJson(qint64 id, const QString &path, const QList<DirEntry> &entries)
{
    QString out;
    // An estimate that avoids repeated growth: keys and punctuation take about 50 characters per
    // entry, the rest is for the values. Longer names only make the string grow.
    out.reserve(64 + path.size() + entries.size() * 90);
    out += QLatin1StringView("{\"id\":");
    appendNumber(out, id);
    out += QLatin1StringView(",\"path\":");
    appendQuoted(out, path);
    out += QLatin1StringView(",\"entries\":[");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const DirEntry &entry = entries[i];
        // The comma goes before every entry but the first, so an empty list still gives valid
        // JSON.
        out += QLatin1StringView(i == 0 ? "{\"entry_type\":" : ",{\"entry_type\":");
        appendNumber(out, entry.type);
        out += QLatin1StringView(",\"modified_time\":");
        appendNumber(out, entry.modifiedTime);
        out += QLatin1StringView(",\"name\":");
        appendQuoted(out, entry.name);
        out += QLatin1StringView(",\"size\":");
        appendNumber(out, entry.size);
        out += u'}';
    }
    out += QLatin1StringView("]}");
    return out;
}

// Judges the form of a single name, not whether it exists. "a:b" passes for a POSIX side only,
// while a backslash is refused on both.
bool validEntryName(const QString &name, bool windows)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    const QString refused = windows ? QStringLiteral("/\\<>:\"|?*") : QStringLiteral("/\\");
    for (const QChar c : name) {
        if (c == QChar(u'\0') || refused.contains(c))
            return false;
    }
    return true;
}

// Only path goes through redactedText; what and why are logged as given, so they should not
// contain a path.
void logRefusal(const QString &what, const QString &path, const QString &why)
{
    logLine({{QStringLiteral("refused"), what},
             {QStringLiteral("path"), redactedText(path)},
             {QStringLiteral("why"), why}});
}

} // namespace standin
