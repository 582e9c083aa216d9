/*
 * Holds the colour values of the light and dark themes, turns them into a palette and a style
 * sheet, and decides which theme a window shows. MyTheme keeps the applied mode and a resolved
 * dark flag; each change goes through apply, which sets both, restyles the root widget and then
 * signals. In the main window a change of mode is also stored and passed on through the bridge,
 * and the host is told last because that step reads the stored preference back. The free functions
 * at the end derive colours from texts and tint icons.
 */
#include "common/theme.h"

#include "common/option_helpers.h"
#include "generated_bridge.h"
#include "utils/platform_channel.h"
#include "window_context.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cmath>

namespace kv {

// These words are what is stored and sent through the bridge, and themeModeFromText must read them
// back to the same mode.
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

// ---- Colour sets -------------------------------------------------------------------------

namespace {

// The value is 0xAARRGGBB. fromRgba keeps the alpha byte, whereas QColor's constructor from a QRgb
// ignores it, so 0x42000000 would turn from black at alpha 66 into opaque black.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

} // namespace

QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    // From 204 to 85 with t = 0.25 the result is 204 - 29.75 = 174.25, rounded to 174. Nothing
    // clamps t, so a value outside 0..1 can leave the 0..255 range and give an invalid colour.
    auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                  mix(a.alpha(), b.alpha()));
}

const ColorThemeExtension &ColorThemeExtension::light()
{
    // The values are matched to the fields by position alone. Reordering the struct's fields
    // without reordering the values here, in dark() and in lerp() would swap colours without a
    // compile error. The set is built on first use and lives until the program ends, so references
    // to it stay valid.
    static const ColorThemeExtension set{argb(0xFFCCCCCC), argb(0xFFBBBBBB), argb(0x42000000),
                                         argb(0xFFE5E5E5), argb(0xFF424242), argb(0xFF000000),
                                         argb(0xFFFDEEEB), argb(0xFF4CAF50), argb(0x99000000),
                                         argb(0xFFFFFFFF), argb(0x61000000)};
    return set;
}

const ColorThemeExtension &ColorThemeExtension::dark()
{
    static const ColorThemeExtension set{argb(0xFF555555), argb(0xFFE5E5E5), argb(0x3DFFFFFF),
                                         argb(0xFF3F3F3F), argb(0xFF9E9E9E), argb(0xFF9E9E9E),
                                         argb(0xFF470F2D), argb(0xFF69F0AE), argb(0x99FFFFFF),
                                         argb(0xFF000000), argb(0x62FFFFFF)};
    return set;
}

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension *other, double t) const
{
    if (!other)
        return *this;
    // Positional as well: a field added to the end of the struct but not here would come out as an
    // invalid default QColor, while the interpolation of the others still works.
    return {lerpColor(windowBorder, other->windowBorder, t),
            lerpColor(fieldBorder, other->fieldBorder, t),
            lerpColor(toolbarBorder, other->toolbarBorder, t),
            lerpColor(selectedBackground, other->selectedBackground, t),
            lerpColor(dragHandle, other->dragHandle, t),
            lerpColor(panelShadow, other->panelShadow, t),
            lerpColor(errorBannerBackground, other->errorBannerBackground, t),
            lerpColor(currentUserTag, other->currentUserTag, t),
            lerpColor(toastBackground, other->toastBackground, t),
            lerpColor(toastForeground, other->toastForeground, t),
            lerpColor(toolbarDivider, other->toolbarDivider, t)};
}

const TabbarTheme &TabbarTheme::light()
{
    // Ten values in the field order of TabbarTheme. The hover colour and the selected tab's
    // background are translucent (alpha 0x8A), so what lies beneath them shows through.
    static const TabbarTheme set{
        argb(0xFF0071FF), argb(0xFFA2CBF1), argb(0xFF000000), argb(0xFF707070), argb(0xFF1A1A1A),
        argb(0xFF606060), argb(0xFFEEEEEE), argb(0x8AFFFFFF), argb(0xFFFFFFFF), argb(0x8AFFFFFF)};
    return set;
}

