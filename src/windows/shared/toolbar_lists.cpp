/*
 * Builds the entries of a session's toolbar menus from the peer's data, the stored options and the
 * shared per-peer states, and carries out what the entries do. Each list is a snapshot taken while
 * it is built; a choice runs a callback that mostly starts a task on the session's bridge.
 * Callbacks hold the session in a QPointer, because a menu can outlive it, and many entries get an
 * empty callback in a view-only session. The classes at the end keep the state of the custom scale
 * and of the resolution menu. A resolution change may finish by fitting the window through
 * ScreenAdjustor.
 */
#include "windows/shared/toolbar_lists.h"

#include "generated_bridge.h"
#include "models/session/canvas_model.h"
#include "models/session/input_model.h"
#include "models/session/model.h"
#include "models/session/session_status_models.h"
#include "models/session/shared_state.h"
#include "models/window/connect.h"
#include "models/window/formatter.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "models/window/window_utils.h"
#include "platform/window_manager.h"
#include "utils/consts.h"
#include "utils/debug_log.h"
#include "utils/scale.h"
#include "utils/shared_registry.h"
#include "utils/shared_utils.h"
#include "utils/start_task.h"
#include "utils/user_action.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/elevation_dialogs.h"
#include "views/session/peer_request_dialogs.h"
#include "views/session/toolbar_dialogs.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <exception>
#include <memory>

