// Multi-touch gesture recognition over plain pointer records, without a toolkit: a per-pointer
// contest (the arena) in which recognizers enter each pointer that goes down, may hold the
// contest open past the pointer's release, and finally accept (win the pointer; every other
// recognizer is told it lost) or reject; a router that hands a pointer's later events to the
// recognizers tracking it; the usual tap, double-tap, long-press and scale recognizers; and
// three recognizers of the remote view's touch gestures: CustomTouchGestureRecognizer (one
// finger pans, two fingers scale, three fingers drag vertically, switching with a 200 ms
// debounce), HoldTapMoveGestureRecognizer (a tap followed at once by a held or dragged press)
// and DoubleFinerTapGestureRecognizer (two fingers tapping together).
//
// Time comes from a GestureClock, so tests drive timers and deadlines without waiting.
// Everything runs on one thread.
#pragma once

#include "utils/schedule.h"

#include <QPointF>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kv {

enum class PointerDeviceKind { touch, mouse, stylus, invertedStylus, trackpad, unknown };

// True for a touch, a stylus or an inverted stylus.
bool isTouchBased(PointerDeviceKind kind);

// One pointer event. position is global (screen), localPosition is in the region's view;
// delta is the movement since the pointer's previous event (filled in by GestureBinding).
struct GesturePointerEvent {
    enum class Type { down, move, up, cancel };
    Type type = Type::down;
    int pointer = 0;
    PointerDeviceKind kind = PointerDeviceKind::touch;
    QPointF position;
    QPointF localPosition;
    QPointF delta;
    int buttons = 1; // bit 1 primary
    qint64 timeStamp = 0; // ms
};

// The time source: now in ms, and delayed calls (dropping the handle cancels one).
struct GestureClock {
    std::function<qint64()> now;
    Scheduler schedule;
    // The event loop's timers and the monotonic clock.
    static GestureClock system();
};

// Debug lines of the recognizers ("start oneFingerPan" ...).
void gestureLog(const QString &line);

enum class GestureDisposition { accepted, rejected };

class GestureArenaMember {
public:
    virtual ~GestureArenaMember() = default;
    virtual void acceptGesture(int pointer) = 0;
    virtual void rejectGesture(int pointer) = 0;
};

class GestureArenaManager;

// A member's place in one pointer's contest.
class GestureArenaEntry {
public:
    GestureArenaEntry() = default;
    GestureArenaEntry(GestureArenaManager *arena, int pointer, GestureArenaMember *member)
        : m_arena(arena), m_pointer(pointer), m_member(member)
    {}
    void resolve(GestureDisposition disposition) const;

private:
    GestureArenaManager *m_arena = nullptr;
    int m_pointer = 0;
    GestureArenaMember *m_member = nullptr;
};

class GestureArenaManager {
public:
    // Microtasks run once the current event or timer has been handled.
    explicit GestureArenaManager(std::function<void(std::function<void()>)> microtask)
        : m_microtask(std::move(microtask))
    {}

    GestureArenaEntry add(int pointer, GestureArenaMember *member);
    // No more members join: a single member wins, an eager winner wins.
    void close(int pointer);
    // The pointer went up: unless held, the first member wins and the others lose.
    void sweep(int pointer);
    void hold(int pointer);
    void release(int pointer);
    void resolve(int pointer, GestureArenaMember *member, GestureDisposition disposition);
    bool hasArena(int pointer) const { return m_arenas.count(pointer) != 0; }

private:
    struct Arena {
        std::vector<GestureArenaMember *> members;
        bool isOpen = true;
        bool isHeld = false;
        bool hasPendingSweep = false;
        GestureArenaMember *eagerWinner = nullptr;
    };
    void tryToResolveArena(int pointer, Arena &arena);
    void resolveByDefault(int pointer);
    void resolveInFavorOf(int pointer, GestureArenaMember *member);

    std::map<int, Arena> m_arenas;
    std::function<void(std::function<void()>)> m_microtask;
};

using PointerRoute = std::function<void(const GesturePointerEvent &)>;

class PointerRouter {
public:
    void addRoute(int pointer, const void *owner, PointerRoute route);
    void removeRoute(int pointer, const void *owner);
    // Every route of the pointer, in the order added; a route removed meanwhile is skipped.
    void route(const GesturePointerEvent &event);

private:
    std::map<int, std::vector<std::pair<const void *, std::shared_ptr<PointerRoute>>>> m_routes;
};

class GestureRecognizer;
// One pressed pointer followed by a tap-like recognizer.
struct TapTracker;

// The arena, the router and the clock of one region: it enters every recognizer that wants a
// pointer at its press, routes each event and closes or sweeps the pointer's contest.
class GestureBinding {
public:
    explicit GestureBinding(GestureClock clock = GestureClock::system());

