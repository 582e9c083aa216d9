#include "common/theme.h"

#include "generated_bridge.h"
#include "utils/platform_channel.h"
#include "window_context.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

namespace kv {

QString themeModeShortName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    default:
        return QStringLiteral("system");
    }
}

ThemeMode themeModeFromText(const QString &text)
{
    if (text == u"light")
        return ThemeMode::light;
    if (text == u"dark")
        return ThemeMode::dark;
    return ThemeMode::system;
}

MyTheme::MyTheme(WindowContext &context) : m_context(context)
{
    platformIsDark = [] {
        const QPalette palette = QGuiApplication::palette();
        return palette.color(QPalette::Window).lightness() <
               palette.color(QPalette::WindowText).lightness();
    };
}

ThemeMode MyTheme::getThemeModePreference()
{
    if (!m_context.hasBind())
        return ThemeMode::system;
    return themeModeFromText(m_context.bind().mainGetLocalOption(QStringLiteral("theme")));
}

ThemeMode MyTheme::currentThemeMode()
{
    const ThemeMode preference = getThemeModePreference();
    if (preference != ThemeMode::system)
        return preference;
    return platformIsDark() ? ThemeMode::dark : ThemeMode::light;
}

QCoro::Task<> MyTheme::changeDarkMode(ThemeMode mode)
{
    m_applied = mode;
    emit modeApplied(mode);
    if (m_context.currentDesktopType != DesktopType::main)
        co_return;
    QPointer<MyTheme> self(this);
    KalvenorImpl &bind = m_context.bind();
    // Following the system is stored as the build's default: "system" in a custom client,
    // the empty text otherwise.
    QString stored = themeModeShortName(mode);
    if (mode == ThemeMode::system && !bind.isCustomClient())
        stored.clear();
    co_await bind.mainSetLocalOption(QStringLiteral("theme"), stored);
    if (!self)
        co_return;
    co_await bind.mainChangeTheme(themeModeShortName(mode));
    if (self)
        updateSystemWindowTheme();
}

QCoro::Task<> MyTheme::updateSystemWindowTheme()
{
    const ThemeMode mode = getThemeModePreference();
    if (mode == ThemeMode::system)
        co_return;
    co_await RdPlatformChannel::instance().changeSystemWindowTheme(
        mode == ThemeMode::dark ? SystemWindowTheme::dark : SystemWindowTheme::light);
}

} // namespace kv
