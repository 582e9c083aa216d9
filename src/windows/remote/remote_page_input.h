// The remote pages' touch input: every page of the window wraps its image view in a touch
// gesture region once the view exists (the trackpad comes through the view's own pointer
// capture).
#pragma once

namespace kv {

class WindowContext;

// Installs the hook in the window's remote-page hooks; a hook installed before runs first.
void installTouchInput(WindowContext &context);

} // namespace kv
