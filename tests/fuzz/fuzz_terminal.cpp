// A peer's terminal output: bytes in chunks of any size into the terminal (parser and screen
// model) at 200x50 with scroll-back, with resizes, selections, a read of the changed lines
// as the view draws them between chunks, and a flood of colours that reaches the compaction
// of the screen's tables. Each chunk of output, read as base64 text, also checks the fast
// decoder of padded base64 against Qt's.
//
// The output is interpreted in the terminal's own turns of the event loop, and a turn that
// takes far longer than a slice of plain text does here is a finding: however the output is
// made, the window must stay answering.
//
// The input is a list of operations, each a byte and its data:
//   0x00-0xDF  the next (byte + 1) bytes are output of the peer
//   0xE0-0xEF  resize to 1 + (next byte % 220) columns and 1 + (next byte % 70) rows
//   0xF0-0xF7  select from and to cells picked by the next four bytes, and copy the text
//   0xF8-0xFB  a flood of more distinct colours than the tables hold before a compaction,
//              some cells of it clusters of a base and a mark (the target makes the first
//              compaction come early)
//   0xFC-0xFF  read the lines the next byte picks from the scroll-back
#include "fuzz_support.h"

#include "models/terminal/terminal.h"
#include "models/terminal/terminal_controller.h"
#include "utils/base64_text.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace {

// Compactions come after this many attributes or clusters, so that colourful output and a
// short flood reach them.
constexpr size_t kFirstCompaction = 512;

// The budget of a turn, and the longest a turn may take: a slice at the largest size of the
// target, many times over.
constexpr std::chrono::milliseconds kBudget{1};
double g_turnLimitMs = 0;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_terminal: broken: %s\n", what);
        std::abort();
    }
}

// Output arrives as base64 text: what the fast decoder takes, Qt's strict decoder takes too, and
// to the same bytes.
void checkBase64(const QByteArray &bytes)
{
    const QString text = QString::fromLatin1(bytes);
    if (const std::optional<QByteArray> fast = kv::decodePaddedBase64(text)) {
        const auto strict =
            QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
        check(strict.decodingStatus == QByteArray::Base64DecodingStatus::Ok &&
                  strict.decoded == *fast,
              "padded base64 decodes as Qt decodes it");
    }
}

// Interprets what was written in the terminal's own turns, each timed.
void interpret(kv::Terminal &terminal)
{
    for (int turns = 0; terminal.pendingBytes() > 0; ++turns) {
        if (turns > 100000) {
            terminal.flush();
            break;
        }
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        const double ms = turn.nsecsElapsed() / 1e6;
        if (ms > g_turnLimitMs) {
            std::fprintf(stderr, "fuzz_terminal: a turn took %.1f ms, more than %.1f ms\n", ms,
                         g_turnLimitMs);
            check(false, "a turn far longer than a slice");
        }
    }
}

