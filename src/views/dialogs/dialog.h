// The common frame of every dialog and the small set of input controls the dialogs share,
// so that all dialogs look alike and answer the keyboard alike.
#pragma once

#include "views/dialogs/dialog_input_formatter.h"

#include <QFrame>
#include <QIcon>
#include <QLineEdit>
#include <QMargins>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace kv {

class WindowContext;

// Size limits of a dialog's body.
struct BoxConstraints {
    int minWidth = 0;
    int maxWidth = QWIDGETSIZE_MAX;
    int minHeight = 0;
    int maxHeight = QWIDGETSIZE_MAX;

    // The usual limit of a dialog's body: at most 500 wide.
    static BoxConstraints usual() { return BoxConstraints{0, 500, 0, QWIDGETSIZE_MAX}; }
};

// The narrowest a dialog's body gets (when its limits allow): short questions and single
// fields do not collapse their dialog.
inline constexpr int kMinDialogContentWidth = 320;

// The dialog frame: title, body, actions. Escape runs onCancel (and is swallowed also when
// there is none); Enter and keypad Enter run onSubmit unless Tab was pressed since the
// frame was last built; Tab moves the focus within the dialog.
class CustomAlertDialog : public QFrame {
    Q_OBJECT

public:
    struct Fields {
        QWidget *title = nullptr;
        std::optional<QMargins> titlePadding;
        QWidget *content = nullptr;
        QList<QWidget *> actions;
        BoxConstraints contentBoxConstraints = BoxConstraints::usual();
        std::function<void()> onSubmit;
        std::function<void()> onCancel;
    };

    explicit CustomAlertDialog(Fields fields, QWidget *parent = nullptr);
    ~CustomAlertDialog() override;

    // Marks the frame rebuilt (the dialog's state changed): a noted Tab is forgotten, and
    // views that show the dialog's state refresh on rebuilt().
    void rebuild();
    bool tabPressedSinceBuild() const { return m_tabPressed; }

    // The colours the frame is drawn in: the theme's dialog background and border; those of
    // its window's theme until they are given.
    void setColors(const QColor &background, const QColor &border);

    QWidget *content() const { return m_content; }
    const QList<QWidget *> &actions() const { return m_actions; }

signals:
    void rebuilt();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool handleKey(QKeyEvent *event);
    void moveFocus(bool forward);
    void requestFocus();

    QWidget *m_content = nullptr;
    QList<QWidget *> m_actions;
    std::function<void()> m_onSubmit;
    std::function<void()> m_onCancel;
    bool m_tabPressed = false;
    std::optional<QColor> m_background;
    std::optional<QColor> m_border;
};

struct DialogButtonOptions {
    QIcon icon;
    bool isOutline = false;
    std::optional<QFont> style;
    // Extra style-sheet rules merged into the filled button's look.
    QString buttonStyle;
};

// A dialog's button with a translated label: outlined for cancel-like actions, filled for
// confirming ones; without onPressed it is disabled.
QPushButton *dialogButton(WindowContext &context, const QString &text,
                          std::function<void()> onPressed, DialogButtonOptions options = {});
// Gives an existing button the dialog buttons' look (the theme's filled or outlined button).
void styleDialogButton(QPushButton *button, const DialogButtonOptions &options);

// An outlined button whose label counts seconds down: "Label (5s)" ... "Label (0s)", a
// step every tick (1 s), from the first show on. Pressing never depends on the count.
class CountDownButton : public QPushButton {
    Q_OBJECT

public:
    CountDownButton(WindowContext &context, QString label, std::function<void()> onPressed,
                    int seconds, QWidget *parent = nullptr);

    bool isCounting() const { return m_timer.isActive(); }
    // The tick's period; 1 s unless a test shortens it.
    void setTickInterval(std::chrono::milliseconds interval) { m_timer.setInterval(interval); }
    // Disables the button for good (a pressed Reconnect).
    void setOnPressed(std::function<void()> onPressed);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void tick();
    void updateLabel();

    WindowContext &m_context;
    QString m_label;
    std::function<void()> m_onPressed;
    int m_countdownSeconds;
    QTimer m_timer;
};

// Gives a field the keyboard focus 50 ms after its control was first shown (when enabled),
// and takes the focus away when the control goes.
class DelayedAutoFocus {
public:
    DelayedAutoFocus(QLineEdit *field, bool enabled);
    ~DelayedAutoFocus();
    DelayedAutoFocus(const DelayedAutoFocus &) = delete;
    DelayedAutoFocus &operator=(const DelayedAutoFocus &) = delete;

