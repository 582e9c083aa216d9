// The server settings dialog: the ID, relay and API servers and the key, checked through the
// core and stored as the global options, with the import and export of their one-line text
// in its title row.
#pragma once

#include "models/settings/server_config.h"

#include <QList>
#include <QPointer>
#include <QProperty>
#include <QString>

#include <qcoro/qcorotask.h>

class QFormLayout;
class QLineEdit;
class QWidget;

namespace kv {

class OverlayDialogManager;
class WindowContext;

// The two grey icon buttons of a title row: "Import server config" hands the clipboard text
// to importConfig for the form; "Export Server Config" puts the encoded text of the form's
// four fields (trimmed) on the clipboard. Both show their toasts.
QList<QWidget *> ServerConfigImportExportWidgets(WindowContext &context,
                                                 QPointer<ServerConfigForm> form);

// One labelled row of the form: the label beside the field, which takes the rest of the
// width, and the error text (when given and not empty) as the field's error line under it,
// following its changes.
void buildField(QFormLayout *form, const QString &label, QLineEdit *field,
                QProperty<QString> *errorText, bool autofocus = false);

// Reads the global options and opens the dialog with their server settings.
QCoro::Task<> showServerSettings(OverlayDialogManager &dialogManager);

// Opens the dialog for the given values.
void showServerSettingsWithValue(const ServerConfig &config, OverlayDialogManager &dialogManager);

} // namespace kv
