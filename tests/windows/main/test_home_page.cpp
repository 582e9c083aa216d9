// The home tab against the stand-in core: the card area's rules, the service status line's
// table and its poll, the home page's refresh of the own ID, the error card and the service
// switch, the connection page's registrations, and the permanent-password dialog.
#include "app/app.h"
#include "control.h"
#include "drawn_colours.h"
#include "generated_bridge.h"
#include "models/cm/server_model.h"
#include "models/session/model.h"
#include "models/window/id_formatter.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/controls/small_views.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_input_formatter.h"
#include "views/menus/popup_menu.h"
#include "windows/main/banners.h"
#include "windows/main/connection_page.h"
#include "windows/main/home_page.h"
#include "windows/main/main_tab_page.h"
#include "windows/main/online_status_widget.h"
#include "windows/main/settings/set_password_dialog.h"
#include "windows/main/settings/settings_page.h"
#include "windows/shared/small_controls.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace kv;

Q_DECLARE_METATYPE(kv::HelpCardFacts)
Q_DECLARE_METATYPE(kv::SettingsTabKey)

namespace {

// The pixels of an image, laid over ground, that show colour (laid over the same ground).
int pixelsOf(const QImage &image, const QColor &colour, const QColor &ground)
{
    QImage canvas(image.size(), QImage::Format_ARGB32);
    canvas.fill(ground);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, image);
    painter.end();
    const QColor want = blendOver(colour, ground);
    int count = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const QColor c = canvas.pixelColor(x, y);
            if (std::abs(c.red() - want.red()) <= 6 && std::abs(c.green() - want.green()) <= 6 &&
                std::abs(c.blue() - want.blue()) <= 6)
                ++count;
        }
    return count;
}

// The pixels where two images of one size differ by more than rounding.
int differingPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) > 4 || std::abs(p.green() - q.green()) > 4 ||
                std::abs(p.blue() - q.blue()) > 4 || std::abs(p.alpha() - q.alpha()) > 4)
                ++count;
        }
    return count;
}

// The row of box (in the view's pixels) with the most ink: the most change against the
// pixel left of the box. Measured in the picture's pixels, told in the view's.
int inkiestRow(const QImage &image, const QRect &logicalBox)
{
    const QRect box = pictureArea(image, logicalBox);
    int best = -1;
    double bestInk = -1;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const QColor ground = image.pixelColor(box.left() - 2, y);
        double ink = 0;
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ink += std::abs(c.redF() - ground.redF()) + std::abs(c.greenF() - ground.greenF()) +
                   std::abs(c.blueF() - ground.blueF());
        }
        if (ink > bestInk) {
            bestInk = ink;
            best = y;
        }
    }
    return int((best - box.top()) / image.devicePixelRatio());
}

QString labelText(QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}

} // namespace

