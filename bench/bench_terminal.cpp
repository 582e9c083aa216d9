// Throughput of the terminal view: a real window (run it under Xvfb) fed about 40 MB of
// base64 lines, and a coloured variant of them, in 64 KiB chunks, as a remote shell's output
// arrives. It prints the megabytes per second, the worst stall of the event loop (how late a
// 5 ms timer fired), the repaints, the scroll-back's memory at 200 columns, and, as the
// yardstick measured in the same run, the speed of libvterm's state layer alone on the same
// data. With xterm installed it times xterm on the same file. Not a test; run it by hand on
// a release build:
//
//   xvfb-run -a bench_terminal [megabytes [picture.png [truecolour]]]
//
// It also times the whole road from a simulated peer's shell to the screen: the stand-in
// core's "flood" command in a terminal session, its chunks through the bridge, the session
// model and the terminal model into a shown view.
//
// And hostile output in a shown 200x50 view: 1 MiB of screen fills (ESC # 8), fills with a
// sequence between each two, and 100 MiB of combining marks after one letter, each with the
// worst stall and the growth of the resident memory. A third argument "hostile" runs only
// those.
//
// Its last line is "terminal-mb-per-s <ours> <xterm's, or - without xterm> <model> <plain>
// <coloured> <wide> <end-to-end MB/s> <end-to-end worst stall in ms>": the first two the view's
// speed at 80x24 on plain data and xterm's, then the shares in percent of the state layer's
// speed on the same data in the same run: the screen model at 80x24 plain, and the view at
// 80x24 plain, coloured, and at 200x50 plain.
//
// A third argument "model" runs only the state layer and the screen model, "views" only the
// state layer and the views, "flood" only the end-to-end road.
#include "app/app.h"
#include "event_counter.h"
#include "models/session/model.h"
#include "models/terminal/terminal.h"
#include "models/terminal/terminal_connection_manager.h"
#include "models/terminal/terminal_controller.h"
#include "models/terminal/terminal_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "sim_terminal.h"
#include "windows/terminal/terminal_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include <unistd.h>

using namespace kv;

