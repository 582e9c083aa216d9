/*
 * Builds the quality and frame-rate sliders and holds their values back until they have come to
 * rest. A slider's change passes through snapToStep, then sets the label and goes to a Debouncer,
 * which calls the setter given in Fields. customImageQualitySetting fills Fields from the user
 * defaults, with an empty setter for a fixed key, and the widget disables a slider whose setter is
 * empty. The table of switches for new sessions stands apart from this path.
 */
#include "views/controls/setting_widgets.h"

#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog_helpers.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kv {

Debouncer::Debouncer(double value, std::chrono::milliseconds delay,
                     std::function<void(double)> onSettled, Scheduler schedule)
    : m_value(value), m_delay(delay), m_onSettled(std::move(onSettled)),
      m_schedule(std::move(schedule))
{}

void Debouncer::setValue(double value)
{
    // The comparison is with the value last set, not the one last handed on. Going from 50 to 60
    // and back to 50 within the delay therefore still ends in one call, with 50.
    if (value == m_value)
        return;
    m_value = value;
    // The handle of the earlier wait goes with the new one: only the last value is handed on.
    m_pending = m_schedule(m_delay, [this] {
        // The handle is dropped before the callback runs, so a setValue made from inside the
        // callback can store a new wait without losing it here.
        m_pending.reset();
        if (m_onSettled)
            m_onSettled(m_value);
    });
}

const QList<QPair<QString, QString>> &otherDefaultSettings()
{
    // Built on the first call and kept from then on, so callers may hold the returned reference.
    static const QList<QPair<QString, QString>> list = {
        {QStringLiteral("View Mode"), QStringLiteral("view_only")},
        {QStringLiteral("show_monitors_tip"), QStringLiteral("show_monitors_toolbar")},
        {QStringLiteral("Collapse toolbar"), QStringLiteral("collapse_toolbar")},
        {QStringLiteral("Show remote cursor"), QStringLiteral("show_remote_cursor")},
        {QStringLiteral("Follow remote cursor"), QStringLiteral("follow_remote_cursor")},
        {QStringLiteral("Follow remote window focus"), QStringLiteral("follow_remote_window")},
        {QStringLiteral("Zoom cursor"), QStringLiteral("zoom-cursor")},
        {QStringLiteral("Show quality monitor"), QStringLiteral("show_quality_monitor")},
        {QStringLiteral("Mute"), QStringLiteral("disable_audio")},
        {QStringLiteral("Enable file copy and paste"), QStringLiteral("enable-file-copy-paste")},
        {QStringLiteral("Disable clipboard"), QStringLiteral("disable_clipboard")},
        {QStringLiteral("Lock after session end"), QStringLiteral("lock_after_session_end")},
        {QStringLiteral("Privacy mode"), QStringLiteral("privacy_mode")},
        {QStringLiteral("True color (4:4:4)"), QStringLiteral("i444")},
        {QStringLiteral("Reverse mouse wheel"), QStringLiteral("reverse_mouse_wheel")},
        {QStringLiteral("swap-left-right-mouse"), QStringLiteral("swap-left-right-mouse")},
        {QStringLiteral("Show displays as individual windows"),
         QStringLiteral("displays_as_individual_windows")},
        {QStringLiteral("Use all my displays for the remote session"),
         QStringLiteral("use_all_my_displays_for_the_remote_session")},
        {QStringLiteral("Keep terminal sessions on disconnect"),
         QStringLiteral("terminal-persistent")},
    };
    return list;
}

