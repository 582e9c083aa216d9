// The main window driven with the keyboard alone, as the program starts it (its process
// set-up and its entry): Tab, Space, Enter, the arrows and the menu key given to the window
// reach the settings, the tabs of the title bar, the settings sections, the peer tabs and a
// peer card, and each control the keyboard is on shows the focus ring.
#include "app/app.h"
#include "app/process_setup.h"
#include "control.h"
#include "focus_ring_pixels.h"
#include "models/peers/peer_tab_model.h"
#include "models/session/model.h"
#include "models/window/multi_window_manager.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "program_windows.h"
#include "standin_fixture.h"
#include "utils/single_instance.h"
#include "views/menus/popup_menu.h"
#include "windows/main/peers/peer_tab_page.h"
#include "windows/main/peers/peers_view.h"
#include "windows/main/settings/settings_page.h"
#include "windows/remote/remote_page.h"
#include "windows/shared/tab_bar.h"
#include "windows/shared/tab_controller.h"

#include <QApplication>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <functional>

using namespace kv;

namespace {

// Presses Tab in the window until the focus is on a widget that matches; false when a whole
// round of the chain found none.
bool tabTo(QWidget *top, const std::function<bool(QWidget *)> &match)
{
    for (int i = 0; i < 60; ++i) {
        if (QWidget *focus = QApplication::focusWidget(); focus && match(focus))
            return true;
        QTest::keyClick(top->windowHandle(), Qt::Key_Tab);
    }
    return false;
}

template <typename T> bool tabTo(QWidget *top)
{
    return tabTo(top, [](QWidget *w) { return qobject_cast<T *>(w) != nullptr; });
}

bool tabToNamed(QWidget *top, const QString &name)
{
    return tabTo(top, [&name](QWidget *w) { return w->objectName() == name; });
}

// The share of the ring's line drawn around the widget (in its own picture).
double ringOn(QWidget *widget, int corner = 8)
{
    return focusRingShare(widget->grab().toImage(), widget->rect(), corner);
}

} // namespace

