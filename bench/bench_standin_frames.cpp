// Benchmark of the stand-in core's frame producer: the frames per second one display
// reaches when frames are asked for as fast as possible (each released as soon as it is
// posted), at 1920x1080 and 3840x2160, next to the time of one memcpy of a frame of the same
// size in the same run. Not a test; run it by hand (a release build gives the real figures):
//
//   bench_standin_frames [seconds per size]
#include "frame_producer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using standin::FrameProducer;

namespace {

struct Figures {
    double framesPerSecond;
    double memcpyMs;
};

Figures measure(int width, int height, double seconds)
{
    std::atomic<quint64> frames{0};
    FrameProducer *self = nullptr;
    std::mutex mutex;
    std::condition_variable ready;
    // The window's part of the hand-shake, done at once: take the item, release the frame.
    FrameProducer producer(0, width, height, 0, [&](const QVariant &) {
        ++frames;
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return self != nullptr; });
        self->release();
    });
    {
        std::lock_guard lock(mutex);
        self = &producer;
    }
    ready.notify_all();

    QElapsedTimer timer;
    producer.start();
    timer.start();
    const quint64 first = frames.load();
    while (timer.elapsed() < qint64(seconds * 1000))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    const quint64 made = frames.load() - first;
    producer.stop();

    // One memcpy of a frame, the best of several (the first touches fresh pages).
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    std::vector<uint8_t> from(bytes, 0x5A);
    std::vector<uint8_t> to(bytes, 0);
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer copy;
        copy.start();
        std::memcpy(to.data(), from.data(), bytes);
        best = std::min(best, double(copy.nsecsElapsed()) / 1e6);
    }
    // Keeps the copy from being optimised away.
    if (to[bytes / 2] != 0x5A)
        std::fputs("memcpy failed\n", stderr);
    return {double(made) / elapsed, best};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(QByteArray(argv[1]).toDouble(), 0.5) : 3.0;
    std::printf("stand-in frame producer, %.1f s per size, %u hardware threads\n", seconds,
                std::thread::hardware_concurrency());
    std::printf("%-10s %12s %14s %16s\n", "size", "frames/s", "memcpy (ms)", "frame time (ms)");
    for (const auto &[w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        const Figures f = measure(w, h, seconds);
        std::printf("%4dx%-5d %12.1f %14.3f %16.3f\n", w, h, f.framesPerSecond, f.memcpyMs,
                    1000.0 / f.framesPerSecond);
    }
    return 0;
}
