// The connection manager's client tabs: the window's tab controller of the connection-manager
// kind with one tab per client, its page the client's card (cm_connection_card.h). The server
// model asks for them through models/client_tabs.h; the window's tab bar draws the
// controller. They live in the window's shared registry and are handed to the window's
// server model when first asked for.
#pragma once

#include "models/cm/client_tabs.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>

namespace kv {

class ConnectionCard;
class DesktopTabController;
class ServerModel;
class WindowContext;

class CmClientTabs : public QObject, public ClientTabs {
    Q_OBJECT

public:
    // A selected tab is told to the server model.
    CmClientTabs(WindowContext &context, ServerModel &server);

    DesktopTabController &controller() const { return *m_controller; }

    bool present() const override { return true; }
    int indexOf(const QString &key) const override;
    int selectedIndex() const override;
    void select(int index) override;

    void add(const std::shared_ptr<Client> &client) override;
    void removeAt(int index) override;
    void clear() override;
    void keepCards() override;
    void dropKeptCards() override;
    QString selectedKey() const override;

private:
    WindowContext &m_context;
    DesktopTabController *m_controller;
    QHash<int, QPointer<ConnectionCard>> m_kept;
};

// The window's client tabs: made on the first call, kept in the window's shared registry and
// handed to the server model of the window's global session.
CmClientTabs &cmClientTabs(WindowContext &context);

} // namespace kv
