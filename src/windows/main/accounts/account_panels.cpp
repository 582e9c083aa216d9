/*
 * Shows the two account pages around the peers view: the address book with its books, tags and
 * permission icons, and the list of device groups and users. Both panels build their widgets once
 * and then follow the models: a changed property or a peers signal asks for a refresh, and
 * refresh() picks the page to show and brings the widgets up to date. Taps write to the models,
 * and their effect comes back the same way. Parts that are costly to make remember what they last
 * showed and are made again only when that differs. The address book also has to move its watching
 * whenever another book becomes current, which rebindBook() does.
 */
#include "windows/main/accounts/account_panels.h"

#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/url_opener.h"
#include "utils/start_task.h"
#include "views/controls/drawn_icons.h"
#include "views/controls/small_views.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/menus/menu_entries.h"
#include "views/menus/popup_menu.h"
#include "windows/main/accounts/address_book_dialogs.h"
#include "windows/main/accounts/book_dropdown.h"
#include "windows/main/accounts/login.h"
#include "windows/main/banners.h"
#include "windows/main/peers/panel_icons.h"
#include "windows/main/peers/peer_card.h"
#include "windows/main/peers/peers_view.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace kv {

// Puts the personal book first, then an empty entry as a gap, then the other books sorted without
// regard to case. "work", the personal book and "Alpha" become the personal book, the gap,
// "Alpha", "work".
QStringList orderedBookNames(const QStringList &names)
{
    QStringList others;
    for (const QString &name : names) {
        if (name != kPersonalAbName)
            others << name;
    }
    // The stable sort leaves names that differ only in case in the order they came in.
    std::stable_sort(others.begin(), others.end(), [](const QString &a, const QString &b) {
        return a.toLower() < b.toLower();
    });
    // Without the personal book there is nothing to set apart, so no gap is added.
    if (!names.contains(kPersonalAbName))
        return others;
    QStringList out{kPersonalAbName};
    if (!others.isEmpty())
        out << QString();
    return out + others;
}

AccessibleItems accessibleItems(const QList<DeviceGroupPayload> &groups,
                                const QList<UserPayload> &users, const QString &search)
{
    // The list ignores case; the peers beside it are matched with case (myGroupPeerFilter).
    AccessibleItemsModel model;
    // Filters through a model of the same class as the panel's list, so both give the same names
    // for the same search text.
    model.show(groups, users, search);
    AccessibleItems items;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        (index.data(AccessibleItemsModel::GroupRole).toBool() ? items.groups : items.users)
            << index.data(AccessibleItemsModel::NameRole).toString();
    }
    return items;
}

// A second tap on the selected name clears the selection: with "ops" selected, a tap on "ops"
// leaves an empty name.
void tapAccessibleItem(GroupModel &model, const QString &name, bool deviceGroup)
{
    model.isSelectedDeviceGroup = deviceGroup;
    model.selectedAccessibleItemName =
        model.selectedAccessibleItemName.value() == name ? QString() : name;
}

namespace {

QWidget *loginPage(WindowContext &context, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    auto *button = new QPushButton(translate(context, QStringLiteral("Login")), page);
    button->setObjectName(QStringLiteral("panelLogin"));
    QObject::connect(button, &QPushButton::clicked, page, [&context] {
        startTask(loginDialog(context), QStringLiteral("login: "));
    });
    column->addStretch(1);
    column->addWidget(button, 0, Qt::AlignCenter);
    column->addStretch(1);
    return page;
}

// The side panel's frame: a rounded border in the theme's divider colour.
class RoundedFrame : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor border = themeOf(this).hint;
        // At 35 percent the hint colour lets the ground show through, which keeps the line faint.
        border.setAlphaF(0.35);
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on its path, so the half-pixel inset puts the line on whole pixels
        // inside the widget: at a width of 200 the path runs from 0.5 to 199.5.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// A custom client stores an option that is off as "N", others store an empty text. readLocalBool()
// takes all but "Y" as off, so both read back the same.
QString optionValue(WindowContext &context, bool on)
{
    return on ? QStringLiteral("Y") : (isCustomClient(context) ? QStringLiteral("N") : QString());
}

// The pointer and the key are taken by value, because a coroutine may outlive the caller's
// variables that a reference would point to.
QCoro::Task<bool> readLocalBool(QPointer<WindowContext> alive, QString key)
{
    if (!alive)
        co_return false;
    co_return alive->bind().mainGetLocalOption(key) == QStringLiteral("Y");
}

QCoro::Task<> storeLocal(QPointer<WindowContext> alive, QString key, bool on,
                         QProperty<bool> *target)
{
    // Callers pass a null target only together with a null context, and then this return comes
    // before the target is used.
    if (!alive)
        co_return;
    const QString value = optionValue(*alive, on);
    // The write is started and not waited for: the property changes at once, and the panel follows
    // it while the core is still storing.
    startTask(alive->bind().mainSetLocalOption(key, value), QStringLiteral("store option: "));
    *target = on;
    co_return;
}

QCoro::Task<> setSync(QPointer<WindowContext> alive, bool on)
{
    if (alive)
        co_await alive->globalFfi().abModel().setShouldAsync(on);
}

// Opens the account server's console in the browser; only web addresses are opened.
QCoro::Task<> openWebConsole(QPointer<WindowContext> alive)
{
    if (!alive)
        co_return;
    const QString api = co_await alive->bind().mainGetApiServer();
    if (!alive)
        co_return;
    // The address is a setting and may hold anything. A text without http or https in front of it,
    // an empty one included, opens nothing.
    const QUrl url(api);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
        co_return;
    urlOpener(*alive).open(url);
}

// The pages a panel switches between, filling the panel: the Login page first, then the
// network-error view; the panel adds its own after them.
QStackedWidget *accountPanelStack(WindowContext &context, QWidget *panel)
{
    auto *outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *stack = new QStackedWidget(panel);
    outer->addWidget(stack);
    // Both refresh() methods pick these two pages by number, 0 for the login and 1 for the network
    // error, so nothing may be added before them.
    stack->addWidget(loginPage(context, stack));
    stack->addWidget(networkErrorWidget(context, stack));
    return stack;
}

} // namespace