const TabbarTheme &TabbarTheme::dark()
{
    static const TabbarTheme set{
        argb(0xFF0071FF), argb(0xFF1E4162), argb(0xFFFFFFFF), argb(0xFFC0C0C0), argb(0xFFC0C0C0),
        argb(0xFFFFFFFF), argb(0xFF404040), argb(0x42000000), argb(0xFF000000), argb(0x42000000)};
    return set;
}

TabbarTheme TabbarTheme::lerp(const TabbarTheme *other, double t) const
{
    if (!other)
        return *this;
    return {lerpColor(selectedTabIconColor, other->selectedTabIconColor, t),
            lerpColor(unSelectedTabIconColor, other->unSelectedTabIconColor, t),
            lerpColor(selectedTextColor, other->selectedTextColor, t),
            lerpColor(unSelectedTextColor, other->unSelectedTextColor, t),
            lerpColor(selectedIconColor, other->selectedIconColor, t),
            lerpColor(unSelectedIconColor, other->unSelectedIconColor, t),
            lerpColor(dividerColor, other->dividerColor, t),
            lerpColor(hoverColor, other->hoverColor, t),
            lerpColor(closeHoverColor, other->closeHoverColor, t),
            lerpColor(selectedTabBackgroundColor, other->selectedTabBackgroundColor, t)};
}

// ---- The two themes ----------------------------------------------------------------------

const ThemeData &ThemeData::light()
{
    // The lambda runs once, on the first call, and its result is shared by every window of the
    // process. That is why the theme is handed out as const: a change made for one window would
    // show in all of them.
    static const ThemeData theme = [] {
        ThemeData t;
        t.isDark = false;
        t.colors = ColorThemeExtension::light();
        t.tabbar = TabbarTheme::light();
        t.pageBackground = argb(0xFFFFFFFF);
        t.dialogBackground = argb(0xFFFFFFFF);
        t.dialogBorder = argb(0xFFEFEFF2);
        t.cardBackground = argb(0xFFEFEFF2);
        t.hoverColor = argb(0xFFE0E0E0);
        t.hintColor = argb(0xFFAAAAAA);
        t.primary = argb(0xFF2196F3);
        t.onPrimary = argb(0xFFFFFFFF);
        t.secondary = argb(kAccentColor);
        t.onSecondary = argb(0xFF000000);
        t.error = argb(0xFFB00020);
        t.onError = argb(0xFFFFFFFF);
        t.surface = argb(0xFFFFFFFF);
        t.onSurface = argb(0xFF000000);
        t.background = argb(0xFFEFEFF2);
        t.onBackground = argb(0xFF000000);
        t.textColor = argb(0xDD000000);
        t.menuBarBackground = argb(0xFFFFFFFF);
        return t;
    }();
    return theme;
}

const ThemeData &ThemeData::dark()
{
    // hintColor and textColor are left empty here, unlike in the light theme. palette() and
    // styleSheet() then use their own defaults for a dark theme, and disabledTextColor() returns
    // no colour at all.
    static const ThemeData theme = [] {
        ThemeData t;
        t.isDark = true;
        t.colors = ColorThemeExtension::dark();
        t.tabbar = TabbarTheme::dark();
        t.pageBackground = argb(0xFF18191E);
        t.dialogBackground = argb(0xFF18191E);
        t.dialogBorder = argb(0xFF24252B);
        t.cardBackground = argb(0xFF24252B);
        t.hoverColor = argb(0xFF2D2E35);
        t.primary = argb(0xFF2196F3);
        t.onPrimary = argb(0xFF000000);
        t.secondary = argb(kAccentColor);
        t.onSecondary = argb(0xFF000000);
        t.error = argb(0xFFCF6679);
        t.onError = argb(0xFF000000);
        t.surface = argb(0xFF121212);
        t.onSurface = argb(0xFFFFFFFF);
        t.background = argb(0xFF24252B);
        t.onBackground = argb(0xFFFFFFFF);
        t.menuBarBackground = argb(0xFF121212);
        return t;
    }();
    return theme;
}

namespace {

// The text colour of a theme without one of its own.
QColor defaultTextColor(bool dark)
{
    return dark ? argb(0xFFFFFFFF) : argb(0xDD000000);
}

// Qt style sheets take the alpha here as 0..255, not as the 0..1 of web style sheets: 0x99FFFFFF
// becomes "rgba(255, 255, 255, 153)".
QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

} // namespace

