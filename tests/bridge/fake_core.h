// A fake core behind the bridge's lookup function: it exports the symbols a test gives it,
// records every call with its arguments (taking the argument buffers over and freeing
// them, as a core does), answers synchronous calls with a record the test chooses, counts
// what it frees, and posts messages through the post function the bridge handed it.
#pragma once

#include "generated_wire.h"
#include "kalvenor_core.h"
#include "symbol_table.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace fakecore {

struct Call {
    QString symbol;
    int64_t port = 0; // 0 for a synchronous call
    // Buffers as values: a text or bytes record → QByteArray (null QVariant for a null
    // pointer), an i32 list → QList<int>, a text list → QVariantList of QByteArray; scalars
    // as they came (bool, int, uint, qulonglong).
    QVariantList args;
};

struct Allocation {
    QString allocator; // "new_uint_8_list_0" ...
    int32_t len;
};

// A message object built from a value: null, bool, integers, double, QString, QVariantList,
// QByteArray (uint8 data) and QList<int> (int32 data). Freed with freeObject.
KvCObject *makeObject(const QVariant &value);
void freeObject(KvCObject *object);

class FakeCore {
public:
    FakeCore();  // becomes the current fake core (one at a time)
    ~FakeCore(); // frees every buffer and record still held

    // The lookup function to build the bridge with.
    kv::SymbolTable::Lookup lookup();
    // Stops (or starts again) exporting a symbol.
    void hide(const QString &symbol) { m_hidden.insert(symbol); }
    void unhide(const QString &symbol) { m_hidden.remove(symbol); }
    int lookups(const QString &symbol) const { return m_lookups.value(symbol); }

    // What the core saw.
    QList<Call> calls;
    QList<Allocation> allocations;
    QList<Call> callsOf(const QString &symbol) const;
    KvPostCObjectFn postFunction = nullptr;
    int postFunctionStores = 0;

    // The record that the next synchronous calls return (a QVariantList {value, flag}, or
    // any other value to build a malformed record); an invalid QVariant returns null.
    QVariant syncRecord = QVariantList{QVariant(), true};
    int syncRecordsMade = 0;
    int syncRecordsFreed = 0;
    int badFrees = 0; // frees of something that is no record of ours, or freed twice
    // Buffers allocated and not taken over by a call: what a failed call left behind.
    qsizetype liveBuffers() const { return m_liveBuffers.size(); }

    // Posts a message to a port through the stored post function; its answer.
    bool post(int64_t port, const QVariant &message);
    // The port of the last call of a symbol (0 when there is none).
    int64_t lastPort(const QString &symbol) const;

    // Used by the exported functions.
    static FakeCore *current();
    void *allocate(const char *allocator, int32_t len);
    QVariant take(wire_uint_8_list *list);
    QVariant take(wire_int_32_list *list);
    QVariant take(wire_StringList *list);
    WireSyncReturn makeSyncRecord();
    void freeSyncRecord(WireSyncReturn record);

private:
    QHash<QString, void *> m_symbols;
    QSet<QString> m_hidden;
    QHash<QString, int> m_lookups;
    QHash<void *, int> m_liveBuffers; // allocated, not yet taken over by a call: kind
    QSet<KvCObject *> m_records;      // synchronous records not yet freed
};

} // namespace fakecore
