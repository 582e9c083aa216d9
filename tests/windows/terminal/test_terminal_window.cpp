// The terminal window against the stand-in's shells, its windows made by the host's factory
// with the real start-up: tabs over one connection, the window's keys per platform, the
// "active_session" question, restoring kept terminals and the persistence toggle of the tab
// menu over a reconnection.
#include "app/app.h"
#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/terminal/terminal.h"
#include "models/terminal/terminal_model.h"
#include "models/window/multi_window_manager.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "sim_terminal.h"
#include "standin_fixture.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/menus/popup_menu.h"
#include "windows/main/main_window_methods.h"
#include "windows/terminal/terminal_page.h"
#include "windows/terminal/terminal_shortcuts.h"
#include "windows/terminal/terminal_tab_page.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using namespace standinfixture;

namespace {

const QString kPeer = QStringLiteral("123456789");

struct Window {
    std::shared_ptr<WindowContext> context = makeWindowContext();
    std::shared_ptr<RecordingWindowManager> wm = std::make_shared<RecordingWindowManager>();
    Window() { context->setWindowManager(wm); }
};

QString screenText(Terminal &terminal)
{
    terminal.flush();
    QStringList lines;
    for (int i = 0; i < terminal.screen().lineCount(); ++i)
        lines << terminal.screen().lineText(i).trimmed();
    return lines.join(u'\n');
}

QStringList tabKeys(const TerminalTabPage &page)
{
    QStringList keys;
    for (const TabInfo &tab : page.tabController().state().tabs)
        keys << tab.key;
    return keys;
}

bool press(TerminalTabPage &page, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return page.handleKeyEvent(event);
}

} // namespace

class TestTerminalWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<Window> m_main;
    std::map<int, std::shared_ptr<Window>> m_windows;

    KalvenorMultiWindowManager &manager() { return m_main->context->multiWindowManager(); }

    TerminalTabPage *tabPage(int id)
    {
        if (!m_windows.count(id) || !m_windows.at(id)->context->rootWidget())
            return nullptr;
        return m_windows.at(id)->context->rootWidget()->findChild<TerminalTabPage *>();
    }
    TerminalModel *model(TerminalTabPage &page, int terminalId)
    {
        TerminalPage *terminal = page.page(kPeer + u'_' + QString::number(terminalId));
        return terminal ? &terminal->terminalModel() : nullptr;
    }
    bool opened(TerminalTabPage &page, int terminalId)
    {
        TerminalModel *m = model(page, terminalId);
        return m && m->isOpened();
    }
    // Opens a terminal window for the peer (a new one: the others have no tab left); answers
    // its id and tab page once terminal 1 is open.
    std::pair<int, TerminalTabPage *> openWindow()
    {
        const int id = m_windows.empty() ? 1 : m_windows.rbegin()->first + 1;
        QCoro::waitFor(manager().newTerminal(kPeer));
        if (!QTest::qWaitFor([&] { return tabPage(id) && opened(*tabPage(id), 1); }, 10000))
            return {id, nullptr};
        return {id, tabPage(id)};
    }
    QVariant call(int id, const QString &method, const QString &argument)
    {
        return QCoro::waitFor(MultiWindowHost::instance().invokeMethod(id, method, argument, 0));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path()));
        MultiWindowHost &host = MultiWindowHost::instance();
        host.setWindowFactory([this](int id, const QString &argument) {
            auto window = std::make_shared<Window>();
            m_windows[id] = window;
            runMain(window->context, {"multi_window", QString::number(id), argument});
        });
        m_main = std::make_unique<Window>();
        WindowContext &main = *m_main->context;
        main.currentDesktopType = DesktopType::main;
        QCoro::waitFor(initEnv(main, QStringLiteral("main")));
        installMainWindowMethodHandler(main);
        host.registerWindow(0, m_main->wm.get(), [&main](int from, QString m, QVariant a) {
            return main.multiWindowManager().handleMethod(from, m, a);
        });
        // Two tabs close without a question.
        QCoro::waitFor(main.bind().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"),
                                                      QStringLiteral("N")));
    }

    void cleanupTestCase()
    {
        // A closed window's last steps (saving its frame, telling the main window) still run
        // on the loop and the core's worker after it is hidden: let them end before the host
        // goes, so that no task is left suspended when the program exits.
        for (int round = 0; round < 20; ++round)
            standinfixture::settleCore();
        MultiWindowHost::instance().reset();
        MultiWindowHost::instance().setWindowFactory({});
        m_windows.clear();
        m_main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void shortcutTable_data()
    {
        QTest::addColumn<bool>("mac");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("tab");
        const int cmd = Qt::ControlModifier; // Command, as Qt reports it on macOS
        const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
        auto row = [](const char *name, bool mac, int key, int mods, TerminalShortcut role,
                      int tab = 0) {
            QTest::newRow(name) << mac << key << mods << int(role) << tab;
        };
        row("mac: Cmd+T", true, Qt::Key_T, cmd, TerminalShortcut::newTab);
        row("mac: Cmd+Shift+T is none", true, Qt::Key_T, cmd | shift, TerminalShortcut::none);
        row("mac: Cmd+W", true, Qt::Key_W, cmd, TerminalShortcut::closeTab);
        row("mac: Option+Left", true, Qt::Key_Left, alt, TerminalShortcut::previousTab);
        row("mac: Option+Right", true, Qt::Key_Right, alt, TerminalShortcut::nextTab);
        row("mac: Cmd+9", true, Qt::Key_9, cmd, TerminalShortcut::selectTab, 9);
        row("mac: keypad Cmd+1", true, Qt::Key_1, cmd | Qt::KeypadModifier,
            TerminalShortcut::selectTab, 1);
        row("linux: Ctrl+Shift+T", false, Qt::Key_T, ctrl | shift, TerminalShortcut::newTab);
        row("linux: Ctrl+Shift+W", false, Qt::Key_W, ctrl | shift, TerminalShortcut::closeTab);
        row("linux: Ctrl+W reaches the shell", false, Qt::Key_W, ctrl, TerminalShortcut::none);
        row("linux: Ctrl+T reaches the shell", false, Qt::Key_T, ctrl, TerminalShortcut::none);
        row("linux: Ctrl+1 reaches the shell", false, Qt::Key_1, ctrl, TerminalShortcut::none);
        row("linux: Alt+Left reaches the shell", false, Qt::Key_Left, alt, TerminalShortcut::none);
        row("linux: Ctrl+PageUp", false, Qt::Key_PageUp, ctrl, TerminalShortcut::previousTab);
        row("linux: Ctrl+PageDown", false, Qt::Key_PageDown, ctrl, TerminalShortcut::nextTab);
        row("linux: Alt+3", false, Qt::Key_3, alt, TerminalShortcut::selectTab, 3);
        row("linux: Alt+0 is none", false, Qt::Key_0, alt, TerminalShortcut::none);
    }

    void shortcutTable()
    {
        QFETCH(bool, mac);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, role);
        QFETCH(int, tab);
        const TerminalShortcutMatch match =
            terminalShortcut(key, Qt::KeyboardModifiers(modifiers),
                             mac ? ShortcutPlatform::mac : ShortcutPlatform::other);
        QCOMPARE(int(match.role), role);
        QCOMPARE(match.tab, tab);
    }

    // Tabs of one peer share its connection; the window's keys act only where they should,
    // and a tab closed by its key goes while the other terminal keeps running.
    void tabsAndKeys()
    {
        const auto [id, page] = openWindow();
        QVERIFY(page);
        page->shortcutPlatform = ShortcutPlatform::other;
        QCOMPARE(tabKeys(*page), QStringList{kPeer + "_1"});

        // Ctrl+W and Ctrl+C reach the shell; Ctrl+Shift+W with one tab closes nothing.
        QVERIFY(!press(*page, Qt::Key_W, Qt::ControlModifier));
        QVERIFY(!press(*page, Qt::Key_C, Qt::ControlModifier));
        QVERIFY(!press(*page, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier));
        QCOMPARE(page->tabController().length(), 1);

        QVERIFY(press(*page, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
        QCOMPARE(tabKeys(*page), (QStringList{kPeer + "_1", kPeer + "_2"}));
        QCOMPARE(page->tabController().state().selected, 1);
        // The connection is in use: the second terminal opens without waiting for the peer.
        QTRY_VERIFY_WITH_TIMEOUT(opened(*page, 2), 10000);
        QCOMPARE(page->page(kPeer + "_2")->ffi(), page->page(kPeer + "_1")->ffi());
        QVERIFY(page->page(kPeer + "_2")->ffi()->dialogManager().tags().isEmpty());

        QVERIFY(!press(*page, Qt::Key_5, Qt::AltModifier));
        QVERIFY(press(*page, Qt::Key_PageDown, Qt::ControlModifier));
        QCOMPARE(page->tabController().state().selected, 1);
        QVERIFY(press(*page, Qt::Key_1, Qt::AltModifier));
        QCOMPARE(page->tabController().state().selected, 0);
        QVERIFY(press(*page, Qt::Key_PageUp, Qt::ControlModifier));
        QCOMPARE(page->tabController().state().selected, 0);

        // The selected terminal 1's tab goes, its shell is left to the core; terminal 2 keeps
        // running.
        const qint64 seq = lastCallSeq();
        QVERIFY(press(*page, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier));
        QTRY_COMPARE_WITH_TIMEOUT(tabKeys(*page), QStringList{kPeer + "_2"}, 10000);
        QCOMPARE(callsOf(QStringLiteral("sessionCloseTerminal"), seq), 0);
        // The window is still named by its peer, not by the tab's key.
        const QString title = m_windows.at(id)->wm->currentTitle();
        QVERIFY2(title.startsWith(kPeer) && !title.contains(kPeer + "_"), qPrintable(title));
        TerminalModel *second = model(*page, 2);
        second->terminal().textInput(QStringLiteral("echo still here\r"));
        QTRY_VERIFY_WITH_TIMEOUT(screenText(second->terminal()).contains(u"\nstill here"), 10000);

        // "active_session" answers for the peer of the selected tab, not for a prefix of it.
        QCOMPARE(call(id, QStringLiteral("active_session"), QStringLiteral("12345")),
                 QVariant(false));
        QCOMPARE(call(id, QStringLiteral("active_session"), kPeer), QVariant(true));

        // Restoring [3, 1] beside tab 2 adds 1 at once and 3 300 ms later.
        QElapsedTimer clock;
        clock.start();
        auto restore =
            page->restoreSessions(QStringLiteral(R"({"persistent_sessions":[3,1,"x"]})"));
        QCOMPARE(tabKeys(*page), (QStringList{kPeer + "_2", kPeer + "_1"}));
        QCoro::waitFor(std::move(restore));
        QVERIFY(clock.elapsed() >= 250);
        QCOMPARE(tabKeys(*page), (QStringList{kPeer + "_2", kPeer + "_1", kPeer + "_3"}));
        QCOMPARE(page->nextTerminalId(), 4);
        // An id that has its tab only selects it.
        QCoro::waitFor(page->restoreSessions(QStringLiteral(R"({"persistent_sessions":[2]})")));
        QCOMPARE(page->tabController().length(), 3);
        QCOMPARE(page->tabController().state().selected, 0);

        m_windows.at(id)->wm->requestClose();
        QTRY_VERIFY_WITH_TIMEOUT(!m_windows.at(id)->wm->isVisible(), 10000);
        QCOMPARE(page->tabController().length(), 0);
    }

    // The closing key on Linux, typed into the window: it removes the selected tab as its
    // close button does, but never asks the core to close the remote shell (which would
    // defeat keeping terminals over a disconnection); the close button does.
    void closingKeyKeepsTheShell_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("button"); // close by the tab's button instead of a key
        QTest::addColumn<QStringList>("tabsLeft");
        QTest::addColumn<int>("closeCalls");
        const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        QTest::newRow("Ctrl+Shift+W closes the tab only")
            << int(Qt::Key_W) << (ctrl | shift) << false << QStringList{kPeer + "_1"} << 0;
        QTest::newRow("Ctrl+W goes to the shell")
            << int(Qt::Key_W) << ctrl << false << QStringList{kPeer + "_1", kPeer + "_2"} << 0;
        QTest::newRow("the close button closes the shell too")
            << 0 << 0 << true << QStringList{kPeer + "_1"} << 1;
    }

    void closingKeyKeepsTheShell()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, button);
        QFETCH(QStringList, tabsLeft);
        QFETCH(int, closeCalls);
        const auto [id, page] = openWindow();
        QVERIFY(page);
        page->shortcutPlatform = ShortcutPlatform::other;
        page->addNewTerminalForCurrentPeer();
        QTRY_VERIFY_WITH_TIMEOUT(opened(*page, 2), 10000);
        QWidget *window = m_windows.at(id)->context->rootWidget()->window();
        const qint64 seq = lastCallSeq();
        if (button)
            page->tabController().state().tabs.at(1).onCloseButton();
        else
            QTest::keyClick(window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE_WITH_TIMEOUT(tabKeys(*page), tabsLeft, 10000);
        QCOMPARE(callsOf(QStringLiteral("sessionCloseTerminal"), seq), closeCalls);
        m_windows.at(id)->wm->requestClose();
        QTRY_VERIFY_WITH_TIMEOUT(!m_windows.at(id)->wm->isVisible(), 10000);
    }

    // Kept terminals come back as tabs of the peer that kept them, also when the selected
    // tab is another peer's.
    void restoredTerminalsJoinTheirOwnPeer()
    {
        const auto [id, page] = openWindow();
        QVERIFY(page);
        const QString other = QStringLiteral("987654321");
        page->addTab(QJsonObject{{"id", other}});
        QCOMPARE(page->tabController().state().selected, 1);
        QCoro::waitFor(page->restoreSessions(
            QStringLiteral(R"({"persistent_sessions":[7],"peer_id":"%1"})").arg(kPeer)));
        QVERIFY2(tabKeys(*page).contains(kPeer + "_7"), qPrintable(tabKeys(*page).join(u' ')));
        QVERIFY(!tabKeys(*page).contains(other + "_7"));
        // Without a peer the selected tab's peer it is.
        page->tabController().jumpToByKey(other + "_2");
        QCoro::waitFor(page->restoreSessions(QStringLiteral(R"({"persistent_sessions":[8]})")));
        QVERIFY(tabKeys(*page).contains(other + "_8"));
        m_windows.at(id)->wm->requestClose();
        QTRY_VERIFY_WITH_TIMEOUT(!m_windows.at(id)->wm->isVisible(), 10000);
    }

    // What the window draws: the terminal on its dark background, each tab's symbol and whole
    // label, and the tab menu with its texts whole.
    void windowIsDrawn()
    {
        const auto [id, page] = openWindow();
        QVERIFY(page);
        page->addNewTerminalForCurrentPeer();
        QWidget *root = m_windows.at(id)->context->rootWidget();
        root->resize(720, 340);
        root->show();
        QTRY_VERIFY_WITH_TIMEOUT(opened(*page, 2), 10000);
        TerminalPage *terminal = page->page(kPeer + "_2");
        QTRY_VERIFY(terminal->isVisible());
        const QImage screen = terminal->grab().toImage();
        QCOMPARE(QColor(screen.pixel(screen.width() / 2, screen.height() - 20)).rgb(),
                 QColor(0x1E, 0x1E, 0x1E).rgb());

        const QList<QWidget *> tabs = page->tab()->strip()->tabViews();
        QCOMPARE(tabs.size(), 2);
        for (QWidget *tab : tabs) {
            const QImage image = tab->grab().toImage();
            // The symbol: a square at the left holding more than a few pixels unlike the bar.
            const QRgb bar = image.pixel(1, 1);
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < std::min(image.width(), 40); ++x)
                    drawn += image.pixel(x, y) != bar ? 1 : 0;
            QVERIFY2(drawn > 20, qPrintable(QString::number(drawn)));
            const int text = tab->fontMetrics().horizontalAdvance(kPeer + " #1");
            QVERIFY2(tab->width() > text + 20, qPrintable(QString::number(tab->width())));
        }

        std::unique_ptr<QWidget> menu(page->tabMenuBuilder(kPeer, {}));
        menu->adjustSize();
        menu->show();
        const QList<QLabel *> labels = menu->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 2);
        for (QLabel *label : labels)
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        m_windows.at(id)->wm->requestClose();
        QTRY_VERIFY_WITH_TIMEOUT(!m_windows.at(id)->wm->isVisible(), 10000);
    }

    // With the tab menu's toggle on, closing the window keeps the peer's shells; the next
    // terminal window gets their tabs back and a kept shell still has its variable.
    void keptTerminalsComeBack()
    {
        auto [id, page] = openWindow();
        QVERIFY(page);
        page->addNewTerminalForCurrentPeer();
        QTRY_VERIFY_WITH_TIMEOUT(opened(*page, 2), 10000);
        TerminalModel *second = model(*page, 2);
        second->terminal().textInput(QStringLiteral("V=kept\r"));
        QTRY_VERIFY_WITH_TIMEOUT(screenText(second->terminal()).contains(u"V=kept"), 10000);

        std::unique_ptr<QWidget> menu(page->tabMenuBuilder(kPeer, {}));
        // The row of the toggle holds its text.
        QWidget *toggle = nullptr;
        for (QLabel *label : menu->findChildren<QLabel *>())
            if (label->text() == u"Keep terminal sessions on disconnect")
                toggle = label->parentWidget();
        QVERIFY(toggle);
        const qint64 seq = lastCallSeq();
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(argsOf(QStringLiteral("sessionToggleOption"), seq).size(), 1,
                                  10000);

        m_windows.at(id)->wm->requestClose();
        QTRY_COMPARE_WITH_TIMEOUT(standin::keptTerminalIds(kPeer), (QList<int>{1, 2}), 10000);

        std::tie(id, page) = openWindow();
        QVERIFY(page);
        QTRY_COMPARE_WITH_TIMEOUT(tabKeys(*page), (QStringList{kPeer + "_1", kPeer + "_2"}), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(opened(*page, 2), 10000);
        // The kept shell's screen comes back as it was.
        QTRY_VERIFY_WITH_TIMEOUT(screenText(model(*page, 2)->terminal()).contains(u"V=kept"),
                                 10000);
        model(*page, 2)->terminal().textInput(QStringLiteral("echo [$V]\r"));
        QTRY_VERIFY_WITH_TIMEOUT(screenText(model(*page, 2)->terminal()).contains(u"\n[kept]"),
                                 10000);
        m_windows.at(id)->wm->requestClose();
        QTRY_VERIFY_WITH_TIMEOUT(!m_windows.at(id)->wm->isVisible(), 10000);
    }
};

QTEST_MAIN(TestTerminalWindow)
#include "test_terminal_window.moc"
