/*
 * Turns a stream of pointer events into taps, double taps, long presses, scales and drags, with
 * recognizers competing for each pointer in an arena. GestureBinding::handlePointerEvent drives
 * it: on a press the recognizers join, then the router delivers the event, then the arena is
 * closed on a press or swept on a release, and queued tasks run last. The arena answers through
 * acceptGesture and rejectGesture, often from inside the recognizer's own resolve call, so much of
 * the code clears its state before resolving. Timers run through GestureBinding::schedule, which
 * drains the same task queue.
 */
#include "views/session/gestures.h"

#include "utils/debug_log.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// Distances in logical pixels, times in ms.
constexpr double kTouchSlop = 18;        // movement of a press before it counts as moved
// Twice the touch slop: a finger that has moved 20 pixels is past a tap but has not yet claimed
// the pan by its own movement.
constexpr double kPanSlop = 36;          // focal-point movement that starts a touch pan
constexpr double kPrecisePanSlop = 2;    // the same for a mouse
constexpr double kPreciseScaleSlop = 1;  // span change that starts a mouse scale
constexpr double kDoubleTapSlop = 100;   // greatest distance of a second press from the first
constexpr int kPressTimeout = 100;       // a tap reports its press after this
constexpr int kDoubleTapTimeout = 300;   // the second tap comes within this
constexpr int kDoubleTapMinTime = 40;    // and not before this
constexpr int kDebounceMs = 200;         // state switches of the custom recognizer
constexpr double kMinFlingVelocity = 50; // px/s
constexpr double kMaxFlingVelocity = 8000;

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

bool isTouchBased(PointerDeviceKind kind)
{
    return kind == PointerDeviceKind::touch || kind == PointerDeviceKind::stylus ||
           kind == PointerDeviceKind::invertedStylus;
}

GestureClock GestureClock::system()
{
    // Held by a shared pointer in the lambda, so copies of the clock count milliseconds from the
    // same start.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    return {[elapsed] { return elapsed->elapsed(); }, &scheduleOnTimer};
}

void gestureLog(const QString &line)
{
    debugPrint(line);
}

QString gestureStateName(GestureState state)
{
    switch (state) {
    case GestureState::none:
        return QStringLiteral("GestureState.none");
    case GestureState::oneFingerPan:
        return QStringLiteral("GestureState.oneFingerPan");
    case GestureState::twoFingerScale:
        return QStringLiteral("GestureState.twoFingerScale");
    case GestureState::threeFingerVerticalDrag:
        return QStringLiteral("GestureState.threeFingerVerticalDrag");
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// The arena

void GestureArenaEntry::resolve(GestureDisposition disposition) const
{
    // An entry without an arena or a member does nothing here.
    if (m_arena && m_member)
        m_arena->resolve(m_pointer, m_member, disposition);
}

GestureArenaEntry GestureArenaManager::add(int pointer, GestureArenaMember *member)
{
    // The first member to join creates the arena. The order of joining is kept, and it matters:
    // sweep gives the pointer to the first one.
    m_arenas[pointer].members.push_back(member);
    return {this, pointer, member};
}

// Ends the joining phase. handlePointerEvent calls it after the press was routed, so recognizers
// can already claim or give up the pointer while handling the press. There is no arena when no
// recognizer joined.
void GestureArenaManager::close(int pointer)
{
    auto it = m_arenas.find(pointer);
    if (it == m_arenas.end())
        return;
    it->second.isOpen = false;
    tryToResolveArena(pointer, it->second);
}

// Forces a decision once the pointer is lifted: the first member still in the arena wins and the
// others lose. With members A, B and C where A gave up earlier, B is accepted and C rejected.
void GestureArenaManager::sweep(int pointer)
{
    auto it = m_arenas.find(pointer);
    if (it == m_arenas.end())
        return;
    if (it->second.isHeld) {
        // A held arena outlives the release. The sweep is only remembered, and release carries it
        // out.
        it->second.hasPendingSweep = true;
        return;
    }
    // The members are copied and the arena erased before the callbacks run. A member that resolves
    // the pointer again from its callback then finds no arena, and the call does nothing.
    const std::vector<GestureArenaMember *> members = it->second.members;
    m_arenas.erase(it);
    if (members.empty())
        return;
    members.front()->acceptGesture(pointer);
    for (std::size_t i = 1; i < members.size(); ++i)
        members[i]->rejectGesture(pointer);
}

// Postpones the sweep of a pointer, which lets a recognizer wait for a second tap after the first
// release. It delays the sweep only: a member can still win by claiming the pointer.
void GestureArenaManager::hold(int pointer)
{
    auto it = m_arenas.find(pointer);
    if (it != m_arenas.end())
        it->second.isHeld = true;
}

void GestureArenaManager::release(int pointer)
{
    auto it = m_arenas.find(pointer);
    if (it == m_arenas.end())
        return;
    // Cleared before sweep is called, or sweep would see the arena as held and only mark itself
    // pending again.
    it->second.isHeld = false;
    if (it->second.hasPendingSweep)
        sweep(pointer);
}

void GestureArenaManager::resolve(int pointer, GestureArenaMember *member,
                                  GestureDisposition disposition)
{
    auto it = m_arenas.find(pointer);
    if (it == m_arenas.end())
        return; // already resolved
    Arena &arena = it->second;
    if (disposition == GestureDisposition::rejected) {
        auto m = std::find(arena.members.begin(), arena.members.end(), member);
        if (m == arena.members.end())
            return;
        // Taken out before the callback, so a repeated rejection from inside rejectGesture finds
        // no such member and returns.
        arena.members.erase(m);
        member->rejectGesture(pointer);
        // The callback may have resolved or erased arenas, so the old iterator and reference must
        // not be used after it. An arena still open is left alone, since more members may join.
        it = m_arenas.find(pointer);
        if (it != m_arenas.end() && !it->second.isOpen)
            tryToResolveArena(pointer, it->second);
    } else if (arena.isOpen) {
        // The pointer cannot be awarded while members are still joining. The first claim is
        // remembered for close, and later ones do not replace it.
        if (!arena.eagerWinner)
            arena.eagerWinner = member;
    } else {
        resolveInFavorOf(pointer, member);
    }
}

// Looks whether a closed arena can be decided now. One member wins, none removes the arena, and
// several are decided only if one claimed the pointer early. Otherwise the arena waits for a
// claim, further rejections or the sweep.
void GestureArenaManager::tryToResolveArena(int pointer, Arena &arena)
{
    if (arena.members.size() == 1) {
        // The last member is accepted from the task queue, after the current event has reached the
        // remaining routes, and not in the middle of another recognizer's rejection.
        m_microtask([this, pointer] { resolveByDefault(pointer); });
    } else if (arena.members.empty()) {
        m_arenas.erase(pointer);
    } else if (arena.eagerWinner) {
        resolveInFavorOf(pointer, arena.eagerWinner);
    }
}

void GestureArenaManager::resolveByDefault(int pointer)
{
    auto it = m_arenas.find(pointer);
    // Between queuing and running, the arena may have been swept, claimed or emptied. Then there
    // is nothing left to award.
    if (it == m_arenas.end() || it->second.members.size() != 1)
        return;
    GestureArenaMember *winner = it->second.members.front();
    m_arenas.erase(it);
    winner->acceptGesture(pointer);
}

void GestureArenaManager::resolveInFavorOf(int pointer, GestureArenaMember *member)
{
    auto it = m_arenas.find(pointer);
    if (it == m_arenas.end())
        return;
    const std::vector<GestureArenaMember *> members = it->second.members;
    m_arenas.erase(it);
    // The losers are told first, so they have reported their cancels and cleaned up by the time
    // the winner's callbacks start.
    for (GestureArenaMember *other : members) {
        if (other != member)
            other->rejectGesture(pointer);
    }
    member->acceptGesture(pointer);
}

// ---------------------------------------------------------------------------------------
// The router and the binding

void PointerRouter::addRoute(int pointer, const void *owner, PointerRoute route)
{
    // The shared pointer gives a route an identity that route can compare, which two std::function
    // objects do not offer.
    m_routes[pointer].emplace_back(owner, std::make_shared<PointerRoute>(std::move(route)));
}

// Removes all routes the owner has for this pointer. The map entry goes with the last one, so a
// finished pointer leaves nothing behind.
void PointerRouter::removeRoute(int pointer, const void *owner)
{
    auto it = m_routes.find(pointer);
    if (it == m_routes.end())
        return;
    auto &list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [owner](const auto &entry) { return entry.first == owner; }),
               list.end());
    if (list.empty())
        m_routes.erase(it);
}

