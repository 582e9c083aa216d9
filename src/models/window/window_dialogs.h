// What models ask of the dialogs over their window's content: a loading dialog, and closing
// dialogs by their tag or all at once. The view layer's dialog manager implements it
// (views/dialogs/overlay_dialog_manager.h); a test may record the requests instead.
#pragma once

#include <QString>

#include <functional>

namespace kv {

class WindowDialogs {
public:
    virtual ~WindowDialogs() = default;
    // A loading dialog with a Cancel button; cancelling closes every dialog, then runs
    // onCancel. Answers its tag.
    virtual QString showLoading(const QString &text, std::function<void()> onCancel = {}) = 0;
    virtual void dismissByTag(const QString &tag) = 0;
    virtual void dismissAll() = 0;
};

} // namespace kv
