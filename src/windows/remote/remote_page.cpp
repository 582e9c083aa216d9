#include "windows/remote/remote_page.h"

#include "generated_bridge.h"
#include "models/session/canvas_model.h"
#include "models/session/chat_model.h"
#include "models/session/cursor_model.h"
#include "models/session/desktop_render_texture.h"
#include "models/session/image_model.h"
#include "models/session/input_model.h"
#include "models/session/model.h"
#include "models/session/privacy_toggle.h"
#include "models/session/session_status_models.h"
#include "models/session/shared_state.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "platform/custom_cursor.h"
#include "platform/wake_lock.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/chat/chat_page.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/overlay.h"
#include "windows/remote/remote_image_view.h"
#include "windows/remote/remote_overlays.h"
#include "windows/remote/toolbar_state.h"
#include "windows/shared/tab_controller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace kv {

namespace {

const QString kZoomCursorOption = QStringLiteral("zoom-cursor");

// Who made a peer's shared states last: a later page of the same peer takes them over, and
// an earlier page's disposal then leaves them.
struct PageStatesOwner {
    std::weak_ptr<void> token;
};

// The sessions of the window's pages, also while their disposal waits for the core: they go
// at the latest with the window's registry, while the window and its bridge still stand
// (nothing of theirs may run after the window).
struct PageSessions {
    QList<QPointer<FFI>> sessions;
    ~PageSessions()
    {
        for (const QPointer<FFI> &ffi : std::as_const(sessions))
            delete ffi.data();
    }
    void keep(FFI *ffi)
    {
        sessions.removeAll(nullptr);
        sessions.append(ffi);
    }
};

struct CloseMaps {
    CloseSessionOnDispose remote;
    CloseSessionOnDispose camera;
};

// The page disposals still waiting for the core, and whether the run is ending (the event
// loop quit, so no timer fires any more and nothing that waits for one may start). Truly
// one per process: the run is the process's.
int &pendingDisposals()
{
    static int pending = 0;
    return pending;
}

struct PendingDisposal {
    PendingDisposal() { ++pendingDisposals(); }
    ~PendingDisposal() { --pendingDisposals(); }
    PendingDisposal(const PendingDisposal &) = delete;
    PendingDisposal &operator=(const PendingDisposal &) = delete;
};

bool runEnding()
{
    static bool ending = false;
    static bool watching = false;
    if (!watching && QCoreApplication::instance()) {
        watching = true;
        // Sessions that are closing finish first (a moment at most), so that nothing of
        // theirs is left waiting when the loop stops.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            QDeadlineTimer deadline(1500);
            while (pendingDisposals() > 0 && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ending = true;
        });
    }
    return ending;
}

QString holderOf(const QUuid &sessionId)
{
    return sessionId.toString(QUuid::WithoutBraces);
}

// The part of a page's disposal that waits for the core: the session closes (or stays open
// for the window that took the tab over), its dialogs go, the display may sleep, and the
// registrations the page made are removed.
QCoro::Task<> finishDisposal(QPointer<WindowContext> context, std::shared_ptr<FFI> ffi,
                             QString peerId, bool closeSession, std::weak_ptr<void> token)
{
    const PendingDisposal pending;
    QPointer<FFI> alive(ffi.get());
    const QString holder = holderOf(ffi->sessionId());
    // The textures are released while the session closes (not once the run ends: their
    // release waits a moment for the core, and no moment comes then).
    std::optional<QCoro::Task<>> textures;
    if (!runEnding())
        textures.emplace(ffi->textureModel().onRemotePageDispose(closeSession));
    co_await ffi->close(closeSession);
    if (textures)
        co_await *textures;
    WakeLock::instance().disable(holder);
    if (!alive || !context)
        co_return;
    ffi->dialogManager().dismissAll();
    SharedRegistry &registry = context->registry();
    if (registry.find<FFI>(peerId) == ffi.get())
        registry.remove<FFI>(peerId);
    PageStatesOwner *owner = registry.find<PageStatesOwner>(peerId);
    if (owner && !owner->token.owner_before(token) && !token.owner_before(owner->token)) {
        removeSharedStates(registry, peerId);
        registry.remove<PageStatesOwner>(peerId);
    }
}

