// ServerModel: the incoming side. In the main window it serves the own ID, the one-time
// password and the approval settings and starts the incoming-session service; in the
// connection-manager process it keeps the incoming clients, one tab each, applies the
// core's client events, checks its list against the core by polling, and shows, hides and
// finally closes the connection-manager window.
#pragma once

#include "models/cm/cm_client.h"
#include "utils/schedule.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace kv {

class ClientTabs;
class SessionParts;
class WindowContext;

class ServerModel : public QObject {
    Q_OBJECT

public:
    // Consecutive empty polls after which the connection-manager window closes.
    static constexpr int kEmptyPollsBeforeClose = 13;

    ServerModel(WindowContext &context, SessionParts &ffi, QObject *parent = nullptr);

    // The core's "hide_cm" setting: the connection-manager window is never shown.
    bool hideCm() const { return m_hideCm; }
    void setHideCm(bool hide) { m_hideCm = hide; }
    bool isStart() const { return m_isStart; }
    int statusNum() const { return m_statusNum; }
    int emptyCheckCount() const { return m_emptyCheckCount; }

    // The password and approval state as last read.
    QString verificationMethod() const;
    QString temporaryPasswordLength() const;
    const QString &rawVerificationMethod() const { return m_rawVerificationMethod; }
    const QString &rawTemporaryPasswordLength() const { return m_rawTemporaryPasswordLength; }
    bool allowNumericOneTimePassword() const { return m_allowNumericOneTimePassword; }
    const QString &approveMode() const { return m_approveMode; }
    // The own ID in display form (blanks between groups of digits); "Generating ..." until
    // it is known.
    const QString &serverId() const { return m_serverId; }
    // Reads the own ID from the core; a new one is taken and told.
    QCoro::Task<> fetchID();
    // The one-time password as shown: "-" while it must not be shown.
    const QString &temporaryPassword() const { return m_temporaryPassword; }

    const QList<std::shared_ptr<Client>> &clients() const { return m_clients; }
    std::shared_ptr<Client> client(int id) const;
    // One tab per client, in the order of clients(), keyed by the decimal connection id:
    // the window's client tabs, handed in by the connection-manager view. Without them the
    // clients are kept all the same, with no tabs.
    void setClientTabs(std::weak_ptr<ClientTabs> tabs) { m_tabs = std::move(tabs); }
    // The key of the selected client tab; empty when no tab is selected.
    QString selectedTabKey() const;
    // A client's tab was selected: tells clientTabSelected (the chat follows it).
    void clientSelected(const QString &key);

    // Starts the incoming-session service: this window's FfiModel becomes the receiver of
    // global events no handler takes, then the core starts its service and the clients are
    // read.
    QCoro::Task<> startService();
    QCoro::Task<> updatePasswordModel();
    QCoro::Task<> setVerificationMethod(QString method);
    QCoro::Task<> setTemporaryPasswordLength(QString length);
    QCoro::Task<> setApproveMode(QString mode);
    QCoro::Task<> switchAllowNumericOneTimePassword();
    // Reloads the whole client list from the core.
    QCoro::Task<> updateClientState();
    // One poll: the connection status, and in the connection manager the client count.
    // A tick that starts while the last one still runs does nothing.
    QCoro::Task<> pollTick();
    // Whether the periodic poll runs (only for the window's global FFI while it is open).
    bool isPolling() const { return m_pollTimer.isActive(); }
    // Starts the periodic poll, from the window's start-up (the service start of the main
    // window, the connection manager's start): only for the window's global FFI while it is
    // open; the first tick runs once the core's options are synced. Later calls do nothing.
    void startPolling();
    // Stops the periodic poll for good: whoever calls this runs the ticks itself.
    void stopPolling();

    // Whether the connection manager offers elevation to the peer.
    bool showElevation() const { return m_showElevation; }
    void setShowElevation(bool show);
    // The core's client events.
    void addConnection(const QJsonObject &evt);
    void onClientRemove(const QJsonObject &evt);
    void updateVoiceCallState(const QJsonObject &evt);

    // Answers a waiting client: admitted, or refused (then it leaves the list).
    void sendLoginResponse(const std::shared_ptr<Client> &client, bool res);
    // Closes every client connection and empties the list.
    QCoro::Task<> closeAll();
    // Cancels the pending minimise of the window after an admitted client arrived (the
    // local user moved the pointer in the window); false when none is pending.
    bool cancelCmHiddenTimer();
    bool cmHiddenTimerPending() const { return bool(m_cmHiddenTimer); }
    // The delayed calls (the minimise above) go through it, so that tests control time.
    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }
    // Selects the tab of a connection id; an unknown id selects nothing.
    void jumpTo(int id);
    // Counts unread marks of a client: taken marks of folded log rows first come off (when
    // there are that many), then count is added. Nothing for an unknown client.
    void addUnread(int connId, int count, int taken = 0);

signals:
    void changed();
    // A client's record changed in place (unread count, voice call).
    void clientChanged(int id);
    // A client joined the list (a new connection or a reload), before its tab is made: the
    // parts that keep something per client take it up here.
    void clientAdded(const std::shared_ptr<Client> &client);
    // The tab of a listed client was selected.
    void clientTabSelected(const std::shared_ptr<Client> &client);
    // The connection manager closed its window after the last client went: the process
    // has nothing more to show.
    void cmWindowClosed();

private:
    // The client's tab (a reload keeps each connection's card), and the window's minimise
    // after an admitted client; false (logged) when its card cannot be built.
    [[nodiscard]] bool addTab(const std::shared_ptr<Client> &client);
    void addClient(const std::shared_ptr<Client> &client);
    // Lists a new client with its tab; a client whose card cannot be built is not listed.
    bool listClient(const std::shared_ptr<Client> &client);
    void removeClientAt(int index);
    int indexOf(int id) const;
    bool isCm() const;
    void dismissLoginDialog(int id);
    QCoro::Task<> runTick();

    WindowContext &m_context;
    QPointer<SessionParts> m_ffi;
    std::weak_ptr<ClientTabs> m_tabs;
    QList<std::shared_ptr<Client>> m_clients;
    QTimer m_pollTimer;
    Scheduler m_schedule = &scheduleOnTimer;
    // The latest pending minimise; the earlier ones that are still pending run as well.
    std::shared_ptr<void> m_cmHiddenTimer;
    std::vector<std::shared_ptr<void>> m_cmEarlierHiddenTimers;
    bool m_tickRunning = false;
    bool m_pollingStarted = false;
    bool m_pollingStopped = false;
    bool m_hideCm = false;
    bool m_isStart = false;
    bool m_showElevation = false;
    int m_statusNum = 0;
    int m_emptyCheckCount = 0;
    QString m_rawVerificationMethod;
    QString m_rawTemporaryPasswordLength;
    bool m_allowNumericOneTimePassword = false;
    QString m_approveMode;
    QString m_temporaryPassword;
    QString m_serverId;
};

} // namespace kv
