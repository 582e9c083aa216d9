// The permanent-password dialog of the home page's settings: the password rules, its
// strength, the confirmation, and the core's answer before the dialog closes.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

namespace kv {

class WindowContext;

// Opens the permanent-password dialog over the main window, prefilled with the current
// permanent password; notEmptyCallback runs after a non-empty password was stored.
QCoro::Task<> setPasswordDialog(WindowContext &context,
                                std::function<void()> notEmptyCallback = {});

} // namespace kv
