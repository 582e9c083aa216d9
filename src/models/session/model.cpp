/*
 * Runs one remote session in a window: it takes the core's stream of events, turns them into calls
 * on the session's models and dialogs, and takes the session down at the end. FFI owns the models
 * and the stream; onStreamItem sorts items into JSON events, frames and textures, and JSON events
 * go through FfiModel::handleEvent to dispatch, which picks a handler by name. The handlers share
 * the PeerInfo record, the flags about the first image, and cachedPeerData, whose fields a replay
 * feeds back in. Much of this runs as coroutines, where an object may be gone after a co_await,
 * hence the QPointer checks.
 */
#include "models/session/model.h"

#include "binding_error.h"
#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/cm/cm_file_model.h"
#include "models/cm/server_model.h"
#include "models/files/file_model.h"
#include "models/peers/peer_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/session/canvas_model.h"
#include "models/session/chat_model.h"
#include "models/session/cursor_model.h"
#include "models/session/desktop_render_texture.h"
#include "models/session/image_model.h"
#include "models/session/input_model.h"
#include "models/session/privacy_toggle.h"
#include "models/session/session_status_models.h"
#include "models/session/session_window_dialogs.h"
#include "models/session/shared_state.h"
#include "models/terminal/terminal_model.h"
#include "models/window/connect.h"
#include "models/window/formatter.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/uni_links.h"
#include "models/window/window_context.h"
#include "models/window/window_control.h"
#include "models/window/window_dialogs.h"
#include "models/window/window_frames.h"
#include "models/window/window_toasts.h"
#include "models/window/window_utils.h"
#include "platform/multi_window_host.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/schedule.h"
#include "utils/shared_utils.h"
#include "utils/start_task.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cmath>
#include <stdexcept>

namespace kv {

namespace {

// Serves as a key as well as a caption: handleMsgBox compares an event's untranslated text with it
// to choose the waiting dialog. With other wording here, an event carrying the present text would
// fall through to the plain message box.
const QString kWaitingForImageText = QStringLiteral("Connected, waiting for image...");

// A text field of an event; a missing one ends the event's handling.
QString requiredText(const QJsonObject &evt, const char *key)
{
    // Under dispatch the throw travels up to handleEvent, which logs it and drops the event. Steps
    // already taken by then are not undone, so read required fields before changing state.
    const QJsonValue value = evt.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        throw std::runtime_error(std::string("the event has no '") + key + "'");
    // Numbers and booleans go through QVariant, so 3 becomes "3" and true becomes "true". An empty
    // string counts as present and is returned as it is.
    return value.isString() ? value.toString() : value.toVariant().toString();
}

// Converts like requiredText but does not throw. An absent or null field gives the fallback, while
// a field holding an empty string is returned empty.
QString textOr(const QJsonObject &evt, const char *key, const QString &fallback = {})
{
    const QJsonValue value = evt.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return fallback;
    return value.isString() ? value.toString() : value.toVariant().toString();
}

// Accepts both the text "true" and a JSON boolean true, since textOr turns the latter into the
// same text. "True", "1", "Y" and an absent field all give false.
bool isTrue(const QJsonObject &evt, const char *key)
{
    return textOr(evt, key) == u"true";
}

// The whole text must be a number within int range: " 3 " gives 3, while "", "3.5" and
// "3000000000" give nullopt. Each caller picks its own fallback or throws.
std::optional<int> parseInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Writes only to a state already registered for the peer. When find returns null the value is
// dropped and no entry is created.
template <typename State, typename V>
void setShared(SharedRegistry &registry, const QString &peerId, const V &value)
{
    if (State *state = registry.find<State>(State::tag(peerId)))
        state->value = value;
}

} // namespace

// ---------------------------------------------------------------------------------------
// FfiModel: construction and clearing

FfiModel::FfiModel(WindowContext &context, FFI &parent)
    : QObject(&parent), SessionState(parent.sessionId()), m_context(context), m_parent(&parent),
      m_schedule(&scheduleOnTimer)
{
    // Other methods dereference m_peerInfo without a check, so a record has to exist from
    // construction on.
    clear();
}

FfiModel::~FfiModel() = default;

// Goes back to having no peer. The peer record is replaced by a new object, not emptied in place,
// and dropping the timer handles cancels what they were waiting for. cachedPeerData, the reconnect
// delay, touchMode and the waiting flags keep their values.
void FfiModel::clear()
{
    m_peerInfo = std::make_shared<PeerInfo>();
    secure.reset();
    direct.reset();
    m_reconnectTimer.reset();
    m_permissions->clear();
    m_waitForImageTimer.reset();
    m_screenshotTimer.reset();
}

// ---------------------------------------------------------------------------------------
// The dispatcher

FfiModel::EventListener FfiModel::startEventListener(const QUuid &sessionId, const QString &peerId)
{
    // The listener holds a weak pointer, so one that outlives the model does nothing. The session
    // and peer ids are bound when it is made and do not follow later changes.
    QPointer<FfiModel> self(this);
    return [self, sessionId, peerId](QJsonObject evt) -> QCoro::Task<> {
        if (self)
            co_await self->handleEvent(std::move(evt), sessionId, peerId);
    };
}

// Hands the listener to the platform bridge, whereas FFI::start keeps its own in m_eventHandler
// for the session stream. FFI::restartEventListener comes this way with an empty peer id.
void FfiModel::updateEventListener(const QUuid &sessionId, const QString &peerId)
{
    m_context.platformFfi().setEventCallback(startEventListener(sessionId, peerId));
}

// Arguments are taken by value because the coroutine can suspend after the caller's objects are
// gone. A standard exception from an awaited handler ends that one event with a log line, and the
// next event is handled as usual.
QCoro::Task<> FfiModel::handleEvent(QJsonObject evt, QUuid sessionId, QString peerId)
{
    // A session whose loop ended, or that was closed, handles nothing more.
    if (m_parent && m_parent->closed())
        co_return;
    try {
        co_await dispatch(std::move(evt), sessionId, peerId);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("[FFI] event handling failed: ") + QString::fromUtf8(e.what()));
    }
}

