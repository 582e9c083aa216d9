// The stand-in core's dispatcher: every exported operation symbol ends here.
//
// An operation's behaviour is a handler registered for it; an operation without a handler
// answers the default value of its result type. A handler lives in a source file of its
// own family under core-standin/ and registers itself with KV_STANDIN_HANDLER, so the
// generated entry points never change when behaviour is added.
//
// Threads: synchronous operations run their handler on the caller's thread; asynchronous
// and stream operations run theirs on the one worker thread, in call order. Handlers of
// both kinds can run at the same time, so state they share needs a lock.
#pragma once

#include "call.h"
#include "kalvenor_core.h"
#include "operation_table.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>

namespace standin {

// Installs (or, with an empty handler, removes) the behaviour of an operation.
void setHandler(kv::ops::Op op, Handler handler);

struct HandlerRegistration {
    HandlerRegistration(kv::ops::Op op, Handler handler) { setHandler(op, std::move(handler)); }
};

// KV_STANDIN_HANDLER(mainGetOption) { return Outcome::ok(...); }
#define KV_STANDIN_HANDLER(name)                                                                   \
    static ::standin::Outcome kvStandinHandler_##name(const ::standin::Call &call);                \
    static const ::standin::HandlerRegistration kvStandinRegistration_##name(                      \
        ::kv::ops::Op::name, &kvStandinHandler_##name);                                            \
    static ::standin::Outcome kvStandinHandler_##name([[maybe_unused]] const ::standin::Call &call)

// The value an operation answers when nothing else is known: empty text, false, 0, an
// empty list, or null for optional results and nothing.
QVariant defaultResult(kv::ops::Type type);

// Reply records posted to a window's port, through the post function the window stored.
// QVariant values map to message objects: null, bool, integers, double, QString, lists
// (QVariantList, QStringList), QByteArray (uint8 data) and QList<int> (int32 data).
bool post(int64_t port, const QVariant &message);
bool postOk(int64_t port, const QVariant &value);
bool postError(int64_t port, const QString &code, const QString &message,
               const QVariant &details = {});
bool postClose(int64_t port);

// Runs work on the worker thread, after every asynchronous call made before it.
void runOnWorker(std::function<void()> work);

// Message objects built from values; freed with freeCObject.
KvCObject *toCObject(const QVariant &value);
void freeCObject(KvCObject *object);

// Used by the generated entry points: take an argument buffer over, convert it and free it.
QVariant takeText(wire_uint_8_list *list);
QVariant takeOptText(wire_uint_8_list *list);
QVariant takeBytes(wire_uint_8_list *list);
QVariant takeSessionId(wire_uint_8_list *list);
QVariant takeStringList(wire_StringList *list);
QVariant takeI32List(wire_int_32_list *list);

// Runs an operation's handler (or its default answer) at once on the calling thread,
// without logging it: for the stand-in's own control plane and for handlers that build
// on other operations.
Outcome invoke(kv::ops::Op op, QVariantList args, int64_t port = 0);

// A window's call: recorded (call log, control plane), then answered by its handler, or by
// the failure injected for it (injected_failures.h).
void dispatchAsync(kv::ops::Op op, int64_t port, QVariantList args);
WireSyncReturn dispatchSync(kv::ops::Op op, QVariantList args);

} // namespace standin
