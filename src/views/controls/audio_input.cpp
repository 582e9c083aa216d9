#include "views/controls/audio_input.h"

#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "views/controls/small_views.h"

#include <QPointer>

#include <optional>

namespace kv {

QString AudioInput::getDefault(WindowContext &context)
{
    return context.bind().mainAudioSupportLoopback()
               ? translate(context, QStringLiteral("System Sound"))
               : QString();
}

QCoro::Task<QString> AudioInput::getAudioInput(WindowContext &context, bool isCm, bool isVoiceCall)
{
    if (isVoiceCall)
        co_return co_await context.bind().getVoiceCallInputDevice(isCm);
    const QString key = QStringLiteral("audio-input");
    co_return co_await context.bind().mainGetOption(key);
}

QCoro::Task<QString> AudioInput::getValue(WindowContext &context, bool isCm, bool isVoiceCall)
{
    QPointer<WindowContext> alive(&context);
    const QString stored = co_await getAudioInput(context, isCm, isVoiceCall);
    if (!stored.isEmpty() || !alive)
        co_return stored;
    co_return getDefault(*alive);
}

QCoro::Task<AudioInput::DevicesInfo> AudioInput::getDevicesInfo(WindowContext &context, bool isCm,
                                                                bool isVoiceCall)
{
    QPointer<WindowContext> alive(&context);
    DevicesInfo info;
    info.devices = co_await context.bind().mainGetSoundInputs();
    if (!alive)
        co_return info;
    if (alive->bind().mainAudioSupportLoopback())
        info.devices.prepend(translate(*alive, QStringLiteral("System Sound")));
    info.current = co_await getValue(*alive, isCm, isVoiceCall);
    co_return info;
}

QCoro::Task<> AudioInput::setDevice(WindowContext &context, QString device, bool isCm,
                                    bool isVoiceCall)
{
    if (device == getDefault(context))
        device.clear();
    if (isVoiceCall) {
        co_await context.bind().setVoiceCallInputDevice(isCm, device);
        co_return;
    }
    const QString key = QStringLiteral("audio-input");
    co_await context.bind().mainSetOption(key, device);
}

namespace {

QCoro::Task<std::optional<AudioInput::DevicesInfo>> devicesLater(QPointer<WindowContext> context,
                                                                 bool isCm, bool isVoiceCall)
{
    if (!context)
        co_return std::nullopt;
    co_return co_await AudioInput::getDevicesInfo(*context, isCm, isVoiceCall);
}

} // namespace

FutureView *AudioInput::build(WindowContext &context, Builder builder, bool isCm, bool isVoiceCall,
                              QWidget *parent)
{
    QPointer<WindowContext> alive(&context);
    auto *view = futureBuilder<DevicesInfo>(
        devicesLater(alive, isCm, isVoiceCall),
        [alive, builder = std::move(builder), isCm,
         isVoiceCall](const DevicesInfo &info) -> QWidget * {
            if (info.devices.isEmpty() || !alive)
                return nullptr;
            Setter setter = [alive, isCm, isVoiceCall](QString device) -> QCoro::Task<> {
                if (alive)
                    co_await setDevice(*alive, device, isCm, isVoiceCall);
            };
            return builder(info.devices, info.current, std::move(setter));
        },
        parent);
    view->setObjectName(QStringLiteral("audioInput"));
    return view;
}

} // namespace kv
