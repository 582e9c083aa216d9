// The theme and the small shared views against the stand-in core: the theme preference and
// the platform's brightness, the looks applied to windows, toasts, banners, counters, the
// preset-password warning, printers and the account server's headers.
#include "../bridge/await_task.h"
#include "app/app.h"
#include "app/process_setup.h"
#include "binding_error.h"
#include "control.h"
#include "dispatch.h"
#include "drawn_text.h"
#include "generated_bridge.h"
#include "models/window/formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "models/window/window_utils.h"
#include "platform/platform_channel.h"
#include "platform/window_manager.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"
#include "utils/http_service.h"
#include "utils/shared_utils.h"
#include "views/chat/unread_counter.h"
#include "views/controls/small_views.h"
#include "views/controls/tooltip_delay.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/toast.h"
#include "windows/main/banners.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

using namespace kv;
using namespace std::chrono_literals;
using kv::ops::Op;

namespace {

// A window of the given kind whose core start-up ran, with a root widget, on a platform
// whose look the test chooses.
struct Window {
    std::shared_ptr<WindowContext> context = makeWindowContext();
    bool platformDark = false;

    // Start-up runs last, after the window manager, the type, the platform functions and the root
    // widget are in place, so that whatever it reads is the test's. A type other than main, also
    // an empty one, starts up under the name "remote".
    explicit Window(std::optional<DesktopType> type = DesktopType::main)
    {
        // serviceSwitch() casts the context's window manager back to RecordingWindowManager
        // without a check, so a manager of another type here would break that test.
        context->setWindowManager(std::make_shared<RecordingWindowManager>());
        context->currentDesktopType = type;
        context->platformFfi().setPlatform(
            {[] { return QStringLiteral("/tmp"); }, [] { return QStringLiteral("host"); },
             [] { return std::optional<QString>(); }, [] { return QStringLiteral("en_US"); }});
        // The callback reads platformDark through this at each call, so a test changes the
        // brightness by assigning the field. Nothing is notified by that; onBrightnessChanged()
        // has to be called by hand. A copied Window would share this context, and the callback
        // would still read the first object's field.
        context->theme().platformIsDark = [this] { return platformDark; };
        auto *root = new QWidget;
        // toastLifetime() works out its positions from this 400 by 300 size, and the tooltip tests
        // aim their pointer positions at it.
        root->resize(400, 300);
        context->setRootWidget(root);
        testing::await(initEnv(*context, type == DesktopType::main ? QStringLiteral("main")
                                                                   : QStringLiteral("remote")));
    }
    WindowContext &ctx() { return *context; }
    QWidget *root() { return context->rootWidget(); }
    // Only writes the option; the look stays as it is until applyMode() or another call into the
    // theme. The wait makes sure that a read after this call finds the new value.
    void setStoredTheme(const QString &value)
    {
        testing::await(context->bind().mainSetLocalOption(QStringLiteral("theme"), value));
    }
};

// The stand-in answers value for the built-in option key and "" for every other one, until
// the handler is cleared.
void answerBuildinOption(const QString &key, const QString &value)
{
    // key and value are captured by copy because the handler outlives this call. It takes
    // precedence over the scenario's buildinOptions, and cleanup() does not call setHandler(), so
    // a test that uses this clears the handler with an empty one once its view has read the
    // option.
    standin::setHandler(Op::mainGetBuildinOption, [key, value](const standin::Call &call) {
        return standin::Outcome::ok(call.text("key") == key ? value : QString());
    });
}

QColor windowColour(QWidget *w)
{
    // Reads the palette instead of drawn pixels, so the window need not be shown.
    return w->palette().color(QPalette::Window);
}

} // namespace

class TestThemeViews : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Method name and arguments of each message to the host, in the order received. The handler
    // from initTestCase() fills it and init() empties it.
    QList<std::pair<QString, QVariantMap>> m_hostMessages;

