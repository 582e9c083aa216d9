// The terminal window: DesktopTerminalScreen (its root view) and TerminalTabPage, the tab bar
// with one TerminalPage per remote terminal. Tabs are keyed by the peer id, "_" and the
// terminal id and labelled "<peer> #<id>"; terminals are numbered by the window from 1. A
// secondary click on a tab opens its menu ("New tab" and the persistence toggle), the bar
// ends with a "New tab" button, and the window's keys (terminal_shortcuts.h) add, close and
// select tabs. Terminals the peer kept over a reconnection come back as tabs, 300 ms apart.
#pragma once

#include "windows/shared/session_tab_page.h"
#include "windows/shared/tab_controller.h"
#include "windows/terminal/terminal_shortcuts.h"

#include <QJsonObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QKeyEvent;

namespace kv {

class DesktopTab;
class TerminalPage;
class WindowContext;

class TerminalTabPage : public SessionTabPage {
    Q_OBJECT

public:
    TerminalTabPage(WindowContext &context, const QJsonObject &params, QWidget *parent = nullptr);
    ~TerminalTabPage() override;

    int nextTerminalId() const { return m_nextTerminalId; }
    TerminalPage *page(const QString &key) const;

    // The tab of a peer's terminal.
    TabInfo createTerminalTab(const QString &peerId, int terminalId,
                              const std::optional<QString> &password,
                              std::optional<bool> isSharedPassword, std::optional<bool> forceRelay,
                              const std::optional<QString> &connToken);
    // A further terminal of a peer that has a tab here; of the selected tab's peer.
    void addNewTerminal(const QString &peerId, std::optional<int> terminalId = std::nullopt);
    void addNewTerminalForCurrentPeer(std::optional<int> terminalId = std::nullopt);
    // Adds the terminals a peer kept, restoreInterval apart: {"persistent_sessions": [ids],
    // "peer_id": peer}; without a peer id, the selected tab's peer's.
    QCoro::Task<> restoreSessions(QString text);
    // Whether the window took the key (it then does not reach the terminal).
    bool handleKeyEvent(const QKeyEvent &event);
    // The menu of a peer's tab; onNewTab runs after "New tab".
    QWidget *tabMenuBuilder(const QString &peerId, std::function<void()> onNewTab);
    // Closes the tab's remote terminal, then removes the tab.
    QCoro::Task<> closeTerminalTab(QString key);
    // A tab from a window argument map ("id", "terminalId", ...): a given terminal id is
    // used as it is and leaves the window's counter alone.
    void addTab(const QJsonObject &params) override;

    ShortcutPlatform shortcutPlatform = currentShortcutPlatform();
    std::chrono::milliseconds restoreInterval{300};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    QWidget *makePage(const QJsonObject &params) override;
    // "restore_terminal_sessions" and "active_session".
    QCoro::Task<std::optional<QVariant>> handleKindMethod(int fromWindowId, const QString &method,
                                                          const QVariant &argument) override;

private:
    QString selectedKey() const;
    TerminalPage *newPage(const QString &peerId, int terminalId,
                          const std::optional<QString> &password,
                          std::optional<bool> isSharedPassword, std::optional<bool> forceRelay,
                          const std::optional<QString> &connToken);

    int m_nextTerminalId = 1;
};

// The terminal window's root view: the tab page for the window's argument map.
class DesktopTerminalScreen : public QWidget {
    Q_OBJECT

public:
    DesktopTerminalScreen(WindowContext &context, const QJsonObject &params,
                          QWidget *parent = nullptr);

    TerminalTabPage &tabPage() const { return *m_tabPage; }

private:
    TerminalTabPage *m_tabPage;
};

// The terminal symbol of the tabs: filled when selected, outlined when not.
TabIcon terminalTabIcon(bool filled);

} // namespace kv
