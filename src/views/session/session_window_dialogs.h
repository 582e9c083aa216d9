// The session's dialogs as the session model asks for them (models/session_window_dialogs.h),
// built over the FFI's dialog manager: message boxes (msg_box.h), the relay hint, the
// waiting-for-image dialog, the login and elevation family (SessionDialogs in the registry)
// and the peer's print and screenshot requests (peer_request_dialogs.h).
#pragma once

namespace kv {

class WindowContext;

// Makes every FFI of the window get its dialog manager, and these dialogs over it, from the
// view layer (a SessionViewFactory in the window's registry).
void registerSessionViews(WindowContext &context);

} // namespace kv