// The address-book panel

AddressBookPanel::AddressBookPanel(WindowContext &context, PeersView *view, QWidget *parent)
    : QWidget(parent), m_context(context), m_view(view)
{
    setObjectName(QStringLiteral("addressBookPanel"));
    m_stack = accountPanelStack(context, this);
    m_main = new QWidget(m_stack);
    auto *column = new QVBoxLayout(m_main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_progress = linearProgress(m_main);
    m_progress->setFixedHeight(2);
    column->addWidget(m_progress);
    // Filled by rebindBook() with the banners of the current book, so it must exist before the
    // first call of that method.
    m_banners = new QWidget(m_main);
    auto *bannerColumn = new QVBoxLayout(m_banners);
    bannerColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_banners);
    auto *body = new QHBoxLayout;
    body->setSpacing(12);
    body->setContentsMargins(0, 0, 0, 0);
    m_side = new RoundedFrame(m_main);
    m_side->setObjectName(QStringLiteral("abSidePanel"));
    m_side->setFixedWidth(200);
    auto *side = new QVBoxLayout(m_side);
    side->setContentsMargins(1, 1, 1, 1);
    side->setSpacing(0);
    m_bookButton = new BookDropdownButton(translate(context, QStringLiteral("Search")), m_side);
    QObject::connect(m_bookButton, &BookDropdownButton::chosen, this,
                     &AddressBookPanel::chooseBook);
    side->addWidget(m_bookButton);
    m_tagHeader = new QWidget(m_side);
    auto *header = new QHBoxLayout(m_tagHeader);
    header->setContentsMargins(8, 0, 4, 0);
    auto *tagsLabel = new QLabel(translate(context, QStringLiteral("Tags")), m_tagHeader);
    header->addWidget(tagsLabel);
    header->addStretch(1);
    QPointer<AddressBookPanel> self(this);
    auto *more = new HoverAction(PanelIcon::more, {}, QString(), m_tagHeader, 16);
    more->setObjectName(QStringLiteral("abPanelMenu"));
    // The handler opens the menu at the point of the press, which it gets in global coordinates.
    more->onTapDown = [self](QPoint at) {
        if (self)
            self->openMenu(at);
    };
    header->addWidget(more);
    side->addWidget(m_tagHeader);
    m_tagScroll = new QScrollArea(m_side);
    m_tagScroll->setObjectName(QStringLiteral("abTags"));
    m_tagScroll->setWidgetResizable(true);
    m_tagScroll->setFrameShape(QFrame::NoFrame);
    m_tagScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    side->addWidget(m_tagScroll, 1);
    m_permission = new QWidget(m_side);
    m_permission->setObjectName(QStringLiteral("abPermission"));
    auto *permissionRow = new QHBoxLayout(m_permission);
    permissionRow->setContentsMargins(4, 4, 8, 6);
    permissionRow->setSpacing(4);
    // This stretch stays item 0 of the row for good and pushes the icons to the right.
    // refreshPermission() and permissionIcons() count on the icons starting at index 1.
    permissionRow->addStretch(1);
    side->addWidget(m_permission);
    body->addWidget(m_side);
    // The caller made the view; from here on m_main is its parent and deletes it.
    view->setParent(m_main);
    body->addWidget(view, 1);
    // The first pull of a book with nothing to show yet: a spinner where the peers go, not
    // the tip of an empty book (which would read as loaded and empty).
    m_firstPull = new QWidget(m_main);
    m_firstPull->setObjectName(QStringLiteral("abFirstPull"));
    auto *spinnerColumn = new QVBoxLayout(m_firstPull);
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(new CircularProgressIndicator(m_firstPull), 0, Qt::AlignCenter);
    spinnerColumn->addStretch(1);
    body->addWidget(m_firstPull, 1);
    column->addLayout(body, 1);
    m_stack->addWidget(m_main);

    FFI &ffi = context.globalFfi();
    AbModel &ab = ffi.abModel();
    // A notifier works only as long as its handle exists, so the handles are kept in the panel.
    // They also end with it, which keeps the callbacks from reaching a panel that is gone.
    const auto watch = [this](auto &property) {
        m_notifiers.push_back(property.addNotifier([this] { scheduleRefresh(); }));
    };
    watch(ffi.userModel().userName);
    watch(ffi.userModel().networkError);
    watch(ab.currentName);
    watch(ab.legacyMode);
    watch(ab.sortTags);
    watch(ab.filterByIntersection);
    watch(peerPanelState(context).hideAbTagsPanel);
    // Binds again at once and without comparing: a new book may lie at the address of a deleted
    // one, and the address test in refresh() would then miss the change.
    QObject::connect(&ab, &AbModel::booksChanged, this, [this] {
        rebindBook();
        scheduleRefresh();
    });
    // Binding comes first and sets m_peersChanged, so the first refresh that reaches the peers
    // asks the view for a full match.
    rebindBook();
    refresh();
}