namespace {

constexpr qsizetype kChunk = 64 * 1024;
// Each figure is the best of this many runs: the machine may be busy with other work.
constexpr int kRepeats = 3;
// What xterm managed on the plain data on this machine when it was measured.
constexpr double kXtermReference = 7.8;

double megabytes(qsizetype bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// Lines of 76 base64 characters, as `base64` prints them.
QByteArray plainData(qsizetype size)
{
    std::mt19937 random(42);
    QByteArray raw(size * 3 / 4, Qt::Uninitialized);
    for (char &c : raw)
        c = char(random() & 0xFF);
    const QByteArray encoded = raw.toBase64();
    QByteArray data;
    data.reserve(encoded.size() + encoded.size() / 38);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        data += encoded.mid(i, 76) + "\r\n";
    return data;
}

// The same lines with a colour change every eight characters: the 16 colours, the 256
// colours and true colour in turn, and a reset at the end of each line.
QByteArray colouredData(const QByteArray &plain)
{
    QByteArray data;
    data.reserve(plain.size() * 3);
    int n = 0;
    for (qsizetype start = 0; start < plain.size();) {
        qsizetype end = plain.indexOf("\r\n", start);
        if (end < 0)
            end = plain.size();
        for (qsizetype i = start; i < end; i += 8, ++n) {
            switch (n % 3) {
            case 0:
                data += "\x1b[" + QByteArray::number(31 + n % 7) + "m";
                break;
            case 1:
                data += "\x1b[38;5;" + QByteArray::number(16 + n % 216) + "m";
                break;
            default:
                data += "\x1b[38;2;" + QByteArray::number(n % 256) + ";128;" +
                        QByteArray::number(255 - n % 256) + "m";
                break;
            }
            data += plain.mid(i, std::min<qsizetype>(8, end - i));
        }
        data += "\x1b[0m\r\n";
        start = end + 2;
    }
    return data;
}

// libvterm's parser and state layer with callbacks that keep nothing: the most any screen
// model over it can reach.
// Cells of true colours, each cell new foreground and background colours, cycling through
// all 2^24: a screen as large as a 4K display shows more than 65,535 colours at once.
QByteArray trueColourData(qsizetype size)
{
    QByteArray data;
    data.reserve(size + 64);
    for (uint32_t i = 0; data.size() < size; ++i) {
        const uint32_t fg = (i * 2654435761u) & 0xFFFFFF, bg = i & 0xFFFFFF;
        data += "\x1b[38;2;" + QByteArray::number(fg >> 16) + ';' +
                QByteArray::number((fg >> 8) & 0xFF) + ';' + QByteArray::number(fg & 0xFF) +
                ";48;2;" + QByteArray::number(bg >> 16) + ';' +
                QByteArray::number((bg >> 8) & 0xFF) + ';' + QByteArray::number(bg & 0xFF) + 'm' +
                char('!' + i % 90);
    }
    return data;
}

// libvterm's state layer alone, with callbacks that keep nothing.
class StateLayer {
public:
    StateLayer(int cols, int rows)
    {
        static const VTermStateCallbacks callbacks = {
            [](VTermGlyphInfo *, VTermPos, void *) { return 1; },
            [](VTermPos, VTermPos, int, void *) { return 1; },
            [](VTermRect, int, int, void *) { return 1; },
            [](VTermRect, VTermRect, void *) { return 1; },
            [](VTermRect, int, void *) { return 1; },
            [](void *) { return 1; },
            [](VTermAttr, VTermValue *, void *) { return 1; },
            [](VTermProp, VTermValue *, void *) { return 1; },
            [](void *) { return 1; },
            [](int, int, VTermPos *, void *) { return 1; },
            nullptr,
        };
        m_vt = vterm_new(rows, cols);
        vterm_set_utf8(m_vt, 1);
        vterm_output_set_callback(
            m_vt, [](const char *, size_t, void *) {}, nullptr);
        VTermState *state = vterm_obtain_state(m_vt);
        vterm_state_set_callbacks(state, &callbacks, nullptr);
        vterm_state_reset(state, 1);
    }
    ~StateLayer() { vterm_free(m_vt); }
    StateLayer(const StateLayer &) = delete;
    StateLayer &operator=(const StateLayer &) = delete;
    void write(const char *data, qsizetype size) { vterm_input_write(m_vt, data, size_t(size)); }

private:
    VTerm *m_vt = nullptr;
};

// The same, with the longest single write of a chunk (the model's own worst stall).
std::pair<double, double> modelSpeedAndWorstWrite(const QByteArray &data, int cols, int rows)
{
    Terminal terminal(cols, rows);
    QElapsedTimer clock;
    QElapsedTimer write;
    double worst = 0;
    clock.start();
    for (qsizetype i = 0; i < data.size(); i += kChunk) {
        write.start();
        terminal.write(data.mid(i, std::min(kChunk, data.size() - i)));
        terminal.flush();
        worst = std::max(worst, write.nsecsElapsed() / 1e6);
    }
    return {megabytes(data.size()) / (clock.nsecsElapsed() / 1e9), worst};
}

struct Speeds {
    double state = 0; // the best of all passes
    double model = 0; // in the pass of the median share
    double share = 0; // the model's speed in percent of the state layer's, the median of passes
};

// Passes over the data for the share of the screen model (as many as the runs of each other
// figure, so that the state layer's best speed, the views' yardstick, is the best of as many),
// and the data each one takes in turn.
constexpr int kModelPasses = kRepeats;
constexpr qsizetype kStretch = 16 * kChunk;

// The state layer alone and our model over it, fed the same data in 64 KiB chunks as a shell's
// output arrives. They take it in turn a stretch at a time (in changing order), so that within
// a few milliseconds both meet the same load of a shared machine; the share of each pass is the
// ratio of their times over the whole data, and the median of the passes is reported.
Speeds stateAndModelSpeed(const QByteArray &data, int cols, int rows)
{
    std::vector<Speeds> passes;
    double bestState = 0;
    for (int pass = 0; pass < kModelPasses; ++pass) {
        StateLayer state(cols, rows);
        Terminal terminal(cols, rows);
        qint64 stateNanoseconds = 0;
        qint64 modelNanoseconds = 0;
        QElapsedTimer clock;
        auto feedState = [&](qsizetype from, qsizetype to) {
            clock.start();
            for (qsizetype i = from; i < to; i += kChunk)
                state.write(data.constData() + i, std::min(kChunk, to - i));
            stateNanoseconds += clock.nsecsElapsed();
        };
        auto feedModel = [&](qsizetype from, qsizetype to) {
            clock.start();
            for (qsizetype i = from; i < to; i += kChunk) {
                terminal.write(data.mid(i, std::min(kChunk, to - i)));
                terminal.flush();
            }
            modelNanoseconds += clock.nsecsElapsed();
        };
        for (qsizetype at = 0; at < data.size(); at += kStretch) {
            const qsizetype end = std::min(at + kStretch, data.size());
            if ((at / kStretch + pass) % 2 == 0) {
                feedState(at, end);
                feedModel(at, end);
            } else {
                feedModel(at, end);
                feedState(at, end);
            }
        }
        Speeds speeds;
        speeds.state = megabytes(data.size()) / (stateNanoseconds / 1e9);
        speeds.model = megabytes(data.size()) / (modelNanoseconds / 1e9);
        speeds.share = 100.0 * double(stateNanoseconds) / double(modelNanoseconds);
        bestState = std::max(bestState, speeds.state);
        passes.push_back(speeds);
    }
    std::sort(passes.begin(), passes.end(),
              [](const Speeds &a, const Speeds &b) { return a.share < b.share; });
    Speeds median = passes[passes.size() / 2];
    median.state = bestState;
    return median;
}

struct ViewRun {
    QString window;
    double mbPerSecond = 0;
    double modelMbPerSecond = 0; // of the flood: the screen model alone on the same lines
    double worstStallMs = 0;
    int repaints = 0;
    int historyLines = 0;
    size_t historyBytes = 0;
    qint64 residentGrowth = 0; // the most the resident memory grew during the run, in bytes
};

// The process's resident memory in bytes.
qint64 residentBytes()
{
    FILE *statm = std::fopen("/proc/self/statm", "r");
    long long size = 0, resident = 0;
    if (statm) {
        if (std::fscanf(statm, "%lld %lld", &size, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Output of `total` bytes, asked for a stretch at a time: (offset, size) -> bytes.
using Output = std::function<QByteArray(qsizetype, qsizetype)>;

// Sizes the view to hold the cells, shows it and lets it settle.
void showWithCells(TerminalView &view, int cols, int rows)
{
    const QSizeF cell = view.cellSize();
    view.resize(int(cols * cell.width()) + 10 + view.verticalScrollBar()->sizeHint().width() + 1,
                rows * int(cell.height()) + 4);
    view.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

ViewRun viewOnce(const Output &data, qsizetype total, int cols, int rows, const QString &shot)
{
    Terminal terminal(cols, rows);
    TerminalController controller(terminal);
    TerminalView view(terminal, controller);
    showWithCells(view, cols, rows);
    EventCounter paints(QEvent::Paint);
    view.viewport()->installEventFilter(&paints);
    ViewRun run;
    run.window = QString::asprintf("%dx%d cells, %dx%d px", terminal.cols(), terminal.rows(),
                                   view.width(), view.height());
    qsizetype fed = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    const qint64 residentBefore = residentBytes();
    int ticks = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double late = sinceTick.nsecsElapsed() / 1e6 - 5.0;
        run.worstStallMs = std::max(run.worstStallMs, late);
        sinceTick.restart();
        if (++ticks % 10 == 0)
            run.residentGrowth = std::max(run.residentGrowth, residentBytes() - residentBefore);
    });
    // The network: a chunk whenever little is waiting, so the terminal always has work.
    QTimer feeder;
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        while (fed < total && terminal.pendingBytes() < 16 * kChunk) {
            const qsizetype n = std::min(kChunk, total - fed);
            terminal.write(data(fed, n));
            fed += n;
        }
        if (fed >= total && terminal.pendingBytes() == 0)
            loop.quit();
    });
    const int paintsBefore = paints.count;
    clock.start();
    sinceTick.start();
    probe.start();
    feeder.start();
    loop.exec();
    view.viewport()->repaint();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!shot.isEmpty()) {
        // The window as the display shows it.
        QCoreApplication::processEvents();
        view.screen()->grabWindow(view.winId()).save(shot);
    }
    probe.stop();
    feeder.stop();
    run.residentGrowth = std::max(run.residentGrowth, residentBytes() - residentBefore);
    run.mbPerSecond = megabytes(total) / seconds;
    run.repaints = paints.count - paintsBefore;
    run.historyLines = terminal.screen().historySize();
    run.historyBytes = terminal.screen().historyMemory();
    return run;
}

ViewRun viewOnce(const QByteArray &data, int cols, int rows, const QString &shot)
{
    return viewOnce([&](qsizetype at, qsizetype n) { return data.mid(at, n); }, data.size(), cols,
                    rows, shot);
}

ViewRun viewSpeed(const QByteArray &data, int cols, int rows, const QString &shot = {})
{
    ViewRun best;
    for (int i = 0; i < kRepeats; ++i) {
        const ViewRun run = viewOnce(data, cols, rows, i == kRepeats - 1 ? shot : QString());
        if (run.mbPerSecond > best.mbPerSecond)
            best = run;
        best.worstStallMs = std::max(best.worstStallMs, run.worstStallMs);
    }
    return best;
}

// The time of one whole repaint of a shown view after the data, best and worst of a few.
std::pair<double, double> repaintTime(const QByteArray &data, int cols, int rows)
{
    Terminal terminal(cols, rows);
    TerminalController controller(terminal);
    TerminalView view(terminal, controller);
    showWithCells(view, cols, rows);
    terminal.write(data);
    terminal.flush();
    QCoreApplication::processEvents();
    double best = 1e9, worst = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        view.viewport()->repaint();
        const double ms = clock.nsecsElapsed() / 1e6;
        best = std::min(best, ms);
        worst = std::max(worst, ms);
    }
    return {best, worst};
}

// xterm's time for printing the file, or a negative value without xterm or a display.
double xtermSpeed(const QByteArray &data)
{
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    if (xterm.isEmpty())
        return -1;
    QTemporaryFile file;
    if (!file.open() || file.write(data) != data.size())
        return -1;
    file.flush();
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(xterm, {QStringLiteral("-geometry"), QStringLiteral("80x24"),
                          QStringLiteral("-e"), QStringLiteral("cat"), file.fileName()});
    // Without a display xterm ends at once with an error: that is not its speed.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return -1;
    return megabytes(data.size()) / (clock.nsecsElapsed() / 1e9);
}

// The stand-in's "flood BYTES" in a terminal session, from the command to its last line and
// the prompt after it on the screen of a shown 80x24 view.
ViewRun floodOnce(WindowContext &context, qsizetype bytes)
{
    ViewRun run;
    const QString peer = QStringLiteral("123456789");
    TerminalConnectionManager &connections = TerminalConnectionManager::of(context);
    FFI &ffi = connections.getConnection(peer);
    {
        TerminalModel model(ffi, 1);
        ffi.registerTerminalModel(1, &model);
        Terminal &terminal = model.terminal();
        TerminalView view(terminal, model.terminalController());
        const QSizeF cell = view.cellSize();
        view.resize(int(80 * cell.width()) + 10 + view.verticalScrollBar()->sizeHint().width() + 1,
                    24 * int(cell.height()) + 4);
        view.show();
        QElapsedTimer wait;
        wait.start();
        while (!model.isOpened() && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const qint64 openedAt = wait.elapsed();
        while (wait.elapsed() < openedAt + 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        run.window = QString::asprintf("%dx%d cells", terminal.cols(), terminal.rows());
        // The flood's last line, then the prompt.
        const QString last =
            QStringLiteral("flood %1").arg((bytes + 79) / 80, 8, 10, QLatin1Char('0'));
        EventCounter paints(QEvent::Paint);
        view.viewport()->installEventFilter(&paints);
        QEventLoop loop;
        QElapsedTimer clock;
        QElapsedTimer sinceTick;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            run.worstStallMs = std::max(run.worstStallMs, sinceTick.nsecsElapsed() / 1e6 - 5.0);
            sinceTick.restart();
            if (terminal.pendingBytes() != 0)
                return;
            const TerminalScreen &screen = terminal.screen();
            const int cursorLine = screen.historySize() + terminal.cursor().y();
            if (cursorLine >= 2 && screen.lineText(cursorLine - 1).startsWith(last) &&
                screen.lineText(cursorLine).startsWith(u"user@"))
                loop.quit();
        });
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        clock.start();
        sinceTick.start();
        probe.start();
        terminal.textInput(QStringLiteral("flood %1\r").arg(bytes));
        loop.exec();
        const double seconds = clock.nsecsElapsed() / 1e9;
        run.mbPerSecond = megabytes(bytes) / seconds;
        run.repaints = paints.count;
        ffi.unregisterTerminalModel(1);
    }
    connections.releaseConnection(peer);
    return run;
}

ViewRun floodSpeed(qsizetype bytes)
{
    QTemporaryDir home;
    qputenv("KALVENOR_STANDIN_HOME", home.path().toUtf8());
    auto context = makeWindowContext();
    context->setWindowManager(std::make_shared<RecordingWindowManager>());
    context->currentDesktopType = DesktopType::terminal;
    QCoro::waitFor(initEnv(*context, QStringLiteral("terminal")));
    // The yardstick, taken in turn with the road so that both meet the same load of a shared
    // machine: the screen model alone on the flood's lines.
    const QByteArray lines = standin::floodBytes(0, bytes);
    ViewRun best;
    double model = 0;
    for (int i = 0; i < kRepeats; ++i) {
        const ViewRun run = floodOnce(*context, bytes);
        if (run.mbPerSecond > best.mbPerSecond)
            best = run;
        best.worstStallMs = std::max(best.worstStallMs, run.worstStallMs);
        model = std::max(model, modelSpeedAndWorstWrite(lines, 80, 24).first);
    }
    best.modelMbPerSecond = model;
    context.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return best;
}

void printFlood(qsizetype size, const ViewRun &flood)
{
    std::printf("end to end, the stand-in's flood of %.1f MB through the bridge and the models "
                "into the view (%s): %.1f MB/s, worst stall %.1f ms, %d repaints; the screen model "
                "alone on its lines %.1f MB/s, the road %.0f%% of it\n",
                megabytes(size), qPrintable(flood.window), flood.mbPerSecond, flood.worstStallMs,
                flood.repaints, flood.modelMbPerSecond,
                100 * flood.mbPerSecond / std::max(flood.modelMbPerSecond, 1e-9));
}

void printRun(const char *name, const ViewRun &run, double stateLayer)
{
    std::printf("%s (%s): %.1f MB/s (%.0f%% of the state layer alone), worst stall %.1f ms, "
                "%d repaints\n",
                name, qPrintable(run.window), run.mbPerSecond, 100.0 * run.mbPerSecond / stateLayer,
                run.worstStallMs, run.repaints);
}

// More live colours than 16 bits count, on a screen of a 4K display's size.
void trueColourCases(qsizetype size, const QString &shot)
{
    const QByteArray trueColour = trueColourData(size / 2);
    const auto [trueModel, trueWorst] = modelSpeedAndWorstWrite(trueColour, 400, 170);
    std::printf("screen model alone at 400x170, true colour: %.1f MB/s, longest %lld KiB write "
                "%.1f ms\n",
                trueModel, static_cast<long long>(kChunk / 1024), trueWorst);
    const auto [paintBest, paintWorst] = repaintTime(trueColour, 400, 170);
    std::printf("one whole repaint of that screen in a view: %.1f ms (worst of 5: %.1f ms)\n",
                paintBest, paintWorst);
    const ViewRun manyColours = viewSpeed(trueColour, 400, 170, shot);
    std::printf("view 400x170, true colour, every cell its own colours (%.1f MB, %s): %.1f MB/s, "
                "worst stall %.1f ms, %d repaints\n",
                megabytes(trueColour.size()), qPrintable(manyColours.window),
                manyColours.mbPerSecond, manyColours.worstStallMs, manyColours.repaints);
}

// Output a hostile peer can send, in a shown 200x50 view: the worst stall and the memory.
void hostileCases()
{
    auto print = [](const char *name, qsizetype bytes, const ViewRun &run) {
        std::printf("hostile, %s (%.0f MiB, %s): worst stall %.1f ms, resident memory grew "
                    "%.1f MiB, %.1f MB/s\n",
                    name, megabytes(bytes), qPrintable(run.window), run.worstStallMs,
                    megabytes(run.residentGrowth), run.mbPerSecond);
    };
    const QByteArray fills = QByteArray("\x1b#8").repeated(1024 * 1024 / 3);
    print("screen fills", fills.size(), viewOnce(fills, 200, 50, {}));
    // With something between each two fills, each fill is done.
    const QByteArray apart = QByteArray("\x1b#8\x1b[m").repeated(64 * 1024 / 6);
    const ViewRun apartRun = viewOnce(apart, 200, 50, {});
    std::printf("hostile, screen fills with a sequence between (%.0f KiB, %s): worst stall %.1f "
                "ms, %.0f fills a second\n",
                double(apart.size()) / 1024, qPrintable(apartRun.window), apartRun.worstStallMs,
                apartRun.mbPerSecond * 1024 * 1024 / 6);
    // U+0301 after one letter, all of it in stretches of the same bytes.
    const QByteArray marks = QByteArray("\xcc\x81").repeated(kChunk / 2);
    const qsizetype total = qsizetype(100) * 1024 * 1024;
    auto markOutput = [&](qsizetype at, qsizetype n) {
        return at == 0 ? "e" + marks.left(n - 1) : marks.left(n);
    };
    print("combining marks after one letter", total, viewOnce(markOutput, total, 200, 50, {}));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const qsizetype size = qsizetype((argc > 1 ? std::max(1, atoi(argv[1])) : 40)) * 1024 * 1024;
    // A second argument names a PNG file for pictures of the windows at the end of each run.
    const QString shot = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    auto shotOf = [&](const char *name) {
        return shot.isEmpty() ? shot : QString(shot).replace(".png", QString(".%1.png").arg(name));
    };
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    // A third argument "truecolour" runs only the cases of more live colours than 16 bits count.
    const bool onlyTrueColour = argc > 3 && qstrcmp(argv[3], "truecolour") == 0;

    if (onlyTrueColour) {
        trueColourCases(size, shotOf("truecolour"));
        return 0;
    }
    if (argc > 3 && qstrcmp(argv[3], "hostile") == 0) {
        hostileCases();
        return 0;
    }
    // "flood" runs only the end-to-end road.
    if (argc > 3 && qstrcmp(argv[3], "flood") == 0) {
        printFlood(size, floodSpeed(size));
        return 0;
    }
    const QByteArray plain = plainData(size);
    const QByteArray coloured = colouredData(plain);
    std::printf("data: %.1f MB of base64 lines, %.1f MB coloured, fed in %lld KiB chunks\n",
                megabytes(plain.size()), megabytes(coloured.size()),
                static_cast<long long>(kChunk / 1024));

    const Speeds speedPlain = stateAndModelSpeed(plain, 80, 24);
    const Speeds speedColoured = stateAndModelSpeed(coloured, 80, 24);
    const Speeds speedWide = stateAndModelSpeed(plain, 200, 50);
    const double statePlain = speedPlain.state, modelPlain = speedPlain.model;
    const double stateColoured = speedColoured.state, modelColoured = speedColoured.model;
    const double stateWide = speedWide.state, modelWide = speedWide.model;
    std::printf("libvterm state layer alone, the best of %d passes: %.1f MB/s plain, %.1f MB/s "
                "coloured at 80x24; "
                "%.1f MB/s plain at 200x50\n",
                kModelPasses, statePlain, stateColoured, stateWide);

    // "views" runs only the state layer and the three views.
    if (argc > 3 && qstrcmp(argv[3], "views") == 0) {
        printRun("view 80x24, plain", viewSpeed(plain, 80, 24), statePlain);
        printRun("view 80x24, coloured", viewSpeed(coloured, 80, 24), stateColoured);
        printRun("view 200x50, plain", viewSpeed(plain, 200, 50), stateWide);
        return 0;
    }
    std::printf("screen model over it, no window, in the pass of the median share: %.1f MB/s "
                "plain, %.1f MB/s coloured at 80x24; %.1f MB/s plain at 200x50 (%.0f%%, %.0f%% and "
                "%.0f%% of the state layer in the same passes)\n",
                modelPlain, modelColoured, modelWide, speedPlain.share, speedColoured.share,
                speedWide.share);
    if (argc > 3 && qstrcmp(argv[3], "model") == 0)
        return 0;

    const ViewRun ours = viewSpeed(plain, 80, 24, shotOf("plain"));
    printRun("view 80x24, plain", ours, statePlain);
    const ViewRun colour = viewSpeed(coloured, 80, 24, shotOf("coloured"));
    printRun("view 80x24, coloured", colour, stateColoured);
    const ViewRun wide = viewSpeed(plain, 200, 50);
    printRun("view 200x50, plain", wide, stateWide);
    std::printf("scroll-back at 200 columns: %d lines in %.2f MB (%.0f bytes a line; as "
                "libvterm's screen cells %.1f MB)\n",
                wide.historyLines, megabytes(qsizetype(wide.historyBytes)),
                double(wide.historyBytes) / std::max(1, wide.historyLines),
                megabytes(qsizetype(sizeof(VTermScreenCell)) * 200 * wide.historyLines));

    trueColourCases(size, shotOf("truecolour"));

    hostileCases();

    const ViewRun flood = floodSpeed(size);
    printFlood(size, flood);

    const double xterm = xtermSpeed(plain);
    QByteArray xtermText = "-";
    if (xterm > 0) {
        std::printf("xterm 80x24, plain: %.1f MB/s; ours is %.1fx\n", xterm,
                    ours.mbPerSecond / xterm);
        xtermText = QByteArray::number(xterm, 'f', 1);
    } else {
        std::printf(
            "xterm not installed or no display; xterm measured %.1f MB/s on this machine: ours is "
            "%.1fx\n",
            kXtermReference, ours.mbPerSecond / kXtermReference);
    }
    std::printf("terminal-mb-per-s %.1f %s %.0f %.0f %.0f %.0f %.1f %.1f\n", ours.mbPerSecond,
                xtermText.constData(), speedPlain.share, 100 * ours.mbPerSecond / statePlain,
                100 * colour.mbPerSecond / stateColoured, 100 * wide.mbPerSecond / stateWide,
                flood.mbPerSecond, flood.worstStallMs);
    return 0;
}