namespace kv {

namespace {

QString tr(FFI &ffi, const char *key)
{
    return translate(ffi.context(), QString::fromUtf8(key));
}

KalvenorImpl &bindOf(FFI &ffi)
{
    return ffi.context().bind();
}

const QString &platformOf(FFI &ffi)
{
    return ffi.ffiModel().peerInfo().platform;
}

// An equal version counts: a peer at 1.2.4 compares as 0 with "1.2.4" and passes.
bool versionAtLeast(FFI &ffi, const char *version)
{
    return versionCmp(ffi.context(), ffi.ffiModel().peerInfo().version,
                      QString::fromLatin1(version)) >= 0;
}

// Reads the stored toggle without a task, so list builders can call it in the middle of an
// expression.
bool toggleSync(FFI &ffi, const char *name)
{
    return bindOf(ffi).sessionGetToggleOptionSync(ffi.sessionId(), QString::fromLatin1(name));
}

// Flips a session toggle; then runs after (when given) with the option's new value.
QCoro::Task<> flipToggle(QPointer<FFI> ffi, QString name,
                         std::function<void(FFI &, bool)> after = {})
{
    if (!ffi)
        co_return;
    // The session id is taken before the wait, so that the read afterwards asks for the same
    // session that was toggled.
    const QUuid session = ffi->sessionId();
    KalvenorImpl &bind = ffi->context().bind();
    co_await bind.sessionToggleOption(session, name);
    if (!ffi || !after)
        co_return;
    // The option is read back instead of assuming the opposite of the old value, so the follow-up
    // gets what is really in force.
    after(*ffi, bind.sessionGetToggleOptionSync(session, name));
}

// An action that flips the toggle, not waited for.
std::function<void(std::optional<bool>)> flipper(FFI &ffi, const char *name,
                                                 std::function<void(FFI &, bool)> after = {})
{
    QPointer<FFI> session(&ffi);
    const QString option = QString::fromLatin1(name);
    // Just the presence of a value counts. The option is flipped, not set to that value, so true
    // and false do the same, and no value does nothing.
    return [session, option, after](std::optional<bool> value) {
        if (value && session)
            startTask(flipToggle(session, option, after), QStringLiteral("toggle option: "));
    };
}

// Stores the style first and lets the canvas update once the store has finished; a session that
// went in between skips the canvas.
QCoro::Task<> setViewStyle(QPointer<FFI> ffi, QString value)
{
    if (!ffi)
        co_return;
    co_await ffi->context().bind().sessionSetViewStyle(ffi->sessionId(), value);
    if (ffi)
        co_await ffi->canvasModel().updateViewStyle();
}

// The order matters: the second call names no codec, so the preference has to be stored before the
// session is told to act on it.
QCoro::Task<> setCodec(QPointer<FFI> ffi, QString value)
{
    if (!ffi)
        co_return;
    KalvenorImpl &bind = ffi->context().bind();
    const QUuid session = ffi->sessionId();
    const QString key = QStringLiteral("codec-preference");
    co_await bind.sessionPeerOption(session, key, value);
    co_await bind.sessionChangePreferCodec(session);
}

// One writer for two options that are stored as "Y" or "N"; individual picks which of them is
// written.
QCoro::Task<> setYesNo(QPointer<FFI> ffi, bool individual, bool on)
{
    if (!ffi)
        co_return;
    const QString value = on ? QStringLiteral("Y") : QStringLiteral("N");
    if (individual)
        co_await ffi->context().bind().sessionSetDisplaysAsIndividualWindows(ffi->sessionId(),
                                                                            value);
    else
        co_await ffi->context().bind().sessionSetUseAllMyDisplaysForTheRemoteSession(
            ffi->sessionId(), value);
}

QString orEmpty(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

} // namespace

// A permission the peer has not mentioned counts as granted; just an explicit false denies it.
bool permissionGranted(FFI &ffi, const QString &name)
{
    return ffi.ffiModel().permissions().value(name, true);
}

// Gates the entries that make sense for a remote-control connection, as opposed to the other
// connection types.
bool isRemoteControl(FFI &ffi)
{
    return ffi.connType() == ConnType::defaultConn;
}

QCoro::Task<QList<TRadioMenu>> toolbarViewStyle(FFI &ffi)
{
    // Taken before the wait: afterwards the reference may dangle, and this pointer is the way to
    // find out.
    QPointer<FFI> session(&ffi);
    QString current = orEmpty(co_await bindOf(ffi).sessionGetViewStyle(ffi.sessionId()));
    // The canvas draws any other answer (none yet, an unknown one) at the original size:
    // the menu marks the mode in force.
    if (current != u"adaptive" && current != u"custom")
        current = QStringLiteral("original");
    QList<TRadioMenu> list;
    if (!session)
        co_return list;
    // One callback serves the three entries, because the chosen value arrives as its argument.
    auto onChanged = [session](std::optional<QString> value) {
        if (value && session)
            startTask(setViewStyle(session, *value), QStringLiteral("set view style: "));
    };
    const std::pair<const char *, const char *> styles[] = {{"Scale original", "original"},
                                                           {"Scale adaptive", "adaptive"},
                                                           {"Scale custom", "custom"}};
    // Each entry carries its own value and the current one, so the entry in force is the one where
    // the two are equal.
    for (const auto &[label, value] : styles)
        list << TRadioMenu{tr(*session, label), QString::fromLatin1(value), current, onChanged};
    co_return list;
}

QCoro::Task<QList<TRadioMenu>> toolbarImageQuality(QString id, FFI &ffi)
{
    QPointer<FFI> session(&ffi);
    const QString current =
        orEmpty(co_await bindOf(ffi).sessionGetImageQuality(ffi.sessionId()));
    QList<TRadioMenu> list;
    if (!session)
        co_return list;
    // Shared by the presets and the custom entry. The session is tested when the choice is made,
    // which can be long after the list was built.
    auto set = [session](const QString &value) {
        if (session)
            startTask(session->context().bind().sessionSetImageQuality(session->sessionId(), value),
                      QStringLiteral("set image quality: "));
    };
    const std::pair<const char *, const char *> levels[] = {
        {"Good image quality", "best"}, {"Balanced", "balanced"}, {"Optimize reaction time", "low"}};
    for (const auto &[label, value] : levels)
        list << TRadioMenu{tr(*session, label), QString::fromLatin1(value), current,
                           [set](std::optional<QString> chosen) {
                               if (chosen)
                                   set(*chosen);
                           }};
    // Unlike the presets, this entry also opens the dialog for the exact quality, and it does so
    // even when no value is passed.
    list << TRadioMenu{tr(*session, "Custom"), QStringLiteral("custom"), current,
                       [set, session, id](std::optional<QString> chosen) {
                           if (chosen)
                               set(*chosen);
                           if (session)
                               customImageQualityDialog(session->sessionId(), id, *session);
                       }};
    co_return list;
}

// Turns the codec answer into radio entries. For {"vp8":true,"av1":false,"h264":true,"h265":false}
// the list is Auto, VP8, VP9, H264. VP9 is not looked up in the answer: it is listed whenever at
// least one of the four others is offered. The callbacks stay empty here, and toolbarCodec fills
// them in.
QList<TRadioMenu> codecRadios(WindowContext &context, const QString &codecsJson,
                              const QString &preference,
                              const std::optional<QString> &currentFormat)
{
    bool offered[4] = {false, false, false, false};
    const char *const names[4] = {"vp8", "av1", "h264", "h265"};
    // Each malformed answer is turned into an exception, so that one handler logs it and returns
    // an empty list; a half-read answer never yields a partial menu.
    try {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(codecsJson.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        if (!document.isObject())
            throw std::runtime_error("not an object");
        const QJsonObject object = document.object();
        for (int i = 0; i < 4; ++i) {
            const QJsonValue value = object.value(QLatin1String(names[i]));
            // A codec the answer leaves out is simply not offered, whereas one with a value of the
            // wrong type spoils the whole answer.
            if (value.isUndefined())
                continue;
            if (!value.isBool())
                throw std::runtime_error(std::string(names[i]) + " is not a bool");
            offered[i] = value.toBool();
        }
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("Show Codec Preference err=") + QString::fromUtf8(error.what()));
        return {};
    }
    // With none of the four offered there is nothing to choose between, so no menu is made.
    if (!offered[0] && !offered[1] && !offered[2] && !offered[3])
        return {};
    QString autoLabel = translate(context, QStringLiteral("Auto"));
    // While Auto is the preference its label also names the codec in use: with the format "VP9" it
    // reads "Auto (VP9)".
    if (preference == u"auto" && currentFormat && !currentFormat->isEmpty())
        autoLabel += QStringLiteral(" (") + *currentFormat + u')';
    QList<TRadioMenu> list{TRadioMenu{autoLabel, QStringLiteral("auto"), preference, {}}};
    if (offered[0])
        list << TRadioMenu{QStringLiteral("VP8"), QStringLiteral("vp8"), preference, {}};
    list << TRadioMenu{QStringLiteral("VP9"), QStringLiteral("vp9"), preference, {}};
    if (offered[1])
        list << TRadioMenu{QStringLiteral("AV1"), QStringLiteral("av1"), preference, {}};
    if (offered[2])
        list << TRadioMenu{QStringLiteral("H264"), QStringLiteral("h264"), preference, {}};
    if (offered[3])
        list << TRadioMenu{QStringLiteral("H265"), QStringLiteral("h265"), preference, {}};
    return list;
}

QCoro::Task<QList<TRadioMenu>> toolbarCodec(FFI &ffi)
{
    QPointer<FFI> session(&ffi);
    KalvenorImpl &bind = bindOf(ffi);
    const QUuid sessionId = ffi.sessionId();
    // Both answers are fetched before the session is tested, and codecRadios then runs without a
    // further wait.
    const QString codecs = co_await bind.sessionAlternativeCodecs(sessionId);
    const QString key = QStringLiteral("codec-preference");
    const QString preference = orEmpty(co_await bind.sessionGetOption(sessionId, key));
    if (!session)
        co_return {};
    QList<TRadioMenu> list = codecRadios(session->context(), codecs, preference,
                                         session->qualityMonitorModel().data().codecFormat);
    // The entries come back without callbacks, so each gets the same one here; it stores the value
    // of whichever entry was chosen.
    for (TRadioMenu &radio : list)
        radio.onChanged = [session](std::optional<QString> value) {
            if (value && session)
                startTask(setCodec(session, *value), QStringLiteral("set codec: "));
        };
    co_return list;
}

QCoro::Task<QList<TToggleMenu>> toolbarDisplayToggle(QString id, FFI &ffi)
{
    QPointer<FFI> session(&ffi);
    // The one wait of this function comes first. Everything after the test of session runs in one
    // go, which is why plain references to the session's models can be used below.
    const QList<QRectF> screens = co_await getScreenRectList(ffi.context());
    QList<TToggleMenu> list;
    if (!session)
        co_return list;
    FFI &s = *session;
    FfiModel &model = s.ffiModel();
    PeerInfo &pi = model.peerInfo();
    KalvenorImpl &bind = bindOf(s);
    const QUuid sessionId = s.sessionId();
    const bool remote = isRemoteControl(s);
    const bool viewOnly = model.viewOnly;
    const bool keyboard = model.keyboard();
    // Gives back an empty function in a view-only session, so the entry can still show its state
    // but has nothing to run.
    auto enabledUnlessViewOnly = [viewOnly](std::function<void(std::optional<bool>)> f) {
        return viewOnly ? std::function<void(std::optional<bool>)>() : f;
    };

    // The quality monitor model is told to check again after the flip, since the stored option
    // alone does not reach it.
    list << TToggleMenu{tr(s, "Show quality monitor"), toggleSync(s, "show-quality-monitor"),
                        flipper(s, "show-quality-monitor", [](FFI &f, bool) {
                            startTask(f.qualityMonitorModel().checkShowQualityMonitor(f.sessionId()),
                                      QStringLiteral("quality monitor: "));
                        })};
    if (remote && permissionGranted(s, QStringLiteral("audio")))
        list << TToggleMenu{tr(s, "Mute"), toggleSync(s, "disable-audio"),
                            flipper(s, "disable-audio")};
    // Copying files needs all three: a recent enough peer, support on this side, and the peer's
    // own statement that it has a file clipboard.
    const bool fileClipboard = versionAtLeast(s, "1.2.4") && bind.mainHasFileClipboard() &&
                               pi.platformAdditions.contains(QStringLiteral("has_file_clipboard"));
    if (remote && keyboard && permissionGranted(s, QStringLiteral("file")) && fileClipboard)
        list << TToggleMenu{tr(s, "Enable file copy and paste"),
                            toggleSync(s, "enable-file-copy-paste"),
                            enabledUnlessViewOnly(flipper(s, "enable-file-copy-paste"))};
    // In a view-only session the entry shows as on whatever is stored, and it cannot be changed.
    if (remote && keyboard && permissionGranted(s, QStringLiteral("clipboard")))
        list << TToggleMenu{tr(s, "Disable clipboard"),
                            viewOnly ? true : toggleSync(s, "disable-clipboard"),
                            enabledUnlessViewOnly(flipper(s, "disable-clipboard"))};
    if (remote && keyboard && pi.platform != u"Android")
        list << TToggleMenu{tr(s, "Lock after session end"),
                            toggleSync(s, "lock-after-session-end"),
                            enabledUnlessViewOnly(flipper(s, "lock-after-session-end"))};
    // The privacy state holds the key of the active implementation, so an empty text means that
    // privacy mode is off.
    const bool privacyOff =
        PrivacyModeState::find(s.context().registry(), id).value().isEmpty();
    // Offered when the peer can serve several views, shows more than one display, is not in
    // privacy mode, and the user's default asks for the monitors toolbar.
    if (pi.isSupportMultiUiSession && privacyOff && pi.displaysCount.value() > 1 &&
        bind.mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) == u"Y") {
        QPointer<FFI> f(&s);
        list << TToggleMenu{
            tr(s, "Show displays as individual windows"),
            bind.sessionGetDisplaysAsIndividualWindows(sessionId) == QStringLiteral("Y"),
            [f](std::optional<bool> value) {
                startTask(setYesNo(f, true, value.value_or(false)),
                          QStringLiteral("individual windows: "));
            }};
    }
    // Depends on the screens found by the wait above: with a single one there is nothing to spread
    // the session over.
    if (pi.isSupportMultiUiSession && screens.size() > 1) {
        QPointer<FFI> f(&s);
        list << TToggleMenu{
            tr(s, "Use all my displays for the remote session"),
            bind.sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId) == QStringLiteral("Y"),
            [f](std::optional<bool> value) {
                startTask(setYesNo(f, false, value.value_or(false)),
                          QStringLiteral("use all my displays: "));
            }};
    }
    // The format is unset until one is known, and the entry stays away until it is AV1 or VP9.
    // After a flip the codec choice is run again so that the stream can follow the new setting.
    const std::optional<QString> format = s.qualityMonitorModel().data().codecFormat;
    if (versionAtLeast(s, "1.2.4") && format && (*format == u"AV1" || *format == u"VP9"))
        list << TToggleMenu{tr(s, "True color (4:4:4)"), toggleSync(s, "i444"),
                            flipper(s, "i444", [](FFI &f, bool) {
                                startTask(f.context().bind().sessionChangePreferCodec(f.sessionId()),
                                          QStringLiteral("change codec: "));
                            })};
    co_return list;
}

