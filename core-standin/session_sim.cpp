/*
 * Simulates remote peers for the windows of the client: each session plays one peer, described by
 * a profile, and sends the events, message boxes and frames such a peer would cause. A session
 * owns a driver thread that runs queued actions in order and timed steps when they fall due, and
 * most public methods only queue an action there. A connection attempt runs from begin through
 * proceed, which stops at gates such as the password until the user answers, to connected, which
 * starts frame producers and the timed steps. Items leave through the port given to start. State
 * shared between threads sits under the session's mutex, and a registry with its own lock holds
 * the open sessions by id.
 */
#include "session_sim.h"

#include "admin_terminals.h"
#include "dispatch.h"
#include "frame_pattern.h"
#include "frame_producer.h"
#include "png_writer.h"
#include "port_forward.h"
#include "remote_profile.h"
#include "scenario.h"
#include "sim_terminal.h"
#include "state.h"
#include "transfer_jobs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QSaveFile>
#include <QVariantMap>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

using Clock = std::chrono::steady_clock;
using kv::ops::Op;

namespace {

// Input calls kept per session; the oldest go first beyond this.
constexpr qsizetype kInputCapacity = 10000;

// Events carry truth values as the words "true" and "false", not as JSON booleans.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A 16 x 16 arrow, black with a white rim, hot spot at its tip.
QJsonObject defaultCursor()
{
    // The result has 16 x 16 x 4 = 1024 colour entries, four for each pixel, row by row.
    constexpr int size = 16;
    QJsonArray colours;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Row y covers x from 0 to y * 2 / 3 in whole numbers, so row 9 covers 0 to 6. Rows 14
            // and 15 stay empty.
            const bool inside = x <= y * 2 / 3 && y < 14;
            // The rim is the left edge, the slanted edge and the bottom row. In row 13 all of x =
            // 0 to 8 is white.
            const bool rim = inside && (x == 0 || x == y * 2 / 3 || y == 13);
            const int v = rim ? 255 : 0;
            // The fourth entry is the opacity: pixels outside the arrow are 0 in all four and so
            // do not show.
            for (int c : {v, v, v, inside ? 255 : 0})
                colours.append(c);
        }
    }
    return {{QStringLiteral("id"), QStringLiteral("1")},
            {QStringLiteral("hotx"), 0},
            {QStringLiteral("hoty"), 0},
            {QStringLiteral("width"), size},
            {QStringLiteral("height"), size},
            {QStringLiteral("colors"), colours}};
}

// Turns a profile value of any JSON type into the text form events use, so a profile may write a
// number or a flag either bare or quoted.
QString text(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return boolText(v.toBool());
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers lose the decimal point, so 3.0 gives "3" while 2.5 gives "2.5".
        return d == std::floor(d) ? QString::number(qint64(d)) : QString::number(d);
    }
    if (v.isObject() || v.isArray())
        return jsonText(v);
    // Null and missing values give an empty string, which callers test to see whether the profile
    // sets something at all.
    return {};
}

// Only these kinds get cursors and frame producers; the others stop earlier in connected.
bool isVideo(SessionKind kind)
{
    return kind == SessionKind::Remote || kind == SessionKind::ViewCamera;
}

QString kindName(SessionKind kind)
{
    switch (kind) {
    case SessionKind::Remote:
        return QStringLiteral("remote");
    case SessionKind::FileTransfer:
        return QStringLiteral("file-transfer");
    case SessionKind::PortForward:
        return QStringLiteral("port-forward");
    case SessionKind::ViewCamera:
        return QStringLiteral("view-camera");
    case SessionKind::Terminal:
        return QStringLiteral("terminal");
    }
    return {};
}

// Producers that stopped keep their last frame readable for a while: a window may still be
// copying it when the display stops being shown or the session closes.
void retire(std::shared_ptr<FrameProducer> producer)
{
    // The list is shared by all sessions, whose driver threads may retire producers at the same
    // time.
    static std::mutex mutex;
    // Allocated once and not freed, so that it is still usable while statics are destroyed at
    // exit.
    static auto *retired = new std::deque<std::shared_ptr<FrameProducer>>;
    // Stopped before the lock is taken, so a slow stop does not hold up other sessions that retire
    // producers.
    producer->stop();
    std::lock_guard lock(mutex);
    retired->push_back(std::move(producer));
    // Four producers stay for all sessions together; a fifth pushes out the one retired first.
    while (retired->size() > 4)
        retired->pop_front();
}

} // namespace

// --- The session ------------------------------------------------------------------------

struct SimSession::Impl {
    // The order matters twice: stageName uses the value as an index into its list of names, and
    // Password to OsSession follow the order in which proceed tests the gates. A new stage needs a
    // name at the same position there.
    enum class Stage {
        Added,
        Connecting,
        Password,
        TwoFactor,
        OsLogin,
        AdminLogin,
        Accept,
        OsSession,
        Connected,
        Gone,
        Refused,
        Closed
    };

    QUuid id;
    SessionOptions options;
    // Set in the constructor and not written afterwards, so it is read without the lock. What can
    // change during a session is copied out of it into the fields below.
    QJsonObject profile;
    QString refusal;

    // The stream's port: its own lock, taken last, so any thread may post.
    mutable std::mutex portMutex;
    // 0 while no stream is bound: before start and after close.
    int64_t port = 0;

    mutable std::mutex mutex; // everything below but the driver's queue
    Stage stage = Stage::Added;
    // Counts the attempts over the whole life of the session, so that the profile's connect errors
    // hit only the first ones.
    int attempts = 0;
    // These marks are not reset by begin, so a gate passed once is not asked again after a
    // reconnect.
    bool passwordOk = false;
    bool twoFactorOk = false;
    bool osLoginOk = false;
    bool adminLoginOk = false;
    bool accepted = false;
    // Stops a repeated walk through the gates from asking again while the answer is pending. begin
    // resets it, because a new attempt also drops the timer that would have accepted.
    bool acceptAsked = false;
    bool osSessionChosen = false;
    // Starts as the profile's list, then follows changeResolution, so a new size outlives a
    // reconnect. After construction it is written only on the driver thread and under the lock.
    QJsonArray displays; // the peer's displays, peer_info form
    QJsonObject additions;
    // Indices into displays; the first one is reported as the current display.
    QList<int> shown;
    // Keyed by display index. startProducer checks the index before it adds an entry, so each key
    // is a valid position in displays.
    std::map<int, std::shared_ptr<FrameProducer>> producers;
    std::map<int, std::vector<uintptr_t>> sinks; // registered before the display is shown
    // Holds only what was set in this session; setting falls back to defaults for keys missing
    // here.
    QVariantMap settings;
    QJsonArray input;
    int pointerX = 0;
    int pointerY = 0;
    bool recording = false;
    bool textureRender = false;
    int fps = 30;
    std::vector<uint8_t> screenshot;
    int screenshotWidth = 0;
    int screenshotHeight = 0;
    bool hasScreenshot = false;
    QString voiceCall; // "", "waiting", "started"
    QJsonArray printerAnswers;
    std::map<int, quint64> framesAtTick;
    int motionStep = 0;

    // The driver: one thread that runs actions in order and timed steps when due.
    std::mutex queueMutex;
    // Signalled for a new action, a new timer and the stop flag, the three things that can end the
    // driver's sleep.
    std::condition_variable wake;
    std::deque<std::function<void()>> actions;
    struct Timer {
        Clock::time_point due;
        quint64 generation;
        std::function<void()> fn;
    };
    // Not sorted; the driver searches for the earliest entry each time round.
    std::vector<Timer> timers;
    quint64 generation = 0; // a new connection attempt drops the steps of the last one
    // Ends the driver once the queued actions have run. Timers still waiting are dropped with it.
    bool stopDriver = false;
    std::thread driver;
};

namespace {

// Takes the stage as a number and uses it directly as an index, so the list must have one name for
// each stage, in the same order.
QString stageName(int stage)
{
    static const char *names[] = {"added",      "connecting", "password",   "2fa",
                                  "os-login",   "admin-login", "accept",    "os-session",
                                  "connected",  "gone",        "refused",   "closed"};
    return QString::fromLatin1(names[stage]);
}

} // namespace

