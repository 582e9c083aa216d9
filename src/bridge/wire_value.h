// A value that the core posted (or returned from a synchronous call), taken out of its
// native message object. The post function makes the one deep copy of a message into a
// WireValue; from there on the value is moved, never copied, until a result conversion
// hands its parts (a text, a list) to the caller.
#pragma once

#include "binding_error.h"
#include "kalvenor_core.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

namespace kv {

// A native message object that the bridge does not take: more objects or bytes than a
// message may hold (an object that several places refer to counts once per place), deeper
// nesting than a message has, or a cycle.
class MessageRefused : public ConversionError {
public:
    using ConversionError::ConversionError;
};

class WireValue {
public:
    using List = std::vector<WireValue>;
    enum class Kind { Null, Bool, Int, Double, Text, List, Uint8Data, Int32Data };

    WireValue() = default;
    explicit WireValue(bool value) : m_value(value) {}
    // Any integer but bool is stored as a 64-bit integer.
    template <std::integral I>
    requires(!std::is_same_v<I, bool>) explicit WireValue(I value) : m_value(int64_t(value)) {}
    explicit WireValue(double value) : m_value(value) {}
    explicit WireValue(QString value) : m_value(std::move(value)) {}
    explicit WireValue(List value) : m_value(std::move(value)) {}
    explicit WireValue(QByteArray value) : m_value(std::move(value)) {}
    explicit WireValue(QList<int32_t> value) : m_value(std::move(value)) {}

    WireValue(WireValue &&) noexcept = default;
    WireValue &operator=(WireValue &&) noexcept = default;
    // Copies are explicit (clone) so that no copy slips in on the way from the core.
    WireValue(const WireValue &) = delete;
    WireValue &operator=(const WireValue &) = delete;
    WireValue clone() const;

    // What one message may hold: objects (each array, item and leaf counts, a shared object
    // once per place that refers to it), bytes of texts and typed data, and nesting depth.
    static constexpr std::size_t kMaxObjects = std::size_t(1) << 20;
    static constexpr std::size_t kMaxBytes = std::size_t(256) << 20;
    static constexpr int kMaxDepth = 64;

    // The deep copy of a native message object; null stands for a null object. A string
    // is read as UTF-8; an object of an unknown type, or typed data of an unknown element
    // type, becomes null. Throws MessageRefused, before copying anything, for a message
    // beyond the limits above or with a cycle (its walk stops at the first limit reached).
    static WireValue fromCObject(const KvCObject *object);
    // The same for a message posted to a port: a refused message becomes the error record
    // [1, "broken-call", why], so that the call or stream waiting on the port fails with
    // broken-call instead of waiting for ever.
    static WireValue fromMessage(const KvCObject *object);

    Kind kind() const { return Kind(m_value.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // The value if it is of that kind, else null.
    const bool *asBool() const { return std::get_if<bool>(&m_value); }
    const int64_t *asInt() const { return std::get_if<int64_t>(&m_value); }
    const double *asDouble() const { return std::get_if<double>(&m_value); }
    QString *asText() { return std::get_if<QString>(&m_value); }
    const QString *asText() const { return std::get_if<QString>(&m_value); }
    List *asList() { return std::get_if<List>(&m_value); }
    const List *asList() const { return std::get_if<List>(&m_value); }
    QByteArray *asUint8Data() { return std::get_if<QByteArray>(&m_value); }
    const QByteArray *asUint8Data() const { return std::get_if<QByteArray>(&m_value); }
    QList<int32_t> *asInt32Data() { return std::get_if<QList<int32_t>>(&m_value); }
    const QList<int32_t> *asInt32Data() const { return std::get_if<QList<int32_t>>(&m_value); }

    // As a QVariant: null, bool, qlonglong, double, QString, QVariantList, QByteArray or
    // QList<int>. Used for the details of an error reply.
    QVariant toVariant() &&;
    // A JSON-like text of the value, for error messages, cut after about maxLength
    // characters (then ending in "..."); the work is bounded by maxLength too, however
    // large the value.
    static constexpr qsizetype kDescribeLength = 200;
    QString describe(qsizetype maxLength = kDescribeLength) const;

    bool operator==(const WireValue &other) const { return m_value == other.m_value; }

private:
    std::variant<std::monostate, bool, int64_t, double, QString, List, QByteArray, QList<int32_t>>
        m_value;
};

} // namespace kv
