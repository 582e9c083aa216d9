// The peer tabs against the stand-in core: the stored tab state and its changes, range
// selection, matching and sorting, the cap of cards, the online query loop on a test clock,
// the tag filter, the tag dots and the card's drawing, the tab page's header, search and
// dragged tabs, and the remote-ID field's proposals.
#include "animation_clock.h"
#include "app/app.h"
#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/session/model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/window_manager.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/menus/popup_menu.h"
#include "windows/main/autocomplete.h"
#include "windows/main/peers/peer_card.h"
#include "windows/main/peers/peer_tab_page.h"
#include "windows/main/peers/peers_view.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;

namespace {

// Fills only the three fields most cases need; the others keep their defaults, so a case that
// depends on a host name, user name, platform or tags sets them itself.
Peer peer(const QString &id, const QString &alias = {}, bool online = false)
{
    Peer p;
    p.id = id;
    p.alias = alias;
    p.online = online;
    return p;
}

// Keeps the order and any repeats of the list, so a comparison of the result checks sorting and
// duplicates as well as membership.
QStringList ids(const QList<Peer> &peers)
{
    QStringList out;
    for (const Peer &p : peers)
        out << p.id;
    return out;
}

// Waits until the write has finished, so a model constructed on the next line already reads the
// new value.
void setUiOption(WindowContext &context, const QString &key, const QString &value)
{
    QCoro::waitFor(context.bind().setLocalQueltOption(key, value));
}

} // namespace

