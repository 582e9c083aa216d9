// What every process of the program sets once, right after the toolkit starts and before
// any window: the application's name, its icon and desktop entry, the font policy, the
// process-wide toolkit attributes, the tooltip delay and the toolkit's own translated
// texts. The view gallery runs it too, so that it shows the views as the program draws them.
#pragma once

#include <QApplication>
#include <QSet>
#include <QString>

class QIcon;
class QLocale;

namespace kv {

// The program's application object. Every event, timer and queued call of the process is
// delivered through its notify: an exception that a handler lets slip there (most often a
// core call that failed) is logged with the operation that failed, and the program goes on.
// No slot, timer or rebuild can end the program so; the handler that failed stops where it
// failed.
class ProgramApplication : public QApplication {
public:
    ProgramApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

private:
    // A failure that repeats (a timer's) is logged the first time only.
    void logOnce(const QString &line);
    QSet<QString> m_logged;
};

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