std::optional<int> intOf(const QJsonValue &value)
{
    return value.isDouble() ? std::optional<int>(value.toInt()) : std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------------------

RemotePageHooks *RemotePageHooks::of(WindowContext &context)
{
    return context.registry().find<RemotePageHooks>();
}

RemotePageHooks &RemotePageHooks::install(WindowContext &context)
{
    if (RemotePageHooks *hooks = of(context))
        return *hooks;
    return context.registry().put(std::make_shared<RemotePageHooks>());
}

bool RemotePage::Params::fromArguments(const QJsonObject &arguments, Params &params,
                                       QString *error)
{
    params = Params();
    params.id = arguments.value(QStringLiteral("id")).toString();
    const QJsonValue session = arguments.value(QStringLiteral("session_id"));
    if (!session.isUndefined() && !session.isNull()) {
        const QUuid uuid = QUuid::fromString(session.toString().trimmed());
        if (!session.isString() || uuid.isNull()) {
            if (error)
                *error = QStringLiteral("Invalid UUID string: ") + session.toVariant().toString();
            return false;
        }
        params.sessionId = uuid;
    }
    params.tabWindowId = intOf(arguments.value(QStringLiteral("tab_window_id")));
    params.display = intOf(arguments.value(QStringLiteral("display")));
    const QJsonValue displays = arguments.value(QStringLiteral("displays"));
    if (displays.isArray()) {
        QList<int> list;
        for (const QJsonValue &display : displays.toArray())
            if (display.isDouble())
                list.append(display.toInt());
        params.displays = list;
    }
    params.password = arguments.value(QStringLiteral("password")).toString();
    params.switchUuid = arguments.value(QStringLiteral("switch_uuid")).toString();
    if (arguments.value(QStringLiteral("connToken")).isString())
        params.connToken = arguments.value(QStringLiteral("connToken")).toString();
    params.forceRelay = arguments.value(QStringLiteral("forceRelay")).toBool();
    params.isSharedPassword = arguments.value(QStringLiteral("isSharedPassword")).toBool();
    return true;
}

CloseSessionOnDispose &RemotePage::closeSessionOnDispose(WindowContext &context, Kind kind)
{
    CloseMaps *maps = context.registry().find<CloseMaps>();
    if (!maps)
        maps = &context.registry().put(std::make_shared<CloseMaps>(), {}, true);
    return kind == Kind::camera ? maps->camera : maps->remote;
}

RemotePage::RemotePage(WindowContext &context, Params params,
                       std::shared_ptr<ToolbarState> toolbarState,
                       DesktopTabController *tabController, QWidget *parent)
    : RemotePage(context, Kind::remote, std::move(params), std::move(toolbarState), tabController,
                 parent)
{}

RemotePage::RemotePage(WindowContext &context, Kind kind, Params params,
                       std::shared_ptr<ToolbarState> toolbarState,
                       DesktopTabController *tabController, QWidget *parent)
    : QWidget(parent), m_context(context), m_kind(kind), m_params(std::move(params)),
      m_toolbarState(std::move(toolbarState)), m_tabController(tabController)
{
    setObjectName(isCamera() ? QStringLiteral("viewCameraPage") : QStringLiteral("remotePage"));
    runEnding(); // starts watching for the end of the run
    // Creating a page makes (or resets) the peer's shared states; this page owns them until
    // a later page of the peer takes them over.
    SharedRegistry &registry = context.registry();
    initSharedStates(registry, m_params.id);
    m_sharedStatesToken = std::make_shared<int>(0);
    registry.put(std::make_shared<PageStatesOwner>(PageStatesOwner{m_sharedStatesToken}),
                 m_params.id);

    // The black backdrop under the image.
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("remoteBody"));
    m_body->setAutoFillBackground(true);
    QPalette palette = m_body->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_body->setPalette(palette);

    initState();

    m_qualityMonitor = new QualityMonitor(m_ffi->qualityMonitorModel(), this);
    connect(&m_ffi->qualityMonitorModel(), &QualityMonitorModel::changed, this,
            &RemotePage::layoutLayers);
    m_blockingLayer = new BlockableOverlayLayer(this);
    m_blockingLayer->follow(m_overlayState);
    followMiddleBlocked();
    m_notifiers.push_back(m_ffi->dialogManager().mobileActionsOverlayVisible.addNotifier(
        [this] { updateMobileActions(); }));
    connect(&m_ffi->canvasModel(), &CanvasModel::changed, this, [this] {
        if (m_mobileActions)
            updateMobileActions();
    });
    if (RemotePageHooks *hooks = RemotePageHooks::of(context); hooks && hooks->toolbar)
        if (QWidget *toolbar = hooks->toolbar(*this))
            setToolbar(toolbar);
    layoutLayers();
}