private slots:
    void initTestCase()
    {
        // The program's process set-up, as the views are drawn with it.
        setUpProcess(*qApp);
        // Several tests rest on this scenario: the "N" and the preset password bring up the
        // warning, and the printer list includes one that getPrinterNames() has to drop. A text
        // without a translation here comes back as its own key, which connectionText() uses for
        // two of its rows. If this check fails, Qt Test runs none of the tests.
        QVERIFY(standinfixture::useHome(
            m_home.path(), R"({"buildinOptions": {"remove-preset-password-warning": "N"},
                       "identity": {"presetPermanentPassword": "preset-pw"},
                       "app": {"name": "Kalvenor"},
                       "translations": {"*": {"Copied": "Copied!",
                           "no fingerprints": "No fingerprints",
                           "Direct and unencrypted connection": "Direct, unencrypted",
                           "Relayed and encrypted connection": "Relayed, encrypted",
                           "powered_by_me": "Powered by us"}},
                       "platform": {"printers": ["Office Laser", "Kalvenor Printer", "Label"]}})"));
        RdPlatformChannel::instance().setHost(
            [this](const QString &method, const QVariantMap &arguments) {
                m_hostMessages.append({method, arguments});
            });
    }

    // The channel is a singleton that outlives this object, and its handler captured this, so the
    // handler has to go before the object does.
    void cleanupTestCase() { RdPlatformChannel::instance().resetHost(); }

    void init() { m_hostMessages.clear(); }

    void cleanup()
    {
        // A failure injected by one test must not reach the core calls of the next.
        standin::clearFailures();
        // processEvents() alone does not reliably carry out deleteLater(), so the deferred
        // deletions are sent explicitly. Otherwise widgets of one test could live on into the
        // next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    void preference_data()
    {
        // Only the exact lower-case words "light" and "dark" fix the look. An empty, unknown or
        // differently written value counts as following the system, so "Dark" is no dark theme.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<ThemeMode>("preference");
        QTest::newRow("empty") << "" << ThemeMode::system;
        QTest::newRow("system") << "system" << ThemeMode::system;
        QTest::newRow("other case") << "Dark" << ThemeMode::system;
        QTest::newRow("junk") << "blue" << ThemeMode::system;
        QTest::newRow("light") << "light" << ThemeMode::light;
        QTest::newRow("dark") << "dark" << ThemeMode::dark;
    }
    void preference()
    {
        QFETCH(QString, stored);
        QFETCH(ThemeMode, preference);
        Window w;
        w.setStoredTheme(stored);
        MyTheme &theme = w.ctx().theme();
        QCOMPARE(theme.getThemeModePreference(), preference);
        // Both brightnesses are tried for every row: a fixed preference has to ignore them and the
        // system one has to follow. With "blue" stored and a dark platform, for example, dark is
        // expected. Assigning the field is enough, as currentThemeMode() takes the brightness into
        // account at the call.
        for (bool dark : {false, true}) {
            w.platformDark = dark;
            const ThemeMode expected = preference != ThemeMode::system
                                           ? preference
                                           : (dark ? ThemeMode::dark : ThemeMode::light);
            QCOMPARE(theme.currentThemeMode(), expected);
        }
    }

    // While the theme follows the system, a brightness change switches the look; the main
    // window tells the core, and nothing is stored. Under a fixed theme nothing happens.
    void brightnessChanges_data()
    {
        QTest::addColumn<bool>("inMain");
        QTest::addColumn<QString>("stored");
        QTest::newRow("main, system") << true << "";
        QTest::newRow("session, system") << false << "";
        QTest::newRow("main, light") << true << "light";
        QTest::newRow("session, light") << false << "light";
    }
    void brightnessChanges()
    {
        QFETCH(bool, inMain);
        QFETCH(QString, stored);
        Window w(inMain ? DesktopType::main : DesktopType::remote);
        w.setStoredTheme(stored);
        MyTheme &theme = w.ctx().theme();
        // As the window's start-up does: the stored mode, applied.
        theme.applyMode(theme.getThemeModePreference());
        // Taken after the stored mode was applied, so that it is the colour a window under a fixed
        // theme has to keep.
        const QColor before = windowColour(w.root());
        // Calls are counted from this number on, which leaves out those made by the start-up and
        // by setStoredTheme().
        const qint64 seq = standinfixture::lastCallSeq();

        w.platformDark = true;
        theme.onBrightnessChanged();
        // The rows store either nothing or "light", so an empty value is the same as following the
        // system here.
        const bool follows = stored.isEmpty();
        QCOMPARE(theme.isDark(), follows);
        QCOMPARE(windowColour(w.root()), follows ? ThemeData::dark().pageBackground : before);
        QCOMPARE(w.ctx().bind().mainGetLocalOption("theme"), stored);
        const QList<QJsonObject> told = standinfixture::argsOf("mainChangeTheme", seq);
        if (follows && inMain) {
            // The call may reach the core after onBrightnessChanged() has returned, so the list is
            // asked for anew until it holds the one call, instead of using the list taken above.
            QTRY_COMPARE(standinfixture::argsOf("mainChangeTheme", seq).size(), 1);
            QCOMPARE(standinfixture::argsOf("mainChangeTheme", seq).first().value("dark"), "dark");
        } else {
            QVERIFY(told.isEmpty());
        }
        // Storing the mode here would turn following the system into a fixed choice, and the next
        // brightness change would be ignored.
        QVERIFY(standinfixture::argsOf("mainSetLocalOption", seq).isEmpty());

        w.platformDark = false;
        theme.onBrightnessChanged();
        // No row stores "dark", so this expects false throughout: a following window goes back to
        // light and a fixed light one never left it.
        QCOMPARE(theme.isDark(), stored == u"dark");
        QCOMPARE(windowColour(w.root()), ThemeData::light().pageBackground);
    }

    // Choosing a theme in the main window stores it, tells the core, and tells the host
    // only a light or dark choice; the look follows at once.
    void changeDarkModeInMain_data()
    {
        // Following the system is stored as an empty text, not as "system", though
        // preference_data() shows that both are read alike. An empty host column means that no
        // message is expected.
        QTest::addColumn<ThemeMode>("mode");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("host");
        QTest::newRow("dark") << ThemeMode::dark << "dark"
                              << "dark";
        QTest::newRow("light") << ThemeMode::light << "light"
                               << "light";
        QTest::newRow("system") << ThemeMode::system << ""
                                << "";
    }
    void changeDarkModeInMain()
    {
        QFETCH(ThemeMode, mode);
        QFETCH(QString, stored);
        QFETCH(QString, host);
        Window w;
        w.platformDark = true;
        // Drops whatever the start-up may have sent, so that the counts below concern the choice
        // alone.
        m_hostMessages.clear();
        const qint64 seq = standinfixture::lastCallSeq();
        testing::await(w.ctx().theme().changeDarkMode(mode));
        QCOMPARE(w.ctx().bind().mainGetLocalOption("theme"), stored);
        const QList<QJsonObject> told = standinfixture::argsOf("mainChangeTheme", seq);
        QCOMPARE(told.size(), 1);
        // Despite its name, the argument "dark" carries the short name of the mode and not a yes
        // or no, so the choice to follow the system is told to the core as well.
        QCOMPARE(told[0].value("dark").toString(), themeModeShortName(mode));
        // Gives a message still in the queue the chance to arrive. Without this, the row that
        // expects none could pass too early.
        QCoreApplication::processEvents();
        if (host.isEmpty()) {
            QVERIFY(m_hostMessages.isEmpty());
        } else {
            QCOMPARE(m_hostMessages.size(), 1);
            QCOMPARE(m_hostMessages[0].second.value("themeName").toString(), host);
        }
        // The platform is dark: following it draws dark too.
        const bool dark = mode != ThemeMode::light;
        QCOMPARE(windowColour(w.root()),
                 (dark ? ThemeData::dark() : ThemeData::light()).pageBackground);
        QCOMPARE(w.root()->property("kvTheme").toString(), dark ? "dark" : "light");
    }

    // Windows of one process carry their own looks: a session window that receives a theme
    // follows it while another keeps its own.
    void windowsCarryTheirOwnLook()
    {
        Window a(DesktopType::remote);
        Window b(DesktopType::fileTransfer);
        // The label and the field are made before the first theme change, so they show whether
        // existing children are recoloured. The label merely inherits its palette, while the
        // field's error text has a colour of its own that differs between the looks.
        auto *child = new QLabel("text", a.root());
        DialogTextField::Fields fieldFields;
        fieldFields.errorText = QStringLiteral("wrong");
        auto *field = new DialogTextField(std::move(fieldFields), a.root());
        auto *fieldError = field->findChild<QLabel *>("error");
        testing::await(a.ctx().theme().changeDarkMode(ThemeMode::dark));
        testing::await(b.ctx().theme().changeDarkMode(ThemeMode::light));
        // The colours are written out here instead of read from ThemeData, so a change to the
        // table itself is noticed too.
        QCOMPARE(windowColour(a.root()), QColor(0x18, 0x19, 0x1E));
        QCOMPARE(child->palette().color(QPalette::Window), QColor(0x18, 0x19, 0x1E));
        QCOMPARE(windowColour(b.root()), QColor(Qt::white));
        QVERIFY(a.root()->styleSheet().contains("QScrollBar"));
        // Going from dark to light and back to dark catches a child that takes up only the first
        // change and then keeps its colour.
        testing::await(a.ctx().theme().changeDarkMode(ThemeMode::light));
        QCOMPARE(child->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(fieldError->palette().color(QPalette::WindowText), QColor(0xB0, 0x00, 0x20));
        testing::await(a.ctx().theme().changeDarkMode(ThemeMode::dark));
        QCOMPARE(child->palette().color(QPalette::Window), QColor(0x18, 0x19, 0x1E));
        QCOMPARE(fieldError->palette().color(QPalette::WindowText), QColor(0xCF, 0x66, 0x79));
        QVERIFY(a.root()->styleSheet() != b.root()->styleSheet());
        QCOMPARE(a.ctx().theme().color(), ColorThemeExtension::dark());
        QCOMPARE(b.ctx().theme().tabbar(), TabbarTheme::light());
        // Only the light look with the flag false yields a colour. The value is in ARGB order:
        // alpha 0x99 is 153 of 255, which is black at 60 percent. In the other two cases there is
        // no colour of its own to set, hence nullopt and not a default colour.
        QCOMPARE(disabledTextColor(a.ctx().theme(), false), std::nullopt);
        QCOMPARE(disabledTextColor(b.ctx().theme(), true), std::nullopt);
        QCOMPARE(disabledTextColor(b.ctx().theme(), false), QColor::fromRgba(0x99000000));
    }

    // Each toast lives for its own duration; a later one lies over an earlier one, and
    // clicks pass through.
    void toastLifetime()
    {
        Window w;
        // A QPointer becomes null when its widget is deleted, so the checks below tell a deleted
        // toast from one that is merely hidden.
        QPointer<QWidget> first = showToast(w.ctx(), "first", 50ms);
        QPointer<QWidget> second = showToast(w.ctx(), "second", 3000ms);
        QVERIFY(first && second);
        // The root widget is never shown in this test, so isVisible() would be false for both
        // toasts. isVisibleTo() asks whether they would appear if the root did.
        QVERIFY(first->isVisibleTo(w.root()) && second->isVisibleTo(w.root()));
        // Qt paints siblings in the order of the children list, so a higher index lies further on
        // top.
        const QObjectList children = w.root()->children();
        QVERIFY(children.indexOf(second) > children.indexOf(first)); // painted on top
        QVERIFY(second->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Centred horizontally at 90 % of the window's height.
        QCOMPARE(second->x(), (400 - second->width()) / 2);
        // The 90 percent apply to the free height, not to the whole height, and the result is cut
        // to a whole pixel. A toast 35 high has 265 left, which gives 238.5 and so 238.
        QCOMPARE(second->y(), int((300 - second->height()) * 0.9));

        QTRY_VERIFY(!first);
        QVERIFY(second);
        // The longer limit leaves a slow run room beyond the toast's own 3000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!second, 6000);

        // The default lasts three seconds.
        QPointer<QWidget> plain = showToast(w.ctx(), "plain");
        // Reading the interval of the toast's timer checks the default without waiting for it.
        // This relies on the timer being a child of the toast.
        auto *timer = plain->findChild<QTimer *>();
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 3000);
    }

    // The core's toasts: a new one replaces the one shown before it (other toasts stay), a
    // click given to the window where it shows closes it, an error's text is drawn red, and
    // an empty text shows the spinning arc instead of a text.
    void coreToasts()
    {
        Window w;
        // The click below is given to the native window, which has to exist and be exposed for
        // that.
        w.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.root()));
        QPointer<QWidget> plain = showToast(w.ctx(), "plain", 3000ms);
        QPointer<QWidget> first = showCoreToast(w.ctx(), "first", false, 3000ms);
        QPointer<QWidget> second = showCoreToast(w.ctx(), "Failed to connect", true, 3000ms);
        // No event loop has run since the second call, so the replaced toast must be deleted at
        // once and not through deleteLater(). The plain toast comes from showToast() and is not
        // part of the replacement.
        QVERIFY(!first && second && plain);
        const QImage drawn = second->grab().toImage();
        // Counts clearly red pixels instead of comparing one exact shade, since the edges of
        // letters are blended with the background. A pixel of 176, 0, 32 counts: it is above 170
        // and leads green by 176 and blue by 144. White does not, as its channels are equal.
        int red = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                if (c.red() > 170 && c.red() - c.green() > 90 && c.red() - c.blue() > 70)
                    ++red;
            }
        QVERIFY2(red > 20, qPrintable(QString::number(red)));

        // The click goes to the window and not to the toast widget, so it takes the same way as a
        // real one. The position is therefore the toast's centre in the root's coordinates.
        QTest::mouseClick(w.root()->windowHandle(), Qt::LeftButton, {},
                          second->mapTo(w.root(), second->rect().center()));
        QTRY_VERIFY(!second);
        QVERIFY(plain);

        QPointer<QWidget> loading = showCoreToast(w.ctx(), QString(), false, 3000ms);
        QVERIFY(loading && loading->findChild<CircularProgressIndicator *>());
        // The cast relies on a core toast being a QLabel even while it shows the arc.
        QCOMPARE(static_cast<QLabel *>(loading.data())->text(), QString());
        // An empty label would ask for next to no room, so the minimum shows that the toast makes
        // space for the arc.
        QVERIFY(loading->width() >= 36 && loading->height() >= 36);
    }

    // A tooltip with a delay of its own shows once the pointer rested that long on the widget
    // (not before, and not when the style's common wait ends), and goes when it leaves.
    void toolTipDelay()
    {
        Window w;
        auto *button = new QWidget(w.root());
        button->setGeometry(20, 20, 60, 30);
        button->setToolTip(QStringLiteral("Refresh"));
        setToolTipDelay(button, 300ms);
        w.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.root()));
        QElapsedTimer rested;
        // The button covers x from 20 to 79 and y from 20 to 49. The first point lies outside it
        // and the second inside, so the second move really enters the button and starts the wait.
        QTest::mouseMove(w.root()->windowHandle(), QPoint(5, 5));
        QTest::mouseMove(w.root()->windowHandle(), QPoint(40, 30));
        rested.start();
        QVERIFY(!QToolTip::isVisible());
        // This is the event Qt sends to a widget once the style's wake-up delay has passed. It is
        // sent by hand, well before the 300 ms are over, to show that it does not open the
        // tooltip.
        QHelpEvent early(QEvent::ToolTip, QPoint(20, 10), button->mapToGlobal(QPoint(20, 10)));
        QCoreApplication::sendEvent(button, &early);
        QVERIFY(!QToolTip::isVisible()); // the common wait's event is not this tooltip's
        QTRY_VERIFY(QToolTip::isVisible());
        // The clock starts just after the pointer has moved in, so the measured time can fall a
        // little short of 300 ms; 10 ms are allowed for that.
        QVERIFY(rested.elapsed() >= 290);
        QCOMPARE(QToolTip::text(), QStringLiteral("Refresh"));
        QTest::mouseMove(w.root()->windowHandle(), QPoint(200, 200));
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // On a view's viewport each item shows its own tooltip once the pointer rests on it; a
    // move to the next item while one shows follows at once.
    void toolTipDelayOnItems()
    {
        Window w;
        auto *list = new QListWidget(w.root());
        list->setGeometry(20, 20, 200, 120);
        for (const char *name : {"My address book", "Team book"}) {
            auto *item = new QListWidgetItem(QString::fromLatin1(name), list);
            item->setToolTip(item->text());
        }
        // The delay is set on the viewport because that is the widget the pointer rests on in an
        // item view. The text comes from the item under the pointer, not from the viewport's own
        // tooltip.
        setToolTipDelay(list->viewport(), 500ms);
        w.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.root()));
        QWindow *window = w.root()->windowHandle();
        // Pointer moves are given in window coordinates, while visualItemRect() answers in those
        // of the viewport, hence the mapping.
        auto itemAt = [list](int row) {
            return list->viewport()->mapTo(list->window(),
                                           list->visualItemRect(list->item(row)).center());
        };
        QTest::mouseMove(window, QPoint(5, 5));
        QTest::mouseMove(window, itemAt(1));
        QElapsedTimer rested;
        rested.start();
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(rested.elapsed() >= 490);
        QCOMPARE(QToolTip::text(), QStringLiteral("Team book"));
        QTest::mouseMove(window, itemAt(0));
        // Compared without polling: while a tooltip shows, the next item's text has to be there
        // right after the move, with no second wait of 500 ms.
        QCOMPARE(QToolTip::text(), QStringLiteral("My address book"));
        QTest::mouseMove(window, QPoint(300, 300));
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    void toastWithoutRootViewDoesNothing()
    {
        // A bare context, without the root widget that Window would give it. Callers that keep the
        // result of showToast() have to expect nullptr.
        const auto window = makeWindowContext();
        QCOMPARE(showToast(*window, "nowhere"), nullptr);
    }

    void errorBannerFollowsErrorAndLoading()
    {
        Window w;
        // Both properties are declared before the banner and so outlive it. The banner watches
        // them itself; assigning a value is all that is needed to update it.
        QProperty<QString> error;
        QProperty<bool> loading(true);
        int closed = 0;
        ErrorBanner banner(
            w.ctx(), [&] { ++closed; }, error, loading);
        // isHidden() reads the widget's own flag, which works here although the banner is never
        // put on a screen.
        QVERIFY(banner.isHidden());
        error = "Failed to connect";
        QVERIFY(banner.isHidden()); // still loading
        loading = false;
        QVERIFY(!banner.isHidden());
        QCOMPARE(banner.textLabel()->text(), QStringLiteral("Failed to connect"));
        QCOMPARE(banner.textLabel()->toolTip(), banner.textLabel()->text());
        // The callback only counts, so the error still holds its text after the click. The
        // banner's owner is the one to empty it, which the next step does.
        banner.findChild<QToolButton *>()->click();
        QCOMPARE(closed, 1);
        error = "";
        QVERIFY(banner.isHidden());
    }

    void unreadCounter_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("shown");
        QTest::newRow("missing") << false << 0 << false;
        QTest::newRow("zero") << true << 0 << false;
        QTest::newRow("negative") << true << -3 << false;
        QTest::newRow("one") << true << 1 << true;
        QTest::newRow("hundred, not capped") << true << 100 << true;
    }
    void unreadCounter()
    {
        QFETCH(bool, present);
        QFETCH(int, count);
        QFETCH(bool, shown);
        // The property starts at 5 and gets the row's value only after the counter exists, so the
        // row tests the reaction to a change and not just the first reading. The "zero" row thus
        // hides a counter that began with something to show.
        QProperty<int> value(5);
        // A null property is allowed and counts as 0, which keeps the counter hidden.
        UnreadMessageCount counter(present ? &value : nullptr, 16);
        value = count;
        QCOMPARE(!counter.isHidden(), shown);
        QCOMPARE(counter.count(), present ? count : 0);
        QCOMPARE(counter.size(), QSize(16, 16));
        if (present) {
            value = 2; // follows later changes
            QVERIFY(!counter.isHidden());
        }
    }

    void platformImages_data()
    {
        // The names are matched exactly: "Mac OS" has its own image, while "macOS" gets the
        // Windows one. An empty name has no asset at all, yet the view keeps its 30 by 30 size, so
        // a layout does not shift.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("asset");
        QTest::newRow("Mac OS") << "Mac OS"
                                << "mac";
        QTest::newRow("macOS is not Mac OS") << "macOS"
                                             << "win";
        QTest::newRow("Linux") << "Linux"
                               << "linux";
        QTest::newRow("Android") << "Android"
                                 << "android";
        QTest::newRow("Windows") << "Windows"
                                 << "win";
        QTest::newRow("empty") << ""
                               << "";
    }
    void platformImages()
    {
        QFETCH(QString, platform);
        QFETCH(QString, asset);
        // The view is made without a parent, so the caller owns it.
        std::unique_ptr<QWidget> view(getPlatformImage(platform, 30));
        QCOMPARE(view->property("kvAsset").toString(), asset);
        QCOMPARE(view->size(), QSize(30, 30));
        auto *label = qobject_cast<QLabel *>(view.get());
        QCOMPARE(label->pixmap().isNull(), asset.isEmpty()); // the shipped image loads
    }

    void logoHiddenWithoutImage()
    {
        QWidget pane;
        // Both logos are children of the pane, which deletes them at the end of the test.
        QWidget *logo = loadLogo(&pane);
        QVERIFY(!logo->isHidden());
        auto *image = logo->findChild<QLabel *>("kvLogo");
        QVERIFY(image && !image->pixmap().isNull());
        // Within 300 by 60 of the view's pixels, whatever the screen's density.
        const QSizeF size = image->pixmap().deviceIndependentSize();
        // The size is the pixmap's divided by its pixel ratio: 600 by 120 pixels at a ratio of 2
        // still measure 300 by 60 and fit.
        QVERIFY(size.width() <= 300 && size.height() <= 60);
        QWidget *missing = loadLogo(&pane, ":/assets/none.png");
        // An image that cannot be loaded yields a hidden widget of no size and not a null pointer,
        // so callers can add the result to a layout unchecked.
        QVERIFY(missing->isHidden());
        QCOMPARE(missing->size(), QSize(0, 0));
    }

    // The warning needs a preset password and the build's "N"; a failed question shows
    // the error.
    void presetPasswordWarning()
    {
        Window w;
        {
            PresetPasswordWarning view(w.ctx());
            // The view asks the core when it is built and learns the answer later, through the
            // event loop. A spy set up right after the constructor is therefore in time for
            // settled().
            QCOMPARE(view.state(), PresetPasswordWarning::State::pending);
            QSignalSpy settled(&view, &PresetPasswordWarning::settled);
            QVERIFY(settled.wait());
            QCOMPARE(view.state(), PresetPasswordWarning::State::warning);
            QVERIFY(view.findChild<QFrame *>("kvPresetPasswordWarning"));
        }
        // Injected before the second view is built, because the constructor already asks the
        // question. The first view is gone by then, as its block has ended.
        standin::injectFailure(Op::isPresetPassword, QStringLiteral("error"));
        PresetPasswordWarning failed(w.ctx());
        QSignalSpy settled(&failed, &PresetPasswordWarning::settled);
        QVERIFY(settled.wait());
        QCOMPARE(failed.state(), PresetPasswordWarning::State::failed);
        bool errorShown = false;
        for (QLabel *label : failed.findChildren<QLabel *>())
            errorShown |= label->text().startsWith("Error: ");
        QVERIFY(errorShown);
    }

    // In German, in the home page's narrow pane: the title ends in an ellipsis within the
    // pane and every line of the warning's text is drawn inside the box.
    void presetPasswordWarningLongWorded()
    {
        // The longer texts have to be in place before the view asks for its translations. The
        // override holds for the whole process and is cleared below as soon as the view has
        // settled.
        QVERIFY(standin::overrideScenario(
            QStringLiteral("translations.*"),
            QJsonObject{{QStringLiteral("Security Alert"), QStringLiteral("Sicherheitswarnung")},
                        {QStringLiteral("preset_password_warning"),
                         QStringLiteral("Diese Ausgabe wird mit einem voreingestellten Passwort "
                                        "ausgeliefert. Wer es kennt, kann Ihr Gerät vollständig "
                                        "steuern. Bitte ändern Sie es.")}}));
        Window w;
        QWidget pane;
        pane.setFixedSize(180, 600);
        auto *column = new QVBoxLayout(&pane);
        column->setContentsMargins(0, 0, 0, 0);
        auto *view = new PresetPasswordWarning(w.ctx(), &pane);
        column->addWidget(view);
        // The stretch takes the spare height, so the view gets only what it asks for. Without it
        // the view could be given more room, and a size hint that is too small would go unnoticed.
        column->addStretch(1);
        pane.show();
        QSignalSpy settled(view, &PresetPasswordWarning::settled);
        QVERIFY(settled.wait());
        standin::clearScenarioOverrides();
        auto *box = view->findChild<QFrame *>("kvPresetPasswordWarning");
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        // The height of a wrapped text depends on its width, which is known only after a first
        // layout pass, and that pass can post another request. Several turns let the sizes settle
        // before they are measured.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        QVERIFY2(box->width() <= pane.width(), qPrintable(QString::number(box->width())));
        QLabel *text = nullptr;
        QLabel *title = nullptr;
        for (QLabel *label : box->findChildren<QLabel *>())
            (label->wordWrap() ? text : title) = label;
        QVERIFY(text && title);
        // The label must be at least as high as its text needs at the present width, and it must
        // lie wholly inside the box; either one alone would still allow a cut-off line. On failure
        // the message gives the height, the height needed and that of the box.
        QVERIFY2(text->height() >= text->heightForWidth(text->width()) &&
                     box->rect().contains(QRect(text->mapTo(box, QPoint(0, 0)), text->size())),
                 qPrintable(QStringLiteral("%1 < %2 in %3")
                                .arg(text->height())
                                .arg(text->heightForWidth(text->width()))
                                .arg(box->height())));
        const QImage picture = box->grab().toImage();
        const QRect area(title->mapTo(box, QPoint(0, 0)), title->size());
        // The background colour is taken from the pixel in the title's top left corner, so no
        // letter may reach into that corner.
        const Ink ink = textInk(picture, area, picture.pixelColor(area.topLeft()));
        QVERIFY(ink.ellipsis);
        QVERIFY(ink.left > 0 && ink.right < box->width() - 1);
    }

    // The build's option must be exactly "N" for the warning to show, even for the preset
    // password.
    void presetPasswordWarningNeedsTheBuild_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<PresetPasswordWarning::State>("state");
        QTest::newRow("N") << "N" << PresetPasswordWarning::State::warning;
        QTest::newRow("empty") << "" << PresetPasswordWarning::State::none;
        QTest::newRow("Y") << "Y" << PresetPasswordWarning::State::none;
        QTest::newRow("lower-case n") << "n" << PresetPasswordWarning::State::none;
    }
    void presetPasswordWarningNeedsTheBuild()
    {
        QFETCH(QString, option);
        QFETCH(PresetPasswordWarning::State, state);
        Window w;
        // Set before the view is built, since building it starts the questions to the core.
        answerBuildinOption("remove-preset-password-warning", option);
        PresetPasswordWarning view(w.ctx());
        QSignalSpy settled(&view, &PresetPasswordWarning::settled);
        QVERIFY(settled.wait());
        // Cleared before the comparisons, because a failing one returns from the test at once and
        // would leave the handler to the tests that follow.
        standin::setHandler(Op::mainGetBuildinOption, {});
        QCOMPARE(view.state(), state);
        const bool shown = state == PresetPasswordWarning::State::warning;
        // Without a warning the frame is not built at all, so its absence is checked and not its
        // visibility.
        QCOMPARE(view.findChild<QFrame *>("kvPresetPasswordWarning") != nullptr, shown);
    }

    // "hide-powered-by-me" set to "Y" removes the line and the space above it.
    void vendorLine_data()
    {
        QTest::addColumn<QString>("hide");
        QTest::addColumn<bool>("shown");
        QTest::newRow("Y") << "Y" << false;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("N") << "N" << true;
    }
    void vendorLine()
    {
        QFETCH(QString, hide);
        QFETCH(bool, shown);
        Window w;
        answerBuildinOption("hide-powered-by-me", hide);
        std::unique_ptr<QWidget> view(loadPowered(w.ctx()));
        // The line has read the option while being built, so the handler can go before the checks.
        standin::setHandler(Op::mainGetBuildinOption, {});
        auto *label = view->findChild<QLabel *>("kvPowered");
        QCOMPARE(label != nullptr, shown);
        if (!shown) {
            // A widget without a layout reports a size hint of -1 by -1, which expandedTo() lifts
            // to 0 by 0 for the comparison. The maximum size of 0 keeps a surrounding layout from
            // giving the view any room.
            QCOMPARE(view->sizeHint().expandedTo(QSize(0, 0)), QSize(0, 0));
            QCOMPARE(view->maximumSize(), QSize(0, 0));
            return;
        }
        QCOMPARE(label->text(), QStringLiteral("Powered by us"));
        QVERIFY(label->font().underline());
        QCOMPARE(label->font().pixelSize(), textRolePixelSize(TextRole::caption));
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
        // These 6 pixels are the space above the line that disappears together with it.
        QCOMPARE(view->layout()->contentsMargins().top(), 6);
    }

    void connectionText_data()
    {
        // The two flags choose one of four sentences, and the stream type follows in brackets
        // unless it is empty. "Relay" is shown as TCP even on a direct connection, while "UDP"
        // stays as it is. The last two sentences have no translation in the scenario and appear as
        // their English keys.
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("text");
        QTest::newRow("direct, unencrypted, Relay shown as TCP") << false << true << "Relay"
                                                                 << "Direct, unencrypted (TCP)";
        QTest::newRow("relayed, encrypted, no stream type") << true << false << ""
                                                            << "Relayed, encrypted";
        QTest::newRow("other stream types as they are") << true << false << "UDP"
                                                        << "Relayed, encrypted (UDP)";
        QTest::newRow("direct, encrypted") << true << true << ""
                                           << "Direct and encrypted connection";
        QTest::newRow("relayed, unencrypted") << false << false << ""
                                              << "Relayed and unencrypted connection";
    }
    void connectionText()
    {
        QFETCH(bool, secure);
        QFETCH(bool, direct);
        QFETCH(QString, stream);
        QFETCH(QString, text);
        Window w;
        QCOMPARE(getConnectionText(w.ctx(), secure, direct, stream), text);
    }

    void versionsCompareByTheCoresNumbers()
    {
        Window w;
        // Compared as text, "1.2.10" would come before "1.2.3", since 1 sorts before 3. Compared
        // by number, 3 is less than 10 and the result is negative.
        QVERIFY(versionCmp(w.ctx(), "1.2.3", "1.2.10") < 0);
        QVERIFY(versionCmp(w.ctx(), "1.3.0", "1.2.10") > 0);
        QCOMPARE(versionCmp(w.ctx(), "1.2.3", "1.2.3"), 0);
    }

    // A fingerprint is copied and shown with the translated "Copied"; none copies nothing.
    void copyFingerprint()
    {
        Window w;
        QClipboard *clipboard = QGuiApplication::clipboard();
        // The clipboard is shared by the process, so it gets a known text first; that makes it
        // visible whether a later call left it alone.
        clipboard->setText("before");
        // The toast of the first call may still be showing at the second one, so the text is taken
        // from the last toast found, which is the newest child of the root.
        auto toastText = [&w] {
            QList<QLabel *> toasts = w.root()->findChildren<QLabel *>("kvToast");
            return toasts.isEmpty() ? QString() : toasts.last()->text();
        };
        onCopyFingerprint(w.ctx(), "");
        QCOMPARE(clipboard->text(), QStringLiteral("before"));
        QCOMPARE(toastText(), QStringLiteral("No fingerprints"));
        onCopyFingerprint(w.ctx(), "ab:cd:ef");
        QCOMPARE(clipboard->text(), QStringLiteral("ab:cd:ef"));
        QCOMPARE(toastText(), QStringLiteral("ab:cd:ef\nCopied!"));
    }

    // All displays are refreshed one after the other; otherwise only the current one.
    void refreshVideo_data()
    {
        // A current display of -1 stands for all of them, numbered from 0 to count - 1: a count of
        // 3 refreshes 0, 1 and 2, and a count of 0 refreshes nothing. With any other value in the
        // rows, count plays no part.
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("refreshed");
        QTest::newRow("current display") << 1 << 3 << QList<int>{1};
        QTest::newRow("all displays") << -1 << 3 << QList<int>{0, 1, 2};
        QTest::newRow("all of none") << -1 << 0 << QList<int>{};
    }
    void refreshVideo()
    {
        QFETCH(int, current);
        QFETCH(int, count);
        QFETCH(QList<int>, refreshed);
        Window w;
        const QUuid session = QUuid::createUuid();
        const qint64 seq = standinfixture::lastCallSeq();
        testing::await(sessionRefreshVideo(w.ctx(), session, current, count));
        QList<int> displays;
        // The calls are compared as an ordered list, so a display that is left out, repeated or
        // out of turn fails the test.
        for (const QJsonObject &args : standinfixture::argsOf("sessionRefresh", seq))
            displays << args.value("display").toInt();
        QCOMPARE(displays, refreshed);
    }

    void printersWithoutOurOwn()
    {
        Window w;
        QCOMPARE(getPrinterNames(w.ctx()), (QStringList{"Office Laser", "Label"}));
        DebugLogCapture log;
        // An object instead of a list, a list with an entry that is no text, and something that is
        // no JSON. One wrong entry discards the whole reply, so "x" is not returned either, and
        // each reply logs exactly one line.
        for (const char *reply : {"{\"a\": 1}", "[1, \"x\"]", "not json"}) {
            const QString text = QString::fromLatin1(reply);
            standin::setHandler(Op::mainGetPrinterNames, [text](const standin::Call &) {
                return standin::Outcome::ok(text);
            });
            QCOMPARE(getPrinterNames(w.ctx()), QStringList());
        }
        QCOMPARE(log.lines().size(), 3);
        QVERIFY(log.contains("failed to parse printer names, err: "));
        standin::setHandler(Op::mainGetPrinterNames,
                            [](const standin::Call &) { return standin::Outcome::ok(QString()); });
        QCOMPARE(getPrinterNames(w.ctx()), QStringList());
        QCOMPARE(log.lines().size(), 3); // "" is no printer, not an error
        standin::setHandler(Op::mainGetPrinterNames, {});
    }

    // Where the product is installed, the service switch needs the super-user permission;
    // refused, nothing changes.
    void serviceSwitch()
    {
        Window w;
        KalvenorImpl &bind = w.ctx().bind();
        testing::await(startService(w.ctx(), false));
        // The option says the opposite of the argument: starting the service stores an empty text
        // and stopping it stores "Y".
        QCOMPARE(testing::await(bind.mainGetOption("stop-service")), QStringLiteral("Y"));
        testing::await(startService(w.ctx(), true));
        QCOMPARE(testing::await(bind.mainGetOption("stop-service")), QString());

        standin::setHandler(Op::mainIsInstalled,
                            [](const standin::Call &) { return standin::Outcome::ok(true); });
        standin::setHandler(Op::mainCheckSuperUserPermission,
                            [](const standin::Call &) { return standin::Outcome::ok(false); });
        auto &wm = static_cast<RecordingWindowManager &>(w.ctx().windowManager());
        testing::await(startService(w.ctx(), false));
        // The option is still empty from the successful start above. A stop that went through in
        // spite of the refusal would have left "Y" here.
        QCOMPARE(testing::await(bind.mainGetOption("stop-service")), QString());
        QVERIFY(wm.calls.contains("show")); // the window comes back after the prompt
        standin::setHandler(Op::mainIsInstalled, {});
        standin::setHandler(Op::mainCheckSuperUserPermission, {});
    }

    // The switch's store is started, not awaited; a store the core refuses is logged.
    void serviceSwitchFailureIsLogged()
    {
        Window w;
        DebugLogCapture log;
        standin::injectFailure(Op::mainSetOption, QStringLiteral("error"));
        // This wait ends without an error although the store fails, because the switch does not
        // wait for the store. The log line can come later, hence the polling below.
        testing::await(startService(w.ctx(), false));
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to set stop-service: ")));
    }

    // The process set-up: the type scale's body size, the tooltip delay also under a style
    // sheet, and the toolkit's own texts in the user's language.
    void processSetUp()
    {
        QCOMPARE(QApplication::font().pixelSize(), textRolePixelSize(TextRole::body));
        // A style sheet puts Qt's own style sheet style between the widget and the application's
        // style. The delay has to come through that as well, and ensurePolished() makes sure the
        // sheet is in effect before the style is asked.
        QWidget view;
        view.setStyleSheet(QStringLiteral("QWidget { color: red; }"));
        view.ensurePolished();
        QCOMPARE(view.style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, &view),
                 kToolTipDelayMs);
        // A language for which the toolkit has no texts is reported as false, so callers can tell
        // it from a successful installation.
        QVERIFY(!installToolkitTranslations(*qApp, QLocale(QLocale::Esperanto)));
        QVERIFY(installToolkitTranslations(*qApp, QLocale(QLocale::German)));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 QStringLiteral("Abbrechen"));
    }

    void httpHeadersCarryTheToken()
    {
        Window w;
        testing::await(w.ctx().bind().mainSetLocalOption("access_token", "tok-1"));
        QCOMPARE(getHttpHeaders(w.ctx()), (HttpHeaders{{"Authorization", "Bearer tok-1"}}));
        testing::await(w.ctx().bind().mainSetLocalOption("access_token", ""));
        // Without a token the header is still sent, with "Bearer " and its trailing space, and not
        // left out.
        QCOMPARE(getHttpHeaders(w.ctx()), (HttpHeaders{{"Authorization", "Bearer "}}));
        // The length of 5 is given explicitly: three characters, the byte 0xFF and the exclamation
        // mark. That byte never occurs in valid UTF-8, so it becomes one replacement character and
        // the text around it survives.
        QCOMPARE(decodeHttpResponse(QByteArray("ok \xff!", 5)), QStringLiteral("ok \uFFFD!"));
    }
};

// With the widgets module in use this creates a QApplication, which the views and setUpProcess()
// need. The moc file is included below because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_MAIN(TestThemeViews)
#include "test_theme_views.moc"