// Moves the panel from the book it followed to the current one: notifiers, signal connections and
// banners. The old ones are dropped first; otherwise each switch would add another set, and former
// books would go on causing refreshes.
void AddressBookPanel::rebindBook()
{
    BaseAb &book = m_context.globalFfi().abModel().current();
    m_boundBook = &book;
    m_bookNotifiers.clear();
    for (const auto &connection : m_bookConnections)
        QObject::disconnect(connection);
    m_bookConnections.clear();
    const auto watch = [this](auto &property) {
        m_bookNotifiers.push_back(property.addNotifier([this] { scheduleRefresh(); }));
    };
    watch(book.abLoading);
    watch(book.selectedTags);
    watch(book.pullError);
    watch(book.pushError);
    // Another book means other peers, so the next refresh must not reuse the texts and order that
    // the view keeps.
    m_peersChanged = true;
    m_bookConnections << QObject::connect(&book, &BaseAb::peersChanged, this, [this] {
        m_peersChanged = true;
        scheduleRefresh();
    });
    // The banners belong to the current book.
    while (QLayoutItem *item = m_banners->layout()->takeAt(0)) {
        // takeAt() hands over the layout item but leaves its widget a child of m_banners, so both
        // are deleted here; the old banner would stay on screen otherwise.
        delete item->widget();
        delete item;
    }
    // The banners' close handlers run later, when the book may have been deleted, so they hold a
    // guarded pointer.
    QPointer<BaseAb> guard(&book);
    m_banners->layout()->addWidget(buildErrorBanner(
        m_context, [guard] { if (guard) guard->pullError = QString(); }, book.pullError,
        book.abLoading, m_banners));
    m_banners->layout()->addWidget(buildErrorBanner(
        m_context, [guard] { if (guard) guard->pushError = QString(); }, book.pushError,
        book.abLoading, m_banners));
}

void AddressBookPanel::scheduleRefresh()
{
    m_refreshNext.request();
}

// Chooses the page in a fixed order: signed out shows the login, then a network error shows its
// view, then comes the content. The early returns leave m_peersChanged set, so a change of peers
// that arrives meanwhile is still handled when the content shows again.
void AddressBookPanel::refresh()
{
    FFI &ffi = m_context.globalFfi();
    AbModel &ab = ffi.abModel();
    // The panel follows the current book's loading, selection and errors.
    if (m_boundBook != &ab.current())
        rebindBook();
    BaseAb &book = ab.current();
    if (ffi.userModel().userName.value().isEmpty()) {
        m_stack->setCurrentIndex(0);
        return;
    }
    if (!ffi.userModel().networkError.value().isEmpty()) {
        m_stack->setCurrentIndex(1);
        return;
    }
    m_stack->setCurrentWidget(m_main);
    // True only while there is nothing to show yet. A later pull of a book that already has peers
    // leaves them in sight.
    const bool firstPull = book.abLoading.value() && ab.currentAbEmpty();
    m_progress->setVisible(firstPull);
    m_view->setVisible(!firstPull);
    m_firstPull->setVisible(firstPull);
    m_side->setVisible(!peerPanelState(m_context).hideAbTagsPanel.value());
    const bool legacy = ab.legacyMode.value();
    const QStringList names = ab.addressBookNames();
    // Legacy mode has no choice of books, and a current name that is missing from the list could
    // not be shown as chosen, so the button is hidden in both cases.
    const bool showChooser = !legacy && names.contains(ab.currentName.value());
    m_bookButton->setVisible(showChooser);
    // The gap from orderedBookNames() is passed on with an empty text and is not translated as a
    // name.
    QList<BookEntry> entries;
    for (const QString &name : orderedBookNames(names))
        entries << BookEntry{name, name.isEmpty() ? QString() : ab.translatedName(name)};
    m_bookButton->setBooks(entries, ab.currentName.value());
    m_bookButton->setEnabled(!isOptionFixed(m_context, QStringLiteral("current-ab-name")));
    // With the book button hidden in legacy mode the header is the first thing in the side panel
    // and brings its own 8 px at the top: left, top and right are 8, 8, 8 there and 8, 0, 4
    // otherwise.
    m_tagHeader->layout()->setContentsMargins(8, legacy ? 8 : 0, legacy ? 8 : 4, 0);

    refreshTags(book);
    refreshPermission(book, legacy);
    // The tag selection narrows the peers beside the panel; the texts and order the view
    // keeps of the book's peers are taken anew only when the peers changed.
    if (std::exchange(m_peersChanged, false))
        m_view->requestMatch();
    else
        m_view->requestMatchOfSamePeers();
}

