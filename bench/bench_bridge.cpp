// Benchmark of the core bridge through the stand-in core: the round-trip time of an
// asynchronous call, the items per second of a stream, and synchronous option reads and
// writes from the GUI thread with a large state. Prints its figures with the
// machine's core count. Not a test; run it by hand (a release build gives the real figures):
//
//   bench_bridge [calls] [items]
//
// It links the stand-in's objects rather than its library, so that it can give operations
// handlers of its own; the executable exports the core's symbols, which the bridge finds
// with dlsym as it does in the program.
#include "dispatch.h"
#include "generated_bridge.h"
#include "state.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using kv::ops::Op;

namespace {

// Runs the event loop until done is set (or a minute passes).
bool runUntil(const bool &done)
{
    QDeadlineTimer deadline(60000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done;
}

QCoro::Task<> sequentialCalls(KalvenorImpl &bind, int calls, std::vector<qint64> &nanos, bool &done)
{
    QElapsedTimer timer;
    for (int i = 0; i < calls; ++i) {
        timer.start();
        co_await bind.mainGetOption(QStringLiteral("bench"));
        nanos.push_back(timer.nsecsElapsed());
    }
    done = true;
}

QCoro::Task<> pipelinedCalls(KalvenorImpl &bind, int calls, bool &done)
{
    std::vector<QCoro::Task<QString>> tasks;
    tasks.reserve(std::size_t(calls));
    for (int i = 0; i < calls; ++i)
        tasks.push_back(bind.mainGetOption(QStringLiteral("bench")));
    for (auto &task : tasks)
        co_await std::move(task);
    done = true;
}

// Items per second of a session stream whose core posts count items of the given kind from
// its worker thread, then the close record. Timed from listen() to the end of the stream.
double streamItemsPerSecond(KalvenorImpl &bind, int count, const QVariant &item)
{
    standin::setHandler(Op::sessionStart, [count, item](const standin::Call &call) {
        for (int i = 0; i < count; ++i)
            standin::postOk(call.port, item);
        standin::postClose(call.port);
        return standin::Outcome::deferred();
    });
    kv::Stream<EventToUI> stream = bind.sessionStart(QUuid::createUuid(), QStringLiteral("1"));
    int received = 0;
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    stream.listen(
        nullptr, [&](EventToUI) { ++received; },
        [&](const kv::BindingError &e) { std::fprintf(stderr, "stream error: %s\n", e.what()); },
        [&] { done = true; });
    if (!runUntil(done) || received != count) {
        std::fprintf(stderr, "the stream did not deliver its %d items (%d)\n", count, received);
        return 0;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    standin::setHandler(Op::sessionStart, {});
    return count / seconds;
}

// Median and 99th percentile, in microseconds.
std::pair<double, double> medianAndP99(std::vector<qint64> nanos)
{
    std::sort(nanos.begin(), nanos.end());
    auto at = [&](double p) {
        return double(nanos[std::min(nanos.size() - 1, std::size_t(p * double(nanos.size())))]) /
               1000;
    };
    return {at(0.5), at(0.99)};
}

QCoro::Task<> storePeers(KalvenorImpl &bind, int peers, const QString &value, bool &done)
{
    for (int i = 0; i < peers; ++i)
        co_await bind.mainSetPeerOption(QStringLiteral("%1").arg(100000000 + i),
                                        QStringLiteral("note"), value);
    done = true;
}

// Synchronous option reads and writes from the GUI thread with a state of about 600 KB:
// they touch the state in memory only, whatever its size; saving happens in the background.
void optionFigures(KalvenorImpl &bind, int calls)
{
    constexpr int kPeers = 2000;
    const QString value(280, QLatin1Char('n'));
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    storePeers(bind, kPeers, value, done);
    if (!runUntil(done))
        return;
    std::printf("%d peers stored one by one (mainSetPeerOption, awaited in turn): %.1f ms\n",
                kPeers, double(timer.nsecsElapsed()) / 1e6);
    standin::State::instance().flush();
    std::printf("state file: %lld KB\n",
                qlonglong(QFileInfo(standin::State::filePath()).size() / 1024));

    std::vector<qint64> reads, writes;
    reads.reserve(std::size_t(calls));
    writes.reserve(std::size_t(calls));
    for (int i = 0; i < calls; ++i) {
        timer.start();
        const QString v = bind.mainGetOptionSync(QStringLiteral("custom-rendezvous-server"));
        reads.push_back(timer.nsecsElapsed());
        timer.start();
        bind.mainSetPeerQueltOptionSync(QStringLiteral("100000007"), QStringLiteral("bench"),
                                        QString::number(i));
        writes.push_back(timer.nsecsElapsed());
    }
    const auto [readMedian, readP99] = medianAndP99(reads);
    const auto [writeMedian, writeP99] = medianAndP99(writes);
    std::printf("sync option read from the GUI thread (mainGetOptionSync, %d calls): median "
                "%.1f us, p99 %.1f us\n",
                calls, readMedian, readP99);
    std::printf("sync option write from the GUI thread (mainSetPeerQueltOptionSync, %d calls): "
                "median %.1f us, p99 %.1f us\n",
                calls, writeMedian, writeP99);
    timer.start();
    standin::State::instance().flush();
    std::printf("one save of the whole state (on the saver thread in the program): %.1f ms\n",
                double(timer.nsecsElapsed()) / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    const int items = argc > 2 ? std::max(1, atoi(argv[2])) : 200000;
    QTemporaryDir home;
    qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(home.path()));
    qunsetenv("KALVENOR_STANDIN_LOG");
    // The bridge is measured, not the stand-in's option store.
    standin::setHandler(Op::mainGetOption,
                        [](const standin::Call &) { return standin::Outcome::ok(QString()); });

    kv::WindowRuntime window;
    KalvenorImpl bind(window);

    std::printf(
        "bench_bridge: %u cores (std::thread::hardware_concurrency), through the stand-in core\n",
        std::thread::hardware_concurrency());
#ifndef NDEBUG
    std::printf("note: a build without NDEBUG; use a release build for the real figures\n");
#endif

    // Warm up: symbol lookups, the worker thread, allocations.
    {
        std::vector<qint64> nanos;
        bool done = false;
        sequentialCalls(bind, 200, nanos, done);
        runUntil(done);
    }

    std::vector<qint64> nanos;
    nanos.reserve(std::size_t(calls));
    bool done = false;
    QElapsedTimer total;
    total.start();
    sequentialCalls(bind, calls, nanos, done);
    if (!runUntil(done))
        return 1;
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    std::sort(nanos.begin(), nanos.end());
    auto percentile = [&](double p) {
        return double(nanos[std::min(nanos.size() - 1, std::size_t(p * double(nanos.size())))]) /
               1000;
    };
    std::printf("async round trip (mainGetOption, one at a time, %d calls): mean %.1f us, "
                "median %.1f us, p99 %.1f us\n",
                calls, seconds * 1e6 / calls, percentile(0.5), percentile(0.99));

    done = false;
    total.start();
    pipelinedCalls(bind, calls, done);
    if (!runUntil(done))
        return 1;
    std::printf("async calls in flight together (%d calls): %.0f calls/s\n", calls,
                calls / (double(total.nsecsElapsed()) / 1e9));

    const double rgba = streamItemsPerSecond(bind, items, QVariantList{1, 0});
    std::printf("stream items, EventToUI.rgba (%d items): %.0f items/s\n", items, rgba);
    const QString json =
        QStringLiteral("{\"name\":\"bench\",\"text\":\"%1\"}").arg(QString(180, QLatin1Char('x')));
    const double events = streamItemsPerSecond(bind, items, QVariantList{0, json});
    std::printf("stream items, EventToUI.event of %lld bytes (%d items): %.0f items/s\n",
                qlonglong(json.size()), items, events);

    optionFigures(bind, std::min(calls, 5000));
    return 0;
}
