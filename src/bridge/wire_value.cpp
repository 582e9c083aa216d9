/*
 * Turns a native message object into a WireValue tree in two passes. Measure walks the whole
 * message first and throws when it breaks a limit or contains itself; copy() then repeats the walk
 * without any checks of its own, so it must run only on a message that Measure has passed, and the
 * message must not change in between. fromMessage() turns a refusal into an ordinary value for the
 * port. The rest works on finished values: clone() and toVariant() recurse through lists, and
 * describe() writes into a Description that stops the walk once it is full.
 */
#include "wire_value.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// Checks a message against what one message may hold before anything is copied, so that a
// refusal costs no copying: counts its objects (a shared object once per place) and bytes,
// and keeps the arrays on the path from the root (a cycle brings an array back onto it).
class Measure {
public:
    // Recursion ends at the depth limit or at a cycle, whichever comes first. A refusal leaves
    // m_path and the budgets as they were at the throw, so a Measure serves one message only.
    void walk(const KvCObject *o)
    {
        if (!o)
            return;
        take(1, 0);
        // m_path holds the arrays around this object: a leaf inside 64 nested arrays still passes,
        // one inside 65 is refused.
        if (m_path.size() > std::size_t(WireValue::kMaxDepth))
            refuse(QStringLiteral("nested deeper than %1 levels").arg(WireValue::kMaxDepth));
        switch (o->type) {
        case KvCObject_String:
            take(0, typedLength(reinterpret_cast<const uint8_t *>(o->value.as_string.values),
                                o->value.as_string.length));
            return;
        case KvCObject_Array: {
            // Only enclosing arrays count as a cycle. In [a, a] the first a has left m_path before
            // the second is reached, so both are walked and both are charged.
            if (std::find(m_path.begin(), m_path.end(), o) != m_path.end())
                refuse(QStringLiteral("it refers to itself"));
            const intptr_t length = o->value.as_array.length;
            if (length <= 0 || !o->value.as_array.values)
                return;
            // Each item takes at least one object.
            if (uintmax_t(length) > m_objectsLeft)
                refuse(QStringLiteral("more than %1 objects").arg(WireValue::kMaxObjects));
            m_path.push_back(o);
            for (intptr_t i = 0; i < length; ++i)
                walk(o->value.as_array.values[i]);
            m_path.pop_back();
            return;
        }
        case KvCObject_TypedData: {
            const auto &data = o->value.as_typed_data;
            const std::size_t width = data.type == KvTypedData_Int32 ? sizeof(int32_t) : 1;
            const std::size_t length = typedLength(data.values, data.length);
            // Dividing the budget keeps length * width from overflowing. With the full 268435456
            // bytes left, up to 67108864 int32 items pass.
            if (length > m_bytesLeft / width)
                refuse(QStringLiteral("more than %1 bytes").arg(WireValue::kMaxBytes));
            take(0, length * width);
            return;
        }
        default:
            return;
        }
    }

    // Clamps a null buffer or a negative count to 0. The copy needs this as well, because Qt's
    // string and byte array functions read a negative size as "up to the terminating zero".
    static std::size_t typedLength(const uint8_t *values, intptr_t count)
    {
        return values && count > 0 ? std::size_t(count) : 0;
    }

private:
    [[noreturn]] static void refuse(const QString &why)
    {
        throw MessageRefused(QStringLiteral("the core's message was refused: ") + why);
    }

    // Both budgets are checked before either is reduced, since these unsigned counters would wrap
    // round to huge values if they went below zero.
    void take(std::size_t objects, std::size_t bytes)
    {
        if (objects > m_objectsLeft)
            refuse(QStringLiteral("more than %1 objects").arg(WireValue::kMaxObjects));
        if (bytes > m_bytesLeft)
            refuse(QStringLiteral("more than %1 bytes").arg(WireValue::kMaxBytes));
        m_objectsLeft -= objects;
        m_bytesLeft -= bytes;
    }

    std::size_t m_objectsLeft = WireValue::kMaxObjects;
    std::size_t m_bytesLeft = WireValue::kMaxBytes;
    std::vector<const KvCObject *> m_path;
};

// The copy of a message that Measure took.
WireValue copy(const KvCObject *o)
{
    if (!o)
        return {};
    switch (o->type) {
    case KvCObject_Null:
        return {};
    case KvCObject_Bool:
        return WireValue(bool(o->value.as_bool));
    case KvCObject_Int64:
        return WireValue(int64_t(o->value.as_int64));
    case KvCObject_Double:
        return WireValue(double(o->value.as_double));
    case KvCObject_String:
        // No buffer gives null, while a buffer of length 0 gives an empty text.
        if (!o->value.as_string.values)
            return {};
        return WireValue(
            QString::fromUtf8(o->value.as_string.values,
                              qsizetype(Measure::typedLength(
                                  reinterpret_cast<const uint8_t *>(o->value.as_string.values),
                                  o->value.as_string.length))));
    case KvCObject_Array: {
        const intptr_t length = o->value.as_array.length;
        WireValue::List items;
        if (length > 0 && o->value.as_array.values) {
            // Measure has already held length below kMaxObjects, so a bogus length cannot ask for
            // a huge allocation here.
            items.reserve(std::size_t(length));
            for (intptr_t i = 0; i < length; ++i)
                items.push_back(copy(o->value.as_array.values[i]));
        }
        return WireValue(std::move(items));
    }
    case KvCObject_TypedData: {
        const auto &data = o->value.as_typed_data;
        const std::size_t length = Measure::typedLength(data.values, data.length);
        if (data.type == KvTypedData_Uint8)
            return WireValue(
                QByteArray(reinterpret_cast<const char *>(data.values), qsizetype(length)));
        if (data.type == KvTypedData_Int32) {
            // Parentheses create length zeroed items for memcpy to fill; braces would create a
            // list holding the length as its one item.
            QList<int32_t> ints(static_cast<qsizetype>(length));
            // The storage is bytes: copy rather than read it as int32_t (alignment).
            if (length)
                std::memcpy(ints.data(), data.values, length * sizeof(int32_t));
            return WireValue(std::move(ints));
        }
        return {};
    }
    default:
        return {};
    }
}

