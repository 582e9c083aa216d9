/*
 * Runs the tabs of a remote-control or camera window: one tab per peer, with its label, its menu
 * and the ways it opens, moves and closes. The tabs live in a DesktopTabController, which reports
 * selections and removals back to the page through callbacks. Other windows reach the page through
 * handleMethod, which opens tabs, answers queries about them and hands a session over to another
 * window. The connection type, fingerprint and unread count of a peer sit in the window's registry
 * under its id, where the tab labels look them up and watch them. Work that waits or is deferred
 * holds the page through a QPointer and tests it before going on.
 */
#include "windows/remote/remote_tab_page.h"

#include "generated_bridge.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/input_model.h"
#include "models/session/model.h"
#include "models/session/shared_state.h"
#include "models/window/connect.h"
#include "models/window/formatter.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "models/window/window_utils.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/redact.h"
#include "utils/start_task.h"
#include "views/chat/unread_counter.h"
#include "views/menus/menu_entries.h"
#include "views/menus/popup_menu.h"
#include "views/session/elevation_dialogs.h"
#include "views/session/toolbar_dialogs.h"
#include "windows/remote/toolbar_state.h"
#include "windows/shared/refresh_wrapper.h"
#include "windows/shared/tab_bar.h"
#include "windows/shared/tab_controller.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace kv {

namespace {

// The desktop-window icon: a screen on a stand, filled or outlined.
TabIcon desktopWindowIcon(bool filled)
{
    return [filled](QPainter &painter, const QRectF &box, const QColor &color) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // The shape is laid out on a grid of 24 units across the box's width, so it scales with
        // the box: at 48 pixels a unit is 2 pixels and the screen measures 40 by 26. The height is
        // not consulted, which presumes a square box.
        const double u = box.width() / 24.0;
        const QRectF screen(box.left() + 2 * u, box.top() + 4 * u, 20 * u, 13 * u);
        QPen pen(color, 2 * u);
        painter.setPen(pen);
        painter.setBrush(filled ? QBrush(color) : Qt::NoBrush);
        // The pen is two units wide and drawn centred on the path, so the inset of one unit puts
        // the outer edge of the stroke exactly on the screen rectangle.
        painter.drawRoundedRect(screen.adjusted(u, u, -u, -u), 1.5 * u, 1.5 * u);
        painter.drawLine(QPointF(box.left() + 8 * u, box.top() + 20.5 * u),
                         QPointF(box.left() + 16 * u, box.top() + 20.5 * u));
        painter.restore();
    };
}

