// The home tab: the page in a normal, an incoming-only and an outgoing-only build, each card
// of its card area, the service status line in its states, and the permanent-password
// dialog.
#include "common/widgets/peer_card.h"
#include "common/widgets/peer_tab_page.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/widgets/online_status_widget.h"
#include "gallery.h"
#include "models/state_model.h"
#include "window_context.h"

#include <QVBoxLayout>

using namespace kv;

namespace {

gallery::Entry homePage(const QString &name, HomeBuildFlags flags, QSize size)
{
    return {name, size, [flags](WindowContext &context, QWidget *parent) -> QWidget * {
                peerPanelState(context).cardUiType = PeerUiType::grid;
                return new DesktopHomePage(context, flags, parent);
            }};
}

gallery::Entry card(const QString &name, HelpCard helpCard)
{
    return {name, QSize(200, 300), [helpCard](WindowContext &context, QWidget *parent) {
                auto *box = new QWidget(parent);
                auto *column = new QVBoxLayout(box);
                column->setContentsMargins(0, 0, 0, 0);
                column->addWidget(buildInstallCard(
                    context, helpCard, false, [](HelpCardAction) {}, box));
                column->addStretch(1);
                return box;
            }};
}

// The peer tab page in one card layout, on the recent tab.
gallery::Entry peerTabs(const QString &name, PeerUiType type, QSize size)
{
    return {name, size, [type](WindowContext &context, QWidget *parent) -> QWidget * {
                peerPanelState(context).cardUiType = type;
                auto *page = new PeerTabPage(context, parent);
                QCoro::waitFor(page->handleTabSelection(0));
                return page;
            }};
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << peerTabs(QStringLiteral("peer_tabs_grid"), PeerUiType::grid, QSize(760, 420))
         << peerTabs(QStringLiteral("peer_tabs_tile"), PeerUiType::tile, QSize(760, 300))
         << peerTabs(QStringLiteral("peer_tabs_list"), PeerUiType::list, QSize(760, 420));
    list << homePage(QStringLiteral("home_page"), {}, QSize(900, 600))
         << homePage(QStringLiteral("home_page_incoming_only"), {true, false}, QSize(282, 460))
         << homePage(QStringLiteral("home_page_outgoing_only"), {false, true}, QSize(900, 600));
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
    facts.installed = true;
    facts.installedDaemon = false;
    list << card(QStringLiteral("home_card_install_daemon"), helpCardFor(facts));
    list << gallery::Entry{QStringLiteral("home_password_dialog"), QSize(640, 480),
                           [](WindowContext &, QWidget *parent) { return new QWidget(parent); },
                           [](WindowContext &context, QWidget *view) {
                               gallery::dialogManagerOver(context, view);
                               QCoro::waitFor(setPasswordDialog(context));
                           }};
}