// Fills the three colour groups alike except for the faded text of disabled widgets. Views without
// a matching style sheet rule, and code that paints from the palette, get their colours from here,
// so a colour changed in only one of palette() and styleSheet() can make views differ.
QPalette ThemeData::palette() const
{
    const QColor text = textColor.value_or(defaultTextColor(isDark));
    // This default applies to placeholder texts only; the borders of check boxes in styleSheet()
    // have a stronger one (alpha 0xB3 in the dark theme).
    const QColor hint = hintColor.value_or(isDark ? argb(0x99FFFFFF) : argb(0x99000000));
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // A fresh copy on each pass, so the fading never reaches another group. It multiplies the
        // alpha already there: the light theme's 0xDD (221) becomes about 133.
        QColor groupText = text;
        if (disabled)
            groupText.setAlphaF(groupText.alphaF() * 0.6f);
        p.setColor(group, QPalette::Window, pageBackground);
        p.setColor(group, QPalette::WindowText, groupText);
        p.setColor(group, QPalette::Base, pageBackground);
        p.setColor(group, QPalette::AlternateBase, cardBackground);
        p.setColor(group, QPalette::Text, groupText);
        p.setColor(group, QPalette::Button, cardBackground);
        p.setColor(group, QPalette::ButtonText, groupText);
        p.setColor(group, QPalette::BrightText, onError);
        p.setColor(group, QPalette::PlaceholderText, hint);
        p.setColor(group, QPalette::Highlight, argb(kAccentColor));
        p.setColor(group, QPalette::HighlightedText, argb(0xFFFFFFFF));
        p.setColor(group, QPalette::Link, argb(kAccentColor));
        p.setColor(group, QPalette::ToolTipBase, cardBackground);
        // Takes the unfaded text in all groups, so the tooltip of a disabled widget stays fully
        // readable.
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Light, hoverColor);
        p.setColor(group, QPalette::Midlight, hoverColor);
        // Frames and bevels that a style draws from these three roles follow the theme's own
        // border, handle and shadow colours.
        p.setColor(group, QPalette::Mid, colors.windowBorder);
        p.setColor(group, QPalette::Dark, colors.dragHandle);
        p.setColor(group, QPalette::Shadow, colors.panelShadow);
    }
    return p;
}

