// The window framework's chrome against the stand-in core: the tab controller's rules, the
// tab bar's pages, strip and wheel, the title bar's double click and close flow, the close
// confirmation, menus and their entries, the main window's tab page and small controls.
#include "../bridge/await_task.h"
#include "app/app.h"
#include "control.h"
#include "drawn_colours.h"
#include "drawn_text.h"
#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/session/shared_state.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/multi_window_host.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"
#include "views/controls/small_views.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/menus/menu_entries.h"
#include "views/menus/popup_menu.h"
#include "windows/main/main_tab_page.h"
#include "windows/main/settings/settings_page.h"
#include "windows/shared/refresh_wrapper.h"
#include "windows/shared/small_controls.h"
#include "windows/shared/tab_bar.h"
#include "windows/shared/tab_controller.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

using namespace kv;

namespace {

// Runs a task on; its outcome fills in as the event loop turns.
template <typename T> std::shared_ptr<testing::TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    // The outcome is returned while the task may still be waiting for a dialog's button or a
    // menu's end. Waiting for the task here would block on an answer that the test gives only
    // after this call.
    auto out = std::make_shared<testing::TaskOutcome<T>>();
    testing::capture(std::move(task), out);
    return out;
}

// Without an id this is a main window. With one it is a remote session's window, and the id goes
// both into the launch data and into the window's state: startedWindow(7) later reports its hiding
// with id 7.
std::shared_ptr<WindowContext> startedWindow(std::optional<int> sessionId = std::nullopt)
{
    auto context = makeWindowContext();
    // Every test that calls recorder() relies on this manager being the one installed.
    context->setWindowManager(std::make_shared<RecordingWindowManager>());
    context->currentDesktopType = sessionId ? DesktopType::remote : DesktopType::main;
    if (sessionId) {
        context->launchWindowId = *sessionId;
        context->launchWindowType = WindowType::RemoteDesktop;
        context->stateGlobal().windowId = *sessionId;
    }
    QCoro::waitFor(initEnv(*context, QStringLiteral("main")));
    return context;
}

// A menu entry that shows its text.
std::shared_ptr<PopupMenuItem> entry(const QString &text)
{
    auto item = std::make_shared<PopupMenuItem>();
    // The text is captured by value, because the builder runs later, when a menu makes its rows,
    // and the caller's string may be gone by then.
    item->child = [text](QWidget *parent) { return new QLabel(text, parent); };
    return item;
}

RecordingWindowManager &recorder(WindowContext &context)
{
    // Unchecked, but right for contexts from startedWindow, which installs a
    // RecordingWindowManager.
    return static_cast<RecordingWindowManager &>(context.windowManager());
}

// The key is also the label, the page's text and the page's object name, so a test can tell from a
// widget alone which tab it belongs to. The page starts without a parent; a controller that takes
// the tab looks after it.
TabInfo tab(const QString &key, bool closable = true)
{
    TabInfo info;
    info.key = key;
    info.label = key;
    info.closable = closable;
    info.page = new QLabel(key);
    info.page->setObjectName(key);
    return info;
}

// The keys come in tab order, so comparing the list checks the order as well as the content.
QStringList keysOf(const DesktopTabController &controller)
{
    QStringList keys;
    for (const TabInfo &info : controller.state().tabs)
        keys << info.key;
    return keys;
}

// A top-level window holding a tab bar, as the window's root.
struct BarWindow {
    // The controller and the bar are children of root, which deletes them with it; the two plain
    // pointers below are valid just as long as root lives.
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    DesktopTabController *controller = nullptr;
    DesktopTab *bar = nullptr;