void PointerRouter::route(const GesturePointerEvent &event)
{
    auto it = m_routes.find(event.pointer);
    if (it == m_routes.end())
        return;
    // Handlers add and remove routes while they run, so the loop walks a copy. The copied shared
    // pointers also keep a handler alive when it removes its own route during the call.
    const auto copy = it->second;
    for (const auto &entry : copy) {
        const std::shared_ptr<PointerRoute> &handler = entry.second;
        // Looked up afresh before each handler: a route removed by an earlier handler of this
        // event is skipped, and one added meanwhile gets only later events.
        auto now = m_routes.find(event.pointer);
        if (now == m_routes.end())
            return;
        const bool present = std::any_of(now->second.begin(), now->second.end(),
                                         [&handler](const auto &e) { return e.second == handler; });
        if (present)
            (*handler)(event);
    }
}

GestureBinding::GestureBinding(GestureClock clock)
    : m_clock(std::move(clock)),
      m_arena([this](std::function<void()> task) { m_microtasks.push_back(std::move(task)); })
{}

// Runs a task after ms milliseconds and then drains the queue, as an event does; without that, an
// arena decided by a timer could leave its winner waiting for the next event. Callers keep the
// returned handle while they want the task and reset it to call it off. The lambda uses this
// binding, which must outlive it.
std::shared_ptr<void> GestureBinding::schedule(int ms, std::function<void()> run)
{
    return m_clock.schedule(std::chrono::milliseconds(ms), [this, run = std::move(run)] {
        run();
        drainMicrotasks();
    });
}

void GestureBinding::drainMicrotasks()
{
    while (!m_microtasks.empty()) {
        // Moved out and popped before it runs, because a task may queue more. The loop then runs
        // those as well.
        std::function<void()> task = std::move(m_microtasks.front());
        m_microtasks.pop_front();
        task();
    }
}

void GestureBinding::handlePointerEvent(GesturePointerEvent event)
{
    using Type = GesturePointerEvent::Type;
    // The movement is computed here and replaces whatever the event carried. With the last
    // position at (10, 10) and the new one at (13, 14) it is (3, 4); a press, or a pointer not
    // seen before, gets zero.
    if (event.type == Type::down) {
        event.delta = QPointF();
    } else {
        auto last = m_lastPositions.find(event.pointer);
        event.delta = last == m_lastPositions.end() ? QPointF() : event.position - last->second;
    }
    // Forgotten on release, so a later use of the same pointer number does not measure from the
    // old position.
    if (event.type == Type::up || event.type == Type::cancel)
        m_lastPositions.erase(event.pointer);
    else
        m_lastPositions[event.pointer] = event.position;

    // Joining comes before routing, so a recognizer that adds its route here receives this same
    // press through it.
    if (event.type == Type::down) {
        for (GestureRecognizer *recognizer : m_recognizers)
            recognizer->addPointer(event);
    }
    m_router.route(event);
    // Both steps come after routing: handlers get to hold or claim the arena before it is decided.
    // A cancel is not swept; the recognizers learn of it through their routes.
    if (event.type == Type::down)
        m_arena.close(event.pointer);
    else if (event.type == Type::up)
        m_arena.sweep(event.pointer);
    drainMicrotasks();
}

// ---------------------------------------------------------------------------------------
// Recognizer bases

void GestureRecognizer::addPointer(const GesturePointerEvent &event)
{
    // Noted before the permission test, so kindOf also knows the pointers a recognizer turned
    // away.
    m_pointerKinds[event.pointer] = event.kind;
    if (isPointerAllowed(event))
        addAllowedPointer(event);
    else
        handleNonAllowedPointer(event);
}

bool GestureRecognizer::isPointerAllowed(const GesturePointerEvent &) const
{
    return true;
}

PointerDeviceKind GestureRecognizer::kindOf(int pointer) const
{
    auto it = m_pointerKinds.find(pointer);
    return it == m_pointerKinds.end() ? PointerDeviceKind::unknown : it->second;
}

void OneSequenceGestureRecognizer::addAllowedPointer(const GesturePointerEvent &event)
{
    startTrackingPointer(event.pointer);
}

void OneSequenceGestureRecognizer::handleNonAllowedPointer(const GesturePointerEvent &)
{
    // A pointer that is not allowed spoils the whole sequence: the recognizer gives up the
    // pointers it has already joined for.
    resolve(GestureDisposition::rejected);
}

void OneSequenceGestureRecognizer::dispose()
{
    // Gives up the arenas first, so rivals can still win. The routes then have to go because they
    // capture this. They are removed directly, which leaves didStopTrackingLastPointer uncalled.
    resolve(GestureDisposition::rejected);
    for (int pointer : m_tracked)
        m_binding.router().removeRoute(pointer, this);
    m_tracked.clear();
}

// Answers for all pointers joined since the last call, not just one. The entries are moved aside
// first because the arena calls back at once, and a nested resolve must find none left. A second
// call without new pointers does nothing.
void OneSequenceGestureRecognizer::resolve(GestureDisposition disposition)
{
    std::vector<GestureArenaEntry> entries;
    for (const auto &[pointer, entry] : m_entries)
        entries.push_back(entry);
    m_entries.clear();
    for (const GestureArenaEntry &entry : entries)
        entry.resolve(disposition);
}

void OneSequenceGestureRecognizer::startTrackingPointer(int pointer)
{
    m_binding.router().addRoute(pointer, this,
                                [this](const GesturePointerEvent &e) { handleEvent(e); });
    m_tracked.insert(pointer);
    m_entries[pointer] = m_binding.arena().add(pointer, this);
}

// Ends the event route only. The arena entry stays, so a recognizer can still win a pointer that
// was lifted already, as a tap does in the sweep. The guard makes a repeated call harmless and
// keeps didStopTrackingLastPointer from running twice.
void OneSequenceGestureRecognizer::stopTrackingPointer(int pointer)
{
    if (!m_tracked.count(pointer))
        return;
    m_binding.router().removeRoute(pointer, this);
    m_tracked.erase(pointer);
    if (m_tracked.empty())
        didStopTrackingLastPointer(pointer);
}

