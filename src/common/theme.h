// MyTheme: the window's theme mode (follow the system, light, dark), as chosen in the main
// window and stored as the local option "theme", and how it reaches the host.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kv {

class WindowContext;

enum class ThemeMode { system, light, dark };

QString themeModeShortName(ThemeMode mode);
// "light" is light, "dark" is dark; anything else ("", "system", "Dark") follows the system.
ThemeMode themeModeFromText(const QString &text);

class MyTheme : public QObject {
    Q_OBJECT

public:
    explicit MyTheme(WindowContext &context);

    // The stored preference.
    ThemeMode getThemeModePreference();
    // The mode to apply: the preference, with "system" resolved by the platform's look.
    ThemeMode currentThemeMode();
    // The mode in force in this window.
    ThemeMode appliedMode() const { return m_applied; }

    // Applies the mode; in the main window also stores it, tells the core and the host.
    QCoro::Task<> changeDarkMode(ThemeMode mode);
    // Tells the host the window theme while the preference is light or dark.
    QCoro::Task<> updateSystemWindowTheme();

    // Whether the platform looks dark; replaceable for tests.
    std::function<bool()> platformIsDark;

signals:
    void modeApplied(kv::ThemeMode mode);

private:
    WindowContext &m_context;
    ThemeMode m_applied = ThemeMode::system;
};

} // namespace kv
