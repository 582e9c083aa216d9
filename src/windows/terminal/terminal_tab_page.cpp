/*
 * Turns argument maps, clicks, keys and calls from other windows into tabs that hold one terminal
 * page apiece. The tab key ties the parts together: it is joined from peer id and terminal id when
 * a tab is made, and split again for the title, the menu and the closing of the remote terminal.
 * addTab and addNewTerminal look for the key first, so a terminal that is already open is selected
 * instead of doubled. Both draw on one counter for terminals that come without an id. Callbacks
 * and coroutines hold the page through a QPointer, because it can be destroyed before they run or
 * resume.
 */
#include "windows/terminal/terminal_tab_page.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/terminal/terminal_connection_manager.h"
#include "models/terminal/terminal_model.h"
#include "models/window/connect.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/json_fields.h"
#include "utils/redact.h"
#include "utils/start_task.h"
#include "views/menus/menu_entries.h"
#include "views/menus/popup_menu.h"
#include "windows/shared/tab_bar.h"
#include "windows/terminal/terminal_page.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QPainterPath>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace kv {

namespace {

// The cut is at the first underscore, so "123_4" gives "123"; the scheme counts on peer ids that
// contain none. A key without an underscore comes back whole.
QString peerOfKey(const QString &key)
{
    const qsizetype underscore = key.indexOf(u'_');
    return underscore < 0 ? key : key.left(underscore);
}

// A missing key or a value of another type gives nullopt, while an empty string stays a value, so
// the page can tell "not given" from "given empty".
std::optional<QString> optionalText(const QJsonObject &params, const char *key)
{
    const QJsonValue value = params.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Unset is kept apart from false: a missing flag, or a number such as 1 in its place, gives
// nullopt.
std::optional<bool> optionalBool(const QJsonObject &params, const char *key)
{
    const QJsonValue value = params.value(QLatin1String(key));
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

std::optional<int> optionalInt(const QJsonObject &params, const char *key)
{
    return json::intValue(params.value(QLatin1String(key)));
}

// The tab menu's body: it owns the scope through which "New tab" closes the menu's window.
class TabMenu : public QWidget {
public:
    class Scope : public PopupMenuScope {
    public:
        // The body can be deleted while the scope is still being asked; the guarded pointer then
        // reads null, canPop() says no and pop() does nothing.
        QPointer<QWidget> menu;
        bool canPop() const override { return !menu.isNull(); }
        void pop() override
        {
            // window() is the top-level widget the body was placed in, so the whole popup closes
            // and not just its content.
            if (menu)
                menu->window()->close();
        }
    };

    explicit TabMenu(QWidget *parent = nullptr) : QWidget(parent) { m_scope.menu = this; }
    Scope &scope() { return m_scope; }

private:
    Scope m_scope;
};

} // namespace

TabIcon terminalTabIcon(bool filled)
{
    // Only the flag is captured, and the measures below come from the box, so one icon serves any
    // size and colour it is called with.
    return [filled](QPainter &painter, const QRectF &box, const QColor &color) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // In a box of 24 by 24 the margins are 1.92 and 3.84, which leaves a frame of 20.16 by
        // 16.32.
        const QRectF frame = box.adjusted(box.width() * 0.08, box.height() * 0.16,
                                          -box.width() * 0.08, -box.height() * 0.16);
        // A twelfth of the width, but never under 1.2: a box of 24 gives 2, while a box of 12
        // would give 1 and is raised to 1.2.
        const qreal pen = std::max<qreal>(1.2, box.width() / 12);
        QColor glyph = color;
        // Clear mode makes the pixels it draws transparent whatever the pen's colour, so the
        // prompt stroke below serves both forms. It needs a paint surface with an alpha channel.
        if (filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawRoundedRect(frame, pen * 1.5, pen * 1.5);
            // The prompt is cut out of the filled frame.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        } else {
            painter.setPen(QPen(color, pen));
            painter.setBrush(Qt::NoBrush);
            // A stroke is centred on its path, so the path is drawn in by half a pen to give the
            // outline the same outer edge as the filled frame.
            painter.drawRoundedRect(frame.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), pen * 1.5,
                                    pen * 1.5);
        }
        // Two strokes: a ">" and a line at its foot. The 0.22 on the left and 0.78 on the right
        // leave equal side margins, and 0.3 above with a height of 0.4 leaves 0.3 below, so the
        // prompt sits in the middle of the frame.
        QPainterPath prompt;
        const qreal x = frame.left() + frame.width() * 0.22;
        const qreal y = frame.top() + frame.height() * 0.3;
        const qreal h = frame.height() * 0.4;
        prompt.moveTo(x, y);
        prompt.lineTo(x + h * 0.55, y + h / 2);
        prompt.lineTo(x, y + h);
        prompt.moveTo(x + h * 0.85, y + h);
        prompt.lineTo(frame.left() + frame.width() * 0.78, y + h);
        painter.setPen(QPen(glyph, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(prompt);
        // This also takes back the Clear mode; without it, whatever the caller painted next would
        // erase instead of draw.
        painter.restore();
    };
}

namespace {

SessionTabKind terminalKind()
{
    SessionTabKind kind;
    kind.windowType = WindowType::Terminal;
    kind.tabType = DesktopTabType::terminal;
    kind.logTag = QStringLiteral("[Remote Terminal]");
    kind.newTabMethod = QStringLiteral("new_terminal");
    kind.confirmClose = true;
    kind.selectedIcon = terminalTabIcon(true);
    kind.unselectedIcon = terminalTabIcon(false);
    return kind;
}

} // namespace

TerminalTabPage::TerminalTabPage(WindowContext &context, const QJsonObject &params, QWidget *parent)
    : SessionTabPage(context, terminalKind(), parent)
{
    setObjectName(QStringLiteral("terminalTabPage"));
    // The selected terminal names the window by its peer, not by the tab's own key.
    WindowContext *ctx = &context;
    // The callback holds the context and not the page, so the context has to outlive the tab
    // controller. Where the window has no manager the title stays as it is.
    tabController().onSelected = [ctx](const QString &key) {
        if (WindowManager *window = ctx->windowManagerById(ctx->windowId()))
            window->setTitle(getWindowNameWithId(*ctx, peerOfKey(key)));
    };
    QPointer<TerminalTabPage> self(this);
    DesktopTab::Options options;
    // The menu acts on a peer, not on one terminal, so the key is reduced to its peer. No extra
    // step is passed to run after "New tab".
    options.tabMenuBuilder = [self](const QString &key) -> QWidget * {
        return self ? self->tabMenuBuilder(peerOfKey(key), {}) : nullptr;
    };
    ActionIcon::Fields add;
    add.message = translate(context, QStringLiteral("New tab"));
    add.icon = tabbarIcon(TabbarGlyph::add);
    add.onTap = [self] {
        if (self)
            self->addNewTerminalForCurrentPeer();
    };
    add.iconSize = 12;
    add.boxSize = 27;
    auto *addButton = new ActionIcon(context, std::move(add));
    addButton->setObjectName(QStringLiteral("terminalNewTab"));
    options.tail = addButton;
    // Key presses go to the focused widget inside a page, so the filter sits on the application,
    // where it sees them before that widget does.
    qApp->installEventFilter(this);
    // The options are moved away here, so they must be complete by now. onSelected is already set,
    // so a selection made from here on names the window.
    start(params, std::move(options));
}

TerminalTabPage::~TerminalTabPage()
{
    // The filter goes first, so that no key press reaches handleKeyEvent while the tabs are being
    // taken down.
    qApp->removeEventFilter(this);
    // The pages go while the window's context is still whole.
    tabController().onRemoved = nullptr;
    // With onRemoved unset above, emptying the tabs does not call back into a page that is being
    // destroyed.
    tabController().clear();
}

// Null when no tab has the key or when its widget is not a TerminalPage.
TerminalPage *TerminalTabPage::page(const QString &key) const
{
    return qobject_cast<TerminalPage *>(tabController().widget(key));
}

// An empty string stands for "no selection". The range check covers an empty bar and an index that
// does not match the list.
QString TerminalTabPage::selectedKey() const
{
    const DesktopTabState &state = tabController().state();
    if (state.tabs.isEmpty() || state.selected < 0 || state.selected >= state.tabs.size())
        return {};
    return state.tabs.at(state.selected).key;
}

TerminalPage *TerminalTabPage::newPage(const QString &peerId, int terminalId,
                                       const std::optional<QString> &password,
                                       std::optional<bool> isSharedPassword,
                                       std::optional<bool> forceRelay,
                                       const std::optional<QString> &connToken)
{
    TerminalPage::Params params;
    params.id = peerId;
    params.password = password;
    params.isSharedPassword = isSharedPassword;
    params.forceRelay = forceRelay;
    params.connToken = connToken;
    params.terminalId = terminalId;
    return new TerminalPage(context(), tabController(), params);
}

QWidget *TerminalTabPage::makePage(const QJsonObject &params)
{
    return newPage(peerIdOf(params), optionalInt(params, "terminalId").value_or(m_nextTerminalId),
                   optionalText(params, "password"), optionalBool(params, "isSharedPassword"),
                   optionalBool(params, "forceRelay"), optionalText(params, "connToken"));
}

// For peer "123" and terminal 2 the key is "123_2" and the label "123 #2". The caller checks
// beforehand that the key is free, since a page is created here in any case.
TabInfo TerminalTabPage::createTerminalTab(const QString &peerId, int terminalId,
                                           const std::optional<QString> &password,
                                           std::optional<bool> isSharedPassword,
                                           std::optional<bool> forceRelay,
                                           const std::optional<QString> &connToken)
{
    const QString key = peerId + u'_' + QString::number(terminalId);
    TabInfo tab =
        makeTab(key, peerId + QStringLiteral(" #") + QString::number(terminalId),
                newPage(peerId, terminalId, password, isSharedPassword, forceRelay, connToken));
    QPointer<TerminalTabPage> self(this);
    // The button ends the remote terminal before the tab goes, unlike the close shortcut, which
    // only removes the tab. The key is captured by value because the click comes long after this
    // call has returned.
    tab.onCloseButton = [self, key] {
        if (self)
            startTask(self->closeTerminalTab(key), QStringLiteral("[TerminalPage] close failed: "));
    };
    return tab;
}

void TerminalTabPage::addTab(const QJsonObject &params)
{
    const QString peer = peerIdOf(params);
    if (peer.isEmpty()) {
        debugPrint(QStringLiteral("[Remote Terminal] no peer id to open a tab for"));
        return;
    }
    // A given id leaves the window's counter as it is.
    const std::optional<int> given = optionalInt(params, "terminalId");
    // With the counter at 3, a request without an id takes 3 and moves the counter to 4; one with
    // terminalId 7 takes 7 and the counter stays at 3.
    const int terminalId = given.value_or(m_nextTerminalId);
    if (!given)
        ++m_nextTerminalId;
    const QString key = peer + u'_' + QString::number(terminalId);
    // For a terminal that is already open, the password, relay choice and token of this request
    // are not used.
    if (tabController().widget(key)) {
        tabController().jumpToByKey(key);
        return;
    }
    tabController().add(createTerminalTab(peer, terminalId, optionalText(params, "password"),
                                          optionalBool(params, "isSharedPassword"),
                                          optionalBool(params, "forceRelay"),
                                          optionalText(params, "connToken")));
}

void TerminalTabPage::addNewTerminal(const QString &peerId, std::optional<int> terminalId)
{
    TerminalPage *existing = nullptr;
    // The first tab of the peer serves as the model for the new one. The underscore belongs to the
    // prefix: without it, peer "12" would also match the key "123_1".
    for (const TabInfo &tab : tabController().state().tabs) {
        if (tab.key.startsWith(peerId + u'_')) {
            existing = qobject_cast<TerminalPage *>(tab.page.data());
            break;
        }
    }
    // Without a tab of this peer there are no connection settings to copy, so nothing opens and
    // the counter is not touched.
    if (!existing)
        return;
    int id;
    if (terminalId) {
        id = *terminalId;
        // Here, unlike in addTab, a given id pushes the counter past itself: with the counter at
        // 2, id 5 makes it 6, while id 1 leaves it at 2. Later terminals without an id then do not
        // run into restored ones.
        if (id >= m_nextTerminalId)
            m_nextTerminalId = id + 1;
    } else {
        id = m_nextTerminalId++;
    }
    const QString key = peerId + u'_' + QString::number(id);
    if (tabController().widget(key)) {
        tabController().jumpToByKey(key);
        return;
    }
    // The new terminal starts with the password, relay choice and token of the peer's existing
    // page.
    const TerminalPage::Params &p = existing->params();
    tabController().add(
        createTerminalTab(peerId, id, p.password, p.isSharedPassword, p.forceRelay, p.connToken));
}

void TerminalTabPage::addNewTerminalForCurrentPeer(std::optional<int> terminalId)
{
    const QString key = selectedKey();
    if (key.isEmpty())
        return;
    addNewTerminal(peerOfKey(key), terminalId);
}

QCoro::Task<> TerminalTabPage::restoreSessions(QString text)
{
    QPointer<TerminalTabPage> self(this);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text that does not parse and valid JSON that is no object both end here with a log line;
    // only the first kind has a parser message to show.
    if (!doc.isObject()) {
        debugPrint(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ") +
                   (doc.isNull() ? error.errorString() : QStringLiteral("not an object")));
        co_return;
    }
    QList<int> ids;
    // Entries that do not yield an integer are skipped, and a missing list counts as empty, so the
    // rest still comes back.
    for (const QJsonValue &value :
         doc.object().value(QStringLiteral("persistent_sessions")).toArray()) {
        if (const std::optional<int> id = json::intValue(value))
            ids.append(*id);
    }
    // Sorted, the tabs appear in the order of their numbers: [3, 1, 2] opens 1 at once, 2 after
    // one interval and 3 after two.
    std::sort(ids.begin(), ids.end());
    // The terminals are the named peer's; without a name, the selected tab's peer's.
    const QString peer = doc.object().value(QStringLiteral("peer_id")).toString();
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // The pause comes before each terminal but the first. The window may be closed meanwhile,
        // so the page is checked before any member is touched again.
        if (i > 0) {
            const std::chrono::milliseconds interval = restoreInterval;
            co_await QCoro::sleepFor(interval);
            if (!self)
                co_return;
        }
        // Both calls add only to a peer that already has a tab here, whose settings the restored
        // terminals take over.
        if (peer.isEmpty())
            addNewTerminalForCurrentPeer(ids.at(i));
        else
            addNewTerminal(peer, ids.at(i));
    }
}

// The key is taken by value because it is needed again after the wait, when the caller's string
// may be gone.
QCoro::Task<> TerminalTabPage::closeTerminalTab(QString key)
{
    QPointer<TerminalTabPage> self(this);
    const QString peer = peerOfKey(key);
    bool ok = false;
    // For "123_4" the peer is 3 characters long, so the number starts at position 4. If no number
    // follows, ok stays false and only the tab is removed.
    const int id = key.mid(peer.size() + 1).toInt(&ok);
    if (FFI *ffi = TerminalConnectionManager::of(context()).getExistingConnection(peer);
        ffi && ok) {
        const auto &models = ffi->terminalModels();
        const auto it = models.find(id);
        if (it != models.end() && it->second) {
            // The map may change during the wait, so its iterator is not used after it.
            QPointer<TerminalModel> model = it->second;
            co_await model->closeTerminal();
        }
    }
    // The tab is removed even when no connection or model was found. The page is checked because
    // it can be destroyed while the remote terminal closes.
    if (self)
        self->tabController().closeBy(key);
}

// True means the key is used up, false that it goes on to the focused widget. The cases below
// choose between the two with care, since what is not taken here can reach the shell.
bool TerminalTabPage::handleKeyEvent(const QKeyEvent &event)
{
    // Repeats are not acted on, so holding the "new tab" keys down opens one tab and not a row of
    // them.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return false;
    const TerminalShortcutMatch match =
        terminalShortcut(event.key(), event.modifiers(), shortcutPlatform);
    const int count = tabController().length();
    const int selected = tabController().state().selected;
    switch (match.role) {
    case TerminalShortcut::newTab:
        addNewTerminalForCurrentPeer();
        return true;
    case TerminalShortcut::closeTab:
        // The keys do not close the last tab; the press is passed on instead.
        if (count <= 1)
            return false;
        // Only the tab goes: the remote shell is left to the core, which keeps it when the
        // peer's terminals are to be kept over a disconnection.
        tabController().closeBy(selectedKey());
        return true;
    case TerminalShortcut::previousTab:
        // There is no wrapping round at the ends, yet the key still counts as taken, so the shell
        // does not receive it at the first tab.
        if (selected > 0)
            tabController().jumpTo(selected - 1);
        return true;
    case TerminalShortcut::nextTab:
        if (selected < count - 1)
            tabController().jumpTo(selected + 1);
        return true;
    case TerminalShortcut::selectTab:
        // With 3 tabs open, the key for position 5 is not taken and goes on to the terminal.
        if (match.tab > count)
            return false;
        // Positions count from 1 and tab indexes from 0.
        tabController().jumpTo(match.tab - 1);
        return true;
    case TerminalShortcut::none:
        break;
    }
    return false;
}

bool TerminalTabPage::eventFilter(QObject *watched, QEvent *event)
{
    // The application's filter also sees events of other windows and of objects that are no
    // widgets. The type test makes the cast valid, and the window test keeps one window's keys
    // from moving another's tabs.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == window()) {
        if (handleKeyEvent(*static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The entries can be used after the page is gone, so "New tab" checks for it first. The context is
// captured as a plain pointer and has to outlive the menu.
QWidget *TerminalTabPage::tabMenuBuilder(const QString &peerId, std::function<void()> onNewTab)
{
    QPointer<TerminalTabPage> self(this);
    const QMargins padding = menuRowPadding();
    auto newTab = std::make_shared<MenuEntryButton>(
        MenuEntryButton::label(translate(context(), QStringLiteral("New tab"))),
        [self, peerId, onNewTab] {
            if (!self)
                return;
            self->addNewTerminal(peerId);
            if (onNewTab)
                onNewTab();
        },
        true);
    newTab->padding = padding;
    WindowContext *ctx = &context();
    const QString tag = TerminalConnectionManager::registryTag(peerId);
    const QString toggle = QStringLiteral("terminal-persistent");
    auto keep = MenuEntrySwitch::create(
        translate(*ctx, QStringLiteral("Keep terminal sessions on disconnect")),
        [ctx, tag, toggle]() -> QCoro::Task<bool> {
            // The connection is looked up at each use instead of being held, as it may end while
            // the menu is open. The switch then reads as off, and flipping it does nothing.
            FFI *ffi = ctx->registry().find<FFI>(tag);
            co_return ffi && ctx->bind().sessionGetToggleOptionSync(ffi->sessionId(), toggle);
        },
        [ctx, tag, toggle](bool) -> QCoro::Task<> {
            if (FFI *ffi = ctx->registry().find<FFI>(tag))
                co_await ctx->bind().sessionToggleOption(ffi->sessionId(), toggle);
        },
        false, {}, padding);
    const MenuEntries entries{newTab, std::make_shared<MenuEntryDivider>(), keep};
    auto *menu = new TabMenu;
    menu->setObjectName(QStringLiteral("terminalTabMenu"));
    auto *layout = new QVBoxLayout(menu);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new PopupMenu(buildMenuEntries(entries, this, MenuConfig{}), menu->scope(), menu));
    return menu;
}

// The result has two levels: nullopt says the method is not one of those handled here, while an
// empty QVariant says it was handled and has nothing to return.
QCoro::Task<std::optional<QVariant>> TerminalTabPage::handleKindMethod(int, const QString &method,
                                                                       const QVariant &argument)
{
    if (method == u"restore_terminal_sessions") {
        // The reply waits for the whole restoration: with four ids and the default interval of 300
        // ms that is at least 900 ms.
        co_await restoreSessions(argument.toString());
        co_return QVariant();
    }
    if (method == u"active_session") {
        const QString peer = argument.toString();
        const QString key = selectedKey();
        // Only the selected tab counts: a peer whose terminal is open in a tab behind it gets
        // false, and the window is not raised.
        if (peer.isEmpty() || key.isEmpty() || !key.startsWith(peer + u'_'))
            co_return QVariant(false);
        co_await windowOnTop(context(), context().windowId());
        co_return QVariant(true);
    }
    co_return std::nullopt;
}

DesktopTerminalScreen::DesktopTerminalScreen(WindowContext &context, const QJsonObject &params,
                                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktopTerminalScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The screen is the page's parent and so deletes it, which makes the plain member pointer
    // valid for the screen's life.
    m_tabPage = new TerminalTabPage(context, params, this);
    layout->addWidget(m_tabPage);
}

} // namespace kv
