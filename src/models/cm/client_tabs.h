// What the connection manager's server model asks of its window's client tabs: one tab per
// client, in the order of the client list, its page the client's card, and the selection
// among them. The connection-manager view makes them (windows/cm/cm_client_tabs.h) and
// hands them to the window's server model; a test may hand in a recording fake instead.
#pragma once

#include "models/window/window_tabs.h"

#include <QString>

#include <memory>

namespace kv {

struct Client;

class ClientTabs : public WindowTabs {
public:
    // Adds the client's tab and selects it, without telling the selection: its card is the
    // one a reload kept for that connection, else a new one. A listed key only selects its
    // tab. A card that cannot be built throws what failed, and no tab is added.
    virtual void add(const std::shared_ptr<Client> &client) = 0;
    // Takes out the tab at index with its card, and selects a neighbour.
    virtual void removeAt(int index) = 0;
    // Takes out every tab with its card; the selected index stays as it was.
    virtual void clear() = 0;
    // A reload of the whole list: keepCards takes each connection's card out of its tab
    // (and keeps the card's clock running) for add to take back after a clear;
    // dropKeptCards deletes the cards that no add took back.
    virtual void keepCards() = 0;
    virtual void dropKeptCards() = 0;
    // The key of the selected tab; empty when no tab is selected.
    virtual QString selectedKey() const = 0;
};

} // namespace kv