// Works through one chain of names, of which a single branch runs. The parent and the context are
// copied to locals first, so a branch that has awaited can go on without reading this object's
// members.
QCoro::Task<> FfiModel::dispatch(QJsonObject evt, QUuid s, QString p)
{
    const QString name = evt.value(u"name").toString();
    QPointer<FFI> ffi = m_parent;
    WindowContext &context = m_context;
    auto desktop = [&context] { return context.currentDesktopType; };

    if (name == u"msgbox") {
        handleMsgBox(evt, s);
    } else if (name == u"toast") {
        handleToast(evt);
    } else if (name == u"set_multiple_windows_session") {
        if (ffi) {
            SessionDialogRequest request;
            request.kind = SessionDialogRequest::Kind::windowsSessions;
            request.sessionId = s;
            request.title = translate(context, QStringLiteral("Multiple Windows sessions found"));
            request.text = translate(
                context, QStringLiteral("Please select the session you want to connect to"));
            // The list stays raw text for the dialog to read. If the field is absent this throws
            // before any dialog is shown.
            request.windowsSessions = requiredText(evt, "windows_sessions");
            showSessionDialog(request);
        }
    } else if (name == u"peer_info") {
        // Awaiting here does not hold back later events: onStreamItem starts a task for each one,
        // so another handler can run while this one is suspended.
        co_await handlePeerInfo(evt, p);
    } else if (name == u"sync_peer_info") {
        handleSyncPeerInfo(evt, s, p);
    } else if (name == u"sync_platform_additions") {
        handlePlatformAdditions(evt);
    } else if (name == u"connection_ready") {
        // An absent secure or direct field reads as false, so a connection counts as secure or
        // direct only when the event says so.
        setConnectionType(p, isTrue(evt, "secure"), isTrue(evt, "direct"),
                          textOr(evt, "stream_type"));
    } else if (name == u"switch_display") {
        handleSwitchDisplay(evt, s, p);
    } else if (name == u"cursor_data") {
        updateLastCursorId(evt);
        co_await handleCursorData(evt);
    } else if (name == u"cursor_id") {
        // updateCursorId takes no argument, so the new id has to be on the cursor model before
        // handleCursorId runs. The cursor_data branch keeps the same order.
        updateLastCursorId(evt);
        handleCursorId(evt);
    } else if (name == u"cursor_position") {
        if (ffi)
            co_await ffi->cursorModel().updateCursorPosition(evt, p);
    } else if (name == u"clipboard") {
        // An event without content throws and leaves the clipboard as it was.
        QGuiApplication::clipboard()->setText(requiredText(evt, "content"));
    } else if (name == u"permission") {
        updatePermission(evt, p);
    } else if (name == u"chat_client_mode") {
        if (ffi)
            startTask(ffi->chatModel().receive(ChatModel::clientModeID, textOr(evt, "text")),
                      QStringLiteral("chat: "));
    } else if (name == u"chat_server_mode") {
        if (ffi) {
            // Both an absent id and one that is not a number throw, so no message is filed under a
            // default conversation.
            const std::optional<int> id = parseInt(requiredText(evt, "id"));
            if (!id)
                throw std::runtime_error("the chat event's id is not a number");
            startTask(ffi->chatModel().receive(*id, textOr(evt, "text")), QStringLiteral("chat: "));
        }
    } else if (name == u"terminal_response") {
        // From the session stream, only responses without prepared output arrive here. Those with
        // output are routed in onStreamItem, which returns before starting the dispatcher.
        if (ffi)
            ffi->routeTerminalResponse(evt);
    } else if (name == u"file_dir") {
        if (ffi)
            ffi->fileModel().receiveFileDir(evt);
    } else if (name == u"empty_dirs") {
        if (ffi)
            ffi->fileModel().receiveEmptyDirs(evt);
    } else if (name == u"job_progress") {
        if (ffi)
            ffi->fileModel().jobController().tryUpdateJobProgress(evt);
    } else if (name == u"job_done") {
        if (ffi) {
            if (ffi->fileModel().jobController().jobDone(evt))
                startTask(ffi->fileModel().refreshAll(), QStringLiteral("refreshAll: "));
        }
    } else if (name == u"job_error") {
        if (ffi)
            ffi->fileModel().jobController().jobError(evt);
    } else if (name == u"override_file_confirm") {
        if (ffi)
            ffi->fileModel().postOverrideFileConfirm(evt);
    } else if (name == u"load_last_job") {
        if (ffi)
            ffi->fileModel().jobController().loadLastJob(evt);
    } else if (name == u"update_folder_files") {
        if (ffi)
            ffi->fileModel().jobController().updateFolderFiles(evt);
    } else if (name == u"add_connection") {
        if (ffi)
            ffi->serverModel().addConnection(evt);
    } else if (name == u"on_client_remove") {
        if (ffi)
            ffi->serverModel().onClientRemove(evt);
    } else if (name == u"update_quality_status") {
        if (ffi)
            ffi->qualityMonitorModel().updateQualityStatus(evt);
    } else if (name == u"update_block_input_state") {
        updateBlockInputState(evt, p);
    } else if (name == u"update_privacy_mode") {
        startTask(updatePrivacyMode(s, p), QStringLiteral("updatePrivacyMode: "));
    } else if (name == u"show_elevation") {
        if (ffi)
            ffi->serverModel().setShowElevation(textOr(evt, "show") == u"true");
    } else if (name == u"cancel_msgbox") {
        cancelMsgBox(evt, s);
    } else if (name == u"switch_back") {
        // Read before the sides are switched, so an event without a peer id throws while nothing
        // has changed yet. The connection closes only after the switch call has finished; if that
        // throws, it stays open.
        const QString peer = requiredText(evt, "peer_id");
        co_await context.bind().sessionSwitchSides(s);
        closeConnection(context, peer);
    } else if (name == u"portable_service_running") {
        if (ffi)
            ffi->elevationModel().running = isTrue(evt, "running");
    } else if (name == u"on_url_scheme_received") {
        startTask(onUrlSchemeReceived(evt), QStringLiteral("url scheme: "));
    } else if (name == u"on_voice_call_waiting") {
        if (ffi)
            ffi->chatModel().onVoiceCallWaiting();
    } else if (name == u"on_voice_call_started") {
        if (ffi)
            ffi->chatModel().onVoiceCallStarted();
    } else if (name == u"on_voice_call_closed") {
        if (ffi)
            ffi->chatModel().onVoiceCallClosed();
    } else if (name == u"on_voice_call_incoming") {
        if (ffi)
            ffi->chatModel().onVoiceCallIncoming();
    } else if (name == u"update_voice_call_state") {
        if (ffi)
            ffi->serverModel().updateVoiceCallState(evt);
    } else if (name == u"fingerprint") {
        setShared<FingerprintState>(context.registry(), p, textOr(evt, "fingerprint"));
    } else if (name == u"plugin_manager" || name == u"plugin_event" || name == u"plugin_reload" ||
               name == u"plugin_option") {
        // The sink may keep the callback and ask for a message box later, so the callback holds a
        // weak pointer. The signal below goes out whether or not a sink is registered.
        QPointer<FfiModel> self(this);
        if (PluginEventSink *plugins = context.registry().find<PluginEventSink>())
            plugins->handle(name, evt, [self, s](const QJsonObject &box) {
                if (self)
                    self->handleMsgBox(box, s);
            });
        emit forwardedEvent(name, evt);
    } else if (name == u"sync_peer_hash_password_to_personal_ab") {
        // Only the main window acts on this. Both fields are checked for presence because textOr
        // would turn an absent one into an empty id or hash.
        if (desktop() == DesktopType::main && evt.contains(u"id") && evt.contains(u"hash")) {
            startTask(context.globalFfi().abModel().changePersonalHashPassword(textOr(evt, "id"),
                                                                               textOr(evt, "hash")),
                      QStringLiteral("changePersonalHashPassword: "));
        }
    } else if (name == u"cm_file_transfer_log") {
        context.globalFfi().cmFileModel().onFileTransferLog(evt);
    } else if (name == u"sync_peer_option") {
        co_await handleSyncPeerOption(evt, p);
    } else if (name == u"follow_current_display") {
        handleFollowCurrentDisplay(evt, s, p);
    } else if (name == u"use_texture_render") {
        handleUseTextureRender(evt, s);
    } else if (name == u"selected_files" || name == u"send_emptry_dirs") {
        // Nothing to do.
    } else if (name == u"record_status") {
        if (ffi && (desktop() == DesktopType::remote || desktop() == DesktopType::viewCamera))
            ffi->recordingModel().updateStatus(textOr(evt, "start") == u"true");
    } else if (name == u"printer_request") {
        handlePrinterRequest(evt, s);
    } else if (name == u"screenshot") {
        handleScreenshot(evt, s);
    } else {
        // An unknown name is no error. The signal passes on the name alone, whereas forwardedEvent
        // for plugins carries the event too.
        debugPrint(QStringLiteral("Event is not handled in the fixed branch: ") + name);
        emit unhandledEvent(name);
    }
}

// ---------------------------------------------------------------------------------------
// Print jobs and screenshots

void FfiModel::handlePrinterRequest(const QJsonObject &evt, const QUuid &sessionId)
{
    if (!m_parent)
        return;
    // An absent or non-numeric id becomes 0, and the request is shown all the same.
    const int id = textOr(evt, "id").toInt();
    const QString path = textOr(evt, "path");
    m_parent->sessionDialogs().showPrinterRequest(sessionId, id, path);
}

// Marks a screenshot as under way for at most 30 seconds. The held handle is itself the flag: the
// screenshot event or the timer, whichever comes first, drops it and emits changed. Another call
// replaces the handle and starts the 30 seconds again.
void FfiModel::startScreenshotTimer()
{
    QPointer<FfiModel> self(this);
    m_screenshotTimer = m_schedule(std::chrono::seconds(30), [self] {
        if (!self)
            return;
        // Without this the handle would stay set after the timer had fired, and the screenshot
        // would still count as under way.
        self->m_screenshotTimer.reset();
        emit self->changed();
    });
    emit changed();
}

void FfiModel::handleScreenshot(const QJsonObject &evt, const QUuid &sessionId)
{
    // An answer ends the wait whether it carries a screenshot or an error text, so this comes
    // before the early returns below.
    if (m_screenshotTimer) {
        m_screenshotTimer.reset();
        emit changed();
    }
    const QString msg = textOr(evt, "msg");
    if (!m_parent)
        return;
    if (!msg.isEmpty()) {
        m_parent->sessionDialogs().showMsgBox({sessionId,
                                               QStringLiteral("custom-nook-nocancel-hasclose"),
                                               QStringLiteral("Take screenshot"), msg});
        return;
    }
    // Each screenshot dialog gets a number one higher than the one before. An answer with an error
    // text uses up no number.
    m_parent->sessionDialogs().showScreenshot(sessionId, ++m_screenshotGeneration);
}

// ---------------------------------------------------------------------------------------
// Peer information and displays

bool FfiModel::moreThanOneSession(const QString &peerId)
{
    if (!m_parent)
        return false;
    // The count is asked for this connection's type as well as the peer. A failed query counts as
    // a single session, which lets handlePeerInfo adopt the display named by the peer.
    try {
        return m_context.bind().peerGetSessionsCount(peerId, int32_t(m_parent->connType())) > 1;
    } catch (const std::exception &) {
        return false;
    }
}

// Copies the index into the registry for the rest of the window. Handlers that change
// m_peerInfo->currentDisplay call this too, so that the two agree.
void FfiModel::setCurrentDisplayState(const QString &peerId, int display)
{
    setShared<CurrentDisplayState>(m_context.registry(), peerId, display);
}

