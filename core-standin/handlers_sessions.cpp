// Session operations: lifecycle, video and displays, input, chat and voice calls, answered
// by the simulated sessions of session_sim.h. An operation on a session the core does not
// know answers its default.
#include "core_environment.h"
#include "dispatch.h"
#include "scenario.h"
#include "session_sim.h"
#include "state.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>

namespace standin {

namespace {

// An argument that is missing or is no id gives the null QUuid, which the lookups then treat like
// any other id.
QUuid sessionOf(const Call &call)
{
    return call.arg("sessionId").toUuid();
}

// The shared pointer keeps the session alive while a handler uses it, even when it is closed
// meanwhile. It is null for an unknown id, so handlers test it before use.
std::shared_ptr<SimSession> sessionFor(const Call &call)
{
    return findSession(sessionOf(call));
}

// Read as 64 bits and narrowed to int; a value that does not convert to a number gives display 0.
int displayOf(const Call &call)
{
    return int(call.arg("display").toLongLong());
}

// The call's arguments but the session id, as received (the OS password hidden).
QJsonObject inputArguments(const Call &call)
{
    QJsonObject args;
    // Names come from the operation's declaration and values from the call, paired by position.
    // The loop ends at the shorter of the two lists, so a call with fewer values than declared is
    // recorded with those it has.
    for (std::size_t i = 0; i < call.op.args.size() && qsizetype(i) < call.args.size(); ++i) {
        const QString name = QString::fromLatin1(call.op.args[i].name);
        if (name == u"sessionId")
            continue;
        args.insert(name, QJsonValue::fromVariant(call.args[qsizetype(i)]));
    }
    // This must follow the loop: the loop has already put the typed password under "value", and
    // inserting the same key again replaces it. Without this step the password would stand in the
    // recorded input.
    if (call.id == kv::ops::Op::sessionInputOsPassword)
        args.insert(QStringLiteral("value"), QStringLiteral("<redacted>"));
    return args;
}

// The arguments are turned into JSON only when there is a session to keep them; input for an
// unknown id is dropped.
void recordInput(const Call &call)
{
    if (auto session = sessionFor(call))
        session->recordInput(QString::fromLatin1(call.op.name), inputArguments(call));
}

// A session setting read back as the operation's result; its default when never set.
Outcome settingOf(const Call &call, const QString &key)
{
    // The getters below share this path and differ only in the key. A getter and its setter are
    // tied together by that string alone, so both must change together.
    auto session = sessionFor(call);
    return Outcome::ok(session ? session->setting(key) : QVariant());
}

// Hands the argument on as the received variant, not as text, so a number or a flag is not turned
// into a string on its way to the session. The operation answers the same whether or not the
// session exists.
Outcome setSetting(const Call &call, const QString &key, std::string_view arg)
{
    if (auto session = sessionFor(call))
        session->setSetting(key, call.arg(arg));
    return Outcome::ok();
}

} // namespace

// --- Lifecycle ------------------------------------------------------------------------------

KV_STANDIN_HANDLER(sessionAddSync)
{
    // The kind flags are tried in a fixed order and the first true one wins: with both
    // isViewCamera and isTerminal set, the session is a ViewCamera one. With none set, the kind
    // keeps the default of SessionOptions.
    SessionOptions options;
    options.peerId = call.text("id");
    options.password = call.text("password");
    options.connToken = call.text("connToken");
    if (call.arg("isFileTransfer").toBool())
        options.kind = SessionKind::FileTransfer;
    else if (call.arg("isViewCamera").toBool())
        options.kind = SessionKind::ViewCamera;
    else if (call.arg("isPortForward").toBool())
        options.kind = SessionKind::PortForward;
    else if (call.arg("isTerminal").toBool())
        options.kind = SessionKind::Terminal;
    // The window layer sets this before it opens an administrator terminal.
    options.terminalAdmin = options.kind == SessionKind::Terminal &&
                            coreEnvironmentValue(QStringLiteral("IS_TERMINAL_ADMIN")) == u"Y";
    // What addSession returns becomes the operation's result, so the caller learns from it how the
    // adding went.
    return Outcome::ok(addSession(sessionOf(call), options));
}

// Adds a session marked as attached, with the displays it is to show. Only two kinds are possible
// here, ViewCamera or Remote, and neither a password nor a connection token is taken from the
// call.
KV_STANDIN_HANDLER(sessionAddExistedSync)
{
    SessionOptions options;
    options.peerId = call.text("id");
    options.kind =
        call.arg("isViewCamera").toBool() ? SessionKind::ViewCamera : SessionKind::Remote;
    options.attached = true;
    options.displays = call.arg("displays").value<QList<int>>();
    return Outcome::ok(addSession(sessionOf(call), options));
}

namespace {

// Common end of the two start operations. It finds the session, or adds one, and gives it the
// call's port and the wanted displays; the outcome is deferred, so no value is returned from here.
Outcome startSession(const Call &call, const QList<int> &displays)
{
    std::shared_ptr<SimSession> session = sessionFor(call);
    if (!session) {
        // Started without being added (a tool trying a stream): a session to that peer.
        SessionOptions options;
        // Only the peer id is filled in, so such a session has the default kind and no password or
        // token from the call.
        options.peerId = call.text("id");
        addSession(sessionOf(call), options);
        // Looked up again because the first lookup found nothing; the test that follows covers the
        // case that the adding did not yield a session.
        session = sessionFor(call);
    }
    if (session)
        session->start(call.port, displays);
    return Outcome::deferred();
}

} // namespace

KV_STANDIN_HANDLER(sessionStart)
{
    // The empty list means that the caller named no displays.
    return startSession(call, {});
}

KV_STANDIN_HANDLER(sessionStartWithDisplays)
{
    // An argument that does not convert to a list of ints gives an empty list, and the start is
    // then the same as that of sessionStart.
    return startSession(call, call.arg("displays").value<QList<int>>());
}

KV_STANDIN_HANDLER(sessionClose)
{
    closeSession(sessionOf(call));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionReconnect)
{
    if (auto session = sessionFor(call))
        session->reconnect();
    return Outcome::ok();
}

// Whether the user asked to remember the login is kept with the peer, as a real core keeps
// the remembered password; the login dialog shows the box ticked again from it.
const QString kRememberOption = QStringLiteral("remember");

// Passes the credentials to the session first, then stores the choice of the "remember" box. The
// choice is stored without regard to how the login ends, but only when the session's peer is
// known.
KV_STANDIN_HANDLER(sessionLogin)
{
    if (auto session = sessionFor(call))
        session->login(call.text("osUsername"), call.text("osPassword"), call.text("password"));
    const QString peer = sessionPeer(sessionOf(call));
    if (!peer.isEmpty()) {
        // An unticked box stores an empty value rather than "N"; sessionGetRemember compares with
        // "Y", so both would read as not remembered.
        const QString remember = call.arg("remember").toBool() ? QStringLiteral("Y") : QString();
        State::instance().write(
            [&](StateData &d) { setPeerOption(d, peer, kRememberOption, remember); });
    }
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionGetRemember)
{
    const QString peer = sessionPeer(sessionOf(call));
    // Without a known peer the answer carries no value, which the caller can tell from the false
    // of a peer whose login is not remembered.
    if (peer.isEmpty())
        return Outcome::ok();
    return Outcome::ok(State::instance().read([&](const StateData &d) {
        return peerOption(d, peer, kRememberOption);
    }) == u"Y");
}

KV_STANDIN_HANDLER(sessionSend2Fa)
{
    // Spaces or a line break around the code, as pasting may leave them, are cut off before the
    // session sees it.
    if (auto session = sessionFor(call))
        session->sendTwoFactor(call.text("code").trimmed());
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionSendSelectedSessionId)
{
    if (auto session = sessionFor(call))
        session->selectOsSession(call.text("sid"));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionInputOsPassword)
{
    // Recorded with the value hidden; the real text goes only to the session's inputOsPassword
    // below.
    recordInput(call);
    if (auto session = sessionFor(call))
        session->inputOsPassword(call.text("value"));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionGetEnableTrustedDevices)
{
    auto session = sessionFor(call);
    // False for an unknown session and for a profile that lacks the entry, since a missing JSON
    // value converts to false.
    return Outcome::ok(session &&
                       session->profile().value(QStringLiteral("trustedDevices")).toBool());
}

KV_STANDIN_HANDLER(sessionGetPlatform)
{
    auto session = sessionFor(call);
    // The local side is answered as "Linux" without looking at any profile, and so is the remote
    // side of an unknown session.
    if (!call.arg("isRemote").toBool() || !session)
        return Outcome::ok(QStringLiteral("Linux"));
    return Outcome::ok(session->profile().value(QStringLiteral("platform")).toString());
}

KV_STANDIN_HANDLER(sessionIsMultiUiSession)
{
    auto session = sessionFor(call);
    if (!session)
        return Outcome::ok(false);
    // The decision is left to the operation that judges a version, called with the peer's version
    // from its profile, so the rule stays in one place.
    return invoke(kv::ops::Op::isSupportMultiUiSession,
                  {session->profile().value(QStringLiteral("version")).toString()});
}

KV_STANDIN_HANDLER(sessionGetCommonSync)
{
    auto session = sessionFor(call);
    // Only this one key has an answer; any other key, like an unknown session, gets an empty
    // value.
    if (!session || call.text("key") != u"is_screenshot_supported")
        return Outcome::ok(QVariant());
    // The answer is the text "true" or "false", not a bool. A profile that says nothing about
    // screenshots counts as supporting them, because the fallback is true.
    return Outcome::ok(session->profile().value(QStringLiteral("screenshot")).toBool(true)
                           ? QStringLiteral("true")
                           : QStringLiteral("false"));
}

KV_STANDIN_HANDLER(sessionGetAuditServerSync)
{
    auto session = sessionFor(call);
    return Outcome::ok(session ? session->profile().value(QStringLiteral("auditServer")).toString()
                               : QString());
}

KV_STANDIN_HANDLER(sessionGetConnToken)
{
    auto session = sessionFor(call);
    // An empty token is answered as no value at all, so the caller need not tell an empty text
    // from a missing token.
    if (!session || session->connToken().isEmpty())
        return Outcome::ok(QVariant());
    return Outcome::ok(session->connToken());
}

KV_STANDIN_HANDLER(sessionPrinterResponse)
{
    if (auto session = sessionFor(call))
        session->answerPrinter(call.arg("id").toInt(), call.text("path"), call.text("printerName"));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(peerGetSessionsCount)
{
    // The cast fixes the type of the variant as an unsigned 64-bit number, whatever integer type
    // the count has.
    return Outcome::ok(qulonglong(sessionsCount(call.text("id"), call.arg("connType").toInt())));
}

// Actions on the peer that the peer simply takes: kept with the input, in call order.
KV_STANDIN_HANDLER(sessionCtrlAltDel)
{
    recordInput(call);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionLockScreen)
{
    recordInput(call);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionRestartRemoteDevice)
{
    recordInput(call);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionSendNote)
{
    recordInput(call);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionElevateDirect)
{
    recordInput(call);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionElevateWithLogon)
{
    // The record is written by hand instead of through recordInput: inputArguments hides a value
    // only for sessionInputOsPassword, so the password of this call would be kept in the clear. A
    // new operation with a secret needs the same care.
    if (auto session = sessionFor(call))
        session->recordInput(QString::fromLatin1(call.op.name),
                             {{QStringLiteral("username"), call.text("username")},
                              {QStringLiteral("password"), QStringLiteral("<redacted>")}});
    return Outcome::ok();
}

// --- Video and displays ------------------------------------------------------------------------

KV_STANDIN_HANDLER(sessionGetRgbaSize)
{
    auto session = sessionFor(call);
    // Zero bytes for an unknown session, so the caller has nothing to fetch. The same display
    // number selects the frame in sessionFrame and sessionNextRgba.
    return Outcome::ok(qulonglong(session ? session->frameBytes(displayOf(call)) : 0));
}

KV_STANDIN_HANDLER(sessionNextRgba)
{
    if (auto session = sessionFor(call))
        session->nextFrame(displayOf(call));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(getNextTextureKey)
{
    // One counter for the whole process, not one per session, so two sessions do not get the same
    // key. The first call answers 1, the next 2; the atomic increment keeps keys distinct when
    // calls overlap.
    static std::atomic<int> key{0};
    return Outcome::ok(++key);
}

KV_STANDIN_HANDLER(sessionRegisterPixelbufferTexture)
{
    // The texture's address travels as an integer and is turned back into a pointer-sized number
    // here; a value that is no number arrives as 0.
    if (auto session = sessionFor(call))
        session->registerTexture(displayOf(call), uintptr_t(call.arg("ptr").toULongLong()));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionSwitchDisplay)
{
    // The argument is a list, so one call can select several displays; a value that does not
    // convert gives an empty list.
    if (auto session = sessionFor(call))
        session->switchDisplays(call.arg("value").value<QList<int>>());
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionRequestNewDisplayInitMsgs)
{
    if (auto session = sessionFor(call))
        session->requestDisplayInitMessages(displayOf(call));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionChangeResolution)
{
    if (auto session = sessionFor(call))
        session->changeResolution(call.arg("display").toInt(), call.arg("width").toInt(),
                                  call.arg("height").toInt());
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionGetImageQuality)
{
    return settingOf(call, QStringLiteral("image-quality"));
}

KV_STANDIN_HANDLER(sessionSetImageQuality)
{
    return setSetting(call, QStringLiteral("image-quality"), "value");
}

KV_STANDIN_HANDLER(sessionGetCustomImageQuality)
{
    return settingOf(call, QStringLiteral("custom-image-quality"));
}

KV_STANDIN_HANDLER(sessionSetCustomImageQuality)
{
    // Stored as a list of one number, unlike the other settings: a value of 70 is kept as [70].
    // The getter returns the setting unchanged, so its caller receives the list.
    if (auto session = sessionFor(call))
        session->setSetting(QStringLiteral("custom-image-quality"),
                            QVariant::fromValue(QList<int>{call.arg("value").toInt()}));
    return Outcome::ok();
}

// The frame rate is also the peer option "custom-fps", which the quality dialog reads.
KV_STANDIN_HANDLER(sessionSetCustomFps)
{
    const int fps = call.arg("fps").toInt();
    if (auto session = sessionFor(call)) {
        session->setFps(fps);
        // Goes through the sessionPeerOption operation, which stores the rate with the peer, or in
        // the session's memory while the peer is unknown. Arguments go by position: session, name,
        // value; a rate of 30 is stored as the text "30".
        invoke(kv::ops::Op::sessionPeerOption,
               {sessionOf(call), QStringLiteral("custom-fps"), QString::number(fps)});
    }
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionAlternativeCodecs)
{
    auto session = sessionFor(call);
    // An unknown session, or a profile without "codecs", gives an empty JSON object as text, so
    // the caller can parse the answer in each case.
    return Outcome::ok(jsonText(
        session ? session->profile().value(QStringLiteral("codecs")).toObject() : QJsonObject()));
}

KV_STANDIN_HANDLER(sessionGetViewStyle)
{
    return settingOf(call, QStringLiteral("view-style"));
}

KV_STANDIN_HANDLER(sessionSetViewStyle)
{
    return setSetting(call, QStringLiteral("view-style"), "value");
}

KV_STANDIN_HANDLER(sessionGetScrollStyle)
{
    return settingOf(call, QStringLiteral("scroll-style"));
}

KV_STANDIN_HANDLER(sessionSetScrollStyle)
{
    return setSetting(call, QStringLiteral("scroll-style"), "value");
}

KV_STANDIN_HANDLER(sessionGetIsRecording)
{
    auto session = sessionFor(call);
    // An unknown session is reported as not recording.
    return Outcome::ok(session && session->recording());
}

KV_STANDIN_HANDLER(sessionRecordScreen)
{
    if (auto session = sessionFor(call))
        session->setRecording(call.arg("start").toBool());
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionTakeScreenshot)
{
    if (auto session = sessionFor(call))
        session->takeScreenshot(displayOf(call));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionHandleScreenshot)
{
    auto session = sessionFor(call);
    // The result is a text for the caller; an unknown session gets a message here instead of an
    // empty text.
    return Outcome::ok(session ? session->handleScreenshot(call.text("action"))
                               : QStringLiteral("No screenshot"));
}

KV_STANDIN_HANDLER(sessionTogglePrivacyMode)
{
    if (auto session = sessionFor(call))
        session->togglePrivacyMode(call.text("implKey"), call.arg("on").toBool());
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionToggleVirtualDisplay)
{
    if (auto session = sessionFor(call))
        session->toggleVirtualDisplay(call.arg("index").toInt(), call.arg("on").toBool());
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionGetDisplaysAsIndividualWindows)
{
    return settingOf(call, QStringLiteral("displays-as-individual-windows"));
}

KV_STANDIN_HANDLER(sessionSetDisplaysAsIndividualWindows)
{
    return setSetting(call, QStringLiteral("displays-as-individual-windows"), "value");
}

KV_STANDIN_HANDLER(sessionGetUseAllMyDisplaysForTheRemoteSession)
{
    return settingOf(call, QStringLiteral("use-all-my-displays"));
}

KV_STANDIN_HANDLER(sessionSetUseAllMyDisplaysForTheRemoteSession)
{
    return setSetting(call, QStringLiteral("use-all-my-displays"), "value");
}

// --- Input ------------------------------------------------------------------------------------

// A pointer move reaches the peer's pointer: a message without a type (or of the empty
// type) that carries "x" and "y".
KV_STANDIN_HANDLER(sessionSendMouse)
{
    // Every message is recorded as it came, before it is parsed, so one that moves nothing is
    // still in the record.
    recordInput(call);
    // Text that is not a JSON object gives an empty object here: the type is then empty, but both
    // conversions below fail and the pointer stays where it is.
    const QJsonObject msg = QJsonDocument::fromJson(call.text("msg").toUtf8()).object();
    const QString type = msg.value(QStringLiteral("type")).toString();
    bool okX = false;
    bool okY = false;
    // Coordinates are expected as JSON strings: "x":"12" with "y":"40" moves the pointer to 12,
    // 40, while a bare number reads as an empty string and fails the conversion.
    const int x = msg.value(QStringLiteral("x")).toString().toInt(&okX);
    const int y = msg.value(QStringLiteral("y")).toString().toInt(&okY);
    if (type.isEmpty() && okX && okY) {
        if (auto session = sessionFor(call))
            session->movePointer(x, y);
    }
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionSendPointer)
{
    recordInput(call);
    return Outcome::ok();
}

// Synchronous, so recorded on the worker: after the asynchronous input sent before it.
KV_STANDIN_HANDLER(sessionEnterOrLeave)
{
    // Id, name and arguments are copied out first, because the work runs later and must not refer
    // to the call. The session is looked up again on the worker, so one closed in the meantime is
    // skipped.
    const QUuid id = sessionOf(call);
    const QString op = QString::fromLatin1(call.op.name);
    const QJsonObject args = inputArguments(call);
    runOnWorker([id, op, args] {
        if (auto session = findSession(id))
            session->recordInput(op, args);
    });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionInputKey)
{
    recordInput(call);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionInputString)
{
    recordInput(call);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionHandleQueltKeyEvent)
{
    recordInput(call);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionHandleQueltRawKeyEvent)
{
    recordInput(call);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionGetKeyboardMode)
{
    return settingOf(call, QStringLiteral("keyboard-mode"));
}

KV_STANDIN_HANDLER(sessionSetKeyboardMode)
{
    return setSetting(call, QStringLiteral("keyboard-mode"), "value");
}

KV_STANDIN_HANDLER(sessionIsKeyboardModeSupported)
{
    auto session = sessionFor(call);
    // The mode must equal an entry of the profile's list exactly, upper and lower case included. A
    // profile without the list supports no mode.
    return Outcome::ok(session && session->profile()
                                      .value(QStringLiteral("keyboardModes"))
                                      .toArray()
                                      .contains(call.text("mode")));
}

KV_STANDIN_HANDLER(sessionGetReverseMouseWheelSync)
{
    return settingOf(call, QStringLiteral("reverse-mouse-wheel"));
}

KV_STANDIN_HANDLER(sessionSetReverseMouseWheel)
{
    return setSetting(call, QStringLiteral("reverse-mouse-wheel"), "value");
}

KV_STANDIN_HANDLER(sessionGetTrackpadSpeed)
{
    return settingOf(call, QStringLiteral("trackpad-speed"));
}

KV_STANDIN_HANDLER(sessionSetTrackpadSpeed)
{
    return setSetting(call, QStringLiteral("trackpad-speed"), "value");
}

// --- Chat and voice calls ---------------------------------------------------------------------

KV_STANDIN_HANDLER(sessionSendChat)
{
    if (auto session = sessionFor(call))
        session->chat(call.text("text"));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionRequestVoiceCall)
{
    if (auto session = sessionFor(call))
        session->requestVoiceCall();
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionCloseVoiceCall)
{
    if (auto session = sessionFor(call))
        session->closeVoiceCall();
    return Outcome::ok();
}

// A plain function rather than a dispatched operation: it hands out the frame's address directly,
// without copying the bytes into a result. Null means no id, an unknown session or no frame data;
// the caller does not own the memory.
const uint8_t *sessionFrame(const char *sessionIdText, int32_t display)
{
    if (!sessionIdText)
        return nullptr;
    // Text that is not a valid id gives the null QUuid, which goes through the same lookup.
    auto session = findSession(QUuid::fromString(QLatin1StringView(sessionIdText)));
    return session ? session->frameData(display) : nullptr;
}

} // namespace standin
