// The keyboard's place, drawn the same way on every control: a ring in the accent colour
// with a light line inside it, so that it reads on a page, a card and a filled button alike.
// Controls drawn in code take the focus with Tab and are pressed with Space or Enter.
#pragma once

#include <QRectF>

class QKeyEvent;
class QPainter;
class QWidget;

namespace kv {

// The ring's width: the accent line and the light line inside it.
inline constexpr double kFocusRingWidth = 3;

// Draws the ring just inside rect.
void paintFocusRing(QPainter &painter, const QRectF &rect, double radius = 4);
// Whether the widget shows that it has the focus: it has it, and the keyboard has moved the
// focus in its window (as the platform's style does, a focus given by a click or by the
// window itself shows nothing until then).
bool showsKeyboardFocus(const QWidget *widget);
// Draws the ring inside the widget while it shows that it has the focus.
void paintFocusRingOf(QWidget *widget, QPainter &painter, double radius = 4);
// Paints the widget again whenever it gains or loses the focus, so that its ring comes and
// goes (for a control that draws the ring itself and has nothing else to do then).
void repaintOnFocusChange(QWidget *widget);
// Space, Return or Enter pressed (not repeated), with no modifier but the keypad's: the keys
// that press a focused control.
bool isPressKey(const QKeyEvent *event);
// Whether the key event's key is one of the keys that move within a group (arrows, Home,
// End) and so belongs to the group's control rather than to the window's shortcuts.
bool isGroupMoveKey(const QKeyEvent *event);

} // namespace kv
