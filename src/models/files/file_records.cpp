#include "models/files/file_records.h"

#include "models/window/formatter.h"
#include "models/window/json_strict.h"
#include "models/window/native_model.h"
#include "platform/path_util.h"

#include <QHash>
#include <QStringMatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtNumeric>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
        return {};
    }
    return {};
}

Entry Entry::fromJson(const QJsonObject &json)
{
    Entry entry;
    const qint64 type = json::requireInt(json, u"entry_type");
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
    for (const QJsonValue &value : entries)
        dir.entries.append(
            std::make_shared<Entry>(Entry::fromJson(json::requireObject(value, u"entries[]"))));
    return dir;
}

namespace {

// A large listing is worked on in parts side by side.
constexpr qsizetype kPart = 8192;
constexpr qsizetype kLargeListing = 2 * kPart;

// Calls work(from, to) over [0, count): at once for a small count, else in parts side by side.
template <typename Work> void inParts(qsizetype count, const Work &work)
{
    if (count < kLargeListing) {
        work(0, count);
        return;
    }
    std::vector<qsizetype> starts;
    for (qsizetype from = 0; from < count; from += kPart)
        starts.push_back(from);
    QtConcurrent::blockingMap(starts,
                              [&](qsizetype from) { work(from, std::min(count, from + kPart)); });
}

} // namespace

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort)
{
    const bool made = pathsMade && pathsMade->path == path && pathsMade->isWindows == isWindows &&
                      pathsMade->entries.size() == entries.size() &&
                      pathsMade->entries.constData() == entries.constData();
    if (!made) {
        const EntryPtr *all = entries.constData();
        inParts(entries.size(), [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i)
                all[i]->path = PathUtil::join(path, all[i]->name, isWindows);
        });
        pathsMade = PathsMade{path, isWindows, entries};
    }
    if (sort)
        changeSortStyle(*sort);
}

std::vector<int> lastOfSameName(std::span<const int> indexes,
                                const std::function<QStringView(int)> &nameOf)
{
    // From the end: the first index met with a name is its last. QHash's seed differs per
    // process, so that names chosen to collide cannot make the lookups slow.
    std::vector<int> last(indexes.size());
    QHash<QStringView, int> lastOf;
    lastOf.reserve(qsizetype(indexes.size()));
    for (size_t k = indexes.size(); k-- > 0;) {
        const QStringView name = nameOf(indexes[k]);
        auto found = lastOf.constFind(name);
        if (found == lastOf.cend())
            found = lastOf.insert(name, indexes[k]);
        last[k] = found.value();
    }
    return last;
}

namespace {

// Ranks of texts: equal texts share a rank, a larger text has a larger rank.
std::vector<int> ranksOf(const std::vector<std::u16string_view> &texts)
{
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

// Texts laid out one after another, each found by its index.
struct TextTable {
    std::u16string text;
    std::vector<size_t> start{0}; // where each text starts; one more at the end

    void append(QStringView part)
    {
        text.append(part.utf16(), size_t(part.size()));
        start.push_back(text.size());
    }
    // The text lower-cased: ASCII at once, anything else through the full case rules.
    void appendLower(const QString &part)
    {
        const QChar *data = part.constData();
        const qsizetype length = part.size();
        if (std::all_of(data, data + length, [](QChar c) { return c.unicode() < 0x80; })) {
            for (qsizetype i = 0; i < length; ++i) {
                const char16_t c = data[i].unicode();
                text.push_back(c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c);
            }
            start.push_back(text.size());
            return;
        }
        append(part.toLower());
    }
    std::u16string_view operator[](size_t i) const
    {
        return std::u16string_view(text).substr(start[i], start[i + 1] - start[i]);
    }
};

} // namespace

// Everything an ordering compares, per entry of the listing as it was when they were made
// (its base index), so that no ordering compares texts or looks names up again. Texts lie
// together in tables, so that passes over all of them run through memory in order.
struct SortKeys {
    // One order of the entries: the list, and the base index of each of its entries.
    struct Ordered {
        QList<EntryPtr> list;
        std::vector<int> bases;
    };

    std::vector<EntryPtr> base;
    QList<EntryPtr> last;      // the list the keys were made from or last ordered
    std::vector<int> lastBase; // the base index of each entry of last
    mutable QHash<const Entry *, int> indexOf; // made when first needed
    std::vector<char> file;
    TextTable names; // by base index
    TextTable lower; // the names lower-cased
    std::vector<int> byName;   // base indexes by the lower-case name, ties in listing order
    std::vector<int> nameRank; // each index's place in byName
    std::vector<qint64> size;  // the size the listing holds for the entry's name
    std::vector<qint64> time;  // the same for the modification time
    // Made at the first ordering that needs them.
    std::vector<int> extensionRank;
    // Per key: the ascending order of base indexes, and how many lead (the folder group).
    std::optional<std::pair<std::vector<int>, size_t>> orders[4];
    // Per key and direction, the ordered list once made: a later ordering shares it.
    std::optional<Ordered> lists[4][2];

