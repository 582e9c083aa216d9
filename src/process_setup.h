// What every process of the program sets once, right after the toolkit starts and before
// any window: the application's name, its icon and desktop entry, the font policy, the
// process-wide toolkit attributes, the tooltip delay and the toolkit's own translated
// texts. The view gallery runs it too, so that it shows the views as the program draws them.
#pragma once

class QApplication;
class QIcon;
class QLocale;

namespace kv {

// Milliseconds the pointer rests on a view before its tooltip appears.
inline constexpr int kToolTipDelayMs = 1500;

void setUpProcess(QApplication &app);

// The program's icon, drawn from its SVG at the sizes that title bars, task bars and window
// switchers ask for (16 to 256 pixels). setUpProcess makes it every window's icon.
QIcon programIcon();

// Installs the toolkit's own translations (buttons and menus of its dialogs and text
// fields) for the locale when they are installed; answers whether they were.
bool installToolkitTranslations(QApplication &app, const QLocale &locale);

} // namespace kv
