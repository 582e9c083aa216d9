// A tooltip that waits a time of its own: the pointer resting on the widget for that long
// shows the widget's tooltip, instead of after the style's common wait. Leaving, pressing or
// hiding the widget cancels a pending tooltip and takes a shown one away.
#pragma once

#include <chrono>

class QWidget;

namespace kv {

// Gives the widget's tooltip (its toolTip() when it shows) the delay; 0 shows it at once.
void setToolTipDelay(QWidget *widget, std::chrono::milliseconds delay);

} // namespace kv