// Fills the peer record in stages: plain fields, display index, touch mode, then the work for the
// connection type. isSet and the changed signal come last, so listeners find a complete record.
// With isCache the event is a replay: resolutions are not parsed and the displays are not spread
// over the local screens.
QCoro::Task<> FfiModel::handlePeerInfo(QJsonObject evt, QString peerId, bool isCache)
{
    QPointer<FfiModel> self(this);
    WindowContext &context = m_context;
    QPointer<FFI> ffi = m_parent;
    if (ffi) {
        ffi->chatModel().voiceCallStatus = VoiceCallStatus::notStarted;
        startTask(ffi->inputModel().updateKeyboardMode(), QStringLiteral("keyboard mode: "));
    }
    // The copy kept for replays leaves out the resolutions. handleSyncPeerInfo and
    // handlePlatformAdditions later write newer displays and additions into this same copy, so a
    // replay gives the latest state and not the first one.
    QJsonObject cached = evt;
    cached.remove(u"resolutions");
    cachedPeerData.peerInfo = cached;

    startTask(context.bind().mainLoadRecentPeers(), QStringLiteral("mainLoadRecentPeers: "));
    // Closes what the connecting phase left on screen, such as the loading dialog that reconnect
    // puts up.
    if (ffi)
        ffi->dialogs().dismissAll();

    // Holds the record across the await below. If clear() swaps in a new record meanwhile, the
    // fields set through this pointer still go to the one that was current on entry.
    std::shared_ptr<PeerInfo> info = m_peerInfo;
    info->version = textOr(evt, "version");
    try {
        info->isSupportMultiUiSession = context.bind().isSupportMultiUiSession(info->version);
    } catch (const std::exception &) {
        // A failed check counts as no support, which leaves the peer on the path where one display
        // is current at a time.
        info->isSupportMultiUiSession = false;
    }
    info->username = textOr(evt, "username");
    info->hostname = textOr(evt, "hostname");
    info->platform = textOr(evt, "platform");
    info->sasEnabled = isTrue(evt, "sas_enabled");

    // primaryDisplay is taken only while it is still -1. If the first event says "2" and a later
    // one "0", the primary stays 2, while currentDisplay can move to 0. An unreadable index counts
    // as 0.
    const int d = parseInt(textOr(evt, "current_display")).value_or(0);
    if (info->primaryDisplay == -1)
        info->primaryDisplay = d;
    // With another session open to the same peer, the index named by the peer may belong to that
    // window. This one then keeps its own, such as the index FFI::start took from its options.
    if (!moreThanOneSession(peerId))
        info->currentDisplay = d;
    setCurrentDisplayState(peerId, info->currentDisplay);

    // Touch mode: always for an Android peer; otherwise the local choice, else the peer's.
    if (isPeerAndroid()) {
        touchMode = true;
    } else {
        QString local;
        try {
            local = localOption(context, QStringLiteral("touch-mode"));
        } catch (const std::exception &) {
        }
        if (local.isEmpty()) {
            std::optional<QString> session;
            try {
                session = co_await context.bind().sessionGetOption(m_sessionId,
                                                                   QStringLiteral("touch-mode"));
            } catch (const std::exception &) {
            }
            // The object can be destroyed while the option is being fetched, and the next lines
            // write to its members.
            if (!self)
                co_return;
            touchMode = session != QString();
        } else {
            // Only the exact "Y" turns touch mode on. Any other non-empty local value turns it off
            // without asking the session's option.
            touchMode = local == u"Y";
        }
    }
    // Read again because the parent may have gone during the wait.
    ffi = m_parent;

    const ConnType type = ffi ? ffi->connType() : ConnType::defaultConn;
    if (ffi && type == ConnType::fileTransfer) {
        startTask(ffi->fileModel().onReady(), QStringLiteral("onReady: "));
    } else if (ffi && type == ConnType::terminal) {
        // A copy of the map, so a terminal registered or unregistered during the loop does not
        // disturb the iteration.
        const auto terminals = ffi->terminalModels();
        for (const auto &[id, terminal] : terminals) {
            Q_UNUSED(id);
            if (!terminal)
                continue;
            // The terminal can sit in session parts other than this parent, so its dialogs are
            // dismissed through its own owner.
            if (SessionParts *owner = terminal->ffi())
                owner->dialogs().dismissAll();
            startTask(terminal->openTerminal(),
                      QStringLiteral("[TerminalModel] Error opening terminal: "));
        }
    } else if (ffi && (type == ConnType::defaultConn || type == ConnType::viewCamera)) {
        // A display list that cannot be decoded is treated as an empty one.
        const QList<Display> displays =
            decodeDisplays(textOr(evt, "displays")).value_or(QList<Display>());
        info->displays = displays;
        info->displaysCount = int(displays.size());
        // An index past the end leaves the previous rectangle alone. With two displays, -1, 0 and
        // 1 go on while 2 is skipped.
        if (info->currentDisplay < displays.size())
            updateCurDisplay(m_sessionId);
        if (!displays.isEmpty()) {
            // Receiving displays shows that the connection works, so the next automatic reconnect
            // starts again from one second. The next frame is treated as the first image again. An
            // empty list leaves all three values alone.
            m_reconnectTimeout = 1;
            waitForFirstImage = true;
            renderSwitching = false;
        }
        // Malformed text parses to an empty object, which leaves privacy mode unsupported.
        const QJsonObject features =
            QJsonDocument::fromJson(textOr(evt, "features").toUtf8()).object();
        info->features.privacyMode = features.value(u"privacy_mode").toBool(false);
        // The stored copy has had its resolutions removed, so parsing them on a replay would only
        // log a failure.
        if (!isCache)
            handleResolutions(evt.value(u"resolutions"));
        ffi->elevationModel().onPeerInfo(*info);
    }
    if (ffi && type == ConnType::defaultConn) {
        // setViewOnly compares the peer version, which has been filled in by now. A failed option
        // read skips the rest of this block and does not stop the handler.
        try {
            setViewOnly(peerId, context.bind().sessionGetToggleOptionSync(
                                    m_sessionId, QStringLiteral("view-only")));
            setShowMyCursor(context.bind().sessionGetToggleOptionSync(
                m_sessionId, QStringLiteral("show-my-cursor")));
        } catch (const std::exception &) {
        }
    }
    if (ffi && (type == ConnType::defaultConn || type == ConnType::viewCamera)) {
        // The decoded map replaces the old one whole, whereas handlePlatformAdditions merges into
        // it. Text that is not a JSON object leaves the old map in place.
        const QString additions = textOr(evt, "platform_additions");
        if (!additions.isEmpty()) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(additions.toUtf8(), &error);
            if (doc.isObject())
                info->platformAdditions = doc.object().toVariantMap();
            else
                debugPrint(QStringLiteral("Failed to decode platformAdditions ") +
                           (doc.isNull() ? error.errorString() : QStringLiteral("not an object")));
        }
    }
    info->isSet = true;
    context.stateGlobal().resetLastResolutionGroupValues(peerId);
    startTask(checkDesktopKeyboardMode(), QStringLiteral("desktop keyboard mode: "));
    emit changed();
    // Left out on a replay, because that happens in a window opened from another one, and opening
    // more windows from there would start the spread over again.
    if (!isCache && self)
        startTask(tryUseAllMyDisplaysForTheRemoteSession(peerId),
                  QStringLiteral("Failed to use all displays: "));
}

// Puts the peer's displays on the local screens, one each. This window takes display 0 and the
// first screen, and further tabs or windows take the rest. It does nothing unless the option is
// "Y", the peer supports several sessions, and there are at least two displays and two screens.
QCoro::Task<> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId)
{
    QPointer<FfiModel> self(this);
    QPointer<WindowContext> context(&m_context);
    // A window that has a tab window id was itself opened out of another window, so it does not
    // spread the displays again.
    if (!m_parent || m_parent->tabWindowId())
        co_return;
    std::optional<QString> use;
    try {
        use = m_context.bind().sessionGetUseAllMyDisplaysForTheRemoteSession(m_sessionId);
    } catch (const std::exception &) {
        co_return;
    }
    const int displays = int(m_peerInfo->displays.value().size());
    if (use.value_or(QString()) != u"Y" || !m_peerInfo->isSupportMultiUiSession || displays <= 1)
        co_return;
    const QList<QRectF> screens = co_await getScreenRectList(*context);
    if (!self || !context || screens.size() <= 1)
        co_return;
    // A failed switch is ignored and the windows are still arranged. The objects are checked again
    // afterwards, as the await may have outlived them.
    try {
        const QList<int> first{0};
        co_await m_context.bind().sessionSwitchDisplay(true, m_sessionId, first);
    } catch (const std::exception &) {
    }
    if (!self || !context)
        co_return;
    m_peerInfo->currentDisplay = 0;
    setCurrentDisplayState(peerId, 0);
    co_await tryMoveToScreenAndSetFullscreen(*context, screens.first());
    if (!self || !context)
        co_return;
    // The smaller count decides. With three displays and two screens the loop runs for i = 1
    // alone, and display 2 gets no window. The display count is the one read before the awaits.
    for (int i = 1; i < std::min(displays, int(screens.size())); ++i)
        openMonitorInNewTabOrWindow(*context, i, peerId, displays, screens[i]);
}

// Replaces the resolution list only when the text parses. On any failure it logs and the previous
// list stays.
void FfiModel::handleResolutions(const QJsonValue &text)
{
    QString error;
    // A switch_display event without resolutions ends here too, as an absent field is not a
    // string.
    if (!text.isString()) {
        debugPrint(QStringLiteral("Failed to parse resolutions:") + QStringLiteral("no text"));
        return;
    }
    if (auto parsed = parseResolutions(text.toString(), &error))
        m_peerInfo->resolutions = *parsed;
    else
        debugPrint(QStringLiteral("Failed to parse resolutions:") + error);
}

// Merges a partial update: keys sent overwrite, and others stay. The two virtual display keys
// differ, as an update that omits them removes them, and an empty text removes just those two.
// With {a: 1} and a virtual key stored, the update {a: 3} leaves only {a: 3}.
void FfiModel::handlePlatformAdditions(const QJsonObject &evt)
{
    if (!evt.contains(u"platform_additions"))
        return;
    QVariantMap &additions = m_peerInfo->platformAdditions;
    const QString text = textOr(evt, "platform_additions");
    const QStringList virtualKeys = {QStringLiteral("kalvenor_virtual_displays"),
                                     QStringLiteral("amyuni_virtual_displays")};
    if (!text.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (doc.isObject()) {
            const QVariantMap update = doc.object().toVariantMap();
            for (auto it = update.cbegin(); it != update.cend(); ++it)
                additions.insert(it.key(), it.value());
            for (const QString &key : virtualKeys)
                if (!update.contains(key))
                    additions.remove(key);
        } else {
            debugPrint(QStringLiteral("Failed to decode platformAdditions ") +
                       (doc.isNull() ? error.errorString() : QStringLiteral("not an object")));
        }
    } else {
        for (const QString &key : virtualKeys)
            additions.remove(key);
    }
    // Stores the whole merged map and not just the update, because on a replay handlePeerInfo
    // replaces its map with this text. It is written as a string since that is the form
    // handlePeerInfo decodes.
    cachedPeerData.peerInfo.insert(
        QStringLiteral("platform_additions"),
        QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(additions)).toJson(QJsonDocument::Compact)));
}

// Takes over a changed display list and checks that the display shown here still exists. If it
// does, the rectangle is recomputed; if it has gone, the view falls back to another display; if
// none is left, an error box appears.
void FfiModel::handleSyncPeerInfo(const QJsonObject &evt, const QUuid &sessionId,
                                  const QString &peerId)
{
    PeerInfo &info = *m_peerInfo;
    if (evt.contains(u"displays")) {
        const QString text = textOr(evt, "displays");
        cachedPeerData.peerInfo.insert(QStringLiteral("displays"), text);
        const QList<Display> displays = decodeDisplays(text).value_or(QList<Display>());
        info.displays = displays;
        info.displaysCount = int(displays.size());
        // -1 stands for all displays shown together, so there is no single index to check.
        if (info.currentDisplay == -1 || info.isValidIndex(info.currentDisplay)) {
            updateCurDisplay(sessionId);
        } else if (m_parent) {
            SessionWindowDialogs &dialogs = m_parent->sessionDialogs();
            if (!displays.isEmpty()) {
                dialogs.showMsgBox({sessionId, QStringLiteral("custom-nook-nocancel-hasclose-info"),
                                    QStringLiteral("Prompt"),
                                    QStringLiteral("display_is_plugged_out_msg")});
                // Prefers the primary display and otherwise takes the first. With a primary of 2
                // and only two displays left, index 2 is no longer valid and n becomes 0.
                const int n = info.isValidIndex(info.primaryDisplay) ? info.primaryDisplay : 0;
                startTask(m_context.bind().sessionSwitchDisplay(true, sessionId, {n}),
                          QStringLiteral("sessionSwitchDisplay: "));
                // handleSwitchDisplay moves currentDisplay only for peers without multi-session
                // support. For the others the new index has to be recorded here.
                if (info.isSupportMultiUiSession)
                    switchToNewDisplay(n, sessionId, peerId);
            } else {
                dialogs.showMsgBox({sessionId, QStringLiteral("nocancel-error"),
                                    QStringLiteral("Prompt"), QStringLiteral("No Displays")});
            }
        }
    }
    if (m_parent)
        startTask(m_parent->canvasModel().tryUpdateScrollStyle(std::chrono::milliseconds(300)),
                  QStringLiteral("tryUpdateScrollStyle: "));
    emit changed();
}

