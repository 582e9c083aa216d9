/*
 * Turns a light, dark or system preference into the look of a window, and holds the colour sets,
 * text sizes and colour helpers that look is made of. MyTheme resolves the mode to dark or light,
 * then applyTo() writes it on the window as the "kvTheme" property and sets the palette and style
 * sheet that ThemeData builds. The style change this sends to the views below wakes ThemeFollower
 * and ThemeTextColours, which find the theme again through themeOf(). Text helpers mark views with
 * "kvText" and "kvTone", and selectors in the sheet match those properties, so the names on both
 * sides must agree. The two ThemeData objects are built once and shared by reference, which lets
 * followers compare themes by address.
 */
#include "models/window/theme.h"
#include "models/window/tag_colors.h"

#include "generated_bridge.h"
#include "models/window/option_helpers.h"
#include "models/window/window_context.h"
#include "platform/platform_channel.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <cmath>
#include <exception>

namespace kv {

// The short names are what changeDarkMode() stores and hands to the core; themeModeFromText()
// reads them back, so the two functions must change together.
QString themeModeShortName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    // System shares the default branch, so a number outside the enum also reads as "system".
    default:
        return QStringLiteral("system");
    }
}

// The match is exact and case-sensitive: "Dark", an empty option or a word from elsewhere all mean
// system.
ThemeMode themeModeFromText(const QString &text)
{
    if (text == u"light")
        return ThemeMode::light;
    if (text == u"dark")
        return ThemeMode::dark;
    return ThemeMode::system;
}

// ---- Type scale and contrast -------------------------------------------------------------

int textRolePixelSize(TextRole role)
{
    // There is no default branch, so a compiler that checks enum switches can point out a new role
    // without a size. The same numbers go into fonts through roleFont() and into the sheet through
    // styleSheet().
    switch (role) {
    case TextRole::headline:
        return 28;
    case TextRole::display:
        return 22;
    case TextRole::titleLarge:
        return 19;
    case TextRole::titleSmall:
    case TextRole::body:
        return 14;
    case TextRole::bodySmall:
        return 12;
    case TextRole::labelLarge:
        return 16;
    case TextRole::messageTitle:
        return 21;
    case TextRole::messageBody:
        return 15;
    case TextRole::caption:
        return 11;
    case TextRole::toast:
        return 18;
    case TextRole::rowValue:
        return 20;
    }
    // Reached only by a number outside the enum, which gets the body size.
    return 14;
}

namespace {
// Declared ahead because setTextRole() needs it here, while its body stands further down beside
// the sheet code.
QString textRoleName(TextRole role);
} // namespace

// Works on a copy of the font, so family, italics and the like are kept. Roles without a weight of
// their own keep the weight they came with: a bold base stays bold as a caption.
QFont roleFont(QFont base, TextRole role)
{
    base.setPixelSize(textRolePixelSize(role));
    if (role == TextRole::headline || role == TextRole::titleLarge ||
        role == TextRole::messageTitle)
        base.setWeight(QFont::DemiBold);
    else if (role == TextRole::toast)
        base.setWeight(QFont::Light);
    return base;
}

// Sets the size twice, from the same table: in the view's own font, and through the "kvText"
// property that the sheet's font-size rules select on. The font's weight comes from roleFont()
// alone, except that the dark sheet makes labelLarge bold.
void setTextRole(QWidget *view, TextRole role)
{
    view->setFont(roleFont(view->font(), role));
    view->setProperty("kvText", textRoleName(role));
}

void setTextTone(QWidget *view, TextTone tone)
{
    // Indexed by the enum's number, so the order here must follow the declaration of TextTone, and
    // a new tone needs an entry or the read runs past the end. "normal" has no rule in
    // styleSheet(), which leaves such a text with the general colour.
    static const char *const names[] = {"normal", "hint", "error", "link", "warning"};
    view->setProperty("kvTone", names[int(tone)]);
    // A view polished already takes the new colour only when polished again.
    if (view->testAttribute(Qt::WA_WState_Polished)) {
        // Property selectors are evaluated while a view is polished, so the old result has to be
        // dropped before the new one is taken. A view not yet polished picks up the property by
        // itself later.
        view->style()->unpolish(view);
        view->style()->polish(view);
        view->update();
    }
}

