// DesktopTabController: the model of a window's tabs (the ordered tabs, the selected index,
// the page and strip positions, and the callbacks that tell the window's page when a tab
// was selected or removed). The tab bar draws it; it draws nothing itself.
#pragma once

#include "models/window/window_tabs.h"

#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace kv {

class FFI;
class WindowContext;

enum class DesktopTabType {
    main,
    cm,
    remoteScreen,
    fileTransfer,
    viewCamera,
    portForward,
    install,
    terminal
};

// "DesktopTabType.main", ...
QString desktopTabTypeName(DesktopTabType type);

// An icon drawn into a square in one colour.
using TabIcon = std::function<void(QPainter &painter, const QRectF &box, const QColor &color)>;

struct TabInfo {
    QString key;
    QString label;
    TabIcon selectedIcon;
    TabIcon unselectedIcon;
    bool closable = true;
    std::function<void()> onCloseButton;
    std::function<void()> onTap;
    // The tab's page. The controller owns it until a tab view takes it in, and deletes it
    // when the tab goes (or at once when the tab is dropped as a duplicate).
    QPointer<QWidget> page;
};

// Where the tab strip and the page view are: their views attach themselves here.
class TabStripScroller {
public:
    virtual ~TabStripScroller() = default;
    // Scrolls the strip by the least amount that shows tab index whole.
    virtual void ensureTabVisible(int index) = 0;
};
class TabPageView {
public:
    virtual ~TabPageView() = default;
    virtual void jumpToPage(int index) = 0;
};

struct DesktopTabState {
    QList<TabInfo> tabs;
    int selected = 0;
    // The strip's item count, kept equal to the number of tabs by the operations.
    int itemCount = 0;
    // The page the page view shows (set by the deferred step of jumpTo).
    int page = 0;
};

class DesktopTabController : public QObject {
    Q_OBJECT

public:
    DesktopTabController(WindowContext &context, DesktopTabType tabType, QObject *parent = nullptr);
    ~DesktopTabController() override;

    WindowContext &context() const { return m_context; }
    DesktopTabType tabType() const { return m_tabType; }
    const DesktopTabState &state() const { return m_state; }
    int length() const { return int(m_state.tabs.size()); }

    std::function<void(int index, const QString &key)> onRemoved;
    std::function<void(const QString &key)> onSelected;

    void add(TabInfo tab);
    bool jumpTo(int index, bool callOnSelected = true);
    void closeBy(const std::optional<QString> &key);
    void remove(int index);
    void clear();
    // Takes the page of tab index out of the tab (the caller owns it from then on, also
    // while a tab view still holds it); null for no page or a bad index.
    QWidget *takePage(int index);
    // The index of the tab with this key; -1 when there is none.
    int indexOf(const QString &key) const;
    bool jumpToByKey(const QString &key);
    // Selects the peer's tab when its session shows that display. sessionOf tells the
    // session of a tab's page (null when the page has none yet; such tabs are skipped).
    bool jumpToByKeyAndDisplay(const QString &key, int display, bool isCamera = false);
    QWidget *widget(const QString &key) const;

    // How a page's session is found (the remote-control and camera pages register theirs).
    std::function<FFI *(QWidget *page, bool isCamera)> sessionOfPage;

    // The views that follow the deferred page jump and the strip scroll.
    void attachStrip(TabStripScroller *strip) { m_strip = strip; }
    void detachStrip(TabStripScroller *strip)
    {
        if (m_strip == strip)
            m_strip = nullptr;
    }
    void attachPageView(TabPageView *view) { m_pageView = view; }
    void detachPageView(TabPageView *view)
    {
        if (m_pageView == view)
            m_pageView = nullptr;
    }

    // The delay of the page jump after a selection (100 ms).
    static constexpr int kPageJumpDelayMs = 100;

signals:
    // The tabs or the selection changed.
    void changed();
    // The deferred step of jumpTo ran: the page view shows page index.
    void pageJumped(int index);

private:
    void deferPageJump(int index);
    void dropPage(const QPointer<QWidget> &page);

    WindowContext &m_context;
    DesktopTabType m_tabType;
    DesktopTabState m_state;
    TabStripScroller *m_strip = nullptr;
    TabPageView *m_pageView = nullptr;
};

// The window's tab controller in its shared registry (no tag): registered by the page that
// made it, found by the pages and helpers of the window; null when there is none.
void registerTabController(WindowContext &context, DesktopTabController *controller);
DesktopTabController *findTabController(WindowContext &context);

// Whether the window's registered tab controller has its first tab (the home page)
// selected; false without one.
bool isInHomePage(WindowContext &context);

} // namespace kv