// Updates the stored geometry of one display and, for a peer without multi-session support, can
// make it the current one. Indexes that fail the validity check are dropped before anything
// changes, and the write to displays[d] below relies on that.
void FfiModel::handleSwitchDisplay(const QJsonObject &evt, const QUuid &sessionId,
                                   const QString &peerId)
{
    PeerInfo &info = *m_peerInfo;
    const std::optional<int> parsed = parseInt(textOr(evt, "display"));
    if (!parsed || !info.isValidIndex(*parsed))
        return;
    const int d = *parsed;
    // While all displays are shown the index stays at -1. Otherwise, with several sessions to the
    // peer, a switch to another display belongs to another window: if this one shows 0 and the
    // event names 1, it is ignored.
    if (info.currentDisplay != -1) {
        if (moreThanOneSession(peerId) && d != info.currentDisplay)
            return;
        if (!info.isSupportMultiUiSession)
            info.currentDisplay = d;
    }
    // An absent or unreadable number takes the fallback and does not cause the event to be
    // dropped.
    auto number = [&evt](const char *key, double fallback) {
        bool ok = false;
        const double value = textOr(evt, key).toDouble(&ok);
        return ok ? value : fallback;
    };
    auto integer = [&evt](const char *key, int fallback) {
        return parseInt(textOr(evt, key)).value_or(fallback);
    };
    Display display;
    display.x = number("x", 0);
    display.y = number("y", 0);
    display.width = integer("width", 1080);
    display.height = integer("height", 720);
    display.cursorEmbedded = integer("cursor_embedded", 0) == 1;
    display.originalWidth = integer("original_width", -1);
    display.originalHeight = integer("original_height", -1);
    // No scale is read from the event, so the new entry takes over the one already known for this
    // display.
    display.scale = info.scaleOfDisplay(d);
    // The list sits behind a value wrapper, so it is copied, changed and assigned back as a whole.
    QList<Display> displays = info.displays.value();
    displays[d] = display;
    info.displays = displays;

    const bool multiUi = info.isSupportMultiUiSession;
    // With multi-session support an event about a display not shown here only refreshes the stored
    // geometry. The view, the shared index and the resolutions concern the shown display.
    if (!multiUi || d == info.currentDisplay)
        updateCurDisplay(sessionId);
    if (!multiUi)
        setCurrentDisplayState(peerId, d);
    if (!multiUi || info.currentDisplay == d)
        handleResolutions(evt.value(u"resolutions"));
    emit changed();
}

// Recomputes the rectangle of what is shown and, if it changed, passes it to the cursor, the
// canvas and the core in that order. An unchanged or unavailable rectangle stops here, so repeated
// events cause no new layout.
void FfiModel::updateCurDisplay(const QUuid &sessionId, bool updateCursorPos)
{
    const std::optional<QRectF> r = displaysRect();
    if (!r || (rect && *rect == *r))
        return;
    // The cursor needs only the top-left corner. Going from 1920x1080 at (0,0) to 1280x720 at
    // (0,0) skips this step but still updates the canvas and the session size.
    if (m_parent && (!rect || rect->topLeft() != r->topLeft()))
        m_parent->cursorModel().updateDisplayOrigin(r->left(), r->top(), updateCursorPos);
    // Must be stored before updateSessionWidthHeight, which reads this member.
    rect = r;
    if (m_parent)
        startTask(m_parent->canvasModel().updateViewStyle(updateCursorPos),
                  QStringLiteral("updateViewStyle: "));
    updateSessionWidthHeight(sessionId);
}

void FfiModel::updateSessionWidthHeight(const QUuid &sessionId)
{
    if (!rect)
        return;
    // An empty or negative size is logged with a stack trace and not sent, since it would have no
    // meaning as the unsigned numbers the core takes.
    if (rect->width() <= 0 || rect->height() <= 0) {
        debugPrint(
            QStringLiteral("invalid display size (%1,%2)").arg(rect->width()).arg(rect->height()) +
            u'\n' + currentStackTrace());
        return;
    }
    const QList<Display> shown = m_peerInfo->getCurDisplays();
    KalvenorImpl &bind = m_context.bind();
    if (shown.size() == 1) {
        // Even with all displays selected there may be just one, and -1 then becomes display 0.
        // The rectangle's fractions are cut off, so 1440.5 is sent as 1440.
        const int display = m_peerInfo->currentDisplay == -1 ? 0 : m_peerInfo->currentDisplay;
        startTask(bind.sessionSetSize(sessionId, uint64_t(display),
                                      uint64_t(std::trunc(rect->width())),
                                      uint64_t(std::trunc(rect->height()))),
                  QStringLiteral("sessionSetSize: "));
        return;
    }
    // With several displays shown, each size is sent under its place in the list and comes from
    // the display itself, not from the combined rectangle. An empty list sends nothing.
    for (int i = 0; i < shown.size(); ++i)
        startTask(bind.sessionSetSize(sessionId, uint64_t(i), uint64_t(shown.at(i).width),
                                      uint64_t(shown.at(i).height)),
                  QStringLiteral("sessionSetSize: "));
}

void FfiModel::switchToNewDisplay(int display, const QUuid &sessionId, const QString &peerId,
                                  bool updateCursorPos)
{
    // Set first because updateCurDisplay ends in updateSessionWidthHeight, which reads the index
    // to tell the core which display a size is for.
    m_peerInfo->currentDisplay = display;
    updateCurDisplay(sessionId, updateCursorPos);
    setCurrentDisplayState(peerId, display);
}

// Keeps the session on a keyboard mode that is supported. A supported stored mode is left alone;
// otherwise the first supported candidate is set. If "translate" is stored but unsupported and
// "map" is supported, "map" is set. If none is supported, nothing changes.
QCoro::Task<> FfiModel::checkDesktopKeyboardMode()
{
    QPointer<FfiModel> self(this);
    KalvenorImpl &bind = m_context.bind();
    const QUuid session = m_sessionId;
    // A check that throws counts as unsupported, so one failure moves on to the next candidate and
    // does not end the search. The session id is held by value, as the lambda is used again after
    // an await.
    auto supported = [&bind, session](const QString &mode) {
        try {
            return bind.sessionIsKeyboardModeSupported(session, mode);
        } catch (const std::exception &) {
            return false;
        }
    };
    try {
        QStringList candidates = {QStringLiteral("map"), QStringLiteral("translate"),
                                  QStringLiteral("legacy")};
        // With this input source "translate" is no candidate, and the stored mode is not looked
        // at: the first supported one of the two is set outright.
        if (isInputSourceQuelt(m_context)) {
            candidates = {QStringLiteral("map"), QStringLiteral("legacy")};
        } else {
            const std::optional<QString> mode = co_await bind.sessionGetKeyboardMode(session);
            if (!self)
                co_return;
            if (mode && supported(*mode))
                co_return;
        }
        for (const QString &mode : candidates) {
            if (supported(mode)) {
                co_await bind.sessionSetKeyboardMode(session, mode);
                co_return;
            }
        }
    } catch (const std::exception &) {
    }
}

// ---------------------------------------------------------------------------------------
// Message boxes and reconnecting

bool FfiModel::showSessionDialog(SessionDialogRequest request)
{
    if (!m_parent)
        return false;
    SessionWindowDialogs &dialogs = m_parent->sessionDialogs();
    // False means that the dialogs have nothing to show for this kind of request. The title and
    // text then go into an ordinary message box, and the caller gets false in turn.
    if (dialogs.showSessionDialog(request))
        return true;
    // The windowsSessions request made in dispatch carries no type, hence the "info" default.
    dialogs.showMsgBox({request.sessionId,
                        request.type.isEmpty() ? QStringLiteral("info") : request.type,
                        request.title, request.text});
    return false;
}

// Depends on the type alone and fills in only the kind, type, tip and remember flag; the caller
// adds the session and the texts. nullopt means that the box asks for no input. canRemember is
// turned on for the session logins but not for the terminal admin ones.
std::optional<SessionDialogRequest> inputDialogRequest(const QString &type)
{
    using Kind = SessionDialogRequest::Kind;
    const QString loginTip = QStringLiteral("login_linux_tip");
    const QString adminTip = QStringLiteral("terminal-admin-login-tip");
    SessionDialogRequest request;
    request.type = type;
    if (type == u"re-input-password") {
        request.kind = Kind::wrongPassword;
    } else if (type == u"input-2fa") {
        request.kind = Kind::enter2Fa;
    } else if (type == u"input-password") {
        request.kind = Kind::enterPassword;
    } else if (type == u"session-login" || type == u"session-re-login") {
        request.kind = Kind::userLogin;
        request.tipKey = loginTip;
        request.canRemember = true;
    } else if (type == u"session-login-password") {
        request.kind = Kind::userLoginAndPassword;
        request.tipKey = loginTip;
        request.canRemember = true;
    } else if (type == u"terminal-admin-login") {
        request.kind = Kind::userLogin;
        request.tipKey = adminTip;
    } else if (type == u"terminal-admin-login-password") {
        request.kind = Kind::userLoginAndPassword;
        request.tipKey = adminTip;
    } else {
        return std::nullopt;
    }
    return request;
}

// Chooses a dialog by type first, then by text, then by title. A box of type "restarting" titled
// "Privacy mode" therefore takes the restarting branch. All four fields must be present, though
// they may be empty; without one of them the event is dropped before anything is shown.
void FfiModel::handleMsgBox(const QJsonObject &evt, const QUuid &sessionId)
{
    if (!m_parent)
        return;
    const QString type = requiredText(evt, "type");
    const QString title = requiredText(evt, "title");
    const QString text = requiredText(evt, "text");
    const QString link = requiredText(evt, "link");
    using Kind = SessionDialogRequest::Kind;
    auto dialog = [&](Kind kind, QString tipKey = {}, bool canRemember = false) {
        SessionDialogRequest request;
        request.kind = kind;
        request.sessionId = sessionId;
        request.type = type;
        request.title = title;
        request.text = text;
        request.tipKey = std::move(tipKey);
        request.canRemember = canRemember;
        showSessionDialog(request);
    };
    // The order of these tests matters, as the first match wins. The restarting box never retries
    // and has its cancel setting fixed to false. The final branch leaves that setting open and
    // retries when the event has hasRetry.
    if (const std::optional<SessionDialogRequest> asking = inputDialogRequest(type))
        dialog(asking->kind, asking->tipKey, asking->canRemember);
    else if (type == u"restarting")
        showMsgBox(sessionId, type, title, text, link, false, false);
    else if (type == u"wait-remote-accept-nook")
        dialog(Kind::waitAccept);
    else if (type == u"on-uac" || type == u"on-foreground-elevated")
        dialog(Kind::onBlock);
    else if (type == u"wait-uac")
        dialog(Kind::waitUac);
    else if (type == u"elevation-error")
        dialog(Kind::elevationError);
    else if (type == u"relay-hint" || type == u"relay-hint2")
        showRelayHintDialog(sessionId, type, title, text);
    else if (text == kWaitingForImageText)
        showConnectedWaitingForImage(sessionId, type, title, text);
    else if (title == u"Privacy mode")
        showPrivacyFailedDialog(sessionId, type, title, text, link, isTrue(evt, "hasRetry"));
    else
        showMsgBox(sessionId, type, title, text, link, isTrue(evt, "hasRetry"));
}