// The WCAG relative luminance, from 0 for black to 1 for white. Alpha is ignored, so a translucent
// colour has to go through blendOver() first, as ensureContrast() does.
double relativeLuminance(const QColor &color)
{
    auto channel = [](double c) {
        // Undoes the sRGB gamma, since the weights below hold for linear light only: a channel at
        // half strength (0.5) counts as about 0.21.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Gives the opaque colour the eye sees where the foreground lies on the background. The
// background's own alpha is ignored, so it should be opaque. The light theme's icon colour
// 0x8A000000 on white has alpha 138/255, so each channel becomes 255 * 117/255 = 117.
QColor blendOver(const QColor &foreground, const QColor &background)
{
    const double a = foreground.alphaF();
    auto mix = [a](int f, int b) { return int(std::lround(f * a + b * (1 - a))); };
    return QColor(mix(foreground.red(), background.red()),
                  mix(foreground.green(), background.green()),
                  mix(foreground.blue(), background.blue()));
}

// Moves the colour in steps of 5% towards black or white until it stands out enough from the
// background. A colour that already reaches the ratio is returned as it is, since the test runs
// before the first step.
QColor ensureContrast(const QColor &color, const QColor &background, double ratio)
{
    // At a luminance of about 0.18 black and white contrast equally with the background: (0.18 +
    // 0.05) / 0.05 and 1.05 / (0.18 + 0.05) are both near 4.6. Above it black has more room, below
    // it white.
    const QColor towards =
        relativeLuminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    QColor result = color;
    // Each step starts from the original colour, so rounding does not add up. For 0xFFAAAAAA on
    // white with a ratio of 4.5, step 6 gives grey 119 at about 4.48:1, and step 7 passes. If no
    // step is enough, step 20 ends on plain black or white.
    for (int step = 1;
         step <= 20 && contrastRatio(blendOver(result, background), background) < ratio; ++step)
        result = lerpColor(color, towards, step / 20.0);
    result.setAlpha(color.alpha());
    return result;
}

// ---- Colour sets -------------------------------------------------------------------------

namespace {

// fromRgba() is needed here: the QColor constructor that takes a QRgb drops the alpha, and the
// translucent colours of the tables would turn opaque.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

} // namespace

// Mixes the four channels separately, alpha included, and rounds to the nearest whole number: 0
// gives a, 1 gives b. t is not clamped; outside 0 to 1 a channel can leave 0 to 255, which makes
// the QColor invalid.
QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                  mix(a.alpha(), b.alpha()));
}

// The colours are matched to the fields by position, in the order lerp() lists them. All are of
// one type, so a swapped pair compiles without a word. The set is built on the first call, and the
// reference stays valid until the program ends.
const ColorThemeExtension &ColorThemeExtension::light()
{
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

// Gives this set at t = 0 and the other at t = 1; without another set there is nothing to move
// towards, and this one comes back unchanged. The braces are filled by position, so a new field
// needs its line at the same place as in the declaration.
ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension *other, double t) const
{
    if (!other)
        return *this;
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

// Filled by position like the colour sets above; TabbarTheme::lerp() shows which field each value
// belongs to. Two of the values are translucent and let what lies under the tab show through.
const TabbarTheme &TabbarTheme::light()
{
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

// Same contract as ColorThemeExtension::lerp(): a null other returns this theme, and the order of
// the lines is the order of the fields.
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
    // The lambda runs once, on first use, so the fields can be set by name and the result still be
    // const. Callers hold references to this one object, and ThemeFollower relies on its address
    // staying the same.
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
        // An optional field: disabledTextColor() fades it when it is set and otherwise leaves the
        // choice to its caller.
        t.textColor = argb(0xDD000000);
        t.menuBarBackground = argb(0xFFFFFFFF);
        // Reads the optional set just above, so textColor must stay assigned before this line.
        t.text = *t.textColor;
        // The table's hint grey (0xFFAAAAAA) is too faint on the filled fields (2:1).
        t.hint = argb(0xFF6B6B6B);
        t.icon = argb(0x8A000000);
        t.link = argb(0xFF005FD6);
        t.filledButton = argb(0xFF0064E1);
        t.disabledText = argb(0x73000000);
        t.filledButtonDisabled = argb(0x1F000000);
        t.warningBackground = argb(0xFFFFEB3B);
        t.warningText = argb(0xFFB71C1C);
        t.chipPassText = argb(0xFF05684F);
        t.chipPassBackground = argb(0xFFD0F7ED);
        t.chipFailText = argb(0xFF9A2C70);
        t.chipFailBackground = argb(0xFFF7CDE8);
        t.badge = argb(0xFFD32F2F);
        return t;
    }();
    return theme;
}

const ThemeData &ThemeData::dark()
{
    // Unlike light(), nothing is assigned to hintColor and textColor here, so code that reads them
    // has to cope with the state the type gives them. The fields text and hint are set in both
    // themes and are what the palette and the sheet use.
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
        t.text = argb(0xFFFFFFFF);
        t.hint = argb(0x99FFFFFF);
        t.icon = argb(0xB3FFFFFF);
        t.link = argb(0xFF5AA2FF);
        t.filledButton = argb(0xFF0064E1);
        t.disabledText = argb(0x61FFFFFF);
        t.filledButtonDisabled = argb(0x1AFFFFFF);
        t.warningBackground = argb(0xFFFFEB3B);
        t.warningText = argb(0xFFB71C1C);
        t.chipPassText = argb(0xFF7FE0C4);
        t.chipPassBackground = argb(0xFF0F3B31);
        t.chipFailText = argb(0xFFF4A6D3);
        t.chipFailBackground = argb(0xFF4A1838);
        t.badge = argb(0xFFD32F2F);
        return t;
    }();
    return theme;
}

