/*
 * Builds the connection manager's window: a tab bar with one card per connected client, a side
 * page with chat or file log, and a title bar with "Waiting" while the client list is empty.
 * ServerModel and the tab controller are the shared state: their change signals lead to rebuild()
 * or rebuildSidePage(), which read the current selection afresh. DesktopServerPage installs the
 * event receiver and the tab and window hooks before it makes ConnectionManager, whose constructor
 * starts loading the clients. On closing, the connections and the session are shut down first and
 * the host application is ended after them.
 */
#include "windows/cm/cm_page.h"
#include "views/controls/tooltip_delay.h"

#include "generated_bridge.h"
#include "models/cm/cm_client.h"
#include "models/cm/cm_file_model.h"
#include "models/cm/server_model.h"
#include "models/session/chat_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/platform_channel.h"
#include "platform/window_manager.h"
#include "utils/start_task.h"
#include "views/chat/chat_page.h"
#include "views/chat/unread_counter.h"
#include "views/controls/small_views.h"
#include "windows/cm/cm_client_tabs.h"
#include "windows/cm/cm_file_log_page.h"
#include "windows/shared/tab_bar.h"
#include "windows/shared/tab_controller.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <cmath>

namespace kv {

namespace {

// The clients' selection in the tab bar, as an index into the client list; -1 for none.
int selectedClientIndex(WindowContext &context, ServerModel &server)
{
    // The tab bar keeps its own selection, so the index is checked against the client list. A
    // result of 0 or more can therefore be used with clients().at() without another check.
    const int selected = cmClientTabs(context).controller().state().selected;
    return selected >= 0 && selected < server.clients().size() ? selected : -1;
}

// Keeps the views inside from taking the keyboard focus, also those added later.
class KeyEventBlock : public QWidget {
public:
    // Takes the child into its own layout and strips the focus policy from the whole tree under
    // it.
    explicit KeyEventBlock(QWidget *child, QWidget *parent) : QWidget(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
        block(child);
    }

protected:
    // Handles widgets that appear after construction. The event is passed on to the base class, so
    // nothing is swallowed here.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded)
            if (auto *widget = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                block(widget);
        return QWidget::eventFilter(watched, event);
    }

private:
    // findChildren() already returns all descendants and the recursion visits deeper ones again.
    // Installing the same filter twice on one object only moves it to the front, so each widget
    // still has one.
    void block(QWidget *widget)
    {
        widget->setFocusPolicy(Qt::NoFocus);
        widget->installEventFilter(this);
        for (QWidget *child : widget->findChildren<QWidget *>())
            block(child);
    }
};

// The count badge of a client's tab, following the client's unread counter.
class TabBadge : public QObject {
public:
    // The connections use the badge as context, so they end with it. The count is read once at the
    // start because neither signal need fire after the tab is built.
    TabBadge(ServerModel &server, int id, QObject *parent) : QObject(parent)
    {
        auto update = [this, &server, id] {
            // A client that has left the list keeps its last count here until its tab goes.
            if (const std::shared_ptr<Client> client = server.client(id))
                count = client->unreadChatMessageCount;
        };
        update();
        connect(&server, &ServerModel::clientChanged, this, update);
        connect(&server, &ServerModel::changed, this, update);
    }
    QProperty<int> count{0};
};

} // namespace

// Within 50 px below either the open or the closed width, the card absorbs the shortfall. At 20 px
// under the open width the band is 20, the card is closed - 20 and the side keeps its full open -
// closed. At 20 px under the closed width the card again gives up 20 and the side is 0.
CmPageWidths cmPageWidths(int available)
{
    const int closed = ChatModel::kSidePageClosedWidth;
    const int open = ChatModel::kSidePageOpenWidth;
    int band = available > closed ? open - available : closed - available;
    // Outside that range the card has its full closed width and the side takes what is left, for
    // example 100 px at closed + 100 when the open width is more than 50 px further away.
    if (band < 0 || band > 50)
        band = 0;
    CmPageWidths widths;
    widths.card = closed - band;
    widths.side = std::max(0, available - widths.card);
    return widths;
}

// --- ConnectionManager ---

ConnectionManager::ConnectionManager(WindowContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_panelBlocked(new RemoteBlockFlag(this)),
      m_sidePageBlocked(new RemoteBlockFlag(this))
{
    setObjectName(QStringLiteral("connectionManager"));
    FFI &ffi = context.globalFfi();
    ServerModel &server = ffi.serverModel();
    DesktopTabController &controller = cmClientTabs(context).controller();
    // The model's own handler (the chat's current client, unread messages) runs first.
    QPointer<ConnectionManager> self(this);
    // The earlier handler is held inside the new one, so it goes on running even after this widget
    // is gone; only the second half depends on self.
    controller.onSelected = [self, previous = controller.onSelected](const QString &key) {
        if (previous)
            previous(key);
        if (self)
            self->onSelected(key);
    };
    ffi.chatModel().inConnectionManager = true;

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // While no client is listed: the title bar and "Waiting".
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("cmWaiting"));
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    emptyColumn->addWidget(buildTitleBar());
    auto *waiting = new QLabel(translate(context, QStringLiteral("Waiting")), empty);
    waiting->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(waiting, 1);
    m_empty = empty;
    // Both the waiting view and the tabs sit in this one column, and rebuild() shows one of them
    // at a time.
    stack->addWidget(empty);

    DesktopTab::Options options;
    options.showMaximize = false;
    options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    options.maxLabelWidth = 100;
    options.onWindowCloseButton = [self]() -> QCoro::Task<std::optional<bool>> {
        if (!self)
            co_return false;
        co_return co_await self->handleWindowCloseButton();
    };
    ActionIcon::Fields close;
    close.icon = tabbarIcon(TabbarGlyph::close);
    close.isClose = true;
    close.iconSize = 14;
    close.message = translate(context, QStringLiteral("Close"));
    // A tap handler cannot await, so the coroutine is started as a task of its own and its answer
    // is dropped.
    close.onTap = [self] {
        if (self)
            startTask(self->handleWindowCloseButton(), QStringLiteral("cm close: "));
    };
    options.tail = new ActionIcon(context, std::move(close));
    ServerModel *model = &server;
    options.tabBuilder = [model](const QString &key, QWidget *icon, QWidget *label,
                                 const TabThemeConf &, QWidget *parent) -> QWidget * {
        auto *content = new QWidget(parent);
        auto *row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        // This stretch and the one at the end keep icon, label and badge together in the middle of
        // the tab.
        row->addStretch();
        if (icon) {
            icon->setParent(content);
            row->addWidget(icon);
        }
        // The tooltip is the connection id.
        label->setParent(content);
        label->setToolTip(key);
        content->setToolTip(key);
        setToolTipDelay(label, std::chrono::seconds(1));
        setToolTipDelay(content, std::chrono::seconds(1));
        row->addWidget(label);
        // Tab keys are client ids in decimal. A key that is no number, or whose client is unknown,
        // gets a tab without a badge.
        bool ok = false;
        const int id = key.toInt(&ok);
        if (ok && model->client(id)) {
            // Parented to the tab's content, so that the counter is removed with the tab and not
            // with the server model.
            auto *badge = new TabBadge(*model, id, content);
            row->addWidget(unreadMessageCountBuilder(&badge->count, 16, content));
        }
        row->addStretch();
        return content;
    };
    options.pageViewBuilder = [self](QWidget *pages, QWidget *parent) -> QWidget * {
        return self->buildPageView(pages, parent);
    };
    m_tab = new DesktopTab(context, controller, std::move(options), this);
    stack->addWidget(m_tab);

    connect(&server, &ServerModel::changed, this, &ConnectionManager::rebuild);
    // These signals can come without any change that matters to the side page; rebuildSidePage()
    // compares before it replaces anything.
    connect(&controller, &DesktopTabController::changed, this,
            &ConnectionManager::rebuildSidePage);
    connect(&ffi.chatModel(), &ChatModel::changed, this, &ConnectionManager::rebuildSidePage);
    // A pointer press or move anywhere in the window cancels the pending minimise.
    qApp->installEventFilter(this);
    // Back in front, the blocks are checked again at once.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive && !allowRemoteCMModification(m_context))
                    recheckBlocks();
            });
    startTask(server.updateClientState(), QStringLiteral("cm clients: "));
    // Called by hand because ServerModel::changed need not have fired yet: one of the two views
    // has to be chosen for the first display.
    rebuild();
}