void OneSequenceGestureRecognizer::stopTrackingIfPointerNoLongerDown(
    const GesturePointerEvent &event)
{
    if (event.type == GesturePointerEvent::Type::up ||
        event.type == GesturePointerEvent::Type::cancel)
        stopTrackingPointer(event.pointer);
}

// Follows one main pointer through a press. An absent deadline means no timer, and an absent slop
// means no movement limit in that phase: the first applies until the arena is won, the second
// afterwards.
PrimaryPointerGestureRecognizer::PrimaryPointerGestureRecognizer(
    GestureBinding &binding, std::optional<int> deadlineMs, std::optional<double> preAcceptSlop,
    std::optional<double> postAcceptSlop)
    : OneSequenceGestureRecognizer(binding), m_deadlineMs(deadlineMs),
      m_preAcceptSlop(preAcceptSlop), m_postAcceptSlop(postAcceptSlop)
{}

void PrimaryPointerGestureRecognizer::addAllowedPointer(const GesturePointerEvent &event)
{
    OneSequenceGestureRecognizer::addAllowedPointer(event);
    // Further pointers are tracked, so they delay the return to ready, but the first one stays the
    // primary pointer and the timer is not restarted.
    if (m_state != State::ready)
        return;
    m_state = State::possible;
    m_primaryPointer = event.pointer;
    m_initialPosition = event.position;
    if (m_deadlineMs)
        m_timer = m_binding.schedule(*m_deadlineMs, [this] {
            // The handle is dropped first, so the deadline code sees no timer pending.
            m_timer.reset();
            didExceedDeadline();
        });
}

void PrimaryPointerGestureRecognizer::handleNonAllowedPointer(const GesturePointerEvent &event)
{
    // Once the gesture is won, an extra pointer of the wrong kind no longer ends it.
    if (!m_gestureAccepted)
        OneSequenceGestureRecognizer::handleNonAllowedPointer(event);
}

void PrimaryPointerGestureRecognizer::handleEvent(const GesturePointerEvent &event)
{
    if (m_state == State::possible && event.pointer == m_primaryPointer) {
        const double moved = distance(event.position, m_initialPosition);
        // With a pre-accept slop of 18, a move to 20 pixels from the press gives up the gesture,
        // while one of exactly 18 does not. The distance is measured from the press, not added up
        // along the way.
        const bool prePast = !m_gestureAccepted && m_preAcceptSlop && moved > *m_preAcceptSlop;
        const bool postPast = m_gestureAccepted && m_postAcceptSlop && moved > *m_postAcceptSlop;
        if (event.type == GesturePointerEvent::Type::move && (prePast || postPast)) {
            resolve(GestureDisposition::rejected);
            stopTrackingPointer(*m_primaryPointer);
        } else {
            handlePrimaryPointer(event);
        }
    }
    // Also runs for the other tracked pointers, whose events are otherwise ignored here.
    stopTrackingIfPointerNoLongerDown(event);
}

void PrimaryPointerGestureRecognizer::acceptGesture(int pointer)
{
    if (pointer == m_primaryPointer) {
        // The deadline is not needed after a win. A subclass that reports something at the
        // deadline must do so itself when it is accepted, as the tap does with its press.
        stopTimer();
        m_gestureAccepted = true;
    }
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer)
{
    if (pointer == m_primaryPointer && m_state == State::possible) {
        stopTimer();
        // Defunct ignores the rest of the sequence. didStopTrackingLastPointer makes the
        // recognizer ready again once its last tracked pointer is gone.
        m_state = State::defunct;
    }
}

void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int)
{
    stopTimer();
    m_state = State::ready;
    m_gestureAccepted = false;
}

void PrimaryPointerGestureRecognizer::dispose()
{
    stopTimer();
    OneSequenceGestureRecognizer::dispose();
}

// ---------------------------------------------------------------------------------------
// Tap

TapGestureRecognizer::TapGestureRecognizer(GestureBinding &binding)
    : PrimaryPointerGestureRecognizer(binding, kPressTimeout, kTouchSlop, kTouchSlop)
{}

// Without any handler the recognizer stays out of the arena, so it cannot hold up or beat the
// others.
bool TapGestureRecognizer::isPointerAllowed(const GesturePointerEvent &event) const
{
    return event.buttons == 1 && (onTapDown || onTapUp || onTap || onTapCancel);
}

void TapGestureRecognizer::addAllowedPointer(const GesturePointerEvent &event)
{
    if (m_state == State::ready) {
        // The earlier tap was lifted but its arena is still undecided, for instance while a double
        // tap holds it. The new press replaces it, and no tap is reported for the old one.
        if (m_down && m_up)
            reset();
        m_down = event;
    }
    // Once the tap was rejected while its pointer is down, further pointers are ignored.
    if (m_down)
        PrimaryPointerGestureRecognizer::addAllowedPointer(event);
}

void TapGestureRecognizer::handlePrimaryPointer(const GesturePointerEvent &event)
{
    if (event.type == GesturePointerEvent::Type::up) {
        // The release is stored because the arena is often undecided at this point. checkUp then
        // does nothing, and acceptGesture calls it again after the win.
        m_up = event;
        checkUp();
    } else if (event.type == GesturePointerEvent::Type::cancel) {
        resolveTap(GestureDisposition::rejected);
        // resolveTap may already have reported the cancel and cleared this flag. Only a press
        // report still standing gets its cancel here, so it is not sent twice.
        if (m_sentTapDown)
            checkCancel();
        reset();
    } else if (m_down && event.buttons != m_down->buttons) {
        // The buttons changed while the pointer was down, for example a second mouse button was
        // added, so this is no longer a plain tap.
        resolveTap(GestureDisposition::rejected);
        stopTrackingPointer(*m_primaryPointer);
    }
}

// After a win the arena is gone and will not call rejectGesture, so a later failure has to report
// its cancel here. Before a win the arena does that through rejectGesture.
void TapGestureRecognizer::resolveTap(GestureDisposition disposition)
{
    if (m_wonArenaForPrimaryPointer && disposition == GestureDisposition::rejected) {
        checkCancel();
        reset();
    }
    resolve(disposition);
}

// A press held for 100 ms is reported although the arena is undecided. If a rival wins later,
// onTapCancel takes the report back.
void TapGestureRecognizer::didExceedDeadline()
{
    checkDown();
}

void TapGestureRecognizer::acceptGesture(int pointer)
{
    PrimaryPointerGestureRecognizer::acceptGesture(pointer);
    if (pointer == m_primaryPointer) {
        // The order guarantees that onTapDown precedes onTapUp. With rivals in the arena, a tap
        // lifted after 60 ms has reported nothing yet; the sweep then leads here, and press,
        // release and tap are reported one after another.
        checkDown();
        m_wonArenaForPrimaryPointer = true;
        checkUp();
    }
}

void TapGestureRecognizer::rejectGesture(int pointer)
{
    PrimaryPointerGestureRecognizer::rejectGesture(pointer);
    if (pointer == m_primaryPointer) {
        // A tap that lost before its press was reported ends silently, without a cancel for
        // something the handler has not heard of.
        if (m_sentTapDown)
            checkCancel();
        reset();
    }
}