namespace {

QLabel *valueLabel()
{
    auto *label = new QLabel;
    label->setMinimumWidth(56);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

CustomImageQualityWidget::CustomImageQualityWidget(WindowContext &context, Fields fields,
                                                   QWidget *parent)
    : QWidget(parent), m_fields(std::move(fields))
{
    const double top = m_fields.showMoreQuality ? 2000 : 100;
    // Written as a negated range so that NaN, which fails every comparison, also gets the default.
    // A value out of range is replaced, not clamped: 150 without the larger range becomes 50, not
    // 100.
    if (!(m_fields.quality >= 10 && m_fields.quality <= top))
        m_fields.quality = 50;
    if (!(m_fields.fps >= 5 && m_fields.fps <= 120))
        m_fields.fps = 30;
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    m_quality = new QSlider(Qt::Horizontal);
    m_quality->setObjectName(QStringLiteral("qualitySlider"));
    m_quality->setEnabled(bool(m_fields.setQuality));
    m_qualityValue = valueLabel();
    grid->addWidget(m_quality, 0, 0);
    grid->addWidget(m_qualityValue, 0, 1);
    grid->addWidget(new QLabel(translate(context, QStringLiteral("Bitrate"))), 0, 2);
    if (m_fields.showMoreQuality) {
        m_more = new QCheckBox(translate(context, QStringLiteral("More")));
        m_more->setObjectName(QStringLiteral("moreQuality"));
        // Must be set before qualityRange reads it: a stored 300 would otherwise meet the range
        // 10..100 and be clamped to 100.
        m_more->setChecked(m_fields.quality > 100);
        m_more->setEnabled(bool(m_fields.setQuality));
        grid->addWidget(m_more, 0, 3);
    }
    // The range has to come before the value, because a new slider runs from 0 to 99 and would cut
    // a quality of 100 to 99.
    qualityRange();
    // No handler is connected yet, so a stored 52 is shown as 52 although it lies between two
    // steps; snapping starts with the first change.
    m_quality->setValue(int(std::lround(m_fields.quality)));
    m_qualityValue->setText(QString::number(m_quality->value()) + u'%');
    // Starts from the slider's own rounded value, so building the widget stores nothing and only a
    // later change starts a wait.
    m_qualityDebouncer = std::make_unique<Debouncer>(
        m_quality->value(), kSetterDelay,
        [this](double value) {
            if (m_fields.setQuality)
                m_fields.setQuality(value);
        },
        m_fields.schedule);
    connect(m_quality, &QSlider::valueChanged, this, [this](int value) {
        // When the value was snapped, the slider has already reported the snapped one in a nested
        // call, which did the work below; the value between the steps must not reach the label or
        // the debouncer.
        if (snapToStep(m_quality, value))
            return;
        m_qualityValue->setText(QString::number(value) + u'%');
        m_qualityDebouncer->setValue(value);
    });
    if (m_more) {
        // Leaving the larger range lowers a higher quality to 100, which is then stored
        // like any other change of the slider.
        connect(m_more, &QCheckBox::toggled, this, [this] {
            qualityRange();
            // A value clamped by the new range has already passed through valueChanged, so the
            // debouncer finds it held and the wait is not restarted. Ticking the box leaves the
            // value alone and stores nothing.
            m_qualityDebouncer->setValue(m_quality->value());
        });
    }
    if (m_fields.showFps) {
        m_fps = new QSlider(Qt::Horizontal);
        m_fps->setObjectName(QStringLiteral("fpsSlider"));
        m_fps->setRange(5, 120);
        m_fps->setSingleStep(5);
        m_fps->setPageStep(5);
        m_fps->setValue(int(std::lround(m_fields.fps)));
        m_fps->setEnabled(bool(m_fields.setFps));
        m_fpsValue = valueLabel();
        m_fpsValue->setText(QString::number(m_fps->value()));
        grid->addWidget(m_fps, 1, 0);
        grid->addWidget(m_fpsValue, 1, 1);
        grid->addWidget(new QLabel(translate(context, QStringLiteral("FPS"))), 1, 2);
        m_fpsDebouncer = std::make_unique<Debouncer>(
            m_fps->value(), kSetterDelay,
            [this](double value) {
                if (m_fields.setFps)
                    m_fields.setFps(value);
            },
            m_fields.schedule);
        connect(m_fps, &QSlider::valueChanged, this, [this](int value) {
            if (snapToStep(m_fps, value))
                return;
            m_fpsValue->setText(QString::number(value));
            m_fpsDebouncer->setValue(value);
        });
    }
    grid->setColumnStretch(0, 1);
    setMinimumWidth(kMinDialogContentWidth);
}

bool CustomImageQualityWidget::snapToStep(QSlider *slider, int value)
{
    // The sliders move in their steps from their lowest value: a drag or a click between two
    // steps takes the nearer one (the slider then reports that value in turn).
    const int step = slider->singleStep();
    const int low = slider->minimum();
    // Steps are counted from the minimum, not from zero. With low 10 and step 5, 53 gives 43 / 5 =
    // 8.6, rounded to 9, so 10 + 45 = 55. Halves go up: with step 10, 55 gives 4.5, rounded to 5,
    // so 60.
    const int snapped = std::clamp(low + int(std::lround(double(value - low) / step)) * step, low,
                                   slider->maximum());
    if (snapped == value)
        return false;
    // This emits valueChanged before it returns. The nested call finds the value on a step and
    // gets false, so the recursion ends after one level.
    slider->setValue(snapped);
    return true;
}

// 18 divisions of 10..100, or 199 of 10..2000 with "More". Narrowing the range clamps the
// slider's value to 100.
void CustomImageQualityWidget::qualityRange()
{
    // m_more stays null when the larger range is not offered, which leaves 10..100.
    const bool more = m_more && m_more->isChecked();
    m_quality->setRange(10, more ? 2000 : 100);
    m_quality->setSingleStep(more ? 10 : 5);
    m_quality->setPageStep(more ? 10 : 5);
}

namespace {

// A stored number, or the fallback when the text is empty or not a number.
double storedNumber(const QString &text, double fallback)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

// A real number's text as the settings store it: a whole value keeps ".0".
QString realText(double value)
{
    // 50 becomes "50" and then "50.0", while 29.5 stays as it is. A text with an exponent is left
    // alone, since ".0" after it would not be a number.
    QString text = QString::number(value, 'g', 15);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

std::function<void(double)> userDefaultSetter(WindowContext &context, const QString &key)
{
    // The empty function is what makes the widget disable the slider. The key is checked once,
    // when the setter is made, not at each call.
    if (isOptionFixed(context, key))
        return {};
    // The setter runs after a delay, when the window's context may already be gone; the value is
    // then dropped.
    QPointer<WindowContext> alive(&context);
    return [alive, key](double value) {
        if (!alive)
            return;
        startTask(alive->bind().mainSetUserDefaultOption(key, realText(value)),
                  QStringLiteral("Failed to store ") + key + QStringLiteral(": "));
    };
}

} // namespace

CustomImageQualityWidget *customImageQualitySetting(WindowContext &context, Scheduler schedule,
                                                    QWidget *parent)
{
    KalvenorImpl &bind = context.bind();
    CustomImageQualityWidget::Fields fields;
    // The fallback covers a text that is no number. A finite number out of range, such as 5000,
    // passes here and is replaced in the widget's constructor.
    fields.quality =
        storedNumber(bind.mainGetUserDefaultOption(QStringLiteral("custom_image_quality")), 50);
    fields.fps = storedNumber(bind.mainGetUserDefaultOption(QStringLiteral("custom-fps")), 30);
    fields.setQuality = userDefaultSetter(context, QStringLiteral("custom_image_quality"));
    fields.setFps = userDefaultSetter(context, QStringLiteral("custom-fps"));
    fields.showFps = true;
    fields.showMoreQuality = true;
    fields.schedule = std::move(schedule);
    auto *widget = new CustomImageQualityWidget(context, std::move(fields), parent);
    widget->setObjectName(QStringLiteral("customImageQuality"));
    return widget;
}

} // namespace kv
