// The stored choices for print jobs that peers send: what to do with an incoming job ("dismiss",
// "" for the default printer, "selected" for the selected one), the local printers and the
// selected printer.
#pragma once

#include <QString>
#include <QStringList>

namespace kv {

class WindowContext;

inline const QString kPrinterJobActionKey = QStringLiteral("printer-incomming-job-action");
inline const QString kPrinterSelectedNameKey = QStringLiteral("printer-selected-name");
inline const QString kPrinterDialogSaveKey = QStringLiteral("allow-printer-dialog-save");
inline const QString kPrinterAutoPrintKey = QStringLiteral("allow-printer-auto-print");

struct PrinterOptions {
    QString action;
    QStringList printerNames;
    QString printerName;

    // Reads the options. A stored "selected" action whose printer is gone falls back to the
    // default printer (stored), with the first printer, if any, as the selected one.
    static PrinterOptions load(WindowContext &context);
};

} // namespace kv
