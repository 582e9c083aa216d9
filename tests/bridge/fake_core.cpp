/*
 * Stands in for the native library by giving out real C function pointers under the library's
 * symbol names. A FakeCore puts itself in one global pointer, since the C functions carry no
 * context of their own and find their core through it. Argument buffers start in allocate, stay in
 * the live set until a call's take copies and frees them, and otherwise go with the destructor.
 * Synchronous calls return a record built from syncRecord, which must come back through
 * freeSyncRecord. Port calls are only recorded; a test answers them later with post, which needs
 * the post function stored first.
 */
#include "fake_core.h"

#include <QList>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace fakecore {

namespace {

// Set by the constructor and cleared by the destructor. The exported functions use it without a
// null check, so a core must be alive whenever one is called.
FakeCore *g_current = nullptr;

// Both blocks are zeroed, so the entries of a fresh text list are null until filled in. A length
// of 0 still gets room for one element, which keeps ptr a real allocation while len stays 0.
template <typename T> T *newRecord(int32_t len, std::size_t elementSize)
{
    auto *record = static_cast<T *>(std::calloc(1, sizeof(T)));
    record->ptr = static_cast<decltype(record->ptr)>(
        std::calloc(len > 0 ? std::size_t(len) : 1, elementSize));
    record->len = len;
    return record;
}

// Frees the element array and the record only. The entries of a text list are not followed, so
// they must be freed separately.
template <typename T> void freeRecord(T *record)
{
    std::free(record->ptr);
    std::free(record);
}

// The overload is picked by the native parameter type. The three pointer overloads consume their
// buffer through take, so each argument may be converted only once; the scalar ones leave the core
// alone.
QVariant argValue(FakeCore &core, wire_uint_8_list *v)
{
    return core.take(v);
}
QVariant argValue(FakeCore &core, wire_int_32_list *v)
{
    return core.take(v);
}
QVariant argValue(FakeCore &core, wire_StringList *v)
{
    return core.take(v);
}
QVariant argValue(FakeCore &, bool v)
{
    return v;
}
QVariant argValue(FakeCore &, int32_t v)
{
    return int(v);
}
QVariant argValue(FakeCore &, uint32_t v)
{
    return uint(v);
}
QVariant argValue(FakeCore &, uint64_t v)
{
    return qulonglong(v);
}

// The exported function of a symbol of the table, for any native signature.
template <KalvenorWire::Symbol S, typename Fn> struct Export;

// Matching R (*)(A...) recovers the return and parameter types from the declared signature, so fn
// can be called through exactly that type. S makes a separate fn for each symbol, which is how a
// call knows its own name even when two symbols share a signature.
template <KalvenorWire::Symbol S, typename R, typename... A> struct Export<S, R (*)(A...)> {
    static R fn(A... args)
    {
        FakeCore &core = *FakeCore::current();
        Call call;
        call.symbol = QString::fromLatin1(KalvenorWire::kSymbolNames[std::size_t(S)]);
        if constexpr (std::is_same_v<R, void>) {
            // Asynchronous and stream symbols take the port first.
            recordWithPort(core, call, args...);
        } else {
            (call.args.append(argValue(core, args)), ...);
            core.calls.append(call);
            return core.makeSyncRecord();
        }
    }
    // The separate port parameter splits the first argument from the rest: fn(7, text, true)
    // records port 7 and the args {bytes, true}.
    template <typename... Rest>
    static void recordWithPort(FakeCore &core, Call &call, int64_t port, Rest... rest)
    {
        call.port = port;
        (call.args.append(argValue(core, rest)), ...);
        core.calls.append(call);
    }
};

// One name serves as the lookup key, the Symbol enumerator and the declared function, so a symbol
// can be listed only if all three exist under the same spelling. The declaration is used just for
// its type, inside decltype.
#define KV_FAKE_EXPORT(name)                                                                       \
    {                                                                                              \
        QStringLiteral(#name),                                                                     \
            reinterpret_cast<void *>(&Export<KalvenorWire::Symbol::name, decltype(&::name)>::fn)   \
    }

// The operation symbols the fake core exports.
const QList<QPair<QString, void *>> &operationExports()
{
    // Built once and shared by successive cores, as the addresses do not depend on a core. A
    // symbol missing here is looked up as null.
    static const QList<QPair<QString, void *>> exports = {
        KV_FAKE_EXPORT(wire_start_global_event_stream),
        KV_FAKE_EXPORT(wire_session_start),
        KV_FAKE_EXPORT(wire_session_start_with_displays),
        KV_FAKE_EXPORT(wire_main_get_option),
        KV_FAKE_EXPORT(wire_main_get_option_sync),
        KV_FAKE_EXPORT(wire_session_get_option),
        KV_FAKE_EXPORT(wire_main_get_fav),
        KV_FAKE_EXPORT(wire_main_store_fav),
        KV_FAKE_EXPORT(wire_main_verify2fa),
        KV_FAKE_EXPORT(wire_main_has_valid_2fa_sync),
        KV_FAKE_EXPORT(wire_session_get_remember),
        KV_FAKE_EXPORT(wire_session_get_trackpad_speed),
        KV_FAKE_EXPORT(wire_cm_get_clients_length),
        KV_FAKE_EXPORT(wire_cm_get_click_time),
        KV_FAKE_EXPORT(wire_session_get_custom_image_quality),
        KV_FAKE_EXPORT(wire_cm_init),
        KV_FAKE_EXPORT(wire_main_http_request),
        KV_FAKE_EXPORT(wire_plugin_event),
        KV_FAKE_EXPORT(wire_session_switch_display),
        KV_FAKE_EXPORT(wire_session_open_terminal),
        KV_FAKE_EXPORT(wire_main_test_wallpaper),
        KV_FAKE_EXPORT(wire_cm_check_clients_length),
        KV_FAKE_EXPORT(wire_version_to_number),
        KV_FAKE_EXPORT(wire_get_double_click_time),
        KV_FAKE_EXPORT(wire_main_max_encrypt_len),
        KV_FAKE_EXPORT(wire_session_get_conn_token),
        KV_FAKE_EXPORT(wire_main_get_local_option),
        KV_FAKE_EXPORT(wire_main_set_local_option),
    };
    return exports;
}

extern "C" {

void fakeStorePost(KvPostCObjectFn post)
{
    FakeCore *core = FakeCore::current();
    core->postFunction = post;
    ++core->postFunctionStores;
}

wire_uint_8_list *fakeNewUint8List(int32_t len)
{
    // allocate picks the record type by this text, so it has to match the cast.
    return static_cast<wire_uint_8_list *>(FakeCore::current()->allocate("new_uint_8_list_0", len));
}

wire_int_32_list *fakeNewInt32List(int32_t len)
{
    return static_cast<wire_int_32_list *>(FakeCore::current()->allocate("new_int_32_list_0", len));
}

wire_StringList *fakeNewStringList(int32_t len)
{
    return static_cast<wire_StringList *>(FakeCore::current()->allocate("new_StringList_0", len));
}

void fakeFreeWireSyncReturn(WireSyncReturn record)
{
    FakeCore::current()->freeSyncRecord(record);
}
}

KvCObject *newObject(KvCObjectType type)
{
    auto *o = static_cast<KvCObject *>(std::calloc(1, sizeof(KvCObject)));
    o->type = type;
    return o;
}

} // namespace

KvCObject *makeObject(const QVariant &value)
{
    // Only an invalid or nullptr value becomes a null object. A null QString is still a valid
    // QVariant and comes out as a string of length 0.
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
        return newObject(KvCObject_Null);
    switch (value.typeId()) {
    case QMetaType::Bool: {
        KvCObject *o = newObject(KvCObject_Bool);
        o->value.as_bool = value.toBool();
        return o;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        KvCObject *o = newObject(KvCObject_Int64);
        o->value.as_int64 = value.toLongLong();
        return o;
    }
    case QMetaType::Double: {
        KvCObject *o = newObject(KvCObject_Double);
        o->value.as_double = value.toDouble();
        return o;
    }
    case QMetaType::QString: {
        KvCObject *o = newObject(KvCObject_String);
        const QByteArray utf8 = value.toString().toUtf8();
        // The length counts UTF-8 bytes, not characters: "é" gives 2. The extra zeroed byte below
        // ends the text and is not counted.
        o->value.as_string.length = intptr_t(utf8.size());
        o->value.as_string.values =
            static_cast<char *>(std::calloc(std::size_t(utf8.size()) + 1, 1));
        std::memcpy(o->value.as_string.values, utf8.constData(), std::size_t(utf8.size()));
        return o;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        KvCObject *o = newObject(KvCObject_TypedData);
        o->value.as_typed_data.type = KvTypedData_Uint8;
        o->value.as_typed_data.length = bytes.size();
        o->value.as_typed_data.values =
            static_cast<uint8_t *>(std::malloc(std::size_t(bytes.size()) + 1));
        std::memcpy(o->value.as_typed_data.values, bytes.constData(), std::size_t(bytes.size()));
        return o;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        // A QStringList converts to a list of QString variants, so both list kinds are built by
        // the same recursion, and lists may be nested.
        const QVariantList items = value.toList();
        KvCObject *o = newObject(KvCObject_Array);
        o->value.as_array.length = items.size();
        o->value.as_array.values = static_cast<KvCObject **>(
            std::calloc(std::size_t(items.size()) + 1, sizeof(KvCObject *)));
        for (qsizetype i = 0; i < items.size(); ++i)
            o->value.as_array.values[i] = makeObject(items[i]);
        return o;
    }
    default:
        break;
    }
    // QList<int> has no constant in QMetaType; its id is known only at run time, so it can't be a
    // case label above.
    if (value.typeId() == QMetaType::fromType<QList<int>>().id()) {
        const auto ints = value.value<QList<int>>();
        KvCObject *o = newObject(KvCObject_TypedData);
        o->value.as_typed_data.type = KvTypedData_Int32;
        // Counts elements, not bytes: three ints give length 3 over 12 bytes of data.
        o->value.as_typed_data.length = ints.size();
        o->value.as_typed_data.values =
            static_cast<uint8_t *>(std::malloc(std::size_t(ints.size()) * 4 + 1));
        std::memcpy(o->value.as_typed_data.values, ints.constData(), std::size_t(ints.size()) * 4);
        return o;
    }
    qFatal("makeObject: unsupported value type %s", value.typeName());
}

// Mirrors makeObject: what an object points to goes first, array items recursively, then the
// object itself.
void freeObject(KvCObject *o)
{
    if (!o)
        return;
    if (o->type == KvCObject_String)
        std::free(o->value.as_string.values);
    if (o->type == KvCObject_Array) {
        for (intptr_t i = 0; i < o->value.as_array.length; ++i)
            freeObject(o->value.as_array.values[i]);
        std::free(o->value.as_array.values);
    }
    if (o->type == KvCObject_TypedData)
        std::free(o->value.as_typed_data.values);
    std::free(o);
}

FakeCore::FakeCore()
{
    Q_ASSERT(!g_current);
    g_current = this;
    m_symbols.insert(QStringLiteral("store_vesk_post_cobject"),
                     reinterpret_cast<void *>(&fakeStorePost));
    m_symbols.insert(QStringLiteral("new_uint_8_list_0"),
                     reinterpret_cast<void *>(&fakeNewUint8List));
    m_symbols.insert(QStringLiteral("new_int_32_list_0"),
                     reinterpret_cast<void *>(&fakeNewInt32List));
    m_symbols.insert(QStringLiteral("new_StringList_0"),
                     reinterpret_cast<void *>(&fakeNewStringList));
    m_symbols.insert(QStringLiteral("free_WireSyncReturn"),
                     reinterpret_cast<void *>(&fakeFreeWireSyncReturn));
    for (const auto &[name, address] : operationExports())
        m_symbols.insert(name, address);
}

FakeCore::~FakeCore()
{
    // Buffers that no call took over (a stream never listened to, a call that failed).
    // Entries of a text list are live buffers of their own.
    for (auto it = m_liveBuffers.cbegin(); it != m_liveBuffers.cend(); ++it) {
        // The kinds are those allocate stored: 0 for bytes, 1 for i32, anything else a text list.
        // The key is a void pointer, so the kind is needed to find the record's ptr again.
        if (it.value() == 0)
            freeRecord(static_cast<wire_uint_8_list *>(it.key()));
        else if (it.value() == 1)
            freeRecord(static_cast<wire_int_32_list *>(it.key()));
        else
            freeRecord(static_cast<wire_StringList *>(it.key()));
    }
    for (KvCObject *record : std::as_const(m_records))
        freeObject(record);
    g_current = nullptr;
}

FakeCore *FakeCore::current()
{
    return g_current;
}

// The function holds a pointer to this core and must not be called after the core is gone. Lookups
// of hidden and unknown names are counted too. Hiding affects later lookups only; an address
// already handed out keeps working.
kv::SymbolTable::Lookup FakeCore::lookup()
{
    return [this](const char *name) -> void * {
        const QString symbol = QString::fromLatin1(name);
        ++m_lookups[symbol];
        if (m_hidden.contains(symbol))
            return nullptr;
        return m_symbols.value(symbol);
    };
}

QList<Call> FakeCore::callsOf(const QString &symbol) const
{
    QList<Call> out;
    for (const Call &call : calls) {
        if (call.symbol == symbol)
            out.append(call);
    }
    return out;
}

int64_t FakeCore::lastPort(const QString &symbol) const
{
    const QList<Call> all = callsOf(symbol);
    return all.isEmpty() ? 0 : all.last().port;
}

// Answers false when no post function has been stored. The object lives only for the duration of
// the call, so the receiver has to copy what it keeps.
bool FakeCore::post(int64_t port, const QVariant &message)
{
    if (!postFunction)
        return false;
    KvCObject *object = makeObject(message);
    const bool accepted = postFunction(port, object);
    freeObject(object);
    return accepted;
}

void *FakeCore::allocate(const char *allocator, int32_t len)
{
    allocations.append({QString::fromLatin1(allocator), len});
    void *record;
    int kind;
    if (std::strcmp(allocator, "new_uint_8_list_0") == 0) {
        record = newRecord<wire_uint_8_list>(len, 1);
        kind = 0;
    } else if (std::strcmp(allocator, "new_int_32_list_0") == 0) {
        record = newRecord<wire_int_32_list>(len, 4);
        kind = 1;
    } else {
        record = newRecord<wire_StringList>(len, sizeof(wire_uint_8_list *));
        kind = 2;
    }
    // From here the buffer counts as live until take removes it, so liveBuffers shows what no call
    // consumed.
    m_liveBuffers.insert(record, kind);
    return record;
}

QVariant FakeCore::take(wire_uint_8_list *list)
{
    if (!list)
        return {};
    // Copies the bytes, since the record is freed before returning.
    QByteArray bytes(reinterpret_cast<const char *>(list->ptr), list->len);
    if (bytes.isNull())
        bytes = QByteArray(""); // empty, not null
    m_liveBuffers.remove(list);
    freeRecord(list);
    return bytes;
}

QVariant FakeCore::take(wire_int_32_list *list)
{
    if (!list)
        return {};
    QList<int> ints(list->ptr, list->ptr + list->len);
    m_liveBuffers.remove(list);
    freeRecord(list);
    return QVariant::fromValue(ints);
}

QVariant FakeCore::take(wire_StringList *list)
{
    if (!list)
        return {};
    QVariantList items;
    // Each entry is a live buffer of its own and is taken first: a list of two texts lowers the
    // live count by three. A null entry becomes a null QVariant.
    for (int32_t i = 0; i < list->len; ++i)
        items.append(take(list->ptr[i]));
    m_liveBuffers.remove(list);
    freeRecord(list);
    return items;
}

// syncRecord is kept, so repeated calls get equal but separate records, each to be freed once. A
// null answer is not counted as made.
WireSyncReturn FakeCore::makeSyncRecord()
{
    if (!syncRecord.isValid())
        return nullptr;
    KvCObject *record = makeObject(syncRecord);
    m_records.insert(record);
    ++syncRecordsMade;
    return record;
}

void FakeCore::freeSyncRecord(WireSyncReturn record)
{
    // A record leaves the set on its first free, so a second free touches no memory: freeing one
    // record twice leaves syncRecordsFreed at 1 and badFrees at 1. A null record also counts as a
    // bad free.
    if (!m_records.remove(record)) {
        ++badFrees;
        return;
    }
    ++syncRecordsFreed;
    freeObject(record);
}

} // namespace fakecore
