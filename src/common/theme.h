// MyTheme: the window's two themes (light and dark), the system's own colour sets, the
// dialog insets, and the theme mode (follow the system, light, dark) as chosen in the main
// window and stored as the local option "theme", with how it reaches the host.
//
// A theme is applied to a window as a QPalette and one style sheet built from its colour
// sets, both set on the window's top-level widget: the windows of one process share one
// QApplication, so each window carries its own look and follows its own theme changes.
#pragma once

#include <QColor>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QImage;

namespace kv {

class WindowContext;

enum class ThemeMode { system, light, dark };

QString themeModeShortName(ThemeMode mode);
// "light" is light, "dark" is dark; anything else ("", "system", "Dark") follows the system.
ThemeMode themeModeFromText(const QString &text);

// The accent colour of the whole system.
inline constexpr QRgb kAccentColor = 0xFF0071FF;

// The system's own colour set; both themes carry one.
struct ColorThemeExtension {
    QColor windowBorder;
    QColor fieldBorder;
    QColor toolbarBorder;
    QColor selectedBackground;
    QColor dragHandle;
    QColor panelShadow;
    QColor errorBannerBackground;
    QColor currentUserTag;
    QColor toastBackground;
    QColor toastForeground;
    QColor toolbarDivider;

    static const ColorThemeExtension &light();
    static const ColorThemeExtension &dark();

    // Each colour moved linearly towards the same field of `other` by t (0..1); without
    // another set, this set unchanged.
    ColorThemeExtension lerp(const ColorThemeExtension *other, double t) const;
    bool operator==(const ColorThemeExtension &) const = default;
};

// The tab bar's colour set, ten colours in field order.
struct TabbarTheme {
    QColor selectedTabIconColor;
    QColor unSelectedTabIconColor;
    QColor selectedTextColor;
    QColor unSelectedTextColor;
    QColor selectedIconColor;
    QColor unSelectedIconColor;
    QColor dividerColor;
    QColor hoverColor;
    QColor closeHoverColor;
    QColor selectedTabBackgroundColor;

    static const TabbarTheme &light();
    static const TabbarTheme &dark();

    TabbarTheme lerp(const TabbarTheme *other, double t) const;
    bool operator==(const TabbarTheme &) const = default;
};

// The colour of a linear move from a to b by t, per channel (alpha included), rounded.
QColor lerpColor(const QColor &a, const QColor &b, double t);

// One of the two themes: the colours the views rely on, its palette and its style sheet.
struct ThemeData {
    bool isDark = false;
    ColorThemeExtension colors;
    TabbarTheme tabbar;

    QColor pageBackground;
    QColor dialogBackground;
    QColor dialogBorder;
    QColor cardBackground;
    QColor hoverColor;
    std::optional<QColor> hintColor; // none: the toolkit's default
    QColor primary, onPrimary, secondary, onSecondary, error, onError;
    QColor surface, onSurface, background, onBackground;
    // The colour of titles and body texts; none: the toolkit's default text colour.
    std::optional<QColor> textColor;
    QColor menuBarBackground;

    static const ThemeData &light();
    static const ThemeData &dark();

    QPalette palette() const;
    QString styleSheet() const;
};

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
    // Whether this window is drawn with the dark theme.
    bool isDark() const;
    // The theme in force in this window and its colour sets.
    const ThemeData &data() const;
    const ColorThemeExtension &color() const { return data().colors; }
    const TabbarTheme &tabbar() const { return data().tabbar; }

    // Applies the mode; in the main window also stores it, tells the core and the host.
    QCoro::Task<> changeDarkMode(ThemeMode mode);
    // Tells the host the window theme while the preference is light or dark.
    QCoro::Task<> updateSystemWindowTheme();
    // The platform's look changed: while the preference follows the system, switch to the
    // light or dark theme and, in the main window, tell the core (not awaited). Under any
    // other preference nothing happens.
    void onBrightnessChanged();

    // Applies the theme in force to a top-level widget (its palette and style sheet); done
    // for the window's root widget on every change.
    void applyTo(QWidget *window) const;

    // Whether the platform looks dark; replaceable for tests.
    std::function<bool()> platformIsDark;

    static QMargins dialogTitlePadding() { return {24, 24, 24, 0}; }
    static QMargins dialogContentPadding(bool hasActions)
    {
        return {24, 24, 24, hasActions ? 20 : 24};
    }
    static QMargins dialogActionsPadding() { return {24, 0, 24, 20}; }
    static QMargins dialogButtonPadding() { return {24, 0, 0, 0}; }

signals:
    void modeApplied(kv::ThemeMode mode);

private:
    void apply(ThemeMode mode);

    WindowContext &m_context;
    ThemeMode m_applied = ThemeMode::system;
    bool m_dark = false;
};

// A colour made from the text's hash (avatars, sign-in providers, user initials).
QColor str2color(const QString &text, int alpha = 255);
// A tag colour from a palette of twelve, avoiding the colours in use where it can.
QColor str2color2(const QString &name, const QList<QRgb> &existing = {});

// A copy of a (vector icon) image with every non-transparent pixel painted in the colour,
// keeping the image's own transparency; the image unchanged without a colour.
QImage svgColor(const QImage &image, const std::optional<QColor> &color);
// The colour of a disabled text (the title colour at 60 %); none when enabled or when the
// theme has no title colour of its own.
std::optional<QColor> disabledTextColor(const MyTheme &theme, bool enabled);

// The locales the program is offered in, in order.
const QStringList &supportedLocales();

} // namespace kv
