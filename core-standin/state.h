// The stand-in core's persistent state: what the real core keeps between runs and shares
// between the processes of one user (the main window, the connection manager --cm and the
// install page --install are separate processes of one program, each with the stand-in).
//
// Everything lives in one file, state.json in standin::homeDir():
// - written atomically (QSaveFile: a new file renamed over the old one), under a
//   cross-process lock file (state.lock, QLockFile) around every read-modify-write;
// - re-read when another process changed it: before every read the file's inode, size and
//   modification time are compared with those of the copy in memory;
// - a file that is not a JSON object is moved aside (state.json.corrupt-<time>, kept),
//   reported on stderr, and replaced by defaults.
// Handlers run on two threads (sync operations on the caller's, async ones on the worker),
// so every access goes through read() or write(), which hold a mutex.
//
// Secrets (passwords, PIN, two-factor secret, bot token) are the core's own storage and stay
// in this file; nothing here prints them.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <type_traits>
#include <utility>

namespace standin {

// Milliseconds since the epoch, from the injectable clock (the system clock by default).
qint64 nowMs();
// Replaces the clock; an empty function restores the system clock. For tests.
void setClock(std::function<qint64()> clock);

using OptionMap = QMap<QString, QString>;

struct Identity {
    QString id;   // this computer's ID, 9 digits when generated
    QString uuid; // this installation's UUID
    QString temporaryPassword;
    QString permanentPassword;
    QString unlockPin;
    QString totpSecret; // base32; set by a successful mainVerify2Fa
    QString botToken;
    QJsonArray trustedDevices; // {"hwid": [bytes], "time": ms, "id", "name", "platform"}
    QString fingerprint;
};

struct StateData {
    quint64 generation = 0; // counts saves

    OptionMap options;        // global options
    OptionMap localOptions;   // local options
    OptionMap localUiOptions; // local window-layer ("quelt") options
    OptionMap userDefaults;   // defaults of new sessions
    OptionMap misc;           // small platform choices kept by the core (input source ...)

    // Stored peers by ID: {"options": {}, "uiOptions": {}, "password": text,
    // "info": {"username", "hostname", "platform"}, "port_forwards": [[port, host, port]],
    // and the peer JSON fields "username", "hostname", "platform", "tags", "note" ...}.
    QJsonObject peers;
    QStringList recent;         // stored peer IDs, most recent first
    QStringList favs;           // favourite IDs in the user's order
    QJsonArray lan;             // discovered peers (peer JSON objects)
    QStringList newStoredPeers; // stored since the last mainGetNewStoredPeers
    QString lastRemoteId;

    QString abCache;
    QString groupCache;
    QStringList socks; // empty, or address, user name, password

    Identity identity;

    QJsonObject toJson() const;
    static StateData fromJson(const QJsonObject &json);
};

class State {
public:
    static State &instance();

    // Runs f with the current data, re-read first when another process changed the file.
    template <typename F> auto read(F &&f) -> std::invoke_result_t<F, const StateData &>
    {
        using R = std::invoke_result_t<F, const StateData &>;
        if constexpr (std::is_void_v<R>) {
            readImpl([&](const StateData &d) { f(d); });
        } else {
            R result{};
            readImpl([&](const StateData &d) { result = f(d); });
            return result;
        }
    }

    // Runs f on the data under the cross-process lock, after re-reading the file, and saves
    // the result atomically.
    template <typename F> auto write(F &&f) -> std::invoke_result_t<F, StateData &>
    {
        using R = std::invoke_result_t<F, StateData &>;
        if constexpr (std::is_void_v<R>) {
            writeImpl([&](StateData &d) { f(d); });
        } else {
            R result{};
            writeImpl([&](StateData &d) { result = f(d); });
            return result;
        }
    }

    // The state file's path (in standin::homeDir()).
    static QString filePath();

    // Drops the copy in memory, as a restart of the library would: the next access reads
    // the file again. For tests.
    static void reloadForTest();

    void readImpl(const std::function<void(const StateData &)> &f);
    void writeImpl(const std::function<void(StateData &)> &f);
};

// --- Helpers on the data -----------------------------------------------------------------

// A new temporary password by the rules of the global options: "temporary-password-length"
// (6, 8 or 10; 6 otherwise) and "allow-numeric-one-time-password" ("Y": digits only;
// otherwise lower-case letters and digits).
QString makeTemporaryPassword(const OptionMap &options);

// The value of a global option, a fixed value of the scenario taking precedence.
QString globalOption(const StateData &data, const QString &key);
QString localOption(const StateData &data, const QString &key);

// The option stored with a peer ("" when none), and storing one (the peer record is made
// when missing; "" removes the option).
QString peerOption(const StateData &data, const QString &id, const QString &key);
void setPeerOption(StateData &data, const QString &id, const QString &key, const QString &value);
QString peerUiOption(const StateData &data, const QString &id, const QString &key);
void setPeerUiOption(StateData &data, const QString &id, const QString &key, const QString &value);

// Stores (or updates) a peer as connected to now: its record takes the given fields
// ("username", "hostname", "platform", "password", "tags" ...), it moves to the front of the
// recent list, becomes the last remote ID, and counts as newly stored. For the session
// simulation of later issues and for seeding.
void storePeer(StateData &data, const QString &id, const QJsonObject &fields);

// The peer JSON form of the peer lists for a stored peer (or a bare record for an unknown ID):
// "id", "hash", "password" (always ""), "username", "hostname", "platform", "alias",
// "rdpPort", "rdpUsername", "loginName", "device_group_name", "note", "tags",
// "forceAlwaysRelay", "same_server".
QJsonObject peerJson(const StateData &data, const QString &id);

// The global events that answer the list loads, as JSON texts:
// {"name": "load_recent_peers" | "load_fav_peers" | "load_lan_peers", "peers": "<JSON list
// text of peer records, \"\" for none>", "ids": "<IDs joined by \",\">"}.
QString loadRecentPeersEvent(const StateData &data);
QString loadFavPeersEvent(const StateData &data);
QString loadLanPeersEvent(const StateData &data);

// --- Sessions (in memory, per process) ---------------------------------------------------

struct SessionMemory {
    QString peerId;              // "" until the session simulation names it
    OptionMap peerOptions;       // peer options while the peer is unknown
    QMap<QString, bool> toggles; // toggle options of the session
    OptionMap uiOptions;         // window-layer options of the session
};

// Runs f on what is kept for the session (created empty on first use), under a mutex.
// f must not call back into the session functions below.
void withSession(const QUuid &sessionId, const std::function<void(SessionMemory &)> &f);

// Ties a session id to its peer ID, so that the session's peer options are those stored
// with the peer. The session simulation calls it when a session is added.
void setSessionPeer(const QUuid &sessionId, const QString &peerId);
// The peer of a session, "" when unknown.
QString sessionPeer(const QUuid &sessionId);
// Drops what is kept in memory for the session (its toggles and window-layer options).
void forgetSession(const QUuid &sessionId);

} // namespace standin
