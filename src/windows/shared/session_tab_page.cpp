/*
 * Wires one tab controller to its window: callbacks hung on the controller rename the window,
 * close it once it is empty and serve close requests from the pages. The constructor sets up this
 * wiring; start() then builds the tab view, adds the first tab and begins taking calls from other
 * windows. Such a call enters at handleMethod, goes to the kind's own hook first and then to the
 * shared methods, which add a tab, clear the controller or retranslate. The asynchronous steps can
 * outlive the page, so they hold a QPointer and test it again before touching members.
 */
#include "windows/shared/session_tab_page.h"

#include "models/session/model.h"
#include "models/window/connect.h"
#include "models/window/multi_window_manager.h"
#include "models/window/option_helpers.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/redact.h"
#include "utils/start_task.h"
#include "windows/shared/refresh_wrapper.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

// Members are initialised in the order of their declaration, so m_kind has to stay declared before
// m_controller, which reads m_kind.tabType. By then the parameter kind has been moved from and
// must not be read.
SessionTabPage::SessionTabPage(WindowContext &context, SessionTabKind kind, QWidget *parent)
    : QWidget(parent), m_context(context), m_kind(std::move(kind)),
      m_controller(new DesktopTabController(context, m_kind.tabType, this))
{
    setObjectName(QStringLiteral("sessionTabPage"));
    registerTabController(context, m_controller);

    WindowContext *ctx = &context;
    // The selected tab names the window.
    m_controller->onSelected = [ctx](const QString &key) {
        if (WindowManager *window = ctx->windowManagerById(ctx->windowId()))
            window->setTitle(getWindowNameWithId(*ctx, key));
    };
    // The last tab removed on its own (its close button) closes the window, which then
    // only hides; clear() (window close, "onDestroy") does not come here.
    QPointer<DesktopTabController> controller(m_controller);
    // With two tabs left, closing one finds a length of 1 and returns; closing the other finds 0
    // and closes the window.
    m_controller->onRemoved = [ctx, controller](int, const QString &) {
        if (!controller || controller->length() > 0)
            return;
        if (WindowManager *window = ctx->windowManagerById(ctx->windowId()))
            window->close();
    };
    // closeConnection() of the pages (a session's error, Cancel of "Connecting...").
    auto closer = std::make_shared<ConnectionCloser>();
    closer->closeBy = [controller](const std::optional<QString> &key) {
        if (controller)
            controller->closeBy(key);
    };
    context.registry().put(std::move(closer));
}

SessionTabPage::~SessionTabPage()
{
    m_context.registry().remove<ConnectionCloser>();
}