DesktopTab *ConnectionManager::tab() const
{
    return m_tab;
}

// The cards and the side page each have their own flag, so either can be blocked without the
// other.
void ConnectionManager::recheckBlocks()
{
    startTask(shouldBeBlocked(m_context, m_panelBlocked), QStringLiteral("cm block: "));
    startTask(shouldBeBlocked(m_context, m_sidePageBlocked), QStringLiteral("cm block: "));
}

bool ConnectionManager::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Installed on the application, this filter sees the events of every object. The type check
    // makes the cast below valid, and while the tabs are hidden the timer is left alone.
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseMove) && watched->isWidgetType() &&
        m_tab && !m_tab->isHidden()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->window() == window() && (widget == m_tab || m_tab->isAncestorOf(widget)))
            m_context.globalFfi().serverModel().cancelCmHiddenTimer();
    }
    return QWidget::eventFilter(watched, event);
}

void ConnectionManager::rebuild()
{
    const bool any = !m_context.globalFfi().serverModel().clients().isEmpty();
    m_empty->setVisible(!any);
    m_tab->setVisible(any);
    rebuildSidePage();
}

QWidget *ConnectionManager::buildTitleBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("cmTitleBar"));
    bar->setFixedHeight(28);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(loadIcon(30, bar));
    // The free area moves the window.
    class DragArea : public QWidget {
    public:
        DragArea(WindowContext &context, QWidget *parent) : QWidget(parent), m_context(context) {}

    protected:
        void mousePressEvent(QMouseEvent *event) override
        {
            // From here the window manager carries on the move, so no move or release handling is
            // needed in this widget.
            if (event->button() == Qt::LeftButton)
                m_context.windowManager().startDragging();
        }

    private:
        WindowContext &m_context;
    };
    row->addWidget(new DragArea(m_context, bar), 1);
    row->addSpacing(4);
    ActionIcon::Fields close;
    close.icon = tabbarIcon(TabbarGlyph::close);
    close.isClose = true;
    close.iconSize = 18;
    close.boxSize = 28;
    WindowContext *context = &m_context;
    // Closes directly, without the question in handleWindowCloseButton(): this bar is shown while
    // no client is listed.
    close.onTap = [context] { context->windowManager().close(); };
    auto *closeButton = new ActionIcon(m_context, std::move(close), bar);
    closeButton->setObjectName(QStringLiteral("cmCloseButton"));
    row->addWidget(closeButton);
    return bar;
}

