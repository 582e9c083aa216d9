#include "models/ab_model.h"

#include "window_context.h"

#include "generated_bridge.h"

#include <QPointer>

namespace kv {

CacheLoader::CacheLoader(WindowContext &context, Kind kind, QObject *parent)
    : QObject(parent), m_context(context), m_kind(kind)
{}

QCoro::Task<> CacheLoader::loadCache()
{
    if (m_loaded)
        co_return;
    m_loaded = true;
    QPointer<CacheLoader> self(this);
    KalvenorImpl &bind = m_context.bind();
    if (bind.mainGetLocalOption(QStringLiteral("access_token")).isEmpty())
        co_return;
    QString cache =
        m_kind == Kind::addressBook ? co_await bind.mainLoadAb() : co_await bind.mainLoadGroup();
    if (self)
        m_cache = std::move(cache);
}

QCoro::Task<> AbModel::pullAb(ForcePullAb force)
{
    Q_UNUSED(force);
    co_return;
}

QCoro::Task<> AbModel::reset()
{
    co_await m_context.bind().mainClearAb();
}

} // namespace kv
