// The home tab: the page in a normal, an incoming-only and an outgoing-only build, each card
// of its card area, the service status line in its states, and the permanent-password
// dialog.
#include "gallery.h"
#include "models/peers/peer_tab_model.h"
#include "models/session/model.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "windows/main/autocomplete.h"
#include "windows/main/home_page.h"
#include "windows/main/online_status_widget.h"
#include "windows/main/peers/peer_card.h"
#include "windows/main/peers/peer_tab_page.h"
#include "windows/main/peers/peers_view.h"
#include "windows/main/settings/set_password_dialog.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QTimer>
#include <QListView>
#include <QVBoxLayout>

using namespace kv;

namespace {

// The entry carries a builder rather than a finished page: main() renders an entry at least once
// per theme, and each render needs a widget of its own. The builder runs after this function has
// returned, so it must hold flags by value.
gallery::Entry homePage(const QString &name, HomeBuildFlags flags, QSize size)
{
    return {name, size, [flags](WindowContext &context, QWidget *parent) -> QWidget * {
                // The panel state and the selection mode are reached through the window context,
                // which main() shares among the entries. Both are set before the page is built, or
                // it could start with what an earlier entry left, such as the tile layout and
                // selection mode of selecting().
                peerPanelState(context).cardUiType = PeerUiType::grid;
                context.globalFfi().peerTabModel().setMultiSelectionMode(false);
                return new DesktopHomePage(context, flags, parent);
            }};
}

// The page with the pointer over the one-time password's refresh icon.
gallery::Entry refreshHovered()
{
    gallery::Entry entry = homePage(QStringLiteral("home_page_refresh_hovered"), {}, QSize(900, 600));
    entry.afterShown = [](WindowContext &, QWidget *view) {
        // The button is looked up by its object name. If nothing carries that name, the entry is
        // still drawn, just without the hover.
        if (auto *button = view->findChild<QWidget *>(QStringLiteral("refreshPasswordButton"))) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            // sendEvent() delivers before it returns, so the event may live on the stack;
            // postEvent() would need one on the heap.
            QApplication::sendEvent(button, &enter);
        }
    };
    return entry;
}

// The card is chosen by the caller, through helpCardFor(), and captured by value for the later
// build.
gallery::Entry card(const QString &name, HelpCard helpCard)
{
    return {name, QSize(200, 300), [helpCard](WindowContext &context, QWidget *parent) {
                auto *box = new QWidget(parent);
                auto *column = new QVBoxLayout(box);
                column->setContentsMargins(0, 0, 0, 0);
                // The action callback is empty, so pressing the card's button has no effect in the
                // gallery.
                column->addWidget(buildInstallCard(
                    context, helpCard, false, [](HelpCardAction) {}, box));
                // The stretch takes the spare height of the 300 px view, so the card stays at the
                // top at its own height.
                column->addStretch(1);
                return box;
            }};
}

// The peer tab page in one card layout, on one tab.
gallery::Entry peerTabs(const QString &name, PeerUiType type, QSize size, int tab = 0)
{
    return {name, size, [type, tab](WindowContext &context, QWidget *parent) -> QWidget * {
                peerPanelState(context).cardUiType = type;
                context.globalFfi().peerTabModel().setMultiSelectionMode(false);
                auto *page = new PeerTabPage(context, parent);
                // The selection is a coroutine. waitFor() runs an event loop until it has
                // finished, so the page is returned with the tab already handled.
                QCoro::waitFor(page->handleTabSelection(tab));
                return page;
            }};
}

// The peer tab page while selecting, with the first peer selected. The selection is the
// window's model: every render starts from none, or the second would select the peer off
// again.
gallery::Entry selecting()
{
    return {QStringLiteral("peer_tabs_selecting"), QSize(760, 260),
            [](WindowContext &context, QWidget *parent) -> QWidget * {
                peerPanelState(context).cardUiType = PeerUiType::tile;
                context.globalFfi().peerTabModel().setMultiSelectionMode(false);
                auto *page = new PeerTabPage(context, parent);
                QCoro::waitFor(page->handleTabSelection(0));
                return page;
            },
            [](WindowContext &context, QWidget *) {
                PeerTabModel &tabs = context.globalFfi().peerTabModel();
                tabs.setMultiSelectionMode(true);
                // The selection is put off by 100 ms, so it needs a running event loop to happen.
                // With the model as context object, the timer is dropped if the model goes first.
                QTimer::singleShot(100, &tabs, [&tabs] {
                    // first() must not be called on an empty list, and select() on a peer that is
                    // already selected would take it out again, hence both checks.
                    if (!tabs.currentTabCachedPeers().isEmpty() &&
                        !tabs.isPeerSelected(tabs.currentTabCachedPeers().first().id))
                        tabs.select(tabs.currentTabCachedPeers().first());
                });
            }};
}