QCoro::Task<QList<TToggleMenu>> toolbarCursor(QString id, FFI &ffi)
{
    QPointer<FFI> session(&ffi);
    const QString viewStyle = orEmpty(co_await bindOf(ffi).sessionGetViewStyle(ffi.sessionId()));
    QList<TToggleMenu> list;
    if (!session)
        co_return list;
    FFI &s = *session;
    SharedRegistry &registry = s.context().registry();
    PeerInfo &pi = s.ffiModel().peerInfo();
    KalvenorImpl &bind = bindOf(s);
    const QUuid sessionId = s.sessionId();
    const bool android = pi.platform == u"Android";
    // True when the remote cursor comes apart from the picture: not for Android, not when the
    // cursor is already embedded in the image, and not for a Wayland peer.
    const bool separate = !android && !s.canvasModel().cursorEmbedded() &&
                          !pi.platformAdditions.value(QStringLiteral("is_wayland")).toBool();
    const bool multiUi = bind.sessionIsMultiUiSession(sessionId);
    // Following needs several displays with exactly one of them shown. A current display of -1
    // stands for all of them, which leaves nothing to follow to.
    const bool followPossible = versionAtLeast(s, "1.2.4") && pi.displays.value().size() > 1 &&
                                pi.currentDisplay != -1 && !multiUi;
    // References into the registry, so the writes below are seen by everyone who watches these
    // states.
    QProperty<bool> &shown = ShowRemoteCursorState::find(registry, id);
    QProperty<bool> &lock = ShowRemoteCursorLockState::find(registry, id);
    const QString peer = id;
    // Run after a flip to bring the shared state in line with the stored option.
    auto setShown = [peer](FFI &f, bool value) {
        ShowRemoteCursorState::find(f.context().registry(), peer) = value;
    };
    if (separate) {
        // The lock belongs to following the cursor, which is not offered in these two cases;
        // clearing it keeps the entry below from staying blocked.
        if (pi.currentDisplay == -1 || multiUi)
            lock = false;
        list << TToggleMenu{tr(s, "Show remote cursor"), shown.value(),
                            (s.ffiModel().viewOnly || lock.value())
                                ? std::function<void(std::optional<bool>)>()
                                : flipper(s, "show-remote-cursor", setShown)};
    }
    if (separate && followPossible) {
        const bool follow = toggleSync(s, "follow-remote-cursor");
        // Remembered as it is now, before the correction below may turn the cursor on.
        const bool wasShown = toggleSync(s, "show-remote-cursor");
        lock = follow;
        // Following needs a visible cursor. If following is stored as on while the cursor is
        // stored as hidden, the cursor is switched on here.
        if (follow && !wasShown)
            startTask(flipToggle(session, QStringLiteral("show-remote-cursor"), setShown),
                      QStringLiteral("show remote cursor: "));
        // A flip moves the lock along with the new value. wasShown was fixed when the list was
        // built: a cursor hidden at that time is flipped together with this option, while one
        // already shown is left alone.
        list << TToggleMenu{tr(s, "Follow remote cursor"), follow,
                            flipper(s, "follow-remote-cursor",
                                    [peer, wasShown, setShown](FFI &f, bool value) {
                                        ShowRemoteCursorLockState::find(f.context().registry(),
                                                                        peer) = value;
                                        if (!wasShown)
                                            startTask(flipToggle(&f,
                                                                 QStringLiteral(
                                                                     "show-remote-cursor"),
                                                                 setShown),
                                                      QStringLiteral("show remote cursor: "));
                                    })};
        list << TToggleMenu{tr(s, "Follow remote window focus"),
                            toggleSync(s, "follow-remote-window"),
                            flipper(s, "follow-remote-window")};
    }
    // At the original scale the picture is not resized, so a zoomed cursor has no use there.
    if (!android && viewStyle != u"original") {
        const QString zoom = QStringLiteral("zoom-cursor");
        // The page made the state from the stored option; made here only for a bare session.
        if (!registry.find<PeerBoolOption>(PeerBoolOption::tag(id, zoom)))
            PeerBoolOption::init(registry, id, zoom, [&s] { return toggleSync(s, "zoom-cursor"); });
        // The shown value comes from the shared state, and the follow-up writes the option's new
        // value back into it.
        list << TToggleMenu{tr(s, "Zoom cursor"), PeerBoolOption::find(registry, id, zoom).value(),
                            flipper(s, "zoom-cursor", [peer, zoom](FFI &f, bool value) {
                                PeerBoolOption::find(f.context().registry(), peer, zoom) = value;
                            })};
    }
    co_return list;
}

// Makes one of three menus, depending on what the peer reports. Without a list of implementations
// there is a single entry for the plain option; with one implementation there is a single entry
// bound to its key; with several there is one entry for each.
QList<TToggleMenu> toolbarPrivacyMode(QProperty<QString> &state, FFI &ffi)
{
    PeerInfo &pi = ffi.ffiModel().peerInfo();
    QPointer<FFI> session(&ffi);
    // The state holds the key of the active implementation, or an empty text when privacy mode is
    // off.
    const bool on = !state.value().isEmpty();
    WindowContext *context = &ffi.context();
    // The single entry: refused unless the first display (or all) is shown.
    auto defaultEntry = [&](std::function<void(FFI &)> toggle) {
        return TToggleMenu{
            tr(ffi, "Privacy mode"), on,
            ffi.ffiModel().viewOnly ? std::function<void(std::optional<bool>)>()
                                    : [session, toggle](std::optional<bool> value) {
                                          if (!value || !session)
                                              return;
                                          const int display =
                                              session->ffiModel().peerInfo().currentDisplay;
                                          // Here 0 is the first display and -1 is all of them.
                                          // With display 2 selected, for example, the user gets
                                          // the message and nothing is toggled.
                                          if (display != 0 && display != -1) {
                                              msgBox(session->sessionId(),
                                                     QStringLiteral("custom-nook-nocancel-hasclose"),
                                                     QStringLiteral("info"),
                                                     QStringLiteral(
                                                         "Please switch to Display 1 first"),
                                                     QString(), session->dialogManager());
                                              return;
                                          }
                                          toggle(*session);
                                      }};
    };
    const QVariant impls = pi.platformAdditions.value(QStringLiteral("supported_privacy_mode_impl"));
    // A peer that sends no list gets the simple session toggle, which names no implementation.
    if (!impls.isValid() || impls.isNull()) {
        return {defaultEntry([context](FFI &f) {
            startTask(f.context().bind().sessionToggleOption(f.sessionId(),
                                                             QStringLiteral("privacy-mode")),
                      QStringLiteral("privacy mode: "));
            togglePrivacyModeTime(*context) = QDateTime::currentDateTime();
        })};
    }
    // Pairs of [implementation key, name key]; anything else in the list is skipped.
    QList<std::pair<QString, QString>> pairs;
    for (const QVariant &item : impls.toList()) {
        const QVariantList pair = item.toList();
        if (pair.size() >= 2)
            pairs << std::pair{pair[0].toString(), pair[1].toString()};
    }
    // A list with no usable pair gives no entry at all, unlike a missing list.
    if (pairs.isEmpty())
        return {};
    if (pairs.size() == 1) {
        const QString key = pairs[0].first;
        // The request asks for the opposite of the state seen when the entry was built, not of the
        // state at the moment of the click.
        return {defaultEntry([context, key, on](FFI &f) {
            startTask(f.context().bind().sessionTogglePrivacyMode(f.sessionId(), key, !on),
                      QStringLiteral("privacy mode: "));
            togglePrivacyModeTime(*context) = QDateTime::currentDateTime();
        })};
    }
    QList<TToggleMenu> list;
    for (const auto &pair : pairs) {
        const QString key = pair.first;
        // The entry whose key equals the state shows as on, so at most one implementation is
        // marked as long as the keys differ. The wanted value is passed on as it is instead of
        // being flipped.
        list << TToggleMenu{translate(ffi.context(), pair.second), state.value() == key,
                            [session, context, key](std::optional<bool> value) {
                                if (!value || !session)
                                    return;
                                togglePrivacyModeTime(*context) = QDateTime::currentDateTime();
                                startTask(session->context().bind().sessionTogglePrivacyMode(
                                              session->sessionId(), key, *value),
                                          QStringLiteral("privacy mode: "));
                            }};
    }
    return list;
}

// Each condition is needed: a Windows peer, an installed one, and one of the two virtual display
// kinds.
bool showVirtualDisplayMenu(FFI &ffi)
{
    const PeerInfo &pi = ffi.ffiModel().peerInfo();
    return pi.platform == u"Windows" && pi.isInstalled() && (pi.isKalvenorIdd() || pi.isAmyuniIdd());
}

// ---------------------------------------------------------------------------------------
// The control menu.

