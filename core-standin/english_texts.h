// English sentences for the translation keys that the window layer shows and that are not
// English themselves ("enable-2fa-title", "screenshot-action-tip" ...), so that a person
// trying the program against the stand-in reads sentences, not keys.
#pragma once

#include <QString>

namespace standin {

// The sentence for key; a null string for a key that is its own English text.
QString englishText(const QString &key);

} // namespace standin