// Loads the peer's profile and starts the driver thread, but connects nothing: that waits for
// start. The thread is created last, so it finds all fields filled in.
SimSession::SimSession(const QUuid &id, const SessionOptions &options) : d(new Impl)
{
    d->id = id;
    d->options = options;
    d->profile = remoteProfile(options.peerId);
    d->refusal = text(d->profile.value(QStringLiteral("refuse")));
    d->displays = d->profile.value(QStringLiteral("displays")).toArray();
    d->additions = d->profile.value(QStringLiteral("platformAdditions")).toObject();
    d->fps = d->profile.value(QStringLiteral("fps")).toInt(30);
    // The pointer starts in the middle of the first display: 960, 540 for one of 1920 x 1080.
    d->pointerX = d->displays.isEmpty()
                      ? 0
                      : d->displays[0].toObject().value(QStringLiteral("width")).toInt() / 2;
    d->pointerY = d->displays.isEmpty()
                      ? 0
                      : d->displays[0].toObject().value(QStringLiteral("height")).toInt() / 2;
    Impl *impl = d.get();
    // The thread works on the bare state and holds no reference to the session. A reference would
    // keep the session alive for as long as its own thread runs.
    d->driver = std::thread([impl] {
        std::unique_lock lock(impl->queueMutex);
        for (;;) {
            // A stop waits until the queue is empty. close relies on this: it queues its last
            // action and sets the flag right after.
            if (impl->stopDriver && impl->actions.empty())
                return;
            // Actions go before timed steps, even those already due, so a user's answer is not
            // held back by a backlog of timers.
            if (!impl->actions.empty()) {
                std::function<void()> action = std::move(impl->actions.front());
                impl->actions.pop_front();
                // The lock is open while the action runs, because actions schedule timers and
                // queue further actions, which take the same lock.
                lock.unlock();
                action();
                lock.lock();
                continue;
            }
            if (impl->stopDriver)
                return;
            // With equal due times the first found wins, which is the one scheduled first.
            auto earliest = std::min_element(
                impl->timers.begin(), impl->timers.end(),
                [](const Impl::Timer &a, const Impl::Timer &b) { return a.due < b.due; });
            if (earliest == impl->timers.end()) {
                impl->wake.wait(lock);
                continue;
            }
            if (earliest->due > Clock::now()) {
                // The wait can end early because an action or an earlier timer came in, so the
                // loop starts over instead of running this timer at once.
                impl->wake.wait_until(lock, earliest->due);
                continue;
            }
            // Moved out and erased while the lock is still held: the step may add timers, which
            // can move the vector's contents and make the iterator invalid.
            Impl::Timer timer = std::move(*earliest);
            impl->timers.erase(earliest);
            if (timer.generation != impl->generation)
                continue;
            lock.unlock();
            timer.fn();
            lock.lock();
        }
    });
}

// Stops the driver thread first, since its actions and steps use the state that goes away here.
SimSession::~SimSession()
{
    {
        std::lock_guard lock(d->queueMutex);
        d->stopDriver = true;
    }
    d->wake.notify_all();
    // A thread cannot join itself, and an action on the driver may hold the last reference to its
    // session.
    if (d->driver.joinable() && d->driver.get_id() != std::this_thread::get_id())
        d->driver.join();
    else if (d->driver.joinable())
        d->driver.detach();
    // Covers a session that is dropped without close, which leaves its producers running until
    // here.
    for (auto &[display, producer] : d->producers)
        retire(producer);
}

namespace {

// Helpers that run on the driver thread of a session.
struct Driver {
    // Only borrowed. A Driver is a short-lived view made where it is needed and must not outlive
    // the session's state.
    SimSession::Impl &d;

    // False when no window took the item (no stream bound, or its window is gone).
    bool post(const QVariant &item) const
    {
        // The port is copied out so that the lock is not held while posting. An item already on
        // its way when the stream is bound anew can still go to the earlier port.
        int64_t port;
        {
            std::lock_guard lock(d.portMutex);
            port = d.port;
        }
        return port != 0 && postOk(port, item);
    }

    // Wraps an event as a list with a leading 0 and the event as JSON text; itemPoster tells frame
    // items by a leading 1. The given name replaces one already in the event.
    void send(QJsonObject event, const QString &name) const
    {
        event.insert(QStringLiteral("name"), name);
        post(QVariantList{0, jsonText(event)});
    }

    // hasRetry is sent as "true" or as an empty string, not as "false".
    void msgbox(const QString &type, const QString &title, const QString &text,
                const QString &link = {}, bool retry = false) const
    {
        send({{QStringLiteral("type"), type},
              {QStringLiteral("title"), title},
              {QStringLiteral("text"), text},
              {QStringLiteral("link"), link},
              {QStringLiteral("hasRetry"), retry ? QStringLiteral("true") : QString()}},
             QStringLiteral("msgbox"));
    }

    // The delay is a minimum: the step runs on the driver thread, so a long action ahead of it
    // makes it late. The driver is woken because the new timer may be due before the one it sleeps
    // for.
    void schedule(int ms, std::function<void()> fn) const
    {
        {
            std::lock_guard lock(d.queueMutex);
            d.timers.push_back(
                {Clock::now() + std::chrono::milliseconds(ms), d.generation, std::move(fn)});
        }
        d.wake.notify_all();
    }

    // Drops the timed steps of the connection so far.
    void newGeneration() const
    {
        // Raising the number and clearing the timers share one lock, so a step scheduled from
        // another thread belongs wholly to the old attempt or wholly to the new one.
        std::lock_guard lock(d.queueMutex);
        ++d.generation;
        d.timers.clear();
    }

    // Takes the session's lock, so it must not be called with that lock held. An index out of
    // range gives an empty object.
    QJsonObject displayAt(int i) const
    {
        std::lock_guard lock(d.mutex);
        return d.displays.at(i).toObject();
    }

    // Describes one display from the current list, so it carries a size set by changeResolution.
    // The list of possible resolutions comes from the profile and is the same for each display.
    QJsonObject switchDisplayEvent(int i) const
    {
        const QJsonObject g = displayAt(i);
        QJsonObject event{
            {QStringLiteral("display"), QString::number(i)},
            {QStringLiteral("x"), text(g.value(QStringLiteral("x")))},
            {QStringLiteral("y"), text(g.value(QStringLiteral("y")))},
            {QStringLiteral("width"), text(g.value(QStringLiteral("width")))},
            {QStringLiteral("height"), text(g.value(QStringLiteral("height")))},
            {QStringLiteral("cursor_embedded"),
             QString::number(g.value(QStringLiteral("cursor_embedded")).toInt())},
            {QStringLiteral("resolutions"),
             jsonText(QJsonObject{{QStringLiteral("resolutions"),
                                   d.profile.value(QStringLiteral("resolutions")).toArray()}})},
        };
        // The original size is passed on only when the display has one, so its absence stays
        // visible to the window.
        for (const QString &key :
             {QStringLiteral("original_width"), QStringLiteral("original_height")}) {
            if (g.contains(key))
                event.insert(key, text(g.value(key)));
        }
        return event;
    }

    // Takes the producers out under the lock and retires them after it. A producer thread can be
    // waiting for this same lock in itemPoster, and stopping it with the lock held could then
    // block both.
    void stopProducers() const
    {
        std::map<int, std::shared_ptr<FrameProducer>> producers;
        {
            std::lock_guard lock(d.mutex);
            producers.swap(d.producers);
        }
        for (auto &[display, producer] : producers)
            retire(producer);
    }

    // Does nothing when the display already has a producer or does not exist, so callers may
    // repeat it for displays that are already shown.
    void startProducer(int i, const std::function<void(const QVariant &)> &postItem) const
    {
        std::shared_ptr<FrameProducer> producer;
        {
            std::lock_guard lock(d.mutex);
            if (d.producers.count(i) || i < 0 || i >= d.displays.size())
                return;
            const QJsonObject g = d.displays.at(i).toObject();
            // A display without a size in the profile still gets a frame of at least 1 x 1.
            producer = std::make_shared<FrameProducer>(
                i, std::max(g.value(QStringLiteral("width")).toInt(), 1),
                std::max(g.value(QStringLiteral("height")).toInt(), 1), d.fps, postItem);
            producer->setTextureRender(d.textureRender);
            // The pointer is kept in desktop coordinates and a producer wants its own display's: a
            // pointer at 2000 on a display that begins at 1920 becomes 80.
            producer->setPointer(d.pointerX - g.value(QStringLiteral("x")).toInt(),
                                 d.pointerY - g.value(QStringLiteral("y")).toInt());
            d.producers[i] = producer;
            // Textures registered before the display was shown are handed over now, ahead of the
            // first frame.
            for (uintptr_t sink : d.sinks[i])
                producer->registerSink(sink);
        }
        // Started only after the setup and outside the lock, since its items may need that lock in
        // itemPoster.
        producer->start();
    }

    // The only place that writes the stage, and it is called only on the driver thread. Code on
    // that thread may therefore read the stage without the lock, while other threads must take it.
    void setStage(SimSession::Impl::Stage stage) const
    {
        std::lock_guard lock(d.mutex);
        d.stage = stage;
    }