namespace {

// Gives the value of the "kvText" property and of the selectors built from kTextRoles, so those
// two cannot drift apart. The one exception is the labelLarge rule in styleSheet(), which spells
// the name out and must be changed along with it.
QString textRoleName(TextRole role)
{
    switch (role) {
    case TextRole::headline:
        return QStringLiteral("headline");
    case TextRole::display:
        return QStringLiteral("display");
    case TextRole::titleLarge:
        return QStringLiteral("titleLarge");
    case TextRole::titleSmall:
        return QStringLiteral("titleSmall");
    case TextRole::body:
        return QStringLiteral("body");
    case TextRole::bodySmall:
        return QStringLiteral("bodySmall");
    case TextRole::labelLarge:
        return QStringLiteral("labelLarge");
    case TextRole::messageTitle:
        return QStringLiteral("messageTitle");
    case TextRole::messageBody:
        return QStringLiteral("messageBody");
    case TextRole::caption:
        return QStringLiteral("caption");
    case TextRole::toast:
        return QStringLiteral("toast");
    case TextRole::rowValue:
        return QStringLiteral("rowValue");
    }
    return {};
}

// Qt style sheets take the alpha of rgba() on the scale 0 to 255, not 0 to 1 as on the web:
// 0x99000000 becomes "rgba(0, 0, 0, 153)".
QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

} // namespace

// Covers what the style sheet does not reach and what code reads directly, such as the placeholder
// colour that recolourPlaceholder() compares. The three groups differ only in the text roles that
// use groupText.
QPalette ThemeData::palette() const
{
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        QColor groupText = text;
        // Halves the alpha the text already has instead of setting a fixed one: the light theme's
        // 0xDD, about 87%, goes to about 43%, and the dark theme's opaque white to 50%.
        if (disabled)
            groupText.setAlphaF(groupText.alphaF() * 0.5f);
        p.setColor(group, QPalette::Window, pageBackground);
        p.setColor(group, QPalette::WindowText, groupText);
        p.setColor(group, QPalette::Base, pageBackground);
        p.setColor(group, QPalette::AlternateBase, cardBackground);
        p.setColor(group, QPalette::Text, groupText);
        p.setColor(group, QPalette::Button, cardBackground);
        p.setColor(group, QPalette::ButtonText, groupText);
        p.setColor(group, QPalette::BrightText, onError);
        p.setColor(group, QPalette::PlaceholderText, hint);
        p.setColor(group, QPalette::Highlight, filledButton);
        // White works in both themes because the highlight behind it, filledButton, is the same
        // blue in both.
        p.setColor(group, QPalette::HighlightedText, argb(0xFFFFFFFF));
        p.setColor(group, QPalette::Link, link);
        p.setColor(group, QPalette::LinkVisited, link);
        p.setColor(group, QPalette::ToolTipBase, cardBackground);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Light, hoverColor);
        p.setColor(group, QPalette::Midlight, hoverColor);
        p.setColor(group, QPalette::Mid, colors.windowBorder);
        p.setColor(group, QPalette::Dark, icon);
        p.setColor(group, QPalette::Shadow, colors.panelShadow);
    }
    return p;
}

