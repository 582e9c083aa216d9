/*
 * Shows and stores the ID, relay and API servers and the key. The options are read from the core
 * as JSON, turned into a config and placed in four line edits, which a shared form object exposes
 * to the import and export buttons as well as to the submit coroutine. Position in the form's
 * arrays is the link between them: 0 is the ID server, 1 the relay, 2 the API server and 3 the
 * key. Reading and storing both suspend, so weak pointers are checked before the dialog or its
 * window context is used again.
 */
#include "windows/main/settings/server_settings_dialog.h"

#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/controls/drawn_icons.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/dialogs/toast.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <exception>
#include <stdexcept>

namespace kv {

namespace {

// An icon button drawn in the icon colour of its window's theme, named for tooltips and
// assistive tools.
class IconButton : public QToolButton {
public:
    IconButton(bool paste, const QString &name) : m_paste(paste)
    {
        setObjectName(paste ? QStringLiteral("importConfig") : QStringLiteral("exportConfig"));
        setIconSize(QSize(20, 20));
        setAutoRaise(true);
        setToolTip(name);
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
        updateIcon();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QToolButton::changeEvent(event);
        // The icon is a picture in a fixed colour, so it has to be redrawn when the theme may have
        // changed. The button is created without a parent and joins its window later, which makes
        // a parent change matter too.
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange)
            updateIcon();
    }

private:
    void updateIcon()
    {
        const QColor color = themeOf(this).icon;
        setIcon(m_paste ? pasteIcon(color) : copyIcon(color));
    }

    bool m_paste;
};

QToolButton *iconButton(WindowContext &context, bool paste, const QString &tooltip)
{
    return new IconButton(paste, translate(context, tooltip));
}

QString fieldText(const QPointer<QLineEdit> &field)
{
    // A field that has been destroyed reads as empty text, so callers need no check of their own.
    return field ? field->text() : QString();
}

} // namespace

QList<QWidget *> ServerConfigImportExportWidgets(WindowContext &context,
                                                 QPointer<ServerConfigForm> form)
{
    // The click handlers and the toast function can run long after this call, so they hold the
    // context weakly and do nothing once it is gone.
    QPointer<WindowContext> alive(&context);
    const ToastFunction toast = [alive](const QString &text) {
        if (alive)
            showToast(*alive, text);
    };
    QToolButton *import = iconButton(context, true, QStringLiteral("Import server config"));
    QObject::connect(import, &QToolButton::clicked, import, [alive, form, toast] {
        if (alive)
            importConfigFromClipboard(*alive, form, toast);
    });
    QToolButton *exportButton = iconButton(context, false, QStringLiteral("Export Server Config"));
    QObject::connect(exportButton, &QToolButton::clicked, exportButton, [alive, form, toast] {
        if (!alive || !form)
            return;
        // Reads the line edits at the time of the click, so edits that have not been stored yet
        // are exported too. The argument order has to match the field order of the form.
        const ServerConfig config =
            ServerConfig::make(fieldText(form->fields[0]), fieldText(form->fields[1]),
                               fieldText(form->fields[2]), fieldText(form->fields[3]));
        toast(exportConfig(*alive, config));
    });
    return {import, exportButton};
}

// Adds a labelled row and, when errorText is given, an error line that follows that property. The
// field needs its object name beforehand, because the other names derive from it: "idServer" gives
// "idServerLabel" and "idServerError". The error line reads through the errorText pointer, so the
// property has to stay alive while it can still report changes.
void buildField(QFormLayout *form, const QString &label, QLineEdit *field,
                QProperty<QString> *errorText, bool autofocus)
{
    auto *name = new QLabel(label);
    name->setObjectName(field->objectName() + QStringLiteral("Label"));
    name->setBuddy(field);
    form->addRow(name, field);
    if (errorText) {
        // The error line goes under the field, in the field's column.
        QLabel *error = fieldErrorLabel(nullptr);
        error->setObjectName(field->objectName() + QStringLiteral("Error"));
        error->hide();
        form->addRow(QString(), error);
        QPointer<QLabel> guard(error);
        auto show = [guard, errorText] {
            if (!guard)
                return;
            guard->setText(errorText->value());
            guard->setVisible(!errorText->value().isEmpty());
        };
        // The notifier reports later changes alone, so a value already in the property is shown by
        // this direct call.
        show();
        // The notifier lives as long as the error line.
        auto notifier = std::make_shared<QPropertyNotifier>(errorText->addNotifier(show));
        // Destroying a QPropertyNotifier ends its subscription. The slot does nothing; its capture
        // holds the notifier until the connection goes away with the label.
        QObject::connect(error, &QObject::destroyed, [notifier] {});
    }
    // The field is not in its final window while the form is being built, so the focus request
    // waits for the event loop.
    if (autofocus)
        QTimer::singleShot(0, field, [guard = QPointer<QLineEdit>(field)] {
            if (guard)
                guard->setFocus(Qt::OtherFocusReason);
        });
}

namespace {

// Holds the form for one dialog. The form is a child of this object, so both go together, and the
// weak pointers given to the buttons turn null at that point.
class ServerSettingsState : public DialogState {
public:
    ServerSettingsState(WindowContext &context, const DialogScope &scope, QObject *parent)
        : DialogState(context, scope, parent), m_form(new ServerConfigForm(this))
    {}

    ServerConfigForm *form() const { return m_form; }

