/*
 * Carries out the server model's tab requests on the window's tab controller and lets client cards
 * outlive a reload of the tabs. Selection goes the other way: the controller's callback reports
 * the selected key to the server model. For a reload, keepCards comes before clear, while the tabs
 * still hold the cards; add then picks them up by client id, and dropKeptCards discards the rest.
 */
#include "windows/cm/cm_client_tabs.h"

#include "models/cm/cm_client.h"
#include "models/cm/server_model.h"
#include "models/session/model.h"
#include "models/window/window_context.h"
#include "windows/cm/cm_connection_card.h"
#include "windows/shared/tab_controller.h"

namespace kv {

CmClientTabs::CmClientTabs(WindowContext &context, ServerModel &server)
    : m_context(context), m_controller(new DesktopTabController(context, DesktopTabType::cm, this))
{
    // Weak, because the callback stays in the controller and may be called once the server model
    // is gone.
    QPointer<ServerModel> model(&server);
    m_controller->onSelected = [model](const QString &key) {
        if (model)
            model->clientSelected(key);
    };
}

int CmClientTabs::indexOf(const QString &key) const
{
    return m_controller->indexOf(key);
}

int CmClientTabs::selectedIndex() const
{
    return m_controller->state().selected;
}

void CmClientTabs::select(int index)
{
    m_controller->jumpTo(index);
}

void CmClientTabs::add(const std::shared_ptr<Client> &client)
{
    TabInfo tab;
    tab.key = QString::number(client->id);
    // A known key only selects its tab: no card is made for it.
    if (const int known = m_controller->indexOf(tab.key); known >= 0) {
        m_controller->jumpTo(known, false);
        return;
    }
    tab.label = client->name;
    tab.closable = false;
    // The card is made before the tab: a card that cannot be built adds nothing.
    if (QPointer<ConnectionCard> kept = m_kept.take(client->id)) {
        kept->setClient(client);
        tab.page = kept.data();
    } else {
        tab.page = buildConnectionCard(m_context, client);
    }
    m_controller->add(std::move(tab));
}

void CmClientTabs::removeAt(int index)
{
    m_controller->remove(index);
}

void CmClientTabs::clear()
{
    m_controller->clear();
}

void CmClientTabs::keepCards()
{
    // The map holds weak pointers: a card destroyed in the meantime reads as null in add, which
    // then builds a new one.
    for (int i = 0; i < m_controller->length(); ++i)
        if (auto *card = qobject_cast<ConnectionCard *>(m_controller->takePage(i)))
            m_kept.insert(card->client()->id, card);
}

void CmClientTabs::dropKeptCards()
{
    for (const QPointer<ConnectionCard> &card : std::as_const(m_kept))
        if (card)
            card->deleteLater();
    m_kept.clear();
}

QString CmClientTabs::selectedKey() const
{
    // The selected index may lie outside the list, for instance when there are no tabs; the key is
    // then empty.
    const DesktopTabState &state = m_controller->state();
    return state.selected >= 0 && state.selected < state.tabs.size()
               ? state.tabs[state.selected].key
               : QString();
}

CmClientTabs &cmClientTabs(WindowContext &context)
{
    if (CmClientTabs *tabs = context.registry().find<CmClientTabs>())
        return *tabs;
    // globalFfi throws until the window's global session was created, so the first call has to
    // come after that.
    ServerModel &server = context.globalFfi().serverModel();
    auto tabs = std::make_shared<CmClientTabs>(context, server);
    server.setClientTabs(tabs);
    return context.registry().put(std::move(tabs));
}

} // namespace kv