// Writes the whole sheet of a window as one text, section by section. Where two selectors weigh
// the same, the later rule wins, so the order of the sections is part of the result: general rules
// come first, and the variants chosen by property follow. Each group of colours goes through one
// arg() call with several texts, which replaces the markers in a single pass; the markers count
// anew in each section.
QString ThemeData::styleSheet() const
{
    const QColor labelLarge = link;
    // White at 70% (0xB3 is 179 of 255), shared by the outlined buttons, text buttons and tab
    // labels of the dark theme.
    const QColor dimWhite = argb(0xB3FFFFFF);
    const QColor outlinedText = isDark ? dimWhite : argb(0xDD000000);
    const QColor textButton = isDark ? dimWhite : link;
    const QColor menuBorder = isDark ? argb(0x3DFFFFFF) : argb(0xFFECECEC);
    const QColor menuBackground = isDark ? cardBackground : argb(0xFFFFFFFF);
    const QColor tabLabel = isDark ? dimWhite : argb(0xDD000000);
    const QColor thumb = argb(0xFF9E9E9E);
    // Under the pointer the thumb moves away from the page colour, and further still while
    // dragged: lighter in the dark theme, darker in the light one. The resting grey is the same in
    // both.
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
                        "QHeaderView::section { background: %3; color: %1; border: none;"
                        " padding: 4px 8px; }\n"
                        "QToolTip { background: %3; color: %1; border: 1px solid %6; }\n")
             .arg(css(text), css(pageBackground), css(cardBackground), css(filledButton),
                  css(hoverColor), css(colors.windowBorder));
    // The type scale (sizes) and the tones (colours) of texts.
    for (TextRole role : kTextRoles)
        s += QStringLiteral("*[kvText=\"%1\"] { font-size: %2px; }\n")
                 .arg(textRoleName(role))
                 .arg(textRolePixelSize(role));
    // Adds a colour, and bold in the dark theme, to the size the loop gave labelLarge. The tone
    // rules weigh the same as the role rules and stand after them, so a labelLarge text with the
    // error tone is drawn in the error colour.
    s += QStringLiteral("*[kvText=\"labelLarge\"] { color: %1;%2 }\n"
                        "*[kvTone=\"hint\"] { color: %3; }\n"
                        "*[kvTone=\"error\"] { color: %4; }\n"
                        "*[kvTone=\"link\"] { color: %1; }\n"
                        "*[kvTone=\"warning\"] { color: %5; }\n")
             .arg(css(labelLarge), isDark ? QStringLiteral(" font-weight: bold;") : QString(),
                  css(hint), css(error), css(warningText));
    // The rule chips of the change-ID dialog.
    s += QStringLiteral("QLabel[kvChip=\"pass\"] { color: %1; background: %2; border-radius: 10px;"
                        " padding: 3px 10px; }\n"
                        "QLabel[kvChip=\"fail\"] { color: %3; background: %4; border-radius: 10px;"
                        " padding: 3px 10px; }\n"
                        "QFrame[kvRole=\"warning\"] { background: %5; }\n")
             .arg(css(chipPassText), css(chipPassBackground), css(chipFailText),
                  css(chipFailBackground), css(warningBackground));
    // Panels and dialogs.
    s += QStringLiteral("QDialog { background: %1; }\n"
                        "QDialog[kvRole=\"frame\"] { border: 1px solid %2; border-radius: 18px; }\n"
                        "QFrame[kvRole=\"card\"] { background: %3; border-radius: 8px; }\n")
             .arg(css(dialogBackground), css(dialogBorder), css(cardBackground));
    // Text fields: dense, filled, outlined with rounded corners.
    const QString fieldBorder = QStringLiteral("1px solid %1").arg(css(colors.fieldBorder));
    // The focused border is as wide as the resting one, 1 px, so a field does not shift its text
    // when it gains focus. Spin boxes and combo boxes share the base look but have no focus rule
    // here.
    s += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
                        " background: %1; border: %2; border-radius: 8px;"
                        " padding: 4px 8px; color: %3; }\n"
                        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {"
                        " border: 1px solid %4; }\n"
                        "QLineEdit:disabled, QPlainTextEdit:disabled { color: %5; }\n"
                        // Hidden text shows a bullet (U+2022) per character.
                        "QLineEdit { lineedit-password-character: 8226; }\n"
                        "QComboBox:disabled { border: 1px solid rgba(204, 204, 204, 255); }\n"
                        // The arrow sits inside the rounded border instead of breaking it.
                        "QComboBox { padding-right: 24px; }\n"
                        "QComboBox::drop-down { subcontrol-origin: padding;"
                        " subcontrol-position: center right; width: 20px; border: none;"
                        " background: transparent; }\n"
                        "QComboBox::down-arrow { image: url(%6); width: 12px; height: 12px; }\n"
                        "QComboBox QAbstractItemView { border: 1px solid %7; }\n")
             .arg(css(cardBackground), fieldBorder, css(text), css(link), css(disabledText),
                  isDark ? QStringLiteral(":/assets/arrow_down_dark.svg")
                         : QStringLiteral(":/assets/arrow_down_light.svg"),
                  css(menuBorder));
    // Buttons: filled by default, outlined or text buttons by the "kvRole" property.
    s += QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                        " border-radius: 8px; padding: 6px 16px; }\n"
                        "QPushButton:hover { background: %3; }\n"
                        // Disabled buttons look disabled: fainter text on a fainter surface.
                        "QPushButton:disabled { background: %4; color: %5; }\n")
             .arg(css(filledButton), css(argb(0xFFFFFFFF)), css(filledButton.darker(115)),
                  css(filledButtonDisabled), css(disabledText));
    // Must stay after the plain QPushButton rules. A property selector weighs the same as :hover
    // or :disabled, so only the later place lets a disabled outlined button keep the card
    // background instead of the faint filled one. Padding is not repeated and comes from the plain
    // rule.
    s += QStringLiteral("QPushButton[kvRole=\"outlined\"] { background: %1; color: %2;"
                        " border: %3; border-radius: 8px; }\n"
                        "QPushButton[kvRole=\"outlined\"]:hover { background: %4; }\n"
                        "QPushButton[kvRole=\"outlined\"]:disabled { color: %5; }\n")
             .arg(css(cardBackground), css(outlinedText),
                  // The dark theme's 0.5 px outline (0x1FFFFFFF): style sheets draw whole
                  // pixels, so a 1 px line at half the alpha lays down the same ink.
                  isDark ? QStringLiteral("1px solid rgba(255, 255, 255, 16)")
                         : QStringLiteral("none"),
                  css(hoverColor), css(disabledText));
    // Also depends on standing after the plain rules: otherwise a disabled text button would get
    // the filled button's disabled background instead of none.
    s += QStringLiteral("QPushButton[kvRole=\"text\"] { background: transparent; color: %1;"
                        " border-radius: 18px; }\n"
                        "QPushButton[kvRole=\"text\"]:hover { background: %2; }\n"
                        "QPushButton[kvRole=\"text\"]:disabled { color: %3; }\n")
             .arg(css(textButton), css(hoverColor), css(disabledText));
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
             " border-color: %3; }\n"
             // A locked option, ticked or not, is drawn in the disabled colour alone.
             "QCheckBox::indicator:checked:disabled { background: %3; border-color: %3; }\n"
             "QRadioButton::indicator:checked:disabled { border-color: %3; background:"
             " qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %3,"
             " stop: 0.55 %3, stop: 0.6 transparent); }\n")
             // Opaque outlines: a see-through one doubles its ink where the rounded
             // corners' strokes overlap, which reads as a dashed line.
             .arg(css(blendOver(icon, pageBackground)), css(filledButton),
                  css(blendOver(disabledText, pageBackground)));
    // Sliders: the groove in the icon colour, its filled part and the handle in the accent,
    // legible on either theme's background.
    s += QStringLiteral(
             "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }\n"
             "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }\n"
             "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0;"
             " border-radius: 7px; background: %2; }\n"
             "QSlider::groove:horizontal:disabled, QSlider::sub-page:horizontal:disabled,"
             " QSlider::handle:horizontal:disabled { background: %3; }\n")
             .arg(css(icon), css(filledButton), css(disabledText));
    // Menus and tabs.
    s += QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: %7px;"
                        " padding: 4px 0; color: %3; }\n"
                        "QMenu::item { padding: 6px 16px; }\n"
                        "QMenu::item:selected { background: %4; }\n"
                        "QMenuBar { background: %5; color: %3; }\n"
                        "QTabBar::tab { color: %6; }\n")
             .arg(css(menuBackground), css(menuBorder), css(text), css(hoverColor),
                  css(menuBarBackground), css(tabLabel))
             .arg(kMenuCornerRadius);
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
        // Tells a dark platform by its window colour being darker than its text colour, with no
        // question to the system itself. Equal lightness counts as light.
        const QPalette palette = QGuiApplication::palette();
        return palette.color(QPalette::Window).lightness() <
               palette.color(QPalette::WindowText).lightness();
    };
}

