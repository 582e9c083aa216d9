// Any operation of the bridge by its id, with its arguments as values in table order
// (text: QString, text?: QString or null, bytes: QByteArray, session id: QUuid, text list:
// QStringList, i32 list: QList<int>, bool, the integer kinds as numbers). The result comes
// back as a value of the kind the bridge's method answers: QString, QStringList, bool,
// int, qlonglong, qulonglong, double, QList<int>, or null for none and for nothing. A
// stream is listened to, a later call's answer awaited (the stand-in answers in call
// order) and cancelled; its result is the number of items delivered by then.
// The body is generated from the operation table (bridge_invoke.cpp).
#pragma once

#include "generated_bridge.h"

#include <QVariant>

#include <memory>
#include <optional>

namespace kvtest {

QCoro::Task<QVariant> invokeOperation(KalvenorImpl &bind, kv::ops::Op op, QVariantList args);

inline QVariant toVariant(const QString &v)
{
    return v;
}
inline QVariant toVariant(const QStringList &v)
{
    return v;
}
inline QVariant toVariant(bool v)
{
    return v;
}
inline QVariant toVariant(int32_t v)
{
    return v;
}
inline QVariant toVariant(qint64 v)
{
    return qlonglong(v);
}
inline QVariant toVariant(uint64_t v)
{
    return qulonglong(v);
}
inline QVariant toVariant(double v)
{
    return v;
}
inline QVariant toVariant(const QList<int> &v)
{
    return QVariant::fromValue(v);
}
template <typename T> QVariant toVariant(const std::optional<T> &v)
{
    return v ? toVariant(*v) : QVariant();
}

// A text? argument: null stays absent.
inline std::optional<QString> optionalText(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}

template <typename T> QCoro::Task<QVariant> listenOnce(KalvenorImpl &bind, kv::Stream<T> stream)
{
    auto items = std::make_shared<int>(0);
    stream.listen(nullptr, [items](T) { ++*items; });
    co_await bind.mainGetOption(QStringLiteral("kv-invoke-after-stream"));
    stream.cancel();
    co_return *items;
}

} // namespace kvtest
