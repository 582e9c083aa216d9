// TerminalPage: the page of one terminal tab. It takes the peer's shared terminal connection
// (TerminalConnectionManager), makes the terminal's model and registers it with the
// connection, and shows the terminal view. Going away it unregisters the model, disposes it
// and releases the connection (the last page of a peer closes it); it does not close the
// remote terminal: whoever removes the tab decides that.
#pragma once

#include "models/session/model.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace kv {

class DesktopTabController;
class TerminalModel;
class TerminalView;
class WindowContext;

class TerminalPage : public QWidget {
    Q_OBJECT

public:
    struct Params {
        QString id; // peer id
        std::optional<QString> password;
        std::optional<bool> isSharedPassword;
        std::optional<bool> forceRelay;
        std::optional<QString> connToken;
        int terminalId = 1;
    };

    TerminalPage(WindowContext &context, DesktopTabController &tabController, Params params,
                 QWidget *parent = nullptr);
    ~TerminalPage() override;

    const Params &params() const { return m_params; }
    // The tab's key: the peer id, "_" and the terminal id.
    QString tabKey() const;
    FFI *ffi() const;
    TerminalModel &terminalModel() const { return *m_model; }
    TerminalView &view() const { return *m_view; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void afterFirstFrame();

    WindowContext &m_context;
    QPointer<DesktopTabController> m_tabController;
    Params m_params;
    QPointer<FFI> m_ffi;
    std::unique_ptr<TerminalModel> m_model;
    TerminalView *m_view = nullptr;
};

} // namespace kv