ViewCameraPage::ViewCameraPage(WindowContext &context, Params params,
                               std::shared_ptr<ToolbarState> toolbarState,
                               DesktopTabController *tabController, QWidget *parent)
    : RemotePage(context, Kind::camera, std::move(params), std::move(toolbarState), tabController,
                 parent)
{}

QUuid RemotePage::sessionId() const
{
    return m_ffi->sessionId();
}

void RemotePage::initState()
{
    WindowContext &context = m_context;
    SharedRegistry &registry = context.registry();
    const QString peer = m_params.id;

    // 1. The session, registered under the peer id.
    auto *session = new FFI(context, m_params.sessionId);
    PageSessions *kept = registry.find<PageSessions>();
    if (!kept)
        kept = &registry.put(std::make_shared<PageSessions>(), {}, true);
    kept->keep(session);
    m_ffi = std::shared_ptr<FFI>(session, [guard = QPointer<FFI>(session)](FFI *) {
        // The last holder may let go inside one of the session's own calls; the window's
        // registry may have deleted it already.
        if (guard)
            guard->deleteLater();
    });
    registry.put<FFI>(m_ffi, peer);
    FFI &ffi = *m_ffi;
    m_overlayState = std::make_shared<BlockableOverlayState>(this);

    // 2. At the first frame the recording state is read from the core.
    QPointer<FFI> weakFfi(&ffi);
    ffi.imageModel().callbacksOnFirstImage.append([weakFfi](const QString &) {
        if (!weakFfi)
            return;
        try {
            weakFfi->recordingModel().updateStatus(
                weakFfi->context().bind().sessionGetIsRecording(weakFfi->sessionId()));
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to read the recording state: ") +
                       QString::fromUtf8(e.what()));
        }
    });

    // 3. Start (or attach to the session another window holds).
    SessionStartOptions options;
    options.password = m_params.password;
    options.isSharedPassword = m_params.isSharedPassword;
    options.forceRelay = m_params.forceRelay;
    options.tabWindowId = m_params.tabWindowId;
    options.display = m_params.display;
    options.displays = m_params.displays;
    if (isCamera()) {
        options.isViewCamera = true;
        options.connToken = m_params.connToken;
    } else {
        options.switchUuid = m_params.switchUuid;
    }
    ffi.start(peer, options);

    // 5. The display stays awake while this session is shown.
    WakeLock::instance().enable(holderOf(ffi.sessionId()));
    // 6. Unhandled global events of the window go to this session.
    ffi.ffiModel().updateEventListener(ffi.sessionId(), peer);
    // 7-9.
    if (context.hasBind())
        startTask(context.bind().pluginSyncUi(QStringLiteral("remote")),
                  QStringLiteral("Failed to sync the plugins' UI: "));
    startTask(ffi.qualityMonitorModel().checkShowQualityMonitor(ffi.sessionId()),
              QStringLiteral("Failed to read the quality monitor's state: "));
    ffi.dialogManager().loadMobileActionsOverlayVisible();
    // 11. The window's focus, full-screen and minimise events.
    watchWindow(true);
    // 12. The session's dialogs are drawn into this page.
    BlockableOverlayState::applyFfi(m_overlayState, ffi);
    // The floating chat window comes and goes with the session's chat model.
    ChatModel &chat = ffi.chatModel();
    connect(&chat, &ChatModel::chatOverlayShowRequested, this, [this](QPointF position) {
        if (!m_ffi)
            return;
        // The position is given in the window's coordinates.
        const QPointF local = position - QPointF(mapTo(window(), QPoint(0, 0)));
        showChatWindow(new ChatPage(m_context, m_ffi->chatModel()), local);
    });
    connect(&chat, &ChatModel::chatOverlayHideRequested, this, &RemotePage::hideChatWindow);

    // The image view comes with the peer's information; dialogs are cleared when the first
    // image came, once (not on every repaint).
    auto onInfo = [this] {
        if (m_ffi->ffiModel().peerInfo().isSet.value())
            buildImageView();
    };
    m_notifiers.push_back(ffi.ffiModel().peerInfo().isSet.addNotifier(onInfo));
    m_notifiers.push_back(ffi.ffiModel().waitForFirstImage.addNotifier([this] {
        if (!m_ffi->ffiModel().waitForFirstImage.value())
            onFirstImage();
    }));
    connect(&ffi.ffiModel(), &FfiModel::changed, this, [this] {
        if (m_ffi->ffiModel().peerInfo().isSet.value())
            buildImageView();
        updateMouseCursor();
    });

    // The steps after the page's first frame is on screen, in order: 4, 10, 13.
    QPointer<RemotePage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->afterFirstFrame();
    });
}

