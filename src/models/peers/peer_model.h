// Peer: the record of one remote device as every peer list shows it, with its three JSON
// forms. Peers: the change-notifying list of one peer tab, loaded by a global core event
// (or from a model that holds the peers) and kept up to date with the online replies.
#pragma once

#include "utils/json_fields.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class WindowContext;

// Peers are compared by id alone; a Peer has no equality of its own.
struct Peer {
    QString id;
    QString hash;
    QString password;
    QString username;
    QString hostname;
    QString platform;
    QString alias;
    QStringList tags;
    bool forceAlwaysRelay = false;
    QString rdpPort;
    QString rdpUsername;
    // Kept at run time only; set by Peers from the core's online replies.
    bool online = false;
    QString loginName;
    QString device_group_name;
    QString note;
    std::optional<bool> same_server;

    // Absent or null members take their defaults; a present member of the wrong kind throws
    // JsonTypeError ("forceAlwaysRelay" and "note" never do).
    static Peer fromJson(const QJsonObject &json);
    // Every field, online reset to false.
    static Peer copy(const Peer &other);

    // The alias when there is one, else the id: the name peers are shown and sorted by.
    QString getId() const;

    // The full form: every field but online.
    OrderedJsonObject toJson() const;
    // The address-book form; "hash" last, only with includingHash.
    OrderedJsonObject toCustomJson(bool includingHash) const;
    // The device-group cache form; the login name under "login_name".
    OrderedJsonObject toGroupCacheJson() const;
};

// Why a Peers list last notified: its peers were replaced, or only online flags changed.
enum class UpdateEvent { load, online };

class Peers : public QObject {
    Q_OBJECT

public:
    // The list that holds the peers instead of this one (address books, device groups);
    // null for none.
    using PeersProvider = std::function<QList<Peer> *()>;

    // name: the handler key ("recent peer", ...); loadEvent: the global event that reloads
    // the list ("load_recent_peers", ...). With getInitPeers the list shows the provider's
    // own peers and never decodes the event's. Creating a list registers its handlers.
    Peers(WindowContext &context, QString name, QString loadEvent, PeersProvider getInitPeers = {},
          QObject *parent = nullptr);

    const QString &name() const { return m_name; }
    const QString &loadEvent() const { return m_loadEvent; }
    QList<Peer> &peers() { return *m_peers; }
    const QList<Peer> &peers() const { return *m_peers; }
    const QStringList &ids() const { return m_ids; }
    // What the last change was. QObject's event handler stays reachable beside it.
    using QObject::event;
    UpdateEvent event() const { return m_event; }

    // The load event's reload: online flags survive by id.
    void updatePeers(const QJsonObject &event);
    // The core's "callback_query_onlines" answer; notifies once when a flag changed.
    void updateOnlineState(const QJsonObject &event);

    // A "peers" text of a load event: an empty list for an empty text, and for anything
    // that cannot be read (logged).
    static QList<Peer> decodePeers(const QString &text);

signals:
    void changed();

private:
    void takeProviderPeers();

    QString m_name;
    QString m_loadEvent;
    PeersProvider m_getInitPeers;
    QList<Peer> m_own;
    QList<Peer> *m_peers = &m_own;
    QStringList m_ids;
    UpdateEvent m_event = UpdateEvent::load;
};

} // namespace kv