namespace {

// Set when the edit button of the password entry is pressed and used up by the next
// osPasswordAction. A press that also reaches the entry itself therefore opens the editor without
// typing the stored password. The editor's callback clears it too.
bool g_editOsPasswordPressed = false;

// Opens another kind of connection to the same peer with the token of this session. flag is a
// plain function that switches on the one option naming the kind.
void connectWithToken(QWidget *requester, FFI &ffi, const QString &id,
                      void (*flag)(ConnectOptions &))
{
    // The token is read before anything starts: one that cannot be read starts nothing.
    const std::optional<std::optional<QString>> token =
        readForUserAction(QStringLiteral("Failed to connect: "),
                          [&ffi] { return bindOf(ffi).sessionGetConnToken(ffi.sessionId()); });
    // There are two levels of optional: an empty outer one means the read failed and ends here,
    // while an empty inner one means that there is no token, and the connection goes ahead without
    // it.
    if (!token)
        return;
    ConnectOptions options;
    options.connToken = *token;
    flag(options);
    WindowContext &context = ffi.context();
    startTask(connect(context, requester, id, options), QStringLiteral("connect: "));
}

QCoro::Task<> osPasswordAction(QPointer<FFI> ffi)
{
    // The exchange stands first so that the flag is cleared even when the session is gone;
    // otherwise it would swallow a later press.
    if (std::exchange(g_editOsPasswordPressed, false) || !ffi)
        co_return;
    const QString key = QStringLiteral("os-password");
    const QString password =
        orEmpty(co_await ffi->context().bind().sessionGetOption(ffi->sessionId(), key));
    if (!ffi)
        co_return;
    // A stored password is typed into the peer at once. Without one the dialog opens to ask for
    // it.
    if (!password.isEmpty())
        co_await ffi->context().bind().sessionInputOsPassword(ffi->sessionId(), password);
    else
        showSetOSPassword(ffi->sessionId(), true, ffi->dialogManager(), QString(),
                          [] { g_editOsPasswordPressed = false; });
}

} // namespace

// Builds the control menu. Most entries are for remote control alone; Refresh and the screenshot
// entry at the end are for any connection type. Conditions are judged while the list is built, but
// the callbacks read the session again when they run.
QList<TTextMenu> toolbarControls(QWidget *requester, const QString &id, FFI &ffi)
{
    FfiModel &model = ffi.ffiModel();
    PeerInfo &pi = model.peerInfo();
    KalvenorImpl &bind = bindOf(ffi);
    const QUuid sessionId = ffi.sessionId();
    const QString &platform = pi.platform;
    const bool remote = isRemoteControl(ffi);
    const bool keyboard = model.keyboard();
    const bool viewOnly = model.viewOnly;
    QPointer<FFI> session(&ffi);
    // The widget that asked may be destroyed before an entry is chosen, so it is guarded just like
    // the session.
    QPointer<QWidget> from(requester);
    QList<TTextMenu> list;
    if (remote) {
        // Not offered while an elevation is already running, so a second request cannot be started
        // from here.
        if (keyboard && ffi.elevationModel().canElevate && !ffi.elevationModel().running)
            list << TTextMenu{tr(ffi, "Request Elevation"), [session] {
                                  if (session)
                                      showRequestElevationDialog(session->sessionId(),
                                                                 session->dialogManager());
                              }};
        if (keyboard) {
            // A headless peer is asked for an account, and any other for the password alone. The
            // account entry uses the same function for both of its callbacks.
            if (pi.isHeadless()) {
                auto account = [session] {
                    if (session)
                        showSetOSAccount(session->sessionId(), session->dialogManager());
                };
                list << TTextMenu{tr(ffi, "OS Account"), account, account};
            } else {
                list << TTextMenu{tr(ffi, "OS Password"),
                                  [session] {
                                      startTask(osPasswordAction(session),
                                                QStringLiteral("os password: "));
                                  },
                                  [session] {
                                      if (!session)
                                          return;
                                      // Raised before the dialog opens, so that the entry's own
                                      // action finds it set if the same press reaches it; the
                                      // dialog's callback lowers it again.
                                      g_editOsPasswordPressed = true;
                                      showSetOSPassword(session->sessionId(), false,
                                                        session->dialogManager(), std::nullopt,
                                                        [] { g_editOsPasswordPressed = false; });
                                  }};
            }
        }
        if (platform != u"Android" && keyboard)
            list << TTextMenu{tr(ffi, "Send clipboard keystrokes"), [session] {
                                  // Read when the entry is chosen, so the text sent is what the
                                  // clipboard holds at that time. An empty clipboard sends
                                  // nothing.
                                  const QString text = QGuiApplication::clipboard()->text();
                                  if (session && !text.isEmpty())
                                      startTask(session->context().bind().sessionInputString(
                                                    session->sessionId(), text),
                                                QStringLiteral("input string: "));
                              }};
        // The lambdas capture nothing and therefore convert to the plain function pointers that
        // connectWithToken takes.
        const std::pair<const char *, void (*)(ConnectOptions &)> kinds[] = {
            {"Transfer file", [](ConnectOptions &o) { o.isFileTransfer = true; }},
            {"View camera", [](ConnectOptions &o) { o.isViewCamera = true; }},
            {"Terminal", [](ConnectOptions &o) { o.isTerminal = true; }},
            {"TCP tunneling", [](ConnectOptions &o) { o.isTcpTunneling = true; }}};
        for (const auto &[label, flag] : kinds) {
            QString text = tr(ffi, label);
            // Compared as text, since comparing the two character pointers would say nothing about
            // their contents.
            if (QLatin1String(label) == QLatin1String("Terminal"))
                text += QStringLiteral(" (beta)");
            // A structured binding cannot be captured by a lambda in C++17, so a normal variable
            // carries it.
            auto setFlag = flag;
            list << TTextMenu{text, [session, from, id, setFlag] {
                                  if (session)
                                      connectWithToken(from, *session, id, setFlag);
                              }};
        }
        // The note entry depends on an audit server being set for this session; an empty answer
        // hides it.
        if (!bind.sessionGetAuditServerSync(sessionId, QStringLiteral("conn")).isEmpty())
            list << TTextMenu{tr(ffi, "Note"), [session] {
                                  if (session)
                                      showAuditDialog(*session);
                              }};
        // Added for each remote-control session, whichever entries precede or follow it.
        list << TTextMenu::makeDivider();
        // On a Linux peer this is offered outright, and on any other platform just when the peer
        // reports sasEnabled.
        if (!viewOnly && keyboard && (platform == u"Linux" || pi.sasEnabled))
            list << TTextMenu{tr(ffi, "Insert Ctrl + Alt + Del"), [session] {
                                  if (session)
                                      startTask(session->context().bind().sessionCtrlAltDel(
                                                    session->sessionId()),
                                                QStringLiteral("ctrl alt del: "));
                              }};
        if (permissionGranted(ffi, QStringLiteral("restart")) &&
            (platform == u"Linux" || platform == u"Windows" || platform == u"Mac OS"))
            list << TTextMenu{tr(ffi, "Restart remote device"), [session, id] {
                                  if (session)
                                      startTask(showRestartRemoteDevice(
                                                    session->ffiModel().peerInfo(), id,
                                                    session->sessionId(), session->dialogManager()),
                                                QStringLiteral("restart: "));
                              }};
        if (!viewOnly && keyboard)
            list << TTextMenu{tr(ffi, "Insert Lock"), [session] {
                                  if (session)
                                      startTask(session->context().bind().sessionLockScreen(
                                                    session->sessionId()),
                                                QStringLiteral("lock screen: "));
                              }};
        if (keyboard && permissionGranted(ffi, QStringLiteral("block_input")) &&
            platform == u"Windows") {
            // Read here for the label alone; the callback reads the state again, because it can
            // change while the menu is open.
            const bool blocked = BlockInputState::find(ffi.context().registry(), id).value();
            // The two translation keys share their tail: "Unb" or "B" joined to "lock user input"
            // gives "Unblock user input" or "Block user input".
            list << TTextMenu{translate(ffi.context(), (blocked ? QStringLiteral("Unb")
                                                                : QStringLiteral("B")) +
                                                           QStringLiteral("lock user input")),
                              [session, id] {
                                  if (!session)
                                      return;
                                  QProperty<bool> &state =
                                      BlockInputState::find(session->context().registry(), id);
                                  // Names the opposite of the present state: "unblock-input" when
                                  // input is blocked, "block-input" when it is not.
                                  const QString name =
                                      (state.value() ? QStringLiteral("un") : QString()) +
                                      QStringLiteral("block-input");
                                  startTask(session->context().bind().sessionToggleOption(
                                                session->sessionId(), name),
                                            QStringLiteral("block input: "));
                                  // The state is turned right after the request is started,
                                  // without waiting for it. It must come after the name is built,
                                  // or the wrong request would be sent.
                                  state = !state.value();
                              }};
        }
        // Swapping the sides needs exactly one session of this connection type with the peer; a
        // second one takes the entry away.
        if (keyboard && platform != u"Android" && platform != u"Mac OS" &&
            versionAtLeast(ffi, "1.2.0") &&
            bind.peerGetSessionsCount(id, int32_t(ffi.connType())) == 1)
            list << TTextMenu{tr(ffi, "Switch Sides"), [session, id] {
                                  if (session)
                                      showConfirmSwitchSidesDialog(session->sessionId(), id,
                                                                   session->dialogManager());
                              }};
    }
    // An empty version means that the peer's details have not arrived, and then there is nothing
    // to refresh.
    if (!pi.version.isEmpty())
        list << TTextMenu{tr(ffi, "Refresh"), [session] {
                              if (!session)
                                  return;
                              PeerInfo &info = session->ffiModel().peerInfo();
                              startTask(sessionRefreshVideo(session->context(),
                                                            session->sessionId(),
                                                            info.currentDisplay,
                                                            info.displaysCount.value()),
                                        QStringLiteral("refresh: "));
                          }};
    // The answer is a text, so just the exact word "true" counts as support.
    if (bind.sessionGetCommonSync(sessionId, QStringLiteral("is_screenshot_supported"),
                                  QString()) == QStringLiteral("true")) {
        const bool taking = model.screenshotPending();
        // While a screenshot is pending the entry has another label and an empty callback, which
        // keeps a second one from being started.
        list << TTextMenu{
            taking ? tr(ffi, "Taking screenshot") + QStringLiteral(" ...")
                   : tr(ffi, "Take screenshot"),
            taking ? std::function<void()>() : [session] {
                if (!session)
                    return;
                const int display = session->ffiModel().peerInfo().currentDisplay;
                // A screenshot is taken of one display. With -1, the view of all displays, the
                // user gets an explanation instead.
                if (display == -1) {
                    msgBox(session->sessionId(),
                           QStringLiteral("custom-nook-nocancel-hasclose-info"),
                           QStringLiteral("Take screenshot"),
                           QStringLiteral("screenshot-merged-screen-not-supported-tip"), QString(),
                           session->dialogManager());
                    return;
                }
                takeScreenshot(*session, display);
            }};
    }
    return list;
}

