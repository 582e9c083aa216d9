// The small icons the program draws itself (lock, eye, clipboard, copy), in a colour the
// caller takes from its window's theme, drawn large enough for high-density screens.
#pragma once

#include <QColor>
#include <QIcon>

namespace kv {

QIcon lockIcon(const QColor &color);
// An open eye, or a struck-out one.
QIcon eyeIcon(const QColor &color, bool open);
// A clipboard with its clip (import from the clipboard).
QIcon pasteIcon(const QColor &color);
// Two sheets, one over the other (copy to the clipboard).
QIcon copyIcon(const QColor &color);

} // namespace kv