    // Sends all shapes first, then the id of the one in use, then the position, so the id refers
    // to a shape the window has already received.
    void emitCursors() const
    {
        QJsonArray cursors = d.profile.value(QStringLiteral("cursors")).toArray();
        if (cursors.isEmpty())
            cursors.append(defaultCursor());
        QString lastId;
        for (const QJsonValue &v : cursors) {
            const QJsonObject c = v.toObject();
            // The colours travel as JSON text. For a shape marked as malformed, 1024 entries
            // become 512 while width and height stay as they were.
            QJsonArray colours = c.value(QStringLiteral("colors")).toArray();
            // A malformed shape on purpose: fewer colours than width x height x 4.
            if (c.value(QStringLiteral("malformed")).toBool() && !colours.isEmpty())
                colours =
                    QJsonArray::fromVariantList(colours.toVariantList().mid(0, colours.size() / 2));
            // The last shape in the profile's list becomes the current cursor.
            lastId = text(c.value(QStringLiteral("id")));
            send({{QStringLiteral("id"), lastId},
                  {QStringLiteral("hotx"), text(c.value(QStringLiteral("hotx")))},
                  {QStringLiteral("hoty"), text(c.value(QStringLiteral("hoty")))},
                  {QStringLiteral("width"), text(c.value(QStringLiteral("width")))},
                  {QStringLiteral("height"), text(c.value(QStringLiteral("height")))},
                  {QStringLiteral("colors"), jsonText(colours)}},
                 QStringLiteral("cursor_data"));
        }
        send({{QStringLiteral("id"), lastId}}, QStringLiteral("cursor_id"));
        int x, y;
        {
            std::lock_guard lock(d.mutex);
            x = d.pointerX;
            y = d.pointerY;
        }
        send({{QStringLiteral("x"), QString::number(x)}, {QStringLiteral("y"), QString::number(y)}},
             QStringLiteral("cursor_position"));
    }

    // Builds the event under the lock so that displays, current display and additions belong
    // together. Nested values are sent as JSON text inside the event.
    QJsonObject peerInfoEvent() const
    {
        std::lock_guard lock(d.mutex);
        const QJsonObject &p = d.profile;
        return {
            {QStringLiteral("version"), text(p.value(QStringLiteral("version")))},
            {QStringLiteral("username"), text(p.value(QStringLiteral("username")))},
            {QStringLiteral("hostname"), text(p.value(QStringLiteral("hostname")))},
            {QStringLiteral("platform"), text(p.value(QStringLiteral("platform")))},
            {QStringLiteral("sas_enabled"),
             boolText(p.value(QStringLiteral("sasEnabled")).toBool())},
            {QStringLiteral("current_display"),
             QString::number(d.shown.isEmpty() ? 0 : d.shown.first())},
            {QStringLiteral("displays"), jsonText(d.displays)},
            {QStringLiteral("features"), jsonText(p.value(QStringLiteral("features")).toObject())},
            {QStringLiteral("resolutions"),
             jsonText(QJsonObject{{QStringLiteral("resolutions"),
                                   p.value(QStringLiteral("resolutions")).toArray()}})},
            {QStringLiteral("platform_additions"), jsonText(d.additions)},
        };
    }

    // Uses the profile's fingerprint if there is one. Otherwise it is derived from the peer id
    // alone, so the same peer shows the same one in each session.
    QString fingerprint() const
    {
        const QString given = text(d.profile.value(QStringLiteral("fingerprint")));
        if (!given.isEmpty())
            return given;
        const QByteArray hash = QCryptographicHash::hash(
            ("kalvenor-standin-peer:" + d.options.peerId).toUtf8(), QCryptographicHash::Sha256);
        QStringList groups;
        // The first 16 bytes of the hash give 32 hex digits, shown as 8 groups of 4.
        const QString hex = QString::fromLatin1(hash.left(16).toHex());
        for (qsizetype i = 0; i < hex.size(); i += 4)
            groups.append(hex.mid(i, 4));
        return groups.join(u' ');
    }
};

} // namespace

QUuid SimSession::id() const
{
    return d->id;
}

QString SimSession::peerId() const
{
    return d->options.peerId;
}

SessionKind SimSession::kind() const
{
    return d->options.kind;
}

// Empty when the peer takes sessions; otherwise the text that begin shows instead of connecting.
QString SimSession::refusal() const
{
    return d->refusal;
}

QJsonObject SimSession::profile() const
{
    return d->profile;
}

QString SimSession::connToken() const
{
    return d->options.connToken;
}

// Gives a snapshot for status output. The frame counts cover only displays that have a producer at
// this moment.
QJsonObject SimSession::describe() const
{
    std::lock_guard lock(d->mutex);
    QJsonArray shown;
    for (int i : d->shown)
        shown.append(i);
    QJsonObject frames;
    for (const auto &[i, producer] : d->producers)
        frames.insert(QString::number(i), qint64(producer->framesMade()));
    int64_t port;
    {
        // The port's lock is taken inside the session's lock. The reverse order elsewhere could
        // block two threads against each other.
        std::lock_guard portLock(d->portMutex);
        port = d->port;
    }
    QJsonArray forwarding; // the local ports a port-forward session listens on
    if (d->options.kind == SessionKind::PortForward) {
        for (int localPort : tunnels::listeningPorts(d->id))
            forwarding.append(localPort);
    }
    return {{QStringLiteral("session"), d->id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("peer"), d->options.peerId},
            {QStringLiteral("kind"), kindName(d->options.kind)},
            {QStringLiteral("stage"), stageName(int(d->stage))},
            {QStringLiteral("window"), port ? kv_port_window(port) : 0},
            {QStringLiteral("shown"), shown},
            {QStringLiteral("frames"), frames},
            {QStringLiteral("inputs"), d->input.size()},
            {QStringLiteral("recording"), d->recording},
            {QStringLiteral("voiceCall"), d->voiceCall},
            {QStringLiteral("printerAnswers"), d->printerAnswers},
            {QStringLiteral("forwarding"), forwarding}};
}

// --- The connect sequence ------------------------------------------------------------------