class TestHomePage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(standinfixture::useHome(m_home.path())); }
    void cleanup() { standin::clearScenarioOverrides(); }

    void helpCard_data()
    {
        QTest::addColumn<HelpCardFacts>("facts");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        HelpCardFacts all;
        all.error = QStringLiteral("boom");
        all.canScreenRecording = all.processTrusted = all.canInputMonitoring = false;
        all.installed = true;
        all.installedDaemon = false;
        const int card = int(HelpCard::Kind::card);
        const int nothing = int(HelpCard::Kind::nothing);
        const int quit = int(HelpCard::Kind::quit);
        QTest::newRow("error wins") << all << card << "boom";
        HelpCardFacts f = all;
        f.error.clear();
        QTest::newRow("screen recording first") << f << card << "config_screen";
        f.outgoingOnly = true;
        QTest::newRow("outgoing only: input monitoring") << f << card << "config_input";
        f = all;
        f.error.clear();
        f.hideHelpCards = true;
        QTest::newRow("hidden permission card tries no later row") << f << nothing << "";
        f = HelpCardFacts{};
        f.installed = true;
        f.installedDaemon = false;
        f.hideHelpCards = true;
        QTest::newRow("daemon card stays hidden-proof") << f << card << "install_daemon_tip";
        f.serviceStopped = true;
        QTest::newRow("stopped service: no daemon card") << f << nothing << "";
        f = HelpCardFacts{};
        f.incomingOnly = true;
        QTest::newRow("incoming only: quit") << f << quit << "";
        f.error = QStringLiteral("e");
        f.hideHelpCards = true;
        QTest::newRow("hidden error card, incoming only") << f << nothing << "";
    }
    void helpCard()
    {
        QFETCH(HelpCardFacts, facts);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const HelpCard card = helpCardFor(facts);
        QCOMPARE(int(card.kind), kind);
        QCOMPARE(card.text, text);
    }

    void helpLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.org/help" << true;
        QTest::newRow("http") << "http://example.org" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("untranslated key") << "doc_mac_permission" << false;
    }
    void helpLink()
    {
        QFETCH(QString, text);
        QFETCH(bool, opens);
        QCOMPARE(!helpLinkTarget(text).isEmpty(), opens);
    }

    void statusTable_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<uint>("dot");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::newRow("ready") << false << R"({"status_num":1,"video_conn_count":2})" << 0xFF32BEA6u
                               << "Ready" << 2;
        QTest::newRow("ready, count kept")
            << false << R"({"status_num":1})" << 0xFF32BEA6u << "Ready" << 7;
        QTest::newRow("connecting")
            << false << R"({"status_num":0})" << 0xFFF5853Bu << "connecting_status" << 7;
        QTest::newRow("2 is not ready")
            << false << R"({"status_num":2})" << 0xFFE04F5Fu << "not_ready_status" << 7;
        QTest::newRow("stopped wins")
            << true << R"({"status_num":1})" << 0xFFF5853Bu << "Service is not running" << 7;
        QTest::newRow("bad reply keeps all")
            << false << "not json" << 0xFFE04F5Fu << "not_ready_status" << 7;
        QTest::newRow("fractional count ignored")
            << false << R"({"status_num":1,"video_conn_count":1.5})" << 0xFF32BEA6u << "Ready" << 7;
    }
    void statusTable()
    {
        QFETCH(bool, stopped);
        QFETCH(QString, reply);
        QFETCH(uint, dot);
        QFETCH(QString, text);
        QFETCH(int, count);
        auto context = startMainContext();
        StateGlobal &state = context->stateGlobal();
        state.videoConnCount = 7;
        applyConnectStatus(state, reply);
        const OnlineStatus status = onlineStatusFor(stopped, state.svcStatus);
        QCOMPARE(status.dot, QRgb(dot));
        QCOMPARE(status.textKey, text);
        QCOMPARE(state.videoConnCount.value(), count);
    }

    // The help card's button whose core call fails: the program goes on, one line says why
    // and the card stays; once the core answers, the same click asks it.
    void helpCardCallFails_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<int>("op");
        QTest::newRow("install the service")
            << "platform.installedDaemon" << int(kv::ops::Op::mainIsInstalledDaemon);
        QTest::newRow("screen recording")
            << "platform.canScreenRecording" << int(kv::ops::Op::mainIsCanScreenRecording);
    }
    void helpCardCallFails()
    {
        QFETCH(QString, missing);
        QFETCH(int, op);
        standin::overrideScenario(QStringLiteral("platform.installed"), true);
        standin::overrideScenario(missing, false);
        auto context = startMainContext();
        DesktopHomePage page(*context, HomeBuildFlags{});
        page.resize(900, 600);
        page.show();
        QPushButton *button = nullptr;
        QTRY_VERIFY((button = page.findChild<QPushButton *>(QStringLiteral("helpCardButton"))));
        const QString text = labelText(&page, "helpCardText");
        const auto cleared = qScopeGuard([] { standin::clearFailures(); });

        standinfixture::settleCore();
        DebugLogCapture log;
        standin::injectFailure(kv::ops::Op(op), QStringLiteral("error"));
        button->click();
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(u"Failed to ask for the permission: "),
                 qPrintable(log.lines().first()));
        QCOMPARE(labelText(&page, "helpCardText"), text);
        standin::clearFailures();
        const std::string_view name = kv::ops::operations()[std::size_t(op)].name;
        const qint64 asked = standinfixture::lastCallSeq();
        page.findChild<QPushButton *>(QStringLiteral("helpCardButton"))->click();
        QVERIFY(standinfixture::callsOf(QString::fromLatin1(name.data(), qsizetype(name.size())),
                                        asked) >= 1);
    }

    // The page shows the grouped own ID; the service switch and the core's error reach the
    // status line and the card area through the refresh.
    void homePageFollowsTheCore()
    {
        auto context = startMainContext();
        QCoro::waitFor(context->globalFfi().serverModel().updatePasswordModel());
        DesktopHomePage page(*context, HomeBuildFlags{});
        page.resize(900, 600);
        page.show();
        const QString id = QCoro::waitFor(context->bind().mainGetMyId());
        auto *idField = page.findChild<QLineEdit *>(QStringLiteral("ownIdField"));
        QVERIFY(idField);
        QTRY_COMPARE(idField->text(), formatID(id));
        QVERIFY(idField->text().contains(u' '));
        QTRY_COMPARE(labelText(&page, "statusText"), QStringLiteral("Ready"));
        auto *link = page.findChild<QLabel *>(QStringLiteral("startServiceLink"));
        QVERIFY(link && !link->isVisible());

        QCoro::waitFor(mainSetBoolOption(*context, QStringLiteral("stop-service"), true));
        QTRY_COMPARE(labelText(&page, "statusText"), QStringLiteral("Service is not running"));
        QVERIFY(link->isVisible());
        // The password board follows the model, which hides the password while stopped.
        QCoro::waitFor(context->globalFfi().serverModel().updatePasswordModel());
        QTRY_COMPARE(page.findChild<QLineEdit *>(QStringLiteral("oneTimePasswordField"))->text(),
                     QStringLiteral("-"));

        standin::overrideScenario(QStringLiteral("identity.error"), QStringLiteral("No network"));
        QTRY_COMPARE(labelText(&page, "helpCardText"), QStringLiteral("No network"));
        standin::overrideScenario(QStringLiteral("identity.error"), QString());
        QTRY_VERIFY(!page.findChild<QLabel *>(QStringLiteral("helpCardText")));
        QCoro::waitFor(mainSetBoolOption(*context, QStringLiteral("stop-service"), false));
        QTRY_VERIFY(!link->isVisible());
    }

    // The status poll runs even when the service fails to start: the one-time password
    // comes from the core instead of staying "Generating ...".
    void pollRunsWhenTheServiceFails()
    {
        standin::overrideScenario(QStringLiteral("failures.mainStartService"),
                                  QStringLiteral("error"));
        auto context = startMainContext();
        ServerModel &server = context->globalFfi().serverModel();
        const QString generating = translate(*context, QStringLiteral("Generating ..."));
        QCOMPARE(server.temporaryPassword(), generating);
        bool failed = false;
        startTask(
            [](ServerModel &model, bool &failed) -> QCoro::Task<> {
                try {
                    co_await model.startService();
                } catch (const std::exception &) {
                    failed = true;
                }
            }(server, failed),
            QStringLiteral("start service: "));
        QTRY_VERIFY(failed);
        QTRY_VERIFY(server.isPolling());
        QTRY_VERIFY(server.temporaryPassword() != generating);
        server.stopPolling();
    }

    // The refresh icon is drawn light grey, in the title colour under the pointer; a click
    // turns it once (half-way it stands the other way up) and asks for one new password,
    // which reaches the field.
    void refreshButtonTurnsThenRefreshes()
    {
        auto context = startMainContext();
        QCoro::waitFor(context->globalFfi().serverModel().updatePasswordModel());
        DesktopHomePage page(*context, HomeBuildFlags{});
        page.resize(900, 600);
        page.show();
        auto *button = page.findChild<AnimatedRotationWidget *>(
            QStringLiteral("refreshPasswordButton"));
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        auto *field = page.findChild<QLineEdit *>(QStringLiteral("oneTimePasswordField"));
        QTRY_VERIFY(!field->text().isEmpty() && field->text() != u"-");
        const QString before = field->text();

        // Light grey, darkened to the 3:1 an icon needs against the page and the panes.
        const ThemeData &theme = themeOf(button);
        const QColor ground = theme.pageBackground;
        const QColor grey = ensureContrast(
            ensureContrast(QColor::fromRgba(0xFFDDDDDD), ground, 3.0), theme.background, 3.0);
        const QColor title = themeOf(button).text;
        const QImage rest = button->grab().toImage();
        const int restGrey = pixelsOf(rest, grey, ground);
        QVERIFY(restGrey > 20);
        QCOMPARE(pixelsOf(rest, title, ground), 0);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(button, &enter);
        const QImage hovered = button->grab().toImage();
        QVERIFY(pixelsOf(hovered, title, ground) > 20);
        // (only the smoothed edges of the dark strokes pass through the grey)
        QVERIFY(pixelsOf(hovered, grey, ground) < restGrey / 4);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        QCOMPARE(differingPixels(button->grab().toImage(), rest), 0);

        const qint64 seq = standinfixture::lastCallSeq();
        QTest::mousePress(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
        QPointer<QVariantAnimation> turn = button->findChild<QVariantAnimation *>();
        QVERIFY(turn);
        QCOMPARE(turn->duration(), 200);
        turn->pause();
        turn->setCurrentTime(100);
        const QImage half = button->grab().toImage();
        QCOMPARE(differingPixels(half, rest.mirrored(true, true)), 0);
        QVERIFY(differingPixels(half, rest) > 10);
        turn->resume();
        QTRY_VERIFY(!turn);
        QCOMPARE(differingPixels(button->grab().toImage(), rest), 0);
        QTRY_COMPARE(standinfixture::callsOf(QStringLiteral("mainUpdateTemporaryPassword"), seq),
                     1);
        // (the server model's own poll runs in the program's window only)
        QCoro::waitFor(context->globalFfi().serverModel().updatePasswordModel());
        QTRY_VERIFY(field->text() != before);
        QCOMPARE(standinfixture::callsOf(QStringLiteral("mainUpdateTemporaryPassword"), seq), 1);
    }

    // The button beside Connect shows a drop-down arrow that points up while its menu is
    // open and down again once the menu closes.
    void kindsArrowTurnsWithItsMenu()
    {
        auto context = startMainContext();
        ConnectionPage page(*context, false);
        page.resize(600, 500);
        page.show();
        auto *button = page.findChild<QToolButton *>(QStringLiteral("connectKindsButton"));
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        const QRect icon(7, 7, 14, 14); // the 14-pixel arrow in the middle of 28 by 28
        const int restRow = inkiestRow(button->grab().toImage(), icon);
        QVERIFY2(restRow < 7, qPrintable(QString::number(restRow)));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(page.isMenuOpen());
        const int openRow = inkiestRow(button->grab().toImage(), icon);
        QVERIFY2(openRow >= 7, qPrintable(QString::number(openRow)));
        QWidget *menu = QApplication::activePopupWidget();
        QVERIFY(menu);
        menu->close();
        QTRY_VERIFY(!page.isMenuOpen());
        QCOMPARE(inkiestRow(button->grab().toImage(), icon), restRow);
    }

    void connectButtonHalves_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Connect and the arrow beside it read as the two halves of one button: drawn in the
    // accent, from the same top to the same bottom. The arrow's menu opens under the arrow,
    // clear of it, and stays away from the window's edge.
    void connectButtonHalves()
    {
        QFETCH(bool, dark);
        auto context = startMainContext();
        context->theme().applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        ConnectionPage page(*context, false);
        context->theme().applyTo(&page);
        page.resize(600, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *connect = page.findChild<QPushButton *>(QStringLiteral("connectButton"));
        auto *arrow = page.findChild<QToolButton *>(QStringLiteral("connectKindsButton"));
        QVERIFY(connect && arrow);
        const QImage picture = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor accent = themeOf(&page).filledButton;
        // The rows, within a button's columns, where the accent is drawn.
        const qreal ratio = picture.devicePixelRatio();
        const auto accentRows = [&](QWidget *half) {
            const QRect area =
                pictureArea(picture, QRect(half->mapTo(&page, QPoint(0, 0)), half->size()));
            int top = INT_MAX, bottom = -1;
            for (int y = area.top() - 4; y <= area.bottom() + 4; ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                            std::abs(c.blue() - accent.blue()) <
                        40) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                }
            return std::pair{top, bottom};
        };
        const auto connectRows = accentRows(connect);
        QVERIFY(connectRows.second - connectRows.first >= 20 * ratio);
        QCOMPARE(accentRows(arrow), connectRows);

        const QPoint centre = arrow->mapTo(&page, arrow->rect().center());
        QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, centre);
        QTRY_VERIFY(page.isMenuOpen());
        QWidget *menu = QApplication::activePopupWidget();
        QVERIFY(menu);
        // The menu's card (its window may hold a shadow around it).
        const auto *card = menu->findChild<PopupMenu *>();
        QVERIFY(card);
        const QRect opened(card->mapToGlobal(QPoint(0, 0)), card->size());
        const QRect window(page.mapToGlobal(QPoint(0, 0)), page.size());
        QVERIFY(opened.top() > arrow->mapToGlobal(QPoint(0, arrow->height())).y());
        QVERIFY2(window.right() - opened.right() >= 8,
                 qPrintable(QString::number(window.right() - opened.right())));
        menu->close();
        QTRY_VERIFY(!page.isMenuOpen());
    }

    // The home page answers the session windows' calls to the main window; the answers
    // outlive the page.
    void homePageInstallsTheMainWindowHandler()
    {
        auto context = startMainContext();
        KalvenorMultiWindowManager &windows = context->multiWindowManager();
        const auto screens = [&] {
            return QCoro::waitFor(
                windows.handleMethod(1, QStringLiteral("get_screen_list"), QVariant()));
        };
        QVERIFY(screens().isNull());
        {
            DesktopHomePage page(*context, HomeBuildFlags{});
            QVERIFY(screens().toString().startsWith(u'['));
        }
        QVERIFY(screens().toString().startsWith(u'['));
    }

    // The main window's tab page shows the home page in its home tab.
    void homeTabHoldsTheHomePage()
    {
        auto context = startMainContext();
        DesktopTabPage tabs(*context);
        tabs.resize(900, 600);
        tabs.show();
        auto *home = tabs.findChild<DesktopHomePage *>();
        QVERIFY(home);
        QTRY_VERIFY(home->isVisible());
        // The lines between the panes are drawn in the theme's border colour, not in the
        // text colour of a plain frame line.
        int lines = 0;
        for (QWidget *child : home->findChildren<QWidget *>()) {
            if (!dynamic_cast<ThemeLine *>(child) || !child->isVisible())
                continue;
            ++lines;
            const QImage pixels = child->grab().toImage();
            const QColor drawn = pixels.pixelColor(pixels.width() / 2, pixels.height() / 2);
            QCOMPARE(drawn.rgb(), themeOf(child).dialogBorder.rgb());
            QVERIFY(drawn.rgb() != themeOf(child).text.rgb());
        }
        QVERIFY(lines >= 2);
        if (!qEnvironmentVariableIsEmpty("KV_HOME_SHOT"))
            tabs.grab().save(qEnvironmentVariable("KV_HOME_SHOT"));
    }

    // With the settings tab open at another section, the edit button and the gear of
    // outgoing-only builds move it to their section; the ID board's button only selects it.
    void settingsButtonsOpenTheirSection_data()
    {
        QTest::addColumn<bool>("outgoingOnly");
        QTest::addColumn<QString>("button");
        QTest::addColumn<SettingsTabKey>("shown");
        QTest::newRow("edit password") << false << "editPasswordButton" << SettingsTabKey::safety;
        QTest::newRow("ID board") << false << "idSettingsButton" << SettingsTabKey::display;
        QTest::newRow("gear") << true << "settingsGear" << SettingsTabKey::general;
    }
    void settingsButtonsOpenTheirSection()
    {
        QFETCH(bool, outgoingOnly);
        QFETCH(QString, button);
        QFETCH(SettingsTabKey, shown);
        standin::overrideScenario(QStringLiteral("flags.outgoingOnly"),
                                  outgoingOnly ? QStringLiteral("Y") : QStringLiteral("N"));
        auto context = startMainContext();
        DesktopTabPage tabs(*context);
        context->setRootWidget(&tabs);
        tabs.resize(1000, 700);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        DesktopSettingPage::switch2page(*context, SettingsTabKey::display);
        DesktopSettingPage *settings = nullptr;
        QTRY_VERIFY((settings = tabs.findChild<DesktopSettingPage *>()));
        tabs.tabController().jumpTo(0);
        auto *target = tabs.findChild<QWidget *>(button);
        QVERIFY(target);
        QTRY_VERIFY(target->isVisible());
        // (the stand-in sets no preset password: its warning folds away once read)
        if (auto *warning = tabs.findChild<PresetPasswordWarning *>())
            QTRY_COMPARE(warning->height(), 0);
        QTest::mouseClick(tabs.windowHandle(), Qt::LeftButton, {},
                          target->mapTo(&tabs, target->rect().center()));
        QTRY_COMPARE(tabs.tabController().state().selected, 1);
        QCOMPARE(settings->selectedTab(), shown);
    }

    void gearOfOutgoingBuilds_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The gear of an outgoing-only build is a 22-pixel settings icon over the left pane's
    // bottom-left corner: grey at half strength (at least 3:1 against the page), in the title
    // colour under the pointer.
    void gearOfOutgoingBuilds()
    {
        QFETCH(bool, dark);
        auto context = startMainContext();
        context->theme().applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        DesktopHomePage page(*context, HomeBuildFlags{false, true});
        context->theme().applyTo(&page);
        page.resize(900, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *pane = page.findChild<QWidget *>(QStringLiteral("homeLeftPane"));
        auto *gear = page.findChild<QWidget *>(QStringLiteral("settingsGear"));
        QVERIFY(pane && gear);
        QCOMPARE(gear->parentWidget(), pane);
        QCOMPARE(gear->geometry(), QRect(12, pane->height() - 6 - 22, 22, 22));

        // The gear's ring, and the page through its hole.
        const QPoint centre = gear->mapTo(&page, gear->rect().center());
        const QPoint ring = centre - QPoint(0, 6);
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) <=
                   6;
        };
        const auto pixel = [&](QPoint at) { return viewPixel(page.grab().toImage(), at); };
        const QColor ground = pixel(centre);
        // A colour as drawn over the page.
        const auto over = [&](QColor c) {
            const double a = c.alphaF();
            return QColor::fromRgbF(c.redF() * a + ground.redF() * (1 - a),
                                    c.greenF() * a + ground.greenF() * (1 - a),
                                    c.blueF() * a + ground.blueF() * (1 - a));
        };
        // Grey, darkened where needed to read at 3:1 on what lies under it.
        const auto idle = [&](QColor c) {
            return std::abs(c.red() - c.green()) <= 12 && std::abs(c.green() - c.blue()) <= 12 &&
                   contrastRatio(c, ground) >= 2.9 && !near(c, over(themeOf(&page).text));
        };
        QVERIFY2(idle(pixel(ring)), qPrintable(pixel(ring).name()));

        QTest::mouseMove(page.windowHandle(), centre);
        const QColor title = over(themeOf(&page).text);
        QTRY_VERIFY2(near(pixel(ring), title), qPrintable(pixel(ring).name()));
        QCOMPARE(pixel(centre), ground);
        QTest::mouseMove(page.windowHandle(), centre + QPoint(300, -200));
        QTRY_VERIFY2(idle(pixel(ring)), qPrintable(pixel(ring).name()));
    }

    // The logo fits the left pane less its margins, in the view's pixels on any screen: its
    // ink spans most of that width and no more (a picture measured in the screen's pixels
    // would be drawn at a fraction of it on a high-density screen).
    void logoFitsItsPane_data()
    {
        QTest::addColumn<bool>("incomingOnly");
        QTest::newRow("normal") << false;
        QTest::newRow("incoming only") << true;
    }
    void logoFitsItsPane()
    {
        QFETCH(bool, incomingOnly);
        auto context = startMainContext();
        DesktopHomePage page(*context, HomeBuildFlags{incomingOnly, false});
        page.resize(900, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *pane = page.findChild<QWidget *>(QStringLiteral("homeLeftPane"));
        auto *logo = page.findChild<QLabel *>(QStringLiteral("kvLogo"));
        QVERIFY(pane && logo);
        const QImage picture = page.grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        const QRect area =
            pictureArea(picture, QRect(logo->mapTo(&page, QPoint(0, 0)), logo->size()));
        const QColor ground = picture.pixelColor(area.topLeft());
        int left = INT_MAX, right = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (contrastRatio(picture.pixelColor(x, y), ground) > 1.5) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        QVERIFY(right >= left);
        const double inked = (right - left + 1) / ratio;
        const double room = pane->width() - 24;
        QVERIFY2(inked <= room + 1 && inked >= 0.75 * std::min(room, 240.0),
                 qPrintable(QStringLiteral("%1 of %2").arg(inked).arg(room)));
        const QRect paneArea =
            pictureArea(picture, QRect(pane->mapTo(&page, QPoint(0, 0)), pane->size()));
        QVERIFY(paneArea.contains(QRect(left, area.top(), right - left + 1, area.height())));
    }

    // Closing the main window tells the core.
    void closingTheWindowTellsTheCore()
    {
        auto context = startMainContext();
        auto root = shownRoot(*context, QSize(900, 600));
        root->layout()->addWidget(new ConnectionPage(*context, false));
        const qint64 seq = standinfixture::lastCallSeq();
        root->close();
        QTRY_COMPARE(standinfixture::callsOf(QStringLiteral("mainOnMainWindowClose"), seq), 1);
    }

    void layoutsOfTheBuilds()
    {
        auto context = startMainContext();
        {
            DesktopHomePage page(*context, HomeBuildFlags{true, false});
            QVERIFY(!page.findChild<ConnectionPage *>());
            QCOMPARE(page.findChild<QWidget *>(QStringLiteral("homeLeftPane"))->width(), 280);
            QVERIFY(page.findChild<OnlineStatusWidget *>());
            QVERIFY(page.findChild<QPushButton *>(QStringLiteral("quitButton")));
        }
        {
            DesktopHomePage page(*context, HomeBuildFlags{false, true});
            QVERIFY(page.findChild<ConnectionPage *>());
            QVERIFY(!page.findChild<OnlineStatusWidget *>());
            QVERIFY(!page.findChild<QWidget *>(QStringLiteral("idBoard")));
            QVERIFY(!page.findChild<QWidget *>(QStringLiteral("homeTitle")));
            QCOMPARE(labelText(&page, "homeTip"),
                     translate(*context, QStringLiteral("outgoing_only_desk_tip")));
        }
    }

    // The field is where connect writes the id; the registrations go with the page, and an
    // empty field connects nothing.
    // The card's title keeps one line: full size where there is room, smaller (never below
    // 12 pixels) where the card is narrow, and always wholly inside its label.
    void connectionTitleShrinksToFit()
    {
        auto context = startMainContext();
        QWidget row;
        auto *layout = new QVBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(getConnectionPageTitle(*context, &row));
        auto *title = row.findChild<QLabel *>(QStringLiteral("connectionTitle"));
        QVERIFY(title);
        int previous = 0;
        for (const int width : {600, 190, 160, 60}) {
            row.resize(width, 40);
            row.show();
            QCoreApplication::processEvents();
            const int size = title->font().pixelSize();
            QVERIFY2(size >= 12 && size <= 16, qPrintable(QString::number(size)));
            if (previous)
                QVERIFY(size <= previous);
            previous = size;
            QVERIFY(QFontMetrics(title->font()).horizontalAdvance(title->text()) <=
                    title->contentsRect().width());
            if (width == 600)
                QCOMPARE(size, 16);
        }
        QCOMPARE(previous, 12);
    }

    void connectionPageRegistrations()
    {
        auto context = startMainContext();
        {
            ConnectionPage page(*context, false);
            QLineEdit **field = context->registry().find<QLineEdit *>(QStringLiteral("remote-id"));
            QVERIFY(field && *field == page.idField());
            QVERIFY(context->registry().find<IDTextEditingController>());
            const qint64 seq = standinfixture::lastCallSeq();
            page.idField()->clear();
            page.onConnect();
            standinfixture::settleCore();
            QCOMPARE(standinfixture::callsOf(QStringLiteral("mainHandleRelayId"), seq), 0);
        }
        QVERIFY(!context->registry().find<QLineEdit *>(QStringLiteral("remote-id")));
        QVERIFY(!context->registry().find<IDTextEditingController>());
    }

    // The rules' error names every broken rule in order; a mismatch keeps the dialog; a
    // failure of the core keeps it open with the reason; a success stores the trimmed text.
    void passwordDialog()
    {
        auto context = startMainContext();
        QWidget root;
        root.resize(800, 600);
        root.show();
        context->setRootWidget(&root);
        QCoro::waitFor(context->bind().mainSetPermanentPassword(QString()));
        QCoro::waitFor(setPasswordDialog(*context));
        DialogTextField *password = nullptr;
        QTRY_VERIFY(
            (password = root.findChild<DialogTextField *>(QStringLiteral("passwordField"))));
        auto *confirmation = root.findChild<DialogTextField *>(QStringLiteral("confirmationField"));
        auto *dialog = root.findChild<CustomAlertDialog *>();
        QVERIFY(confirmation && dialog);
        QPushButton *ok = nullptr;
        for (QWidget *action : dialog->actions())
            if (auto *button = qobject_cast<QPushButton *>(action);
                button && button->text() == translate(*context, QStringLiteral("OK")))
                ok = button;
        QVERIFY(ok);

        password->lineEdit()->setText(QStringLiteral("a1"));
        ok->click();
        const QString prompt = translate(*context, QStringLiteral("Prompt")) + QStringLiteral(": ");
        QCOMPARE(password->errorText().value_or(QString()),
                 prompt + translate(*context, QStringLiteral("uppercase")) + QStringLiteral(", ") +
                     translate(*context, QStringLiteral("length>=")) + u'8');

        password->lineEdit()->setText(QStringLiteral("  Secret12  "));
        QVERIFY(!password->errorText());
        confirmation->lineEdit()->setText(QStringLiteral("Secret13"));
        ok->click();
        QVERIFY(confirmation->errorText().has_value());

        confirmation->lineEdit()->setText(QStringLiteral("Secret12 "));
        standin::overrideScenario(QStringLiteral("failures.mainSetPermanentPassword"),
                                  QStringLiteral("error"));
        ok->click();
        QTRY_VERIFY(password->errorText().has_value());
        QVERIFY(root.findChild<CustomAlertDialog *>());
        standin::clearScenarioOverrides();

        ok->click();
        QTRY_VERIFY(!root.findChild<CustomAlertDialog *>());
        QCOMPARE(QCoro::waitFor(context->bind().mainGetPermanentPassword()),
                 QStringLiteral("Secret12"));
        context->setRootWidget(nullptr);
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(TestHomePage)
#include "test_home_page.moc"
