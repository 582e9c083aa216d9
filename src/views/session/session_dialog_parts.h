// Small views shared by the session's login, elevation and toolbar dialogs: their drawn
// icons, the description above a block of fields, the check-box line and the icon title.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace kv {

class PasswordWidget;
class WindowContext;

enum class SessionGlyph { account, info, warning };

// A glyph drawn in the colour, for field prefixes.
QIcon sessionGlyphIcon(SessionGlyph glyph, const QColor &color, int size = 16);
// A label showing the glyph, size pixels high.
QLabel *sessionGlyphLabel(SessionGlyph glyph, const QColor &color, int size);

// A description: wraps, at most three lines, cut with an ellipsis when longer; 8 below it.
QWidget *sessionDescription(const QString &text);

// A dense check-box line (box before the label) that calls onChanged with every change.
QCheckBox *sessionCheckLine(const QString &label, bool checked,
                            std::function<void(bool checked)> onChanged);

// A centred title row: an icon, 10 apart, then the translated title.
QWidget *sessionIconTitle(WindowContext &context, QWidget *icon, const QString &titleKey);

// An outlined Cancel and a filled OK, named by their labels.
QPushButton *sessionCancelButton(WindowContext &context, std::function<void()> onPressed,
                                 const QString &label = QStringLiteral("Cancel"));
QPushButton *sessionOkButton(WindowContext &context, std::function<void()> onPressed,
                             const QString &label = QStringLiteral("OK"));

// A password field prefilled with a stored secret: the text stays hidden (no show button)
// until the user empties the field and types a password of their own.
void prefillStoredSecret(PasswordWidget *field, const QString &secret);

} // namespace kv
