// PortForwardPage: the page of one port-forward tab. It holds a port-forward session with one
// peer (its own FFI, registered as "pf_" and the peer id) and, in port-forward mode, lists the
// peer's tunnel rules as the core stored them with the peer, with a row to add one and a
// button per rule to remove it; in RDP mode it shows a single row whose button asks the core
// for a new RDP connection over the session. A green banner tells the user that the tunnels
// listen while rules exist, and always in RDP mode.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kv {

class DesktopTabController;
class FFI;
class WindowContext;

// One tunnel: a local port forwarded through the peer to a host and port.
struct PortForwardRule {
    int localPort = 0;
    QString remoteHost;
    int remotePort = 0;
    bool operator==(const PortForwardRule &) const = default;
};

// The rules of a stored peer record (mainGetPeerSync's JSON text): its "port_forwards"
// triples in the stored order; none when the record or a triple has another shape.
std::optional<QList<PortForwardRule>> parsePortForwards(const QString &peerJson);

// What a port field keeps after an edit: the text when it is a port from 0 to 65535 written
// without leading zeros, else the empty text.
QString filterPortText(const QString &text);

// What "Add" sends for the three fields: none unless both ports are numbers and the host is
// not blanks only; an empty host is "localhost".
std::optional<PortForwardRule> ruleFromFields(const QString &localPort, const QString &host,
                                              const QString &remotePort);

struct PortForwardPageArgs {
    QString id;
    QString password;
    bool isRDP = false;
    std::optional<bool> forceRelay;
    std::optional<bool> isSharedPassword;
    std::optional<QString> connToken;
};

class PortForwardPage : public QWidget {
    Q_OBJECT

public:
    PortForwardPage(WindowContext &context, PortForwardPageArgs args,
                    DesktopTabController *tabController, QWidget *parent = nullptr);
    ~PortForwardPage() override;

    const QString &id() const { return m_args.id; }
    bool isRDP() const { return m_args.isRDP; }
    FFI &ffi() const { return *m_ffi; }
    const QList<PortForwardRule> &rules() const { return m_rules; }

    // Reloads the rules from the peer's stored record; a record of another shape keeps the
    // list as it was (logged).
    QCoro::Task<> refreshTunnelConfig();
    // The "Add" button: adds the fields' rule and reloads. The fields are emptied when the
    // reloaded list holds the rule; when the core did not store it they keep their text and
    // a toast says so.
    QCoro::Task<> addRule();
    // A rule's close button.
    QCoro::Task<> removeRule(int localPort);
    // The "New RDP" button.
    QCoro::Task<> newRdp();

signals:
    // The rule list was replaced (also when it came back the same).
    void rulesChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildPrompt();
    // The column headings; the "Action" column only where rows have an action.
    QWidget *buildHeader(QWidget *parent, bool withAction);
    QWidget *buildTunnel();
    QWidget *buildTunnelAddRow();
    QWidget *buildRdp();
    void rebuildRuleRows();
    void setRules(QList<PortForwardRule> rules);
    void updatePrompt();

    WindowContext &m_context;
    PortForwardPageArgs m_args;
    QPointer<DesktopTabController> m_tabController;
    std::shared_ptr<FFI> m_ffi;
    QList<PortForwardRule> m_rules;

    QWidget *m_prompt = nullptr;
    QLineEdit *m_localPort = nullptr;
    QLineEdit *m_remoteHost = nullptr;
    QLineEdit *m_remotePort = nullptr;
    QWidget *m_listContent = nullptr;
    QVBoxLayout *m_ruleRows = nullptr;
    QList<QWidget *> m_ruleRowViews;
    bool m_firstShown = false;
};

} // namespace kv
