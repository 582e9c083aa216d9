#include "dispatch.h"

#include "admin_terminals.h"
#include "call_log.h"
#include "injected_failures.h"
#include "serial_queue.h"

#include <QList>
#include <QStringList>

#include <array>
#include <mutex>

namespace standin {

using kv::ops::Mode;
using kv::ops::Op;
using kv::ops::Type;

namespace {

struct HandlerTable {
    std::mutex mutex;
    std::array<Handler, kv::ops::kOperationCount> handlers;
};

HandlerTable &handlerTable()
{
    // Built on first use, so handlers may register from any static initialiser.
    static HandlerTable *table = new HandlerTable;
    return *table;
}

Handler handlerFor(Op op)
{
    HandlerTable &table = handlerTable();
    std::lock_guard lock(table.mutex);
    return table.handlers[std::size_t(op)];
}

// One thread answers every asynchronous and stream call, so replies keep the call order.
SerialQueue &worker()
{
    // Lives for the whole process: replies may still be due while statics are destroyed.
    static auto *w = new SerialQueue;
    return *w;
}

Outcome runHandler(const Call &call)
{
    if (Handler handler = handlerFor(call.id))
        return handler(call);
    if (call.op.mode == Mode::Stream)
        return Outcome::deferred(); // an open stream with nothing to say yet
    return Outcome::ok(defaultResult(call.op.result));
}

// A call from a window: a failure injected through the control plane takes the place of
// the handler.
Outcome answerCall(const Call &call)
{
    if (std::optional<Outcome> failure = injectedFailure(call))
        return *failure;
    return runHandler(call);
}

void noteCall(const kv::ops::Operation &op, const QVariantList &args)
{
    logCall(op, args);
    recordCall(op, args);
}

} // namespace

void setHandler(Op op, Handler handler)
{
    HandlerTable &table = handlerTable();
    std::lock_guard lock(table.mutex);
    table.handlers[std::size_t(op)] = std::move(handler);
}

QVariant defaultResult(Type type)
{
    switch (type) {
    case Type::Text:
        return QString();
    case Type::TextList:
        return QStringList();
    case Type::Bool:
        return false;
    case Type::I32:
        return 0;
    case Type::I64:
    case Type::Usize:
        return qlonglong(0);
    case Type::F64:
        return 0.0;
    default:
        return {}; // optional results and nothing
    }
}

Outcome invoke(Op id, QVariantList args, int64_t port)
{
    const kv::ops::Operation &op = kv::ops::operations()[std::size_t(id)];
    return runHandler(Call{id, op, std::move(args), port});
}

void runOnWorker(std::function<void()> work)
{
    worker().push(std::move(work));
}

void dispatchAsync(Op id, int64_t port, QVariantList args)
{
    const kv::ops::Operation &op = kv::ops::operations()[std::size_t(id)];
    noteCall(op, args);
    // A terminal window's start is read against the environment of its moment (the worker
    // may come to it after the setting changed again).
    if (id == Op::startGlobalEventStream)
        noteWindowStart(port, args.value(0).toString());
    runOnWorker([id, &op, port, args = std::move(args)] {
        const Call call{id, op, args, port};
        const Outcome outcome = answerCall(call);
        switch (outcome.kind) {
        case Outcome::Kind::Value:
            postOk(port, outcome.value);
            break;
        case Outcome::Kind::Error:
            postError(port, outcome.code, outcome.message, outcome.details);
            break;
        case Outcome::Kind::Deferred:
            break;
        }
    });
}

WireSyncReturn dispatchSync(Op id, QVariantList args)
{
    const kv::ops::Operation &op = kv::ops::operations()[std::size_t(id)];
    noteCall(op, args);
    const Call call{id, op, std::move(args), 0};
    const Outcome outcome = answerCall(call);
    if (outcome.kind == Outcome::Kind::Error)
        return toCObject(QVariantList{outcome.message, false});
    return toCObject(QVariantList{outcome.value, true});
}

} // namespace standin
