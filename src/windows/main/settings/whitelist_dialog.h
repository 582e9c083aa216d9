// The IP whitelist dialog: the stored whitelist, one entry per line, checked and stored.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

namespace kv {

class WindowContext;

// Reads the stored whitelist and opens its dialog; onChanged runs after it was stored or
// cleared.
QCoro::Task<> changeWhiteList(WindowContext &context, std::function<void()> onChanged = {});

} // namespace kv
