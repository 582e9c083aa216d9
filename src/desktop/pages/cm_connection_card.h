// The page of a client's tab in the connection-manager window. For now a titled page: the
// client's name as its title and the peer ID below it.
#pragma once

#include <QWidget>

namespace kv {

struct Client;
class WindowContext;

class ConnectionCard : public QWidget {
    Q_OBJECT

public:
    ConnectionCard(WindowContext &context, const Client &client, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;

private:
    WindowContext &m_context;
    QString m_key;
    bool m_announced = false;
};

// The page for a new client tab; the tab controller owns it.
ConnectionCard *buildConnectionCard(WindowContext &context, const Client &client);

} // namespace kv