void AddressBookPanel::refreshTags(BaseAb &book)
{
    // The chips are made again only when the book, its tags, their order or the chips' menu
    // changed; a tap repaints the chips it changed, a new colour all of them.
    const bool sorted = m_context.globalFfi().abModel().sortTags.value();
    const bool writable = book.isWritable();
    const QStringList selected = book.selectedTags.value();
    // The tags are compared as the book holds them, before sorting and without the "Untagged"
    // chip, so m_chipsSource has to keep that raw list too.
    if (m_chipsBook == &book && m_chipsSource == book.tags && m_chipsSorted == sorted &&
        m_chipsWritable == writable) {
        // Compares the shared data and not the entries, so it costs the same for any number of
        // tags. It works because m_chipsColors holds on to the old data: a write to the book's
        // colours then has to detach them.
        if (!m_chipsColors.isSharedWith(book.tagColors)) {
            for (const QPointer<AddressBookTag> &chip : std::as_const(m_chips))
                if (chip)
                    chip->update();
        } else {
            // The chips that were or are selected.
            for (const QStringList *names : {&std::as_const(m_chipsSelected), &selected})
                for (const QString &name : *names)
                    if (AddressBookTag *chip = m_chips.value(name))
                        chip->update();
        }
        // The next call needs the old selection to find the chips that lose their highlight: going
        // from {a} to {b} repaints both a and b.
        m_chipsSelected = selected;
        m_chipsColors = book.tagColors;
        return;
    }
    m_chipsSelected = selected;
    m_chipsColors = book.tagColors;
    // Empties the lookup only. The old chips themselves are deleted at the end, when the scroll
    // area gets its new content.
    m_chips.clear();
    m_chipsBook = &book;
    m_chipsSource = book.tags;
    m_chipsSorted = sorted;
    m_chipsWritable = writable;
    // The tags: "Untagged" first, then the book's (sorted while sorting is on).
    QStringList tags = book.tags;
    if (sorted)
        std::sort(tags.begin(), tags.end());
    // Added after the sort, so that it stays in front whatever the other tags are called.
    tags.prepend(kUntagged);
    auto *grid = new WrapRow(0);
    grid->setObjectName(QStringLiteral("abTagGrid"));
    QPointer<BaseAb> guard(&book);
    m_chips.reserve(tags.size());
    for (const QString &tag : tags) {
        // The chip asks for the selection through a callback and keeps no copy, so a plain repaint
        // is enough to show a changed one.
        auto *chip = new AddressBookTag(
            m_context, tag, [guard] { return guard ? guard->selectedTags.value() : QStringList(); },
            [guard, tag] {
                if (!guard)
                    return;
                // Works on a copy and writes the whole list back, so that the property notifies
                // its watchers once. From {a, b}, a tap on b leaves {a} and a tap on c gives {a,
                // b, c}.
                QStringList selected = guard->selectedTags.value();
                if (!selected.removeOne(tag))
                    selected << tag;
                guard->selectedTags = selected;
            },
            writable);
        m_chips.insert(tag, chip);
        grid->add(chip);
    }
    auto *holder = new QWidget;
    auto *holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(4, 0, 4, 0);
    holderColumn->addWidget(grid);
    holderColumn->addStretch(1);
    // The scroll area deletes its former content here, and with it the old grid and chips.
    m_tagScroll->setWidget(holder);
}

namespace {

// A small icon of the permission row whose tooltip shows as soon as the pointer is over it.
class PermissionIcon : public QLabel {
public:
    PermissionIcon(const QIcon &icon, const QString &tip, QWidget *parent) : QLabel(parent)
    {
        setObjectName(QStringLiteral("abPermissionIcon"));
        // The pixmap is made for the screen's scale: at a ratio of 2 it has 24 by 24 pixels for
        // the 12 by 12 label, so the icon stays sharp.
        setPixmap(icon.pixmap(QSize(12, 12), devicePixelRatioF()));
        setFixedSize(12, 12);
        setToolTip(tip);
    }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        QToolTip::showText(event->globalPosition().toPoint(), toolTip(), this);
        QLabel::enterEvent(event);
    }
};

} // namespace

