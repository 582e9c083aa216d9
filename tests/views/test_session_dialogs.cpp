// The session's login, elevation, connection-state and toolbar dialogs, answered through the
// stand-in core's simulated peers.
#include "../bridge/await_task.h"
#include "../support/fake_scheduler.h"
#include "app/app.h"
#include "control.h"
#include "dispatch.h"
#include "generated_bridge.h"
#include "models/session/input_model.h"
#include "models/session/model.h"
#include "models/session/shared_state.h"
#include "models/settings/printer_model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "platform/file_picker.h"
#include "session_control.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/elevation_dialogs.h"
#include "views/session/peer_request_dialogs.h"
#include "views/session/remote_input.h"
#include "views/session/toolbar_dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using namespace standinfixture;
using kv::ops::Op;

namespace {

// Each peer stops at one gate of the connect sequence.
const QByteArray kScenario = R"({"remotes": {
    "*": {"platform": "Windows", "version": "1.4.0", "username": "ann", "hostname": "office",
          "fps": 1},
    "100000001": {"password": "secret"},
    "100000002": {"twoFactor": "123456", "trustedDevices": false},
    "100000003": {"osLogin": {"username": "ann", "password": "os-secret"}},
    "100000004": {"acceptAfterMs": 600000},
    "100000005": {"osSessions": [{"sid": "1", "name": "Administrator"},
                                 {"sid": "2", "name": "ann"}]},
    "100000006": {}
}})";

bool sessionEmit(const QString &peer, const QJsonObject &what)
{
    QJsonObject request = what;
    request.insert("cmd", "session-emit");
    request.insert("session", peer);
    const auto answer = standin::handleSessionRequest(request);
    return answer && !answer->contains("error");
}

// Builds the body for sessionEmit: the fields sit one level down, under the key "msgbox". The link
// is empty and hasRetry is false, so a test that needs either has to build its own object.
QJsonObject msgbox(const QString &type, const QString &title, const QString &text)
{
    return {
        {"msgbox",
         QJsonObject{
             {"type", type}, {"title", title}, {"text", text}, {"link", ""}, {"hasRetry", false}}}};
}

// Joins the texts of the labels under root with line breaks. isVisibleTo(root) leaves out labels
// hidden inside the tree, yet does not need root itself to be on the screen. Because of the line
// breaks a caller can split the result again to look for one exact line, as the screenshot test
// does for "x".
QString allText(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root))
            texts << label->text();
    return texts.join(u'\n');
}

// Gives the fake file picker a task that finishes with a fixed answer; nullopt stands for no file
// chosen. The path is taken by value so that it lives in the coroutine's own frame and does not
// depend on the caller's variable.
QCoro::Task<std::optional<QString>> pickedPath(std::optional<QString> path)
{
    co_return path;
}

// Reads a local option directly, without awaiting, unlike mainSetLocalOption, whose writes the
// tests await. Where a dialog does the writing, the reads are therefore repeated with QTRY_COMPARE
// until the new value is there.
QString localOption(WindowContext &context, const QString &key)
{
    return context.bind().mainGetLocalOption(key);
}

} // namespace

// Drives the dialogs as a user would: a test starts a session or calls a dialog function, waits
// until the dialog turns up by object name under the shared root widget, types or clicks, and then
// checks the core's call log from a sequence number noted earlier. Context and root widget are
// built once and shared by the tests, so dialogs, stored options or registry entries left behind
// by one test are seen by the next. Started sessions and the list of closed tabs are reset around
// each test.
class TestSessionDialogs : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Shared by the whole run, so what a test puts in its registry or stores as an option stays
    // until it is removed or overwritten.
    std::shared_ptr<WindowContext> m_context;
    std::unique_ptr<QWidget> m_root;
    // One entry for each call of the closer installed in initTestCase, with the peer it was given.
    // Its size tells how often a dialog asked for the tab to be closed; init() empties it before
    // each test.
    QList<std::optional<QString>> m_closed;

    // Searches the whole tree under the root widget by object name and returns null when there is
    // no match. A dialog is found until it is destroyed or leaves the tree, so tests wait with
    // QTRY_VERIFY for it to come and also for it to go. With two dialogs of the same name it
    // returns just one of them.
    template <typename T = CustomAlertDialog> T *dialog(const QString &name)
    {
        return m_root->findChild<T *>(name);
    }

    // Finds a button by its object name, not by its caption. A null frame gives null, so the
    // "there is no such button" checks work, but a caller that clicks the result must have waited
    // for the dialog first.
    QPushButton *button(QWidget *frame, const QString &name)
    {
        return frame ? frame->findChild<QPushButton *>(name) : nullptr;
    }

    // The sessions of a test, closed after it (also when it failed).
    std::vector<std::unique_ptr<FFI>> m_started;

    // Creates and starts a session owned by m_started. The returned pointer stays good until
    // cleanup(), also when further sessions are started, because the vector holds pointers and its
    // growth does not move the sessions themselves.
    FFI *start(const QString &peer)
    {
        m_started.push_back(std::make_unique<FFI>(*m_context));
        m_started.back()->start(peer);
        return m_started.back().get();
    }

    // A connected session with the peer that asks for nothing, without dialogs.
    FFI *connected()
    {
        initSharedStates(m_context->registry(), QStringLiteral("100000006"));
        FFI *ffi = start(QStringLiteral("100000006"));
        // Until the first frame took the waiting box away.
        if (!QTest::qWaitFor([&] {
                // Both conditions are needed: the peer's information can be there while the
                // waiting box still stands for the first image. On a timeout the session is
                // returned as it is, since QVERIFY ends a function with a bare return and cannot
                // be used in one that returns a value. Tests that rely on the peer information
                // check isSet themselves.
                return ffi->ffiModel().peerInfo().isSet.value() &&
                       !ffi->ffiModel().waitForFirstImage.value();
            }))
            return ffi;
        // Clears what the connecting left open, so that a later search by name or text under the
        // root widget meets the test's own dialogs.
        ffi->dialogManager().dismissAll();
        return ffi;
    }

