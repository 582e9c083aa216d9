/*
 * Runs user edits of a line edit through a chain of filters and writes the result back. A value
 * shared by three signal handlers holds the field's last known text and selection: the edit
 * handler passes it to each filter as the old value, while the text and cursor handlers keep it
 * current between edits. The ID controller installs one regrouping filter and converts between the
 * shown and the plain form.
 */
#include "views/dialogs/dialog_input_formatter.h"

#include "models/window/id_formatter.h"

#include <QLineEdit>
#include <QPointer>

#include <algorithm>

namespace kv {

std::shared_ptr<const TextInputFormatter> FilteringTextInputFormatter::digitsOnly()
{
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    return std::make_shared<FilteringTextInputFormatter>(digit);
}

TextEditingValue
FilteringTextInputFormatter::formatEditUpdate(const TextEditingValue &,
                                              const TextEditingValue &newValue) const
{
    TextEditingValue result;
    int base = newValue.selectionBase;
    int extent = newValue.selectionExtent;
    for (int i = 0; i < newValue.text.size(); ++i) {
        const QChar c = newValue.text.at(i);
        if (m_allow.match(QString(c)).hasMatch()) {
            result.text.append(c);
            continue;
        }
        // Positions are compared with the original selection, not the shrinking copies, because i
        // indexes the unfiltered text. With digits allowed, "1a2b" with the cursor at 3 gives "12"
        // with the cursor at 2: a at 1 counts, b at 3 does not.
        if (i < newValue.selectionBase)
            --base;
        if (i < newValue.selectionExtent)
            --extent;
    }
    result.selectionBase = base;
    result.selectionExtent = extent;
    return result;
}

namespace {

TextEditingValue valueOf(const QLineEdit *field)
{
    TextEditingValue value{field->text(), field->cursorPosition(), field->cursorPosition()};
    if (field->hasSelectedText()) {
        const int start = field->selectionStart();
        const int end = start + int(field->selectedText().size());
        // selectionStart is the lower end; a cursor standing there means a backwards selection,
        // whose base is the upper end.
        value.selectionBase = field->cursorPosition() == start ? end : start;
        value.selectionExtent = field->cursorPosition();
    }
    return value;
}

void showValue(QLineEdit *field, const TextEditingValue &value)
{
    const int size = int(value.text.size());
    const int base = std::clamp(value.selectionBase, 0, size);
    const int extent = std::clamp(value.selectionExtent, 0, size);
    // setText emits textChanged but not textEdited, so the filters do not run again on their own
    // result. It also moves the cursor to the end, so the selection is set afterwards.
    if (field->text() != value.text)
        field->setText(value.text);
    if (base == extent)
        field->setCursorPosition(extent);
    else
        field->setSelection(base, extent - base);
}

} // namespace

void applyInputFormatters(QLineEdit *field, TextInputFormatters formatters)
{
    if (formatters.empty())
        return;
    // The value shown before the next edit; programmatic changes update it too.
    auto last = std::make_shared<TextEditingValue>(valueOf(field));
    QPointer<QLineEdit> guard(field);
    QObject::connect(field, &QLineEdit::textEdited, field, [guard, formatters, last] {
        if (!guard)
            return;
        TextEditingValue value = valueOf(guard);
        for (const auto &formatter : formatters)
            value = formatter->formatEditUpdate(*last, value);
        showValue(guard, value);
        *last = valueOf(guard);
    });
    // A pure move of the cursor; the cursor move of an edit comes with its text change.
    QObject::connect(field, &QLineEdit::cursorPositionChanged, field, [guard, last] {
        if (guard && guard->text() == last->text)
            *last = valueOf(guard);
    });
    QObject::connect(field, &QLineEdit::textChanged, field, [guard, last] {
        if (guard)
            *last = valueOf(guard);
    });
}

TextEditingValue IDTextInputFormatter::formatEditUpdate(const TextEditingValue &oldValue,
                                                        const TextEditingValue &newValue) const
{
    if (newValue.text.isEmpty())
        return newValue;
    if (newValue.text == oldValue.text)
        return newValue;
    const QString formatted = formatID(newValue.text);
    // The cursor shifts by the change in length: if formatting turns 4 characters into 5, a cursor
    // at 4 moves to 5.
    const int cursor =
        std::clamp(newValue.selectionExtent + int(formatted.size() - newValue.text.size()), 0,
                   int(formatted.size()));
    return TextEditingValue{formatted, cursor, cursor};
}

IDTextEditingController::IDTextEditingController(QLineEdit *field) : m_field(field)
{
    applyInputFormatters(field, {std::make_shared<IDTextInputFormatter>()});
}

QString IDTextEditingController::id() const
{
    return m_field ? trimID(m_field->text()) : QString();
}

void IDTextEditingController::setId(const QString &id)
{
    // setText does not trigger the edit filters, so the display form is made here.
    if (m_field)
        m_field->setText(formatID(id));
}

} // namespace kv
