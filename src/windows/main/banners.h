// The error banner and the network-error view of the account panels, and the pieces of the
// home page's left pane: the logo, the vendor line and the preset-password warning.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace kv {

class WindowContext;

// A strip with an information icon, the translated error and a close button; shown only
// while loading is false and the error is not empty. Follows both values and the theme.
class ErrorBanner : public QWidget {
    Q_OBJECT

public:
    ErrorBanner(WindowContext &context, std::function<void()> onClose, QProperty<QString> &error,
                QProperty<bool> &loading, QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_text; }

private:
    void refresh();
    void applyTheme();

    WindowContext &m_context;
    QProperty<QString> &m_error;
    QProperty<bool> &m_loading;
    QFrame *m_strip;
    QLabel *m_icon;
    QLabel *m_text;
    QPropertyNotifier m_errorNotifier;
    QPropertyNotifier m_loadingNotifier;
};

QWidget *buildErrorBanner(WindowContext &context, std::function<void()> onClose,
                          QProperty<QString> &error, QProperty<bool> &loading,
                          QWidget *parent = nullptr);

// The network-error view: the tip, a "Retry" button that refreshes the signed-in user, and
// the global UserModel's network error in red.
QWidget *networkErrorWidget(WindowContext &context, QWidget *parent = nullptr);

// The product logo, at most 300 by 60 keeping its proportions; hidden and of no size when
// the image cannot be loaded.
QWidget *loadLogo(QWidget *parent = nullptr,
                  const QString &asset = QStringLiteral(":/assets/logo.svg"));

// The vendor line; nothing at all when the built-in option "hide-powered-by-me" is "Y".
QWidget *loadPowered(WindowContext &context, QWidget *parent = nullptr);

// Asks the core once whether the password is the preset one and, when it is and the
// built-in option "remove-preset-password-warning" is "N", shows the security alert.
class PresetPasswordWarning : public QWidget {
    Q_OBJECT

public:
    enum class State { pending, failed, warning, none };

    PresetPasswordWarning(WindowContext &context, QWidget *parent = nullptr);
    State state() const { return m_state; }

signals:
    void settled(kv::PresetPasswordWarning::State state);

private:
    void settle(State state, QWidget *view);

    State m_state = State::pending;
    QPointer<QWidget> m_view;
};

QWidget *buildPresetPasswordWarning(WindowContext &context, QWidget *parent = nullptr);

} // namespace kv