namespace {

// What a producer posts with. It holds the session's state, not the session: producers are
// joined before that state goes (~SimSession), and a producer thread must never be the one
// that ends the session.
// A frame item that no window took is released at once, so the peer keeps making frames.
std::function<void(const QVariant &)> itemPoster(SimSession::Impl *impl)
{
    return [impl](const QVariant &item) {
        // Nothing more to do when the item was taken or is not a frame item. For a frame item the
        // second element is the display index.
        if (Driver{*impl}.post(item) || item.toList().value(0).toInt() != 1)
            return;
        std::shared_ptr<FrameProducer> producer;
        {
            std::lock_guard lock(impl->mutex);
            // The display may have been switched away since the frame was made; then there is no
            // producer left to release.
            auto it = impl->producers.find(item.toList().value(1).toInt());
            if (it != impl->producers.end())
                producer = it->second;
        }
        if (producer)
            producer->release();
    };
}

void proceed(const std::shared_ptr<SimSession> &session, SimSession::Impl &d);

// Runs when all gates are passed. Each kind of session hears its permissions, the peer's details
// and the fingerprint; only the video kinds go on to cursors, producers and the timed steps.
void connected(const std::shared_ptr<SimSession> &session, SimSession::Impl &d)
{
    using Stage = SimSession::Impl::Stage;
    const Driver drv{d};
    // The stage changes before the first event goes out, so whoever reacts to an event and asks
    // connected gets true.
    drv.setStage(Stage::Connected);
    const QJsonObject &p = d.profile;
    // An attached session joins a peer that already has an open video session, so the peer is not
    // stored again.
    if (!d.options.attached) {
        const QJsonObject info{
            {QStringLiteral("username"), text(p.value(QStringLiteral("username")))},
            {QStringLiteral("hostname"), text(p.value(QStringLiteral("hostname")))},
            {QStringLiteral("platform"), text(p.value(QStringLiteral("platform")))}};
        State::instance().write([&](StateData &s) { storePeer(s, d.options.peerId, info); });
    }

    // A port-forward session opens the tunnels stored with its peer, before the window hears
    // that it is connected.
    if (d.options.kind == SessionKind::PortForward)
        tunnels::sessionUp(d.id, d.options.peerId);

    QJsonObject permission;
    const QJsonObject granted = p.value(QStringLiteral("permissions")).toObject();
    // Each permission is reduced to one of two words. Only true and "true" count as granted; a 1
    // becomes "1" and so "false".
    for (auto it = granted.begin(); it != granted.end(); ++it)
        permission.insert(it.key(),
                          text(*it) == u"true" ? QStringLiteral("true") : QStringLiteral("false"));
    drv.send(permission, QStringLiteral("permission"));
    drv.send(drv.peerInfoEvent(), QStringLiteral("peer_info"));
    if (d.options.kind == SessionKind::Terminal)
        terminalSessionConnected(session);
    // A file-transfer session is offered the jobs that earlier sessions left unfinished.
    if (d.options.kind == SessionKind::FileTransfer) {
        for (const QJsonObject &job : storedJobEvents(d.options.peerId))
            drv.send(job, QStringLiteral("load_last_job"));
    }
    const bool video = isVideo(d.options.kind);
    if (video)
        drv.msgbox(QStringLiteral("success"), QStringLiteral("Successful"),
                   QStringLiteral("Connected, waiting for image..."));
    drv.send({{QStringLiteral("fingerprint"), drv.fingerprint()}}, QStringLiteral("fingerprint"));
    if (!video)
        return;
    drv.emitCursors();

    // Timed steps sit in the session's own queue. If they held the session itself, it would keep
    // itself alive, so each takes a weak reference and ends quietly when the session is gone.
    std::weak_ptr<SimSession> weak = session;
    const auto postItem = itemPoster(&d);
    QList<int> shown;
    {
        // Copied because startProducer takes the same lock.
        std::lock_guard lock(d.mutex);
        shown = d.shown;
    }
    for (int i : shown)
        drv.startProducer(i, postItem);

    // Once a second: the quality figures, and the window's texture-render choice.
    // The timer holds the step; the step reschedules itself through a weak reference, so
    // nothing is left behind when the timers are dropped.
    auto tick = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakTick = tick;
    *tick = [weak, weakTick] {
        auto s = weak.lock();
        if (!s)
            return;
        SimSession::Impl &d = *s->d;
        const Driver drv{d};
        const bool texture = invoke(Op::mainGetUseTextureRender, {}).value.toBool();
        QJsonObject fps;
        quint64 bytes = 0;
        bool switched = false;
        std::vector<std::shared_ptr<FrameProducer>> producers;
        {
            std::lock_guard lock(d.mutex);
            // The choice is stored so that producers started later use it too, and the event is
            // sent only when it differs from the last one.
            switched = texture != d.textureRender;
            d.textureRender = texture;
            for (auto &[i, producer] : d.producers) {
                const quint64 made = producer->framesMade();
                fps.insert(QString::number(i), qint64(made - d.framesAtTick[i]));
                // As if the frames were compressed 200 to 1.
                bytes += (made - d.framesAtTick[i]) * producer->frameBytes() / 200;
                d.framesAtTick[i] = made;
                producers.push_back(producer);
            }
        }
        // The producers are called after the lock is released; the copied references keep them
        // alive even if a display is switched away meanwhile.
        for (auto &producer : producers)
            producer->setTextureRender(texture);
        if (switched)
            drv.send({{QStringLiteral("v"), texture ? QStringLiteral("Y") : QStringLiteral("N")}},
                     QStringLiteral("use_texture_render"));
        const bool i444 = invoke(Op::sessionGetToggleOptionSync, {s->id(), QStringLiteral("i444")})
                              .value.toBool();
        // Speed and frame rates come from the frames made, and chroma follows the session's
        // toggle; delay, bitrate and codec are fixed figures. For example, 30 frames of 8,000,000
        // bytes count as 1,200,000 bytes, shown as 1171kB/s.
        drv.send(
            {{QStringLiteral("speed"), QStringLiteral("%1kB/s").arg(bytes / 1024)},
             {QStringLiteral("fps"), jsonText(fps)},
             {QStringLiteral("delay"), QStringLiteral("12")},
             {QStringLiteral("target_bitrate"), QStringLiteral("2000")},
             {QStringLiteral("codec_format"), QStringLiteral("VP9")},
             {QStringLiteral("chroma"), i444 ? QStringLiteral("4:4:4") : QStringLiteral("4:2:0")}},
            QStringLiteral("update_quality_status"));
        // The next step is scheduled after this one's work, so the interval is slightly over a
        // second. Timers are dropped by actions on this same thread, so that cannot happen halfway
        // through a step and leave a chain running.
        if (auto again = weakTick.lock())
            drv.schedule(1000, [again] { (*again)(); });
    };
    drv.schedule(1000, [tick] { (*tick)(); });
    // The peer moves its own pointer now and then.
    const int motionMs = p.value(QStringLiteral("cursorMotionMs")).toInt(0);
    // Without a positive interval in the profile the peer leaves its pointer alone.
    if (motionMs > 0) {
        auto motion = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> weakMotion = motion;
        *motion = [weak, motionMs, weakMotion] {
            auto s = weak.lock();
            if (!s)
                return;
            SimSession::Impl &d = *s->d;
            int x, y;
            {
                std::lock_guard lock(d.mutex);
                const QJsonObject g =
                    d.displays.isEmpty() ? QJsonObject() : d.displays[0].toObject();
                // Each step turns by half a radian on a circle of 200 pixels around the middle of
                // the first display. On 1920 x 1080 at the origin, step 0 gives 1160, 540, and a
                // full round takes between 12 and 13 steps.
                const double angle = d.motionStep++ * 0.5;
                x = g.value(QStringLiteral("x")).toInt() +
                    g.value(QStringLiteral("width")).toInt() / 2 + int(200 * std::cos(angle));
                y = g.value(QStringLiteral("y")).toInt() +
                    g.value(QStringLiteral("height")).toInt() / 2 + int(200 * std::sin(angle));
            }
            // movePointer takes the session's lock, so it is called only after the block above has
            // released it.
            s->movePointer(x, y);
            Driver{d}.send({{QStringLiteral("x"), QString::number(x)},
                            {QStringLiteral("y"), QString::number(y)}},
                           QStringLiteral("cursor_position"));
            if (auto again = weakMotion.lock())
                Driver{d}.schedule(motionMs, [again] { (*again)(); });
        };
        drv.schedule(motionMs, [motion] { (*motion)(); });
    }
    // The scenario's later steps: message boxes, events, the peer going away.
    for (const QJsonValue &v : p.value(QStringLiteral("script")).toArray()) {
        const QJsonObject step = v.toObject();
        // Times count from the moment of connecting, not from the step before. Steps with equal
        // times run in the order of the script.
        drv.schedule(step.value(QStringLiteral("afterMs")).toInt(0), [weak, step] {
            auto s = weak.lock();
            if (!s)
                return;
            // One step may hold a message box, an event and a departure together; they are handled
            // in this order.
            if (step.contains(QStringLiteral("msgbox"))) {
                const QJsonObject m = step.value(QStringLiteral("msgbox")).toObject();
                Driver{*s->d}.msgbox(
                    text(m.value(QStringLiteral("type"))), text(m.value(QStringLiteral("title"))),
                    text(m.value(QStringLiteral("text"))), text(m.value(QStringLiteral("link"))),
                    m.value(QStringLiteral("hasRetry")).toBool());
            }
            if (step.contains(QStringLiteral("event"))) {
                const QJsonObject e = step.value(QStringLiteral("event")).toObject();
                Driver{*s->d}.send(e, text(e.value(QStringLiteral("name"))));
            }
            // goAway only queues its action, so this step finishes first. That action then drops
            // all steps still waiting.
            if (step.contains(QStringLiteral("away")))
                s->goAway(text(step.value(QStringLiteral("away"))));
        });
    }
    for (const QJsonValue &v : p.value(QStringLiteral("printJobs")).toArray()) {
        const QJsonObject job = v.toObject();
        drv.schedule(job.value(QStringLiteral("afterMs")).toInt(0), [weak, job] {
            if (auto s = weak.lock())
                Driver{*s->d}.send(
                    {{QStringLiteral("id"), job.value(QStringLiteral("id")).toInt()},
                     {QStringLiteral("path"), text(job.value(QStringLiteral("path")))}},
                    QStringLiteral("printer_request"));
        });
    }
}

// Goes through the peer's gates in order; stops at the first that waits for the user.
void proceed(const std::shared_ptr<SimSession> &session, SimSession::Impl &d)
{
    using Stage = SimSession::Impl::Stage;
    const Driver drv{d};
    const QJsonObject &p = d.profile;
    // An attached session skips all gates, because the session it joins has been through them.
    if (!d.options.attached) {
        // Each gate that needs an answer sets the stage, asks and returns. The answering method
        // marks the gate as passed and calls proceed again, which walks from the top over the
        // gates already passed. A profile without a password has no password gate.
        const QString password = text(p.value(QStringLiteral("password")));
        bool ask = false;
        {
            std::lock_guard lock(d.mutex);
            if (!password.isEmpty() && !d.passwordOk) {
                // A password given when the session was added is tried first; the user is asked
                // only if it does not match.
                d.passwordOk = d.options.password == password;
                // Only noted here and acted on below, because setStage takes the lock that is held
                // now.
                ask = !d.passwordOk;
            }
        }
        if (ask) {
            drv.setStage(Stage::Password);
            drv.msgbox(QStringLiteral("input-password"), QStringLiteral("Password Required"), {});
            return;
        }
        if (!text(p.value(QStringLiteral("twoFactor"))).isEmpty() && !d.twoFactorOk) {
            drv.setStage(Stage::TwoFactor);
            drv.msgbox(QStringLiteral("input-2fa"), QStringLiteral("2FA Code"), {});
            return;
        }
        if (p.value(QStringLiteral("osLogin")).isObject() && !d.osLoginOk) {
            drv.setStage(Stage::OsLogin);
            drv.msgbox(QStringLiteral("session-login-password"), QStringLiteral("Login"), {});
            return;
        }
        // An administrator terminal asks for the peer's administrator account first.
        if (d.options.kind == SessionKind::Terminal && d.options.terminalAdmin &&
            !d.adminLoginOk) {
            drv.setStage(Stage::AdminLogin);
            drv.msgbox(QStringLiteral("terminal-admin-login"), QStringLiteral("Login"), {});
            return;
        }
        // A missing value means no such gate. 0 still shows the prompt and then accepts as soon as
        // the timer runs.
        const int acceptMs = p.value(QStringLiteral("acceptAfterMs")).toInt(-1);
        if (acceptMs >= 0 && !d.accepted) {
            if (!d.acceptAsked) {
                d.acceptAsked = true;
                drv.setStage(Stage::Accept);
                drv.msgbox(QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                           QStringLiteral("Please wait for the remote side to accept your "
                                          "session request..."));
                std::weak_ptr<SimSession> weak = session;
                // Here the peer itself gives the answer: the timer marks the session as accepted
                // and goes on through the remaining gates.
                drv.schedule(acceptMs, [weak] {
                    if (auto s = weak.lock()) {
                        s->d->accepted = true;
                        proceed(s, *s->d);
                    }
                });
            }
            return;
        }
        const QJsonArray osSessions = p.value(QStringLiteral("osSessions")).toArray();
        // With one entry or none there is nothing to choose, so the gate is passed over.
        if (osSessions.size() > 1 && !d.osSessionChosen) {
            drv.setStage(Stage::OsSession);
            drv.send({{QStringLiteral("windows_sessions"), jsonText(osSessions)}},
                     QStringLiteral("set_multiple_windows_session"));
            return;
        }
    }
    connected(session, d);
}

// A connection attempt: from the start, or after a reconnect.
void begin(const std::shared_ptr<SimSession> &session, SimSession::Impl &d)
{
    using Stage = SimSession::Impl::Stage;
    const Driver drv{d};
    // Steps of the last attempt go first, so that none of them can send an event into the new one.
    drv.newGeneration();
    drv.stopProducers();
    // A peer that refuses does so on each attempt; such attempts are not counted in attempts.
    if (!d.refusal.isEmpty()) {
        drv.setStage(Stage::Refused);
        drv.msgbox(QStringLiteral("error"), QStringLiteral("Connection Error"), d.refusal);
        return;
    }
    drv.setStage(Stage::Connecting);
    d.acceptAsked = false;
    const QJsonObject errors = d.profile.value(QStringLiteral("connectErrors")).toObject();
    // With a count of 2, the first and second attempts fail and the third goes on. The message
    // offers a retry, which the refusal above does not.
    if (++d.attempts <= errors.value(QStringLiteral("count")).toInt(0)) {
        drv.setStage(Stage::Gone);
        drv.msgbox(QStringLiteral("error"), QStringLiteral("Connection Error"),
                   text(errors.value(QStringLiteral("text"))).isEmpty()
                       ? QStringLiteral("Connection refused")
                       : text(errors.value(QStringLiteral("text"))),
                   {}, true);
        return;
    }
    // Both flags count as true when the profile leaves them out.
    QJsonObject ready{{QStringLiteral("secure"),
                       boolText(d.profile.value(QStringLiteral("secure")).toBool(true))},
                      {QStringLiteral("direct"),
                       boolText(d.profile.value(QStringLiteral("direct")).toBool(true))}};
    if (d.profile.contains(QStringLiteral("streamType")))
        ready.insert(QStringLiteral("stream_type"),
                     text(d.profile.value(QStringLiteral("streamType"))));
    // Sent before the gates, so the window knows what kind of connection it has when it asks for a
    // password.
    drv.send(ready, QStringLiteral("connection_ready"));
    proceed(session, d);
}

} // namespace

