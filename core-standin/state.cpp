/*
 * Keeps the program's settings, identity and peer records in memory for its threads and mirrors
 * them to one JSON file that several processes may write. Reads and writes act on the copy in
 * memory under a mutex, loading the file on first use; a background thread saves changes after a
 * short wait and takes in what other processes saved. Conflicts are settled by a three-way merge
 * against the file's content as last seen. Where a thread needs both locks of the store,
 * cycleMutex is taken before mutex, and mutex is released during the file work of a save. The
 * remaining functions derive option values, peer records and event texts from a state passed to
 * them, and keep per-session memory apart from the saved state.
 */
#include "state.h"

#include "paths.h"
#include "scenario.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <QRegularExpression>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace standin {

// --- Clock ------------------------------------------------------------------------------

namespace {

// The replaceable time source and its lock: setClock may run on one thread while another asks for
// the time.
struct ClockHolder {
    std::mutex mutex;
    std::function<qint64()> clock;
};

// Allocated once and not deleted, so that a thread still running while statics are torn down can
// ask for the time.
ClockHolder &clockHolder()
{
    static ClockHolder *h = new ClockHolder;
    return *h;
}

} // namespace

qint64 nowMs()
{
    // The function is copied under the lock and called after its release, so a clock that is slow,
    // or itself calls setClock, cannot deadlock here.
    std::function<qint64()> clock;
    {
        std::lock_guard lock(clockHolder().mutex);
        clock = clockHolder().clock;
    }
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

// An empty function brings the system time back, since nowMs tests for it.
void setClock(std::function<qint64()> clock)
{
    std::lock_guard lock(clockHolder().mutex);
    clockHolder().clock = std::move(clock);
}

// --- JSON form of the state -------------------------------------------------------------

namespace {

QJsonObject mapToJson(const OptionMap &map)
{
    QJsonObject o;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// A value that is absent or no object gives an empty map, and members that are not strings are
// dropped: {"a": "1", "b": 2} loads as a alone.
OptionMap mapFromJson(const QJsonValue &value)
{
    OptionMap map;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.value().isString())
            map.insert(it.key(), it.value().toString());
    }
    return map;
}

// Keeps order and duplicates. As with maps, a value that is no array gives an empty list and
// entries that are not strings are skipped.
QStringList listFromJson(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &v : value.toArray()) {
        if (v.isString())
            list.append(v.toString());
    }
    return list;
}

} // namespace

// The member names must match those in fromJson. A field added to only one of the two would be
// lost at the next save and load.
QJsonObject StateData::toJson() const
{
    QJsonObject id{
        {QStringLiteral("id"), identity.id},
        {QStringLiteral("uuid"), identity.uuid},
        {QStringLiteral("temporaryPassword"), identity.temporaryPassword},
        {QStringLiteral("permanentPassword"), identity.permanentPassword},
        {QStringLiteral("unlockPin"), identity.unlockPin},
        {QStringLiteral("totpSecret"), identity.totpSecret},
        {QStringLiteral("botToken"), identity.botToken},
        {QStringLiteral("trustedDevices"), identity.trustedDevices},
        {QStringLiteral("fingerprint"), identity.fingerprint},
    };
    // The generation is written as text so that all 64 bits survive; a double could not hold large
    // values exactly.
    return QJsonObject{
        {QStringLiteral("format"), 1},
        {QStringLiteral("generation"), QString::number(generation)},
        {QStringLiteral("options"), mapToJson(options)},
        {QStringLiteral("localOptions"), mapToJson(localOptions)},
        {QStringLiteral("localUiOptions"), mapToJson(localUiOptions)},
        {QStringLiteral("userDefaults"), mapToJson(userDefaults)},
        {QStringLiteral("misc"), mapToJson(misc)},
        {QStringLiteral("peers"), peers},
        {QStringLiteral("recent"), QJsonArray::fromStringList(recent)},
        {QStringLiteral("favs"), QJsonArray::fromStringList(favs)},
        {QStringLiteral("lan"), lan},
        {QStringLiteral("newStoredPeers"), QJsonArray::fromStringList(newStoredPeers)},
        {QStringLiteral("lastRemoteId"), lastRemoteId},
        {QStringLiteral("abCache"), abCache},
        {QStringLiteral("groupCache"), groupCache},
        {QStringLiteral("socks"), QJsonArray::fromStringList(socks)},
        {QStringLiteral("identity"), id},
    };
}

// Tolerates a partial file: an absent member, or one of the wrong type, becomes an empty value,
// and an unreadable generation becomes 0. Only text that is no JSON object at all is refused, and
// that happens earlier, in loadFile.
StateData StateData::fromJson(const QJsonObject &json)
{
    StateData d;
    d.generation = json.value(QStringLiteral("generation")).toString().toULongLong();
    d.options = mapFromJson(json.value(QStringLiteral("options")));
    d.localOptions = mapFromJson(json.value(QStringLiteral("localOptions")));
    d.localUiOptions = mapFromJson(json.value(QStringLiteral("localUiOptions")));
    d.userDefaults = mapFromJson(json.value(QStringLiteral("userDefaults")));
    d.misc = mapFromJson(json.value(QStringLiteral("misc")));
    d.peers = json.value(QStringLiteral("peers")).toObject();
    d.recent = listFromJson(json.value(QStringLiteral("recent")));
    d.favs = listFromJson(json.value(QStringLiteral("favs")));
    d.lan = json.value(QStringLiteral("lan")).toArray();
    d.newStoredPeers = listFromJson(json.value(QStringLiteral("newStoredPeers")));
    d.lastRemoteId = json.value(QStringLiteral("lastRemoteId")).toString();
    d.abCache = json.value(QStringLiteral("abCache")).toString();
    d.groupCache = json.value(QStringLiteral("groupCache")).toString();
    d.socks = listFromJson(json.value(QStringLiteral("socks")));
    const QJsonObject id = json.value(QStringLiteral("identity")).toObject();
    d.identity.id = id.value(QStringLiteral("id")).toString();
    d.identity.uuid = id.value(QStringLiteral("uuid")).toString();
    d.identity.temporaryPassword = id.value(QStringLiteral("temporaryPassword")).toString();
    d.identity.permanentPassword = id.value(QStringLiteral("permanentPassword")).toString();
    d.identity.unlockPin = id.value(QStringLiteral("unlockPin")).toString();
    d.identity.totpSecret = id.value(QStringLiteral("totpSecret")).toString();
    d.identity.botToken = id.value(QStringLiteral("botToken")).toString();
    d.identity.trustedDevices = id.value(QStringLiteral("trustedDevices")).toArray();
    d.identity.fingerprint = id.value(QStringLiteral("fingerprint")).toString();
    return d;
}