// Shows the box and sets or cancels the automatic reconnect. Starting from 1, the delays of
// successive retry boxes are 1, 2, 4 and 8 seconds, until a box without retry or peer information
// with displays brings the delay back to 1.
void FfiModel::showMsgBox(const QUuid &sessionId, const QString &type, const QString &title,
                          const QString &text, const QString &link, bool retry,
                          std::optional<bool> hasCancel)
{
    QPointer<FfiModel> self(this);
    SessionMsgBox box{sessionId, type, title, text, link, hasCancel};
    if (retry) {
        // A reconnect from the box can ask for a relay, whereas the automatic one below passes
        // false.
        box.reconnect = [self, sessionId](bool forceRelay) {
            if (self)
                self->reconnect(sessionId, forceRelay);
        };
        // Taken before the delay is doubled, so the box is given the same number of seconds as the
        // timer below.
        box.reconnectTimeout = int(m_reconnectTimeout);
    }
    if (m_parent)
        m_parent->sessionDialogs().showMsgBox(box);
    // Runs in both cases, so a box without retry also calls off a reconnect that an earlier box
    // had scheduled.
    m_reconnectTimer.reset();
    if (retry) {
        m_reconnectTimer = m_schedule(std::chrono::seconds(m_reconnectTimeout), [self, sessionId] {
            if (self)
                self->reconnect(sessionId, false);
        });
        m_reconnectTimeout *= 2;
    } else {
        m_reconnectTimeout = 1;
    }
}

// Used by the message box, the automatic timer and the relay hint alike. It asks the core to
// connect again, forgets the permissions and puts a loading dialog in place of the open ones.
void FfiModel::reconnect(const QUuid &sessionId, bool forceRelay)
{
    // A reconnect started by hand replaces the automatic one still pending.
    m_reconnectTimer.reset();
    startTask(m_context.bind().sessionReconnect(sessionId, forceRelay),
              QStringLiteral("sessionReconnect: "));
    // The peer grants its permissions anew on the new connection.
    m_permissions->clear();
    if (!m_parent)
        return;
    WindowDialogs &dialogs = m_parent->dialogs();
    dialogs.dismissAll();
    WindowContext &context = m_context;
    QPointer<WindowContext> alive(&context);
    // Normally handlePeerInfo dismisses this dialog when the peer answers. Its callback closes the
    // connection and holds the context weakly, since the dialog may outlive it.
    dialogs.showLoading(translate(context, QStringLiteral("Connecting...")), [alive] {
        if (alive)
            closeConnection(*alive);
    });
}

void FfiModel::showRelayHintDialog(const QUuid &sessionId, const QString &type,
                                   const QString &title, const QString &text)
{
    if (!m_parent)
        return;
    WindowContext &context = m_context;
    QPointer<WindowContext> alive(&context);
    QPointer<FfiModel> self(this);
    QString shown = translate(context, text);
    // Looks at the untranslated text, which does not vary with the language. Both tests are needed
    // because "10054" does not contain "104".
    if (!text.contains(u"10054") && !text.contains(u"104"))
        shown += QStringLiteral("\n\n") + translate(context, QStringLiteral("relay_hint_tip"));
    // The tag is the session id, a dash and the type, the form that cancelMsgBox rebuilds, so a
    // later cancel event can close this dialog.
    m_parent->sessionDialogs().showRelayHint(
        sessionId.toString(QUuid::WithoutBraces) + u'-' + type, type, title, shown,
        [self, sessionId](bool relay) {
            if (self)
                self->reconnect(sessionId, relay);
        },
        [alive] {
            if (alive)
                closeConnection(*alive);
        });
}

void FfiModel::showPrivacyFailedDialog(const QUuid &sessionId, const QString &type,
                                       const QString &title, const QString &text,
                                       const QString &link, bool retry)
{
    // The timer fires after the caller's references are gone, so the callback keeps copies. Each
    // call has its own timer: a second failure within three seconds does not replace the first,
    // unlike with the timers held as members.
    QPointer<FfiModel> self(this);
    // The box waits for the privacy-mode switch to settle; the handle lives with the timer.
    auto holder = std::make_shared<std::shared_ptr<void>>();
    *holder = m_schedule(std::chrono::seconds(3),
                         [self, sessionId, type, title, text, link, retry, holder] {
                             if (self)
                                 self->showMsgBox(sessionId, type, title, text, link, retry);
                             // The callback holds the handle and the timer holds the callback.
                             // Clearing the handle here breaks that ring, which would otherwise
                             // keep both alive.
                             holder->reset();
                         });
}

void FfiModel::cancelMsgBox(const QJsonObject &evt, const QUuid &sessionId)
{
    if (!m_parent)
        return;
    // Builds the tag from the session id and the event's tag. For the tag "relay-hint" it matches
    // what showRelayHintDialog made for that type.
    m_parent->dialogs().dismissByTag(sessionId.toString(QUuid::WithoutBraces) + u'-' +
                                     requiredText(evt, "tag"));
}

// ---------------------------------------------------------------------------------------
// State events

void FfiModel::updatePermission(const QJsonObject &evt, const QString &peerId)
{
    // Every key but the name is taken as a permission, and permissions not mentioned keep their
    // earlier values. The value has to be the string "true": toString gives an empty text for a
    // JSON boolean, which is stored as false.
    for (auto it = evt.begin(); it != evt.end(); ++it) {
        if (it.key() == u"name" || it.key().isEmpty())
            continue;
        m_permissions->insert(it.key(), it.value().toString() == u"true");
    }
    // Runs after the map has been updated, because keyboard() is meant to give the new value.
    // Other connection types do not touch the shared keyboard state.
    if (m_parent && m_parent->connType() == ConnType::defaultConn)
        KeyboardEnabledState::find(m_context.registry(), peerId) = keyboard();
    QStringList entries;
    for (auto it = m_permissions->cbegin(); it != m_permissions->cend(); ++it)
        entries.append(it.key() + QStringLiteral(": ") +
                       (it.value() ? QStringLiteral("true") : QStringLiteral("false")));
    debugPrint(QStringLiteral("updatePermission: {") + entries.join(QStringLiteral(", ")) + u'}');
    emit changed();
}

// Copies the entries into the existing map, so the map object stays the same. No signal is sent:
// on a replay this runs before handlePeerInfo, which emits changed at its end.
void FfiModel::setPermissions(const Permissions &permissions)
{
    m_permissions->clear();
    for (auto it = permissions.cbegin(); it != permissions.cend(); ++it)
        m_permissions->insert(it.key(), it.value());
}

void FfiModel::updateBlockInputState(const QJsonObject &evt, const QString &peerId)
{
    emit changed();
    // Only the exact text "on" marks input as blocked. Any other value, or none, clears the mark.
    setShared<BlockInputState>(m_context.registry(), peerId, textOr(evt, "input_state") == u"on");
}

// Stores which privacy implementation is active, not just whether one is. The toggle is read
// first, and the implementation key is asked for only when it is on. A failure at any step leaves
// the shared state as it was.
QCoro::Task<> FfiModel::updatePrivacyMode(QUuid sessionId, QString peerId)
{
    emit changed();
    QPointer<FfiModel> self(this);
    WindowContext &context = m_context;
    QPointer<WindowContext> alive(&context);
    try {
        QString value;
        if (context.bind().sessionGetToggleOptionSync(sessionId, QStringLiteral("privacy-mode"))) {
            const std::optional<QString> key = co_await context.bind().sessionGetOption(
                sessionId, QStringLiteral("privacy-mode-impl-key"));
            // After the await only the context is used, so the context is what has to be checked.
            if (!alive)
                co_return;
            // Applies when the toggle is on but no implementation key is stored.
            value = key.value_or(QStringLiteral("privacy_mode_impl_mag"));
        }
        setShared<PrivacyModeState>(context.registry(), peerId, value);
    } catch (const std::exception &) {
    }
}

void FfiModel::handleToast(const QJsonObject &evt)
{
    // The type matters only by whether it contains "error", so "custom-error" counts as well. An
    // absent or unreadable duration becomes 2000 milliseconds.
    const QString type = textOr(evt, "type", QStringLiteral("info"));
    const QString text = textOr(evt, "text");
    const std::chrono::milliseconds duration(parseInt(textOr(evt, "dur_msec")).value_or(2000));
    // An empty text is the core's sign that something is under way: the loading toast.
    windowToasts(m_context.registry())
        .showCoreToast(text.isEmpty() ? QString() : translate(m_context, text),
                       type.contains(u"error"), duration);
}

// Records the connection in three places: the cache for replays, this object's own optional
// values, and the shared state if one is registered for the peer. clear() empties only the second.
void FfiModel::setConnectionType(const QString &peerId, bool secureValue, bool directValue,
                                 const QString &streamType)
{
    cachedPeerData.secure = secureValue;
    cachedPeerData.direct = directValue;
    cachedPeerData.streamType = streamType;
    secure = secureValue;
    direct = directValue;
    if (ConnectionTypeState *state =
            m_context.registry().find<ConnectionTypeState>(ConnectionTypeState::tag(peerId))) {
        state->value.setSecure(secureValue);
        state->value.setDirect(directValue);
        state->value.setStreamType(streamType);
    }
}

void FfiModel::updateLastCursorId(const QJsonObject &evt)
{
    if (m_parent)
        m_parent->cursorModel().id = textOr(evt, "id");
}

QCoro::Task<> FfiModel::handleCursorData(QJsonObject evt)
{
    // Stored before it is processed, even without a parent, so that a replay can supply each
    // cursor again. Entries fed back by handleCachedPeerData are stored here as well, which fills
    // the new window's cache in turn.
    cachedPeerData.cursorDataList.append(evt);
    if (m_parent)
        co_await m_parent->cursorModel().updateCursorData(evt);
}