namespace {

// Gives a counted reference, so the producer stays valid for the caller even if the display is
// switched away right after. Null when the display has no producer.
std::shared_ptr<FrameProducer> producerOf(const SimSession::Impl &d, int display)
{
    std::lock_guard lock(d.mutex);
    auto it = d.producers.find(display);
    return it == d.producers.end() ? nullptr : it->second;
}

} // namespace

// Queues work for the driver thread; this is what keeps the events of a session in order. Actions
// run one after the other and must not wait for a later one. After close the driver has ended, and
// whatever is queued then does not run.
void SimSession::onDriver(std::function<void(const std::shared_ptr<SimSession> &)> action)
{
    std::weak_ptr<SimSession> weak = weak_from_this();
    {
        std::lock_guard lock(d->queueMutex);
        // Holds the session weakly, since the queue belongs to the session and a strong reference
        // inside it would form a cycle.
        d->actions.push_back([weak, action = std::move(action)] {
            if (auto self = weak.lock())
                action(self);
        });
    }
    d->wake.notify_all();
}

// The first call binds the stream and begins connecting. A later call only moves the stream to a
// new port: the connection, its stage and its producers carry on.
void SimSession::start(int64_t port, const QList<int> &displays)
{
    int64_t previous;
    {
        std::lock_guard lock(d->portMutex);
        previous = d->port;
        d->port = port;
    }
    if (previous != 0) {
        // A re-bound stream (a tab moved to another window): the old window takes no more
        // items, so what it held counts as released.
        std::vector<std::shared_ptr<FrameProducer>> producers;
        {
            std::lock_guard lock(d->mutex);
            for (auto &[i, producer] : d->producers)
                producers.push_back(producer);
        }
        // Called on copies outside the lock, like the other calls into running producers.
        for (auto &producer : producers)
            producer->forgetInFlight();
        // An empty list leaves the shown displays as they are.
        if (!displays.isEmpty())
            switchDisplays(displays);
        return;
    }
    // A terminal window opened as administrator's asks for the administrator's account.
    if (d->options.kind == SessionKind::Terminal && isAdminTerminalPort(port))
        d->options.terminalAdmin = true;
    {
        std::lock_guard lock(d->mutex);
        d->shown = displays;
        // The profile's current display is forced into range: 5 with two displays becomes 1. With
        // no displays the result is 0, which startProducer then ignores.
        if (d->shown.isEmpty())
            d->shown = {qBound(0, d->profile.value(QStringLiteral("currentDisplay")).toInt(0),
                               std::max(int(d->displays.size()) - 1, 0))};
        d->textureRender = invoke(Op::mainGetUseTextureRender, {}).value.toBool();
    }
    onDriver([](const std::shared_ptr<SimSession> &s) { begin(s, *s->d); });
}

// Starts a new attempt from any stage while the driver runs. Gates passed earlier stay passed,
// except that a pending accept is asked for again.
void SimSession::reconnect()
{
    onDriver([](const std::shared_ptr<SimSession> &s) { begin(s, *s->d); });
}

// Ends the session for good: timers, producers, stream and driver thread. goAway differs in that
// it leaves the port and the driver in place for a reconnect.
void SimSession::close()
{
    onDriver([](const std::shared_ptr<SimSession> &s) {
        const Driver drv{*s->d};
        drv.newGeneration();
        drv.stopProducers();
        drv.setStage(Impl::Stage::Closed);
        // A bare word, not JSON text like the other events.
        drv.post(QVariantList{0, QStringLiteral("close")});
        int64_t port;
        {
            std::lock_guard lock(s->d->portMutex);
            port = s->d->port;
            // Cleared in the same step in which it is read, so later posts fail and the port is
            // closed once.
            s->d->port = 0;
        }
        if (port != 0)
            postClose(port);
    });
    {
        std::lock_guard lock(d->queueMutex);
        // Set after the action above was queued, so the driver still runs that action before it
        // ends.
        d->stopDriver = true;
    }
    d->wake.notify_all();
    // Waits until the window has been told and the producers are stopped. If the call comes from
    // the driver thread itself, it cannot wait.
    if (d->driver.joinable() && d->driver.get_id() != std::this_thread::get_id())
        d->driver.join();
}

