// The window framework's chrome: the tab bars of the main and the session windows, the
// popup menu built from menu entries, the menu button, the close confirmation and the
// small controls.
#include "gallery.h"
#include "models/window/window_context.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/menus/menu_entries.h"
#include "views/menus/popup_menu.h"
#include "windows/install/install_page.h"
#include "windows/main/main_tab_page.h"
#include "windows/main/settings/settings_page.h"
#include "windows/shared/small_controls.h"
#include "windows/shared/tab_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace kv;

namespace {

// A menu card as an open menu shows it: with its shadow around it, on the page.
class ShadowedMenu : public QWidget {
public:
    // The entries are taken by value and moved into the card, so the caller hands over its list.
    // The card is a child of this widget, which therefore has to be larger than the card by the
    // shadow's margins.
    ShadowedMenu(PopupMenuEntries entries, QWidget *parent) : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        // A widget can't paint outside its own rectangle, so the layout keeps this space free
        // around the card. Without it the shadow would be cut off at the card's edges.
        layout->setContentsMargins(menuShadowMargins(kDepth));
        m_card = new PopupMenu(std::move(entries), this);
        layout->addWidget(m_card);
    }

protected:
    // Qt paints a parent before its children, so the card covers the middle of the shadow and just
    // the rim stays visible. The card's geometry is in this widget's coordinates, the same ones
    // the painter uses.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintMenuShadow(painter, m_card->geometry(), kDepth);
    }

private:
    // Used for both the margins and the painting. The two must agree, or the shadow no longer fits
    // the space left for it.
    static constexpr int kDepth = 8;
    PopupMenu *m_card;
};

// The peer's id serves as the tab's key, so two tabs in one bar need different ids. The visible
// label is looked up from the id separately.
TabInfo peerTab(const QString &peer, bool closable = true)
{
    TabInfo tab;
    tab.key = peer;
    // A peer's tab is captioned with what the peer calls itself.
    tab.label = gallery::outside(peer);
    tab.selectedIcon = tabbarIcon(TabbarGlyph::homeSharp);
    tab.unselectedIcon = tabbarIcon(TabbarGlyph::homeOutlined);
    tab.closable = closable;
    // The remote page's place: the bar is what this picture shows.
    tab.page = new QWidget;
    return tab;
}

// A session window's bar with peers, the selected one marked, and the add button.
QWidget *sessionBar(WindowContext &context, QWidget *parent, int peers, int selected)
{
    // The view is the parent of both the controller and the bar, so deleting it frees them
    // together. The bar is given the controller by reference and relies on that shared lifetime.
    auto *view = new QWidget(parent);
    auto *controller = new DesktopTabController(context, DesktopTabType::remoteScreen, view);
    // Adding 10 keeps the suffix at two digits, so the ids are equally long: three peers give
    // 123456710, 123456711 and 123456712.
    for (int i = 0; i < peers; ++i)
        controller->add(peerTab(QStringLiteral("1234567%1").arg(i + 10)));
    // Runs after the loop because the tab to select has to be there already.
    controller->jumpTo(selected);
    DesktopTab::Options options;
    options.tail = addButton(context);
    // The literal is laid out as alpha, red, green, blue. This QColor constructor ignores the
    // alpha byte and gives an opaque colour, here red 0, green 113, blue 255.
    options.selectedBorderColor = QColor(0xFF0071FF);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DesktopTab(context, *controller, std::move(options), view));
    return view;
}

