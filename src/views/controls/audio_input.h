// The sound input chooser: the input devices the core reports, the one in use, and the
// user's choice, stored as the global option "audio-input" or, for voice calls, as the
// core's voice-call input device of this side. The view draws nothing itself: the page
// that shows it supplies a builder (a combo box, a list of menu entries ...).
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kv {

class FutureView;
class WindowContext;

class AudioInput {
public:
    struct DevicesInfo {
        QStringList devices;
        QString current;
    };
    using Setter = std::function<QCoro::Task<>(QString device)>;
    using Builder =
        std::function<QWidget *(const QStringList &devices, const QString &current, Setter setter)>;

    // The devices to offer ("System Sound" first when the system's own sound can be
    // captured) and the one in use.
    static QCoro::Task<DevicesInfo> getDevicesInfo(WindowContext &context, bool isCm,
                                                   bool isVoiceCall);
    // Stores the choice; the default device is stored as the empty text.
    static QCoro::Task<> setDevice(WindowContext &context, QString device, bool isCm,
                                   bool isVoiceCall);
    // The stored device, or the default one when none is stored.
    static QCoro::Task<QString> getValue(WindowContext &context, bool isCm, bool isVoiceCall);
    // The translated "System Sound" when the system's sound can be captured, else "".
    static QString getDefault(WindowContext &context);
    static QCoro::Task<QString> getAudioInput(WindowContext &context, bool isCm, bool isVoiceCall);

    // The view: empty until the devices are known, and empty (taking no room) when there
    // is none; otherwise the builder's view.
    static FutureView *build(WindowContext &context, Builder builder, bool isCm = false,
                             bool isVoiceCall = false, QWidget *parent = nullptr);
};

} // namespace kv