// Serves three gates; the stage decides which of the values count. A wrong answer leaves the stage
// as it is, so the user can try again.
void SimSession::login(const QString &osUsername, const QString &osPassword,
                       const QString &password)
{
    onDriver([osUsername, osPassword, password](const std::shared_ptr<SimSession> &s) {
        Impl &d = *s->d;
        const Driver drv{d};
        Impl::Stage stage;
        {
            std::lock_guard lock(d.mutex);
            stage = d.stage;
        }
        if (stage == Impl::Stage::Password) {
            if (password != text(d.profile.value(QStringLiteral("password")))) {
                drv.msgbox(QStringLiteral("re-input-password"), QStringLiteral("Wrong Password"),
                           QStringLiteral("Do you want to enter again?"));
                return;
            }
            // The guard ends with this branch, before proceed takes the same lock.
            std::lock_guard lock(d.mutex);
            d.passwordOk = true;
        } else if (stage == Impl::Stage::OsLogin) {
            const QJsonObject account = d.profile.value(QStringLiteral("osLogin")).toObject();
            if (osUsername != text(account.value(QStringLiteral("username"))) ||
                osPassword != text(account.value(QStringLiteral("password")))) {
                drv.msgbox(QStringLiteral("session-login-password"), QStringLiteral("Login"),
                           QStringLiteral("Wrong user name or password"));
                return;
            }
            d.osLoginOk = true;
        } else if (stage == Impl::Stage::AdminLogin) {
            const QJsonObject account = d.profile.value(QStringLiteral("terminalAdmin")).toObject();
            if (osUsername != text(account.value(QStringLiteral("username"))) ||
                osPassword != text(account.value(QStringLiteral("password")))) {
                drv.msgbox(QStringLiteral("terminal-admin-login-password"), QStringLiteral("Login"),
                           QStringLiteral("Wrong user name or password"));
                return;
            }
            d.adminLoginOk = true;
        } else {
            // An answer that arrives in any other stage is ignored; otherwise it could run
            // connected a second time.
            return;
        }
        proceed(s, d);
    });
}

void SimSession::sendTwoFactor(const QString &code)
{
    onDriver([code](const std::shared_ptr<SimSession> &s) {
        Impl &d = *s->d;
        // A code that comes late, for instance after the peer went away, is dropped.
        if (d.stage != Impl::Stage::TwoFactor)
            return;
        if (code != text(d.profile.value(QStringLiteral("twoFactor")))) {
            Driver{d}.msgbox(QStringLiteral("input-2fa"), QStringLiteral("2FA Code"),
                             QStringLiteral("Wrong 2FA Code"));
            return;
        }
        d.twoFactorOk = true;
        proceed(s, d);
    });
}

// Accepts only an id from the profile's list. An unknown one is ignored and the session keeps
// waiting for a choice.
void SimSession::selectOsSession(const QString &sid)
{
    onDriver([sid](const std::shared_ptr<SimSession> &s) {
        Impl &d = *s->d;
        if (d.stage != Impl::Stage::OsSession)
            return;
        for (const QJsonValue &v : d.profile.value(QStringLiteral("osSessions")).toArray()) {
            if (text(v.toObject().value(QStringLiteral("sid"))) == sid) {
                d.osSessionChosen = true;
                proceed(s, d);
                return;
            }
        }
    });
}

// Answers the system login with the password alone. A wrong or empty value is dropped without a
// message, unlike in login.
void SimSession::inputOsPassword(const QString &value)
{
    onDriver([value](const std::shared_ptr<SimSession> &s) {
        Impl &d = *s->d;
        const QJsonObject account = d.profile.value(QStringLiteral("osLogin")).toObject();
        if (d.stage != Impl::Stage::OsLogin || value.isEmpty() ||
            value != text(account.value(QStringLiteral("password"))))
            return;
        d.osLoginOk = true;
        proceed(s, d);
    });
}

// Goes through the driver, so the event keeps its place behind the actions queued before it.
void SimSession::postEvent(const QJsonObject &event)
{
    onDriver([event](const std::shared_ptr<SimSession> &s) {
        Driver{*s->d}.send(event, event.value(QStringLiteral("name")).toString());
    });
}

// Posts on the caller's own thread, ahead of anything still queued, and tells whether a window
// took the event. The event must already contain its name, since nothing is added here.
bool SimSession::postNow(const QJsonObject &event)
{
    return Driver{*d}.post(QVariantList{0, jsonText(event)});
}

bool SimSession::connected() const
{
    std::lock_guard lock(d->mutex);
    return d->stage == Impl::Stage::Connected;
}

bool SimSession::terminalAdmin() const
{
    return d->options.terminalAdmin;
}

void SimSession::postMessageBox(const QString &type, const QString &title, const QString &text,
                                const QString &link, bool retry)
{
    onDriver([=](const std::shared_ptr<SimSession> &s) {
        Driver{*s->d}.msgbox(type, title, text, link, retry);
    });
}

// Plays the loss of the connection: timed steps and frames stop and the window is offered a retry.
// An empty reason gives a default text.
void SimSession::goAway(const QString &reason)
{
    onDriver([reason](const std::shared_ptr<SimSession> &s) {
        const Driver drv{*s->d};
        drv.newGeneration();
        drv.stopProducers();
        drv.setStage(Impl::Stage::Gone);
        drv.msgbox(QStringLiteral("error"), QStringLiteral("Connection Error"),
                   reason.isEmpty() ? QStringLiteral("Connection reset by peer") : reason, {},
                   true);
    });
}

void SimSession::switchDisplays(const QList<int> &displays)
{
    onDriver([displays](const std::shared_ptr<SimSession> &s) {
        Impl &d = *s->d;
        const Driver drv{d};
        QList<int> valid;
        std::vector<std::shared_ptr<FrameProducer>> gone;
        bool connected;
        {
            std::lock_guard lock(d.mutex);
            for (int i : displays) {
                // Unknown displays and repeats are left out: 1, 1, 7 with two displays becomes
                // just 1.
                if (i >= 0 && i < d.displays.size() && !valid.contains(i))
                    valid.append(i);
            }
            // When nothing valid remains, the displays shown so far stay.
            if (valid.isEmpty())
                return;
            d.shown = valid;
            // Before the session is connected only the choice is stored; connected starts the
            // producers for it later.
            connected = d.stage == Impl::Stage::Connected;
            // Producers of displays that stay shown keep running. The others are taken out here
            // and retired after the lock is released.
            for (auto it = d.producers.begin(); it != d.producers.end();) {
                if (valid.contains(it->first)) {
                    ++it;
                } else {
                    gone.push_back(it->second);
                    it = d.producers.erase(it);
                }
            }
        }
        for (auto &producer : gone)
            retire(producer);
        for (int i : valid) {
            // The event goes out before the producer starts, so the window knows the display's
            // size when the first frame arrives.
            drv.send(drv.switchDisplayEvent(i), QStringLiteral("switch_display"));
            if (connected && isVideo(d.options.kind))
                drv.startProducer(i, itemPoster(&d));
        }
    });
}

void SimSession::refresh(int display)
{
    // Frames are made all the time; a refresh only asks for one more, which comes anyway.
    Q_UNUSED(display);
}

void SimSession::requestDisplayInitMessages(int display)
{
    onDriver([display](const std::shared_ptr<SimSession> &s) {
        Impl &d = *s->d;
        const Driver drv{d};
        if (d.stage != Impl::Stage::Connected)
            return;
        // An index out of range falls back to the first display.
        const int i = display >= 0 && display < d.displays.size() ? display : 0;
        if (!d.displays.isEmpty())
            drv.send(drv.switchDisplayEvent(i), QStringLiteral("switch_display"));
        if (isVideo(d.options.kind))
            drv.emitCursors();
    });
}

// Changes the size in the session's own list; the profile keeps its original. Sizes of zero or
// less and unknown displays are ignored.
void SimSession::changeResolution(int display, int width, int height)
{
    onDriver([display, width, height](const std::shared_ptr<SimSession> &s) {
        Impl &d = *s->d;
        const Driver drv{d};
        if (width <= 0 || height <= 0)
            return;
        {
            std::lock_guard lock(d.mutex);
            if (display < 0 || display >= d.displays.size())
                return;
            // JSON values are copies, so the changed object has to be put back into the array.
            QJsonObject g = d.displays.at(display).toObject();
            g.insert(QStringLiteral("width"), width);
            g.insert(QStringLiteral("height"), height);
            d.displays.replace(display, g);
        }
        const auto announce = [&] {
            drv.send(drv.switchDisplayEvent(display), QStringLiteral("switch_display"));
        };
        // With a producer the event is handed to resize as a callback; without one there are no
        // frames to match it with and it goes out at once.
        if (auto producer = producerOf(d, display))
            producer->resize(width, height, announce);
        else
            announce();
    });
}

quint64 SimSession::frameBytes(int display) const
{
    auto producer = producerOf(*d, display);
    return producer ? producer->frameBytes() : 0;
}

// The pointer is not owned by the caller. It stays readable for a while after the display is
// switched away, because retire keeps the last producers.
const uint8_t *SimSession::frameData(int display) const
{
    auto producer = producerOf(*d, display);
    return producer ? producer->frameData() : nullptr;
}

// The window reports that it is done with a frame, which lets the producer go on. Nothing happens
// for a display without a producer.
void SimSession::nextFrame(int display)
{
    if (auto producer = producerOf(*d, display))
        producer->release();
}