    QWidget *build(const ServerConfig &config)
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // Labels and fields in two columns, each label beside its field.
        auto *form = new QFormLayout;
        form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        form->setRowWrapPolicy(QFormLayout::DontWrapRows);
        column->addLayout(form);
        const std::array<QString, 4> values{config.idServer, config.relayServer, config.apiServer,
                                            config.key};
        const std::array<QString, 4> names{QStringLiteral("idServer"),
                                           QStringLiteral("relayServer"),
                                           QStringLiteral("apiServer"), QStringLiteral("key")};
        // The names and the form's slots are filled here before the buildField() calls below,
        // which take the field from its slot and read its object name.
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto *field = new QLineEdit(values[i]);
            field->setObjectName(names[i]);
            m_form->fields[i] = field;
        }
        buildField(form, translate(m_context, QStringLiteral("ID Server")), m_form->fields[0],
                   &m_form->errors[0], true);
        buildField(form, translate(m_context, QStringLiteral("Relay Server")), m_form->fields[1],
                   &m_form->errors[1]);
        buildField(form, translate(m_context, QStringLiteral("API Server")), m_form->fields[2],
                   &m_form->errors[2]);
        buildField(form, translate(m_context, QStringLiteral("Key")), m_form->fields[3],
                   &m_form->errors[3]);
        auto *progress = linearProgress(content);
        column->addWidget(progress);
        setProgressView(progress);
        return content;
    }

    // Stores the edited values; true when they were stored.
    static QCoro::Task<bool> submit(QPointer<ServerSettingsState> self)
    {
        // Taken while self is known to be alive; after the store below it may be null, yet the
        // toast still needs the context.
        WindowContext &context = self->m_context;
        QPointer<WindowContext> alive(&context);
        // A store in progress answers first.
        if (!self->beginSubmit())
            co_return false;
        // The values are copied out before the coroutine suspends, so typing during the store does
        // not change what is stored.
        const ServerConfig config = ServerConfig::make(
            fieldText(self->m_form->fields[0]), fieldText(self->m_form->fields[1]),
            fieldText(self->m_form->fields[2]), fieldText(self->m_form->fields[3]));
        bool stored = false;
        const QPointer<ServerConfigForm> form(self->m_form);
        const SignOutFunction noSignOut;
        try {
            // An exception leaves stored at false, so it ends in the same "Failed" toast as a
            // refusal; its text goes to the debug log.
            stored = co_await setServerConfig(context, form, config, noSignOut, false);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to store the server settings: ") +
                       QString::fromUtf8(e.what()));
        }
        if (!alive)
            co_return stored;
        // The dialog may have been closed while the store ran. The toast below is still shown
        // then, as it needs just the context. After a failure the dialog stays open with its
        // values for another try.
        if (self) {
            self->endSubmit();
            if (stored)
                self->close();
        }
        const QString toast = stored ? QStringLiteral("Successful") : QStringLiteral("Failed");
        showToast(context, translate(context, toast));
        co_return stored;
    }

private:
    ServerConfigForm *m_form;
};

} // namespace

QCoro::Task<> showServerSettings(OverlayDialogManager &dialogManager)
{
    // The parameter is a reference, which cannot show that the manager was destroyed during the
    // await; this pointer can.
    QPointer<OverlayDialogManager> manager(&dialogManager);
    WindowContext &context = dialogManager.context();
    // Stays empty when the read or the parse fails, so the dialog still opens, with the config
    // that fromOptions() makes of an empty map.
    QVariantMap options;
    try {
        const QString text = co_await context.bind().mainGetOptions();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        // Thrown so that malformed text, valid JSON that is no object, such as "[]", and a failed
        // bridge call all end in the one handler below.
        if (error.error != QJsonParseError::NoError)
            throw std::invalid_argument(error.errorString().toStdString());
        if (!doc.isObject())
            throw std::invalid_argument("not a JSON object");
        options = doc.object().toVariantMap();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Invalid server config: ") + QString::fromUtf8(e.what()));
    }
    if (!manager)
        co_return;
    showServerSettingsWithValue(ServerConfig::fromOptions(options), *manager);
}

void showServerSettingsWithValue(const ServerConfig &config, OverlayDialogManager &dialogManager)
{
    WindowContext &context = dialogManager.context();
    // The config is captured by value, so the builder does not depend on the caller's object. The
    // context is captured by reference and has to outlive the dialog.
    openDialog(dialogManager, [&context, config](const DialogScope &scope) -> QWidget * {
        auto *state = new ServerSettingsState(context, scope, nullptr);
        QWidget *content = state->build(config);
        QPointer<ServerSettingsState> guard(state);

        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        // The stretch of 1 gives the title the spare width and pushes the import and export
        // buttons to the right edge.
        titleRow->addWidget(dialogTitle(context, QStringLiteral("ID/Relay Server")), 1);
        for (QWidget *button :
             ServerConfigImportExportWidgets(context, QPointer<ServerConfigForm>(state->form())))
            titleRow->addWidget(button);

        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        CustomAlertDialog::Fields fields;
        fields.title = title;
        fields.content = content;
        // The form is 500 wide.
        fields.contentBoxConstraints = BoxConstraints{500, 500, 0, QWIDGETSIZE_MAX};
        // Cancel closes without a look at the fields. OK leaves the closing to submit(), which
        // does it after a successful store.
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                          namedButton(
                              context, QStringLiteral("OK"),
                              [guard] {
                                  if (guard)
                                      startTask(ServerSettingsState::submit(guard),
                                                QStringLiteral("Failed to store the server "
                                                               "settings: "));
                              },
                              false)};
        return dialogFrame(std::move(fields), QStringLiteral("serverSettingsDialog"), state);
    });
}

} // namespace kv
