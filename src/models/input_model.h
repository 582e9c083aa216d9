// InputModel: a session's local keyboard, mouse and touch input to the core. This holds
// what the session model drives (the keyboard mode, the trackpad speed, the modifiers);
// the input paths build on it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kv {

class FFI;

class InputModel : public QObject {
    Q_OBJECT

public:
    explicit InputModel(FFI &parent);

    QString keyboardMode = QStringLiteral("legacy");
    int trackpadSpeed = 100; // percent
    bool shift = false, ctrl = false, alt = false, command = false;

    // Re-reads the session's keyboard mode; none counts as "legacy".
    QCoro::Task<> updateKeyboardMode();
    // Re-reads the trackpad speed; none or a value outside 10..1000 counts as 100.
    QCoro::Task<> updateTrackpadSpeed();
    void resetModifiers();

    // An absolute pointer move in remote coordinates; nothing without the keyboard
    // permission or in a camera view. Completes once the core has the message.
    QCoro::Task<> moveMouse(double x, double y);

private:
    QPointer<FFI> m_parent;
};

} // namespace kv
