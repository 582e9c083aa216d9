// Free functions of the shell that several parts share: a text-field update, a
// point-in-rectangle test, per-session helpers, the incoming-session service switch, the
// printers and the application name.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

class QLineEdit;

namespace kv {

class WindowContext;

// Replaces the field's text; a selection of at least one character becomes a selection of
// the whole new text, a mere caret ends without one.
void updateTextAndPreserveSelection(QLineEdit *field, const QString &text);

// Whether the point lies in the rectangle, edges included.
bool isPointInRect(QPointF point, QRectF rect);

// Whether the window's local input source is "Input source 2".
bool isInputSourceQuelt(WindowContext &context);

// Asks the core to refresh the video of the current display, or of every display (one
// after the other) when the current display is -1 (all displays).
QCoro::Task<> sessionRefreshVideo(WindowContext &context, QUuid sessionId, int currentDisplay,
                                  int displayCount);

// Copies a fingerprint and says so in a toast; an empty one says there is none.
void onCopyFingerprint(WindowContext &context, const QString &fingerprint);

// Asks for the super-user permission, then shows the window again; answers the core's reply.
QCoro::Task<bool> callMainCheckSuperUserPermission(WindowContext &context);
// Starts or stops the incoming-session service; when installed, only with the permission.
QCoro::Task<> startService(WindowContext &context, bool start);

// The application name from the core, asked once per window (an empty answer is asked again).
QString appName(WindowContext &context);
// The local printers without the product's own; an empty list (and a log line) for a reply
// that is not a list of texts.
QStringList getPrinterNames(WindowContext &context);

} // namespace kv