// --- Defaults ---------------------------------------------------------------------------

namespace {

// Nine digits. The upper end of bounded is exclusive, so the first digit is 1 to 9 and the number
// never starts with 0.
QString randomId()
{
    QRandomGenerator *random = QRandomGenerator::system();
    QString id = QString::number(random->bounded(1, 10));
    for (int i = 0; i < 8; ++i)
        id.append(QString::number(random->bounded(10)));
    return id;
}

// Depends on the uuid alone, so the same uuid gives the same fingerprint again. SHA-256 makes 64
// hex digits, hence 16 groups of four separated by spaces.
QString fingerprintOf(const QString &uuid)
{
    const QByteArray hex =
        QCryptographicHash::hash((uuid + QStringLiteral(":kalvenor-standin-key")).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .toUpper();
    QStringList groups;
    for (qsizetype i = 0; i < hex.size(); i += 4)
        groups.append(QString::fromLatin1(hex.mid(i, 4)));
    return groups.join(u' ');
}

// Options are stored as text, so scenario values are converted: true becomes "Y", false "N" and 30
// becomes "30". Nulls, arrays and objects are skipped. A key already in the map is overwritten.
void seedOptions(OptionMap &map, const QJsonObject &seed)
{
    for (auto it = seed.begin(); it != seed.end(); ++it) {
        if (it.value().isString())
            map.insert(it.key(), it.value().toString());
        else if (it.value().isBool())
            map.insert(it.key(), it.value().toBool() ? QStringLiteral("Y") : QStringLiteral("N"));
        else if (it.value().isDouble())
            map.insert(it.key(), QString::number(it.value().toDouble()));
    }
}

// Builds the state of a first start from the scenario, with random values where it gives none.
// ensureLoaded calls this with the store's mutex held, so it works on a plain StateData; going
// through State from here would lock that mutex a second time.
StateData defaults()
{
    StateData d;
    const QJsonObject initial = scenarioObject(u"initial");
    seedOptions(d.options, initial.value(QStringLiteral("options")).toObject());
    seedOptions(d.localOptions, initial.value(QStringLiteral("localOptions")).toObject());
    seedOptions(d.localUiOptions, initial.value(QStringLiteral("localUiOptions")).toObject());
    seedOptions(d.userDefaults, initial.value(QStringLiteral("userDefaults")).toObject());

    d.identity.id = scenarioText(u"identity.id", randomId());
    d.identity.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    d.identity.fingerprint = fingerprintOf(d.identity.uuid);
    // Reads the length and the digits-only choice from the options, so these must be seeded
    // before.
    d.identity.temporaryPassword = makeTemporaryPassword(d.options);
    d.identity.permanentPassword = scenarioText(u"identity.presetPermanentPassword");
    d.identity.trustedDevices = scenarioArray(u"identity.trustedDevices");

    // Seeded peers: the first of the list is the most recent.
    const QJsonArray recent = scenarioArray(u"peers.recent");
    // Walks backwards because storePeer puts each id at the front: a list a, b, c is stored as c,
    // b, a and ends as a, b, c. If an id occurs twice, its first place in the list wins.
    for (qsizetype i = recent.size() - 1; i >= 0; --i) {
        const QJsonObject p = recent.at(i).toObject();
        const QString id = p.value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            continue;
        storePeer(d, id, p);
        // storePeer ignores this field; the alias lives among the peer's options, where peerJson
        // looks for it.
        if (p.contains(QStringLiteral("alias")))
            setPeerOption(d, id, QStringLiteral("alias"),
                          p.value(QStringLiteral("alias")).toString());
        // Accepts the text "true" as well as the boolean, and stores the "Y" that peerJson
        // compares with.
        if (p.value(QStringLiteral("forceAlwaysRelay")).toString() == u"true" ||
            p.value(QStringLiteral("forceAlwaysRelay")).toBool())
            setPeerOption(d, id, QStringLiteral("force-always-relay"), QStringLiteral("Y"));
    }
    // storePeer has noted each seeded id as newly stored; peers present from the start are not to
    // be reported as new.
    d.newStoredPeers.clear();
    // value(0) gives an empty string when no peer was seeded.
    d.lastRemoteId = d.recent.value(0);
    for (const QJsonValue &v : scenarioArray(u"peers.favs")) {
        if (v.isString() && !d.favs.contains(v.toString()))
            d.favs.append(v.toString());
    }
    return d;
}

// --- Merging ----------------------------------------------------------------------------
//
// Three-way merges: what this process changed since it last saw the file (mine against
// base) wins, everything else is taken from the file (theirs). Maps merge key by key, the
// peer records peer by peer, lists and texts as whole values.

template <typename T> T pick(const T &base, const T &mine, const T &theirs)
{
    // Base "a", mine "a", theirs "b" gives "b"; with mine "c" the result is "c", whatever theirs
    // holds. A value changed and then changed back counts as unchanged.
    return mine == base ? theirs : mine;
}

// Starts from theirs and replays only the keys changed here. Base {a:1, b:2}, mine {a:1, c:3} and
// theirs {a:9, b:2} give {a:9, c:3}: a is taken from theirs, b was removed here, c was added here.
// Serves both the option maps and the JSON object of peers.
template <typename Map> Map mergeKeys(const Map &base, const Map &mine, const Map &theirs)
{
    if (mine == base)
        return theirs;
    Map out = theirs;
    auto apply = [&](const QString &key) {
        // Presence is compared apart from the value, because value() returns the same empty result
        // for an absent key and for one stored empty.
        const bool inMine = mine.contains(key);
        if (inMine == base.contains(key) && (!inMine || mine.value(key) == base.value(key)))
            return; // unchanged here
        if (inMine)
            out.insert(key, mine.value(key));
        else
            out.remove(key);
    };
    for (auto it = mine.begin(); it != mine.end(); ++it)
        apply(it.key());
    // Keys removed here exist only in base, so the loop over mine does not meet them. Their
    // removal wins even if the other side changed the value.
    for (auto it = base.begin(); it != base.end(); ++it) {
        if (!mine.contains(it.key()))
            apply(it.key());
    }
    return out;
}

// Merged field by field, so a new password set here and a new PIN set elsewhere both survive. A
// field added to Identity needs a line here, or each merge would reset it to its default.
Identity mergeIdentity(const Identity &b, const Identity &m, const Identity &t)
{
    Identity out;
    out.id = pick(b.id, m.id, t.id);
    out.uuid = pick(b.uuid, m.uuid, t.uuid);
    out.temporaryPassword = pick(b.temporaryPassword, m.temporaryPassword, t.temporaryPassword);
    out.permanentPassword = pick(b.permanentPassword, m.permanentPassword, t.permanentPassword);
    out.unlockPin = pick(b.unlockPin, m.unlockPin, t.unlockPin);
    out.totpSecret = pick(b.totpSecret, m.totpSecret, t.totpSecret);
    out.botToken = pick(b.botToken, m.botToken, t.botToken);
    out.trustedDevices = pick(b.trustedDevices, m.trustedDevices, t.trustedDevices);
    out.fingerprint = pick(b.fingerprint, m.fingerprint, t.fingerprint);
    return out;
}

} // namespace

// The arguments are roles, not fixed sources: b is the common start, m the side that wins, t the
// side that fills in the rest. saveCycle also uses this to replay writes made during a save, and
// writeSaved to undo one. The generation is simply t's; callers that store the result in the file
// set it themselves. Each new StateData field needs a line here.
StateData mergeStates(const StateData &b, const StateData &m, const StateData &t)
{
    StateData out;
    out.generation = t.generation;
    out.options = mergeKeys(b.options, m.options, t.options);
    out.localOptions = mergeKeys(b.localOptions, m.localOptions, t.localOptions);
    out.localUiOptions = mergeKeys(b.localUiOptions, m.localUiOptions, t.localUiOptions);
    out.userDefaults = mergeKeys(b.userDefaults, m.userDefaults, t.userDefaults);
    out.misc = mergeKeys(b.misc, m.misc, t.misc);
    // The key is the peer's id, so when both sides edited the same peer, m's whole record is kept.
    out.peers = mergeKeys(b.peers, m.peers, t.peers);
    out.recent = pick(b.recent, m.recent, t.recent);
    out.favs = pick(b.favs, m.favs, t.favs);
    out.lan = pick(b.lan, m.lan, t.lan);
    out.newStoredPeers = pick(b.newStoredPeers, m.newStoredPeers, t.newStoredPeers);
    out.lastRemoteId = pick(b.lastRemoteId, m.lastRemoteId, t.lastRemoteId);
    out.abCache = pick(b.abCache, m.abCache, t.abCache);
    out.groupCache = pick(b.groupCache, m.groupCache, t.groupCache);
    out.socks = pick(b.socks, m.socks, t.socks);
    out.identity = mergeIdentity(b.identity, m.identity, t.identity);
    return out;
}

// --- The file ---------------------------------------------------------------------------

namespace {

using SteadyClock = std::chrono::steady_clock;

// A save waits this long after the last write (so that a burst becomes one save), but no
// longer than kMaxSaveDelay after the first unsaved one.
constexpr auto kSaveDebounce = std::chrono::milliseconds(40);
constexpr auto kMaxSaveDelay = std::chrono::milliseconds(400);
// How often the saver looks whether another process saved the file.
constexpr auto kWatchInterval = std::chrono::milliseconds(200);
// After a failed save, the next attempt.
constexpr auto kRetryDelay = std::chrono::milliseconds(1000);
// How long the saver waits for another process's lock on the file.
constexpr int kLockTimeoutMs = 2000;
// The save at exit waits for the lock this many times as long (the lock is taken over as
// stale after 10 s anyway).
constexpr int kExitSaveAttempts = 8;
// Corrupt files moved aside; older ones are removed.
constexpr int kMaxCorruptCopies = 5;

// The file states its generation first, so that a look at its head tells whether another
// process saved it since; a file written otherwise (by hand, by an older build) is read
// whole when its time stamp changed.
QByteArray fileText(const StateData &data)
{
    // QJsonObject writes its keys sorted, which would put the generation behind other members, out
    // of reach of peekGeneration. It is therefore taken out and inserted as text at the head. The
    // comma after it is valid because toJson always leaves further members.
    QJsonObject json = data.toJson();
    json.remove(QStringLiteral("generation"));
    QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Indented);
    // body is "{\n    ...": the generation becomes the first member.
    body.insert(2, "    \"generation\": \"" + QByteArray::number(data.generation) + "\",\n");
    return body;
}

// Gives nothing when the file cannot be opened or does not start with a generation; callers then
// compare file stamps instead.
std::optional<quint64> peekGeneration(const QString &path)
{
    static const auto *head =
        new QRegularExpression(QStringLiteral("^\\{\\s*\"generation\"\\s*:\\s*\"(\\d+)\""));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // 96 bytes are ample for our own form: 21 characters lead up to the number, which has at most
    // 20 digits, and a closing quote follows. The pattern demands that quote, so a number cut off
    // by the limit is not taken for a whole one.
    const QRegularExpressionMatch match = head->match(QString::fromLatin1(file.read(96)));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toULongLong();
}

// Tells one version of the file from another without reading it. A save replaces the file by
// renaming, which usually changes the inode; size and time also show edits made in place.
struct FileStamp {
    bool exists = false;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    bool operator==(const FileStamp &) const = default;
};

// Any failure of stat counts as no file, and two stamps without a file compare equal.
FileStamp stampOf(const QString &path)
{
    FileStamp s;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.mtimeSec = qint64(st.st_mtim.tv_sec);
    s.mtimeNsec = qint64(st.st_mtim.tv_nsec);
    return s;
}

// Corrupt also covers a file that exists but cannot be opened.
enum class Load { Ok, Missing, Corrupt };

// Fills out only on Ok and error only on Corrupt. saveCycle relies on this: after a failed load
// its theirs is still a default state with generation 0.
Load loadFile(const QString &path, StateData &out, QString &error)
{
    QFile file(path);
    if (!file.exists())
        return Load::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return Load::Corrupt;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Also false for valid JSON of another kind: "[]" parses without error and is reported as not
    // a JSON object.
    if (!doc.isObject()) {
        error = parseError.error != QJsonParseError::NoError ? QStringLiteral("%1 at offset %2")
                                                                   .arg(parseError.errorString())
                                                                   .arg(parseError.offset)
                                                             : QStringLiteral("not a JSON object");
        return Load::Corrupt;
    }
    out = StateData::fromJson(doc.object());
    return Load::Ok;
}

// Moves a corrupt file aside (kept for whoever wants to look) and removes the oldest copies
// beyond kMaxCorruptCopies.
void moveAside(const QString &path, const QString &error)
{
    QString aside = path + QStringLiteral(".corrupt-") +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    // QFile::rename does not overwrite an existing file, so a free name has to be found first.
    while (QFileInfo::exists(aside))
        aside += QStringLiteral("-1"); // two in one millisecond
    if (QFile::rename(path, aside))
        std::fprintf(stderr,
                     "kalvenor-standin: the state file %s could not be read (%s); kept as %s, "
                     "starting from defaults\n",
                     qPrintable(path), qPrintable(error), qPrintable(aside));
    else
        std::fprintf(stderr,
                     "kalvenor-standin: the state file %s could not be read (%s) nor moved "
                     "aside; starting from defaults\n",
                     qPrintable(path), qPrintable(error));
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    const QStringList copies =
        dir.entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files, QDir::Name);
    // With seven copies and a limit of five, i + 5 < 7 holds for 0 and 1, so the two oldest go.
    for (qsizetype i = 0; i + kMaxCorruptCopies < copies.size(); ++i)
        dir.remove(copies[i]); // the names sort by time
}

