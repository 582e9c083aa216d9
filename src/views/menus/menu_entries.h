// Menus described as plain lists of entries: a button, a divider and a check-box switch
// (with an asynchronous or a synchronous current value). Each entry builds the popup
// entries of its menu for the menu's configuration. Also MenuButton, the small icon
// button with a hover colour and a tooltip of the file manager's toolbar.
#pragma once

#include "views/menus/popup_menu.h"

#include <QColor>
#include <QFont>
#include <QProperty>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kv {

struct MenuConfig {
    int height = kMenuRowHeight;
    int dividerHeight = kMenuDividerHeight;
    std::optional<int> boxWidth; // none: natural width
    QColor commonColor{0xFF0071FF};
};

enum class SwitchType { scheckbox };
QString switchTypeName(SwitchType type);

// The look of an entry's label.
struct MenuTextStyle {
    std::optional<QColor> color; // none: the window's text colour
    int pixelSize = 14;
    int weight = 400;
    QFont font() const;
    bool operator==(const MenuTextStyle &) const = default;
};

class MenuEntryBase {
public:
    virtual ~MenuEntryBase() = default;

    bool dismissOnClicked = false;
    std::function<void()> dismissCallback;
    // Whether the entry can be used; none means enabled.
    std::shared_ptr<QProperty<bool>> enabled;

    // The popup entries of this entry (one) in a menu of that configuration. context is a
    // widget of the window the menu opens over (for its theme).
    virtual PopupMenuEntries build(QWidget *context, const MenuConfig &config) = 0;

    // 14 pixels, weight 400, in the title colour of the window's theme (the window's text
    // colour, so that it follows theme changes).
    static MenuTextStyle enabledStyle(QWidget *context);
    // 14 pixels, weight 400, in the disabled text colour of the window's theme (the one of
    // every control that does not act).
    static MenuTextStyle disabledStyle(QWidget *context);
};

using MenuEntries = QList<std::shared_ptr<MenuEntryBase>>;

// All entries' popup entries in order.
PopupMenuEntries buildMenuEntries(const MenuEntries &entries, QWidget *context,
                                  const MenuConfig &config);

class MenuEntryDivider : public MenuEntryBase {
public:
    PopupMenuEntries build(QWidget *context, const MenuConfig &config) override;
};

class MenuEntryButton : public MenuEntryBase, public std::enable_shared_from_this<MenuEntryButton> {
public:
    using ChildBuilder = std::function<QWidget *(const MenuTextStyle &style, QWidget *parent)>;

    MenuEntryButton(ChildBuilder childBuilder, std::function<void()> proc,
                    bool dismissOnClicked = false);
    // A label of text in the style given.
    static ChildBuilder label(const QString &text);

    ChildBuilder childBuilder;
    std::function<void()> proc;
    std::optional<QMargins> padding;

    PopupMenuEntries build(QWidget *context, const MenuConfig &config) override;
    // The entry's row; also for menus that draw a button row themselves.
    QWidget *buildChild(QWidget *context, const MenuConfig &config, PopupMenuScope &scope,
                        QWidget *parent);
};

class MenuEntrySwitchBase : public MenuEntryBase,
                            public std::enable_shared_from_this<MenuEntrySwitchBase> {
public:
    SwitchType switchType = SwitchType::scheckbox;
    QString text;
    std::optional<QMargins> padding;
    // The label's look; set at the first build.
    std::shared_ptr<QProperty<MenuTextStyle>> textStyle;

    bool isEnabled() const { return !enabled || enabled->value(); }
    virtual QProperty<bool> &curOption() = 0;
    virtual QCoro::Task<> setOption(std::optional<bool> value) = 0;
    void tryPop(PopupMenuScope &scope);

    PopupMenuEntries build(QWidget *context, const MenuConfig &config) override;
};

// A switch whose value is read from the core: asked at construction and after each change.
class MenuEntrySwitch : public MenuEntrySwitchBase {
public:
    using Getter = std::function<QCoro::Task<bool>()>;
    using Setter = std::function<QCoro::Task<>(bool)>;

    static std::shared_ptr<MenuEntrySwitch> create(QString text, Getter getter, Setter setter,
                                                   bool dismissOnClicked = false,
                                                   std::shared_ptr<QProperty<bool>> enabled = {},
                                                   std::optional<QMargins> padding = std::nullopt);

    Getter getter;
    Setter setter;

    QProperty<bool> &curOption() override { return *m_curOption; }
    QCoro::Task<> setOption(std::optional<bool> value) override;

private:
    MenuEntrySwitch() = default;
    std::shared_ptr<QProperty<bool>> m_curOption = std::make_shared<QProperty<bool>>(false);
};

// A switch whose value its creator keeps up to date.
class MenuEntrySwitchSync : public MenuEntrySwitchBase {
public:
    using Setter = std::function<QCoro::Task<>(bool)>;

    MenuEntrySwitchSync(QString text, std::shared_ptr<QProperty<bool>> curOption, Setter setter,
                        bool dismissOnClicked = false);

    Setter setter;

    QProperty<bool> &curOption() override { return *m_curOption; }
    QCoro::Task<> setOption(std::optional<bool> value) override;

private:
    std::shared_ptr<QProperty<bool>> m_curOption;
};

// A small icon button: a rounded box in color, hoverColor while the pointer is over it.
class MenuButton : public QWidget {
    Q_OBJECT

public:
    MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget *child,
               const QString &tooltip, QMargins padding = {}, QWidget *parent = nullptr);

    bool hovered() const { return m_hover; }
    // The colours at rest and under the pointer (a change of theme).
    void setColors(const QColor &color, const QColor &hoverColor);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onPressed;
    QColor m_color;
    QColor m_hoverColor;
    QMargins m_padding;
    bool m_hover = false;
};

} // namespace kv
