/*
 * Keeps the ordered tab list of one window and the selected index, and tells the views about
 * changes. Adding, removing and selecting all end in jumpTo, which updates the selection at once
 * and emits changed, then leaves the page switch and strip scrolling to a delayed timer. Until
 * that timer fires, the selected index can differ from the page index. The window's registry holds
 * a guarded pointer to the controller, through which other code finds it or selects tabs.
 */
#include "windows/shared/tab_controller.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/window_context.h"
#include "utils/user_action.h"

#include <exception>

namespace kv {

QString desktopTabTypeName(DesktopTabType type)
{
    // Indexed by the enum's integer value without a range check, so the order here must follow the
    // enum's.
    static const char *const names[] = {"main",       "cm",          "remoteScreen", "fileTransfer",
                                        "viewCamera", "portForward", "install",      "terminal"};
    return QStringLiteral("DesktopTabType.") + QLatin1String(names[int(type)]);
}

DesktopTabController::DesktopTabController(WindowContext &context, DesktopTabType tabType,
                                           QObject *parent)
    : QObject(parent), m_context(context), m_tabType(tabType)
{}

DesktopTabController::~DesktopTabController()
{
    // Pages are deleted through the event loop; a page already handed out by takePage is null here
    // and is skipped.
    for (const TabInfo &tab : std::as_const(m_state.tabs))
        dropPage(tab.page);
}

void DesktopTabController::dropPage(const QPointer<QWidget> &page)
{
    // A page a view took in belongs to that view's widget tree from then on; both go
    // together. One that no view took is ours alone.
    if (page)
        page->deleteLater();
}

int DesktopTabController::indexOf(const QString &key) const
{
    for (int i = 0; i < m_state.tabs.size(); ++i)
        if (m_state.tabs[i].key == key)
            return i;
    return -1;
}

void DesktopTabController::add(TabInfo tab)
{
    // Keys stay unique: adding an open key only selects the existing tab.
    int index = indexOf(tab.key);
    if (index < 0) {
        m_state.tabs.append(std::move(tab));
        m_state.itemCount = int(m_state.tabs.size());
        index = int(m_state.tabs.size()) - 1;
        // Emitted before the jump, so listeners know the new tab before it is selected; jumpTo
        // then emits changed again.
        emit changed();
    } else {
        // The open tab stays as it is; the new one's page is not needed.
        dropPage(tab.page);
    }
    jumpTo(index, false);
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected)
{
    // Rejects the -1 that indexOf gives for an unknown key. There is no upper check, because
    // removing the last remaining tab jumps to 0 on an empty list.
    if (index < 0)
        return false;
    m_state.selected = index;
    emit changed();
    deferPageJump(index);
    // Both flags are asked on every call, in this order, once the tab is selected: flags
    // that cannot be read tell the page only what the caller asked for.
    bool tell = callOnSelected;
    if (m_context.hasBind()) {
        WindowContext &context = m_context;
        const std::optional<bool> either =
            readForUserAction(QStringLiteral("Failed to jumpTo: "), [&context] {
                // Read into locals first, since a direct || would skip the second call whenever
                // the first is true.
                const bool incoming = context.bind().isIncomingOnly();
                const bool outgoing = context.bind().isOutgoingOnly();
                return incoming || outgoing;
            });
        tell = tell || either.value_or(false);
    }
    // The size test keeps the callback from reading a tab that isn't there once the list is empty.
    if (tell && index < m_state.tabs.size() && onSelected)
        onSelected(m_state.tabs[index].key);
    return true;
}

void DesktopTabController::deferPageJump(int index)
{
    QPointer<DesktopTabController> self(this);
    // Precise, so that jumps made one after the other land in that order.
    QTimer::singleShot(kPageJumpDelayMs, Qt::PreciseTimer, this, [self, index] {
        if (!self)
            return;
        self->m_state.page = index;
        if (self->m_pageView)
            self->m_pageView->jumpToPage(index);
        // Tabs may have come or gone during the delay, so the count is taken again before the
        // strip is asked to scroll.
        self->m_state.itemCount = int(self->m_state.tabs.size());
        if (self->m_strip && index < self->m_state.itemCount)
            self->m_strip->ensureTabVisible(index);
        emit self->pageJumped(index);
    });
}

void DesktopTabController::closeBy(const std::optional<QString> &key)
{
    if (!key) {
        if (m_state.selected < m_state.tabs.size())
            remove(m_state.selected);
        return;
    }
    // An unknown key becomes -1, which remove ignores.
    remove(indexOf(*key));
}

void DesktopTabController::remove(int index)
{
    const int count = int(m_state.tabs.size());
    if (index < 0 || index > count - 1)
        return;
    const QString key = m_state.tabs[index].key;
    const int s = m_state.selected;
    // Removing a tab before the selected one shifts it left: with tab 2 selected, removing tab 0
    // gives 1, the same tab. Removing the selected middle tab goes to 0.
    const int next = (index == count - 1 || index < s) ? std::max(s - 1, 0) : 0;
    TabInfo removed = m_state.tabs.takeAt(index);
    m_state.itemCount = int(m_state.tabs.size());
    dropPage(removed.page);
    emit changed();
    jumpTo(next, true);
    // Runs after the new selection is made; the index is the tab's position before removal.
    if (onRemoved)
        onRemoved(index, key);
}

void DesktopTabController::clear()
{
    // The list is emptied first, so listeners of changed see no tabs. onRemoved is not called.
    const QList<TabInfo> tabs = std::exchange(m_state.tabs, {});
    for (const TabInfo &tab : tabs)
        dropPage(tab.page);
    emit changed();
}

QWidget *DesktopTabController::takePage(int index)
{
    if (index < 0 || index >= m_state.tabs.size())
        return nullptr;
    // Ownership passes to the caller: the tab stays listed with a null page, so a later removal
    // won't delete the widget.
    return std::exchange(m_state.tabs[index].page, nullptr).data();
}

bool DesktopTabController::jumpToByKey(const QString &key)
{
    return jumpTo(indexOf(key), true);
}

bool DesktopTabController::jumpToByKeyAndDisplay(const QString &key, int display, bool isCamera)
{
    for (int i = 0; i < m_state.tabs.size(); ++i) {
        const TabInfo &tab = m_state.tabs[i];
        if (tab.key != key || !sessionOfPage || !tab.page)
            continue;
        FFI *ffi = sessionOfPage(tab.page, isCamera);
        // A tab whose session is null is passed over and the search goes on.
        if (ffi && ffi->ffiModel().peerInfo().currentDisplay == display)
            return jumpTo(i, true);
    }
    return false;
}

QWidget *DesktopTabController::widget(const QString &key) const
{
    for (const TabInfo &tab : m_state.tabs)
        if (tab.key == key)
            return tab.page;
    return nullptr;
}

namespace {
// The registered controller, also as the tabs the models ask for.
struct RegisteredTabController : WindowTabs {
    explicit RegisteredTabController(DesktopTabController *tabs) : controller(tabs) {}

    bool present() const override { return controller; }
    int indexOf(const QString &key) const override
    {
        return controller ? controller->indexOf(key) : -1;
    }
    int selectedIndex() const override { return controller ? controller->state().selected : -1; }
    void select(int index) override
    {
        if (controller)
            controller->jumpTo(index);
    }

    // Becomes null when the controller is destroyed, so an entry left in the registry reports no
    // tabs and -1.
    QPointer<DesktopTabController> controller;
};
} // namespace

void registerTabController(WindowContext &context, DesktopTabController *controller)
{
    auto entry = std::make_shared<RegisteredTabController>(controller);
    // One shared entry is stored under both types: findTabController looks up the concrete one,
    // the models the interface.
    context.registry().put(entry);
    context.registry().put<WindowTabs>(entry);
}

DesktopTabController *findTabController(WindowContext &context)
{
    auto *entry = context.registry().find<RegisteredTabController>();
    return entry ? entry->controller.data() : nullptr;
}

bool isInHomePage(WindowContext &context)
{
    DesktopTabController *controller = findTabController(context);
    return controller && controller->state().selected == 0;
}

} // namespace kv