    // Called from the control's show event.
    void shown();

private:
    QPointer<QLineEdit> m_field;
    bool m_pending;
    QTimer m_timer;
};

// The error line under a field ("error"): plain wrapped text in the small body size, drawn
// in the error colour of its window's theme.
QLabel *fieldErrorLabel(QWidget *parent);

// A labelled single-line field with an optional help line and an error line under it.
class DialogTextField : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        QString title;
        QString hintText;
        bool obscureText = false;
        std::optional<QString> errorText;
        std::optional<QString> helperText;
        QIcon prefixIcon;
        QAction *suffixIcon = nullptr;
        // Whether the field takes the focus when first shown (controls with a delayed focus
        // of their own turn it off).
        bool autofocus = true;
        Qt::InputMethodHints keyboardType = Qt::ImhNone;
        TextInputFormatters inputFormatters;
        std::optional<int> maxLength;
    };

    explicit DialogTextField(Fields fields, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    QString text() const { return m_edit->text(); }
    void setErrorText(const std::optional<QString> &errorText);
    std::optional<QString> errorText() const;
    void setObscureText(bool obscure);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_edit;
    QLabel *m_error;
    bool m_autofocus = true;
    bool m_shown = false;
};

// The password field of every dialog: a lock before it, an eye button after it that shows
// or hides the text.
class PasswordWidget : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        bool autoFocus = true;
        std::optional<QString> hintText; // default: "Enter your password"
        std::optional<QString> errorText;
        std::optional<QString> title; // default: "Password"
    };

    PasswordWidget(WindowContext &context, Fields fields, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_field->lineEdit(); }
    QString text() const { return m_field->text(); }
    void setErrorText(const std::optional<QString> &errorText) { m_field->setErrorText(errorText); }
    bool isTextVisible() const { return m_visible; }
    void toggleVisible();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateEye();

    WindowContext &m_context;
    DialogTextField *m_field;
    QAction *m_lock;
    QAction *m_eye;
    bool m_visible = false;
    std::unique_ptr<DelayedAutoFocus> m_autoFocus;
};

// The code field shared by the two-factor and e-mail code controls: it reports every
// change of the trimmed text with a way to set its error line.
class DialogVerificationCodeField : public QWidget {
    Q_OBJECT

public:
    using OnChanged =
        std::function<void(const std::function<void()> &setState, std::optional<QString> &error)>;

    struct Fields {
        QString label;
        std::optional<QString> helperText;
        std::optional<QString> errorText; // the caller's error, shown before the field's own
        OnChanged onChanged;
        Qt::InputMethodHints keyboardType = Qt::ImhNone;
        TextInputFormatters inputFormatters;
    };

    explicit DialogVerificationCodeField(Fields fields, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_field->lineEdit(); }
    QString text() const { return m_field->text(); }
    void setCallerErrorText(const std::optional<QString> &errorText);
    std::optional<QString> shownErrorText() const { return m_field->errorText(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onTextChanged();
    void refresh();

    DialogTextField *m_field;
    OnChanged m_onChanged;
    std::optional<QString> m_callerError;
    std::optional<QString> m_error;
    QString m_lastTrimmed;
    std::unique_ptr<DelayedAutoFocus> m_autoFocus;
};

// A six-digit two-factor code: only digits can be typed.
class Dialog2FaField : public QWidget {
    Q_OBJECT

public:
    Dialog2FaField(WindowContext &context, std::function<void()> onChanged,
                   std::function<void()> readyCallback = {},
                   std::optional<QString> title = std::nullopt,
                   std::optional<QString> errorText = std::nullopt, QWidget *parent = nullptr);

    QString text() const { return m_field->text(); }
    bool isAllDigits() const;
    bool isReady() const;
    DialogVerificationCodeField *field() const { return m_field; }

private:
    DialogVerificationCodeField *m_field;
    QString m_errorMessage;
};

// A six-character e-mail verification code.
class DialogEmailCodeField : public QWidget {
    Q_OBJECT

public:
    DialogEmailCodeField(WindowContext &context, std::function<void()> onChanged,
                         std::function<void()> readyCallback,
                         std::optional<QString> errorText = std::nullopt,
                         QWidget *parent = nullptr);

    QString text() const { return m_field->text(); }
    DialogVerificationCodeField *field() const { return m_field; }

private:
    DialogVerificationCodeField *m_field;
    QString m_errorMessage;
};

// A spinning arc: the loading dialog's progress indicator.
class CircularProgressIndicator : public QWidget {
    Q_OBJECT

public:
    explicit CircularProgressIndicator(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace kv