void AddressBookPanel::refreshPermission(BaseAb &book, bool legacy)
{
    // What the row shows: each icon's kind and tooltip, in order.
    enum Kind { personal, readOnly, readWrite, fullControl, owner };
    QList<std::pair<int, QString>> wanted;
    // Legacy mode shows no icons. A book that is neither personal nor an Ab gets none either,
    // since the cast below gives null for it.
    if (!legacy) {
        if (book.isPersonal()) {
            wanted.append({personal, translate(m_context, QStringLiteral("Personal"))});
        } else if (auto *shared = qobject_cast<Ab *>(&book)) {
            const int rule = shared->profile.rule;
            // Rules 1 to 3 map onto the enum from readOnly onwards: rule 2 gives 1 + 2 - 1 = 2,
            // which is readWrite. The order of the enum must therefore follow the rules. A rule
            // outside this range adds no icon.
            if (rule >= 1 && rule <= 3)
                wanted.append({readOnly + rule - 1, ShareRule::desc(m_context, rule)});
            if (!shared->profile.owner.isEmpty())
                wanted.append({owner, translate(m_context, QStringLiteral("Owner")) +
                                          QStringLiteral(": ") + shared->profile.owner});
        }
    }
    // The icons are made again only when the row changes: a tap on a tag leaves it as it is.
    const QColor color = themeOf(this).icon;
    // m_permissionMade tells the first call apart from a row that was already made and is empty.
    // The colour is compared as well because it is painted into the icons.
    if (m_permissionMade && wanted == m_permissionShown && color == m_permissionColor)
        return;
    m_permissionMade = true;
    m_permissionShown = wanted;
    m_permissionColor = color;
    QLayout *row = m_permission->layout();
    // Taking an item moves the later ones down, so index 1 is taken again and again until the
    // stretch alone is left.
    while (row->count() > 1) {
        QLayoutItem *item = row->takeAt(1);
        delete item->widget();
        delete item;
    }
    for (const auto &[kind, tip] : std::as_const(wanted)) {
        const QIcon icon = kind == personal      ? cloudOffIcon(color)
                           : kind == readOnly    ? eyeIcon(color, true)
                           : kind == readWrite   ? pencilIcon(color)
                           : kind == fullControl ? shieldIcon(color)
                                                 : personIcon(color);
        row->addWidget(new PermissionIcon(icon, tip, m_permission));
    }
    // With nothing but the stretch in it the row is hidden, so that its margins take no height.
    m_permission->setVisible(row->count() > 1);
}

QList<QWidget *> AddressBookPanel::permissionIcons() const
{
    QList<QWidget *> icons;
    for (int i = 1; i < m_permission->layout()->count(); ++i)
        icons << m_permission->layout()->itemAt(i)->widget();
    return icons;
}

void AddressBookPanel::chooseBook(const QString &name)
{
    // The gap between the personal book and the others has an empty name and must not become the
    // current book.
    if (name.isEmpty())
        return;
    // Switching the book and storing the choice are two separate tasks: neither waits for the
    // other, and a failed store leaves the switch in place.
    startTask(m_context.globalFfi().abModel().setCurrentName(name),
              QStringLiteral("choose book: "));
    startTask(m_context.bind().setLocalQueltOption(QStringLiteral("current-ab-name"), name),
              QStringLiteral("store book: "));
}

// Builds the menu from the state at the moment of the press: what is offered depends on whether
// the current book can be written to and on legacy mode.
void AddressBookPanel::openMenu(QPoint globalPos)
{
    WindowContext &context = m_context;
    AbModel &ab = context.globalFfi().abModel();
    const bool writable = ab.current().isWritable();
    const bool legacy = ab.legacyMode.value();
    // The entries' actions run later, while the menu is open or after it, so they watch the
    // context instead of holding a reference to it.
    QPointer<WindowContext> alive(&context);
    MenuEntries entries;
    const auto button = [&](const char *key, std::function<void()> action) {
        auto item = std::make_shared<MenuEntryButton>(
            MenuEntryButton::label(translate(context, QLatin1String(key))), std::move(action),
            true);
        item->padding = menuRowPadding();
        entries << item;
    };
    // A switch reads its state from the stored option and changes it through the given setter. For
    // a fixed option the entry is created with its enabled property false.
    const auto toggle = [&](const char *key, const QString &option,
                            MenuEntrySwitch::Setter setter) {
        auto entry = MenuEntrySwitch::create(
            translate(context, QLatin1String(key)),
            [alive, option] { return readLocalBool(alive, option); }, std::move(setter), true,
            std::make_shared<QProperty<bool>>(!isOptionFixed(context, option)), menuRowPadding());
        entries << entry;
    };
    if (writable) {
        button("Add ID", [alive] { if (alive) addIdToCurrentAbDialog(*alive); });
        button("Add Tag", [alive] { if (alive) abAddTagDialog(*alive); });
    }
    button("Unselect all tags", [alive] {
        if (alive)
            alive->globalFfi().abModel().unsetSelectedTags();
    });
    // Sorting is stored under sync-ab-tags, a name that differs from the label. The reader in the
    // switch and storeLocal() must be given the same one.
    if (legacy)
        toggle("Sort tags", QStringLiteral("sync-ab-tags"), [alive](bool on) {
            return storeLocal(alive, QStringLiteral("sync-ab-tags"), on,
                              alive ? &alive->globalFfi().abModel().sortTags : nullptr);
        });
    // This switch goes through the book model and not through storeLocal(), as there is no
    // property for the panel to follow.
    if (writable)
        toggle("Sync with recent sessions", QStringLiteral("sync-ab-with-recent-sessions"),
               [alive](bool on) { return setSync(alive, on); });
    toggle("Filter by intersection", QStringLiteral("filter-ab-by-intersection"), [alive](bool on) {
        return storeLocal(alive, QStringLiteral("filter-ab-by-intersection"), on,
                          alive ? &alive->globalFfi().abModel().filterByIntersection : nullptr);
    });
    if (!legacy && writable) {
        entries << std::make_shared<MenuEntryDivider>();
        button("ab_web_console_tip", [alive] {
            startTask(openWebConsole(alive), QStringLiteral("web console: "));
        });
    }
    MenuConfig config;
    const PopupMenuEntries items = buildMenuEntries(entries, this, config);
    // The menu is placed against a rectangle in the panel's own coordinates, so the global point
    // becomes a rectangle of 1 by 1 px there.
    startTask(kv::showMenu(this, items, QRect(mapFromGlobal(globalPos), QSize(1, 1)), 8),
              QStringLiteral("address book menu: "));
}

