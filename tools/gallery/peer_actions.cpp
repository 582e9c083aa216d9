// The peer cards' menus of each kind, the address-book and accessible-devices panels signed
// out, loading, with an error banner and full, the tag chips, and the address-book dialogs.
#include "gallery.h"
#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/window_context.h"
#include "views/menus/popup_menu.h"
#include "windows/main/accounts/account_panels.h"
#include "windows/main/accounts/address_book_dialogs.h"
#include "windows/main/accounts/book_dropdown.h"
#include "windows/main/accounts/color_picker.h"
#include "windows/main/peers/peer_menus.h"
#include "windows/main/peers/peers_view.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace kv;

namespace {

// signInWithBooks writes this value twice, to the access_token option and into the cached JSON, so
// the two agree.
const QString kToken = QStringLiteral("gallery-token");

// Makes the book current and lists its peers in the book tab's view.
void showBook(WindowContext &context, const QString &name)
{
    // The name is set before refreshTab starts, so the refresh already sees the new current book.
    AbModel &ab = context.globalFfi().abModel();
    ab.currentName = name;
    // Blocks in a nested event loop until the refresh task has finished, since the callers are
    // plain functions and read the book straight afterwards.
    QCoro::waitFor(ab.refreshTab());
    QCoreApplication::processEvents();
}

// Signed in as "demo" with a personal book (three tags, three peers) and a read-only
// shared book, from the book cache. Loaded again for every view: an entry before may have
// emptied a book (one that is loading) or chosen tags.
void signInWithBooks(WindowContext &context)
{
    // The name and the books live in the context's global models, not in a view, so whatever one
    // entry sets here is still there for the next one until it is written again.
    context.globalFfi().userModel().userName = QStringLiteral("demo");
    context.globalFfi().userModel().networkError = QString();
    AbModel &ab = context.globalFfi().abModel();
    // ab_panel_loading leaves abLoading set on its book. The flag is cleared on dummyAb and on
    // each listed book before the cache is read again.
    ab.dummyAb().abLoading = false;
    for (BaseAb *book : ab.addressbooks())
        book->abLoading = false;
    // The token is stored before the cache carrying the same token is saved and loaded, and the
    // wait makes sure the write is over by then.
    QCoro::waitFor(context.bind().mainSetLocalOption(QStringLiteral("access_token"), kToken));
    // Builds one peer as the cache stores it. An empty alias stays an empty string and does not go
    // through gallery::outside, so 223456789 below has no alias at all. Id, platform and tags are
    // passed on as they are.
    const auto peer = [](const char *id, const char *alias, const char *platform,
                         QStringList tags) {
        // The account server's texts.
        const QString shownAlias = *alias ? gallery::outside(QLatin1String(alias)) : QString();
        return QJsonObject{{"id", id},
                           {"alias", shownAlias},
                           {"platform", platform},
                           {"username", gallery::outside("ann")},
                           {"hostname", gallery::outside("office")},
                           {"tags", QJsonArray::fromStringList(tags)}};
    };
    // Colours are 0xAARRGGBB numbers. 0xFF4CAF50 is 4283215696, above the signed 32-bit limit of
    // 2147483647, so the cast to qint64 keeps it positive and also picks one of QJsonValue's
    // number constructors.
    const QJsonObject colors{{"Work", qint64(0xFF4CAF50)}, {"Linux", qint64(0xFFFF9800)}, {"Servers", qint64(0xFF9C27B0)}};
    // Two books in the cache's layout. The tag_colors value is JSON text inside the JSON: the
    // colours are serialized first and stored as a string, so they are escaped again when the
    // whole cache is written. A peer's tags are all names from the tag list of its own book, and
    // "Home" has none.
    const QJsonObject cache{
        {"access_token", kToken},
        {"ab_entries",
         QJsonArray{
             QJsonObject{{"guid", "g1"},
                         {"name", kPersonalAbName},
                         {"tags", QJsonArray{"Work", "Linux", "Servers"}},
                         {"tag_colors", QString::fromUtf8(QJsonDocument(colors).toJson())},
                         {"peers", QJsonArray{peer("123456789", "Office", "Linux", {"Work", "Linux"}),
                                              peer("223456789", "", "Windows", {"Servers", "Work"}),
                                              peer("323456789", "Home", "Mac OS", {})}}},
             QJsonObject{{"guid", "g2"},
                         {"name", "Team"},
                         {"tags", QJsonArray{"Servers"}},
                         {"peers", QJsonArray{peer("423456789", "Build", "Linux", {"Servers"})}}},
         }}};
    // The books are not put into the model directly but saved through the bridge and read back by
    // loadCache, so the save has to finish before the load starts.
    QCoro::waitFor(context.bind().mainSaveAb(
        QString::fromUtf8(QJsonDocument(cache).toJson(QJsonDocument::Compact))));
    // Put back to false before each load, because this function runs many times on the same model.
    ab.cacheLoadStarted = false;
    QCoro::waitFor(ab.loadCache());
    QCoreApplication::processEvents();
    // The shared book: read and write, owned by another user.
    if (auto *team = qobject_cast<Ab *>(ab.book(QStringLiteral("Team")))) {
        // The cached JSON has no rule and no owner, so both are set on the loaded book. The cast
        // gives null when the book is missing or is not an Ab, and then nothing is changed.
        team->profile.rule = ShareRule::readWrite;
        team->profile.owner = QStringLiteral("zhang");
    }
    // The personal book is made current last. An entry that wants "Team" has to call showBook
    // again after this function returns.
    showBook(context, kPersonalAbName);
    // Announces the peers once more, after the switch, so that listeners take them from the
    // personal book.
    ab.callbackPeerUpdate();
}

// Only the name is filled in; the payload's other fields keep their defaults.
UserPayload user(const QString &name)
{
    UserPayload payload;
    payload.name = gallery::outside(name);
    return payload;
}

// Clears the user name alone. The token option and the books loaded by an earlier entry stay where
// they are, so it is the empty name that makes the difference in the signed-out entries.
void signOut(WindowContext &context)
{
    context.globalFfi().userModel().userName = QString();
}

// Wraps a state into an entry of fixed size. The given function runs first and the panel is
// constructed after it, so the panel starts from the finished model state. The function is
// captured by value because the entry is used long after this call has returned.
gallery::Entry abPanel(const QString &name, std::function<void(WindowContext &)> prepare)
{
    return {name, QSize(760, 360), [prepare](WindowContext &context, QWidget *parent) -> QWidget * {
                prepare(context);
                return new AddressBookPanel(context, addressBookPeersView(context), parent);
            }};
}

// Fills the group model with two device groups and three users. It leaves groupLoadError alone, so
// each caller sets or clears that itself, after this call.
void groupsFull(WindowContext &context)
{
    GroupModel &groups = context.globalFfi().groupModel();
    // Passed through gallery::outside just as the listed user "demo" is, so the signed-in name and
    // the list entry are made the same way.
    context.globalFfi().userModel().userName = gallery::outside(QStringLiteral("demo"));
    groups.groupLoading = false;
    groups.deviceGroups = QList<DeviceGroupPayload>{{gallery::outside(QStringLiteral("Sales"))},
                                                    {gallery::outside(QStringLiteral("Lab"))}};
    groups.users = QList<UserPayload>{user(QStringLiteral("alice")), user(QStringLiteral("demo")),
                                      user(QStringLiteral("bob"))};
    // Wrapped like the device group "Lab" above, so that the selection names a listed item. The
    // flag on the next line tells that the name belongs to a device group and not to a user.
    groups.selectedAccessibleItemName = gallery::outside(QStringLiteral("Lab"));
    groups.isSelectedDeviceGroup = true;
    // An earlier search text would narrow the lists, so it is emptied.
    groups.searchAccessibleItemNameText = QString();
}

// The counterpart of abPanel for the group panel: state first, then the panel that reads it.
gallery::Entry groupPanel(const QString &name, std::function<void(WindowContext &)> prepare)
{
    return {name, QSize(760, 300), [prepare](WindowContext &context, QWidget *parent) -> QWidget * {
                prepare(context);
                return new MyGroupPanel(context, myGroupPeersView(context), parent);
            }};
}

// Puts a title over a menu in one widget that owns both. The stretch at the end takes the spare
// height, so menus of different lengths keep their titles level at the top.
QWidget *menuColumn(const QString &title, PopupMenuEntries entries, QWidget *parent)
{
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(title, column));
    layout->addWidget(new PopupMenu(std::move(entries), column));
    layout->addStretch();
    return column;
}

