// Benchmark of opening remote-control windows against the stand-in core: the time from the
// connect request in the main window to the first frame painted in the new remote window's
// image, and the resident memory each further window adds, with five windows open (one peer
// each, 1920x1080 at 30 frames per second). Not a test; run it by hand on a release build:
//
//   QT_QPA_PLATFORM=offscreen bench_remote_window [windows]
//
// The last line is "remote-window first-frame-ms <median> rss-per-window-mib <mean>
// frames-per-window <mean> backing-store-mib <size> rest-mib <mean>": the memory each further
// window adds, also counted in frames of its display (1920x1080, 4 bytes a pixel), the size of
// a window's backing store, and what a window holds beyond its two frames (the one shown and
// the one the core fills) and that backing store.
#include "app/app.h"
#include "generated_bridge.h"
#include "models/session/image_model.h"
#include "models/session/model.h"
#include "models/window/multi_window_manager.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "windows/main/main_window_methods.h"
#include "windows/remote/remote_image_view.h"
#include "windows/remote/remote_page.h"
#include "windows/shared/tab_controller.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <unistd.h>

using namespace kv;

namespace {

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0
                             : 0;
}

void runFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <typename F> bool waitUntil(F done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Notes the moment the first frame is painted in an image view.
class PaintWatch : public QObject {
public:
    PaintWatch(RemoteImageView *view, qint64 *paintedAt, const QElapsedTimer &clock)
        : QObject(view), m_paintedAt(paintedAt), m_clock(clock)
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && *m_paintedAt < 0) {
            auto *view = static_cast<RemoteImageView *>(watched);
            if (view->imageRect().isValid()) {
                // The frame is painted in this event, right after this filter.
                *m_paintedAt = m_clock.nsecsElapsed();
            }
        }
        return false;
    }

private:
    qint64 *m_paintedAt;
    const QElapsedTimer &m_clock;
};

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("KALVENOR_STANDIN_HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toUtf8());
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(2, atoi(argv[1])) : 5;

    std::map<int, std::shared_ptr<WindowContext>> windows;
    MultiWindowHost &host = MultiWindowHost::instance();
    host.setWindowFactory([&windows](int id, const QString &argument) {
        auto context = makeWindowContext();
        windows[id] = context;
        runMain(context, {QStringLiteral("multi_window"), QString::number(id), argument});
    });
    auto main = makeWindowContext();
    auto mainWm = std::make_shared<RecordingWindowManager>();
    main->setWindowManager(mainWm);
    main->currentDesktopType = DesktopType::main;
    QCoro::waitFor(initEnv(*main, QStringLiteral("main")));
    installMainWindowMethodHandler(*main);
    host.registerWindow(0, mainWm.get(), [main](int from, QString method, QVariant argument) {
        return main->multiWindowManager().handleMethod(from, method, argument);
    });
    // One window per peer.
    QCoro::waitFor(main->bind().mainSetLocalOption(
        QStringLiteral("enable-open-new-connections-in-tabs"), QStringLiteral("N")));
    runFor(500);

    QElapsedTimer clock;
    clock.start();
    QList<double> firstFrameMs;
    QList<double> rss;
    double backingStoreMiB = 0;
    std::printf("remote windows: %d, one peer each (1920x1080, 30 fps)\n", count);
    for (int i = 0; i < count; ++i) {
        const QString peer = QStringLiteral("10000000%1").arg(i);
        const int id = i + 1;
        qint64 paintedAt = -1;
        const qint64 start = clock.nsecsElapsed();
        QCoro::waitFor(main->multiWindowManager().newRemoteDesktop(peer));
        RemotePage *page = nullptr;
        bool watching = false;
        QPointer<QWidget> view;
        const bool opened = waitUntil([&] {
            if (!windows.count(id))
                return false;
            DesktopTabController *controller = findTabController(*windows.at(id));
            page = controller ? qobject_cast<RemotePage *>(controller->widget(peer)) : nullptr;
            if (page && page->imageView() && !watching) {
                watching = true;
                new PaintWatch(page->imageView(), &paintedAt, clock);
                view = page->imageView();
            }
            return paintedAt >= 0;
        });
        if (!opened) {
            std::printf("window %d: no frame painted within 20 s\n", id);
            return 1;
        }
        firstFrameMs << double(paintedAt - start) / 1e6;
        // The window's backing store: one pixel of 4 bytes per device pixel of the window.
        const QWidget *top = view ? view->window() : nullptr;
        if (top) {
            const qreal ratio = top->devicePixelRatioF();
            backingStoreMiB =
                double(top->width()) * ratio * double(top->height()) * ratio * 4.0 / 1048576.0;
        }
        // Let the window settle (frames flowing, the first-frame work done) before measuring.
        runFor(1500);
        rss << residentMiB();
        std::printf("window %d: first frame painted %.1f ms after the connect request; "
                    "resident %.1f MiB\n",
                    id, firstFrameMs.last(), rss.last());
    }
    QList<double> sorted = firstFrameMs;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double perWindow = (rss.last() - rss.first()) / double(count - 1);
    std::printf("first frame: median %.1f ms, min %.1f ms, max %.1f ms\n", median, sorted.first(),
                sorted.last());
    std::printf("resident memory: %.1f MiB with one window, %.1f MiB with %d; %.1f MiB per "
                "further window\n",
                rss.first(), rss.last(), count, perWindow);
    const double frameMiB = 1920.0 * 1080.0 * 4.0 / 1048576.0;
    std::printf("resident memory per further window: %.2f frames of 1920x1080\n",
                perWindow / frameMiB);
    // What a window cannot do without: the frame it shows, the one the core fills, and the
    // backing store the toolkit paints the window into. The rest is the widgets and caches.
    const double rest = perWindow - 2 * frameMiB - backingStoreMiB;
    std::printf("of which: the frame shown %.1f MiB, the frame being filled %.1f MiB, the "
                "window's backing store %.1f MiB, the rest %.1f MiB\n",
                frameMiB, frameMiB, backingStoreMiB, rest);
    std::printf("remote-window first-frame-ms %.1f rss-per-window-mib %.1f frames-per-window "
                "%.2f backing-store-mib %.1f rest-mib %.1f\n",
                median, perWindow, perWindow / frameMiB, backingStoreMiB, rest);
    std::fflush(stdout);
    host.reset();
    host.setWindowFactory({});
    windows.clear();
    runFor(300);
    return 0;
}
