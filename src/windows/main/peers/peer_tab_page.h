// PeerTabPage: the peer panel of the connection page. A 32-pixel header with the tab
// switch bar (drag to reorder, right click for the visible-tabs menu) and the tab's actions
// (search, refresh, "Select", view and sort menus, the tags-panel toggle), and below it the
// current tab's peers view. In multi-selection mode the header is the selection bar.
#pragma once

#include "models/peers/peer_tab_model.h"
#include "windows/main/peers/panel_icons.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QProperty>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace kv {

class PeersView;
class WindowContext;

// The tab icons in the stored order, reorderable by dragging. One stop of the Tab chain: the
// arrows (and Home, End) move among the icons, Space or Enter selects one, the menu key or
// Shift+F10 opens the visible-tabs menu.
class PeerSwitchBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kItemWidth = 36;

    PeerSwitchBar(WindowContext &context, PeerTabModel &model,
                  std::function<void(int tab)> onSelect, std::function<void(QPoint)> onMenu,
                  QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // Never laid out smaller than it draws.
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The item rectangle of the visible position.
    QRect itemRect(int position) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int positionAt(const QPoint &pos) const;
    int dropPosition(const QPoint &pos) const;

    WindowContext &m_context;
    PeerTabModel &m_model;
    std::function<void(int)> m_onSelect;
    std::function<void(QPoint)> m_onMenu;
    int m_hover = -1;
    int m_pressed = -1;
    QPoint m_pressPos;
    bool m_dragging = false;
    int m_dropAt = -1;
    // The item the keyboard is on while the bar has the focus.
    int m_focusPos = 0;
};

// The search field that folds into an icon.
class PeerSearchBar : public QWidget {
    Q_OBJECT

public:
    PeerSearchBar(WindowContext &context, QWidget *parent = nullptr);
    bool expanded() const { return m_expanded; }
    void setExpanded(bool on);
    QLineEdit *field() const { return m_field; }
    // The narrowest the open search box gets where room is short (it is 140 wide when it
    // has the room).
    static constexpr int kNarrowestOpenWidth = 100;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    WindowContext &m_context;
    bool m_expanded = false;
    HoverAction *m_icon;
    QWidget *m_box;
    QLineEdit *m_field;
};

// Opens the "Change view" menu at a global position.
QCoro::Task<> openPeerViewMenu(WindowContext &context, QWidget *anchor, QPoint globalPos);
// Opens the "Sort by" menu at a global position.
QCoro::Task<> openPeerSortMenu(WindowContext &context, QWidget *anchor, QPoint globalPos);
// The stored layout: 0 grid, 1 tile, another integer list; none for "" or a text that is no
// integer (the layout stays).
std::optional<int> parsePeerCardUiType(const QString &text);

class PeerTabPage : public QWidget {
    Q_OBJECT

public:
    explicit PeerTabPage(WindowContext &context, QWidget *parent = nullptr);

    // Selects a tab and starts its load (not forced); stores "peer-tab-index".
    QCoro::Task<> handleTabSelection(int index);
    // The current tab's load, forced (the refresh controls).
    void refreshCurrent();

    PeerSwitchBar *switchBar() const { return m_switchBar; }
    PeersView *view(int tab) const { return m_views[tab]; }
    QWidget *currentView() const;
    // Opens the visible-tabs menu at a global position.
    QCoro::Task<> openVisibleTabsMenu(QPoint globalPos);

private:
    void rebuild();
    void rebindAbLoading();
    QWidget *buildSelectionBar();
    // The batch actions; each leaves multi-selection mode when done.
    static QCoro::Task<> batchDelete(QPointer<PeerTabPage> page, PeerTabIndex tab,
                                     QStringList ids);
    static QCoro::Task<> batchFavorite(QPointer<PeerTabPage> page, QStringList ids);
    static QCoro::Task<> batchTags(QPointer<PeerTabPage> page, QStringList ids, QStringList tags);

    WindowContext &m_context;
    PeerTabModel &m_model;
    bool m_visibleFixed = false;
    bool m_indexFixed = false;
    QStackedWidget *m_header;
    QStackedWidget *m_body;
    QWidget *m_emptyPage;
    PeerSwitchBar *m_switchBar;
    PeerSearchBar *m_search;
    RefreshWidget *m_abRefresh;
    RefreshWidget *m_groupRefresh;
    HoverAction *m_select;
    HoverAction *m_viewMenu;
    HoverAction *m_sortMenu;
    HoverAction *m_tagsToggle;
    QLabel *m_selectedCount = nullptr;
    HoverAction *m_selectAll = nullptr;
    HoverAction *m_batchDelete = nullptr;
    HoverAction *m_batchFav = nullptr;
    HoverAction *m_batchAddToAb = nullptr;
    HoverAction *m_batchTags = nullptr;
    std::array<PeersView *, PeerTabModel::kTabCount> m_views{};
    std::array<QWidget *, PeerTabModel::kTabCount> m_pages{};
    QPropertyNotifier m_abLoadingNotifier, m_abNameNotifier, m_userNotifier, m_groupLoadingNotifier,
        m_typeNotifier;
};

} // namespace kv
