/*
 * Builds the dialog that edits the ID server, relay server, API server and key. showServerSettings
 * reads the options from the core and passes them to showServerSettingsWithValue, which creates a
 * ServerSettingsState, lays out its fields and puts the import and export buttons into the title.
 * The form's four line edits are shared by index between the state and the buttons: 0 is the ID
 * server, 1 the relay, 2 the API server, 3 the key. Code that runs after a wait or a click goes
 * through guarded pointers, because the window or the dialog may have gone by then.
 */
#include "mobile/widgets/dialog.h"

#include "common/widgets/dialog.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/security_dialogs.h"
#include "common/widgets/toast.h"
#include "generated_bridge.h"
#include "models/native_model.h"
#include "utils/debug_log.h"
#include "window_context.h"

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

// Draws on a 48 by 48 canvas, which iconButton shows at 20 by 20. True gives the clipboard, false
// the two sheets.
QIcon drawnIcon(bool paste)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x88, 0x88, 0x88), 4));
    if (paste) {
        // A clipboard with its clip.
        painter.drawRoundedRect(QRectF(10, 8, 28, 34), 3, 3);
        painter.drawRect(QRectF(18, 4, 12, 8));
        painter.drawLine(16, 22, 32, 22);
        painter.drawLine(16, 30, 28, 30);
    } else {
        // Two sheets, one over the other.
        painter.drawRoundedRect(QRectF(6, 6, 24, 28), 3, 3);
        painter.drawRoundedRect(QRectF(18, 16, 24, 28), 3, 3);
    }
    return QIcon(pixmap);
}

// The button is returned without a parent; it gets one when the caller adds it to a layout. Its
// object name follows the paste flag, so the two buttons can be told apart by name.
QToolButton *iconButton(WindowContext &context, bool paste, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setObjectName(paste ? QStringLiteral("importConfig") : QStringLiteral("exportConfig"));
    button->setIcon(drawnIcon(paste));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setToolTip(translate(context, tooltip));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A field that has been destroyed reads as an empty text, so callers can build a config without
// testing each pointer.
QString fieldText(const QPointer<QLineEdit> &field)
{
    return field ? field->text() : QString();
}

} // namespace

// The click handlers hold guarded pointers, so a click after the window has gone does nothing. The
// import passes the form pointer on as it is, while the export tests it here because it reads the
// fields itself.
QList<QWidget *> ServerConfigImportExportWidgets(WindowContext &context,
                                                 QPointer<ServerConfigForm> form)
{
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
        // Built from what the fields show at the click, not from the config the dialog was opened
        // with, so edits that were not stored yet are exported too.
        const ServerConfig config =
            ServerConfig::make(fieldText(form->fields[0]), fieldText(form->fields[1]),
                               fieldText(form->fields[2]), fieldText(form->fields[3]));
        toast(exportConfig(*alive, config));
    });
    return {import, exportButton};
}

