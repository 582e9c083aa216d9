// Calls the core through its C interface, as the window layer does: argument buffers
// from the core's allocators, and a post function that records what the core posts.
#pragma once

#include "kalvenor_core.h"

#include <QByteArray>
#include <QList>
#include <QUuid>
#include <QVariant>

#include <chrono>

namespace corefixture {

// A message object as a value: null, bool, qlonglong, double, QString, QVariantList,
// QByteArray (uint8 data) or QList<int> (int32 data).
QVariant fromCObject(const KvCObject *object);

struct Posted {
    int64_t port;
    QVariant message;
};

// The post function to hand to store_vesk_post_cobject; records every message.
bool recordPost(int64_t port, const KvCObject *message);

// Waits (up to the limit) until at least count messages were posted; takes them all.
QList<Posted> takeMessages(qsizetype count,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

wire_uint_8_list *text(const QByteArray &utf8);
wire_uint_8_list *sessionId(const QUuid &id);

// The value of a synchronous call's record, which is freed.
QVariant syncResult(WireSyncReturn record);

} // namespace corefixture
