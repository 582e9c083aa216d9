/*
 * Turns peer records from JSON into Peer values and back, and keeps a list of them current from
 * two core events. A load event replaces the list, either decoded from the event's text or taken
 * again from the provider, and carries the online flags over by id; an online reply only flips
 * flags in place. Both paths work through m_peers, which points at the list's own storage or at
 * the provider's, so flags are written straight into the provider's peers.
 */
#include "models/peers/peer_model.h"

#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/outside_text.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace kv {

namespace {

// Absent or null tags give an empty list, but any other kind than a list throws: a "tags" member
// holding the text "a" is an error, not a single tag.
QStringList tagsOf(const QJsonObject &json)
{
    const QJsonValue value = json.value(QStringLiteral("tags"));
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        throw JsonTypeError(QStringLiteral("\"tags\" is not a list"));
    QStringList tags;
    // Tags are taken as they come, cut as names: a tag that is not a text is kept as its
    // JSON text.
    for (const QJsonValue &tag : value.toArray())
        tags.append(
            cutName(tag.isString() ? tag.toString() : QString::fromUtf8(json::valueText(tag))));
    return tags;
}

} // namespace

Peer Peer::fromJson(const QJsonObject &json)
{
    Peer peer;
    peer.id = json::text(json, QStringLiteral("id"));
    peer.hash = json::text(json, QStringLiteral("hash"));
    peer.password = json::text(json, QStringLiteral("password"));
    // The texts that are shown are cut where they are taken in: a name of any length from a
    // server or a cache costs what a name costs, in every view and every cache written.
    peer.username = cutName(json::text(json, QStringLiteral("username")));
    peer.hostname = cutName(json::text(json, QStringLiteral("hostname")));
    peer.platform = cutName(json::text(json, QStringLiteral("platform")));
    peer.alias = cutName(json::text(json, QStringLiteral("alias")));
    peer.tags = tagsOf(json);
    // Only the text "true" sets the flag. A JSON boolean gives an empty toString() and so reads as
    // false; toJson() therefore writes the flag as text.
    peer.forceAlwaysRelay = json.value(QStringLiteral("forceAlwaysRelay")).toString() == u"true";
    peer.rdpPort = cutName(json::text(json, QStringLiteral("rdpPort")));
    peer.rdpUsername = cutName(json::text(json, QStringLiteral("rdpUsername")));
    peer.loginName = cutName(json::text(json, QStringLiteral("loginName")));
    peer.device_group_name = cutName(json::text(json, QStringLiteral("device_group_name")));
    peer.note = cutNote(json.value(QStringLiteral("note")).toString());
    // Three states are kept: true, false and unset. Absent and null both leave the optional empty.
    const QJsonValue sameServer = json.value(QStringLiteral("same_server"));
    if (sameServer.isBool())
        peer.same_server = sameServer.toBool();
    else if (!sameServer.isUndefined() && !sameServer.isNull())
        throw JsonTypeError(QStringLiteral("\"same_server\" is neither a boolean nor null"));
    return peer;
}

Peer Peer::copy(const Peer &other)
{
    Peer peer = other;
    // Built from the iterators so that the copy gets a tag list of its own instead of sharing the
    // source's storage.
    peer.tags = QStringList(other.tags.cbegin(), other.tags.cend());
    peer.online = false;
    return peer;
}

QString Peer::getId() const
{
    return alias.isEmpty() ? id : alias;
}

