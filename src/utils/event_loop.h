// Small event-loop helpers.
#pragma once

#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace kv {

// Runs callback once on the next turn of the event loop, then on every tick of a timer
// with the given period, waiting for each run. Stopping the returned timer (or deleting
// it) stops the ticks; a first run already scheduled still happens.
QTimer *periodicImmediate(std::chrono::milliseconds period, std::function<QCoro::Task<>()> callback,
                          QObject *parent = nullptr);

} // namespace kv