// Remembers the texture for producers started later and hands it to the one running now. Handle 0
// withdraws all textures of the display; a handle already known is not listed twice.
void SimSession::registerTexture(int display, uintptr_t handle)
{
    std::shared_ptr<FrameProducer> producer;
    {
        std::lock_guard lock(d->mutex);
        std::vector<uintptr_t> &sinks = d->sinks[display];
        if (handle == 0)
            sinks.clear();
        else if (std::find(sinks.begin(), sinks.end(), handle) == sinks.end())
            sinks.push_back(handle);
        auto it = d->producers.find(display);
        if (it != d->producers.end())
            producer = it->second;
    }
    // Outside the session's lock: withdrawing waits for a running push.
    if (producer)
        producer->registerSink(handle);
}

// The rate is stored for producers started later, with negative values kept as 0, and running
// producers are told directly.
void SimSession::setFps(int fps)
{
    std::vector<std::shared_ptr<FrameProducer>> producers;
    {
        std::lock_guard lock(d->mutex);
        d->fps = std::max(fps, 0);
        for (auto &[i, producer] : d->producers)
            producers.push_back(producer);
    }
    for (auto &producer : producers)
        producer->setFps(fps);
}

void SimSession::takeScreenshot(int display)
{
    onDriver([display](const std::shared_ptr<SimSession> &s) {
        Impl &d = *s->d;
        const Driver drv{d};
        // A profile can make each screenshot fail with a text of its own.
        const QString error = text(d.profile.value(QStringLiteral("screenshotError")));
        if (!error.isEmpty()) {
            drv.send({{QStringLiteral("msg"), error}}, QStringLiteral("screenshot"));
            return;
        }
        int width = 0;
        int height = 0;
        std::vector<uint8_t> picture;
        if (auto producer = producerOf(d, display))
            picture = producer->copyFrame(width, height);
        if (picture.empty() && display >= 0 && display < d.displays.size()) {
            // The display is not shown: the peer takes the picture all the same.
            const QJsonObject g = drv.displayAt(display);
            width = std::max(g.value(QStringLiteral("width")).toInt(), 1);
            height = std::max(g.value(QStringLiteral("height")).toInt(), 1);
            // Four bytes per pixel, so 1920 x 1080 needs 8,294,400. The factors are widened before
            // multiplying so that large sizes do not overflow an int.
            picture.resize(std::size_t(width) * std::size_t(height) * 4);
            drawPattern(PatternFrame{picture.data(), width, height},
                        PatternOverlay{display, 0, -1, -1});
        }
        if (picture.empty()) {
            drv.send({{QStringLiteral("msg"), QStringLiteral("No such display")}},
                     QStringLiteral("screenshot"));
            return;
        }
        {
            std::lock_guard lock(d.mutex);
            // Replaces an earlier picture that nobody has collected.
            d.screenshot = std::move(picture);
            d.screenshotWidth = width;
            d.screenshotHeight = height;
            d.hasScreenshot = true;
        }
        // An empty message means success: the picture is ready for handleScreenshot.
        drv.send({{QStringLiteral("msg"), QString()}}, QStringLiteral("screenshot"));
    });
}

// Returns an empty string on success, else the error to show. The picture is given up before the
// action is looked at, so after a failed save a second call answers "No screenshot".
QString SimSession::handleScreenshot(const QString &action)
{
    std::vector<uint8_t> picture;
    int width, height;
    {
        std::lock_guard lock(d->mutex);
        if (!d->hasScreenshot)
            return QStringLiteral("No screenshot");
        // Any answer disposes of the picture.
        picture.swap(d->screenshot);
        width = d->screenshotWidth;
        height = d->screenshotHeight;
        d->hasScreenshot = false;
    }
    if (action.startsWith(u"0:")) {
        // The path is everything after the two characters "0:".
        const QString path = action.mid(2);
        // Writes to a temporary file that takes the real name only on commit, so a failed save
        // leaves an existing file as it was. Errors from write show up in commit too.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        file.write(encodePng(picture.data(), width, height));
        if (!file.commit())
            return file.errorString();
        return {};
    }
    // "1": the peer's picture would go to the clipboard, which the core library does not
    // reach here; "2": dropped.
    if (action == u"1" || action == u"2")
        return {};
    return QStringLiteral("Unknown screenshot action");
}

// The flag changes at once, while the event takes its turn on the driver.
void SimSession::setRecording(bool on)
{
    {
        std::lock_guard lock(d->mutex);
        d->recording = on;
    }
    postEvent({{QStringLiteral("name"), QStringLiteral("record_status")},
               {QStringLiteral("start"), boolText(on)}});
}

bool SimSession::recording() const
{
    std::lock_guard lock(d->mutex);
    return d->recording;
}

// Stores the toggle and the chosen method first and posts the event last, so a window that reads
// them on hearing it finds the new values. Turning the mode off clears the method.
void SimSession::togglePrivacyMode(const QString &implKey, bool on)
{
    withSession(d->id,
                [&](SessionMemory &m) { m.toggles.insert(QStringLiteral("privacy-mode"), on); });
    invoke(Op::sessionPeerOption,
           {d->id, QStringLiteral("privacy-mode-impl-key"), on ? implKey : QString()});
    postEvent({{QStringLiteral("name"), QStringLiteral("update_privacy_mode")}});
}

// The peer keeps its virtual displays in one of two forms, a plain count or a list of indices,
// depending on the additions. Index -1 removes them all in both forms, whatever the flag says.
void SimSession::toggleVirtualDisplay(int index, bool on)
{
    QJsonObject additions;
    {
        std::lock_guard lock(d->mutex);
        const QString impl = d->additions.value(QStringLiteral("idd_impl")).toString();
        if (impl == u"amyuni_idd") {
            int count = d->additions.value(QStringLiteral("amyuni_virtual_displays")).toInt(0);
            // In this form any other index only means one more or one less, held between 0 and 4:
            // switching on at 4 stays at 4.
            if (index == -1)
                count = 0;
            else
                count = qBound(0, count + (on ? 1 : -1), 4);
            d->additions.insert(QStringLiteral("amyuni_virtual_displays"), count);
        } else {
            QJsonArray list =
                d->additions.value(QStringLiteral("kalvenor_virtual_displays")).toArray();
            if (index == -1) {
                // Indices from 1 to 4 are accepted, each at most once.
                list = {};
            } else if (on && !list.contains(index) && index >= 1 && index <= 4) {
                list.append(index);
            } else if (!on) {
                // Goes backwards so that a removal does not shift entries not yet looked at.
                for (qsizetype i = list.size() - 1; i >= 0; --i)
                    if (list[i].toInt() == index)
                        list.removeAt(i);
            }
            d->additions.insert(QStringLiteral("kalvenor_virtual_displays"), list);
        }
        // Copied so that the event is built without the lock.
        additions = d->additions;
    }
    postEvent({{QStringLiteral("name"), QStringLiteral("sync_platform_additions")},
               {QStringLiteral("platform_additions"), jsonText(additions)}});
}

// Looks first at what was set in this session, then at the user's default, then at the built-in
// one. The lock is released before the user's default is asked for.
QVariant SimSession::setting(const QString &key) const
{
    {
        std::lock_guard lock(d->mutex);
        if (d->settings.contains(key))
            return d->settings.value(key);
    }
    // Defaults: the user's defaults for new sessions, else the core's own. (Never destroyed:
    // the worker may answer while statics go at exit.)
    static const auto *defaults = new QHash<QString, std::pair<QString, QVariant>>{
        {QStringLiteral("view-style"), {QStringLiteral("view_style"), QStringLiteral("original")}},
        {QStringLiteral("scroll-style"),
         {QStringLiteral("scroll_style"), QStringLiteral("scrollauto")}},
        {QStringLiteral("image-quality"),
         {QStringLiteral("image_quality"), QStringLiteral("balanced")}},
        {QStringLiteral("trackpad-speed"), {QStringLiteral("trackpad-speed"), 100}},
        {QStringLiteral("custom-image-quality"),
         {QStringLiteral("custom_image_quality"), QVariant::fromValue(QList<int>{50})}},
        {QStringLiteral("displays-as-individual-windows"),
         {QStringLiteral("displays_as_individual_windows"), QVariant()}},
        {QStringLiteral("use-all-my-displays"),
         {QStringLiteral("use_all_my_displays_for_the_remote_session"), QVariant()}},
    };
    auto it = defaults->find(key);
    // A key without an entry in the table gives an invalid value.
    if (it == defaults->end())
        return {};
    const QString user = invoke(Op::mainGetUserDefaultOption, {it->first}).value.toString();
    if (!user.isEmpty()) {
        // The built-in default's type decides how the user's text is read: "80" becomes the number
        // 80 for trackpad-speed and a list holding 80 for custom-image-quality. Where the default
        // is text or empty, the text is returned as it is.
        if (it->second.typeId() == QMetaType::Int)
            return user.toInt();
        if (it->second.typeId() == QMetaType::QString || it->second.isNull())
            return user;
        return QVariant::fromValue(QList<int>{user.toInt()});
    }
    return it->second;
}