OrderedJsonObject Peer::toJson() const
{
    OrderedJsonObject json;
    // The keys are the ones fromJson() reads, with the relay flag as text and an unset same_server
    // as null, the forms it accepts for them.
    json.insert(QStringLiteral("id"), id)
        .insert(QStringLiteral("hash"), hash)
        .insert(QStringLiteral("password"), password)
        .insert(QStringLiteral("username"), username)
        .insert(QStringLiteral("hostname"), hostname)
        .insert(QStringLiteral("platform"), platform)
        .insert(QStringLiteral("alias"), alias)
        .insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags))
        .insert(QStringLiteral("forceAlwaysRelay"),
                forceAlwaysRelay ? QStringLiteral("true") : QStringLiteral("false"))
        .insert(QStringLiteral("rdpPort"), rdpPort)
        .insert(QStringLiteral("rdpUsername"), rdpUsername)
        .insert(QStringLiteral("loginName"), loginName)
        .insert(QStringLiteral("device_group_name"), device_group_name)
        .insert(QStringLiteral("note"), note)
        .insert(QStringLiteral("same_server"),
                same_server ? QJsonValue(*same_server) : QJsonValue(QJsonValue::Null));
    return json;
}

OrderedJsonObject Peer::toCustomJson(bool includingHash) const
{
    OrderedJsonObject json;
    json.insert(QStringLiteral("id"), id)
        .insert(QStringLiteral("username"), username)
        .insert(QStringLiteral("hostname"), hostname)
        .insert(QStringLiteral("platform"), platform)
        .insert(QStringLiteral("alias"), alias)
        .insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
    if (includingHash)
        json.insert(QStringLiteral("hash"), hash);
    return json;
}

// Not a form to read back in full with fromJson(): that looks for "loginName", so it finds no
// login name here.
OrderedJsonObject Peer::toGroupCacheJson() const
{
    OrderedJsonObject json;
    json.insert(QStringLiteral("id"), id)
        .insert(QStringLiteral("username"), username)
        .insert(QStringLiteral("hostname"), hostname)
        .insert(QStringLiteral("platform"), platform)
        .insert(QStringLiteral("login_name"), loginName)
        .insert(QStringLiteral("device_group_name"), device_group_name);
    return json;
}

