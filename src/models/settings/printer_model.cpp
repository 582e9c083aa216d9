/*
 * Reads the print job choices and repairs a selection whose printer is no longer listed, both in
 * the answer and in the stored options.
 */
#include "models/settings/printer_model.h"

#include "generated_bridge.h"
#include "models/window/window_context.h"
#include "utils/core_reads.h"
#include "utils/shared_utils.h"
#include "utils/start_task.h"

namespace kv {

PrinterOptions PrinterOptions::load(WindowContext &context)
{
    KalvenorImpl &bind = context.bind();
    PrinterOptions options;
    options.action = localOption(context, kPrinterJobActionKey);
    // An unknown stored action counts as the default printer; the stored text is left alone.
    if (options.action != u"dismiss" && options.action != u"selected")
        options.action.clear();
    options.printerNames = getPrinterNames(context);
    options.printerName = localOption(context, kPrinterSelectedNameKey);
    if (!options.printerNames.contains(options.printerName) && options.action == u"selected") {
        // The writes are started, not awaited: the answer below already holds the repaired values.
        startTask(bind.mainSetLocalOption(kPrinterJobActionKey, QString()),
                  QStringLiteral("Failed to store the print job action: "));
        // value(0) is an empty text when there are no printers.
        options.printerName = options.printerNames.value(0);
        startTask(bind.mainSetLocalOption(kPrinterSelectedNameKey, options.printerName),
                  QStringLiteral("Failed to store the printer: "));
        options.action.clear();
    }
    return options;
}

} // namespace kv