// Writes the file atomically, user-only. Empty on success, else why it failed.
QString writeFile(const QString &path, const StateData &data)
{
    // mkpath also succeeds when the directory is already there.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot make the directory");
    // QSaveFile writes to a temporary file and renames it on commit. Readers find either the old
    // content or the new one, whole, and a failed write leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Set before any content is written, because the text holds passwords and the TOTP secret.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray text = fileText(data);
    // A short write returns before commit, and the destructor then discards the temporary file.
    if (file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return {};
}

// The copy in memory and its saver. Never destroyed: handlers may still run on the worker
// while the process's statics are torn down.
struct Store {
    std::mutex mutex; // guards everything below but the saver's own members
    // Notified after a write, so that the saver works out its times anew, and when it has to stop.
    std::condition_variable wake;
    bool loaded = false;
    QString path;
    StateData data;          // the authority: what every read sees
    StateData base;          // the file's content as this process last saved or read it
    quint64 writes = 0;      // writes made in memory
    quint64 savedWrites = 0; // of those, the ones in the file
    // When the state last went from saved to unsaved; it bounds how long a stream of writes can
    // put off the save.
    SteadyClock::time_point firstUnsaved;
    SteadyClock::time_point lastWrite;
    // No save by the saver before this time. It needs no reset after a success, since by then it
    // lies in the past.
    SteadyClock::time_point retryAt;
    FileStamp stamp;   // of the file as last saved or read
    QString saveError; // why the last save failed; empty when it succeeded
    // Not cleared once set, so ensureLoaded starts no further saver thread.
    bool stopping = false;
    // Owned here. stopSaver takes the pointer out, joins the thread and deletes it.
    std::thread *saver = nullptr;

    // A save copies base and stamp, works on the file without mutex, then replaces both. This lock
    // keeps another cycle from replacing them in between.
    std::mutex cycleMutex; // one save or look at the file at a time

    // Two counts rather than a flag: a save that copied the state at write 5 sets savedWrites to
    // 5, so a sixth write made meanwhile leaves 6 against 5 and is saved later.
    bool dirty() const { return writes != savedWrites; }
};

Store &store()
{
    static Store *s = new Store;
    return *s;
}

// saveError starts empty, so a first successful save prints nothing. Two equal failures and then a
// success print one failure line and one "saved again" line.
void reportSaveOutcome(Store &st, const QString &error)
{
    // Called with st.mutex held; prints when the outcome changes, not on every retry.
    if (error == st.saveError)
        return;
    if (error.isEmpty())
        std::fprintf(stderr, "kalvenor-standin: the state file %s is saved again\n",
                     qPrintable(st.path));
    else
        std::fprintf(stderr, "kalvenor-standin: cannot save the state file %s: %s\n",
                     qPrintable(st.path), qPrintable(error));
    st.saveError = error;
}

// LockBusy is apart from Failed because stopSaver tries again only while the lock is busy.
enum class SaveOutcome { Saved, NothingToSave, LockBusy, Failed };

// Saves what this process changed: under the cross-process lock, merged with what another
// process saved meanwhile. Runs outside st.mutex but under st.cycleMutex.
SaveOutcome saveCycle(Store &st)
{
    // Everything needed is copied under the mutex, so that other threads can read and write while
    // this one waits for the lock and the disk.
    StateData mine, base;
    quint64 writes = 0;
    QString path;
    FileStamp known;
    {
        std::lock_guard lock(st.mutex);
        if (!st.loaded || !st.dirty())
            return SaveOutcome::NothingToSave;
        mine = st.data;
        base = st.base;
        writes = st.writes;
        path = st.path;
        known = st.stamp;
    }
    // A separate file carries the lock, since state.json itself is replaced at each save.
    // ensureLoaded must use the same name, or the two would not exclude each other.
    QLockFile fileLock(QFileInfo(path).absolutePath() + QStringLiteral("/state.lock"));
    fileLock.setStaleLockTime(10000);
    // Nothing in memory has changed at this point, so the state stays dirty and the saver tries
    // again after retryAt.
    if (!fileLock.tryLock(kLockTimeoutMs)) {
        std::lock_guard lock(st.mutex);
        const bool busy = fileLock.error() == QLockFile::LockFailedError;
        reportSaveOutcome(st, busy ? QStringLiteral("another process holds the state lock")
                                   : QStringLiteral("cannot make the state lock"));
        st.retryAt = SteadyClock::now() + kRetryDelay;
        return busy ? SaveOutcome::LockBusy : SaveOutcome::Failed;
    }
    // Another process's save since: merge with it.
    StateData merged = mine;
    const std::optional<quint64> onDisk = peekGeneration(path);
    const FileStamp stamp = stampOf(path);
    // If the file states a generation, only that counts; otherwise the stamp decides. A file that
    // has vanished leaves nothing to merge with, and the state in memory is written anew.
    if (stamp.exists && (onDisk ? *onDisk != base.generation : !(stamp == known))) {
        StateData theirs;
        QString error;
        const Load result = loadFile(path, theirs, error);
        if (result == Load::Ok)
            merged = mergeStates(base, mine, theirs);
        else if (result == Load::Corrupt)
            moveAside(path, error);
        // After a corrupt file theirs has generation 0; the maximum keeps the count from falling
        // back.
        merged.generation = std::max(theirs.generation, base.generation);
    }
    // Goes one above both sides, so that other processes notice the save: base 7 and a file at 9
    // give 10, while a file set back to 3 gives 8.
    merged.generation = std::max(merged.generation, base.generation) + 1;
    const QString error = writeFile(path, merged);
    // Taken before the lock is released. Afterwards another process could already have replaced
    // the file, and its stamp would be kept as that of our own save.
    const FileStamp saved = stampOf(path);
    fileLock.unlock();

    std::lock_guard lock(st.mutex);
    reportSaveOutcome(st, error);
    if (!error.isEmpty()) {
        st.retryAt = SteadyClock::now() + kRetryDelay;
        return SaveOutcome::Failed;
    }
    // Without writes during the save, the merged state is taken as it is. Otherwise those writes,
    // being the difference between mine and st.data, are replayed on top of it.
    st.data = st.writes == writes ? merged : mergeStates(mine, st.data, merged);
    st.data.generation = merged.generation;
    // Moved from last, since the lines above still read merged.
    st.base = std::move(merged);
    // The count copied at the start, not the current one, so that writes made during the save stay
    // unsaved.
    st.savedWrites = writes;
    st.stamp = saved;
    return SaveOutcome::Saved;
}

// Takes in what another process saved, when it did.
void watchCycle(Store &st)
{
    // Works without the cross-process lock: saves replace the file by renaming, so what is opened
    // here is a complete version.
    QString path;
    quint64 generation = 0;
    FileStamp known;
    {
        std::lock_guard lock(st.mutex);
        if (!st.loaded)
            return;
        path = st.path;
        generation = st.base.generation;
        known = st.stamp;
    }
    const std::optional<quint64> onDisk = peekGeneration(path);
    // Taken before the file is read. If the file is replaced in between, the older stamp is kept,
    // and for a file without a generation the next look finds a difference and reads again.
    const FileStamp stamp = stampOf(path);
    // A file that was deleted does not reset the state in memory.
    if (!stamp.exists || (onDisk ? *onDisk == generation : stamp == known))
        return;
    StateData theirs;
    QString error;
    if (loadFile(path, theirs, error) != Load::Ok)
        return; // a corrupt file is dealt with by the next save or start
    std::lock_guard lock(st.mutex);
    // Unsaved changes are laid over the new content. The write counts stay as they are, so these
    // changes are still saved afterwards.
    st.data = st.dirty() ? mergeStates(st.base, st.data, theirs) : theirs;
    st.data.generation = theirs.generation;
    // From here on, own changes are measured against the content just read; with the old base, the
    // other process's changes would pass for ours at the next merge.
    st.base = std::move(theirs);
    st.stamp = stamp;
}

// Body of the saver thread. It holds the mutex while it decides what is due and gives it up while
// waiting or working on the file.
void saverLoop()
{
    Store &st = store();
    std::unique_lock lock(st.mutex);
    auto watchAt = SteadyClock::now() + kWatchInterval;
    while (!st.stopping) {
        const auto now = SteadyClock::now();
        auto saveAt = SteadyClock::time_point::max();
        // A single write at 0 ms is saved at 40 ms. With a write every 30 ms the first term keeps
        // moving ahead, so the second one forces a save at 400 ms. After a failure retryAt pushes
        // either of them back.
        if (st.dirty())
            saveAt =
                std::max(std::min(st.lastWrite + kSaveDebounce, st.firstUnsaved + kMaxSaveDelay),
                         st.retryAt);
        const bool save = now >= saveAt;
        // Neither a save nor a look is due: sleep until the earlier of the two. The wait releases
        // the mutex, and a write or a stop ends it early.
        if (!save && now < watchAt) {
            st.wake.wait_until(lock, std::min(saveAt, watchAt));
            continue; // recompute: a write may have moved the time
        }
        // Must be released first: both cycles lock the mutex themselves, and cycleMutex has to be
        // taken before it.
        lock.unlock();
        {
            std::lock_guard cycle(st.cycleMutex);
            if (save)
                saveCycle(st);
            else
                watchCycle(st);
        }
        lock.lock();
        // Counted from the end of the look, so a slow one is not followed by another at once. A
        // save does not put the next look off.
        if (!save)
            watchAt = SteadyClock::now() + kWatchInterval;
    }
}

// Saves what is pending and stops the saver, before the process's statics go.
void stopSaver()
{
    // Registered with atexit by ensureLoaded. The pointer is swapped out under the mutex together
    // with setting stopping, so no other thread can start or join a saver meanwhile.
    Store &st = store();
    std::thread *saver = nullptr;
    {
        std::lock_guard lock(st.mutex);
        st.stopping = true;
        std::swap(saver, st.saver);
    }
    st.wake.notify_all();
    if (saver) {
        // Joined without holding the mutex, which the thread needs in order to see stopping and
        // leave its loop.
        saver->join();
        delete saver;
    }
    // Nothing saves after this one: while other processes keep the lock busy (their saves
    // are slow on a loaded machine), one attempt could drop this process's last writes, so
    // it tries again, for a bounded time.
    std::lock_guard cycle(st.cycleMutex);
    // Eight attempts of up to 2 s make 16 s, longer than the 10 s after which a lock left by a
    // dead process is taken over. Any result other than LockBusy ends the loop.
    int attempts = 1;
    while (saveCycle(st) == SaveOutcome::LockBusy && attempts < kExitSaveAttempts)
        ++attempts;
}

// The first access of the process (or after reloadForTest): reads the file under the
// cross-process lock, so that the defaults (a new identity) are made and saved once.
void ensureLoaded(Store &st)
{
    // The caller holds st.mutex, and it stays held during the file work, so other threads wait
    // until the first load is done.
    if (st.loaded)
        return;
    const QString path = State::filePath();
    QLockFile fileLock(QFileInfo(path).absolutePath() + QStringLiteral("/state.lock"));
    fileLock.setStaleLockTime(10000);
    // Without the lock the file is still read, but new defaults are not written below: another
    // process may be making its own at that moment.
    const bool locked = fileLock.tryLock(10000);
    if (!locked)
        std::fprintf(stderr,
                     "kalvenor-standin: could not take the state lock of %s; reading it "
                     "without\n",
                     qPrintable(path));
    StateData data;
    QString error;
    const Load result = loadFile(path, data, error);
    st.path = path;
    st.loaded = true;
    // Data and base start out equal and the counts at zero, so nothing is due to be saved.
    if (result == Load::Ok) {
        st.data = data;
        st.base = std::move(data);
        st.stamp = stampOf(path);
        st.writes = st.savedWrites = 0;
    } else {
        if (result == Load::Corrupt)
            moveAside(path, error);
        st.data = defaults();
        st.data.generation = 1;
        // Written at once, under the lock, so that a process starting next reads this identity
        // instead of making one of its own.
        const QString saveError = locked ? writeFile(path, st.data) : QStringLiteral("no lock");
        if (saveError.isEmpty()) {
            st.base = st.data;
            st.stamp = stampOf(path);
            st.writes = st.savedWrites = 0;
        } else {
            // Saved by the saver once it can.
            reportSaveOutcome(st, saveError);
            // Against an empty base, each default that has a value counts as a change made here,
            // and the one write counted below makes the state dirty, so the saver will write it
            // out.
            st.base = StateData();
            st.writes = 1;
            st.savedWrites = 0;
            st.firstUnsaved = st.lastWrite = SteadyClock::now();
            st.retryAt = st.lastWrite + kRetryDelay;
        }
    }
    // After reloadForTest the saver is still running and is kept. Once the process is stopping,
    // none is started, since nobody would join it.
    if (!st.saver && !st.stopping) {
        // The new thread first waits for st.mutex, which the caller holds, so it does not see a
        // half-loaded state.
        st.saver = new std::thread(saverLoop);
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(stopSaver); });
    }
}

} // namespace