void SessionTabPage::start(const QJsonObject &params, DesktopTab::Options options)
{
    WindowContext *ctx = &m_context;
    QPointer<SessionTabPage> self(this);
    if (!options.tail)
        options.tail = addButton(m_context);
    options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    options.labelGetter = [ctx](const QString &label) {
        return DesktopTab::tablabelGetter(*ctx, label);
    };
    options.onWindowCloseButton = [self]() -> QCoro::Task<std::optional<bool>> {
        if (!self)
            co_return true;
        co_return co_await self->onWindowClose();
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tab = new DesktopTab(m_context, *m_controller, std::move(options), this);
    layout->addWidget(m_tab);

    // addTab and makePage are virtual. Called from a derived constructor they reach that class's
    // overrides, but not those of a class derived further from it.
    addTab(params);

    m_context.multiWindowManager().installMethodHandler(
        [self](int from, QString method, QVariant argument) -> QCoro::Task<QVariant> {
            if (!self)
                co_return QVariant();
            co_return co_await self->handleMethod(from, std::move(method), std::move(argument));
        });
    // The saved frame of this kind of window, once the window is up.
    const WindowType type = m_kind.windowType;
    // The zero timer fires once control is back in the event loop, and is dropped if the page is
    // destroyed first. The task gets the context and the type, not the page, so it doesn't depend
    // on the page once started.
    QTimer::singleShot(0, this, [ctx, type] {
        startTask(restoreWindowPosition(*ctx, type, ctx->windowId()),
                  QStringLiteral("restore window position: "));
    });
}

QString SessionTabPage::peerIdOf(const QJsonObject &params)
{
    // A numeric id counts as missing: 123 gives an empty text, "123" gives 123.
    const QJsonValue id = params.value(QStringLiteral("id"));
    return id.isString() ? id.toString() : QString();
}

TabInfo SessionTabPage::makeTab(const QString &key, const QString &label, QWidget *page) const
{
    TabInfo tab;
    tab.key = key;
    tab.label = label;
    tab.selectedIcon = m_kind.selectedIcon;
    tab.unselectedIcon = m_kind.unselectedIcon;
    tab.closable = true;
    QPointer<DesktopTabController> controller(m_controller);
    // The tab is looked up by its key at the time of the click, because an index taken now would
    // shift when other tabs close.
    tab.onCloseButton = [controller, key] {
        if (controller)
            controller->closeBy(key);
    };
    tab.page = page;
    return tab;
}

void SessionTabPage::addTab(const QJsonObject &params)
{
    const QString peer = peerIdOf(params);
    if (peer.isEmpty()) {
        debugPrint(m_kind.logTag + QStringLiteral(" no peer id to open a tab for"));
        return;
    }
    // For a peer that already has a tab no page is built, and the rest of params is dropped.
    if (m_controller->widget(peer)) {
        m_controller->jumpToByKey(peer);
        return;
    }
    m_controller->add(makeTab(peer, peer, makePage(params)));
}

QCoro::Task<std::optional<QVariant>> SessionTabPage::handleKindMethod(int, const QString &,
                                                                      const QVariant &)
{
    // Only nullopt means "not mine". An optional that holds a null QVariant counts as an answer
    // and ends handleMethod there.
    co_return std::nullopt;
}

QCoro::Task<QVariant> SessionTabPage::handleMethod(int fromWindowId, QString method,
                                                   QVariant argument)
{
    const QString text = argument.toString();
    // An argument that is not a JSON object leaves doc.object() empty, so a call to add a tab then
    // finds no id and adds nothing.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    const QString shown =
        doc.isObject()
            ? QString::fromUtf8(QJsonDocument(redactJson(doc.object())).toJson(QJsonDocument::Compact))
            : text;
    QString line = QStringLiteral("%1 call %2 with args %3 from window %4")
                       .arg(m_kind.logTag, method, shown)
                       .arg(fromWindowId);
    if (m_kind.logOwnWindow)
        line += QStringLiteral(" to ") + QString::number(m_context.windowId());
    debugPrint(line);

    QPointer<SessionTabPage> self(this);
    // method and argument live in this coroutine's frame, so the references stay valid while the
    // kind's method is suspended.
    std::optional<QVariant> own = co_await handleKindMethod(fromWindowId, method, argument);
    if (!self || own)
        co_return own.value_or(QVariant());
    if (method == m_kind.newTabMethod) {
        co_await windowOnTop(m_context, m_context.windowId());
        if (!self)
            co_return QVariant();
        addTab(doc.object());
    } else if (method == u"onDestroy") {
        m_controller->clear();
    } else if (method == u"rebuild") {
        reloadCurrentWindow(m_context);
    }
    co_return QVariant();
}

QCoro::Task<bool> SessionTabPage::onWindowClose()
{
    QPointer<SessionTabPage> self(this);
    bool close = true;
    // With one tab, or without a bind, the window closes unasked and the option is not even read.
    // With two tabs, a bind and the option on, the dialog decides.
    if (m_kind.confirmClose && m_controller->length() >= 2 && m_context.hasBind() &&
        mainGetLocalBoolOptionSync(m_context, QStringLiteral("enable-confirm-closing-tabs"))) {
        close = co_await closeConfirmDialog(m_context);
        // The page went while the dialog was open: the user's answer still stands, but there is no
        // controller left to clear.
        if (!self)
            co_return close;
    }
    if (close)
        m_controller->clear();
    co_return close;
}

} // namespace kv