    GestureArenaManager &arena() { return m_arena; }
    PointerRouter &router() { return m_router; }
    const GestureClock &clock() const { return m_clock; }
    // A delayed call whose microtasks run after it.
    std::shared_ptr<void> schedule(int ms, std::function<void()> run);

    // The recognizers that take part, in their order (the first to enter wins a sweep).
    void setRecognizers(std::vector<GestureRecognizer *> recognizers)
    {
        m_recognizers = std::move(recognizers);
    }
    void handlePointerEvent(GesturePointerEvent event);

private:
    void drainMicrotasks();

    GestureClock m_clock;
    std::deque<std::function<void()>> m_microtasks;
    GestureArenaManager m_arena;
    PointerRouter m_router;
    std::vector<GestureRecognizer *> m_recognizers;
    std::map<int, QPointF> m_lastPositions;
};

// --- Callback details ---

struct TapDownDetails {
    QPointF globalPosition, localPosition;
    PointerDeviceKind kind = PointerDeviceKind::touch;
};
using TapUpDetails = TapDownDetails;
using LongPressDownDetails = TapDownDetails;
struct LongPressMoveUpdateDetails {
    QPointF globalPosition, localPosition;
};
struct DragStartDetails {
    QPointF globalPosition, localPosition;
    std::optional<PointerDeviceKind> kind;
};
struct DragUpdateDetails {
    QPointF delta, globalPosition, localPosition;
};
struct DragEndDetails {
    QPointF velocity;
};
struct ScaleStartDetails {
    QPointF focalPoint, localFocalPoint;
    int pointerCount = 0;
};
struct ScaleUpdateDetails {
    QPointF focalPoint, localFocalPoint, focalPointDelta;
    double scale = 1;
    int pointerCount = 0;
};
struct ScaleEndDetails {
    QPointF velocity;
    int pointerCount = 0;
};

// --- Recognizer bases ---

class GestureRecognizer : public GestureArenaMember {
public:
    explicit GestureRecognizer(GestureBinding &binding) : m_binding(binding) {}

    // A press over the region: the recognizer enters the pointer when it wants it.
    void addPointer(const GesturePointerEvent &event);
    virtual bool isPointerAllowed(const GesturePointerEvent &event) const;
    virtual void addAllowedPointer(const GesturePointerEvent &event) = 0;
    virtual void handleNonAllowedPointer(const GesturePointerEvent &) {}
    // Ends the recognizer: its pointers leave their contests. Called before it is destroyed.
    virtual void dispose() {}
    PointerDeviceKind kindOf(int pointer) const;

protected:
    GestureBinding &m_binding;
    std::map<int, PointerDeviceKind> m_pointerKinds;
};

// Tracks a sequence of pointers; resolving resolves them all.
class OneSequenceGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    void addAllowedPointer(const GesturePointerEvent &event) override;
    void handleNonAllowedPointer(const GesturePointerEvent &event) override;
    void dispose() override;

protected:
    virtual void handleEvent(const GesturePointerEvent &event) = 0;
    virtual void didStopTrackingLastPointer(int pointer) = 0;
    void resolve(GestureDisposition disposition);
    void startTrackingPointer(int pointer);
    void stopTrackingPointer(int pointer);
    void stopTrackingIfPointerNoLongerDown(const GesturePointerEvent &event);
    std::size_t trackedCount() const { return m_tracked.size(); }

private:
    std::map<int, GestureArenaEntry> m_entries;
    std::set<int> m_tracked;
};

// Follows its first pointer; a deadline timer, and a slop beyond which movement rejects.
class PrimaryPointerGestureRecognizer : public OneSequenceGestureRecognizer {
public:
    enum class State { ready, possible, defunct };

    PrimaryPointerGestureRecognizer(GestureBinding &binding, std::optional<int> deadlineMs,
                                    std::optional<double> preAcceptSlop,
                                    std::optional<double> postAcceptSlop);
    void addAllowedPointer(const GesturePointerEvent &event) override;
    void handleNonAllowedPointer(const GesturePointerEvent &event) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;
    void dispose() override;

protected:
    void handleEvent(const GesturePointerEvent &event) override;
    void didStopTrackingLastPointer(int pointer) override;
    virtual void handlePrimaryPointer(const GesturePointerEvent &event) = 0;
    virtual void didExceedDeadline() {}

    State m_state = State::ready;
    std::optional<int> m_primaryPointer;

private:
    void stopTimer() { m_timer.reset(); }

    std::optional<int> m_deadlineMs;
    std::optional<double> m_preAcceptSlop, m_postAcceptSlop;
    QPointF m_initialPosition;
    bool m_gestureAccepted = false;
    std::shared_ptr<void> m_timer;
};

