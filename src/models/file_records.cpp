/*
 * Turns file listings and job records into typed values, sorted lists and status text. Parsing
 * fills the entries but not their paths, so format has to run before a path is read. Sorting goes
 * through SortKeys, which a FileDirectory keeps as long as it holds the same entries, so that
 * another column or direction only reorders indexes. The status line of a job is put together from
 * its state, counts and sizes, and empty parts drop out with their separators.
 */
#include "models/file_records.h"

#include "common/formatter/formatter.h"
#include "common/json_strict.h"
#include "models/native_model.h"
#include "platform/path_util.h"

#include <QHash>
#include <QtNumeric>

#include <algorithm>
#include <limits>
#include <vector>

namespace kv {

QString sortByText(SortBy sort)
{
    switch (sort) {
    case SortBy::name:
        return QStringLiteral("Name");
    case SortBy::type:
        return QStringLiteral("Type");
    case SortBy::modified:
        return QStringLiteral("Modified");
    case SortBy::size:
        return QStringLiteral("Size");
    }
    return {};
}

QString jobStateDisplay(WindowContext &context, JobState state)
{
    switch (state) {
    case JobState::none:
        return translate(context, QStringLiteral("Waiting"));
    case JobState::inProgress:
        return translate(context, QStringLiteral("Transfer file"));
    case JobState::done:
        return translate(context, QStringLiteral("Finished"));
    case JobState::error:
        return translate(context, QStringLiteral("Error"));
    case JobState::paused:
        // A paused row has no state word, so its status line begins with the file count.
        return {};
    }
    return {};
}

Entry Entry::fromJson(const QJsonObject &json)
{
    Entry entry;
    const qint64 type = json::requireInt(json, u"entry_type");
    // entryType is an int: a wider value is refused, not cut down to some other type.
    if (type < INT_MIN || type > INT_MAX)
        throw json::DecodeError("type error: \"entry_type\" is out of range");
    entry.entryType = int(type);
    entry.modifiedTime = json::requireInt(json, u"modified_time");
    entry.name = json::requireString(json, u"name");
    entry.size = json::requireInt(json, u"size");
    return entry;
}

QDateTime Entry::lastModified() const
{
    // A time the peer sends beyond what milliseconds hold is no date.
    qint64 ms = 0;
    // Seconds become milliseconds: 1700000000 gives 1700000000000. A product that does not fit
    // gives an invalid QDateTime.
    if (qMulOverflow(modifiedTime, qint64(1000), &ms))
        return {};
    return QDateTime::fromMSecsSinceEpoch(ms);
}

FileDirectory FileDirectory::fromJson(const QJsonObject &json)
{
    FileDirectory dir;
    dir.id = json::requireInt(json, u"id");
    dir.path = json::requireString(json, u"path");
    const QJsonArray entries = json::requireArray(json, u"entries");
    dir.entries.reserve(entries.size());
    // One malformed entry throws and drops the whole listing; no partly read directory is
    // returned.
    for (const QJsonValue &value : entries)
        dir.entries.append(
            std::make_shared<Entry>(Entry::fromJson(json::requireObject(value, u"entries[]"))));
    return dir;
}

FileDirectory FileDirectory::fromJsonText(const QString &text)
{
    return fromJson(json::parseObject(text));
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort)
{
    // The path is written into the shared Entry, so every holder of the same pointer sees it.
    for (const EntryPtr &entry : entries)
        entry->path = PathUtil::join(path, entry->name, isWindows);
    if (sort)
        changeSortStyle(*sort);
}

namespace {

// The extension the type order uses: the text after the last ".", or the whole name.
QString extensionOf(const QString &lowerName)
{
    // Gives "gz" for "archive.tar.gz", "bashrc" for ".bashrc", "readme" for "readme" and an empty
    // text for "name.".
    const qsizetype dot = lowerName.lastIndexOf(u'.');
    return dot < 0 ? lowerName : lowerName.mid(dot + 1);
}

// Ranks of texts: equal texts share a rank, a larger text has a larger rank.
std::vector<int> ranksOf(const std::vector<QString> &texts)
{
    // Sorts indexes instead of texts, then numbers the runs of equal texts: {"txt", "gz", "txt"}
    // gives the ranks {1, 0, 1}.
    std::vector<int> order(texts.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return texts[a] < texts[b]; });
    std::vector<int> ranks(texts.size());
    int rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && texts[order[i - 1]] != texts[order[i]])
            ++rank;
        ranks[order[i]] = rank;
    }
    return ranks;
}

} // namespace

