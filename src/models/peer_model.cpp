/*
 * Registers two handlers for a peer list, one for the online-reply event that lists share and one
 * for the list's own load event, and turns each arrival into a signal. The event's content is
 * dropped, so a slot learns only that something arrived.
 */
#include "models/peer_model.h"

#include "models/native_model.h"
#include "window_context.h"

#include <QPointer>

namespace kv {

Peers::Peers(WindowContext &context, QString name, QString loadEvent, QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_loadEvent(std::move(loadEvent))
{
    // The QPointer turns null when the list is destroyed, so a handler that runs later emits
    // nothing.
    QPointer<Peers> self(this);
    context.platformFfi().registerEventHandler(QStringLiteral("callback_query_onlines"), m_name,
                                               [self](QJsonObject) -> QCoro::Task<> {
                                                   if (self)
                                                       emit self->onlineStatesReceived();
                                                   co_return;
                                               });
    context.platformFfi().registerEventHandler(m_loadEvent, m_name,
                                               [self](QJsonObject) -> QCoro::Task<> {
                                                   if (self)
                                                       emit self->loadEventReceived();
                                                   co_return;
                                               });
}

} // namespace kv
