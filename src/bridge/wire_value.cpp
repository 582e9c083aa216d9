#include "wire_value.h"

#include <QStringList>

#include <cstring>

namespace kv {

namespace {

// Deeper nesting than this is not a message of the core; it becomes null rather than
// exhausting the stack.
constexpr int kMaxDepth = 64;

WireValue copy(const KvCObject *o, int depth)
{
    if (!o || depth > kMaxDepth)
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
        return o->value.as_string ? WireValue(QString::fromUtf8(o->value.as_string)) : WireValue();
    case KvCObject_Array: {
        const intptr_t length = o->value.as_array.length;
        WireValue::List items;
        if (length > 0 && o->value.as_array.values) {
            items.reserve(std::size_t(length));
            for (intptr_t i = 0; i < length; ++i)
                items.push_back(copy(o->value.as_array.values[i], depth + 1));
        }
        return WireValue(std::move(items));
    }
    case KvCObject_TypedData: {
        const auto &data = o->value.as_typed_data;
        const qsizetype length = data.values && data.length > 0 ? qsizetype(data.length) : 0;
        if (data.type == KvTypedData_Uint8)
            return WireValue(QByteArray(reinterpret_cast<const char *>(data.values), length));
        if (data.type == KvTypedData_Int32) {
            QList<int32_t> ints(length);
            // The storage is bytes: copy rather than read it as int32_t (alignment).
            if (length)
                std::memcpy(ints.data(), data.values, std::size_t(length) * sizeof(int32_t));
            return WireValue(std::move(ints));
        }
        return {};
    }
    default:
        return {};
    }
}

QString quoted(const QString &text)
{
    QString out = text;
    out.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + out + u'"';
}

} // namespace

WireValue WireValue::fromCObject(const KvCObject *object)
{
    return copy(object, 0);
}

WireValue WireValue::clone() const
{
    WireValue out;
    std::visit(
        [&](const auto &v) {
            using V = std::decay_t<decltype(v)>;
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
    switch (kind()) {
    case Kind::Null:
        return {};
    case Kind::Bool:
        return *asBool();
    case Kind::Int:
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

QString WireValue::describe() const
{
    switch (kind()) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Bool:
        return *asBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Int:
        return QString::number(*asInt());
    case Kind::Double: {
        QString text = QString::number(*asDouble(), 'g', 17);
        // Keep a floating-point number recognisable as one.
        if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') &&
            !text.contains(u'i'))
            text += QStringLiteral(".0");
        return text;
    }
    case Kind::Text:
        return quoted(*asText());
    case Kind::List: {
        QStringList items;
        for (const WireValue &item : *asList())
            items << item.describe();
        return u'[' + items.join(QStringLiteral(", ")) + u']';
    }
    case Kind::Uint8Data:
        return QStringLiteral("uint8[%1]").arg(std::get<QByteArray>(m_value).size());
    case Kind::Int32Data: {
        QStringList items;
        for (int32_t v : *asInt32Data())
            items << QString::number(v);
        return QStringLiteral("int32[") + items.join(QStringLiteral(", ")) + u']';
    }
    }
    return {};
}

} // namespace kv