// ---------------------------------------------------------------------------------------
// The keyboard menu.

namespace {

// The input model is updated after the mode has been stored, and just when the session is still
// there.
QCoro::Task<> setKeyboardMode(QPointer<FFI> ffi, QString mode)
{
    if (!ffi)
        co_return;
    co_await ffi->context().bind().sessionSetKeyboardMode(ffi->sessionId(), mode);
    if (ffi)
        co_await ffi->inputModel().updateKeyboardMode();
}

// The steps build on each other: first the new source is stored, then the keyboard mode is checked
// against it, and the input model is updated last. The session is tested after each wait.
QCoro::Task<> setInputSource(QPointer<FFI> ffi, QString name)
{
    if (!ffi)
        co_return;
    co_await ffi->context().stateGlobal().setInputSource(ffi->sessionId(), name);
    if (!ffi)
        co_return;
    co_await ffi->ffiModel().checkDesktopKeyboardMode();
    if (ffi)
        co_await ffi->inputModel().updateKeyboardMode();
}

QCoro::Task<> setReverseWheel(QPointer<FFI> ffi, bool on)
{
    if (!ffi)
        co_return;
    const QString value = on ? QStringLiteral("Y") : QStringLiteral("N");
    co_await ffi->context().bind().sessionSetReverseMouseWheel(ffi->sessionId(), value);
}

} // namespace

// Lists the keyboard modes that can be used with this peer. The stored mode is fetched first, and
// the rest runs without a further wait.
QCoro::Task<QList<TRadioMenu>> keyboardModeRadios(FFI &ffi)
{
    QPointer<FFI> session(&ffi);
    const std::optional<QString> mode = co_await bindOf(ffi).sessionGetKeyboardMode(ffi.sessionId());
    QList<TRadioMenu> list;
    if (!session)
        co_return list;
    FFI &s = *session;
    KalvenorImpl &bind = bindOf(s);
    const QUuid sessionId = s.sessionId();
    // A session without a stored mode shows legacy as the current one.
    const QString current = mode.value_or(QStringLiteral("legacy"));
    auto supported = [&](const QString &key) {
        return bind.sessionIsKeyboardModeSupported(sessionId, key);
    };
    // Set when the input source leaves a single usable mode: map when it is supported, otherwise
    // legacy. If neither is supported it stays empty and narrows nothing.
    std::optional<QString> forced;
    if (isInputSourceQuelt(s.context())) {
        if (supported(QStringLiteral("map")))
            forced = QStringLiteral("map");
        else if (supported(QStringLiteral("legacy")))
            forced = QStringLiteral("legacy");
    }
    const bool wayland =
        s.ffiModel().peerInfo().platformAdditions.value(QStringLiteral("is_wayland")).toBool();
    const std::pair<const char *, const char *> modes[] = {
        {"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};
    for (const auto &[keyText, menu] : modes) {
        const QString key = QString::fromLatin1(keyText);
        // A mode has to pass all three tests. With map forced just Map remains; a Wayland peer
        // also accepts map alone, so such a peer without support for map gets an empty list.
        if ((forced && *forced != key) || !supported(key) || (wayland && key != u"map"))
            continue;
        QString label = tr(s, menu);
        if (key == u"translate")
            label += QStringLiteral(" beta");
        list << TRadioMenu{label, key, current,
                           s.ffiModel().viewOnly
                               ? std::function<void(std::optional<QString>)>()
                               : [session](std::optional<QString> chosen) {
                                     if (chosen)
                                         startTask(setKeyboardMode(session, *chosen),
                                                   QStringLiteral("keyboard mode: "));
                                 }};
    }
    co_return list;
}

// The answer is a JSON list of pairs, the key first and the label's translation key second. Text
// that cannot be parsed is logged and gives no entries.
QList<TRadioMenu> inputSourceRadios(FFI &ffi)
{
    const QString text = bindOf(ffi).mainSupportedInputSource();
    if (text.isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        debugPrint(QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") +
                   (error.error != QJsonParseError::NoError ? error.errorString()
                                                             : QStringLiteral("not a list")));
        return {};
    }
    const QJsonArray sources = document.array();
    // One source is no choice, so the menu is left out.
    if (sources.size() < 2)
        return {};
    QPointer<FFI> session(&ffi);
    const QString current = ffi.context().stateGlobal().getInputSource();
    QList<TRadioMenu> list;
    for (const QJsonValue &source : sources) {
        // Something that is not a list converts to an empty array, so the size test below skips it
        // too.
        const QJsonArray pair = source.toArray();
        if (pair.size() < 2)
            continue;
        list << TRadioMenu{translate(ffi.context(), pair[1].toString()), pair[0].toString(),
                           current,
                           ffi.ffiModel().viewOnly
                               ? std::function<void(std::optional<QString>)>()
                               : [session](std::optional<QString> name) {
                                     if (name)
                                         startTask(setInputSource(session, *name),
                                                   QStringLiteral("input source: "));
                                 }};
    }
    return list;
}

// Without keyboard control there are no entries at all; in a view-only session they are listed
// with empty callbacks.
QList<TToggleMenu> toolbarKeyboardToggles(FFI &ffi)
{
    FfiModel &model = ffi.ffiModel();
    if (!model.keyboard())
        return {};
    const bool viewOnly = model.viewOnly;
    auto unlessViewOnly = [viewOnly](std::function<void(std::optional<bool>)> f) {
        return viewOnly ? std::function<void(std::optional<bool>)>() : f;
    };
    QList<TToggleMenu> list;
    // The swap entry is left out when the peer itself runs Mac OS.
    if (platformOf(ffi) != u"Mac OS")
        list << TToggleMenu{tr(ffi, "Swap control-command key"), toggleSync(ffi, "allow_swap_key"),
                            unlessViewOnly(flipper(ffi, "allow_swap_key"))};
    QString wheel = orEmpty(bindOf(ffi).sessionGetReverseMouseWheelSync(ffi.sessionId()));
    // An empty answer means this session has no setting of its own, and then the user's default
    // decides what is shown.
    if (wheel.isEmpty())
        wheel = bindOf(ffi).mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
    QPointer<FFI> session(&ffi);
    // The wheel option is stored as "Y" or "N" and is written with the chosen value, unlike the
    // toggles around it, which are flipped.
    list << TToggleMenu{tr(ffi, "Reverse mouse wheel"), wheel == u"Y",
                        unlessViewOnly([session](std::optional<bool> value) {
                            if (value)
                                startTask(setReverseWheel(session, *value),
                                          QStringLiteral("reverse wheel: "));
                        })};
    list << TToggleMenu{tr(ffi, "swap-left-right-mouse"), toggleSync(ffi, "swap-left-right-mouse"),
                        unlessViewOnly(flipper(ffi, "swap-left-right-mouse"))};
    return list;
}

// Phone keys for an Android peer of at least version 1.2.7. The list starts with a divider so that
// it can follow other entries, and it is quite empty for any other peer.
QList<TTextMenu> mobileActionEntries(FFI &ffi)
{
    if (platformOf(ffi) != u"Android" || !versionAtLeast(ffi, "1.2.7"))
        return {};
    QPointer<FFI> session(&ffi);
    using Action = QCoro::Task<> (InputModel::*)();
    // Pairs each label with a member function of the input model, so a new key needs just one more
    // row.
    const std::pair<const char *, Action> keys[] = {
        {"Back", &InputModel::onMobileBack},
        {"Home", &InputModel::onMobileHome},
        {"Apps", &InputModel::onMobileApps},
        {"Volume up", &InputModel::onMobileVolumeUp},
        {"Volume down", &InputModel::onMobileVolumeDown},
        {"Power", &InputModel::onMobilePower}};
    QList<TTextMenu> list{TTextMenu::makeDivider()};
    for (const auto &[label, action] : keys) {
        // Copied into a normal variable for the same reason as above: the lambda cannot capture
        // the structured binding itself in C++17.
        Action run = action;
        list << TTextMenu{tr(ffi, label), [session, run] {
                              if (session)
                                  startTask((session->inputModel().*run)(),
                                            QStringLiteral("phone key: "));
                          }};
    }
    return list;
}

bool showMyCursorOffered(FFI &ffi)
{
    const QString &platform = platformOf(ffi);
    return platform == u"Windows" || platform == u"Mac OS" || platform == u"Linux";
}

bool keyboardMenuShown(FFI &ffi)
{
    return isRemoteControl(ffi) && ffi.ffiModel().keyboard();
}

// ---------------------------------------------------------------------------------------
// Monitors.

QList<int> monitorIndexes(FFI &ffi)
{
    // The indexes run from 0, and -1 is added for all displays together when the peer supports it.
    // Three displays give 0, 1, 2, -1, while a single display gives just 0.
    const PeerInfo &pi = ffi.ffiModel().peerInfo();
    const int n = int(pi.displays.value().size());
    QList<int> list;
    for (int i = 0; i < n; ++i)
        list << i;
    if (pi.isSupportMultiUiSession && n > 1)
        list << -1;
    return list;
}

bool monitorMenuShown(FFI &ffi, const QString &id)
{
    SharedRegistry &registry = ffi.context().registry();
    // A privacy state that is not registered counts as off. The registry is asked first because
    // the state need not exist for this peer yet.
    const bool privacyOff = !registry.find<PrivacyModeState>(PrivacyModeState::tag(id)) ||
                            PrivacyModeState::find(registry, id).value().isEmpty();
    return privacyOff && ffi.ffiModel().peerInfo().displaysCount.value() > 1;
}

// The shared per-peer state wins when it is registered; otherwise the session's own peer data
// answers.
int currentMonitor(FFI &ffi, const QString &id)
{
    SharedRegistry &registry = ffi.context().registry();
    if (registry.find<CurrentDisplayState>(CurrentDisplayState::tag(id)))
        return CurrentDisplayState::find(registry, id).value();
    return ffi.ffiModel().peerInfo().currentDisplay;
}

// Switches the session to a display, or to all of them for -1. Depending on the user's setting the
// display opens in a tab or window of its own, or the present view changes over to it.
void chooseMonitor(FFI &ffi, const QString &id, int display, bool inSubmenu)
{
    // Done before the test for the same display, so choosing the current one in a submenu still
    // refreshes the mouse position.
    if (inSubmenu)
        ffi.inputModel().refreshMousePos();
    if (display == currentMonitor(ffi, id))
        return;
    PeerInfo &pi = ffi.ffiModel().peerInfo();
    KalvenorImpl &bind = bindOf(ffi);
    if (pi.isSupportMultiUiSession) {
        // A setting that cannot be read switches nothing.
        const std::optional<std::optional<QString>> individual =
            readForUserAction(QStringLiteral("Failed to choose a monitor: "), [&bind, &ffi] {
                return bind.sessionGetDisplaysAsIndividualWindows(ffi.sessionId());
            });
        if (!individual)
            return;
        // An unset option compares unequal to "Y", so it falls through to switching within this
        // view.
        if (*individual == QStringLiteral("Y")) {
            openMonitorInNewTabOrWindow(ffi.context(), display, id, pi.displaysCount.value());
            return;
        }
    }
    QList<int> displays;
    // The request takes a list of real indexes, so -1 is spelled out: with three displays it
    // becomes 0, 1, 2.
    if (display == -1) {
        for (int i = 0; i < pi.displays.value().size(); ++i)
            displays << i;
    } else {
        displays << display;
    }
    startTask(bind.sessionSwitchDisplay(true, ffi.sessionId(), displays),
              QStringLiteral("switch display: "));
    // The local side changes over at once and does not wait for the request started above. It
    // still gets -1 for all displays, not the spelled-out list.
    ffi.ffiModel().switchToNewDisplay(display, ffi.sessionId(), id, inSubmenu);
}

// ---------------------------------------------------------------------------------------
// Debounced value, custom scale.

DebouncedInt::DebouncedInt(int initial, int delayMs, std::function<void(int)> handler,
                           QObject *parent)
    : QObject(parent), m_value(initial), m_handler(std::move(handler))
{
    // The timer fires once after the last change. With a delay of 300 ms and changes at 0, 100 and
    // 200 ms, the handler runs a single time at 500 ms with the last value.
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_handler)
            m_handler(m_value);
    });
}

