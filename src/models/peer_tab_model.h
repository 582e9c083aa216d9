// The peer tabs' state of the global FFI.
#pragma once

#include <QObject>

namespace kv {

// The peer tabs, in their order.
enum class PeerTabIndex { recent, fav, lan, ab, group };

class PeerTabModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    int currentTab() const { return m_currentTab; }
    bool isShiftDown() const { return m_shiftDown; }
    bool multiSelectionMode() const { return m_multiSelectionMode; }

    // Whether Shift is held, for range selection in the peer lists; listeners hear of a
    // change only while multi-selection is on.
    void setShiftDown(bool down);

signals:
    void changed();

private:
    int m_currentTab = 0;
    bool m_shiftDown = false;
    bool m_multiSelectionMode = false;
};

} // namespace kv
