// Window-wide state, translation, the frame fetch and the update check, against the
// stand-in core.
#include "app/app.h"
#include "control.h"
#include "dispatch.h"
#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/multi_window_host.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "utils/debug_log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <dlfcn.h>

using namespace kv;
using kv::ops::Op;
using standinfixture::callsOf;

namespace {

// A window whose core start-up ran, with the given locale and frame symbol.
std::shared_ptr<WindowContext> startedWindow(const QString &locale = QStringLiteral("en_US"),
                                             PlatformFFI::FrameFunction frame = nullptr)
{
    // The platform's facts and the symbol lookup must be in place before initEnv runs, since the
    // start-up reads the facts and hands them to the core. A test that needs other facts or a
    // failing one builds its window by hand in the same order, as missingMachineFacts does.
    auto context = makeWindowContext();
    context->setWindowManager(std::make_shared<RecordingWindowManager>());
    context->currentDesktopType = DesktopType::main;
    PlatformFFI &ffi = context->platformFfi();
    const PlatformFFI::Platform platform = testPlatform(locale);
    ffi.setPlatform(platform);
    if (frame) {
        ffi.setSymbolLookup([frame](const char *name) -> void * {
            if (std::string_view(name) == "session_get_rgba")
                return reinterpret_cast<void *>(frame);
            return dlsym(RTLD_DEFAULT, name);
        });
    }
    QCoro::waitFor(initEnv(*context, QStringLiteral("main")));
    return context;
}

// Static storage keeps the address fixed, so a test can tell a view into this buffer from a copy
// of it. The twelve bytes not listed are zero.
uint8_t g_frame[16] = {1, 2, 3, 4};
const uint8_t *fakeFrame(const char *id, int32_t display)
{
    // Display 0 with a non-empty id gets the buffer; another display, such as 1, gets null, which
    // stands for "no frame".
    return display == 0 && id[0] != '\0' ? g_frame : nullptr;
}

} // namespace

