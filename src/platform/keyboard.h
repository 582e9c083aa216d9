// The local keyboard as the session input needs it: the USB HID usage (keyboard page) of a
// physical key, and the lock states the keyboard reports now.
#pragma once

#include <cstdint>

namespace kv {

// The USB HID usage id (keyboard page, without the page) of an X11 key code, 0 when the key
// has none. X11 key codes are the kernel's input codes plus 8.
int hidUsageFromX11KeyCode(std::uint32_t keyCode);

struct LockStates {
    bool capsLock = false;
    bool numLock = false;
    bool scrollLock = false;
};

// The keyboard's lock indicators as the X server reports them; all off without X11.
LockStates currentLockStates();

} // namespace kv
