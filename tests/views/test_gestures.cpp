// The touch gesture contest and its recognizers, fed with plain pointer records and timed by
// a clock the test moves.
#include "../support/fake_gesture_clock.h"
#include "views/session/gestures.h"

#include <QTest>

#include <memory>
#include <vector>

using namespace kv;

namespace {

// The recognizers of the remote view's touch region, in its order, writing what they report
// into a log.
struct Detector {
    testing::FakeGestureClock time;
    GestureBinding binding{time.clock()};
    TapGestureRecognizer tap{binding};
    DoubleTapGestureRecognizer doubleTap{binding};
    LongPressGestureRecognizer longPress{binding, 500};
    HoldTapMoveGestureRecognizer holdTapMove{binding};
    DoubleFinerTapGestureRecognizer doubleFinerTap{binding};
    CustomTouchGestureRecognizer custom{binding};
    QStringList log;

    static QString at(QPointF p) { return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()); }

    Detector()
    {
        tap.onTapDown = [this](const TapDownDetails &d) { log << "tapDown " + at(d.localPosition); };
        tap.onTapUp = [this](const TapUpDetails &d) { log << "tapUp " + at(d.localPosition); };
        doubleTap.onDoubleTap = [this] { log << "doubleTap"; };
        longPress.onLongPressDown = [this](const LongPressDownDetails &) { log << "lpDown"; };
        longPress.onLongPress = [this] { log << "longPress"; };
        longPress.onLongPressUp = [this] { log << "lpUp"; };
        holdTapMove.onHoldDragStart = [this](const DragStartDetails &) { log << "holdStart"; };
        holdTapMove.onHoldDragUpdate = [this](const DragUpdateDetails &) { log << "holdMove"; };
        holdTapMove.onHoldDragEnd = [this](const DragEndDetails &) { log << "holdEnd"; };
        doubleFinerTap.onDoubleFinerTapDown = [this](const TapDownDetails &d) {
            log << "twoDown " + at(d.localPosition);
        };
        doubleFinerTap.onDoubleFinerTap = [this](const TapDownDetails &) { log << "twoTap"; };
        custom.onOneFingerPanStart = [this](const DragStartDetails &) { log << "panStart"; };
        custom.onOneFingerPanEnd = [this](const DragEndDetails &) { log << "panEnd"; };
        custom.onTwoFingerScaleStart = [this](const ScaleStartDetails &) { log << "scaleStart"; };
        custom.onTwoFingerScaleEnd = [this](const ScaleEndDetails &) { log << "scaleEnd"; };
        custom.onThreeFingerVerticalDragUpdate = [](const DragUpdateDetails &) {};
        binding.setRecognizers(
            {&tap, &doubleTap, &longPress, &holdTapMove, &doubleFinerTap, &custom});
    }
    ~Detector()
    {
        for (GestureRecognizer *r : std::initializer_list<GestureRecognizer *>{
                 &tap, &doubleTap, &longPress, &holdTapMove, &doubleFinerTap, &custom})
            r->dispose();
    }

    void send(GesturePointerEvent::Type type, int pointer, double x, double y)
    {
        binding.handlePointerEvent(testing::touchRecord(type, pointer, x, y, time.now));
    }
    void down(int p, double x, double y) { send(GesturePointerEvent::Type::down, p, x, y); }
    void move(int p, double x, double y) { send(GesturePointerEvent::Type::move, p, x, y); }
    void up(int p, double x, double y) { send(GesturePointerEvent::Type::up, p, x, y); }
    // The log without the long press's report of every press.
    QStringList events() const
    {
        QStringList l = log;
        l.removeAll(QStringLiteral("lpDown"));
        return l;
    }
};

} // namespace

class TestGestures : public QObject {
    Q_OBJECT

private slots:
    // A quick tap wins once the recognizers that wait for a second tap gave up; a press held
    // still is a long press, and no tap.
    void tapAndLongPress()
    {
        Detector d;
        d.down(1, 10, 20);
        d.time.advance(50);
        d.up(1, 11, 20);
        QCOMPARE(d.log, QStringList{"lpDown"});
        // The second tap's window: 300 ms after the release.
        d.time.advance(299);
        QVERIFY(!d.events().contains("tapUp 11,20"));
        d.time.advance(1);
        QCOMPARE(d.events(), (QStringList{"tapDown 10,20", "tapUp 11,20"}));

        Detector l;
        l.down(1, 10, 20);
        l.time.advance(499);
        QCOMPARE(l.events(), QStringList{"tapDown 10,20"});
        l.time.advance(1);
        l.move(1, 60, 20); // moving after it was accepted keeps it
        l.up(1, 60, 20);
        l.time.advance(1000);
        QCOMPARE(l.events(), (QStringList{"tapDown 10,20", "longPress", "lpUp"}));
    }

