// The small icons the program draws itself (lock, eye, clipboard, copy), in a colour the
// caller takes from its window's theme, drawn large enough for high-density screens.
#pragma once

#include <QColor>
#include <QIcon>

namespace kv {

QIcon lockIcon(const QColor &color);
// A key (the shared password's dialog).
QIcon keyIcon(const QColor &color);
// An open eye, or a struck-out one.
QIcon eyeIcon(const QColor &color, bool open);
// A clipboard with its clip (import from the clipboard).
QIcon pasteIcon(const QColor &color);
// Two sheets, one over the other (copy to the clipboard).
QIcon copyIcon(const QColor &color);
// A pencil (edit; read and write access).
QIcon pencilIcon(const QColor &color);
// A shield (full control).
QIcon shieldIcon(const QColor &color);
// A head and shoulders (a person, an owner).
QIcon personIcon(const QColor &color);
// A bin with its lid (delete).
QIcon binIcon(const QColor &color);
// A cloud struck out (kept for oneself, not shared).
QIcon cloudOffIcon(const QColor &color);

} // namespace kv
