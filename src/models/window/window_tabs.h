// What a model asks of its window's tabs: which tab shows a key, which one is selected, and
// to select one. The window's tab controller provides it once a page registered it
// (windows/shared/tab_controller.h); a test may register a fake in its place.
#pragma once

#include "utils/shared_registry.h"

#include <QString>

namespace kv {

class WindowTabs {
public:
    virtual ~WindowTabs() = default;
    // Whether the window has its tabs now (the registered ones may have gone).
    virtual bool present() const = 0;
    // The index of the tab of this key, or -1.
    virtual int indexOf(const QString &key) const = 0;
    virtual int selectedIndex() const = 0;
    // Selects the tab at index, as a click on it would.
    virtual void select(int index) = 0;
};

// The window's tabs, or null when it has none.
inline WindowTabs *windowTabs(const SharedRegistry &registry)
{
    WindowTabs *tabs = registry.find<WindowTabs>();
    return tabs && tabs->present() ? tabs : nullptr;
}

} // namespace kv