    explicit SortKeys(const QList<EntryPtr> &entries) : last(entries)
    {
        const size_t n = size_t(entries.size());
        base.assign(entries.begin(), entries.end());
        file.resize(n);
        lastBase.resize(n);
        size.resize(n);
        time.resize(n);
        names.start.reserve(n + 1);
        lower.start.reserve(n + 1);
        size_t length = 0;
        for (const EntryPtr &entry : entries)
            length += size_t(entry->name.size());
        names.text.reserve(length);
        lower.text.reserve(length);
        for (size_t i = 0; i < n; ++i) {
            const Entry &entry = *base[i];
            file[i] = entry.isFile() ? 1 : 0;
            lastBase[i] = int(i);
            names.append(entry.name);
            lower.appendLower(entry.name);
            size[i] = entry.size;
            time[i] = entry.modifiedTime;
        }
        byName.resize(n);
        for (size_t i = 0; i < n; ++i)
            byName[i] = int(i);
        sortByName();
        nameRank.resize(n);
        for (size_t i = 0; i < n; ++i)
            nameRank[size_t(byName[i])] = int(i);
        // A name ranks by the size and time the table holds for it: the last entry of that
        // name. Equal names share their lower-case name, so they lie in one run of byName.
        for (size_t start = 0; start < n;) {
            size_t end = start + 1;
            while (end < n && lower[size_t(byName[end])] == lower[size_t(byName[start])])
                ++end;
            // The run holds its indexes in listing order (the name sort keeps ties so).
            if (end - start > 1) {
                const std::span<const int> run(byName.data() + start, end - start);
                const std::vector<int> last = lastOfSameName(run, [this](int i) {
                    const std::u16string_view name = names[size_t(i)];
                    return QStringView(name.data(), qsizetype(name.size()));
                });
                for (size_t k = 0; k < run.size(); ++k) {
                    size[size_t(run[k])] = base[size_t(last[k])]->size;
                    time[size_t(run[k])] = base[size_t(last[k])]->modifiedTime;
                }
            }
            start = end;
        }
    }

    void makeExtensionRanks()
    {
        if (!extensionRank.empty() || base.empty())
            return;
        std::vector<std::u16string_view> extension(base.size());
        for (size_t i = 0; i < base.size(); ++i) {
            if (!file[i])
                continue;
            // The text after the last ".", or the whole name.
            const std::u16string_view name = lower[i];
            const size_t dot = name.rfind(u'.');
            extension[i] = dot == std::u16string_view::npos ? name : name.substr(dot + 1);
        }
        extensionRank = ranksOf(extension);
    }

    // Whether these keys are those of exactly these entries: at once for the list the keys
    // were made from or last ordered (a shared copy: a changed list has other data).
    bool matches(const QList<EntryPtr> &entries) const
    {
        if (size_t(entries.size()) != base.size())
            return false;
        if (entries.constData() == last.constData())
            return true;
        if (indexOf.isEmpty()) {
            indexOf.reserve(qsizetype(base.size()));
            for (size_t i = 0; i < base.size(); ++i)
                indexOf.insert(base[i].get(), int(i));
        }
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
        auto &cached = orders[int(sort)];
        if (cached)
            return *cached;
        if (sort == SortBy::type)
            makeExtensionRanks();
        // The name order is that of byName split in its groups; the other keys order a
        // compact record per entry (key, index), largest size and newest time first, equal
        // keys by name.
        std::vector<int> folders, files;
        folders.reserve(base.size());
        files.reserve(base.size());
        if (sort == SortBy::name) {
            for (const int i : byName)
                (file[size_t(i)] ? files : folders).push_back(i);
        } else {
            struct Keyed {
                qint64 key;
                int index;
            };
            std::vector<Keyed> keyed;
            keyed.reserve(base.size());
            for (const int i : byName) {
                const size_t at = size_t(i);
                if (sort != SortBy::modified && !file[at]) {
                    folders.push_back(i);
                    continue;
                }
                const qint64 key = sort == SortBy::type   ? qint64(extensionRank[at])
                                   : sort == SortBy::size ? size[at]
                                                          : time[at];
                keyed.push_back({key, i});
            }
            // The records come in name order: a stable sort by the key alone leaves equal
            // keys by name. A radix sort, byte by byte from the lowest, on the key made
            // unsigned (and inverted for largest first), skipping bytes all keys share.
            const bool largestFirst = sort != SortBy::type;
            std::vector<quint64> digits(keyed.size());
            for (size_t k = 0; k < keyed.size(); ++k) {
                const quint64 key = quint64(keyed[k].key) ^ (quint64(1) << 63);
                digits[k] = largestFirst ? ~key : key;
            }
            std::vector<size_t> order(keyed.size());
            for (size_t k = 0; k < order.size(); ++k)
                order[k] = k;
            std::vector<size_t> next(order.size());
            for (int shift = 0; shift < 64; shift += 8) {
                size_t counts[257] = {};
                for (const size_t k : order)
                    ++counts[((digits[k] >> shift) & 0xFF) + 1];
                if (std::find(counts + 1, counts + 257, order.size()) != counts + 257)
                    continue; // every key has this byte
                for (int d = 1; d < 257; ++d)
                    counts[d] += counts[d - 1];
                for (const size_t k : order)
                    next[counts[(digits[k] >> shift) & 0xFF]++] = k;
                order.swap(next);
            }
            for (const size_t k : order)
                files.push_back(keyed[k].index);
        }
        const size_t lead = folders.size();
        folders.insert(folders.end(), files.begin(), files.end());
        cached.emplace(std::move(folders), lead);
        return *cached;
    }

