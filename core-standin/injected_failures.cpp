#include "injected_failures.h"

#include "scenario.h"

#include <QJsonObject>

#include <map>
#include <mutex>

namespace standin {

using kv::ops::Op;
using kv::ops::Type;

namespace {

// Constants of literal data only: nothing to destroy at exit while the worker still runs.
constexpr QLatin1String kNone("none");

bool knownMode(const QString &mode)
{
    return mode == QLatin1String("error") || mode == QLatin1String("flag_false") ||
           mode == QLatin1String("wrong_kind") || mode == kNone;
}

struct Failures {
    std::mutex mutex;
    std::map<Op, QString> injected;
};

Failures &failures()
{
    static Failures *f = new Failures;
    return *f;
}

// A value that the operation's result conversion refuses.
QVariant wrongKind(Type type)
{
    if (type == Type::Text || type == Type::OptText)
        return qlonglong(42);
    return QStringLiteral("wrong kind");
}

} // namespace

std::optional<Outcome> injectedFailure(const Call &call)
{
    QString mode;
    {
        Failures &f = failures();
        std::lock_guard lock(f.mutex);
        auto it = f.injected.find(call.id);
        if (it != f.injected.end())
            mode = it->second;
    }
    if (mode.isEmpty()) {
        const QJsonObject scenarioFailures =
            scenario().value(QStringLiteral("failures")).toObject();
        mode = scenarioFailures.value(QString::fromLatin1(call.op.name)).toString();
    }
    if (mode.isEmpty() || mode == kNone)
        return std::nullopt;
    if (mode == QLatin1String("wrong_kind"))
        return Outcome::ok(wrongKind(call.op.result));
    // "error", "flag_false" and any unknown word of a scenario fail the call.
    return Outcome::error(
        QStringLiteral("injected"),
        QStringLiteral("injected failure of %1").arg(QString::fromLatin1(call.op.name)));
}

bool injectFailure(Op op, const QString &mode)
{
    if (!knownMode(mode))
        return false;
    Failures &f = failures();
    std::lock_guard lock(f.mutex);
    f.injected[op] = mode;
    return true;
}

void clearFailures()
{
    Failures &f = failures();
    std::lock_guard lock(f.mutex);
    f.injected.clear();
}

} // namespace standin