// Reads the stored choice, not the mode in force: during changeDarkMode() the window may already
// show a mode that is not stored yet. Without a bridge to the core there is no option to read, and
// system is assumed.
ThemeMode MyTheme::getThemeModePreference()
{
    if (!m_context.hasBind())
        return ThemeMode::system;
    return themeModeFromText(localOption(m_context, QStringLiteral("theme")));
}

// Resolves the stored preference to what should be drawn, so the result is light or dark and not
// system. It changes nothing on the window; applyMode() does that.
ThemeMode MyTheme::currentThemeMode()
{
    const ThemeMode preference = getThemeModePreference();
    if (preference != ThemeMode::system)
        return preference;
    return platformIsDark() ? ThemeMode::dark : ThemeMode::light;
}

// The look in force as applyMode() last resolved it, which under the system mode follows the
// platform.
bool MyTheme::isDark() const
{
    return m_dark;
}

// Returns one of the two shared objects, so the reference outlives this MyTheme, but it does not
// follow a later change of mode.
const ThemeData &MyTheme::data() const
{
    return m_dark ? ThemeData::dark() : ThemeData::light();
}

const ThemeData &themeOf(const QWidget *view)
{
    // A popup of a window (a menu) is a window of its own, drawn with its owner's theme.
    const QWidget *window = view ? view->window() : nullptr;
    // Climbs from window to owner window until one carries "kvTheme" or has no parent. For a menu
    // opened from a themed window the first step finds nothing and the second finds the owner's
    // value. With no marked window on the way, or with a null view, the light theme is used.
    while (window && !window->property("kvTheme").isValid() && window->parentWidget())
        window = window->parentWidget()->window();
    const bool dark = window && window->property("kvTheme").toByteArray() == "dark";
    return dark ? ThemeData::dark() : ThemeData::light();
}

namespace {

// Calls its view's apply function when the theme the view is drawn with changed.
class ThemeFollower : public QObject {
public:
    // The view is the parent, so the follower dies with it and m_view does not dangle. The first
    // refresh is forced, which means apply runs inside the constructor, even for a view that has
    // not joined its window yet.
    ThemeFollower(QWidget *view, std::function<void(const ThemeData &)> apply)
        : QObject(view), m_view(view), m_apply(std::move(apply))
    {
        view->installEventFilter(this);
        refresh(true);
    }

protected:
    // Only watches: the event goes on to the view as before. For a view that moves to another
    // window the parent change is the moment its theme may differ.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The window's new sheet reaches every view below it as a style change; a view
        // built apart from its window joins it before it is shown.
        if (watched == m_view &&
            (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange ||
             event->type() == QEvent::Show))
            refresh(false);
        return QObject::eventFilter(watched, event);
    }

private:
    // Both themes are single shared objects, so comparing addresses tells whether the look
    // changed. This keeps the many style and show events from running apply again for a theme
    // already applied.
    void refresh(bool always)
    {
        const ThemeData &theme = themeOf(m_view);
        // Applying may change the view's own sheet, which sends a style change again.
        if (m_applying || (!always && &theme == m_theme))
            return;
        // The theme is noted before apply runs and the flag is up meanwhile, so the style change
        // that apply may cause finds nothing to do instead of calling itself without end.
        m_theme = &theme;
        m_applying = true;
        m_apply(theme);
        m_applying = false;
    }