State &State::instance()
{
    static State *state = new State;
    return *state;
}

QString State::filePath()
{
    return homeDir() + QStringLiteral("/state.json");
}

// Saves on the calling thread without the usual delay, after waiting for any cycle in progress.
// Whether it worked shows only in saveError. Before the first access there is nothing to save, and
// this does not load the file.
void State::flush()
{
    Store &st = store();
    std::lock_guard cycle(st.cycleMutex);
    saveCycle(st);
}

// Also empty before the first save.
QString State::saveError() const
{
    Store &st = store();
    std::lock_guard lock(st.mutex);
    return st.saveError;
}

// Pending writes are saved first, because the next access replaces the state in memory with the
// file's content and sets the write counts anew. The saver thread keeps running; while nothing is
// loaded, its cycles return at once.
void State::reloadForTest()
{
    Store &st = store();
    std::lock_guard cycle(st.cycleMutex);
    saveCycle(st);
    std::lock_guard lock(st.mutex);
    st.loaded = false;
    st.saveError.clear();
    st.retryAt = {};
}

// f runs with the mutex held. It must not read or write through State again, which would deadlock,
// nor keep a reference to the data after it returns.
void State::readImpl(const std::function<void(const StateData &)> &f)
{
    Store &st = store();
    std::lock_guard lock(st.mutex);
    ensureLoaded(st);
    f(st.data);
}