void TapGestureRecognizer::checkDown()
{
    if (m_sentTapDown || !m_down)
        return;
    m_sentTapDown = true;
    if (onTapDown)
        onTapDown({m_down->position, m_down->localPosition, m_down->kind});
}

void TapGestureRecognizer::checkUp()
{
    // Needs the win, the release and the press. The win and the release can come in either order,
    // and whichever is last gets past this test.
    if (!m_wonArenaForPrimaryPointer || !m_up || !m_down)
        return;
    const TapUpDetails details{m_up->position, m_up->localPosition, m_down->kind};
    // The details are copied and the state cleared before the handlers run, so a handler that
    // leads back into this recognizer finds it ready for a new tap.
    reset();
    if (onTapUp)
        onTapUp(details);
    if (onTap)
        onTap();
}

void TapGestureRecognizer::checkCancel()
{
    if (onTapCancel)
        onTapCancel();
}

void TapGestureRecognizer::reset()
{
    m_sentTapDown = false;
    m_wonArenaForPrimaryPointer = false;
    m_up.reset();
    m_down.reset();
}

// ---------------------------------------------------------------------------------------
// The trackers of the tap-like recognizers

struct TapTracker {
    // Follows one press of a multi-tap gesture. The caller has already joined the arena and passes
    // the entry in. The position and buttons of the press are kept for comparing later events with
    // it.
    TapTracker(GestureBinding &binding, const GesturePointerEvent &event, GestureArenaEntry entry)
        : pointer(event.pointer), entry(entry), initialPosition(event.position),
          initialButtons(event.buttons), m_binding(binding)
    {
        // The minimum time between the first press and a second one.
        auto flag = m_elapsed;
        // The callback holds the shared flag and not the tracker, so it touches no freed memory if
        // the tracker goes first.
        m_countdown = binding.schedule(kDoubleTapMinTime, [flag] { *flag = true; });
    }

    // Measures from where this press began, so it serves both for the movement of the press itself
    // and for the distance to a second one.
    bool isWithinGlobalTolerance(const GesturePointerEvent &event, double tolerance) const
    {
        return distance(event.position, initialPosition) <= tolerance;
    }
    bool hasElapsedMinTime() const { return *m_elapsed; }
    bool hasSameButton(const GesturePointerEvent &event) const
    {
        return event.buttons == initialButtons;
    }
    void startTrackingPointer(const void *owner, PointerRoute route)
    {
        if (tracking)
            return;
        tracking = true;
        m_binding.router().addRoute(pointer, owner, std::move(route));
    }
    // Several paths can end the same tracker; the flag lets the repeated calls pass without
    // effect.
    void stopTrackingPointer(const void *owner)
    {
        if (!tracking)
            return;
        tracking = false;
        m_binding.router().removeRoute(pointer, owner);
    }

    int pointer;
    GestureArenaEntry entry;
    QPointF initialPosition;
    int initialButtons;
    bool tracking = false;

private:
    GestureBinding &m_binding;
    std::shared_ptr<bool> m_elapsed = std::make_shared<bool>(false);
    std::shared_ptr<void> m_countdown;
};

// Joins the arena for the press, keeps a tracker for it and routes its events to handleTracked. A
// tracker kept under the same pointer number is replaced.
std::shared_ptr<TapTracker> TapTrackingRecognizer::track(const GesturePointerEvent &event)
{
    auto tracker =
        std::make_shared<TapTracker>(m_binding, event, m_binding.arena().add(event.pointer, this));
    m_trackers[event.pointer] = tracker;
    tracker->startTrackingPointer(this, [this](const GesturePointerEvent &e) {
        // Looked up with each event, so a tracker that was erased from the map gets no more calls.
        if (std::shared_ptr<TapTracker> t = trackerOf(e.pointer))
            handleTracked(e, t);
    });
    return tracker;
}

std::shared_ptr<TapTracker> TapTrackingRecognizer::trackerOf(int pointer) const
{
    auto it = m_trackers.find(pointer);
    return it == m_trackers.end() ? nullptr : it->second;
}

// Returns a copy because the callers reject the trackers one by one, and each rejection erases
// from the map.
std::vector<std::shared_ptr<TapTracker>> TapTrackingRecognizer::keptTrackers() const
{
    std::vector<std::shared_ptr<TapTracker>> list;
    for (const auto &[pointer, tracker] : m_trackers)
        list.push_back(tracker);
    return list;
}

// ---------------------------------------------------------------------------------------
// Double tap

bool DoubleTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent &event) const
{
    // The button and handler tests apply to the first press only. Once a first tap is kept, any
    // press gets through, and addAllowedPointer decides whether it completes the pair or starts a
    // new one.
    if (!m_firstTap && (event.buttons != 1 || !(onDoubleTapDown || onDoubleTap || onDoubleTapCancel)))
        return false;
    return true;
}

void DoubleTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent &event)
{
    if (m_firstTap) {
        if (!m_firstTap->isWithinGlobalTolerance(event, kDoubleTapSlop))
            return; // a second press too far away is ignored
        // The minimum time runs from the first press, not its release. A second press after 30 ms,
        // or with another button, drops the first tap and becomes a first tap itself; one after
        // 150 ms with the same button counts as the second.
        if (!m_firstTap->hasElapsedMinTime() || !m_firstTap->hasSameButton(event)) {
            reset();
            trackTap(event);
            return;
        }
        // Reported at the second press, before the gesture is certain. If that press then fails,
        // onDoubleTapCancel follows.
        if (onDoubleTapDown)
            onDoubleTapDown({event.position, event.localPosition, event.kind});
    }
    trackTap(event);
}

void DoubleTapGestureRecognizer::trackTap(const GesturePointerEvent &event)
{
    // The wait for a second press ends as soon as one is followed. How long that press is then
    // held is not limited here.
    m_doubleTapTimer.reset();
    track(event);
}

void DoubleTapGestureRecognizer::handleTracked(const GesturePointerEvent &event,
                                               std::shared_ptr<TapTracker> tracker)
{
    switch (event.type) {
    case GesturePointerEvent::Type::up:
        if (!m_firstTap)
            registerFirstTap(tracker);
        else
            registerSecondTap(tracker);
        break;
    case GesturePointerEvent::Type::move:
        if (!tracker->isWithinGlobalTolerance(event, kTouchSlop))
            reject(tracker);
        break;
    case GesturePointerEvent::Type::cancel:
        reject(tracker);
        break;
    case GesturePointerEvent::Type::down:
        break;
    }
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer)
{
    std::shared_ptr<TapTracker> tracker = trackerOf(pointer);
    // The first tap is no longer in the map once it has been lifted, but its held arena can still
    // reject it, so it is compared separately.
    if (!tracker && m_firstTap && m_firstTap->pointer == pointer)
        tracker = m_firstTap;
    if (tracker)
        reject(tracker);
}

void DoubleTapGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker)
{
    // Erased before resolving, because the arena answers with rejectGesture, which would otherwise
    // find this tracker in the map again.
    m_trackers.erase(tracker->pointer);
    tracker->entry.resolve(GestureDisposition::rejected);
    freeze(*tracker);
    // When the first tap itself fails, the whole gesture is reset. When a later press fails, the
    // cancel is reported, and the reset follows only if no other press is being followed.
    if (m_firstTap) {
        if (tracker == m_firstTap) {
            reset();
        } else {
            if (onDoubleTapCancel)
                onDoubleTapCancel();
            if (m_trackers.empty())
                reset();
        }
    }
}

