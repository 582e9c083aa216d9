// The simulated peers' files: every peer ID has a folder of its own on the real file system,
// peers/<id>/root under the stand-in's home, made (and seeded from the scenario) on first
// use. A file-transfer session reads and writes there, so what a window sends or receives
// are real bytes.
//
// How a peer names its paths: its root is the peer's "/" for a POSIX peer (its home reads
// "/home/user") and its one drive "C:\" for a Windows peer ("/" lists the drives, "\" or "/"
// separate names). Every path the stand-in reports names that place the peer's way, never
// the root's real place. Every path a window names on the peer is resolved to its canonical real
// path, symlinks followed, and refused when that leaves the root.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace standin {

// One entry of a listing, as the window reads it.
struct DirEntry {
    int type = 4; // 0 folder, 1 link to a folder, 3 drive, 4 file, 5 link to a file
    qint64 modifiedTime = 0;
    QString name;
    qint64 size = 0;
};

inline constexpr int kFolderEntry = 0;
inline constexpr int kFolderLinkEntry = 1;
inline constexpr int kDriveEntry = 3;
inline constexpr int kFileEntry = 4;
inline constexpr int kFileLinkEntry = 5;

// A file of a transfer or removal: its path relative to the top folder (with the side's
// separator) and its real path.
struct TreeFile {
    QString name;
    QString real;
    qint64 size = 0;
    qint64 modifiedTime = 0;
};

class PeerFiles {
public:
    // The peer's files: its root is made and seeded on first use.
    static PeerFiles of(const QString &peerId);
    // Where peers/<id>/root is, without making it.
    static QString rootPathOf(const QString &peerId);

    QString peerId() const { return m_peerId; }
    bool windows() const { return m_windows; }
    QChar separator() const { return m_windows ? u'\\' : u'/'; }
    QString root() const { return m_root; } // canonical real path
    QString home() const;                   // the peer's home, in its own form

    // Whether path is the drive list ("/" on a Windows peer).
    bool isDriveList(const QString &path) const { return m_windows && path == u"/"; }

    enum class Last { Follow, Keep };
    // The real path of a peer path, inside the root; nullopt with *why when it leaves the
    // root or cannot name a place there. The empty path is the home. With Last::Keep a link
    // in the last place stays itself (renaming or removing a link changes the link only).
    std::optional<QString> resolve(const QString &path, QString *why,
                                   Last last = Last::Follow) const;
    // The peer's form of a real path inside the root ("/" or "C:\" for the root itself).
    QString peerPath(const QString &real) const;

private:
    QString m_peerId;
    QString m_root;
    QString m_homeReal;
    bool m_windows = false;
};

// The folder name of a peer ID: what could leave peers/ ("/", "..") is percent-encoded.
QString peerFolderName(const QString &peerId);

// The entries of a real directory (hidden ones, whose names start with ".", when asked);
// false when it cannot be read.
bool readDirectory(const QString &real, bool hidden, QList<DirEntry> *entries);
// Every file under a real directory, depth first in name order, names relative to it joined
// with separator. Links to folders are not entered; a file whose real path leaves within (a
// link to a file elsewhere) is left out and logged. within empty: no such limit.
QList<TreeFile> filesUnder(const QString &real, bool hidden, QChar separator,
                           const QString &within);
// The real paths of the empty folders under a real directory.
QStringList emptyFoldersUnder(const QString &real, bool hidden);

// The listing JSON: {"id", "path", "entries": [{"entry_type", "modified_time", "name",
// "size"}]}.
QString listingJson(qint64 id, const QString &path, const QList<DirEntry> &entries);
// A JSON text value, quoted and escaped.
QString jsonQuoted(const QString &text);

// Whether a new name for an entry is acceptable: not empty, not "." or "..", and without
// "/", "\" or NUL; on a Windows side none of <>:"|?* either.
bool validEntryName(const QString &name, bool windows);

// Adds a line about a refused path to the call log ({"refused": what, "path", "why"}).
void logRefusal(const QString &what, const QString &path, const QString &why);

} // namespace standin