void SimSession::setSetting(const QString &key, const QVariant &value)
{
    std::lock_guard lock(d->mutex);
    d->settings.insert(key, value);
}

void SimSession::recordInput(const QString &op, const QJsonObject &args)
{
    QJsonObject entry = args;
    // Replaces an "op" that the arguments may already contain.
    entry.insert(QStringLiteral("op"), op);
    std::lock_guard lock(d->mutex);
    d->input.append(entry);
    while (d->input.size() > kInputCapacity)
        d->input.removeFirst();
}

QJsonArray SimSession::input() const
{
    std::lock_guard lock(d->mutex);
    return d->input;
}

// Takes desktop coordinates. Each producer gets them relative to its own display, so they can be
// negative or beyond the edge on displays the pointer is not on.
void SimSession::movePointer(int x, int y)
{
    std::vector<std::pair<std::shared_ptr<FrameProducer>, QJsonObject>> producers;
    {
        std::lock_guard lock(d->mutex);
        d->pointerX = x;
        d->pointerY = y;
        // The geometry is copied along with the producer, because the calls below run without the
        // lock.
        for (auto &[i, producer] : d->producers)
            producers.emplace_back(producer, d->displays.at(i).toObject());
    }
    for (auto &[producer, g] : producers)
        producer->setPointer(x - g.value(QStringLiteral("x")).toInt(),
                             y - g.value(QStringLiteral("y")).toInt());
}

// The peer answers each message. With a reply of "Got: %1" the message "hi" comes back as "Got:
// hi"; without a reply in the profile the message is echoed.
void SimSession::chat(const QString &message)
{
    const QString reply = text(d->profile.value(QStringLiteral("chatReply")));
    postEvent(
        {{QStringLiteral("name"), QStringLiteral("chat_client_mode")},
         {QStringLiteral("text"),
          reply.isEmpty() ? message : QString(reply).replace(QStringLiteral("%1"), message)}});
}

void SimSession::requestVoiceCall()
{
    onDriver([](const std::shared_ptr<SimSession> &s) {
        Impl &d = *s->d;
        const Driver drv{d};
        {
            std::lock_guard lock(d.mutex);
            d.voiceCall = QStringLiteral("waiting");
        }
        drv.send({}, QStringLiteral("on_voice_call_waiting"));
        std::weak_ptr<SimSession> weak = s;
        // The peer picks up after the profile's delay, or after one second if none is given.
        drv.schedule(d.profile.value(QStringLiteral("voiceCallAcceptMs")).toInt(1000), [weak] {
            auto s = weak.lock();
            if (!s)
                return;
            {
                std::lock_guard lock(s->d->mutex);
                // The call may have been closed while it was ringing; then it must not start.
                if (s->d->voiceCall != u"waiting")
                    return;
                s->d->voiceCall = QStringLiteral("started");
            }
            Driver{*s->d}.send({}, QStringLiteral("on_voice_call_started"));
        });
    });
}

void SimSession::closeVoiceCall()
{
    onDriver([](const std::shared_ptr<SimSession> &s) {
        {
            std::lock_guard lock(s->d->mutex);
            // Without a call there is nothing to close, so no event is sent.
            if (s->d->voiceCall.isEmpty())
                return;
            s->d->voiceCall.clear();
        }
        Driver{*s->d}.send({}, QStringLiteral("on_voice_call_closed"));
    });
}

// Only records the answer for describe; it is not compared with the requests sent.
void SimSession::answerPrinter(int id, const QString &path, const QString &printer)
{
    std::lock_guard lock(d->mutex);
    d->printerAnswers.append(QJsonObject{{QStringLiteral("id"), id},
                                         {QStringLiteral("path"), path},
                                         {QStringLiteral("printer"), printer}});
}

// --- The registry ---------------------------------------------------------------------------

namespace {

struct Registry {
    std::mutex mutex;
    // These references keep the sessions alive; timers and actions hold them only weakly.
    QHash<QUuid, std::shared_ptr<SimSession>> sessions;
    // Keeps the exit routine from being added for each session. It is reset when that routine
    // runs, so a later application object can have it added again.
    bool stopAtExitAdded = false;
};

Registry &registry()
{
    // Allocated and not freed, so it stays usable while statics are destroyed at exit.
    static auto *r = new Registry;
    return *r;
}

// The application goes: the sessions still open stop their driver threads now, while the
// toolkit they post through is still there (a driver posting during the process's static
// destruction would use freed type tables).
void stopSessionsAtExit()
{
    QHash<QUuid, std::shared_ptr<SimSession>> sessions;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        // Swapped out so that the sessions end without the lock. Their destructors wait for driver
        // threads, and a driver step that looks up a session would need this lock.
        sessions.swap(r.sessions);
        r.stopAtExitAdded = false;
    }
    sessions.clear();
}

// Removes the session and returns it, or null if the id is unknown. When two threads close the
// same session, only one of them gets it.
std::shared_ptr<SimSession> take(const QUuid &id)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.sessions.take(id);
}

} // namespace

// Registers a session but does not connect it; start does that. Returns an empty string, or the
// reason why the session cannot work.
QString addSession(const QUuid &id, const SessionOptions &options)
{
    // An id used again closes its earlier session completely before the new one is made.
    if (std::shared_ptr<SimSession> old = take(id)) {
        terminalSessionClosed(id, false);
        old->close();
        fileTransferSessionClosed(id);
        tunnels::sessionDown(id);
    }
    SessionOptions given = options;
    // An attached session needs a video session to the same peer. The earlier session with this id
    // has already been taken out and does not count. On failure nothing new is registered.
    if (given.attached) {
        bool running = false;
        for (const auto &s : allSessions())
            running = running || (s->peerId() == given.peerId && isVideo(s->kind()));
        if (!running)
            return QStringLiteral("No session to %1 is open").arg(given.peerId);
    }
    std::shared_ptr<SimSession> session(new SimSession(id, given));
    setSessionPeer(id, given.peerId);
    bool addStopAtExit = false;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        r.sessions.insert(id, session);
        // The exchange under the lock makes sure that just one caller adds the routine.
        addStopAtExit = !std::exchange(r.stopAtExitAdded, true);
    }
    if (addStopAtExit && QCoreApplication::instance())
        qAddPostRoutine(stopSessionsAtExit);
    // A refused session stays registered all the same, so that start can show the refusal in its
    // window.
    return session->refusal();
}

std::shared_ptr<SimSession> findSession(const QUuid &id)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.sessions.value(id);
}

// The session is taken out first, so lookups no longer find it and a second call does nothing.
// forgetSession comes last, after the toggle has been read and the other parts have shut down.
void closeSession(const QUuid &id)
{
    if (std::shared_ptr<SimSession> session = take(id)) {
        if (session->kind() == SessionKind::Terminal) {
            // The shells stay with the peer when the session's toggle asks for it.
            const bool keep =
                invoke(Op::sessionGetToggleOptionSync, {id, QStringLiteral("terminal-persistent")})
                    .value.toBool();
            terminalSessionClosed(id, keep);
        }
        session->close();
        fileTransferSessionClosed(id);
        tunnels::sessionDown(id);
        forgetSession(id);
    }
}

int sessionsCount(const QString &peerId, int kind)
{
    int count = 0;
    for (const auto &s : allSessions())
        count += s->peerId() == peerId && int(s->kind()) == kind ? 1 : 0;
    return count;
}

// Returns a copy of the list, so callers can go through it without the lock while the references
// keep the sessions alive.
QList<std::shared_ptr<SimSession>> allSessions()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.sessions.values();
}

// Finds a session by the start of its id or by its full peer id, and only if the match is unique;
// an ambiguous name gives null.
std::shared_ptr<SimSession> sessionNamed(const QString &name)
{
    // Ids are compared in lower case and without braces, the form QUuid writes. The peer id is
    // compared as typed, only trimmed.
    const QString wanted = name.trimmed().remove(u'{').remove(u'}').toLower();
    // An empty prefix would match every session.
    if (wanted.isEmpty())
        return nullptr;
    QList<std::shared_ptr<SimSession>> byId;
    QList<std::shared_ptr<SimSession>> byPeer;
    for (const auto &s : allSessions()) {
        if (s->id().toString(QUuid::WithoutBraces).startsWith(wanted))
            byId.append(s);
        if (s->peerId() == name.trimmed())
            byPeer.append(s);
    }
    if (byId.size() == 1)
        return byId.first();
    // The peer id counts only when no session id begins with the name. If several ids do, the
    // result is null even when one peer matches.
    if (byId.isEmpty() && byPeer.size() == 1)
        return byPeer.first();
    return nullptr;
}

} // namespace standin
