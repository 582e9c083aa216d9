// Peer: one peer of the peer lists. Peers: a change-notifying list of peers for one peer
// tab, loaded by a core event.
#pragma once

#include <QObject>
#include <QString>

namespace kv {

class WindowContext;

// A peer record: what the peer lists show and search.
struct Peer {
    QString id;
    QString hostname;
    QString username;
    QString alias;
    QString note;
};

class Peers : public QObject {
    Q_OBJECT

public:
    // name: the list's handler key ("recent peer", "fav peer", "discovered peer" ...);
    // loadEvent: the global event that loads it ("load_recent_peers" ...). Creating a list
    // registers its handlers; the first list of a window to register a key keeps it.
    Peers(WindowContext &context, QString name, QString loadEvent, QObject *parent = nullptr);

    const QString &name() const { return m_name; }
    const QString &loadEvent() const { return m_loadEvent; }

signals:
    void loadEventReceived();
    void onlineStatesReceived();

private:
    QString m_name;
    QString m_loadEvent;
};

} // namespace kv
