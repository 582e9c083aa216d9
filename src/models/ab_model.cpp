/*
 * Reads the core's cached text of address books or of groups, depending on the kind, and keeps it
 * for the window; AbModel adds a pull that finishes at once and a reset that clears the core's
 * cache.
 */
#include "models/ab_model.h"

#include "window_context.h"

#include "generated_bridge.h"
#include "utils/debug_log.h"

#include <QPointer>

#include <exception>

namespace kv {

CacheLoader::CacheLoader(WindowContext &context, Kind kind, QObject *parent)
    : QObject(parent), m_context(context), m_kind(kind)
{}

// A load that fails is logged and leaves the cache unloaded: a later call tries again.
QCoro::Task<> CacheLoader::loadCache()
{
    if (m_loaded)
        co_return;
    QPointer<CacheLoader> self(this);
    KalvenorImpl &bind = m_context.bind();
    // Without a token nothing is read and m_loaded stays false, so a call after signing in still
    // loads.
    if (bind.mainGetLocalOption(QStringLiteral("access_token")).isEmpty())
        co_return;
    const bool addressBook = m_kind == Kind::addressBook;
    QString cache;
    try {
        cache = addressBook ? co_await bind.mainLoadAb() : co_await bind.mainLoadGroup();
    } catch (const std::exception &e) {
        debugPrint((addressBook ? QStringLiteral("load ab cache: ")
                                : QStringLiteral("load group cache: ")) +
                   QString::fromUtf8(e.what()));
        co_return;
    }
    // The loader may be destroyed while the call waits, so members are written only after this
    // test.
    if (!self)
        co_return;
    m_cache = std::move(cache);
    m_loaded = true;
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
