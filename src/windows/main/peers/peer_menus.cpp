/*
 * Turns one peer of a peer tab into a context menu and carries out the row that was picked.
 * buildPeerMenu awaits the facts about the peer, peerMenuItems chooses the rows from tab, platform
 * and facts, and peerMenuEntries wraps them in entries whose clicks start runPeerMenuItem; the
 * relay switch reads and writes its option by itself. A window can close while a coroutine waits,
 * so those that use it again after a co_await hold it in a QPointer and test that first.
 * Favourites are stored as one whole list, so a change reads it, edits it and writes it back.
 */
#include "windows/main/peers/peer_menus.h"

#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/id_formatter.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/uni_links.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "views/dialogs/toast.h"
#include "windows/main/accounts/address_book_dialogs.h"
#include "windows/main/peers/panel_icons.h"
#include "windows/main/peers/peer_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QPointer>

#include <cmath>

namespace kv {

namespace {

// The conversions between bool and option text take this key as well as the value, so reading and
// writing must both use it.
const QString kAlwaysRelay = QStringLiteral("force-always-relay");

// Answers for the book that is current at the moment of the call, whichever tab the menu belongs
// to.
bool bookWritable(WindowContext &context)
{
    return context.globalFfi().abModel().current().isWritable();
}

void toastSuccess(WindowContext &context)
{
    showToast(context, translate(context, QStringLiteral("Successful")));
}

// Starts the reload without waiting, so the old list may still be shown when this returns. The
// address-book and group tabs match no branch and reload nothing.
void reloadList(WindowContext &context, PeerTabIndex tab)
{
    auto &bind = context.bind();
    const QString lead = QStringLiteral("reload peers: ");
    if (tab == PeerTabIndex::recent)
        startTask(bind.mainLoadRecentPeers(), lead);
    else if (tab == PeerTabIndex::fav)
        startTask(bind.mainLoadFavPeers(), lead);
    else if (tab == PeerTabIndex::lan)
        startTask(bind.mainLoadLanPeers(), lead);
}

// The parameters are taken by value so that they live in the coroutine's own frame; the lambda
// that started it may be destroyed with its menu entry during the wait. A closed window reads as
// "off".
QCoro::Task<bool> readAlwaysRelay(QPointer<WindowContext> alive, QString id)
{
    if (!alive)
        co_return false;
    const QString value = co_await alive->bind().mainGetPeerOption(id, kAlwaysRelay);
    co_return option2bool(kAlwaysRelay, value);
}

QCoro::Task<> writeAlwaysRelay(QPointer<WindowContext> alive, QString id, bool on)
{
    // setAlwaysRelay takes a reference, so the window has to be tested before it is dereferenced
    // here.
    if (alive)
        co_await setAlwaysRelay(*alive, id, on);
}

} // namespace

// Decides from its arguments alone, without asking the window or the core. A signed-in user's
// recent Windows peer, neither favourite nor with a password, gets 13 items: the seven common
// ones, a divider, rename, addFav, addToAb, a divider and remove.
QList<PeerMenuItem> peerMenuItems(PeerTabIndex tab, const Peer &peer, const PeerMenuFacts &facts)
{
    using I = PeerMenuItem;
    QList<I> items{I::connect, I::transferFile, I::viewCamera, I::terminal};
    if (peer.platform == QStringLiteral("Windows"))
        items << I::terminalAdmin;
    if (peer.platform != QStringLiteral("Android"))
        items << I::tcpTunneling;
    items << I::alwaysRelay;
    // Serves the recent and lan tabs, the two for which readPeerMenuFacts looks up the favourites.
    // In the fav tab the flag keeps its default, which is why that tab picks rmFav by itself
    // below.
    const I fav = facts.favorite ? I::rmFav : I::addFav;
    switch (tab) {
    case PeerTabIndex::recent:
    case PeerTabIndex::fav:
        items << I::divider << I::rename;
        if (facts.hasPassword)
            items << I::forgetPassword;
        items << (tab == PeerTabIndex::fav ? I::rmFav : fav);
        if (facts.signedIn)
            items << I::addToAb;
        items << I::divider << I::remove;
        break;
    case PeerTabIndex::lan:
        items << I::wol << fav;
        if (facts.signedIn)
            items << I::addToAb;
        items << I::divider << I::remove;
        break;
    case PeerTabIndex::ab:
        // Rows that change the book's record need write access. A personal book offers to forget a
        // password only when the peer has a hash; a shared book offers its password row either
        // way, and peerMenuLabel words it as set or change.
        if (facts.bookWritable) {
            items << I::divider << I::rename;
            if (facts.bookPersonal && !peer.hash.isEmpty())
                items << I::forgetPassword;
            if (!facts.bookPersonal)
                items << I::sharedPassword;
            if (facts.bookHasTags)
                items << I::editTag;
            items << I::editNote;
        }
        // Being signed in is not enough here: there must be a writable book to add to, and the
        // current one is left out while its tab is open.
        if (facts.canAddToOtherBook)
            items << I::addToAb;
        items << I::existIn;
        // The divider is added together with the delete row, so the menu of a read-only book ends
        // with "Exist in" and not with a line.
        if (facts.bookWritable)
            items << I::divider << I::remove;
        break;
    // A group's peers can be neither renamed nor deleted from here; the common items and the
    // address-book row are all they get.
    case PeerTabIndex::group:
        if (facts.signedIn)
            items << I::addToAb;
        break;
    }
    return items;
}

QString peerMenuLabel(WindowContext &context, PeerMenuItem item, const Peer &peer)
{
    const auto t = [&context](const char *key) { return translate(context, QLatin1String(key)); };
    switch (item) {
    case PeerMenuItem::connect:
        // A card with an alias shows that in place of the ID, so the row names the ID: alias
        // "office" and ID 123456789 give "Connect 123456789". Without an alias the plain word is
        // enough.
        return peer.alias.isEmpty() ? t("Connect") : t("Connect") + QStringLiteral(" ") + peer.id;
    case PeerMenuItem::transferFile: return t("Transfer file");
    case PeerMenuItem::viewCamera: return t("View camera");
    case PeerMenuItem::terminal: return t("Terminal") + QStringLiteral(" (beta)");
    case PeerMenuItem::terminalAdmin:
        return t("Terminal (Run as administrator)") + QStringLiteral(" (beta)");
    case PeerMenuItem::tcpTunneling: return t("TCP tunneling");
    case PeerMenuItem::alwaysRelay: return t("Always connect via relay");
    case PeerMenuItem::divider: return {};
    case PeerMenuItem::rename: return t("Rename");
    case PeerMenuItem::forgetPassword: return t("Forget Password");
    case PeerMenuItem::addFav: return t("Add to Favorites");
    case PeerMenuItem::rmFav: return t("Remove from Favorites");
    case PeerMenuItem::addToAb: return t("Add to address book");
    case PeerMenuItem::wol: return t("WOL");
    case PeerMenuItem::sharedPassword:
        return peer.password.isEmpty() ? t("Set shared password") : t("Change Password");
    case PeerMenuItem::editTag: return t("Edit Tag");
    case PeerMenuItem::editNote: return t("Edit note");
    case PeerMenuItem::existIn: return t("Exist in");
    case PeerMenuItem::remove: return t("Delete");
    }
    return {};
}

// Asks the core only for what the tab's menu uses, then reads the models. The peer is a copy
// because the caller's record may change or go during the waits.
QCoro::Task<PeerMenuFacts> readPeerMenuFacts(WindowContext &context, PeerTabIndex tab, Peer peer)
{
    QPointer<WindowContext> alive(&context);
    PeerMenuFacts facts;
    if (tab == PeerTabIndex::recent || tab == PeerTabIndex::lan) {
        const QStringList favs = co_await context.bind().mainGetFav();
        facts.favorite = favs.contains(peer.id);
    }
    // Only the recent and fav menus look at hasPassword; the address-book tab goes by the peer's
    // hash instead.
    if (tab == PeerTabIndex::recent || tab == PeerTabIndex::fav) {
        if (!alive)
            co_return facts;
        facts.hasPassword = co_await context.bind().mainPeerHasPassword(peer.id);
    }
    // A closed window leaves the facts half filled. The caller has to test the window itself
    // before using them, as buildPeerMenu does.
    if (!alive)
        co_return facts;
    // There is no wait from here to the end, so the user and book facts all describe the same
    // moment.
    FFI &ffi = context.globalFfi();
    AbModel &ab = ffi.abModel();
    facts.signedIn = !ffi.userModel().userName.value().isEmpty();
    facts.bookWritable = bookWritable(context);
    facts.bookPersonal = ab.current().isPersonal();
    facts.bookHasTags = !ab.current().tags.isEmpty();
    QStringList writable = ab.addressBooksCanWrite();
    // In the address-book tab the peer is already in the current book, so that one is no target.
    // With writable books A and B and A current, B remains and the row appears; with A alone it
    // does not. In other tabs the current book counts too.
    if (ffi.peerTabModel().currentTab() == int(PeerTabIndex::ab))
        writable.removeAll(ab.current().name());
    facts.canAddToOtherBook = !writable.isEmpty();
    co_return facts;
}

QCoro::Task<MenuEntries> buildPeerMenu(WindowContext &context, QWidget *anchor, PeerTabIndex tab,
                                       Peer peer)
{
    QPointer<WindowContext> alive(&context);
    // The anchor can be destroyed while the window lives on, so it is tracked separately and
    // passed on as null once it is gone.
    QPointer<QWidget> where(anchor);
    const PeerMenuFacts facts = co_await readPeerMenuFacts(context, tab, peer);
    // An empty menu stands for a window that closed during the wait.
    if (!alive)
        co_return MenuEntries();
    co_return peerMenuEntries(*alive, where.data(), tab, peer, facts);
}

// Builds the entries without waiting, for a caller that already has the facts. The entries keep
// guarded pointers and copies, because a click may come after the window or the anchor has gone.
MenuEntries peerMenuEntries(WindowContext &context, QWidget *anchor, PeerTabIndex tab,
                            const Peer &peer, const PeerMenuFacts &facts)
{
    QPointer<WindowContext> alive(&context);
    QPointer<QWidget> where(anchor);
    MenuEntries entries;
    const QMargins padding = menuRowPadding();
    // Each entry's text in the book: "Exist in" lists the books holding the id.
    const QString existIn =
        context.globalFfi().abModel().idExistIn(peer.id).join(QStringLiteral(", "));
    for (PeerMenuItem item : peerMenuItems(tab, peer, facts)) {
        if (item == PeerMenuItem::divider) {
            entries << std::make_shared<MenuEntryDivider>();
            continue;
        }
        const QString label = peerMenuLabel(context, item, peer);
        if (item == PeerMenuItem::alwaysRelay) {
            const QString id = peer.id;
            // The entry may go with its menu while these run: they take copies.
            auto entry = MenuEntrySwitch::create(
                label, [alive, id] { return readAlwaysRelay(alive, id); },
                [alive, id](bool on) { return writeAlwaysRelay(alive, id, on); }, true, {},
                padding);
            entries << entry;
            continue;
        }
        // Most rows are just their label; the delete and favourite rows replace this builder with
        // one that adds an icon.
        MenuEntryButton::ChildBuilder child = MenuEntryButton::label(label);
        if (item == PeerMenuItem::remove || item == PeerMenuItem::addFav ||
            item == PeerMenuItem::rmFav) {
            // The label with its icon at the right end (a red bin, or a star filled while
            // the peer is a favourite).
            child = [label, item](const MenuTextStyle &style, QWidget *parent) -> QWidget * {
                MenuTextStyle shown = style;
                // The red deepened (or lightened) to read on the menu of either theme.
                if (item == PeerMenuItem::remove) {
                    const ThemeData &theme = themeOf(parent);
                    // The second pass starts from the first one's result: the red is fitted to the
                    // page background, then that colour to the card background.
                    shown.color = ensureContrast(
                        ensureContrast(QColor(0xFFE53935), theme.pageBackground, 4.6),
                        theme.cardBackground, 4.6);
                }
                // Ownership follows Qt's parents: the row belongs to parent, and the labels and
                // the layout belong to the row, so nothing is deleted by hand.
                auto *row = new QWidget(parent);
                row->setObjectName(QStringLiteral("menuEntryWithIcon"));
                row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
                auto *layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 4, 0);
                layout->setSpacing(12);
                auto *text = new QLabel(label, row);
                text->setFont(shown.font());
                // The style's colour is optional. Without one the label is left as it is and the
                // icon takes the theme's text colour. name() gives "#rrggbb", so any transparency
                // is dropped.
                if (shown.color)
                    text->setStyleSheet(QStringLiteral("color: %1;").arg(shown.color->name()));
                // The stretch of 1 gives the text all spare width, which pushes the icon to the
                // right end.
                layout->addWidget(text, 1);
                // The icon grows with the text: a 14-pixel font gives 11.2 + 4, cut to 15. The
                // font must be sized in pixels, since pixelSize() is -1 for one sized in points.
                const int size = int(shown.font().pixelSize() * 0.8 + 4);
                const QColor color = shown.color ? *shown.color : themeOf(parent).text;
                // Twice the pixels at a ratio of 2 keeps the icon sharp on scaled screens while
                // the drawing below still works in units of 0 to size. For size 15 the pixmap is
                // 30 by 30.
                QPixmap icon(size * 2, size * 2);
                icon.setDevicePixelRatio(2);
                // A new pixmap holds undefined content, so it has to be cleared before a shape is
                // drawn that does not cover it.
                icon.fill(Qt::transparent);
                QPainter p(&icon);
                p.setRenderHint(QPainter::Antialiasing);
                const QRectF box(0, 0, size, size);
                if (item == PeerMenuItem::remove) {
                    drawPanelIcon(p, box, PanelIcon::trash, color);
                } else {
                    QPolygonF star;
                    // Ten points 36 degrees apart, from the top, alternate between the outer and
                    // the inner radius and make a five-pointed star. At size 15 the radii are 6.9
                    // and 3, and the first point is (7.5, 0.6); the 0.6 left at the edge takes
                    // half of the 1.2 pen.
                    for (int i = 0; i < 10; ++i) {
                        const double r = (i % 2 ? 0.2 : 0.46) * size;
                        const double a = M_PI / 5 * i - M_PI / 2;
                        star << QPointF(size / 2.0 + r * std::cos(a), size / 2.0 + r * std::sin(a));
                    }
                    p.setPen(QPen(color, 1.2));
                    p.setBrush(item == PeerMenuItem::rmFav ? QBrush(color) : QBrush(Qt::NoBrush));
                    p.drawPolygon(star);
                }
                // Ends the painting before the label takes the pixmap; otherwise the painter would
                // stay active on it until the builder returns.
                p.end();
                auto *glyph = new QLabel(row);
                glyph->setObjectName(QStringLiteral("menuEntryIcon"));
                glyph->setPixmap(icon);
                layout->addWidget(glyph, 0, Qt::AlignRight | Qt::AlignVCenter);
                return row;
            };
        }
        const std::function<void()> action = [alive, where, tab, peer, item, existIn] {
            if (!alive)
                return;
            // Uses the book names gathered when the menu was built, so this click never reaches
            // the existIn case of runPeerMenuItem.
            if (item == PeerMenuItem::existIn) {
                existInDialog(*alive, existIn);
                return;
            }
            startTask(runPeerMenuItem(*alive, where.data(), tab, peer, item),
                      QStringLiteral("peer menu: "));
        };
        auto entry = std::make_shared<MenuEntryButton>(child, action, true);
        entry->padding = padding;
        entries << entry;
    }
    return entries;
}

