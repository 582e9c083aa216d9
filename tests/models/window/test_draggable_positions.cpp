// The dragged overlay positions against the stand-in core: their stored form, loading, the
// delayed store of the last update, and keeping an overlay inside the window's view.
#include "await_task.h"
#include "fake_scheduler.h"
#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "standin_fixture.h"
#include "views/session/overlay.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace kv;
using standinfixture::argsOf;
using standinfixture::callsOf;
using standinfixture::lastCallSeq;

class TestDraggablePositions : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;

    WindowContext &context() { return *m_context; }

    void setStored(const QString &key, const QString &value)
    {
        testing::await(context().bind().setLocalQueltOption(key, value));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(standinfixture::useHome(m_home.path()));
        m_context = makeWindowContext();
        testing::await(m_context->platformFfi().init(QStringLiteral("remote")));
    }

    void cleanupTestCase() { m_context.reset(); }

    void parseStored_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QPointF>("position");
        QTest::newRow("whole numbers") << "12.0,30.0" << true << QPointF(12, 30);
        QTest::newRow("fractions and signs") << "-3.25,0.5" << true << QPointF(-3.25, 0.5);
        QTest::newRow("without decimals") << "7,8" << true << QPointF(7, 8);
        QTest::newRow("never stored") << "" << false << QPointF();
        QTest::newRow("one part") << "12.0" << false << QPointF();
        QTest::newRow("three parts") << "1,2,3" << false << QPointF();
        QTest::newRow("not a number") << "x,2" << false << QPointF();
        QTest::newRow("infinite") << "inf,2" << false << QPointF();
        QTest::newRow("not finite") << "1,nan" << false << QPointF();
    }

    void parseStored()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QPointF, position);
        const std::optional<QPointF> parsed = DraggableKeyPosition::parseStored(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, position);
    }

    void storedForm()
    {
        QCOMPARE(DraggableKeyPosition::storedForm(QPointF(12, 30)), "12.0,30.0");
        QCOMPARE(DraggableKeyPosition::storedForm(QPointF(-3.25, 0)), "-3.25,0.0");
        const QPointF odd(0.1 + 0.2, 1e-7);
        QCOMPARE(*DraggableKeyPosition::parseStored(DraggableKeyPosition::storedForm(odd)), odd);
    }

    // The three positions are read in order; what was never stored, or cannot be read, is
    // the invalid position.
    void loadReadsTheThreeKeys()
    {
        setStored("draggablePositionChat", "40.0,50.5");
        setStored("draggablePositionMobile", "garbage");
        setStored("draggablePositionIOS", "");
        const qint64 seq = lastCallSeq();
        DraggablePositions positions(context());
        positions.load();
        QStringList keys;
        for (const QJsonObject &args : argsOf("getLocalQueltOption", seq))
            keys << args.value("k").toString();
        QCOMPARE(keys, QStringList({"draggablePositionChat", "draggablePositionMobile",
                                    "draggablePositionIOS"}));
        QCOMPARE(positions.chat.position(), QPointF(40, 50.5));
        QVERIFY(!positions.chat.isInvalid());
        QVERIFY(positions.mobile.isInvalid());
        QVERIFY(positions.third.isInvalid());
    }

    // Updates are stored once, with the last position, after 500 ms without another; none is
    // stored before the position was loaded.
    void updatesAreStoredOnceQuiet()
    {
        testing::FakeScheduler clock;
        DraggableKeyPosition position(context(), "draggablePositionChat");
        position.setScheduler(clock.scheduler());
        // Runs the stores still pending, as their time came.
        const auto runDue = [&clock] {
            for (std::size_t i = 0; i < clock.scheduled.size(); ++i) {
                if (clock.pending(i))
                    clock.scheduled[i].run();
            }
        };
        qint64 seq = lastCallSeq();
        position.update(QPointF(1, 1));
        runDue();
        standinfixture::settleCore();
        QCOMPARE(callsOf("setLocalQueltOption", seq), 0);

        position.load();
        seq = lastCallSeq();
        clock.scheduled.clear();
        position.update(QPointF(100, 200));
        position.update(QPointF(110, 210.5));
        QCOMPARE(clock.scheduled.size(), std::size_t(2));
        QVERIFY(!clock.pending(0)); // the second update put the first one's store off
        QCOMPARE(clock.scheduled[1].delay,
                 std::chrono::milliseconds(DraggableKeyPosition::kStoreDelayMs));
        standinfixture::settleCore();
        QCOMPARE(callsOf("setLocalQueltOption", seq), 0);
        runDue();
        QTRY_COMPARE(callsOf("setLocalQueltOption", seq), 1);
        // The call is counted when it is asked for; the core's worker writes it after that.
        standinfixture::settleCore();
        const QJsonObject args = argsOf("setLocalQueltOption", seq).value(0);
        QCOMPARE(args.value("k").toString(), "draggablePositionChat");
        QCOMPARE(args.value("v").toString(), "110.0,210.5");
        QCOMPARE(context().bind().getLocalQueltOption("draggablePositionChat"), "110.0,210.5");
    }

    // A position still waiting for its quiet time when it goes (its window closes) is
    // stored at once.
    void aPendingStoreIsMadeWhenThePositionGoes()
    {
        testing::FakeScheduler clock;
        qint64 seq = lastCallSeq();
        {
            DraggableKeyPosition position(context(), "draggablePositionMobile");
            position.setScheduler(clock.scheduler());
            position.load();
            position.update(QPointF(30, 40));
            standinfixture::settleCore();
            QCOMPARE(callsOf("setLocalQueltOption", seq), 0);
        }
        QTRY_COMPARE(callsOf("setLocalQueltOption", seq), 1);
        standinfixture::settleCore();
        QCOMPARE(context().bind().getLocalQueltOption("draggablePositionMobile"), "30.0,40.0");
        // Nothing is stored twice: the scheduled store was cancelled.
        for (std::size_t i = 0; i < clock.scheduled.size(); ++i)
            QVERIFY(!clock.pending(i));
    }

    void tryAdjust_data()
    {
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("adjusted");
        // A 250 × 350 overlay in an 800 × 600 view; 28 points stay free at the bottom.
        QTest::newRow("inside") << QPointF(10, 20) << 1.0 << QPointF(10, 20);
        QTest::newRow("past both edges") << QPointF(700, 400) << 1.0 << QPointF(550, 222);
        QTest::newRow("scaled") << QPointF(500, 100) << 1.5 << QPointF(425, 47);
        QTest::newRow("just fits") << QPointF(550, 222) << 1.0 << QPointF(550, 222);
        // Larger than the view: the left and top edges stay in it.
        QTest::newRow("wider than the view") << QPointF(10, 20) << 4.0 << QPointF(0, 0);
        QTest::newRow("above and left") << QPointF(-50, -10) << 1.0 << QPointF(0, 0);
    }

    void tryAdjust()
    {
        QFETCH(QPointF, start);
        QFETCH(double, scale);
        QFETCH(QPointF, adjusted);
        QWidget view;
        view.resize(800, 600);
        context().setRootWidget(&view);
        DraggableKeyPosition position(context(), "draggablePositionMobile");
        position.load();
        position.update(start);
        const qint64 seq = lastCallSeq();
        position.tryAdjust(250, 350, scale);
        QCOMPARE(position.position(), adjusted);
        // The adjusted position is stored like any update.
        QTRY_COMPARE(context().bind().getLocalQueltOption("draggablePositionMobile"),
                     DraggableKeyPosition::storedForm(adjusted));
        QVERIFY(callsOf("setLocalQueltOption", seq) <= 1);
        context().setRootWidget(nullptr);
    }
};

QTEST_MAIN(TestDraggablePositions)
#include "test_draggable_positions.moc"
