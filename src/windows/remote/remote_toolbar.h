// The session toolbar that floats at the top centre of a remote-control or camera page: a
// row of icon buttons and menus (pin, phone keys, monitors, control actions, display,
// keyboard, chat, voice call, recording, close) with a small handle under it that can be
// dragged sideways and switches between the full bar and the handle alone. An unpinned bar
// collapses to its handle 5 s after the pointer entered the remote image.
#pragma once

#include "views/menus/popup_menu.h"
#include "windows/remote/toolbar_state.h"
#include "windows/shared/toolbar_lists.h"

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QProperty>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QHBoxLayout;
class QScrollArea;
class QSlider;

namespace kv {

class FFI;
class WindowContext;

// The toolbar's colours that carry meaning.
namespace toolbartheme {
inline const QColor accent{0xFF2C8CFF};
inline const QColor accentHover{0xFF0071FF};
inline const QColor inactive{0xFF424242};
inline const QColor inactiveHover{0xFF303030};
inline const QColor red{0xFFF44336};
inline const QColor redHover{0xFFD32F2F};
} // namespace toolbartheme

// A 32 by 32 icon drawn white on a rounded box of color (hoverColor while hovered).
class ToolbarIconButton : public QWidget {
    Q_OBJECT

public:
    ToolbarIconButton(const QString &asset, const QString &tooltip, QColor color,
                      QColor hoverColor, std::function<void()> onPressed,
                      QWidget *parent = nullptr);
    // An icon painted by the caller instead of an asset, width pixels wide.
    void setIconPainter(std::function<void(QPainter &, const QRect &)> painter, int width = 32);
    void setMargins(int horizontal, int vertical);
    void setOnPressed(std::function<void()> onPressed);
    // Runs the press action, as a click does.
    void press();
    bool hovered() const { return m_hover; }
    QColor color() const { return m_color; }
    // The colour the box is filled with now: it turns to the hover colour and back over
    // 200 ms.
    QColor shownColor() const;
    QString asset() const { return m_asset; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void resize();

    QString m_asset;
    QColor m_color, m_hoverColor;
    std::function<void()> m_onPressed;
    std::function<void(QPainter &, const QRect &)> m_iconPainter;
    int m_width = 32;
    int m_hMargin = 2, m_vMargin = 6;
    bool m_hover = false;
    // How far the fill has turned to the hover colour (0..1), and its animation.
    double m_hoverShare = 0;
    QVariantAnimation *m_fade = nullptr;
    void fadeTo(double share);
};

// The entries of the toolbar's menus: rows of the program's popup menu. Every entry sends
// the pointer's last position to the peer again before its action, and records the
// pointer's position while it moves over it.
namespace toolbarmenu {
std::shared_ptr<PopupMenuEntry> button(FFI &ffi, QString label, std::function<void()> onPressed,
                                       std::function<void()> trailingAction = {});
std::shared_ptr<PopupMenuEntry> check(FFI &ffi, TToggleMenu item);
std::shared_ptr<PopupMenuEntry> radio(FFI &ffi, TRadioMenu item, bool closeOnActivate = true);
std::shared_ptr<PopupMenuEntry> submenu(FFI &ffi, QString label, PopupMenuEntries children);
std::shared_ptr<PopupMenuEntry> divider();
// The entry moved right, under the one before it.
std::shared_ptr<PopupMenuEntry> indented(std::shared_ptr<PopupMenuEntry> entry);
// A view of its own (a row of buttons, the slider); close() closes the whole menu.
std::shared_ptr<PopupMenuEntry> custom(FFI &ffi,
                                       std::function<QWidget *(std::function<void()> close,
                                                               QWidget *parent)>
                                           build);
// Closes the menu that holds view, with every menu it was opened from.
void closeMenusOf(QWidget *view);
} // namespace toolbarmenu

// The custom-scale controls: minus, the slider with the percent on its thumb, plus.
class CustomScaleControls : public QWidget {
    Q_OBJECT

public:
    CustomScaleControls(FFI &ffi, std::function<void(int)> onChanged, QWidget *parent = nullptr);
    CustomScaleState &state() { return *m_state; }
    QSlider *slider() const { return m_slider; }
    // Fades the controls in, as when the custom style was just chosen.
    void fadeIn();

private:
    void sync();

