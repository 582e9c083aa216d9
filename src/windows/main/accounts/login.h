// Signing in to and out of the account server: the login dialog (user name and password,
// and a column of external sign-in providers when the server offers any), the
// verification-code dialog it opens for an e-mail or two-factor challenge, the log-out
// confirmation, and the provider rows that hand a sign-in to the core and poll its state.
#pragma once

#include "models/accounts/kvos.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProperty>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace kv {

class WindowContext;

// Shows the login dialog. Completes when it closes: true after a password login or an
// external sign-in, false after a code verification or a cancel, none when it was dismissed
// from outside; before that (unless none) the address books and device groups pull.
// presetOptions: the provider options to show instead of asking the server.
QCoro::Task<std::optional<bool>>
loginDialog(WindowContext &context, std::optional<QJsonArray> presetOptions = std::nullopt);

// Shows the verification-code dialog for a challenge: true after a successful
// verification, none when cancelled.
QCoro::Task<std::optional<bool>> verificationCodeDialog(WindowContext &context,
                                                        std::optional<UserPayload> user,
                                                        std::optional<QString> secret,
                                                        bool isEmailCheck);

// Asks whether to sign out; OK signs out. Returns at once.
void logOutConfirmDialog(WindowContext &context);

// One offered provider: its name (the core's sign-in argument) and an optional SVG text.
struct ConfigOP {
    QString name;
    std::optional<QString> icon;
};

// "GitHub", "GitLab", or the name with its first character in upper case.
QString providerDisplayName(const QString &name);
// The built-in icon of a provider: ":/assets/auth-<name>.svg" for the known ones, else the
// default icon.
QString providerIconAsset(const QString &name);
// A provider's own SVG, when it is small enough and valid; else none.
std::optional<QByteArray> usableProviderSvg(const std::optional<QString> &svg);

// One provider's row: its button, the core's state and failure texts while its sign-in runs
// or after it failed, and a Cancel button while it runs. curOP is shared by every row and
// the login form: the running login ("kalvenor" for a password login, a provider's name).
class WidgetOP : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};

    WidgetOP(WindowContext &context, ConfigOP config, QProperty<QString> &curOP,
             std::function<void(const QJsonObject &authBody)> onSuccess, QWidget *parent = nullptr);
    // Leaving the view while a sign-in runs stops polling and ends the core's flow.
    ~WidgetOP() override;

    const ConfigOP &config() const { return m_config; }
    QPushButton *button() const { return m_button; }
    bool isPolling() const { return m_timer.isActive(); }
    const QString &stateText() const { return m_stateMsg; }
    const QString &failureText() const { return m_failedMsg; }

    // Pressing the button: starts a new attempt.
    void start();
    // The row's Cancel: ends the attempt and the core's flow.
    void cancel();
    // Handles one reply of the core's state.
    void handleReply(const QString &reply);
    // How links open: the dialog manager's opener unless replaced (tests).
    void setUrlOpener(std::function<void(const QUrl &)> opener) { m_openUrl = std::move(opener); }

private:
    QCoro::Task<> begin();
    QCoro::Task<> poll();
    void resetState();
    void refresh();

    WindowContext &m_context;
    ConfigOP m_config;
    QProperty<QString> &m_curOP;
    std::function<void(const QJsonObject &)> m_onSuccess;
    std::function<void(const QUrl &)> m_openUrl;
    QTimer m_timer;
    // A new attempt drops the replies of the earlier one.
    quint64 m_attempt = 0;
    QString m_stateMsg;
    QString m_failedMsg;
    QString m_url;
    QPushButton *m_button;
    QLabel *m_stateLabel;
    QLabel *m_failedLabel;
    QPushButton *m_cancel;
    QPropertyNotifier m_curOPNotifier;
};

// The column of provider rows, 200 wide, with a divider between rows.
class LoginWidgetOP : public QWidget {
    Q_OBJECT

public:
    LoginWidgetOP(WindowContext &context, const QList<ConfigOP> &ops, QProperty<QString> &curOP,
                  std::function<void(const QJsonObject &authBody)> onSuccess,
                  QWidget *parent = nullptr);
    const QList<WidgetOP *> &rows() const { return m_rows; }

private:
    QList<WidgetOP *> m_rows;
};

} // namespace kv