// The connection icon: a shield, green and closed for a secure connection, orange with a
// gap for an insecure one; a relayed connection carries a small ring at its foot.
class ConnectionIcon : public QWidget {
public:
    ConnectionIcon(bool secure, bool relay, QWidget *parent)
        : QWidget(parent), m_secure(secure), m_relay(relay)
    {
        // The size is fixed because paintEvent draws with absolute coordinates meant for 18 by 18
        // pixels.
        setFixedSize(18, 18);
        setObjectName(QStringLiteral("connectionIcon"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = m_secure ? QColor(0x4C, 0xAF, 0x50) : QColor(0xF5, 0x7C, 0x00);
        QPainterPath shield;
        // The outline is symmetric about x = 9: down the right side to the foot at (9, 16.5), then
        // back up the left side, with closeSubpath drawing the last edge to the top.
        shield.moveTo(9, 1.5);
        shield.lineTo(15.5, 4);
        shield.cubicTo(15.5, 10, 13, 14, 9, 16.5);
        shield.cubicTo(5, 14, 2.5, 10, 2.5, 4);
        shield.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(shield);
        painter.setPen(QPen(Qt::white, 1.6));
        if (m_secure) {
            // Two strokes that meet at (8.2, 11.2) make a check mark; the other branch draws a bar
            // with a dot below it, an exclamation mark.
            painter.drawLine(QPointF(6, 9), QPointF(8.2, 11.2));
            painter.drawLine(QPointF(8.2, 11.2), QPointF(12.2, 6.8));
        } else {
            painter.drawLine(QPointF(9, 5.5), QPointF(9, 10));
            painter.drawPoint(QPointF(9, 12.5));
        }
        if (m_relay) {
            painter.setPen(QPen(color.darker(130), 1.4));
            painter.setBrush(Qt::white);
            // The ring reaches 14.5 + 2.6 = 17.1, and 17.8 with half of its pen, so it just fits
            // inside the 18 pixels.
            painter.drawEllipse(QPointF(14.5, 14.5), 2.6, 2.6);
        }
    }

private:
    bool m_secure;
    bool m_relay;
};

// The tab's label: icon, connection icon, caption and unread badge once the connection
// type is known; a right mouse press opens the tab menu.
class RemoteTabLabel : public QWidget {
public:
    // Takes over icon and label as children; icon may be null, label may not. The registry states
    // are looked up here once, so a state registered after the label was built is not watched
    // until the label is built again.
    RemoteTabLabel(ConnectionTabPage &window, WindowContext &context, const QString &key,
                   QWidget *icon, QWidget *label, QWidget *parent)
        : QWidget(parent), m_window(&window), m_context(context), m_key(key), m_icon(icon),
          m_label(label)
    {
        setObjectName(QStringLiteral("remoteTabLabel"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        if (m_icon) {
            m_icon->setParent(this);
            row->addWidget(m_icon, 0, Qt::AlignVCenter);
        }
        // A fixed place in the row for the connection icon: refreshConnection replaces the icon
        // inside it, which leaves the order of the row's other widgets alone.
        m_connectionBox = new QWidget(this);
        auto *box = new QHBoxLayout(m_connectionBox);
        box->setContentsMargins(0, 0, 5, 0);
        box->setSpacing(0);
        row->addWidget(m_connectionBox, 0, Qt::AlignVCenter);
        m_label->setParent(this);
        row->addWidget(m_label, 0, Qt::AlignVCenter);
        SharedRegistry &registry = context.registry();
        m_unread = registry.find<UnreadChatCountState>(UnreadChatCountState::tag(key));
        // Without a registered counter the label has no badge at all, rather than a badge showing
        // zero.
        if (m_unread) {
            row->addSpacing(4);
            row->addWidget(unreadMessageCountBuilder(&m_unread->value, 16, this), 0,
                           Qt::AlignVCenter);
        }
        if (auto *type = registry.find<ConnectionTypeState>(ConnectionTypeState::tag(key))) {
            // Capturing the bare this is sound because the notifiers are members of the label:
            // their destruction ends the subscriptions.
            auto refresh = [this] { refreshConnection(); };
            m_notifiers.push_back(type->value.secure.addNotifier(refresh));
            m_notifiers.push_back(type->value.direct.addNotifier(refresh));
            m_notifiers.push_back(type->value.streamType.addNotifier(refresh));
        }
        if (auto *fingerprint = registry.find<FingerprintState>(FingerprintState::tag(key)))
            m_notifiers.push_back(fingerprint->value.addNotifier([this] { refreshConnection(); }));
        // The first pass fills m_shownValid and so asks for no rebuild. Since a rebuild makes new
        // labels, asking for one here would go on without end.
        refreshConnection();
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Only a mouse's secondary button opens the menu (not touch or pen).
        if (event->device() && event->device()->type() != QInputDevice::DeviceType::Mouse)
            return QWidget::mousePressEvent(event);
        // The comparison is exact: a right press while another button is held down does not open
        // the menu.
        if (event->buttons() == Qt::RightButton && m_window) {
            event->accept();
            m_window->openTabMenu(m_key, event->globalPosition().toPoint());
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    // Draws the connection part anew from the registry. It runs once from the constructor and then
    // on changes of the watched properties, so one change of connection can run it several times;
    // it therefore starts from nothing and keeps just the validity shown last.
    void refreshConnection()
    {
        SharedRegistry &registry = m_context.registry();
        auto *type = registry.find<ConnectionTypeState>(ConnectionTypeState::tag(m_key));
        // Deleting the widget also takes it out of the box's layout, so old icons do not pile up
        // there.
        delete m_connectionIcon;
        m_connectionIcon = nullptr;
        const bool valid = type && type->value.isValid();
        // Just a change of validity matters to the bar. If the type goes from unknown to known the
        // icon appears and the tab grows; if a known connection merely turns from relayed to
        // direct, the icon keeps its 18 pixels and no rebuild is needed.
        if (m_shownValid && *m_shownValid != valid && m_window) {
            // The label changes its size: the bar lays its tabs out anew (later, since that
            // rebuilds this label too).
            QPointer<ConnectionTabPage> window = m_window;
            // The window is the timer's context, not the label, so the rebuild still takes place
            // if this label is gone by then.
            QTimer::singleShot(0, window, [window] {
                if (window && window->tab().strip())
                    window->tab().strip()->rebuild();
            });
        }
        m_shownValid = valid;
        if (!valid) {
            m_connectionBox->hide();
            return;
        }
        const ConnectionType &connection = type->value;
        const bool secure = connection.secure.value() == u"secure";
        const bool direct = connection.direct.value().isEmpty();
        m_connectionIcon = new ConnectionIcon(secure, !direct, m_connectionBox);
        m_connectionBox->layout()->addWidget(m_connectionIcon);
        auto *fingerprint = registry.find<FingerprintState>(FingerprintState::tag(m_key));
        // The tooltip is put together here and not on hover, which is why a change of the
        // fingerprint also has to run this method.
        m_connectionIcon->setToolTip(composeText(
            m_context, {getConnectionText(m_context, secure, direct, connection.streamType.value()),
                        QStringLiteral("\n"), translate(m_context, QStringLiteral("Fingerprint")),
                        QStringLiteral(":\n"),
                        ConnectionTabPage::fingerprintText(fingerprint ? fingerprint->value.value()
                                                                       : QString())}));
        m_connectionBox->show();
    }

    QPointer<ConnectionTabPage> m_window;
    WindowContext &m_context;
    QString m_key;
    QWidget *m_icon;
    QWidget *m_label;
    QWidget *m_connectionBox;
    QWidget *m_connectionIcon = nullptr;
    UnreadChatCountState *m_unread = nullptr;
    // Whether the last pass showed a valid connection; empty until the first pass has run.
    std::optional<bool> m_shownValid;
    std::vector<QPropertyNotifier> m_notifiers;
};

// The window's own close request: the close flow while the window keeps its close
// (prevent close), else a plain close.
void requestWindowClose(WindowManager &window)
{
    if (window.isPreventClose() && window.onCloseRequested)
        window.onCloseRequested();
    else
        window.close();
}

// Coroutines take what they use by value: a lambda's captures would go with the lambda.
QCoro::Task<QVariant> handleMethodOf(QPointer<ConnectionTabPage> page, int from, QString method,
                                     QVariant argument)
{
    // The page can be gone by the time another window calls; the caller then gets an invalid
    // QVariant, the same answer as for a method without a reply.
    if (!page)
        co_return QVariant();
    co_return co_await page->handleMethod(from, std::move(method), std::move(argument));
}

QCoro::Task<std::optional<bool>> closeButtonOf(QPointer<ConnectionTabPage> page)
{
    // With the page gone there is no decision to report, which nullopt keeps apart from true (tabs
    // cleared) and false (tabs kept).
    if (!page)
        co_return std::nullopt;
    co_return co_await page->handleWindowCloseButton();
}

// Asks the main window to move the tab to a new window, then closes the menu.
QCoro::Task<> moveTabToNewWindow(QString request, int fromWindowId,
                                 std::function<void()> closeMenu)
{
    const QString method = QStringLiteral("move_tab_to_new_window");
    // The menu stays open until the main window has answered. Nothing of the page is used after
    // the wait, so the tab may already have left this window by then.
    co_await MultiWindowHost::instance().invokeMethod(kMainWindowId, method, request,
                                                      fromWindowId);
    closeMenu();
}

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// ---------------------------------------------------------------------------------------

ConnectionTabPage::ConnectionTabPage(WindowContext &context, const QJsonObject &params,
                                     QWidget *parent)
    : ConnectionTabPage(context, RemotePage::Kind::remote, params, parent)
{}

ViewCameraTabPage::ViewCameraTabPage(WindowContext &context, const QJsonObject &params,
                                     QWidget *parent)
    : ConnectionTabPage(context, RemotePage::Kind::camera, params, parent)
{}

// Both window kinds are built here, in an order that matters: the controller and the registry
// entries come first, then the first tab, which needs them, and the tab view last, over a
// controller that may already hold that tab. The controller is a child of the page.
ConnectionTabPage::ConnectionTabPage(WindowContext &context, RemotePage::Kind kind,
                                     const QJsonObject &params, QWidget *parent)
    : QWidget(parent), m_context(context), m_kind(kind), m_params(params),
      m_controller(new DesktopTabController(
          context,
          kind == RemotePage::Kind::camera ? DesktopTabType::viewCamera
                                           : DesktopTabType::remoteScreen,
          this))
{
    setObjectName(isCamera() ? QStringLiteral("viewCameraTabPage")
                             : QStringLiteral("connectionTabPage"));
    // 1-2. The controller, found by type in the window, and the remote count.
    registerTabController(context, m_controller);
    RemoteCountState::init(context.registry());
    // Lets the controller get from a tab's widget to its session without knowing the page classes;
    // a page of the other kind gives null.
    m_controller->sessionOfPage = [](QWidget *page, bool camera) {
        return sessionOfPage(page, camera);
    };
    // What closes a session tab in this window (a cancelled "Connecting...", a switch back).
    QPointer<DesktopTabController> controller(m_controller);
    // The registry belongs to the window and not to this page, so the closer holds the controller
    // weakly and does nothing once it is gone.
    context.registry().put(std::make_shared<ConnectionCloser>(ConnectionCloser{
        [controller](const std::optional<QString> &peerId) {
            if (controller)
                controller->closeBy(peerId);
        }}));

    // 5. The peer of the window's arguments.
    const QString peerId = params.value(QStringLiteral("id")).toString();
    // A window may start without a peer. It then has no tab and no selection callback until
    // newSession supplies both.
    if (!peerId.isEmpty()) {
        // Set before the tab is added, so that a selection made while adding it already reaches
        // the page.
        m_controller->onSelected = [this](const QString &key) { onSelected(key); };
        RemotePage::Params page;
        QString error;
        if (RemotePage::Params::fromArguments(params, page, &error)) {
            // Registered ahead of the tab because RemoteTabLabel watches the connection type only
            // if it finds one when it is built. onRemoveId takes the entry out again.
            ConnectionTypeState::init(context.registry(), peerId);
            addTab(page);
            updateRemoteCount();
        } else {
            // A bad argument opens no tab; the window still answers every method.
            debugPrint(QStringLiteral("Failed to open a tab for ") + peerId +
                       QStringLiteral(": ") + error);
        }
    }
    // 6-7.
    m_controller->onRemoved = [this](int, const QString &key) { onRemoveId(key); };
    QPointer<ConnectionTabPage> self(this);
    // The installed handler may be called after the page is gone, so it captures a weak pointer
    // and passes it by value into the coroutine.
    context.multiWindowManager().installMethodHandler(
        [self](int from, QString method, QVariant argument) {
            return handleMethodOf(self, from, std::move(method), std::move(argument));
        });

    // The window: the tab view on the theme's background inside a border that follows the
    // window-border width.
    DesktopTab::Options options;
    options.onWindowCloseButton = [self] { return closeButtonOf(self); };
    options.tail = addButton(context);
    options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    WindowContext *ctx = &context;
    options.labelGetter = [ctx](const QString &label) {
        return DesktopTab::tablabelGetter(*ctx, label);
    };
    // Once the page is gone the plain caption is handed back, so the bar still gets a widget to
    // show.
    options.tabBuilder = [self](const QString &key, QWidget *icon, QWidget *label,
                                const TabThemeConf &, QWidget *parent) -> QWidget * {
        return self ? self->buildTabLabel(key, icon, label, parent) : label;
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tab = new DesktopTab(context, *m_controller, std::move(options), this);
    layout->addWidget(m_tab);
    setAutoFillBackground(true);
    const int border = int(context.stateGlobal().windowBorderWidth.value());
    layout->setContentsMargins(border, border, border, border);
}

ConnectionTabPage::~ConnectionTabPage()
{
    // The controller is a child and is destroyed after this body, in the base class's destructor.
    // Both callbacks capture the bare this, so they are cut here, before a late removal or
    // selection could call into a half-destroyed page.
    m_controller->onRemoved = {};
    m_controller->onSelected = {};
}

QString ConnectionTabPage::logTag() const
{
    return isCamera() ? QStringLiteral("[View Camera Page]") : QStringLiteral("[Remote Page]");
}

int ConnectionTabPage::windowId() const
{
    // The id from the window's arguments comes first; the context's own id stands in when it is
    // absent or not a number.
    return m_params.value(QStringLiteral("windowId")).toInt(m_context.windowId());
}

RemotePage *ConnectionTabPage::page(const QString &key) const
{
    // Null when the controller's widget for the key is not a RemotePage, which callers use as
    // their test for an open tab. The cast also accepts the camera page, a subclass.
    return qobject_cast<RemotePage *>(m_controller->widget(key));
}

QList<RemotePage *> ConnectionTabPage::pages() const
{
    QList<RemotePage *> list;
    // The list keeps the order of the tabs and leaves out those whose page is already gone.
    for (const TabInfo &tab : m_controller->state().tabs)
        if (auto *page = qobject_cast<RemotePage *>(tab.page.data()))
            list << page;
    return list;
}

QWidget *ConnectionTabPage::buildTabLabel(const QString &key, QWidget *icon, QWidget *label,
                                          QWidget *parent)
{
    return new RemoteTabLabel(*this, m_context, key, icon, label, parent);
}

// Makes the page, which starts the session, and hands it to the controller. The peer id is both
// key and caption, so there can be one tab per peer; the caller has to rule out a duplicate first,
// as newSession does.
void ConnectionTabPage::addTab(const RemotePage::Params &params)
{
    // One toolbar state per tab, shared with its page, so hiding the toolbar in one tab does not
    // touch the others.
    auto toolbar = std::make_shared<ToolbarState>(m_context);
    RemotePage *page =
        isCamera() ? new ViewCameraPage(m_context, params, toolbar, m_controller)
                   : new RemotePage(m_context, params, toolbar, m_controller);
    TabInfo tab;
    tab.key = params.id;
    tab.label = params.id;
    tab.selectedIcon = desktopWindowIcon(true);
    tab.unselectedIcon = desktopWindowIcon(false);
    tab.closable = true;
    QPointer<DesktopTabController> controller(m_controller);
    const QString key = params.id;
    // The callback is stored in the tab and runs long after this call, hence its own copy of the
    // key and a weak pointer to the controller.
    tab.onCloseButton = [controller, key] {
        if (controller)
            controller->closeBy(key);
    };
    tab.page = page;
    m_controller->add(std::move(tab));
}

// Brings the window in line with the newly selected tab: the core's current session, the window
// title and the unread count. The three steps are independent, and one whose object is missing is
// skipped.
void ConnectionTabPage::onSelected(const QString &key)
{
    RemotePage *selected = page(key);
    // Started without waiting: the title and the counter change at once, and a failure is left to
    // startTask with the given text.
    if (selected && m_context.hasBind())
        startTask(m_context.bind().setCurSessionId(selected->sessionId()),
                  QStringLiteral("Failed to set the current session: "));
    if (WindowManager *window = m_context.windowManagerById(windowId()))
        window->setTitle(getWindowNameWithId(m_context, key));
    if (auto *unread = m_context.registry().find<UnreadChatCountState>(
            UnreadChatCountState::tag(key)))
        unread->value = 0;
}

// Called by the controller after a tab went. The closing of the window depends on how many tabs
// are left, so the length must already exclude the removed one.
void ConnectionTabPage::onRemoveId(const QString &key)
{
    if (m_controller->length() == 0)
        startTask(loopCloseWindow(), QStringLiteral("Failed to close the window: "));
    ConnectionTypeState::remove(m_context.registry(), key);
    updateRemoteCount();
}

// Asks the window to close up to 20 times, 100 ms apart, so for about two seconds. It stops early
// when the window is hidden or gone, or when a new tab has arrived in the meantime and the window
// is needed again.
QCoro::Task<> ConnectionTabPage::loopCloseWindow()
{
    // The flag keeps a second loop from running beside the first if tabs come and go while it
    // waits.
    if (m_closeLoopRunning)
        co_return;
    m_closeLoopRunning = true;
    QPointer<ConnectionTabPage> self(this);
    for (int round = 0; round < 20; ++round) {
        // Tested at the start of each round, since the page can be destroyed during the wait that
        // ended the previous one.
        if (!self)
            co_return;
        if (m_controller->length() > 0)
            break;
        WindowManager *window = m_context.windowManagerById(windowId());
        if (!window || !window->isVisible())
            break;
        requestWindowClose(*window);
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(100);
        co_await timer;
    }
    // Cleared so that the same page can close its window again later, for instance after a new tab
    // stopped this loop.
    if (self)
        m_closeLoopRunning = false;
}

int ConnectionTabPage::updateRemoteCount()
{
    const int count = m_controller->length();
    // The window's shared count takes the controller's length afresh instead of being stepped up
    // and down, so repeated calls do no harm.
    RemoteCountState::find(m_context.registry()) = count;
    return count;
}

QString ConnectionTabPage::fingerprintText(const QString &fingerprint)
{
    if (fingerprint.isEmpty())
        return QStringLiteral("N/A");
    // Shown whole: a long fingerprint breaks after its 40th character.
    if (fingerprint.size() > 40)
        return fingerprint.left(40) + u'\n' + fingerprint.mid(40);
    return fingerprint;
}

// ---------------------------------------------------------------------------------------
// Closing

QCoro::Task<std::optional<bool>> ConnectionTabPage::handleWindowCloseButton()
{
    QPointer<ConnectionTabPage> self(this);
    if (m_controller->length() < 2) {
        m_controller->clear();
        co_return true;
    }
    // Asking is the default: it also holds when there is no core to read the option from or when
    // reading it fails.
    bool confirm = true;
    if (m_context.hasBind()) {
        try {
            confirm =
                option2bool(QStringLiteral("enable-confirm-closing-tabs"),
                            localOption(m_context, QStringLiteral("enable-confirm-closing-tabs")));
        } catch (const std::exception &) {
        }
    }
    if (confirm) {
        const bool confirmed = co_await closeConfirmDialog(m_context);
        // The dialog can stay open for long, and the page may have gone behind it; m_controller
        // must not be touched then.
        if (!self)
            co_return false;
        if (!confirmed)
            co_return false;
    }
    m_controller->clear();
    co_return true;
}

// ---------------------------------------------------------------------------------------
// The tab menu

QList<ConnectionTabPage::TabMenuItem>
ConnectionTabPage::tabMenuItems(const QString &key, std::function<void()> closeMenu)
{
    QList<TabMenuItem> items;
    RemotePage *tabPage = page(key);
    if (!tabPage)
        return items;
    FFI &ffi = tabPage->ffi();
    // Copied, so that the actions can still name the session without going through the page.
    const QUuid sessionId = ffi.sessionId();
    QPointer<ConnectionTabPage> self(this);
    QPointer<RemotePage> pagePtr(tabPage);
    auto tr = [this](const char *text) { return translate(m_context, QLatin1String(text)); };

    items << TabMenuItem{tabPage->toolbarState().show.value() ? tr("Hide Toolbar")
                                                              : tr("Show Toolbar"),
                         [pagePtr, sessionId, closeMenu] {
                             if (pagePtr)
                                 pagePtr->toolbarState().switchShow(sessionId);
                             closeMenu();
                         }};
    // Moving the sole tab would just swap one window for another, so the row needs a second tab.
    if (m_controller->length() > 1) {
        // The request is one comma-separated text: window id, peer id, session UUID without
        // braces, and the kind, as in "3,123456789,<uuid>,RemoteDesktop".
        const QString text = QString::number(windowId()) + u',' + key + u',' +
                             sessionId.toString(QUuid::WithoutBraces) +
                             (isCamera() ? QStringLiteral(",ViewCamera")
                                         : QStringLiteral(",RemoteDesktop"));
        const int from = windowId();
        items << TabMenuItem{tr("Move tab to new window"), [text, from, closeMenu] {
                                 startTask(moveTabToNewWindow(text, from, closeMenu),
                                           QStringLiteral("Failed to move the tab: "));
                             }};
    }
    // A camera page sends no input to the peer, so the rows that act on the remote device are left
    // out there.
    if (!isCamera()) {
        const Permissions &permissions = ffi.ffiModel().permissions();
        const PeerInfo &info = ffi.ffiModel().peerInfo();
        const QString platform = info.platform;
        WindowContext *ctx = &m_context;
        // A permission missing from the map counts as granted, here and for the keyboard below;
        // just an explicit false removes the row.
        if (permissions.value(QStringLiteral("restart"), true) &&
            (platform == u"Linux" || platform == u"Windows" || platform == u"Mac OS")) {
            items << TabMenuItem{tr("Restart remote device"), [pagePtr, key, closeMenu] {
                                     // The menu closes before the restart dialog comes up. The
                                     // session is fetched from the page at the click, and nothing
                                     // happens if the page went while the menu was open.
                                     closeMenu();
                                     if (!pagePtr)
                                         return;
                                     FFI &f = pagePtr->ffi();
                                     startTask(showRestartRemoteDevice(f.ffiModel().peerInfo(),
                                                                       key, f.sessionId(),
                                                                       f.dialogManager()),
                                               QStringLiteral("Failed to restart: "));
                                 }};
        }
        if (permissions.value(QStringLiteral("keyboard"), true) && !ffi.ffiModel().viewOnly) {
            items << TabMenuItem{tr("Insert Lock"), [ctx, sessionId, closeMenu] {
                                     startTask(ctx->bind().sessionLockScreen(sessionId),
                                               QStringLiteral("Failed to lock: "));
                                     closeMenu();
                                 }};
            // Linux peers get this row regardless; others need sasEnabled in their peer
            // information, so a Windows peer without it is offered just the lock.
            if (platform == u"Linux" || info.sasEnabled)
                items << TabMenuItem{tr("Insert Ctrl + Alt + Del"), [ctx, sessionId, closeMenu] {
                                         startTask(ctx->bind().sessionCtrlAltDel(sessionId),
                                                   QStringLiteral("Failed to send Ctrl+Alt+Del: "));
                                         closeMenu();
                                     }};
        }
    }
    // An entry without text stands for a divider; openTabMenu turns it into one and ignores its
    // action.
    items << TabMenuItem{QString(), {}};
    WindowContext *ctx = &m_context;
    items << TabMenuItem{tr("Copy Fingerprint"), [ctx, key, closeMenu] {
                             closeMenu();
                             // Looked up at the click and not when the menu was built, so a
                             // fingerprint that arrived in between is the one copied.
                             auto *fingerprint = ctx->registry().find<FingerprintState>(
                                 FingerprintState::tag(key));
                             onCopyFingerprint(*ctx, fingerprint ? fingerprint->value.value()
                                                                 : QString());
                         }};
    QPointer<DesktopTabController> controller(m_controller);
    items << TabMenuItem{tr("Close"), [controller, key, closeMenu] {
                             // The action works on its own copies of key and controller, since
                             // closing the tab may take the label and page it was opened from
                             // along with it.
                             if (controller)
                                 controller->closeBy(key);
                             closeMenu();
                         }};
    return items;
}

void ConnectionTabPage::openTabMenu(const QString &key, const QPoint &globalPosition)
{
    RemotePage *tabPage = page(key);
    // Nothing before the peer's information came.
    if (!tabPage || !tabPage->ffi().ffiModel().peerInfo().isSet.value())
        return;
    QPointer<ConnectionTabPage> self(this);
    // showRightMenu calls the builder with the function that closes the menu, and that function is
    // passed on into the actions of the rows.
    showRightMenu(
        [self, key](std::function<void()> close) -> QWidget * {
            // The builder has to return a widget even when the page is gone, so an empty one takes
            // the menu's place.
            if (!self)
                return new QWidget;
            MenuConfig config;
            config.commonColor = QColor::fromRgba(0xFF2C8CFF);
            MenuEntries entries;
            for (const TabMenuItem &item : self->tabMenuItems(key, close)) {
                if (item.text.isEmpty())
                    entries << std::make_shared<MenuEntryDivider>();
                else {
                    auto button = std::make_shared<MenuEntryButton>(
                        MenuEntryButton::label(item.text), item.action, false);
                    // The rows keep the menu's text off its edges.
                    button->padding = menuRowPadding();
                    entries << button;
                }
            }
            auto *menu = new PopupMenu(buildMenuEntries(entries, self, config));
            menu->setObjectName(QStringLiteral("remoteTabMenu"));
            return menu;
        },
        globalPosition);
}

// ---------------------------------------------------------------------------------------
// Inter-window methods

QCoro::Task<QVariant> ConnectionTabPage::handleMethod(int fromWindowId, QString method,
                                                      QVariant argument)
{
    // The argument is text, but its form depends on the method: a bare peer id for
    // "active_session", "true" for "set_fullscreen", and a JSON object where several values are
    // needed. Text that is not JSON gives an empty document, which is harmless for the first two.
    const QString text = argument.toString();
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    debugPrint(QStringLiteral("%1 call %2 with args %3 from window %4")
                   .arg(logTag(), method,
                        doc.isObject() ? jsonText(redactJson(doc.object())) : text)
                   .arg(fromWindowId));
    QPointer<ConnectionTabPage> self(this);
    // The opening method is named after the window's kind, so a camera window does not react to
    // "new_remote_desktop", nor a remote window to "new_view_camera".
    const QString opening =
        isCamera() ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
    QVariant reply;
    if (method == u"active_session" || method == u"active_display_session") {
        bool found = false;
        if (method == u"active_session") {
            found = m_controller->jumpToByKey(text);
        } else {
            const QJsonObject request = doc.object();
            found = m_controller->jumpToByKeyAndDisplay(
                request.value(QStringLiteral("id")).toString(),
                request.value(QStringLiteral("display")).toInt(-1), isCamera());
        }
        // The window comes to the front before the answer goes out, and just when the tab was
        // found here; the caller can otherwise go on to try elsewhere.
        if (found)
            co_await windowOnTop(m_context, windowId());
        co_return found;
    }
    if (method == u"get_remote_list") {
        QStringList keys;
        // The peer ids in tab order, for example "111,222"; a window without tabs answers with an
        // empty text.
        for (const TabInfo &tab : m_controller->state().tabs)
            keys << tab.key;
        co_return keys.join(u',');
    }
    if (method == u"get_session_id_list") {
        QStringList items;
        for (const TabInfo &tab : m_controller->state().tabs) {
            auto *tabPage = qobject_cast<RemotePage *>(tab.page.data());
            // Pairs of peer id and session UUID, joined by semicolons: "111,<uuid>;222,<uuid>". A
            // tab without a page keeps its place with nothing after the comma.
            items << tab.key + u',' +
                         (tabPage ? tabPage->sessionId().toString(QUuid::WithoutBraces)
                                  : QString());
        }
        co_return items.join(u';');
    }
    if (method == opening) {
        co_await newSession(doc.object());
        if (!self)
            co_return QVariant();
    } else if (method == u"get_cached_session_data") {
        const QString data = getCachedSessionData(text);
        // A null text marks a failure, and the reply then stays invalid, so the caller can tell it
        // from data that is present.
        if (!data.isNull())
            reply = data;
    } else if (method == u"remote_window_coords") {
        reply = remoteWindowCoords();
    } else if (method == u"set_fullscreen") {
        m_context.stateGlobal().setFullscreen(text == u"true");
    } else if (method == u"rebuild") {
        reloadCurrentWindow(m_context);
    } else if (method == u"onDestroy") {
        m_controller->clear();
    }
    if (self)
        updateRemoteCount();
    co_return reply;
}

// Opens a tab for a peer, or selects the one it has, and queues the step that places and raises
// the window. Bad arguments are logged and change nothing. There is no wait in this body, so the
// tab is in place before the queued step can run.
QCoro::Task<> ConnectionTabPage::newSession(QJsonObject arguments)
{
    const QString peerId = arguments.value(QStringLiteral("id")).toString();
    RemotePage::Params params;
    QString error;
    if (peerId.isEmpty() || !RemotePage::Params::fromArguments(arguments, params, &error)) {
        debugPrint(QStringLiteral("Failed to open a tab for ") + peerId +
                   QStringLiteral(": ") + (error.isEmpty() ? QStringLiteral("no peer id") : error));
        co_return;
    }
    // Counted before the tab is added: the frame step runs later and could no longer tell how many
    // tabs there were.
    const int tabsBefore = m_controller->length();
    const int id = windowId();
    const std::optional<int> display = params.display;
    const std::optional<QRectF> screenRect = parseParamScreenRect(arguments);
    const WindowType type = isCamera() ? WindowType::ViewCamera : WindowType::RemoteDesktop;
    QPointer<ConnectionTabPage> self(this);
    // The frame step, after the tab was added.
    QTimer::singleShot(0, this, [self, id, peerId, tabsBefore, type, display, screenRect] {
        if (!self)
            return;
        // The coroutine lambda captures nothing and gets its values as parameters, which are
        // copied into the coroutine's frame; the lambda itself is gone when the timer callback
        // returns.
        auto step = [](QPointer<ConnectionTabPage> self, int id, QString peerId, int tabsBefore,
                       WindowType type, std::optional<int> display,
                       std::optional<QRectF> screenRect) -> QCoro::Task<> {
            WindowContext &context = self->m_context;
            // Full screen is left before the new frame is set, both on the window itself and in
            // the shared window state.
            if (context.stateGlobal().fullscreen.value()) {
                if (WindowManager *window = context.windowManagerById(id))
                    window->setFullScreen(false);
                context.stateGlobal().setFullscreen(false, false);
            }
            co_await setNewConnectWindowFrame(context, id, peerId, tabsBefore, type, display,
                                              screenRect);
            if (!self)
                co_return;
            // A zero timer gives the event loop one more turn between setting the frame and
            // raising the window.
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(0);
            co_await timer;
            if (self)
                co_await windowOnTop(self->m_context, id);
        };
        startTask(step(self, id, peerId, tabsBefore, type, display, screenRect),
                  QStringLiteral("Failed to place the window: "));
    });
    // Unset when the window was opened without a peer, as the constructor sets it just for
    // arguments with an id.
    if (!m_controller->onSelected)
        m_controller->onSelected = [this](const QString &key) { onSelected(key); };
    ConnectionTypeState::init(m_context.registry(), peerId);
    // A tab of that peer exists already: it is selected and no second session starts.
    if (page(peerId)) {
        // The queued frame step still runs in this case, so the window comes to the front for an
        // existing tab as well.
        m_controller->jumpToByKey(peerId);
        co_return;
    }
    addTab(params);
}

// Returns the peer data that a session has cached, so that another window can show the session
// without a new connection, and closes the tab here if "close" is true. A null text is returned
// when there is no such tab or "close" is not a boolean.
QString ConnectionTabPage::getCachedSessionData(const QString &argument)
{
    const QJsonObject request = QJsonDocument::fromJson(argument.toUtf8()).object();
    const QString id = request.value(QStringLiteral("id")).toString();
    RemotePage *tabPage = page(id);
    if (!tabPage) {
        debugPrint(QStringLiteral("Failed to get cached session data: no tab of ") + id);
        return QString();
    }
    // Read before the tab is closed, since closing it can take the page and its session object
    // away.
    const QString data = tabPage->ffi().ffiModel().cachedPeerData.toString();
    const QJsonValue close = request.value(QStringLiteral("close"));
    // Checked strictly before anything is changed: a missing "close" or the text "true" is refused
    // instead of being taken as false.
    if (!close.isBool()) {
        debugPrint(QStringLiteral("Failed to get cached session data: \"close\" is not a bool"));
        return QString();
    }
    if (close.toBool()) {
        // The tab moves to another window: its page goes without closing the session.
        RemotePage::closeSessionOnDispose(m_context, m_kind).insert(id, false);
        m_controller->closeBy(id);
    }
    return data;
}

// Gives the coordinates for the selected tab's session, or an invalid QVariant when no tab is
// selected, its page is gone or the session has no answer.
QVariant ConnectionTabPage::remoteWindowCoords()
{
    const int selected = m_controller->state().selected;
    // The index is checked at both ends, since it is used directly on the list of tabs and an
    // empty window has nothing to select.
    if (selected < 0 || selected >= m_controller->length())
        return QVariant();
    auto *tabPage = qobject_cast<RemotePage *>(m_controller->state().tabs[selected].page.data());
    if (!tabPage)
        return QVariant();
    const std::optional<QString> answer = remoteWindowCoordsAnswer(tabPage->ffi());
    return answer ? QVariant(*answer) : QVariant();
}

} // namespace kv
