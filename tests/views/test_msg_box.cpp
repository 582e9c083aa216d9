// Message boxes by type word, their texts and links, and reconnecting after a connection
// error, against the stand-in core.
#include "../bridge/await_task.h"
#include "../support/fake_scheduler.h"
#include "app/app.h"
#include "control.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "scenario.h"
#include "test_platform.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;

namespace {

const QUuid kSession = QUuid::fromString(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427");

// Counts only within what recentCalls(512) returns, and calls made by earlier cases can be among
// them. A test should compare with a count taken beforehand, as reconnectDelays does with
// `before`, and not with a fixed number.
int callsOf(const QString &op)
{
    int count = 0;
    for (const QJsonValue &call : standin::recentCalls(512))
        count += call.toObject().value("op") == op;
    return count;
}

} // namespace

// Needed because typeWords_data keeps MsgBoxIcon in a test column, which Qt handles through its
// metatype system. The macro specialises a Qt template, so it has to stay at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(MsgBoxIcon)

class TestMsgBox : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Declared after m_home and before m_root: members are destroyed in reverse, so the widgets go
    // before the context and the directory goes last. cleanupTestCase resets the two in that same
    // order.
    std::shared_ptr<WindowContext> m_context;
    std::unique_ptr<QWidget> m_root;
    // The argument of every ConnectionCloser::closeBy call in the current case. Its size tells how
    // often the connection was asked to close; init() empties it.
    QList<std::optional<QString>> m_closed;
    QList<QUrl> m_opened;

    // Looked up through the context at each call, so it may be used only between initTestCase and
    // the reset of m_context in cleanupTestCase.
    OverlayDialogManager &manager() { return m_context->globalFfi().dialogManager(); }

    // Returns the dialog of the last entry that is not hidden, or null when there is none. An
    // entry can outlive its dismissal until deferred deletes are delivered, hence the isHidden()
    // test. If that last entry holds another kind of dialog, the cast yields null even though a
    // message box was found before it.
    CustomAlertDialog *shownBox()
    {
        CustomAlertDialog *found = nullptr;
        for (auto *entry : m_root->findChildren<OverlayEntry *>())
            if (!entry->isHidden())
                found = qobject_cast<CustomAlertDialog *>(entry->dialog());
        return found;
    }

