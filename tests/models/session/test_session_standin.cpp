// The session object against the stand-in core's simulated peers.
#include "../bridge/await_task.h"
#include "../session_window.h"
#include "../support/fake_scheduler.h"
#include "app/app.h"
#include "control.h"
#include "models/session/cursor_model.h"
#include "models/session/model.h"
#include "models/session/session_status_models.h"
#include "models/session/shared_state.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "session_control.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using namespace standinfixture;

namespace {

const QString kPeer = QStringLiteral("555000111");

// One 4K display at 200 %.
const QByteArray kScenario = R"({"remotes": {"555000111": {
    "platform": "Windows", "version": "1.4.0",
    "displays": [{"x": 0, "y": 0, "width": 3840, "height": 2160, "scale": 200,
                  "original_width": 3840, "original_height": 2160, "cursor_embedded": 0}]}}})";

bool sessionEmit(const QJsonObject &what)
{
    QJsonObject request = what;
    request.insert("cmd", "session-emit");
    request.insert("session", kPeer);
    const auto answer = standin::handleSessionRequest(request);
    return answer && !answer->contains("error");
}

} // namespace

class TestSessionStandin : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
    std::unique_ptr<QWidget> m_root;

private slots:
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path(), kScenario));
        testing::openSessionWindow(m_context, m_root, kPeer);
    }

    void cleanupTestCase()
    {
        // A dialog dismissed when its session went (the waiting-for-image box, shown or not
        // by the time the first frame comes) resumes its caller on a later turn: let it end.
        QCoreApplication::processEvents();
        m_root.reset();
        m_context.reset();
    }

    // Start, peer information with the rectangles of a 4K display at 200 %, the quality
    // figures, the dispatcher's log of an unknown event, close; nothing after "close".
    void sessionLifecycle()
    {
        const qint64 seq = lastCallSeq();
        auto ffi = std::make_unique<FFI>(*m_context);
        ffi->start(kPeer);
        QVERIFY(ffi->isStarted());
        FfiModel &model = ffi->ffiModel();
        QTRY_VERIFY(model.peerInfo().isSet.value());
        QCOMPARE(model.displaysRect(), QRectF(0, 0, 3840, 2160));
        QCOMPARE(model.globalDisplaysRect(), QRectF(0, 0, 1920, 1080));
        QTRY_VERIFY(ffi->qualityMonitorModel().data().fps.has_value());
        QVERIFY(ffi->qualityMonitorModel().data().codecFormat.has_value());

        DebugLogCapture log;
        QVERIFY(sessionEmit({{"event", QJsonObject{{"name", "no_such_event"}}}}));
        QTRY_VERIFY(log.contains("Event is not handled in the fixed branch: no_such_event"));

        testing::await(ffi->close());
        QCOMPARE(callsOf("sessionClose", seq), 1);
        QSignalSpy unhandled(&model, &FfiModel::unhandledEvent);
        sessionEmit({{"event", QJsonObject{{"name", "no_such_event"}}}});
        standinfixture::settleCore();
        QCOMPARE(unhandled.count(), 0);
    }

    // Retried errors of the peer reconnect after 1, 2 and 4 s; peer information resets it.
    void reconnectDelays()
    {
        auto ffi = std::make_unique<FFI>(*m_context);
        testing::FakeScheduler clock;
        ffi->ffiModel().setScheduler(clock.scheduler());
        ffi->start(kPeer);
        QTRY_VERIFY(ffi->ffiModel().peerInfo().isSet.value());
        for (const char *text : {"one", "two", "three"})
            QVERIFY(sessionEmit({{"msgbox", QJsonObject{{"type", "error"},
                                                        {"title", "Connection Error"},
                                                        {"text", text},
                                                        {"link", ""},
                                                        {"hasRetry", true}}}}));
        // Other timers of the session (the waiting-for-image box) share the scheduler: keep
        // the whole-second reconnect delays, in the order they were scheduled.
        auto reconnects = [&clock] {
            std::vector<std::size_t> found;
            for (std::size_t i = 0; i < clock.scheduled.size(); ++i)
                if (clock.scheduled.at(i).delay.count() % 1000 == 0)
                    found.push_back(i);
            return found;
        };
        QTRY_COMPARE(reconnects().size(), std::size_t(3));
        const std::vector<std::size_t> found = reconnects();
        QCOMPARE(clock.scheduled.at(found[0]).delay, std::chrono::milliseconds(1000));
        QCOMPARE(clock.scheduled.at(found[1]).delay, std::chrono::milliseconds(2000));
        QCOMPARE(clock.scheduled.at(found[2]).delay, std::chrono::milliseconds(4000));
        clock.scheduled.at(found[2]).run(); // the reconnect brings a new "peer_info"
        QTRY_COMPARE(ffi->ffiModel().reconnectDelaySeconds(), 1);
        ffi->dialogManager().dismissAll();
        testing::await(ffi->close());
    }

    // The cached data of a fresh session, replayed into a second FFI, gives the same peer
    // information and displays.
    void cachedDataReplay()
    {
        auto ffi = std::make_unique<FFI>(*m_context);
        ffi->start(kPeer);
        QTRY_VERIFY(ffi->ffiModel().peerInfo().isSet.value());
        const auto data = CachedPeerData::fromString(ffi->ffiModel().cachedPeerData.toString());
        QVERIFY(data);
        FFI second(*m_context, ffi->sessionId());
        second.ffiModel().setPermissions(*data->permissions);
        testing::await(second.ffiModel().handleCachedPeerData(*data, kPeer));
        const PeerInfo &a = ffi->ffiModel().peerInfo();
        const PeerInfo &b = second.ffiModel().peerInfo();
        QCOMPARE(b.platform, a.platform);
        QCOMPARE(b.displays.value(), a.displays.value());
        QCOMPARE(second.ffiModel().displaysRect(), ffi->ffiModel().displaysRect());
        QCOMPARE(second.cursorModel().images.size(), ffi->cursorModel().images.size());
        second.dialogManager().dismissAll();
        testing::await(ffi->close());
    }
};

QTEST_MAIN(TestSessionStandin)
#include "test_session_standin.moc"