// The accessible-devices panel

AccessibleItemsModel::AccessibleItemsModel(QObject *parent) : QAbstractListModel(parent) {}

namespace {

// Each name of a list lower-cased, once per list.
template <typename Payload> QStringList lowerNames(const QList<Payload> &list)
{
    QStringList out;
    out.reserve(list.size());
    for (const Payload &item : list)
        out << item.name.toLower();
    return out;
}

// The indexes of the lower-cased names that hold the lower-cased search text (all of them
// for none).
std::vector<int> namesHolding(const QStringList &lower, const QString &needle)
{
    // Gives indexes and not names, so that data() can reach the original records with their own
    // spelling. For the names "ops" and "dev" and the search text "op" the result is the single
    // index 0.
    std::vector<int> out;
    out.reserve(size_t(lower.size()));
    for (qsizetype i = 0; i < lower.size(); ++i) {
        if (needle.isEmpty() || lower[i].contains(needle))
            out.push_back(int(i));
    }
    return out;
}

} // namespace

void AccessibleItemsModel::show(const QList<DeviceGroupPayload> &groups,
                                const QList<UserPayload> &users, const QString &search)
{
    // A list that is still the same shared list keeps its lower-cased names.
    const bool groupsChanged = !m_groups.isSharedWith(groups) || m_groups.size() != groups.size();
    // The model keeps shared copies of both lists. As long as it holds the data, a write to the
    // other copy has to detach it, so an edited list is one that is no longer shared, and no names
    // need to be compared.
    const bool usersChanged = !m_users.isSharedWith(users) || m_users.size() != users.size();
    const QString needle = search.toLower();
    // On the first call with empty lists and no search text all of these look unchanged;
    // m_filtered is still false then and lets the call through.
    if (!groupsChanged && !usersChanged && needle == m_needle && m_filtered)
        return;
    if (groupsChanged) {
        m_groups = groups;
        m_groupsLower = lowerNames(groups);
    }
    if (usersChanged) {
        m_users = users;
        m_usersLower = lowerNames(users);
    }
    m_needle = needle;
    m_filtered = true;
    // MyGroupPanel scrolls its list to the top at each reset. The early return above therefore
    // also keeps the scroll position when a refresh brings neither new lists nor a new search
    // text.
    beginResetModel();
    m_shownGroups = namesHolding(m_groupsLower, needle);
    m_shownUsers = namesHolding(m_usersLower, needle);
    endResetModel();
}

// Sets what the Me and Selected roles answer. The rows keep their number and order, so a change is
// reported as changed data and not as a reset, which would scroll the list.
void AccessibleItemsModel::mark(const QString &me, const QString &selected, bool groupSelected)
{
    if (me == m_me && selected == m_selected && groupSelected == m_groupSelected)
        return;
    m_me = me;
    m_selected = selected;
    m_groupSelected = groupSelected;
    // An empty model has no first and last index to report.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
}

int AccessibleItemsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shownGroups.size() + m_shownUsers.size());
}

// The rows are the shown groups followed by the shown users. With 2 groups and 3 users shown, row
// 3 is past the groups, and 3 - 2 = 1 picks the second shown user. The shown indexes then lead to
// the record in the full list.
QVariant AccessibleItemsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const size_t row = size_t(index.row());
    const bool group = row < m_shownGroups.size();
    const QString &name = group ? m_groups[m_shownGroups[row]].name
                                : m_users[m_shownUsers[row - m_shownGroups.size()]].name;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameRole:
        return name;
    case GroupRole:
        return group;
    case MeRole:
        // A device group that happens to bear the user's name is not marked.
        return !group && name == m_me;
    case SelectedRole:
        // The kind is compared along with the name, so a group and a user of the same name are not
        // both highlighted. An empty selection matches no row.
        return group == m_groupSelected && !m_selected.isEmpty() && name == m_selected;
    default:
        return {};
    }
}

namespace {

// Paints one group or user row, as far as it is in sight: its badge (the device-group
// glyph, or the user's initial on a circle of the name's colour), its name, and the "Me"
// badge for the signed-in user; the selected row in the theme's highlight.
class AccessibleItemDelegate : public QStyledItemDelegate {
public:
    AccessibleItemDelegate(WindowContext &context, QObject *parent)
        : QStyledItemDelegate(parent), m_context(context)
    {}