// f runs under the same rules as in readImpl. The call counts as a write even if f changes
// nothing, so a save follows in any case.
void State::writeImpl(const std::function<void(StateData &)> &f)
{
    Store &st = store();
    {
        std::lock_guard lock(st.mutex);
        ensureLoaded(st);
        f(st.data);
        const auto now = SteadyClock::now();
        // Has to come before the count is raised: after that dirty() is true and the start of the
        // burst would not be noted.
        if (!st.dirty())
            st.firstUnsaved = now;
        st.lastWrite = now;
        ++st.writes;
    }
    // The saver may be asleep until its next look, up to 200 ms away, while this write is due for
    // saving after 40 ms.
    st.wake.notify_one();
}

// For changes whose caller must know that they reached the file: it returns an empty string once
// saved, or the reason after undoing the change. Blocks during the save, including up to 2 s for
// the cross-process lock. Earlier unsaved writes go into the file along with this one.
QString State::writeSaved(const std::function<void(StateData &)> &f)
{
    Store &st = store();
    // No other save between this write and its own.
    std::lock_guard cycle(st.cycleMutex);
    // The state on both sides of f, so that a failed save can take back exactly what f changed and
    // nothing else.
    StateData before, after;
    {
        std::lock_guard lock(st.mutex);
        ensureLoaded(st);
        before = st.data;
        f(st.data);
        after = st.data;
        const auto now = SteadyClock::now();
        if (!st.dirty())
            st.firstUnsaved = now;
        st.lastWrite = now;
        ++st.writes;
    }
    const SaveOutcome outcome = saveCycle(st);
    // If f set x from 1 to 2 and another thread set y during the failed save, x goes back to 1 and
    // y keeps its new value. The write count is not taken back, so the state stays dirty and the
    // saver tries again with the restored values.
    std::lock_guard lock(st.mutex);
    if (outcome == SaveOutcome::Saved || outcome == SaveOutcome::NothingToSave)
        return QString();
    // Undone: what changed since this write (others' writes) wins over the state before it.
    st.data = mergeStates(after, st.data, before);
    const QString error = st.saveError.isEmpty() ? QStringLiteral("unknown error") : st.saveError;
    return QStringLiteral("cannot save the settings: ") + error;
}

