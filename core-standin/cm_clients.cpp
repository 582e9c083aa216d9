/*
 * Keeps the simulated incoming clients of this process behind one mutex and turns control requests
 * into changes of that list and events for the "cm" windows. Functions that read or change the
 * list first call settle, which loads the scenario once a "cm" stream is open and moves clients
 * whose delay has passed from pending to list. handleCmRequest changes a record, lets the lock go
 * and only then posts the event, so a window that reads the list on an event finds the new state.
 * The keys in clientDefaults fix which fields a record has and their order as text.
 */
#include "cm_clients.h"

#include "events.h"
#include "scenario.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <mutex>

namespace standin {

namespace {

// The client form's keys with their defaults, in the record's order.
const QList<std::pair<QString, QJsonValue>> &clientDefaults()
{
    // Made once and never destroyed: the worker may read it while statics go at exit.
    static const auto *defaults = new QList<std::pair<QString, QJsonValue>>{
        {QStringLiteral("id"), 0},
        {QStringLiteral("authorized"), false},
        {QStringLiteral("is_file_transfer"), false},
        {QStringLiteral("is_view_camera"), false},
        {QStringLiteral("is_terminal"), false},
        {QStringLiteral("port_forward"), QString()},
        {QStringLiteral("name"), QString()},
        {QStringLiteral("peer_id"), QString()},
        {QStringLiteral("keyboard"), true},
        {QStringLiteral("clipboard"), true},
        {QStringLiteral("audio"), true},
        {QStringLiteral("file"), true},
        {QStringLiteral("restart"), true},
        {QStringLiteral("recording"), true},
        {QStringLiteral("block_input"), false},
        {QStringLiteral("disconnected"), false},
        {QStringLiteral("from_switch"), false},
        {QStringLiteral("in_voice_call"), false},
        {QStringLiteral("incoming_voice_call"), false},
    };
    return *defaults;
}

struct Pending {
    QJsonObject client;
    // Counted from Clients::since, which settle starts when it loads the scenario; not an epoch
    // time.
    qint64 dueMs = 0;
};

// The mutex guards every other field. It is not recursive, so code that holds it must not call the
// functions below that lock it themselves.
struct Clients {
    std::mutex mutex;
    bool loaded = false;
    QElapsedTimer since;
    QList<Pending> pending; // scenario clients not due yet
    QList<QJsonObject> list;
    // Kept above each id given out or read so far, so a client without an id never gets one
    // already used since the last reset.
    int nextId = 1;
    double lastClickMs = 0;
    // Index 0 is for a session window, 1 for the connection manager.
    QString inputDevice[2];
};

Clients &clients()
{
    static Clients *c = new Clients;
    return *c;
}

// Reads the scenario's clients once (in the connection-manager process) and moves those
// that are due into the list. Called with the lock held.
bool isConnectionManager()
{
    for (const GlobalStream &stream : globalStreams()) {
        if (stream.app == u"cm")
            return true;
    }
    return false;
}

// Clients that come due are added silently: no event is posted, and callers see them in the list
// they read next.
void settle(Clients &c)
{
    // The scenario's clients connect to the connection manager: a process without its
    // window (the main window) has none of them.
    if (!c.loaded && isConnectionManager()) {
        c.loaded = true;
        c.since.start();
        for (const QJsonValue &value : scenarioArray(u"cm.clients")) {
            QJsonObject fields = value.toObject();
            // Taken out of the fields because it is scheduling data, not part of the record;
            // without it the client is due at once.
            const qint64 delay = fields.take(QStringLiteral("delayMs")).toInteger(0);
            if (!fields.contains(QStringLiteral("id")))
                fields.insert(QStringLiteral("id"), c.nextId);
            // From nextId 1, a client without an id gets 1 and nextId becomes 2; one with id 7
            // makes it 8; a later one with id 3 leaves it at 8.
            c.nextId = std::max(c.nextId, fields.value(QStringLiteral("id")).toInt() + 1);
            c.pending.append({completeClient(fields), std::max<qint64>(delay, 0)});
        }
    }
    const qint64 now = c.since.elapsed();
    // takeAt moves the next entry into place i, so i advances only past a client that stays. With
    // dues 0, 500, 0 at 10 ms, the first and third go to the list in scenario order and the second
    // waits.
    for (qsizetype i = 0; i < c.pending.size();) {
        if (c.pending[i].dueMs <= now) {
            c.list.append(c.pending.takeAt(i).client);
        } else {
            ++i;
        }
    }
}

int indexOf(const Clients &c, int id)
{
    for (int i = 0; i < c.list.size(); ++i) {
        if (c.list[i].value(QStringLiteral("id")).toInt() == id)
            return i;
    }
    return -1;
}

// The record as JSON text with its keys in the client form's order.
QString clientText(const QJsonObject &client)
{
    // Built by hand because QJsonObject sorts its keys by name and would lose the form's order.
    QStringList parts;
    for (const auto &[key, fallback] : clientDefaults()) {
        // A bare value is not a document for QJsonDocument, so it is wrapped in an array and the
        // outer brackets are cut off: ["Ann"] gives "Ann", [true] gives true.
        const QString value = jsonText(QJsonArray{client.value(key)});
        // Both arguments go into one arg call, so a "%1" inside a client's name stays as it is.
        parts.append(QStringLiteral("\"%1\":%2").arg(key, value.mid(1, value.size() - 2)));
    }
    return u'{' + parts.join(u',') + u'}';
}

// Callers here ignore the result, so a request still succeeds when no window takes the event.
int emitToCm(const QJsonObject &event)
{
    return emitToApp(QStringLiteral("cm"), jsonText(event));
}

QJsonObject failure(const QString &message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

QJsonObject success(QJsonObject answer = {})
{
    answer.insert(QStringLiteral("ok"), true);
    return answer;
}

// Changes the client with id under the lock; false when there is none.
template <typename Change> std::optional<QJsonObject> change(int id, Change &&apply)
{
    Clients &c = clients();
    std::lock_guard lock(c.mutex);
    settle(c);
    const int index = indexOf(c, id);
    if (index < 0)
        return std::nullopt;
    // Runs with the mutex held: apply must not call back into functions that lock it, or it
    // deadlocks.
    apply(c.list[index]);
    // A copy, so the caller can build an event from it after the lock is released.
    return c.list[index];
}

// The client travels as JSON text inside a string, not as a nested object.
QJsonObject addConnectionEvent(const QJsonObject &client)
{
    return {{QStringLiteral("name"), QStringLiteral("add_connection")},
            {QStringLiteral("client"), clientText(client)}};
}

QJsonObject voiceCallEvent(const QJsonObject &client)
{
    return {{QStringLiteral("name"), QStringLiteral("update_voice_call_state")},
            {QStringLiteral("client"), clientText(client)}};
}

QJsonObject noSuchClient(int id)
{
    return failure(QStringLiteral("no client with id %1").arg(id));
}

} // namespace

// Keys outside the form are dropped, and a given value is kept whatever its type. A missing id
// becomes 0 here, so settle and the "add" request fill in nextId first.
QJsonObject completeClient(const QJsonObject &fields)
{
    QJsonObject client;
    for (const auto &[key, fallback] : clientDefaults())
        client.insert(key, fields.contains(key) ? fields.value(key) : fallback);
    return client;
}

QJsonArray cmClients()
{
    Clients &c = clients();
    std::lock_guard lock(c.mutex);
    settle(c);
    QJsonArray list;
    for (const QJsonObject &client : c.list)
        list.append(client);
    return list;
}

// Works on the copy cmClients returns, so the text is made without the lock.
QString cmClientsText()
{
    QStringList texts;
    for (const QJsonValue &client : cmClients())
        texts.append(clientText(client.toObject()));
    return u'[' + texts.join(u',') + u']';
}

// Posts no event; the "drop" request does that itself.
bool cmRemoveClient(int id)
{
    Clients &c = clients();
    std::lock_guard lock(c.mutex);
    settle(c);
    const int index = indexOf(c, id);
    if (index < 0)
        return false;
    c.list.removeAt(index);
    return true;
}

std::optional<QJsonObject> cmChangeClient(int id, const std::function<void(QJsonObject &)> &apply)
{
    return change(id, apply);
}

void cmEmit(const QJsonObject &event)
{
    emitToCm(event);
}

QJsonObject cmVoiceCallEvent(const QJsonObject &client)
{
    return voiceCallEvent(client);
}

// One time for the whole process, not one per client.
void cmSetClickTime(double ms)
{
    Clients &c = clients();
    std::lock_guard lock(c.mutex);
    c.lastClickMs = ms;
}

double cmClickTime()
{
    Clients &c = clients();
    std::lock_guard lock(c.mutex);
    return c.lastClickMs;
}

QString cmInputDevice(bool isCm)
{
    Clients &c = clients();
    std::lock_guard lock(c.mutex);
    return c.inputDevice[isCm ? 1 : 0];
}

void cmSetInputDevice(bool isCm, const QString &device)
{
    Clients &c = clients();
    std::lock_guard lock(c.mutex);
    c.inputDevice[isCm ? 1 : 0] = device;
}

// Clearing loaded makes settle read the scenario again and restart its clock, so delays count
// anew. The chosen input devices stay.
void resetCmClients()
{
    Clients &c = clients();
    std::lock_guard lock(c.mutex);
    c.loaded = false;
    c.pending.clear();
    c.list.clear();
    c.nextId = 1;
    c.lastClickMs = 0;
}

// An empty result means the request is not for this handler and the caller tries the next one; a
// "cm" request gets an answer even when it fails.
std::optional<QJsonObject> handleCmRequest(const QJsonObject &request)
{
    if (request.value(QStringLiteral("cmd")).toString() != u"cm")
        return std::nullopt;
    const QString action = request.value(QStringLiteral("action")).toString();
    const int id = request.value(QStringLiteral("id")).toInt();
    if (action == u"list")
        return success({{QStringLiteral("clients"), cmClients()}});
    if (action == u"add") {
        QJsonObject fields = request.value(QStringLiteral("client")).toObject();
        QJsonObject client;
        {
            Clients &c = clients();
            std::lock_guard lock(c.mutex);
            // Loads the scenario first, so its ids are counted, waiting clients included: with two
            // scenario clients numbered 1 and 2, the added one gets 3.
            settle(c);
            if (!fields.contains(QStringLiteral("id")))
                fields.insert(QStringLiteral("id"), c.nextId);
            const int newId = fields.value(QStringLiteral("id")).toInt();
            if (indexOf(c, newId) >= 0)
                return failure(QStringLiteral("a client with id %1 is there").arg(newId));
            c.nextId = std::max(c.nextId, newId + 1);
            client = completeClient(fields);
            c.list.append(client);
        }
        emitToCm(addConnectionEvent(client));
        return success({{QStringLiteral("client"), client}});
    }
    if (action == u"authorize") {
        const auto client =
            change(id, [](QJsonObject &c) { c.insert(QStringLiteral("authorized"), true); });
        if (!client)
            return noSuchClient(id);
        // The same event as for a new client, now with "authorized" true under the same id.
        emitToCm(addConnectionEvent(*client));
        return success({{QStringLiteral("client"), *client}});
    }
    if (action == u"drop") {
        const bool keep = request.value(QStringLiteral("keep")).toBool();
        if (keep) {
            if (!change(id, [](QJsonObject &c) { c.insert(QStringLiteral("disconnected"), true); }))
                return noSuchClient(id);
        } else if (!cmRemoveClient(id)) {
            return noSuchClient(id);
        }
        // The id and the flag are sent as text, not as a JSON number and boolean.
        emitToCm(
            {{QStringLiteral("name"), QStringLiteral("on_client_remove")},
             {QStringLiteral("id"), QString::number(id)},
             {QStringLiteral("close"), keep ? QStringLiteral("false") : QStringLiteral("true")}});
        return success();
    }
    if (action == u"chat") {
        // The empty change only tests that the client exists.
        if (!change(id, [](QJsonObject &) {}))
            return noSuchClient(id);
        emitToCm({{QStringLiteral("name"), QStringLiteral("chat_server_mode")},
                  {QStringLiteral("id"), QString::number(id)},
                  {QStringLiteral("text"), request.value(QStringLiteral("text")).toString()}});
        return success();
    }
    if (action == u"voice-call") {
        const auto client = change(
            id, [](QJsonObject &c) { c.insert(QStringLiteral("incoming_voice_call"), true); });
        if (!client)
            return noSuchClient(id);
        // The record's new state goes out before the notice of the incoming call.
        emitToCm(voiceCallEvent(*client));
        emitToCm({{QStringLiteral("name"), QStringLiteral("on_voice_call_incoming")}});
        return success();
    }
    if (action == u"click") {
        if (!change(id, [](QJsonObject &) {}))
            return noSuchClient(id);
        cmSetClickTime(double(QDateTime::currentMSecsSinceEpoch()));
        return success();
    }
    if (action == u"elevation") {
        const bool show = request.value(QStringLiteral("show")).toBool(true);
        emitToCm(
            {{QStringLiteral("name"), QStringLiteral("show_elevation")},
             {QStringLiteral("show"), show ? QStringLiteral("true") : QStringLiteral("false")}});
        return success();
    }
    if (action == u"log") {
        const QString kind = request.value(QStringLiteral("kind")).toString();
        // The kind becomes a key of the event, so limiting it to these four also keeps it from
        // replacing "name".
        if (kind != u"transfer" && kind != u"remove" && kind != u"create_dir" && kind != u"rename")
            return failure(QStringLiteral("kind must be transfer, remove, create_dir or rename"));
        const QJsonValue entry = request.value(QStringLiteral("entry"));
        // Only a transfer may carry a list of entries.
        if (!entry.isObject() && !(kind == u"transfer" && entry.isArray()))
            return failure(QStringLiteral("the entry must be a JSON object"));
        emitToCm({{QStringLiteral("name"), QStringLiteral("cm_file_transfer_log")},
                  {kind, jsonText(entry)}});
        return success();
    }
    return failure(QStringLiteral("unknown cm action"));
}

} // namespace standin