void FfiModel::handleCursorId(const QJsonObject &evt)
{
    // Keeps the whole event, as a replay passes it through the same handlers again. Only the
    // latest one is kept, while cursor data accumulates in a list.
    cachedPeerData.lastCursorId = evt;
    if (m_parent)
        m_parent->cursorModel().updateCursorId();
}

QCoro::Task<> FfiModel::handleSyncPeerOption(QJsonObject evt, QString peerId)
{
    const QString key = textOr(evt, "k");
    if (key == u"view-only") {
        // Read as a real JSON boolean, unlike the fields that go through isTrue. The text "true"
        // would give false here.
        setViewOnly(peerId, evt.value(u"v").toBool(false));
    } else if (key == u"keyboard_mode") {
        if (m_parent)
            co_await m_parent->inputModel().updateKeyboardMode();
    } else if (key == u"input_source") {
        m_context.stateGlobal().getInputSource(true);
    }
}

void FfiModel::setViewOnly(const QString &peerId, bool value)
{
    // Peers before 1.2.0 are left as they are: 1.1.9 returns here, while 1.2.0 goes on. This needs
    // the version in the peer record to be filled in first.
    if (versionCmp(m_context, m_peerInfo->version, QStringLiteral("1.2.0")) < 0)
        return;
    try {
        // View-only always shows the remote cursor. The session's own option is read only when
        // view-only is off, so turning it off brings back the user's choice.
        const bool show = value || m_context.bind().sessionGetToggleOptionSync(
                                       m_sessionId, QStringLiteral("show-remote-cursor"));
        setShared<ShowRemoteCursorState>(m_context.registry(), peerId, show);
    } catch (const std::exception &) {
    }
    // A signal goes out only on a real change, so repeating the same value causes no refresh.
    if (value != viewOnly) {
        viewOnly = value;
        emit changed();
    }
}

void FfiModel::setShowMyCursor(bool value)
{
    if (value != showMyCursor) {
        showMyCursor = value;
        emit changed();
    }
}

void FfiModel::handleFollowCurrentDisplay(const QJsonObject &evt, const QUuid &sessionId,
                                          const QString &peerId)
{
    // An event without an index only asks for a refresh.
    if (!evt.contains(u"display_idx")) {
        emit changed();
        return;
    }
    // All displays are already in view, so there is no single one to follow.
    if (m_peerInfo->currentDisplay == -1)
        return;
    const std::optional<int> display = parseInt(textOr(evt, "display_idx"));
    if (!display)
        throw std::runtime_error("display_idx is not a number");
    // Recorded before the core is asked to switch, so a switch_display event for this display
    // already matches currentDisplay in handleSwitchDisplay and updates the view.
    m_peerInfo->currentDisplay = *display;
    setCurrentDisplayState(peerId, *display);
    startTask(m_context.bind().sessionSwitchDisplay(true, sessionId, {*display}),
              QStringLiteral("sessionSwitchDisplay: "));
    emit changed();
}

void FfiModel::handleUseTextureRender(const QJsonObject &evt, const QUuid &sessionId)
{
    if (m_parent)
        m_parent->imageModel().setUseTextureRender(textOr(evt, "v") == u"Y");
    // Changing the renderer counts as waiting for a first image again, and
    // showConnectedWaitingForImage returns at once unless this flag is set. renderSwitching keeps
    // that dialog's timer from making its sessionInputOsPassword call.
    waitForFirstImage = true;
    renderSwitching = true;
    if (m_parent)
        showConnectedWaitingForImage(sessionId, QStringLiteral("success"),
                                     QStringLiteral("Successful"), kWaitingForImageText);
}

void FfiModel::showConnectedWaitingForImage(const QUuid &sessionId, const QString &type,
                                            const QString &title, const QString &text)
{
    // If the first image has already arrived there is nothing to wait for, and a late box must not
    // cover the picture.
    if (!waitForFirstImage.value() || !m_parent)
        return;
    WindowContext &context = m_context;
    QPointer<WindowContext> alive(&context);
    // Ends in a fixed suffix and not the box's type, so clearWaitingForImage can rebuild the tag
    // from the session id alone.
    const QString tag =
        sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image");
    // A dialog still up under the tag gives way to the new one.
    m_parent->dialogs().dismissByTag(tag);
    m_parent->sessionDialogs().showWaitingForImage(tag, type, title, text, [alive] {
        if (alive)
            closeConnection(*alive);
    });
    // Tells onEvent2UIRgba that there is a dialog to take down when a frame arrives.
    waitForImageDialogShow = true;
    // A later dialog's timer replaces (and so cancels) the earlier one.
    QPointer<FfiModel> self(this);
    // Acts only if 1.5 seconds pass without an image and no renderer switch is going on. The
    // conditions are read when the timer fires, not when it is set.
    m_waitForImageTimer = m_schedule(std::chrono::milliseconds(1500), [self, sessionId] {
        if (self && self->waitForFirstImage.value() && !self->renderSwitching)
            startTask(self->m_context.bind().sessionInputOsPassword(sessionId, QString()),
                      QStringLiteral("sessionInputOsPassword: "));
    });
    startTask(context.bind().sessionOnWaitingForImageDialogShow(sessionId),
              QStringLiteral("sessionOnWaitingForImageDialogShow: "));
}

// Undoes the flag, the timer and the dialog that showConnectedWaitingForImage set up.
// waitForFirstImage is left for onEvent2UIRgba to clear.
void FfiModel::clearWaitingForImage(const QUuid &sessionId)
{
    waitForImageDialogShow = false;
    m_waitForImageTimer.reset();
    if (m_parent)
        m_parent->dialogs().dismissByTag(sessionId.toString(QUuid::WithoutBraces) +
                                         QStringLiteral("-waiting-for-image"));
}

QCoro::Task<> FfiModel::onUrlSchemeReceived(QJsonObject event)
{
    const QString url = event.value(QStringLiteral("url")).toString().trimmed();
    WindowContext &context = m_context;
    // A link with the application's prefix that handleUriLink does not take goes on to the steps
    // below, which end in raising the window.
    if (url.startsWith(context.bind().mainUriPrefixSync()) && handleUriLink(context, {url}))
        co_return;
    if (url == u"close") {
        debugPrint(QStringLiteral("closing all instances"));
        // On a later turn: every session window closes, then this window.
        QPointer<WindowContext> alive(&context);
        QTimer::singleShot(0, &context, [alive] {
            if (alive)
                startTask(windowControl(alive->registry()).closeAllWindows(),
                          QStringLiteral("Failed to close all windows: "));
        });
        co_return;
    }
    co_await windowOnTop(context);
}

// ---------------------------------------------------------------------------------------
// Cached session data

QCoro::Task<> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId)
{
    QPointer<FfiModel> self(this);
    // Built like an event from the core, so that it takes the usual path to the waiting dialog.
    // The link is empty but has to be there, because requiredText throws on an absent field.
    QJsonObject box{{QStringLiteral("type"), QStringLiteral("success")},
                    {QStringLiteral("title"), QStringLiteral("Successful")},
                    {QStringLiteral("text"), kWaitingForImageText},
                    {QStringLiteral("link"), QString()}};
    handleMsgBox(box, m_sessionId);
    startTask(updatePrivacyMode(m_sessionId, peerId), QStringLiteral("updatePrivacyMode: "));
    setConnectionType(peerId, data.secure, data.direct, data.streamType);
    // Awaited before the cursors are fed in, because it can set the display origin on the cursor
    // model. The last argument marks the event as a replay.
    co_await handlePeerInfo(data.peerInfo, peerId, true);
    if (!self)
        co_return;
    for (const QJsonObject &cursor : data.cursorDataList) {
        // handleCursorData does not set the id itself, so it is set first, as the dispatcher does
        // for a live event.
        if (m_parent)
            m_parent->cursorModel().id = textOr(cursor, "id");
        co_await handleCursorData(cursor);
        if (!self)
            co_return;
    }
    // Comes after all the cursor data, since it selects among the cursors just loaded. It is empty
    // when no cursor_id event had been recorded.
    if (!data.lastCursorId.isEmpty()) {
        updateLastCursorId(data.lastCursorId);
        handleCursorId(data.lastCursorId);
    }
}

// ---------------------------------------------------------------------------------------
// FFI

FFI::FFI(WindowContext &context, std::optional<QUuid> sessionId, QObject *parent)
    : SessionParts(parent), m_context(context),
      m_sessionId(sessionId.value_or(QUuid::createUuid())), m_imageModel(new ImageModel(*this)),
      m_ffiModel(new FfiModel(context, *this)), m_cursorModel(new CursorModel(*this)),
      m_canvasModel(new CanvasModel(*this)), m_serverModel(new ServerModel(context, *this, this)),
      m_chatModel(new ChatModel(*this)), m_fileModel(new FileModel(*this)),
      m_userModel(new UserModel(context, this)), m_peerTabModel(new PeerTabModel(context, this)),
      m_abModel(new AbModel(context, this)), m_groupModel(new GroupModel(context, this)),
      m_qualityMonitorModel(new QualityMonitorModel(*this)),
      m_recordingModel(new RecordingModel(*this)), m_inputModel(new InputModel(*this)),
      m_elevationModel(new ElevationModel(this)), m_cmFileModel(new CmFileModel(*this)),
      m_textureModel(new TextureModel(*this)),
      m_recentPeers(new Peers(context, QStringLiteral("recent peer"),
                              QStringLiteral("load_recent_peers"), {}, this)),
      m_favoritePeers(new Peers(context, QStringLiteral("fav peer"),
                                QStringLiteral("load_fav_peers"), {}, this)),
      m_lanPeers(new Peers(context, QStringLiteral("discovered peer"),
                           QStringLiteral("load_lan_peers"), {}, this))
{
    // The user model and its followers refer to each other, so they are linked only once all of
    // them exist.
    m_userModel->setOtherModels({m_abModel->asUserFollower(), m_groupModel->asUserFollower()});
    m_userModel->setShowLoading([&context](const QString &text) -> std::function<void()> {
        // The dialogs belong to the window's FFI: they live as long as it does.
        QPointer<FFI> ffi(&context.globalFfi());
        // The returned function dismisses by this tag, so it closes this one loading dialog and
        // leaves any others open.
        const QString tag = ffi->dialogs().showLoading(text);
        return [ffi, tag] {
            if (ffi)
                ffi->dialogs().dismissByTag(tag);
        };
    });
    m_abModel->setModels(m_userModel, m_groupModel);
    m_groupModel->setUserModel(m_userModel);
    // The connection manager's parts follow the server model's clients, in this order: a
    // reconnecting client finds its conversation under its new connection id, and the file
    // log keeps the client's entries from the start, whether or not its card is ever built.
    connect(
        m_serverModel, &ServerModel::clientAdded, m_chatModel,
        [chat = m_chatModel](const std::shared_ptr<Client> &client) {
            chat->updateConnIdOfKey(MessageKey{client->peerId, client->id});
        },
        Qt::DirectConnection);
    connect(
        m_serverModel, &ServerModel::clientAdded, m_cmFileModel,
        [files = m_cmFileModel](const std::shared_ptr<Client> &client) {
            files->ensureTable(client->id);
        },
        Qt::DirectConnection);
    connect(m_serverModel, &ServerModel::clientTabSelected, m_chatModel, &ChatModel::clientSelected,
            Qt::DirectConnection);
    // The remote view's parts reach the parts above them (canvas, then input, then cursor)
    // only through these, synchronously, where they called the higher part before.
    connect(m_canvasModel, &CanvasModel::pointerPlacementChanged, m_inputModel,
            &InputModel::refreshMousePos, Qt::DirectConnection);
    const QPointer<CursorModel> cursor(m_cursorModel);
    InputModel::CursorHooks hooks;
    hooks.acceptLocalInput = [cursor](QPointF last, QPointF next) {
        // Without a cursor model there is nothing to object, so local input is accepted.
        return !cursor || cursor->acceptLocalInput(last, next);
    };
    hooks.moveLocal = [cursor] {
        if (!cursor)
            return QPointF();
        // Moves before the offset is read, so the input model gets the new position and not the
        // old one.
        cursor->moveLocal();
        return cursor->offset();
    };
    m_inputModel->setCursorHooks(std::move(hooks));
    // Comes last because the factory is given this object and may use any of its models. If no
    // factory is registered yet, the dialog accessors try again when they are first used.
    attachViews();
}

