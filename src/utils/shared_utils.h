// Free functions of the shell that several parts share: a text-field update, a
// point-in-rectangle test, the refresh of a session's video, the printers and the
// application name. Those that need the window's models are in models/window/window_utils.h.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

class QLineEdit;

namespace kv {

class WindowScope;

// Replaces the field's text; a selection of at least one character becomes a selection of
// the whole new text, a mere caret ends without one.
void updateTextAndPreserveSelection(QLineEdit *field, const QString &text);

// Whether the point lies in the rectangle, edges included.
bool isPointInRect(QPointF point, QRectF rect);

// Asks the core to refresh the video of the current display, or of every display (one
// after the other) when the current display is -1 (all displays).
QCoro::Task<> sessionRefreshVideo(WindowScope &context, QUuid sessionId, int currentDisplay,
                                  int displayCount);

// The application name from the core, asked once per window (an empty answer is asked again).
QString appName(WindowScope &context);
// The local printers without the product's own; an empty list (and a log line) for a reply
// that is not a list of texts.
QStringList getPrinterNames(WindowScope &context);

} // namespace kv
