// The dialog manager: tags, closing by tag and all at once, results, the loading dialog.
#include "../bridge/await_task.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "utils/debug_log.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace kv;

namespace {

// A dialog with a label; the scope handed to the builder is kept for the test.
DialogBuilder labelDialog(const QString &text, DialogScope *scope = nullptr)
{
    // The pointer is captured by value and written when the builder runs, so the DialogScope it
    // points to must still be alive at that moment.
    return [text, scope](const DialogScope &given) -> QWidget * {
        if (scope)
            *scope = given;
        CustomAlertDialog::Fields fields;
        fields.content = new QLabel(text);
        return new CustomAlertDialog(std::move(fields));
    };
}

// The dialogs on screen in the overlay, bottom to top.
QStringList shownTexts(QWidget *overlay)
{
    QStringList texts;
    // Qt keeps child widgets in stacking order and moves a raised one to the end, so walking
    // children() gives the lowest entry first.
    for (QObject *child : overlay->children()) {
        auto *entry = qobject_cast<OverlayEntry *>(child);
        // A closed entry can still be a child until it is deleted, so hidden ones are passed over.
        // isHidden() looks at the entry's own flag and does not depend on whether the overlay is
        // on screen.
        if (!entry || entry->isHidden())
            continue;
        for (QLabel *label : entry->findChildren<QLabel *>())
            texts.append(label->text());
    }
    return texts;
}

} // namespace

// Each test gets its own context, 800x600 root widget and manager from init(), so automatic tags
// start at "0" in each test and the literal tags below hold in any running order.
class TestDialogManager : public QObject {
    Q_OBJECT

    std::shared_ptr<WindowContext> m_context;
    std::unique_ptr<QWidget> m_root;
    std::unique_ptr<OverlayDialogManager> m_manager;

private slots:
    void init()
    {
        m_context = makeWindowContext();
        m_root = std::make_unique<QWidget>();
        m_root->resize(800, 600);
        m_root->show();
        // The root widget is the overlay the dialogs go into until a test sets another overlay
        // state, so it has to be set before the first show().
        m_context->setRootWidget(m_root.get());
        m_manager = std::make_unique<OverlayDialogManager>(*m_context);
    }

