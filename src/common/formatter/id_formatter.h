// The display form of peer IDs: numeric IDs in groups of three digits separated by blanks,
// a relay mark ("\r" or "/r") kept apart at the end, every other ID as typed. The stored
// and sent form never holds the blanks.
#pragma once

#include "common/widgets/dialog_input_formatter.h"

#include <QPointer>
#include <QString>

class QLineEdit;

namespace kv {

QString formatID(const QString &id);
// The ID without any blank (U+0020); nothing else changes.
QString trimID(const QString &id);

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
