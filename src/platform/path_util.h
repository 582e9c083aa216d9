// PathUtil: the path rules of one side of a file transfer, POSIX or Windows. The peer's
// paths are only ever handled as text here; nothing touches the local file system.
//
// POSIX: "/" separates, a path starting with "/" is absolute.
// Windows: "\" and "/" both separate, "\" is written; a path is absolute with a drive
// ("C:" or "C:\"), a UNC prefix ("\\server\share") or a leading separator; "." is the
// current directory.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kv::PathUtil {

// b joined onto a; an absolute b stands alone, an empty part is left out.
QString join(const QString &a, const QString &b, bool isWindows);
// The path without its last part: "/a/b" → "/a", "/a" → "/", "a" → ".", "C:\a" → "C:\",
// "C:\" → "C:\".
QString dirname(const QString &path, bool isWindows);
// The parts of a path; an absolute path's first part is its root ("/", "C:\").
QStringList split(const QString &path, bool isWindows);
// The path relative to base, both normalised (Windows compares without case); ".." parts
// lead out of base. None when one is absolute and the other not, or their roots differ.
std::optional<QString> relative(const QString &path, const QString &base, bool isWindows);
bool isAbsolute(const QString &path, bool isWindows);

// The source path, taken relative to the source base and rebuilt part by part below the
// destination base. None when the source path does not lie strictly below the source base
// (a path of "..", a root or another drive), so the answer always stays under the
// destination base.
std::optional<QString> getOtherSidePath(const QString &sourceBase, const QString &sourcePath,
                                        bool sourceIsWindows, const QString &destBase,
                                        bool destIsWindows);

// A name the user may give an entry: not empty, not "." or "..", and without the side's
// forbidden characters (Windows: < > : " / \ | ? *; POSIX: "/" and NUL).
bool validName(const QString &name, bool isWindows);

// A name that came from outside (the peer, a drop) and is about to be joined onto a
// directory: not empty, not "." or "..", and without "/", "\" or NUL, whatever the side, so
// that the joined path names an entry inside that directory on either side. With the Windows
// rules also without ":" (a drive, "C:" or "C:x", would stand alone) and not ending in "."
// or " " (which Windows drops, "..." naming the directory itself).
bool safeEntryName(const QString &name, bool isWindows);
// A relative path below a directory, as a removal's recursive listing names the files of
// its subfolders: every part separated by the side's separators is a safe entry name.
bool safeRelativePath(const QString &path, bool isWindows);
// Whether path is base or lies below it, by the side's rules.
bool isWithin(const QString &path, const QString &base, bool isWindows);

} // namespace kv::PathUtil
