// The binding's runtime symbols: argument buffers, message objects and the post function.
#include "dispatch.h"
#include "session_sim.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Null until store_vesk_post_cobject sets it; atomic because setting and posting may happen on
// different threads.
std::atomic<KvPostCObjectFn> g_post{nullptr};

// Makes a record and its separate element buffer, both zeroed. A negative length gives null, which
// the take functions accept as an absent list.
template <typename T> T *allocRecord(int32_t len, std::size_t elementSize)
{
    if (len < 0)
        return nullptr;
    auto *record = static_cast<T *>(std::calloc(1, sizeof(T)));
    // calloc(0) may answer null; keep a valid pointer for empty buffers.
    record->ptr = static_cast<decltype(record->ptr)>(
        std::calloc(len > 0 ? std::size_t(len) : 1, elementSize));
    record->len = len;
    return record;
}

// Frees the element buffer and the record, but nothing the elements point to; takeStringList
// therefore consumes each text before it calls this.
template <typename T> void freeRecord(T *record)
{
    if (!record)
        return;
    std::free(record->ptr);
    std::free(record);
}

// Copies by size and adds a terminator, so zero bytes inside the text survive; the string object
// carries the length separately.
char *copyString(const QByteArray &bytes)
{
    auto *s = static_cast<char *>(std::malloc(std::size_t(bytes.size()) + 1));
    std::memcpy(s, bytes.constData(), std::size_t(bytes.size()));
    s[bytes.size()] = '\0';
    return s;
}

// Zeroed memory leaves the pointers and lengths of the value empty until the caller fills them in.
KvCObject *newObject(KvCObjectType type)
{
    auto *o = static_cast<KvCObject *>(std::calloc(1, sizeof(KvCObject)));
    o->type = type;
    return o;
}

// Copies the elements, so the source may go away after the call. count is in elements, not bytes:
// three 32-bit integers give length 3 and 12 copied bytes.
KvCObject *typedData(KvTypedDataType type, const void *data, std::size_t count,
                     std::size_t elementSize)
{
    KvCObject *o = newObject(KvCObject_TypedData);
    o->value.as_typed_data.type = type;
    o->value.as_typed_data.length = intptr_t(count);
    // The extra byte keeps the request above zero for empty data.
    o->value.as_typed_data.values = static_cast<uint8_t *>(std::malloc(count * elementSize + 1));
    if (count)
        std::memcpy(o->value.as_typed_data.values, data, count * elementSize);
    return o;
}

// Converts each item through toCObject, so lists may nest to any depth. The array owns its items,
// and freeCObject releases them along with it.
KvCObject *array(const QVariantList &items)
{
    KvCObject *o = newObject(KvCObject_Array);
    o->value.as_array.length = items.size();
    o->value.as_array.values =
        static_cast<KvCObject **>(std::calloc(std::size_t(items.size()) + 1, sizeof(KvCObject *)));
    for (qsizetype i = 0; i < items.size(); ++i)
        o->value.as_array.values[i] = standin::toCObject(items[i]);
    return o;
}

} // namespace