// Builds the whole sheet as one string. Between rules of equal weight the later one wins, so the
// order of the blocks matters. Each block passes its values to a single arg() call, which replaces
// all placeholders together; the numbers must match the argument order. Rules that select by
// "kvText" or "kvRole" are evaluated when a widget is polished, so a property changed afterwards
// needs a repolish to show.
QString ThemeData::styleSheet() const
{
    const QColor text = textColor.value_or(defaultTextColor(isDark));
    const QColor accent = argb(kAccentColor);
    const QColor labelLarge = argb(0xAA0071FF);
    const QColor dimWhite = argb(0xB3FFFFFF);
    // The dark theme uses one dimmed white (alpha 0xB3, about 70 %) for outlined buttons, text
    // buttons, tabs and disabled labels, where the light theme has separate colours.
    const QColor outlinedText = isDark ? dimWhite : argb(0xDD000000);
    const QColor filledDisabledText = isDark ? dimWhite : argb(0x61000000);
    const QColor filledDisabledBg = isDark ? argb(0x1AFFFFFF) : argb(0x1F000000);
    const QColor textButton = isDark ? dimWhite : accent;
    const QColor menuBorder = isDark ? argb(0x3DFFFFFF) : argb(0xFFECECEC);
    // Light menus are plain white rather than the grey card colour, and so need the visible border
    // chosen above to stand out from a white page.
    const QColor menuBackground = isDark ? cardBackground : argb(0xFFFFFFFF);
    const QColor tabLabel = isDark ? dimWhite : argb(0xDD000000);
    const QColor thumb = argb(0xFF9E9E9E);
    const QColor thumbHover = isDark ? argb(0xFFE0E0E0) : argb(0xFF616161);
    const QColor thumbDrag = isDark ? argb(0xFFF5F5F5) : argb(0xFF212121);

    QString s;
    // The text and surfaces of every view; also of views that were polished before they
    // joined the window (their palettes are their own from then on).
    s += QStringLiteral("QWidget { color: %1; }\n"
                        "QAbstractItemView { background: %2; color: %1;"
                        " alternate-background-color: %3; selection-background-color: %4;"
                        " selection-color: rgba(255, 255, 255, 255); }\n"
                        "QAbstractItemView::item:hover { background: %5; }\n"
                        "QToolTip { background: %3; color: %1; border: 1px solid %6; }\n")
             .arg(css(text), css(pageBackground), css(cardBackground), css(accent), css(hoverColor),
                  css(colors.windowBorder));
    // Text styles, chosen per label with the "kvText" property.
    s += QStringLiteral("QLabel[kvText=\"titleLarge\"] { font-size: 19px; color: %1; }\n"
                        "QLabel[kvText=\"titleSmall\"] { font-size: 14px; color: %1; }\n"
                        "QLabel[kvText=\"body\"] { font-size: 14px; color: %1; }\n"
                        "QLabel[kvText=\"bodySmall\"] { font-size: 12px; color: %1; }\n"
                        "QLabel[kvText=\"labelLarge\"] { font-size: 16px; color: %2;%3 }\n"
                        "QLabel[kvText=\"fieldError\"] { color: %4; }\n")
             .arg(css(text), css(labelLarge), isDark ? QStringLiteral(" font-weight: bold;") : "",
                  css(error));
    // Panels and dialogs.
    s += QStringLiteral("QDialog { background: %1; }\n"
                        "QDialog[kvRole=\"frame\"] { border: 1px solid %2; border-radius: 18px; }\n"
                        "QFrame[kvRole=\"card\"] { background: %3; border-radius: 8px; }\n")
             .arg(css(dialogBackground), css(dialogBorder), css(cardBackground));
    // Text fields: dense, filled, outlined with rounded corners.
    s += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
                        " background: %1; border: 1px solid %2; border-radius: 8px;"
                        " padding: 4px 8px; color: %3; }\n"
                        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {"
                        " border: 1px solid %4; }\n"
                        "QComboBox:disabled { border: 1px solid rgba(204, 204, 204, 255); }\n")
             .arg(css(cardBackground), css(colors.fieldBorder), css(text), css(accent));
    // Buttons: filled by default, outlined or text buttons by the "kvRole" property.
    s += QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                        " border-radius: 8px; padding: 6px 16px; }\n"
                        "QPushButton:hover { background: %3; }\n"
                        "QPushButton:disabled { background: %4; color: %5; }\n")
             .arg(css(accent), css(argb(0xFFFFFFFF)), css(accent.lighter(115)),
                  css(filledDisabledBg), css(filledDisabledText));
    // These rules must follow the plain QPushButton ones. A property selector weighs as much as
    // ":hover" or ":disabled", so it is the later position that keeps the card background on a
    // disabled outlined button instead of the filled button's disabled one. Hover and disabled
    // text need rules of their own for the same reason.
    s += QStringLiteral("QPushButton[kvRole=\"outlined\"] { background: %1; color: %2;"
                        " border: %3; border-radius: 8px; }\n"
                        "QPushButton[kvRole=\"outlined\"]:hover { background: %4; }\n"
                        "QPushButton[kvRole=\"outlined\"]:disabled { color: %5; }\n")
             .arg(css(cardBackground), css(outlinedText),
                  isDark ? QStringLiteral("1px solid rgba(255, 255, 255, 31)")
                         : QStringLiteral("none"),
                  css(hoverColor), css(isDark ? dimWhite : argb(0x61000000)));
    // Only what differs from the filled button is given; the padding and the missing border still
    // come from the plain QPushButton rule. The disabled state keeps the transparent background,
    // again because this block comes later.
    s += QStringLiteral("QPushButton[kvRole=\"text\"] { background: transparent; color: %1;"
                        " border-radius: 18px; }\n"
                        "QPushButton[kvRole=\"text\"]:hover { background: %2; }\n"
                        "QPushButton[kvRole=\"text\"]:disabled { color: %3; }\n")
             .arg(css(textButton), css(hoverColor), css(isDark ? dimWhite : argb(0x61000000)));
    // Check boxes (corner radius 5) and radio buttons in the theme's colours.
    s += QStringLiteral(
             "QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px;"
             " border: 2px solid %1; background: transparent; }\n"
             "QCheckBox::indicator { border-radius: 5px; }\n"
             "QRadioButton::indicator { border-radius: 9px; }\n"
             "QCheckBox::indicator:checked { background: %2; border-color: %2;"
             " image: url(:/assets/check.svg); }\n"
             "QRadioButton::indicator:checked { border-color: %2; background: qradialgradient("
             "cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %2, stop: 0.55 %2,"
             " stop: 0.6 transparent); }\n"
             "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled {"
             " border-color: %3; }\n")
             .arg(css(hintColor.value_or(isDark ? argb(0xB3FFFFFF) : argb(0x8A000000))),
                  css(accent), css(isDark ? argb(0x61FFFFFF) : argb(0x61000000)));
    // Menus and tabs.
    s += QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 8px;"
                        " padding: 4px 0; color: %3; }\n"
                        "QMenu::item { padding: 6px 16px; }\n"
                        "QMenu::item:selected { background: %4; }\n"
                        "QMenuBar { background: %5; color: %3; }\n"
                        "QTabBar::tab { color: %6; }\n")
             .arg(css(menuBackground), css(menuBorder), css(text), css(hoverColor),
                  css(menuBarBackground), css(tabLabel));
    // Scroll bars: 6 px thumbs, 4 px from the edge.
    s += QStringLiteral(
             "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }\n"
             "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }\n"
             "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
             " min-height: 24px; margin: 0 4px 0 0; }\n"
             "QScrollBar::handle:horizontal { background: %1; border-radius: 3px;"
             " min-width: 24px; margin: 0 0 4px 0; }\n"
             "QScrollBar::handle:hover { background: %2; }\n"
             "QScrollBar::handle:pressed { background: %3; }\n"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
             "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
             .arg(css(thumb), css(thumbHover), css(thumbDrag));
    return s;
}

