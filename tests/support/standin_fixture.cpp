#include "standin_fixture.h"

#include "control.h"
#include "dispatch.h"
#include "scenario.h"
#include "state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <future>

namespace standinfixture {

namespace {
// The stand-in keeps this many recent calls.
constexpr int kRecorded = 256;
} // namespace

bool useHome(const QString &dir, const QByteArray &scenarioJson)
{
    // The state in memory belongs to the home it was read from: save it there and read the
    // new home's on the next access.
    standin::State::reloadForTest();
    qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(dir));
    if (scenarioJson.isEmpty()) {
        // Otherwise the scenario of an earlier test in this process would stay in force.
        qunsetenv("KALVENOR_STANDIN_SCENARIO");
    } else {
        QFile file(QDir(dir).filePath(QStringLiteral("scenario.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(scenarioJson) != scenarioJson.size())
            return false;
        qputenv("KALVENOR_STANDIN_SCENARIO", QFile::encodeName(file.fileName()));
    }
    // The scenario file was closed, and so flushed, on leaving the block above; the reload finds
    // its whole text.
    standin::reloadScenario();
    return true;
}

qint64 lastCallSeq()
{
    const QJsonArray calls = standin::recentCalls(1);
    return calls.isEmpty() ? 0 : calls.last().toObject().value(QStringLiteral("seq")).toInteger();
}

QList<QJsonObject> callsSince(qint64 seq)
{
    QList<QJsonObject> calls;
    // Calls pushed out of the log are missing: if numbered one by one, 300 calls after seq 40
    // leave only 85 to 340.
    for (const QJsonValue &call : standin::recentCalls(kRecorded)) {
        if (call.toObject().value(QStringLiteral("seq")).toInteger() > seq)
            calls << call.toObject();
    }
    return calls;
}

QStringList opsSince(qint64 seq)
{
    QStringList ops;
    for (const QJsonObject &call : callsSince(seq))
        ops << call.value(QStringLiteral("op")).toString();
    return ops;
}

qsizetype callsOf(const QString &op, qint64 seq)
{
    return opsSince(seq).count(op);
}

QList<QJsonObject> argsOf(const QString &op, qint64 seq)
{
    QList<QJsonObject> args;
    for (const QJsonObject &call : callsSince(seq)) {
        if (call.value(QStringLiteral("op")).toString() == op)
            args << call.value(QStringLiteral("args")).toObject();
    }
    return args;
}

void settleCore()
{
    for (int round = 0; round < 2; ++round) {
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        standin::runOnWorker([&done] { done.set_value(); });
        // Blocks this thread, which keeps the promise alive for the lambda's reference; worker
        // code that waited for this thread's event loop would hang here.
        ran.wait();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace standinfixture