void DebouncedInt::setValue(int value)
{
    // An equal value neither restarts the timer nor leads to another call of the handler.
    if (value == m_value)
        return;
    m_value = value;
    m_timer.start();
}

namespace customscale {

// Maps a percent to a slider position in two straight pieces: 5 to 100 fill the first third and
// 100 to 1000 the rest. This gives the small scales more room than an even spread would.
double mapPercentToPos(int percent)
{
    const int p = clampCustomScalePercent(percent);
    // For 550 this is 1/3 + 450/900 * 2/3 = 2/3; for 1000 it is 1.
    if (p > 100)
        return 1.0 / 3 + (p - 100) / 900.0 * 2.0 / 3;
    // Here 5 gives 0 and 100 gives 1/3, which is where the other piece begins, so the two meet
    // without a jump.
    return (p - 5) / 95.0 / 3;
}

// The inverse of mapPercentToPos, rounded to a whole percent. Position 0.2 lies in the first piece
// and gives 5 + 0.6 * 95 = 62; position 0.5 lies in the second and gives 100 + 0.25 * 900 = 325.
int mapPosToPercent(double x)
{
    double percent;
    // Positions outside 0 to 1 are held at the ends, so a drag past the slider cannot leave the
    // range.
    if (x <= 0)
        percent = 5;
    else if (x >= 1)
        percent = 1000;
    else if (x <= 1.0 / 3)
        percent = 5 + x / (1.0 / 3) * 95;
    else
        percent = 100 + (x - 1.0 / 3) / (2.0 / 3) * 900;
    return clampCustomScalePercent(int(std::round(percent)));
}

double snapNormalizedPos(double x)
{
    // Makes 100 percent easy to hit. Position 0.338 is less than 0.006 away from 1/3 and becomes
    // 1/3, thus 100 percent; without the snap it would read as 106. Position 0.34 is just outside
    // and stays.
    if (std::abs(x - 1.0 / 3) <= 0.006)
        return 1.0 / 3;
    return std::clamp(x, 0.0, 1.0);
}

} // namespace customscale

// The debouncer starts at 100 and waits 300 ms after the last change before it calls apply, so a
// drag leads to one store and not to one for each step. Until load has run, 100 is a starting
// value and not the session's own.
CustomScaleState::CustomScaleState(FFI &ffi, std::function<void(int)> onChanged, QObject *parent)
    : QObject(parent), m_ffi(&ffi), m_onChanged(std::move(onChanged)),
      m_debouncer(100, 300, [this](int value) {
          startTask(apply(value), QStringLiteral("[CustomScale] Apply failed: "));
      })
{
}

QCoro::Task<> CustomScaleState::load()
{
    if (!m_ffi)
        co_return;
    // The object may be destroyed while the percent is fetched; without this test the assignments
    // below would write into freed memory.
    QPointer<CustomScaleState> self(this);
    try {
        const int p = co_await getSessionCustomScalePercent(m_ffi->context(), m_ffi->sessionId());
        if (!self)
            co_return;
        m_value = p;
        m_sliderPos = customscale::mapPercentToPos(p);
        // The debouncer gets the loaded percent together with the two fields, because setValue
        // compares against the value it holds.
        m_debouncer.replace(p);
        emit changed();
    } catch (const std::exception &error) {
        // After a failed read the earlier value and slider position stay as they were.
        debugPrint(QStringLiteral("[CustomScale] Failed to get initial value: ") +
                   QString::fromUtf8(error.what()));
    }
}

void CustomScaleState::moveSlider(double position)
{
    const double pos = customscale::snapNormalizedPos(position);
    const int percent = customscale::mapPosToPercent(pos);
    // The position is compared as well as the percent, since neighbouring positions share one
    // percent: 0.2 and 0.201 both give 62. The thumb then still moves, while the debouncer drops
    // the unchanged percent.
    if (percent == m_value && pos == m_sliderPos)
        return;
    m_sliderPos = pos;
    m_value = percent;
    emit changed();
    // Listeners hear of the new percent at once, while storing it is left to the debouncer.
    if (m_onChanged)
        m_onChanged(percent);
    m_debouncer.setValue(percent);
}