// ---- MyTheme -----------------------------------------------------------------------------

MyTheme::MyTheme(WindowContext &context) : m_context(context)
{
    // The application palette is never replaced (windows carry their own), so it keeps
    // telling the platform's look.
    platformIsDark = [] {
        // The platform counts as dark when its window background is darker than its text, so no
        // fixed threshold is needed; equal lightness counts as light. The palette is fetched on
        // each call, so a change of the platform's look is seen without a reset.
        const QPalette palette = QGuiApplication::palette();
        return palette.color(QPalette::Window).lightness() <
               palette.color(QPalette::WindowText).lightness();
    };
}

// Read anew on each call, never cached, so it also sees a preference that another window has
// stored. Before the bridge is there, the mode follows the system.
ThemeMode MyTheme::getThemeModePreference()
{
    if (!m_context.hasBind())
        return ThemeMode::system;
    return themeModeFromText(m_context.bind().mainGetLocalOption(QStringLiteral("theme")));
}

// Never returns ThemeMode::system, so the result can be used directly as light or dark. It is
// computed from the stored preference and can differ from appliedMode() until the mode is applied.
ThemeMode MyTheme::currentThemeMode()
{
    const ThemeMode preference = getThemeModePreference();
    if (preference != ThemeMode::system)
        return preference;
    return platformIsDark() ? ThemeMode::dark : ThemeMode::light;
}

bool MyTheme::isDark() const
{
    return m_dark;
}

// The reference is to one of the two shared themes. It stays valid after a change of mode but then
// still names the previous theme, so callers should ask again instead of keeping it.
const ThemeData &MyTheme::data() const
{
    return m_dark ? ThemeData::dark() : ThemeData::light();
}