    void cleanup()
    {
        // The manager goes first because it was built on the context, then the widgets, then the
        // context itself.
        m_manager.reset();
        m_root.reset();
        m_context.reset();
        // Callers still waiting resume on the next turn.
        QCoreApplication::sendPostedEvents();
        // Plain sendPostedEvents() leaves out deletions requested by deleteLater() in the running
        // event loop. Naming DeferredDelete forces them now, so no widget of this test lives on
        // into the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Ordinary dialogs and the loading dialog draw from one counter, and a dialog with a given tag
    // uses up no number: "a" gets 0, loading 1, "c" 2, "named" keeps peer-x, and "d" gets 3.
    void automaticTagsCountAcrossLoading()
    {
        m_manager->show(labelDialog("a"));
        const QString loading = m_manager->showLoading("Connecting...");
        m_manager->show(labelDialog("c"));
        m_manager->show(labelDialog("named"), QStringLiteral("peer-x"));
        QCOMPARE(loading, QStringLiteral("1"));
        QCOMPARE(m_manager->tags(), (QStringList{"0", "1", "2", "peer-x"}));
        QCOMPARE(m_manager->backRequestInterceptors(), (QStringList{"0", "1", "2", "peer-x"}));
        // A back request is reported as handled while dialogs are open but closes none of them:
        // the lists further down still hold what was shown before.
        QVERIFY(m_manager->onBackRequest());

        m_manager->dismissByTag("1");
        QVERIFY(!m_manager->existing("1"));
        QCOMPARE(m_manager->tags(), (QStringList{"0", "2", "peer-x"}));
        QCOMPARE(shownTexts(m_root.get()), (QStringList{"a", "c", "named"}));
        // An unknown tag changes nothing.
        m_manager->dismissByTag("7");
        QCOMPARE(m_manager->tags(), (QStringList{"0", "2", "peer-x"}));
        // Tags never repeat after closes.
        m_manager->show(labelDialog("d"));
        // Tag "1" is free again by now, yet the new dialog gets "3": the number comes from the
        // counter, not from the first gap or from the count of open dialogs.
        QVERIFY(m_manager->existing("3"));
    }

    void resultsOfCloseAndDismiss()
    {
        DialogScope scope;
        auto closedTask = m_manager->show(labelDialog("own", &scope));
        auto dismissedTask = m_manager->show(labelDialog("other"), QStringLiteral("t"));
        // close() takes the dialog out of the manager at once, before anyone awaits the task. The
        // value then waits in the task, while a dismissed dialog answers with a null QVariant.
        scope.close(QVariant(42));
        QVERIFY(!m_manager->existing("0"));
        QCOMPARE(testing::await(std::move(closedTask)).toInt(), 42);
        m_manager->dismissByTag("t");
        QVERIFY(testing::await(std::move(dismissedTask)).isNull());
        QVERIFY(shownTexts(m_root.get()).isEmpty());
        QVERIFY(!m_manager->onBackRequest());
    }

    void closeAfterDismissKeepsNull()
    {
        DialogScope scope;
        DebugLogCapture log;
        auto task = m_manager->show(labelDialog("x", &scope));
        m_manager->dismissAll();
        // The dismissal has already answered the task with null, so this second answer must be
        // dropped quietly. The capture has been running since before show(), so a logged
        // completion error would be found.
        scope.close(QVariant(QStringLiteral("late")));
        QVERIFY(testing::await(std::move(task)).isNull());
        QVERIFY(!log.contains("Dialog complete catch error: "));
    }

    void dismissAllTakesEveryDialogWithLoading()
    {
        auto first = m_manager->show(labelDialog("a"));
        m_manager->showLoading("Logging in...");
        auto third = m_manager->show(labelDialog("c"), QStringLiteral("tagged"));
        // One label is counted per dialog, the loading dialog included.
        QCOMPARE(shownTexts(m_root.get()).size(), 3);
        m_manager->dismissAll();
        QVERIFY(m_manager->tags().isEmpty());
        QVERIFY(m_manager->backRequestInterceptors().isEmpty());
        QVERIFY(testing::await(std::move(first)).isNull());
        QVERIFY(testing::await(std::move(third)).isNull());
        QVERIFY(shownTexts(m_root.get()).isEmpty());
        m_manager->dismissAll(); // on an empty manager: nothing
    }

    // A reused tag dismisses the older dialog first: its caller gets null, and after a
    // dismissAll nothing is left on screen and every waiting caller has its answer. A late
    // close of the older dialog takes nothing from the newer one.
    void reusedTag()
    {
        DialogScope olderScope;
        DialogScope newerScope;
        auto older = m_manager->show(labelDialog("older", &olderScope), QStringLiteral("t"));
        auto other = m_manager->show(labelDialog("other"), QStringLiteral("u"));
        auto newer = m_manager->show(labelDialog("newer", &newerScope), QStringLiteral("t"));
        QCOMPARE(shownTexts(m_root.get()), (QStringList{"other", "newer"}));
        QVERIFY(testing::await(std::move(older)).isNull());
        // The reused tag stands behind "u" because the older entry was removed and the newer one
        // appended. It did not take over the old place.
        QCOMPARE(m_manager->tags(), (QStringList{"u", "t"}));
        olderScope.close(QVariant(1)); // too late: changes nothing
        QVERIFY(m_manager->existing("t"));
        QCOMPARE(shownTexts(m_root.get()), (QStringList{"other", "newer"}));
        QCOMPARE(m_manager->backRequestInterceptors(), (QStringList{"u", "t"}));

        m_manager->dismissAll();
        QVERIFY(shownTexts(m_root.get()).isEmpty());
        QVERIFY(testing::await(std::move(other)).isNull());
        QVERIFY(testing::await(std::move(newer)).isNull());
        QVERIFY(m_manager->backRequestInterceptors().isEmpty());
        // Nothing swallows clicks any more: no dimming layer is left over the content.
        for (auto *entry : m_root->findChildren<OverlayEntry *>())
            QVERIFY(entry->isHidden());
        newerScope.close(QVariant(2));
        QVERIFY(m_manager->tags().isEmpty());
    }

    void loadingCancelByButtonAndEscape_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("button") << false;
        QTest::newRow("escape") << true;
    }