namespace standin {

// Builds a tree that shares no memory with value; the caller must release it with freeCObject.
KvCObject *toCObject(const QVariant &value)
{
    // Comes before the switch, so a null variant becomes a Null object whatever its type.
    if (!value.isValid() || value.isNull())
        return newObject(KvCObject_Null);
    switch (value.typeId()) {
    case QMetaType::Bool: {
        KvCObject *o = newObject(KvCObject_Bool);
        o->value.as_bool = value.toBool();
        return o;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        KvCObject *o = newObject(KvCObject_Int64);
        o->value.as_int64 = value.toLongLong();
        return o;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        KvCObject *o = newObject(KvCObject_Double);
        o->value.as_double = value.toDouble();
        return o;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return typedData(KvTypedData_Uint8, bytes.constData(), std::size_t(bytes.size()), 1);
    }
    // Repacked as variants so that the strings take the same path as other list items.
    case QMetaType::QStringList: {
        QVariantList items;
        for (const QString &s : value.toStringList())
            items.append(s);
        return array(items);
    }
    case QMetaType::QVariantList:
        return array(value.toList());
    default:
        break;
    }
    // QList<int> has no constant of its own in QMetaType, so its id is compared at run time
    // instead of in the switch.
    if (value.canConvert<QList<int>>() &&
        value.typeId() == QMetaType::fromType<QList<int>>().id()) {
        const auto ints = value.value<QList<int>>();
        return typedData(KvTypedData_Int32, ints.constData(), std::size_t(ints.size()), 4);
    }
    // Other types are sent as their text form. The length counts UTF-8 bytes, not characters: "é"
    // gives 2.
    KvCObject *o = newObject(KvCObject_String);
    const QByteArray utf8 = value.toString().toUtf8();
    o->value.as_string.length = intptr_t(utf8.size());
    o->value.as_string.values = copyString(utf8);
    return o;
}

// Mirrors the allocations of toCObject. Array items go first, since their pointers are lost once
// the values buffer is freed; the default case covers kinds whose value lies inside the object
// itself.
void freeCObject(KvCObject *o)
{
    if (!o)
        return;
    switch (o->type) {
    case KvCObject_String:
        std::free(o->value.as_string.values);
        break;
    case KvCObject_Array:
        for (intptr_t i = 0; i < o->value.as_array.length; ++i)
            freeCObject(o->value.as_array.values[i]);
        std::free(o->value.as_array.values);
        break;
    case KvCObject_TypedData:
        std::free(o->value.as_typed_data.values);
        break;
    default:
        break;
    }
    std::free(o);
}

bool post(int64_t port, const QVariant &message)
{
    // Loaded once, so the check and the call use the same pointer even if another is stored in
    // between.
    KvPostCObjectFn fn = g_post.load();
    if (!fn)
        return false;
    KvCObject *object = toCObject(message);
    const bool accepted = fn(port, object);
    // Freed whether or not the message was accepted, so the post function must not keep pointers
    // into it after returning.
    freeCObject(object);
    return accepted;
}

bool postOk(int64_t port, const QVariant &value)
{
    // The first item tells the receiver the kind of message: 0 for a result, 1 for an error, 2 for
    // the end. A value that is itself a list stays nested as the second item.
    return post(port, QVariantList{0, value});
}

bool postError(int64_t port, const QString &code, const QString &message, const QVariant &details)
{
    return post(port, QVariantList{1, code, message, details});
}

bool postClose(int64_t port)
{
    return post(port, QVariantList{2});
}

// Consumes the list: it is freed here and must not be used again by the caller. The text is read
// by its length and needs no terminator.
QVariant takeText(wire_uint_8_list *list)
{
    if (!list)
        return QString();
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(list->ptr), list->len);
    freeRecord(list);
    return text;
}

// Keeps an absent text apart from an empty one: null gives an invalid variant, where takeText
// gives a string.
QVariant takeOptText(wire_uint_8_list *list)
{
    return list ? takeText(list) : QVariant();
}

QVariant takeBytes(wire_uint_8_list *list)
{
    if (!list)
        return QByteArray();
    QByteArray bytes(reinterpret_cast<const char *>(list->ptr), list->len);
    freeRecord(list);
    return bytes;
}

QVariant takeSessionId(wire_uint_8_list *list)
{
    // takeBytes frees the list, so it is released even when its size is wrong.
    const QByteArray bytes = takeBytes(list).toByteArray();
    // A session id is exactly 16 bytes; anything else stands for no session.
    return bytes.size() == 16 ? QUuid::fromRfc4122(bytes) : QUuid();
}

QVariant takeStringList(wire_StringList *list)
{
    if (!list)
        return QStringList();
    QStringList items;
    items.reserve(list->len);
    // Each takeText frees one entry; an entry never filled in is still null and becomes an empty
    // string.
    for (int32_t i = 0; i < list->len; ++i)
        items.append(takeText(list->ptr[i]).toString());
    freeRecord(list);
    return items;
}

QVariant takeI32List(wire_int_32_list *list)
{
    if (!list)
        return QVariant::fromValue(QList<int>());
    // The range constructor copies the integers, so the record can be freed right after.
    QList<int> ints(list->ptr, list->ptr + list->len);
    freeRecord(list);
    return QVariant::fromValue(ints);
}

} // namespace standin

extern "C" {

void store_vesk_post_cobject(KvPostCObjectFn post)
{
    g_post.store(post);
}

wire_uint_8_list *new_uint_8_list_0(int32_t len)
{
    return allocRecord<wire_uint_8_list>(len, sizeof(uint8_t));
}

wire_int_32_list *new_int_32_list_0(int32_t len)
{
    return allocRecord<wire_int_32_list>(len, sizeof(int32_t));
}

// The slots start as null pointers, to be filled with lists from new_uint_8_list_0.
wire_StringList *new_StringList_0(int32_t len)
{
    return allocRecord<wire_StringList>(len, sizeof(wire_uint_8_list *));
}

// Frees the whole tree, so neither the object nor anything inside it may be read afterwards.
void free_WireSyncReturn(WireSyncReturn value)
{
    standin::freeCObject(value);
}

const uint8_t *session_get_rgba(const char *session_id_text, int32_t display)
{
    return standin::sessionFrame(session_id_text, display);
}
}