// --- Helpers ----------------------------------------------------------------------------

QString makeTemporaryPassword(const OptionMap &options)
{
    // An absent or non-numeric option reads as 0. Anything other than 6, 8 or 10 falls back to 6,
    // so "7" gives six characters.
    int length = options.value(QStringLiteral("temporary-password-length")).toInt();
    if (length != 6 && length != 8 && length != 10)
        length = 6;
    const bool numeric = options.value(QStringLiteral("allow-numeric-one-time-password")) == u"Y";
    // Without the characters that are easily mistaken for one another (0/o, 1/l/i).
    const QString alphanumeric = QStringLiteral("abcdefghjkmnpqrstuvwxyz23456789");
    const QString digits = QStringLiteral("0123456789");
    const QString &chars = numeric ? digits : alphanumeric;
    QString password;
    // The system generator draws on the operating system's randomness, not on a seed that could be
    // repeated. bounded excludes its upper end, so the index always lies inside chars.
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        password.append(chars.at(random->bounded(int(chars.size()))));
    return password;
}

// A key listed under fixedOptions in the scenario hides the stored value but does not change it. A
// key found in neither place gives an empty string.
QString globalOption(const StateData &data, const QString &key)
{
    const QJsonObject fixed = scenarioObject(u"fixedOptions");
    if (fixed.contains(key))
        return scenarioText(QStringLiteral("fixedOptions.") + key);
    return data.options.value(key);
}