QCoro::Task<> setAlwaysRelay(WindowContext &context, QString id, bool on)
{
    QPointer<WindowContext> alive(&context);
    // Converted before the wait, because it needs the window, which may be gone afterwards.
    const QString value = bool2option(context, kAlwaysRelay, on);
    co_await context.bind().mainSetPeerOption(id, kAlwaysRelay, value);
    if (alive)
        toastSuccess(*alive);
}

// Appends the missing IDs and keeps the stored order: favourites 1, 2 with IDs 2, 3, 3 become 1,
// 2, 3, as each test sees the IDs just added. Nothing is written when all were there. Telling the
// user is left to the caller.
QCoro::Task<> addFavorites(WindowContext &context, QStringList ids)
{
    QPointer<WindowContext> alive(&context);
    QStringList favs = co_await context.bind().mainGetFav();
    if (!alive)
        co_return;
    bool changed = false;
    for (const QString &id : ids) {
        if (!favs.contains(id)) {
            favs << id;
            changed = true;
        }
    }
    if (changed)
        co_await context.bind().mainStoreFav(favs);
}

// The address-book tab answers from the current book's record, the other tabs from the core's peer
// option. An ID the book does not hold gives an empty alias.
QCoro::Task<QString> peerAlias(WindowContext &context, PeerTabIndex tab, QString id)
{
    if (tab == PeerTabIndex::ab) {
        const std::optional<Peer> found = context.globalFfi().abModel().find(id);
        co_return found ? found->alias : QString();
    }
    const QString key = QStringLiteral("alias");
    co_return co_await context.bind().mainGetPeerOption(id, key);
}

