// Peer-list, address-book and group-cache operations. The lists and caches
// are those of the persistent state (state.h); the load operations and the online query
// answer on the calling window's global event stream. Discovery finds the scenario's
// "peers.lan"; the online state of a peer is the scenario's (SCENARIO.md).
// peerGetSessionsCount answers the default until sessions are simulated.
#include "dispatch.h"
#include "events.h"
#include "scenario.h"
#include "state.h"

#include <QJsonDocument>

namespace standin {

namespace {

// Answers peer questions from lists, records and cached texts in StateData, with the scenario
// deciding who is discovered and who is online. The load operations, discovery and the online
// query send their result as an event to the window behind call.port and return a plain ok; the
// other reads return their result directly. A peer's record lives in d.peers under its id, while
// d.recent, d.favs and d.newStoredPeers hold ids only, and d.lan holds whole objects of its own.
// Changes that belong together are made inside one State write.
bool isOnline(const QString &id)
{
    // The order decides conflicts: an id in both lists is online, and "peers.allOnline" counts
    // only for ids that neither list names.
    const QJsonArray online = scenarioArray(u"peers.online");
    if (online.contains(id))
        return true;
    if (scenarioArray(u"peers.offline").contains(id))
        return false;
    return scenarioBool(u"peers.allOnline", false);
}

} // namespace

KV_STANDIN_HANDLER(mainLoadRecentPeers)
{
    // The event is built inside the read from one view of the state and sent after the read has
    // ended.
    emitToWindowOf(call.port, State::instance().read(&loadRecentPeersEvent));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainLoadFavPeers)
{
    emitToWindowOf(call.port, State::instance().read(&loadFavPeersEvent));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainLoadLanPeers)
{
    emitToWindowOf(call.port, State::instance().read(&loadLanPeersEvent));
    return Outcome::ok();
}

// The peers "found" on the local network are the scenario's; each found peer joins the
// discovered list again, also after it was removed, and the list is announced.
KV_STANDIN_HANDLER(mainDiscover)
{
    const QJsonArray found = scenarioArray(u"peers.lan");
    // Merging and building the event share one write, so the event shows exactly the list that
    // this merge left.
    const QString event = State::instance().write([&](StateData &d) {
        for (const QJsonValue &v : found) {
            const QJsonObject peer = v.toObject();
            const QString id = peer.value(QStringLiteral("id")).toString();
            // The id is what entries are matched by, so an entry without one is skipped.
            if (id.isEmpty())
                continue;
            bool replaced = false;
            for (qsizetype i = 0; i < d.lan.size(); ++i) {
                if (d.lan.at(i).toObject().value(QStringLiteral("id")).toString() == id) {
                    // A known peer is replaced in its place, which keeps the order and takes over
                    // the scenario's newer details. With A and B listed, finding B and C gives A,
                    // B, C.
                    d.lan.replace(i, peer);
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                d.lan.append(peer);
        }
        return loadLanPeersEvent(d);
    });
    // Nothing found means no event at all, so a window must not wait for one after asking for
    // discovery.
    if (!found.isEmpty())
        emitToWindowOf(call.port, event);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(queryOnlines)
{
    QStringList onlines;
    QStringList offlines;
    // Each requested id lands in exactly one of the two lists, in the order asked.
    for (const QString &id : call.arg("ids").toStringList())
        (isOnline(id) ? onlines : offlines).append(id);
    // The ids travel as comma-joined texts, for example "1,2" and "3"; a list without ids is an
    // empty text.
    const QJsonObject event{
        {QStringLiteral("name"), QStringLiteral("callback_query_onlines")},
        {QStringLiteral("onlines"), onlines.join(u',')},
        {QStringLiteral("offlines"), offlines.join(u',')},
    };
    emitToWindowOf(call.port, jsonText(event));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainGetFav)
{
    return Outcome::ok(State::instance().read([](const StateData &d) { return d.favs; }));
}

KV_STANDIN_HANDLER(mainStoreFav)
{
    const QStringList favs = call.arg("favs").toStringList();
    // The given list replaces the stored one as a whole, so the caller has to send the full list
    // and not just a change.
    State::instance().write([&](StateData &d) { d.favs = favs; });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainRemovePeer)
{
    const QString id = call.text("id");
    State::instance().write([&](StateData &d) {
        // The record and the id lists are cleared in the same write, so that no recent or newly
        // stored id is left pointing to the removed record.
        d.peers.remove(id);
        d.recent.removeAll(id);
        d.newStoredPeers.removeAll(id);
    });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainRemoveDiscovered)
{
    const QString id = call.text("id");
    State::instance().write([&](StateData &d) {
        // Runs from the end because removeAt shifts later entries down; going forward, the entry
        // after a removed one would be skipped. It does not stop at the first match, so duplicates
        // go too.
        for (qsizetype i = d.lan.size() - 1; i >= 0; --i) {
            if (d.lan.at(i).toObject().value(QStringLiteral("id")).toString() == id)
                d.lan.removeAt(i);
        }
    });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainPeerExists)
{
    const QString id = call.text("id");
    return Outcome::ok(
        State::instance().read([&](const StateData &d) { return d.peers.contains(id); }));
}

KV_STANDIN_HANDLER(mainPeerHasPassword)
{
    const QString id = call.text("id");
    return Outcome::ok(State::instance().read([&](const StateData &d) {
        // An unknown id, a missing password and an empty one all come out as an empty text here,
        // and so as false.
        return !d.peers.value(id).toObject().value(QStringLiteral("password")).toString().isEmpty();
    }));
}

KV_STANDIN_HANDLER(mainForgetPassword)
{
    const QString id = call.text("id");
    State::instance().write([&](StateData &d) {
        // Without this check the insert below would create an empty record for an unknown id, and
        // mainPeerExists would then answer true for it.
        if (!d.peers.contains(id))
            return;
        // Values in a QJsonObject are copies, so the changed peer has to be inserted again to take
        // effect.
        QJsonObject peer = d.peers.value(id).toObject();
        peer.remove(QStringLiteral("password"));
        d.peers.insert(id, peer);
    });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainSetPeerAlias)
{
    const QString id = call.text("id");
    const QString alias = call.text("alias");
    // The alias is stored as the peer option "alias", so mainGetPeerOption with that key resolves
    // it as well.
    State::instance().write(
        [&](StateData &d) { setPeerOption(d, id, QStringLiteral("alias"), alias); });
    return Outcome::ok();
}

// The stored peer without its password: {"info": {"username", "hostname", "platform"},
// "port_forwards": [[local port, remote host, remote port]], "options": {...}, "tags",
// "note"}; an unknown peer gives the same with empty values.
KV_STANDIN_HANDLER(mainGetPeerSync)
{
    const QString id = call.text("id");
    const QJsonObject peer = State::instance().read([&](const StateData &d) {
        // Works on a copy: the fields removed and filled in below change the answer and not the
        // stored peer.
        QJsonObject p = d.peers.value(id).toObject();
        p.remove(QStringLiteral("password"));
        p.remove(QStringLiteral("uiOptions"));
        p.remove(QStringLiteral("storedAt"));
        QJsonObject info = p.value(QStringLiteral("info")).toObject();
        // Only missing fields are filled, so a reader finds all three names even when the stored
        // info holds just one.
        for (const char *key : {"username", "hostname", "platform"}) {
            if (!info.contains(QLatin1String(key)))
                info.insert(QLatin1String(key), QString());
        }
        p.insert(QStringLiteral("info"), info);
        if (!p.contains(QStringLiteral("port_forwards")))
            p.insert(QStringLiteral("port_forwards"), QJsonArray());
        if (!p.contains(QStringLiteral("options")))
            p.insert(QStringLiteral("options"), QJsonObject());
        return p;
    });
    return Outcome::ok(jsonText(peer));
}

KV_STANDIN_HANDLER(mainGetLastRemoteId)
{
    return Outcome::ok(State::instance().read([](const StateData &d) { return d.lastRemoteId; }));
}

// "<id>/r" and "<id>\r" ask for a relayed connection to <id>.
KV_STANDIN_HANDLER(mainHandleRelayId)
{
    QString id = call.text("id");
    // The second suffix is a backslash followed by the letter r, not a carriage return, so both
    // are two characters long: "123/r" becomes "123". Other ids pass unchanged.
    if (id.endsWith(QStringLiteral("/r")) || id.endsWith(QStringLiteral("\\r")))
        id.chop(2);
    return Outcome::ok(id);
}

KV_STANDIN_HANDLER(mainGetNewStoredPeers)
{
    // Reads and empties the list in one write, so an id is handed out once and none stored in
    // between is lost. A second call right after gives an empty array.
    const QStringList ids = State::instance().write([](StateData &d) {
        QStringList taken = d.newStoredPeers;
        d.newStoredPeers.clear();
        return taken;
    });
    return Outcome::ok(jsonText(QJsonArray::fromStringList(ids)));
}

KV_STANDIN_HANDLER(mainLoadRecentPeersForAb)
{
    const QJsonDocument filterDoc = QJsonDocument::fromJson(call.text("filter").toUtf8());
    QStringList filter;
    // A text that is empty or not a JSON array yields no filter entries, which below means all
    // recent peers.
    for (const QJsonValue &v : filterDoc.array())
        filter.append(v.toString());
    const QJsonArray records = State::instance().read([&](const StateData &d) {
        QJsonArray out;
        // Walks the recent list and not the filter, so the records keep the order of recent use,
        // and filtered ids that are not recent are left out.
        for (const QString &id : d.recent) {
            if (filter.isEmpty() || filter.contains(id))
                out.append(peerJson(d, id));
        }
        return out;
    });
    // No records are answered as an empty text and not as "[]".
    return Outcome::ok(records.isEmpty() ? QString() : jsonText(records));
}

KV_STANDIN_HANDLER(mainLoadAb)
{
    return Outcome::ok(State::instance().read([](const StateData &d) { return d.abCache; }));
}

KV_STANDIN_HANDLER(mainSaveAb)
{
    const QString json = call.text("json");
    // The text is kept as given, without parsing, and mainLoadAb returns the same text.
    State::instance().write([&](StateData &d) { d.abCache = json; });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainClearAb)
{
    State::instance().write([](StateData &d) { d.abCache.clear(); });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainLoadGroup)
{
    return Outcome::ok(State::instance().read([](const StateData &d) { return d.groupCache; }));
}

KV_STANDIN_HANDLER(mainSaveGroup)
{
    const QString json = call.text("json");
    State::instance().write([&](StateData &d) { d.groupCache = json; });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainClearGroup)
{
    State::instance().write([](StateData &d) { d.groupCache.clear(); });
    return Outcome::ok();
}

// A wake-on-LAN packet would go to the network; the stand-in sends nothing.
KV_STANDIN_HANDLER(mainWol)
{
    return Outcome::ok();
}

} // namespace standin