// Steps the percent and derives the slider position from it, the reverse of moveSlider. A step
// beyond a limit is clamped; the signal still goes out, but the debouncer ignores a value it
// already holds.
void CustomScaleState::nudge(int delta)
{
    const int percent = clampCustomScalePercent(m_value + delta);
    m_value = percent;
    m_sliderPos = customscale::mapPercentToPos(percent);
    emit changed();
    if (m_onChanged)
        m_onChanged(percent);
    m_debouncer.setValue(percent);
}

// Stores the percent, makes sure that the custom style is the one in use, and then has the canvas
// update. It is reached through the debouncer.
QCoro::Task<> CustomScaleState::apply(int percent)
{
    // Both this object and the session can go during the waits, and they go independently, so each
    // has its own guard.
    QPointer<CustomScaleState> self(this);
    QPointer<FFI> ffi = m_ffi;
    const int p = clampCustomScalePercent(percent);
    m_value = p;
    emit changed();
    if (!ffi)
        co_return;
    try {
        KalvenorImpl &bind = ffi->context().bind();
        const QUuid session = ffi->sessionId();
        const QString key = QStringLiteral("custom_scale_percent");
        const QString text = QString::number(p);
        // The percent is stored before the style is switched, so that the custom style does not
        // come into force with an old percent.
        co_await bind.sessionSetQueltOption(session, key, text);
        const std::optional<QString> style = co_await bind.sessionGetViewStyle(session);
        // Changing the scale while another style is in use switches the session to custom; an
        // unset style counts as another one. When it is custom already, the extra write is spared.
        if (style != QStringLiteral("custom")) {
            const QString custom = QStringLiteral("custom");
            co_await bind.sessionSetViewStyle(session, custom);
        }
        if (!ffi)
            co_return;
        co_await ffi->canvasModel().updateViewStyle();
        // The callback is a member, so it can be used just while this object lives. Listeners are
        // called a second time here, now that the percent is in force.
        if (self && m_onChanged)
            m_onChanged(p);
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[CustomScale] Apply failed: ") +
                   QString::fromUtf8(error.what()));
    }
}

// ---------------------------------------------------------------------------------------
// Fitting the window, resolutions.

ScreenAdjustor::ScreenAdjustor(FFI &ffi, std::function<void()> exitFullscreen, QObject *parent)
    : QObject(parent), m_ffi(&ffi), m_exitFullscreen(std::move(exitFullscreen))
{
}

// Asks the main window for the screen's data and keeps it in screen, which isWindowCanBeAdjusted
// and doAdjustWindow read.
QCoro::Task<> ScreenAdjustor::updateScreen()
{
    if (!m_ffi)
        co_return;
    QPointer<ScreenAdjustor> self(this);
    const QString method = QStringLiteral("get_window_info");
    const MultiWindowCallResult answer =
        co_await m_ffi->context().multiWindowManager().call(WindowType::Main, method, QString());
    if (!self)
        co_return;
    const QString text = answer.result.toString();
    // An empty answer clears the old data. Both users of screen then refuse to act, instead of
    // working with a stale rectangle.
    if (text.isEmpty()) {
        screen.reset();
        co_return;
    }
    // Text that does not parse gives an empty object here, and from it empty rectangles and a
    // scale factor of 1.
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    // The rectangle arrives as its four edges, not as position and size: l 0, t 25, r 1440, b 900
    // gives a width of 1440 and a height of 875.
    auto rect = [](const QJsonObject &r) {
        return QRectF(QPointF(r.value(u"l").toDouble(), r.value(u"t").toDouble()),
                      QPointF(r.value(u"r").toDouble(), r.value(u"b").toDouble()));
    };
    screen = Screen{rect(object.value(u"frame").toObject()),
                    rect(object.value(u"visibleFrame").toObject()),
                    object.value(u"scaleFactor").toDouble(1)};
}

// Tells whether the remote picture at its original size, with the canvas edges, fits on the
// screen. It uses screen as updateScreen last left it and does not refresh it, so without an
// earlier updateScreen the answer is false.
QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted()
{
    if (!m_ffi)
        co_return false;
    QPointer<ScreenAdjustor> self(this);
    const std::optional<QString> style =
        co_await m_ffi->context().bind().sessionGetViewStyle(m_ffi->sessionId());
    if (!self || !m_ffi || style != QStringLiteral("original") || !screen)
        co_return false;
    WindowContext &context = m_ffi->context();
    SharedRegistry &registry = context.registry();
    // The window is fitted to one remote session, so the count has to exist and be exactly 1.
    if (!registry.find<RemoteCountState>(RemoteCountState::tag()) ||
        RemoteCountState::find(registry).value() != 1)
        co_return false;
    // A full-screen window may use the whole screen; otherwise just the visible part counts.
    const QRectF area =
        context.stateGlobal().fullscreen.value() ? screen->frame : screen->visibleFrame;
    CanvasModel &canvas = m_ffi->canvasModel();
    // Both comparisons are strict: a picture 1920 wide with edges of 2 on each side needs an area
    // wider than 1924.
    co_return area.width() > canvas.getDisplayWidth() + canvas.leftToEdge() + canvas.rightToEdge() &&
        area.height() > canvas.getDisplayHeight() + canvas.topToEdge() + canvas.bottomToEdge();
}

// Centres the wanted size on the old frame and then pushes the result into the area. A frame at
// 100 with width 800 and a wanted width of 1200 gives 100 - 200 = -100, which is moved to 0 when
// the area begins there.
QRect ScreenAdjustor::placeFrame(const QRect &frame, QSize wanted, const QRectF &area)
{
    double left = frame.left() + (frame.width() - wanted.width()) / 2.0;
    double top = frame.top() + (frame.height() - wanted.height()) / 2.0;
    if (left < area.left())
        left = area.left();
    if (top < area.top())
        top = area.top();
    // Tested after the left and top edges, so for a size larger than the area the right and bottom
    // edges win, and the frame sticks out on the left or at the top.
    if (left + wanted.width() > area.right())
        left = area.right() - wanted.width();
    if (top + wanted.height() > area.bottom())
        top = area.bottom() - wanted.height();
    return QRect(int(std::round(left)), int(std::round(top)), wanted.width(), wanted.height());
}

// Resizes the window so that the remote picture fits it exactly. viewSize is the present size of
// the content in logical pixels, while the frame is in physical ones.
QCoro::Task<> ScreenAdjustor::doAdjustWindow(QSize viewSize)
{
    QPointer<ScreenAdjustor> self(this);
    co_await updateScreen();
    if (!self || !screen || !m_ffi)
        co_return;
    // Comes before the frame is read below, since the frame of a full-screen window says nothing
    // about the size of its normal borders.
    if (m_exitFullscreen)
        m_exitFullscreen();
    WindowContext &context = m_ffi->context();
    const double s = screen->scaleFactor;
    const QRect frame = context.windowManager().frame();
    // What the frame has beyond the content, in physical pixels. With a factor of 2, a frame 1640
    // wide and a view 800 wide leave 1640 - 1600 = 40.
    const double mw = frame.width() - viewSize.width() * s;
    const double mh = frame.height() - viewSize.height() * s;
    CanvasModel &canvas = m_ffi->canvasModel();
    const double scale = canvas.scale;
    // The picture is scaled, then the canvas edges are added, and the sum is turned into physical
    // pixels before the frame's extra is put back. A display 1000 wide at scale 1 with edges of 2
    // and 2, a factor of 2 and an extra of 40 gives 2008 + 40 = 2048.
    const int width = int(std::round(
        (canvas.getDisplayWidth() * scale + canvas.leftToEdge() + canvas.rightToEdge()) * s + mw));
    const int height = int(std::round(
        (canvas.getDisplayHeight() * scale + canvas.topToEdge() + canvas.bottomToEdge()) * s + mh));
    const QRectF area =
        context.stateGlobal().fullscreen.value() ? screen->frame : screen->visibleFrame;
    context.windowManager().setFrame(placeFrame(frame, QSize(width, height), area));
    // The window now has a frame of its own, so the shared state must not go on calling it
    // maximized.
    context.stateGlobal().setMaximized(false);
}

namespace {

QCoro::Task<> adjustIfFits(QPointer<ScreenAdjustor> adjustor)
{
    if (!adjustor)
        co_return;
    const bool can = co_await adjustor->isWindowCanBeAdjusted();
    // Everything is tested again after the wait. The view size is asked for at this point, so that
    // it is the size just before the change.
    if (can && adjustor && adjustor->viewSize)
        co_await adjustor->doAdjustWindow(adjustor->viewSize());
}

} // namespace