    // A tap followed within 300 ms by a press near it, held or dragged, alone in the contest.
    void holdTapMove()
    {
        struct Case {
            const char *name;
            QList<int> steps; // ms to wait; -1 moves the second press far, -2 releases it
            QStringList expected;
        };
        const QList<Case> cases{
            // Held still: the drag starts 300 ms after the second press.
            {"held", {299, -3, 1, -2}, {"|", "holdStart", "holdEnd"}},
            // Moving beyond 18 starts it at once.
            {"moved", {10, -1, -2}, {"holdStart", "holdMove", "holdEnd"}},
            // Released before the drag started: an end without a start, and no start after.
            {"released early", {100, -2, 500}, {"holdEnd"}},
        };
        for (const Case &c : cases) {
            Detector d;
            d.binding.setRecognizers({&d.holdTapMove});
            d.down(1, 10, 10);
            d.time.advance(50);
            d.up(1, 10, 10);
            d.time.advance(50);
            d.down(2, 12, 10);
            QPointF at(12, 10);
            for (int step : c.steps) {
                if (step == -1) {
                    at = QPointF(60, 10);
                    d.move(2, at.x(), at.y());
                } else if (step == -2) {
                    d.up(2, at.x(), at.y());
                } else if (step == -3) {
                    d.log << "|";
                } else {
                    d.time.advance(step);
                }
            }
            QVERIFY2(d.events() == c.expected, c.name);
        }

        // A second press more than 100 away is not followed, and the first tap stays kept
        // until its 300 ms end: a press after that is a first tap again.
        Detector far;
        far.binding.setRecognizers({&far.holdTapMove});
        far.down(1, 10, 10);
        far.time.advance(50);
        far.up(1, 10, 10);
        far.time.advance(50);
        far.down(2, 200, 10);
        far.up(2, 200, 10);
        far.time.advance(260);
        far.down(3, 12, 10);
        far.time.advance(1000);
        QCOMPARE(far.events(), QStringList());
        QVERIFY(!far.holdTapMove.isStarted());
    }

    // Two fingers lifted within the window: one report of the second finger's press and one
    // tap at the window's end; three fingers, or a finger that moved away, give no tap.
    void twoFingerTap()
    {
        Detector d;
        d.down(1, 10, 10);
        d.time.advance(20);
        d.down(2, 40, 10);
        d.time.advance(30);
        d.up(1, 10, 10);
        d.up(2, 40, 10);
        d.time.advance(249);
        QCOMPARE(d.events().filter("two"), QStringList{"twoDown 40,10"});
        d.time.advance(1);
        QCOMPARE(d.events().filter("two"), (QStringList{"twoDown 40,10", "twoTap"}));
        d.time.advance(1000);
        QCOMPARE(d.events().count("twoTap"), 1);

        Detector three;
        for (int p = 1; p <= 3; ++p)
            three.down(p, 10 * p, 10);
        for (int p = 1; p <= 3; ++p)
            three.up(p, 10 * p, 10);
        three.time.advance(1000);
        QVERIFY(!three.events().contains("twoTap"));

        Detector moved;
        moved.down(1, 10, 10);
        moved.down(2, 40, 10);
        moved.move(2, 40, 30);
        moved.up(1, 10, 10);
        moved.up(2, 40, 30);
        moved.time.advance(1000);
        QVERIFY(!moved.events().contains("twoTap"));
    }

    // The moving gestures by their finger count, with the debounced way back from three
    // fingers to two.
    void fingerCount()
    {
        Detector d;
        d.down(1, 100, 100);
        d.move(1, 100, 140); // beyond the pan slop
        QCOMPARE(d.custom.currentState(), GestureState::oneFingerPan);
        d.down(2, 200, 100);
        d.move(2, 220, 100);
        QCOMPARE(d.custom.currentState(), GestureState::twoFingerScale);
        d.down(3, 300, 100);
        d.move(3, 300, 110);
        QCOMPARE(d.custom.currentState(), GestureState::threeFingerVerticalDrag);
        d.up(3, 300, 110);
        d.move(2, 230, 100);
        d.time.advance(150);
        d.move(2, 240, 100);
        d.time.advance(150);
        QCOMPARE(d.custom.currentState(), GestureState::threeFingerVerticalDrag);
        d.time.advance(50);
        QCOMPARE(d.custom.currentState(), GestureState::twoFingerScale);
        QCOMPARE(d.events().count("scaleStart"), 2);
        d.up(1, 100, 140);
        d.up(2, 240, 100);
        QCOMPARE(d.events().count("scaleEnd"), 2);
        QCOMPARE(d.events().count("panEnd"), 1);
        d.time.advance(200);
        QCOMPARE(d.custom.currentState(), GestureState::none);
        QCOMPARE(gestureStateName(d.custom.currentState()), QStringLiteral("GestureState.none"));
    }
};

QTEST_GUILESS_MAIN(TestGestures)
#include "test_gestures.moc"
