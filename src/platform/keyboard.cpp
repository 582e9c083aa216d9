#include "platform/keyboard.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

namespace kv {

namespace {

// Kernel input code -> HID usage id, for the codes a keyboard sends.
constexpr std::array<std::uint8_t, 195> kInputCodeToHid = [] {
    std::array<std::uint8_t, 195> t{};
    auto set = [&t](int code, int usage) { t[std::size_t(code)] = std::uint8_t(usage); };
    set(1, 0x29); // Escape
    for (int i = 0; i < 9; ++i)
        set(2 + i, 0x1E + i); // 1..9
    set(11, 0x27);            // 0
    set(12, 0x2D);
    set(13, 0x2E);
    set(14, 0x2A);                                                                   // Backspace
    set(15, 0x2B);                                                                   // Tab
    const int row1[] = {0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13}; // q..p
    for (int i = 0; i < 10; ++i)
        set(16 + i, row1[i]);
    set(26, 0x2F);
    set(27, 0x30);
    set(28, 0x28);                                                             // Enter
    set(29, 0xE0);                                                             // left Control
    const int row2[] = {0x04, 0x16, 0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F}; // a..l
    for (int i = 0; i < 9; ++i)
        set(30 + i, row2[i]);
    set(39, 0x33);
    set(40, 0x34);
    set(41, 0x35);
    set(42, 0xE1); // left Shift
    set(43, 0x31);
    const int row3[] = {0x1D, 0x1B, 0x06, 0x19, 0x05, 0x11, 0x10}; // z..m
    for (int i = 0; i < 7; ++i)
        set(44 + i, row3[i]);
    set(51, 0x36);
    set(52, 0x37);
    set(53, 0x38);
    set(54, 0xE5); // right Shift
    set(55, 0x55);
    set(56, 0xE2); // left Alt
    set(57, 0x2C); // Space
    set(58, 0x39); // Caps Lock
    for (int i = 0; i < 10; ++i)
        set(59 + i, 0x3A + i); // F1..F10
    set(69, 0x53);             // Num Lock
    set(70, 0x47);             // Scroll Lock
    const int keypad[] = {0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E,
                          0x57, 0x59, 0x5A, 0x5B, 0x62, 0x63}; // 7 8 9 - 4 5 6 + 1 2 3 0 .
    for (int i = 0; i < 13; ++i)
        set(71 + i, keypad[i]);
    set(85, 0x94);
    set(86, 0x64);
    set(87, 0x44); // F11
    set(88, 0x45); // F12
    set(89, 0x87);
    set(90, 0x92);
    set(91, 0x93);
    set(92, 0x8A);
    set(93, 0x88);
    set(94, 0x8B);
    set(95, 0x8C);
    set(96, 0x58);  // keypad Enter
    set(97, 0xE4);  // right Control
    set(98, 0x54);  // keypad /
    set(99, 0x46);  // Print Screen
    set(100, 0xE6); // right Alt
    set(102, 0x4A); // Home
    set(103, 0x52); // Up
    set(104, 0x4B); // Page Up
    set(105, 0x50); // Left
    set(106, 0x4F); // Right
    set(107, 0x4D); // End
    set(108, 0x51); // Down
    set(109, 0x4E); // Page Down
    set(110, 0x49); // Insert
    set(111, 0x4C); // Delete
    set(113, 0x7F); // Mute
    set(114, 0x81); // Volume Down
    set(115, 0x80); // Volume Up
    set(116, 0x66); // Power
    set(117, 0x67); // keypad =
    set(119, 0x48); // Pause
    set(121, 0x85); // keypad ,
    set(122, 0x90);
    set(123, 0x91);
    set(124, 0x89);
    set(125, 0xE3); // left Meta
    set(126, 0xE7); // right Meta
    set(127, 0x65); // Menu
    for (int i = 0; i < 12; ++i)
        set(183 + i, 0x68 + i); // F13..F24
    return t;
}();

} // namespace

int hidUsageFromX11KeyCode(std::uint32_t keyCode)
{
    if (keyCode < 8 || keyCode - 8 >= kInputCodeToHid.size())
        return 0;
    return kInputCodeToHid[keyCode - 8];
}

LockStates currentLockStates()
{
    LockStates states;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return states;
    xcb_get_keyboard_control_reply_t *reply =
        xcb_get_keyboard_control_reply(connection, xcb_get_keyboard_control(connection), nullptr);
    if (!reply)
        return states;
    // The indicators in their usual order: 1 Caps Lock, 2 Num Lock, 3 Scroll Lock.
    states.capsLock = reply->led_mask & 1u;
    states.numLock = reply->led_mask & 2u;
    states.scrollLock = reply->led_mask & 4u;
    std::free(reply);
    return states;
}

} // namespace kv
