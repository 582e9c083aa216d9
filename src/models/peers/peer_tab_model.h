// PeerTabModel: the peer panel's state of a window: which of the five peer tabs this build
// has, which the user shows and in which order, which is current, and the multi-selection
// of peers on the current tab. The tab state survives restarts in three UI-only options;
// the selection does not.
#pragma once

#include "models/peers/peer_model.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace kv {

class WindowContext;

// The peer tabs, in their order.
enum class PeerTabIndex { recent, fav, lan, ab, group };

class PeerTabModel : public QObject {
    Q_OBJECT

public:
    static constexpr int kTabCount = 5;
    using Flags = std::array<bool, kTabCount>;
    using Order = std::array<int, kTabCount>;

    // Reads the build's flags and the stored tab state (when the window has a core).
    explicit PeerTabModel(WindowContext &context, QObject *parent = nullptr);

    int currentTab() const { return m_currentTab; }
    const Flags &tabEnabled() const { return m_tabEnabled; }
    const Flags &tabVisible() const { return m_tabVisible; }
    const Order &tabOrder() const { return m_tabOrder; }
    const QList<Peer> &selectedPeers() const { return m_selectedPeers; }
    bool multiSelectionMode() const { return m_multiSelectionMode; }
    const QList<Peer> &currentTabCachedPeers() const { return m_currentTabCachedPeers; }
    bool isShiftDown() const { return m_shiftDown; }
    const QString &lastId() const { return m_lastId; }

    Flags isVisibleEnabled() const;
    // The tabs the switch bar shows, in the stored order.
    QList<int> visibleEnabledOrderedIndexs() const;

    // The translated tab name; an index outside the tabs gives the index as text.
    QString tabTooltip(int index) const;

    void setCurrentTab(int index);
    void setTabVisible(int index, bool visible);
    // Moves the tab at oldIndex of the visible tabs to the drop position newIndex (which
    // counts the dragged tab itself); hidden tabs keep their places between the others.
    void reorder(int oldIndex, int newIndex);
    void setMultiSelectionMode(bool on);
    // One click on a peer while selecting: toggles it, or with Shift a range from the peer
    // clicked last.
    void select(const Peer &peer);
    bool isPeerSelected(const QString &id) const;
    void selectAll();
    // What the current tab's view shows; taken on the next turn of the event loop (views
    // call it while they build).
    void setCurrentTabCachedPeers(QList<Peer> peers);
    // Whether Shift is held; listeners hear of a change only while multi-selection is on.
    void setShiftDown(bool down);

    // The stored forms' readers: the five flags or the order a text gives, none when it
    // leaves the defaults. Errors (not JSON, not a list) are logged.
    static Flags parseTabVisible(const QString &text);
    static std::optional<Order> parseTabOrder(const QString &text);
    // "peer-tab-index": an integer in 0..4, else 0.
    static int parseTabIndex(const QString &text);

signals:
    void changed();

private:
    void trySetCurrentTabToFirstVisibleEnabled();
    void storeOption(const QString &key, const QString &value);

    WindowContext &m_context;
    int m_currentTab = 0;
    Flags m_tabEnabled{true, true, true, true, true};
    Flags m_tabVisible{true, true, true, true, true};
    Order m_tabOrder{0, 1, 2, 3, 4};
    QList<Peer> m_selectedPeers;
    bool m_multiSelectionMode = false;
    QList<Peer> m_currentTabCachedPeers;
    bool m_shiftDown = false;
    QString m_lastId;
};

} // namespace kv