class TestWindowState : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    // Runs once before the tests, so the home and the German texts are there before the first
    // window starts. "x" and "Connection Error: x" have no entry, which the translation rows rely
    // on.
    void initTestCase()
    {
        QVERIFY(standinfixture::useHome(m_home.path(), R"({"translations": {"de": {
            "Connection Error": "Verbindungsfehler",
            "Failed to connect": "Verbindung gescheitert"}}})"));
    }

    // Runs after each test and delivers what it left queued, so that late work does not land in
    // the next test and add to its call counts.
    void cleanup()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void fullscreenAndMaximized()
    {
        auto context = startedWindow();
        StateGlobal &state = context->stateGlobal();
        // The cast holds because startedWindow() installed a RecordingWindowManager; nothing
        // checks it at run time.
        auto &wm = static_cast<RecordingWindowManager &>(context->windowManager());
        QCOMPARE(state.tabBarHeight(), 28.0);
        state.setFullscreen(true);
        QCOMPARE(state.showTabBar.value(), false);
        QCOMPARE(state.tabBarHeight(), 0.0);
        QCOMPARE(state.resizeEdgeSize.value(), 0.0);
        QCOMPARE(state.windowBorderWidth.value(), 0.0);
        QVERIFY(wm.isFullScreen());

        state.setMaximized(true); // ignored in full screen
        QCOMPARE(state.maximized.value(), false);
        // The count of recorded calls is the baseline for the next two steps: neither a repeated
        // value nor a change with the second argument false may add a call.
        const qsizetype calls = wm.calls.size();
        state.setFullscreen(true); // no change: nothing happens
        QCOMPARE(wm.calls.size(), calls);

        state.setFullscreen(false, false); // the window is left alone
        QCOMPARE(wm.calls.size(), calls);
        QVERIFY(wm.isFullScreen());
        QCOMPARE(state.showTabBar.value(), true);
        QCOMPARE(state.resizeEdgeSize.value(), 5.0);
        QCOMPARE(state.windowBorderWidth.value(), 1.0);
        // Accepted now that full screen is off in the state, although the window manager still
        // reports it. The resize edge goes from 5 to 0.
        state.setMaximized(true);
        QCOMPARE(state.resizeEdgeSize.value(), 0.0);
        QCOMPARE(state.windowId, -1); // the main window has no multi-window id
    }

    void inputSourceIsCached()
    {
        auto context = startedWindow();
        StateGlobal &state = context->stateGlobal();
        const qint64 seq = standinfixture::lastCallSeq();
        const QString first = state.getInputSource();
        QVERIFY(!first.isEmpty());
        QCOMPARE(state.getInputSource(), first);
        QCOMPARE(callsOf("mainGetInputSource", seq), qsizetype(1));
        // Passing true skips the cached value and asks the core again, hence the second call.
        state.getInputSource(true);
        QCOMPARE(callsOf("mainGetInputSource", seq), qsizetype(2));
    }

    void lastResolutionChoices()
    {
        auto context = startedWindow();
        StateGlobal &state = context->stateGlobal();
        // A choice is kept under the pair of name and number: "p" with 1 says nothing about "q"
        // with 1, and a reset of "p" drops its values for both 0 and 1.
        QCOMPARE(state.getLastResolutionGroupValue("p", 0), std::nullopt);
        state.setLastResolutionGroupValue("p", 0, QStringLiteral("1920x1080"));
        state.setLastResolutionGroupValue("p", 1, QStringLiteral("custom"));
        QCOMPARE(state.getLastResolutionGroupValue("p", 1), std::optional<QString>("custom"));
        QCOMPARE(state.getLastResolutionGroupValue("q", 1), std::nullopt);
        state.resetLastResolutionGroupValues("p");
        QCOMPARE(state.getLastResolutionGroupValue("p", 0), std::nullopt);
        QCOMPARE(state.getLastResolutionGroupValue("p", 1), std::nullopt);
    }

    void serviceStatusNumbers()
    {
        QCOMPARE(svcStatusFromNumber(0), SvcStatus::connecting);
        QCOMPARE(svcStatusFromNumber(1), SvcStatus::ready);
        // Numbers other than 0 and 1, below or above, fall back to notReady.
        QCOMPARE(svcStatusFromNumber(-1), SvcStatus::notReady);
        QCOMPARE(svcStatusFromNumber(7), SvcStatus::notReady);
    }

    // "Failed to" texts with ": " are translated piece by piece; others whole.
    void translateFailedToRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("translated");
        // The lookup count shows which path a text took. The first row splits at ": " into three
        // pieces and asks three times, and the unknown "x" comes back as it is. "Connection Error:
        // x" does not start with "Failed to", so it is asked once as a whole and stays
        // untranslated, though its first half has an entry.
        QTest::addColumn<int>("lookups");
        QTest::newRow("pieces") << "Failed to connect: Connection Error: x"
                                << "Verbindung gescheitert: Verbindungsfehler: x" << 3;
        QTest::newRow("no separator") << "Failed to connect"
                                      << "Verbindung gescheitert" << 1;
        QTest::newRow("not a failure") << "Connection Error: x"
                                       << "Connection Error: x" << 1;
        QTest::newRow("plain") << "Connection Error"
                               << "Verbindungsfehler" << 1;
    }

    void translateFailedToRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, translated);
        QFETCH(int, lookups);
        // Static, so the German window starts once and serves all rows; the mark below is taken
        // after that start.
        static std::shared_ptr<WindowContext> context = startedWindow(QStringLiteral("de_DE"));
        const qint64 seq = standinfixture::lastCallSeq();
        QCOMPARE(translate(*context, text), translated);
        QCOMPARE(callsOf("translate", seq), qsizetype(lookups));
    }

    // The frame is read in place: the view points into the core's buffer.
    void frameFetchWithoutCopy()
    {
        auto context = startedWindow(QStringLiteral("en_US"), &fakeFrame);
        PlatformFFI &ffi = context->platformFfi();
        const QUuid session = QUuid::createUuid();
        // The frame function returns a bare pointer, so the length of the view is the 16 passed in
        // here. The fresh session id is not empty, which fakeFrame needs to answer.
        const auto frame = ffi.getRgba(session, 0, 16);
        QVERIFY(frame);
        // Compares addresses, not bytes: a copy with equal content would fail.
        QCOMPARE(static_cast<const void *>(frame->data()), static_cast<const void *>(g_frame));
        QCOMPARE(frame->size(), 16);
        QVERIFY(!ffi.getRgba(session, 1, 16)); // no frame for that display

        // This window never ran initEnv, so it has no frame function to call and the fetch answers
        // with nothing.
        auto withoutSymbol = makeWindowContext();
        QVERIFY(!withoutSymbol->platformFfi().getRgba(session, 0, 16));
    }

    // A machine without a system GUID hands the core an empty device id; a documents
    // directory that cannot be found is logged and the core starts with an empty one.
    void missingMachineFacts()
    {
        // The capture has to exist before initEnv, which writes the line looked for below.
        DebugLogCapture log;
        const qint64 seq = standinfixture::lastCallSeq();
        auto context = makeWindowContext();
        context->setWindowManager(std::make_shared<RecordingWindowManager>());
        // The functions go by position: documents directory, host name, system GUID, locale. The
        // first throws and the third answers nothing, while the host name still has to reach the
        // core.
        context->platformFfi().setPlatform(PlatformFFI::Platform{
            []() -> QString { throw std::runtime_error("no documents"); },
            [] { return QStringLiteral("host"); }, [] { return std::optional<QString>(); },
            [] { return QStringLiteral("en_US"); }});
        QCoro::waitFor(initEnv(*context, QStringLiteral("main")));
        QVERIFY(log.contains("Failed to get documents directory: no documents"));
        // The failed directory lookup is caught by itself; had it ended the start-up as a whole,
        // this line would be in the log and mainInit would not have been called.
        QVERIFY(!log.contains("initialize failed: "));
        const QList<QJsonObject> ids = standinfixture::argsOf("mainDeviceId", seq);
        QCOMPARE(ids.size(), 1);
        QCOMPARE(ids[0]["id"].toString(), QString());
        const QList<QJsonObject> inits = standinfixture::argsOf("mainInit", seq);
        QCOMPARE(inits.size(), 1);
        QCOMPARE(inits[0]["appDir"].toString(), QString());
        QCOMPARE(standinfixture::argsOf("mainDeviceName", seq)[0]["name"].toString(),
                 QStringLiteral("host"));
    }

    void updateCheck()
    {
        auto context = startedWindow();
        checkUpdate(*context);
        // Registering answers false when the event already has a handler of that name, so this
        // shows that checkUpdate registered its own. The empty handler given here is not taken.
        QVERIFY(!context->platformFfi().registerEventHandler(
            "check_software_update_finish", "check_software_update_finish",
            [](QJsonObject) -> QCoro::Task<> { co_return; }));
        // A url that is not a string, here the number 5, leaves updateUrl empty; the string in the
        // next event is stored.
        QCoro::waitFor(context->platformFfi().tryHandle(
            QJsonObject{{"name", "check_software_update_finish"}, {"url", 5}}));
        QCOMPARE(context->stateGlobal().updateUrl.value(), QString());
        QCoro::waitFor(context->platformFfi().tryHandle(QJsonObject{
            {"name", "check_software_update_finish"}, {"url", "https://example.test/u"}}));
        QCOMPARE(context->stateGlobal().updateUrl.value(),
                 QStringLiteral("https://example.test/u"));
        // The request for the URL goes out from a timer about a second after checkUpdate, so the
        // count is polled for up to three seconds.
        const qint64 seq = standinfixture::lastCallSeq();
        QTRY_COMPARE_WITH_TIMEOUT(callsOf("mainGetSoftwareUpdateUrl", seq), 1, 3000);
    }

    // A custom client registers no update handler and asks for no update URL, also once the
    // second after which the request would go out has passed.
    void noUpdateCheckInACustomClient()
    {
        auto custom = startedWindow();
        standin::setHandler(Op::isCustomClient,
                            [](const standin::Call &) { return standin::Outcome::ok(true); });
        const qint64 seq = standinfixture::lastCallSeq();
        checkUpdate(*custom);
        QTimer marker; // started after any timer of checkUpdate: it fires after it
        marker.setSingleShot(true);
        marker.start(1000);
        // Put back before the loop turns and before the first check that could leave the test
        // early.
        standin::setHandler(Op::isCustomClient,
                            [](const standin::Call &) { return standin::Outcome::ok(false); });
        // The counterpart of updateCheck: here registering succeeds, because checkUpdate left the
        // name free.
        QVERIFY(custom->platformFfi().registerEventHandler(
            "check_software_update_finish", "check_software_update_finish",
            [](QJsonObject) -> QCoro::Task<> { co_return; }));
        // The spy can be attached after the start because the marker fires only once the loop
        // runs, in wait().
        QSignalSpy fired(&marker, &QTimer::timeout);
        QVERIFY(fired.wait(3000));
        QCoreApplication::processEvents();
        QCOMPARE(callsOf("mainGetSoftwareUpdateUrl", seq), 0);
    }
};

QTEST_MAIN(TestWindowState)
#include "test_window_state.moc"
