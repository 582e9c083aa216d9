/*
 * Builds the parts the settings dialogs are assembled from and runs the submit cycle of their
 * state objects. A derived state calls beginSubmit before its work and endSubmit when the work
 * ends with the dialog still open. Both go through rebuild, which updates the progress view, then
 * the derived refresh, then the dialog's scope. dialogFrame ties the state's lifetime to the
 * frame.
 */
#include "views/dialogs/dialog_helpers.h"

#include "models/window/native_model.h"
#include "utils/start_task.h"
#include "views/controls/text_format.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace kv {

QPushButton *namedButton(WindowContext &context, const QString &text,
                         std::function<void()> onPressed, bool outline)
{
    DialogButtonOptions options;
    options.isOutline = outline;
    QPushButton *button = dialogButton(context, text, std::move(onPressed), options);
    button->setObjectName(text);
    return button;
}

QProgressBar *linearProgress(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("progress"));
    // Equal bounds put the bar in Qt's busy mode, which shows motion instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->hide();
    return bar;
}

QLabel *dialogTitle(WindowContext &context, const QString &key)
{
    auto *label = new QLabel(translate(context, key));
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextRole(label, TextRole::titleLarge);
    return label;
}

QLabel *wrappedText(const QString &text, TextRole role, bool selectable)
{
    auto *label = new QLabel;
    label->setWordWrap(true);
    if (role == TextRole::body || role == TextRole::bodySmall) {
        // Rich text only for the line height; the text itself stays plain.
        setOwnRichText(label, QStringLiteral("<div style=\"line-height:125%;\">") +
                                  escapedText(text).replace(u'\n', QStringLiteral("<br>")) +
                                  QStringLiteral("</div>"));
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextRole(label, role);
    return label;
}

void openDialog(OverlayDialogManager &manager, DialogBuilder builder)
{
    startTask(manager.show(std::move(builder)), QStringLiteral("Failed to show the dialog: "));
}

CustomAlertDialog *dialogFrame(CustomAlertDialog::Fields fields, const QString &name,
                               QObject *state)
{
    auto *frame = new CustomAlertDialog(std::move(fields));
    frame->setObjectName(name);
    // As a child of the frame the state is deleted with it, so it must be a heap object with no
    // other owner.
    if (state)
        state->setParent(frame);
    return frame;
}

DialogState::DialogState(WindowContext &context, const DialogScope &scope, QObject *parent)
    : QObject(parent), m_context(context), m_scope(scope)
{}

bool DialogState::beginSubmit()
{
    if (m_inProgress)
        return false;
    // The flag is set before rebuild, so that refresh already sees the submit as running.
    m_inProgress = true;
    rebuild();
    return true;
}

void DialogState::endSubmit()
{
    m_inProgress = false;
    rebuild();
}

void DialogState::setProgressView(QWidget *view)
{
    // The pointer clears itself if the view is destroyed first, which rebuild checks; a view set
    // in mid-submit is shown at once.
    m_progress = view;
    if (view)
        view->setVisible(m_inProgress);
}

void DialogState::rebuild()
{
    if (m_progress)
        m_progress->setVisible(m_inProgress);
    refresh();
    m_scope.setState();
}

} // namespace kv