    // The height depends on the font alone and not on the row, which the list relies on because it
    // is told that its items have uniform sizes.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        const int badge = QFontMetrics(meFont(option.font)).height() + 4;
        // The tallest of the 20 px badge, the name and the "Me" tag sets the line, and 8 px are
        // the margins of 4 above and below. A 17 px name with a 17 px tag gives 20 + 8 = 28.
        const int line = std::max({20, QFontMetrics(option.font).height(), badge});
        return {option.rect.width(), line + 8};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const ThemeData &theme = themeOf(option.widget);
        // The item's panel as the style draws it (hover, focus), without text.
        QStyleOptionViewItem panel = option;
        initStyleOption(&panel, index);
        // initStyleOption() has just filled in the name, so it is cleared after that call; the
        // style would otherwise draw it beneath the one painted below.
        panel.text.clear();
        if (index.data(AccessibleItemsModel::SelectedRole).toBool())
            panel.backgroundBrush = theme.hoverColor;
        QStyle *style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, option.widget);

        const QString name = index.data(AccessibleItemsModel::NameRole).toString();
        const bool group = index.data(AccessibleItemsModel::GroupRole).toBool();
        const bool me = index.data(AccessibleItemsModel::MeRole).toBool();
        // The same painter goes on to the next rows, so the pen, brush, font and render hint
        // changed here are put back at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect box = option.rect.adjusted(4, 4, -4, -4);
        const QRectF badge(box.left(), box.center().y() - 9.5, 20, 20);
        if (group) {
            drawPanelIcon(*painter, badge, PanelIcon::deviceGroup, QColor(0xFF0071FF));
        } else {
            // The name's colour as it shows over the row, darkened where needed until the
            // white letter on it reads at 4.5:1.
            const QColor fill = ensureContrast(
                blendOver(str2color(name, 175), option.palette.color(QPalette::Base)),
                QColor(Qt::white), 4.5);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawEllipse(badge);
            painter->setPen(Qt::white);
            painter->setFont(option.font);
            // A user without a name gets the circle with no letter on it.
            painter->drawText(badge, Qt::AlignCenter, name.left(1).toUpper());
        }
        int left = int(badge.right()) + 4;
        const QString meText = me ? translate(m_context, QStringLiteral("Me")) : QString();
        const QFont small = meFont(option.font);
        const int meWidth = me ? QFontMetrics(small).horizontalAdvance(meText) + 8 : 0;
        // The tag's width is held back before the name is elided, so a long name is cut and does
        // not push the tag out of the row. With the box ending at 143, left at 28 and a 24 px tag,
        // 143 - 28 - 28 = 87 px remain. A row that is too narrow gives 0 and not a negative width.
        const int room = std::max(0, box.right() - left - (me ? meWidth + 4 : 0));
        const QFontMetrics metrics(option.font);
        const QString shown = metrics.elidedText(name, Qt::ElideRight, room);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::WindowText));
        painter->drawText(QRect(left, box.top(), room, box.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, shown);
        if (me) {
            // The tag's green on a faint green, darkened (lightened in the dark theme) until
            // the small text reads at 4.5:1 on it.
            const QColor green = theme.colors.currentUserTag;
            const QColor fill(green.red(), green.green(), green.blue(), 20);
            // Contrast is measured between opaque colours, so the faint fill is first laid over
            // the page's background.
            const QColor ground = blendOver(fill, theme.pageBackground);
            // Moves on by the width of the text as drawn and not by the room it had, so the tag
            // follows right behind a short name.
            left += metrics.horizontalAdvance(shown) + 4;
            const int height = QFontMetrics(small).height() + 4;
            const QRectF tag(left + 0.5, box.center().y() - height / 2.0 + 1.0, meWidth - 1,
                             height - 1);
            painter->setPen(QPen(QColor(green.red(), green.green(), green.blue(), 100), 1));
            painter->setBrush(fill);
            painter->drawRoundedRect(tag, 2, 2);
            painter->setPen(ensureContrast(green, ground, 4.5));
            painter->setFont(small);
            painter->drawText(tag, Qt::AlignCenter, meText);
        }
        painter->restore();
    }

private:
    static QFont meFont(const QFont &base) { return roleFont(base, TextRole::bodySmall); }

    WindowContext &m_context;
};

} // namespace

