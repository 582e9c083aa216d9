// What an operation's handler sees of a call and what it answers: the types shared by the
// dispatcher (dispatch.h), every handler and the failures injected in place of a handler
// (injected_failures.h).
#pragma once

#include "operation_table.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <string_view>

namespace standin {

// One call as its handler sees it. Arguments are in native order, converted:
// text → QString, text? → QString or a null QVariant, bytes → QByteArray,
// session id → QUuid, text list → QStringList, i32 list → QList<int>,
// bool → bool, i32 → int, u32 → uint, u64 and usize → qulonglong.
struct Call {
    kv::ops::Op id;
    const kv::ops::Operation &op;
    QVariantList args;
    int64_t port = 0; // the reply port of an asynchronous or stream call; 0 for sync

    // The argument of that name (a null QVariant when the operation has none).
    QVariant arg(std::string_view name) const;
    QString text(std::string_view name) const { return arg(name).toString(); }
};

// What a handler answers.
struct Outcome {
    enum class Kind { Value, Error, Deferred };
    Kind kind = Kind::Value;
    QVariant value;
    QString code;
    QString message;
    QVariant details;

    static Outcome ok(QVariant value = {});
    // An error reply; for a synchronous operation, the flag false with the message.
    static Outcome error(QString code, QString message, QVariant details = {});
    // Nothing is posted now: the handler answers the port itself (streams, late replies).
    static Outcome deferred();
};

using Handler = std::function<Outcome(const Call &)>;

} // namespace standin
