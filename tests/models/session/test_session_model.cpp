// The session object against the stand-in core, with the session stream played by the
// test: the stand-in keeps the stream open and the test posts its items to it.
#include "../bridge/await_task.h"
#include "../session_stream.h"
#include "../support/fake_scheduler.h"
#include "app/app.h"
#include "dispatch.h"
#include "models/session/chat_model.h"
#include "models/session/cursor_model.h"
#include "models/session/image_model.h"
#include "models/session/model.h"
#include "models/session/session_status_models.h"
#include "models/session/shared_state.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/shared/tab_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace kv;
using namespace standinfixture;
using kv::ops::Op;
using namespace sessiontest;

namespace {

const QString kPeer = QStringLiteral("123456789");

// What sessionAddSync answers.
QString g_addAnswer;

// count displays side by side; current "-1" shows them all.
QJsonObject peerInfoEvent(int width = 3840, int height = 2160, int scale = 200, int count = 1,
                          const QString &current = QStringLiteral("0"))
{
    QJsonArray displays;
    // Display i starts where the one before it ends: three displays of width 1920 lie at x = 0,
    // 1920 and 3840, with y = 0 for each.
    for (int i = 0; i < count; ++i)
        displays.append(QJsonObject{{"x", i * width},
                                    {"y", 0},
                                    {"width", width},
                                    {"height", height},
                                    {"cursor_embedded", 0},
                                    {"scale", scale}});
    // The lists and maps inside the event (displays, features, resolutions, platform_additions)
    // travel as JSON text in a string, not as nested objects, and so does the number of the
    // current display.
    return {{"name", "peer_info"},
            {"version", "1.3.0"},
            {"username", "ann"},
            {"hostname", "desk"},
            {"platform", "Windows"},
            {"sas_enabled", "false"},
            {"current_display", current},
            {"displays", QString::fromUtf8(QJsonDocument(displays).toJson())},
            {"features", R"({"privacy_mode":true})"},
            {"resolutions", R"([{"width":1920,"height":1080},{"width":3840,"height":2160}])"},
            {"platform_additions", R"({"is_installed":true})"}};
}

} // namespace