// Takes the theme from m_dark, so the flag has to be set before the call. Null is accepted, which
// lets apply() run while the window has no root widget.
void MyTheme::applyTo(QWidget *window) const
{
    if (!window)
        return;
    const ThemeData &theme = data();
    // Views take the colours of the style sheet's rules on top of the palette they inherit,
    // rather than a copy of the palette they had when the sheet reached them.
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
    // The old sheet goes first (removing it restores the palette it found), then the
    // palette, then the new sheet, which polishes every view below with that palette.
    window->setStyleSheet(QString());
    window->setPalette(theme.palette());
    window->setStyleSheet(theme.styleSheet());
    // A dynamic property that tells from the widget alone which theme it carries. It is set last,
    // once the palette and sheet are in place.
    window->setProperty("kvTheme", m_dark ? "dark" : "light");
}

// The one place that changes the mode. m_applied keeps the mode as given while m_dark holds what
// it resolves to: "system" on a dark platform leaves system in the first and true in the second.
// Both are set before applyTo(), which reads m_dark, and the signal comes last so that receivers
// already find the new colours.
void MyTheme::apply(ThemeMode mode)
{
    m_applied = mode;
    m_dark = mode == ThemeMode::dark || (mode == ThemeMode::system && platformIsDark());
    applyTo(m_context.rootWidget());
    emit modeApplied(mode);
}

// The look changes at once, before the first suspension; only storing and telling the others take
// time. A caller that does not await the task therefore still sees the new theme on return.
QCoro::Task<> MyTheme::changeDarkMode(ThemeMode mode)
{
    apply(mode);
    // Session windows and the connection manager change only their own look; storing the
    // preference is left to the main window.
    if (m_context.currentDesktopType != DesktopType::main || !m_context.hasBind())
        co_return;
    // The object can be destroyed while the coroutine is suspended, so it is checked after each
    // co_await before a member is used again.
    QPointer<MyTheme> self(this);
    KalvenorImpl &bind = m_context.bind();
    // Following the system is stored as the build's default: "system" in a custom client,
    // the empty text otherwise.
    const QString stored =
        mode == ThemeMode::system ? defaultOptionTheme(m_context) : themeModeShortName(mode);
    // Must be finished before updateSystemWindowTheme() below, which reads the option back;
    // otherwise the host could be given the previous theme.
    co_await bind.mainSetLocalOption(QStringLiteral("theme"), stored);
    if (!self)
        co_return;
    // The core is told the mode's name, not the stored text: following the system is sent as
    // "system" even where the empty text was stored.
    const QString shortName = themeModeShortName(mode);
    // The host update that follows is started but not awaited, so this task can end before the
    // host has answered.
    co_await bind.mainChangeTheme(shortName);
    if (self)
        updateSystemWindowTheme();
}

// Expects to be called after the platform's palette has changed, since platformIsDark() looks at
// the current one.
void MyTheme::onBrightnessChanged()
{
    if (getThemeModePreference() != ThemeMode::system)
        return;
    // The resolved mode is passed on, so afterwards appliedMode() and modeApplied report light or
    // dark. After changeDarkMode(ThemeMode::system), by contrast, appliedMode() is system.
    const ThemeMode mode = platformIsDark() ? ThemeMode::dark : ThemeMode::light;
    // The preference stays "system": only the look follows, nothing is stored.
    apply(mode);
    if (m_context.currentDesktopType == DesktopType::main && m_context.hasBind())
        m_context.bind().mainChangeTheme(themeModeShortName(mode));
}

// Goes by the stored preference, not by m_dark. With "system" the host is told nothing, so an
// earlier light or dark setting is not undone here. No member is used after the co_await, so the
// object need not outlive the wait.
QCoro::Task<> MyTheme::updateSystemWindowTheme()
{
    const ThemeMode mode = getThemeModePreference();
    if (mode == ThemeMode::system)
        co_return;
    co_await RdPlatformChannel::instance().changeSystemWindowTheme(
        mode == ThemeMode::dark ? SystemWindowTheme::dark : SystemWindowTheme::light);
}

// ---- Colour functions --------------------------------------------------------------------