// Creates the views at most once, with m_viewSessionDialogs as the sign that they exist. Without a
// usable factory it returns false and leaves the members unset, so a later call can still succeed.
bool FFI::attachViews()
{
    if (m_viewSessionDialogs)
        return true;
    const SessionViewFactory *factory = m_context.registry().find<SessionViewFactory>();
    if (!factory || !factory->create)
        return false;
    SessionViews views = factory->create(*this);
    m_dialogManager = views.dialogManager;
    m_viewDialogs = views.dialogs;
    m_viewSessionDialogs = std::move(views.sessionDialogs);
    return bool(m_viewSessionDialogs);
}

// Throws when there are no views, whereas dialogs() and sessionDialogs() fall back to objects that
// show nothing. The caller needs a real manager here.
OverlayDialogManager &FFI::dialogManager()
{
    if (!attachViews() || !m_dialogManager)
        throw std::logic_error("the window has no session views to show dialogs in");
    return *m_dialogManager;
}

// Compares addresses: the global one is whichever object is registered in the window's registry.
bool FFI::isGlobal() const
{
    return m_context.registry().find<FFI>() == this;
}

void FFI::restartEventListener()
{
    m_ffiModel->updateEventListener(m_sessionId, QString());
}

WindowDialogs &FFI::dialogs()
{
    // Without views: requests that show nothing.
    class NoDialogs : public WindowDialogs {
    public:
        QString showLoading(const QString &, std::function<void()>) override { return {}; }
        void dismissByTag(const QString &) override {}
        void dismissAll() override {}
    };
    // Dialogs set directly take precedence, then those from the views, then the silent ones. The
    // silent object has no state, so a single static one can serve all callers.
    if (m_dialogs)
        return *m_dialogs;
    if (attachViews() && m_viewDialogs)
        return *m_viewDialogs;
    static NoDialogs none;
    return none;
}

SessionWindowDialogs &FFI::sessionDialogs()
{
    class NoSessionDialogs : public SessionWindowDialogs {
    public:
        void showMsgBox(const SessionMsgBox &) override {}
        // Returning false makes FfiModel::showSessionDialog fall back to showMsgBox, which shows
        // nothing here either.
        bool showSessionDialog(const SessionDialogRequest &) override { return false; }
        void showRelayHint(const QString &, const QString &, const QString &, const QString &,
                           std::function<void(bool)>, std::function<void()>) override
        {}
        void showWaitingForImage(const QString &, const QString &, const QString &, const QString &,
                                 std::function<void()>) override
        {}
        void showPrinterRequest(const QUuid &, int, const QString &) override {}
        void showScreenshot(const QUuid &, int) override {}
    };
    if (m_sessionDialogs)
        return *m_sessionDialogs;
    // True guarantees that m_viewSessionDialogs is set, so it needs no check of its own, unlike
    // m_viewDialogs in dialogs().
    if (attachViews())
        return *m_viewSessionDialogs;
    static NoSessionDialogs none;
    return none;
}

FFI::~FFI()
{
    // The stream's callback holds a plain pointer to this object, so it must not be called once
    // destruction goes on.
    m_stream.cancel();
}

// Goes in a fixed order: choose the connection type, register the session with the core, then open
// the stream and listen. A failed registration returns before the stream is opened. Only a new
// session reports it to the user and through startFailed; a failed join is just logged.
void FFI::start(const QString &id, const SessionStartOptions &o)
{
    // close() sets this flag, and while it is set onStreamItem drops every item, so starting again
    // has to clear it.
    m_closed = false;
    auditNote.clear();
    if (o.isFileTransfer)
        m_connType = ConnType::fileTransfer;
    else if (o.isViewCamera)
        m_connType = ConnType::viewCamera;
    else if (o.isPortForward)
        m_connType = ConnType::portForward;
    else if (o.isTerminal)
        m_connType = ConnType::terminal;
    else {
        m_connType = ConnType::defaultConn;
        m_chatModel->resetClientMode();
        m_canvasModel->peerId = id;
        m_cursorModel->peerId = id;
    }

    KalvenorImpl &bind = m_context.bind();
    // Three cases: without a tab window id a new session is added; with one and a display, this
    // window joins an existing session; with one but no display, nothing is added and the stream
    // is simply opened for the session id.
    if (!o.tabWindowId) {
        QString error;
        try {
            error = bind.sessionAddSync(m_sessionId, id, o.isFileTransfer, o.isViewCamera,
                                        o.isPortForward, o.isRdp, o.isTerminal, o.switchUuid,
                                        o.forceRelay, o.password, o.isSharedPassword, o.connToken);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!error.isEmpty()) {
            debugPrint(QStringLiteral("Failed to add session to ") + id + QStringLiteral(", ") +
                       error);
            sessionDialogs().showMsgBox(
                {m_sessionId, QStringLiteral("error"), QStringLiteral("Connection Error"), error});
            emit startFailed(error);
            return;
        }
    } else if (o.display) {
        if (!o.displays) {
            debugPrint(QStringLiteral("Unreachable, failed to add existed session to ") + id +
                       QStringLiteral(", the displays is null while display is ") +
                       QString::number(*o.display));
            return;
        }
        QString error;
        try {
            error = bind.sessionAddExistedSync(id, m_sessionId, *o.displays, o.isViewCamera);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!error.isEmpty()) {
            debugPrint(QStringLiteral("Unreachable, failed to add existed session to ") + id +
                       QStringLiteral(", ") + error);
            return;
        }
        // Set before the stream opens, because handlePeerInfo keeps this index when the peer has
        // more than one session.
        m_ffiModel->peerInfo().currentDisplay = *o.display;
    }

    if (m_connType == ConnType::defaultConn || m_connType == ConnType::viewCamera)
        m_textureModel->updateCurrentDisplay(o.display.value_or(0));
    startTask(m_inputModel->updateTrackpadSpeed(), QStringLiteral("updateTrackpadSpeed: "));

    // Needs all three options to start with chosen displays. A window with a tab id but no display
    // gets the plain start.
    if (!o.tabWindowId || !o.display || !o.displays)
        m_stream = bind.sessionStart(m_sessionId, id);
    else
        m_stream = bind.sessionStartWithDisplays(m_sessionId, id, *o.displays);
    // The handler and the fields below are set before listening begins, so the first item finds
    // them ready. Without a handler, handleStreamEvent drops the event.
    m_eventHandler = m_ffiModel->startEventListener(m_sessionId, id);
    m_imageModel->updateUserTextureRender();
    try {
        m_gpuTextureSupported = bind.mainHasGpuTextureRender();
    } catch (const std::exception &) {
        // A failed query counts as no support, and onStreamItem then ignores GPU textures.
        m_gpuTextureSupported = false;
    }
    m_tabWindowId = o.tabWindowId;
    m_display = o.display;
    m_replayRequested = false;
    // Each event's JSON (and a terminal's output) is read on the thread that receives it.
    m_stream.listenPrepared<PreparedSessionEvent>(
        this, &prepareSessionEvent, [this](PreparedSessionEvent event) { onStreamItem(event); });
    m_id = id;
}

// Sorts one stream item: plain "close", terminal output, JSON event, frame or texture. It returns
// without waiting for the tasks it starts, so several events can be in progress at the same time.
void FFI::onStreamItem(const PreparedSessionEvent &event)
{
    const EventToUI &item = event.item;
    if (m_closed)
        return;
    // In a window opened from another one, the first item triggers the replay, once. The zero
    // timer puts it on a later turn of the event loop, so the present item is taken up first.
    if (m_tabWindowId && !m_replayRequested) {
        m_replayRequested = true;
        QPointer<FFI> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                startTask(self->replayCachedData(), QStringLiteral("cached session data: "));
        });
    }
    if (const EventToUI_Event *text = item.asEvent()) {
        // This marker is plain text and not JSON, so it is tested before any event handling.
        // Setting the flag also makes handleEvent refuse whatever comes later.
        if (text->field0 == u"close") {
            m_closed = true;
            debugPrint(QStringLiteral("Exit session event loop"));
            emit sessionEnded();
            return;
        }
        // A terminal's output goes straight to its terminal, as the dispatcher would send it.
        if (event.terminalOutput && m_eventHandler) {
            // The output is passed by pointer into the caller's event, so it is only valid during
            // this direct call.
            routeTerminalResponse(event.object, &*event.terminalOutput);
            return;
        }
        startTask(handleStreamEvent(event), QStringLiteral("session event: "));
    } else if (const EventToUI_Rgba *rgba = item.asRgba()) {
        // The item carries only the display's number; handleFrame fetches the pixels.
        startTask(handleFrame(int(rgba->field0)), QStringLiteral("frame: "));
    } else if (const EventToUI_Texture *texture = item.asTexture()) {
        const int display = int(texture->field0);
        const bool gpu = texture->field1;
        debugPrint(QStringLiteral("EventToUI_Texture display:%1, gpuTexture:%2")
                       .arg(display)
                       .arg(gpu ? QStringLiteral("true") : QStringLiteral("false")));
        // A GPU texture without support is only logged, so it neither counts as the first image
        // nor closes the waiting dialog.
        if (!gpu || m_gpuTextureSupported) {
            m_textureModel->setTextureType(display, gpu);
            startTask(onEvent2UIRgba(), QStringLiteral("onEvent2UIRgba: "));
        } else {
            debugPrint(QStringLiteral("the gpuTexture is not supported."));
        }
    }
}