    // The entries ordered by the key; descending reverses each group on its own. Made once
    // per key and direction, here or ahead of time by prepare().
    const Ordered &ordered(SortBy sort, bool ascending)
    {
        const int key = int(sort);
        const int direction = ascending ? 0 : 1;
        if (ready[key][direction].load(std::memory_order_acquire))
            return *lists[key][direction];
        // Waits at most for the list being made ahead of time, which may be this one.
        ++waiting;
        const std::lock_guard lock(making);
        --waiting;
        if (!lists[key][direction])
            make(sort, ascending, true);
        return *lists[key][direction];
    }

    // Makes the lists not made yet of a large listing on another thread, those a header
    // offers first, so that a first ordering by another key takes a made list. Stops when
    // the keys are no longer used.
    static void prepare(const std::shared_ptr<SortKeys> &keys)
    {
        if (keys->base.size() < size_t(kLargeListing))
            return;
        QThreadPool::globalInstance()->start([keys] {
            static constexpr std::pair<SortBy, bool> kAhead[] = {
                {SortBy::size, true},  {SortBy::modified, true},  {SortBy::name, false},
                {SortBy::size, false}, {SortBy::modified, false}, {SortBy::name, true},
                {SortBy::type, true},  {SortBy::type, false},
            };
            for (const auto &[sort, ascending] : kAhead) {
                if (keys.use_count() == 1)
                    return;
                // An ordering waiting for the lock goes first.
                while (keys->waiting.load() > 0)
                    std::this_thread::yield();
                const std::lock_guard lock(keys->making);
                if (!keys->lists[int(sort)][ascending ? 0 : 1])
                    keys->make(sort, ascending, false);
            }
        });
    }

private:
    // Guards what the orderings make (the orders, the lists, the extension ranks) while
    // lists are made ahead of time; a made list is only read from then on.
    std::mutex making;
    std::atomic<int> waiting = 0; // orderings waiting for the lock
    std::atomic<bool> ready[4][2] = {};

    // Orders byName by the lower-case names, equal names in listing order: a large listing
    // in parts side by side, merged pairwise (a merge takes the earlier part first on ties).
    void sortByName()
    {
        const auto less = [this](int a, int b) { return lower[size_t(a)] < lower[size_t(b)]; };
        const qsizetype n = qsizetype(byName.size());
        if (n < kLargeListing) {
            std::stable_sort(byName.begin(), byName.end(), less);
            return;
        }
        std::vector<qsizetype> bounds;
        for (qsizetype from = 0; from < n; from += kPart)
            bounds.push_back(from);
        bounds.push_back(n);
        const size_t parts = bounds.size() - 1;
        std::vector<size_t> which(parts);
        for (size_t p = 0; p < parts; ++p)
            which[p] = p;
        QtConcurrent::blockingMap(which, [&](size_t p) {
            std::stable_sort(byName.begin() + bounds[p], byName.begin() + bounds[p + 1], less);
        });
        std::vector<int> merged(byName.size());
        for (size_t width = 1; width < parts; width *= 2) {
            std::vector<size_t> lefts;
            for (size_t p = 0; p < parts; p += 2 * width)
                lefts.push_back(p);
            QtConcurrent::blockingMap(lefts, [&](size_t p) {
                const auto first = byName.begin() + bounds[p];
                const auto middle = byName.begin() + bounds[std::min(p + width, parts)];
                const auto last = byName.begin() + bounds[std::min(p + 2 * width, parts)];
                std::merge(first, middle, middle, last, merged.begin() + bounds[p], less);
            });
            byName.swap(merged);
        }
    }

