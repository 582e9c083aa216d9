// ConnectionPage: the right pane of the home page. The remote-ID card (title, the ID field
// in grouped display form, Connect and the menu of the other session kinds) hands the typed
// ID to connect; below it the place of the peer tabs and, unless the build only makes
// outgoing connections, the service status line.
#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class QLineEdit;
class QToolButton;

namespace kv {

class IDTextEditingController;
class WindowContext;

// The title row of the remote-ID card.
QWidget *getConnectionPageTitle(WindowContext &context, QWidget *parent);

class ConnectionPage : public QWidget {
    Q_OBJECT

public:
    // outgoingOnly: the build makes outgoing connections only (no status line).
    ConnectionPage(WindowContext &context, bool outgoingOnly, QWidget *parent = nullptr);
    ~ConnectionPage() override;

    QLineEdit *idField() const { return m_field; }
    // Connects to the field's ID (without its blanks) with the kind the flags name; an empty
    // field connects nothing.
    void onConnect(bool isFileTransfer = false, bool isViewCamera = false, bool isTerminal = false);
    // Shows the core's last remote ID when the field is still empty or holds another ID.
    QCoro::Task<> loadLastRemoteId();
    bool isMenuOpen() const { return m_menuOpen; }

signals:
    void menuOpenChanged(bool open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> openKindsMenu();
    void setMenuOpen(bool open);

    WindowContext &m_context;
    QLineEdit *m_field;
    std::shared_ptr<IDTextEditingController> m_controller;
    QToolButton *m_more;
    bool m_menuOpen = false;
};

} // namespace kv