void RemotePage::afterFirstFrame()
{
    FFI &ffi = *m_ffi;
    // 4. "Connecting..." until the session's own dialogs take over; cancelling closes the tab.
    // A session that got its peer's information already is past it, and one whose dialogs
    // already tell the user something (the core refused the session) is beyond it.
    if (!ffi.closed() && !ffi.ffiModel().peerInfo().isSet.value() &&
        ffi.dialogManager().tags().isEmpty()) {
        WindowContext *context = &m_context;
        QPointer<WindowContext> alive(context);
        ffi.dialogManager().showLoading(translate(m_context, QStringLiteral("Connecting...")),
                                        [alive] {
                                            if (alive)
                                                closeConnection(*alive);
                                        });
    }
    // 10. The cursor toggles of the session.
    if (!isCamera() && m_context.hasBind()) {
        SharedRegistry &registry = m_context.registry();
        try {
            const bool show = m_context.bind().sessionGetToggleOptionSync(
                ffi.sessionId(), QStringLiteral("show-remote-cursor"));
            const bool zoom =
                m_context.bind().sessionGetToggleOptionSync(ffi.sessionId(), kZoomCursorOption);
            if (auto *state = registry.find<ShowRemoteCursorState>(
                    ShowRemoteCursorState::tag(m_params.id)))
                state->value = show;
            if (auto *state = registry.find<PeerBoolOption>(
                    PeerBoolOption::tag(m_params.id, kZoomCursorOption)))
                state->value = zoom;
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to read the cursor options: ") +
                       QString::fromUtf8(e.what()));
        }
    }
    // 13. The tab window's selection handler.
    if (m_tabController && m_tabController->onSelected)
        m_tabController->onSelected(m_params.id);
}

