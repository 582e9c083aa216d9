// The file-transfer records without a session: strict reading, the order of a listing, the
// path rules of both sides with hostile names, and selections.
#include "models/files/file_model.h"
#include "models/files/file_records.h"
#include "models/files/listing_reader.h"
#include "models/window/json_strict.h"
#include "platform/path_util.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include <limits>
#include <optional>

using namespace kv;

namespace {

// The argument order is name, type, size, time, unlike the order of the keys in the object. In
// this file type 4 stands for a file, 1 for a folder and 3 for a drive. All four keys must be
// there, since the strict reader refuses an entry without its size.
QJsonObject entryJson(const QString &name, int type, qint64 size, qint64 time)
{
    return {{"entry_type", type}, {"modified_time", time}, {"name", name}, {"size", size}};
}

// Folders "b", "A" and a drive "C:", files of every order key.
FileDirectory fixture()
{
    // The listing order matters as well as the contents. It follows none of the sort orders, so no
    // test passes because nothing was moved, and namesHoldingText_data builds its texts "txtb",
    // ":c" and "binA" from names that stand next to each other here. No two files share a size and
    // no two entries share a time, so these rows never depend on ties.
    const QJsonArray entries{
        entryJson("notes.txt", 4, 300, 50), entryJson("b", 1, 0, 10),
        entryJson("Alpha.zip", 4, 900, 20), entryJson("C:", 3, 0, 5),
        entryJson("c.bin", 4, 100, 90),     entryJson("A", 1, 0, 70),
    };
    // The path is what format() later joins names onto, giving "/home/ann/A" for the folder "A".
    return FileDirectory::fromJson(
        QJsonObject{{"id", 0}, {"path", "/home/ann"}, {"entries", entries}});
}

// Returns the names in the order the entries hold now, without sorting, so that comparing the
// result with a list checks the order itself.
QStringList entryNames(const FileDirectory &dir)
{
    QStringList out;
    for (const EntryPtr &entry : dir.entries)
        out << entry->name;
    return out;
}

// Whether the entries follow the key: folders and drives first by name, then files by the
// key (by modification time all entries together, newest first), equal keys by name;
// descending reverses each group. Names compare lower-cased.
bool inOrder(const QList<EntryPtr> &entries, SortBy sort, bool ascending)
{
    // The extension is the lower-cased text after the last dot, so "Alpha.zip" gives "zip". A name
    // without a dot counts as its own extension.
    const auto extension = [](const Entry &e) {
        const QString lower = e.name.toLower();
        const qsizetype dot = lower.lastIndexOf(u'.');
        return dot < 0 ? lower : lower.mid(dot + 1);
    };
    // Whether a may come before b in an ascending order of their group.
    const auto before = [&](const Entry &a, const Entry &b) {
        // The comparison is "not after" rather than "before", so two names equal but for case pass
        // either way round. This check therefore says nothing of how such ties are ordered;
        // orderOfALargeListing looks at that separately.
        const bool byName = a.name.toLower() <= b.name.toLower();
        if (sort == SortBy::modified)
            return a.modifiedTime > b.modifiedTime || (a.modifiedTime == b.modifiedTime && byName);
        // Folders and drives go by name whatever the key, except under modified, which was dealt
        // with above. Their sizes and extensions are never compared.
        if (!a.isFile() || sort == SortBy::name)
            return byName;
        if (sort == SortBy::size)
            return a.size > b.size || (a.size == b.size && byName);
        const QString x = extension(a), y = extension(b);
        return x < y || (x == y && byName);
    };
    // Comparing neighbours is enough, because the rule is transitive within a group. A list of no
    // entries or of one has no neighbours and counts as ordered.
    for (qsizetype i = 1; i < entries.size(); ++i) {
        const Entry &a = *entries[i - 1];
        const Entry &b = *entries[i];
        // Where the kind changes, only the direction of the change counts: folder to file is the
        // one allowed boundary, in ascending and descending order alike, and the two entries are
        // not compared by key. Under modified there are no groups, so each pair goes on to the
        // comparison.
        if (sort != SortBy::modified && a.isFile() != b.isFile()) {
            if (a.isFile())
                return false; // a file before a folder
            continue;
        }
        // Descending asks the same question with the two entries swapped. For sizes 100 then 300,
        // before(b, a) tests 300 > 100 and accepts the pair.
        if (!(ascending ? before(a, b) : before(b, a)))
            return false;
    }
    return true;
}

// The order of a listing, written plainly: each name ranks by the size and time of the
// last entry of exactly that name in the listing; folders and drives first by lower-case
// name, files by the key, equal keys by lower-case name and then in listing order;
// descending reverses each group on its own.
QList<EntryPtr> referenceOrder(const QList<EntryPtr> &listing, SortBy sort, bool ascending)
{
    // Inserting a name again replaces its entry, so after the loop the hash holds the last one
    // listed. With "a.txt" listed at sizes 5, 1 and 3, all three entries rank by 3. Folders and
    // files share the hash, so a folder listed after a file of the same name also decides that
    // file's rank.
    QHash<QString, EntryPtr> lastOf;
    for (const EntryPtr &e : listing)
        lastOf.insert(e->name, e);
    const auto extension = [](const Entry &e) {
        const QString lower = e.name.toLower();
        const qsizetype dot = lower.lastIndexOf(u'.');
        return dot < 0 ? lower : lower.mid(dot + 1);
    };
    // This must be a strict "less", as std::stable_sort requires. For two entries of equal rank
    // and equal lower-case name it is false both ways round, and the stable sort then leaves them
    // in listing order.
    const auto less = [&](const EntryPtr &a, const EntryPtr &b) {
        const QString x = a->name.toLower(), y = b->name.toLower();
        // Folders skip this block unless the key is modified, and so does a sort by name; both go
        // straight to the lower-case name.
        if (sort == SortBy::modified || (a->isFile() && sort != SortBy::name)) {
            if (sort == SortBy::type && extension(*a) != extension(*b))
                return extension(*a) < extension(*b);
            // For a sort by type both values are 0. The extensions were found equal just above, so
            // the choice falls through to the name.
            const qint64 p = sort == SortBy::size       ? lastOf[a->name]->size
                             : sort == SortBy::modified ? lastOf[a->name]->modifiedTime
                                                        : 0;
            const qint64 q = sort == SortBy::size       ? lastOf[b->name]->size
                             : sort == SortBy::modified ? lastOf[b->name]->modifiedTime
                                                        : 0;
            // The greater value comes first: "ascending" means the largest or newest on top for
            // these two keys.
            if (p != q)
                return p > q;
        }
        return x < y;
    };
    QList<EntryPtr> folders, files;
    // Under modified everything goes into the second list and the first stays empty, which gives
    // one order across folders and files.
    for (const EntryPtr &e : listing)
        (sort != SortBy::modified && !e->isFile() ? folders : files) << e;
    std::stable_sort(folders.begin(), folders.end(), less);
    std::stable_sort(files.begin(), files.end(), less);
    // Reversing the sorted lists also turns ties round: entries of exactly the same name come out
    // last listed first. Sorting with a swapped comparison would keep them in listing order
    // instead, which is another result. The groups are reversed separately so that folders still
    // lead.
    if (!ascending) {
        std::reverse(folders.begin(), folders.end());
        std::reverse(files.begin(), files.end());
    }
    return folders + files;
}

// Every way of writing a name in small and capital letters, each entry of its own size and
// time.
QList<EntryPtr> caseVariants(const QString &name, int folderEvery = 0)
{
    QList<EntryPtr> out;
    // Each bit of the counter picks small or capital for one character, so n characters make 2^n
    // entries; the shift is on an int, so the name has to stay short. A character without a
    // capital wastes its bit: "abc.d" gives 32 entries but only 16 spellings, each of them twice,
    // while "abcdefghijk" gives 2048 different ones.
    const int count = 1 << name.size();
    for (int bits = 0; bits < count; ++bits) {
        auto e = std::make_shared<Entry>();
        for (qsizetype i = 0; i < name.size(); ++i)
            e->name += bits & (1 << i) ? name[i].toUpper() : name[i];
        // With folderEvery at 0 the first test already fails, so every entry is a file and there
        // is no remainder by zero. With 3 the entries 0, 3, 6 and so on become folders.
        e->entryType = folderEvery && bits % folderEvery == 0 ? 1 : 4;
        // Sizes run from 0 to 10 and times from 0 to 6, so in a list of 32 entries many values
        // repeat and the order has to fall back on names.
        e->size = (bits * 37) % 11;
        e->modifiedTime = (bits * 13) % 7;
        out << e;
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after, which then runs once per row. The class has no fields and no setup
// slots, so each test builds its own records and can be run alone.
class TestFileRecords : public QObject {
    Q_OBJECT

private slots:
    void strictDecoding_data()
    {
        // Each row holds only one entry's text; strictDecoding puts it into a listing. The column
        // ok says whether the whole listing may be read.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        const QByteArray good = R"({"entry_type":4,"modified_time":1,"name":"a","size":1024})";
        QTest::newRow("complete") << good << true;
        // A number counts by its value, not its spelling: 1024.0 is whole and accepted, while 1.5
        // further down is refused rather than cut to 1.
        QTest::newRow("size written 1024.0")
            << QByteArray(R"({"entry_type":4,"modified_time":1,"name":"a","size":1024.0})") << true;
        QTest::newRow("no size") << QByteArray(R"({"entry_type":4,"modified_time":1,"name":"a"})")
                                 << false;
        QTest::newRow("size as text")
            << QByteArray(R"({"entry_type":4,"modified_time":1,"name":"a","size":"1024"})")
            << false;
        QTest::newRow("size with a fraction")
            << QByteArray(R"({"entry_type":4,"modified_time":1,"name":"a","size":1.5})") << false;
        QTest::newRow("name as number")
            << QByteArray(R"({"entry_type":4,"modified_time":1,"name":7,"size":1})") << false;
        QTest::newRow("type as bool")
            << QByteArray(R"({"entry_type":true,"modified_time":1,"name":"a","size":1})") << false;
        // 1e30 is a whole number, but far beyond the 9.2e18 or so that a qint64 holds, so it has
        // to be refused instead of being clipped or wrapped.
        QTest::newRow("size beyond 64 bits")
            << QByteArray(R"({"entry_type":4,"modified_time":1,"name":"a","size":1e30})") << false;
    }

    // One bad entry fails the whole listing: nothing of it is used.
    void strictDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        // A good folder entry always stands before the tested one. A refused row therefore shows
        // that an entry already read does not survive a later bad one.
        const QString listing =
            QStringLiteral(R"({"id":0,"path":"/x","entries":[%1,%2]})")
                .arg(QString::fromUtf8(R"({"entry_type":1,"modified_time":0,"name":"d","size":0})"),
                     QString::fromUtf8(json));
        bool decoded = false;
        try {
            const FileDirectory dir = readListing(listing);
            // Set as soon as reading returns, so the final comparison tells "refused" from "read".
            // The size check below expects 1024, so every row that is accepted has to carry that
            // size.
            decoded = true;
            QCOMPARE(dir.entries.size(), 2);
            QCOMPARE(dir.entries[1]->size, 1024);
        } catch (const json::DecodeError &) {
        }
        QCOMPARE(decoded, ok);
    }

    // A modification time beyond what milliseconds hold is no date, never an overflow.
    void modifiedTimeLimits_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ordinary") << qint64(1'700'000'000) << true;
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << false;
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << false;
        // The limit divided by 1000 is 9223372036854775. One second more is 9223372036854776000 in
        // milliseconds, 193 above the largest qint64, so this is the first value whose conversion
        // would overflow.
        QTest::newRow("just beyond") << std::numeric_limits<qint64>::max() / 1000 + 1 << false;
    }

    void modifiedTimeLimits()
    {
        QFETCH(qint64, seconds);
        QFETCH(bool, valid);
        Entry entry;
        entry.modifiedTime = seconds;
        QCOMPARE(entry.lastModified().isValid(), valid);
        // Seconds are compared only for a valid date, since an invalid one has no meaningful time
        // to read back.
        if (valid)
            QCOMPARE(entry.lastModified().toSecsSinceEpoch(), seconds);
    }

    void strictHelpers()
    {
        // "[1]" is correct JSON of the wrong kind, while "{" on the next line is broken text. Both
        // must end in the same exception type, so that callers need to catch only one.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::parseObject("[1]"));
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::parseObject("{"));
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::parseArray("{}"));
        // The literal is 2^53 + 1, which a double cannot hold; it rounds to 9007199254740992 here
        // and again in the comparison below. The check is thus that the number comes back as it
        // was stored, not that the odd digit survives.
        const QJsonObject o{{"n", 9007199254740993.0}, {"b", false}};
        QCOMPARE(json::requireNumber(o, u"n"), 9007199254740993.0);
        QCOMPARE(json::requireBool(o, u"b"), false);
        // The key exists but holds a number. No conversion to true takes place; the wrong kind is
        // an error.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::requireBool(o, u"n"));
    }

    void order_data()
    {
        QTest::addColumn<SortBy>("sort");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("expected");
        // The names are compared without regard to case, which puts "b" between "A" and "C:". The
        // drive is sorted among the folders.
        QTest::newRow("name") << SortBy::name << true
                              << QStringList{"A", "b", "C:", "Alpha.zip", "c.bin", "notes.txt"};
        // Descending does not simply turn the whole list round: "C:", "b", "A" still stand before
        // the files, and each group is reversed within itself.
        QTest::newRow("name desc")
            << SortBy::name << false
            << QStringList{"C:", "b", "A", "notes.txt", "c.bin", "Alpha.zip"};
        // The files go by extension, bin before txt before zip, which here differs from their
        // order by name.
        QTest::newRow("type") << SortBy::type << true
                              << QStringList{"A", "b", "C:", "c.bin", "notes.txt", "Alpha.zip"};
        QTest::newRow("type desc")
            << SortBy::type << false
            << QStringList{"C:", "b", "A", "Alpha.zip", "notes.txt", "c.bin"};
        QTest::newRow("size: largest first")
            << SortBy::size << true
            << QStringList{"A", "b", "C:", "Alpha.zip", "notes.txt", "c.bin"};
        QTest::newRow("size desc")
            << SortBy::size << false
            << QStringList{"C:", "b", "A", "c.bin", "notes.txt", "Alpha.zip"};
        // The times are 90, 70, 50, 20, 10 and 5, so the folder "A" lands between two files. This
        // is the one key under which folders do not lead.
        QTest::newRow("modified: newest first, no groups")
            << SortBy::modified << true
            << QStringList{"c.bin", "A", "notes.txt", "Alpha.zip", "b", "C:"};
        QTest::newRow("modified desc")
            << SortBy::modified << false
            << QStringList{"C:", "b", "Alpha.zip", "notes.txt", "A", "c.bin"};
    }

    void order()
    {
        QFETCH(SortBy, sort);
        QFETCH(bool, ascending);
        QFETCH(QStringList, expected);
        FileDirectory dir = fixture();
        dir.changeSortStyle(sort, ascending);
        QCOMPARE(entryNames(dir), expected);
        // A directory that was never filled must take a sort request too, in each of the eight
        // combinations, and stay empty.
        FileDirectory empty;
        empty.changeSortStyle(sort, ascending);
        QVERIFY(empty.entries.isEmpty());
    }

    // Sizes and times order by value across the whole range, negative ones included; equal
    // values go by name.
    void orderByNumbersAtTheLimits()
    {
        // Comparing by subtraction would overflow between these two values. The entry at low + 1
        // guards against comparing as doubles, in which low and low + 1 are the same number and
        // "e" and "c" would tie.
        const qint64 low = std::numeric_limits<qint64>::min();
        const qint64 high = std::numeric_limits<qint64>::max();
        FileDirectory dir;
        // The entry type is left at its default, which the expected orders need to count as a
        // file: as folders these entries would go by name when sorted by size.
        const auto add = [&dir](const char *name, qint64 size, qint64 time) {
            auto e = std::make_shared<Entry>();
            e->name = QString::fromLatin1(name);
            e->size = size;
            e->modifiedTime = time;
            dir.entries.append(e);
        };
        // "b" and "A5" tie at 5 in both size and time, and "b" is listed first. The expected
        // orders put "A5" ahead, so the tie has to be settled by lower-case name and not by
        // listing order.
        add("b", 5, 5);
        add("a", -1, -1);
        add("c", low, low);
        add("d", high, high);
        add("A5", 5, 5);
        add("e", low + 1, 0);
        dir.changeSortStyle(SortBy::size);
        QCOMPARE(entryNames(dir), (QStringList{"d", "A5", "b", "a", "e", "c"}));
        dir.changeSortStyle(SortBy::size, false);
        QCOMPARE(entryNames(dir), (QStringList{"c", "e", "a", "b", "A5", "d"}));
        // Entries "a" and "e" change places compared with the sort by size: "e" has time 0 against
        // -1, but a size next to the lowest.
        dir.changeSortStyle(SortBy::modified);
        QCOMPARE(entryNames(dir), (QStringList{"d", "A5", "b", "e", "a", "c"}));
    }

    // A large listing's paths and orders, worked on in parts side by side, its other orders
    // made on another thread ahead of time while the first ones are asked for at once: every
    // entry has its path, every order holds each entry once, in the order of its key, and
    // names equal but for case stay in listing order.
    void orderOfALargeListing()
    {
        const int count = 20000;
        const char *extensions[] = {"txt", "Bin", "zip"};
        // The listing is the same in each round, built from new entry objects. What can differ
        // between rounds is how the threads happen to run.
        for (int round = 0; round < 3; ++round) {
            FileDirectory dir;
            dir.path = QStringLiteral("/srv/big");
            QHash<const Entry *, int> listed;
            for (int i = 0; i < count; ++i) {
                auto e = std::make_shared<Entry>();
                e->entryType = i % 7 == 0 ? 1 : 4;
                // Every hundredth name once more in capitals, further on.
                const int number = i % 100 == 99 ? (i * 7919) % count - 99 : (i * 7919) % count;
                // 7919 shares no factor with 20000, so the products scatter the numbers without
                // repeating one before the capitals are brought in. For example, entry 78 is
                // "n17682.txt"; entry 10299 gives 17781 - 99 and becomes "N17682.txt". Both are
                // files, so they tie by name and the earlier one must come first.
                e->name = QStringLiteral("%1%2.%3")
                              .arg(i % 100 == 99 ? "N" : "n")
                              .arg(number)
                              .arg(extensions[i % 3]);
                // The remainders leave 1000 sizes and 500 times for 20,000 entries, so each size
                // occurs 20 times and each time 40 times. Ties thus have to be settled by name
                // throughout the listing.
                e->size = (qint64(i) * 104729) % 1000;
                e->modifiedTime = (qint64(i) * 31) % 500;
                // Remembers each object's place in the listing, since sorting rearranges
                // dir.entries itself. The plain pointers stay valid because dir.entries keeps
                // sharing ownership of the objects.
                listed.insert(e.get(), i);
                dir.entries.append(e);
            }
            const QSet<const Entry *> all = [&] {
                QSet<const Entry *> set;
                for (const EntryPtr &e : dir.entries)
                    set.insert(e.get());
                return set;
            }();
            dir.format(false, SortBy::name);
            for (const EntryPtr &e : dir.entries)
                QCOMPARE(e->path, QStringLiteral("/srv/big/") + e->name);
            // Runs while the order is still the ascending one by name, where names equal but for
            // case are neighbours. A folder and a file are not compared, as they belong to
            // different groups.
            for (qsizetype i = 1; i < dir.entries.size(); ++i) {
                const Entry &a = *dir.entries[i - 1];
                const Entry &b = *dir.entries[i];
                if (a.isFile() == b.isFile() && a.name.toLower() == b.name.toLower())
                    QVERIFY2(listed.value(&a) < listed.value(&b), qPrintable(a.name));
            }
            for (const SortBy sort : {SortBy::size, SortBy::modified, SortBy::type, SortBy::name}) {
                for (const bool ascending : {true, false}) {
                    dir.changeSortStyle(sort, ascending);
                    QSet<const Entry *> seen;
                    for (const EntryPtr &e : dir.entries)
                        seen.insert(e.get());
                    // The count and the set are needed together. The set alone would not notice an
                    // entry held twice, and the count alone would not notice one entry replaced by
                    // a second copy of another.
                    QCOMPARE(dir.entries.size(), count);
                    QVERIFY(seen == all);
                    QVERIFY2(inOrder(dir.entries, sort, ascending),
                             qPrintable(sortByText(sort) + (ascending ? " up" : " down")));
                }
            }
        }
    }

    // Orders made once are reused only for the same entries: a listing whose entries changed
    // is ordered afresh; equal names rank by the size the last of them holds.
    void orderAfterChange()
    {
        FileDirectory dir = fixture();
        // Two orders are made before the entries change, so that there is something outdated to
        // reuse by mistake.
        dir.changeSortStyle(SortBy::size);
        dir.changeSortStyle(SortBy::name);
        // One entry leaves and one is added below, so the listing has six entries before and
        // after. Comparing the number of entries would not reveal the change.
        dir.entries.removeIf([](const EntryPtr &e) { return e->name == u"Alpha.zip"; });
        auto big = std::make_shared<Entry>(
            Entry::fromJson(entryJson(QStringLiteral("zz.bin"), 4, 5000, 1)));
        dir.entries.append(big);
        dir.changeSortStyle(SortBy::size);
        QCOMPARE(entryNames(dir), (QStringList{"A", "b", "C:", "zz.bin", "notes.txt", "c.bin"}));

        auto twin = std::make_shared<Entry>(
            Entry::fromJson(entryJson(QStringLiteral("c.bin"), 4, 9000, 1)));
        // The listing now holds "c.bin" at 100 and at 9000. Both rank by the last one's 9000 and
        // so stand together ahead of "zz.bin" with 5000.
        dir.entries.append(twin);
        dir.changeSortStyle(SortBy::size);
        QCOMPARE(entryNames(dir),
                 (QStringList{"A", "b", "C:", "c.bin", "c.bin", "zz.bin", "notes.txt"}));
    }

    // Names equal but for case, and names listed more than once (as a peer may send them),
    // order as the plain rule says: by the size and time the last of each exact name holds,
    // ties by name and then in listing order.
    void orderOfEqualNames_data()
    {
        QTest::addColumn<QList<EntryPtr>>("listing");
        // Builds the entry by way of JSON, so it passes the same strict reading as a listing from
        // a peer. The name is taken as UTF-8, which the non-ASCII row needs.
        const auto entry = [](const char *name, int type, qint64 size, qint64 time) {
            return std::make_shared<Entry>(
                Entry::fromJson(entryJson(QString::fromUtf8(name), type, size, time)));
        };
        QTest::newRow("case variants") << caseVariants(QStringLiteral("abc.d"));
        QTest::newRow("case variants, some folders") << caseVariants(QStringLiteral("xy.z"), 3);
        // By size the last "a.txt" holds 3, the last "b.txt" 2 and "A.txt" 7, which gives "A.txt",
        // three times "a.txt", then twice "b.txt". Ranking each entry by its own size would put
        // the first "b.txt" with 9 on top.
        QTest::newRow("repeated names") << QList<EntryPtr>{
            entry("a.txt", 4, 5, 1), entry("b.txt", 4, 9, 2), entry("a.txt", 4, 1, 9),
            entry("A.txt", 4, 7, 3), entry("a.txt", 4, 3, 4), entry("b.txt", 4, 2, 8)};
        // The last "x" is the folder of size 0, so the file "x" ranks by 0 despite its own 50. The
        // files then follow as "X", "y", "x" by size.
        QTest::newRow("a folder and a file of one name") << QList<EntryPtr>{
            entry("x", 4, 50, 5), entry("y", 4, 10, 1), entry("x", 1, 0, 0), entry("X", 4, 20, 7)};
        QTest::newRow("repeated and case variants, non-ASCII") << QList<EntryPtr>{
            entry("Ärger", 4, 1, 1), entry("ärger", 4, 8, 3), entry("ÄRGER", 4, 4, 2),
            entry("ärger", 4, 2, 6), entry("Ärger", 4, 9, 0), entry("arger", 4, 5, 5)};
        // Every third entry is spelt "Same.bin" and every fifth is a folder. The last of each
        // spelling, entries 39 and 38, decide the ranks: by size "Same.bin" leads with 39 against
        // 38, by time "same.bin" leads with 2 against 1.
        QList<EntryPtr> same;
        for (int i = 0; i < 40; ++i)
            same << entry(i % 3 ? "same.bin" : "Same.bin", i % 5 ? 4 : 1, i, 40 - i);
        QTest::newRow("one name many times") << same;
    }
    void orderOfEqualNames()
    {
        QFETCH(QList<EntryPtr>, listing);
        for (const SortBy sort : {SortBy::name, SortBy::type, SortBy::modified, SortBy::size}) {
            for (const bool ascending : {true, false}) {
                // A new directory for each combination, so no order made for an earlier one can be
                // reused and every sort starts from the listing order.
                FileDirectory dir;
                dir.entries = listing;
                dir.changeSortStyle(sort, ascending);
                // The lists hold shared pointers, so this compares the objects themselves. Two
                // entries of the same name in exchanged places fail here, though their names would
                // read the same.
                QVERIFY2(dir.entries == referenceOrder(listing, sort, ascending),
                         qPrintable(sortByText(sort) + (ascending ? " up" : " down")));
            }
        }
    }

    // Equal names are looked at once each, however many share a name or a lower-case name:
    // the last of each name comes from one pass, not from comparing every pair.
    void equalNamesAreLookedAtOnce_data()
    {
        // The rows cover the two ways names can coincide: 2048 different names with one lower-case
        // form, and 4000 entries that share just two exact names.
        QTest::addColumn<QStringList>("names");
        QStringList variants;
        for (const EntryPtr &e : caseVariants(QStringLiteral("abcdefghijk")))
            variants << e->name;
        QTest::newRow("2048 case variants") << variants;
        QStringList repeated;
        for (int i = 0; i < 4000; ++i)
            repeated << (i % 7 ? QStringLiteral("same name") : QStringLiteral("other"));
        QTest::newRow("4000 repeated names") << repeated;
    }
    void equalNamesAreLookedAtOnce()
    {
        QFETCH(QStringList, names);
        std::vector<int> indexes;
        for (int i = 0; i < names.size(); ++i)
            indexes.push_back(i);
        // Counts how often a name is asked for. Exactly one request per entry is required;
        // comparing every pair of 4000 names would take about eight million.
        qsizetype looks = 0;
        // The callback hands out views into names, so that list must not change until the call
        // returns. The result holds, for each position, the index of the last entry with exactly
        // that name.
        const std::vector<int> last = lastOfSameName(indexes, [&](int i) {
            ++looks;
            return QStringView(names[i]);
        });
        QCOMPARE(looks, names.size());
        // Works out the same answer plainly: a later insert replaces the earlier index, so each
        // name ends up with its last one. In the repeated row "same name" ends at 3999 and "other"
        // at 3997.
        QHash<QString, int> expected;
        for (int i = 0; i < names.size(); ++i)
            expected.insert(names[i], i);
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(last[size_t(i)], expected.value(names[i]));
    }

    // A name holds a text that lies inside it, never one across two names: the same whether
    // the listing is searched as ordered (its names laid out together) or entry by entry.
    void namesHoldingText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // in the name order
        // The search minds case, unlike sorting: "A" finds neither "notes.txt" nor anything else
        // that only holds a small a, and "b" in the next row finds no capital.
        QTest::newRow("one character") << "A" << QStringList{"A", "Alpha.zip"};
        QTest::newRow("case kept") << "b" << QStringList{"b", "c.bin"};
        QTest::newRow("in many") << "." << QStringList{"Alpha.zip", "c.bin", "notes.txt"};
        QTest::newRow("a whole name") << "notes.txt" << QStringList{"notes.txt"};
        // The names lie as "notes.txt", "b", "Alpha.zip", "C:", "c.bin", "A".
        QTest::newRow("across two names") << "txtb" << QStringList{};
        QTest::newRow("across, one character each side") << ":c" << QStringList{};
        QTest::newRow("across at the end") << "binA" << QStringList{};
        QTest::newRow("longer than any name") << "notes.txtbAlpha" << QStringList{};
        QTest::newRow("a name's end") << "zip" << QStringList{"Alpha.zip"};
    }

    void namesHoldingText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        FileDirectory ordered = fixture();
        ordered.changeSortStyle(SortBy::name);
        FileDirectory plain;
        // The second directory gets the same entries in the same order but was never sorted
        // itself, so it takes the entry-by-entry way. Row numbers refer to the present order of
        // entries, so both must give the same names in the same sequence.
        plain.entries = ordered.entries;
        for (const FileDirectory *dir : {&ordered, &plain}) {
            QStringList names;
            for (const int row : dir->rowsHolding(text))
                names << dir->entries[row]->name;
            QCOMPARE(names, expected);
        }
        // Among some rows only: those holding "b" that also hold "i".
        const std::vector<int> withB = ordered.rowsHolding(u"b");
        // The second argument limits the search to rows found earlier. "Alpha.zip" also holds an
        // "i" but no "b", so it must not come back.
        const std::vector<int> both = ordered.rowsHolding(u"i", &withB);
        QCOMPARE(both.size(), size_t(1));
        QCOMPARE(ordered.entries[both.front()]->name, QStringLiteral("c.bin"));
    }

    // Formatting joins paths by the side's rules and always sorts ascending.
    void format()
    {
        FileDirectory dir = fixture();
        // The sort is by size, yet the folder "A" comes first, since folders lead and go by name.
        dir.format(false, SortBy::size);
        QCOMPARE(entryNames(dir).first(), QStringLiteral("A"));
        QCOMPARE(dir.entries.first()->path, QStringLiteral("/home/ann/A"));
        // Changing the folder's path has to make the next format() join all paths anew, this time
        // with backslashes. Keeping the earlier ones would leave "/home/ann/A" here.
        dir.path = QStringLiteral("C:\\Users");
        dir.format(true);
        QCOMPARE(dir.entries.first()->path, QStringLiteral("C:\\Users\\A"));
        // Paths are not made again for the same folder, but an entry added since gets one.
        dir.entries.append(std::make_shared<Entry>(
            Entry::fromJson(entryJson(QStringLiteral("new.txt"), 4, 1, 1))));
        dir.format(true, SortBy::name);
        QCOMPARE(dir.entries[entryNames(dir).indexOf("new.txt")]->path,
                 QStringLiteral("C:\\Users\\new.txt"));
    }

    // The one-pass reader of listing texts agrees with the document reader on every text:
    // both refuse it, or both read the same listing.
    void listingReadersAgree_data()
    {
        // The rows carry no expected outcome. Whatever the document reader makes of a text is the
        // measure, so a new row needs only the text.
        QTest::addColumn<QString>("text");
        // Wraps the given text into a listing that is otherwise complete, so that a refusal can
        // come only from the entries.
        const auto entries = [](const QString &inner) {
            return QStringLiteral(R"({"id":3,"path":"/p","entries":[%1]})").arg(inner);
        };
        const QString good =
            QStringLiteral(R"({"entry_type":4,"modified_time":7,"name":"a","size":9})");
        QTest::newRow("plain") << entries(good + "," + good);
        QTest::newRow("blanks everywhere")
            << QStringLiteral(" \t\r\n{ \"id\" : 0 ,\n\"path\":\"/\", \"entries\" : [ ] } \n");
        QTest::newRow("escapes in a name")
            << entries(QStringLiteral("{\"entry_type\":4,\"modified_time\":7,\"name\":"
                                      "\"a\\u0041\\n\\\"\\\\\\/b\\ud83d\\ude00\\t\",\"size\":9}"));
        QTest::newRow("lone surrogate escape") << entries(QStringLiteral(
            "{\"entry_type\":4,\"modified_time\":7,\"name\":\"x\\ud800y\",\"size\":9}"));
        QTest::newRow("non-ASCII name")
            << entries(QStringLiteral("{\"entry_type\":4,\"modified_time\":7,\"name\":"
                                      "\"r\u00e9sum\u00e9 \u6587\",\"size\":9}"));
        // Keys the listing does not know appear both beside the entries and inside one, with
        // lists, objects and null nested in them. The one-pass reader has to step over each value
        // whole to find the next key.
        QTest::newRow("unknown keys of every kind") << QStringLiteral(
            R"({"x":{"y":[1,-2.5e-3,{"z":null}],"w":true},"id":0,"v":false,"path":"/","entries":[{"q":[[]],"entry_type":1,"modified_time":0,"name":"d","size":0,"r":"s"}]})");
        // The first "name" and the first "size" are of the wrong kind, but later ones replace
        // them. A reader working in one pass therefore cannot refuse the entry at the first bad
        // value; it must wait to see whether the key comes again.
        QTest::newRow("key given twice: the last counts") << entries(QStringLiteral(
            R"({"entry_type":4,"modified_time":7,"name":1,"name":"b","size":"x","size":3})"));
        QTest::newRow("entries given twice")
            << QStringLiteral(R"({"id":0,"path":"/","entries":[1],"entries":[]})");
        QTest::newRow("entries given twice, the last no list")
            << QStringLiteral(R"({"id":0,"path":"/","entries":[],"entries":{}})");
        QTest::newRow("numbers written as floats") << entries(
            QStringLiteral(R"({"entry_type":4.0,"modified_time":1e3,"name":"a","size":-0})"));
        QTest::newRow("largest integers") << entries(QStringLiteral(
            R"({"entry_type":4,"modified_time":9223372036854775807,"name":"a","size":-9223372036854775808})"));
        QTest::newRow("integer beyond 64 bits") << entries(QStringLiteral(
            R"({"entry_type":4,"modified_time":9223372036854775808,"name":"a","size":1})"));
        QTest::newRow("number beyond a double, unknown key")
            << QStringLiteral(R"({"id":0,"path":"/","entries":[],"x":1e400})");
        QTest::newRow("leading zero") << QStringLiteral(R"({"id":01,"path":"/","entries":[]})");
        QTest::newRow("bare fraction") << QStringLiteral(R"({"id":.5,"path":"/","entries":[]})");
        QTest::newRow("bare fraction, integral")
            << QStringLiteral(R"({"id":-.0e1,"path":"/","entries":[]})");
        QTest::newRow("point alone") << QStringLiteral(R"({"id":.,"path":"/","entries":[]})");
        QTest::newRow("tiny number")
            << QStringLiteral(R"({"id":0,"path":"/","entries":[],"x":1e-400})");
        QTest::newRow("dot without digits")
            << QStringLiteral(R"({"id":1.,"path":"/","entries":[]})");
        QTest::newRow("exponent without digits")
            << QStringLiteral(R"({"id":1e,"path":"/","entries":[]})");
        QTest::newRow("exponent sign without digits")
            << QStringLiteral(R"({"id":1e+,"path":"/","entries":[]})");
        QTest::newRow("minus alone") << QStringLiteral(R"({"id":-,"path":"/","entries":[]})");
        QTest::newRow("fraction and exponent")
            << QStringLiteral(R"({"id":12.50e-1,"path":"/","entries":[],"x":-0.0E+2})");
        // The first number is 2^63 - 1024, the largest double below 2^63. The second is 2^63 -
        // 513, which would round to that same double, so a reader that passes integers through a
        // double would give a different size from one that keeps them exact.
        QTest::newRow("just below 2^63 as a double") << entries(QStringLiteral(
            R"({"entry_type":4,"modified_time":9223372036854774784,"name":"a","size":9223372036854775295})"));
        QTest::newRow("plus sign") << QStringLiteral(R"({"id":+1,"path":"/","entries":[]})");
        // 4294967296 is 2^32, which becomes 0 when cut to 32 bits. Both readers must treat the
        // value alike instead of one of them quietly wrapping it.
        QTest::newRow("entry type beyond int") << entries(
            QStringLiteral(R"({"entry_type":4294967296,"modified_time":7,"name":"a","size":9})"));
        QTest::newRow("entry not an object") << entries(QStringLiteral("1"));
        // The two readers can meet these errors in a different order, one checking the text as a
        // whole first and the other reaching the empty entry first. Either way the result must be
        // a refusal by DecodeError.
        QTest::newRow("bad entry, then a syntax error")
            << QStringLiteral(R"({"id":0,"path":"/","entries":[{}],)");
        QTest::newRow("missing path") << QStringLiteral(R"({"id":0,"entries":[]})");
        QTest::newRow("id as text") << QStringLiteral(R"({"id":"0","path":"/","entries":[]})");
        QTest::newRow("empty object") << QStringLiteral("{}");
        QTest::newRow("empty text") << QString();
        QTest::newRow("top-level list") << QStringLiteral("[]");
        QTest::newRow("text after the object") << entries(good) + QStringLiteral(" x");
        QTest::newRow("two objects") << entries(good) + entries(good);
        QTest::newRow("trailing comma in a list") << entries(good + ",");
        QTest::newRow("trailing comma in an object")
            << QStringLiteral(R"({"id":0,"path":"/","entries":[],})");
        QTest::newRow("control character in a name")
            << entries(QStringLiteral(R"({"entry_type":4,"modified_time":7,"name":"a)") + QChar(1) +
                       QStringLiteral(R"(b","size":9})"));
        QTest::newRow("unknown escape") << entries(QStringLiteral(
            "{\"entry_type\":4,\"modified_time\":7,\"name\":\"a\\x41\",\"size\":9}"));
        QTest::newRow("escaped non-ASCII character")
            << entries(QStringLiteral("{\"entry_type\":4,\"modified_time\":7,\"name\":\"a\\\u00e9\",\"size\":9}"));
        QTest::newRow("short unicode escape") << entries(QStringLiteral(
            "{\"entry_type\":4,\"modified_time\":7,\"name\":\"a\\u41\",\"size\":9}"));
        QTest::newRow("unterminated name")
            << QStringLiteral("{\"id\":0,\"path\":\"/\",\"entries\":[{\"name\":\"abc");
        QTest::newRow("single quotes") << QStringLiteral(R"({'id':0,"path":"/","entries":[]})");
        QTest::newRow("misspelt literal")
            << QStringLiteral(R"({"id":0,"path":"/","entries":[],"x":tru})");
        // 2000 lists inside one another under an unknown key. The one-pass reader has to come to
        // the same verdict on such depth as the document reader, even though it has no use for the
        // value.
        QTest::newRow("deep nesting")
            << QStringLiteral(R"({"id":0,"path":"/","entries":[],"x":%1%2})")
                   .arg(QString(2000, u'['), QString(2000, u']'));
    }

    void listingReadersAgree()
    {
        QFETCH(QString, text);
        // An empty optional stands for a refusal. Only DecodeError is caught, so any other
        // exception from either reader fails the test.
        std::optional<FileDirectory> byDocument;
        std::optional<FileDirectory> oneByOne;
        try {
            byDocument = FileDirectory::fromJson(json::parseObject(text));
        } catch (const json::DecodeError &) {
        }
        try {
            oneByOne = readListing(text);
        } catch (const json::DecodeError &) {
        }
        // Agreement on refusal is settled first. If just one reader accepted, this line ends the
        // test, so below both hold a value whenever byDocument does.
        QCOMPARE(oneByOne.has_value(), byDocument.has_value());
        if (!byDocument)
            return;
        QCOMPARE(oneByOne->id, byDocument->id);
        QCOMPARE(oneByOne->path, byDocument->path);
        // Equal sizes have to be established before the loop, which uses one index for both lists.
        QCOMPARE(oneByOne->entries.size(), byDocument->entries.size());
        for (qsizetype i = 0; i < byDocument->entries.size(); ++i) {
            const Entry &a = *oneByOne->entries[i];
            const Entry &b = *byDocument->entries[i];
            QCOMPARE(a.entryType, b.entryType);
            QCOMPARE(a.modifiedTime, b.modifiedTime);
            QCOMPARE(a.name, b.name);
            QCOMPARE(a.size, b.size);
        }
    }

    void pathRules_data()
    {
        // The column op chooses the function. For dirname and split the second argument is not
        // used and stays empty.
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("expected");
        QTest::newRow("posix join") << false << "join"
                                    << "/home/ann"
                                    << "x"
                                    << "/home/ann/x";
        QTest::newRow("posix join root") << false << "join"
                                         << "/"
                                         << "x"
                                         << "/x";
        // An absolute second part replaces the first altogether. Joining is therefore not enough
        // to keep a foreign name inside a folder; the checks in names() exist besides it.
        QTest::newRow("posix join absolute") << false << "join"
                                             << "/a"
                                             << "/b"
                                             << "/b";
        QTest::newRow("posix join empty") << false << "join"
                                          << ""
                                          << "x"
                                          << "x";
        QTest::newRow("win join") << true << "join"
                                  << "C:\\Users"
                                  << "x"
                                  << "C:\\Users\\x";
        QTest::newRow("win join drive") << true << "join"
                                        << "/"
                                        << "D:"
                                        << "D:";
        QTest::newRow("posix dirname") << false << "dirname"
                                       << "/a/b/"
                                       << ""
                                       << "/a";
        QTest::newRow("posix dirname top") << false << "dirname"
                                           << "/a"
                                           << ""
                                           << "/";
        QTest::newRow("posix dirname root") << false << "dirname"
                                            << "/"
                                            << ""
                                            << "/";
        QTest::newRow("posix dirname relative") << false << "dirname"
                                                << "a"
                                                << ""
                                                << ".";
        QTest::newRow("win dirname") << true << "dirname"
                                     << "C:\\a\\b"
                                     << ""
                                     << "C:\\a";
        QTest::newRow("win dirname top") << true << "dirname"
                                         << "C:\\a"
                                         << ""
                                         << "C:\\";
        // The parent of a root is the root itself, on both kinds of system, so code going upwards
        // has to stop when the path no longer changes.
        QTest::newRow("win dirname drive root") << true << "dirname"
                                                << "C:\\"
                                                << ""
                                                << "C:\\";
        // The part that remains keeps its own separators; it is not rewritten with backslashes.
        QTest::newRow("win dirname mixed") << true << "dirname"
                                           << "C:/a/b"
                                           << ""
                                           << "C:/a";
        // For a network path the server and share together act as the root, so going up from a
        // folder in the share stops there.
        QTest::newRow("win dirname unc") << true << "dirname"
                                         << "\\\\srv\\share\\x"
                                         << ""
                                         << "\\\\srv\\share\\";
        // The root is a piece of its own, and the doubled and trailing slashes produce no empty
        // pieces.
        QTest::newRow("posix split") << false << "split"
                                     << "/a//b/"
                                     << ""
                                     << "/|a|b";
        QTest::newRow("win split") << true << "split"
                                   << "c:/a\\b"
                                   << ""
                                   << "c:\\|a|b";
        QTest::newRow("posix relative") << false << "relative"
                                        << "/a/b/c"
                                        << "/a"
                                        << "b/c";
        QTest::newRow("posix relative up") << false << "relative"
                                           << "/a/x"
                                           << "/a/b"
                                           << "../x";
        // Windows paths are compared without regard to case, so "C:\\A" and "c:\\a" are the same
        // base.
        QTest::newRow("win relative case") << true << "relative"
                                           << "C:\\A\\b"
                                           << "c:\\a"
                                           << "b";
        QTest::newRow("win relative other drive") << true << "relative"
                                                  << "D:\\a"
                                                  << "C:\\a"
                                                  << "<none>";
    }

    void pathRules()
    {
        QFETCH(bool, windows);
        QFETCH(QString, op);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, expected);
        QString got;
        if (op == u"join")
            got = PathUtil::join(a, b, windows);
        else if (op == u"dirname")
            got = PathUtil::dirname(a, windows);
        else if (op == u"split")
            got = PathUtil::split(a, windows).join(u'|');
        else
            got = PathUtil::relative(a, b, windows).value_or(QStringLiteral("<none>"));
        QCOMPARE(got, expected);
    }

    void names_data()
    {
        // Valid and safe are separate questions and neither implies the other: "why?" is not valid
        // on Windows yet may be joined there, while "a\\b" is valid on POSIX yet may not be
        // joined.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("validPosix");
        QTest::addColumn<bool>("validWindows");
        // May be joined onto a directory of a POSIX side, of a Windows side.
        QTest::addColumn<bool>("safePosix");
        QTest::addColumn<bool>("safeWindows");
        QTest::newRow("plain") << "report.pdf" << true << true << true << true;
        QTest::newRow("colon") << "a:b" << true << false << true << false;
        QTest::newRow("drive") << "C:" << true << false << true << false;
        QTest::newRow("drive relative") << "C:x" << true << false << true << false;
        QTest::newRow("empty") << "" << false << false << false << false;
        QTest::newRow("dot") << "." << false << false << false << false;
        QTest::newRow("dot dot") << ".." << false << false << false << false;
        // Windows drops dots and spaces at the end of a name, so "..." and ".. " could turn into
        // another name there. They are refused for joining on that side only.
        QTest::newRow("three dots") << "..." << true << true << true << false;
        QTest::newRow("dot dot space") << ".. " << true << true << true << false;
        QTest::newRow("slash") << "a/b" << false << false << false << false;
        QTest::newRow("climbing") << "../../etc/passwd" << false << false << false << false;
        QTest::newRow("backslash") << "a\\b" << true << false << false << false;
        // Put together from pieces because a plain C string would end at the zero character and
        // leave just "a".
        QTest::newRow("nul") << QString("a") + QChar(0) + "b" << false << false << false << false;
        QTest::newRow("question") << "why?" << true << false << true << true;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, validPosix);
        QFETCH(bool, validWindows);
        QFETCH(bool, safePosix);
        QFETCH(bool, safeWindows);
        QCOMPARE(PathUtil::validName(name, false), validPosix);
        QCOMPARE(PathUtil::validName(name, true), validWindows);
        QCOMPARE(PathUtil::safeEntryName(name, false), safePosix);
        QCOMPARE(PathUtil::safeEntryName(name, true), safeWindows);
    }

    // A mapped path always stays under the destination; a removal's listing may name the
    // files of subfolders, never a path out of the folder.
    void otherSidePath_data()
    {
        QTest::addColumn<QString>("sourcePath");
        QTest::addColumn<bool>("sourceWindows");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nested") << "/home/ann/docs/a/b" << false << "C:\\dst\\docs\\a\\b";
        QTest::newRow("climbing") << "/home/ann/docs/../../etc" << false << "<none>";
        QTest::newRow("outside") << "/etc/x" << false << "<none>";
        // The base has no path below itself to carry over, so it gives no result instead of the
        // bare destination.
        QTest::newRow("the base itself") << "/home/ann" << false << "<none>";
        // On the POSIX side this is one odd file name, but on the Windows destination its
        // backslashes would separate folders and the ".." parts would climb out.
        QTest::newRow("backslash name") << "/home/ann/a\\..\\..\\x" << false << "<none>";
        QTest::newRow("drive name") << "/home/ann/C:x" << false << "<none>";
        QTest::newRow("windows source") << "C:\\Users\\ann\\x" << true << "<win>";
    }

    void otherSidePath()
    {
        QFETCH(QString, sourcePath);
        QFETCH(bool, sourceWindows);
        QFETCH(QString, expected);
        // The Windows base is in small letters while the source path has capitals, so that row
        // also checks that the base is matched without regard to case.
        const QString base = sourceWindows ? "c:\\users\\ann" : "/home/ann";
        const std::optional<QString> got =
            PathUtil::getOtherSidePath(base, sourcePath, sourceWindows, "C:\\dst", true);
        if (expected == u"<win>")
            QCOMPARE(got, std::optional<QString>("C:\\dst\\x"));
        else
            QCOMPARE(got.value_or("<none>"), expected);
        // The checks from here on do not depend on the row and simply repeat for each one.
        QVERIFY(PathUtil::safeRelativePath("sub/dir/file.txt", false));
        QVERIFY(!PathUtil::safeRelativePath("sub/../../x", false));
        QVERIFY(!PathUtil::safeRelativePath("/etc/passwd", false));
        QVERIFY(!PathUtil::safeRelativePath("C:\\x", true));
        QVERIFY(!PathUtil::safeRelativePath("sub\\C:x", true));
        QVERIFY(PathUtil::isWithin("/home/ann/docs/e1", "/home/ann/docs", false));
        // A folder counts as lying within itself. The last check shows that whole path parts are
        // compared: "docsx" merely begins with the same letters as "docs".
        QVERIFY(PathUtil::isWithin("C:\\Docs", "c:\\docs", true));
        QVERIFY(!PathUtil::isWithin("/home/ann/docs/../beside", "/home/ann/docs", false));
        QVERIFY(!PathUtil::isWithin("/home/ann/docsx", "/home/ann/docs", false));
    }

    // Drives are not added one by one but are by selectAll; 100,000 entries select, then
    // deselect one by one, in linear time (a quadratic selection takes minutes here).
    void selection()
    {
        SelectedItems selection(true);
        auto drive = std::make_shared<Entry>();
        drive->entryType = 3;
        // A drive is passed over without an error, leaving the selection empty.
        selection.add(drive);
        QVERIFY(selection.items().isEmpty());
        QVERIFY(!selection.valid());
        selection.selectAll({drive});
        QCOMPARE(selection.items().size(), 1);
        // The drive now counts as an item, but a selection of nothing else is still not valid.
        QVERIFY(!selection.valid());
        auto a = std::make_shared<Entry>(), twin = std::make_shared<Entry>();
        // The drive from selectAll is still held, so the count of 3 below is the drive, one "a"
        // and the twin. Items are told apart by object: adding the same one again changes nothing,
        // while another with an equal path counts.
        selection.add(a);
        selection.add(a);
        selection.add(twin); // another object with the same (empty) path
        QCOMPARE(selection.items().size(), 3);
        QVERIFY(selection.valid());

        QList<EntryPtr> many;
        for (int i = 0; i < 100000; ++i)
            many.append(std::make_shared<Entry>());
        QElapsedTimer timer;
        timer.start();
        // selectAll replaces what was selected and addAll then finds each entry already there.
        // Together they must leave exactly 100,000; keeping the three earlier items or adding
        // twice would show in the count.
        selection.selectAll(many);
        selection.addAll(many);
        for (int i = 0; i < many.size(); i += 2)
            QVERIFY(selection.contains(many[i]));
        QCOMPARE(selection.items().size(), 100000);
        // The time covers both selections and the 50,000 lookups. Searching a list for each entry
        // would need billions of comparisons, so the limit of five seconds leaves ample room for a
        // slow machine.
        QVERIFY2(timer.elapsed() < 5000, "selecting 100,000 entries is not linear");
    }
};

// Starts the tests with a core application only, so no display is needed; nothing here creates a
// widget.
QTEST_GUILESS_MAIN(TestFileRecords)
#include "test_file_records.moc"
