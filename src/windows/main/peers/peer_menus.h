// The peer cards' menus and their actions, and the selection bar's batch actions. A menu is
// built each time it opens from facts read then (platform, remembered password, favourite,
// signed in, what the current address book allows); its actions run after the menu closed,
// when the card may be gone, so they hold what they need by value.
#pragma once

#include "models/peers/peer_model.h"
#include "models/peers/peer_tab_model.h"
#include "views/menus/menu_entries.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace kv {

class WindowContext;

enum class PeerMenuItem {
    connect, transferFile, viewCamera, terminal, terminalAdmin, tcpTunneling, alwaysRelay,
    divider, rename, forgetPassword, addFav, rmFav, addToAb, wol, sharedPassword, editTag,
    editNote, existIn, remove
};

// What a card's menu depends on beyond the peer record.
struct PeerMenuFacts {
    bool favorite = false;
    bool hasPassword = false;   // the core remembers a password
    bool signedIn = false;
    bool bookWritable = false;  // the current address book
    bool bookPersonal = false;
    bool bookHasTags = false;
    bool canAddToOtherBook = false; // writable books, less the current one on the book tab
};

// The entries of a card kind's menu, in order.
QList<PeerMenuItem> peerMenuItems(PeerTabIndex tab, const Peer &peer, const PeerMenuFacts &facts);
// An entry's translated label.
QString peerMenuLabel(WindowContext &context, PeerMenuItem item, const Peer &peer);
// Reads the facts for a card of the tab.
QCoro::Task<PeerMenuFacts> readPeerMenuFacts(WindowContext &context, PeerTabIndex tab, Peer peer);
// The card's menu, ready to show over anchor.
QCoro::Task<MenuEntries> buildPeerMenu(WindowContext &context, QWidget *anchor, PeerTabIndex tab,
                                       Peer peer);

// The menu for facts already read.
MenuEntries peerMenuEntries(WindowContext &context, QWidget *anchor, PeerTabIndex tab,
                            const Peer &peer, const PeerMenuFacts &facts);

// The actions (also used by the selection bar).
QCoro::Task<> runPeerMenuItem(WindowContext &context, QWidget *anchor, PeerTabIndex tab,
                              Peer peer, PeerMenuItem item);
// Appends the ids that are not favourites yet, in the order given; stores the list.
QCoro::Task<> addFavorites(WindowContext &context, QStringList ids);
// The alias rename compares against: the book's on the book tab, else the core's.
QCoro::Task<QString> peerAlias(WindowContext &context, PeerTabIndex tab, QString id);
// Rename submitted: nothing when unchanged; on the book tab the book's alias, then the core's.
QCoro::Task<> applyRename(WindowContext &context, PeerTabIndex tab, QString id, QString oldAlias,
                          QString newAlias);
// Removes the peers from the tab's list (in the order given) and reloads that list.
QCoro::Task<> deletePeersOfTab(WindowContext &context, PeerTabIndex tab, QStringList ids);
// The switch's stored value: "Y" on; off "N" in a custom client, else "".
QCoro::Task<> setAlwaysRelay(WindowContext &context, QString id, bool on);

} // namespace kv
