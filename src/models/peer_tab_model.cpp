/*
 * Keeps the Shift state; a repeated value returns early and notifies nobody.
 */
#include "models/peer_tab_model.h"

namespace kv {

void PeerTabModel::setShiftDown(bool down)
{
    if (m_shiftDown == down)
        return;
    m_shiftDown = down;
    if (m_multiSelectionMode)
        emit changed();
}

} // namespace kv
