// DesktopTab: the frame of every window's content and its title bar: a bar of 28 pixels
// with the tabs of the window's DesktopTabController, a drop-down list of the tabs scrolled
// out of view and a caller's tail, and below it the page of the selected tab. The bar is
// also the window's title bar: it moves the window while dragged, maximises or restores it
// on a double click, keeps the window's focus flag, and runs the close flow when the
// window's close button is pressed (title_bar.cpp). The left 78 pixels stay free for the
// system's window buttons; the bar draws none of its own.
#pragma once

#include "models/window/theme.h"
#include "windows/shared/tab_controller.h"

#include <QHash>
#include <QPointer>
#include <QProperty>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;
class QVariantAnimation;

namespace kv {

class WindowContext;

// The glyphs of the tab bar's icons, drawn in code.
enum class TabbarGlyph {
    homeSharp,
    homeOutlined,
    buildSharp,
    buildOutlined,
    add,
    settings,
    arrowDropDown,
    close
};
TabIcon tabbarIcon(TabbarGlyph glyph);

struct TabThemeConf {
    double iconSize = 18;
};

// A square icon button with a tooltip and a hover background.
class ActionIcon : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        std::optional<QString> message; // translated; none: no tooltip
        TabIcon icon;
        std::function<void()> onTap;                         // none: grey and inert
        std::function<void(const QPoint &global)> onTapDown; // before onTap
        bool isClose = false;
        double iconSize = 12;
        double boxSize = 27;
    };
    ActionIcon(WindowContext &context, Fields fields, QWidget *parent = nullptr);

    // The state's hover flag, set from the pointer's enter and leave.
    QProperty<bool> hover{false};
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    WindowContext &m_context;
    Fields m_fields;
    QPropertyNotifier m_hoverNotifier;
};

// "New Connection": brings the main window to the front.
ActionIcon *addButton(WindowContext &context, QWidget *parent = nullptr);

// Shows builder's view at a global position (its top left corner there), closing by itself
// after 300 s; answers the action that closes it, which the builder receives too.
std::function<void()> showRightMenu(std::function<QWidget *(std::function<void()> close)> builder,
                                    const QPoint &position);

class DesktopTab;

// The horizontal strip of tabs in the bar.
class DesktopTabStrip : public QScrollArea, public TabStripScroller {
    Q_OBJECT

public:
    DesktopTabStrip(DesktopTab &tab, QWidget *parent);
    ~DesktopTabStrip() override;

    void rebuild();
    void ensureTabVisible(int index) override;
    // The tab views in order.
    QList<QWidget *> tabViews() const { return m_tabViews; }
    // The tab the keyboard is on while the strip has the focus, else -1. The strip is one
    // stop of the Tab chain: the arrows (and Home, End) move among its tabs, Space or Enter
    // selects the tab, Delete closes a closable one, the menu key or Shift+F10 opens the
    // tab's menu (where the window has one).
    int focusedTab() const;

    // Wheel scrolling: a burst of events scrolls once, 50 ms after its last event, by 2.5
    // times that event's vertical delta, over 200 ms.
    static constexpr int kScrollDebounceMs = 50;
    static constexpr int kWheelAnimationMs = 200;

protected:
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    void animateTo(int value, int durationMs);
    void updateVisibility();
    void moveFocusTo(int index);
    // Scrolls by the least amount that shows tab index whole, over durationMs (0: at once).
    void ensureTabShown(int index, int durationMs);

    DesktopTab &m_tab;
    QPointer<DesktopTabController> m_controller;
    QWidget *m_row;
    QList<QWidget *> m_tabViews;
    QTimer m_scrollDebounce;
    double m_pendingDelta = 0;
    QPointer<QVariantAnimation> m_animation;
    int m_focusIndex = 0;
};

