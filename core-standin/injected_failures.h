// Injected failures. A failure makes an operation answer, instead of running its handler:
// "error" an error record (a synchronous one: the flag false), "flag_false" the same,
// "wrong_kind" a value of another kind than its result type. They come from the scenario's
// "failures" object ({"mainGetOption": "error", ...}) and from run-time injection (the
// control plane's "fail" and "clear", and tests), which wins over it. The dispatcher asks
// for a window's call before it runs the handler (dispatch.h).
#pragma once

#include "call.h"

#include <QString>

#include <optional>

namespace standin {

// The answer injected in place of the call's handler; none when the call runs as usual.
std::optional<Outcome> injectedFailure(const Call &call);
// Injects mode for op at run time; "none" clears it (the scenario's too). False for an
// unknown mode.
bool injectFailure(kv::ops::Op op, const QString &mode);
// Forgets every run-time injection; the scenario's failures apply again.
void clearFailures();

} // namespace standin