    CustomScaleState *m_state;
    QSlider *m_slider;
};

// The handle under the bar: drag grip, full screen, show and hide.
class DraggableShowHide : public QFrame {
    Q_OBJECT

public:
    DraggableShowHide(FFI &ffi, ToolbarState &state, std::function<void(bool)> setFullscreen,
                      QWidget *parent = nullptr);
    double leftBound() const { return m_left; }
    double rightBound() const { return m_right; }
    void refresh();

signals:
    void dragStarted(QPoint globalPos);
    void dragMoved(QPoint globalPos);
    void dragEnded(QPoint globalPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<FFI> m_ffi;
    ToolbarState &m_state;
    std::function<void(bool)> m_setFullscreen;
    QWidget *m_grip;
    ToolbarIconButton *m_fullscreen;
    ToolbarIconButton *m_showHide;
    double m_left = 0.0, m_right = 1.0;
    bool m_pressed = false;
};

class RemoteToolbar : public QWidget {
    Q_OBJECT

public:
    using HoverHandler = std::function<void(bool entered)>;
    using SetHoverCallback = std::function<void(int key, HoverHandler handler)>;
    using ClearHoverCallback = std::function<void(int key)>;

    // Placed over page (its child), as wide as the page; only the bar and the handle take
    // the pointer.
    RemoteToolbar(QString id, FFI &ffi, ToolbarState &state, SetHoverCallback setHover,
                  ClearHoverCallback clearHover, QWidget *page, int autoHideMs = 5000);
    ~RemoteToolbar() override;

    QWidget *bar() const { return m_barFrame; }
    DraggableShowHide *handle() const { return m_handle; }
    double dragPosition() const { return m_dragPosition; }
    bool dragging() const { return m_dragging; }
    ScreenAdjustor &screenAdjustor() { return *m_adjustor; }
    // The buttons of the row, in order.
    QList<QWidget *> rowButtons() const;

    // Restarts the 5 s wait; the new counter value.
    int triggerAutoHide();
    // Rebuilds the row from the session's state.
    void rebuild();
    // Opens a menu of the row (by the tooltip key of its button); for views that open one
    // programmatically (the gallery).
    void openMenu(const QString &tooltipKey);

    // The menus' entries, built from the session's state when a menu opens.
    QCoro::Task<PopupMenuEntries> displayMenuEntries();
    PopupMenuEntries controlMenuEntries();
    QCoro::Task<PopupMenuEntries> keyboardMenuEntries();
    PopupMenuEntries monitorMenuEntries();
    PopupMenuEntries chatMenuEntries();
    PopupMenuEntries voiceCallMenuEntries(const QStringList &devices, const QString &current);
    QCoro::Task<PopupMenuEntries> resolutionEntries();
    PopupMenuEntries virtualDisplayEntries();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void onHideTimer();
    void setFullscreen(bool on);
    ToolbarIconButton *submenuButton(const QString &asset, const QString &tooltip,
                                     std::function<QCoro::Task<PopupMenuEntries>()> entries);
    QCoro::Task<> openSubmenu(QPointer<ToolbarIconButton> button,
                              std::function<QCoro::Task<PopupMenuEntries>()> entries);
    QWidget *monitorButton(int display, bool inSubmenu, QWidget *parent);
    void textChat();
    QCoro::Task<> chooseCustomScale();
    QCoro::Task<> loadDragPosition();

    QString m_id;
    QPointer<FFI> m_ffi;
    ToolbarState &m_state;
    ClearHoverCallback m_clearHover;
    int m_hoverKey;
    QFrame *m_barFrame;
    QScrollArea *m_scroll;
    QWidget *m_row;
    QHBoxLayout *m_rowLayout;
    DraggableShowHide *m_handle;
    DebouncedInt *m_hide;
    ScreenAdjustor *m_adjustor;
    QPointer<ToolbarIconButton> m_chatButton;
    bool m_cursorOverImage = false;
    double m_dragPosition = 0.5;
    bool m_dragging = false;
    // The custom style was just chosen: the display menu opening next fades its controls in.
    bool m_customScaleAppearing = false;
    QPoint m_dragStart;
    int m_handleStartX = 0;
    bool m_menuOpening = false;
    QPropertyNotifier m_showNotifier, m_pinNotifier, m_privacyNotifier, m_displayNotifier,
        m_currentDisplayNotifier, m_mobileNotifier, m_fullscreenNotifier;
};

// Makes every remote-control and camera page of the window mount the toolbar.
void installRemoteToolbar(WindowContext &context);

} // namespace kv