// Everything an ordering compares, per entry of the listing as it was when they were made,
// so that no ordering compares texts or looks names up again.
struct SortKeys {
    // These shared pointers keep the entries alive, so an address used as a key in indexOf cannot
    // come to mean another entry while the keys exist.
    std::vector<EntryPtr> base;
    QHash<const Entry *, int> indexOf;
    std::vector<char> file;
    std::vector<QString> lower;
    std::vector<int> byName;   // base indexes by the lower-case name, ties in listing order
    std::vector<int> nameRank; // each index's place in byName
    // Made at the first ordering that needs them.
    std::vector<int> extensionRank;
    std::vector<qint64> size; // the size the listing holds for the entry's name
    std::vector<qint64> time; // the same for the modification time
    // Per key: the ascending order of base indexes, and how many lead (the folder group).
    std::optional<std::pair<std::vector<int>, size_t>> orders[4];

    explicit SortKeys(const QList<EntryPtr> &entries)
    {
        const size_t n = size_t(entries.size());
        base.assign(entries.begin(), entries.end());
        indexOf.reserve(qsizetype(n));
        file.resize(n);
        lower.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const Entry &entry = *base[i];
            // An entry listed twice keeps its later index only. matches then finds that index
            // already seen and answers false, so such a listing gets new keys at each sort.
            indexOf.insert(&entry, int(i));
            file[i] = entry.isFile() ? 1 : 0;
            lower[i] = entry.name.toLower();
        }
        byName.resize(n);
        for (size_t i = 0; i < n; ++i)
            byName[i] = int(i);
        std::stable_sort(byName.begin(), byName.end(),
                         [&](int a, int b) { return lower[a] < lower[b]; });
        nameRank.resize(n);
        // Inverts byName, so that comparing two names later is one comparison of integers. The
        // ranks are all different, which makes them a complete tie-break for the other orders.
        for (size_t i = 0; i < n; ++i)
            nameRank[size_t(byName[i])] = int(i);
    }

    void makeExtensionRanks()
    {
        if (!extensionRank.empty() || base.empty())
            return;
        std::vector<QString> extension(base.size());
        for (size_t i = 0; i < base.size(); ++i) {
            // Folders keep an empty extension; the type order never compares it, because folders
            // are sorted by name in their own group.
            if (file[i])
                extension[i] = extensionOf(lower[i]);
        }
        extensionRank = ranksOf(extension);
    }

    void makeSizesAndTimes()
    {
        if (!size.empty() || base.empty())
            return;
        const size_t n = base.size();
        size.resize(n);
        time.resize(n);
        // A name ranks by the size and time the table holds for it: the last entry of that
        // name. Equal names share their lower-case name, so they lie in one run of byName.
        for (size_t start = 0; start < n;) {
            size_t end = start + 1;
            while (end < n && lower[size_t(byName[end])] == lower[size_t(byName[start])])
                ++end;
            for (size_t k = start; k < end; ++k) {
                const int i = byName[k];
                int last = i;
                // A run holds names that are equal when case is ignored, so the exact name is
                // compared too. Two entries "a.txt" at indexes 2 and 5 both take the values of 5,
                // while "A.txt" in the same run keeps its own.
                for (size_t m = start; m < end; ++m) {
                    const int j = byName[m];
                    if (j > last && base[size_t(j)]->name == base[size_t(i)]->name)
                        last = j;
                }
                size[size_t(i)] = base[size_t(last)]->size;
                time[size_t(i)] = base[size_t(last)]->modifiedTime;
            }
            start = end;
        }
    }

    // Whether these keys are those of exactly these entries.
    bool matches(const QList<EntryPtr> &entries) const
    {
        // The order of the entries does not matter: with equal counts and no index seen twice, the
        // list is a rearrangement of base. A changed name or size inside an entry is not noticed
        // here.
        if (size_t(entries.size()) != base.size())
            return false;
        std::vector<char> seen(base.size(), 0);
        for (const EntryPtr &entry : entries) {
            const int i = indexOf.value(entry.get(), -1);
            if (i < 0 || seen[size_t(i)])
                return false;
            seen[size_t(i)] = 1;
        }
        return true;
    }

    const std::pair<std::vector<int>, size_t> &order(SortBy sort)
    {
        // The enumerator's value is the array index, so a new SortBy value needs a larger orders
        // array as well as a case below.
        auto &cached = orders[int(sort)];
        if (cached)
            return *cached;
        if (sort == SortBy::type)
            makeExtensionRanks();
        if (sort == SortBy::size || sort == SortBy::modified)
            makeSizesAndTimes();
        std::vector<int> folders, files;
        // By modification time folders and files form one mixed group: folders stays empty and
        // lead becomes 0. Every other key puts the folders first.
        for (size_t i = 0; i < base.size(); ++i)
            (sort != SortBy::modified && !file[i] ? folders : files).push_back(int(i));
        const auto byName = [this](int a, int b) { return nameRank[a] < nameRank[b]; };
        std::sort(folders.begin(), folders.end(), byName);
        switch (sort) {
        case SortBy::name:
            std::sort(files.begin(), files.end(), byName);
            break;
        case SortBy::type:
            std::sort(files.begin(), files.end(), [this](int a, int b) {
                return extensionRank[a] != extensionRank[b] ? extensionRank[a] < extensionRank[b]
                                                            : nameRank[a] < nameRank[b];
            });
            break;
        case SortBy::size:
            // The order stored as ascending runs from the largest file to the smallest, and for
            // the modification time from newest to oldest. Equal values fall back to the name
            // rank.
            std::sort(files.begin(), files.end(), [this](int a, int b) {
                return size[a] != size[b] ? size[a] > size[b] : nameRank[a] < nameRank[b];
            });
            break;
        case SortBy::modified:
            std::sort(files.begin(), files.end(), [this](int a, int b) {
                return time[a] != time[b] ? time[a] > time[b] : nameRank[a] < nameRank[b];
            });
            break;
        }
        const size_t lead = folders.size();
        folders.insert(folders.end(), files.begin(), files.end());
        cached.emplace(std::move(folders), lead);
        return *cached;
    }
};