    void loadingCancelByButtonAndEscape()
    {
        QFETCH(bool, escape);
        auto other = m_manager->show(labelDialog("other"));
        int cancelled = 0;
        // A failing QVERIFY in here leaves just the lambda, before the increment, so the check of
        // the count afterwards fails as well.
        const QString tag = m_manager->showLoading("Connecting...", [&] {
            QVERIFY(m_manager->tags().isEmpty()); // dismissed before onCancel runs
            ++cancelled;
        });
        auto *loadingText = m_root->findChild<QLabel *>("loadingText");
        QVERIFY(loadingText);
        QCOMPARE(loadingText->text(), QStringLiteral("Connecting..."));
        // The search climbs from the label to the frame around it, so that the key press and the
        // button lookup reach the loading dialog and not the other one that is open below it.
        QWidget *frame = loadingText;
        while (frame && !qobject_cast<CustomAlertDialog *>(frame))
            frame = frame->parentWidget();
        QVERIFY(frame);
        if (escape) {
            QTest::keyClick(frame, Qt::Key_Escape);
        } else {
            QPushButton *cancel = nullptr;
            for (QPushButton *button : frame->findChildren<QPushButton *>())
                if (button->text() == u"Cancel")
                    cancel = button;
            QVERIFY(cancel);
            cancel->click();
        }
        QCOMPARE(cancelled, 1);
        QVERIFY(!m_manager->existing(tag));
        // Cancelling the loading dialog dismisses the dialogs beneath it too, so this caller is
        // answered with null.
        QVERIFY(testing::await(std::move(other)).isNull());
    }

    // The loading dialog's column stays at most 240 wide, also with a long text.
    void loadingIsNarrow()
    {
        m_manager->showLoading(
            QString("Connecting to the peer over the relay server ").repeated(4));
        auto *loadingText = m_root->findChild<QLabel *>("loadingText");
        QVERIFY(loadingText);
        QTRY_VERIFY(loadingText->isVisible());
        // The lower bound keeps a collapsed label from passing the limit of 240 below.
        QVERIFY(loadingText->width() > 100);
        QVERIFY(loadingText->width() <= 240);
    }

    void noOverlayFails()
    {
        // Without a root widget there is no overlay. show() itself still returns, and the error
        // surfaces when its task is awaited.
        m_context->setRootWidget(nullptr);
        auto task = m_manager->show(labelDialog("x"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, testing::await(std::move(task)));
        QVERIFY(m_manager->tags().isEmpty());
        // The loading dialog still answers its tag, and the counter moves on.
        QCOMPARE(m_manager->showLoading("Waiting"), QStringLiteral("0"));
        QCOMPARE(m_manager->showLoading("Waiting"), QStringLiteral("1"));
    }

    void overlayStateAndTheme()
    {
        // The page lives on the stack with the root as parent. It is destroyed at the end of the
        // test, before the root, and so takes itself off the root's children in time.
        QWidget page(m_root.get());
        page.setGeometry(10, 10, 300, 200);
        page.show();
        MyTheme &theme = m_context->theme();
        theme.platformIsDark = [] { return false; };
        theme.changeDarkMode(ThemeMode::light);
        m_manager->show(labelDialog("root"));
        // The new overlay counts for dialogs shown from here on. The one already open stays in the
        // root, which is why the two entries are looked up in different parents.
        m_manager->setOverlayState(std::make_shared<OverlayKeyState>(&page));
        m_manager->show(labelDialog("page"));
        // The page's entry is also a descendant of the root, so the search is limited to direct
        // children.
        auto *rootEntry = m_root->findChild<OverlayEntry *>(QString(), Qt::FindDirectChildrenOnly);
        auto *pageEntry = page.findChild<OverlayEntry *>();
        QVERIFY(rootEntry && pageEntry);
        QCOMPARE(pageEntry->geometry(), page.rect()); // covers its overlay
        page.resize(400, 300);
        // No event loop turn lies between the resize and this check, so the entry has to follow
        // its overlay immediately.
        QCOMPARE(pageEntry->geometry(), page.rect());
        // The layer is black with alpha 31 of 255, about 12 percent. In the dark theme below it is
        // 115 of 255, about 45 percent.
        QCOMPARE(rootEntry->dimColor(), QColor(0, 0, 0, 0x1F));

        // The dialogs follow a change of the theme.
        theme.changeDarkMode(ThemeMode::dark);
        QCOMPARE(pageEntry->dimColor(), QColor(0, 0, 0, 0x73));
        auto *frame = qobject_cast<CustomAlertDialog *>(pageEntry->dialog());
        QVERIFY(frame);
        // grab() paints the frame afresh, so no repaint has to be awaited after the theme change.
        // Row 0 lies on the border and row 4 just inside it, both taken at half width, away from
        // the corners.
        const QImage image = frame->grab().toImage();
        QCOMPARE(image.pixelColor(image.width() / 2, 4), ThemeData::dark().dialogBackground);
        QCOMPARE(image.pixelColor(image.width() / 2, 0), QColor(0x24, 0x25, 0x2B)); // border
    }
};

QTEST_MAIN(TestDialogManager)
#include "test_dialog_manager.moc"