RemotePage::~RemotePage()
{
    m_notifiers.clear();
    FFI &ffi = *m_ffi;
    CloseSessionOnDispose &map = closeSessionOnDispose(m_context, m_kind);
    const bool closeSession = map.contains(m_params.id) ? map.take(m_params.id) : true;
    debugPrint((isCamera() ? QStringLiteral("VIEW CAMERA PAGE dispose session ")
                           : QStringLiteral("REMOTE PAGE dispose session ")) +
               holderOf(ffi.sessionId()) + u' ' + m_params.id);
    if (closeSession)
        ffi.inputModel().enterOrLeave(false);
    watchWindow(false);
    ffi.dialogManager().hideMobileActionsOverlay(false);
    ffi.imageModel().disposeImage();
    ffi.cursorModel().disposeImages();
    // The view lets go of the session before the session goes.
    delete m_imageView;
    m_imageView = nullptr;
    ffi.dialogManager().setOverlayState({});
    startTask(finishDisposal(QPointer<WindowContext>(&m_context), m_ffi, m_params.id,
                             closeSession, m_sharedStatesToken),
              QStringLiteral("Failed to close the session: "));
}

// ---------------------------------------------------------------------------------------
// The image

void RemotePage::buildImageView()
{
    if (m_imageView || !m_ffi->ffiModel().peerInfo().isSet.value())
        return;
    FFI &ffi = *m_ffi;
    m_imageView = new RemoteImageView(ffi, m_body);
    m_imageView->setObjectName(QStringLiteral("remoteImage"));
    m_imageView->setGeometry(m_body->rect());
    if (isCamera()) {
        // The camera shows no remote cursor, and the pointer keeps the system's cursor.
        m_imageView->paintsCursor = [] { return false; };
        m_imageView->captureCameraInput();
    } else {
        QPointer<RemotePage> self(this);
        m_imageView->paintsCursor = [self] { return self && self->remoteCursorPainted(); };
        m_imageView->zoomCursor = [self] {
            if (!self)
                return false;
            auto *zoom = self->m_context.registry().find<PeerBoolOption>(
                PeerBoolOption::tag(self->m_params.id, kZoomCursorOption));
            return zoom && zoom->value.value();
        };
        m_imageView->captureRemoteInput();
        SharedRegistry &registry = m_context.registry();
        auto repaint = [self] {
            if (self) {
                self->updateMouseCursor();
                if (self->m_imageView)
                    self->m_imageView->update();
            }
        };
        if (auto *state =
                registry.find<ShowRemoteCursorState>(ShowRemoteCursorState::tag(m_params.id)))
            m_notifiers.push_back(state->value.addNotifier(repaint));
        if (auto *state =
                registry.find<RemoteCursorMovedState>(RemoteCursorMovedState::tag(m_params.id)))
            m_notifiers.push_back(state->value.addNotifier(repaint));
        if (auto *state =
                registry.find<KeyboardEnabledState>(KeyboardEnabledState::tag(m_params.id)))
            m_notifiers.push_back(state->value.addNotifier(repaint));
        if (auto *state = registry.find<PeerBoolOption>(
                PeerBoolOption::tag(m_params.id, kZoomCursorOption)))
            m_notifiers.push_back(state->value.addNotifier(repaint));
        connect(&ffi.cursorModel(), &CursorModel::changed, this, &RemotePage::updateMouseCursor);
        connect(&ffi.canvasModel(), &CanvasModel::changed, this, &RemotePage::updateMouseCursor);
    }
    connect(m_imageView, &RemoteImageView::pointerEntered, this, &RemotePage::enterView);
    connect(m_imageView, &RemoteImageView::pointerLeft, this, &RemotePage::leaveView);
    if (m_toolbarState)
        startTask(m_toolbarState->initShow(ffi.sessionId()),
                  QStringLiteral("Failed to read the toolbar's state: "));
    ffi.textureModel().updateCurrentDisplay(ffi.ffiModel().peerInfo().currentDisplay);
    m_imageView->show();
    keepLayerOrder();
    if (RemotePageHooks *hooks = RemotePageHooks::of(m_context); hooks && hooks->imageInput)
        hooks->imageInput(*this, *m_imageView);
    // The view style follows the new view's size on a later turn.
    QPointer<FFI> weak(&ffi);
    QTimer::singleShot(0, this, [weak] {
        if (weak)
            startTask(weak->canvasModel().updateViewStyle(),
                      QStringLiteral("Failed to update the view style: "));
    });
    updateMouseCursor();
    emit imageViewCreated(m_imageView);
}

