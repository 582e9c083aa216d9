// The scenario: read-only facts of the simulated core (build flags, built-in options,
// platform answers, injected failures ...), from the JSON object in the file that
// KALVENOR_STANDIN_SCENARIO names. Without that file every fact takes its default.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

namespace standin {

// The scenario object, read on first use; an empty object when no file is named. A file
// that cannot be read or parsed is reported on stderr and counts as empty.
QJsonObject scenario();

// Reads the file again (after KALVENOR_STANDIN_SCENARIO or the file changed).
void reloadScenario();

// Run-time overrides (kalvenor-standin-ctl scenario): value replaces what the scenario has
// at the dotted path ("peers.online", "identity.error") for every later read in this
// process, until it is cleared; an undefined value clears it. Overrides apply in path
// order, over the file and over each other, and survive reloadScenario(). False for an
// empty path or an empty part in it.
bool overrideScenario(const QString &path, const QJsonValue &value);
void clearScenarioOverrides();
// The overrides in force: {path: value}.
QJsonObject scenarioOverrides();

// The scenario's value at a dotted path ("flags.customClient"); undefined when absent.
// The keys are described in core-standin/SCENARIO.md.
QJsonValue scenarioValue(QStringView path);

// The value as a boolean; fallback when absent or not a boolean (the texts "true", "Y"
// and "1" count as true, "false", "N", "0" and "" as false).
bool scenarioBool(QStringView path, bool fallback);

// The value as a text: a string as it is, a boolean as "true"/"false", a number in decimal
// (without a fraction when whole), an object or list as compact JSON; fallback when absent
// or null.
QString scenarioText(QStringView path, const QString &fallback = {});

// The value as a number; fallback when absent or not a number.
double scenarioNumber(QStringView path, double fallback);
// The same as a whole number within [min, max] (a fraction is cut off); a value that is not
// a finite number in that range gives the fallback (reported on stderr).
qint64 scenarioInteger(QStringView path, qint64 fallback, qint64 min, qint64 max);

// The value as an object or list; empty when absent or of another kind.
QJsonObject scenarioObject(QStringView path);
QJsonArray scenarioArray(QStringView path);

// A JSON object or array as compact text, the form the core answers JSON in.
QString jsonText(const QJsonValue &value);

} // namespace standin
