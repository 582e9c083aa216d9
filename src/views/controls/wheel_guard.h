// Keeps the mouse wheel from changing a setting by accident: over a drop-down, slider or
// spin box that does not have the keyboard focus, the wheel scrolls the page around it
// instead (a page of settings scrolled past one would otherwise change it).
#pragma once

#include <QObject>

namespace kv {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Installs the guard on the application, once.
void installWheelGuard();

} // namespace kv
