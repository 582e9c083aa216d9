// The records of a file-transfer session: a directory entry, a listing, the options of a
// pane, one job row, and the enumerations of the file-transfer model. Listings come from
// the core's JSON and are read strictly: a missing key or a value of another kind fails
// the whole listing.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kv {

class WindowContext;

enum class SortBy { name, type, modified, size };
// "Name", "Type", "Modified", "Size".
QString sortByText(SortBy sort);

enum class JobState { none, inProgress, done, error, paused };
// The translated display text: "Waiting", "Transfer file", "Finished", "Error", and the
// empty text for paused.
QString jobStateDisplay(WindowContext &context, JobState state);

enum class JobType { transfer, deleteFile, deleteDir };

// The kind of a question of the overwrite loop.
enum class FileDialogType { overwrite };

struct Entry {
    int entryType = 4;       // below 3 a folder, 3 a drive, above 3 a file
    qint64 modifiedTime = 0; // seconds since the epoch
    QString name;
    QString path; // set when the listing is formatted
    qint64 size = 0;

    // Throws json::DecodeError when a key is missing or of another kind.
    static Entry fromJson(const QJsonObject &json);
    bool isFolder() const { return entryType < 3; }
    bool isDrive() const { return entryType == 3; }
    bool isFile() const { return entryType > 3; }
    QDateTime lastModified() const;
};

// Entries are shared objects: a selection holds the listing's own entries and tells them
// apart as objects, not by path.
using EntryPtr = std::shared_ptr<Entry>;

struct SortKeys;

// Of indexes in increasing order, for each the last one whose name is exactly the same text
// (nameOf gives the name of an index): the entry a listing's name-to-size table holds for a
// name. Looks at each name once and keeps a hash from the name to its last index, so that
// a run of thousands of equal names costs what as many different names cost.
std::vector<int> lastOfSameName(std::span<const int> indexes,
                                const std::function<QStringView(int)> &nameOf);

struct FileDirectory {
    QList<EntryPtr> entries;
    qint64 id = 0; // below 1 an ordinary listing; otherwise the job that asked for it
    QString path;
    // The keys of the entries and their orders, made at the first ordering and kept while
    // the same entries are ordered again (shared by copies of this listing).
    std::shared_ptr<SortKeys> sortKeys;
    // What the entries' paths were last made for: the path, the side's rules and the list
    // (a shared copy, so that any change of the list is told by its data).
    struct PathsMade {
        QString path;
        bool isWindows = false;
        QList<EntryPtr> entries;
    };
    std::optional<PathsMade> pathsMade;

    // Throws json::DecodeError when "id", "path" or "entries" (or a key of an entry) is
    // missing or of another kind.
    static FileDirectory fromJson(const QJsonObject &json);

    // Sets every entry's path (the listing's path joined with its name by the side's rules;
    // not again for the same path and rules) and, given a key, orders the entries ascending
    // by it.
    void format(bool isWindows, std::optional<SortBy> sort = std::nullopt);
    // Orders the entries: folders and drives first, by name, then files by the key (by
    // modification time all entries together, newest first); equal keys go by name.
    // Descending reverses each group on its own. The first ordering by a key sorts, O(n log n)
    // on precomputed keys; later ones by that key reuse its order, O(n).
    void changeSortStyle(SortBy sort, bool ascending = true);
    // The indexes of the entries whose name holds text (case-sensitive), ascending; only
    // among the given indexes when there are any. A scan over the names laid out together
    // when the entries are as last ordered, else over the entries themselves.
    std::vector<int> rowsHolding(QStringView text, const std::vector<int> *among = nullptr) const;
    void clear();
};

struct DirectoryOptions {
    QString home;
    bool showHidden = false;
    bool isWindows = false;
    void clear() { *this = DirectoryOptions(); }
};

// A pane's current objects, handed to the other pane as a transfer's destination.
struct DirectoryData {
    std::shared_ptr<DirectoryOptions> options;
    std::shared_ptr<FileDirectory> directory;
};

struct JobProgress {
    JobType type = JobType::transfer;
    JobState state = JobState::none;
    bool fileNumReported = false; // from then on fileNum counts from 0
    qint64 id = 0;
    qint64 fileNum = 0;
    double speed = 0.0;
    qint64 finishedSize = 0;
    qint64 totalSize = 0;
    qint64 numEntries = 0;
    bool isRemote = false; // the job's source is the peer
    QString jobName;       // the source's full path
    QString err;           // the last error, or the markers "skipped" and "cancel"

    // "Skipped" for a skipped transfer, "Cancel" for a cancelled removal, else the state's
    // display text (translated).
    QString display(WindowContext &context) const;
    // The row's status line: "3/10 files, 1.00 MB / 2.00 MB" while running, "Finished,
    // 10/10 files, 2.00 MB" when done, "Error: <the core's error>, ..." when failed. A done
    // row's finished size becomes its total.
    QString getStatus(WindowContext &context);
};

} // namespace kv