QCoro::Task<> FFI::handleStreamEvent(PreparedSessionEvent event)
{
    // The text was parsed before it got here, so a bad one shows up only as this flag and an error
    // string. It is logged and dropped.
    if (!event.isObject) {
        const EventToUI_Event *text = event.item.asEvent();
        debugPrint(QStringLiteral("json.decode fail1(): ") + event.parseError +
                   QStringLiteral(", ") + (text ? text->field0 : QString()));
        co_return;
    }
    if (m_eventHandler)
        co_await m_eventHandler(std::move(event.object));
}

QCoro::Task<> FFI::handleFrame(int display)
{
    PlatformFFI &platform = m_context.platformFfi();
    const qint64 size = platform.getRgbaSize(m_sessionId, display);
    // Both exits without pixels call nextRgba for the display, or the unused frame would stay
    // pending. On the normal path the pixels go to onRgba instead.
    if (size == 0) {
        platform.nextRgba(m_sessionId, display);
        co_return;
    }
    // The view does not own the pixels, so their buffer has to stay valid while onRgba uses it.
    const std::optional<QByteArrayView> rgba = platform.getRgba(m_sessionId, display, size);
    if (!rgba) {
        platform.nextRgba(m_sessionId, display);
        co_return;
    }
    startTask(onEvent2UIRgba(), QStringLiteral("onEvent2UIRgba: "));
    co_await m_imageModel->onRgba(display, *rgba);
}

// Started for frames and accepted textures alike, but only the first image gets past the checks.
// It then closes the open dialogs, lays out the canvas and tells those waiting for the first
// image.
QCoro::Task<> FFI::onEvent2UIRgba()
{
    QPointer<FFI> self(this);
    FfiModel &model = *m_ffiModel;
    if (model.waitForImageDialogShow.value())
        model.clearWaitingForImage(m_sessionId);
    if (!model.waitForFirstImage.value())
        co_return;
    // Cleared before the first await. Otherwise a second frame arriving during the layout would
    // get past the check above and run the callbacks twice.
    model.waitForFirstImage = false;
    // The image a privacy-mode toggle brings within its first seconds keeps the toggle's
    // dialogs.
    if (privacyToggleSettled(m_context))
        dialogs().dismissAll();
    co_await m_canvasModel->updateViewStyle();
    if (!self)
        co_return;
    co_await m_canvasModel->updateScrollStyle();
    if (!self)
        co_return;
    // A copy, since a callback may change the list, as close() does when it clears it.
    const auto callbacks = m_imageModel->callbacksOnFirstImage;
    for (const auto &callback : callbacks)
        callback(m_id);
}

// Asks the window this one was opened from for its cached data and plays it through the normal
// handlers: permissions first, then connection type, peer information and cursors. Afterwards it
// asks the core for fresh video. An empty or undecodable reply ends it with a log line.
QCoro::Task<> FFI::replayCachedData()
{
    if (!m_tabWindowId)
        co_return;
    QPointer<FFI> self(this);
    // Kept by value because close() can clear m_id while the reply is awaited.
    const QString id = m_id;
    // The id is put into a JSON array, and the brackets are cut off, which leaves it quoted and
    // escaped. For the id abc with a display the request is {"id":"abc","close":false}; without a
    // display close is true.
    const QString request =
        QStringLiteral("{\"id\":") +
        QString::fromUtf8(
            QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).mid(1).chopped(1)) +
        QStringLiteral(",\"close\":") +
        (m_display ? QStringLiteral("false") : QStringLiteral("true")) + u'}';
    const QVariant reply = co_await MultiWindowHost::instance().invokeMethod(
        *m_tabWindowId, QStringLiteral("get_cached_session_data"), request, m_context.windowId());
    if (!self)
        co_return;
    if (reply.isNull() || reply.toString().isEmpty()) {
        debugPrint(QStringLiteral("Unreachable, the cached data is empty."));
        co_return;
    }
    const std::optional<CachedPeerData> data = CachedPeerData::fromString(reply.toString());
    if (!data) {
        debugPrint(QStringLiteral("Unreachable, the cached data cannot be decoded."));
        co_return;
    }
    m_ffiModel->setPermissions(*data->permissions);
    co_await m_ffiModel->handleCachedPeerData(*data, id);
    if (!self)
        co_return;
    const PeerInfo &info = m_ffiModel->peerInfo();
    try {
        co_await sessionRefreshVideo(m_context, m_sessionId, info.currentDisplay,
                                     int(info.displays.value().size()));
        if (!self)
            co_return;
        // With all displays shown, every display's initial messages, one after another.
        const int current = m_ffiModel->peerInfo().currentDisplay;
        // A single display gives one pass: 2 gives 2 to 2. With -1 and three displays, last is 2
        // and the loop covers 0, 1 and 2. With -1 and no displays, max(1, 0) - 1 gives 0, so
        // display 0 is still asked for.
        const int last = current >= 0
                             ? current
                             : std::max(1, int(m_ffiModel->peerInfo().displays.value().size())) - 1;
        for (int display = std::max(0, current); display <= last; ++display) {
            co_await m_context.bind().sessionRequestNewDisplayInitMsgs(m_sessionId,
                                                                       uint64_t(display));
            if (!self)
                co_return;
        }
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("[FFI] replay failed: ") + QString::fromUtf8(e.what()));
    }
}

// Stops incoming events first, then saves the view, empties the models and, if asked, ends the
// session in the core. The order matters because saving reads the cursor and canvas values that
// the later clears remove.
QCoro::Task<> FFI::close(bool closeSession)
{
    QPointer<FFI> self(this);
    // Set before anything else, so items already on their way are dropped by onStreamItem and
    // handleEvent.
    m_closed = true;
    // Nothing more of the stream is handled in this window.
    m_stream.cancel();
    m_inputModel->resetModifiers();
    m_chatModel->close();
    // The terminals' models are disposed (a later dispose by their page does nothing).
    const auto terminals = std::exchange(m_terminalModels, {});
    // The member map was emptied before this loop, so a terminal that unregisters itself while
    // being disposed does not change the map being walked.
    for (const auto &[terminalId, terminal] : terminals) {
        Q_UNUSED(terminalId);
        if (terminal)
            terminal->dispose();
    }
    const QUuid session = m_sessionId;
    WindowContext &context = m_context;
    QPointer<WindowContext> alive(&context);
    try {
        // Without an image there is no view position worth saving.
        if (m_imageModel->hasImage()) {
            const PeerInfo &info = m_ffiModel->peerInfo();
            // The cursor is saved relative to its display: an x of 2000 on a display starting at
            // 1920 is stored as 80.
            co_await setCanvasConfig(context, session, info.currentDisplay,
                                     m_cursorModel->x - m_cursorModel->displayOriginX,
                                     m_cursorModel->y - m_cursorModel->displayOriginY,
                                     m_canvasModel->x, m_canvasModel->y, m_canvasModel->scale);
            if (!self)
                co_return;
        }
        // Removed so that no callback waiting for a first image can run for a closed session.
        m_imageModel->callbacksOnFirstImage.clear();
        co_await m_imageModel->update(std::nullopt);
        if (!self)
            co_return;
        m_cursorModel->clear();
        m_ffiModel->clear();
        m_canvasModel->clear();
        // Done a second time because input may have come in during the awaits since the first
        // reset.
        m_inputModel->resetModifiers();
        // With closeSession false the core's session goes on, so another window can keep using it.
        if (closeSession && alive)
            co_await context.bind().sessionClose(session);
    } catch (const std::exception &e) {
        // A failure skips the remaining steps of the block, but the id is still cleared below.
        debugPrint(QStringLiteral("[FFI] close failed: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    debugPrint(QStringLiteral("model ") + m_id + QStringLiteral(" closed"));
    // Last, because the log line above still uses the id.
    m_id.clear();
}

QCoro::Task<> FFI::login(QString osUsername, QString osPassword, QUuid sessionId, QString password,
                         bool remember)
{
    co_await m_context.bind().sessionLogin(sessionId, osUsername, osPassword, password, remember);
}

QCoro::Task<> FFI::send2FA(QUuid sessionId, QString code, bool trustThisDevice)
{
    co_await m_context.bind().sessionSend2Fa(sessionId, code, trustThisDevice);
}

void FFI::registerTerminalModel(int terminalId, TerminalModel *model)
{
    debugPrint(QStringLiteral("[FFI] Registering terminal model for terminal ") +
               QString::number(terminalId));
    // A second registration under the same id replaces the first.
    m_terminalModels[terminalId] = model;
}

void FFI::unregisterTerminalModel(int terminalId)
{
    debugPrint(QStringLiteral("[FFI] Unregistering terminal model for terminal ") +
               QString::number(terminalId));
    // An unknown id has no effect, so a late call after close() has emptied the map changes
    // nothing.
    m_terminalModels.erase(terminalId);
}

void FFI::routeTerminalResponse(const QJsonObject &evt, const QByteArray *output)
{
    // Finds the terminal by the id in the event. Output for an id that is not registered, or whose
    // model is gone, is dropped.
    const auto it = m_terminalModels.find(TerminalModel::getTerminalIdFromEvt(evt));
    if (it != m_terminalModels.end() && it->second)
        it->second->handleTerminalResponse(evt, output);
}

QCoro::Task<bool> FFI::invokeMethod(QString method, QVariant arguments)
{
    co_return co_await m_context.platformFfi().invokeMethod(std::move(method),
                                                            std::move(arguments));
}

// Leaves the closing to the closer registered for the window and passes on the peer id, which may
// be absent. Without a closer or its function nothing happens.
void closeConnection(WindowContext &context, std::optional<QString> peerId)
{
    if (ConnectionCloser *closer = context.registry().find<ConnectionCloser>()) {
        if (closer->closeBy)
            closer->closeBy(peerId);
    }
}

} // namespace kv