    void make(SortBy sort, bool ascending, bool sideBySide)
    {
        const auto &[order, lead] = this->order(sort);
        Ordered made;
        if (ascending) {
            made.bases = order;
        } else {
            made.bases.reserve(order.size());
            for (size_t i = lead; i-- > 0;)
                made.bases.push_back(order[i]);
            for (size_t i = order.size(); i-- > lead;)
                made.bases.push_back(order[i]);
        }
        // Copying the entries' pointers visits every entry's count: a large listing is
        // copied in parts side by side.
        const qsizetype n = qsizetype(made.bases.size());
        made.list.resize(n);
        EntryPtr *out = made.list.data();
        const auto copy = [&](qsizetype from, qsizetype to) {
            for (qsizetype k = from; k < to; ++k)
                out[k] = base[size_t(made.bases[size_t(k)])];
        };
        if (sideBySide)
            inParts(n, copy);
        else
            copy(0, n);
        const int key = int(sort);
        const int direction = ascending ? 0 : 1;
        lists[key][direction].emplace(std::move(made));
        ready[key][direction].store(true, std::memory_order_release);
    }
};

void FileDirectory::changeSortStyle(SortBy sort, bool ascending)
{
    bool made = false;
    if (!sortKeys || !sortKeys->matches(entries)) {
        sortKeys = std::make_shared<SortKeys>(entries);
        made = true;
    }
    const SortKeys::Ordered &ordered = sortKeys->ordered(sort, ascending);
    if (made)
        SortKeys::prepare(sortKeys);
    sortKeys->last = ordered.list;
    sortKeys->lastBase = ordered.bases;
    // The same entries in another order keep the paths made for them.
    if (pathsMade && pathsMade->entries.size() == entries.size() &&
        pathsMade->entries.constData() == entries.constData())
        pathsMade->entries = ordered.list;
    entries = ordered.list;
}

std::vector<int> FileDirectory::rowsHolding(QStringView text, const std::vector<int> *among) const
{
    std::vector<int> rows;
    const qsizetype count = entries.size();
    const SortKeys *keys = sortKeys.get();
    const bool laidOut = keys && keys->lastBase.size() == size_t(count) &&
                         keys->last.constData() == entries.constData();
    std::vector<char> holds; // by base index, when laid out
    if (laidOut) {
        // One search through all names laid out together; a match that runs past the end
        // of the name it starts in is none.
        const TextTable &names = keys->names;
        const QStringView all(names.text.data(), qsizetype(names.text.size()));
        const size_t length = size_t(text.size());
        holds.assign(keys->base.size(), 0);
        const QStringMatcher matcher(text);
        const auto next = [&](qsizetype from) {
            return length == 1 ? all.indexOf(text.front(), from) : matcher.indexIn(all, from);
        };
        size_t name = 0;
        for (qsizetype at = length == 0 ? -1 : next(0); at >= 0;) {
            while (names.start[name + 1] <= size_t(at))
                ++name;
            if (size_t(at) + length <= names.start[name + 1]) {
                holds[name] = 1;
                at = qsizetype(names.start[name + 1]);
            } else {
                ++at;
            }
            at = at < all.size() ? next(at) : -1;
        }
        // Every name holds the empty text.
        if (length == 0)
            holds.assign(holds.size(), 1);
    }
    const std::u16string_view needle(text.utf16(), size_t(text.size()));
    const auto test = [&](int row) {
        if (row < 0 || row >= count)
            return;
        bool held;
        if (laidOut) {
            held = holds[size_t(keys->lastBase[size_t(row)])];
        } else {
            const QStringView name(entries[row]->name);
            held = std::u16string_view(name.utf16(), size_t(name.size())).find(needle) !=
                   std::u16string_view::npos;
        }
        if (held)
            rows.push_back(row);
    };
    if (among) {
        for (const int row : *among)
            test(row);
    } else {
        for (int row = 0; row < count; ++row)
            test(row);
    }
    return rows;
}

void FileDirectory::clear()
{
    entries.clear();
    sortKeys.reset();
    pathsMade.reset();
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
    const qint64 fileCount =
        fileNumReported && fileNum < std::numeric_limits<qint64>::max() ? fileNum + 1 : fileNum;
    qint64 shown;
    if (state == JobState::done) {
        finishedSize = totalSize;
        shown = numEntries;
    } else {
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
        if (state == JobState::done || state == JobState::error)
            line = stateText;
        append(QStringLiteral(" "), filesPart);
        append(QStringLiteral(", "), totalPart);
        return line;
    case JobType::transfer:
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
