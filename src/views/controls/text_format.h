// How labels and tooltips read their texts. A text from outside (a peer, the core, a plugin,
// the account server, a link) is shown as the characters it holds, never as markup: every
// label and every tooltip of the process shows plain text, unless the program puts its own
// markup into a label through setOwnRichText. scripts/check_text_format.py keeps it so: no
// view asks the toolkit to guess the format, and rich text goes through setOwnRichText only.
#pragma once

#include <QString>

class QLabel;

namespace kv {

// Makes plain text the default of the process: a label whose format is left automatic is
// plain once it is polished (before it is first measured or drawn), and so is the label that
// shows every tooltip. Installed when the application object is made, in every process that
// links the views; calling it again does nothing.
void installPlainTextDefault();

// The one way to show rich text in a label: markup that the program composed itself (a link
// it writes, a coloured mark). Every text put into it from elsewhere, a translation
// included, is escaped first (escapedText).
void setOwnRichText(QLabel *label, const QString &html);

// A text as the characters it holds, for a place in the program's own rich text.
QString escapedText(const QString &text);

// A text from outside as a button's text: an "&" in it is no shortcut mark.
QString buttonText(const QString &text);

} // namespace kv