void RemotePage::onFirstImage()
{
    if (!m_ffi->ffiModel().peerInfo().isSet.value())
        return;
    // The first image replaced the connecting dialogs (the session dismissed them once); the
    // page's overlay starts anew for the dialogs and chat window from now on. Within the
    // first seconds after a privacy-mode toggle both stay as they are.
    if (privacyToggleSettled(m_context))
        renewOverlayState();
    updateMobileActions();
}

void RemotePage::updateMobileActions()
{
    FFI &ffi = *m_ffi;
    const bool shown = ffi.ffiModel().isPeerAndroid() &&
                       !ffi.ffiModel().waitForFirstImage.value() &&
                       ffi.dialogManager().mobileActionsOverlayVisible.value();
    if (!shown) {
        delete m_mobileActions.data();
        return;
    }
    // Placed in the page as laid out: not before it is shown.
    if (!isVisible() || width() <= 0 || height() <= 0)
        return;
    const double scale = mobileActionsScale(ffi.canvasModel().scale);
    if (m_mobileActions && std::abs(m_mobileActions->scale() - scale) < 1e-9) {
        DraggablePositions::of(m_context).mobile.tryAdjust(200, 45, scale);
        m_mobileActions->place();
        return;
    }
    delete m_mobileActions.data();
    DraggableKeyPosition &position = DraggablePositions::of(m_context).mobile;
    if (position.isInvalid())
        position.update(QPointF((width() - 200 * scale) / 2, height() - 125 * scale));
    else
        position.tryAdjust(200, 45, scale);
    QPointer<FFI> weak(&ffi);
    auto tap = [weak](QCoro::Task<> (InputModel::*action)()) {
        return [weak, action] {
            if (weak)
                startTask((weak->inputModel().*action)(),
                          QStringLiteral("Failed to send the mobile action: "));
        };
    };
    m_mobileActions = new DraggableMobileActions(
        position, scale, tap(&InputModel::onMobileBack), tap(&InputModel::onMobileHome),
        tap(&InputModel::onMobileApps),
        [weak] {
            if (weak)
                weak->dialogManager().setMobileActionsOverlayVisible(false);
        },
        this);
    m_mobileActions->show();
    keepLayerOrder();
}

void RemotePage::showChatWindow(QWidget *chatPage, QPointF initial)
{
    hideChatWindow();
    QPointer<RemotePage> self(this);
    m_chatWindow = new DraggableChatWindow(
        m_context, initial, chatPage,
        [self] {
            if (!self)
                return;
            // The model forgets the window too, so the next toggle shows it again.
            if (self->m_ffi && !self->m_ffi->chatModel().isChatOverlayHide())
                self->m_ffi->chatModel().hideChatWindowOverlay();
            else
                self->hideChatWindow();
        },
        this);
    m_chatWindow->onMoved = [self](QPointF position) {
        if (self && self->m_ffi)
            self->m_ffi->chatModel().setChatWindowPosition(position);
    };
    m_chatWindow->installEventFilter(this);
    m_chatWindow->show();
    m_overlayState->setMiddleBlocked(true);
    keepLayerOrder();
}

void RemotePage::hideChatWindow()
{
    if (!m_chatWindow)
        return;
    m_chatWindow->deleteLater();
    m_chatWindow->hide();
    m_chatWindow = nullptr;
    m_overlayState->setMiddleBlocked(false);
}

