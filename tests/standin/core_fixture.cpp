/*
 * Copies the core's C message objects into Qt values and builds the byte buffers passed to it.
 * recordPost appends each converted message to one process-wide list under a mutex and wakes
 * takeMessages, which empties that list. Messages of all ports share the list, so a caller tells
 * them apart by port.
 */
#include "core_fixture.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace corefixture {

namespace {
std::mutex g_mutex;
std::condition_variable g_posted;
QList<Posted> g_messages;
} // namespace

QVariant fromCObject(const KvCObject *o)
{
    switch (o->type) {
    case KvCObject_Null:
        return {};
    case KvCObject_Bool:
        return o->value.as_bool;
    case KvCObject_Int64:
        return qlonglong(o->value.as_int64);
    case KvCObject_Double:
        return o->value.as_double;
    case KvCObject_String:
        return QString::fromUtf8(o->value.as_string.values, qsizetype(o->value.as_string.length));
    case KvCObject_Array: {
        QVariantList items;
        for (intptr_t i = 0; i < o->value.as_array.length; ++i)
            items.append(fromCObject(o->value.as_array.values[i]));
        return items;
    }
    case KvCObject_TypedData: {
        const auto &data = o->value.as_typed_data;
        if (data.type == KvTypedData_Uint8)
            return QByteArray(reinterpret_cast<const char *>(data.values), qsizetype(data.length));
        const auto *ints = reinterpret_cast<const int32_t *>(data.values);
        // The length counts elements, not bytes: a length of 3 copies three ints, 12 bytes.
        return QVariant::fromValue(QList<int>(ints, ints + data.length));
    }
    }
    return QStringLiteral("<bad type %1>").arg(o->type);
}

bool recordPost(int64_t port, const KvCObject *message)
{
    {
        std::lock_guard lock(g_mutex);
        // Conversion copies strings and arrays, so the stored message no longer depends on the
        // core's object.
        g_messages.append({port, fromCObject(message)});
    }
    g_posted.notify_all();
    return true;
}

QList<Posted> takeMessages(qsizetype count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(g_mutex);
    // Messages posted earlier count too; on timeout the result may hold fewer than count, even
    // none.
    g_posted.wait_for(lock, limit, [&] { return g_messages.size() >= count; });
    QList<Posted> out = g_messages;
    g_messages.clear();
    return out;
}

wire_uint_8_list *text(const QByteArray &utf8)
{
    wire_uint_8_list *list = new_uint_8_list_0(int32_t(utf8.size()));
    if (!utf8.isEmpty())
        std::memcpy(list->ptr, utf8.constData(), std::size_t(utf8.size()));
    return list;
}

wire_uint_8_list *sessionId(const QUuid &id)
{
    // Passes the UUID's 16 raw bytes, not its written form.
    return text(id.toRfc4122());
}

QVariant syncResult(WireSyncReturn record)
{
    // The value must be copied out before the record is freed.
    const QVariant value = fromCObject(record);
    free_WireSyncReturn(record);
    return value;
}

} // namespace corefixture
