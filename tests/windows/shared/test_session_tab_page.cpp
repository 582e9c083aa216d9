// The shared tab window of the file-transfer, port-forward and terminal kinds: the method
// that adds a tab (log line, redaction, existing tab selected), the title of the selected
// tab, "onDestroy", the close rule and the last-tab rule.
#include "../bridge/await_task.h"
#include "../files/file_transfer_window.h"
#include "app/app.h"
#include "generated_bridge.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"
#include "views/dialogs/dialog.h"
#include "windows/shared/session_tab_page.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;

namespace {

RecordingWindowManager &recorder(WindowContext &context)
{
    // The cast is unchecked, so it holds only for a context whose window manager really is a
    // RecordingWindowManager; with another kind the behaviour is undefined.
    return static_cast<RecordingWindowManager &>(context.windowManager());
}

// A kind whose pages are labels naming their peer.
class ProbePage : public SessionTabPage {
public:
    ProbePage(WindowContext &context, const QJsonObject &params, bool confirm = true)
        : SessionTabPage(context, kindOf(confirm))
    {
        // Called from this constructor's body and not from the base's: by then the object is a
        // ProbePage, so a virtual call reaches the makePage below, and pagesMade has its starting
        // 0.
        start(params);
    }
    int pagesMade = 0;

protected:
    QWidget *makePage(const QJsonObject &params) override
    {
        ++pagesMade;
        return new QLabel(peerIdOf(params));
    }

private:
    static SessionTabKind kindOf(bool confirm)
    {
        // Static, because the base class needs the finished kind before this object's own members
        // exist.
        SessionTabKind kind;
        kind.logTag = QStringLiteral("[FileTransfer]");
        kind.newTabMethod = QStringLiteral("new_file_transfer");
        kind.confirmClose = confirm;
        kind.logOwnWindow = true;
        return kind;
    }
};

QJsonObject peer(const QString &id)
{
    return QJsonObject{{QStringLiteral("id"), id}};
}

QString argumentOf(const QString &id)
{
    // The password is in the argument so that the test can see that the log line of the call
    // leaves it out.
    QJsonObject object = peer(id);
    object.insert(QStringLiteral("password"), QStringLiteral("hunter2"));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QStringList keysOf(const DesktopTabController &controller)
{
    QStringList keys;
    for (const TabInfo &tab : controller.state().tabs)
        keys << tab.key;
    return keys;
}

} // namespace

class TestSessionTabPage : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    // Qt Test runs this once before the tests and skips them if it fails, so no window is made
    // without the temporary home.
    void initTestCase() { QVERIFY(standinfixture::useHome(m_home.path())); }

