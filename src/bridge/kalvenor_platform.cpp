/*
 * Claims a window for one binding and turns Qt values into buffers made by the core's allocators.
 * Construction records the type name in the window first and passes on the post function second;
 * destruction gives the name back. For a call, prepare looks up the symbols, then the api2wire
 * converters allocate through the given KalvenorWire and copy the data in. Text, bytes and UUIDs
 * go through bytesToWire, while the two list converters make their own size and null checks.
 */
#include "kalvenor_platform.h"

#include <cstring>
#include <limits>

KalvenorPlatform::KalvenorPlatform(kv::WindowRuntime &window, kv::SymbolTable::Lookup lookup)
    : m_window(window), m_wire(std::make_shared<KalvenorWire>(std::move(lookup)))
{
    const QString type = QString::fromLatin1(kTypeName);
    if (!m_window.addBindingType(type)) {
        throw kv::SingleInstanceError(
            QStringLiteral("the binding must be a single instance per window: %1 was already "
                           "built in this window")
                .arg(type)
                .toStdString());
    }
    try {
        m_wire->store_vesk_post_cobject(kv::WindowRuntime::postFunction());
    } catch (...) {
        // The destructor does not run when a constructor throws, so the name is released here;
        // otherwise a later attempt in this window would be refused.
        m_window.removeBindingType(type);
        throw;
    }
}

KalvenorPlatform::~KalvenorPlatform()
{
    // A refused second binding never gets here, so it cannot remove the name held by the first.
    m_window.removeBindingType(QString::fromLatin1(kTypeName));
}

void KalvenorPlatform::prepare(std::initializer_list<KalvenorWire::Symbol> symbols, bool sync)
{
    try {
        if (sync)
            m_wire->resolve(KalvenorWire::Symbol::free_WireSyncReturn);
        for (KalvenorWire::Symbol symbol : symbols)
            m_wire->resolve(symbol);
    } catch (const kv::BindingError &e) {
        if (!sync)
            throw;
        throw kv::brokenCall(e.message(), kv::currentStackTrace());
    }
}

wire_uint_8_list *KalvenorPlatform::bytesToWire(KalvenorWire &wire, const char *data,
                                                qsizetype size)
{
    // The allocator takes an int32_t, so a size of 2147483648 must be stopped before the narrowing
    // cast.
    if (size > std::numeric_limits<int32_t>::max())
        throw kv::brokenCall(QStringLiteral("an argument of %1 bytes is too large").arg(size));
    wire_uint_8_list *list = wire.new_uint_8_list_0(int32_t(size));
    // A null ptr is accepted for size 0, because nothing is copied then.
    if (!list || (size > 0 && !list->ptr))
        throw kv::brokenCall(QStringLiteral("new_uint_8_list_0 gave no buffer"));
    if (size > 0)
        std::memcpy(list->ptr, data, std::size_t(size));
    return list;
}

wire_uint_8_list *KalvenorPlatform::api2wire_String(KalvenorWire &wire, const QString &raw)
{
    // The size limit counts UTF-8 bytes, not QString units: "é" is one unit but two bytes.
    const QByteArray utf8 = raw.toUtf8();
    return bytesToWire(wire, utf8.constData(), utf8.size());
}

wire_uint_8_list *KalvenorPlatform::api2wire_opt_String(KalvenorWire &wire,
                                                        const std::optional<QString> &raw)
{
    // An empty string that is present still gets a list of length 0, which keeps it distinct from
    // an absent one.
    return raw ? api2wire_String(wire, *raw) : nullptr;
}

wire_uint_8_list *KalvenorPlatform::api2wire_uint_8_list(KalvenorWire &wire, const QByteArray &raw)
{
    return bytesToWire(wire, raw.constData(), raw.size());
}

wire_uint_8_list *KalvenorPlatform::api2wire_Uuid(KalvenorWire &wire, const QUuid &raw)
{
    const QByteArray bytes = raw.toRfc4122(); // always 16 bytes
    return bytesToWire(wire, bytes.constData(), bytes.size());
}

wire_StringList *KalvenorPlatform::api2wire_StringList(KalvenorWire &wire, const QStringList &raw)
{
    if (raw.size() > std::numeric_limits<int32_t>::max())
        throw kv::brokenCall(QStringLiteral("a text list of %1 items is too long").arg(raw.size()));
    wire_StringList *list = wire.new_StringList_0(int32_t(raw.size()));
    if (!list || (!raw.isEmpty() && !list->ptr))
        throw kv::brokenCall(QStringLiteral("new_StringList_0 gave no buffer"));
    // Each text gets its own buffer, so three items take four allocations: the list and three byte
    // lists.
    for (qsizetype i = 0; i < raw.size(); ++i)
        list->ptr[i] = api2wire_String(wire, raw[i]);
    return list;
}

wire_int_32_list *KalvenorPlatform::api2wire_int_32_list(KalvenorWire &wire, const QList<int> &raw)
{
    if (raw.size() > std::numeric_limits<int32_t>::max())
        throw kv::brokenCall(QStringLiteral("an i32 list of %1 items is too long").arg(raw.size()));
    wire_int_32_list *list = wire.new_int_32_list_0(int32_t(raw.size()));
    if (!list || (!raw.isEmpty() && !list->ptr))
        throw kv::brokenCall(QStringLiteral("new_int_32_list_0 gave no buffer"));
    // The bulk copy relies on int having the size of int32_t; three items copy 12 bytes.
    if (!raw.isEmpty())
        std::memcpy(list->ptr, raw.constData(), std::size_t(raw.size()) * sizeof(int32_t));
    return list;
}
