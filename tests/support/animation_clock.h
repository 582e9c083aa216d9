// The clock of every Qt animation while it lives: animations move only when the test
// advances it, so a test can check what an animation does (or that nothing moves any more)
// at a given time without waiting for that time to pass.
#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

#include <chrono>

namespace testing {

class AnimationClock : public QAnimationDriver {
public:
    AnimationClock() { install(); }
    ~AnimationClock() override { uninstall(); }

    qint64 elapsed() const override { return m_now; }

    // Moves time on by `by`, in frames of 16 ms; what animations start on the way (queued
    // starts, one animation started by another's end) run from the frame after.
    void advanceBy(std::chrono::milliseconds by)
    {
        for (qint64 end = m_now + by.count(); m_now < end;) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            m_now = std::min(end, m_now + 16);
            advance();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

private:
    qint64 m_now = 0;
};

} // namespace testing
