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

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

namespace standin {

// --- Clock ------------------------------------------------------------------------------

namespace {

struct ClockHolder {
    std::mutex mutex;
    std::function<qint64()> clock;
};

ClockHolder &clockHolder()
{
    static ClockHolder *h = new ClockHolder;
    return *h;
}

} // namespace

qint64 nowMs()
{
    std::function<qint64()> clock;
    {
        std::lock_guard lock(clockHolder().mutex);
        clock = clockHolder().clock;
    }
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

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

QString randomId()
{
    QRandomGenerator *random = QRandomGenerator::system();
    QString id = QString::number(random->bounded(1, 10));
    for (int i = 0; i < 8; ++i)
        id.append(QString::number(random->bounded(10)));
    return id;
}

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
    d.identity.temporaryPassword = makeTemporaryPassword(d.options);
    d.identity.permanentPassword = scenarioText(u"identity.presetPermanentPassword");
    d.identity.trustedDevices = scenarioArray(u"identity.trustedDevices");

    // Seeded peers: the first of the list is the most recent.
    const QJsonArray recent = scenarioArray(u"peers.recent");
    for (qsizetype i = recent.size() - 1; i >= 0; --i) {
        const QJsonObject p = recent.at(i).toObject();
        const QString id = p.value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            continue;
        storePeer(d, id, p);
        if (p.contains(QStringLiteral("alias")))
            setPeerOption(d, id, QStringLiteral("alias"),
                          p.value(QStringLiteral("alias")).toString());
        if (p.value(QStringLiteral("forceAlwaysRelay")).toString() == u"true" ||
            p.value(QStringLiteral("forceAlwaysRelay")).toBool())
            setPeerOption(d, id, QStringLiteral("force-always-relay"), QStringLiteral("Y"));
    }
    d.newStoredPeers.clear();
    d.lastRemoteId = d.recent.value(0);
    for (const QJsonValue &v : scenarioArray(u"peers.favs")) {
        if (v.isString() && !d.favs.contains(v.toString()))
            d.favs.append(v.toString());
    }
    return d;
}

// --- The file ---------------------------------------------------------------------------

struct FileStamp {
    bool exists = false;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    bool operator==(const FileStamp &) const = default;
};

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

enum class Load { Ok, Missing, Corrupt };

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

// The copy in memory. Never destroyed: handlers may still run on the worker while the
// process's statics are torn down.
struct Store {
    std::mutex mutex;
    StateData data;
    QString path;
    FileStamp stamp;
    bool loaded = false;
};

Store &store()
{
    static Store *s = new Store;
    return *s;
}

void save(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(store().data.toJson()).toJson(QJsonDocument::Indented));
        ok = file.commit();
    }
    if (!ok)
        std::fprintf(stderr, "kalvenor-standin: cannot write the state file %s: %s\n",
                     qPrintable(path), qPrintable(file.errorString()));
    Store &st = store();
    st.stamp = stampOf(path);
    st.path = path;
    st.loaded = true;
}

class CrossProcessLock {
public:
    explicit CrossProcessLock(const QString &home) : m_lock(home + QStringLiteral("/state.lock"))
    {
        m_lock.setStaleLockTime(10000);
        if (!m_lock.tryLock(10000))
            std::fprintf(stderr,
                         "kalvenor-standin: could not take the state lock in %s; going on "
                         "without it\n",
                         qPrintable(home));
    }
    ~CrossProcessLock() { m_lock.unlock(); }

private:
    QLockFile m_lock;
};

