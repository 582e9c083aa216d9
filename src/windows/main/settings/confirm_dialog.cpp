/*
 * Builds a question with Cancel and OK, where the OK button and the dialog's own submit share one
 * function, as do Cancel and the dialog's cancel, so keyboard and mouse cannot drift apart.
 */
#include "windows/main/settings/confirm_dialog.h"

#include "models/window/native_model.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog_helpers.h"

#include <QLabel>

namespace kv {

void CommonConfirmDialog(OverlayDialogManager &dialogManager, const QString &text,
                         std::function<void()> onConfirm)
{
    WindowContext &context = dialogManager.context();
    openDialog(dialogManager, [&context, text, onConfirm](const DialogScope &scope) -> QWidget * {
        auto *label = wrappedText(text, TextRole::messageBody);
        label->setObjectName(QStringLiteral("confirmText"));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        const std::function<void()> submit = [scope, onConfirm] {
            scope.close(QVariant());
            // An empty onConfirm makes OK a plain close; calling an empty std::function would
            // throw std::bad_function_call. The callback therefore runs with the dialog already
            // told to close.
            if (onConfirm)
                onConfirm();
        };
        CustomAlertDialog::Fields fields;
        fields.content = label;
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                          namedButton(context, QStringLiteral("OK"), submit, false)};
        fields.onSubmit = submit;
        fields.onCancel = close;
        return dialogFrame(std::move(fields), QStringLiteral("confirmDialog"));
    });
}

} // namespace kv