QCoro::Task<> applyRename(WindowContext &context, PeerTabIndex tab, QString id, QString oldAlias,
                          QString newAlias)
{
    // Confirming the dialog with the name unchanged writes nothing and shows no message.
    if (newAlias == oldAlias)
        co_return;
    QPointer<WindowContext> alive(&context);
    if (tab == PeerTabIndex::ab) {
        // The alias is kept in the book and in the core, so both are written, the book first. This
        // branch shows no toast and reloads no list itself.
        co_await context.globalFfi().abModel().changeAlias(id, newAlias);
        if (alive)
            co_await alive->bind().mainSetPeerAlias(id, newAlias);
        co_return;
    }
    co_await context.bind().mainSetPeerAlias(id, newAlias);
    if (!alive)
        co_return;
    toastSuccess(*alive);
    reloadList(*alive, tab);
}

// What deleting means depends on the tab: the core's peer entry, the favourite mark alone, the
// discovered device or the book's record. In the group tab it does nothing.
QCoro::Task<> deletePeersOfTab(WindowContext &context, PeerTabIndex tab, QStringList ids)
{
    QPointer<WindowContext> alive(&context);
    switch (tab) {
    case PeerTabIndex::recent:
        // The IDs are removed one after another and the list is reloaded once at the end. If the
        // window closes midway, the remaining IDs are left in place.
        for (const QString &id : ids) {
            co_await context.bind().mainRemovePeer(id);
            if (!alive)
                co_return;
        }
        reloadList(context, tab);
        break;
    case PeerTabIndex::fav: {
        QStringList favs = co_await context.bind().mainGetFav();
        if (!alive)
            co_return;
        bool changed = false;
        // removeOne must stand on the left: with "changed || ..." the first hit would
        // short-circuit the rest, and only one of several favourites would be removed.
        for (const QString &id : ids)
            changed = favs.removeOne(id) || changed;
        if (changed) {
            co_await context.bind().mainStoreFav(favs);
            if (alive)
                reloadList(*alive, tab);
        }
        break;
    }
    case PeerTabIndex::lan:
        for (const QString &id : ids) {
            co_await context.bind().mainRemoveDiscovered(id);
            if (!alive)
                co_return;
        }
        reloadList(context, tab);
        break;
    case PeerTabIndex::ab:
        co_await context.globalFfi().abModel().deletePeers(ids);
        break;
    case PeerTabIndex::group:
        break;
    }
}