// The base of the recognizers that follow each of their pressed pointers with a tracker.
class TapTrackingRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;

protected:
    // Enters the pointer in its contest, keeps its tracker and routes its events (the press
    // included) to handleTracked.
    std::shared_ptr<TapTracker> track(const GesturePointerEvent &event);
    virtual void handleTracked(const GesturePointerEvent &event,
                               std::shared_ptr<TapTracker> tracker) = 0;
    std::shared_ptr<TapTracker> trackerOf(int pointer) const;
    // The trackers kept now, as a list (rejecting them changes the map).
    std::vector<std::shared_ptr<TapTracker>> keptTrackers() const;

    std::map<int, std::shared_ptr<TapTracker>> m_trackers;
};

// --- The usual recognizers ---

// A press and release without moving: onTapDown once 100 ms passed or the tap won, onTapUp
// and onTap when it won.
class TapGestureRecognizer : public PrimaryPointerGestureRecognizer {
public:
    explicit TapGestureRecognizer(GestureBinding &binding);

    std::function<void(const TapDownDetails &)> onTapDown;
    std::function<void(const TapUpDetails &)> onTapUp;
    std::function<void()> onTap;
    std::function<void()> onTapCancel;

    bool isPointerAllowed(const GesturePointerEvent &event) const override;
    void addAllowedPointer(const GesturePointerEvent &event) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

protected:
    void handlePrimaryPointer(const GesturePointerEvent &event) override;
    void didExceedDeadline() override;

private:
    void resolveTap(GestureDisposition disposition);
    void checkDown();
    void checkUp();
    void checkCancel();
    void reset();

    std::optional<GesturePointerEvent> m_down, m_up;
    bool m_sentTapDown = false;
    bool m_wonArenaForPrimaryPointer = false;
};

// Two taps within 300 ms, at least 40 ms apart and at most 100 apart.
class DoubleTapGestureRecognizer : public TapTrackingRecognizer {
public:
    explicit DoubleTapGestureRecognizer(GestureBinding &binding) : TapTrackingRecognizer(binding) {}

    std::function<void(const TapDownDetails &)> onDoubleTapDown;
    std::function<void()> onDoubleTap;
    std::function<void()> onDoubleTapCancel;

    bool isPointerAllowed(const GesturePointerEvent &event) const override;
    void addAllowedPointer(const GesturePointerEvent &event) override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;
    void dispose() override { reset(); }

private:
    void trackTap(const GesturePointerEvent &event);
    void handleTracked(const GesturePointerEvent &event,
                       std::shared_ptr<TapTracker> tracker) override;
    void reject(std::shared_ptr<TapTracker> tracker);
    void reset();
    void registerFirstTap(std::shared_ptr<TapTracker> tracker);
    void registerSecondTap(std::shared_ptr<TapTracker> tracker);
    void clearTrackers();
    void freeze(const TapTracker &tracker);

    std::shared_ptr<TapTracker> m_firstTap;
    std::shared_ptr<void> m_doubleTapTimer;
};

// A press held for the press time: onLongPressDown at every press, onLongPress once the
// time passed, moves while held, onLongPressUp at the release.
class LongPressGestureRecognizer : public PrimaryPointerGestureRecognizer {
public:
    LongPressGestureRecognizer(GestureBinding &binding, int durationMs = 500);

    std::function<void(const LongPressDownDetails &)> onLongPressDown;
    std::function<void()> onLongPress;
    std::function<void(const LongPressMoveUpdateDetails &)> onLongPressMoveUpdate;
    std::function<void()> onLongPressUp;
    std::function<void()> onLongPressCancel;

    bool isPointerAllowed(const GesturePointerEvent &event) const override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;

protected:
    void handlePrimaryPointer(const GesturePointerEvent &event) override;
    void didExceedDeadline() override;

private:
    void reset();

    bool m_longPressAccepted = false;
    int m_initialButtons = 0;
};

// The focal point, span and pointer count of every pointer down: accepted once the focal
// point moved beyond the pan slop or the span beyond the scale slop; updates while started,
// an end whenever a pointer comes or goes.
class ScaleGestureRecognizer : public OneSequenceGestureRecognizer {
public:
    explicit ScaleGestureRecognizer(GestureBinding &binding)
        : OneSequenceGestureRecognizer(binding)
    {}

    std::function<void(const ScaleStartDetails &)> onStart;
    std::function<void(const ScaleUpdateDetails &)> onUpdate;
    std::function<void(const ScaleEndDetails &)> onEnd;

