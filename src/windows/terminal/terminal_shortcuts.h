// The terminal window's keyboard shortcuts: one table that maps each role to its keys per
// platform. On macOS the Command key carries them (Cmd+T, Cmd+W, Cmd+1 to Cmd+9) and
// Option+Left/Right move between tabs. Elsewhere Ctrl and Alt belong to the shell (Ctrl+W,
// Ctrl+C and Alt+arrows are keys of the programs it runs), so the window takes
// Ctrl+Shift+T, Ctrl+Shift+W, Alt+1 to Alt+9 and Ctrl+PageUp/PageDown.
#pragma once

#include <Qt>

namespace kv {

enum class ShortcutPlatform { mac, other };

// The platform this program was built for.
ShortcutPlatform currentShortcutPlatform();

enum class TerminalShortcut { none, newTab, closeTab, previousTab, nextTab, selectTab };

struct TerminalShortcutMatch {
    TerminalShortcut role = TerminalShortcut::none;
    int tab = 0; // selectTab: the position, 1 to 9
};

// The role of a key press (Qt's key and modifiers; on macOS Qt reports Command as Control
// and Option as Alt). The keypad flag is ignored.
TerminalShortcutMatch terminalShortcut(int key, Qt::KeyboardModifiers modifiers,
                                       ShortcutPlatform platform);

} // namespace kv