// The same precedence for local options, with their own list of fixed keys.
QString localOption(const StateData &data, const QString &key)
{
    const QJsonObject fixed = scenarioObject(u"fixedLocalOptions");
    if (fixed.contains(key))
        return scenarioText(QStringLiteral("fixedLocalOptions.") + key);
    return data.localOptions.value(key);
}

namespace {

// Each absent level yields an empty object, so an unknown peer, an unset key and an empty value
// all read as an empty string.
QString peerMapValue(const StateData &data, const QString &id, const QString &map,
                     const QString &key)
{
    return data.peers.value(id).toObject().value(map).toObject().value(key).toString();
}

void setPeerMapValue(StateData &data, const QString &id, const QString &map, const QString &key,
                     const QString &value)
{
    // JSON objects are held by value: the inner map is changed as a copy and put back level by
    // level, or the change would be lost. A peer not yet known gets a record this way, but is not
    // added to the recent list.
    QJsonObject peer = data.peers.value(id).toObject();
    QJsonObject values = peer.value(map).toObject();
    // Empty means unset, matching what peerMapValue returns for an absent key.
    if (value.isEmpty())
        values.remove(key);
    else
        values.insert(key, value);
    peer.insert(map, values);
    data.peers.insert(id, peer);
}

} // namespace

QString peerOption(const StateData &data, const QString &id, const QString &key)
{
    return peerMapValue(data, id, QStringLiteral("options"), key);
}

void setPeerOption(StateData &data, const QString &id, const QString &key, const QString &value)
{
    setPeerMapValue(data, id, QStringLiteral("options"), key, value);
}

// Kept in a map of its own, so the same key may exist here and among the peer's options with
// different values.
QString peerUiOption(const StateData &data, const QString &id, const QString &key)
{
    return peerMapValue(data, id, QStringLiteral("uiOptions"), key);
}

void setPeerUiOption(StateData &data, const QString &id, const QString &key, const QString &value)
{
    setPeerMapValue(data, id, QStringLiteral("uiOptions"), key, value);
}

// Updates the given fields of a peer's record, leaves the others as they were, and makes the peer
// the most recent one. Fields not named below are ignored, which is why defaults sets alias and
// relay separately. A value of the wrong type is stored as an empty text or list.
void storePeer(StateData &data, const QString &id, const QJsonObject &fields)
{
    QJsonObject peer = data.peers.value(id).toObject();
    QJsonObject info = peer.value(QStringLiteral("info")).toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QString &key = it.key();
        if (key == u"username" || key == u"hostname" || key == u"platform")
            info.insert(key, it.value().toString());
        else if (key == u"password" || key == u"note" || key == u"device_group_name" ||
                 key == u"loginName")
            peer.insert(key, it.value().toString());
        else if (key == u"tags" || key == u"port_forwards")
            peer.insert(key, it.value().toArray());
    }
    peer.insert(QStringLiteral("info"), info);
    // Milliseconds from nowMs, so a clock set by setClock applies; a double holds them exactly.
    peer.insert(QStringLiteral("storedAt"), double(nowMs()));
    data.peers.insert(id, peer);
    // Removing before prepending keeps each id once: storing c in a, b, c gives c, a, b.
    data.recent.removeAll(id);
    data.recent.prepend(id);
    // Appended, unlike recent: ids stay in the order in which they were first stored, and storing
    // a peer again does not move it.
    if (!data.newStoredPeers.contains(id))
        data.newStoredPeers.append(id);
    data.lastRemoteId = id;
}

