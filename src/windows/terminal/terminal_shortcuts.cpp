/*
 * Turns a key press into the window action it stands for by a chain of exact comparisons, where
 * the first match returns. It keeps no state, and the platform is an argument, so one build can
 * answer for both sets of keys.
 */
#include "windows/terminal/terminal_shortcuts.h"

namespace kv {

ShortcutPlatform currentShortcutPlatform()
{
#ifdef Q_OS_MACOS
    return ShortcutPlatform::mac;
#else
    return ShortcutPlatform::other;
#endif
}

TerminalShortcutMatch terminalShortcut(int key, Qt::KeyboardModifiers modifiers,
                                       ShortcutPlatform platform)
{
    // Qt sets this flag for keypad digits, and on macOS for the arrow keys too, so Option+Left
    // would fail the exact comparisons below if it stayed.
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    const bool mac = platform == ShortcutPlatform::mac;
    // Command on macOS; Ctrl with Shift elsewhere.
    const Qt::KeyboardModifiers tabKeys = mac ? Qt::KeyboardModifiers(Qt::ControlModifier)
                                              : (Qt::ControlModifier | Qt::ShiftModifier);
    if (mods == tabKeys && key == Qt::Key_T)
        return {TerminalShortcut::newTab};
    if (mods == tabKeys && key == Qt::Key_W)
        return {TerminalShortcut::closeTab};
    if (mac && mods == Qt::AltModifier && key == Qt::Key_Left)
        return {TerminalShortcut::previousTab};
    if (mac && mods == Qt::AltModifier && key == Qt::Key_Right)
        return {TerminalShortcut::nextTab};
    if (!mac && mods == Qt::ControlModifier && key == Qt::Key_PageUp)
        return {TerminalShortcut::previousTab};
    if (!mac && mods == Qt::ControlModifier && key == Qt::Key_PageDown)
        return {TerminalShortcut::nextTab};
    const Qt::KeyboardModifiers digitKeys =
        mac ? Qt::KeyboardModifiers(Qt::ControlModifier) : Qt::KeyboardModifiers(Qt::AltModifier);
    // The digit codes are consecutive, so the difference is the position: Key_3 - Key_0 = 3. Key_0
    // itself is not taken.
    if (mods == digitKeys && key >= Qt::Key_1 && key <= Qt::Key_9)
        return {TerminalShortcut::selectTab, key - Qt::Key_0};
    return {};
}

} // namespace kv