// Appends to a text until it holds more than a limit; then describe() stops walking.
struct Description {
    QString text;
    qsizetype limit;
    // Full means one character past the limit, which tells a text that fits exactly from one that
    // was cut. With limit 3, "abc" stays as it is, while "abcdef" is stored as "abcd" and
    // describe() turns it into "abc...".
    bool full() const { return text.size() > limit; }
    void append(QStringView part)
    {
        if (!full())
            text += part.left(limit + 1 - text.size());
    }
};

void describeInto(const WireValue &value, Description &out);

void describeText(const QString &text, Description &out)
{
    out.append(u"\"");
    // Stops as soon as the output is full, so a very long text costs no more than the limit.
    for (qsizetype i = 0; i < text.size() && !out.full(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' || c == u'"')
            out.append(u"\\");
        out.append(QStringView(&c, 1));
    }
    out.append(u"\"");
}

template <typename Items, typename Each>
void describeItems(const Items &items, Description &out, Each each)
{
    bool first = true;
    // Each item writes at least one character, so the limit also bounds how many items are
    // visited.
    for (const auto &item : items) {
        if (out.full())
            return;
        if (!first)
            out.append(u", ");
        first = false;
        each(item);
    }
}

void describeInto(const WireValue &value, Description &out)
{
    switch (value.kind()) {
    case WireValue::Kind::Null:
        out.append(u"null");
        return;
    case WireValue::Kind::Bool:
        out.append(*value.asBool() ? u"true" : u"false");
        return;
    case WireValue::Kind::Int:
        out.append(QString::number(*value.asInt()));
        return;
    case WireValue::Kind::Double: {
        // 17 significant digits are enough to tell any two doubles apart. 2 prints as "2" and
        // becomes "2.0"; "1e+20", "inf" and "nan" contain one of the letters tested below and stay
        // unchanged.
        QString text = QString::number(*value.asDouble(), 'g', 17);
        // Keep a floating-point number recognisable as one.
        if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') &&
            !text.contains(u'i'))
            text += QStringLiteral(".0");
        out.append(text);
        return;
    }
    case WireValue::Kind::Text:
        describeText(*value.asText(), out);
        return;
    case WireValue::Kind::List:
        out.append(u"[");
        describeItems(*value.asList(), out,
                      [&](const WireValue &item) { describeInto(item, out); });
        out.append(u"]");
        return;
    case WireValue::Kind::Uint8Data:
        out.append(QStringLiteral("uint8[%1]").arg(value.asUint8Data()->size()));
        return;
    case WireValue::Kind::Int32Data:
        out.append(u"int32[");
        describeItems(*value.asInt32Data(), out,
                      [&](int32_t v) { out.append(QString::number(v)); });
        out.append(u"]");
        return;
    }
}

} // namespace

WireValue WireValue::fromCObject(const KvCObject *object)
{
    // Measuring must come first: copy() would recurse without end on a cycle.
    Measure().walk(object);
    return copy(object);
}

WireValue WireValue::fromMessage(const KvCObject *object)
{
    // Only a refusal becomes a record; other exceptions, such as a failed allocation, go on to the
    // caller.
    try {
        return fromCObject(object);
    } catch (const MessageRefused &e) {
        List record;
        record.emplace_back(1);
        record.emplace_back(QString::fromLatin1(kBrokenCallCode));
        record.emplace_back(QString::fromUtf8(e.what()));
        return WireValue(std::move(record));
    }
}

WireValue WireValue::clone() const
{
    WireValue out;
    std::visit(
        [&](const auto &v) {
            using V = std::decay_t<decltype(v)>;
            // A List cannot be copied as a whole because its items are not copyable, so it is
            // rebuilt item by item. The other kinds are plain copies.
            if constexpr (std::is_same_v<V, List>) {
                List items;
                items.reserve(v.size());
                for (const WireValue &item : v)
                    items.push_back(item.clone());
                out.m_value = std::move(items);
            } else {
                out.m_value = v;
            }
        },
        m_value);
    return out;
}

QVariant WireValue::toVariant() &&
{
    // kind() is the variant's index, so Kind and the variant's alternatives must keep the same
    // order.
    switch (kind()) {
    case Kind::Null:
        return {};
    case Kind::Bool:
        return *asBool();
    case Kind::Int:
        // The cast picks an exact QVariant constructor, since int64_t is long on some platforms.
        return qlonglong(*asInt());
    case Kind::Double:
        return *asDouble();
    case Kind::Text:
        return std::move(*asText());
    case Kind::List: {
        QVariantList items;
        items.reserve(qsizetype(asList()->size()));
        for (WireValue &item : *asList())
            items.append(std::move(item).toVariant());
        return items;
    }
    case Kind::Uint8Data:
        return std::move(*asUint8Data());
    case Kind::Int32Data:
        return QVariant::fromValue(QList<int>(std::move(*asInt32Data())));
    }
    return {};
}

QString WireValue::describe(qsizetype maxLength) const
{
    // A negative length counts as 0, which yields just "..." for any value.
    Description out{{}, std::max<qsizetype>(maxLength, 0)};
    describeInto(*this, out);
    if (out.full()) {
        out.text.truncate(out.limit);
        out.text += QStringLiteral("...");
    }
    return out.text;
}

} // namespace kv