// The time of a slice of plain text at the largest size, the best of a few.
double sliceMs()
{
    QByteArray text;
    while (text.size() < kv::TerminalInputFilter::kMaxWork)
        text += "a line of plain text, as a shell prints it, 0123456789\r\n";
    text.truncate(kv::TerminalInputFilter::kMaxWork);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        kv::Terminal terminal(220, 70, 500);
        QElapsedTimer clock;
        clock.start();
        terminal.write(text);
        terminal.flush();
        best = std::min(best, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

// Reads a line as the view draws it, and checks that its runs fit the screen.
void readLine(const kv::Terminal &terminal, int line)
{
    const kv::TerminalScreen &screen = terminal.screen();
    int end = 0;
    for (const kv::TerminalRun &run : screen.lineRuns(line)) {
        check(run.column >= end && run.cells > 0, "runs overlap or are empty");
        end = run.column + run.cells;
        check(end <= screen.cols(), "a run past the right edge");
        check(run.text.size() <= qsizetype(run.cells) * 2 * 9, "a run's text too long");
    }
    (void)screen.lineText(line);
    (void)screen.cellText(line, screen.cols() - 1);
    (void)screen.lineWrapped(line);
}

// Reads the rows that changed, as the view repaints them.
void drawVisible(kv::Terminal &terminal)
{
    kv::TerminalScreen &screen = terminal.screen();
    const QPoint cursor = terminal.cursor();
    if (cursor.x() < 0 || cursor.x() >= terminal.cols() || cursor.y() < 0 ||
        cursor.y() >= terminal.rows()) {
        std::fprintf(stderr, "fuzz_terminal: cursor at %d,%d on %dx%d\n", cursor.x(), cursor.y(),
                     terminal.cols(), terminal.rows());
        check(false, "cursor off the screen");
    }
    check(screen.historySize() <= screen.maxHistory(), "scroll-back past its limit");
    for (int r = 0; r < screen.rows(); ++r) {
        if (screen.rowDirty(r))
            readLine(terminal, screen.historySize() + r);
    }
    screen.clearDirty();
}

// Distinct colours on cells all over the screen, drawn straight into the screen model.
void flood(kv::Terminal &terminal, int seed)
{
    kv::TerminalScreen &screen = terminal.screen();
    const int count = int(kFirstCompaction) * 3;
    const uint32_t plain[2] = {'#', 0};
    const uint32_t marked[3] = {'e', 0x301, 0};
    for (int i = 0; i < count; ++i) {
        const int colour = seed * 131071 + i;
        kv::TerminalAttr attr;
        attr.fg =
            kv::TerminalColor::rgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
        screen.setPen(attr);
        const int cell = (i * 7919) % (screen.rows() * screen.cols());
        screen.putGlyph(i % 97 == 0 ? marked : plain, 1, false, cell / screen.cols(),
                        cell % screen.cols());
        if (i % 409 == 0)
            screen.scrollRect(0, screen.rows(), 0, screen.cols(), 1, 0);
    }
    screen.setPen(kv::TerminalAttr{});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::application();
    // Far longer: ten slices and a margin for a busy machine.
    g_turnLimitMs = double(kBudget.count()) + 10 * sliceMs() + 50;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    kv::Terminal terminal(200, 50, 500);
    terminal.setTimeBudget(kBudget);
    terminal.screen().setFirstCompaction(kFirstCompaction);
    kv::TerminalController controller(terminal);
    QByteArray answers;
    terminal.onOutput = [&](const QString &text) { answers += text.toUtf8(); };
    std::size_t pos = 0;
    auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
    int floods = 0;
    while (pos < size) {
        const uint8_t op = data[pos++];
        if (op < 0xE0) {
            const std::size_t n = std::min<std::size_t>(op + 1u, size - pos);
            const QByteArray bytes(reinterpret_cast<const char *>(data + pos), qsizetype(n));
            checkBase64(bytes);
            terminal.write(bytes);
            pos += n;
            interpret(terminal);
        } else if (op < 0xF0) {
            const int cols = 1 + next() % 220;
            const int rows = 1 + next() % 70;
            terminal.resize(cols, rows);
            check(terminal.cols() == cols && terminal.rows() == rows, "size not taken");
        } else if (op < 0xF8) {
            const kv::TerminalScreen &screen = terminal.screen();
            auto point = [&] {
                const int line = next() % std::max(screen.lineCount(), 1);
                return kv::TerminalPoint{controller.absoluteLine(line), next() % screen.cols()};
            };
            const kv::TerminalPoint from = point();
            const kv::TerminalPoint to = point();
            controller.begin(from, kv::TerminalController::Unit(op % 3));
            controller.extend(to);
            (void)controller.selectedText();
        } else if (op < 0xFC) {
            if (floods++ < 4)
                flood(terminal, op);
        } else {
            const kv::TerminalScreen &screen = terminal.screen();
            const int first = screen.historySize() * next() / 256;
            for (int line = first; line < std::min(first + 50, screen.historySize()); ++line)
                readLine(terminal, line);
        }
        drawVisible(terminal);
    }
    return 0;
}