void RemotePage::followMiddleBlocked()
{
    // The chat loses its focus whenever the image is no longer blocked.
    m_middleBlockedNotifier = m_overlayState->middleBlocked.addNotifier([this] {
        if (m_chatWindow)
            m_chatWindow->focused = m_overlayState->middleBlocked.value();
        keepLayerOrder();
    });
}

void RemotePage::renewOverlayState()
{
    m_overlayState = std::make_shared<BlockableOverlayState>(this);
    BlockableOverlayState::applyFfi(m_overlayState, *m_ffi);
    if (m_blockingLayer)
        m_blockingLayer->follow(m_overlayState);
    followMiddleBlocked();
    if (m_chatWindow)
        m_overlayState->setMiddleBlocked(true);
}

bool RemotePage::remoteCursorPainted() const
{
    if (m_ffi->canvasModel().cursorEmbedded())
        return false;
    SharedRegistry &registry = m_context.registry();
    auto *show = registry.find<ShowRemoteCursorState>(ShowRemoteCursorState::tag(m_params.id));
    auto *moved = registry.find<RemoteCursorMovedState>(RemoteCursorMovedState::tag(m_params.id));
    return show && moved && show->value.value() && moved->value.value();
}

void RemotePage::updateMouseCursor()
{
    if (!m_imageView || isCamera())
        return;
    FFI &ffi = *m_ffi;
    if (!cursorOverImage.value()) {
        m_imageView->unsetCursor();
        return;
    }
    CanvasModel &canvas = ffi.canvasModel();
    if (canvas.cursorEmbedded()) {
        m_imageView->setCursor(Qt::BlankCursor);
        return;
    }
    SharedRegistry &registry = m_context.registry();
    auto *keyboard = registry.find<KeyboardEnabledState>(KeyboardEnabledState::tag(m_params.id));
    auto *moved = registry.find<RemoteCursorMovedState>(RemoteCursorMovedState::tag(m_params.id));
    auto *zoom =
        registry.find<PeerBoolOption>(PeerBoolOption::tag(m_params.id, kZoomCursorOption));
    const double scale = (zoom && zoom->value.value()) || canvas.viewStyle.style == u"original"
                             ? canvas.scale
                             : 1.0;
    CursorModel &cursor = ffi.cursorModel();
    if (!keyboard || keyboard->value.value()) {
        if (moved && moved->value.value()) {
            m_imageView->setCursor(Qt::BlankCursor);
            return;
        }
        CursorData fallback = preDefaultCursor().cache();
        fallback.peerId = m_params.id;
        CursorData *data = cursor.cache ? cursor.cache.get() : &fallback;
        m_imageView->setCursor(buildCursorOfCache(m_context, cursor.cacheKeys, data, scale));
    } else {
        CursorData forbidden = preForbiddenCursor().cache();
        forbidden.peerId = m_params.id;
        m_imageView->setCursor(buildCursorOfCache(m_context, cursor.cacheKeys, &forbidden, scale));
    }
}

void RemotePage::enterView()
{
    cursorOverImage = true;
    if (m_imageHoverHandler) {
        try {
            m_imageHoverHandler(true);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("The image hover handler failed: ") +
                       QString::fromUtf8(e.what()));
        }
    }
    if (m_context.hasBind())
        startTask(m_context.bind().hostStopSystemKeyPropagate(false),
                  QStringLiteral("Failed to stop the system keys: "));
    updateMouseCursor();
}

void RemotePage::leaveView(QPointF)
{
    cursorOverImage = false;
    if (m_imageHoverHandler) {
        try {
            m_imageHoverHandler(false);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("The image hover handler failed: ") +
                       QString::fromUtf8(e.what()));
        }
    }
    if (m_context.hasBind())
        startTask(m_context.bind().hostStopSystemKeyPropagate(true),
                  QStringLiteral("Failed to let the system keys through: "));
    updateMouseCursor();
}

