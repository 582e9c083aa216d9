// KalvenorPlatform: the binding's runtime object. It holds the window's symbol
// table (KalvenorWire), makes the argument buffers and runs a call in each of
// the three modes. Built by KalvenorImpl, one per window.
#pragma once

#include "async_reply.h"
#include "binding_error.h"
#include "generated_wire.h"
#include "operation_table.h"
#include "result_conversions.h"
#include "stream.h"
#include "window_runtime.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

class KalvenorPlatform {
public:
    // The name under which the window records this runtime type (the single-instance check).
    static constexpr char kTypeName[] = "KalvenorPlatform";

    // The first construction steps: builds the symbol table over lookup (nothing
    // is looked up yet; an empty lookup means the process's own symbols), refuses a second
    // binding in the window (kv::SingleInstanceError), and hands the core the window's post
    // function through store_vesk_post_cobject (a broken-call kv::BindingError when that
    // symbol is missing; the window then has no binding). The window must outlive this.
    KalvenorPlatform(kv::WindowRuntime &window, kv::SymbolTable::Lookup lookup);
    ~KalvenorPlatform();
    KalvenorPlatform(const KalvenorPlatform &) = delete;
    KalvenorPlatform &operator=(const KalvenorPlatform &) = delete;

    KalvenorWire &wire() { return *m_wire; }
    kv::WindowRuntime &window() { return m_window; }

    // Argument conversions: each makes one buffer with the core's allocator in wire, fills
    // it with one bulk copy and returns it. A missing allocator throws a broken-call
    // BindingError.
    static wire_uint_8_list *api2wire_String(KalvenorWire &wire, const QString &raw); // UTF-8
    static wire_uint_8_list *api2wire_opt_String(KalvenorWire &wire,
                                                 const std::optional<QString> &raw); // absent: null
    static wire_uint_8_list *api2wire_uint_8_list(KalvenorWire &wire, const QByteArray &raw);
    static wire_uint_8_list *api2wire_Uuid(KalvenorWire &wire,
                                           const QUuid &raw); // the 16 bytes of toRfc4122()
    static wire_StringList *api2wire_StringList(KalvenorWire &wire, const QStringList &raw);
    static wire_int_32_list *api2wire_int_32_list(KalvenorWire &wire, const QList<int> &raw);

    // Looks up every symbol a call needs (the operation's, the allocators of its arguments
    // and, for a synchronous call, free_WireSyncReturn) before any argument buffer is made,
    // so that a missing one leaves no buffer behind. A missing symbol throws a broken-call
    // BindingError, with the call stack as details for a synchronous call.
    void prepare(std::initializer_list<KalvenorWire::Symbol> symbols, bool sync);

    // An asynchronous call: opens a one-message port, calls the core (call(port)) before it
    // returns, and returns the task that waits for the reply, whose failure names op. A
    // missing symbol throws here.
    template <typename T, typename Call>
    QCoro::Task<T> executeNormal(const kv::ops::Operation &op, kv::detail::Converter<T> convert,
                                 Call &&call);

    // A synchronous call: call() returns the core's record, which is converted and freed
    // exactly once. Throws a BindingError with the core-failure or the broken-call code,
    // naming op.
    template <typename T, typename Call>
    T executeSync(const kv::ops::Operation &op, kv::detail::Converter<T> convert, Call &&call);

    // A stream: the core is called (call(wire, port)) when the stream is first listened to;
    // call makes the argument buffers then, so that a stream never listened to leaves none
    // with the core.
    template <typename T>
    kv::Stream<T> executeStream(const kv::ops::Operation &op, kv::detail::Converter<T> convert,
                                std::function<void(KalvenorWire &, int64_t)> call);

private:
    static wire_uint_8_list *bytesToWire(KalvenorWire &wire, const char *data, qsizetype size);

    kv::WindowRuntime &m_window;
    std::shared_ptr<KalvenorWire> m_wire;
};

template <typename T, typename Call>
QCoro::Task<T> KalvenorPlatform::executeNormal(const kv::ops::Operation &op,
                                               kv::detail::Converter<T> convert, Call &&call)
{
    auto state = std::make_shared<kv::detail::ReplyState<T>>();
    const int64_t port = m_window.openPort(
        std::make_shared<kv::detail::ReplyListener<T>>(
            state, convert, QString::fromLatin1(op.name.data(), qsizetype(op.name.size()))),
        kv::WindowRuntime::PortKind::SingleMessage);
    try {
        call(port);
    } catch (...) {
        m_window.closePort(port);
        throw;
    }
    return kv::detail::awaitReply<T>(std::move(state));
}

template <typename T, typename Call>
T KalvenorPlatform::executeSync(const kv::ops::Operation &op, kv::detail::Converter<T> convert,
                                Call &&call)
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    const auto named = [&op](kv::BindingError error) {
        error.setOperation(QString::fromLatin1(op.name.data(), qsizetype(op.name.size())));
        return error;
    };
    WireSyncReturn record = nullptr;
    try {
        // The record must be freed after the call: without free_WireSyncReturn the core is
        // not called at all.
        m_wire->resolve(KalvenorWire::Symbol::free_WireSyncReturn);
        record = call();
    } catch (const kv::BindingError &e) {
        throw named(kv::brokenCall(e.message(), kv::currentStackTrace()));
    }
    std::optional<kv::BindingError> failure;
    std::optional<Stored> result;
    try {
        kv::WireValue value = kv::WireValue::fromCObject(record);
        kv::WireValue::List *pair = value.asList();
        if (!pair || pair->size() != 2) {
            throw kv::ConversionError(
                QStringLiteral("the core's record is not a value and a flag: ") + value.describe());
        }
        const bool *flag = (*pair)[1].asBool();
        if (!flag || !*flag) {
            QString *text = (*pair)[0].asText();
            failure.emplace(QString::fromLatin1(kv::kCoreFailureCode),
                            text ? std::move(*text) : (*pair)[0].describe());
        } else if constexpr (std::is_void_v<T>) {
            convert(std::move((*pair)[0]));
            result.emplace();
        } else {
            result.emplace(convert(std::move((*pair)[0])));
        }
    } catch (const std::exception &e) {
        failure.emplace(kv::brokenCall(QString::fromUtf8(e.what()), kv::currentStackTrace()));
    }
    if (record)
        m_wire->free_WireSyncReturn(record);
    if (failure)
        throw named(std::move(*failure));
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

template <typename T>
kv::Stream<T> KalvenorPlatform::executeStream(const kv::ops::Operation &op,
                                              kv::detail::Converter<T> convert,
                                              std::function<void(KalvenorWire &, int64_t)> call)
{
    const QString debugName =
        QString::fromLatin1(op.debugName().data(), qsizetype(op.debugName().size()));
    // The stream keeps the symbol table alive, not the platform.
    auto native = [wire = m_wire, call = std::move(call)](int64_t port) { call(*wire, port); };
    return kv::Stream<T>(std::make_shared<kv::detail::StreamState<T>>(
        m_window, debugName, convert, std::move(native),
        QString::fromLatin1(op.name.data(), qsizetype(op.name.size()))));
}