QColor str2color(const QString &text, int alpha)
{
    // Unsigned on purpose of the arithmetic: the hash wraps modulo 2^32, where a signed type would
    // overflow with undefined behaviour. For "ab" it is 97 * 31 + 98 = 3105 (0xC21), giving the
    // colour 0xFF000C21. An empty text gives black.
    quint32 hash = 0;
    for (QChar c : text)
        hash = hash * 31 + c.unicode();
    // The mask clears the top bit of green, which caps that channel at 127. Only the low byte of
    // alpha counts, so 256 would mean fully transparent.
    const quint32 value = (hash & 0xFF7FFFu) | (quint32(alpha & 0xFF) << 24);
    return QColor::fromRgba(value);
}

QColor str2color2(const QString &name, const QList<QRgb> &existing)
{
    // The order is part of the result: names are mapped by index, so moving, adding or removing an
    // entry changes the colour of existing tags.
    static const std::pair<const char *, QRgb> palette[] = {
        {"red", 0xFFF44336},    {"green", 0xFF4CAF50},  {"blue", 0xFF2196F3},
        {"orange", 0xFFFF9800}, {"purple", 0xFF9C27B0}, {"grey", 0xFF9E9E9E},
        {"cyan", 0xFF00BCD4},   {"lime", 0xFFCDDC39},   {"teal", 0xFF009688},
        {"pink", 0xFFF48FB1},   {"indigo", 0xFF3F51B5}, {"brown", 0xFF795548}};
    constexpr int count = int(std::size(palette));
    // A tag named after a colour gets that colour whatever its case, even if it is already in use.
    // Yellow is recognised by name only and is never handed out to other names.
    const QString lower = name.toLower();
    for (const auto &[colourName, value] : palette) {
        if (lower == QLatin1String(colourName))
            return argb(value);
    }
    if (lower == u"yellow")
        return argb(0xFFFFEB3B);
    // Sums the name as typed, not in lower case: "ab" gives 195 % 12 = 3, orange, while "AB" gives
    // 131 % 12 = 11, brown. Letters in another order give the same colour.
    quint64 sum = 0;
    for (QChar c : name)
        sum += c.unicode();
    const QRgb chosen = palette[sum % count].second;
    if (!existing.contains(chosen))
        return argb(chosen);
    // If the computed colour is taken, the first free one in palette order is used; with all
    // twelve in use, the computed one is repeated. The comparison covers the alpha byte, so the
    // colours in use must be given as opaque values (0xFF......).
    for (const auto &entry : palette) {
        if (!existing.contains(entry.second))
            return argb(entry.second);
    }
    return argb(chosen);
}

QImage svgColor(const QImage &image, const std::optional<QColor> &color)
{
    if (!color)
        return image;
    // The conversion gives the copy an alpha channel that the composition below can work with, and
    // leaves the caller's image untouched.
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    // SourceIn replaces the pixels' colours and scales the fill by the alpha already there: an
    // opaque colour over a half-transparent edge pixel stays half transparent, so smooth edges
    // survive.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), *color);
    // Painting has to end before the image is returned, because an image must not be moved or
    // copied while a painter is active on it.
    painter.end();
    return tinted;
}

std::optional<QColor> disabledTextColor(const MyTheme &theme, bool enabled)
{
    if (enabled)
        return std::nullopt;
    // The dark theme has no title colour, so there the result is empty even for a disabled text,
    // and the caller must provide for that.
    const std::optional<QColor> title = theme.data().textColor;
    if (!title)
        return std::nullopt;
    QColor faded = *title;
    // Sets the alpha instead of scaling it: the light theme's 221 becomes 153, a little stronger
    // than the disabled text of palette().
    faded.setAlphaF(0.6f);
    return faded;
}

// Only some entries carry a region, so an exact search for a full name such as "fr_FR" finds
// nothing; it has to be shortened to "fr" first.
const QStringList &supportedLocales()
{
    static const QStringList locales = {
        "en_US", "zh_CN", "zh_TW", "zh_SG", "fr", "de", "it", "ja", "cs", "pl", "ko",
        "hu",    "pt",    "ru",    "sk",    "id", "da", "eo", "tr", "kz", "es", "nl",
        "nb",    "et",    "eu",    "bg",    "be", "vn", "uk", "fa", "ca", "el", "sv",
        "sq",    "sr",    "th",    "sl",    "ro", "lt", "lv", "ar", "he", "hr"};
    return locales;
}

} // namespace kv