void RemotePage::setImageHoverCallback(quintptr key, std::function<void(bool)> handler)
{
    m_imageHoverKey = key;
    m_imageHoverHandler = std::move(handler);
}

void RemotePage::clearImageHoverCallback(quintptr key)
{
    if (m_imageHoverKey == key) {
        m_imageHoverKey.reset();
        m_imageHoverHandler = {};
    }
}

// ---------------------------------------------------------------------------------------
// Layers

void RemotePage::setToolbar(QWidget *toolbar)
{
    if (m_toolbar == toolbar)
        return;
    if (m_toolbar)
        m_toolbar->deleteLater();
    m_toolbar = toolbar;
    if (toolbar) {
        toolbar->setParent(this);
        toolbar->show();
    }
    keepLayerOrder();
}

void RemotePage::keepLayerOrder()
{
    // Bottom to top: the image, the quality monitor, the toolbar, the blocking layer, and
    // the dialogs (children the dialog manager adds later stay above all these).
    m_body->lower();
    QList<QWidget *> dialogs;
    for (QObject *child : children())
        if (auto *widget = qobject_cast<OverlayEntry *>(child))
            dialogs << widget;
    if (m_qualityMonitor)
        m_qualityMonitor->raise();
    if (m_mobileActions)
        m_mobileActions->raise();
    if (m_toolbar)
        m_toolbar->raise();
    if (m_blockingLayer && m_overlayState && m_overlayState->middleBlocked.value())
        m_blockingLayer->raise();
    if (m_chatWindow)
        m_chatWindow->raise();
    for (QWidget *dialog : dialogs)
        dialog->raise();
}

void RemotePage::layoutLayers()
{
    m_body->setGeometry(rect());
    if (m_imageView)
        m_imageView->setGeometry(m_body->rect());
    if (m_qualityMonitor) {
        const QSize size = m_qualityMonitor->sizeHint();
        m_qualityMonitor->setGeometry(width() - 10 - size.width(), 10, size.width(),
                                      size.height());
    }
}

void RemotePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
    updateMobileActions();
}

void RemotePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateMobileActions();
}

// ---------------------------------------------------------------------------------------
// Window events

void RemotePage::watchWindow(bool on)
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = on ? m_context.rootWidget() : nullptr;
    if (m_watchedWindow)
        m_watchedWindow->installEventFilter(this);
}

bool RemotePage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_chatWindow && event->type() == QEvent::MouseButtonPress) {
        m_overlayState->setMiddleBlocked(true);
        m_chatWindow->focused = true;
    }
    if (watched != m_watchedWindow || !m_ffi)
        return false;
    const QString holder = holderOf(m_ffi->sessionId());
    switch (event->type()) {
    case QEvent::WindowActivate:
        m_context.stateGlobal().isFocused = true;
        break;
    case QEvent::WindowDeactivate:
        m_context.stateGlobal().isFocused = false;
        break;
    case QEvent::WindowStateChange: {
        auto *change = static_cast<QWindowStateChangeEvent *>(event);
        const Qt::WindowStates before = change->oldState();
        const Qt::WindowStates now = m_watchedWindow->windowState();
        if ((before ^ now) & Qt::WindowFullScreen)
            m_context.stateGlobal().setFullscreen(now & Qt::WindowFullScreen, false);
        if (now & Qt::WindowMinimized)
            WakeLock::instance().disable(holder);
        else if (before & Qt::WindowMinimized || now & Qt::WindowMaximized ||
                 (before & Qt::WindowMaximized))
            WakeLock::instance().enable(holder);
        break;
    }
    default:
        break;
    }
    return false;
}

FFI *sessionOfPage(QWidget *page, bool isCamera)
{
    auto *remote = qobject_cast<RemotePage *>(page);
    if (!remote || remote->isCamera() != isCamera)
        return nullptr;
    return &remote->ffi();
}

} // namespace kv