    BarWindow(WindowContext &context, DesktopTabType type, const QStringList &keys,
              DesktopTab::Options options = {}, QSize size = {640, 300})
    {
        context.setRootWidget(root.get());
        controller = new DesktopTabController(context, type, root.get());
        // The tabs go in before the bar exists. Adding a tab selects it, so the window starts on
        // the last key: {"A", "B", "C"} opens on "C".
        for (const QString &key : keys)
            controller->add(tab(key));
        auto *layout = new QVBoxLayout(root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        bar = new DesktopTab(context, *controller, std::move(options), root.get());
        layout->addWidget(bar);
        root->resize(size);
        root->show();
    }
    ~BarWindow()
    {
        // The window goes first, then whatever was marked with deleteLater is deleted at once.
        // Without the second step such objects would wait for the event loop and could outlive the
        // context, which the test destroys right after this window.
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

class TestWindowChrome : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase() { QVERIFY(standinfixture::useHome(m_home.path())); }

    // Qt Test runs this after each test function and each data row, also after a failed one.
    // Scenario overrides and the host's registrations belong to the whole process, so leaving them
    // would let one test change the next. The window managers registered with the host were local
    // to the test and are gone by now.
    void cleanup()
    {
        standin::clearScenarioOverrides();
        MultiWindowHost::instance().reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // --- Tab controller ---

    void removeSelects_data()
    {
        // In these rows the selection goes to index 0 after a removal, unless the selected tab was
        // itself the last one: of A, B, C with C selected and removed, index 1 is next and "B" is
        // told. Removing A from A, B, C, D with B selected also gives index 0, which by then is B.
        // An empty "told" means that onSelected is not called.
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("told");
        QTest::newRow("left of selected") << QStringList{"A", "B", "C", "D"} << 1 << 0 << 0 << "B";
        QTest::newRow("last") << QStringList{"A", "B", "C", "D"} << 1 << 3 << 0 << "A";
        QTest::newRow("right of selected") << QStringList{"A", "B", "C", "D"} << 1 << 2 << 0 << "A";
        QTest::newRow("the selected") << QStringList{"A", "B", "C", "D"} << 1 << 1 << 0 << "A";
        QTest::newRow("selected last") << QStringList{"A", "B", "C"} << 2 << 2 << 1 << "B";
        QTest::newRow("only tab") << QStringList{"A"} << 0 << 0 << 0 << "";
        QTest::newRow("out of range") << QStringList{"A", "B"} << 1 << 2 << 1 << "";
    }
    void removeSelects()
    {
        QFETCH(QStringList, tabs);
        QFETCH(int, selected);
        QFETCH(int, removed);
        QFETCH(int, expected);
        QFETCH(QString, told);
        auto context = startedWindow();
        // No tab bar is attached, so the results come from the controller's own rules.
        DesktopTabController controller(*context, DesktopTabType::remoteScreen);
        for (const QString &key : tabs)
            controller.add(tab(key));
        // Selected before the callbacks are set, so this preparation does not show among the
        // recorded calls.
        controller.jumpTo(selected);
        QStringList selectedKeys;
        QList<QPair<int, QString>> removedTabs;
        controller.onSelected = [&](const QString &key) { selectedKeys << key; };
        controller.onRemoved = [&](int index, const QString &key) {
            removedTabs.append({index, key});
        };
        // Fetched before the removal, since the key finds nothing afterwards. In the out-of-range
        // row, value() yields an empty key where operator[] would fail an assertion. The QPointer
        // turns null when the page is destroyed.
        QPointer<QWidget> page = controller.widget(tabs.value(removed));
        controller.remove(removed);
        QCOMPARE(controller.state().selected, expected);
        QCOMPARE(selectedKeys, told.isEmpty() ? QStringList() : QStringList{told});
        if (removed < tabs.size()) {
            QCOMPARE(removedTabs, (QList<QPair<int, QString>>{{removed, tabs[removed]}}));
            QCOMPARE(controller.length(), tabs.size() - 1);
            // A removal keeps itemCount in step with the number of tabs, unlike clear(), as
            // addCloseClearEdges shows.
            QCOMPARE(controller.state().itemCount, tabs.size() - 1);
            QTRY_VERIFY(!page); // the removed tab's page goes with it
        } else {
            QVERIFY(removedTabs.isEmpty());
            QCOMPARE(controller.length(), tabs.size());
        }
    }

    // A second tab with a key selects the first and drops the newcomer; the other edges
    // of the operations change nothing and call nobody.
    void addCloseClearEdges()
    {
        auto context = startedWindow();
        DesktopTabController controller(*context, DesktopTabType::remoteScreen);
        int told = 0, removed = 0;
        controller.onSelected = [&](const QString &) { ++told; };
        controller.onRemoved = [&](int, const QString &) { ++removed; };
        controller.add(tab("A"));
        QCOMPARE(controller.state().selected, 0);
        controller.add(tab("B"));
        QWidget *first = controller.widget("A");
        TabInfo again = tab("A");
        // A different label tells the two records apart: the tab must still read "A" after the
        // second add, so the first record was kept and not overwritten.
        again.label = "other";
        QPointer<QWidget> dropped = again.page;
        // "B" is selected at this point, so the add changes the selection from 1 to 0 although it
        // adds no tab.
        controller.add(again);
        QCOMPARE(keysOf(controller), (QStringList{"A", "B"}));
        QCOMPARE(controller.state().selected, 0);
        QCOMPARE(controller.state().tabs[0].label, QStringLiteral("A"));
        QCOMPARE(controller.widget("A"), first);
        QTRY_VERIFY(!dropped);
        QCOMPARE(told, 0); // neither incoming- nor outgoing-only

        controller.closeBy(QStringLiteral("unknown"));
        // Both jumps answer false for a target that does not exist, and the selection stays where
        // it was.
        QVERIFY(!controller.jumpTo(-1));
        QVERIFY(!controller.jumpToByKey("unknown"));
        QCOMPARE(controller.length(), 2);
        controller.clear();
        QCOMPARE(controller.length(), 0);
        QCOMPARE(controller.state().selected, 0);
        // clear() resets the selection but leaves itemCount at the 2 it had, so the two numbers
        // differ until tabs are added or removed again.
        QCOMPARE(controller.state().itemCount, 2);
        // No key means the selected tab. Selected is 0 and there are 0 tabs, so there is nothing
        // to close and neither callback runs.
        controller.closeBy(std::nullopt); // selected past the end
        QCOMPARE(told + removed, 0);
        controller.add(tab("C"));
        QCOMPARE(controller.state().selected, 0);
    }

    // In an incoming-only build every selection is told, also that of add.
    void incomingOnlyTellsEverySelection()
    {
        auto context = startedWindow();
        // The flag is set before the controller is made and the tabs are added; cleanup() takes it
        // back.
        QVERIFY(standin::overrideScenario("flags.incomingOnly", true));
        DesktopTabController controller(*context, DesktopTabType::main);
        QStringList told;
        controller.onSelected = [&](const QString &key) { told << key; };
        controller.add(tab("Home"));
        controller.add(tab("Settings"));
        // This add finds "Home" already there and selects it, which is told like the others. Hence
        // three entries for two tabs.
        controller.add(tab("Home"));
        QCOMPARE(told, (QStringList{"Home", "Settings", "Home"}));
    }

    // --- Tab bar ---

    // The page follows a jump 100 ms later, and pages are the tabs' own by key: after a
    // removal the page shown is the selected tab's, never one left at its old place.
    void pageFollowsJumpByKey()
    {
        auto context = startedWindow();
        BarWindow window(*context, DesktopTabType::fileTransfer, {"A", "B", "C"});
        DesktopTabController &controller = *window.controller;
        // The signal marks the moment when the page really changes, as opposed to the moment when
        // the selection does.
        QSignalSpy jumped(&controller, &DesktopTabController::pageJumped);
        QTRY_COMPARE(window.bar->currentPage()->objectName(), QStringLiteral("C"));
        // Signals from the three adds are dropped, so that what follows concerns the jump below.
        jumped.clear();
        QElapsedTimer clock;
        clock.start();
        controller.jumpTo(0);
        // Right after the jump the selection is already 0 while the bar still shows the old page.
        QCOMPARE(window.bar->currentPage()->objectName(), QStringLiteral("C"));
        QVERIFY(jumped.wait(2000));
        // The limit lies 5 ms below the nominal 100, because a coarse Qt timer may fire up to 5
        // per cent early.
        QVERIFY(clock.elapsed() >= 95);
        QCOMPARE(window.bar->currentPage()->objectName(), QStringLiteral("A"));

        controller.jumpTo(1);
        QTRY_COMPARE(window.bar->currentPage()->objectName(), QStringLiteral("B"));
        // B was at index 1 and moves to 0, so index and tab both have to be right: a bar that kept
        // its page by position would now show the wrong one.
        controller.remove(0); // B stays selected?  The rule selects index 0, which is B
        QTRY_COMPARE(controller.state().page, 0);
        QCOMPARE(window.bar->currentPage(), controller.widget("B"));
        controller.add(tab("D"));
        QTRY_COMPARE(window.bar->currentPage(), controller.widget("D"));
    }

    // The main window's strip shows no tab for the home tab alone; the drop-down list
    // shows in a session window only when a tab is out of view.
    void stripAndDropDown()
    {
        auto context = startedWindow();
        {
            // The inner scope destroys this window before the next one becomes the context's root
            // widget.
            BarWindow window(*context, DesktopTabType::main, {"Home"});
            QCOMPARE(window.bar->strip()->tabViews().size(), 0);
            window.controller->add(tab("Settings"));
            // The second tab brings both into view, the home tab included, so the count goes from
            // 0 to 2 and not to 1.
            QCOMPARE(window.bar->strip()->tabViews().size(), 2);
        }
        BarWindow window(*context, DesktopTabType::remoteScreen, {"111111111"}, {}, {400, 200});
        // The drop-down button is the first ActionIcon of the bar. value(0) gives null when there
        // is none, which the next line catches.
        auto *dropDown = window.bar->bar()->findChildren<ActionIcon *>().value(0);
        QVERIFY(dropDown);
        QVERIFY(!dropDown->isVisible());
        // Seven more tabs, "222222222" to "888888888", make eight nine-digit captions, more than a
        // window 400 wide can show.
        for (int i = 2; i < 9; ++i)
            window.controller->add(tab(QString(9, QChar('0' + i))));
        // Which tabs are out of view is known only after the strip has been laid out, so the test
        // polls.
        QTRY_VERIFY(!window.bar->invisibleTabKeys.value().isEmpty());
        QTRY_VERIFY(dropDown->isVisible());
        // Every key left is a tab's.
        window.controller->clear();
        QTRY_VERIFY(window.bar->invisibleTabKeys.value().isEmpty());
        QVERIFY(!dropDown->isVisible());
    }

    // More tabs than a narrow strip holds: every caption drawn lies whole inside the strip,
    // its text whole or ending with an ellipsis; a tab not shown whole draws no caption and
    // is listed among the hidden tabs, whose button then shows. The selected tab stays in
    // view, also when the window narrows.
    void overflowingStripShowsWholeCaptions_data()
    {
        // The type travels as an int and is turned back into a DesktopTabType where the window is
        // made.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("maxLabelWidth");
        // The window's width, then narrower (still room for the widest tab).
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("narrower");
        QTest::newRow("connection manager") << int(DesktopTabType::cm) << 100 << 420 << 300;
        QTest::newRow("remote control") << int(DesktopTabType::remoteScreen) << 200 << 560 << 400;
    }
    void overflowingStripShowsWholeCaptions()
    {
        QFETCH(int, type);
        QFETCH(int, maxLabelWidth);
        QFETCH(int, width);
        QFETCH(int, narrower);
        auto context = startedWindow();
        const QStringList names = {"Annabelle with a remarkably long name",
                                   "Bartholomew with a long name", "Cornelius of a long line",
                                   "Dorothea", "Evangeline with a name as long"};
        DesktopTab::Options options;
        options.maxLabelWidth = maxLabelWidth;
        BarWindow window(*context, DesktopTabType(type), names, options, {width, 200});
        QVERIFY(QTest::qWaitForWindowExposed(window.root.get()));
        DesktopTabStrip *strip = window.bar->strip();
        ActionIcon *dropDown = window.bar->bar()->findChildren<ActionIcon *>().value(0);
        QVERIFY(dropDown);
        // Whole inside the strip's viewport.
        auto whole = [strip](QWidget *widget) {
            // The widget's rectangle is moved into the viewport's coordinates first; contains() is
            // then true only if no edge sticks out, so a half-scrolled tab does not count as
            // whole.
            const QRect at(widget->mapTo(strip->viewport(), QPoint(0, 0)), widget->size());
            return strip->viewport()->rect().contains(at);
        };
        // A failed QVERIFY in this lambda returns from the lambda alone. Callers that have more to
        // do must look at currentTestFailed() themselves, as the loop below does.
        auto checkCaptions = [&] {
            const QStringList hidden = window.bar->invisibleTabKeys.value();
            const QList<QWidget *> views = strip->tabViews();
            // The tabs were added in the order of names, so view i belongs to names[i].
            for (int i = 0; i < views.size(); ++i) {
                auto *caption = views[i]->findChild<QLabel *>(QStringLiteral("tabCaption"));
                QVERIFY(caption);
                // Asked relative to the strip, so the answer tells whether the caption was hidden
                // within it, whatever the state of the window around it.
                if (!caption->isVisibleTo(strip)) {
                    QVERIFY2(hidden.contains(names[i]), qPrintable(names[i]));
                    continue;
                }
                // The text has two limits to respect: the room inside its own label, and the
                // maxLabelWidth given in the options, which is 100 or 200 depending on the row.
                QVERIFY2(whole(caption), qPrintable(caption->text()));
                const QString text = caption->text();
                QVERIFY2(text == names[i] || text.endsWith(QChar(0x2026)), qPrintable(text));
                QVERIFY(caption->fontMetrics().horizontalAdvance(text) <=
                        caption->contentsRect().width());
                QVERIFY(caption->fontMetrics().horizontalAdvance(text) <= maxLabelWidth);
            }
            // Five long names do not fit at these widths, so at each check some tab must be hidden
            // and the button must be offered.
            QVERIFY(!hidden.isEmpty());
            QVERIFY(dropDown->isVisible());
        };
        for (int i = 0; i < names.size(); ++i) {
            window.controller->jumpTo(i);
            // The jump scrolls the strip through the event loop, so the test waits until the tab
            // lies whole before it judges the captions.
            QTRY_VERIFY(whole(strip->tabViews().value(i)));
            QTRY_VERIFY(!window.bar->invisibleTabKeys.value().contains(names[i]));
            checkCaptions();
            // Stops at the first bad tab; otherwise the loop would go on with later tabs after a
            // failure inside the lambda.
            if (QTest::currentTestFailed())
                return;
        }
        // Narrower, the selected tab is still shown whole.
        window.controller->jumpTo(int(names.size()) - 1);
        QTRY_VERIFY(whole(strip->tabViews().constLast()));
        // No jump follows this resize, so the strip has to bring the selected tab back into view
        // on its own.
        window.root->resize(narrower, 200);
        QTRY_VERIFY(whole(strip->tabViews().constLast()));
        QTRY_VERIFY(!window.bar->invisibleTabKeys.value().contains(names.constLast()));
        checkCaptions();
    }

    // The strip is one stop of the Tab chain: the menu key opens the menu of the tab the
    // keyboard is on, below that tab; without a menu builder it opens nothing.
    void tabMenuByKeyboard()
    {
        auto context = startedWindow();
        QStringList asked;
        DesktopTab::Options options;
        // The builder notes the key it is asked for, which shows afterwards which tab the menu was
        // opened for and that it was built once.
        options.tabMenuBuilder = [&asked](const QString &key) -> QWidget * {
            asked << key;
            return new QLabel(QStringLiteral("menu of ") + key);
        };
        BarWindow window(*context, DesktopTabType::terminal, {"111111111", "222222222"}, options);
        QVERIFY(QTest::qWaitForWindowExposed(window.root.get()));
        // Key presses reach a focus widget only in an active window, so the test waits for
        // activation before it sends them.
        window.root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.root.get()));
        DesktopTabStrip *strip = window.bar->strip();
        // Tab is pressed until the strip has the focus. The limit of ten ends the loop if the
        // strip is not in the chain, and the comparison below then fails.
        for (int i = 0; i < 10 && QApplication::focusWidget() != strip; ++i)
            QTest::keyClick(window.root->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), strip);
        // The second tab, added last, is the selected one. Left moves the keyboard to the first,
        // so the menu must be asked for "111111111".
        QTest::keyClick(window.root->windowHandle(), Qt::Key_Left);
        QTest::keyClick(window.root->windowHandle(), Qt::Key_Menu);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QWidget *menu = QApplication::activePopupWidget();
        QCOMPARE(asked, QStringList{"111111111"});
        QWidget *tab = strip->tabViews().at(0);
        // The menu's top left corner sits on the tab's bottom left corner, both in screen
        // coordinates.
        QCOMPARE(menu->pos(), tab->mapToGlobal(tab->rect().bottomLeft()));
        menu->close();
    }