ResolutionsState::ResolutionsState(const QString &id, FFI &ffi, ScreenAdjustor *adjustor,
                                   QObject *parent)
    : QObject(parent), m_id(id), m_ffi(&ffi), m_adjustor(adjustor)
{
    // The two custom fields start with the size the peer shows now. Without a known rectangle they
    // keep their initial contents.
    const std::optional<QRectF> rect = scaledRect();
    if (rect) {
        customWidth = QString::number(int(rect->width()));
        customHeight = QString::number(int(rect->height()));
    }
}

// The menu needs keyboard control, one selected display, and something to choose: either a virtual
// display, which takes any size, or more than one listed resolution.
bool ResolutionsState::shown()
{
    if (!m_ffi)
        return false;
    FfiModel &model = m_ffi->ffiModel();
    return model.keyboard() &&
           (model.isVirtualDisplayResolution() || model.peerInfo().resolutions.size() > 1) &&
           model.peerInfo().currentDisplay != -1;
}

// Gives the shown display's rectangle with its size in the peer's logical pixels, the unit that
// the resolution entries use. The origin is not scaled.
std::optional<QRectF> ResolutionsState::scaledRect()
{
    if (!m_ffi || !m_ffi->ffiModel().rect)
        return std::nullopt;
    const QRectF rect = *m_ffi->ffiModel().rect;
    PeerInfo &pi = m_ffi->ffiModel().peerInfo();
    // A scale below 1 counts as 1, which also rules out a division by zero. At a scale of 2 a size
    // of 2880 by 1800 becomes 1440 by 900.
    const double scale = std::max(1.0, pi.scaleOfDisplay(pi.currentDisplay));
    return QRectF(rect.left(), rect.top(), rect.width() / scale, rect.height() / scale);
}

void ResolutionsState::setGroupValue()
{
    if (!m_ffi)
        return;
    const int display = m_ffi->ffiModel().peerInfo().currentDisplay;
    if (display == -1)
        return;
    const std::optional<QString> last =
        m_ffi->context().stateGlobal().getLastResolutionGroupValue(m_id, display);
    // The size alone cannot tell a custom choice from a listed one, so the remembered choice
    // decides here.
    if (last == QStringLiteral("custom")) {
        groupValue = QStringLiteral("custom");
        return;
    }
    const std::optional<QRectF> rect = scaledRect();
    // The form has to match the values of the entries, for example "1440x900". An unknown
    // rectangle gives "0x0".
    groupValue = QStringLiteral("%1x%2").arg(rect ? int(rect->width()) : 0).arg(
        rect ? int(rect->height()) : 0);
}

// The display's original size, given back just when the peer also lists it among its resolutions.
// There is none while all displays are shown.
std::optional<Resolution> ResolutionsState::originalEntry()
{
    if (!m_ffi)
        return std::nullopt;
    PeerInfo &pi = m_ffi->ffiModel().peerInfo();
    const std::optional<Display> display = pi.tryGetDisplayIfNotAllDisplay();
    if (!display)
        return std::nullopt;
    const Resolution original{display->originalWidth, display->originalHeight};
    if (!pi.resolutions.contains(original))
        return std::nullopt;
    return original;
}

// All three must hold: the original size is known, it differs from the present one, and it can be
// chosen from the peer's list.
bool ResolutionsState::showOriginal()
{
    return m_ffi && m_ffi->ffiModel().isOriginalResolutionSet() &&
           !m_ffi->ffiModel().isOriginalResolution() && originalEntry();
}

bool ResolutionsState::isVirtual()
{
    return m_ffi && m_ffi->ffiModel().isVirtualDisplayResolution();
}

// The remote resolution that matches the local screen. A virtual display takes any size, so the
// local one is used as it is; a real display needs an exact match in its list, and a near one does
// not count.
std::optional<Resolution> ResolutionsState::bestFitResolution()
{
    if (!localResolution || !m_ffi)
        return std::nullopt;
    if (isVirtual())
        return localResolution;
    for (const Resolution &r : m_ffi->ffiModel().peerInfo().resolutions)
        if (r == *localResolution)
            return r;
    return std::nullopt;
}

bool ResolutionsState::isRemoteResolutionFitLocal()
{
    const std::optional<Resolution> best = bestFitResolution();
    // With nothing to fit to, the answer is true, so a caller that offers the fit when this is
    // false offers nothing.
    if (!localResolution || !best)
        return true;
    const std::optional<QRectF> rect = scaledRect();
    return rect && best->width == int(rect->width()) && best->height == int(rect->height());
}

// Reads the size of the local main display from a JSON object with w and h.
void ResolutionsState::readLocalResolution()
{
    // Cleared first, so that each early return below leaves no size instead of the one read
    // before.
    localResolution.reset();
    if (!m_ffi)
        return;
    const QString text = m_ffi->context().bind().mainGetMainDisplay();
    if (text.isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    QString problem;
    if (error.error != QJsonParseError::NoError)
        problem = error.errorString();
    else if (!document.isObject())
        problem = QStringLiteral("not an object");
    else {
        const QJsonValue w = document.object().value(u"w");
        const QJsonValue h = document.object().value(u"h");
        // A missing or null size is taken as no answer and not logged, unlike a value of the wrong
        // kind.
        if (w.isUndefined() || w.isNull() || h.isUndefined() || h.isNull())
            return;
        // JSON numbers arrive as doubles, so a whole number has to be checked for: 1920 passes and
        // 1920.5 is reported.
        if (!w.isDouble() || !h.isDouble() || w.toDouble() != std::floor(w.toDouble()) ||
            h.toDouble() != std::floor(h.toDouble()))
            problem = QStringLiteral("w or h is not an integer");
        else
            localResolution = Resolution{w.toInt(), h.toInt()};
    }
    if (!problem.isEmpty())
        debugPrint(QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") + problem);
}

// Handles a choice in the resolution menu: remembers it, works out the width and height it means,
// and asks the peer for them when they differ from the present size.
QCoro::Task<> ResolutionsState::onChanged(std::optional<QString> value)
{
    if (!m_ffi)
        co_return;
    const int display = m_ffi->ffiModel().peerInfo().currentDisplay;
    if (display == -1)
        co_return;
    // Remembered before the value is tested, so an empty choice is passed on as well, and a custom
    // choice is kept even if its fields turn out to be unusable.
    m_ffi->context().stateGlobal().setLastResolutionGroupValue(m_id, display, value);
    if (!value)
        co_return;
    groupValue = *value;
    std::optional<int> width, height;
    // Spaces around the number are allowed; anything else that is not a whole number gives no
    // value.
    auto toInt = [](const QString &text) -> std::optional<int> {
        bool ok = false;
        const int n = text.trimmed().toInt(&ok);
        return ok ? std::optional<int>(n) : std::nullopt;
    };
    if (*value == u"custom") {
        width = toInt(customWidth);
        height = toInt(customHeight);
    } else {
        // An entry such as "1920x1080" splits into exactly two parts; text of any other form
        // leaves both sizes unset and ends below.
        const QStringList parts = value->split(u'x');
        if (parts.size() == 2) {
            width = toInt(parts[0]);
            height = toInt(parts[1]);
        }
    }
    if (!width || !height)
        co_return;
    const std::optional<QRectF> rect = scaledRect();
    // Compared in logical pixels, cut to whole numbers as in setGroupValue, so choosing the size
    // already shown sends nothing.
    if (rect && *width == int(rect->width()) && *height == int(rect->height()))
        co_return;
    co_await changeResolution(*width, *height);
}

QCoro::Task<> ResolutionsState::changeResolution(int width, int height)
{
    if (!m_ffi)
        co_return;
    const int display = m_ffi->ffiModel().peerInfo().currentDisplay;
    if (display == -1)
        co_return;
    // Copied into locals, because this object can be destroyed during the wait.
    QPointer<FFI> ffi = m_ffi;
    QPointer<ScreenAdjustor> adjustor = m_adjustor;
    co_await ffi->context().bind().sessionChangeResolution(ffi->sessionId(), display, width,
                                                           height);
    // Without an adjustor the peer still changes its resolution, but the window is not fitted to
    // it.
    if (!ffi || !adjustor)
        co_return;
    // The check runs on the adjustor, which the toolbar holds: the submenu may be gone.
    QTimer::singleShot(checkDelayMs, adjustor, [ffi, adjustor, width, height] {
        if (!ffi || !adjustor || !ffi->ffiModel().rect)
            return;
        // The asked size is in the peer's logical pixels: compare the scaled rectangle.
        const QRectF rect = *ffi->ffiModel().rect;
        PeerInfo &pi = ffi->ffiModel().peerInfo();
        const double scale = std::max(1.0, pi.scaleOfDisplay(pi.currentDisplay));
        // If the peer has not taken the asked size by now, the window is left alone. For a request
        // of 1920 by 1080, a rectangle of 3840 by 2160 at a scale of 2 passes.
        if (int(rect.width() / scale) != width || int(rect.height() / scale) != height)
            return;
        startTask(adjustIfFits(adjustor), QStringLiteral("adjust window: "));
    });
}

} // namespace kv