class DesktopTab : public QWidget, public TabPageView {
    Q_OBJECT

public:
    struct Options {
        bool showMaximize = true;
        std::function<QWidget *(QWidget *pageView, QWidget *parent)> pageViewBuilder;
        std::function<QWidget *(const QString &key)> tabMenuBuilder;
        QWidget *tail = nullptr;
        std::function<QCoro::Task<std::optional<bool>>()> onWindowCloseButton;
        std::function<QWidget *(const QString &key, QWidget *icon, QWidget *label,
                                const TabThemeConf &conf, QWidget *parent)>
            tabBuilder;
        std::function<std::shared_ptr<QProperty<QString>>(const QString &label)> labelGetter;
        std::optional<int> maxLabelWidth;
        std::optional<QColor> selectedBorderColor;
    };

    DesktopTab(WindowContext &context, DesktopTabController &controller, Options options,
               QWidget *parent = nullptr);
    ~DesktopTab() override;

    WindowContext &context() const { return m_context; }
    DesktopTabController &controller() const { return *m_controller; }
    DesktopTabType tabType() const { return m_controller->tabType(); }
    const Options &options() const { return m_options; }
    // Main-kind windows (main, cm, install) are driven by their own window manager; the
    // others through the multi-window facility.
    bool isMainWindow() const;
    const TabbarTheme &theme() const;

    // The keys of the tabs less than three quarters visible in the strip.
    QProperty<QStringList> invisibleTabKeys;

    DesktopTabStrip *strip() const { return m_strip; }
    QWidget *bar() const { return m_bar; }
    QWidget *currentPage() const;
    void jumpToPage(int index) override;

    // A caption for a tab's label: the label getter's, else the label itself.
    std::shared_ptr<QProperty<QString>> captionOf(const QString &label) const;

    // The peer's caption: its stored alias or id, with its host name.
    static std::shared_ptr<QProperty<QString>> tablabelGetter(WindowContext &context,
                                                              const QString &peerId);

    // --- Window behaviour (title_bar.cpp) ---
    // A click on the bar's free area: two within the system's double-click interval toggle
    // the maximised state.
    QCoro::Task<> onBarClick();
    // The clock of the double-click rule, in whole milliseconds; replaceable for tests.
    std::function<qint64()> clickClock;
    QCoro::Task<> onWindowClose();
    void onWindowFocus();
    void onWindowBlur();
    QCoro::Task<> saveFrame(bool flush = false);

    // The steps of leaving full screen before a close: 30 ms polls, then 700 ms.
    static constexpr int kClosePollMs = 30;
    static constexpr int kClosePollLimit = 29;
    static constexpr int kCloseAfterFullscreenMs = 700;

signals:
    // The bar's tabs were rebuilt or the theme changed (views refresh).
    void rebuilt();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class DesktopTabStrip;
    friend class BarGestureArea;
    void syncPages();
    void rebuildBar();
    void updateDropDown();
    void installWindowHooks();
    void checkMaximized();
    void macOSWindowClose(std::function<QCoro::Task<bool>()> check,
                          std::function<QCoro::Task<>()> finalStep);
    QCoro::Task<> notMainWindowClose();
    bool doubleClickAttached() const;

    WindowContext &m_context;
    QPointer<DesktopTabController> m_controller;
    Options m_options;
    QWidget *m_barArea = nullptr;
    QWidget *m_bar = nullptr;
    DesktopTabStrip *m_strip = nullptr;
    ActionIcon *m_dropDown = nullptr;
    QStackedWidget *m_pages = nullptr;
    QHash<QString, QPointer<QWidget>> m_pageByKey;
    QPropertyNotifier m_tabBarNotifier;
    QPropertyNotifier m_invisibleNotifier;
    QTimer *m_closePoll = nullptr;
    int m_closePollCount = 0;
};

// The window functions of the title bar: by the window manager for a main-kind window,
// else through the multi-window facility for the window's own id.
void setMovable(WindowContext &context, bool isMainWindow);
void startDragging(WindowContext &context, bool isMainWindow);
QCoro::Task<bool> toggleMaximize(WindowContext &context, bool isMainWindow);

// "Disconnect all devices?", with "Confirm before closing multiple tabs": true only when
// confirmed; the box's state is stored as "enable-confirm-closing-tabs".
QCoro::Task<bool> closeConfirmDialog(WindowContext &context);

} // namespace kv