// An empty surface for the dialog entries. The context goes unused; the parameter is there to fit
// the signature of an entry's build function.
QWidget *page(WindowContext &, QWidget *parent)
{
    return new QWidget(parent);
}

// Builds an entry in two steps: a blank page, then a second function that gets the finished view.
// That function signs in, sets up the dialog manager over the view and only then calls open,
// because a dialog opened earlier would not find this manager. The second round of events gives
// work still pending after the first a chance to run.
gallery::Entry dialog(const QString &name, std::function<void(WindowContext &)> open,
                      QSize size = QSize(620, 480))
{
    return {name, size, &page, [open](WindowContext &context, QWidget *view) {
                signInWithBooks(context);
                gallery::dialogManagerOver(context, view);
                open(context);
                QCoreApplication::processEvents();
                QCoreApplication::processEvents();
            }};
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{
        QStringLiteral("peer_card_menus"), QSize(1180, 420),
        [](WindowContext &context, QWidget *parent) -> QWidget * {
            signInWithBooks(context);
            auto *box = new QWidget(parent);
            auto *row = new QHBoxLayout(box);
            // This peer is made by hand and is not looked up in the book, so it can differ from
            // the cached one: the cache has 123456789 on Linux, here it is on Windows.
            Peer peer;
            peer.id = QStringLiteral("123456789");
            peer.alias = QStringLiteral("Office");
            peer.platform = QStringLiteral("Windows");
            peer.hash = QStringLiteral("h");
            // The facts are handed in instead of being worked out from the models. Those set here
            // are all true, so menu items that depend on them are not held back.
            PeerMenuFacts facts;
            facts.signedIn = true;
            facts.hasPassword = true;
            facts.bookWritable = true;
            facts.bookPersonal = true;
            facts.bookHasTags = true;
            facts.canAddToOtherBook = true;
            MenuConfig config;
            const char *const titles[] = {"Recent", "Favorites", "Discovered", "Address book",
                                          "Accessible devices"};
            // The index is cast to PeerTabIndex, so the titles must stand in the order of that
            // enum and the bound must equal their number. Index 3, for example, gives the menu
            // shown under "Address book".
            for (int tab = 0; tab < 5; ++tab) {
                const MenuEntries entries =
                    peerMenuEntries(context, box, PeerTabIndex(tab), peer, facts);
                row->addWidget(menuColumn(QLatin1String(titles[tab]),
                                          buildMenuEntries(entries, box, config), box),
                               0, Qt::AlignTop);
            }
            row->addStretch(1);
            return box;
        }};
    list << abPanel(QStringLiteral("ab_panel_signed_out"), &signOut);
    // The first pull of a book with nothing cached: the book is empty while it loads.
    list << abPanel(QStringLiteral("ab_panel_loading"), [](WindowContext &context) {
        signInWithBooks(context);
        AbModel &ab = context.globalFfi().abModel();
        // After signInWithBooks the current book is the personal one. It is emptied only now, as
        // loading the cache would fill it again.
        BaseAb &book = ab.current();
        book.peers.clear();
        book.tags.clear();
        book.abLoading = true;
        // signInWithBooks has already announced the full lists, so the emptied book needs an
        // announcement of its own.
        ab.callbackPeerUpdate();
    });
    list << abPanel(QStringLiteral("ab_panel_error"), [](WindowContext &context) {
        signInWithBooks(context);
        BaseAb &book = context.globalFfi().abModel().current();
        book.abLoading = false;
        // The peers from the cache are kept, so the error is shown together with a filled book.
        book.pullError = QStringLiteral("Failed to pull the address book");
    });
    list << abPanel(QStringLiteral("ab_panel_full"), [](WindowContext &context) {
        signInWithBooks(context);
        BaseAb &book = context.globalFfi().abModel().current();
        book.abLoading = false;
        // signInWithBooks does not reset pullError, so it is cleared here in case ab_panel_error
        // ran before.
        book.pullError = QString();
        // Two of the three cached peers carry "Work": 123456789 and 223456789. "Home" has no tags.
        book.selectedTags = QStringList{QStringLiteral("Work")};
    });
    list << abPanel(QStringLiteral("ab_panel_shared"), [](WindowContext &context) {
        signInWithBooks(context);
        // Has to follow signInWithBooks, which ends on the personal book. "Team" holds a single
        // peer, 423456789.
        showBook(context, QStringLiteral("Team"));
        context.globalFfi().abModel().current().abLoading = false;
    });
    list << gallery::Entry{
        QStringLiteral("ab_book_dropdown"), QSize(680, 260),
        [](WindowContext &context, QWidget *parent) -> QWidget * {
            signInWithBooks(context);
            AbModel &ab = context.globalFfi().abModel();
            // Each entry pairs the stored name with the text to show. The names pass through
            // orderedBookNames first, so the order written here need not be the order shown. An
            // empty name gets an empty text and is not sent to translatedName.
            QList<BookEntry> entries;
            for (const QString &name : orderedBookNames(
                     {kPersonalAbName, QStringLiteral("Team"), QStringLiteral("archive"),
                      QStringLiteral("A very long name of a shared address book")}))
                entries << BookEntry{name, name.isEmpty() ? QString() : ab.translatedName(name)};
            auto *box = new QWidget(parent);
            auto *row = new QHBoxLayout(box);
            // Closed; open; open and narrowed by a search.
            for (const QString &search : {QStringLiteral("-"), QString(), QStringLiteral("a")}) {
                auto *column = new QVBoxLayout;
                column->setSpacing(0);
                auto *button = new BookDropdownButton(QStringLiteral("Search"), box);
                button->setFixedWidth(200);
                button->setBooks(entries, kPersonalAbName);
                column->addWidget(button);
                // "-" is only a marker for the closed state and never reaches the search field.
                // The empty string is a real value: the list is open with nothing typed.
                if (search != QStringLiteral("-")) {
                    auto *list = new BookListPopup(entries, BookMatch::stored,
                                                   QStringLiteral("Search"), box);
                    // Makes the list an ordinary child widget, so it takes its place in the column
                    // under the button and does not open as a window of its own.
                    list->setWindowFlags(Qt::Widget);
                    list->setFixedWidth(200);
                    list->searchField()->setText(search);
                    column->addWidget(list);
                }
                column->addStretch(1);
                row->addLayout(column);
            }
            row->addStretch(1);
            return box;
        }};
    list << groupPanel(QStringLiteral("group_panel_signed_out"), &signOut);
    list << groupPanel(QStringLiteral("group_panel_loading"), [](WindowContext &context) {
        GroupModel &groups = context.globalFfi().groupModel();
        context.globalFfi().userModel().userName = QStringLiteral("demo");
        // The group model is shared by the entries, so lists left by an earlier one are emptied to
        // show loading with nothing to list yet.
        groups.deviceGroups = QList<DeviceGroupPayload>();
        groups.users = QList<UserPayload>();
        // Stays set after this entry; groupsFull puts it back to false for the ones that follow.
        groups.groupLoading = true;
    });
    list << groupPanel(QStringLiteral("group_panel_error"), [](WindowContext &context) {
        groupsFull(context);
        // Set after groupsFull, which does not touch it, so the error appears above filled lists.
        context.globalFfi().groupModel().groupLoadError = QStringLiteral("Failed to pull groups");
    });
    list << groupPanel(QStringLiteral("group_panel_full"), [](WindowContext &context) {
        groupsFull(context);
        // Removes the error that group_panel_error leaves in the shared model.
        context.globalFfi().groupModel().groupLoadError = QString();
    });
    list << gallery::Entry{
        QStringLiteral("ab_tag_chips"), QSize(420, 80),
        [](WindowContext &context, QWidget *parent) -> QWidget * {
            signInWithBooks(context);
            auto *box = new QWidget(parent);
            auto *row = new QHBoxLayout(box);
            const QStringList selected{kUntagged, QStringLiteral("Work")};
            for (const QString &tag : {kUntagged, QStringLiteral("Work"), kUntagged,
                                       QStringLiteral("Linux")}) {
                // Counts chips across the whole run, not per view. A view makes four chips, so the
                // remainder starts at 0 again each time: chips 0 and 1 (untagged, "Work") are on,
                // 2 and 3 (untagged, "Linux") are off. A second build counts 4 to 7 and gives the
                // same result. With another number of chips the 4 has to change too.
                static int n = 0;
                const bool on = (n++ % 4) < 2;
                // The chip asks this function for the chosen tags. An "on" chip is told a list
                // that contains its own tag, an "off" chip an empty list. Both values are captured
                // by copy, since the chip can call it after the loop has ended.
                row->addWidget(new AddressBookTag(
                    context, tag, [on, selected] { return on ? selected : QStringList(); }, {},
                    false, box));
            }
            row->addStretch(1);
            return box;
        }};
    list << dialog(QStringLiteral("ab_dialog_edit_tags"), [](WindowContext &context) {
        // The callback finishes at once and does nothing, so accepting the dialog stores no tags
        // through it.
        editAbTagDialog(context, {QStringLiteral("Work")},
                        [](QStringList) -> QCoro::Task<> { co_return; });
    });
    list << dialog(QStringLiteral("ab_dialog_add_to_book"), [](WindowContext &context) {
        Peer peer;
        // An id that is in neither of the two cached books.
        peer.id = QStringLiteral("923456789");
        // The call returns a task, so it is run to its end here, before dialog() processes the
        // remaining events.
        QCoro::waitFor(addPeersToAbDialog(context, {peer}));
    });
    list << dialog(QStringLiteral("ab_dialog_delete"), [](WindowContext &context) {
        deleteConfirmDialog(context, []() -> QCoro::Task<> { co_return; },
                            QStringLiteral("Delete \"Office\"?"));
    });
    list << dialog(QStringLiteral("ab_dialog_note"), [](WindowContext &context) {
        // The id of "Office" in the personal book, which is current at this point.
        editAbPeerNoteDialog(context, QStringLiteral("123456789"));
    });
    list << dialog(QStringLiteral("ab_dialog_shared_password"), [](WindowContext &context) {
        Peer peer;
        peer.id = QStringLiteral("123456789");
        peer.password = QStringLiteral("x");
        // In a shared book, with the warning about its passwords.
        signInWithBooks(context);
        // Switches after the sign-in above, which always ends on the personal book.
        showBook(context, QStringLiteral("Team"));
        setSharedAbPasswordDialog(context, QStringLiteral("Team"), peer);
    });
    list << dialog(QStringLiteral("ab_dialog_rename"), [](WindowContext &context) {
        renameDialog(context, QStringLiteral("Office"), [](QString) {});
    });
    list << dialog(QStringLiteral("ab_dialog_exist_in"), [](WindowContext &context) {
        existInDialog(context, QStringLiteral("My address book, Team"));
    });
    // A tag in one of the palette's colours opens at the palette, any other at the wheel.
    list << dialog(QStringLiteral("ab_dialog_color_palette"), [](WindowContext &context) {
        // The number is read as red 0x21, green 0x96 and blue 0xF3, that is 33, 150, 243. This
        // QColor constructor ignores the leading alpha byte and makes the colour opaque.
        colorPickerDialog(context, QColor(0xFF2196F3), [](QColor) {});
    }, QSize(620, 560));
    list << dialog(QStringLiteral("ab_dialog_color_wheel"), [](WindowContext &context) {
        colorPickerDialog(context, QColor(0xFF3A7F9C), [](QColor) {});
    }, QSize(620, 560));
    list << dialog(QStringLiteral("ab_dialog_add_tag"), [](WindowContext &context) {
        abAddTagDialog(context);
    });
    list << dialog(QStringLiteral("ab_dialog_add_id"), [](WindowContext &context) {
        // Only the context is passed, and the book current here is the personal one, as
        // signInWithBooks left it.
        addIdToCurrentAbDialog(context);
    }, QSize(700, 560));
}