    // Lists object names rather than captions, in the order of actions(). The captions are
    // translated here: the button named "Cancel" reads "Abbrechen".
    static QStringList buttonsOf(CustomAlertDialog *box)
    {
        QStringList names;
        for (QWidget *action : box->actions())
            names.append(action->objectName());
        return names;
    }

private slots:
    void initTestCase()
    {
        // The environment and the scenario file have to be in place before the context is made and
        // initEnv runs, since the German texts that later cases expect come from this scenario.
        qputenv("KALVENOR_STANDIN_HOME", m_home.path().toUtf8());
        const QString scenario = m_home.filePath("scenario.json");
        QFile file(scenario);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"translations": {"de": {
            "Connection Error": "Verbindungsfehler", "Failed to connect": "Verbindung gescheitert",
            "timed out": "Zeit abgelaufen", "login_linux_tip": "Anmelden:",
            "please use the account": "bitte das Konto nutzen", "Cancel": "Abbrechen"}}})");
        // Closing flushes the buffered text to disk, so that reloadScenario() does not meet an
        // empty or partial file.
        file.close();
        qputenv("KALVENOR_STANDIN_SCENARIO", scenario.toUtf8());
        standin::reloadScenario();

        m_context = makeWindowContext();
        m_context->setWindowManager(std::make_shared<RecordingWindowManager>());
        m_context->currentDesktopType = DesktopType::main;
        const PlatformFFI::Platform platform = testPlatform(QStringLiteral("de_DE"));
        m_context->platformFfi().setPlatform(platform);
        // initEnv is a coroutine. waitFor spins an event loop until it has finished, so the lines
        // below work on an initialised context.
        QCoro::waitFor(initEnv(*m_context, QStringLiteral("main")));
        m_root = std::make_unique<QWidget>();
        m_root->resize(900, 700);
        // The root has to be shown: shownLoadingText() uses isVisible(), which is true only when
        // all the ancestors are visible as well.
        m_root->show();
        m_context->setRootWidget(m_root.get());
        auto closer = std::make_shared<ConnectionCloser>();
        // Records the id in place of closing anything. The lambda holds `this`, as does the URL
        // opener below, so the context must not be used after the test object is gone.
        closer->closeBy = [this](const std::optional<QString> &id) { m_closed.append(id); };
        m_context->registry().put(closer);
        manager().setUrlOpener([this](const QUrl &url) { m_opened.append(url); });
    }

    void cleanupTestCase()
    {
        // Dialogs go first, while the manager and the root widget still exist, then the widgets,
        // then the context.
        manager().dismissAll();
        m_root.reset();
        m_context.reset();
        QCoreApplication::sendPostedEvents();
        // Deferred deletes are not delivered by the plain sendPostedEvents() above when no event
        // loop is running, so they are asked for by type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void init()
    {
        m_closed.clear();
        m_opened.clear();
        // typeWords may set portForward. The reset stands here and not at the end of that case
        // because a failing QCOMPARE returns from the case early.
        m_context->currentDesktopType = DesktopType::main;
    }

    void cleanup()
    {
        manager().dismissAll();
        QCoreApplication::sendPostedEvents();
        // Really deletes the dismissed entries, so that the findChildren() and findChild()
        // searches of the next case do not meet widgets of the last one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Qt Test runs only slots that return void and take no arguments, so this helper is not run as
    // a case although it stands among the slots. It returns null when no loading text is on
    // screen.
    QLabel *shownLoadingText()
    {
        for (auto *label : m_root->findChildren<QLabel *>("loadingText"))
            if (label->isVisible())
                return label;
        return nullptr;
    }

    // Each row gives a type word and what follows from it. In these rows "nook" drops OK,
    // "nocancel" drops Cancel, "hasclose" adds Close, and a word with "custom" in it has an OK
    // that leaves the connection open.
    void typeWords_data()
    {
        QTest::addColumn<QString>("type");
        // With -1 the option is left unset, so the type decides; 0 and 1 set it to false and true.
        QTest::addColumn<int>("hasCancel"); // -1: not given
        QTest::addColumn<bool>("portForward");
        QTest::addColumn<MsgBoxIcon>("icon");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("okClosesConnection");

        const QString blue = "#2c8cff", red = "#e04f5f", green = "#32bea6", purple = "#ad448e";
        // The order within a list matters: it is compared with actions() as a whole, so Cancel has
        // to come before OK.
        const QStringList cancelOk{"Cancel", "OK"}, ok{"OK"}, cancel{"Cancel"}, close{"Close"};
        using I = MsgBoxIcon;
        QTest::newRow("info") << "info" << -1 << false << I::info << blue << cancelOk << true;
        QTest::newRow("custom-nocancel")
            << "custom-nocancel" << -1 << false << I::none << blue << ok << false;
        QTest::newRow("custom-nocancel-info")
            << "custom-nocancel-info" << -1 << false << I::info << blue << ok << false;
        QTest::newRow("nocancel-error")
            << "nocancel-error" << -1 << false << I::cancel << red << ok << true;
        QTest::newRow("custom-nook-nocancel-hasclose")
            << "custom-nook-nocancel-hasclose" << -1 << false << I::none << blue << close << false;
        QTest::newRow("custom-nook-nocancel-hasclose-info")
            << "custom-nook-nocancel-hasclose-info" << -1 << false << I::info << blue << close
            << false;
        QTest::newRow("custom-nook-nocancel-hasclose-error")
            << "custom-nook-nocancel-hasclose-error" << -1 << false << I::cancel << red << close
            << false;
        // Cancel alone: Enter must leave the box open, and Escape closes it without closing the
        // connection. The "success" row behaves alike.
        QTest::newRow("connecting")
            << "connecting" << -1 << false << I::none << blue << cancel << false;
        QTest::newRow("success") << "success" << -1 << false << I::checkCircle << green << cancel
                                 << false;
        QTest::newRow("error") << "error" << -1 << false << I::cancel << red << ok << true;
        // Same type as the row above. Only the desktop type differs, and with it OK dismisses the
        // box but no longer closes the connection.
        QTest::newRow("error in port forward")
            << "error" << -1 << true << I::cancel << red << ok << false;
        // An error has no Cancel by default; an explicit hasCancel overrides that. The next row is
        // the reverse: "info" has Cancel by default and loses it.
        QTest::newRow("error with cancel given")
            << "error" << 1 << false << I::cancel << red << cancelOk << true;
        QTest::newRow("info without cancel")
            << "info" << 0 << false << I::info << blue << ok << true;
        QTest::newRow("restarting") << "restarting" << -1 << false << I::none << blue << ok << true;
        QTest::newRow("custom-os-password")
            << "custom-os-password" << -1 << false << I::none << purple << cancelOk << false;
        QTest::newRow("wait-uac") << "wait-uac" << -1 << false << I::hourglass << blue << cancelOk
                                  << true;
        QTest::newRow("wait-remote-accept-nook")
            << "wait-remote-accept-nook" << -1 << false << I::hourglass << blue << cancel << false;
        QTest::newRow("on-uac") << "on-uac" << -1 << false << I::adminPanel << blue << cancelOk
                                << true;
        QTest::newRow("on-foreground-elevated")
            << "on-foreground-elevated" << -1 << false << I::adminPanel << blue << cancelOk << true;
        // Colour and icon are chosen separately: with both words present the icon follows "info"
        // while the colour follows "error". The buttons are those of an error, OK alone.
        QTest::newRow("info and error")
            << "info-error" << -1 << false << I::info << red << ok << true;
        // Here "success" wins for both icon and colour, yet "error" still changes the buttons from
        // Cancel alone to OK alone.
        QTest::newRow("success and error")
            << "success-error" << -1 << false << I::checkCircle << green << ok << true;
    }

    void inputTypesOpenTheirDialog_data()
    {
        // `field` is the object name of the input widget that has to appear for the type.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("field");
        QTest::newRow("input-password") << "input-password" << "passwordField";
        QTest::newRow("input-2fa") << "input-2fa" << "codeField";
        QTest::newRow("session-login-password") << "session-login-password" << "osPasswordField";
    }

    // A type that asks the user to enter something opens its dialog, with the field to
    // enter it in: never a plain box offering OK with nothing to enter.
    void inputTypesOpenTheirDialog()
    {
        QFETCH(QString, type);
        QFETCH(QString, field);
        msgBox(kSession, type, "Password Required", "Please enter the password.", "", manager());
        QWidget *input = nullptr;
        // The dialog may appear only after the event loop has run, so the search is repeated, and
        // `input` assigned anew, at each poll. isVisibleTo() asks whether the widget is hidden
        // anywhere below the root.
        QTRY_VERIFY((input = m_root->findChild<QWidget *>(field)) &&
                    input->isVisibleTo(m_root.get()));
        // Another kind of dialog is accepted, for which shownBox() is null. If a message box is
        // shown, it has to contain the field itself.
        QVERIFY(!shownBox() || !shownBox()->findChildren<QWidget *>(field).isEmpty());
    }

    // Icon, colour and buttons; Enter runs OK (closing the connection or not) where there
    // is one, Escape runs Cancel where there is one.
    void typeWords()
    {
        QFETCH(QString, type);
        QFETCH(int, hasCancel);
        QFETCH(bool, portForward);
        QFETCH(MsgBoxIcon, icon);
        QFETCH(QString, color);
        QFETCH(QStringList, buttons);
        QFETCH(bool, okClosesConnection);
        if (portForward)
            m_context->currentDesktopType = DesktopType::portForward;

        MsgBoxOptions options;
        // The option is touched only for 0 and 1. Assigning false for -1 would take Cancel away
        // from types that have it by default, such as "info".
        if (hasCancel >= 0)
            options.hasCancel = hasCancel == 1;
        msgBox(kSession, type, "Prompt", "Some text", "", manager(), options);
        CustomAlertDialog *box = shownBox();
        QVERIFY(box);
        // The tag is built from the texts as passed in, before translation, and it has to be the
        // only one open.
        QCOMPARE(manager().tags(),
                 QStringList{msgBoxTag(kSession, type, "Prompt", "Some text", "")});
        QCOMPARE(msgboxIconKind(type), icon);
        QCOMPARE(msgboxColor(type).name(), color);
        QWidget *iconView = box->findChild<QWidget *>("msgboxIcon");
        // The icon widget must exist exactly when the kind is not none, so both a missing and a
        // surplus icon fail.
        QCOMPARE(iconView != nullptr, icon != MsgBoxIcon::none);
        // The icon is drawn in the type's colour, deepened where it would not read (3:1) on
        // the dialog's background.
        if (iconView) {
            const QColor drawn = ensureContrast(QColor(color), Qt::white, 3.0);
            // One pixel of the exact colour is enough. Smoothed edges blend with the background,
            // so the search covers the whole image instead of probing a fixed point.
            const QImage image = iconView->grab().toImage();
            bool found = false;
            for (int y = 0; y < image.height() && !found; ++y)
                for (int x = 0; x < image.width() && !found; ++x)
                    found = image.pixelColor(x, y).rgb() == drawn.rgb();
            QVERIFY2(found, qPrintable(drawn.name()));
        }
        QCOMPARE(buttonsOf(box), buttons);

        // Enter has to remove the box exactly when there is an OK. For "error" the box goes and
        // m_closed has one entry; for "custom-nocancel" the box goes and m_closed stays empty; for
        // "connecting" the box stays.
        QTest::keyClick(box, Qt::Key_Return);
        const bool hasOk = buttons.contains("OK");
        QCOMPARE(shownBox() == nullptr, hasOk);
        QCOMPARE(m_closed.size(), hasOk && okClosesConnection ? 1 : 0);
        if (hasOk)
            return;
        // Reached only by boxes without OK, which are still open. "custom-nook-nocancel-hasclose"
        // has no Cancel either, so it survives both keys and cleanup() dismisses it.
        QTest::keyClick(box, Qt::Key_Escape);
        QCOMPARE(shownBox() == nullptr, buttons.contains("Cancel"));
        QVERIFY(m_closed.isEmpty());
    }

    void buttonsCloseTheBox()
    {
        // The only button of this type is Close, so first() is that one. For "info" below, first()
        // is Cancel, whose caption is translated.
        msgBox(kSession, "custom-nook-nocancel-hasclose", "Prompt", "t", "", manager());
        qobject_cast<QPushButton *>(shownBox()->actions().first())->click();
        QVERIFY(!shownBox());
        msgBox(kSession, "info", "Prompt", "t", "", manager());
        QCOMPARE(qobject_cast<QPushButton *>(shownBox()->actions().first())->text(),
                 QStringLiteral("Abbrechen"));
        qobject_cast<QPushButton *>(shownBox()->actions().first())->click();
        QVERIFY(!shownBox());
        QVERIFY(m_closed.isEmpty());
    }

    void secondBoxReplacesEveryDialog()
    {
        // A dialog that is no message box, under a tag of its own, shows that msgBox clears
        // foreign dialogs too and not just an earlier box.
        manager().show([](const DialogScope &) { return new QLabel("other"); }, "other");
        msgBox(kSession, "info", "Prompt", "same", "", manager());
        msgBox(kSession, "info", "Prompt", "same", "", manager());
        QCOMPARE(manager().tags().size(), 1);
        int shown = 0;
        // Visible entries are counted as well as tags, since a tag could be dropped while its
        // widget stayed on screen. shownBox() would not do: it returns one box however many are
        // shown.
        for (auto *entry : m_root->findChildren<OverlayEntry *>())
            shown += !entry->isHidden();
        QCOMPARE(shown, 1);
    }

    void reconnectButtonOnlyForConnectionErrors()
    {
        int reconnects = 0;
        MsgBoxOptions options;
        options.reconnect = [&](OverlayDialogManager &, const QUuid &session, bool forceRelay) {
            // A failing check returns from the lambda only, before the count goes up, so the
            // comparison of `reconnects` below fails too.
            QCOMPARE(session, kSession);
            QVERIFY(!forceRelay);
            ++reconnects;
        };
        options.reconnectTimeout = 4;
        // The title decides about the button by its untranslated form: the scenario turns
        // "Connection Error" into "Verbindungsfehler", and Reconnect must still appear. The link
        // adds JumpLink.
        msgBox(kSession, "error", "Connection Error", "t", "https://example.com/x", manager(),
               options);
        CustomAlertDialog *box = shownBox();
        // The outlined Reconnect before the filled buttons.
        QCOMPARE(buttonsOf(box), (QStringList{"Reconnect", "JumpLink", "OK"}));
        auto *reconnect = qobject_cast<QPushButton *>(box->actions().at(0));
        QCOMPARE(reconnect->text(), QStringLiteral("Reconnect (4s)"));
        reconnect->click();
        // The first click disables the button, and click() on a disabled button does nothing, so
        // the callback runs once.
        reconnect->click();
        QCOMPARE(reconnects, 1);
        QVERIFY(!reconnect->isEnabled());

        // Same type and options, reconnect callback included; only the title differs, and
        // Reconnect is gone. The empty link leaves out JumpLink.
        msgBox(kSession, "error", "Error", "t", "", manager(), options);
        QCOMPARE(buttonsOf(shownBox()), QStringList{"OK"});
    }

    void jumpLinkOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.com/help" << true;
        QTest::newRow("http") << "http://example.com" << true;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        // Catches a check that merely looks for a leading "http" instead of comparing the whole
        // scheme.
        QTest::newRow("http-like scheme") << "httpx://example.com" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }

    void jumpLinkOpensOnlyWebAddresses()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        msgBox(kSession, "custom-nocancel", "Prompt", "t", link, manager());
        // The link button comes before OK and exists for refused links too. Were it left out for
        // them, first() would be OK, the box would close and the next check would fail.
        qobject_cast<QPushButton *>(shownBox()->actions().first())->click();
        QVERIFY(shownBox()); // the box stays
        QCOMPARE(m_opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(m_opened.first(), QUrl(link));
    }

    void addressesInTheText()
    {
        // The full stop after "help" and the comma after the second address are not part of them,
        // but "</b>" is, as nothing separates it from the address.
        const QString text = "See https://example.com/help. Or <b>http://a.b/c?x=1</b>, ok!";
        QWidget *content = createDialogContent(manager(), text);
        auto *label = qobject_cast<QLabel *>(content);
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::RichText);
        QVERIFY(label->text().contains("&lt;b&gt;")); // the text's own markup is shown as text
        // Links are numbered in the order they occur, and the number is looked up on activation. 7
        // is beyond the two found and must open nothing, so m_opened holds exactly two addresses.
        emit label->linkActivated("0");
        emit label->linkActivated("1");
        emit label->linkActivated("7");
        QCOMPARE(m_opened,
                 (QList<QUrl>{QUrl("https://example.com/help"), QUrl("http://a.b/c?x=1</b>")}));
        delete content;

        QWidget *plain = createDialogContent(manager(), "no <i>address</i> here");
        // Without an address the label stays plain text, so "<i>" is shown literally without being
        // escaped.
        QCOMPARE(qobject_cast<QLabel *>(plain)->textFormat(), Qt::PlainText);
        delete plain;
    }

    void textTranslation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The scenario has no entry for the whole sentence, only for the parts on each side of ":
        // ". The expected text comes from translating each part and joining them again; the next
        // row does the same for a leading key and the words after it.
        QTest::newRow("failure with reason") << "Failed to connect: timed out"
                                             << "Verbindung gescheitert: Zeit abgelaufen";
        QTest::newRow("tip key and words") << "login_linux_tip please use the account"
                                           << "Anmelden: bitte das Konto nutzen";
        QTest::newRow("tip key alone") << "login_linux_tip"
                                       << "Anmelden:";
        QTest::newRow("whole text") << "Connection Error"
                                    << "Verbindungsfehler";
        QTest::newRow("unknown") << "Something else"
                                 << "Something else";
    }

    void textTranslation()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(translateMsgBoxText(*m_context, text), shown);
        // Checks that the box shows what translateMsgBoxText() returns, and that the title is
        // translated as well.
        msgBox(kSession, "error", "Connection Error", text, "", manager());
        CustomAlertDialog *box = shownBox();
        QCOMPARE(box->findChild<QLabel *>("msgboxTitle")->text(),
                 QStringLiteral("Verbindungsfehler"));
        QCOMPARE(box->findChild<QLabel *>("dialogContent")->text(), shown);
    }

    // The retry delay doubles with every retried error and goes back to 1 s otherwise; a
    // new box or a reconnect by hand cancels the pending automatic reconnect.
    void reconnectDelays()
    {
        FfiModel &model = m_context->globalFfi().ffiModel();
        testing::FakeScheduler clock;
        // Delayed calls are recorded in clock.scheduled instead of being waited for; the test runs
        // them by hand. Entries stay in the list after being run or cancelled, so the indices 0, 1
        // and 2 below are the first three requests.
        model.setScheduler(clock.scheduler());
        const QString title = "Connection Error";
        const int before = callsOf("sessionReconnect");

        // The last argument marks the error as one to retry. The delay used is 1 s, and the button
        // shows the same number.
        model.showMsgBox(kSession, "error", title, "Failed to connect: timed out", "", true);
        QCOMPARE(clock.scheduled.at(0).delay, std::chrono::milliseconds(1000));
        QCOMPARE(shownBox()->actions().at(0)->property("text").toString(),
                 QStringLiteral("Reconnect (1s)"));
        model.showMsgBox(kSession, "error", title, "again", "", true);
        // The second box withdraws the first request, or both would reconnect. It is scheduled
        // with 2 s, and the model already holds 4 s for the next one.
        QVERIFY(!clock.pending(0));
        QCOMPARE(clock.scheduled.at(1).delay, std::chrono::milliseconds(2000));
        QCOMPARE(model.reconnectDelaySeconds(), 4);

        // The automatic reconnect: the core is asked, the box gives way to "Connecting...".
        clock.scheduled.at(1).run();
        QTRY_COMPARE(callsOf("sessionReconnect"), before + 1);
        QVERIFY(shownLoadingText());
        // The "Connecting..." dialog is a CustomAlertDialog too, so shownBox() finds it; the
        // missing title tells it from the error box.
        QVERIFY(!shownBox()->findChild<QLabel *>("msgboxTitle"));

        model.showMsgBox(kSession, "error", title, "third", "", true);
        // Running the automatic reconnect did not reset the delay, so the third error gets 4 s.
        QCOMPARE(clock.scheduled.at(2).delay, std::chrono::milliseconds(4000));
        auto *button = qobject_cast<QPushButton *>(shownBox()->actions().at(0));
        QCOMPARE(button->text(), QStringLiteral("Reconnect (4s)"));
        button->click();
        QVERIFY(!clock.pending(2)); // the manual reconnect replaces the automatic one
        QTRY_COMPARE(callsOf("sessionReconnect"), before + 2);

        // Cancelling "Connecting..." closes the connection.
        QWidget *loading = shownLoadingText();
        // The label lies somewhere inside the dialog. Climbing to the enclosing CustomAlertDialog
        // gives the widget that has to receive Escape.
        while (loading && !qobject_cast<CustomAlertDialog *>(loading))
            loading = loading->parentWidget();
        QVERIFY(loading);
        QTest::keyClick(loading, Qt::Key_Escape);
        QCOMPARE(m_closed.size(), 1);

        model.showMsgBox(kSession, "error", "Error", "no retry", "", false);
        // Still three requests: an error without retry schedules nothing and sets the delay back
        // to 1 s.
        QCOMPARE(clock.scheduled.size(), std::size_t(3));
        QCOMPARE(model.reconnectDelaySeconds(), 1);
        QCOMPARE(buttonsOf(shownBox()), QStringList{"OK"});
    }
};

QTEST_MAIN(TestMsgBox)
#include "test_msg_box.moc"