// Builds new entries and new switch states on each call, so a switch toggled in one sample menu
// doesn't change another. The callbacks do nothing.
MenuEntries sampleEntries()
{
    // Held in a variable because its enabled property is set before it joins the list below.
    auto disabled =
        std::make_shared<MenuEntryButton>(MenuEntryButton::label("Disabled entry"), [] {});
    disabled->enabled = std::make_shared<QProperty<bool>>(false);
    // The state is on the heap behind a shared pointer, so it can outlive this function. It starts
    // as true, unlike the second switch, whose state comes from a coroutine that returns false.
    auto checked = std::make_shared<QProperty<bool>>(true);
    return {
        std::make_shared<MenuEntryButton>(MenuEntryButton::label("Connect"), [] {}),
        std::make_shared<MenuEntryButton>(MenuEntryButton::label("Transfer file"), [] {}),
        std::make_shared<MenuEntryDivider>(),
        std::make_shared<MenuEntrySwitchSync>("Show remote cursor", checked,
                                              [](bool) -> QCoro::Task<> { co_return; }),
        MenuEntrySwitch::create(
            "Lock after session end", []() -> QCoro::Task<bool> { co_return false; },
            [](bool) -> QCoro::Task<> { co_return; }),
        std::make_shared<MenuEntryDivider>(),
        disabled,
    };
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{"tab-bar-main-home", QSize(520, 120),
                           [](WindowContext &c, QWidget *p) { return new DesktopTabPage(c, p); }};
    list << gallery::Entry{"tab-bar-main-settings", QSize(520, 120),
                           [](WindowContext &c, QWidget *p) -> QWidget * {
                               // The page is built first because the next call receives just the
                               // context and has no other way to be told about this page.
                               auto *page = new DesktopTabPage(c, p);
                               DesktopSettingPage::onAddSetting(c);
                               return page;
                           }};
    list << gallery::Entry{"tab-bar-session", QSize(720, 120),
                           [](WindowContext &c, QWidget *p) { return sessionBar(c, p, 3, 1); }};
    // More tabs than fit: the drop-down list of those out of view shows.
    list << gallery::Entry{"tab-bar-session-overflow", QSize(420, 120),
                           [](WindowContext &c, QWidget *p) { return sessionBar(c, p, 6, 5); }};

    list << gallery::Entry{
        "popup-menu", QSize(260, 200), [](WindowContext &, QWidget *parent) -> QWidget * {
            auto *view = new QWidget(parent);
            auto *layout = new QHBoxLayout(view);
            MenuConfig config{20, 3, std::nullopt, QColor(0xFF0071FF)};
            // The top alignment and the stretch after it keep the menu at its preferred size.
            // Otherwise the row would spread it over the whole view.
            layout->addWidget(new PopupMenu(buildMenuEntries(sampleEntries(), view, config), view),
                              0, Qt::AlignTop);
            layout->addStretch(1);
            return view;
        }};
    list << gallery::Entry{
        "popup-menu-open", QSize(280, 220), [](WindowContext &, QWidget *parent) -> QWidget * {
            auto *view = new QWidget(parent);
            // Fills the view with its palette's window colour, which gives the translucent shadow
            // a backdrop to blend with.
            view->setAutoFillBackground(true);
            auto *layout = new QHBoxLayout(view);
            MenuConfig config{20, 3, std::nullopt, QColor(0xFF0071FF)};
            layout->addWidget(
                new ShadowedMenu(buildMenuEntries(sampleEntries(), view, config), view), 0,
                Qt::AlignTop);
            layout->addStretch(1);
            return view;
        }};
    list << gallery::Entry{
        "popup-menu-fixed-width", QSize(300, 200),
        [](WindowContext &, QWidget *parent) -> QWidget * {
            auto *view = new QWidget(parent);
            auto *layout = new QHBoxLayout(view);
            // The same entries as in the other two menus, but with 200 where those pass nullopt.
            MenuConfig config{20, 12, 200, QColor(0xFF2C8CFF)};
            layout->addWidget(new PopupMenu(buildMenuEntries(sampleEntries(), view, config), view),
                              0, Qt::AlignTop);
            layout->addStretch(1);
            return view;
        }};

    // The first function returns an empty widget as a backdrop, and the second opens the dialog
    // over it.
    list << gallery::Entry{"close-confirm-dialog", QSize(560, 300),
                           [](WindowContext &, QWidget *parent) { return new QWidget(parent); },
                           [](WindowContext &c, QWidget *view) {
                               // Has to come before the dialog is opened, since closeConfirmDialog
                               // is given the context alone and not the widget to appear over.
                               gallery::dialogManagerOver(c, view);
                               closeConfirmDialog(c);
                           }};

    list << gallery::Entry{
        "small-controls", QSize(420, 140), [](WindowContext &c, QWidget *parent) -> QWidget * {
            auto *view = new QWidget(parent);
            auto *row = new QHBoxLayout(view);
            auto *card = new QWidget(view);
            // A plain child widget doesn't paint its background by default, so without this the
            // blue set below would not show.
            card->setAutoFillBackground(true);
            QPalette palette = card->palette();
            palette.setColor(QPalette::Window, QColor(0xFF1565C0));
            card->setPalette(palette);
            auto *cardColumn = new QVBoxLayout(card);
            cardColumn->addWidget(new FixedWidthButton(
                c, [] {}, "Install", card));
            // A caption of 34 characters under one of 7 shows how the button treats text of very
            // different lengths.
            cardColumn->addWidget(new FixedWidthButton(
                c, [] {}, "Install the service for every user", card));
            row->addWidget(card);
            row->addWidget(new DraggableDivider([](double) {}, QMargins(4, 0, 4, 0), view));
            auto *icon = new QLabel(QStringLiteral("⟳"));
            QFont font = icon->font();
            // A size in pixels doesn't vary with the screen's resolution as points do, so the
            // glyph keeps fitting the fixed 24 by 24 box.
            font.setPixelSize(22);
            icon->setFont(font);
            icon->setFixedSize(24, 24);
            row->addWidget(new AnimatedRotationWidget([] {}, icon, {}, view));
            row->addWidget(new MenuButton([] {}, QColor(0xFF0071FF), QColor(0xFF2C8CFF),
                                          new QLabel(QStringLiteral("⋮")), "Menu", {}, view));
            // Takes up the spare width, so the controls stay together on the left.
            row->addStretch(1);
            return view;
        }};
}