// The field is reparented to the row and is destroyed with it. A null errorText gives a row whose
// error label simply stays hidden.
QWidget *buildField(WindowContext &context, const QString &label, QLineEdit *field,
                    QProperty<QString> *errorText, bool autofocus)
{
    Q_UNUSED(context);
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *name = new QLabel(label, row);
    name->setFixedWidth(120);
    layout->addWidget(name, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    field->setParent(row);
    column->addWidget(field);
    QLabel *error = fieldErrorLabel(row);
    error->hide();
    column->addWidget(error);
    layout->addLayout(column, 1);
    if (errorText) {
        QPointer<QLabel> guard(error);
        auto show = [guard, errorText] {
            if (!guard)
                return;
            guard->setText(errorText->value());
            guard->setVisible(!errorText->value().isEmpty());
        };
        // Run once by hand, because the notifier reports only later changes: an error that is
        // already set would otherwise not show.
        show();
        // The notifier lives as long as the row.
        auto notifier = std::make_shared<QPropertyNotifier>(errorText->addNotifier(show));
        // The lambda does nothing when called. It exists to hold the shared pointer: when the row
        // is destroyed the connection goes, the notifier with it, and errorText stops calling
        // show.
        QObject::connect(row, &QObject::destroyed, [notifier] {});
    }
    if (autofocus)
        QTimer::singleShot(0, field, [guard = QPointer<QLineEdit>(field)] {
            if (guard)
                guard->setFocus(Qt::OtherFocusReason);
        });
    return row;
}

namespace {

// The state of one open dialog: its form, its progress bar and the storing of the values. It is a
// child of the holder object made in showServerSettingsWithValue, so a guarded pointer to it turns
// null once the holder is destroyed, and the OK button and submit rely on that.
class ServerSettingsState : public QObject {
public:
    ServerSettingsState(WindowContext &context, const DialogScope &scope, QObject *parent)
        : QObject(parent), m_context(context), m_scope(scope), m_form(new ServerConfigForm(this))
    {}

    ServerConfigForm *form() const { return m_form; }

    // Must run before submit: it creates the line edits the form points to and sets m_progress,
    // which setInProgress uses without a test.
    QWidget *build(const ServerConfig &config)
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        const std::array<QString, 4> values{config.idServer, config.relayServer, config.apiServer,
                                            config.key};
        const std::array<QString, 4> names{QStringLiteral("idServer"),
                                           QStringLiteral("relayServer"),
                                           QStringLiteral("apiServer"), QStringLiteral("key")};
        // The position ties everything together. For i = 1 the relay server's value goes into the
        // field named relayServer, stored as fields[1], and submit later passes fields[1] as the
        // second argument of ServerConfig::make. A new order must be changed in all of these
        // places.
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto *field = new QLineEdit(values[i]);
            field->setObjectName(names[i]);
            m_form->fields[i] = field;
        }
        column->addWidget(buildField(m_context, translate(m_context, QStringLiteral("ID Server")),
                                     m_form->fields[0], &m_form->errors[0], true));
        column->addWidget(buildField(m_context,
                                     translate(m_context, QStringLiteral("Relay Server")),
                                     m_form->fields[1], &m_form->errors[1]));
        column->addWidget(buildField(m_context, translate(m_context, QStringLiteral("API Server")),
                                     m_form->fields[2], &m_form->errors[2]));
        // The key is the one field without an error property, hence the null.
        column->addWidget(buildField(m_context, QStringLiteral("Key"), m_form->fields[3], nullptr));
        m_progress = linearProgress(content);
        column->addWidget(m_progress);
        return content;
    }

    // Stores the edited values; true when they were stored.
    static QCoro::Task<bool> submit(QPointer<ServerSettingsState> self)
    {
        // Taken from the state before the wait. The function is static and gets a guarded pointer,
        // so it can run to its end although the state has been destroyed, and the toast below
        // still needs the window.
        WindowContext &context = self->m_context;
        QPointer<WindowContext> alive(&context);
        self->setInProgress(true);
        const ServerConfig config = ServerConfig::make(
            fieldText(self->m_form->fields[0]), fieldText(self->m_form->fields[1]),
            fieldText(self->m_form->fields[2]), fieldText(self->m_form->fields[3]));
        bool stored = false;
        const QPointer<ServerConfigForm> form(self->m_form);
        const SignOutFunction noSignOut;
        try {
            stored = co_await setServerConfig(context, form, config, noSignOut, false);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to store the server settings: ") +
                       QString::fromUtf8(e.what()));
        }
        // The window is tested before the dialog. With the window gone nothing can be shown any
        // more; with only the dialog gone, the toast still tells how the storing ended.
        if (!alive)
            co_return stored;
        if (self) {
            self->setInProgress(false);
            // A failed store leaves the dialog open, so the user can correct the values and press
            // OK again.
            if (stored)
                self->m_scope.close(QVariant());
        }
        const QString toast = stored ? QStringLiteral("Successful") : QStringLiteral("Failed");
        showToast(context, translate(context, toast));
        co_return stored;
    }

private:
    void setInProgress(bool inProgress)
    {
        m_progress->setVisible(inProgress);
        m_scope.setState();
    }

    WindowContext &m_context;
    DialogScope m_scope;
    // A child of this object, destroyed together with it.
    ServerConfigForm *m_form;
    QProgressBar *m_progress = nullptr;
};

} // namespace

// A failed call, a text that is not JSON and JSON that is not an object are all only logged. The
// dialog then still opens, with the config made from an empty option map.
QCoro::Task<> showServerSettings(OverlayDialogManager &dialogManager)
{
    QPointer<OverlayDialogManager> manager(&dialogManager);
    WindowContext &context = dialogManager.context();
    QVariantMap options;
    try {
        const QString text = co_await context.bind().mainGetOptions();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        // Thrown only to reach the catch below, so that bad text and a failed call end in the same
        // way.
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
    dialogManager.show([&context, config](const DialogScope &scope) -> QWidget * {
        // The holder carries the state, and the state carries the form. It is handed to
        // dialogFrame at the end, and destroying it takes both down and turns the guard null.
        auto *holder = new QObject;
        auto *state = new ServerSettingsState(context, scope, holder);
        QWidget *content = state->build(config);
        QPointer<ServerSettingsState> guard(state);

        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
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
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                          namedButton(
                              context, QStringLiteral("OK"),
                              [guard] {
                                  // The task is started and not awaited. The guard keeps a late
                                  // click from reaching a state that was destroyed.
                                  if (guard)
                                      ServerSettingsState::submit(guard);
                              },
                              false)};
        return dialogFrame(std::move(fields), QStringLiteral("serverSettingsDialog"), holder);
    });
}

} // namespace kv