    QWidget *m_view;
    std::function<void(const ThemeData &)> m_apply;
    // Null until the first refresh; afterwards it points at one of the two static themes and is
    // not owned.
    const ThemeData *m_theme = nullptr;
    bool m_applying = false;
};

} // namespace

void followTheme(QWidget *view, std::function<void(const ThemeData &theme)> apply)
{
    // No handle is returned, as the view owns the follower. apply has already run once when this
    // returns, and it must hold only what lives as long as the view. A second call for the same
    // view adds a second follower; it does not replace the first.
    if (view)
        new ThemeFollower(view, std::move(apply));
}

namespace {

// Gives every label's links, and every field's placeholder, the colours of its window's
// theme. A label's rich text takes the colour of its links from the application's palette
// when the text is set (the toolkit's blue, 2:1 on the dark page), not from the label's
// palette: the links are coloured in the label's document, again whenever its content or its
// window's theme changes. A colour the text gives its link itself stays.
class ThemeTextColours : public QObject {
public:
    using QObject::QObject;

    // A style sheet that gives a field its text colour also gives its placeholder that
    // colour at half strength (3.1:1 on the light fields); the field keeps the theme's hint
    // colour instead, which the sheet leaves as it finds it once the field sets it itself.
    static void recolourPlaceholder(QWidget *field)
    {
        const QColor hint = themeOf(field).hint;
        // These events come often, and a field that already has the hint colour needs no new
        // palette, which would only cause more change events.
        if (field->palette().color(QPalette::PlaceholderText) == hint)
            return;
        // With the mask cleared, only the placeholder role set below counts as the field's own.
        // The other roles stay open to the window's palette, so a later theme change still reaches
        // them.
        QPalette own;
        own.setResolveMask(0);
        for (QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            own.setColor(group, QPalette::PlaceholderText, hint);
        field->setPalette(own);
    }

    static void recolour(QLabel *label)
    {
        // A label has such a document only while it shows rich text; for plain text there are no
        // links to colour.
        auto *document = label->findChild<QTextDocument *>();
        if (!document)
            return;
        // The mark sits on the document, so each document is connected once however many events
        // arrive, and a new one the label may create later is connected in its turn.
        if (!document->property("kvLinkColours").toBool()) {
            document->setProperty("kvLinkColours", true);
            QPointer<QLabel> guard(label);
            // Setting new text brings back the default link colour, hence the repeat on each
            // change. The colouring below changes the document as well and comes back here; that
            // ends because links already in the theme's colour are no longer collected.
            QObject::connect(document, &QTextDocument::contentsChanged, label, [guard] {
                if (guard)
                    recolour(guard);
            });
        }
        const QColor link = themeOf(label).link;
        // The colours a link can have without its text having chosen them: the application
        // palette's, and those of both themes, which an earlier pass may have left before the
        // theme changed. A link in another colour is taken as coloured by its text and stays.
        const QSet<QRgb> toolkit = {QGuiApplication::palette().color(QPalette::Link).rgba(),
                                    QGuiApplication::palette().color(QPalette::LinkVisited).rgba(),
                                    ThemeData::light().link.rgba(), ThemeData::dark().link.rgba()};
        // The places are collected first and coloured afterwards, because changing formats while
        // walking the fragments would upset the iterators. Formatting leaves the length of the
        // text alone, so the noted positions stay right.
        QList<std::pair<int, int>> anchors;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                const QColor colour = format.foreground().color();
                if (format.isAnchor() && colour != link && toolkit.contains(colour.rgba()))
                    anchors.append({fragment.position(), fragment.length()});
            }
        }
        // Carries the foreground alone; merging it keeps the address, underline and font the link
        // already has.
        QTextCharFormat coloured;
        coloured.setForeground(link);
        for (const auto &[position, length] : std::as_const(anchors)) {
            QTextCursor cursor(document);
            // The first call puts both ends of the selection at the start of the link, the second
            // moves only the cursor, which leaves exactly this fragment selected.
            cursor.setPosition(position);
            cursor.setPosition(position + length, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(coloured);
        }
    }

protected:
    // Installed on the application, so it sees the events of all its objects, not just views. The
    // cheap test of the type comes first for that reason, before the casts.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Polish || type == QEvent::StyleChange || type == QEvent::ParentChange ||
            type == QEvent::Show) {
            // The casts pick out labels and the three kinds of text field, subclasses included;
            // other objects pass untouched. The field's cast to QWidget is sound because one of
            // the checks has just matched.
            if (auto *label = qobject_cast<QLabel *>(watched))
                recolour(label);
            else if (qobject_cast<QLineEdit *>(watched) || qobject_cast<QTextEdit *>(watched) ||
                     qobject_cast<QPlainTextEdit *>(watched))
                recolourPlaceholder(static_cast<QWidget *>(watched));
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void installThemeTextColours()
{
    // One filter serves the whole application, and the application owns it. A call made before the
    // application exists leaves the pointer null, so a later call can still install the filter;
    // further calls do nothing.
    static ThemeTextColours *colours = nullptr;
    if (colours || !qApp)
        return;
    colours = new ThemeTextColours(qApp);
    qApp->installEventFilter(colours);
}

// Uses m_dark as it stands, so applyMode() has to set it first. Setting the new sheet sends the
// style changes on which followers and text colours ask themeOf() for the theme, and they get
// their answer from the property set here. A null window is ignored.
void MyTheme::applyTo(QWidget *window) const
{
    if (!window)
        return;
    const ThemeData &theme = data();
    // The window's theme is known before the sheet polishes the views below.
    window->setProperty("kvTheme", m_dark ? "dark" : "light");
    // The old sheet goes first (removing it restores the palette it found), then the
    // palette, then the new sheet, which polishes every view below with that palette.
    window->setStyleSheet(QString());
    window->setPalette(theme.palette());
    window->setStyleSheet(theme.styleSheet());
    // The window's view paints the page background over the whole window.
    window->setAutoFillBackground(true);
}

// Puts a mode in force on the window without storing it. m_applied keeps the mode as chosen,
// system included, while m_dark holds what it comes to at the moment; onBrightnessChanged() needs
// both. The signal goes out last, so its receivers find the window already changed. With no root
// widget the state is still kept.
void MyTheme::applyMode(ThemeMode mode)
{
    m_applied = mode;
    m_dark = mode == ThemeMode::dark || (mode == ThemeMode::system && platformIsDark());
    applyTo(m_context.rootWidget());
    emit modeApplied(mode);
}

// A store that fails puts back the mode in force before and fails the task with its error.
QCoro::Task<> MyTheme::changeDarkMode(ThemeMode mode)
{
    // Taken before the mode changes, since a failed store has to go back to what was in force and
    // not to what is stored.
    const ThemeMode before = m_applied;
    applyMode(mode);
    // Windows other than the main one, and a main window without a bridge, only change their look;
    // the store and the messages to the core are left to the main window.
    if (m_context.currentDesktopType != DesktopType::main || !m_context.hasBind())
        co_return;
    // The coroutine can wake after this object is gone. Each step after an await therefore goes
    // through the guarded pointer and not through this.
    QPointer<MyTheme> self(this);
    KalvenorImpl &bind = m_context.bind();
    // Following the system is stored as the build's default: "system" in a custom client,
    // the empty text otherwise.
    const QString stored =
        mode == ThemeMode::system ? defaultOptionTheme(m_context) : themeModeShortName(mode);
    try {
        co_await bind.mainSetLocalOption(QStringLiteral("theme"), stored);
    } catch (...) {
        // Not stored: the window goes back to the mode it had, and the caller hears why.
        if (self)
            self->applyMode(before);
        // Rethrown so that the task fails. By now applyMode() has sent modeApplied a second time,
        // with the old mode, so receivers of the signal are back in step.
        throw;
    }
    if (!self)
        co_return;
    // Here system goes out as the plain word "system", unlike the stored value above, which may be
    // the build's default.
    const QString shortName = themeModeShortName(mode);
    // The mode is stored and shown; a core that does not take it only misses the change.
    try {
        co_await bind.mainChangeTheme(shortName);
    } catch (const std::exception &e) {
        // Only logged: the choice is already stored, so undoing it for a missed message would lose
        // a valid setting.
        debugPrint(QStringLiteral("mainChangeTheme: ") + QString::fromUtf8(e.what()));
    }
    // Has to come after the store, because updateSystemWindowTheme() reads the stored option
    // again. It is started and not awaited, so this task ends without waiting for the platform.
    if (self)
        startTask(self->updateSystemWindowTheme(), QStringLiteral("updateSystemWindowTheme: "));
}

void MyTheme::onBrightnessChanged()
{
    // A fixed light or dark mode does not follow the platform.
    if (m_applied != ThemeMode::system)
        return;
    const bool dark = platformIsDark();
    // Platforms may report a change more than once; when the look stays the same, building and
    // setting the whole sheet again is spared.
    if (dark == m_dark)
        return;
    // The mode stays "system": only the look follows, nothing is stored.
    applyMode(ThemeMode::system);
    // The core gets the resolved look, "light" or "dark", and not "system", since it is the look
    // that changed while the mode stayed.
    if (m_context.currentDesktopType == DesktopType::main && m_context.hasBind())
        startTask(m_context.bind().mainChangeTheme(
                      themeModeShortName(dark ? ThemeMode::dark : ThemeMode::light)),
                  QStringLiteral("mainChangeTheme: "));
}

// Passes a fixed mode on to the platform's own window parts. Under system it returns without a
// call and leaves them as they are.
QCoro::Task<> MyTheme::updateSystemWindowTheme()
{
    const ThemeMode mode = getThemeModePreference();
    if (mode == ThemeMode::system)
        co_return;
    const SystemWindowTheme theme =
        mode == ThemeMode::dark ? SystemWindowTheme::dark : SystemWindowTheme::light;
    co_await RdPlatformChannel::instance().changeSystemWindowTheme(theme);
}

// ---- Colour functions --------------------------------------------------------------------

QColor str2color(const QString &text, int alpha)
{
    // Unsigned on purpose: long texts overflow, and for unsigned numbers that wraps in a defined
    // way, so a text gives the same colour each time.
    quint32 hash = 0;
    for (QChar c : text)
        hash = hash * 31 + c.unicode();
    // The mask clears the top bit of green, the channel that weighs most in luminance, so green
    // stays at 127 or less. For "ab" the hash is 97 * 31 + 98 = 3105 = 0x0C21; with alpha 255 the
    // colour is 0xFF000C21. Only the low eight bits of alpha count, so 256 would be fully
    // transparent. An empty text gives black.
    const quint32 value = (hash & 0xFF7FFFu) | (quint32(alpha & 0xFF) << 24);
    return QColor::fromRgba(value);
}

namespace {

// Needs no more of the container than contains(), which lets the list and the set share it. The
// values in use must be full ARGB numbers with alpha 0xFF, as in the palette, or they match
// nothing and no colour is avoided.
template <typename InUse> QColor tagColorAvoiding(const QString &name, const InUse &existing)
{
    // The order matters twice: it decides which colour a sum of characters lands on and which free
    // colour is tried first. Reordering or adding entries changes the colours that names get.
    static const std::pair<const char *, QRgb> palette[] = {
        {"red", 0xFFF44336},    {"green", 0xFF4CAF50},  {"blue", 0xFF2196F3},
        {"orange", 0xFFFF9800}, {"purple", 0xFF9C27B0}, {"grey", 0xFF9E9E9E},
        {"cyan", 0xFF00BCD4},   {"lime", 0xFFCDDC39},   {"teal", 0xFF009688},
        {"pink", 0xFFF48FB1},   {"indigo", 0xFF3F51B5}, {"brown", 0xFF795548}};
    constexpr int count = int(std::size(palette));
    const QString lower = name.toLower();
    // A tag named after a colour gets that colour in whatever case it is written, even when
    // another tag already uses it.
    for (const auto &[colourName, value] : palette) {
        if (lower == QLatin1String(colourName))
            return argb(value);
    }
    // Kept out of the palette, so yellow goes to a tag of that name alone and is not handed out by
    // the sum below.
    if (lower == u"yellow")
        return argb(0xFFFFEB3B);
    // Adds up the characters of the name as written, not lowercased: "ab" gives 97 + 98 = 195, and
    // 195 % 12 = 3 is orange, while "AB" gives 131, and 131 % 12 = 11 is brown.
    quint64 sum = 0;
    for (QChar c : name)
        sum += c.unicode();
    const QRgb chosen = palette[sum % count].second;
    if (!existing.contains(chosen))
        return argb(chosen);
    // With its own colour taken, the name gets the first free one in palette order: "ab" gets red
    // if orange is in use and red is not.
    for (const auto &entry : palette) {
        if (!existing.contains(entry.second))
            return argb(entry.second);
    }
    // All twelve are in use, so a colour has to repeat, and the name's own choice is as good as
    // another.
    return argb(chosen);
}

} // namespace

// Both overloads run the same steps, so the same colours in use give the same answer whichever
// container holds them.
QColor str2color2(const QString &name, const QList<QRgb> &existing)
{
    return tagColorAvoiding(name, existing);
}

QColor str2color2(const QString &name, const QSet<QRgb> &existing)
{
    return tagColorAvoiding(name, existing);
}

// Recolours a one-colour picture by its shape. Without a colour the picture comes back with the
// colours it has. The caller's image is not touched, since the painting happens on a copy.
QImage svgColor(const QImage &image, const std::optional<QColor> &color)
{
    if (!color)
        return image;
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    // SourceIn draws the new colour only as strongly as the picture is opaque at each point, so
    // the outline and its smooth edges stay while the old colours go.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), *color);
    // Ended by hand so that the painter has let go of the image before it is returned.
    painter.end();
    return tinted;
}

// An empty result means that the caller keeps its usual colour: for an enabled text, and for a
// theme that has no textColor.
std::optional<QColor> disabledTextColor(const MyTheme &theme, bool enabled)
{
    if (enabled)
        return std::nullopt;
    const std::optional<QColor> title = theme.data().textColor;
    if (!title)
        return std::nullopt;
    QColor faded = *title;
    // Replaces the alpha and does not multiply it: the light theme's 0xDD becomes 60%, that is 153
    // of 255, and not 60% of 87%.
    faded.setAlphaF(0.6f);
    return faded;
}

const QStringList &supportedLocales()
{
    // Some entries carry a region and others are a bare language code, so a comparison with a
    // system locale name has to allow for both forms. The list is built once and shared by
    // reference.
    static const QStringList locales = {
        "en_US", "zh_CN", "zh_TW", "zh_SG", "fr", "de", "it", "ja", "cs", "pl", "ko",
        "hu",    "pt",    "ru",    "sk",    "id", "da", "eo", "tr", "kz", "es", "nl",
        "nb",    "et",    "eu",    "bg",    "be", "vn", "uk", "fa", "ca", "el", "sv",
        "sq",    "sr",    "th",    "sl",    "ro", "lt", "lv", "ar", "he", "hr"};
    return locales;
}

} // namespace kv
