/*
 * Mirrors the model's client tabs in a tab bar and a stack of pages, where one index stands for
 * the same client in all three. Added, removed, reset and selection signals carry changes from the
 * model to the widgets, while a tab picked in the bar goes back through jumpTo. The shared
 * m_syncing flag marks the first direction, so that the bar's own currentChanged is not returned
 * to the model as a user's choice.
 */
#include "desktop/pages/cm_client_pages.h"

#include "common/theme.h"
#include "models/cm_client.h"
#include "models/cm_file_model.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "window_context.h"

#include <QLabel>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace kv {

CmClientPages::CmClientPages(WindowContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_tabs(context.globalFfi().serverModel().tabs()),
      m_bar(new QTabBar(this)), m_pages(new QStackedWidget(this))
{
    // The window itself is transparent: the pages draw the theme's background.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, context.theme().data().pageBackground);
    setPalette(palette);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_bar->setExpanding(false);
    m_bar->setElideMode(Qt::ElideRight);
    m_bar->setDocumentMode(true);
    layout->addWidget(m_bar);
    layout->addWidget(m_pages, 1);

    connect(&m_tabs, &CmClientTabs::added, this, [this](int index) {
        // Inserting into an empty bar makes the new tab current and emits currentChanged, which
        // the guard keeps from reaching jumpTo.
        const QScopedValueRollback guard(m_syncing, true);
        m_bar->insertTab(index, m_tabs.tabs().at(index).label);
        m_pages->insertWidget(index, pageFor(index));
    });
    connect(&m_tabs, &CmClientTabs::removed, this, [this](int index, const QString &) {
        const QScopedValueRollback guard(m_syncing, true);
        m_bar->removeTab(index);
        if (QWidget *page = m_pages->widget(index)) {
            // removeWidget only takes the page out of the stack and leaves it a child, so it must
            // be deleted separately.
            m_pages->removeWidget(page);
            page->deleteLater();
        }
    });
    connect(&m_tabs, &CmClientTabs::reset, this, &CmClientPages::rebuild);
    connect(&m_tabs, &CmClientTabs::selectionChanged, this, [this](int index) {
        {
            const QScopedValueRollback guard(m_syncing, true);
            m_bar->setCurrentIndex(index);
            m_pages->setCurrentIndex(index);
        }
        // The selected client's file log is the one the side page shows.
        bool ok = false;
        // A key that is not a number leaves the file log on its previous client.
        const int id = m_tabs.selectedKey().toInt(&ok);
        if (ok)
            m_context.globalFfi().cmFileModel().updateCurrentClientId(id);
    });
    connect(m_bar, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_syncing)
            m_tabs.jumpTo(index);
    });
    // Tabs that were there before the connections above sent no signal to this widget.
    rebuild();
}

QWidget *CmClientPages::pageFor(int index)
{
    const CmClientTabs::Tab &tab = m_tabs.tabs().at(index);
    // May be null; the page then shows the tab's label without a peer ID.
    const std::shared_ptr<Client> client =
        m_context.globalFfi().serverModel().client(tab.key.toInt());
    auto *page = new QWidget(m_pages);
    auto *column = new QVBoxLayout(page);
    auto *name = new QLabel(tab.label, page);
    name->setAlignment(Qt::AlignCenter);
    QFont font = name->font();
    font.setBold(true);
    name->setFont(font);
    column->addStretch();
    column->addWidget(name);
    if (client) {
        auto *peer = new QLabel(client->peerId, page);
        peer->setAlignment(Qt::AlignCenter);
        column->addWidget(peer);
    }
    column->addStretch();
    return page;
}

void CmClientPages::rebuild()
{
    const QScopedValueRollback guard(m_syncing, true);
    while (m_bar->count() > 0)
        m_bar->removeTab(0);
    while (QWidget *page = m_pages->widget(0)) {
        m_pages->removeWidget(page);
        page->deleteLater();
    }
    for (int i = 0; i < m_tabs.tabs().size(); ++i) {
        m_bar->addTab(m_tabs.tabs().at(i).label);
        m_pages->addWidget(pageFor(i));
    }
    // Selected last, once the indexes exist: with three tabs and 2 selected, filling the empty bar
    // leaves it at 0.
    m_bar->setCurrentIndex(m_tabs.selected());
    m_pages->setCurrentIndex(m_tabs.selected());
}

} // namespace kv