    // The list of hidden tabs opened at the screen's right edge stays on the screen, also
    // with captions longer than the screen is wide.
    void hiddenTabsListInsideScreen_data()
    {
        QTest::addColumn<int>("captionLength");
        QTest::newRow("ids") << 9;
        QTest::newRow("long captions") << 400;
    }
    void hiddenTabsListInsideScreen()
    {
        QFETCH(int, captionLength);
        auto context = startedWindow();
        QStringList keys;
        // Eight keys, each one digit repeated: nine times for an ordinary id, or 400 times for a
        // caption wider than a screen.
        for (int i = 1; i < 9; ++i)
            keys << QString(captionLength, QChar('0' + i));
        BarWindow window(*context, DesktopTabType::remoteScreen, keys, {}, {400, 200});
        // The pages (labels of the keys) do not widen the window.
        for (const TabInfo &info : window.controller->state().tabs)
            static_cast<QLabel *>(info.page.data())->clear();
        // Emptying the pages lowers the window's smallest width only once the layouts have been
        // worked out again, so the pending layout requests are handled before the window is
        // resized to 400.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window.root->resize(400, 200);
        QTRY_COMPARE(window.root->width(), 400);
        const QRect area = window.root->screen()->availableGeometry();
        // The frame's right edge meets the edge of the usable screen area: with an area from 0 to
        // 1920 and a frame 400 wide, the window goes to x = 1520. A list opened at the button then
        // has no room to its right.
        window.root->move(area.left() + area.width() - window.root->frameGeometry().width(),
                          area.top() + 40);
        QVERIFY(QTest::qWaitForWindowExposed(window.root.get()));
        ActionIcon *dropDown = window.bar->bar()->findChildren<ActionIcon *>().value(0);
        QTRY_VERIFY(dropDown && dropDown->isVisible());
        // Once the bar has laid out its button.
        auto inWindow = [&] {
            return window.root->rect().contains(
                QRect(dropDown->mapTo(window.root.get(), QPoint(0, 0)), dropDown->size()));
        };
        QTRY_VERIFY(inWindow());
        // The click goes to the native window at the button's centre, so Qt finds the widget under
        // the pointer itself, as with a real click. That is why the button first has to lie inside
        // the window.
        const QPoint at = dropDown->mapTo(window.root.get(), dropDown->rect().center());
        QTest::mouseClick(window.root->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QWidget *list = QApplication::activePopupWidget();
        QVERIFY2(area.contains(list->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                      .arg(list->x())
                                                                      .arg(list->y())
                                                                      .arg(list->width())
                                                                      .arg(list->height())));
        // Each entry's text fits its place: whole, or ending with an ellipsis.
        const QList<QLabel *> entries = list->findChildren<QLabel *>();
        // One label for each hidden tab, none missing and none extra.
        QCOMPARE(entries.size(), window.bar->invisibleTabKeys.value().size());
        for (QLabel *entry : entries) {
            // What the entry draws: its text, or as much of it as its width holds.
            const auto *elided = qobject_cast<ElidedLabel *>(entry);
            // An ElidedLabel may draw less than its text, so the part really shown is measured.
            // For a plain label the cast gives null and the text itself counts.
            const QString shown = elided ? elided->shownText() : entry->text();
            QVERIFY2(entry->fontMetrics().horizontalAdvance(shown) <= entry->contentsRect().width(),
                     qPrintable(shown));
            // The 400-character captions must be cut. For the nine-digit ids the first half is
            // true, so they may be shown whole.
            QVERIFY(captionLength < 100 || shown.endsWith(QChar(0x2026)));
        }
        list->close();
    }

    // A burst of wheel events scrolls once, 50 ms after the last, by 2.5 times its delta.
    void wheelBurstScrollsOnce()
    {
        auto context = startedWindow();
        QStringList keys;
        for (int i = 0; i < 12; ++i)
            keys << QStringLiteral("12345678%1").arg(i);
        BarWindow window(*context, DesktopTabType::remoteScreen, keys, {}, {400, 200});
        // The spy is made after the twelve adds and still sees their signals, because those come
        // with a delay. With the jump below that makes the 13 awaited.
        QSignalSpy jumped(window.controller, &DesktopTabController::pageJumped);
        window.controller->jumpTo(0);
        // The adds' and this jump's strip moves are over before the wheel turns.
        QTRY_COMPARE(jumped.size(), keys.size() + 1);
        QCOMPARE(jumped.last().value(0).toInt(), 0);
        DesktopTabStrip *strip = window.bar->strip();
        QScrollBar *scroll = strip->horizontalScrollBar();
        // The range must reach well past the expected 100; at a smaller maximum the bar would stop
        // early and the final value would prove nothing.
        QTRY_VERIFY(scroll->maximum() > 200);
        QTRY_COMPARE(scroll->value(), 0);
        QList<int> values;
        // Each step of the movement is kept, so the way to the final value can be checked as well
        // as the value itself.
        connect(scroll, &QScrollBar::valueChanged, this, [&](int v) { values << v; });
        const QPointF at(10, 10);
        for (int i = 0; i < 10; ++i) {
            // Nine one-notch steps down, then a two-notch one: only the last counts.
            QWheelEvent event(at, strip->viewport()->mapToGlobal(at), QPoint(),
                              QPoint(0, i < 9 ? -120 : -240), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(strip->viewport(), &event);
        }
        // The events alone move nothing; the scrolling waits until the burst has ended.
        QCOMPARE(scroll->value(), 0);
        // The last event is worth two notches and moves 100, so one notch is worth 50. Had the ten
        // events been added up, their 9 + 2 = 11 notches would have given 550.
        QTRY_COMPARE(scroll->value(), 100);
        QVERIFY(!values.isEmpty());
        // Rising values mean one smooth movement forwards, without a jump past the goal or back.
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        QCOMPARE(values.last(), 100);
    }

    // A closable tab shows its close mark only while hovered, and its width stays.
    void closeMarkOnHover()
    {
        auto context = startedWindow();
        BarWindow window(*context, DesktopTabType::remoteScreen, {"111111111"});
        QWidget *view = window.bar->strip()->tabViews().value(0);
        QVERIFY(view);
        // The width is noted before the hover: the room for the close mark must be there from the
        // start, or the neighbouring tabs would shift under the pointer.
        const int width = view->width();
        const QImage before = view->grab().toImage();
        // The enter event is sent by hand, so the result does not depend on where the real pointer
        // is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(view, &enter);
        const QImage hovered = view->grab().toImage();
        QCOMPARE(view->width(), width);
        QVERIFY(before != hovered);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(view, &leave);
        // Leaving must restore the picture exactly, with no trace of the hover.
        QCOMPARE(view->grab().toImage(), before);
    }

    // An icon without an action is grey and ignores the pointer; a close button turns red
    // with a white mark under it.
    void actionIconLook()
    {
        auto context = startedWindow();
        // Sends an enter event and returns the picture drawn afterwards. The icon stays hovered,
        // so its hover value can be read after the call.
        auto hovered = [](ActionIcon &icon) {
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), icon.mapToGlobal(QPointF(1, 1)));
            QCoreApplication::sendEvent(&icon, &enter);
            return icon.grab().toImage();
        };
        ActionIcon::Fields inert;
        // onTap is left unset, and that is what makes this icon inert.
        inert.icon = tabbarIcon(TabbarGlyph::close);
        ActionIcon idle(*context, inert);
        const QImage before = idle.grab().toImage();
        QCOMPARE(hovered(idle), before);
        QVERIFY(!idle.hover.value());
        QCOMPARE(viewPixel(before, QPoint(13, 13)), QColor(0xFF9E9E9E));

        ActionIcon::Fields close = inert;
        close.isClose = true;
        // An empty action is enough: what counts for the hover look is that there is one.
        close.onTap = [] {};
        ActionIcon button(*context, close);
        const QImage over = hovered(button);
        QVERIFY(button.hover.value());
        // The point near the corner shows the background and the middle one the mark, so both
        // colours are checked in a single picture.
        QCOMPARE(viewPixel(over, QPoint(1, 1)), QColor(0xFFC42B1C));
        QCOMPARE(viewPixel(over, QPoint(13, 13)), QColor(Qt::white));
    }

