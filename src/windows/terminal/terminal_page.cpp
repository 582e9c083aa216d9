/*
 * Builds one terminal tab and takes it down again in a fixed order. The constructor gets the
 * peer's FFI first, because the model is made on it, the registration needs the model, and the
 * view shows the model's terminal. Selecting the tab and opening the terminal or showing a waiting
 * overlay are put off to afterFirstFrame, which runs from the event loop. The destructor undoes
 * the chain backwards: view, registration, model, connection.
 */
#include "windows/terminal/terminal_page.h"

#include "models/session/model.h"
#include "models/terminal/terminal_connection_manager.h"
#include "models/terminal/terminal_model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/shared/tab_controller.h"
#include "windows/terminal/terminal_view.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

namespace {

// The page's background in the theme's page colour, under the terminal view.
class PageBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), themeOf(this).pageBackground);
    }
};

} // namespace

TerminalPage::TerminalPage(WindowContext &context, DesktopTabController &tabController,
                           Params params, QWidget *parent)
    : QWidget(parent), m_context(context), m_tabController(&tabController),
      m_params(std::move(params))
{
    setObjectName(QStringLiteral("terminalPage"));
    TerminalConnectionManager &connections = TerminalConnectionManager::of(context);
    FFI &ffi = connections.getConnection(m_params.id, m_params.password, m_params.isSharedPassword,
                                         m_params.forceRelay, m_params.connToken);
    m_ffi = &ffi;
    m_model = std::make_unique<TerminalModel>(ffi, m_params.terminalId);
    debugPrint(QStringLiteral("[TerminalPage] Terminal model created for terminal ") +
               QString::number(m_params.terminalId));
    // The connection's table holds a bare pointer while m_model keeps the ownership, so the entry
    // must be gone before the model is.
    ffi.registerTerminalModel(m_params.terminalId, m_model.get());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *background = new PageBackground(this);
    auto *inner = new QVBoxLayout(background);
    inner->setContentsMargins(0, 0, 0, 0);
    m_view = new TerminalView(m_model->terminal(), m_model->terminalController(), background);
    m_view->setObjectName(QStringLiteral("terminalView"));
    inner->addWidget(m_view);
    layout->addWidget(background);
    // Focus given to the page lands on the terminal view, so typing reaches it.
    setFocusProxy(m_view);

    QPointer<TerminalPage> self(this);
    // A zero timer fires once control is back in the event loop, after the constructor's caller
    // has finished with the page. With this as its context object, the call is dropped if the page
    // is destroyed first.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->afterFirstFrame();
    });
}

TerminalPage::~TerminalPage()
{
    // The view goes first: it paints the model's terminal.
    delete m_view;
    m_view = nullptr;
    // m_ffi becomes null by itself when the session object is destroyed before the page; there is
    // then no table to clean.
    if (m_ffi) {
        const auto &models = m_ffi->terminalModels();
        const auto it = models.find(m_params.terminalId);
        // The pointer is compared as well as the id, so an entry that by now belongs to another
        // model under the same terminal id stays registered.
        if (it != models.end() && it->second == m_model.get())
            m_ffi->unregisterTerminalModel(m_params.terminalId);
    }
    m_model->dispose();
    TerminalConnectionManager::of(m_context).releaseConnection(m_params.id);
}

FFI *TerminalPage::ffi() const
{
    return m_ffi;
}

QString TerminalPage::tabKey() const
{
    // Peer "123" with terminal 2 gives "123_2", which keeps several terminals of one peer apart.
    return m_params.id + u'_' + QString::number(m_params.terminalId);
}

void TerminalPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_view)
        m_view->setFocus(Qt::OtherFocusReason);
}

void TerminalPage::afterFirstFrame()
{
    // The callback gets the peer id alone, not tabKey(), so tabs of the same peer pass the same
    // value.
    if (m_tabController && m_tabController->onSelected)
        m_tabController->onSelected(m_params.id);
    TerminalConnectionManager &connections = TerminalConnectionManager::of(m_context);
    if (connections.hasConnection(m_params.id) && connections.getTerminalCount(m_params.id) > 1) {
        // The connection is in use by another tab: this terminal opens at once.
        startTask(m_model->openTerminal(),
                  QStringLiteral("[TerminalModel] Error opening terminal: "));
        return;
    }
    // The peer's information came already (the session opened the registered terminals), or
    // the peer asks something (a login) that the waiting overlay must not cover.
    if (!m_ffi || !m_ffi->ffiModel().peerInfo().version.isEmpty() ||
        !m_ffi->dialogManager().tags().isEmpty())
        return;
    // The callback captures the window context and not the page, so it does not depend on the page
    // still existing; the context must outlive the overlay.
    WindowContext *context = &m_context;
    m_ffi->dialogManager().showLoading(translate(m_context, QStringLiteral("Connecting...")),
                                       [context] { closeConnection(*context); });
}

} // namespace kv