Peers::Peers(WindowContext &context, QString name, QString loadEvent, PeersProvider getInitPeers,
             QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_loadEvent(std::move(loadEvent)),
      m_getInitPeers(std::move(getInitPeers))
{
    // Runs before any event arrives, so a list with a provider shows its peers at once; one
    // without starts empty.
    takeProviderPeers();
    // The handlers hold a guarded pointer rather than this: once the list is destroyed it is null
    // and the event is ignored.
    QPointer<Peers> self(this);
    context.platformFfi().registerEventHandler(QStringLiteral("callback_query_onlines"), m_name,
                                               [self](QJsonObject event) -> QCoro::Task<> {
                                                   if (self)
                                                       self->updateOnlineState(event);
                                                   co_return;
                                               });
    context.platformFfi().registerEventHandler(m_loadEvent, m_name,
                                               [self](QJsonObject event) -> QCoro::Task<> {
                                                   if (self)
                                                       self->updatePeers(event);
                                                   co_return;
                                               });
}

// Points m_peers at the provider's list without copying it, so that list must stay alive for as
// long as this object uses it. Without a provider, or when it returns null, the own list is used,
// emptied first so that no peers of an earlier load remain.
void Peers::takeProviderPeers()
{
    QList<Peer> *provided = m_getInitPeers ? m_getInitPeers() : nullptr;
    if (provided) {
        m_peers = provided;
    } else {
        m_own.clear();
        m_peers = &m_own;
    }
}

QList<Peer> Peers::decodePeers(const QString &text)
{
    // An empty text is not a JSON document and would be logged as a parse error, so it is answered
    // before the parser sees it.
    if (text.isEmpty())
        return {};
    try {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw JsonTypeError(error.errorString());
        if (!doc.isArray())
            throw JsonTypeError(QStringLiteral("the peers are not a list"));
        // All or nothing: the peers are collected locally, so a throw at the third record also
        // discards the two already read.
        QList<Peer> peers;
        for (const QJsonValue &item : doc.array()) {
            if (!item.isObject())
                throw JsonTypeError(QStringLiteral("a peer is not an object"));
            peers.append(Peer::fromJson(item.toObject()));
        }
        return peers;
    } catch (const JsonTypeError &e) {
        debugPrint(QStringLiteral("peers(): ") + QString::fromUtf8(e.what()));
        return {};
    }
}

void Peers::updatePeers(const QJsonObject &event)
{
    const QJsonValue peersText = event.value(QStringLiteral("peers"));
    // Only a list without a provider needs the event's text. Returning before anything is touched
    // leaves the old peers and their flags in place and notifies nobody.
    if (!m_getInitPeers && !peersText.isString()) {
        debugPrint(QStringLiteral("peers(): the load event has no peers text"));
        return;
    }
    // Saved before the reload, because m_peers may point at m_own, which is overwritten below. The
    // decoded records carry no online state of their own.
    QHash<QString, bool> online;
    for (const Peer &peer : *m_peers)
        online.insert(peer.id, peer.online);
    if (m_getInitPeers) {
        takeProviderPeers();
    } else {
        m_own = decodePeers(peersText.toString());
        m_peers = &m_own;
    }
    m_ids.clear();
    // The ids are optional: without a text the list stays empty. "7,9" gives two ids, and an empty
    // text gives one empty id, as split() keeps empty parts.
    const QJsonValue ids = event.value(QStringLiteral("ids"));
    if (ids.isString())
        m_ids = ids.toString().split(u',');
    // With a online and b offline before, a load that brings a and c leaves a online and starts c
    // offline; b's saved state is simply not used.
    for (Peer &peer : *m_peers)
        peer.online = online.value(peer.id, false);
    // Set before the signal, here and in updateOnlineState(), so that a slot calling event() reads
    // the reason for this very change.
    m_event = UpdateEvent::load;
    emit changed();
}

// With onlines "1,2" and offlines "2,3" the states become 1 online, 2 offline and 3 offline. If
// all three were offline before, only peer 1 changes, and one notification goes out.
void Peers::updateOnlineState(const QJsonObject &event)
{
    const QJsonValue onlines = event.value(QStringLiteral("onlines"));
    const QJsonValue offlines = event.value(QStringLiteral("offlines"));
    if (!onlines.isString())
        return;
    // The reply's states by id, looked up by one walk over the list: a reply names at most
    // the cards on screen, the list may hold many more peers. An id named in both lists ends
    // offline, as the offlines are taken last. The ids are views into the reply's two texts,
    // which outlive the walk.
    const QString onlineText = onlines.toString();
    const QString offlineText = offlines.toString();
    QHash<QStringView, bool> states;
    const auto take = [&](const QString &ids, bool to) {
        // The comma count plus one is the most ids a text can hold: "1,2,3" has two commas and
        // three ids. Reserving that much avoids rehashing during the inserts.
        states.reserve(states.size() + ids.count(u',') + 1);
        // Skipping empty parts keeps an empty text or a trailing comma from adding an empty id.
        for (const QStringView id : QStringView(ids).tokenize(u',', Qt::SkipEmptyParts))
            states.insert(id, to);
    };
    const auto apply = [&] {
        int changes = 0;
        if (states.isEmpty())
            return changes;
        // The walk reads through a const reference, because indexing a non-const QList detaches it
        // and would copy a shared list even when no flag changes.
        const QList<Peer> &peers = *m_peers;
        for (qsizetype i = 0; i < peers.size(); ++i) {
            const auto it = states.constFind(QStringView(peers[i].id));
            // Written only where a state changes: the list stays shared until then.
            if (it != states.cend() && peers[i].online != *it) {
                (*m_peers)[i].online = *it;
                ++changes;
            }
        }
        return changes;
    };
    take(onlineText, true);
    // A reply without either list fails: nothing is notified.
    if (!offlines.isString()) {
        // The online half of the reply is still written to the flags, and a later load carries
        // them on by id.
        apply();
        return;
    }
    take(offlineText, false);
    const int changes = apply();
    if (changes > 0) {
        m_event = UpdateEvent::online;
        emit changed();
    }
}

} // namespace kv