    // --- Title bar ---

    // Two clicks within the double-click interval toggle the maximised state once; a third
    // quick one toggles it again; a slow click does nothing.
    void doubleClickTogglesMaximize()
    {
        auto context = startedWindow();
        BarWindow window(*context, DesktopTabType::main, {"Home"});
        RecordingWindowManager &wm = recorder(*context);
        qint64 now = 1'000'000;
        // The clock is replaced by a variable, so the gaps between clicks are exact and do not
        // depend on the speed of the machine.
        window.bar->clickClock = [&now] { return now; };
        auto clickAt = [&](qint64 ms) {
            now = ms;
            QCoro::waitFor(window.bar->onBarClick());
        };
        wm.calls.clear();
        // The first two clicks are 200 ms apart and maximise. The third comes 100 ms after the
        // second and pairs with it, which restores the window. The fourth is 9.7 seconds later and
        // stands alone, so the totals are one "maximize" and one "unmaximize".
        clickAt(1'000'000);
        QVERIFY(!wm.isMaximized());
        clickAt(1'000'200);
        QVERIFY(wm.isMaximized());
        // The window's own state has to follow the manager, since other parts of the window read
        // it from there.
        QVERIFY(context->stateGlobal().maximized.value());
        clickAt(1'000'300);
        QVERIFY(!wm.isMaximized());
        QVERIFY(!context->stateGlobal().maximized.value());
        clickAt(1'010'000);
        QCOMPARE(wm.calls.count("maximize"), 1);
        QCOMPARE(wm.calls.count("unmaximize"), 1);
    }

    void doubleClickNotAttached()
    {
        auto context = startedWindow();
        RecordingWindowManager &wm = recorder(*context);
        // Both clicks land 5 pixels from the right end of the gesture area, away from the tabs at
        // its left. A failed QVERIFY here ends the lambda and not the test.
        auto pressTwice = [](DesktopTab *bar) {
            QWidget *gesture = bar->findChild<QWidget *>("tabBarGestureArea");
            QVERIFY(gesture);
            QTest::mouseClick(gesture, Qt::LeftButton, {}, QPoint(gesture->width() - 5, 5));
            QTest::mouseClick(gesture, Qt::LeftButton, {}, QPoint(gesture->width() - 5, 5));
        };
        {
            DesktopTab::Options options;
            // First case: a window that offers no maximising does not react to the double click
            // either.
            options.showMaximize = false;
            BarWindow cm(*context, DesktopTabType::cm, {"1"}, std::move(options));
            wm.calls.clear();
            pressTwice(cm.bar);
            QVERIFY(wm.calls.filter("maximize").isEmpty());
        }
        // Second case: an incoming-only main window ignores the double click while it has its home
        // tab alone. With a second tab the same two clicks maximise it once.
        QVERIFY(standin::overrideScenario("flags.incomingOnly", true));
        DesktopTabPage page(*context);
        context->setRootWidget(&page);
        page.show();
        wm.calls.clear();
        pressTwice(&page.tab());
        QVERIFY(wm.calls.filter("maximize").isEmpty());
        page.tabController().add(tab("Settings"));
        pressTwice(&page.tab());
        QCOMPARE(wm.calls.count("maximize"), 1);
    }

    // The settings button is a stop of the keyboard's Tab chain, and Space presses it.
    void settingsButtonByKeyboard()
    {
        auto context = startedWindow();
        DesktopTabPage page(*context);
        context->setRootWidget(&page);
        page.resize(800, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QWidget *settings = page.findChild<QWidget *>(QStringLiteral("settingsButton"));
        QVERIFY(settings);
        // At most 30 presses of Tab, so a button missing from the chain leads to a failed
        // comparison and not to an endless loop.
        for (int i = 0; i < 30 && QApplication::focusWidget() != settings; ++i)
            QTest::keyClick(page.windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), settings);
        QCOMPARE(page.tabController().length(), 1);
        QTest::keyClick(page.windowHandle(), Qt::Key_Space);
        // The count going from the home tab alone to two shows that Space opened the settings.
        QTRY_COMPARE(page.tabController().length(), 2);
        context->setRootWidget(nullptr);
    }