    void newTabMethodAddsOrSelects()
    {
        auto context = fileTransferWindow(4);
        ProbePage page(*context, peer("111"));
        DesktopTabController &controller = page.tabController();
        QCOMPARE(findTabController(*context), &controller);
        QCOMPARE(keysOf(controller), QStringList{"111"});

        // The capture starts after the page was made with its first tab, so the one log line
        // expected below belongs to "222" alone.
        DebugLogCapture log;
        // The 0 is the calling window and 4 is this one, which gives the log line its ending "
        // from window 0 to 4".
        QCoro::waitFor(page.handleMethod(0, "new_file_transfer", argumentOf("222")));
        QCOMPARE(keysOf(controller), (QStringList{"111", "222"}));
        QCOMPARE(controller.state().selected, 1);
        const QStringList lines = log.lines().filter("[FileTransfer] call new_file_transfer");
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].endsWith(" from window 0 to 4"));
        QVERIFY(!lines[0].contains("hunter2"));
        QVERIFY(log.lines().contains("Bring window '4' on top"));

        // An open peer's tab is selected; no second page is made.
        QCoro::waitFor(page.handleMethod(0, "new_file_transfer", argumentOf("111")));
        QCOMPARE(keysOf(controller), (QStringList{"111", "222"}));
        QCOMPARE(controller.state().selected, 0);
        // One page for "111", made by the constructor, and one for "222"; the second request for
        // "111" must not make a third.
        QCOMPARE(page.pagesMade, 2);
        // Without an id nothing is added.
        QCoro::waitFor(page.handleMethod(0, "new_file_transfer", QString("{}")));
        QCOMPARE(controller.length(), 2);

        // The selected tab names the window.
        controller.onSelected("222");
        QVERIFY(recorder(*context).title.startsWith("222"));
        QVERIFY(recorder(*context).title.contains(" - File Transfer - "));

        // "onDestroy" empties the bar without closing the window.
        recorder(*context).calls.clear();
        QCOMPARE(QCoro::waitFor(page.handleMethod(0, "onDestroy", QVariant())), QVariant());
        QCOMPARE(controller.length(), 0);
        QVERIFY(!recorder(*context).calls.contains("close"));
        // An unknown method answers null.
        QCOMPARE(QCoro::waitFor(page.handleMethod(0, "something_else", QVariant())), QVariant());
    }

    // The last tab closed by its button closes the window; an earlier one does not.
    void lastTabClosesWindow()
    {
        auto context = fileTransferWindow(5);
        ProbePage page(*context, peer("111"));
        QCoro::waitFor(page.handleMethod(0, "new_file_transfer", argumentOf("222")));
        recorder(*context).calls.clear();
        // Index 1 is "222". One tab remains after it, so the window stays; the same button on
        // "111" then leaves none and closes it.
        page.tabController().state().tabs[1].onCloseButton();
        QCOMPARE(keysOf(page.tabController()), QStringList{"111"});
        QVERIFY(!recorder(*context).calls.contains("close"));
        page.tabController().state().tabs[0].onCloseButton();
        QCOMPARE(page.tabController().length(), 0);
        QVERIFY(recorder(*context).calls.contains("close"));
    }

    // An empty option stands for a choice that was not stored. An empty answer goes with the rows
    // where no dialog is expected, and the two-tab rows differ just in the option or the button
    // pressed.
    void closeRule_data()
    {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("confirmKind");
        QTest::addColumn<QString>("answer"); // the button pressed when asked
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closes");
        QTest::newRow("one tab never asks") << 1 << "" << true << "" << false << true;
        QTest::newRow("two tabs, OK") << 2 << "" << true << "ok" << true << true;
        QTest::newRow("two tabs, Cancel") << 2 << "" << true << "cancel" << true << false;
        QTest::newRow("option off") << 2 << "N" << true << "" << false << true;
        QTest::newRow("kind that never asks") << 3 << "" << false << "" << false << true;
    }
    void closeRule()
    {
        QFETCH(int, tabs);
        QFETCH(QString, option);
        QFETCH(bool, confirmKind);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, closes);
        auto context = fileTransferWindow(6);
        QCoro::waitFor(context->bind().mainSetLocalOption("enable-confirm-closing-tabs", option));
        ProbePage page(*context, peer("100"), confirmKind);
        // The first peer came with the constructor, so the loop adds tabs - 1 more: three tabs are
        // "100", "101" and "102".
        for (int i = 1; i < tabs; ++i)
            page.addTab(peer(QString::number(100 + i)));
        context->setRootWidget(&page);
        page.resize(800, 600);
        page.show();

        // The close task may stop at a dialog that only this test can answer, so it is started
        // here and not waited for. The outcome is shared and fills in later.
        auto outcome = std::make_shared<testing::TaskOutcome<bool>>();
        testing::capture(page.onWindowClose(), outcome);
        // Looked up afresh at each use, because the dialog appears and goes while the event loop
        // turns. Hidden ones are passed over.
        auto dialog = [&page]() -> CustomAlertDialog * {
            for (auto *d : page.findChildren<CustomAlertDialog *>())
                if (d->isVisible())
                    return d;
            return nullptr;
        };
        if (asked) {
            QTRY_VERIFY_WITH_TIMEOUT(dialog(), 10000);
            QVERIFY(!outcome->done);
            // The answer column doubles as the button's object name, "ok" or "cancel".
            dialog()->findChild<QPushButton *>(answer)->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        // The value may be read only once done is set, which the line above waits for.
        QCOMPARE(*outcome->value, closes);
        QVERIFY(!dialog());
        // An agreed close empties the tab bar; a refused one keeps the full number of tabs.
        QCOMPARE(page.tabController().length(), closes ? 0 : tabs);
        // The page is destroyed before the context, which was declared first, so the context must
        // let go of its pointer here.
        context->setRootWidget(nullptr);
    }
};

QTEST_MAIN(TestSessionTabPage)
#include "test_session_tab_page.moc"