    void addAllowedPointer(const GesturePointerEvent &event) override;
    void acceptGesture(int pointer) override;
    void rejectGesture(int pointer) override;

protected:
    void handleEvent(const GesturePointerEvent &event) override;
    void didStopTrackingLastPointer(int pointer) override;

private:
    enum class State { ready, possible, accepted, started };
    struct Sample {
        qint64 time;
        QPointF position;
    };
    void update();
    bool reconfigure(int pointer);
    void advance(bool shouldStartIfAccepted, const GesturePointerEvent &event);
    void dispatchStart();
    double scaleFactor() const { return m_initialSpan > 0 ? m_currentSpan / m_initialSpan : 1.0; }
    QPointF velocityOf(int pointer) const;

    State m_state = State::ready;
    std::map<int, QPointF> m_locations, m_localLocations;
    std::vector<int> m_queue;
    std::map<int, std::deque<Sample>> m_samples;
    std::optional<QPointF> m_currentFocalPoint;
    QPointF m_initialFocalPoint, m_localFocalPoint, m_delta;
    double m_initialSpan = 0, m_currentSpan = 0;
};

// --- The remote view's recognizers ---

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
QString gestureStateName(GestureState state); // "GestureState.none" ...

class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
public:
    explicit CustomTouchGestureRecognizer(GestureBinding &binding);

    std::function<void(const DragStartDetails &)> onOneFingerPanStart;
    std::function<void(const DragUpdateDetails &)> onOneFingerPanUpdate;
    std::function<void(const DragEndDetails &)> onOneFingerPanEnd;
    std::function<void(const ScaleStartDetails &)> onTwoFingerScaleStart;
    std::function<void(const ScaleUpdateDetails &)> onTwoFingerScaleUpdate;
    std::function<void(const ScaleEndDetails &)> onTwoFingerScaleEnd;
    std::function<void(const DragUpdateDetails &)> onThreeFingerVerticalDragUpdate;

    GestureState currentState() const { return m_state; }
    void dispose() override;

private:
    void onScaleUpdate(const ScaleUpdateDetails &details);
    void onScaleEnd(const ScaleEndDetails &details);
    void oneFingerStartDebounce(const ScaleUpdateDetails &details);
    void twoFingerStartDebounce(const ScaleUpdateDetails &details);
    void startOneFingerPan(const ScaleUpdateDetails &details);
    void startTwoFingerScale(const ScaleUpdateDetails &details);

    GestureState m_state = GestureState::none;
    std::shared_ptr<void> m_debounceTimer;
};

class HoldTapMoveGestureRecognizer : public TapTrackingRecognizer {
public:
    explicit HoldTapMoveGestureRecognizer(GestureBinding &binding) : TapTrackingRecognizer(binding) {}

    std::function<void(const DragStartDetails &)> onHoldDragStart;
    std::function<void(const DragUpdateDetails &)> onHoldDragUpdate;
    std::function<void(const DragEndDetails &)> onHoldDragEnd;

    bool isPointerAllowed(const GesturePointerEvent &event) const override;
    void addAllowedPointer(const GesturePointerEvent &event) override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;
    void dispose() override { reset(); }
    bool isStarted() const { return m_isStarted; }

private:
    void trackTap(const GesturePointerEvent &event);
    void handleTracked(const GesturePointerEvent &event,
                       std::shared_ptr<TapTracker> tracker) override;
    void registerFirstTap(std::shared_ptr<TapTracker> tracker);
    void registerSecondTap(std::shared_ptr<TapTracker> tracker);
    void resolveDrag();
    void reject(std::shared_ptr<TapTracker> tracker);
    void reset();
    void clearTrackers();

    bool m_isStarted = false;
    std::shared_ptr<void> m_firstTapUpTimer, m_secondTapDownTimer;
    std::shared_ptr<TapTracker> m_firstTap, m_secondTap;
    std::optional<GesturePointerEvent> m_lastPointerDown;
};

class DoubleFinerTapGestureRecognizer : public TapTrackingRecognizer {
public:
    explicit DoubleFinerTapGestureRecognizer(GestureBinding &binding)
        : TapTrackingRecognizer(binding)
    {}

    std::function<void(const TapDownDetails &)> onDoubleFinerTapDown;
    std::function<void(const TapDownDetails &)> onDoubleFinerTap;

    bool isPointerAllowed(const GesturePointerEvent &event) const override;
    void addAllowedPointer(const GesturePointerEvent &event) override;
    void acceptGesture(int) override {}
    void rejectGesture(int pointer) override;
    void dispose() override { reset(); }

private:
    void handleTracked(const GesturePointerEvent &event,
                       std::shared_ptr<TapTracker> tracker) override;
    void reject(std::shared_ptr<TapTracker> tracker);
    void timeoutCheck();
    void resolveTap();
    void reset();

    std::shared_ptr<void> m_firstTapDownTimer;
    std::optional<GesturePointerEvent> m_lastPointerDown;
    bool m_isStarted = false;
    std::set<int> m_liftedPointers;
};

} // namespace kv