// The form in which peer records go into the events below. An unknown id gives a complete record
// whose texts are empty apart from id and forceAlwaysRelay.
QJsonObject peerJson(const StateData &data, const QString &id)
{
    const QJsonObject peer = data.peers.value(id).toObject();
    const QJsonObject info = peer.value(QStringLiteral("info")).toObject();
    const QString password = peer.value(QStringLiteral("password")).toString();
    // Base64 of the SHA-256 of the stored password, or empty without one. The password member
    // itself is always left empty.
    const QString hash =
        password.isEmpty() ? QString()
                           : QString::fromLatin1(QCryptographicHash::hash(
                                                     password.toUtf8(), QCryptographicHash::Sha256)
                                                     .toBase64());
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("hash"), hash},
        {QStringLiteral("password"), QString()},
        {QStringLiteral("username"), info.value(QStringLiteral("username")).toString()},
        {QStringLiteral("hostname"), info.value(QStringLiteral("hostname")).toString()},
        {QStringLiteral("platform"), info.value(QStringLiteral("platform")).toString()},
        {QStringLiteral("alias"), peerOption(data, id, QStringLiteral("alias"))},
        {QStringLiteral("tags"), peer.value(QStringLiteral("tags")).toArray()},
        {QStringLiteral("forceAlwaysRelay"),
         peerOption(data, id, QStringLiteral("force-always-relay")) == u"Y"
             ? QStringLiteral("true")
             : QStringLiteral("false")},
        {QStringLiteral("rdpPort"), peerOption(data, id, QStringLiteral("rdp_port"))},
        {QStringLiteral("rdpUsername"), peerOption(data, id, QStringLiteral("rdp_username"))},
        {QStringLiteral("loginName"), peer.value(QStringLiteral("loginName")).toString()},
        {QStringLiteral("device_group_name"),
         peer.value(QStringLiteral("device_group_name")).toString()},
        {QStringLiteral("note"), peer.value(QStringLiteral("note")).toString()},
    };
}

namespace {

// No records give an empty string, not "[]".
QString listText(const QJsonArray &records)
{
    return records.isEmpty() ? QString() : jsonText(records);
}

// The peers member is JSON text inside a JSON object, so a receiver has to parse it a second time.
// The ids are joined with commas.
QString eventText(const QString &name, const QJsonArray &records, const QStringList &ids)
{
    return jsonText(QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("peers"), listText(records)},
        {QStringLiteral("ids"), ids.join(u',')},
    });
}

} // namespace

QString loadRecentPeersEvent(const StateData &data)
{
    QJsonArray records;
    for (const QString &id : data.recent)
        records.append(peerJson(data, id));
    return eventText(QStringLiteral("load_recent_peers"), records, data.recent);
}

// A favourite without a stored record is still listed, with its id and otherwise empty fields.
QString loadFavPeersEvent(const StateData &data)
{
    QJsonArray records;
    for (const QString &id : data.favs)
        records.append(peerJson(data, id));
    return eventText(QStringLiteral("load_fav_peers"), records, data.favs);
}

// Here the ids are gathered next to the records, so an entry skipped for having no id is absent
// from both and the two stay in step.
QString loadLanPeersEvent(const StateData &data)
{
    QStringList ids;
    QJsonArray records;
    for (const QJsonValue &v : data.lan) {
        QJsonObject record = v.toObject();
        const QString id = record.value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            continue;
        // Fill the fields of the peer JSON form that the record leaves out.
        QJsonObject full = peerJson(data, id);
        // The record's own values win over those of the stored peer.
        for (auto it = record.begin(); it != record.end(); ++it)
            full.insert(it.key(), it.value());
        // Done after the copy, since the record could bring a password of its own.
        full.insert(QStringLiteral("password"), QString());
        records.append(full);
        ids.append(id);
    }
    return eventText(QStringLiteral("load_lan_peers"), records, ids);
}

// --- Sessions ---------------------------------------------------------------------------

namespace {

// What is remembered per session while the process runs. It has its own mutex, independent of the
// one guarding the saved state.
struct Sessions {
    std::mutex mutex;
    QHash<QUuid, SessionMemory> map;
};

Sessions &sessions()
{
    static Sessions *s = new Sessions;
    return *s;
}

} // namespace

// Makes an empty entry on first use, also for a session already forgotten. f runs under the lock,
// so it must not call the other session functions and must not keep the reference: a later
// insertion can move the entries.
void withSession(const QUuid &sessionId, const std::function<void(SessionMemory &)> &f)
{
    std::lock_guard lock(sessions().mutex);
    f(sessions().map[sessionId]);
}

// Creates the entry if there is none, so the peer may be set before anything else is known of the
// session.
void setSessionPeer(const QUuid &sessionId, const QString &peerId)
{
    std::lock_guard lock(sessions().mutex);
    sessions().map[sessionId].peerId = peerId;
}

// Uses value(), which unlike the index operator adds no entry when asked about an unknown session.
QString sessionPeer(const QUuid &sessionId)
{
    std::lock_guard lock(sessions().mutex);
    return sessions().map.value(sessionId).peerId;
}

// Drops everything remembered for the session; an unknown id has no effect.
void forgetSession(const QUuid &sessionId)
{
    std::lock_guard lock(sessions().mutex);
    sessions().map.remove(sessionId);
}

} // namespace standin
