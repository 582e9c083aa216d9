// Message boxes: a type word chooses the buttons, the icon and its colour; the content shows
// the translated title and text with clickable web addresses.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace kv {

class OverlayDialogManager;
class WindowContext;

enum class MsgBoxIcon { none, cancel, checkCircle, hourglass, adminPanel, info };

MsgBoxIcon msgboxIconKind(const QString &type);
QColor msgboxColor(const QString &type);
// The icon view, 50 high, in the type's colour; null for a type without an icon.
QWidget *msgboxIcon(const QString &type);

// What the message box's buttons do for a type word.
bool msgBoxHasOk(const QString &type);
bool msgBoxHasCancel(const QString &type, std::optional<bool> hasCancel);
bool msgBoxHasClose(const QString &type);
// Whether OK (and Enter) also closes the connection, in a window of this kind.
bool msgBoxOkClosesConnection(WindowContext &context, const QString &type);

// The translation of a message text: a failure ("Failed...: reason") part by part, a
// "*_tip" key followed by words as the key and the rest, anything else as a whole.
QString translateMsgBoxText(WindowContext &context, const QString &text);

// Opens a link only when it is an http or https address.
bool openHttpUrl(const OverlayDialogManager &dialogManager, const QString &link);

// The message text, selectable, with every web address a link that opens without the
// punctuation that ends its sentence.
QWidget *createDialogContent(const OverlayDialogManager &dialogManager, const QString &text);
// Icon, translated title and translated text of a message box.
QWidget *msgboxContent(const OverlayDialogManager &dialogManager, const QString &type,
                       const QString &title, const QString &text);

using ReconnectFn = std::function<void(OverlayDialogManager &dialogManager, const QUuid &sessionId,
                                       bool forceRelay)>;

struct MsgBoxOptions {
    std::optional<bool> hasCancel;
    ReconnectFn reconnect;
    std::optional<int> reconnectTimeout; // seconds
};

// The tag of a message box: session id, type, title, text and link joined by "-".
QString msgBoxTag(const QUuid &sessionId, const QString &type, const QString &title,
                  const QString &text, const QString &link);

// Shows a message box after dismissing every other dialog of the manager.
void msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options = {});

// A plain dialog with a translated title; Escape closes it. buttons receives the function
// that closes this dialog.
QCoro::Task<QVariant>
msgBoxCommon(OverlayDialogManager &dialogManager, const QString &title, QWidget *content,
             std::function<QList<QWidget *>(std::function<void()> close)> buttons);

} // namespace kv
