// The connection-manager window against the stand-in core: client cards and their panels,
// the click guard, the page widths, the minimise timer, the side page, closing.
#include "../bridge/await_task.h"
#include "app/app.h"
#include "cm_clients.h"
#include "control.h"
#include "dispatch.h"
#include "fake_scheduler.h"
#include "generated_bridge.h"
#include "models/cm/cm_client.h"
#include "models/cm/server_model.h"
#include "models/session/chat_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/platform_channel.h"
#include "platform/window_manager.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/chat/chat_page.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/menus/popup_menu.h"
#include "windows/cm/cm_client_tabs.h"
#include "windows/cm/cm_connection_card.h"
#include "windows/cm/cm_file_log_page.h"
#include "windows/cm/cm_page.h"
#include "windows/shared/tab_bar.h"
#include "windows/shared/tab_controller.h"

#include <QFocusEvent>
#include <QJsonArray>
#include <QLabel>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kv;
using namespace standinfixture;
using kv::ops::Op;

namespace {

QJsonObject ctl(const QString &action, QJsonObject request = {})
{
    request.insert("cmd", "cm");
    request.insert("action", action);
    return standin::handleControlRequest(request);
}

QStringList texts(const QList<CmButton *> &buttons)
{
    QStringList list;
    for (const CmButton *button : buttons)
        list << button->look().text;
    return list;
}

void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// A click where the user sees the widget, given to its window.
void clickThrough(QWidget *widget)
{
    QWidget *top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(top, widget->rect().center()));
}

// The texts of the toasts over the window.
QStringList toasts(QWidget *root)
{
    QStringList shown;
    for (QLabel *toast : root->findChildren<QLabel *>(QStringLiteral("kvToast")))
        shown << toast->text();
    return shown;
}

// The click checks among the recent core calls that have not asked for the click time
// yet.
int clickChecksWaiting()
{
    int waiting = 0;
    for (const QString &op : standinfixture::opsSince(0)) {
        if (op == u"cmCheckClickTime")
            ++waiting;
        else if (op == u"cmGetClickTime" && waiting > 0)
            --waiting;
    }
    return waiting;
}

} // namespace

class TestCmWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
    std::shared_ptr<RecordingWindowManager> m_wm;
    std::unique_ptr<QWidget> m_root;
    QPointer<DesktopServerPage> m_page;
    QStringList m_hostCalls;

    FFI &ffi() { return m_context->globalFfi(); }
    ServerModel &server() { return ffi().serverModel(); }

    void setOption(const QString &key, const QString &value)
    {
        standin::invoke(Op::mainSetOption, {key, value});
    }
    void setLocalOption(const QString &key, const QString &value)
    {
        standin::invoke(Op::mainSetLocalOption, {key, value});
    }

    // Adds a client through the core's event and answers its card once shown.
    ConnectionCard *add(const QJsonObject &fields)
    {
        const QJsonObject answer = ctl("add", {{"client", fields}});
        if (!answer.value("ok").toBool())
            return nullptr;
        const int id = answer.value("client").toObject().value("id").toInt();
        ConnectionCard *card = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                card = qobject_cast<ConnectionCard *>(
                    cmClientTabs(*m_context).controller().widget(QString::number(id)));
                return card && card->isVisible();
            },
            10000);
        return shown ? card : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path()));
        m_wm = std::make_shared<RecordingWindowManager>();
        m_context = startCmContext(m_wm);
        m_root = shownRoot(*m_context, QSize(300, 490));
        m_root->layout()->setContentsMargins(0, 0, 0, 0);
        m_page = new DesktopServerPage(*m_context, m_root.get());
        m_root->layout()->addWidget(m_page);
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
        ffi().dialogManager().setOverlayState(std::make_shared<OverlayKeyState>(m_root.get()));
        // The host records what it is asked instead of ending the test.
        RdPlatformChannel::instance().setHost([this](const QString &method, const QVariantMap &) {
            m_hostCalls << method;
        });
    }

    void cleanupTestCase()
    {
        // Let the click checks still waiting out their 120 ms end before the window goes:
        // each asks for the click time once it has waited.
        QTRY_COMPARE(clickChecksWaiting(), 0);
        standinfixture::settleCore();
        m_wm->onClosed = nullptr;
        RdPlatformChannel::instance().resetHost();
        ffi().dialogManager().setOverlayState(nullptr);
        m_root.reset();
        m_context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A check of the remote input that the last hover started may still be waiting out
        // its window; once its timer fires it finds the window gone and ends. Let it, so
        // that no check is left halfway when the process ends.
        QTest::qWait(3 * int(kRemoteInputBlockWindow.count()));
        standinfixture::settleCore();
    }

    void init()
    {
        // Leave the window open while the list empties between cases.
        auto onRemoved = cmClientTabs(*m_context).controller().onRemoved;
        cmClientTabs(*m_context).controller().onRemoved = nullptr;
        testing::await(server().closeAll());
        cmClientTabs(*m_context).controller().onRemoved = onRemoved;
        standin::resetCmClients();
        QVERIFY(standin::overrideScenario("cm.canElevate", QJsonValue::Undefined));
        QVERIFY(standin::overrideScenario("cm.refusePermission", QJsonValue::Undefined));
        setOption("approve-mode", "");
        setLocalOption("allow-remote-cm-modification", "Y");
        testing::await(server().updatePasswordModel());
        server().setShowElevation(false);
        server().setHideCm(false);
        server().cancelCmHiddenTimer();
        server().setScheduler(&scheduleOnTimer);
        ffi().chatModel().isShowCmSidePage = false;
        m_wm->closed = false;
        m_wm->calls.clear();
        m_root->resize(300, 490);
        qDeleteAll(m_root->findChildren<QLabel *>(QStringLiteral("kvToast")));
    }

    // An admitted client minimises the window 3 s later unless the pointer moved in it;
    // with "hide_cm" the window is never minimised by the timer. (First: a reload of an
    // admitted client starts another timer without stopping the one before.)
    void hiddenTimer()
    {
        testing::FakeScheduler clock;
        server().setScheduler(clock.scheduler());
        // Runs the minimises still pending; false when one was not set for 3 s.
        auto runDue = [&clock] {
            bool after3s = true;
            for (std::size_t i = 0; i < clock.scheduled.size(); ++i) {
                after3s = after3s && clock.scheduled[i].delay == std::chrono::milliseconds(3000);
                if (clock.pending(i))
                    clock.scheduled[i].run();
            }
            return after3s;
        };
        QVERIFY(add({{"name", "ann"}, {"authorized", true}}));
        QVERIFY(server().cmHiddenTimerPending());
        QTest::mouseMove(m_page->tab()->currentPage());
        QVERIFY(!server().cmHiddenTimerPending());
        QVERIFY(runDue());
        QVERIFY(!m_wm->isMinimized());

        QVERIFY(add({{"name", "bob"}, {"authorized", true}}));
        QVERIFY(server().cmHiddenTimerPending());
        QVERIFY(runDue());
        QVERIFY(m_wm->isMinimized());
        QVERIFY(!server().cmHiddenTimerPending());

        // With "hide_cm" nothing shows the window or minimises it, but an incoming voice call
        // brings it to the front.
        server().setHideCm(true);
        m_wm->restore();
        m_wm->calls.clear();
        ConnectionCard *cid = add({{"name", "cid"}, {"authorized", true}});
        QVERIFY(cid);
        standinfixture::settleCore();
        QVERIFY(runDue());
        QVERIFY(!m_wm->isMinimized());
        QVERIFY(!m_wm->calls.contains("show"));
        QVERIFY(ctl("voice-call", {{"id", cid->client()->id}}).value("ok").toBool());
        QTRY_VERIFY(m_wm->calls.contains("show"));
        server().setScheduler(&scheduleOnTimer);
    }

    // Which buttons and tiles a card shows, by the client's kind and state, the approval
    // mode and the elevation offer.
    void panels_data()
    {
        QTest::addColumn<QJsonObject>("client");
        QTest::addColumn<QString>("approveMode");
        QTest::addColumn<bool>("elevation");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("tiles");
        const QJsonObject remote{{"name", "ann"}, {"peer_id", "111"}};
        auto with = [](QJsonObject o, const QString &key, const QJsonValue &v) {
            o.insert(key, v);
            return o;
        };
        const QJsonObject admitted = with(remote, "authorized", true);
        QTest::newRow("password: only Cancel")
            << remote << "password" << true << QStringList{"Cancel"} << 6;
        QTest::newRow("click with elevation")
            << remote << "click" << true
            << QStringList{"Accept and Elevate", "Accept", "Cancel"} << 6;
        QTest::newRow("camera never elevates")
            << with(remote, "is_view_camera", true) << "click" << true
            << QStringList{"Accept", "Cancel"} << 2;
        QTest::newRow("admitted") << admitted << "" << false << QStringList{"Disconnect"} << 6;
        QTest::newRow("admitted, elevation")
            << admitted << "" << true << QStringList{"Elevate", "Disconnect"} << 6;
        QTest::newRow("incoming call")
            << with(admitted, "incoming_voice_call", true) << "" << false
            << QStringList{"Accept", "Dismiss", "Disconnect"} << 6;
        QTest::newRow("in a call")
            << with(admitted, "in_voice_call", true) << "" << false
            << QStringList{"Audio input", "Stop voice call", "Disconnect"} << 6;
        QTest::newRow("from a switch")
            << with(admitted, "from_switch", true) << "" << false
            << QStringList{"Switch Sides", "Disconnect"} << 6;
        QTest::newRow("file") << with(admitted, "is_file_transfer", true) << "" << false
                              << QStringList{"Disconnect"} << 0;
        QTest::newRow("terminal") << with(admitted, "is_terminal", true) << "" << false
                                  << QStringList{"Disconnect"} << 0;
        QTest::newRow("port forward") << with(admitted, "port_forward", "localhost:22") << ""
                                      << false << QStringList{"Disconnect"} << 0;
        // Left disconnected by the core (an added record is never a disconnected one).
        QTest::newRow("disconnected") << with(admitted, "peer_id", "drop") << "" << false
                                      << QStringList{"Close"} << 0;
    }
    void panels()
    {
        QFETCH(QJsonObject, client);
        QFETCH(QString, approveMode);
        QFETCH(bool, elevation);
        QFETCH(QStringList, buttons);
        QFETCH(int, tiles);
        QVERIFY(standin::overrideScenario("cm.canElevate", elevation));
        setOption("approve-mode", approveMode);
        testing::await(server().updatePasswordModel());
        server().setShowElevation(elevation);
        ConnectionCard *card = add(client);
        QVERIFY(card);
        if (client.value("peer_id").toString() == u"drop")
            QVERIFY(ctl("drop", {{"id", card->client()->id}, {"keep", true}}).value("ok").toBool());
        QTRY_COMPARE(texts(card->buttons()), buttons);
        QCOMPARE(card->tiles().size(), tiles);
        // Every button's text fits its box.
        for (CmButton *button : card->buttons())
            QVERIFY2(button->width() >= button->fontMetrics().horizontalAdvance(
                                            translate(*m_context, button->look().text)),
                     qPrintable(button->look().text));
    }

    // The card reads in either theme, also after the theme changed under an open window:
    // the permission board's title on the board, the outlined Cancel on the page.
    void legibleInBothThemes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void legibleInBothThemes()
    {
        QFETCH(bool, dark);
        ConnectionCard *card = add({{"name", "ann"}});
        QVERIFY(card);
        m_context->theme().applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        m_context->theme().applyTo(m_root.get());
        QWidget *board = card->findChild<QWidget *>(QStringLiteral("cmPermissionBoard"));
        QVERIFY(board);
        QLabel *title = nullptr;
        for (QLabel *label : board->findChildren<QLabel *>())
            if (label->text() == u"Permissions")
                title = label;
        QVERIFY(title);
        CmButton *cancel = card->buttons().last();
        QCOMPARE(cancel->look().text, QStringLiteral("Cancel"));
        // The strongest contrast of a drawn strip against its ground (a point left blank).
        auto best = [this](QWidget *view, QPoint blank) {
            const QImage image =
                m_root->grab(QRect(view->mapTo(m_root.get(), QPoint(0, 0)), view->size()))
                    .toImage();
            const QColor ground = image.pixelColor(blank);
            double most = 1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    most = std::max(most, contrastRatio(image.pixelColor(x, y), ground));
            return most;
        };
        const double titleContrast = best(title, QPoint(title->width() - 4, title->height() / 2));
        const double cancelContrast = best(cancel, QPoint(14, 5));
        m_context->theme().applyMode(ThemeMode::light);
        m_context->theme().applyTo(m_root.get());
        QVERIFY2(titleContrast >= 4.5, qPrintable(QString::number(titleContrast)));
        QVERIFY2(cancelContrast >= 4.5, qPrintable(QString::number(cancelContrast)));
    }

    // The window is not resizable by the user, but the program widens it for the side page.
    void fixedWindowTakesProgramSizes()
    {
        QWidget window;
        QtWindowManager wm(&window);
        window.resize(300, 490);
        wm.setResizable(false);
        wm.setFrame(QRect(900, 0, 700, 490));
        QCOMPARE(window.size(), QSize(700, 490));
        QCOMPARE(window.minimumSize(), QSize(700, 490));
        QCOMPARE(window.maximumSize(), QSize(700, 490));
        wm.setSize(QSize(300, 490));
        QCOMPARE(window.size(), QSize(300, 490));
    }

    // The header: kind lines, the port-forward line, and a clock that counts only while the
    // client is admitted and connected.
    void header()
    {
        ConnectionCard *card = add({{"name", "tom"}, {"peer_id", "222"}, {"is_terminal", true},
                                    {"port_forward", "localhost:22"}});
        QVERIFY(card);
        CmHeader *header = card->header();
        QStringList shown = header->shownTexts();
        QVERIFY(shown.contains("Terminal"));
        QVERIFY(shown.contains("Port Forward: localhost:22"));
        QVERIFY(shown.contains("Request access to your device..."));
        header->tick();
        QCOMPARE(header->connectedSeconds(), 0);

        const int id = card->client()->id;
        QVERIFY(ctl("authorize", {{"id", id}}).value("ok").toBool());
        QTRY_VERIFY(card->client()->authorized);
        for (int i = 0; i < 3725; ++i)
            header->tick();
        QTRY_VERIFY(header->shownTexts().contains("01:02:05"));
        QVERIFY(header->shownTexts().contains("Connected"));
        QVERIFY(ctl("drop", {{"id", id}, {"keep", true}}).value("ok").toBool());
        QTRY_VERIFY(card->client()->disconnected);
        header->tick();
        QCOMPARE(header->connectedSeconds(), 3725);
        QTRY_VERIFY(header->shownTexts().contains("Disconnected"));
    }

    // A reload of the whole list keeps each connection's card and clock.
    void reloadKeepsCards()
    {
        ConnectionCard *card = add({{"name", "ann"}, {"authorized", true}});
        QVERIFY(card);
        card->header()->tick();
        card->header()->tick();
        QPointer<ConnectionCard> kept(card);
        const std::shared_ptr<Client> before = card->client();
        testing::await(server().updateClientState());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(kept);
        QCOMPARE(cmClientTabs(*m_context).controller().widget(QString::number(before->id)),
                 kept.data());
        QVERIFY(kept->client() != before); // the new record
        QCOMPARE(kept->client(), server().client(before->id));
        QCOMPARE(kept->header()->connectedSeconds(), 2);
    }

    // A reload that changes nothing shown between the press on Accept and its release keeps
    // the button: the click admits the client. A change that is shown still rebuilds.
    void clickSurvivesReload()
    {
        ConnectionCard *card = add({{"name", "ann"}});
        QVERIFY(card);
        auto accept = [card]() -> CmButton * {
            for (CmButton *button : card->buttons())
                if (button->look().text == u"Accept")
                    return button;
            return nullptr;
        };
        QVERIFY(accept());
        QWindow *window = m_root->windowHandle();
        const QPoint at = accept()->mapTo(m_root.get(), accept()->rect().center());
        const qint64 seq = lastCallSeq();
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        testing::await(server().updateClientState());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
        QTRY_COMPARE(argsOf("cmLoginRes", seq).size(), 1);
        QCOMPARE(argsOf("cmLoginRes", seq).first().value("res").toBool(), true);
        QTRY_COMPARE(texts(card->buttons()), QStringList{"Disconnect"});
    }

    // A tile switches the permission at once; the core's answer is what stays shown.
    void permissionSwitch()
    {
        QVERIFY(standin::overrideScenario("cm.refusePermission", "recording"));
        ConnectionCard *card = add({{"name", "ann"}, {"authorized", true}});
        QVERIFY(card);
        auto tile = [card](const QString &label) -> CmPermissionTile * {
            for (CmPermissionTile *t : card->tiles())
                if (t->label() == label)
                    return t;
            return nullptr;
        };
        QVERIFY(tile("Enable keyboard/mouse")->isOn());
        click(tile("Enable keyboard/mouse"));
        QTRY_VERIFY(!tile("Enable keyboard/mouse")->isOn());
        QCOMPARE(tile("Enable keyboard/mouse")->tooltipText(),
                 QStringLiteral("Enable keyboard/mouse: OFF"));
        QTRY_VERIFY(!ctl("list").value("clients").toArray().first().toObject().value("keyboard")
                         .toBool());
        // Refused by the core: shown on again once it answered, with the core's reason.
        click(tile("Enable recording session"));
        QTRY_VERIFY(!card->client()->recording || tile("Enable recording session")->isOn());
        QTRY_VERIFY(card->client()->recording);
        QVERIFY(tile("Enable recording session")->isOn());
        QTRY_COMPARE(toasts(m_root.get()),
                     QStringList{"Failed to switch the permission: the permission recording "
                                 "cannot be switched"});
    }

    // A user action or a core event whose card rebuild or core call fails: the window goes
    // on, the card shows what holds, and a refused switch says why. A failed read of the
    // elevation offer offers none and is logged once however often the card is built.
    void actionsWithFailingCore_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<bool>("failsFromStart"); // also while the card is first built
        QTest::addColumn<bool>("admitted");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("keyboardOn");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("toast");
        QTest::newRow("Accept, elevation unreadable")
            << int(Op::cmCanElevate) << false << false << "accept" << QStringList{"Disconnect"}
            << true << "cmCanElevate failed, no elevation is offered: "
            << "";
        QTest::newRow("elevation offered, unreadable")
            << int(Op::cmCanElevate) << true << true << "elevation" << QStringList{"Disconnect"}
            << true << "cmCanElevate failed, no elevation is offered: "
            << "";
        QTest::newRow("permission switch refused")
            << int(Op::cmSwitchPermission) << false << true << "keyboard"
            << QStringList{"Disconnect"} << true << "cmSwitchPermission failed: "
            << "Failed to switch the permission: injected failure of cmSwitchPermission";
    }
    void actionsWithFailingCore()
    {
        QFETCH(int, op);
        QFETCH(bool, failsFromStart);
        QFETCH(bool, admitted);
        QFETCH(QString, action);
        QFETCH(QStringList, buttons);
        QFETCH(bool, keyboardOn);
        QFETCH(QString, logged);
        QFETCH(QString, toast);
        QVERIFY(standin::overrideScenario("cm.canElevate", true));
        const auto guard = qScopeGuard([] { standin::clearFailures(); });
        DebugLogCapture log;
        if (failsFromStart)
            QVERIFY(standin::injectFailure(Op(op), "error"));
        ConnectionCard *card = add({{"name", "ann"}, {"authorized", admitted}});
        QVERIFY(card);
        QPointer<ConnectionCard> alive(card);
        QVERIFY(standin::injectFailure(Op(op), "error"));
        const qint64 seq = lastCallSeq();
        if (action == u"accept") {
            QCOMPARE(texts(card->buttons()), (QStringList{"Accept", "Cancel"}));
            clickThrough(card->buttons().first());
            QTRY_COMPARE(argsOf("cmLoginRes", seq).size(), 1);
        } else if (action == u"elevation") {
            QVERIFY(ctl("elevation", {{"show", true}}).value("ok").toBool());
            QTRY_VERIFY(server().showElevation());
        } else {
            clickThrough(card->tiles().first());
            QTRY_VERIFY(!toasts(m_root.get()).isEmpty());
        }
        settleCore();
        QCoreApplication::sendPostedEvents();
        QVERIFY(alive);
        QTRY_COMPARE(texts(card->buttons()), buttons);
        QCOMPARE(card->tiles().first()->isOn(), keyboardOn);
        QCOMPARE(card->client()->keyboard, keyboardOn);
        QStringList failures;
        for (const QString &line : log.lines())
            if (line.startsWith(logged))
                failures << line;
        QVERIFY2(failures.size() == 1, qPrintable(log.lines().join(u'\n')));
        QCOMPARE(toasts(m_root.get()), toast.isEmpty() ? QStringList() : QStringList{toast});

        // Once the core answers again, the same card offers what it reads.
        standin::clearFailures();
        if (admitted) {
            server().setShowElevation(false);
            QVERIFY(ctl("elevation", {{"show", true}}).value("ok").toBool());
            QTRY_COMPARE(texts(card->buttons()), (QStringList{"Elevate", "Disconnect"}));
        }
    }

    // "Audio input" offers the voice-call devices ("System Sound" first with loopback) with
    // the current one marked, and stores the choice as the manager side's device; without
    // any device it says so.
    void audioInputMenu()
    {
        QVERIFY(standin::overrideScenario("platform.soundInputs", QJsonArray{"Mic A", "Mic B"}));
        QVERIFY(standin::overrideScenario("platform.audioLoopback", true));
        ConnectionCard *card = add({{"name", "ann"}, {"authorized", true}, {"in_voice_call", true}});
        QVERIFY(card);
        const QString system = translate(*m_context, QStringLiteral("System Sound"));
        startTask(card->showAudioInputMenu(card->mapToGlobal(QPoint(20, 400))), QString());
        QTRY_VERIFY(openPopupMenu());
        QList<QRadioButton *> marks = openPopupMenu()->findChildren<QRadioButton *>();
        QCOMPARE(marks.size(), 3);
        QStringList names;
        for (QRadioButton *mark : marks)
            names << mark->parentWidget()->findChild<QLabel *>()->text();
        QCOMPARE(names, (QStringList{system, "Mic A", "Mic B"}));
        QVERIFY(marks[0]->isChecked()); // nothing stored: the default
        click(marks[1]->parentWidget());
        QTRY_COMPARE(testing::await(m_context->bind().getVoiceCallInputDevice(true)),
                     QStringLiteral("Mic A"));
        QCOMPARE(m_context->bind().mainGetOptionSync(QStringLiteral("audio-input")), QString());
        QTRY_VERIFY(!openPopupMenu());

        QVERIFY(standin::overrideScenario("platform.soundInputs", QJsonArray{}));
        QVERIFY(standin::overrideScenario("platform.audioLoopback", false));
        startTask(card->showAudioInputMenu(card->mapToGlobal(QPoint(20, 400))), QString());
        QTRY_VERIFY(!ffi().dialogManager().tags().isEmpty());
        QVERIFY(ffi().dialogManager().tags().first().contains("no_audio_input_device_tip"));
        QVERIFY(!openPopupMenu());
        ffi().dialogManager().dismissAll();
        QVERIFY(standin::overrideScenario("platform.soundInputs", QJsonValue::Undefined));
        QVERIFY(standin::overrideScenario("platform.audioLoopback", QJsonValue::Undefined));
    }

    // The click guard: a press within 120 ms after the remote user's click is dropped unless
    // the remote user may operate the window.
    void clickGuard()
    {
        setLocalOption("allow-remote-cm-modification", "");
        ConnectionCard *card = add({{"name", "ann"}, {"authorized", true}});
        QVERIFY(card);
        const int id = card->client()->id;
        int runs = 0;
        QVERIFY(ctl("click", {{"id", id}}).value("ok").toBool());
        testing::await(checkClickTime(*m_context, id, [&runs] { ++runs; }));
        QCOMPARE(runs, 0);
        // A press 150 ms after the remote click passes.
        const auto later = [] { return QDateTime::currentMSecsSinceEpoch() + 150; };
        testing::await(checkClickTime(
            *m_context, id, [&runs] { ++runs; }, later));
        QCOMPARE(runs, 1);
        setLocalOption("allow-remote-cm-modification", "Y");
        QVERIFY(ctl("click", {{"id", id}}).value("ok").toBool());
        testing::await(checkClickTime(*m_context, id, [&runs] { ++runs; }));
        QCOMPARE(runs, 2);
    }

    void widths_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<int>("card");
        QTest::addColumn<int>("side");
        QTest::newRow("690") << 690 << 290 << 400;
        QTest::newRow("700") << 700 << 300 << 400;
        QTest::newRow("300") << 300 << 300 << 0;
        QTest::newRow("260") << 260 << 260 << 0;
    }
    void widths()
    {
        QFETCH(int, available);
        QFETCH(int, card);
        QFETCH(int, side);
        const CmPageWidths widths = cmPageWidths(available);
        QCOMPARE(widths.card, card);
        QCOMPARE(widths.side, side);
    }

    // Selecting a client with unread messages opens its chat beside the card; a
    // file-transfer client's side page is its file log. The window widens to show it.
    void sidePage()
    {
        ConnectionCard *ann = add({{"name", "ann"}, {"peer_id", "1"}, {"authorized", true}});
        ConnectionCard *bob = add({{"name", "bob"}, {"peer_id", "2"}, {"authorized", true},
                                   {"is_file_transfer", true}});
        QVERIFY(ann && bob);
        const int annId = ann->client()->id;
        ann->client()->unreadChatMessageCount = 3;
        server().jumpTo(annId);
        QTRY_COMPARE(ann->client()->unreadChatMessageCount, 0);
        QTRY_VERIFY(ffi().chatModel().isShowCmSidePage);
        QCOMPARE(m_wm->frame().width(), ChatModel::kSidePageOpenWidth);
        m_root->resize(m_wm->frame().width(), 490);
        auto *manager = m_page->body();
        QTRY_VERIFY(qobject_cast<ChatPage *>(manager->sidePage()));
        QTRY_VERIFY(manager->sidePage()->isVisible());
        // Within the window's 1 px frame: the side page keeps 400 px, the card the rest.
        QTRY_COMPARE(manager->sidePage()->width(), 400);
        QCOMPARE(ann->width(), manager->width() - 400);
        // The chat input has the focus when the side page changes: the chat goes, and so
        // does its focus (messages of other clients then select their tab again).
        QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(qobject_cast<ChatPage *>(manager->sidePage())->input(), &focusIn);
        QVERIFY(ffi().chatModel().chatInputFocused);

        server().jumpTo(bob->client()->id);
        QTRY_VERIFY(qobject_cast<FileTransferLogPage *>(manager->sidePage()));
        QTRY_VERIFY(!ffi().chatModel().chatInputFocused);
        // The file log's card (its empty state here) is drawn clear of the window's left
        // and top edges, as the client's card is.
        QWidget *log = manager->sidePage();
        QTRY_VERIFY(log->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QImage picture = m_root->grab().toImage();
        const QColor card = themeOf(log).cardBackground;
        const QPoint origin = log->mapTo(m_root.get(), QPoint(0, 0));
        const int row = origin.y() + log->height() / 2;
        int firstCard = -1;
        for (int x = 0; x < picture.width() && firstCard < 0; ++x)
            if (picture.pixelColor(x, row) == card)
                firstCard = x;
        int topCard = -1;
        const int column = origin.x() + log->width() / 2;
        for (int y = origin.y(); y < picture.height() && topCard < 0; ++y)
            if (picture.pixelColor(column, y) == card)
                topCard = y - origin.y();
        QVERIFY2(firstCard >= 8, qPrintable(QString::number(firstCard)));
        QVERIFY2(topCard >= 8, qPrintable(QString::number(topCard)));
    }

    // The tab bar's close button closes at once with one client and asks with two; the
    // window's close ends every connection and the process.
    void closing()
    {
        QVERIFY(add({{"name", "ann"}, {"authorized", true}}));
        QVERIFY(add({{"name", "bob"}, {"authorized", true}}));
        setLocalOption("enable-confirm-closing-tabs", "");
        bool answered = false;
        bool result = true;
        auto ask = [&]() -> QCoro::Task<> {
            result = co_await m_page->body()->handleWindowCloseButton();
            answered = true;
        };
        startTask(ask(), QString());
        // The confirmation is up: cancel it.
        QTRY_VERIFY(!ffi().dialogManager().tags().isEmpty());
        ffi().dialogManager().dismissAll();
        QTRY_VERIFY(answered);
        QVERIFY(!result);
        QVERIFY(!m_wm->closed);
        m_hostCalls.clear();

        // "Close" on the last disconnected card closes the window once the core has none.
        auto onRemoved = cmClientTabs(*m_context).controller().onRemoved;
        cmClientTabs(*m_context).controller().onRemoved = nullptr;
        testing::await(server().closeAll());
        cmClientTabs(*m_context).controller().onRemoved = onRemoved;
        standin::resetCmClients();
        ConnectionCard *card = add({{"name", "cid"}, {"authorized", true}});
        QVERIFY(card);
        QVERIFY(ctl("drop", {{"id", card->client()->id}, {"keep", true}}).value("ok").toBool());
        QTRY_COMPARE(texts(card->buttons()), QStringList{"Close"});
        click(card->buttons().first());
        QTRY_VERIFY(m_wm->closed);
        QVERIFY(ctl("list").value("clients").toArray().isEmpty());
        // The window's close ends the process once the connections are closed.
        QTRY_VERIFY(m_hostCalls.contains("terminate"));
    }
};

QTEST_MAIN(TestCmWindow)
#include "test_cm_window.moc"
