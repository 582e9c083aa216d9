// The stand-in core's persistent state: what the real core keeps between runs and shares
// between the processes of one user (the main window, the connection manager --cm and the
// install page --install are separate processes of one program, each with the stand-in).
//
// Everything lives in one file, state.json in standin::homeDir(). The copy in memory is the
// authority: read() and write() touch memory only, under a mutex (handlers run on the
// caller's thread and on the worker), so that a window's synchronous call never waits for
// the disk or another process. A saver thread of the process:
// - saves changes in the background, a burst of writes as one save (a short debounce, with
//   an upper bound on the delay), and once more at exit;
// - saves under a cross-process lock file (state.lock), atomically (a new file renamed over
//   the old one), with the generation counter raised by one. The generation is the file's
//   first member, so a look at the file's head tells whether another process saved since;
// - merges another process's save into memory: what this process changed since it last saw
//   the file wins, key by key for the option maps and peers, everything else comes from the
//   file;
// - reports a failed save or a lock it could not get on stderr (saveError() tells the
//   handlers whose answer can carry it) and tries again;
// - moves a file that is not a JSON object aside (state.json.corrupt-<time>, the newest few
//   kept), reports it on stderr, and goes on from defaults.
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
    quint64 generation = 0; // counts the file's saves, by every process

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

// The three-way merge of the state: what mine changed against base wins, the rest comes
// from theirs (option maps and peers key by key, other members as whole values).
StateData mergeStates(const StateData &base, const StateData &mine, const StateData &theirs);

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

    // A write that an operation answers for: runs f on the data and saves at once, on the
    // calling thread. When that save fails, what f changed is put back (changes made by
    // others meanwhile stay) and the answer is "cannot save the settings: " and why;
    // otherwise "".
    QString writeSaved(const std::function<void(StateData &)> &f);

    // The state file's path (in standin::homeDir()).
    static QString filePath();

    // Saves what is pending now, on the calling thread (the saver does it on its own).
    void flush();
    // Why the last save failed ("" when it succeeded): a write that an operation answers
    // for is reported as failed while the state cannot be saved.
    QString saveError() const;

    // Saves what is pending and drops the copy in memory, as a restart of the library
    // would: the next access reads the file again (in the home named then). For tests.
    static void reloadForTest();

    void readImpl(const std::function<void(const StateData &)> &f);
    void writeImpl(const std::function<void(StateData &)> &f);
};

// --- Helpers on the data -----------------------------------------------------------------

// Sets an option as mainSetOption (local: mainSetLocalOption) does and saves it at once, as
// State::writeSaved does: "" when saved (or when the option is fixed and keeps its value),
// else "cannot save the settings: " and why, the option left as it was.
QString setOptionSaved(const QString &key, const QString &value, bool local);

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
// simulation and for seeding.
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
