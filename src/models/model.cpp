/*
 * Builds a session's object with its models and runs two flows on it, events and reconnecting.
 * Events from the window's callback enter handleEvent, which announces them and passes links on to
 * onUrlSchemeReceived. A message box with retry arms a delayed reconnect, and the box's own
 * reconnect option leads to the same call. The pending timer and the doubling delay are the state
 * these calls share. Callbacks that may outlive their objects hold QPointers and check them before
 * use.
 */
#include "models/model.h"

#include "app.h"
#include "common/uni_links.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "generated_bridge.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/native_model.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "models/server_model.h"
#include "models/user_model.h"
#include "utils/debug_log.h"
#include "window_context.h"

#include <QTimer>

namespace kv {

namespace {

// The bool's value is never read; its lifetime is the switch. The timer holds only a weak
// reference, so once the caller drops the returned handle the timer still fires but run is
// skipped. A caller that ignores the handle therefore cancels the call at once.
std::shared_ptr<void> scheduleOnTimer(std::chrono::milliseconds delay, std::function<void()> run)
{
    auto pending = std::make_shared<bool>(true);
    QTimer::singleShot(delay, [alive = std::weak_ptr<bool>(pending), run] {
        if (alive.lock())
            run();
    });
    return pending;
}

} // namespace

FfiModel::FfiModel(WindowContext &context, FFI &parent)
    : QObject(&parent), m_context(context), m_parent(&parent), m_schedule(&scheduleOnTimer)
{}

void FfiModel::showMsgBox(const QUuid &sessionId, const QString &type, const QString &title,
                          const QString &text, const QString &link, bool retry,
                          OverlayDialogManager &dialogManager, std::optional<bool> hasCancel)
{
    QPointer<FfiModel> self(this);
    MsgBoxOptions options;
    options.hasCancel = hasCancel;
    if (retry) {
        options.reconnect = [self](OverlayDialogManager &manager, const QUuid &session,
                                   bool forceRelay) {
            if (self)
                self->reconnect(manager, session, forceRelay);
        };
        // Read before the delay is doubled below, so the box is given the same time the timer
        // waits: 1 s for the first retry, then 2, then 4.
        options.reconnectTimeout = int(m_reconnects);
    }
    msgBox(sessionId, type, title, text, link, dialogManager, options);
    m_reconnectTimer.reset();
    if (retry) {
        QPointer<OverlayDialogManager> manager(&dialogManager);
        m_reconnectTimer =
            m_schedule(std::chrono::seconds(m_reconnects), [self, manager, sessionId] {
                if (self && manager)
                    self->reconnect(*manager, sessionId, false);
            });
        m_reconnects *= 2;
    } else {
        m_reconnects = 1;
    }
}

void FfiModel::reconnect(OverlayDialogManager &dialogManager, const QUuid &sessionId,
                         bool forceRelay)
{
    // A reconnect started by hand replaces the automatic one still pending.
    m_reconnectTimer.reset();
    m_context.bind().sessionReconnect(sessionId, forceRelay);
    dialogManager.dismissAll();
    // The dialog's cancel callback can run after this model is gone, so it holds the window
    // context by itself instead of reaching it through this.
    WindowContext &context = m_context;
    QPointer<WindowContext> alive(&context);
    dialogManager.showLoading(translate(context, QStringLiteral("Connecting...")), [alive] {
        if (alive)
            closeConnection(*alive);
    });
}

void closeConnection(WindowContext &context, std::optional<QString> peerId)
{
    if (ConnectionCloser *closer = context.registry().find<ConnectionCloser>()) {
        if (closer->closeBy)
            closer->closeBy(peerId);
    }
}

void FfiModel::updateEventListener(const QUuid &sessionId, const QString &peerId)
{
    Q_UNUSED(sessionId);
    Q_UNUSED(peerId);
    QPointer<FfiModel> self(this);
    m_context.platformFfi().setEventCallback([self](QJsonObject event) -> QCoro::Task<> {
        if (self)
            co_await self->handleEvent(std::move(event));
    });
}

// The event is taken by value because the coroutine may still be suspended when the caller's
// object is gone.
QCoro::Task<> FfiModel::handleEvent(QJsonObject event)
{
    emit eventReceived(event);
    const QString name = event.value(QStringLiteral("name")).toString();
    if (name == u"on_url_scheme_received")
        co_await onUrlSchemeReceived(event);
}

QCoro::Task<> FfiModel::onUrlSchemeReceived(QJsonObject event)
{
    const QString url = event.value(QStringLiteral("url")).toString().trimmed();
    WindowContext &context = m_context;
    if (url.startsWith(context.bind().mainUriPrefixSync()) && handleUriLink(context, {url}))
        co_return;
    if (url == u"close") {
        debugPrint(QStringLiteral("closing all instances"));
        QPointer<WindowContext> alive(&context);
        // Posted to the event loop so that this coroutine finishes before the windows start
        // closing; with the context as receiver, nothing runs if it is destroyed first.
        QTimer::singleShot(0, &context, [alive] {
            if (alive)
                closeAllWindows(*alive);
        });
        co_return;
    }
    // Reached also by a link with the right prefix that handleUriLink did not take.
    co_await windowOnTop(context);
}

FFI::FFI(WindowContext &context, std::optional<QUuid> sessionId, QObject *parent)
    : QObject(parent), m_context(context), m_sessionId(sessionId.value_or(QUuid())),
      m_ffiModel(new FfiModel(context, *this)),
      m_serverModel(new ServerModel(context, *this, this)), m_peerTabModel(new PeerTabModel(this)),
      m_abModel(new AbModel(context, this)), m_groupModel(new GroupModel(context, this)),
      m_userModel(new UserModel(context, this)),
      m_recentPeers(new Peers(context, QStringLiteral("recent peer"),
                              QStringLiteral("load_recent_peers"), {}, this)),
      m_favoritePeers(new Peers(context, QStringLiteral("fav peer"),
                                QStringLiteral("load_fav_peers"), {}, this)),
      m_lanPeers(new Peers(context, QStringLiteral("discovered peer"),
                           QStringLiteral("load_lan_peers"), {}, this)),
      m_dialogManager(new OverlayDialogManager(context, this))
{
    // The user model and the group model refer to each other, so they are linked only once both
    // exist.
    m_userModel->setOtherModels(m_abModel, m_groupModel);
    m_groupModel->setUserModel(m_userModel);
}

FFI::~FFI() = default;

QCoro::Task<bool> FFI::invokeMethod(QString method, QVariant arguments)
{
    co_return co_await m_context.platformFfi().invokeMethod(std::move(method),
                                                            std::move(arguments));
}

} // namespace kv
