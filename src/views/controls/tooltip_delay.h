// A tooltip that waits a time of its own: the pointer resting on the widget for that long
// shows the widget's tooltip, instead of after the style's common wait. Leaving, pressing or
// hiding the widget cancels a pending tooltip and takes a shown one away.
#pragma once

#include <chrono>

class QWidget;

namespace kv {

// Gives the widget's tooltip the delay; 0 shows it at once. The widget is asked for it as the
// toolkit asks (a tooltip event at the pointer), so an item view's viewport shows the tooltip
// of the item under the pointer; with mouse tracking, moving on rests anew.
void setToolTipDelay(QWidget *widget, std::chrono::milliseconds delay);

} // namespace kv