// Wraps the cards and the side page as needed and hands both to a row that places them by hand,
// since a layout could not express the widths of cmPageWidths().
QWidget *ConnectionManager::buildPageView(QWidget *pages, QWidget *parent)
{
    // The page view and the side page share the width: see cmPageWidths.
    class Row : public QWidget {
    public:
        Row(QWidget *side, QWidget *cards, QWidget *parent)
            : QWidget(parent), m_side(side), m_cards(cards)
        {
        }

    protected:
        // The page background of the theme in force when drawn (it follows theme changes).
        void paintEvent(QPaintEvent *) override
        {
            QPainter(this).fillRect(rect(), themeOf(this).pageBackground);
        }
        void resizeEvent(QResizeEvent *) override { place(); }
        void showEvent(QShowEvent *) override { place(); }
        // A child that changes its size hint or visibility posts a LayoutRequest. With no layout
        // to answer it, the geometry is set again here.
        bool event(QEvent *event) override
        {
            if (event->type() == QEvent::LayoutRequest)
                place();
            return QWidget::event(event);
        }

    public:
        void place()
        {
            const CmPageWidths widths = cmPageWidths(width());
            // At or below the closed width the cards start at x = 0 and the side page is hidden;
            // above it they start where the side page ends.
            const bool side = width() > ChatModel::kSidePageClosedWidth;
            m_side->setVisible(side && widths.side > 0);
            if (side)
                m_side->setGeometry(0, 0, widths.side, height());
            m_cards->setGeometry(side ? widths.side : 0, 0, widths.card, height());
        }

    private:
        QWidget *m_side;
        QWidget *m_cards;
    };

    // Read once, when the page view is built. The wrappers below are not added or removed if the
    // setting changes later.
    const bool guarded = !allowRemoteCMModification(m_context);
    auto *sideHost = new QWidget;
    sideHost->setObjectName(QStringLiteral("cmSidePageHost"));
    auto *sideLayout = new QVBoxLayout(sideHost);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    // rebuildSidePage() does nothing until this is set, so signals that arrive before the page
    // view exists are ignored.
    m_sideHost = sideHost;
    QWidget *side = guarded ? buildRemoteBlock(m_context, m_sidePageBlocked, sideHost, true)
                            : sideHost;
    QWidget *cards = pages;
    if (guarded) {
        // Just the cards lose the keyboard focus; the side page is not wrapped this way, so the
        // chat's input can still take it.
        cards = new KeyEventBlock(pages, nullptr);
        cards = buildRemoteBlock(m_context, m_panelBlocked, cards, false);
    }
    auto *row = new Row(side, cards, parent);
    row->setObjectName(QStringLiteral("cmPageView"));
    // Row merely stores the two pointers; ownership passes to it here.
    side->setParent(row);
    cards->setParent(row);
    return row;
}