    // Under the window's theme, the unselected caption is drawn in the unselected colour and
    // the selected one in the selected colour.
    void captionsInTheirColours()
    {
        auto context = startedWindow();
        BarWindow window(*context, DesktopTabType::remoteScreen, {"111111111", "222222222"});
        // The colours are compared with the window's theme, so the theme has to be applied to the
        // widgets before the captions are drawn.
        context->theme().applyTo(window.root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window.root.get()));
        QCOMPARE(window.controller->state().selected, 1);
        const TabbarTheme &colours = context->theme().tabbar();
        const QList<QWidget *> tabs = window.bar->strip()->tabViews();
        QCOMPARE(tabs.size(), 2);
        // The caption is grabbed by itself, so nothing else of the tab, such as the close mark,
        // can be taken for its ink.
        auto inkOf = [](QWidget *tab) {
            auto *caption = tab->findChild<QLabel *>(QStringLiteral("tabCaption"));
            const QImage picture = caption->grab().toImage();
            return drawnColours(picture, picture.rect()).ink;
        };
        const QColor unselected = inkOf(tabs.at(0));
        const QColor selected = inkOf(tabs.at(1));
        // A contrast ratio of 1 means equal brightness. The small allowance up to 1.2 is for the
        // softened edges of drawn text.
        QVERIFY2(contrastRatio(unselected, colours.unSelectedTextColor) < 1.2,
                 qPrintable(unselected.name()));
        QVERIFY2(contrastRatio(selected, colours.selectedTextColor) < 1.2,
                 qPrintable(selected.name()));
    }

    // A click on the tab bar whose core read fails: the program goes on and one line says
    // why. A tab clicked is selected all the same and its page told, as a click asks; a
    // double click on the title bar leaves the window as it was.
    void clickCallFails_data()
    {
        QTest::addColumn<bool>("onTab");
        // The operation is kept as an int in the table and turned back into an Op when the failure
        // is injected.
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("leadIn");
        // Only the start of the log line is fixed; the text after the colon comes from the
        // failure.
        QTest::newRow("tab: incoming-only flag")
            << true << int(kv::ops::Op::isIncomingOnly) << "Failed to jumpTo: ";
        QTest::newRow("tab: outgoing-only flag")
            << true << int(kv::ops::Op::isOutgoingOnly) << "Failed to jumpTo: ";
        QTest::newRow("title bar: double click")
            << false << int(kv::ops::Op::isIncomingOnly) << "Failed to read the window's kind: ";
    }
    void clickCallFails()
    {
        QFETCH(bool, onTab);
        QFETCH(int, op);
        QFETCH(QString, leadIn);
        auto context = startedWindow();
        RecordingWindowManager &wm = recorder(*context);
        BarWindow window(*context, DesktopTabType::remoteScreen, {"111111111", "222222222"});
        QCOMPARE(window.controller->state().selected, 1);
        QStringList told;
        window.controller->onSelected = [&told](const QString &key) { told << key; };
        QWidget *gesture = window.bar->findChild<QWidget *>("tabBarGestureArea");
        QVERIFY(gesture);
        const QPoint free(gesture->width() - 5, 5);
        // The first click is made while the core still answers, so just the second, which
        // completes the double click, meets the failure. Otherwise the single log line expected
        // below could not be tied to it.
        if (!onTab) // the first click of a double click
            QTest::mouseClick(gesture, Qt::LeftButton, {}, free);
        wm.calls.clear();
        // Set up before the failure is injected, so that it is cleared also when a check returns
        // early.
        const auto cleared = qScopeGuard([] { standin::clearFailures(); });
        DebugLogCapture log;
        standin::injectFailure(kv::ops::Op(op), QStringLiteral("error"));
        if (onTab)
            QTest::mouseClick(window.bar->strip()->tabViews().value(0), Qt::LeftButton);
        else
            QTest::mouseClick(gesture, Qt::LeftButton, {}, free);
        standinfixture::settleCore();
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(leadIn), qPrintable(log.lines().first()));
        // The click on the first tab moves the selection from 1 to 0 in spite of the failure; the
        // title bar's click leaves it at 1.
        QCOMPARE(window.controller->state().selected, onTab ? 0 : 1);
        QCOMPARE(told, onTab ? QStringList{"111111111"} : QStringList());
        QVERIFY(wm.calls.filter("maximize").isEmpty());
    }

    // With the build flags unreadable, a new tab is still selected and a removal still
    // moves the selection onto a tab that remains and reports the removed one.
    void flagsUnreadableKeepTheSelectionSound()
    {
        auto context = startedWindow();
        DesktopTabController controller(*context, DesktopTabType::remoteScreen);
        QStringList removed;
        // Index and key are joined into one string, so "1 b" checks both at once.
        controller.onRemoved = [&removed](int index, const QString &key) {
            removed << QStringLiteral("%1 %2").arg(index).arg(key);
        };
        const auto cleared = qScopeGuard([] { standin::clearFailures(); });
        DebugLogCapture log;
        // The failure stays in force until it is cleared, so both adds and the removal run into
        // it. That makes the three log lines counted at the end.
        standin::injectFailure(kv::ops::Op::isIncomingOnly, QStringLiteral("error"));
        controller.add(tab("a"));
        controller.add(tab("b"));
        QCOMPARE(controller.length(), 2);
        QCOMPARE(controller.state().selected, 1);
        controller.remove(1);
        // The removed tab was the selected one and the last, so the selection steps back to the
        // tab that remains.
        QCOMPARE(controller.state().selected, 0);
        QCOMPARE(removed, QStringList{"1 b"});
        QCOMPARE(log.lines().size(), 3);
        for (const QString &line : log.lines())
            QVERIFY2(line.startsWith("Failed to jumpTo: "), qPrintable(line));
    }

    // Closing a session window empties its tabs, hides it and tells the main window
    // "hide" with its id; a page that refuses keeps everything.
    void sessionWindowClose()
    {
        auto context = startedWindow(7);
        MultiWindowHost &host = MultiWindowHost::instance();
        RecordingWindowManager &wm = recorder(*context);
        QList<QPair<QString, QVariant>> toMain;
        RecordingWindowManager mainWm;
        // Id 0 is the main window. Its handler notes what it is told, which is how the test sees
        // the session window's "hide".
        host.registerWindow(0, &mainWm,
                            [&](int, QString method, QVariant arg) -> QCoro::Task<QVariant> {
                                toMain.append({method, arg});
                                co_return QVariant();
                            });
        host.registerWindow(
            7, &wm, [](int, QString, QVariant) -> QCoro::Task<QVariant> { co_return QVariant(); });
        wm.show();
        wm.setPreventClose(true);
        bool allow = false;
        DesktopTab::Options options;
        // The answer is read from allow at each request, so the same bar refuses the first close
        // and agrees to the second.
        options.onWindowCloseButton = [&allow]() -> QCoro::Task<std::optional<bool>> {
            co_return allow;
        };
        BarWindow window(*context, DesktopTabType::remoteScreen, {"111", "222"},
                         std::move(options));
        wm.requestClose();
        // The close flow is given a chance to run before the checks. Without this the tabs would
        // still be there simply because nothing had happened yet.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(window.controller->length(), 2);
        QVERIFY(wm.isVisible());
        QVERIFY(std::none_of(toMain.cbegin(), toMain.cend(),
                             [](const auto &call) { return call.first == u"hide"; }));

        allow = true;
        DebugLogCapture log;
        wm.requestClose();
        // Other reports of the window (its "show") may reach the main window too.
        auto hides = [&toMain] {
            QList<QVariant> found;
            for (const auto &[method, argument] : toMain)
                if (method == u"hide")
                    found << argument;
            return found;
        };
        // The close flow's "hide" and the window's own hide report may both arrive.
        QTRY_VERIFY(!hides().isEmpty());
        // However many reports arrive, each must carry the id of this window and nothing more.
        for (const QVariant &hide : hides())
            QCOMPARE(hide.toMap(), (QVariantMap{{"id", 7}}));
        QCOMPARE(window.controller->length(), 0);
        QVERIFY(!wm.isVisible());
        QVERIFY(log.contains("close not empty multiwindow from taskbar"));
    }

    // In full screen the window leaves it first and hides 700 ms after the poll saw it out.
    void sessionWindowCloseInFullScreen()
    {
        auto context = startedWindow(8);
        MultiWindowHost &host = MultiWindowHost::instance();
        RecordingWindowManager &wm = recorder(*context);
        RecordingWindowManager mainWm;
        int hides = 0;
        // Adding the comparison counts the "hide" calls, as true adds 1; other methods leave the
        // number alone.
        host.registerWindow(0, &mainWm,
                            [&](int, QString method, QVariant) -> QCoro::Task<QVariant> {
                                hides += method == u"hide";
                                co_return QVariant();
                            });
        host.registerWindow(
            8, &wm, [](int, QString, QVariant) -> QCoro::Task<QVariant> { co_return QVariant(); });
        wm.show();
        wm.setFullScreen(true);
        // Full screen is recorded in the manager and in the window's state, so both are set here
        // and both are checked after the close.
        context->stateGlobal().setFullscreen(true, false);
        BarWindow window(*context, DesktopTabType::remoteScreen, {"111"});
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(window.bar->onWindowClose());
        QVERIFY(!wm.isFullScreen());
        QVERIFY(!context->stateGlobal().fullscreen.value());
        // The close task is over once full screen has been left, yet the window is still visible:
        // the hiding comes later by itself, so whoever waits for onWindowClose() cannot take the
        // window for hidden.
        QVERIFY(wm.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(hides, 1, 3000);
        // Measured from before the close, so the 700 ms are a lower limit; the time spent leaving
        // full screen comes on top.
        QVERIFY(clock.elapsed() >= 700);
        QVERIFY(!wm.isVisible());
        QCOMPARE(window.controller->length(), 0);
    }

    // The main window hides, after leaving the shown windows.
    void mainWindowClose()
    {
        auto context = startedWindow();
        RecordingWindowManager &wm = recorder(*context);
        // The watcher is a coroutine that does nothing, because the test reads the list of active
        // windows directly.
        context->multiWindowManager().watchActiveWindows([]() -> QCoro::Task<> { co_return; });
        RecordingWindowManager sessionWm;
        MultiWindowHost::instance().registerWindow(
            3, &sessionWm, [](int, QString, QVariant) -> QCoro::Task<QVariant> { co_return {}; });
        // Both the main window and session window 3 count as shown. After the close 3 alone may
        // remain in the list.
        QCoro::waitFor(context->multiWindowManager().registerActiveWindow(0));
        QCoro::waitFor(context->multiWindowManager().registerActiveWindow(3));
        wm.show();
        wm.setPreventClose(true);
        BarWindow window(*context, DesktopTabType::main, {"Home"});
        wm.requestClose();
        QTRY_VERIFY(!wm.isVisible());
        QCOMPARE(context->multiWindowManager().activeWindowIds(), QList<int>{3});
        // Unlike a session window, the main window keeps its tab when it hides.
        QCOMPARE(window.controller->length(), 1);
        // sessionWm is local to this test, so the host must drop its entry before the function
        // ends.
        MultiWindowHost::instance().unregisterWindow(3);
    }

    // Cancel answers false and stores nothing; OK with the box unchecked stores "N".
    void closeConfirmDialogStoresChoice()
    {
        auto context = startedWindow();
        QWidget root;
        root.resize(800, 600);
        root.show();
        context->setRootWidget(&root);
        const QString key = QStringLiteral("enable-confirm-closing-tabs");
        auto dialog = [&root]() -> CustomAlertDialog * {
            for (auto *d : root.findChildren<CustomAlertDialog *>())
                if (d->isVisible())
                    return d;
            return nullptr;
        };
        // Gives null while no dialog is visible, so waiting for a button also waits for its
        // dialog.
        auto button = [&](const char *name) {
            return dialog() ? dialog()->findChild<QPushButton *>(name) : nullptr;
        };

        // Started and not waited for: the task ends only when a button is pressed, which happens
        // below.
        auto cancelled = startTask(closeConfirmDialog(*context));
        QTRY_VERIFY(button("cancel"));
        QVERIFY(dialog()->findChild<QCheckBox *>("closeConfirmBox")->isChecked());
        button("cancel")->click();
        QTRY_VERIFY(cancelled->done);
        QCOMPARE(*cancelled->value, false);
        // An empty string means that nothing was stored, although the box was checked when the
        // dialog was cancelled.
        QCOMPARE(context->bind().mainGetLocalOption(key), QString());

        // The old dialog must be out of sight first, or the search below could find its buttons in
        // place of the new dialog's.
        QTRY_VERIFY(!dialog());
        auto confirmed = startTask(closeConfirmDialog(*context));
        QTRY_VERIFY(button("ok"));
        // The box starts checked, so one click unchecks it, and OK then stores "N".
        dialog()->findChild<QCheckBox *>("closeConfirmBox")->click();
        button("ok")->click();
        QTRY_VERIFY(confirmed->done);
        QCOMPARE(*confirmed->value, true);
        QCOMPARE(context->bind().mainGetLocalOption(key), QStringLiteral("N"));
        QVERIFY(!mainGetLocalBoolOptionSync(*context, key));

        // A choice the core cannot store is logged; the tabs close all the same.
        QTRY_VERIFY(!dialog());
        // The failure touches the storing alone. The answer must still be true, so the user's wish
        // to close does not depend on the option being saved.
        standin::injectFailure(kv::ops::Op::mainSetLocalOption, QStringLiteral("error"));
        auto cleared = qScopeGuard([] { standin::clearFailures(); });
        DebugLogCapture log;
        auto unstored = startTask(closeConfirmDialog(*context));
        QTRY_VERIFY(button("ok"));
        button("ok")->click();
        QTRY_VERIFY(unstored->done);
        QCOMPARE(*unstored->value, true);
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to store the close confirmation: ")));
        QTRY_VERIFY(!dialog());
        // root is destroyed before the context, which was declared first, so the pointer to it is
        // taken back.
        context->setRootWidget(nullptr);
    }

    // --- Main window tab page ---

    void settingsTabOpensOnce()
    {
        auto context = startedWindow();
        DesktopTabPage page(*context);
        context->setRootWidget(&page);
        page.resize(640, 400);
        page.show();
        DesktopTabController &controller = page.tabController();
        QCOMPARE(keysOf(controller), QStringList{"Home"});
        QCOMPARE(page.tab().strip()->tabViews().size(), 0);
        QCOMPARE(findTabController(*context), &controller);
        QVERIFY(isInHomePage(*context));
        auto *settings = page.findChild<ActionIcon *>("settingsButton");
        QVERIFY(settings && settings->isVisible());
        QTest::mouseClick(settings, Qt::LeftButton);
        // The page is remembered before the second click; finding the same widget afterwards shows
        // that the settings page was not built again.
        QWidget *settingsPage = controller.widget("Settings");
        QTest::mouseClick(settings, Qt::LeftButton);
        QCOMPARE(keysOf(controller), (QStringList{"Home", "Settings"}));
        QCOMPARE(controller.widget("Settings"), settingsPage);
        QCOMPARE(controller.state().selected, 1);
        QVERIFY(!isInHomePage(*context));
        QTRY_COMPARE(page.tab().currentPage(), settingsPage);
        // With the settings open the strip shows the home tab too, so it goes from 0 views to 2.
        QCOMPARE(page.tab().strip()->tabViews().size(), 2);

        controller.closeBy(QStringLiteral("Settings"));
        QCOMPARE(keysOf(controller), QStringList{"Home"});
        QVERIFY(isInHomePage(*context));
        // Called twice on purpose: the value afterwards is still 1, so a repeated init neither
        // counts up nor fails.
        RemoteCountState::init(context->registry());
        RemoteCountState::init(context->registry());
        QCOMPARE(RemoteCountState::find(context->registry()).value(), 1);
        context->setRootWidget(nullptr);
    }

    // An incoming-only build hides the settings button and sizes the window per tab.
    void incomingOnlyResizesPerTab()
    {
        auto context = startedWindow();
        // Set before the page is made, because the page already lacks the settings button right
        // after its construction.
        QVERIFY(standin::overrideScenario("flags.incomingOnly", true));
        RecordingWindowManager &wm = recorder(*context);
        DesktopTabPage page(*context);
        QVERIFY(!page.findChild<ActionIcon *>("settingsButton"));
        // Calls made while the page was built are dropped, so the list below starts with the
        // change for the settings tab.
        wm.calls.clear();
        // The call is given the context alone and finds the page's controller through it.
        DesktopSettingPage::onAddSetting(*context);
        QCOMPARE(wm.calls, (QStringList{"setSize 768x600", "setResizable 1"}));
        page.tabController().closeBy(QStringLiteral("Settings"));
        // mid(2) skips the two calls already checked. Back on the home tab the window returns to
        // its small size and cannot be resized.
        QCOMPARE(wm.calls.mid(2), (QStringList{"setSize 282x338", "setResizable 0"}));
    }

    void onAddSettingWithoutController()
    {
        auto context = startedWindow();
        DebugLogCapture log;
        // With no tab controller in the window the request is logged and nothing else is expected
        // of it.
        DesktopSettingPage::onAddSetting(*context);
        QVERIFY(log.contains("no DesktopTabController registered in this window"));
    }

    // --- Popup menu and entries ---

    void menuPosition_data()
    {
        // At x = 795 the menu would end at 895, past 800, so it moves to 800 - 100 = 700. Near the
        // bottom 590 + 200 passes 600, which gives 400. From right to left the menu's right edge
        // meets the anchor's: 300 + 50 - 100 = 250.
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<QPoint>("expected");
        // Overlay 800 x 600, menu 100 x 200.
        QTest::newRow("fits") << QRect(50, 40, 10, 10) << false << QPoint(50, 40);
        QTest::newRow("near the right edge") << QRect(795, 40, 1, 1) << false << QPoint(700, 40);
        QTest::newRow("right to left") << QRect(300, 40, 50, 10) << true << QPoint(250, 40);
        QTest::newRow("near the bottom") << QRect(50, 590, 10, 10) << false << QPoint(50, 400);
    }
    void menuPosition()
    {
        QFETCH(QRect, anchor);
        QFETCH(bool, rtl);
        QFETCH(QPoint, expected);
        QCOMPARE(popupMenuPosition(QSize(800, 600), anchor, QSize(100, 200),
                                   rtl ? Qt::RightToLeft : Qt::LeftToRight),
                 expected);
    }

    // The menu takes its widest item's width, with no minimum and no maximum.
    void menuNaturalWidth()
    {
        for (int width : {60, 500}) {
            auto item = std::make_shared<PopupMenuItem>();
            // Without padding the row is exactly as wide as its child, so 60 and 500 can be
            // compared directly.
            item->padding = QMargins();
            item->child = [width](QWidget *parent) {
                auto *w = new QWidget(parent);
                w->setFixedSize(width, 20);
                return w;
            };
            PopupMenu menu({item});
            menu.show();
            // The two pixels allow for the menu's own edge; the row itself must match exactly. Row
            // sizes are known only after layout, so those are polled.
            QVERIFY(std::abs(menu.width() - width) <= 2);
            QTRY_COMPARE(menu.itemSizes().value(0).value_or(QSize()).width(), width);
        }
    }

    // The menu's card lies where the anchor puts it and casts a shadow, deeper below it;
    // past the shadow its window is see-through. In a light and a dark window.
    void menuCastsShadow_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::newRow("light") << QColor(Qt::white);
        QTest::newRow("dark") << QColor(0x30, 0x30, 0x30);
    }
    void menuCastsShadow()
    {
        QFETCH(QColor, base);
        QWidget window;
        QPalette palette = window.palette();
        palette.setColor(QPalette::Base, base);
        window.setPalette(palette);
        window.resize(400, 300);
        window.show();
        // The task ends when the menu closes, so it is started here and checked at the end.
        auto shown = startTask(showMenu(&window, {entry("Entry")}, QRect(40, 30, 1, 1)));
        QWidget *popup = openPopupMenu();
        QVERIFY(popup && popup->isVisible());
        // The popup window is larger than the card, since the shadow needs room around it.
        const QRect card = popup->findChild<PopupMenu *>()->geometry();
        // The anchor fixes the corner of the card and not that of the popup window, which begins
        // further out.
        QCOMPARE(popup->mapToGlobal(card.topLeft()), window.mapToGlobal(QPoint(40, 30)));
        // This format keeps the alpha channel, which the checks of the shadow and of the
        // see-through corner read.
        const QImage shot = popup->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int x = card.center().x();
        // Three pixels below the card and two above it. The lower point must be dark and clearly
        // opaque, the upper one more transparent, which gives the shadow its downward lean.
        const QColor below = viewPixel(shot, QPoint(x, card.bottom() + 3));
        const QColor above = viewPixel(shot, QPoint(x, card.top() - 2));
        QVERIFY2(below.alpha() >= 40 && below.lightness() < 40,
                 qPrintable(QStringLiteral("%1 %2").arg(below.alpha()).arg(below.lightness())));
        QVERIFY2(above.alpha() < below.alpha(),
                 qPrintable(QStringLiteral("%1 %2").arg(above.alpha()).arg(below.alpha())));
        QCOMPARE(viewPixel(shot, QPoint(0, 0)).alpha(), 0);
        QCOMPARE(viewPixel(shot, QPoint(x, card.top() + 3)).rgb(), base.rgb());
        popup->close();
        QTRY_VERIFY(shown->done);
    }

    // A press in the shadow's see-through margin is a press outside the menu: the menu
    // closes and the press goes on to the widget under it.
    void menuShadowMarginIsOutside()
    {
        // A window that records where it is pressed, in screen coordinates, so that the place can
        // be compared with the point pressed on the popup.
        struct Target : QWidget {
            QList<QPoint> presses;
            void mousePressEvent(QMouseEvent *event) override
            {
                presses << event->globalPosition().toPoint();
            }
        } window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto shown = startTask(showMenu(&window, {entry("Entry")}, QRect(40, 30, 1, 1)));
        QWidget *popup = openPopupMenu();
        QVERIFY(popup && popup->isVisible());
        const QRect card = popup->findChild<PopupMenu *>()->geometry();
        // Four pixels below the card: still inside the popup window, but no longer on the menu.
        // The next line makes sure of both.
        const QPoint margin(card.center().x(), card.bottom() + 4);
        QVERIFY(popup->rect().contains(margin) && !card.contains(margin));
        const QPoint global = popup->mapToGlobal(margin);
        QTest::mousePress(popup->windowHandle(), Qt::LeftButton, {}, margin);
        QTRY_VERIFY(shown->done);
        // Exactly one press, at the same point on the screen: the press is neither lost nor
        // delivered twice.
        QTRY_COMPARE(window.presses, QList<QPoint>{global});
        // The button is let go over the window, so that no pressed button is carried into the next
        // test.
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {},
                            window.mapFromGlobal(global));
    }

    // An item's action runs while the menu is still open; then the menu is gone.
    void menuItemRunsBeforeClose()
    {
        QWidget window;
        window.resize(400, 300);
        window.show();
        bool wasOpen = false;
        auto item = std::make_shared<PopupMenuItem>();
        // The action looks at the menu itself, which records whether it was still on screen at the
        // moment of the call.
        item->onTap = [&] { wasOpen = openPopupMenu() && openPopupMenu()->isVisible(); };
        item->child = [](QWidget *parent) { return new QLabel("Entry", parent); };
        auto shown = startTask(showMenu(&window, {item}, QRect(10, 10, 1, 1)));
        QWidget *popup = openPopupMenu();
        QVERIFY(popup && popup->isVisible());
        auto *row = popup->findChild<PopupMenu *>()->findChildren<QWidget *>().value(0);
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
        // Checked without turning the event loop, so the action must run within the click. The
        // closing may take longer and is waited for.
        QVERIFY(wasOpen);
        QTRY_VERIFY(shown->done);
        QVERIFY(!openPopupMenu());
    }

    // A fixed-width menu cuts a label longer than its row with a drawn ellipsis: a switch's
    // before its box, a button's before the row's end.
    void fixedWidthMenuCutsLongLabels()
    {
        QWidget context;
        // The third value is the fixed width that makes the labels too long. Without one, a menu
        // grows to its widest item.
        MenuConfig fixed{20, 3, 160, QColor(0xFF0071FF)};
        auto button = std::make_shared<MenuEntryButton>(
            MenuEntryButton::label("Verbindung in neuer Registerkarte öffnen"), [] {});
        auto sw = MenuEntrySwitch::create(
            "Nach Sitzungsende sperren", []() -> QCoro::Task<bool> { co_return false; },
            [](bool) -> QCoro::Task<> { co_return; });
        MenuEntries entries{button, sw};
        PopupMenu menu(buildMenuEntries(entries, &context, fixed));
        menu.show();
        QTRY_VERIFY(menu.findChild<QCheckBox *>() && menu.findChildren<QLabel *>().size() == 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QImage picture = menu.grab().toImage();
        // The one loop serves both entries: the row with a check box is the switch and the row
        // without is the button.
        for (QLabel *label : menu.findChildren<QLabel *>()) {
            QWidget *row = label->parentWidget();
            const QRect area(row->mapTo(&menu, QPoint(0, 0)), row->size());
            QCheckBox *box = row->findChild<QCheckBox *>();
            // The text's room ends one pixel left of the check box, or at the right edge of the
            // row where there is none.
            const int end = box ? box->mapTo(&menu, QPoint(0, 0)).x() - 1 : area.right();
            // The picture holds the screen's pixels.
            const Ink ink =
                textInk(picture, pictureArea(picture, area.adjusted(0, 0, end - area.right(), 0)));
            // The ink must stop two pixels short of the end. It is measured in picture pixels, so
            // the limit is scaled: with an end of 140 and a ratio of 2, the ink has to stay below
            // 276.
            QVERIFY2(ink.ellipsis, qPrintable(label->text()));
            QVERIFY2(ink.right < (end - 2) * picture.devicePixelRatio(),
                     qPrintable(QStringLiteral("%1: ink to %2 of %3")
                                    .arg(label->text())
                                    .arg(ink.right)
                                    .arg(end)));
        }
    }

    void menuEntries()
    {
        QWidget context;
        // The second value is the divider's height and the third the fixed width, as the sizes
        // checked below show: 12 with a free width in the first menu, 3 and 200 in the second.
        MenuConfig tabMenu{20, 12, std::nullopt, QColor(0xFF2C8CFF)};
        MenuConfig fileMenu{20, 3, 200, QColor(0xFF0071FF)};
        int ran = 0, dismissed = 0;
        auto button =
            std::make_shared<MenuEntryButton>(MenuEntryButton::label("Entry"), [&] { ++ran; });
        button->dismissCallback = [&] { ++dismissed; };
        // The getter reads this value and the setter below ignores its argument, so the test alone
        // decides what the switch finds when it reads back.
        auto stored = std::make_shared<bool>(false);
        auto sw = MenuEntrySwitch::create(
            "Switch", [stored]() -> QCoro::Task<bool> { co_return *stored; },
            [](bool) -> QCoro::Task<> { co_return; }); // stores nothing
        MenuEntries entries{button, std::make_shared<MenuEntryDivider>(), sw};

        // Both menus are built from the same entries, so a difference in size can come only from
        // the configuration.
        PopupMenu tab(buildMenuEntries(entries, &context, tabMenu));
        tab.show();
        QTRY_COMPARE(tab.itemSizes().value(1).value_or(QSize()).height(), 12);
        PopupMenu file(buildMenuEntries(entries, &context, fileMenu));
        file.show();
        QTRY_COMPARE(file.itemSizes().value(1).value_or(QSize()).height(), 3);
        QCOMPARE(file.itemSizes().value(2).value_or(QSize()).width(), 200);

        // Enabled by default; disabling draws the label in the theme's disabled text colour
        // (readable at 3:1) and stops taps, without a rebuild.
        auto *label = tab.findChild<QLabel *>();
        QVERIFY(label);
        QWidget *row = label->parentWidget();
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(ran, 1);
        QCOMPARE(dismissed, 0); // not dismissOnClicked: the menu stays
        // Kept for comparison, to show that disabling really changes the picture.
        const QImage enabled = row->grab().toImage();
        *button->enabled = false;
        // The label is looked up again in the same row, so the check does not rest on the earlier
        // pointer; the wait then makes sure that it has its place before the row is grabbed.
        label = row->findChild<QLabel *>();
        QTRY_VERIFY(row->rect().contains(QRect(label->mapTo(row, QPoint(0, 0)), label->size())));
        const QImage disabled = row->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(disabled != enabled.convertToFormat(QImage::Format_RGB32));
        const auto [ground, ink] =
            drawnColours(disabled, QRect(label->mapTo(row, QPoint(0, 0)), label->size()));
        // The theme's colour may be partly transparent, so it is first laid over the background
        // actually drawn. The tolerance of 2 per channel covers rounding.
        const QColor expected = blendOver(themeOf(&context).disabledText, ground);
        QVERIFY2(std::abs(ink.red() - expected.red()) <= 2 &&
                     std::abs(ink.green() - expected.green()) <= 2 &&
                     std::abs(ink.blue() - expected.blue()) <= 2,
                 qPrintable(ink.name() + u' ' + expected.name()));
        QVERIFY(contrastRatio(ink, ground) >= 3.0);
        // The same click as before, now on the disabled entry: the count must stay at 1.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(ran, 1);

        // A switch whose setter stores nothing stays as it was.
        auto *box = tab.findChild<QCheckBox *>();
        QVERIFY(box && !box->isChecked());
        // The click asks for true, but the stored value read back is still false, so the box
        // returns to unchecked. The box shows what is stored and not what was asked.
        box->click();
        QCoreApplication::processEvents();
        QVERIFY(!box->isChecked());
        QVERIFY(!sw->curOption().value());
        *stored = true;
        // Now the stored value is true, so the same request leaves the box checked, although the
        // setter still does nothing.
        QCoro::waitFor(sw->setOption(true));
        QVERIFY(box->isChecked());

        // A switch whose core calls fail logs both failures and keeps its value.
        DebugLogCapture log;
        auto failing = MenuEntrySwitch::create(
            "Failing",
            []() -> QCoro::Task<bool> {
                // The co_return after the throw is not reached, yet it is needed: it makes the
                // lambda a coroutine, so the exception ends up in the task and is not thrown at
                // the caller.
                throw std::runtime_error("no answer");
                co_return false;
            },
            [](bool) -> QCoro::Task<> {
                throw std::runtime_error("not stored");
                co_return;
            });
        // The switch reads its value when it is created, so the first failure is logged before any
        // menu shows it.
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to read a menu switch: no answer")));
        PopupMenu failingMenu(buildMenuEntries(MenuEntries{failing}, &context, tabMenu));
        failingMenu.show();
        auto *failingBox = failingMenu.findChild<QCheckBox *>();
        QVERIFY(failingBox);
        failingBox->click();
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to set a menu switch: not stored")));
        // The failed set must not leave the box checked by the click itself.
        QVERIFY(!failingBox->isChecked());
    }

    // --- Small controls ---

    void typeAhead_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<int>>("gapsMs");
        QTest::addColumn<QStringList>("expected"); // action:buffer
        QTest::newRow("extends") << QStringList{"a", "b"} << QList<int>{0, 100}
                                 << QStringList{"search:a", "search:ab"};
        // The second "a" repeats a buffer that holds just "a", so it asks for the next match and
        // the buffer does not become "aa". The "b" comes 1600 ms later, when the buffer has run
        // out, and starts a new search.
        QTest::newRow("repeat is next") << QStringList{"a", "a", "b"} << QList<int>{0, 100, 1600}
                                        << QStringList{"search:a", "next:a", "search:b"};
        // A repeated letter means "next" only while the buffer is that single letter. After "ab"
        // another "b" extends the search to "abb".
        QTest::newRow("whole buffer") << QStringList{"a", "b", "b"} << QList<int>{0, 10, 10}
                                      << QStringList{"search:a", "search:ab", "search:abb"};
        // Keys are lowered before they are compared, so "A" followed by "a" counts as a repeat.
        QTest::newRow("lower case")
            << QStringList{"A", "a"} << QList<int>{0, 10} << QStringList{"search:a", "next:a"};
    }
    void typeAhead()
    {
        QFETCH(QStringList, keys);
        QFETCH(QList<int>, gapsMs);
        QFETCH(QStringList, expected);
        QDateTime now = QDateTime::fromMSecsSinceEpoch(1'000'000);
        // The buffer reads its time from now, which the loop moves on by each gap, so no real
        // waiting is needed.
        TimeoutStringBuffer buffer([&now] { return now; });
        now = now.addMSecs(2000); // the first key comes long after the buffer was made
        QStringList got;
        for (int i = 0; i < keys.size(); ++i) {
            now = now.addMSecs(gapsMs[i]);
            const ListSearchAction action = buffer.input(keys[i]);
            // The buffer is read after the key went in, so each entry holds the action together
            // with the text it applies to.
            got << (action == ListSearchAction::next ? "next:" : "search:") + buffer.buffer();
        }
        QCOMPARE(got, expected);
    }

    void listSearchListener()
    {
        TimeoutStringBuffer buffer;
        QStringList searched, next;
        // The callback for the next match comes before the one for a search; swapping them would
        // compile, since both take a string.
        ListSearchActionListener listener(
            buffer, new QLabel("list"), [&](const QString &t) { next << t; },
            [&](const QString &t) { searched << t; });
        QTest::keyClick(&listener, Qt::Key_X, Qt::NoModifier);
        QTest::keyClick(&listener, Qt::Key_X, Qt::NoModifier);
        // The arrow key produces no text, so it calls neither callback and both lists keep their
        // single "x".
        QTest::keyClick(&listener, Qt::Key_Left, Qt::NoModifier); // no character
        QCOMPARE(searched, QStringList{"x"});
        QCOMPARE(next, QStringList{"x"});
    }

    void fixedWidthButtonShrinks()
    {
        auto context = startedWindow();
        // The two buttons differ only in their captions, so a difference in font size comes from
        // the length of the text.
        FixedWidthButton shortCaption(*context, {}, "Install");
        FixedWidthButton longCaption(*context, {}, "Install the service for every user of it");
        QCOMPARE(shortCaption.width(), 150);
        // The largest size of the type scale up to 20 px.
        QCOMPARE(shortCaption.fittedFontSize(), textRolePixelSize(TextRole::titleLarge));
        // The long caption does not fit at the larger sizes, so its font goes down to 12.
        QCOMPARE(longCaption.fittedFontSize(), 12);
    }

    void refreshWrapperOfWithoutOne()
    {
        auto context = startedWindow();
        DebugLogCapture log;
        // Without a wrapper in the window the lookup gives null and a log line, so callers have to
        // be ready for null.
        QVERIFY(!RefreshWrapper::of(*context));
        QVERIFY(log.contains("RefreshWrapperState not exists in this context"));
    }

    // A language change makes anew only the texts the window made: a translation, and a
    // composed text piece by piece, its data kept. A text from elsewhere stays as it is, also
    // where it reads like one the window translates (a file name, a peer's alias).
    void retranslateMakesAnewWhatTheWindowMade()
    {
        QVERIFY(standin::overrideScenario("translations.de",
                                          QJsonObject{{"Settings", "Einstellungen"},
                                                      {"Delete", QString::fromUtf8("L\u00f6schen")},
                                                      {"Rename", "Umbenennen"},
                                                      {"Fingerprint", "Fingerabdruck"},
                                                      {"Remote Desktop", "Ferndesktop"}}));
        auto context = startedWindow();
        WindowContext &c = *context;
        // The language is stored through the core, so it is put back also when a check returns
        // early and would otherwise leave German behind.
        auto restore = qScopeGuard([&c] {
            QCoro::waitFor(c.bind().mainSetLocalOption(QStringLiteral("lang"), QString()));
        });
        // Texts from this helper are known to the window as its own translations. Those from the
        // next one are not, even where the characters are the same, and the cases below depend on
        // that difference.
        auto tr = [&c](const char *key) { return translate(c, QString::fromUtf8(key)); };
        // A text that came from elsewhere (a file list, a peer's record): its own characters.
        auto data = [](const char *text) { return QString::fromUtf8(text); };
        struct Case {
            const char *name;
            QString shown;
            QString expected;
        };
        // The shown texts are made now, in the first language; expected holds what each must
        // become after the switch to German.
        const QList<Case> cases{
            {"translated", tr("Settings"), "Einstellungen"},
            {"a translated piece and an argument",
             composeText(c, {tr("Rename"), " ", data("Delete me.txt")}),
             "Umbenennen Delete me.txt"},
            {"data that begins with a translated word", data("Delete me.txt"), "Delete me.txt"},
            {"data equal to a translated text", data("Settings"), "Settings"},
            {"before punctuation", composeText(c, {tr("Fingerprint"), ":\n", data("ab:cd")}),
             "Fingerabdruck:\nab:cd"},
            {"in brackets", composeText(c, {data("Ann"), " (", tr("Settings"), ")"}),
             "Ann (Einstellungen)"},
            {"composed of a composed text",
             composeText(c, {data("123456789"), " - ",
                             composeText(c, {tr("Remote Desktop"), " - ", data("Kalvenor")})}),
             "123456789 - Ferndesktop - Kalvenor"},
        };
        // Widgets keep the texts they were given: a label with the window's translation, a
        // label with an alias that reads the same, a button with a composed text.
        QWidget root;
        auto *translated = new QLabel(tr("Settings"), &root);
        auto *alias = new QLabel(data("Settings"), &root);
        auto *button =
            new QPushButton(composeText(c, {tr("Delete"), " ", data("Settings")}), &root);
        // A tool tip is covered too: it begins with a translated word but is data, so it must come
        // through unchanged.
        alias->setToolTip(data("Delete me.txt"));

        QCoro::waitFor(c.bind().mainSetLocalOption(QStringLiteral("lang"), QStringLiteral("de")));
        QStringList german;
        for (const Case &each : cases) {
            // The German texts are kept, because the way back at the end starts from them and not
            // from the originals.
            german << retranslateText(c, each.shown);
            QVERIFY2(german.last() == each.expected,
                     qPrintable(QStringLiteral("%1: %2").arg(each.name, german.last())));
        }
        retranslateTree(c, &root);
        QCOMPARE(translated->text(), QStringLiteral("Einstellungen"));
        QCOMPARE(alias->text(), QStringLiteral("Settings"));
        QCOMPARE(alias->toolTip(), QStringLiteral("Delete me.txt"));
        // The first piece is translated while the second, an alias that happens to read
        // "Settings", stays. Translating the finished string word by word would have changed both.
        QCOMPARE(button->text(), QString::fromUtf8("L\u00f6schen Settings"));

        // The texts made anew are the window's too: back in the first language, each reads
        // as it did.
        QCoro::waitFor(c.bind().mainSetLocalOption(QStringLiteral("lang"), QString()));
        // Each German text must lead back to exactly what was shown first, so a text made anew can
        // itself be made anew at the next change.
        for (qsizetype i = 0; i < cases.size(); ++i)
            QVERIFY2(retranslateText(c, german[i]) == cases[i].shown, cases[i].name);
        retranslateTree(c, &root);
        QCOMPARE(translated->text(), QStringLiteral("Settings"));
        QCOMPARE(button->text(), QStringLiteral("Delete Settings"));
    }

    // A language change reaches each widget of the window once, however deep it lies.
    void languageChangeReachesEachWidgetOnce()
    {
        auto context = startedWindow();
        struct Counter : QObject {
            // Counts by receiver, so a widget reached twice, once directly and once through its
            // parent, would show as 2.
            QHash<QObject *, int> seen;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::LanguageChange)
                    ++seen[watched];
                // False lets the event go on to the widget, so its usual handling still takes
                // place and any delivery that follows from it is counted as well.
                return false;
            }
        } counter;
        QWidget root;
        auto *middle = new QWidget(&root);
        auto *inner = new QFrame(middle);
        auto *deep = new QLabel(QStringLiteral("deep"), inner);
        // The list mixes a QFrame and a QLabel with plain widgets; a braced list in a range loop
        // needs one common type, hence the casts.
        for (QWidget *w :
             {&root, middle, static_cast<QWidget *>(inner), static_cast<QWidget *>(deep)})
            w->installEventFilter(&counter);
        retranslateTree(*context, &root);
        // A value of 0 would mean that a nested widget was missed, for value() gives 0 for an
        // object that is not in the hash.
        for (QWidget *w :
             {&root, middle, static_cast<QWidget *>(inner), static_cast<QWidget *>(deep)})
            QCOMPARE(counter.seen.value(w), 1);
    }
};

QTEST_MAIN(TestWindowChrome)
#include "test_window_chrome.moc"