// Brings g_data up to date with the file. With the cross-process lock held, a missing or
// corrupt file is replaced by defaults; without it, the lock is taken for that.
void refresh(const QString &path, bool locked)
{
    Store &st = store();
    const FileStamp stamp = stampOf(path);
    if (st.loaded && st.path == path && stamp == st.stamp && stamp.exists)
        return;
    StateData data;
    QString error;
    const Load result = loadFile(path, data, error);
    if (result == Load::Ok) {
        st.data = std::move(data);
        st.stamp = stamp;
        st.path = path;
        st.loaded = true;
        return;
    }
    if (!locked) {
        CrossProcessLock lock(QFileInfo(path).absolutePath());
        refresh(path, true);
        return;
    }
    if (result == Load::Corrupt) {
        const QString aside =
            path + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
        if (QFile::rename(path, aside))
            std::fprintf(stderr,
                         "kalvenor-standin: the state file %s could not be read (%s); kept as "
                         "%s, starting from defaults\n",
                         qPrintable(path), qPrintable(error), qPrintable(aside));
        else
            std::fprintf(stderr,
                         "kalvenor-standin: the state file %s could not be read (%s) nor moved "
                         "aside; starting from defaults\n",
                         qPrintable(path), qPrintable(error));
    }
    st.data = defaults();
    save(path);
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

void State::reloadForTest()
{
    std::lock_guard lock(store().mutex);
    store().loaded = false;
}

void State::readImpl(const std::function<void(const StateData &)> &f)
{
    std::lock_guard lock(store().mutex);
    refresh(filePath(), false);
    f(store().data);
}

void State::writeImpl(const std::function<void(StateData &)> &f)
{
    Store &st = store();
    std::lock_guard lock(st.mutex);
    const QString path = filePath();
    CrossProcessLock fileLock(QFileInfo(path).absolutePath());
    refresh(path, true);
    f(st.data);
    ++st.data.generation;
    save(path);
}

// --- Helpers ----------------------------------------------------------------------------

QString makeTemporaryPassword(const OptionMap &options)
{
    int length = options.value(QStringLiteral("temporary-password-length")).toInt();
    if (length != 6 && length != 8 && length != 10)
        length = 6;
    const bool numeric = options.value(QStringLiteral("allow-numeric-one-time-password")) == u"Y";
    // Without the characters that are easily mistaken for one another (0/o, 1/l/i).
    static const QString alphanumeric = QStringLiteral("abcdefghjkmnpqrstuvwxyz23456789");
    static const QString digits = QStringLiteral("0123456789");
    const QString &chars = numeric ? digits : alphanumeric;
    QString password;
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        password.append(chars.at(random->bounded(int(chars.size()))));
    return password;
}

QString globalOption(const StateData &data, const QString &key)
{
    const QJsonObject fixed = scenarioObject(u"fixedOptions");
    if (fixed.contains(key))
        return scenarioText(QStringLiteral("fixedOptions.") + key);
    return data.options.value(key);
}

QString localOption(const StateData &data, const QString &key)
{
    const QJsonObject fixed = scenarioObject(u"fixedLocalOptions");
    if (fixed.contains(key))
        return scenarioText(QStringLiteral("fixedLocalOptions.") + key);
    return data.localOptions.value(key);
}

namespace {

QString peerMapValue(const StateData &data, const QString &id, const QString &map,
                     const QString &key)
{
    return data.peers.value(id).toObject().value(map).toObject().value(key).toString();
}

void setPeerMapValue(StateData &data, const QString &id, const QString &map, const QString &key,
                     const QString &value)
{
    QJsonObject peer = data.peers.value(id).toObject();
    QJsonObject values = peer.value(map).toObject();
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

QString peerUiOption(const StateData &data, const QString &id, const QString &key)
{
    return peerMapValue(data, id, QStringLiteral("uiOptions"), key);
}

void setPeerUiOption(StateData &data, const QString &id, const QString &key, const QString &value)
{
    setPeerMapValue(data, id, QStringLiteral("uiOptions"), key, value);
}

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
    peer.insert(QStringLiteral("storedAt"), double(nowMs()));
    data.peers.insert(id, peer);
    data.recent.removeAll(id);
    data.recent.prepend(id);
    if (!data.newStoredPeers.contains(id))
        data.newStoredPeers.append(id);
    data.lastRemoteId = id;
}

QJsonObject peerJson(const StateData &data, const QString &id)
{
    const QJsonObject peer = data.peers.value(id).toObject();
    const QJsonObject info = peer.value(QStringLiteral("info")).toObject();
    const QString password = peer.value(QStringLiteral("password")).toString();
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

QString listText(const QJsonArray &records)
{
    return records.isEmpty() ? QString() : jsonText(records);
}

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

QString loadFavPeersEvent(const StateData &data)
{
    QJsonArray records;
    for (const QString &id : data.favs)
        records.append(peerJson(data, id));
    return eventText(QStringLiteral("load_fav_peers"), records, data.favs);
}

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
        for (auto it = record.begin(); it != record.end(); ++it)
            full.insert(it.key(), it.value());
        full.insert(QStringLiteral("password"), QString());
        records.append(full);
        ids.append(id);
    }
    return eventText(QStringLiteral("load_lan_peers"), records, ids);
}

// --- Sessions ---------------------------------------------------------------------------

namespace {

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

void withSession(const QUuid &sessionId, const std::function<void(SessionMemory &)> &f)
{
    std::lock_guard lock(sessions().mutex);
    f(sessions().map[sessionId]);
}

void setSessionPeer(const QUuid &sessionId, const QString &peerId)
{
    std::lock_guard lock(sessions().mutex);
    sessions().map[sessionId].peerId = peerId;
}

QString sessionPeer(const QUuid &sessionId)
{
    std::lock_guard lock(sessions().mutex);
    return sessions().map.value(sessionId).peerId;
}

void forgetSession(const QUuid &sessionId)
{
    std::lock_guard lock(sessions().mutex);
    sessions().map.remove(sessionId);
}

} // namespace standin