void DoubleTapGestureRecognizer::reset()
{
    m_doubleTapTimer.reset();
    if (m_firstTap) {
        // A kept tracker here means a second press was under way. A first tap that simply timed
        // out has none, and neither has a completed double tap, so those resets send no cancel.
        if (!m_trackers.empty() && onDoubleTapCancel)
            onDoubleTapCancel();
        // Taken out of the member before the rejection, so reject sees no first tap and does not
        // call reset again.
        std::shared_ptr<TapTracker> tracker = std::move(m_firstTap);
        m_firstTap.reset();
        reject(tracker);
        // Lets the postponed sweep run. This is where a single tap recognizer in the same arena
        // finally wins, up to 300 ms after the finger was lifted.
        m_binding.arena().release(tracker->pointer);
    }
    clearTrackers();
}

void DoubleTapGestureRecognizer::registerFirstTap(std::shared_ptr<TapTracker> tracker)
{
    if (!m_doubleTapTimer)
        m_doubleTapTimer = m_binding.schedule(kDoubleTapTimeout, [this] {
            m_doubleTapTimer.reset();
            reset();
        });
    // Runs while the release is being routed, before the binding sweeps the arena. Without the
    // hold the sweep would decide the first tap at once.
    m_binding.arena().hold(tracker->pointer);
    freeze(*tracker);
    m_trackers.erase(tracker->pointer);
    // The other presses are dropped before m_firstTap is set. With it set, reject would treat them
    // as failed second taps and reset the new first tap.
    clearTrackers();
    m_firstTap = tracker;
}

void DoubleTapGestureRecognizer::registerSecondTap(std::shared_ptr<TapTracker> tracker)
{
    // Both arenas are claimed, so a single tap recognizer loses the first press as well as the
    // second.
    m_firstTap->entry.resolve(GestureDisposition::accepted);
    tracker->entry.resolve(GestureDisposition::accepted);
    freeze(*tracker);
    // Has to be gone from the map before reset, or the finished double tap would be reported as
    // cancelled too.
    m_trackers.erase(tracker->pointer);
    const int buttons = tracker->initialButtons;
    if (buttons == 1 && onDoubleTap)
        onDoubleTap();
    reset();
}

void DoubleTapGestureRecognizer::clearTrackers()
{
    for (const auto &tracker : keptTrackers())
        reject(tracker);
}

// Stops the events of a press and leaves its arena entry alone, so the press can still be accepted
// or rejected later.
void DoubleTapGestureRecognizer::freeze(const TapTracker &tracker)
{
    const_cast<TapTracker &>(tracker).stopTrackingPointer(this);
}

// ---------------------------------------------------------------------------------------
// Long press

LongPressGestureRecognizer::LongPressGestureRecognizer(GestureBinding &binding, int durationMs)
    : PrimaryPointerGestureRecognizer(binding, durationMs, kTouchSlop, std::nullopt)
{}

bool LongPressGestureRecognizer::isPointerAllowed(const GesturePointerEvent &event) const
{
    return event.buttons == 1 &&
           (onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp ||
            onLongPressCancel);
}

void LongPressGestureRecognizer::didExceedDeadline()
{
    // Claims the pointer at the moment the time is up, while the finger is still down, so rivals
    // lose before onLongPress is called.
    resolve(GestureDisposition::accepted);
    m_longPressAccepted = true;
    // Marks the gesture as accepted in the base. The limit of 18 pixels ends with that, and as no
    // post-accept slop was given, the finger may then move any distance.
    if (m_primaryPointer)
        PrimaryPointerGestureRecognizer::acceptGesture(*m_primaryPointer);
    if (onLongPress)
        onLongPress();
}

void LongPressGestureRecognizer::handlePrimaryPointer(const GesturePointerEvent &event)
{
    switch (event.type) {
    case GesturePointerEvent::Type::up:
        if (m_longPressAccepted) {
            if (onLongPressUp)
                onLongPressUp();
        } else {
            resolve(GestureDisposition::rejected); // lifted before the press time
        }
        reset();
        break;
    case GesturePointerEvent::Type::cancel:
        if (m_longPressAccepted && onLongPressCancel)
            onLongPressCancel();
        reset();
        break;
    case GesturePointerEvent::Type::down:
        m_initialButtons = event.buttons;
        // Reported with the press itself, long before the recognizer knows whether it will win.
        if (onLongPressDown)
            onLongPressDown({event.position, event.localPosition, event.kind});
        break;
    case GesturePointerEvent::Type::move:
        // A change of buttons ends the gesture only while it is waiting. After acceptance it is
        // ignored, and the moves are reported as before.
        if (event.buttons != m_initialButtons && !m_longPressAccepted) {
            resolve(GestureDisposition::rejected);
            stopTrackingPointer(*m_primaryPointer);
        } else if (m_longPressAccepted && onLongPressMoveUpdate) {
            onLongPressMoveUpdate({event.position, event.localPosition});
        }
        break;
    }
}

void LongPressGestureRecognizer::rejectGesture(int pointer)
{
    // Only a press already reported as long needs a cancel. One that loses earlier just goes to
    // the base, which stops the timer.
    if (m_longPressAccepted && pointer == m_primaryPointer) {
        if (onLongPressCancel)
            onLongPressCancel();
        reset();
    }
    PrimaryPointerGestureRecognizer::rejectGesture(pointer);
}

void LongPressGestureRecognizer::reset()
{
    // Clears this class's own flag only; the base returns to ready when the last pointer is no
    // longer tracked.
    m_longPressAccepted = false;
}

// ---------------------------------------------------------------------------------------
// Scale

void ScaleGestureRecognizer::addAllowedPointer(const GesturePointerEvent &event)
{
    OneSequenceGestureRecognizer::addAllowedPointer(event);
    // A reused pointer number must not bring samples of an earlier touch into the new velocity.
    m_samples[event.pointer].clear();
    // Only the first pointer starts a fresh sequence. Further ones join it, and handleEvent takes
    // new starting values when their press arrives.
    if (m_state == State::ready) {
        m_state = State::possible;
        m_initialSpan = m_currentSpan = 0;
        m_locations.clear();
        m_localLocations.clear();
        m_queue.clear();
        m_currentFocalPoint.reset();
    }
}

void ScaleGestureRecognizer::handleEvent(const GesturePointerEvent &event)
{
    bool didChangeConfiguration = false;
    bool shouldStartIfAccepted = false;
    switch (event.type) {
    case GesturePointerEvent::Type::move: {
        auto &samples = m_samples[event.pointer];
        samples.push_back({event.timeStamp, event.position});
        // Keeps at most 20 samples from the last 100 ms, and at least the newest. With samples at
        // 0, 50 and 120 ms the first is dropped, so the velocity reflects the end of the movement.
        while (samples.size() > 20 || (samples.size() > 1 &&
                                       event.timeStamp - samples.front().time > 100))
            samples.pop_front();
        m_locations[event.pointer] = event.position;
        m_localLocations[event.pointer] = event.localPosition;
        shouldStartIfAccepted = true;
        break;
    }
    case GesturePointerEvent::Type::down:
        m_locations[event.pointer] = event.position;
        m_localLocations[event.pointer] = event.localPosition;
        m_queue.push_back(event.pointer);
        didChangeConfiguration = true;
        shouldStartIfAccepted = true;
        break;
    case GesturePointerEvent::Type::up:
    case GesturePointerEvent::Type::cancel:
        m_locations.erase(event.pointer);
        m_localLocations.erase(event.pointer);
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), event.pointer), m_queue.end());
        didChangeConfiguration = true;
        break;
    }
    // Has to come first: reconfigure takes the values computed here as the new starting point, and
    // advance compares them with it.
    update();
    // When a finger is added or lifted during a running scale, reconfigure ends that scale and
    // advance is skipped for this event. The next move starts a new one with the new number of
    // fingers.
    if (!didChangeConfiguration || reconfigure(event.pointer))
        advance(shouldStartIfAccepted, event);
    stopTrackingIfPointerNoLongerDown(event);
}