class TestKeyboardJourneys : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_program;

    QWidget *startMain()
    {
        m_program = startProgram({});
        if (!QTest::qWaitFor(
                [] { return topOf(kMainWindowId) && topOf(kMainWindowId)->isVisible(); }, 15000))
            return nullptr;
        QWidget *main = topOf(kMainWindowId);
        main->activateWindow();
        if (!QTest::qWaitForWindowActive(main))
            return nullptr;
        return main;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(standinfixture::useHome(m_home.path()));
        // As the program sets up its process: the style that draws the focus ring.
        setUpProcess(*qApp);
    }

    void cleanup() { endProgram(m_program); }

    // Connect shows the ring once Tab reaches it; the settings button opens the settings
    // with Space; the tabs of the title bar are one stop, the arrows move the ring along
    // them and Enter selects; a settings section opens with Down and Space.
    void settingsByKeyboard()
    {
        QWidget *main = startMain();
        QVERIFY(main);
        auto *connect = main->findChild<QPushButton *>(QStringLiteral("connectButton"));
        QTRY_VERIFY(connect && connect->isVisible());
        QVERIFY(tabToNamed(main, QStringLiteral("remoteIdField")));
        QVERIFY(ringOn(connect) < 0.2);
        QTest::keyClick(main->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), connect);
        QVERIFY2(ringOn(connect) > 0.8, qPrintable(QString::number(ringOn(connect))));

        DesktopTabController *tabs = findTabController(*m_program);
        QVERIFY(tabs);
        QCOMPARE(tabs->length(), 1);
        QVERIFY(tabToNamed(main, QStringLiteral("settingsButton")));
        QTest::keyClick(main->windowHandle(), Qt::Key_Space);
        QTRY_COMPARE(tabs->length(), 2);
        QTRY_COMPARE(tabs->state().selected, 1);

        QVERIFY(tabTo<DesktopTabStrip>(main));
        auto *strip = qobject_cast<DesktopTabStrip *>(QApplication::focusWidget());
        QTRY_COMPARE(strip->tabViews().size(), 2);
        // The ring is on the selected tab, then on the home tab; Enter selects it.
        QTRY_VERIFY(ringOn(strip->tabViews().at(1), 4) > 0.8);
        QVERIFY(ringOn(strip->tabViews().at(0), 4) < 0.2);
        QTest::keyClick(main->windowHandle(), Qt::Key_Left);
        QVERIFY(ringOn(strip->tabViews().at(0), 4) > 0.8);
        QVERIFY(ringOn(strip->tabViews().at(1), 4) < 0.2);
        QCOMPARE(tabs->state().selected, 1);
        QTest::keyClick(main->windowHandle(), Qt::Key_Return);
        QTRY_COMPARE(tabs->state().selected, 0);
        QTest::keyClick(main->windowHandle(), Qt::Key_Right);
        QTest::keyClick(main->windowHandle(), Qt::Key_Space);
        QTRY_COMPARE(tabs->state().selected, 1);

        auto *settings = main->findChild<DesktopSettingPage *>();
        QTRY_VERIFY(settings && settings->isVisible());
        const QList<SettingsTabKey> keys = DesktopSettingPage::tabKeys(*m_program);
        QVERIFY(keys.size() > 1);
        QCOMPARE(settings->selectedTab(), keys.at(0));
        const QString first = QStringLiteral("section:") + settingsTabKeyName(keys.at(0));
        QVERIFY(tabToNamed(main, first));
        QVERIFY(ringOn(QApplication::focusWidget(), 4) > 0.8);
        QTest::keyClick(main->windowHandle(), Qt::Key_Down);
        QWidget *second = QApplication::focusWidget();
        QCOMPARE(second->objectName(), QStringLiteral("section:") + settingsTabKeyName(keys.at(1)));
        QVERIFY(ringOn(second, 4) > 0.8);
        QTest::keyClick(main->windowHandle(), Qt::Key_Space);
        QTRY_COMPARE(settings->selectedTab(), keys.at(1));
        // Past the sections, Tab goes to the section's own controls, each drawing the ring.
        const QString last = QStringLiteral("section:") + settingsTabKeyName(keys.constLast());
        QVERIFY(tabToNamed(main, last));
        QTest::keyClick(main->windowHandle(), Qt::Key_Tab);
        QWidget *row = QApplication::focusWidget();
        QVERIFY(row && settings->isAncestorOf(row));
        QVERIFY2(ringOn(row, 4) > 0.5, row->metaObject()->className());

        // Delete on the settings tab closes it; the home tab cannot be closed.
        QVERIFY(tabTo<DesktopTabStrip>(main));
        QTest::keyClick(main->windowHandle(), Qt::Key_Home);
        QTest::keyClick(main->windowHandle(), Qt::Key_Delete);
        QCOMPARE(tabs->length(), 2);
        QTest::keyClick(main->windowHandle(), Qt::Key_End);
        QTest::keyClick(main->windowHandle(), Qt::Key_Delete);
        QTRY_COMPARE(tabs->length(), 1);
    }

    // The password board's edit icon is a stop: Enter opens the security settings.
    void passwordBoardByKeyboard()
    {
        QWidget *main = startMain();
        QVERIFY(main);
        QVERIFY(tabToNamed(main, QStringLiteral("editPasswordButton")));
        QVERIFY(ringOn(QApplication::focusWidget(), 4) > 0.8);
        QTest::keyClick(main->windowHandle(), Qt::Key_Return);
        auto *settings = main->findChild<DesktopSettingPage *>();
        QTRY_VERIFY(settings && settings->isVisible());
        QTRY_COMPARE(settings->selectedTab(), SettingsTabKey::safety);
    }

    // A recent peer's card: Tab reaches the list and the ring goes round the card; the
    // menu key opens the card's menu; Enter connects to the peer. The peer tabs are one
    // stop: Right and Space select the next tab.
    void peerCardByKeyboard()
    {
        standin::handleControlRequest(
            {{QStringLiteral("cmd"), QStringLiteral("record-session")},
             {QStringLiteral("id"), QStringLiteral("123456789")},
             {QStringLiteral("fields"), QJsonObject{{QStringLiteral("hostname"), "office"}}}});
        QWidget *main = startMain();
        QVERIFY(main);
        auto *peers = main->findChild<PeerTabPage *>();
        QTRY_VERIFY(peers && peers->view(int(PeerTabIndex::recent)));
        PeersView *recent = peers->view(int(PeerTabIndex::recent));
        QTRY_VERIFY_WITH_TIMEOUT(recent->isVisible() && recent->cards().rowCount() > 0, 10000);
        QVERIFY(tabTo<PeersView>(main));
        auto *view = qobject_cast<PeersView *>(QApplication::focusWidget());
        QCOMPARE(view->cards().peerAt(0).id, QStringLiteral("123456789"));
        const QRect card = view->cardRect(0);
        QVERIFY(focusRingShare(view->viewport()->grab().toImage(), card, 16) > 0.6);

        QTest::keyClick(main->windowHandle(), Qt::Key_Menu);
        QTRY_VERIFY(openPopupMenu());
        openPopupMenu()->close();
        QTRY_VERIFY(!openPopupMenu());

        const qint64 seq = standinfixture::lastCallSeq();
        QTRY_COMPARE(QApplication::focusWidget(), view);
        QTest::keyClick(main->windowHandle(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!standinfixture::argsOf("sessionAddSync", seq).isEmpty(), 15000);
        QCOMPARE(standinfixture::argsOf("sessionAddSync", seq).first().value("id").toString(),
                 QStringLiteral("123456789"));

        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));
        PeerTabModel &model = m_program->globalFfi().peerTabModel();
        QCOMPARE(model.currentTab(), int(PeerTabIndex::recent));
        QVERIFY(tabTo<PeerSwitchBar>(main));
        auto *bar = qobject_cast<PeerSwitchBar *>(QApplication::focusWidget());
        QVERIFY(focusRingShare(bar->grab().toImage(), bar->itemRect(0).adjusted(1, 1, -1, -1), 4) >
                0.8);
        QTest::keyClick(main->windowHandle(), Qt::Key_Right);
        QTest::keyClick(main->windowHandle(), Qt::Key_Space);
        QTRY_COMPARE(model.currentTab(), model.visibleEnabledOrderedIndexs().at(1));
    }
};

QTEST_MAIN(TestKeyboardJourneys)
#include "test_keyboard_journeys.moc"
