// Benchmark of the frame path: a session's frames from the core's buffer to the painted view.
// A producer thread stands in for the core: one frame in flight per display, the next one
// made as soon as the window released the last (so frames come as fast as the window takes
// them). For 1920x1080 and 3840x2160 frames, in a 1600x900 view fitted to the window and at
// 1:1, it prints the frames per second, the UI thread's CPU time per frame, the time of one
// memcpy of a frame measured in the same run, and their ratio, and where the UI thread's time
// goes: taking the frame in (the copy into the image, with the stream's delivery), painting
// the view, flushing the window's backing store, and the rest. Not a test; run it by hand on
// a release build, under a display server or offscreen:
//
//   QT_QPA_PLATFORM=offscreen bench_frame_path [seconds per case] [case name part]
//
// The last lines are "frame-ratio <case> <ratio> take <share> paint <share> flush <share>
// other <share>", one per case, for comparing runs (the shares of the UI thread's time).
#include "app/app.h"
#include "dispatch.h"
#include "models/session/canvas_model.h"
#include "models/session/image_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "symbol_table.h"
#include "windows/remote/remote_image_view.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPaintEvent>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

using kv::ops::Op;

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The core's side: one frame buffer, handed out by session_get_rgba between an Rgba item and
// sessionNextRgba, changed by the producer thread only after the release.
struct Producer {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<uint8_t> frame;
    int width = 0;
    int height = 0;
    bool released = false;
    bool stop = false;
    int64_t port = 0;
    uint64_t made = 0;
    std::thread thread;

    void start(int w, int h, int64_t streamPort)
    {
        width = w;
        height = h;
        port = streamPort;
        frame.assign(std::size_t(w) * h * 4, 0);
        // A picture with detail, so that smooth scaling has something to do.
        for (int y = 0; y < h; ++y) {
            uint8_t *row = &frame[std::size_t(y) * w * 4];
            for (int x = 0; x < w; ++x) {
                row[x * 4] = uint8_t(x * 7 + y);
                row[x * 4 + 1] = uint8_t(y * 3);
                row[x * 4 + 2] = uint8_t((x ^ y) & 0xff);
                row[x * 4 + 3] = 0xff;
            }
        }
        stop = false;
        released = false;
        thread = std::thread([this] { run(); });
    }

    void run()
    {
        standin::postOk(port, QVariantList{1, 0});
        for (;;) {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return released || stop; });
            if (stop)
                return;
            released = false;
            // The next frame: a moving bar of changed rows, like a little motion on screen.
            const int bar = int(made++ % uint64_t(height / 8)) * 8;
            for (int y = bar; y < bar + 8 && y < height; ++y)
                std::memset(&frame[std::size_t(y) * width * 4], int(made & 0xff),
                            std::size_t(width) * 4);
            lock.unlock();
            standin::postOk(port, QVariantList{1, 0});
        }
    }

    void release()
    {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_one();
    }

    void finish()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_one();
        if (thread.joinable())
            thread.join();
    }
};

Producer g_producer;
std::atomic<int64_t> g_streamPort{0};
QString g_viewStyle;

const uint8_t *benchGetRgba(const char *, int32_t)
{
    return g_producer.frame.data();
}

// Where the UI thread's time goes, by the event it was spent in: a frame's delivery from the
// stream (its copy into the image and the model's update), the paint of the image view, and
// the window's update (its paint and the backing store's flush; the flush is the rest).
struct TimeShares {
    double take = 0;
    double paint = 0;
    double update = 0;
};

class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    QObject *view = nullptr;
    TimeShares shares;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        double *bucket = nullptr;
        if (receiver == view && type == QEvent::Paint)
            bucket = &shares.paint;
        else if (m_depth == 0 && type == QEvent::UpdateRequest && receiver->isWidgetType())
            bucket = &shares.update;
        else if (m_depth == 0 && receiver->inherits("kv::WindowRuntime"))
            bucket = &shares.take;
        ++m_depth;
        const double start = bucket ? threadCpuSeconds() : 0;
        const bool result = QApplication::notify(receiver, event);
        if (bucket)
            *bucket += threadCpuSeconds() - start;
        --m_depth;
        return result;
    }

