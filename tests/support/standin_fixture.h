// For tests that run windows against the stand-in core linked from its objects: a stand-in
// home of the test's own with an optional scenario, and the core calls the windows made.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace standinfixture {

// Points the stand-in at dir as its home and, when scenarioJson is given, at a scenario
// file with that text written there; the scenario is read anew. False when it cannot write.
bool useHome(const QString &dir, const QByteArray &scenarioJson = {});

// The sequence number of the last call the stand-in recorded (0 before any).
qint64 lastCallSeq();

// The calls recorded since seq, in call order: {"seq", "op", "args"} each.
QList<QJsonObject> callsSince(qint64 seq);

// Waits until the core's worker has run every asynchronous call made so far, then delivers
// the answers posted to this thread (twice: an answer's continuation may call once more).
// What a click started has then landed, and a test can check that nothing changed without
// waiting for a fixed time.
void settleCore();

// The operations called since seq, in call order.
QStringList opsSince(qint64 seq);

// How many times op was called since seq.
qsizetype callsOf(const QString &op, qint64 seq);

// The arguments of every call of op since seq.
QList<QJsonObject> argsOf(const QString &op, qint64 seq);

} // namespace standinfixture
