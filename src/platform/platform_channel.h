// The method channel to the host application that embeds the windows,
// "org.kalvenor.kalvenor/macos": "setWindowTheme" gives the window frames the light or
// dark look, "terminate" ends the process.
#pragma once

#include <QObject>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

enum class SystemWindowTheme { light, dark };

class RdPlatformChannel : public QObject {
    Q_OBJECT

public:
    static inline const QString kChannelName = QStringLiteral("org.kalvenor.kalvenor/macos");

    // The host's side of the channel; by default the process itself answers.
    using Host = std::function<void(const QString &method, const QVariantMap &arguments)>;

    // One channel per process: the host application is the process.
    static RdPlatformChannel &instance();

    QCoro::Task<> changeSystemWindowTheme(SystemWindowTheme theme);
    QCoro::Task<> terminate();

    // The window theme last sent to the host, if any.
    std::optional<SystemWindowTheme> windowTheme() const { return m_windowTheme; }

    // Replaces the host (tests record the messages instead of acting on them).
    void setHost(Host host) { m_host = std::move(host); }
    void resetHost();

signals:
    // Every message sent to the host, in order.
    void invoked(const QString &method, const QVariantMap &arguments);

private:
    RdPlatformChannel();
    void invoke(const QString &method, const QVariantMap &arguments);

    Host m_host;
    std::optional<SystemWindowTheme> m_windowTheme;
};

} // namespace kv
