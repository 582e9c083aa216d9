// A read completed (or failed) just before the application goes, with no turn of its loop
// after it: the coroutine that waits for it still resumes, while the application goes, so
// that its frame is freed; LeakSanitizer reports the frame otherwise. It never resumes inside
// the call that completes it. A program of its own: only its main can destroy the
// application.
#include "utils/completer.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

struct Outcome {
    bool ended = false;
    QString text;
};

// Started and never awaited, as a caller that only starts a read does.
QCoro::Task<> waitFor(std::shared_ptr<kv::Completer<QString>> completer, Outcome *outcome)
{
    try {
        outcome->text = co_await kv::Completer<QString>::wait(std::move(completer));
    } catch (const kv::CompleterError &e) {
        outcome->text = QStringLiteral("failed: ") + QString::fromUtf8(e.what());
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
    Outcome completed;
    Outcome closed;
    {
        QCoreApplication app(argc, argv);
        auto listing = std::make_shared<kv::Completer<QString>>();
        auto other = std::make_shared<kv::Completer<QString>>();
        waitFor(listing, &completed);
        waitFor(other, &closed);
        listing->complete(QStringLiteral("listing"));
        other->fail(QStringLiteral("Failed to read dir, closed"));
        if (completed.ended || closed.ended)
            return failed("the waiter resumed inside the call that completed it");
    } // the application goes without another turn of its loop
    if (!completed.ended || !closed.ended)
        return failed("a waiter never resumed");
    if (completed.text != QStringLiteral("listing"))
        return failed(qPrintable(QStringLiteral("the value came as ") + completed.text));
    if (closed.text != QStringLiteral("failed: Failed to read dir, closed"))
        return failed(qPrintable(QStringLiteral("the failure came as ") + closed.text));
    std::puts("PASS: a completed read resumes its waiter when the application goes");
    return 0;
}