MyGroupPanel::MyGroupPanel(WindowContext &context, PeersView *view, QWidget *parent)
    : QWidget(parent), m_context(context), m_view(view)
{
    setObjectName(QStringLiteral("myGroupPanel"));
    m_stack = accountPanelStack(context, this);
    auto *spinnerPage = new QWidget(m_stack);
    auto *spinnerColumn = new QVBoxLayout(spinnerPage);
    // The first pull without anything cached: a spinner in the middle of the panel.
    auto *spinner = new CircularProgressIndicator(spinnerPage);
    spinner->setObjectName(QStringLiteral("groupSpinner"));
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(spinner, 0, Qt::AlignCenter);
    spinnerColumn->addStretch(1);
    // Becomes page 2 of the stack, the number refresh() uses for it, so it must be added straight
    // after the login and network-error pages.
    m_stack->addWidget(spinnerPage);
    GroupModel &groups = context.globalFfi().groupModel();
    m_main = new QWidget(m_stack);
    auto *column = new QVBoxLayout(m_main);
    column->setContentsMargins(0, 0, 0, 0);
    // One banner serves for the panel's whole life: unlike the address books, the group model is
    // not exchanged for another.
    column->addWidget(buildErrorBanner(
        context, [&groups] { groups.groupLoadError = QString(); }, groups.groupLoadError,
        groups.groupLoading, m_main));
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    auto *left = new RoundedFrame(m_main);
    left->setObjectName(QStringLiteral("groupSidePanel"));
    left->setFixedWidth(150);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(1, 1, 1, 1);
    m_search = new QLineEdit(left);
    m_search->setObjectName(QStringLiteral("groupSearch"));
    m_search->setPlaceholderText(translate(context, QStringLiteral("Search")));
    m_search->setFrame(false);
    m_search->setText(groups.searchAccessibleItemNameText.value());
    // textEdited comes from the user's typing and not from setText(). When refresh() puts a text
    // into the field, this handler does not run, and the selection is kept.
    QObject::connect(m_search, &QLineEdit::textEdited, this, [&groups](const QString &text) {
        groups.searchAccessibleItemNameText = text;
        groups.selectedAccessibleItemName = QString();
    });
    leftColumn->addWidget(m_search);
    // A list that paints only the rows in sight, however many groups and users there are.
    m_items = new AccessibleItemsModel(this);
    m_list = new QListView(left);
    m_list->setObjectName(QStringLiteral("groupItems"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setMouseTracking(true);
    m_list->setItemDelegate(new AccessibleItemDelegate(context, m_list));
    m_list->setModel(m_items);
    // A new search shows its rows from the first.
    QObject::connect(m_items, &QAbstractItemModel::modelReset, m_list, &QListView::scrollToTop);
    // The tap only changes the group model. The highlight and the narrowed peers follow through
    // the watched properties below.
    QObject::connect(m_list, &QListView::clicked, this, [&groups](const QModelIndex &index) {
        tapAccessibleItem(groups, index.data(AccessibleItemsModel::NameRole).toString(),
                          index.data(AccessibleItemsModel::GroupRole).toBool());
    });
    leftColumn->addWidget(m_list, 1);
    body->addWidget(left);
    view->setParent(m_main);
    body->addWidget(view, 1);
    column->addLayout(body, 1);
    m_stack->addWidget(m_main);

    FFI &ffi = context.globalFfi();
    const auto watch = [this](auto &property) {
        m_notifiers.push_back(property.addNotifier([this] { scheduleRefresh(); }));
    };
    watch(ffi.userModel().userName);
    watch(ffi.userModel().networkError);
    watch(groups.groupLoading);
    watch(groups.deviceGroups);
    watch(groups.users);
    watch(groups.selectedAccessibleItemName);
    watch(groups.isSelectedDeviceGroup);
    watch(groups.searchAccessibleItemNameText);
    QObject::connect(&groups, &GroupModel::peersChanged, this, [this] {
        m_peersChanged = true;
        scheduleRefresh();
    });
    // The selected row's highlight is in the theme's colours.
    followTheme(this, [this](const ThemeData &) { refresh(); });
}

void MyGroupPanel::scheduleRefresh()
{
    m_refreshNext.request();
}

// Goes through the same order of pages as the address book, with the spinner page as one more step
// before the content.
void MyGroupPanel::refresh()
{
    FFI &ffi = m_context.globalFfi();
    GroupModel &groups = ffi.groupModel();
    const QString me = ffi.userModel().userName.value();
    if (me.isEmpty()) {
        m_stack->setCurrentIndex(0);
        return;
    }
    if (!ffi.userModel().networkError.value().isEmpty()) {
        m_stack->setCurrentIndex(1);
        return;
    }
    // One list with something in it is enough to skip the spinner: what is known stays in sight
    // while the next pull runs.
    if (groups.groupLoading.value() && groups.deviceGroups.value().isEmpty() &&
        groups.users.value().isEmpty() && groups.peers().isEmpty()) {
        m_stack->setCurrentIndex(2);
        return;
    }
    m_stack->setCurrentWidget(m_main);
    // Written only when it differs, since setText() moves the cursor to the end and clears the
    // undo history. While the user types, the model already holds the same text.
    if (m_search->text() != groups.searchAccessibleItemNameText.value())
        m_search->setText(groups.searchAccessibleItemNameText.value());
    // The list is filtered again only when a list or the search text changed; a tap or a
    // new user name only repaints the rows in sight.
    m_items->show(groups.deviceGroups.value(), groups.users.value(),
                  groups.searchAccessibleItemNameText.value());
    // Comes after show(), so that the rows it reports as changed are those of the new filter.
    m_items->mark(me, groups.selectedAccessibleItemName.value(),
                  groups.isSelectedDeviceGroup.value());
    // A change of theme also leads here, and the model reports nothing for it, so the rows in
    // sight are repainted in any case.
    m_list->viewport()->update();
    // The search text and the selection narrow the peers beside the list; the texts and
    // order the view keeps of the peers are taken anew only when the peers changed.
    if (std::exchange(m_peersChanged, false))
        m_view->requestMatch();
    else
        m_view->requestMatchOfSamePeers();
}

} // namespace kv
