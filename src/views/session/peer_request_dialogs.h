// The dialogs with which the user answers what a peer hands to this computer: a print job
// (print it on the default or the selected local printer, or not) and a screenshot of the
// peer's display (save it as a PNG file, copy it to the clipboard, or drop it). Both go on the
// session's dialog manager; one that another dialog closes still answers the core.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

namespace kv {

class FFI;

// The peer's print job id and the job's file.
void showPrinterRequestDialog(FFI &ffi, const QUuid &sessionId, int id, const QString &path);

// The list box of the printer dialog: 30 high per printer, 3 to 8 printers tall.
int printerListHeight(int printers);

// A picture the core holds for the session: the action dialog, after every other dialog of
// the session is closed. generation: the screenshot's number; a dialog closed by another
// dialog drops its picture only while no newer screenshot came.
void showScreenshotDialog(FFI &ffi, const QUuid &sessionId, int generation);

// The tag of the screenshot dialog: the session id first, so that it closes with the session.
QString screenshotDialogTag(const QUuid &sessionId);

// The toolbar's "Take screenshot": asks the core for the display's picture and marks the
// session busy until the answer comes (at most 30 s).
void takeScreenshot(FFI &ffi, int display);

} // namespace kv
