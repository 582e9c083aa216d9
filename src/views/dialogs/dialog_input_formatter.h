// Input filters of the dialogs' text fields: each edit of a field is handed, with the value
// before it, to the field's filters in order, and the field shows what they return. Among
// them the filter and the field controller of peer IDs in their display form.
#pragma once

#include <QPointer>
#include <QRegularExpression>
#include <QString>

#include <memory>
#include <vector>

class QLineEdit;

namespace kv {

// A field's text with its cursor (a collapsed selection at selectionExtent) or selection.
struct TextEditingValue {
    QString text;
    int selectionBase = 0;
    int selectionExtent = 0;

    bool operator==(const TextEditingValue &) const = default;
};

class TextInputFormatter {
public:
    virtual ~TextInputFormatter() = default;
    virtual TextEditingValue formatEditUpdate(const TextEditingValue &oldValue,
                                              const TextEditingValue &newValue) const = 0;
};

using TextInputFormatters = std::vector<std::shared_ptr<const TextInputFormatter>>;

// Keeps only the characters that match the pattern; the cursor moves back by the number of
// characters dropped before it.
class FilteringTextInputFormatter : public TextInputFormatter {
public:
    explicit FilteringTextInputFormatter(QRegularExpression allow) : m_allow(std::move(allow)) {}
    static std::shared_ptr<const TextInputFormatter> digitsOnly();

    TextEditingValue formatEditUpdate(const TextEditingValue &oldValue,
                                      const TextEditingValue &newValue) const override;

private:
    QRegularExpression m_allow;
};

// Runs every user edit of the field through the filters, from the value the field showed
// before the edit.
void applyInputFormatters(QLineEdit *field, TextInputFormatters formatters);

// Regroups an ID while it is typed; the cursor keeps its place among the typed characters.
class IDTextInputFormatter : public TextInputFormatter {
public:
    TextEditingValue formatEditUpdate(const TextEditingValue &oldValue,
                                      const TextEditingValue &newValue) const override;
};

// Reads and writes a field's ID in the plain form while the field shows the display form;
// it installs the ID input formatter on the field.
class IDTextEditingController {
public:
    explicit IDTextEditingController(QLineEdit *field);

    QLineEdit *field() const { return m_field; }
    QString id() const;
    void setId(const QString &id);

private:
    QPointer<QLineEdit> m_field;
};

} // namespace kv
