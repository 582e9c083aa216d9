// A call still waiting for the core when its window goes, and the application ending before
// its event loop turns again (a test that ends right after its window went; the program
// when its last window goes at exit). The call still fails with "broken-call", while the
// application goes, so that the coroutines waiting for it end and free their frames;
// LeakSanitizer reports the frames otherwise. The same holds for work of a dialog's close,
// on a zero timer. A program of its own: only its main can destroy the application.
#include "fake_core.h"
#include "generated_bridge.h"
#include "run_later.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

struct Outcome {
    bool ended = false;
    QString code;
    QString message;
};

// Started and never awaited, as a caller that only starts a call does.
QCoro::Task<> waitForReply(QCoro::Task<QString> call, Outcome *outcome)
{
    try {
        co_await std::move(call);
        outcome->code = QStringLiteral("replied");
    } catch (const kv::BindingError &e) {
        outcome->code = e.code();
        outcome->message = e.message();
    }
    outcome->ended = true;
}

int failed(const char *what)
{
    std::fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    Outcome outcome;
    bool timerWorkRan = false;
    {
        QCoreApplication app(argc, argv);
        fakecore::FakeCore core;
        auto window = std::make_unique<kv::WindowRuntime>();
        auto bind = std::make_unique<KalvenorImpl>(*window, core.lookup());
        waitForReply(bind->mainGetOption(QStringLiteral("k")), &outcome);
        if (window->openPortCount() != 1)
            return failed("the call has no reply port");
        bind.reset();
        window.reset();
        if (outcome.ended)
            return failed("the call ended inside the window's teardown");
        kv::runLater([&timerWorkRan] { timerWorkRan = true; }, kv::LaterTurn::ZeroTimer);
        if (timerWorkRan)
            return failed("the zero-timer work ran at once");
    } // the application goes without another turn of its loop
    if (!outcome.ended)
        return failed("the call pending when the window went never ended");
    if (outcome.code != QStringLiteral("broken-call") ||
        !outcome.message.contains(QStringLiteral("window")))
        return failed(qPrintable(QStringLiteral("the call ended with ") + outcome.code + u' ' +
                                 outcome.message));
    if (!timerWorkRan)
        return failed("the zero-timer work never ran");
    std::puts("PASS: pending work ends when the application goes");
    return 0;
}