private slots:
    // Runs once before the tests. The home directory and the scenario are set before the context
    // is started, and the root widget is handed over before a session can open a dialog in it.
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path(), kScenario));
        m_context = startContext(DesktopType::remote, QStringLiteral("remote"));
        m_root = std::make_unique<QWidget>();
        m_root->resize(900, 700);
        m_root->show();
        // The context gets a plain pointer; m_root keeps the ownership, which is why
        // cleanupTestCase has to take both down in order.
        m_context->setRootWidget(m_root.get());
        auto closer = std::make_shared<ConnectionCloser>();
        // Takes the place of closing a tab: the peer is just noted in m_closed, so tests can count
        // the requests and the session object stays usable after one.
        closer->closeBy = [this](const std::optional<QString> &peer) { m_closed << peer; };
        m_context->registry().put(std::move(closer));
    }

    void cleanupTestCase()
    {
        // The root widget goes first, together with the dialogs still under it, while the context
        // they were made with is alive.
        m_root.reset();
        m_context.reset();
    }

    // Qt Test calls this before each test function and, for the tests with data, before each row.
    void init() { m_closed.clear(); }

    // Runs after each test or row, also after a failed check. The dialogs are dismissed while
    // their session and its manager still exist, then a session that was started and not yet
    // closed is closed and awaited, and last the objects are destroyed. Sessions a test holds as a
    // local FFI are not in m_started and do not pass through here.
    void cleanup()
    {
        for (std::unique_ptr<FFI> &ffi : m_started) {
            ffi->dialogManager().dismissAll();
            if (ffi->isStarted() && !ffi->closed())
                testing::await(ffi->close());
        }
        m_started.clear();
    }

    // A wrong password brings the retry prompt; Retry asks again; "  secret " goes trimmed
    // (the peer accepts it), "Logging in..." shows until the peer's information arrives.
    void passwordAndRetry()
    {
        // The log position before the session starts. Counts taken from it cover this test alone
        // and leave out the calls of earlier ones.
        const qint64 seq = lastCallSeq();
        FFI *ffi = start(QStringLiteral("100000001"));
        QTRY_VERIFY(dialog(QStringLiteral("connectDialog")));
        CustomAlertDialog *frame = dialog(QStringLiteral("connectDialog"));
        // The scenario gives this peer a plain password and no OS login, so the prompt must come
        // without the OS user name field.
        QVERIFY(!frame->findChild<QWidget *>(QStringLiteral("osUsernameField")));
        QVERIFY(frame->findChild<QCheckBox *>(QStringLiteral("rememberPassword")));
        auto *field = frame->findChild<PasswordWidget *>(QStringLiteral("passwordField"));
        // The focus can arrive after the dialog has been created, so it is waited for and not
        // checked once.
        QTRY_VERIFY(field->lineEdit()->hasFocus());

        // Blanks only: nothing is sent.
        field->lineEdit()->setText(QStringLiteral("   "));
        button(frame, QStringLiteral("OK"))->click();
        QCOMPARE(callsOf(QStringLiteral("sessionLogin"), seq), 0);

        field->lineEdit()->setText(QStringLiteral("wrong"));
        button(frame, QStringLiteral("OK"))->click();
        QTRY_VERIFY(dialog(QStringLiteral("wrongPasswordDialog")));
        // The retry prompt takes the place of the password dialog; the two are not stacked.
        QVERIFY(!dialog(QStringLiteral("connectDialog")));
        button(dialog(QStringLiteral("wrongPasswordDialog")), QStringLiteral("Retry"))->click();
        QTRY_VERIFY(dialog(QStringLiteral("connectDialog")));
        // The dialog is a new one, so the pointer is fetched again; the old frame must not be used
        // after its dialog was replaced.
        frame = dialog(QStringLiteral("connectDialog"));
        frame->findChild<PasswordWidget *>(QStringLiteral("passwordField"))
            ->lineEdit()
            ->setText(QStringLiteral("  secret "));
        button(frame, QStringLiteral("OK"))->click();
        QVERIFY(allText(m_root.get()).contains(QStringLiteral("Logging in...")));
        QTRY_VERIFY(ffi->ffiModel().peerInfo().isSet.value());
        // Two logins: "wrong" and the trimmed "secret". The try with three blanks adds none.
        QCOMPARE(callsOf(QStringLiteral("sessionLogin"), seq), 2);
        // The password never reaches the call log.
        for (const QJsonObject &args : argsOf(QStringLiteral("sessionLogin"), seq))
            QVERIFY(!QJsonDocument(args).toJson().contains("secret"));
        // Neither the replaced password dialogs nor the retry prompt may count as giving up, which
        // would have closed the tab.
        QVERIFY(m_closed.isEmpty());
    }

    // A login or code the core cannot take: "Logging in..." gives way to an error box that
    // says why, instead of waiting for ever.
    void unsentLoginShowsError_data()
    {
        // The operation travels through the table as an int and is turned back into an Op in the
        // test, where it selects the call that is made to fail.
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("typed");
        QTest::newRow("password") << "100000001" << "connectDialog" << int(Op::sessionLogin)
                                  << "secret";
        QTest::newRow("two-factor") << "100000002" << "twoFactorLoginDialog"
                                    << int(Op::sessionSend2Fa) << "123456";
    }
    void unsentLoginShowsError()
    {
        QFETCH(QString, peer);
        QFETCH(QString, dialogName);
        QFETCH(int, op);
        QFETCH(QString, typed);
        start(peer);
        QTRY_VERIFY(dialog(dialogName));
        CustomAlertDialog *frame = dialog(dialogName);
        // Takes the first line edit that is not hidden in the dialog, so the same steps serve the
        // password dialog and the code dialog without knowing their field names.
        QLineEdit *field = nullptr;
        for (QLineEdit *edit : frame->findChildren<QLineEdit *>())
            if (edit->isVisibleTo(frame) && !field)
                field = edit;
        QVERIFY(field);
        // The failure is injected once the dialog is up, so connecting runs as usual and just the
        // submit that follows meets the error.
        standin::injectFailure(Op(op), QStringLiteral("error"));
        // QVERIFY leaves the function at once when it fails. The guard clears the failure on that
        // way out too, so it cannot reach the next row or test.
        auto cleared = qScopeGuard([] { standin::clearFailures(); });
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        // The error box is waited for first. By then "Logging in..." must be gone, so the check
        // after it needs no wait of its own.
        QTRY_VERIFY(allText(m_root.get()).contains(QStringLiteral("Login Error")));
        QVERIFY(!allText(m_root.get()).contains(QStringLiteral("Logging in...")));
    }

    // Escape of the password dialog sends nothing and closes the tab.
    void escapeSendsNothing()
    {
        const qint64 seq = lastCallSeq();
        start(QStringLiteral("100000001"));
        QTRY_VERIFY(dialog(QStringLiteral("connectDialog")));
        auto *field = dialog(QStringLiteral("connectDialog"))
                          ->findChild<PasswordWidget *>(QStringLiteral("passwordField"));
        // This is the password the peer would accept. With it in the field, a count of zero logins
        // is the work of Escape and not of the check that refuses blanks.
        field->lineEdit()->setText(QStringLiteral("secret"));
        QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog(QStringLiteral("connectDialog")));
        QCOMPARE(callsOf(QStringLiteral("sessionLogin"), seq), 0);
        QCOMPARE(m_closed.size(), 1);
    }

    // OK stays disabled until six digits; no trust box for a peer without trusted devices;
    // a wrong code is asked again; Enter sends what was typed.
    void twoFactor()
    {
        const qint64 seq = lastCallSeq();
        FFI *ffi = start(QStringLiteral("100000002"));
        QTRY_VERIFY(dialog(QStringLiteral("twoFactorLoginDialog")));
        CustomAlertDialog *frame = dialog(QStringLiteral("twoFactorLoginDialog"));
        // The scenario sets trustedDevices to false for this peer, so the box must be missing
        // altogether, not merely unticked.
        QVERIFY(!frame->findChild<QCheckBox *>(QStringLiteral("trustDevice")));
        QPushButton *ok = button(frame, QStringLiteral("OK"));
        QLineEdit *code = frame->findChild<Dialog2FaField *>()->field()->lineEdit();
        // Five digits keep OK disabled; the added 9 makes it "123459", six digits but not the
        // peer's code. The form is thus complete, while the answer is still wrong.
        QTest::keyClicks(code, QStringLiteral("12345"));
        QVERIFY(!ok->isEnabled());
        QTest::keyClicks(code, QStringLiteral("9"));
        QVERIFY(ok->isEnabled());
        // The sixth digit enables OK but does not submit by itself.
        QCOMPARE(callsOf(QStringLiteral("sessionSend2Fa"), seq), 0);
        // The dialog that asks again has the same object name, so a search by name cannot tell it
        // from the first one. The QPointer turns null when the first is destroyed, and after that
        // the name can mean just the new dialog.
        QPointer<CustomAlertDialog> first(frame);
        ok->click();
        // A wrong code: the dialog again.
        QTRY_VERIFY(!first);
        QTRY_VERIFY(dialog(QStringLiteral("twoFactorLoginDialog")));
        frame = dialog(QStringLiteral("twoFactorLoginDialog"));
        code = frame->findChild<Dialog2FaField *>()->field()->lineEdit();
        QTest::keyClicks(code, QStringLiteral("123456"));
        QTest::keyClick(code, Qt::Key_Return);
        QTRY_VERIFY(ffi->ffiModel().peerInfo().isSet.value());
        // One call for "123459" and one for "123456".
        QCOMPARE(callsOf(QStringLiteral("sessionSend2Fa"), seq), 2);
        // Without the trust box the flag is still sent, as false.
        QCOMPARE(argsOf(QStringLiteral("sessionSend2Fa"), seq).last().value("trustThisDevice"),
                 QJsonValue(false));
    }

    // Both blocks; a blank user name is refused under the field until it changes; with
    // remember account ticked the account is stored before the login goes.
    void osLoginAndPassword()
    {
        const qint64 seq = lastCallSeq();
        FFI *ffi = start(QStringLiteral("100000003"));
        QTRY_VERIFY(dialog(QStringLiteral("connectDialog")));
        CustomAlertDialog *frame = dialog(QStringLiteral("connectDialog"));
        auto *user = frame->findChild<DialogTextField *>(QStringLiteral("osUsernameField"));
        auto *osPassword = frame->findChild<PasswordWidget *>(QStringLiteral("osPasswordField"));
        auto *password = frame->findChild<PasswordWidget *>(QStringLiteral("passwordField"));
        QVERIFY(user && osPassword && password);
        // The password field's position is mapped into the dialog's coordinates, since its own y()
        // would be relative to its direct parent. The OS login block has to stand above the peer's
        // password.
        QVERIFY(user->y() < password->mapTo(frame, QPoint()).y());
        auto *remember = frame->findChild<QCheckBox *>(QStringLiteral("rememberAccount"));
        QVERIFY(remember);
        QLabel *error = frame->findChild<QLabel *>(QStringLiteral("usernameError"));
        // Blanks count as empty after trimming. The error shows without a wait because the click
        // is handled before click() returns.
        user->lineEdit()->setText(QStringLiteral("  "));
        button(frame, QStringLiteral("OK"))->click();
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Empty Username"));
        // Changing the text takes the error away at once, without another press of OK. The blanks
        // around the name are trimmed later: the option checked below is "ann".
        user->lineEdit()->setText(QStringLiteral(" ann "));
        QVERIFY(!error->isVisible());
        osPassword->lineEdit()->setText(QStringLiteral(" os-secret "));
        password->lineEdit()->setText(QStringLiteral("anything"));
        remember->setChecked(true);
        button(frame, QStringLiteral("OK"))->click();
        QTRY_VERIFY(ffi->ffiModel().peerInfo().isSet.value());
        // indexOf gives -1 for an operation that is not in the log. The first test catches a
        // missing store, and a missing login fails the second one, as no index from 0 up is less
        // than -1.
        const QStringList ops = opsSince(seq);
        const qsizetype stored = ops.indexOf(QStringLiteral("sessionPeerOption"));
        QVERIFY(stored >= 0 && stored < ops.indexOf(QStringLiteral("sessionLogin")));
        QCOMPARE(testing::await(m_context->bind().sessionGetOption(ffi->sessionId(),
                                                                   QStringLiteral("os-username"))),
                 std::optional<QString>(QStringLiteral("ann")));
        QCOMPARE(testing::await(m_context->bind().sessionGetOption(ffi->sessionId(),
                                                                   QStringLiteral("os-password"))),
                 std::optional<QString>(QStringLiteral("os-secret")));
        // The stored password is not in the call log.
        for (const QJsonObject &args : argsOf(QStringLiteral("sessionPeerOption"), seq))
            QVERIFY(!QJsonDocument(args).toJson().contains("os-secret"));
    }

    // Waiting for the remote user: only Cancel, which Escape runs, closing the tab.
    void waitAccept()
    {
        // The scenario lets this peer accept after 600000 ms, ten minutes, so the waiting dialog
        // does not go away by itself during the test.
        start(QStringLiteral("100000004"));
        QTRY_VERIFY(dialog(QStringLiteral("waitAcceptDialog")));
        CustomAlertDialog *frame = dialog(QStringLiteral("waitAcceptDialog"));
        QCOMPARE(frame->findChildren<QPushButton *>().size(), 1);
        // Return must not act as Cancel. The key is handled before keyClick returns, so an empty
        // list directly afterwards is already the result.
        QTest::keyClick(frame, Qt::Key_Return);
        QVERIFY(m_closed.isEmpty());
        QTest::keyClick(frame, Qt::Key_Escape);
        QCOMPARE(m_closed.size(), 1);
    }

    // Two OS sessions: the first preselected, Connect sends its sid.
    void windowsSessions()
    {
        const qint64 seq = lastCallSeq();
        FFI *ffi = start(QStringLiteral("100000005"));
        QTRY_VERIFY(dialog(QStringLiteral("windowsSessionsDialog")));
        CustomAlertDialog *frame = dialog(QStringLiteral("windowsSessionsDialog"));
        auto *choice = frame->findChild<QComboBox *>(QStringLiteral("sessionChoice"));
        QCOMPARE(choice->currentText(), QStringLiteral("Administrator"));
        // Escape does not close this dialog: a session has to be picked, and the frame fetched
        // before is still good for the click on Connect.
        QTest::keyClick(frame, Qt::Key_Escape);
        QVERIFY(dialog(QStringLiteral("windowsSessionsDialog")));
        button(frame, QStringLiteral("Connect"))->click();
        QTRY_VERIFY(ffi->ffiModel().peerInfo().isSet.value());
        // value(0) gives an empty object when there was no call, so a missing call shows up as a
        // failed comparison and not as an access past the end of the list. Sid "1" belongs to
        // "Administrator", the entry that was preselected.
        QCOMPARE(argsOf(QStringLiteral("sessionSendSelectedSessionId"), seq).value(0).value("sid"),
                 QJsonValue(QStringLiteral("1")));
    }

    // Blocked input offers elevation; an empty administrator name is refused; direct
    // elevation waits for the prompt, and "on-uac" then opens nothing new.
    void elevation()
    {
        const QString peer = QStringLiteral("100000006");
        const qint64 seq = lastCallSeq();
        FFI *ffi = start(peer);
        QTRY_VERIFY(ffi->ffiModel().peerInfo().isSet.value());
        // Clears the boxes from connecting, so the tags and texts checked below come from the
        // elevation messages alone.
        ffi->dialogManager().dismissAll();
        const QString uacText = QStringLiteral("Please wait for confirmation of UAC...");
        QVERIFY(sessionEmit(peer, msgbox("on-uac", "Prompt", uacText)));
        QTRY_VERIFY(dialog(QStringLiteral("onBlockDialog")));
        // The dialog is filed under a tag made from the session and the message type. The
        // elevation steps are told apart by these tags, as the check for "wait-uac" further down
        // shows.
        QVERIFY(ffi->dialogManager().existing(sessionDialogTag(ffi->sessionId(), "on-uac")));
        QVERIFY(allText(dialog(QStringLiteral("onBlockDialog")))
                    .contains(uacText + QStringLiteral("\n")));
        button(dialog(QStringLiteral("onBlockDialog")), QStringLiteral("Request Elevation"))
            ->click();
        QTRY_VERIFY(dialog(QStringLiteral("requestElevationDialog")));
        CustomAlertDialog *frame = dialog(QStringLiteral("requestElevationDialog"));
        // The logon choice brings up the administrator fields; the error then appears on the user
        // name field and the dialog stays open for the other choice.
        frame->findChild<QRadioButton *>(QStringLiteral("logon"))->click();
        auto *user = frame->findChild<DialogTextField *>(QStringLiteral("usernameField"));
        QVERIFY(user->isVisible());
        button(frame, QStringLiteral("OK"))->click();
        QCOMPARE(user->errorText(), std::optional<QString>(QStringLiteral("Empty Username")));
        QCOMPARE(callsOf(QStringLiteral("sessionElevateWithLogon"), seq), 0);
        frame->findChild<QRadioButton *>(QStringLiteral("askRemoteUser"))->click();
        QTest::keyClick(frame, Qt::Key_Return);
        QTRY_COMPARE(callsOf(QStringLiteral("sessionElevateDirect"), seq), 1);
        QTRY_VERIFY(dialog(QStringLiteral("waitUacDialog")));
        // After the request a single tag is left: the block dialog and the request dialog are gone
        // and just the waiting one stands.
        const QStringList tags = ffi->dialogManager().tags();
        QCOMPARE(tags, QStringList{sessionDialogTag(ffi->sessionId(), "wait-uac")});
        QVERIFY(sessionEmit(peer, msgbox("on-uac", "Prompt", uacText)));
        QVERIFY(sessionEmit(peer, msgbox("on-foreground-elevated", "Prompt", "elevated")));
        // The marker makes the final check mean something. It is sent after the other two
        // messages, so once its text shows, they have been handled as well, and a missing block
        // dialog is a result and not merely too early a look.
        QVERIFY(sessionEmit(peer, msgbox("custom-nook-nocancel", "Marker", "marker")));
        QTRY_VERIFY(allText(m_root.get()).contains(QStringLiteral("marker")));
        QVERIFY(!dialog(QStringLiteral("onBlockDialog")));
    }

    // "No permission" offers no Retry, yet Enter leads to the request dialog.
    void elevationError()
    {
        // A session that is never started is enough here, because the dialog needs just a session
        // id and a dialog manager. cleanup() does not know it, so the test dismisses its dialogs
        // before the object goes out of scope.
        FFI ffi(*m_context);
        showElevationError(ffi.sessionId(), QStringLiteral("elevation-error"),
                           QStringLiteral("Elevation Error"), QStringLiteral("No permission"),
                           ffi.dialogManager());
        QTRY_VERIFY(dialog(QStringLiteral("elevationErrorDialog")));
        CustomAlertDialog *frame = dialog(QStringLiteral("elevationErrorDialog"));
        QVERIFY(!button(frame, QStringLiteral("Retry")));
        QTest::keyClick(frame, Qt::Key_Return);
        QTRY_VERIFY(dialog(QStringLiteral("requestElevationDialog")));
        ffi.dialogManager().dismissAll();
    }

    // The rows step through the versions at which the dialog changes: 1.1.9 has neither extra,
    // 1.2.0 adds the frame rate and 1.2.2 the larger range as well. The last row repeats 1.2.2
    // over a relay, which takes both away again. Where the larger range is missing, the stored 150
    // comes up as 50.
    void imageQualityRows_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<bool>("fps");
        QTest::addColumn<bool>("more");
        QTest::addColumn<int>("shownQuality"); // of a stored 150
        QTest::newRow("1.1.9 direct") << "1.1.9" << true << false << false << 50;
        QTest::newRow("1.2.0 direct") << "1.2.0" << true << true << false << 50;
        QTest::newRow("1.2.2 direct") << "1.2.2" << true << true << true << 150;
        QTest::newRow("1.2.2 relayed") << "1.2.2" << false << false << false << 50;
    }

    // The frame-rate row and the larger range by the peer's version and the relay (the
    // stand-in uses the public server).
    void imageQualityRows()
    {
        QFETCH(QString, version);
        QFETCH(bool, direct);
        QFETCH(bool, fps);
        QFETCH(bool, more);
        QFETCH(int, shownQuality);
        const QString peer = QStringLiteral("100000006");
        FFI &ffi = *connected();
        QVERIFY(ffi.ffiModel().peerInfo().isSet.value());
        // Stored before the dialog opens, because the dialog starts from the stored quality.
        testing::await(m_context->bind().sessionSetCustomImageQuality(ffi.sessionId(), 150));
        // The version is overwritten in the session's model, so one simulated peer serves the four
        // rows. It must happen before the dialog is built, which decides then which rows it has.
        ffi.ffiModel().peerInfo().version = version;
        ConnectionTypeState::init(m_context->registry(), peer);
        ConnectionTypeState::find(m_context->registry(), peer).setDirect(direct);
        customImageQualityDialog(ffi.sessionId(), peer, ffi);
        QTRY_VERIFY(m_root->findChild<CustomImageQualityWidget *>());
        auto *widget = m_root->findChild<CustomImageQualityWidget *>();
        // A row that is not offered has no widget at all, so its accessor gives null.
        QCOMPARE(widget->fpsSlider() != nullptr, fps);
        QCOMPARE(widget->moreBox() != nullptr, more);
        QCOMPARE(widget->qualitySlider()->value(), shownQuality);
        ffi.dialogManager().dismissAll();
        // Waits until the widget is gone. It is searched for by type under the shared root widget,
        // and the next row could otherwise pick up this one.
        QTRY_VERIFY(!m_root->findChild<CustomImageQualityWidget *>());
    }

    // Close without touching the sliders sends the initial quality and frame rate; Escape
    // sends nothing; a moved slider sends its value after a second.
    void imageQualityClose()
    {
        const QString peer = QStringLiteral("100000006");
        FFI &ffi = *connected();
        QVERIFY(ffi.ffiModel().peerInfo().isSet.value());
        ConnectionTypeState::init(m_context->registry(), peer);
        ConnectionTypeState::find(m_context->registry(), peer).setDirect(true);
        qint64 seq = lastCallSeq();
        customImageQualityDialog(ffi.sessionId(), peer, ffi);
        QTRY_VERIFY(m_root->findChild<CustomImageQualityWidget *>());
        // The key goes to the slider, as it would for a user who has the focus there, and still
        // has to reach the dialog and close it.
        QTest::keyClick(m_root->findChild<CustomImageQualityWidget *>()->qualitySlider(),
                        Qt::Key_Escape);
        QTRY_VERIFY(!m_root->findChild<CustomImageQualityWidget *>());
        QCOMPARE(callsOf(QStringLiteral("sessionSetCustomImageQuality"), seq), 0);
        QCOMPARE(callsOf(QStringLiteral("sessionSetCustomFps"), seq), 0);

        customImageQualityDialog(ffi.sessionId(), peer, ffi);
        QTRY_VERIFY(m_root->findChild<CustomImageQualityWidget *>());
        auto *widget = m_root->findChild<CustomImageQualityWidget *>();
        // The value goes out a second after the last change; QTRY_COMPARE keeps trying for five
        // seconds by default, which leaves room for that.
        widget->fpsSlider()->setValue(60);
        QTRY_COMPARE(callsOf(QStringLiteral("sessionSetCustomFps"), seq), 1);
        QCOMPARE(argsOf(QStringLiteral("sessionSetCustomFps"), seq).value(0).value("fps"),
                 QJsonValue(60));
        // The first change fixed the quality at its start value, once the frame rate was
        // answered.
        QTRY_COMPARE(callsOf(QStringLiteral("sessionSetCustomImageQuality"), seq), 1);
        // By now the frame rate and the quality have both been sent. From this point on, Close
        // must add no second call for either.
        seq = lastCallSeq();
        button(widget->window(), QStringLiteral("Close"))->click();
        QTRY_VERIFY(!m_root->findChild<CustomImageQualityWidget *>());
        QCOMPARE(callsOf(QStringLiteral("sessionSetCustomImageQuality"), seq), 0);
        QCOMPARE(callsOf(QStringLiteral("sessionSetCustomFps"), seq), 0);

        customImageQualityDialog(ffi.sessionId(), peer, ffi);
        QTRY_VERIFY(m_root->findChild<CustomImageQualityWidget *>());
        seq = lastCallSeq();
        button(m_root.get(), QStringLiteral("Close"))->click();
        QTRY_VERIFY(!m_root->findChild<CustomImageQualityWidget *>());
        // The comparison is of a list, so it checks the order too: quality first, then frame rate,
        // once each.
        QCOMPARE(opsSince(seq).filter(QStringLiteral("sessionSetCustom")),
                 (QStringList{"sessionSetCustomImageQuality", "sessionSetCustomFps"}));
        // The frame rate set before is the peer's "custom-fps" now.
        QCOMPARE(argsOf(QStringLiteral("sessionSetCustomFps"), seq).value(0).value("fps"),
                 QJsonValue(60));
    }

    // An unchanged speed is not stored; a changed one is, and the input model reads it.
    void trackpadSpeed()
    {
        FFI &ffi = *connected();
        QVERIFY(ffi.ffiModel().peerInfo().isSet.value());
        qint64 seq = lastCallSeq();
        trackpadSpeedDialog(ffi.sessionId(), ffi);
        QTRY_VERIFY(m_root->findChild<TrackpadSpeedWidget *>());
        button(m_root.get(), QStringLiteral("Close"))->click();
        QTRY_VERIFY(!m_root->findChild<TrackpadSpeedWidget *>());
        // Opening the dialog and closing it with the speed unchanged must not write the same value
        // back.
        QCOMPARE(callsOf(QStringLiteral("sessionSetTrackpadSpeed"), seq), 0);

        trackpadSpeedDialog(ffi.sessionId(), ffi);
        QTRY_VERIFY(m_root->findChild<TrackpadSpeedWidget *>());
        auto *widget = m_root->findChild<TrackpadSpeedWidget *>();
        widget->field()->setText(QStringLiteral("5000"));
        // The signal is emitted directly, which submits the text without the field needing the
        // focus. 5000 is brought down to the upper limit of 1000, and the slider follows the
        // field.
        emit widget->field()->returnPressed(); // clamped
        QCOMPARE(widget->slider()->value(), 1000);
        widget->slider()->setValue(250);
        QCOMPARE(widget->field()->text(), QStringLiteral("250"));
        button(m_root.get(), QStringLiteral("Close"))->click();
        QTRY_COMPARE(ffi.inputModel().trackpadSpeed, 250);
        // Counted from before the first dialog: none from that one and one from this. The 1000
        // that stood on the slider for a moment is not stored, just the 250 at the end.
        QCOMPARE(callsOf(QStringLiteral("sessionSetTrackpadSpeed"), seq), 1);
        QTRY_VERIFY(!m_root->findChild<TrackpadSpeedWidget *>());
    }

    // The speed control: submitted numbers are clamped, other text is left as typed; the
    // callback gets the settled value once, 1 s after the last change, also when the control
    // went meanwhile; without a callback the holder still follows.
    void trackpadSpeedControl()
    {
        // Delayed work is recorded here and runs when the test says so, so the one-second delay
        // can be checked without waiting for it.
        testing::FakeScheduler clock;
        QList<int> settled;
        // The speed is shared between the control and its owner. The control writes it at once,
        // while the callback comes after the delay; the shared ownership lets the value outlive
        // the widget that is deleted below.
        auto holder = std::make_shared<int>(100);
        auto *widget = new TrackpadSpeedWidget(
            holder, [&settled](int v) { settled << v; }, nullptr, clock.scheduler());
        // The start value is 100. Typed 5 becomes 10 and 2000 becomes 1000, the two limits; "abc"
        // is no number and stays in the field without touching the value; " 300 " loses its blanks
        // and counts as 300.
        for (const auto &[typed, shown] : std::initializer_list<std::pair<const char *, const char *>>{
                 {"5", "10"}, {"2000", "1000"}, {"abc", "abc"}, {" 300 ", "300"}}) {
            widget->field()->setText(QString::fromLatin1(typed));
            emit widget->field()->returnPressed();
            QCOMPARE(widget->field()->text(), QString::fromLatin1(shown));
        }
        QCOMPARE(*holder, 300);
        QCOMPARE(widget->slider()->value(), 300);
        for (int v = 310; v <= 400; v += 10)
            widget->slider()->setValue(v);
        // 404 is rounded to 400, the value already set, so the holder keeps 400 and no new delay
        // begins.
        widget->slider()->setValue(404); // the slider's steps are 10
        QCOMPARE(*holder, 400);
        // Every new value restarted the delay; the same value again did not.
        std::size_t live = 0;
        // Counts the entries that could still run. One is left: each new value cancelled the delay
        // before it, so a drag across the slider ends in one callback.
        for (std::size_t i = 0; i < clock.scheduled.size(); ++i)
            live += clock.pending(i);
        QCOMPARE(live, std::size_t(1));
        QCOMPARE(clock.scheduled.back().delay, std::chrono::milliseconds(1000));
        // Thirteen new values in all: 10, 1000 and 300 from the field, then 310 to 400 in ten
        // steps of the slider. "abc" and the rounded 404 add none.
        QCOMPARE(clock.scheduled.size(), std::size_t(4 + 9));
        // The widget has no parent, so the test deletes it itself. The pending callback must not
        // depend on the widget: it is still due afterwards, and running it delivers 400 once.
        delete widget;
        QVERIFY(clock.pending(clock.scheduled.size() - 1));
        clock.scheduled.back().run();
        QCOMPARE(settled, QList<int>{400});

        // The field keeps 8 pixels above and below its number, and the widest speed fits.
        auto widest = std::make_shared<int>(1000);
        // A local object with a parent: it is destroyed at the end of the function and leaves the
        // root widget's children then, before the root could delete it.
        TrackpadSpeedWidget shown(widest, {}, m_root.get(), clock.scheduler());
        shown.resize(400, 60);
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
        QLineEdit *field = shown.field();
        const QFontMetrics metrics(field->font());
        // 16 is the 8 pixels above plus the 8 below the line of text.
        QVERIFY2(field->height() >= metrics.height() + 16, qPrintable(QString::number(field->height())));
        const QImage drawn = field->grab().toImage();
        // A point near the top edge, inside the border and above the digits, gives the colour the
        // text is compared with. The loops leave out the outer pixels too, so the border is not
        // taken for a digit.
        const QColor background = drawn.pixelColor(drawn.width() / 2, 3);
        // The start values are the wrong way round on purpose: if no pixel stands out, right stays
        // -1 and left stays at the width, and the check for right > left fails.
        int left = drawn.width(), right = -1;
        for (int y = 4; y < drawn.height() - 4; ++y)
            for (int x = 3; x < drawn.width() - 3; ++x)
                if (std::abs(drawn.pixelColor(x, y).lightness() - background.lightness()) > 80) {
                    // left and right end up as the first and last column with a pixel that differs
                    // from the background by more than 80 steps of lightness, out of 255.
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        QVERIFY(right > left);
        // The drawn span, both end columns included, must reach the text's advance width. The
        // advance also counts the blank space beside the outer digits, so 3 pixels may be missing;
        // a cut-off digit would cost more.
        QVERIFY2(right - left + 1 >= metrics.horizontalAdvance(QStringLiteral("1000")) - 3,
                 qPrintable(QStringLiteral("%1..%2").arg(left).arg(right)));

        auto quiet = std::make_shared<int>(50);
        // Without a callback nothing is scheduled: the total stays at the 13 counted before, while
        // the holder takes the 700 at once.
        TrackpadSpeedWidget plain(quiet, {}, nullptr, clock.scheduler());
        plain.slider()->setValue(700);
        QCOMPARE(*quiet, 700);
        QCOMPARE(clock.scheduled.size(), std::size_t(13));
    }

    // A print job: the stored "selected" action whose printer is gone falls back to the
    // default printer; the chosen printer is sent; options are stored only when asked.
    void printerRequest()
    {
        FFI &ffi = *connected();
        standin::handleControlRequest({{"cmd", "scenario"},
                                       {"path", "platform.printers"},
                                       {"value", QJsonArray{"Office", "Lab"}}});
        // An action of "selected" with a printer that is not in the list of Office and Lab. Both
        // options must be stored before the job arrives, since the dialog reads them when it
        // opens.
        testing::await(m_context->bind().mainSetLocalOption(kPrinterJobActionKey, "selected"));
        testing::await(m_context->bind().mainSetLocalOption(kPrinterSelectedNameKey, "Gone"));
        qint64 seq = lastCallSeq();
        // The id is the one thing that differs between the jobs; it lets the checks tell whose
        // answer they see.
        auto job = [](int id) {
            return QJsonObject{{"event", QJsonObject{{"name", "printer_request"},
                                                     {"id", id},
                                                     {"path", "/tmp/job.pdf"}}}};
        };
        QVERIFY(sessionEmit(QStringLiteral("100000006"), job(7)));
        QTRY_VERIFY(dialog(QStringLiteral("printerRequestDialog")));
        CustomAlertDialog *frame = dialog(QStringLiteral("printerRequestDialog"));
        // Opening the dialog has already repaired the options, before a button is pressed: the
        // action is emptied and the name is now the first printer of the list.
        QCOMPARE(localOption(*m_context, kPrinterJobActionKey), QString());
        QCOMPARE(localOption(*m_context, kPrinterSelectedNameKey), QStringLiteral("Office"));
        QVERIFY(frame->findChild<QRadioButton *>("defaultPrinter")->isChecked());
        QCOMPARE(frame->findChild<QScrollArea *>("printerList")->height(), 90);
        QCOMPARE(frame->findChild<QScrollArea *>("printerList")->width(), 500);
        auto *lab = frame->findChild<QWidget *>("printer:Lab");
        QTest::mouseClick(lab, Qt::LeftButton); // not while the default printer is chosen
        frame->findChild<QRadioButton *>("selectedPrinter")->click();
        QTest::mouseClick(lab, Qt::LeftButton);
        button(frame, QStringLiteral("OK"))->click();
        QTRY_COMPARE(callsOf(QStringLiteral("sessionPrinterResponse"), seq), 1);
        QJsonObject args = argsOf(QStringLiteral("sessionPrinterResponse"), seq).first();
        QCOMPARE(args.value("id").toInt(), 7);
        QCOMPARE(args.value("path").toString(), QStringLiteral("/tmp/job.pdf"));
        QCOMPARE(args.value("printerName").toString(), QStringLiteral("Lab"));
        // Lab was used for this job alone. Save settings was not ticked, so the stored name is
        // still Office.
        QCOMPARE(localOption(*m_context, kPrinterSelectedNameKey), QStringLiteral("Office"));
        QTRY_VERIFY(!dialog(QStringLiteral("printerRequestDialog")));

        // Save settings with the default printer: an empty selected name is stored.
        seq = lastCallSeq();
        QVERIFY(sessionEmit(QStringLiteral("100000006"), job(8)));
        QTRY_VERIFY(dialog(QStringLiteral("printerRequestDialog")));
        frame = dialog(QStringLiteral("printerRequestDialog"));
        frame->findChild<QCheckBox *>("saveSettings")->click();
        button(frame, QStringLiteral("OK"))->click();
        QTRY_COMPARE(localOption(*m_context, kPrinterDialogSaveKey), QStringLiteral("Y"));
        QTRY_COMPARE(localOption(*m_context, kPrinterSelectedNameKey), QString());
        // An empty printer name in the answer means the default printer.
        QCOMPARE(argsOf(QStringLiteral("sessionPrinterResponse"), seq).first().value("printerName"),
                 QJsonValue(QString()));
        QTRY_VERIFY(!dialog(QStringLiteral("printerRequestDialog")));

        // Cancel answers nothing and stores nothing; Cancel with don't show again stores
        // "dismiss".
        testing::await(m_context->bind().mainSetLocalOption(kPrinterDialogSaveKey, ""));
        // This position is kept for the jobs 9 to 12, so the counts below cover these jobs
        // together.
        seq = lastCallSeq();
        QVERIFY(sessionEmit(QStringLiteral("100000006"), job(9)));
        QTRY_VERIFY(dialog(QStringLiteral("printerRequestDialog")));
        button(dialog(QStringLiteral("printerRequestDialog")), QStringLiteral("Cancel"))->click();
        QTRY_VERIFY(!dialog(QStringLiteral("printerRequestDialog")));
        QVERIFY(sessionEmit(QStringLiteral("100000006"), job(10)));
        QTRY_VERIFY(dialog(QStringLiteral("printerRequestDialog")));
        frame = dialog(QStringLiteral("printerRequestDialog"));
        frame->findChild<QCheckBox *>("dontShowAgain")->click();
        button(frame, QStringLiteral("Cancel"))->click();
        QTRY_COMPARE(localOption(*m_context, kPrinterJobActionKey), QStringLiteral("dismiss"));
        QTRY_VERIFY(!dialog(QStringLiteral("printerRequestDialog")));
        // One write for the two cancelled dialogs: the "dismiss" of job 10. Job 9 wrote nothing.
        QCOMPARE(opsSince(seq).filter(QStringLiteral("mainSetLocalOption")).size(), 1);
        QCOMPARE(callsOf(QStringLiteral("sessionPrinterResponse"), seq), 0);

        // A job whose dialog another dialog closes goes to the printer the dialog showed;
        // with "dismiss" stored it is not printed.
        QVERIFY(sessionEmit(QStringLiteral("100000006"), job(11)));
        QTRY_VERIFY(dialog(QStringLiteral("printerRequestDialog")));
        ffi.dialogManager().dismissAll();
        QTRY_VERIFY(!dialog(QStringLiteral("printerRequestDialog")));
        // An answer could still be on its way when the dialog has gone. Letting the core settle
        // first makes the count of zero a real result.
        standinfixture::settleCore();
        QCOMPARE(callsOf(QStringLiteral("sessionPrinterResponse"), seq), 0);
        testing::await(m_context->bind().mainSetLocalOption(kPrinterJobActionKey, ""));
        QVERIFY(sessionEmit(QStringLiteral("100000006"), job(12)));
        QTRY_VERIFY(dialog(QStringLiteral("printerRequestDialog")));
        ffi.dialogManager().dismissAll();
        QTRY_COMPARE(callsOf(QStringLiteral("sessionPrinterResponse"), seq), 1);
        // Still counted from before job 9, so the single answer also shows that the jobs 9, 10 and
        // 11 got none.
        QCOMPARE(argsOf(QStringLiteral("sessionPrinterResponse"), seq).first().value("id"),
                 QJsonValue(12));
        standin::handleControlRequest({{"cmd", "scenario"}, {"clear", true}});
    }

    // Two printers gave 90 in the test above as well. Five at 150 is 30 each; at that rate none
    // would give 0 and ten would give 300, so the first and last rows show the lower limit of 90
    // and the upper one of 240.
    void printerListHeight_data()
    {
        QTest::addColumn<int>("printers");
        QTest::addColumn<int>("height");
        QTest::newRow("none") << 0 << 90;
        QTest::newRow("five") << 5 << 150;
        QTest::newRow("ten") << 10 << 240;
    }
    void printerListHeight()
    {
        QFETCH(int, printers);
        QFETCH(int, height);
        // The slot has the same name as the function under test and hides it inside the class, so
        // the namespace has to be written out.
        QCOMPARE(kv::printerListHeight(printers), height);
    }

    // A screenshot: saved to the chosen file as PNG, dropped when no file is chosen, copied;
    // failures and the peer's errors are shown; a dialog another one closes drops its
    // picture, but not a newer one.
    void screenshots()
    {
        FFI &ffi = *connected();
        QTemporaryDir dir;
        // The picker stays in the registry and is called later, so it shares this value with the
        // test and does not refer to a local variable. Changing *path changes the next answer;
        // nullopt means no file was chosen.
        auto path = std::make_shared<std::optional<QString>>(dir.filePath("shot.png"));
        auto asked = std::make_shared<SaveFileRequest>();
        auto picker = std::make_shared<SaveFilePicker>();
        picker->pick = [path, asked](SaveFileRequest request) {
            *asked = request;
            return pickedPath(*path);
        };
        m_context->registry().put(picker);
        // Counts the dialogs, because finding one by name could not show that a second one is
        // standing beside it.
        auto shown = [&] {
            return m_root->findChildren<CustomAlertDialog *>(QStringLiteral("screenshotDialog"))
                .size();
        };
        // Takes a picture and waits for its dialog. It waits for the old one to go first, or the
        // search by name could be satisfied by that one. It returns false on a timeout, so the
        // QVERIFY around the call names the failing step.
        auto open = [&] {
            // The dialog before is gone first.
            if (!QTest::qWaitFor([&] { return shown() == 0; }))
                return false;
            takeScreenshot(ffi, 0);
            return QTest::qWaitFor([&] { return dialog(QStringLiteral("screenshotDialog")); });
        };
        // The last answer given for a picture since seq: "0:" with a path saves it, "1" copies it
        // and "2" drops it. An empty string means no answer yet, which one of the checks below
        // relies on.
        auto lastAction = [](qint64 seq) {
            const auto args = argsOf(QStringLiteral("sessionHandleScreenshot"), seq);
            return args.isEmpty() ? QString() : args.last().value("action").toString();
        };

        qint64 seq = lastCallSeq();
        QVERIFY(open());
        QVERIFY(!ffi.ffiModel().screenshotPending());
        const QString tag = screenshotDialogTag(ffi.sessionId());
        QVERIFY(tag.startsWith(ffi.sessionId().toString(QUuid::WithoutBraces)));
        QVERIFY(ffi.dialogManager().existing(tag));
        button(dialog(QStringLiteral("screenshotDialog")), QStringLiteral("Save as"))->click();
        QTRY_VERIFY(QFile::exists(dir.filePath("shot.png")));
        QTRY_COMPARE(lastAction(seq), QStringLiteral("0:") + dir.filePath("shot.png"));
        // The format is given by name, so a file that merely ends in .png but holds something else
        // does not load.
        QVERIFY(!QImage(dir.filePath("shot.png"), "PNG").isNull());
        QVERIFY(QRegularExpression(QStringLiteral("^screenshot_\\d+\\.png$"))
                    .match(asked->suggestedName)
                    .hasMatch());
        QCOMPARE(asked->extensions, QStringList{"png"});
        QVERIFY(!dialog(QStringLiteral("screenshotDialog")));

        // No file chosen: the picture is dropped.
        *path = std::nullopt;
        seq = lastCallSeq();
        QVERIFY(open());
        button(dialog(QStringLiteral("screenshotDialog")), QStringLiteral("Save as"))->click();
        QTRY_COMPARE(lastAction(seq), QStringLiteral("2"));

        // Copied; a copy that fails (no picture is held) is shown.
        seq = lastCallSeq();
        QVERIFY(open());
        button(dialog(QStringLiteral("screenshotDialog")), QStringLiteral("Copy to clipboard"))
            ->click();
        QTRY_COMPARE(lastAction(seq), QStringLiteral("1"));
        QVERIFY(!allText(m_root.get()).contains(QStringLiteral("No screenshot")));
        QTRY_COMPARE(shown(), 0);
        // Hands the model an empty message, meaning success, without a picture having been taken.
        // The dialog opens as usual, but the core has nothing to copy, which produces the error
        // text.
        ffi.ffiModel().handleScreenshot({{"msg", ""}}, ffi.sessionId());
        QTRY_VERIFY(dialog(QStringLiteral("screenshotDialog")));
        button(dialog(QStringLiteral("screenshotDialog")), QStringLiteral("Copy to clipboard"))
            ->click();
        QTRY_VERIFY(allText(m_root.get()).contains(QStringLiteral("No screenshot")));
        ffi.dialogManager().dismissAll();

        // The peer's error: only a message box, and the session is no longer busy.
        ffi.ffiModel().startScreenshotTimer();
        ffi.ffiModel().handleScreenshot({{"msg", "x"}}, ffi.sessionId());
        QVERIFY(!ffi.ffiModel().screenshotPending());
        // Split into lines to find a label that is exactly "x"; a plain search in the joined text
        // would also match the letter inside other words.
        QTRY_VERIFY(allText(m_root.get()).split(u'\n').contains(QStringLiteral("x")));
        QVERIFY(!dialog(QStringLiteral("screenshotDialog")));
        ffi.dialogManager().dismissAll();

        // A second picture while the dialog is open replaces it; the first dialog does not
        // drop the new picture, which saves.
        *path = dir.filePath("second.png");
        seq = lastCallSeq();
        QVERIFY(open());
        // Called directly and not through open(), which would wait for the first dialog to go;
        // here it has to be still open.
        takeScreenshot(ffi, 0);
        // Six pictures in this session: three taken and one handed in above, then the two here.
        // The peer's error did not count. Adding or removing a picture earlier in the test changes
        // this number.
        QTRY_COMPARE(ffi.ffiModel().screenshotGeneration(), 6);
        QTRY_COMPARE(shown(), 1);
        QCOMPARE(ffi.dialogManager().tags(), QStringList{tag});
        standinfixture::settleCore();
        // No answer at all yet. A "2" here would mean that the first dialog, when it was replaced,
        // had dropped the picture the second one is about to save.
        QCOMPARE(lastAction(seq), QString());
        button(dialog(QStringLiteral("screenshotDialog")), QStringLiteral("Save as"))->click();
        QTRY_VERIFY(QFile::exists(dir.filePath("second.png")));

        // Closed by another dialog: the picture is dropped.
        seq = lastCallSeq();
        QVERIFY(open());
        msgBox(ffi.sessionId(), QStringLiteral("info"), QStringLiteral("Other"), QStringLiteral("y"),
               QString(), ffi.dialogManager());
        QTRY_COMPARE(lastAction(seq), QStringLiteral("2"));
        ffi.dialogManager().dismissAll();
        // The registry outlives this test, so the fake picker is taken out again.
        m_context->registry().remove<SaveFilePicker>();
    }

    // Return breaks the line and does not submit; keypad Enter submits the text with its
    // blanks; the note is kept for the next dialog.
    void auditNote()
    {
        FFI ffi(*m_context);
        const qint64 seq = lastCallSeq();
        showAuditDialog(ffi);
        QTRY_VERIFY(dialog(QStringLiteral("auditDialog")));
        auto *field = dialog(QStringLiteral("auditDialog"))
                          ->findChild<QPlainTextEdit *>(QStringLiteral("noteField"));
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral(" a"));
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, QStringLiteral("b "));
        // Return on the main keys stays in the text. The dialog is still open, and the check below
        // finds the line break between "a" and "b".
        QVERIFY(dialog(QStringLiteral("auditDialog")));
        QCOMPARE(field->toPlainText(), QStringLiteral(" a\nb "));
        // Key_Enter with the keypad modifier is a different key from Key_Return and is the one
        // that submits.
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_VERIFY(!dialog(QStringLiteral("auditDialog")));
        QCOMPARE(callsOf(QStringLiteral("sessionSendNote"), seq), 1);
        QCOMPARE(ffi.auditNote, QStringLiteral(" a\nb "));

        showAuditDialog(ffi);
        QTRY_VERIFY(dialog(QStringLiteral("auditDialog")));
        field = dialog(QStringLiteral("auditDialog"))
                    ->findChild<QPlainTextEdit *>(QStringLiteral("noteField"));
        QCOMPARE(field->toPlainText(), QStringLiteral(" a\nb "));
        // Escape after reopening sends nothing, so the count below stays at the one note from
        // before.
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!dialog(QStringLiteral("auditDialog")));
        QCOMPARE(callsOf(QStringLiteral("sessionSendNote"), seq), 1);
    }

    // The stored OS password fills the field hidden and cannot be shown; an emptied field
    // stores the empty password and types nothing into the peer.
    void osPassword()
    {
        FFI ffi(*m_context);
        const QUuid session = ffi.sessionId();
        // Stored before seq is taken, so this write is not among the two option calls counted
        // below.
        testing::await(m_context->bind().sessionPeerOption(session, QStringLiteral("os-password"),
                                                           QStringLiteral("stored")));
        int closedCalls = 0;
        const qint64 seq = lastCallSeq();
        // nullopt for the password makes the dialog use the stored one, while the second call
        // further down passes an empty string and so starts with a blank field.
        showSetOSPassword(session, true, ffi.dialogManager(), std::nullopt,
                          [&closedCalls] { ++closedCalls; });
        QTRY_VERIFY(dialog(QStringLiteral("osPasswordDialog")));
        CustomAlertDialog *frame = dialog(QStringLiteral("osPasswordDialog"));
        auto *field = frame->findChild<PasswordWidget *>(QStringLiteral("passwordField"));
        QCOMPARE(field->text(), QStringLiteral("stored"));
        QCOMPARE(field->lineEdit()->echoMode(), QLineEdit::Password);
        // The action has no name of its own to search for, so it is looked up as a direct child of
        // the password widget, leaving out the actions inside its line edit.
        QAction *eye = field->findChild<QAction *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(eye && !eye->isVisible());
        QVERIFY(frame->findChild<QCheckBox *>(QStringLiteral("autoLogin"))->isChecked());
        field->lineEdit()->clear();
        // Once the stored password has been cleared away, there is nothing left to protect, and
        // what is typed from now on may be shown.
        QVERIFY(eye->isVisible());
        field->lineEdit()->setText(QStringLiteral("   "));
        button(frame, QStringLiteral("OK"))->click();
        QTRY_VERIFY(!dialog(QStringLiteral("osPasswordDialog")));
        QCOMPARE(closedCalls, 1);
        // Two options are written, the password and the auto-login setting; both are read back
        // below.
        QTRY_COMPARE(callsOf(QStringLiteral("sessionPeerOption"), seq), 2);
        QCOMPARE(callsOf(QStringLiteral("sessionInputOsPassword"), seq), 0);
        // An emptied option may be reported as missing or as an empty string; value_or treats the
        // two alike.
        QCOMPARE(testing::await(
                     m_context->bind().sessionGetOption(session, QStringLiteral("os-password")))
                     .value_or(QString()),
                 QString());
        QCOMPARE(testing::await(
                     m_context->bind().sessionGetOption(session, QStringLiteral("auto-login"))),
                 std::optional<QString>(QStringLiteral("Y")));

        // A typed password with the login flag goes to the peer's login screen.
        showSetOSPassword(session, true, ffi.dialogManager(), QString(), {});
        QTRY_VERIFY(dialog(QStringLiteral("osPasswordDialog")));
        frame = dialog(QStringLiteral("osPasswordDialog"));
        frame->findChild<PasswordWidget *>(QStringLiteral("passwordField"))
            ->lineEdit()
            ->setText(QStringLiteral(" pw "));
        QTest::keyClick(frame, Qt::Key_Return);
        // Still counted from the start of the test: the blank password added nothing, so this one
        // call belongs to "pw".
        QTRY_COMPARE(callsOf(QStringLiteral("sessionInputOsPassword"), seq), 1);
    }

    // The account dialog stores exactly the two values shown (trimmed).
    void osAccount()
    {
        FFI ffi(*m_context);
        const QUuid session = ffi.sessionId();
        KalvenorImpl &bind = m_context->bind();
        testing::await(
            bind.sessionPeerOption(session, QStringLiteral("os-username"), QStringLiteral("bob")));
        showSetOSAccount(session, ffi.dialogManager());
        QTRY_VERIFY(dialog(QStringLiteral("osAccountDialog")));
        CustomAlertDialog *frame = dialog(QStringLiteral("osAccountDialog"));
        auto *user = frame->findChild<DialogTextField *>(QStringLiteral("usernameField"));
        QCOMPARE(user->text(), QStringLiteral("bob"));
        user->lineEdit()->setText(QStringLiteral(" carol "));
        frame->findChild<PasswordWidget *>(QStringLiteral("passwordField"))
            ->lineEdit()
            ->setText(QStringLiteral("pw "));
        button(frame, QStringLiteral("OK"))->click();
        QTRY_VERIFY(!dialog(QStringLiteral("osAccountDialog")));
        // The read is repeated with each try, because the dialog may be gone before its writes
        // have reached the core.
        QTRY_COMPARE(testing::await(bind.sessionGetOption(session, QStringLiteral("os-username"))),
                     std::optional<QString>(QStringLiteral("carol")));
        QCOMPARE(testing::await(bind.sessionGetOption(session, QStringLiteral("os-password"))),
                 std::optional<QString>(QStringLiteral("pw")));
    }

    // Restart names the peer and restarts only on OK; switching sides closes the tab.
    void restartAndSwitchSides()
    {
        FFI ffi(*m_context);
        // This session is not started, so no peer fills in its information; the test sets the two
        // names the question is built from.
        ffi.ffiModel().peerInfo().username = QStringLiteral("ann");
        ffi.ffiModel().peerInfo().hostname = QStringLiteral("office");
        qint64 seq = lastCallSeq();
        bool done = false;
        // Lets the test see when the function has returned: done is set after its await is over.
        // The lambda captures by reference and its coroutine goes on using those captures, so run
        // and the locals must live until done is true, which the waits below see to.
        auto run = [&]() -> QCoro::Task<> {
            co_await showRestartRemoteDevice(ffi.ffiModel().peerInfo(), QStringLiteral("123"),
                                             ffi.sessionId(), ffi.dialogManager());
            done = true;
        };
        auto task = run();
        QTRY_VERIFY(dialog(QStringLiteral("restartDialog")));
        // The pieces fit together as user name, host name and id: "ann", "office" and "123".
        QVERIFY(allText(dialog(QStringLiteral("restartDialog")))
                    .contains(QStringLiteral("ann@office(123) ?")));
        QTest::keyClick(dialog(QStringLiteral("restartDialog")), Qt::Key_Escape);
        QTRY_VERIFY(done);
        // Escape ends the await as well, so done alone does not mean a restart; the call count
        // tells the two apart.
        QCOMPARE(callsOf(QStringLiteral("sessionRestartRemoteDevice"), seq), 0);
        done = false;
        auto again = run();
        QTRY_VERIFY(dialog(QStringLiteral("restartDialog")));
        button(dialog(QStringLiteral("restartDialog")), QStringLiteral("OK"))->click();
        QTRY_VERIFY(done);
        QTRY_COMPARE(callsOf(QStringLiteral("sessionRestartRemoteDevice"), seq), 1);

        showConfirmSwitchSidesDialog(ffi.sessionId(), QStringLiteral("123"), ffi.dialogManager());
        QTRY_VERIFY(dialog(QStringLiteral("switchSidesDialog")));
        button(dialog(QStringLiteral("switchSidesDialog")), QStringLiteral("OK"))->click();
        QTRY_COMPARE(m_closed.size(), 1);
        // The tab to close is named by the peer id given to the dialog, not by the session id.
        QCOMPARE(m_closed.first(), std::optional<QString>(QStringLiteral("123")));
        QCOMPARE(callsOf(QStringLiteral("sessionSwitchSides"), seq), 1);
        // The dialog goes with the session's dialogs.
        ffi.dialogManager().dismissAll();
        QTRY_VERIFY(!dialog(QStringLiteral("switchSidesDialog")));
    }
};

// Supplies main with an application object that can show widgets. The moc file is included after
// it because a class with Q_OBJECT that is declared in a source file needs its generated code in
// that same file.
QTEST_MAIN(TestSessionDialogs)
#include "test_session_dialogs.moc"
