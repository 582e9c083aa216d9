/*
 * Answers path questions by text alone, for the side that isWindows names. rootLength decides
 * where the root ends, and split, dirname and isAbsolute build on it. relative normalises the
 * parts of both paths before comparing them; isWithin and getOtherSidePath read their answers off
 * its result. The name checks take names as they are given, and getOtherSidePath passes each part
 * through safeEntryName before joining it to the destination. No state is kept between calls.
 */
#include "platform/path_util.h"

namespace kv::PathUtil {

namespace {

bool isSep(QChar c, bool isWindows)
{
    // On POSIX a backslash is an ordinary character, so "a\b" is one part there and two on
    // Windows.
    return c == u'/' || (isWindows && c == u'\\');
}

QChar sepOf(bool isWindows)
{
    return isWindows ? u'\\' : u'/';
}

bool isDriveLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The length of the path's root: "/" (POSIX); "C:\", "C:", "\\server\share\" or a leading
// separator (Windows); 0 for a relative path.
qsizetype rootLength(const QString &path, bool isWindows)
{
    if (path.isEmpty())
        return 0;
    if (!isWindows)
        return path.startsWith(u'/') ? 1 : 0;
    // Tested before the single leading separator, which would claim only the first of the two. For
    // "\\srv\pub\a" the loop stands at 6 after "srv\" and at 10 after "pub\", so the root is
    // "\\srv\pub\".
    if (path.size() >= 2 && isSep(path[0], true) && isSep(path[1], true)) {
        // UNC: the server and the share belong to the root.
        qsizetype i = 2;
        for (int part = 0; part < 2; ++part) {
            while (i < path.size() && !isSep(path[i], true))
                ++i;
            if (i < path.size())
                ++i;
        }
        return i;
    }
    if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == u':')
        return path.size() >= 3 && isSep(path[2], true) ? 3 : 2;
    return isSep(path[0], true) ? 1 : 0;
}

// The root in its written form: separators as the side writes them, a drive with its
// separator.
QString normalRoot(const QString &root, bool isWindows)
{
    if (!isWindows)
        return root;
    QString out = root;
    out.replace(u'/', u'\\');
    // Makes "C:" and "C:\" the same root when relative compares them.
    if (out.size() == 2 && out[1] == u':')
        out += u'\\';
    return out;
}

bool sameText(const QString &a, const QString &b, bool isWindows)
{
    return a.compare(b, isWindows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// The parts below the root, with "." dropped and ".." taken back where a part precedes it
// (a relative path keeps its leading ".." parts; a root has none above it).
QStringList normalParts(const QString &path, bool isWindows, bool absolute)
{
    QStringList parts;
    // split has already dropped empty parts, so doubled separators need no care here. For an
    // absolute path its first part is the root, which the loop skips.
    const QStringList all = split(path, isWindows);
    for (qsizetype i = absolute ? 1 : 0; i < all.size(); ++i) {
        const QString &part = all[i];
        if (part == u".")
            continue;
        // A ".." that was kept must not be taken back by the next one. Relative "a/../../b" gives
        // "..", "b": the first ".." removes "a", the second finds nothing and stays. Absolute
        // "/../b" gives just "b".
        if (part == u"..") {
            if (!parts.isEmpty() && parts.last() != u"..")
                parts.removeLast();
            else if (!absolute)
                parts.append(part);
            continue;
        }
        parts.append(part);
    }
    return parts;
}

} // namespace

bool isAbsolute(const QString &path, bool isWindows)
{
    return rootLength(path, isWindows) > 0;
}

QString join(const QString &a, const QString &b, bool isWindows)
{
    if (b.isEmpty())
        return a;
    // An absolute b replaces a entirely, so a caller that must stay below a has to check b first.
    if (a.isEmpty() || isAbsolute(b, isWindows))
        return b;
    if (isSep(a.back(), isWindows))
        return a + b;
    return a + sepOf(isWindows) + b;
}

QString dirname(const QString &path, bool isWindows)
{
    const qsizetype root = rootLength(path, isWindows);
    qsizetype end = path.size();
    // Trailing separators do not count as a last part: "/a/b/" is handled as "/a/b". Stopping at
    // root keeps the root's own separator.
    while (end > root && isSep(path[end - 1], isWindows))
        --end;
    qsizetype sep = end - 1;
    while (sep >= root && !isSep(path[sep], isWindows))
        --sep;
    // Only one part, or none, lies below the root: "/a" and "/" both answer "/", while "a" has no
    // root and answers ".".
    if (sep < root)
        return root > 0 ? path.left(root) : QStringLiteral(".");
    // Steps back over a run of separators, so "/a//b" gives "/a" and not "/a/".
    while (sep > root && isSep(path[sep - 1], isWindows))
        --sep;
    return sep <= root ? path.left(root) : path.left(sep);
}

QStringList split(const QString &path, bool isWindows)
{
    QStringList parts;
    const qsizetype root = rootLength(path, isWindows);
    if (root > 0)
        parts.append(normalRoot(path.left(root), isWindows));
    qsizetype start = root;
    // Runs one past the last character so that the final part is added too. The i > start test
    // drops empty parts: "/a//b/" gives "/", "a", "b".
    for (qsizetype i = root; i <= path.size(); ++i) {
        if (i == path.size() || isSep(path[i], isWindows)) {
            if (i > start)
                parts.append(path.mid(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::optional<QString> relative(const QString &path, const QString &base, bool isWindows)
{
    const qsizetype pathRoot = rootLength(path, isWindows);
    const qsizetype baseRoot = rootLength(base, isWindows);
    if ((pathRoot > 0) != (baseRoot > 0))
        return std::nullopt;
    if (pathRoot > 0 && !sameText(normalRoot(path.left(pathRoot), isWindows),
                                  normalRoot(base.left(baseRoot), isWindows), isWindows))
        return std::nullopt;
    const bool absolute = pathRoot > 0;
    const QStringList to = normalParts(path, isWindows, absolute);
    const QStringList from = normalParts(base, isWindows, absolute);
    qsizetype common = 0;
    // Counts the leading parts both share. It stops at a ".." in the base, so a base that still
    // starts with ".." after normalising is refused just below, even when the path starts the same
    // way.
    while (common < to.size() && common < from.size() &&
           sameText(to[common], from[common], isWindows) && from[common] != u"..")
        ++common;
    if (common < from.size() && from.mid(common).contains(QStringLiteral("..")))
        return std::nullopt; // the base climbs above where the path can be followed
    QStringList out;
    // One ".." for each base part that is not shared, then the rest of the path in its own
    // spelling: "/a/b/c" against "/a/d" shares "a" and gives "../b/c".
    for (qsizetype i = common; i < from.size(); ++i)
        out.append(QStringLiteral(".."));
    out.append(to.mid(common));
    if (out.isEmpty())
        return QStringLiteral(".");
    return out.join(sepOf(isWindows));
}

std::optional<QString> getOtherSidePath(const QString &sourceBase, const QString &sourcePath,
                                        bool sourceIsWindows, const QString &destBase,
                                        bool destIsWindows)
{
    const std::optional<QString> rel = relative(sourcePath, sourceBase, sourceIsWindows);
    // "." means the source path is the base itself, which leaves no name to rebuild.
    if (!rel || *rel == u".")
        return std::nullopt;
    QString out = destBase;
    // From "/src" to "D:\in", "/src/a/b.txt" yields "a" and "b.txt" and ends as "D:\in\a\b.txt". A
    // leading ".." fails the name check, which refuses paths outside the base. The Windows rules
    // apply if either side is Windows.
    for (const QString &part : split(*rel, sourceIsWindows)) {
        // Each part is one name on both sides.
        if (!safeEntryName(part, sourceIsWindows || destIsWindows))
            return std::nullopt;
        // The check above must come first: a part holding a separator or a drive could count as
        // absolute, and join would then discard the destination built so far.
        out = join(out, part, destIsWindows);
    }
    return out;
}

bool validName(const QString &name, bool isWindows)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    const QString forbidden = isWindows ? QStringLiteral("<>:\"/\\|?*") : QStringLiteral("/");
    for (QChar c : name) {
        // NUL is tested on its own because the forbidden string does not contain it. Unlike
        // safeEntryName, this accepts a backslash in a POSIX name.
        if (c == QChar(0) || forbidden.contains(c))
            return false;
    }
    return true;
}

bool safeEntryName(const QString &name, bool isWindows)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (QChar c : name) {
        if (c == u'/' || c == u'\\' || c == QChar(0) || (isWindows && c == u':'))
            return false;
    }
    return !isWindows || (!name.endsWith(u'.') && !name.endsWith(u' '));
}

bool safeRelativePath(const QString &path, bool isWindows)
{
    if (path.isEmpty() || isAbsolute(path, isWindows))
        return false;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        // Does not use split, which would hide empty parts: here "a//b" and "a/" each yield an
        // empty name and are refused.
        if (i == path.size() || isSep(path[i], isWindows)) {
            if (!safeEntryName(path.mid(start, i - start), isWindows))
                return false;
            start = i + 1;
        }
    }
    return true;
}

bool isWithin(const QString &path, const QString &base, bool isWindows)
{
    const std::optional<QString> rel = relative(path, base, isWindows);
    // Compares the whole first part, so an entry named "..x" still counts as inside. The base
    // itself gives "." and is within.
    return rel && split(*rel, isWindows).value(0) != u"..";
}

} // namespace kv::PathUtil