// Recomputes the focal point as the mean of the positions and the span as their mean distance from
// it. Fingers at (0, 0) and (100, 0) give the focal point (50, 0) and the span 50. With no
// pointers left both are zero.
void ScaleGestureRecognizer::update()
{
    const std::optional<QPointF> previous = m_currentFocalPoint;
    QPointF focal, localFocal;
    for (const auto &[pointer, p] : m_locations)
        focal += p;
    for (const auto &[pointer, p] : m_localLocations)
        localFocal += p;
    const auto count = double(m_locations.size());
    m_currentFocalPoint = count > 0 ? focal / count : QPointF();
    const QPointF local = count > 0 ? localFocal / count : QPointF();
    // The movement is taken in local coordinates. The first update of a sequence has nothing to
    // compare with and reports none.
    m_delta = previous ? local - m_localFocalPoint : QPointF();
    m_localFocalPoint = local;
    double deviation = 0;
    for (const auto &[pointer, p] : m_locations)
        deviation += distance(*m_currentFocalPoint, p);
    m_currentSpan = count > 0 ? deviation / count : 0;
}

bool ScaleGestureRecognizer::reconfigure(int pointer)
{
    m_initialFocalPoint = m_currentFocalPoint.value_or(QPointF());
    m_initialSpan = m_currentSpan;
    if (m_state == State::started) {
        // Uses the velocity of the pointer that was added or lifted. Below 50 px/s it counts as
        // standing still; above 8000 it is shortened but keeps its direction, so (16000, 0)
        // becomes (8000, 0).
        QPointF velocity = velocityOf(pointer);
        const double speed = std::hypot(velocity.x(), velocity.y());
        if (speed < kMinFlingVelocity)
            velocity = QPointF();
        else if (speed > kMaxFlingVelocity)
            velocity *= kMaxFlingVelocity / speed;
        if (onEnd)
            onEnd({velocity, int(m_queue.size())});
        // The gesture stays won, so the next move starts again without having to pass the slop.
        m_state = State::accepted;
        return false;
    }
    return true;
}

void ScaleGestureRecognizer::advance(bool shouldStartIfAccepted, const GesturePointerEvent &event)
{
    if (m_state == State::ready)
        m_state = State::possible;
    if (m_state == State::possible) {
        const bool mouse = event.kind == PointerDeviceKind::mouse;
        // Two touches going from 100 to 140 pixels apart change the span from 50 to 70. That is
        // 20, more than the 18 allowed, and claims the gesture even if the focal point stays put.
        const double spanDelta = std::abs(m_currentSpan - m_initialSpan);
        const double focalDelta =
            distance(m_currentFocalPoint.value_or(QPointF()), m_initialFocalPoint);
        if (spanDelta > (mouse ? kPreciseScaleSlop : kTouchSlop) ||
            focalDelta > (mouse ? kPrecisePanSlop : kPanSlop))
            resolve(GestureDisposition::accepted);
    } else if (m_state == State::accepted || m_state == State::started) {
        // Each finger added after the win has an arena of its own, and this claims it. Pointers
        // already answered for are no longer in the entries, so repeating the call costs nothing.
        resolve(GestureDisposition::accepted);
    }
    if (m_state == State::accepted && shouldStartIfAccepted) {
        m_state = State::started;
        dispatchStart();
    }
    // When the claim above was granted at once, acceptGesture has already sent the start, and the
    // first update follows with the same event.
    if (m_state == State::started && onUpdate) {
        onUpdate({m_currentFocalPoint.value_or(QPointF()), m_localFocalPoint, m_delta,
                  scaleFactor(), int(m_queue.size())});
    }
}

void ScaleGestureRecognizer::dispatchStart()
{
    if (onStart)
        onStart({m_currentFocalPoint.value_or(QPointF()), m_localFocalPoint, int(m_queue.size())});
}

void ScaleGestureRecognizer::acceptGesture(int)
{
    // Reached by the claim in advance, but also when the rivals gave up or the arena was swept. In
    // those cases the scale starts without having passed any slop.
    if (m_state == State::possible) {
        m_state = State::started;
        dispatchStart();
    }
}

void ScaleGestureRecognizer::rejectGesture(int pointer)
{
    // Drops only this pointer from the focal point and the count. The others go on unless it was
    // the last one tracked.
    m_locations.erase(pointer);
    m_localLocations.erase(pointer);
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), pointer), m_queue.end());
    stopTrackingPointer(pointer);
}

void ScaleGestureRecognizer::didStopTrackingLastPointer(int)
{
    // The last finger left before the gesture was won. Giving up now, ahead of the sweep, keeps a
    // scale that did not start from being awarded the pointer.
    if (m_state == State::possible)
        resolve(GestureDisposition::rejected);
    m_state = State::ready;
}

// The average velocity over the kept samples, in pixels per second: 30 pixels in 60 ms give 500.
// Fewer than two samples, or samples without time between them, give zero, which also avoids a
// division by zero.
QPointF ScaleGestureRecognizer::velocityOf(int pointer) const
{
    auto it = m_samples.find(pointer);
    if (it == m_samples.end() || it->second.size() < 2)
        return {};
    const Sample &first = it->second.front();
    const Sample &last = it->second.back();
    const qint64 dt = last.time - first.time;
    if (dt <= 0)
        return {};
    return (last.position - first.position) * (1000.0 / double(dt));
}

// ---------------------------------------------------------------------------------------
// The custom touch recognizer

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureBinding &binding)
    : ScaleGestureRecognizer(binding)
{
    gestureLog(QStringLiteral("CustomTouchGestureRecognizer init"));
    // This class takes the scale callbacks for itself and passes updates on by finger count.
    // Replacing onUpdate or onEnd from outside would cut off the one, two and three-finger
    // handlers.
    onUpdate = [this](const ScaleUpdateDetails &d) { onScaleUpdate(d); };
    onEnd = [this](const ScaleEndDetails &d) { onScaleEnd(d); };
}

void CustomTouchGestureRecognizer::dispose()
{
    // The timer's callback uses this object, so it has to go before the rest is torn down.
    m_debounceTimer.reset();
    ScaleGestureRecognizer::dispose();
}

namespace {

DragUpdateDetails dragUpdate(const ScaleUpdateDetails &d)
{
    return {d.focalPointDelta, d.focalPoint, d.localFocalPoint};
}

} // namespace

