// Text and number formatting shared by the views, and the search rule of the peer lists.
#pragma once

#include "models/peers/peer_model.h"
#include "models/peers/peer_tab_model.h"

#include <QString>

#include <chrono>

namespace kv {

class WindowContext;

// "1023.00 B", "1.00 KB", "1.50 MB", "2.00 GB": two decimals always, binary units.
QString readableFileSize(double size);
// "hours:minutes:seconds", hours not wrapped at 24 and at least two digits: "25:01:01".
QString formatDurationToTime(std::chrono::seconds duration);
// Negative when version a is older than b (the core's version numbers).
qint64 versionCmp(WindowContext &context, const QString &a, const QString &b);
// The first UTF-16 code unit in upper case, the rest unchanged.
QString toCapitalized(const QString &text);
// Every blank replaced by a no-break space, so that a line never breaks there.
QString nonBreaking(const QString &text);
// The tooltip of a session's connection icon.
QString getConnectionText(WindowContext &context, bool secure, bool direct,
                          const QString &streamType);

// Whether a peer matches the search text (lower-cased by the caller): in its lower-cased id,
// host name, user name or alias, and in the address-book and accessible-devices tabs also
// in its note. An empty search matches every peer.
bool matchPeer(const QString &search, const Peer &peer, PeerTabIndex tab);

// The texts of a peer that a search looks in, lower-cased once for many searches.
struct PeerSearchTexts {
    QString id, hostname, username, alias, note;
    static PeerSearchTexts of(const Peer &peer);
};
bool matchPeer(const QString &search, const PeerSearchTexts &texts, PeerTabIndex tab);

} // namespace kv
