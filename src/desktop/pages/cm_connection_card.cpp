#include "desktop/pages/cm_connection_card.h"

#include "desktop/widgets/tab_controller.h"
#include "models/cm_client.h"
#include "window_context.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

ConnectionCard::ConnectionCard(WindowContext &context, const Client &client, QWidget *parent)
    : QWidget(parent), m_context(context), m_key(QString::number(client.id))
{
    setObjectName(QStringLiteral("connectionCard"));
    auto *column = new QVBoxLayout(this);
    // The client's own name and ID: shown as they are, not translated.
    auto *name = new QLabel(client.name, this);
    name->setObjectName(QStringLiteral("pageTitle"));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    QFont font = name->font();
    font.setBold(true);
    name->setFont(font);
    auto *peer = new QLabel(client.peerId, this);
    peer->setObjectName(QStringLiteral("peerId"));
    peer->setAlignment(Qt::AlignCenter);
    column->addStretch();
    column->addWidget(name);
    column->addWidget(peer);
    column->addStretch();
}

bool ConnectionCard::event(QEvent *event)
{
    // Once the window's page view has taken the card in and laid it out, the card makes its
    // client the window's current one, as a selection of its tab does (adding a tab selects
    // it without telling). A card dropped for a tab that was already there never gets here.
    if (event->type() == QEvent::ParentChange && parentWidget() && !m_announced) {
        m_announced = true;
        QTimer::singleShot(0, this, [this] {
            if (DesktopTabController *controller = findTabController(m_context))
                if (controller->onSelected)
                    controller->onSelected(m_key);
        });
    }
    return QWidget::event(event);
}

ConnectionCard *buildConnectionCard(WindowContext &context, const Client &client)
{
    return new ConnectionCard(context, client);
}

} // namespace kv