void CustomTouchGestureRecognizer::onScaleUpdate(const ScaleUpdateDetails &details)
{
    // Each update drops a pending switch, and the tests below arm it again if the finger count
    // still differs. A delayed switch therefore comes 200 ms after the last update, and until then
    // updates go to the mode still set.
    m_debounceTimer.reset();
    if (details.pointerCount == 1 && m_state != GestureState::oneFingerPan) {
        oneFingerStartDebounce(details);
    } else if (details.pointerCount == 2 && m_state != GestureState::twoFingerScale) {
        twoFingerStartDebounce(details);
    } else if (details.pointerCount == 3 && m_state != GestureState::threeFingerVerticalDrag) {
        // Three fingers take over at once from any other mode. There is no start callback for this
        // one; its handler just begins to receive updates.
        m_state = GestureState::threeFingerVerticalDrag;
        gestureLog(QStringLiteral("start threeFingerScale"));
    }
    switch (m_state) {
    case GestureState::none:
        break;
    case GestureState::oneFingerPan:
        if (onOneFingerPanUpdate)
            onOneFingerPanUpdate(dragUpdate(details));
        break;
    case GestureState::twoFingerScale:
        if (onTwoFingerScaleUpdate)
            onTwoFingerScaleUpdate(details);
        break;
    case GestureState::threeFingerVerticalDrag:
        if (onThreeFingerVerticalDragUpdate)
            onThreeFingerVerticalDragUpdate(dragUpdate(details));
        break;
    }
}

void CustomTouchGestureRecognizer::startOneFingerPan(const ScaleUpdateDetails &details)
{
    m_state = GestureState::oneFingerPan;
    if (onOneFingerPanStart)
        onOneFingerPanStart({details.focalPoint, details.localFocalPoint, std::nullopt});
}

void CustomTouchGestureRecognizer::startTwoFingerScale(const ScaleUpdateDetails &details)
{
    m_state = GestureState::twoFingerScale;
    if (onTwoFingerScaleStart)
        onTwoFingerScaleStart({details.focalPoint, details.localFocalPoint, details.pointerCount});
}

void CustomTouchGestureRecognizer::oneFingerStartDebounce(const ScaleUpdateDetails &details)
{
    // From rest a pan starts at once. After a two or three-finger gesture it waits 200 ms, so the
    // finger that is lifted last does not set off a pan.
    if (m_state == GestureState::none) {
        startOneFingerPan(details);
        gestureLog(QStringLiteral("start oneFingerPan"));
        return;
    }
    // The details are copied, so the pan later starts at the position of the update that armed the
    // timer.
    m_debounceTimer = m_binding.schedule(kDebounceMs, [this, details] {
        m_debounceTimer.reset();
        startOneFingerPan(details);
        gestureLog(QStringLiteral("debounce start oneFingerPan"));
    });
}

void CustomTouchGestureRecognizer::twoFingerStartDebounce(const ScaleUpdateDetails &details)
{
    // Only the step down from three fingers waits. From rest or from a one-finger pan, a second
    // finger switches to scaling immediately.
    if (m_state == GestureState::threeFingerVerticalDrag) {
        m_debounceTimer = m_binding.schedule(kDebounceMs, [this, details] {
            m_debounceTimer.reset();
            startTwoFingerScale(details);
            gestureLog(QStringLiteral("debounce start twoFingerScale"));
        });
        return;
    }
    startTwoFingerScale(details);
    gestureLog(QStringLiteral("start twoFingerScale"));
}

void CustomTouchGestureRecognizer::onScaleEnd(const ScaleEndDetails &details)
{
    gestureLog(QStringLiteral("ScaleGestureRecognizer onEnd"));
    m_debounceTimer.reset();
    switch (m_state) {
    case GestureState::twoFingerScale:
        gestureLog(QStringLiteral("TwoFingerState.scale onEnd"));
        if (onTwoFingerScaleEnd)
            onTwoFingerScaleEnd(details);
        break;
    case GestureState::oneFingerPan:
        gestureLog(QStringLiteral("OneFingerState.pan onEnd"));
        if (onOneFingerPanEnd)
            onOneFingerPanEnd({details.velocity});
        break;
    case GestureState::threeFingerVerticalDrag:
        gestureLog(QStringLiteral("ThreeFingerState.vertical onEnd"));
        break;
    case GestureState::none:
        break;
    }
    // The mode outlasts the end by 200 ms. When one of two fingers is lifted, the other's next
    // move still finds twoFingerScale set and goes through the delay instead of starting a pan at
    // once.
    m_debounceTimer = m_binding.schedule(kDebounceMs, [this] {
        m_debounceTimer.reset();
        m_state = GestureState::none;
    });
}

// ---------------------------------------------------------------------------------------
// Hold, tap and move

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const GesturePointerEvent &event) const
{
    // As with the double tap, the button and handler tests guard only the first press; a later one
    // is judged in addAllowedPointer.
    if (!m_firstTap &&
        (event.buttons != 1 || !(onHoldDragStart || onHoldDragUpdate || onHoldDragEnd)))
        return false;
    return true;
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const GesturePointerEvent &event)
{
    if (m_firstTap) {
        if (!m_firstTap->isWithinGlobalTolerance(event, kDoubleTapSlop))
            return; // too far from the first tap: not tracked at all
        if (!m_firstTap->hasElapsedMinTime() || !m_firstTap->hasSameButton(event))
            reset(); // starts over with this press as the first
    }
    trackTap(event);
}

void HoldTapMoveGestureRecognizer::trackTap(const GesturePointerEvent &event)
{
    // A new press ends both waits: the one for a second press and the one that turns a held second
    // press into a drag.
    m_firstTapUpTimer.reset();
    m_secondTapDownTimer.reset();
    m_lastPointerDown = event;
    track(event);
}

void HoldTapMoveGestureRecognizer::handleTracked(const GesturePointerEvent &event,
                                                 std::shared_ptr<TapTracker> tracker)
{
    switch (event.type) {
    case GesturePointerEvent::Type::up:
        if (!m_firstTap && !m_secondTap) {
            registerFirstTap(tracker);
        } else if (!m_secondTap) {
            reject(tracker);
        } else if (event.pointer == m_secondTap->pointer && onHoldDragEnd) {
            m_secondTapDownTimer.reset();
            onHoldDragEnd({});
            m_secondTap.reset();
            m_isStarted = false;
        }
        break;
    case GesturePointerEvent::Type::down:
        // The press that follows a kept first tap becomes the second tap here, when its own down
        // event arrives through the route added a moment before. For a first press there is no
        // first tap yet, and nothing happens.
        if (m_firstTap && !m_secondTap)
            registerSecondTap(tracker);
        break;
    case GesturePointerEvent::Type::move:
        if (tracker->isWithinGlobalTolerance(event, kTouchSlop))
            break;
        if (m_firstTap && event.pointer == m_firstTap->pointer) {
            reject(tracker);
        } else if (m_secondTap && event.pointer == m_secondTap->pointer) {
            // Moving the second press more than 18 pixels starts the drag without waiting for the
            // 300 ms. The start is sent before the first update.
            if (!m_isStarted)
                resolveDrag();
            if (onHoldDragUpdate)
                onHoldDragUpdate({event.delta, event.position, event.localPosition});
        }
        break;
    case GesturePointerEvent::Type::cancel:
        reject(tracker);
        break;
    }
}