void FileDirectory::changeSortStyle(SortBy sort, bool ascending)
{
    // The keys are reused after an earlier sort, since that only rearranged the same pointers;
    // replaced, added or removed entries lead to new keys.
    if (!sortKeys || !sortKeys->matches(entries))
        sortKeys = std::make_shared<SortKeys>(entries);
    const auto &[order, lead] = sortKeys->order(sort);
    const std::vector<EntryPtr> &base = sortKeys->base;
    QList<EntryPtr> ordered;
    ordered.reserve(qsizetype(order.size()));
    if (ascending) {
        for (const int i : order)
            ordered.append(base[size_t(i)]);
    } else {
        // Each group is reversed by itself, so folders stay in front: the order d1, d2, f1, f2
        // with lead 2 becomes d2, d1, f2, f1.
        for (size_t i = lead; i-- > 0;)
            ordered.append(base[size_t(order[i])]);
        for (size_t i = order.size(); i-- > lead;)
            ordered.append(base[size_t(order[i])]);
    }
    entries = std::move(ordered);
}

void FileDirectory::clear()
{
    entries.clear();
    sortKeys.reset();
    id = 0;
    path.clear();
}

QString JobProgress::display(WindowContext &context) const
{
    if (type == JobType::transfer && state == JobState::done && err == u"skipped")
        return translate(context, QStringLiteral("Skipped"));
    // A cancelled step reads "Cancel" in every kind of row.
    if (err == u"cancel")
        return translate(context, QStringLiteral("Cancel"));
    return jobStateDisplay(context, state);
}

QString JobProgress::getStatus(WindowContext &context)
{
    // fileNum counts from 0, so a reported 0 means one file; before any report the number is shown
    // as it is. The largest value is left alone because adding 1 would overflow.
    const qint64 fileCount =
        fileNumReported && fileNum < std::numeric_limits<qint64>::max() ? fileNum + 1 : fileNum;
    qint64 shown;
    if (state == JobState::done) {
        // Building the text also changes the record: a finished job takes the full size as its
        // finished size, whatever the last progress event said.
        finishedSize = totalSize;
        shown = numEntries;
    } else {
        // The cap keeps a number at or past the end readable: fileNum 3 of 3 entries would count
        // as 4 and shows 3.
        shown = std::min(fileCount, numEntries);
    }
    const QString filesPart = QStringLiteral("%1/%2 %3")
                                  .arg(shown)
                                  .arg(numEntries)
                                  .arg(translate(context, QStringLiteral("files")));
    const QString totalPart = totalSize > 0 ? readableFileSize(double(totalSize)) : QString();
    const QString progressPart = finishedSize > 0 && totalSize > 0
                                     ? readableFileSize(double(finishedSize)) +
                                           QStringLiteral(" / ") +
                                           readableFileSize(double(totalSize))
                                     : QString();
    // A failed row says why, in the core's words.
    QString stateText = display(context);
    if (state == JobState::error && !err.isEmpty() && err != u"cancel" && err != u"skipped")
        stateText += QStringLiteral(": ") + err;
    QString line;
    const auto append = [&line](const QString &separator, const QString &part) {
        if (part.isEmpty())
            return;
        if (!line.isEmpty())
            line += separator;
        line += part;
    };
    switch (type) {
    case JobType::deleteFile:
        return stateText;
    case JobType::deleteDir:
        // While a folder removal is waiting or running, the line has no state word and begins with
        // the file count.
        if (state == JobState::done || state == JobState::error)
            line = stateText;
        append(QStringLiteral(" "), filesPart);
        append(QStringLiteral(", "), totalPart);
        return line;
    case JobType::transfer:
        // Waiting and running transfers start with the count too. Only a running one shows
        // finished and total size together; the other states show the total alone.
        if (state != JobState::inProgress && state != JobState::none)
            line = stateText;
        append(QStringLiteral(", "), filesPart);
        if (state != JobState::inProgress)
            append(QStringLiteral(", "), totalPart);
        else
            append(QStringLiteral(", "), progressPart);
        return line;
    }
    return line;
}

} // namespace kv