// One window context and one root widget serve the whole run; sessions are created per case.
// QtTest runs the private slots in the order they are declared, with init() before each case and
// before each data row.
class TestSessionModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
    std::unique_ptr<QWidget> m_root;
    QList<std::optional<QString>> m_closed;

    // Dialogs are recognised by their tags, which carry the message text or the session id, so a
    // case can check what is shown without looking for widgets.
    QStringList shownTags(FFI &ffi) { return ffi.dialogManager().tags(); }

    // A started remote-control session whose stream the test plays.
    std::unique_ptr<FFI> startSession(SessionStartOptions options = {})
    {
        auto ffi = std::make_unique<FFI>(*m_context);
        // The count is read before start(), so that a stream opened during that call is noticed
        // too.
        const int opened = streamsOpened;
        ffi->start(kPeer, options);
        // A session that refused to start opens no stream, so it is handed back without waiting. A
        // stream that fails to open in time only gives a warning; the case then fails at its own
        // checks.
        if (ffi->isStarted() && !QTest::qWaitFor([&] { return streamsOpened > opened; }))
            qWarning("the session stream was not opened");
        return ffi;
    }

    // Disposes a session as its page does, and lets the queued work run.
    void dispose(std::unique_ptr<FFI> ffi)
    {
        // The close has to finish before the object is destroyed, because it is a task that still
        // works on the session.
        testing::await(ffi->close());
        ffi.reset();
        // deleteLater() requests are otherwise carried out only when control returns to a suitable
        // event loop; sending them here removes the leftovers before the next case looks at the
        // window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path()));
        keepSessionStreams();
        // The handler reads the global at call time, so a case chooses the answer by setting it
        // before start(). init() clears it, and with the cleared answer sessions start normally.
        standin::setHandler(Op::sessionAddSync, [](const standin::Call &) {
            return standin::Outcome::ok(g_addAnswer);
        });
        m_context = startRemoteWindow();
        m_root = std::make_unique<QWidget>();
        m_root->resize(900, 700);
        m_root->show();
        // Dialogs become descendants of this widget, which is how relayHint() finds its box.
        m_context->setRootWidget(m_root.get());
        auto closer = std::make_shared<ConnectionCloser>();
        // Requests to close a connection are only recorded, so the shared window stays as it is.
        closer->closeBy = [this](const std::optional<QString> &id) { m_closed.append(id); };
        m_context->registry().put(closer);
        // The shared states are created once for the peer and outlive the single sessions. A value
        // left changed here is seen by the cases that follow.
        initSharedStates(m_context->registry(), kPeer);
        ConnectionTypeState::init(m_context->registry(), kPeer);
    }

    void cleanupTestCase()
    {
        // The widget goes before the context that was given a pointer to it; the flush then
        // carries out the deletions that were put off.
        m_root.reset();
        m_context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Puts back what a case may leave behind when a failed check makes it return early, such as
    // the refused answer or the file-transfer window type.
    void init()
    {
        g_addAnswer.clear();
        m_closed.clear();
        m_context->currentDesktopType = DesktopType::remote;
    }

    void sessionIds()
    {
        // Without an id each object draws its own random one (UUID version 4); with an id it keeps
        // that one, which is what lets a moved tab go on with the session of its old window.
        FFI a(*m_context), b(*m_context);
        QVERIFY(a.sessionId() != b.sessionId());
        QCOMPARE(a.sessionId().version(), QUuid::Random);
        const QUuid kept = QUuid::createUuid();
        QCOMPARE(FFI(*m_context, kept).sessionId(), kept);
    }

    // A session starts, learns its peer and displays, and closes; after the core's "close"
    // nothing more is handled.
    void startPeerInfoAndClose()
    {
        // Marks the place in the core's call record: the counts below take in only calls made
        // after it, not those of earlier cases.
        const qint64 seq = lastCallSeq();
        auto ffi = startSession();
        QVERIFY(ffi->isStarted());
        QCOMPARE(ffi->id(), kPeer);
        QCOMPARE(ffi->connType(), ConnType::defaultConn);
        const QList<QJsonObject> added = argsOf("sessionAddSync", seq);
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().value("id").toString(), kPeer);
        QCOMPARE(callsOf("sessionStart", seq), 1);

        FfiModel &model = ffi->ffiModel();
        QSignalSpy changed(&model, &FfiModel::changed);
        postEvent(peerInfoEvent());
        QTRY_VERIFY(model.peerInfo().isSet.value());
        const PeerInfo &info = model.peerInfo();
        QCOMPARE(info.hostname, QStringLiteral("desk"));
        QCOMPARE(info.displaysCount.value(), 1);
        QCOMPARE(info.primaryDisplay, 0);
        QVERIFY(info.features.privacyMode);
        QVERIFY(info.isInstalled());
        // The larger resolution comes first although the event lists it second, so the model does
        // not keep the order of the event.
        QCOMPARE(info.resolutions.first(), (Resolution{3840, 2160}));
        QCOMPARE(model.displaysRect(), QRectF(0, 0, 3840, 2160));
        // The global rectangle is divided by the scale: at 200 % 3840 x 2160 becomes 1920 x 1080,
        // while displaysRect() stays in the peer's pixels.
        QCOMPARE(model.globalDisplaysRect(), QRectF(0, 0, 1920, 1080));
        // The peer is a Windows one that reports sas_enabled as false; recordingAndElevation()
        // checks the opposite case.
        QVERIFY(ffi->elevationModel().canElevate);
        QVERIFY(changed.count() >= 1);
        QTRY_COMPARE(callsOf("sessionSetSize", seq), 1);
        const QJsonObject size = argsOf("sessionSetSize", seq).first();
        QCOMPARE(size.value("width").toInteger(), 3840);
        QCOMPARE(size.value("height").toInteger(), 2160);
        // The resolutions are left out of the cache, so a tab that replays it ends up with none.
        QVERIFY(!model.cachedPeerData.peerInfo.contains("resolutions"));

        // The same rectangle again reports no size.
        model.updateCurDisplay(ffi->sessionId());
        // The count is already 1, so a waiting comparison would pass at once. Letting the core
        // settle gives a wrong second call time to show up.
        standinfixture::settleCore();
        QCOMPARE(callsOf("sessionSetSize", seq), 1);

        QSignalSpy ended(ffi.get(), &FFI::sessionEnded);
        // The end of the stream is the bare text "close", not a JSON event with a name.
        postText("close");
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(ffi->closed());
        // Handled, this event would turn keyboard() false and add a permission; both checks below
        // therefore show that it was dropped.
        postEvent({{"name", "permission"}, {"keyboard", "false"}});
        postEvent({{"name", "toast"}, {"text", "late"}});
        standinfixture::settleCore();
        QVERIFY(model.keyboard());
        QVERIFY(model.permissions().isEmpty());

        // A fresh mark, so that only what close() itself sends is counted. The core has already
        // ended the session, yet sessionClose still goes out once.
        const qint64 beforeClose = lastCallSeq();
        testing::await(ffi->close());
        QCOMPARE(callsOf("sessionClose", beforeClose), 1);
        QVERIFY(ffi->id().isEmpty());
        QVERIFY(!model.peerInfo().isSet.value());                   // cleared
        QCOMPARE(callsOf("sessionSetQueltOption", beforeClose), 0); // no frame was shown
    }

    // The core's refusal of a new session is shown, and nothing is started.
    void addSyncErrorIsShown()
    {
        // Has to be set before start(), which asks the core for the session.
        g_addAnswer = QStringLiteral("Invalid ID");
        const qint64 seq = lastCallSeq();
        auto ffi = std::make_unique<FFI>(*m_context);
        QSignalSpy failed(ffi.get(), &FFI::startFailed);
        ffi->start(kPeer);
        // Checked without waiting: the refusal is reported from within start(). The id is given up
        // again as well, so the object is left as if unstarted.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("Invalid ID"));
        QVERIFY(!ffi->isStarted());
        QVERIFY(ffi->id().isEmpty());
        QCOMPARE(callsOf("sessionStart", seq), 0);
        QCOMPARE(shownTags(*ffi).size(), 1);
        QVERIFY(shownTags(*ffi).first().contains("Invalid ID"));
        ffi->dialogManager().dismissAll();
    }

    // Attaching to a session of another window needs the list of displays along with the chosen
    // one. With display 1 and no list, start() logs the reason and leaves the session unstarted.
    void attachWithoutDisplaysStartsNothing()
    {
        DebugLogCapture log;
        SessionStartOptions options;
        options.tabWindowId = 3;
        options.display = 1;
        const qint64 seq = lastCallSeq();
        auto ffi = startSession(options);
        QVERIFY(!ffi->isStarted());
        QVERIFY(log.contains("Unreachable, failed to add existed session to " + kPeer +
                             ", the displays is null while display is 1"));
        // Both ways of starting are added up, so a call to either one makes the sum differ from 0.
        QCOMPARE(callsOf("sessionStart", seq) + callsOf("sessionStartWithDisplays", seq), 0);
    }

    // Unknown events are signalled and logged rather than ending the session. Of the four posts
    // two count as unhandled, "selected_files" passes without a log line, and the array, valid
    // JSON but not an object, ends up in the log as a decoding failure.
    void dispatcherUnknownEvents()
    {
        auto ffi = startSession();
        QSignalSpy unhandled(&ffi->ffiModel(), &FfiModel::unhandledEvent);
        DebugLogCapture log;
        postEvent({{"name", "no_such_event"}});
        postEvent({{"value", 1}});
        postEvent({{"name", "selected_files"}});
        postText("[1, 2]");
        QTRY_COMPARE(unhandled.count(), 2);
        QCOMPARE(unhandled.at(0).first().toString(), QStringLiteral("no_such_event"));
        QTRY_VERIFY(log.contains("json.decode fail1(): "));
        QVERIFY(log.contains("Event is not handled in the fixed branch: no_such_event"));
        // Can be checked without waiting, since the array posted after this event has already been
        // reported.
        QCOMPARE(log.lines().filter("selected_files").size(), 0);

        // Chat without text is dropped; the fingerprint goes to the peer.
        postEvent({{"name", "chat_client_mode"}});
        postEvent({{"name", "fingerprint"}, {"fingerprint", "ab:cd"}});
        // The fingerprint was posted after the chat event, so once it has arrived the chat event
        // has been dealt with and the empty message list below means something.
        QTRY_COMPARE(FingerprintState::find(m_context->registry(), kPeer).value(),
                     QStringLiteral("ab:cd"));
        QCOMPARE(ffi->chatModel().messages(ChatModel::clientModeID), QStringList());
        dispose(std::move(ffi));
    }

    // Typed text goes out trimmed, blanks not at all; the peer's lines open the floating
    // chat once, and count as unread while another tab is selected, or bring a minimised
    // window's tab forward.
    void chatClientMode()
    {
        auto ffi = startSession();
        ChatModel &chat = ffi->chatModel();
        QObject host;
        chat.setOverlayHost(&host);
        QSignalSpy shown(&chat, &ChatModel::chatOverlayShowRequested);
        const qint64 seq = lastCallSeq();
        chat.changeCurrentKey(kPeer, ChatModel::clientModeID);
        // The blanks around "hi" are cut off; the next text consists of white space alone and
        // sends nothing, hence one call for two sends.
        chat.sendText(QStringLiteral("  hi "));
        chat.sendText(QStringLiteral("  \n "));
        QTRY_COMPARE(callsOf("sessionSendChat", seq), 1);
        QCOMPARE(chat.messages(ChatModel::clientModeID), QStringList{"hi"});
        QCOMPARE(chat.conversation(chat.currentKey())->chatMessages.first().author.id,
                 chat.localUser.id);

        // The peer's tab sits at index 1 while tab 0 is selected, so its messages arrive in the
        // background.
        DesktopTabController tabs(*m_context, DesktopTabType::remoteScreen);
        tabs.add(TabInfo{QStringLiteral("other"), QStringLiteral("other"), {}, {}, true, {}, {},
                         nullptr});
        tabs.add(TabInfo{kPeer, kPeer, {}, {}, true, {}, {}, nullptr});
        tabs.jumpTo(0);
        registerTabController(*m_context, &tabs);
        // The unread count belongs to the peer and is shared between the cases, so it is compared
        // with its value before the message and not with 0.
        QProperty<int> &unread = UnreadChatCountState::find(m_context->registry(), kPeer);
        const int before = unread.value();
        postEvent({{"name", "chat_client_mode"}, {"text", "yo"}});
        QTRY_COMPARE(unread.value(), before + 1);
        // In a window that is not minimised the message only raises the count; the selected tab
        // stays where the user left it.
        QCOMPARE(tabs.state().selected, 0);
        QCOMPARE(chat.messages(ChatModel::clientModeID), (QStringList{"hi", "yo"}));
        QCOMPARE(shown.count(), 1);

        m_context->windowManager().minimize();
        postEvent({{"name", "chat_client_mode"}, {"text", "again"}});
        // With the window minimised the same kind of message selects the peer's tab instead, and
        // for that reason the unread count does not grow.
        QTRY_COMPARE(tabs.state().selected, 1);
        QCOMPARE(unread.value(), before + 1);
        QCOMPARE(shown.count(), 1);
        // The window manager belongs to the shared context, so it must not stay minimised for
        // later cases.
        m_context->windowManager().restore();
        // The context was given a pointer to a local controller; it has to be taken back before
        // the controller goes out of scope.
        registerTabController(*m_context, nullptr);

        // A new session empties the conversation but keeps it.
        chat.resetClientMode();
        QVERIFY(chat.conversation(chat.currentKey()));
        QCOMPARE(chat.messages(ChatModel::clientModeID), QStringList());
        dispose(std::move(ffi));
    }

    void permissions()
    {
        auto ffi = startSession();
        postEvent({{"name", "permission"}, {"keyboard", "false"}, {"", "true"}});
        QTRY_VERIFY(!ffi->ffiModel().keyboard());
        // Only the keyboard entry is kept as a permission; the event's own name is not mistaken
        // for one.
        QCOMPARE(ffi->ffiModel().permissions().keys(), QStringList{"keyboard"});
        QVERIFY(!KeyboardEnabledState::find(m_context->registry(), kPeer).value());
        postEvent({{"name", "connection_ready"}, {"secure", "true"}, {"direct", "false"}});
        ConnectionType &type = ConnectionTypeState::find(m_context->registry(), kPeer);
        // The flags are turned into the texts the window uses: secure "true" becomes "secure",
        // direct "false" becomes "_relay".
        QTRY_COMPARE(type.secure.value(), QStringLiteral("secure"));
        QCOMPARE(type.direct.value(), QStringLiteral("_relay"));
        QCOMPARE(type.streamType.value(), QString());
        // The fallback of true makes a missing entry fail the check, so the cache must really hold
        // the refusal.
        QCOMPARE(ffi->ffiModel().cachedPeerData.permissions->value("keyboard", true), false);
        // Gives the shared keyboard state back to the next sessions of this peer.
        KeyboardEnabledState::find(m_context->registry(), kPeer) = true;
        dispose(std::move(ffi));
    }

    // Retried errors reconnect after 1, 2, 4 s; peer information brings the delay back to
    // 1 s; reconnecting forgets the permissions until the peer grants them again.
    void reconnectDelays()
    {
        auto ffi = startSession();
        FfiModel &model = ffi->ffiModel();
        testing::FakeScheduler clock;
        // Timers now land in the fake clock's list and fire only when run() is called, so delays
        // can be read off without waiting for them. It has to be in place before the first message
        // box.
        model.setScheduler(clock.scheduler());
        auto retryBox = [](const QString &text) {
            return QJsonObject{{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"},
                               {"text", text},     {"link", ""},      {"hasRetry", "true"}};
        };
        for (const QString text : {"one", "two", "three"})
            postEvent(retryBox(text));
        QTRY_COMPARE(clock.scheduled.size(), std::size_t(3));
        QCOMPARE(clock.scheduled.at(0).delay, std::chrono::milliseconds(1000));
        QCOMPARE(clock.scheduled.at(1).delay, std::chrono::milliseconds(2000));
        QCOMPARE(clock.scheduled.at(2).delay, std::chrono::milliseconds(4000));
        // Each box cancels the timer of the one before it, so three errors lead to one reconnect
        // and not three.
        QVERIFY(!clock.pending(0) && !clock.pending(1) && clock.pending(2));

        // Gives the reconnect something to forget; without a granted permission the empty check
        // below would prove nothing.
        postEvent({{"name", "permission"}, {"keyboard", "true"}});
        QTRY_COMPARE(model.permissions().size(), 1);
        const qint64 seq = lastCallSeq();
        clock.scheduled.at(2).run();
        QTRY_COMPARE(callsOf("sessionReconnect", seq), 1);
        QVERIFY(model.permissions().isEmpty());

        postEvent(peerInfoEvent());
        QTRY_COMPARE(model.reconnectDelaySeconds(), 1);
        postEvent(retryBox("after peer info"));
        QTRY_COMPARE(clock.scheduled.size(), std::size_t(4));
        // Without the reset by the peer information the fourth error would not be back at the
        // first step of 1, 2, 4.
        QCOMPARE(clock.scheduled.at(3).delay, std::chrono::milliseconds(1000));

        // A box without retry: no timer, the delay back to 1 s; "restarting" has no Cancel.
        postEvent({{"name", "msgbox"},
                   {"type", "restarting"},
                   {"title", "Restarting"},
                   {"text", "Restarting remote device"},
                   {"link", ""}});
        QTRY_VERIFY(!clock.pending(3));
        // The pending timer was cancelled and none took its place, so the list still has four
        // entries.
        QCOMPARE(clock.scheduled.size(), std::size_t(4));
        QCOMPARE(model.reconnectDelaySeconds(), 1);
        ffi->dialogManager().dismissAll();
        dispose(std::move(ffi));
        QVERIFY(!clock.pending(3));
    }

    // A second waiting-for-image dialog cancels the first one's timer; the first frame ends
    // the wait and runs the first-image callbacks once.
    void waitingForImage()
    {
        auto ffi = startSession();
        FfiModel &model = ffi->ffiModel();
        testing::FakeScheduler clock;
        model.setScheduler(clock.scheduler());
        int firstImages = 0;
        // The callback refers to locals of this case, so the session has to be disposed before
        // they go.
        ffi->imageModel().callbacksOnFirstImage.append([&](const QString &peer) {
            QCOMPARE(peer, kPeer);
            ++firstImages;
        });
        const QJsonObject waiting{{"name", "msgbox"},
                                  {"type", "error"},
                                  {"title", "Connected"},
                                  {"text", "Connected, waiting for image..."},
                                  {"link", ""}};
        const qint64 seq = lastCallSeq();
        postEvent(waiting);
        postEvent(waiting);
        QTRY_COMPARE(clock.scheduled.size(), std::size_t(2));
        QCOMPARE(clock.scheduled.at(1).delay, std::chrono::milliseconds(1500));
        // The replaced timer must not fire as well, or the step taken after the wait would run
        // twice.
        QVERIFY(!clock.pending(0));
        QVERIFY(clock.pending(1));
        const QString tag = ffi->sessionId().toString(QUuid::WithoutBraces) + "-waiting-for-image";
        // Both boxes use the same tag, made from the session id, so the second replaces the first
        // instead of lying on top of it. The core is nevertheless told of each showing, which
        // gives two calls.
        QCOMPARE(shownTags(*ffi), QStringList{tag});
        QTRY_COMPARE(callsOf("sessionOnWaitingForImageDialogShow", seq), 2);

        // Running out of the wait, still without a frame, makes the session send the password
        // input to the peer.
        clock.scheduled.at(1).run();
        QTRY_COMPARE(callsOf("sessionInputOsPassword", seq), 1);

        // Two frames (texture signals of the pixel buffer): the wait ends once.
        standin::postOk(streamPort, QVariantList{2, 0, false});
        standin::postOk(streamPort, QVariantList{2, 0, false});
        QTRY_COMPARE(firstImages, 1);
        // The count reaches 1 with the first frame; only after the second has had time to be
        // handled does comparing it again show that the callbacks do not run twice.
        standinfixture::settleCore();
        QCOMPARE(firstImages, 1);
        QVERIFY(!model.waitForImageDialogShow.value());
        QVERIFY(!model.waitForFirstImage.value());
        QVERIFY(!model.waitForImageDialogShow.value());
        QTRY_VERIFY(shownTags(*ffi).isEmpty());

        // A frame of size 0 is released at once.
        const qint64 frameSeq = lastCallSeq();
        standin::postOk(streamPort, QVariantList{1, 0});
        // The buffer has to be handed back even when there is nothing to draw; this call does
        // that.
        QTRY_COMPARE(callsOf("sessionNextRgba", frameSeq), 1);
        dispose(std::move(ffi));
    }

    void relayHint_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("tip");
        // The two types differ in the order of Retry and the relay button. The tip depends on the
        // text: a reset connection goes without it, a timeout shows it.
        QTest::newRow("relay-hint") << "relay-hint"
                                    << "Connection reset (10054)"
                                    << QStringList{"Close", "Connect via relay", "Retry"} << false;
        QTest::newRow("relay-hint2")
            << "relay-hint2"
            << "Timed out" << QStringList{"Close", "Retry", "Connect via relay"} << true;
    }
    // The relay hint's buttons in their order; the tip is left out for a reset connection;
    // "Connect via relay" reconnects through the relay.
    void relayHint()
    {
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(QStringList, buttons);
        QFETCH(bool, tip);
        auto ffi = startSession();
        postEvent({{"name", "msgbox"},
                   {"type", type},
                   {"title", "Connection Error"},
                   {"text", text},
                   {"link", ""}});
        CustomAlertDialog *box = nullptr;
        // The search is repeated until the box exists, and the assignment inside the condition
        // keeps the pointer that was found.
        QTRY_VERIFY((box = m_root->findChild<CustomAlertDialog *>()));
        QStringList names;
        // Object names serve as keys here because they do not change with the language, unlike the
        // labels on the buttons.
        for (QWidget *action : box->actions())
            names << action->objectName();
        QCOMPARE(names, buttons);
        const QString hint = translate(*m_context, QStringLiteral("relay_hint_tip"));
        QCOMPARE(box->findChild<QLabel *>("dialogContent")->text().contains(hint), tip);
        const qint64 seq = lastCallSeq();
        // The position in the expected list is valid for the real buttons because both lists were
        // just found equal.
        qobject_cast<QPushButton *>(box->actions().at(buttons.indexOf("Connect via relay")))
            ->click();
        QTRY_COMPARE(argsOf("sessionReconnect", seq).size(), 1);
        QCOMPARE(argsOf("sessionReconnect", seq).first().value("forceRelay").toBool(), true);
        ffi->dialogManager().dismissAll();
        // The closed box is still a child of the shared root until its deletion is carried out;
        // left there, the next row's search could find it instead of its own box.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dispose(std::move(ffi));
    }

    void recordingAndElevation()
    {
        auto ffi = startSession();
        RecordingModel &recording = ffi->recordingModel();
        postEvent({{"name", "record_status"}, {"start", "true"}});
        QTRY_VERIFY(recording.start());
        // The same event is ignored while the window is of another type: the stop does not arrive
        // and the model goes on reporting a recording.
        m_context->currentDesktopType = DesktopType::fileTransfer;
        postEvent({{"name", "record_status"}, {"start", "false"}});
        standinfixture::settleCore();
        QVERIFY(recording.start());
        m_context->currentDesktopType = DesktopType::remote;
        // Back to not recording, so that toggle() below asks for a start and not a stop.
        recording.updateStatus(false);

        postEvent(peerInfoEvent());
        QTRY_VERIFY(ffi->ffiModel().peerInfo().isSet.value());
        const qint64 seq = lastCallSeq();
        testing::await(recording.toggle());
        // The start of a recording asks for a refresh too, besides the one call that names the new
        // state.
        QCOMPARE(callsOf("sessionRefresh", seq), 1);
        const QList<QJsonObject> record = argsOf("sessionRecordScreen", seq);
        QCOMPARE(record.size(), 1);
        QCOMPARE(record.first().value("start").toBool(), true);
        QVERIFY(!recording.start()); // follows the core's event

        ElevationModel &elevation = ffi->elevationModel();
        PeerInfo info;
        info.platform = "Windows";
        info.sasEnabled = true;
        elevation.onPeerInfo(info);
        // Windows alone is not enough: a peer with sasEnabled set offers no elevation.
        QVERIFY(!elevation.canElevate);
        postEvent({{"name", "portable_service_running"}, {"running", "true"}});
        QTRY_VERIFY(elevation.running);
        dispose(std::move(ffi));
    }

    void qualityStatus_data()
    {
        QTest::addColumn<int>("currentDisplay");
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("fps");
        QTest::addColumn<bool>("notified");
        // The frame rates come as JSON text keyed by display number: 30 for display 0, 25 for
        // display 1, nothing for display 2.
        const QString rates = R"({"0":30,"1":25})";
        // With one display shown only its own rate is taken, here "25".
        QTest::newRow("display 1")
            << 1 << QJsonObject{{"speed", "1 MB/s"}, {"fps", rates}} << "1 MB/s"
            << "25" << true;
        // -1 stands for all displays. The rates are joined in display order, and display 2, which
        // has no entry, counts as 0: "30 25 0".
        QTest::newRow("all displays")
            << -1 << QJsonObject{{"fps", rates}, {"codec_format", "VP9"}} << ""
            << "30 25 0" << true;
        QTest::newRow("empty speed") << 0 << QJsonObject{{"speed", ""}} << ""
                                     << "" << true;
        // A delay given as a number stops the update at that point: speed and rate have already
        // been taken over, but the change is not signalled.
        QTest::newRow("delay not a text")
            << 0 << QJsonObject{{"speed", "2 MB/s"}, {"fps", rates}, {"delay", 12}} << "2 MB/s"
            << "30" << false;
    }
    void qualityStatus()
    {
        QFETCH(int, currentDisplay);
        QFETCH(QJsonObject, event);
        QFETCH(QString, speed);
        QFETCH(QString, fps);
        QFETCH(bool, notified);
        // The session is never started: the model is fed directly, with three displays set by hand
        // so that the row's display number has a list to refer to.
        FFI ffi(*m_context);
        ffi.ffiModel().peerInfo().displays = QList<kv::Display>(3);
        ffi.ffiModel().peerInfo().currentDisplay = currentDisplay;
        QualityMonitorModel &quality = ffi.qualityMonitorModel();
        QSignalSpy changed(&quality, &QualityMonitorModel::changed);
        quality.updateQualityStatus(event);
        QCOMPARE(quality.data().speed.value_or(QString()), speed);
        QCOMPARE(quality.data().fps.value_or(QString()), fps);
        QCOMPARE(changed.count(), notified ? 1 : 0);
    }

    // The displays change under the session: a list without the shown display offers to
    // switch back to the primary one; an empty list says there are none.
    void syncPeerInfo()
    {
        auto ffi = startSession();
        postEvent(peerInfoEvent());
        QTRY_VERIFY(ffi->ffiModel().peerInfo().isSet.value());
        // The peer has sent a single display, so number 2 stands for one that has gone. The next
        // list has one entry as well, which does not reach number 2 and brings on the switch.
        ffi->ffiModel().peerInfo().currentDisplay = 2;
        const qint64 seq = lastCallSeq();
        postEvent({{"name", "sync_peer_info"},
                   {"displays", R"([{"x":0,"y":0,"width":1920,"height":1080}])"}});
        QTRY_COMPARE(callsOf("sessionSwitchDisplay", seq), 1);
        QVERIFY(shownTags(*ffi).first().contains("display_is_plugged_out_msg"));
        // The cache takes over the new list as it was sent, so a tab moved afterwards does not
        // replay the old displays.
        QCOMPARE(ffi->ffiModel().cachedPeerData.peerInfo.value("displays").toString(),
                 QStringLiteral(R"([{"x":0,"y":0,"width":1920,"height":1080}])"));
        postEvent({{"name", "sync_peer_info"}, {"displays", "[]"}});
        QTRY_VERIFY(shownTags(*ffi).first().contains("No Displays"));
        ffi->dialogManager().dismissAll();
        dispose(std::move(ffi));
    }

    // A tab moved from another window asks that window for its cached data once and
    // replays it: the same peer information and displays, the cursors in order. The peer
    // resends the shown display's initial messages, each display's when all are shown.
    void movedTabReplaysCachedData_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QList<int>>("resent");
        QTest::newRow("one display") << 1 << "0" << QList<int>{0};
        QTest::newRow("second of three") << 3 << "1" << QList<int>{1};
        // With "-1" each display is on screen, so the resend is asked for 0, 1 and 2 in turn; in
        // the other rows only for the current one.
        QTest::newRow("all of three") << 3 << "-1" << QList<int>{0, 1, 2};
    }
    void movedTabReplaysCachedData()
    {
        QFETCH(int, count);
        QFETCH(QString, current);
        QFETCH(QList<int>, resent);
        auto first = startSession();
        postEvent(peerInfoEvent(1920, 1080, 100, count, current));
        // A cursor of one pixel whose red value tells it apart: 200 for "5", 100 for "6".
        auto cursor = [](const char *id, int red) {
            return QJsonObject{{"name", "cursor_data"},
                               {"id", id},
                               {"hotx", "0"},
                               {"hoty", "0"},
                               {"width", "1"},
                               {"height", "1"},
                               {"colors", QString("[%1,0,0,255]").arg(red)}};
        };
        postEvent(cursor("5", 200));
        postEvent(cursor("6", 100));
        // Selects the first cursor although the second came later, so a replay that ends with the
        // last image instead of the last id is noticed.
        postEvent({{"name", "cursor_id"}, {"id", "5"}});
        postEvent({{"name", "permission"}, {"clipboard", "false"}});
        postEvent({{"name", "connection_ready"},
                   {"secure", "true"},
                   {"direct", "true"},
                   {"stream_type", "TCP"}});
        // connection_ready was posted last; once it has been handled the cache holds all the
        // events before it and can be read.
        QTRY_VERIFY(first->ffiModel().secure.has_value());
        const QString cached = first->ffiModel().cachedPeerData.toString();

        MultiWindowHost &host = MultiWindowHost::instance();
        RecordingWindowManager oldWindow;
        QStringList requests;
        // Plays the old window: it notes what it is asked and answers with the cached text. The
        // handler refers to locals, so the window must be unregistered before this case returns.
        host.registerWindow(41, &oldWindow,
                            [&](int, QString method, QVariant argument) -> QCoro::Task<QVariant> {
                                requests << method + ' ' + argument.toString();
                                co_return cached;
                            });
        SessionStartOptions options;
        options.tabWindowId = 41;
        const qint64 seq = lastCallSeq();
        // Takes the same session id as the first object; both stand for one session of the core,
        // as during a real move between windows.
        auto moved = std::make_unique<FFI>(*m_context, first->sessionId());
        const int opened = streamsOpened;
        moved->start(kPeer, options);
        QTRY_COMPARE(streamsOpened.load(), opened + 1);
        // The core already knows the session, so it is started again but not added.
        QCOMPARE(callsOf("sessionAddSync", seq), 0);
        QCOMPARE(callsOf("sessionStart", seq), 1);
        standin::postOk(streamPort, QVariantList{1, 0});
        standin::postOk(streamPort, QVariantList{1, 0});
        QTRY_COMPARE(callsOf("sessionRequestNewDisplayInitMsgs", seq), int(resent.size()));
        QList<int> asked;
        for (const QJsonObject &call : argsOf("sessionRequestNewDisplayInitMsgs", seq))
            asked << call.value("display").toInt();
        // Compared as a list, so the order counts as well as the displays themselves.
        QCOMPARE(asked, resent);
        // Two frames came in, but the old window was asked once. The request also tells it to
        // close its side of the tab.
        QCOMPARE(requests, QStringList{QStringLiteral(
                               R"(get_cached_session_data {"id":"123456789","close":true})")});

        const PeerInfo &a = first->ffiModel().peerInfo();
        const PeerInfo &b = moved->ffiModel().peerInfo();
        QVERIFY(b.isSet.value());
        QCOMPARE(b.hostname, a.hostname);
        QCOMPARE(b.displays.value(), a.displays.value());
        QCOMPARE(moved->ffiModel().displaysRect(), first->ffiModel().displaysRect());
        QVERIFY(b.resolutions.isEmpty()); // not part of the cache
        QCOMPARE(moved->cursorModel().images.size(), 2);
        QCOMPARE(moved->cursorModel().id, QStringLiteral("5"));
        // The image is the one of cursor "5", with its red value of 200, so the id and the picture
        // belong together after the replay.
        QCOMPARE(moved->cursorModel().image->pixel(0, 0), qRgb(200, 0, 0));
        QCOMPARE(moved->ffiModel().permissions().value("clipboard", true), false);
        QCOMPARE(moved->ffiModel().secure, std::optional<bool>(true));
        // The replay opened the waiting-for-image dialog (the peer information then closes
        // the session's dialogs, as a live "peer_info" does).
        QCOMPARE(callsOf("sessionOnWaitingForImageDialogShow", seq), 1);
        moved->dialogManager().dismissAll();
        host.unregisterWindow(41);
        const qint64 beforeClose = lastCallSeq();
        // With false the core is not told to close: the first object still uses the same session,
        // and disposing it below ends it.
        testing::await(moved->close(false));
        QCOMPARE(callsOf("sessionClose", beforeClose), 0);
        dispose(std::move(first));
    }
};

// The class with its Q_OBJECT lives in a .cpp, so the generated moc code has to be included after
// it, or the slots would not be linked in.
QTEST_MAIN(TestSessionModel)
#include "test_session_model.moc"