void HoldTapMoveGestureRecognizer::registerFirstTap(std::shared_ptr<TapTracker> tracker)
{
    if (!m_firstTapUpTimer)
        m_firstTapUpTimer = m_binding.schedule(kDoubleTapTimeout, [this] {
            m_firstTapUpTimer.reset();
            reset();
        });
    // Keeps the sweep that follows this release from deciding the first tap before a second press
    // had its chance.
    m_binding.arena().hold(tracker->pointer);
    tracker->stopTrackingPointer(this);
    m_trackers.erase(tracker->pointer);
    m_firstTap = tracker;
}

void HoldTapMoveGestureRecognizer::registerSecondTap(std::shared_ptr<TapTracker> tracker)
{
    if (m_firstTap) {
        m_firstTapUpTimer.reset();
        m_firstTap->stopTrackingPointer(this);
        m_firstTap.reset();
    }
    // Holding the second press still for 300 ms starts the drag as well.
    if (!m_secondTapDownTimer)
        m_secondTapDownTimer = m_binding.schedule(kDoubleTapTimeout, [this] {
            m_secondTapDownTimer.reset();
            resolveDrag();
        });
    m_binding.arena().hold(tracker->pointer);
    m_secondTap = tracker;
}

// Starts the drag, called either by the timer or by the first large move. It stops the timer, so
// the other way cannot start it again, and claims the pointer before the handler runs. The start
// details carry zero positions and only the kind of the last press.
void HoldTapMoveGestureRecognizer::resolveDrag()
{
    m_secondTapDownTimer.reset();
    if (m_firstTap)
        m_firstTap->entry.resolve(GestureDisposition::accepted);
    if (m_secondTap)
        m_secondTap->entry.resolve(GestureDisposition::accepted);
    m_isStarted = true;
    if (onHoldDragStart)
        onHoldDragStart({QPointF(), QPointF(),
                         m_lastPointerDown ? std::optional(m_lastPointerDown->kind) : std::nullopt});
}

void HoldTapMoveGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker)
{
    m_isStarted = false;
    // As in the double tap, erased before resolving so that the arena's call to rejectGesture does
    // not find it in the map.
    m_trackers.erase(tracker->pointer);
    tracker->entry.resolve(GestureDisposition::rejected);
    tracker->stopTrackingPointer(this);
    // Any failed press ends the whole gesture. reset and reject call each other, and this comes to
    // an end because each takes its tracker out of the map or member before the next call.
    reset();
}

void HoldTapMoveGestureRecognizer::reset()
{
    m_isStarted = false;
    m_firstTapUpTimer.reset();
    m_secondTapDownTimer.reset();
    if (m_firstTap) {
        std::shared_ptr<TapTracker> first = std::move(m_firstTap);
        m_firstTap.reset();
        reject(first); // resets again, forgetting a second tap
        m_binding.arena().release(first->pointer);
        if (m_secondTap) {
            std::shared_ptr<TapTracker> second = std::move(m_secondTap);
            m_secondTap.reset();
            reject(second);
            m_binding.arena().release(second->pointer);
        }
    }
    m_firstTap.reset();
    m_secondTap.reset();
    clearTrackers();
}

void HoldTapMoveGestureRecognizer::clearTrackers()
{
    for (const auto &tracker : keptTrackers()) {
        // A tracker removed by an earlier reject of this loop is done already.
        if (m_trackers.count(tracker->pointer))
            reject(tracker);
    }
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer)
{
    std::shared_ptr<TapTracker> tracker = trackerOf(pointer);
    // A lifted first tap is kept outside the map, and its held arena may still reject it.
    if (!tracker && m_firstTap && m_firstTap->pointer == pointer)
        tracker = m_firstTap;
    if (tracker)
        reject(tracker);
}

// ---------------------------------------------------------------------------------------
// Two-finger tap

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent &event) const
{
    return event.buttons == 1 && (onDoubleFinerTapDown || onDoubleFinerTap);
}

void DoubleFinerTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent &event)
{
    gestureLog(QStringLiteral("addAllowedPointer"));
    if (!m_isStarted) {
        m_isStarted = true;
        m_lastPointerDown = event;
        // The first press opens a window of 300 ms. Later presses do not extend it, and the
        // decision is made when it ends, not when the fingers are lifted.
        if (!m_firstTapDownTimer)
            m_firstTapDownTimer = m_binding.schedule(kDoubleTapTimeout, [this] {
                m_firstTapDownTimer.reset();
                timeoutCheck();
            });
    } else if (onDoubleFinerTapDown) {
        onDoubleFinerTapDown({event.position, event.localPosition, event.kind});
    }
    track(event);
    // Held for each finger, so a release inside the window does not let the sweep award the
    // pointer early.
    m_binding.arena().hold(event.pointer);
}

void DoubleFinerTapGestureRecognizer::handleTracked(const GesturePointerEvent &event,
                                                    std::shared_ptr<TapTracker> tracker)
{
    switch (event.type) {
    case GesturePointerEvent::Type::up:
        gestureLog(QStringLiteral("PointerUpEvent"));
        // Only noted here; timeoutCheck counts the pointers. A set counts the same pointer once.
        m_liftedPointers.insert(event.pointer);
        break;
    case GesturePointerEvent::Type::move:
        if (!tracker->isWithinGlobalTolerance(event, kTouchSlop))
            reject(tracker);
        break;
    case GesturePointerEvent::Type::cancel:
        reject(tracker);
        break;
    case GesturePointerEvent::Type::down:
        break;
    }
}

// Drops a single finger and leaves the window running, so the other fingers are still counted when
// it ends.
void DoubleFinerTapGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker)
{
    m_trackers.erase(tracker->pointer);
    tracker->entry.resolve(GestureDisposition::rejected);
    tracker->stopTrackingPointer(this);
}

// Two fingers pressed at 0 and 50 ms and lifted at 120 and 140 ms make a tap, reported at 300 ms.
// With three lifted, or with one still down at that time, the count is not two and the fingers are
// rejected.
void DoubleFinerTapGestureRecognizer::timeoutCheck()
{
    m_isStarted = false;
    // A finger that moved away was no longer followed, so its release is not counted.
    if (m_liftedPointers.size() == 2)
        resolveTap();
    else
        reset();
    // Cleared in both cases, so the next window starts counting from zero.
    m_liftedPointers.clear();
}

void DoubleFinerTapGestureRecognizer::resolveTap()
{
    // The positions are zero; only the kind is passed on, taken from the press that opened the
    // window.
    if (onDoubleFinerTap)
        onDoubleFinerTap({QPointF(), QPointF(),
                          m_lastPointerDown ? m_lastPointerDown->kind : PointerDeviceKind::unknown});
    // Claims all followed fingers, so other recognizers lose each of them. The reset below then
    // rejects the same trackers, which no longer changes the decided arenas but removes their
    // routes.
    for (const auto &tracker : keptTrackers())
        tracker->entry.resolve(GestureDisposition::accepted);
    reset();
}

void DoubleFinerTapGestureRecognizer::reset()
{
    m_firstTapDownTimer.reset();
    for (const auto &tracker : keptTrackers())
        reject(tracker);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer)
{
    if (std::shared_ptr<TapTracker> tracker = trackerOf(pointer))
        reject(tracker);
}

} // namespace kv