// Runs one picked item to its end, or up to the dialog that takes over. The peer is a copy, so the
// menu and the list it came from may go in the meantime.
QCoro::Task<> runPeerMenuItem(WindowContext &context, QWidget *anchor, PeerTabIndex tab,
                              Peer peer, PeerMenuItem item)
{
    QPointer<WindowContext> alive(&context);
    QPointer<QWidget> where(anchor);
    const QString id = peer.id;
    switch (item) {
    case PeerMenuItem::connect:
        co_await connectInPeerTab(context, where.data(), peer, tab);
        break;
    case PeerMenuItem::transferFile:
        // The flags after the tab are positional: file transfer, camera, TCP tunnelling, terminal.
        // With none set, as for connect, it is an ordinary session.
        co_await connectInPeerTab(context, where.data(), peer, tab, true);
        break;
    case PeerMenuItem::viewCamera:
        co_await connectInPeerTab(context, where.data(), peer, tab, false, true);
        break;
    case PeerMenuItem::tcpTunneling:
        co_await connectInPeerTab(context, where.data(), peer, tab, false, false, true);
        break;
    case PeerMenuItem::terminal:
        // A plain terminal is never an administrator one, whatever an earlier one set.
        clearEnvTerminalAdmin(context);
        co_await connectInPeerTab(context, where.data(), peer, tab, false, false, false, true);
        break;
    case PeerMenuItem::terminalAdmin:
        // Set for this terminal only: cleared once it was opened.
        setEnvTerminalAdmin(context);
        co_await connectInPeerTab(context, where.data(), peer, tab, false, false, false, true);
        if (alive)
            clearEnvTerminalAdmin(*alive);
        break;
    // The relay row is a switch with its own read and write, and a divider cannot be picked, so
    // neither has work here.
    case PeerMenuItem::alwaysRelay:
    case PeerMenuItem::divider:
        break;
    case PeerMenuItem::rename: {
        // Read anew from the tab's own source instead of taking peer.alias, so the dialog starts
        // from the stored name and applyRename compares with it.
        const QString oldAlias = co_await peerAlias(context, tab, id);
        if (!alive)
            co_return;
        // The callback can run long after this coroutine has finished, so it carries its own
        // copies and tests the window again.
        renameDialog(*alive, oldAlias, [alive, tab, id, oldAlias](QString newAlias) {
            if (alive)
                startTask(applyRename(*alive, tab, id, oldAlias, newAlias),
                          QStringLiteral("rename: "));
        });
        break;
    }
    case PeerMenuItem::forgetPassword: {
        const QString noHash;
        // The password is dropped in two places whatever the tab: the hash in the personal book,
        // then the one the core keeps.
        const bool cleared =
            co_await context.globalFfi().abModel().changePersonalHashPassword(id, noHash);
        if (!alive)
            co_return;
        co_await alive->bind().mainForgetPassword(id);
        if (!alive)
            co_return;
        // The message reports the book's result. Outside the address-book tab a false result stays
        // silent, since the peer need not be in the personal book.
        if (cleared)
            toastSuccess(*alive);
        else if (tab == PeerTabIndex::ab)
            showRedToast(*alive, translate(*alive, QStringLiteral("Failed")));
        break;
    }
    case PeerMenuItem::addFav: {
        const QStringList one{id};
        co_await addFavorites(context, one);
        if (alive)
            toastSuccess(*alive);
        break;
    }
    case PeerMenuItem::rmFav: {
        QStringList favs = co_await context.bind().mainGetFav();
        if (!alive)
            co_return;
        // The list is stored only when the ID was in it; the success message comes either way, as
        // the peer is no favourite in both cases.
        if (favs.removeOne(id)) {
            co_await alive->bind().mainStoreFav(favs);
            if (!alive)
                co_return;
            // Only the favourites list loses a row by this, so the other tabs need no reload.
            if (tab == PeerTabIndex::fav)
                reloadList(*alive, tab);
        }
        toastSuccess(*alive);
        break;
    }
    case PeerMenuItem::addToAb: {
        const QList<Peer> one{Peer::copy(peer)};
        co_await addPeersToAbDialog(context, one);
        break;
    }
    case PeerMenuItem::wol:
        co_await context.bind().mainWol(id);
        break;
    case PeerMenuItem::sharedPassword:
        setSharedAbPasswordDialog(context, context.globalFfi().abModel().current().name(), peer);
        break;
    case PeerMenuItem::editTag: {
        // These are the tags ticked when the dialog opens; the chosen ones are applied to this one
        // peer on confirmation.
        const QStringList tags = context.globalFfi().abModel().getPeerTags(id);
        editAbTagDialog(context, tags, [alive, id](QStringList chosen) -> QCoro::Task<> {
            if (alive) {
                const QStringList one{id};
                co_await alive->globalFfi().abModel().changeTagForPeers(one, chosen);
            }
        });
        break;
    }
    case PeerMenuItem::editNote:
        editAbPeerNoteDialog(context, id);
        break;
    case PeerMenuItem::existIn:
        existInDialog(context,
                      context.globalFfi().abModel().idExistIn(id).join(QStringLiteral(", ")));
        break;
    case PeerMenuItem::remove: {
        // The question names the peer as its card does: Delete "office"? with that alias,
        // otherwise the ID in display form.
        const QString shown = peer.alias.isEmpty() ? formatID(id) : peer.alias;
        const QString title = translate(context, QStringLiteral("Delete")) +
                              QStringLiteral(" \"") + shown + QStringLiteral("\"?");
        // Nothing is deleted until the user confirms. The callback goes through deletePeersOfTab
        // with a list of one, so the tab captured at the click decides what is removed.
        deleteConfirmDialog(
            context,
            [alive, tab, id]() -> QCoro::Task<> {
                if (!alive)
                    co_return;
                const QStringList one{id};
                co_await deletePeersOfTab(*alive, tab, one);
                if (alive && tab != PeerTabIndex::ab)
                    toastSuccess(*alive);
            },
            title);
        break;
    }
    }
}

} // namespace kv