// The remote-ID field's proposals as they drop down under the field.
gallery::Entry proposals()
{
    return {QStringLiteral("home_autocomplete"), QSize(340, 220),
            [](WindowContext &context, QWidget *parent) -> QWidget * {
                auto *box = new QWidget(parent);
                auto *column = new QVBoxLayout(box);
                column->setContentsMargins(0, 0, 0, 0);
                auto *field = new QLineEdit(QStringLiteral("o"), box);
                column->addWidget(field);
                auto *list = new QListView(box);
                // The delegate's callback reads this list long after the builder has returned, so
                // it can't be an automatic variable. Being static it also survives into the next
                // render, and without clear() the second one would show eight rows instead of
                // four.
                static QList<Peer> peers;
                peers.clear();
                // Columns are id, alias, username, hostname and platform. The rows differ in which
                // fields are empty, down to the last one, which has only an id.
                const char *const rows[][5] = {
                    {"123456789", "", "ann", "office", "Linux"},
                    {"987001122", "Bob's Mac", "bob", "studio-mac", "Mac OS"},
                    {"111222333", "Phone", "carol", "", "Android"},
                    {"444555666", "", "", "", ""}};
                for (const auto &row : rows) {
                    Peer peer;
                    peer.id = QLatin1String(row[0]);
                    peer.alias = QLatin1String(row[1]);
                    peer.username = QLatin1String(row[2]);
                    peer.hostname = QLatin1String(row[3]);
                    peer.platform = QLatin1String(row[4]);
                    peers << peer;
                }
                // These indexes follow the order of the rows above: 0 is 123456789, 1 is
                // 987001122. Reordering the rows moves the online state and the tags to other
                // peers.
                peers[0].online = true;
                peers[1].tags = QStringList{QStringLiteral("work"), QStringLiteral("mac")};
                // setModel() and setItemDelegate() don't take ownership, so the model and the
                // delegate get the list as parent and go with it.
                auto *model = new PeerListModel(list);
                model->setPeers(peers);
                list->setModel(model);
                list->setItemDelegate(new AutocompletePeerDelegate(
                    context,
                    [](int row) -> const Peer * {
                        // Rows 0 to 3 give a peer; -1, the row of an invalid index, and 4 or above
                        // give null. The pointer holds only until the list is changed.
                        return row >= 0 && row < peers.size() ? &peers[row] : nullptr;
                    },
                    list));
                list->setFixedSize(319, autocompleteListHeight(int(peers.size())));
                column->addWidget(list);
                column->addStretch(1);
                return box;
            }};
}

} // namespace

// An entry's name is also its file name, so a repeated name would overwrite the earlier picture.
// The name filter matches any part of it: "home_card" picks the five cards below.
KV_GALLERY_ENTRIES(list)
{
    list << proposals() << selecting()
         << peerTabs(QStringLiteral("peer_tabs_empty"), PeerUiType::grid, QSize(760, 300), 1)
         << peerTabs(QStringLiteral("peer_tabs_grid"), PeerUiType::grid, QSize(760, 420))
         << peerTabs(QStringLiteral("peer_tabs_tile"), PeerUiType::tile, QSize(760, 300))
         << peerTabs(QStringLiteral("peer_tabs_list"), PeerUiType::list, QSize(760, 420));
    list << homePage(QStringLiteral("home_page"), {}, QSize(900, 600))
         << homePage(QStringLiteral("home_page_incoming_only"), {true, false}, QSize(282, 460))
         << homePage(QStringLiteral("home_page_outgoing_only"), {false, true}, QSize(900, 600))
         << refreshHovered();
    // Each card comes from default facts with only the named ones changed. The reset in between
    // matters, or the error text would still be set for the later cards. Reusing the variable is
    // fine because helpCardFor() is evaluated at once, not in the builder.
    HelpCardFacts facts;
    facts.error = QStringLiteral("Cannot reach the server");
    list << card(QStringLiteral("home_card_error"), helpCardFor(facts));
    facts = {};
    facts.canScreenRecording = false;
    list << card(QStringLiteral("home_card_screen_recording"), helpCardFor(facts));
    facts = {};
    facts.processTrusted = false;
    list << card(QStringLiteral("home_card_accessibility"), helpCardFor(facts));
    facts = {};
    facts.canInputMonitoring = false;
    list << card(QStringLiteral("home_card_input_monitoring"), helpCardFor(facts));
    facts = {};
    // This card takes two facts together: installed, but without the daemon.
    facts.installed = true;
    facts.installedDaemon = false;
    list << card(QStringLiteral("home_card_install_daemon"), helpCardFor(facts));
    // The view is a blank widget that only serves as the ground for the dialog, which is opened
    // after the view is shown.
    list << gallery::Entry{QStringLiteral("home_password_dialog"), QSize(640, 480),
                           [](WindowContext &, QWidget *parent) { return new QWidget(parent); },
                           [](WindowContext &context, QWidget *view) {
                               gallery::dialogManagerOver(context, view);
                               // waitFor() returns only when the task ends, so the entry relies on
                               // that happening while the dialog is still open. A task that lasted
                               // until the dialog closed would hold up the whole run here.
                               QCoro::waitFor(setPasswordDialog(context));
                           }};
}
