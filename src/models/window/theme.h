// MyTheme: the window's two themes (light and dark), the system's own colour sets, the
// dialog insets, and the theme mode (follow the system, light, dark) as chosen in the main
// window and stored as the local option "theme", with how it reaches the host.
//
// A theme is applied to a window as a QPalette and one style sheet built from its colour
// sets, both set on the window's top-level widget: the windows of one process share one
// QApplication, so each window carries its own look and follows its own theme changes.
#pragma once

#include <QColor>
#include <QFont>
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
class QWidget;

namespace kv {

class WindowContext;

enum class ThemeMode { system, light, dark };

QString themeModeShortName(ThemeMode mode);
// "light" is light, "dark" is dark; anything else ("", "system", "Dark") follows the system.
ThemeMode themeModeFromText(const QString &text);

// The accent colour of the whole system.
inline constexpr QRgb kAccentColor = 0xFF0071FF;
// The corner radius of every popup menu's card, the program's own menus and the toolkit's.
inline constexpr int kMenuCornerRadius = 8;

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

// The type scale: every text of the views takes its size from one of these roles, in
// pixels (the program sizes its fonts in pixels, whatever the system's text scale).
enum class TextRole {
    headline,     // 28: the title of a page of its own (the install page)
    display,      // 22: identifiers shown large (the own ID, the remote ID field)
    titleLarge,   // dialog and page titles, 19
    titleSmall,   // 14
    body,         // 14, line height 1.25
    bodySmall,    // 12: field error lines, descriptions, counters under fields
    labelLarge,   // 16: large labels
    messageTitle, // 21: the title of a message box
    messageBody,  // 15: the text of message boxes, the loading and confirmation dialogs
    caption,      // 11: small notes
    toast,        // 18, light
    rowValue,     // 20: the values of a list's rows (the port-forward rules)
};
// Every role of the scale.
inline constexpr TextRole kTextRoles[] = {
    TextRole::headline,    TextRole::display,   TextRole::titleLarge, TextRole::titleSmall,
    TextRole::body,        TextRole::bodySmall, TextRole::labelLarge, TextRole::messageTitle,
    TextRole::messageBody, TextRole::caption,   TextRole::toast,      TextRole::rowValue};
int textRolePixelSize(TextRole role);
// The base font at the role's size and weight: for texts a view paints itself.
QFont roleFont(QFont base, TextRole role);
// Gives a view the role's font (size and weight); its colour comes from the tone.
void setTextRole(QWidget *view, TextRole role);

// The colour of a text or icon within its window's theme.
enum class TextTone { normal, hint, error, link, warning };
void setTextTone(QWidget *view, TextTone tone);

// Contrast as the accessibility guidelines define it: relative luminance of an opaque
// colour, and the ratio of two (1 to 21).
double relativeLuminance(const QColor &color);
double contrastRatio(const QColor &a, const QColor &b);
// A colour with alpha laid over an opaque background.
QColor blendOver(const QColor &foreground, const QColor &background);
// The colour moved towards black (on a light background) or white (on a dark one) until it
// reaches the ratio against the background; unchanged when it already does.
QColor ensureContrast(const QColor &color, const QColor &background, double ratio);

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

    // The resolved text, hint and icon colours, and the colours the views draw with beyond
    // the table of the two themes, each legible (at least 4.5:1 for text, 3:1 for icons)
    // on the backgrounds it is used on.
    QColor text;
    QColor hint;
    QColor icon;
    QColor link;
    QColor filledButton;
    // A control that does not act: its text, outline and icon, and the fill of a filled
    // button (translucent, so it lies on pages and cards alike). The text reaches 3:1 on
    // that fill over either: fainter than an enabled text, yet readable.
    QColor disabledText;
    QColor filledButtonDisabled;
    QColor warningBackground, warningText;
    QColor chipPassText, chipPassBackground, chipFailText, chipFailBackground;
    QColor badge;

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

    // Applies the mode to this window only (start-up, and the "theme" event of the other
    // windows): nothing is stored or told.
    void applyMode(ThemeMode mode);
    // Applies the mode; in the main window also stores it, tells the core and the host.
    QCoro::Task<> changeDarkMode(ThemeMode mode);
    // Tells the host the window theme while the preference is light or dark.
    QCoro::Task<> updateSystemWindowTheme();
    // The platform's look changed: while the mode in force follows the system, switch to
    // the light or dark theme and, in the main window, tell the core (not awaited). Under
    // any other mode nothing happens.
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
    WindowContext &m_context;
    ThemeMode m_applied = ThemeMode::system;
    bool m_dark = false;
};

// The theme a view is drawn with: the one applied to its window (light until one is).
const ThemeData &themeOf(const QWidget *view);

// For a view that draws with colours of its own (a style sheet or palette of its own, icons
// tinted with a theme colour): calls apply with the theme of the view's window now, and again
// whenever that changes (the window's theme changed, the view built before it joined its
// window is shown in it, the view moved to a window of the other theme). The window's own
// style sheet does not reach what such a view set for itself.
void followTheme(QWidget *view, std::function<void(const ThemeData &theme)> apply);

// Makes every label of the process draw its links in the link colour of its window's theme,
// and every field its placeholder in the theme's hint colour, also after the window's theme
// changes; installed once by the process set-up.
void installThemeTextColours();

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