private:
    int m_depth = 0;
};

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The median time of one memcpy of bytes, in seconds.
double memcpySeconds(std::size_t bytes)
{
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    std::vector<double> times;
    for (int i = 0; i < 31; ++i) {
        from[std::size_t(i) % bytes] = uint8_t(i);
        QElapsedTimer timer;
        timer.start();
        std::memcpy(to.data(), from.data(), bytes);
        times.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    volatile uint8_t sink = to[bytes / 2];
    (void)sink;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Result {
    QString name;
    double fps = 0;
    double uiPerFrame = 0;
    double memcpy = 0;
    int frames = 0;
    int paints = 0;
    TimeShares perFrame; // seconds per frame
};

Result runCase(TimingApplication &app, kv::WindowContext &context, const QString &name, int width,
               int height, const QString &style, double seconds)
{
    Result result;
    result.name = name;
    g_viewStyle = style;
    kv::FFI ffi(context);
    const int64_t before = g_streamPort;
    ffi.start(QStringLiteral("123456789"));
    QDeadlineTimer opened(10000);
    while (g_streamPort == before && !opened.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QJsonArray displays{QJsonObject{{"x", 0},
                                          {"y", 0},
                                          {"width", width},
                                          {"height", height},
                                          {"cursor_embedded", 0},
                                          {"scale", 100}}};
    const QJsonObject peerInfo{{"name", "peer_info"},
                               {"version", "1.3.0"},
                               {"platform", "Windows"},
                               {"current_display", "0"},
                               {"displays", QString::fromUtf8(QJsonDocument(displays).toJson())},
                               {"features", "{}"},
                               {"resolutions", "[]"},
                               {"platform_additions", "{}"}};
    standin::postOk(
        g_streamPort,
        QVariantList{0, QString::fromUtf8(QJsonDocument(peerInfo).toJson(QJsonDocument::Compact))});
    while (!ffi.ffiModel().rect && !opened.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    kv::RemoteImageView view(ffi);
    view.resize(1600, 900);
    view.show();
    PaintCounter counter;
    view.installEventFilter(&counter);
    int decoded = 0;
    QObject::connect(&ffi.imageModel(), &kv::ImageModel::imageChanged, &view,
                     [&decoded] { ++decoded; });

    g_producer.start(width, height, g_streamPort);
    // Warm up: the first frame's set-up, caches, the first paints.
    QDeadlineTimer warm(2000);
    while (!warm.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    app.view = &view;
    app.shares = {};
    const int decodedBefore = decoded;
    const int paintsBefore = counter.paints;
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QDeadlineTimer run(qint64(seconds * 1000));
    while (!run.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    g_producer.finish();
    result.frames = decoded - decodedBefore;
    result.paints = counter.paints - paintsBefore;
    result.fps = result.frames / elapsed;
    result.uiPerFrame = result.frames ? cpu / result.frames : 0;
    if (result.frames) {
        result.perFrame.take = app.shares.take / result.frames;
        result.perFrame.paint = app.shares.paint / result.frames;
        result.perFrame.update = app.shares.update / result.frames;
    }
    app.view = nullptr;
    result.memcpy = memcpySeconds(std::size_t(width) * height * 4);
    view.hide();
    QCoro::waitFor(ffi.close());
    QCoreApplication::processEvents();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    TimingApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, atof(argv[1])) : 5.0;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QTemporaryDir home;
    qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(home.path()));
    qunsetenv("KALVENOR_STANDIN_LOG");

    standin::setHandler(Op::sessionStart, [](const standin::Call &call) {
        g_streamPort = call.port;
        return standin::Outcome::deferred();
    });
    standin::setHandler(Op::sessionAddSync,
                        [](const standin::Call &) { return standin::Outcome::ok(QString()); });
    standin::setHandler(Op::sessionGetRgbaSize, [](const standin::Call &) {
        return standin::Outcome::ok(qulonglong(g_producer.frame.size()));
    });
    standin::setHandler(Op::sessionNextRgba, [](const standin::Call &) {
        g_producer.release();
        return standin::Outcome::ok();
    });
    standin::setHandler(Op::sessionGetViewStyle,
                        [](const standin::Call &) { return standin::Outcome::ok(g_viewStyle); });

    auto context = kv::makeWindowContext();
    context->setWindowManager(std::make_shared<kv::RecordingWindowManager>());
    context->currentDesktopType = kv::DesktopType::remote;
    const kv::SymbolTable::Lookup process = kv::SymbolTable::processSymbols();
    context->platformFfi().setSymbolLookup([process](const char *name) -> void * {
        if (std::strcmp(name, "session_get_rgba") == 0)
            return reinterpret_cast<void *>(&benchGetRgba);
        return process(name);
    });
    QCoro::waitFor(kv::initEnv(*context, QStringLiteral("remote")));

    std::printf("bench_frame_path: platform %s, %u cores, %.1f s per case, view 1600x900\n",
                qPrintable(QGuiApplication::platformName()), std::thread::hardware_concurrency(),
                seconds);
#ifndef NDEBUG
    std::printf("note: a build without NDEBUG; use a release build for the real figures\n");
#endif
    const struct {
        const char *name;
        int width, height;
        const char *style;
    } cases[] = {{"1080p-fit", 1920, 1080, "adaptive"},
                 {"1080p-1to1", 1920, 1080, "original"},
                 {"4k-fit", 3840, 2160, "adaptive"},
                 {"4k-1to1", 3840, 2160, "original"}};
    std::vector<Result> results;
    for (const auto &c : cases) {
        if (!QString::fromLatin1(c.name).contains(only))
            continue;
        const Result r = runCase(app, *context, QString::fromLatin1(c.name), c.width, c.height,
                                 QString::fromLatin1(c.style), seconds);
        std::printf("%-11s %5.1f frames/s (%d frames, %d paints), UI thread %.2f ms/frame, "
                    "memcpy of a frame %.2f ms\n",
                    c.name, r.fps, r.frames, r.paints, r.uiPerFrame * 1e3, r.memcpy * 1e3);
        std::printf("%-11s per frame: take %.2f ms, paint %.2f ms, flush %.2f ms, other %.2f ms\n",
                    c.name, r.perFrame.take * 1e3, r.perFrame.paint * 1e3,
                    (r.perFrame.update - r.perFrame.paint) * 1e3,
                    (r.uiPerFrame - r.perFrame.take - r.perFrame.update) * 1e3);
        results.push_back(r);
    }
    for (const Result &r : results) {
        const double ui = r.uiPerFrame > 0 ? r.uiPerFrame : 1;
        std::printf("frame-ratio %s %.2f take %.2f paint %.2f flush %.2f other %.2f\n",
                    qPrintable(r.name), r.memcpy > 0 ? r.uiPerFrame / r.memcpy : 0.0,
                    r.perFrame.take / ui, r.perFrame.paint / ui,
                    (r.perFrame.update - r.perFrame.paint) / ui,
                    (r.uiPerFrame - r.perFrame.take - r.perFrame.update) / ui);
    }
    context.reset();
    return 0;
}