// One window context serves all the cases, and the shared tab model, panel state and peer lists
// hang on it. What a case changes there is still changed for the next one, so cases put back the
// sort key, layout, search text, current tab and list contents they touched. Only the stored
// options named in cleanup and the scenario overrides are reset centrally.
class TestPeerTabs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The home must be in place before the context starts. Its single recent peer is relied on
        // later: pageHeader counts exactly one card and finds it by its host name, and
        // allPeersLoader leaves that id out of its comparison.
        QVERIFY(standinfixture::useHome(
            m_home.path(),
            R"({"peers": {"recent": [{"id": "123456789", "hostname": "office"}]}})"));
        m_context = startMainContext();
    }
    void cleanupTestCase() { m_context.reset(); }
    // Runs after every data row too, not just after every test function, so the options one row
    // stored do not reach the next.
    void cleanup()
    {
        standin::clearScenarioOverrides();
        for (const char *key : {"peer-tab-order", "peer-tab-visible", "peer-tab-index",
                                "peer-sorting", "peer-card-ui-type"})
            setUiOption(*m_context, QLatin1String(key), QString());
    }

    // The rows tell two kinds of refusal apart. A readable list of numbers that does not hold each
    // of 0 to 4 exactly once falls back to the plain order silently; text that cannot be read as a
    // list of numbers falls back to the same order but writes the log line.
    void storedOrder_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<bool>("errorLine");
        const QList<int> plain{0, 1, 2, 3, 4};
        QTest::newRow("reversed taken") << "[4,3,2,1,0]" << QList<int>{4, 3, 2, 1, 0} << false;
        QTest::newRow("repeat") << "[0,1,2,3,3]" << plain << false;
        QTest::newRow("four") << "[0,1,2,3]" << plain << false;
        QTest::newRow("out of range") << "[0,1,2,3,5]" << plain << false;
        // 4e20 does not fit an int, and in C++ converting such a double to int has no defined
        // result, so the value has to be refused as a number out of range and not cast first.
        QTest::newRow("beyond int") << "[0,4e20,2,1,7]" << plain << false;
        // One element of the wrong kind spoils the whole order, unlike the visibility flags, where
        // such an element falls back on its own.
        QTest::newRow("text among numbers") << R"([0,1,"2",3,4])" << plain << true;
        QTest::newRow("not JSON") << "[0,1," << plain << true;
        QTest::newRow("not a list") << "{}" << plain << true;
    }
    void storedOrder()
    {
        QFETCH(QString, stored);
        QFETCH(QList<int>, order);
        QFETCH(bool, errorLine);
        setUiOption(*m_context, QStringLiteral("peer-tab-order"), stored);
        // The capture starts after the option was written and just before the model reads it, so
        // the line looked for comes from the model's own parsing.
        DebugLogCapture log;
        PeerTabModel model(*m_context);
        QCOMPARE(QList<int>(model.tabOrder().begin(), model.tabOrder().end()), order);
        QCOMPARE(log.contains(QStringLiteral("failed to get peer tab order list: ")), errorLine);
    }

    void storedVisibleAndIndex()
    {
        // A non-boolean element keeps its default; index 0 is hidden, so the first shown
        // tab in the stored order becomes current.
        setUiOption(*m_context, QStringLiteral("peer-tab-visible"), "[false,1,true,true,true]");
        setUiOption(*m_context, QStringLiteral("peer-tab-order"), "[0,2,1,3,4]");
        // 7 is no tab, so it cannot name the current one. With tab 0 hidden, the order 0, 2, 1, 3,
        // 4 starts with 2 among the shown tabs; picking the lowest shown number instead would give
        // 1.
        setUiOption(*m_context, QStringLiteral("peer-tab-index"), "7");
        PeerTabModel model(*m_context);
        QCOMPARE(model.tabVisible(), (PeerTabModel::Flags{false, true, true, true, true}));
        QCOMPARE(model.currentTab(), 2);
        QCOMPARE(model.visibleEnabledOrderedIndexs(), (QList<int>{2, 1, 3, 4}));
        // Four flags instead of five: the list is refused as a whole and every tab is shown.
        // Applied element by element it would have hidden the first four.
        QCOMPARE(PeerTabModel::parseTabVisible("[false,false,false,false]"),
                 (PeerTabModel::Flags{true, true, true, true, true}));
        // Text that is no number gives the first tab, and 4 is the highest tab number, so it is
        // taken as it stands.
        QCOMPARE(PeerTabModel::parseTabIndex("three"), 0);
        QCOMPARE(PeerTabModel::parseTabIndex("4"), 4);
    }

    void visibilityAndReorder()
    {
        PeerTabModel model(*m_context);
        QSignalSpy changed(&model, &PeerTabModel::changed);
        model.setTabVisible(1, false);
        // Dragging the first visible tab before the third visible tab: it lands where the
        // target was and the hidden tab keeps its place before tab 2.
        model.reorder(0, 2);
        // Both arguments count positions among the shown tabs, not tab numbers. With tab 1 hidden
        // the shown ones are 0, 2, 3, 4, so reorder(0, 2) puts tab 0 before tab 3 and they become
        // 2, 0, 3, 4. Hidden tab 1 stays in front of tab 2, which gives 1, 2, 0, 3, 4 in full.
        QCOMPARE(QList<int>(model.tabOrder().begin(), model.tabOrder().end()),
                 (QList<int>{1, 2, 0, 3, 4}));
        // The model may write its options after the call has returned, so the store is polled. The
        // flags were changed before the order, so once the order has arrived they are read without
        // waiting.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_context->bind().getLocalQueltOption(QStringLiteral("peer-tab-order")),
            QStringLiteral("[1,2,0,3,4]"), 10000);
        QCOMPARE(m_context->bind().getLocalQueltOption(QStringLiteral("peer-tab-visible")),
                 QStringLiteral("[true,false,true,true,true]"));
        model.reorder(7, 0); // outside: nothing
        // One notification for hiding tab 1 and one for the valid reorder; the refused one adds
        // none.
        QCOMPARE(changed.count(), 2);

        // Hiding the current tab moves to the first shown one; hiding all keeps it; showing
        // one again makes that one current.
        model.setCurrentTab(2);
        // The order is now 1, 2, 0, 3, 4 with 1 and 2 hidden, so the first shown tab is 0 and not
        // a neighbour of 2 by number.
        model.setTabVisible(2, false);
        QCOMPARE(model.currentTab(), 0);
        // Tab 0 is current and is hidden last, so the current tab has no reason to move until
        // nothing is left to move to.
        for (int tab : {3, 4, 0})
            model.setTabVisible(tab, false);
        QVERIFY(model.visibleEnabledOrderedIndexs().isEmpty());
        QCOMPARE(model.currentTab(), 0);
        model.setTabVisible(4, true);
        QCOMPARE(model.currentTab(), 4);
        const int before = int(changed.count());
        model.setTabVisible(4, true); // unchanged: no notification
        QCOMPARE(changed.count(), before);
    }

    void shiftRanges()
    {
        PeerTabModel model(*m_context);
        const QList<Peer> cached{peer("A"), peer("B"), peer("C"), peer("D")};
        model.setCurrentTabCachedPeers(cached);
        // Polled, because the model may take over the list after the setter has returned. Ranges
        // are worked out on this list, so no selection is tried before it is there.
        QTRY_COMPARE_WITH_TIMEOUT(model.currentTabCachedPeers().size(), 4, 10000);
        // Created after the list has settled, so that change is not counted among the
        // notifications.
        QSignalSpy changed(&model, &PeerTabModel::changed);
        model.select(cached[0]); // not selecting: nothing
        model.setShiftDown(true);
        // Neither a click outside the selection mode nor the Shift key going down may notify the
        // views.
        QCOMPARE(changed.count(), 0);
        model.setShiftDown(false);
        model.setMultiSelectionMode(true);
        model.select(cached[0]);
        model.setShiftDown(true);
        // A was the last click, so with Shift held the range runs from A to D, both ends included.
        model.select(cached[3]);
        QCOMPARE(ids(model.selectedPeers()), (QStringList{"A", "B", "C", "D"}));
        // The clicked card's own state decides what happens to the range: B is already selected,
        // so everything from B to the last click D is taken out and A, outside it, stays.
        model.select(cached[1]); // B is selected: B..D go
        QCOMPARE(ids(model.selectedPeers()), QStringList{"A"});
        model.setMultiSelectionMode(false);
        QVERIFY(model.selectedPeers().isEmpty());
        // The last click is forgotten along with the selection; otherwise the next Shift-click
        // would span a range from a card of the earlier selection.
        QVERIFY(model.lastId().isEmpty());
        // Without a last click in the list a Shift-click toggles the peer alone.
        model.setMultiSelectionMode(true);
        // Shift is still down from before. With no last click to start from there is no range, and
        // C is toggled alone instead of the click being dropped.
        model.select(cached[2]);
        QCOMPARE(ids(model.selectedPeers()), QStringList{"C"});
    }

    // The expected lists are the ids in their final order. In the input the ids ascend, so peers
    // that compare equal must come out with the lower id first if the sort is stable.
    void matching_data()
    {
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("keepOrder");
        QTest::addColumn<QStringList>("expected");
        // The keys are the aliases, and capitals come before small letters by code unit: 1st,
        // Alpha, Beta, Zebra, beta, zebra, which are the peers 9, 5, 7, 4, 3, 6.
        QTest::newRow("remote id by code units, alias first")
            << "Remote ID" << "" << false << QStringList{"9", "5", "7", "4", "3", "6"};
        QTest::newRow("unknown key sorts by remote id")
            << "Name" << "" << false << QStringList{"9", "5", "7", "4", "3", "6"};
        // Lower-cased the host names are b, z, a, z, a and empty for 3, 4, 5, 6, 7 and 9. The
        // empty one comes first, then 5 and 7 tie on a and 4 and 6 tie on z, each pair in input
        // order.
        QTest::newRow("host name without case")
            << "Remote Host" << "" << false << QStringList{"9", "5", "7", "3", "4", "6"};
        // 4, 6 and 7 are online. Inside each half the input order stays, so the status is the
        // whole key and no name breaks the ties.
        QTest::newRow("status: online first, stable")
            << "Status" << "" << false << QStringList{"4", "6", "7", "3", "5", "9"};
        QTest::newRow("recent keeps the core's order")
            << "Remote ID" << "" << true << QStringList{"3", "4", "5", "6", "7", "9"};
        // The text becomes zebra and meets the aliases Zebra and zebra. The hits are still sorted
        // by code units, so the capital one, peer 4, comes first.
        QTest::newRow("search trimmed and lower-cased")
            << "Remote ID" << "  ZEBRA " << false << QStringList{"4", "6"};
    }
    void matching()
    {
        QFETCH(QString, sort);
        QFETCH(QString, search);
        QFETCH(bool, keepOrder);
        QFETCH(QStringList, expected);
        QList<Peer> peers{peer("3", "beta"), peer("4", "Zebra", true), peer("5", "Alpha"),
                          peer("6", "zebra", true), peer("7", "Beta", true), peer("9", "1st")};
        // The host names disagree with the aliases on purpose: peer 7 is Beta by alias but a by
        // host, so it precedes peer 3 by host. Sorting by alias without case would put 3 first,
        // and the row would fail.
        const char *hosts[] = {"b", "z", "A", "Z", "a", ""};
        for (int i = 0; i < 6; ++i)
            peers[i].hostname = QLatin1String(hosts[i]);
        QCOMPARE(ids(matchPeers(search, sort, peers, PeerTabIndex::fav, {}, keepOrder)),
                 expected);
    }

    // The view keeps its sorted order between searches: online changes reorder only under
    // the status key and otherwise change the cards in place; new records replace the old.
    void matchingFollowsChanges()
    {
        Peers list(*m_context, QStringLiteral("order peer"), QStringLiteral("load_order_peers"));
        PeersView view(*m_context, PeerTabIndex::fav, list);
        // The core's answers to the view's own queries would change the states under test.
        view.setQueryOnlines([](const QStringList &) {});
        view.resize(600, 300);
        view.show();
        PeerPanelState &panel = peerPanelState(*m_context);
        // The panel state belongs to the context and not to this view, so the sort key is kept
        // here and put back at the end.
        const QString savedSort = panel.sort().value();
        const auto shown = [&view] { return ids(view.cards().peers()); };
        panel.sort() = QStringLiteral("Status");
        // The records arrive as JSON text inside the object, not as a nested array; the online ids
        // are plain text too, parted by commas.
        list.updatePeers(QJsonObject{{"peers", R"([{"id":"1"},{"id":"2"}])"}});
        QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{"1", "2"}), 10000);
        // Peer 2 goes online and peer 1 offline. The wait above made sure the cards stood as 1, 2
        // first, so the turn to 2, 1 can only come from this change.
        list.updateOnlineState(QJsonObject{{"onlines", "2"}, {"offlines", ""}});
        QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{"2", "1"}), 10000);
        // A new key sorts again without a new load, and by remote id the order returns to 1, 2
        // although 2 is the one online.
        panel.sort() = QStringLiteral("Remote ID");
        QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{"1", "2"}), 10000);
        list.updateOnlineState(QJsonObject{{"onlines", "1"}, {"offlines", "2"}});
        // No event loop runs between the update and these checks, so they hold only if the cards
        // are changed inside the call and not by a later match.
        QVERIFY(view.cards().peerAt(0).online); // at once, in place
        QVERIFY(!view.cards().peerAt(1).online);
        QCOMPARE(shown(), (QStringList{"1", "2"}));
        panel.searchText = QStringLiteral("4");
        // The search is set before the new records come, so the match has to apply it to the new
        // list: of 3 and 4 only 4 contains the text.
        list.updatePeers(QJsonObject{{"peers", R"([{"id":"3"},{"id":"4"}])"}});
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringList{"4"}, 10000);
        // Clearing the text must bring back 3 as well and neither 1 nor 2, which shows that the
        // kept order was rebuilt from the new records and not added to.
        panel.searchText = QString();
        QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{"3", "4"}), 10000);
        panel.sort() = savedSort;
    }

    // A peer edited in place (renamed, or its user or host name synced) is found by its new
    // text and sorted by it, without a load of the list.
    void matchingFollowsInPlaceEdits_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("sort");
        QTest::newRow("alias") << "alias" << "Remote ID";
        QTest::newRow("user name") << "username" << "Username";
        QTest::newRow("host name") << "hostname" << "Remote Host";
    }
    void matchingFollowsInPlaceEdits()
    {
        QFETCH(QString, field);
        QFETCH(QString, sort);
        QList<Peer> book{peer(QStringLiteral("1")), peer(QStringLiteral("2"))};
        // User and host names ascend with the ids, so every sort key used in the rows starts from
        // the same order 1, 2, and the later turn to 2, 1 is due to the edit alone.
        book[0].username = book[0].hostname = QStringLiteral("b");
        book[1].username = book[1].hostname = QStringLiteral("c");
        // The list reads its peers through this pointer instead of from a load, so the book has to
        // outlive both the list and the view; their order of declaration sees to that.
        Peers list(*m_context, QStringLiteral("edited peer"), QStringLiteral("load_edited_peers"),
                   [&book] { return &book; });
        PeersView view(*m_context, PeerTabIndex::ab, list);
        view.setQueryOnlines([](const QStringList &) {});
        view.resize(600, 300);
        view.show();
        PeerPanelState &panel = peerPanelState(*m_context);
        const QString savedSort = panel.sort().value();
        panel.sort() = sort;
        const auto shown = [&view] { return ids(view.cards().peers()); };
        // Nothing is loaded into this list, so the first match has to be asked for.
        view.requestMatch();
        QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{"1", "2"}), 10000);
        // A reference into the book itself: the edit reaches the list's data without any call on
        // the list, so the list cannot tell by itself that something changed.
        Peer &edited = book[1];
        const QString renamed = QStringLiteral("0 Renamed"); // first in every order
        if (field == u"alias")
            edited.alias = renamed;
        else if (field == u"username")
            edited.username = renamed;
        else
            edited.hostname = renamed;
        view.requestMatch(); // what the book's change notice asks for
        QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{"2", "1"}), 10000);
        // The sort alone could be right while the search still used texts kept from before the
        // edit; finding peer 2 by its new name covers that for each of the three fields.
        panel.searchText = QStringLiteral("renamed");
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringList{"2"}, 10000);
        panel.searchText = QString();
        panel.sort() = savedSort;
    }

    // Connecting from an address-book card keeps the card's alias for the peer, unless the
    // peer has one of its own; the other tabs store none.
    void connectKeepsTheBookAlias_data()
    {
        // Each row uses an id of its own, so an alias stored by one row cannot pass for the result
        // of another.
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("sets");
        QTest::addColumn<QString>("kept");
        QTest::newRow("book, no alias yet")
            << "555000001" << int(PeerTabIndex::ab) << "" << 1 << "Office";
        // The count of 0 matters next to the kept text: the peer's own alias must not be written
        // over, not even for a moment.
        QTest::newRow("book, own alias")
            << "555000002" << int(PeerTabIndex::ab) << "Mine" << 0 << "Mine";
        QTest::newRow("recent") << "555000003" << int(PeerTabIndex::recent) << "" << 0 << "";
    }
    void connectKeepsTheBookAlias()
    {
        QFETCH(QString, id);
        QFETCH(int, tab);
        QFETCH(QString, stored);
        QFETCH(int, sets);
        QFETCH(QString, kept);
        const QString key = QStringLiteral("alias");
        QCoro::waitFor(m_context->bind().mainSetPeerOption(id, key, stored));
        // Taken after the row's alias was stored, so that only the calls made while connecting are
        // counted.
        const qint64 seq = standinfixture::lastCallSeq();
        // Waits for the whole connect, since the alias is checked and stored along the way.
        QCoro::waitFor(connectInPeerTab(*m_context, nullptr,
                                        peer(id, QStringLiteral("Office")), PeerTabIndex(tab)));
        // The count shows whether the card's alias was written at all; the stored value below
        // shows which of the two won.
        QCOMPARE(standinfixture::callsOf(QStringLiteral("mainSetPeerAlias"), seq), sets);
        QCOMPARE(QCoro::waitFor(m_context->bind().mainGetPeerOption(id, key)), kept);
    }

    void hitTagTable_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<bool>("intersection");
        QTest::addColumn<bool>("hit");
        const QStringList none;
        // An empty selection means no filter, so it lets a peer through whatever its tags are.
        QTest::newRow("nothing selected") << none << QStringList{"a"} << false << true;
        QTest::newRow("untagged: no tags") << QStringList{kUntagged} << none << false << true;
        QTest::newRow("untagged: tagged") << QStringList{kUntagged} << QStringList{"a"} << false
                                          << false;
        // Beside a real tag the untagged choice does not rule out tagged peers: this one is then
        // judged by the remaining tag a, while the next row's b matches neither.
        QTest::newRow("untagged or a: a") << QStringList{kUntagged, "a"} << QStringList{"a"}
                                          << false << true;
        QTest::newRow("untagged or a: b") << QStringList{kUntagged, "a"} << QStringList{"b"}
                                          << false << false;
        QTest::newRow("a and b: only a") << QStringList{"a", "b"} << QStringList{"a"} << true
                                         << false;
        QTest::newRow("a and b: both") << QStringList{"a", "b"} << QStringList{"b", "a"} << true
                                       << true;
        QTest::newRow("a or b: only a") << QStringList{"a", "b"} << QStringList{"a"} << false
                                        << true;
        // Two of the peer's tags match and two are selected, yet b is missing. Comparing the
        // number of matching tags with the number selected would wrongly pass here.
        QTest::newRow("a and b: a twice") << QStringList{"a", "b"} << QStringList{"a", "a"} << true
                                          << false;
        // The repeat counts once: the peer needs a single a, not two.
        QTest::newRow("a selected twice: a") << QStringList{"a", "a"} << QStringList{"a"} << true
                                             << true;
    }
    void hitTagTable()
    {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, tags);
        QFETCH(bool, intersection);
        QFETCH(bool, hit);
        QCOMPARE(hitTag(selected, tags, intersection), hit);
        // A filter kept from peer to peer follows a new selection.
        TagHit kept;
        // The first call leaves the object prepared for another selection. If it went on using
        // that, the second call would judge the tags by other instead of the row's selection.
        kept(QStringList{"other"}, tags, intersection);
        QCOMPARE(kept(selected, tags, intersection), hit);
    }

    // 1500 peers give 1000 cards, and the view hands those to the tab model.
    void capAndCachedPeers()
    {
        Peers list(*m_context, QStringLiteral("test peer"), QStringLiteral("load_test_peers"));
        QJsonArray records;
        for (int i = 0; i < 1500; ++i)
            records.append(QJsonObject{{"id", QString::number(100000000 + i)}});
        PeersView view(*m_context, PeerTabIndex::fav, list);
        view.resize(800, 600);
        view.show();
        list.updatePeers(QJsonObject{
            {"peers", QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact))}});
        QTRY_COMPARE_WITH_TIMEOUT(view.cards().rowCount(), kMaxPeerCards, 10000);
        // This is the context's tab model, the one the view itself reports to; a model made here
        // would receive nothing.
        PeerTabModel &tabs = m_context->globalFfi().peerTabModel();
        // The tab model gets the capped list of 1000 and not the 1500 loaded, so range selection
        // works on exactly the peers that have cards.
        QTRY_COMPARE_WITH_TIMEOUT(tabs.currentTabCachedPeers().size(), kMaxPeerCards, 10000);
        // An empty list clears them.
        list.updatePeers(QJsonObject{{"peers", QStringLiteral("[]")}});
        // The cached peers must go with the cards, or peers that are no longer listed could still
        // be reached by a selection.
        QTRY_VERIFY_WITH_TIMEOUT(tabs.currentTabCachedPeers().isEmpty(), 10000);
        QCOMPARE(view.cards().rowCount(), 0);
    }

    void onlineLoop_data()
    {
        QTest::addColumn<bool>("publicServer");
        // For an own server the number is 120 s divided by 6 s, which is 20. For the public server
        // two more queries follow and then nothing for the rest of the time.
        QTest::addColumn<int>("periodic"); // queries in 120 s after the repeat
        QTest::newRow("public server: three, then none") << true << 2;
        QTest::newRow("own server: every 6 s") << false << 20;
    }
    void onlineLoop()
    {
        QFETCH(bool, publicServer);
        QFETCH(int, periodic);
        Peers list(*m_context, QStringLiteral("loop peer"), QStringLiteral("load_loop_peers"));
        PeersView view(*m_context, PeerTabIndex::fav, list);
        // In milliseconds, and moved by pass alone, so the pauses between queries are exact and do
        // not depend on how fast the test runs.
        qint64 now = 1'000'000;
        QList<QStringList> queries;
        view.setClock([&now] { return now; });
        // Set before the list is filled, so the query made by the load is already recorded and no
        // view query reaches the core.
        view.setQueryOnlines([&queries](const QStringList &ids) { queries << ids; });
        view.setUsingPublicServer(publicServer);
        view.resize(500, 100); // room for two grid cards of the three
        view.show();
        list.updatePeers(QJsonObject{{"peers", R"([{"id":"1"},{"id":"2"},{"id":"3"}])"}});
        // A load queries every listed peer at once.
        QTRY_COMPARE_WITH_TIMEOUT(queries.size(), 1, 10000);
        // All three peers are asked for although only two fit on screen; the later queries are
        // limited to the visible ones.
        QCOMPARE(queries[0].size(), 3);
        // The visible set is read here and changes now, while the clock stands still, so the wait
        // for the changed set is counted from this moment.
        view.updateVisibleFromViewport();
        QCOMPARE(view.visibleIds().size(), 2);
        // The changed set waits more than 1 s, then is asked twice.
        const auto pass = [&](qint64 ms) {
            // Between these passes no event loop runs, so each one is exactly one tick at a known
            // time.
            now += ms;
            view.onlineTick();
        };
        // 900 ms is still under the 1 s wait, so nothing is asked; the next 200 ms make it 1100
        // and the two visible peers are queried.
        pass(900);
        QCOMPARE(queries.size(), 1);
        pass(200);
        QCOMPARE(queries.size(), 2);
        QCOMPARE(queries[1].size(), 2);
        pass(300);
        // The second query for the same set comes on the very next tick, without another wait of 1
        // s.
        QCOMPARE(queries.size(), 3);
        // 400 passes of 300 ms make the 120 s the column speaks of.
        for (int i = 0; i < 400; ++i)
            pass(300);
        QCOMPARE(queries.size(), 3 + periodic);
        // A blur stops the periodic queries; a focus allows them again.
        view.setWindowActive(false);
        // The count is taken after the blur. The 30 s that follow would bring five queries from an
        // own server if they were not stopped.
        const qsizetype blurred = queries.size();
        for (int i = 0; i < 100; ++i)
            pass(300);
        QCOMPARE(queries.size(), blurred);
        view.setWindowActive(true);
        pass(300);
        // One tick after the focus is enough in both rows, so gaining focus also lets the public
        // server be queried again after its queries had run out.
        QCOMPARE(queries.size(), blurred + 1);
        // Hidden, the loop stops.
        QVERIFY(view.loopRunning());
        view.hide();
        QVERIFY(!view.loopRunning());
    }

    // The cards on screen, read from the viewport wherever it is scrolled to: every card
    // that reaches into it, partly shown ones at the edges included, and no other.
    void visibleCardsWhereScrolled_data()
    {
        QTest::addColumn<PeerUiType>("type");
        QTest::addColumn<int>("scroll"); // in pixels from the top; 1 for the very end
        QTest::newRow("grid, at the top") << PeerUiType::grid << 0;
        QTest::newRow("grid, rows cut at both edges") << PeerUiType::grid << 1000;
        QTest::newRow("grid, between two rows") << PeerUiType::grid << 2 * 146 - 3;
        QTest::newRow("grid, at the end") << PeerUiType::grid << 1;
        QTest::newRow("list, cards cut at both edges") << PeerUiType::list << 1234;
        QTest::newRow("list, at the end") << PeerUiType::list << 1;
    }
    void visibleCardsWhereScrolled()
    {
        QFETCH(PeerUiType, type);
        QFETCH(int, scroll);
        PeerPanelState &panel = peerPanelState(*m_context);
        const PeerUiType savedType = panel.cardUiType.value();
        // Set before the view is made, so the cards are laid out in the row's layout from the
        // start.
        panel.cardUiType = type;
        Peers list(*m_context, QStringLiteral("seen peer"), QStringLiteral("load_seen_peers"));
        PeersView view(*m_context, PeerTabIndex::fav, list);
        view.setQueryOnlines([](const QStringList &) {});
        view.resize(700, 500);
        view.show();
        QJsonArray records;
        for (int i = 0; i < 300; ++i)
            records.append(QJsonObject{{"id", QString::number(100000000 + i)}});
        list.updatePeers(QJsonObject{
            {"peers", QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact))}});
        QTRY_COMPARE_WITH_TIMEOUT(view.cards().rowCount(), 300, 10000);
        QScrollBar *bar = view.verticalScrollBar();
        // A scroll bar cuts its value to its range, so the range must have grown past the wanted
        // position before it is set; otherwise the view would stand somewhere else than the row
        // says.
        QTRY_VERIFY(bar->maximum() > scroll);
        bar->setValue(scroll == 1 ? bar->maximum() : scroll);
        view.updateVisibleFromViewport();
        // Worked out the slow way, by testing the rectangle of every card, so it does not share
        // any shortcut the view takes to find the visible rows.
        QSet<QString> expected;
        for (int row = 0; row < view.cards().rowCount(); ++row)
            if (view.cardRect(row).intersects(view.viewport()->rect()))
                expected.insert(view.cards().peerAt(row).id);
        // Two empty sets would compare equal, so this makes sure that there really are cards on
        // screen to compare.
        QVERIFY(expected.size() > 2);
        QCOMPARE(view.visibleIds(), expected);
        panel.cardUiType = savedType;
    }

    // A click on a card selects it while selecting; the menu button asks the kind's entries.
    void cardGestures()
    {
        Peers list(*m_context, QStringLiteral("click peer"), QStringLiteral("load_click_peers"));
        // Filled before the view exists, so the view has to pick up peers that are already in the
        // list and not only later changes.
        list.updatePeers(QJsonObject{{"peers", R"([{"id":"111"},{"id":"222"}])"}});
        PeersView view(*m_context, PeerTabIndex::fav, list);
        QStringList asked;
        // The peer is taken by value because this is a coroutine: the copy lives in its frame as
        // long as the task does. Empty entries are enough, since the case only notes which peer
        // was asked for.
        view.setMenuBuilder([&asked](Peer peer) -> QCoro::Task<MenuEntries> {
            asked << peer.id;
            co_return MenuEntries{};
        });
        view.resize(600, 300);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.cards().rowCount(), 2, 10000);
        PeerTabModel &tabs = m_context->globalFfi().peerTabModel();
        const QPoint body = view.cardRect(1).center();
        // Worked out for the grid layout, so the case depends on the panel still being set to
        // grid; in another layout this point would not have to hit the button.
        const QPoint menu = peerCardGeometry(PeerUiType::grid, view.cardRect(1)).action.center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, menu);
        QCOMPARE(asked, QStringList{"222"});
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, body);
        QVERIFY(tabs.selectedPeers().isEmpty()); // not selecting
        tabs.setMultiSelectionMode(true);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, body);
        QCOMPARE(ids(tabs.selectedPeers()), QStringList{"222"});
        // While selecting, the same spot holds the check box. The click takes 222 out again and
        // asks for no menu, so the number of requests stays at one.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, menu); // the check box now
        QVERIFY(tabs.selectedPeers().isEmpty());
        QCOMPARE(asked.size(), 1);
        // A press held still selects once; its release adds nothing.
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, body);
        // The selection was empty, so the one peer comes from the press held down while this
        // waits. If the release counted as a click as well, it would toggle the peer off and the
        // size below would be 0.
        QTRY_COMPARE_WITH_TIMEOUT(tabs.selectedPeers().size(), 1, 10000);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, body);
        QCOMPARE(tabs.selectedPeers().size(), 1);
        tabs.setMultiSelectionMode(false);
    }

    void storedCardLayoutAndSpinner()
    {
        QCOMPARE(parsePeerCardUiType("1"), std::optional<int>(1));
        // Any number is passed on, even one beyond the three layouts, so the parser alone does not
        // make the value a valid layout. Only text that is no number gives nothing.
        QCOMPARE(parsePeerCardUiType("7"), std::optional<int>(7));
        QCOMPARE(parsePeerCardUiType("list"), std::nullopt);
        QCOMPARE(parsePeerCardUiType(""), std::nullopt);
        // The refresh icon keeps turning while its load runs and stops after it.
        testing::AnimationClock clock;
        RefreshWidget spinner({});
        spinner.setSpinning(true);
        QVERIFY(spinner.turning());
        // The animation time is moved by hand, so the turns do not depend on real waiting. At
        // least three turns within 650 ms show that the icon starts over and does not stop after
        // one.
        clock.advanceBy(std::chrono::milliseconds(650));
        QVERIFY(spinner.turns() >= 3);
        QVERIFY(spinner.turning());
        spinner.setSpinning(false);
        // Switching off does not have to stop the icon at once; 250 ms are allowed for it to come
        // to rest.
        clock.advanceBy(std::chrono::milliseconds(250));
        QVERIFY(!spinner.turning());
        // Once at rest, the number of turns must not grow any more, which also rules out an
        // animation that runs on unseen.
        const double turns = spinner.turns();
        clock.advanceBy(std::chrono::milliseconds(250));
        QCOMPARE(spinner.turns(), turns);
    }

    void tagDots()
    {
        Peer p = peer("123");
        for (int i = 0; i < 30; ++i)
            p.tags << QStringLiteral("t%1").arg(i);
        // 25 is the cap for the dots only; the tooltip below still names all thirty tags, from t0
        // to t29.
        QCOMPARE(frontN(p.tags).size(), 25);
        const QString tip = peerTagsTooltip(QStringLiteral("Tags"), p);
        QVERIFY(tip.startsWith(QStringLiteral("Tags: t0, t1")));
        QVERIFY(tip.endsWith(QStringLiteral("t29")));
        QCOMPARE(peerTagsTooltip(QStringLiteral("Tags"), peer("1")), QString());

        // Two dots of radius 4 ending at x 40: the first a full red circle at 31, the second
        // a blue crescent at 36 with its left part cut away.
        QImage image(48, 12, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // The result is the number of dots drawn. The row is set from its right end at x 40
        // leftwards, so the tags nearer the end of the list stand further right.
        QCOMPARE(paintTagDots(painter, QPointF(40, 0), 4, {Qt::red, Qt::blue}), 2);
        // Drawing is ended before the pixels are read, so everything painted has reached the
        // image.
        painter.end();
        QCOMPARE(image.pixelColor(30, 4), QColor(Qt::red));
        QCOMPARE(image.pixelColor(36, 4), QColor(Qt::blue));
        const QColor gap = image.pixelColor(34, 4); // the unit between them stays light
        // Compared by thresholds and not by an exact colour, because the smoothed edges of both
        // dots may tint this pixel.
        QVERIFY(gap.red() > 200 && gap.green() > 200);
        QCOMPARE(image.pixelColor(20, 4), QColor(Qt::white));
    }

    void cardTexts()
    {
        Peer p = peer("123456789");
        // Without an alias the line shows the id in groups of three digits.
        QCOMPARE(peerAliasLine(p), QStringLiteral("123 456 789"));
        p.hostname = QStringLiteral("host");
        QCOMPARE(peerUserHostLine(p, false), QStringLiteral("host"));
        p.username = QStringLiteral("ann");
        QCOMPARE(peerUserHostLine(p, false), QStringLiteral("ann@host"));
        // The second argument leaves out the user name, and the @ goes with it; with no host name
        // either, as in the last check, the line is empty and does not fall back to the user.
        QCOMPARE(peerUserHostLine(p, true), QStringLiteral("host"));
        p.hostname.clear();
        QCOMPARE(peerUserHostLine(p, false), QStringLiteral("ann"));
        QCOMPARE(peerUserHostLine(p, true), QString());
    }

    // The drawn card: the online dot in its colour, the alias inside the card, the subtitle
    // legible on the peer's colour in both themes.
    void cardDrawing_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("dark");
        // The type goes through the rows as a number because the loop counts over the three
        // layouts; with two themes that makes six rows.
        for (int type = 0; type < 3; ++type) {
            for (bool dark : {false, true})
                QTest::addRow("%d %s", type, dark ? "dark" : "light") << type << dark;
        }
    }
    void cardDrawing()
    {
        QFETCH(int, type);
        QFETCH(bool, dark);
        const ThemeData &theme = dark ? ThemeData::dark() : ThemeData::light();
        const QSize size = peerCardSize(PeerUiType(type), 400);
        QImage image(size, QImage::Format_ARGB32);
        // The card is drawn on the page's own background, as the theme would show it, so parts the
        // card leaves uncovered have a defined colour.
        image.fill(theme.pageBackground);
        Peer p = peer("987001122", QStringLiteral("Studio"), true);
        p.hostname = QStringLiteral("studio-mac");
        p.platform = QStringLiteral("Mac OS");
        PeerCardLook look;
        look.type = PeerUiType(type);
        PeerCardPainter painter;
        {
            // The inner scope ends this painter before the image is read below.
            QPainter qp(&image);
            painter.paint(qp, QRect(QPoint(0, 0), size), p, look, theme);
        }
        // The same rectangle as for the drawing, so the points checked here are the ones the
        // painter used.
        const PeerCardGeometry g = peerCardGeometry(PeerUiType(type), QRect(QPoint(0, 0), size));
        QCOMPARE(image.pixelColor(g.dotCenter.toPoint()), onlineDotColor(true));
        QVERIFY(QRect(QPoint(0, 0), size).contains(g.alias));
        QVERIFY(QRect(QPoint(0, 0), size).contains(g.action));
        // Some pixel of the subtitle's box stands out from the colour under it.
        const QColor under = image.pixelColor(g.subtitle.left() + 1, g.subtitle.top() + 1);
        // 1 is the lowest contrast ratio there is, that of two equal colours, so a box without any
        // text stays at 1 and fails.
        double best = 1;
        for (int y = g.subtitle.top(); y <= g.subtitle.bottom(); ++y) {
            for (int x = g.subtitle.left(); x <= g.subtitle.right(); ++x)
                best = std::max(best, contrastRatio(image.pixelColor(x, y), under));
        }
        // One strong pixel is enough, since thin smoothed strokes blend with the background and
        // most of their pixels are paler than the text colour.
        QVERIFY2(best >= 3.0, qPrintable(QString::number(best)));
    }

    // The header: "Select" only with cards, the sort menu not on the recent tab, refresh
    // only on the book and group tabs, the tags toggle on the book tab.
    void pageHeader()
    {
        PeerTabModel &tabs = m_context->globalFfi().peerTabModel();
        // Made without a parent, so this case owns the page and deletes it at its end.
        auto *page = new PeerTabPage(*m_context);
        page->resize(900, 500);
        page->show();
        QCoro::waitFor(page->handleTabSelection(0));
        auto *select = page->findChild<QWidget *>(QStringLiteral("peerSelect"));
        auto *sort = page->findChild<QWidget *>(QStringLiteral("peerSortMenu"));
        auto *abRefresh = page->findChild<QWidget *>(QStringLiteral("abRefresh"));
        auto *tags = page->findChild<QWidget *>(QStringLiteral("peerTagsToggle"));
        // A renamed or missing widget fails here and not through a null pointer further down.
        QVERIFY(select && sort && abRefresh && tags);
        // The stand-in's recent list holds one peer.
        QTRY_COMPARE_WITH_TIMEOUT(page->view(0)->cards().rowCount(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(select->isVisible(), 10000);
        QVERIFY(!sort->isVisible());
        QVERIFY(!abRefresh->isVisible());
        // Signed out, the book's tab shows Refresh as the groups' tab does, but no tags.
        auto *groupRefresh = page->findChild<QWidget *>(QStringLiteral("groupRefresh"));
        QVERIFY(groupRefresh);
        for (const int tab : {3, 4}) {
            QCoro::waitFor(page->handleTabSelection(tab));
            QCOMPARE(tabs.currentTab(), tab);
            QCOMPARE(abRefresh->isVisible(), tab == 3);
            QCOMPARE(groupRefresh->isVisible(), tab == 4);
            QVERIFY(!tags->isVisible());
        }
        // (the book's actions show for a signed-in user)
        m_context->globalFfi().userModel().userName = QStringLiteral("demo");
        // The tab is chosen again after the user name is set, and then all three controls show,
        // the tags toggle included.
        QCoro::waitFor(page->handleTabSelection(3));
        QCOMPARE(tabs.currentTab(), 3);
        QVERIFY(sort->isVisible() && abRefresh->isVisible() && tags->isVisible());
        m_context->globalFfi().userModel().userName = QString();
        // The last tab chosen was stored as text, its number and not its place in the order.
        QCOMPARE(m_context->bind().getLocalQueltOption(QStringLiteral("peer-tab-index")),
                 QStringLiteral("3"));
        // The empty book: no cards, no "Select".
        QTRY_VERIFY_WITH_TIMEOUT(!select->isVisible(), 10000);
        // The bar follows the shared tab model, so switching the mode there must show and hide it
        // without any click on the page.
        tabs.setMultiSelectionMode(true);
        auto *bar = page->findChild<QWidget *>(QStringLiteral("peerSelectionBar"));
        QVERIFY(bar && bar->isVisible());
        tabs.setMultiSelectionMode(false);
        QVERIFY(!bar->isVisible());

        // A click on the shown list's tab asks the core for that list again.
        QCoro::waitFor(page->handleTabSelection(0));
        // Taken while the recent tab is already shown, so that the load made by moving to it is
        // not counted, only the one from choosing it again.
        const qint64 seq = standinfixture::lastCallSeq();
        QCoro::waitFor(page->handleTabSelection(0));
        QTRY_COMPARE(standinfixture::callsOf(QStringLiteral("mainLoadRecentPeers"), seq), 1);

        // The search field narrows the cards of every tab; its close button clears it.
        auto *search = page->findChild<PeerSearchBar *>();
        search->setExpanded(true);
        // Trimmed and without case this is found in the host name office, so the recent peer
        // stays; the next text matches nothing and takes it away.
        search->field()->setText(QStringLiteral(" OFFI "));
        QTRY_COMPARE_WITH_TIMEOUT(page->view(0)->cards().rowCount(), 1, 10000);
        search->field()->setText(QStringLiteral("nobody"));
        QTRY_COMPARE_WITH_TIMEOUT(page->view(0)->cards().rowCount(), 0, 10000);
        // The text is kept in the panel state and not in the field or the page, which is how one
        // search applies to the cards of every tab.
        QCOMPARE(peerPanelState(*m_context).searchText.value(), QStringLiteral("nobody"));
        auto *close = search->findChild<QWidget *>(QStringLiteral("peerSearchClose"));
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!search->expanded());
        // The card coming back shows that closing also emptied the search text and did not just
        // fold the field away.
        QTRY_COMPARE_WITH_TIMEOUT(page->view(0)->cards().rowCount(), 1, 10000);

        // Dragging the first tab icon past the second one moves it there.
        PeerSwitchBar *switchBar = page->switchBar();
        const QList<int> before = tabs.visibleEnabledOrderedIndexs();
        QTest::mousePress(switchBar, Qt::LeftButton, {}, switchBar->itemRect(0).center());
        QTest::mouseMove(switchBar, switchBar->itemRect(1).center());
        // This is the right edge of the second item, so the dragged tab is dropped behind it,
        // before the third. The earlier move to the second icon makes it a drag and not a click.
        QTest::mouseMove(switchBar, QPoint(2 * PeerSwitchBar::kItemWidth, 16));
        QTest::mouseRelease(switchBar, Qt::LeftButton, {}, QPoint(2 * PeerSwitchBar::kItemWidth, 16));
        QCOMPARE(tabs.visibleEnabledOrderedIndexs(),
                 (QList<int>{before[1], before[0], before[2], before[3], before[4]}));
        // Positions again: the dragged tab now stands second and goes back before the first, so
        // later cases find the usual order in the shared model.
        tabs.reorder(1, 0); // back
        delete page;
    }

    // While "peer-tab-index" is fixed a click on a tab selects nothing.
    void fixedTabIndex()
    {
        standin::overrideScenario(QStringLiteral("fixedLocalOptions"),
                                  QJsonObject{{"peer-tab-index", "0"}});
        PeerTabModel &tabs = m_context->globalFfi().peerTabModel();
        // The starting tab is set on the model directly, because a click on the bar could not be
        // relied on while the option is fixed.
        tabs.setCurrentTab(0);
        PeerTabPage page(*m_context);
        page.resize(900, 400);
        page.show();
        PeerSwitchBar *bar = page.switchBar();
        // Looked up in the current order, since the bar places its items by position and tab 1
        // need not be the second.
        const int position = int(tabs.visibleEnabledOrderedIndexs().indexOf(1));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->itemRect(position).center());
        // Work still under way is given time to finish; without that the tab could be unchanged
        // only because the click had not been handled yet.
        standinfixture::settleCore();
        QCOMPARE(tabs.currentTab(), 0);
        standin::clearScenarioOverrides();
        // The same click on a second page without the fixed option does change the tab, which
        // shows that the first click hit the right icon and was held back by the option alone.
        PeerTabPage free(*m_context);
        free.resize(900, 400);
        free.show();
        QTest::mouseClick(free.switchBar(), Qt::LeftButton, {},
                          free.switchBar()->itemRect(position).center());
        QTRY_COMPARE_WITH_TIMEOUT(tabs.currentTab(), 1, 10000);
        tabs.setCurrentTab(0);
    }

    // A sort choice keeps its menu open and is stored; a layout choice closes its menu.
    void headerMenus()
    {
        QWidget anchor;
        anchor.resize(300, 200);
        anchor.show();
        PeerPanelState &panel = peerPanelState(*m_context);
        // Looks the rows up anew on each call, because the open popup changes during the case;
        // with none open the list is empty, so it can be polled until the menu is there.
        const auto rows = [] {
            QList<QWidget *> found;
            if (QWidget *menu = openPopupMenu())
                found = menu->findChildren<QWidget *>(QStringLiteral("radioMenuRow"));
            return found;
        };
        // Started and not waited for: the task runs while its menu is open, and the case has to
        // click in that menu meanwhile.
        startTask(openPeerSortMenu(*m_context, &anchor, anchor.mapToGlobal(QPoint(5, 5))), {});
        QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 4, 10000);
        QTest::mouseClick(rows().at(3), Qt::LeftButton);
        QCOMPARE(panel.sort().value(), QStringLiteral("Status"));
        // The key has changed at once and the menu is still there, so another key can be tried
        // without opening it again.
        QVERIFY(openPopupMenu());
        QTRY_COMPARE_WITH_TIMEOUT(m_context->bind().getLocalQueltOption("peer-sorting"),
                                  QStringLiteral("Status"), 10000);
        // The sort menu does not close by itself, so it is closed here; otherwise the lookup for
        // the next menu could find the old rows.
        openPopupMenu()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!openPopupMenu(), 10000);

        startTask(openPeerViewMenu(*m_context, &anchor, anchor.mapToGlobal(QPoint(5, 5))), {});
        QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 3, 10000);
        QTest::mouseClick(rows().at(1), Qt::LeftButton);
        QCOMPARE(panel.cardUiType.value(), PeerUiType::tile);
        QTRY_VERIFY_WITH_TIMEOUT(!openPopupMenu(), 10000);
        // The layout is stored as its number, and the tile is 1, the form parsePeerCardUiType
        // reads back.
        QTRY_COMPARE_WITH_TIMEOUT(m_context->bind().getLocalQueltOption("peer-card-ui-type"),
                                  QStringLiteral("1"), 10000);
        // Back to the grid, since the panel state is shared with the other cases.
        panel.cardUiType = PeerUiType::grid;
    }

    void proposals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty text") << "" << QStringList{};
        // The blank is dropped for text made of digits, so a number typed in groups finds the id
        // 123456789.
        QTest::newRow("grouped digits") << "123 456" << QStringList{"123456789"};
        QTest::newRow("alias without case") << "office pc" << QStringList{"555000111"};
        QTest::newRow("host") << "NAS" << QStringList{"987654321"};
        QTest::newRow("user") << "ann" << QStringList{"123456789"};
        // Words are compared with their blanks, so text without one does not find the alias Office
        // PC, though the row with the blank does.
        QTest::newRow("no blank dropped for words") << "officepc" << QStringList{};
    }
    void proposals()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        Peer a = peer("123456789");
        a.username = QStringLiteral("ann");
        Peer b = peer("555000111", QStringLiteral("Office PC"));
        Peer c = peer("987654321");
        c.hostname = QStringLiteral("nas");
        // The final true says that the peers are loaded, so an empty result here means that
        // nothing matched.
        QCOMPARE(ids(autocompleteOptions(text, {a, b, c}, true)), expected);
    }

    void proposalsBeforeLoadAndHeights()
    {
        // Nothing loaded yet: one empty placeholder (the spinner row).
        const QList<Peer> waiting = autocompleteOptions(QStringLiteral("1"), {}, false);
        QCOMPARE(waiting.size(), 1);
        QVERIFY(waiting.first().id.isEmpty());
        // With the same empty list the flag alone decides: still loading gives the placeholder
        // row, loaded gives nothing at all.
        QVERIFY(autocompleteOptions(QStringLiteral("1"), {}, true).isEmpty());
        // The place in the list is the number of proposals: one needs 52, four need 193, and from
        // five on the height stays at 200.
        const QList<int> heights{0, 52, 100, 146, 193, 200, 200};
        for (int n = 0; n < heights.size(); ++n)
            QCOMPARE(autocompleteListHeight(n), heights[n]);
    }

    // The loader: a device-group record wins over the recent one (offline), discovered and
    // recent records keep their online state, bare recent ids come last; a burst of
    // changes merges once; after clear nothing merges.
    void allPeersLoader()
    {
        FFI &ffi = m_context->globalFfi();
        // Left offline although the recent record of the same id is set online below, so the
        // merged record shows by its state which of the two was taken.
        Peer grouped = peer("777", QStringLiteral("Group record"));
        ffi.groupModel().peers().append(grouped);
        Peers &recent = ffi.recentPeers();
        // Used at the end to empty both the recent and the discovered list, so no later use of the
        // shared models sees these peers.
        const QJsonObject saved{{"peers", QStringLiteral("[]")}, {"ids", QString()}};
        // 999 stands only among the ids and has no record, so it can reach the result only as a
        // bare id.
        recent.updatePeers(QJsonObject{
            {"peers", R"([{"id":"777","hostname":"recent"},{"id":"888"}])"},
            {"ids", QStringLiteral("777,888,999")}});
        recent.updateOnlineState(QJsonObject{{"onlines", "777,888"}, {"offlines", ""}});
        // Both lists hold peers, so the first load asks the core for neither.
        ffi.lanPeers().updatePeers(QJsonObject{{"peers", R"([{"id":"555"},{"id":"888"}])"}});

        AllPeersLoader loader(*m_context);
        int updates = 0;
        // The callback is handed over before the first merge, so that merge is counted as well.
        loader.init([&updates] { ++updates; });
        QCoro::waitFor(loader.getAllPeers());
        QVERIFY(loader.loaded());
        QCOMPARE(updates, 1);
        QStringList got = ids(loader.peers);
        got.removeAll(QStringLiteral("123456789")); // the stand-in's own recent peer, if loaded
        // The group record 777 comes first, then the discovered 555 and 888. The recent 777 and
        // 888 are skipped as repeats, and 999 is left for the end.
        QCOMPARE(got, (QStringList{"777", "555", "888", "999"}));
        const auto find = [&](const QString &id) {
            for (const Peer &p : loader.peers)
                if (p.id == id)
                    return p;
            return Peer{};
        };
        QCOMPARE(find("777").alias, QStringLiteral("Group record"));
        QVERIFY(!find("777").online);
        // Only the recent record of 888 was set online, so being offline marks this one as the
        // discovered record.
        QVERIFY(!find("888").online); // the discovered record, before the recent one

        updates = 0;
        // Three signals from two lists without the event loop running in between; they have to be
        // gathered into a single merge.
        emit recent.changed();
        emit recent.changed();
        emit ffi.lanPeers().changed();
        QTRY_COMPARE_WITH_TIMEOUT(updates, 1, 10000);
        // Reaching one is not enough: a second, late merge would show only after the remaining
        // work has been given time to run.
        standinfixture::settleCore();
        QCOMPARE(updates, 1);

        loader.clear();
        // The list still signals, but a cleared loader must neither merge nor call back, so the
        // count stays at one.
        emit recent.changed();
        standinfixture::settleCore();
        QCOMPARE(updates, 1);
        ffi.groupModel().peers().clear();
        recent.updatePeers(saved);
        ffi.lanPeers().updatePeers(saved);
    }

private:
    // Declared before the context and so destroyed after it: the directory outlasts the context
    // that was started on it.
    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
};

// Creates the application object that the widgets need before it runs the cases. The moc output is
// included below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestPeerTabs)
#include "test_peer_tabs.moc"