// Compares client, page type and open state with those of the current page and replaces the page
// if one differs. The width given to it is decided elsewhere, in Row::place().
void ConnectionManager::rebuildSidePage()
{
    if (!m_sideHost)
        return;
    FFI &ffi = m_context.globalFfi();
    ServerModel &server = ffi.serverModel();
    const int index = selectedClientIndex(m_context, server);
    const bool shown = ffi.chatModel().isShowCmSidePage;
    QString key;
    bool file = false;
    if (index >= 0) {
        const Client &client = *server.clients().at(index);
        key = QString::number(client.id);
        file = client.type() == ClientType::file;
    }
    // The page stays while it shows the same thing (the chat keeps its input and scroll).
    if (m_side && key == m_sideKey && file == m_sideFile && shown == m_sideShown)
        return;
    // The old page lives until control returns to the event loop, so code of its own that is still
    // running can finish.
    if (m_side)
        m_side->deleteLater();
    m_side = nullptr;
    // Stored before the early return below, so that "no client selected" is remembered as a state
    // too.
    m_sideKey = key;
    m_sideFile = file;
    m_sideShown = shown;
    if (index < 0)
        return;
    if (file)
        m_side = new FileTransferLogPage(m_context, ffi.cmFileModel(), m_sideHost);
    else
        m_side = new ChatPage(m_context, ffi.chatModel(), ChatPageType::desktopCM, m_sideHost);
    m_sideHost->layout()->addWidget(m_side);
}

// A key that is no number or belongs to no known client leaves the title, the file model and the
// side page as they are.
void ConnectionManager::onSelected(const QString &key)
{
    bool ok = false;
    const int id = key.toInt(&ok);
    if (!ok)
        return;
    ServerModel &server = m_context.globalFfi().serverModel();
    const std::shared_ptr<Client> client = server.client(id);
    if (!client)
        return;
    m_context.windowManager().setTitle(getWindowNameWithId(m_context, client->peerId));
    // Set before the side page is rebuilt, because a new file log page is made from this model.
    m_context.globalFfi().cmFileModel().updateCurrentClientId(id);
    rebuildSidePage();
}

QCoro::Task<bool> ConnectionManager::handleWindowCloseButton()
{
    QPointer<ConnectionManager> self(this);
    WindowContext &context = m_context;
    // With one tab or none there is nothing to confirm. From two tabs on the question is asked,
    // provided the option is set.
    if (cmClientTabs(context).controller().length() < 2) {
        context.windowManager().close();
        co_return true;
    }
    bool answer = true;
    if (mainGetLocalBoolOptionSync(context, QStringLiteral("enable-confirm-closing-tabs")))
        answer = co_await closeConfirmDialog(context);
    // The view can be destroyed while the dialog is open, which is why the context was taken as a
    // local reference and self is checked before the window is closed.
    if (answer && self)
        context.windowManager().close();
    co_return answer;
}

// --- DesktopServerPage ---

DesktopServerPage::DesktopServerPage(WindowContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("desktopServerPage"));
    FFI &ffi = context.globalFfi();
    DesktopTabController &controller = cmClientTabs(context).controller();
    // This process's client, chat, voice-call and file-log events reach its models through
    // the global session's receiver of otherwise unhandled events.
    ffi.ffiModel().updateEventListener(ffi.sessionId(), QString());
    registerTabController(context, &controller);
    WindowContext *ctx = &context;
    // Removing the last tab closes the window. The handler holds the context and not the page, as
    // it needs nothing else.
    controller.onRemoved = [ctx](int, const QString &) {
        if (cmClientTabs(*ctx).controller().length() == 0)
            ctx->windowManager().close();
    };
    QPointer<DesktopServerPage> self(this);
    if (context.hasWindowManager())
        context.windowManager().onClosed = [self] {
            if (self)
                startTask(self->onWindowClose(), QStringLiteral("cm close: "));
        };

    auto *layout = new QVBoxLayout(this);
    // The 1 px frame of the window.
    layout->setContentsMargins(1, 1, 1, 1);
    // Made last: its constructor starts the client update, and by then the event receiver, the tab
    // controller and the close hooks are in place.
    m_body = new ConnectionManager(context, this);
    layout->addWidget(m_body);
}

DesktopTab *DesktopServerPage::tab() const
{
    return m_body->tab();
}

void DesktopServerPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const ThemeData &theme = themeOf(this);
    painter.fillRect(rect(), theme.pageBackground);
    painter.setPen(theme.colors.windowBorder);
    // A one-pixel pen draws one pixel beyond the rectangle's width and height. For a page 300 wide
    // the outline is 299 wide and covers the columns 0 to 299, inside the layout's margin.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

QCoro::Task<> DesktopServerPage::onWindowClose()
{
    // The flag is not reset, so a second close notice during the shutdown does not start it again.
    if (m_closing)
        co_return;
    m_closing = true;
    WindowContext &context = m_context;
    QPointer<WindowContext> alive(&context);
    FFI &ffi = context.globalFfi();
    // QCoro tasks run as soon as they are created, so both shutdowns are under way before the
    // first is awaited. No member is used after that point.
    QCoro::Task<> connections = ffi.serverModel().closeAll();
    QCoro::Task<> session = ffi.close();
    co_await connections;
    co_await session;
    if (alive)
        co_await RdPlatformChannel::instance().terminate();
}

} // namespace kv
