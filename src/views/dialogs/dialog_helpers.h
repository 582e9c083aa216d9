// What the settings dialogs share: their buttons, title, texts and progress bar, the frame
// that owns a dialog's state, and the base of those states.
#pragma once

#include "models/window/theme.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace kv {

class WindowContext;

// A dialog button whose object name is its (untranslated) label.
QPushButton *namedButton(WindowContext &context, const QString &text,
                         std::function<void()> onPressed, bool outline);
// An indeterminate linear progress bar, hidden at first.
QProgressBar *linearProgress(QWidget *parent);
// A dialog's title: the translated key in the large title style.
QLabel *dialogTitle(WindowContext &context, const QString &key);
// A wrapping text in a role of the type scale; body texts keep their 1.25 line height.
QLabel *wrappedText(const QString &text, TextRole role = TextRole::body, bool selectable = false);
// Shows a dialog whose result nobody awaits; a failure to show it (no overlay) is logged.
void openDialog(OverlayDialogManager &manager, DialogBuilder builder);
// The dialog's frame, named, owning the dialog's state object (when given).
CustomAlertDialog *dialogFrame(CustomAlertDialog::Fields fields, const QString &name,
                               QObject *state = nullptr);

// The state of one settings dialog: its window, its scope in the dialog manager, and
// whether a submit runs. A submit that starts while another runs is refused (OK, Enter and
// a completed code do nothing until the first one answered).
class DialogState : public QObject {
public:
    DialogState(WindowContext &context, const DialogScope &scope, QObject *parent = nullptr);

    bool inProgress() const { return m_inProgress; }

protected:
    // Starts a submit: false (and nothing changes) while one runs already.
    bool beginSubmit();
    // The submit ended; the dialog stays open.
    void endSubmit();
    // The view shown while a submit runs (a progress bar or indicator).
    void setProgressView(QWidget *view);
    // Shows the state again (the progress view follows the in-progress flag) and marks the
    // dialog rebuilt.
    void rebuild();
    // What a dialog shows of its own state; called by rebuild().
    virtual void refresh() {}
    void close() const { m_scope.close(QVariant()); }

    WindowContext &m_context;
    DialogScope m_scope;

private:
    QPointer<QWidget> m_progress;
    bool m_inProgress = false;
};

} // namespace kv
