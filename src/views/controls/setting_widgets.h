// Setting controls that several views share: the switches for new sessions that the
// settings page offers, and the custom image-quality and frame-rate sliders of the settings
// page and of a session's custom-quality dialog.
#pragma once

#include "utils/schedule.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QSlider;

namespace kv {

class WindowContext;

// Holds a value and hands it on once it has stayed unchanged for the delay: each new value
// restarts the wait, the value it already holds changes nothing.
class Debouncer {
public:
    Debouncer(double value, std::chrono::milliseconds delay, std::function<void(double)> onSettled,
              Scheduler schedule);
    void setValue(double value);
    double value() const { return m_value; }

private:
    double m_value;
    std::chrono::milliseconds m_delay;
    std::function<void(double)> m_onSettled;
    Scheduler m_schedule;
    std::shared_ptr<void> m_pending;
};

// The switches for new sessions: (label, user-default option key), always in this order.
const QList<QPair<QString, QString>> &otherDefaultSettings();

// The quality row (a slider 10..100, or 10..2000 while "More" is ticked when the larger
// range is offered) and, when shown, the frame-rate row (5..120). Each setter receives its
// value once the value has stayed unchanged for 1 s; a missing setter disables its slider.
class CustomImageQualityWidget : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        std::function<void(double fps)> setFps;
        std::function<void(double quality)> setQuality;
        bool showFps = true;
        bool showMoreQuality = true;
        double fps = 30;
        double quality = 50;
        Scheduler schedule = scheduleOnTimer;
    };
    CustomImageQualityWidget(WindowContext &context, Fields fields, QWidget *parent = nullptr);

    QSlider *qualitySlider() const { return m_quality; }
    QSlider *fpsSlider() const { return m_fps; }
    QCheckBox *moreBox() const { return m_more; }

    static constexpr std::chrono::milliseconds kSetterDelay{1000};

private:
    void qualityRange();
    // Moves a value between two of the slider's steps to the nearer step; true when it did.
    static bool snapToStep(QSlider *slider, int value);

    Fields m_fields;
    QSlider *m_quality = nullptr;
    QLabel *m_qualityValue = nullptr;
    QCheckBox *m_more = nullptr;
    QSlider *m_fps = nullptr;
    QLabel *m_fpsValue = nullptr;
    std::unique_ptr<Debouncer> m_qualityDebouncer;
    std::unique_ptr<Debouncer> m_fpsDebouncer;
};

// The sliders bound to the user defaults "custom_image_quality" and "custom-fps" (a fixed
// key's slider is disabled).
CustomImageQualityWidget *customImageQualitySetting(WindowContext &context,
                                                    Scheduler schedule = scheduleOnTimer,
                                                    QWidget *parent = nullptr);

} // namespace kv
