#include "platform/platform_channel.h"

#include "platform/window_theme.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace kv {

namespace {

// The process as host: the theme gives every top-level window's frame the look, and
// terminate quits the application once (repeats find it quitting already). The quit is
// queued, so that a terminate asked before the event loop runs still ends the run once it
// does (a direct quit outside the loop does nothing).
void processHost(const QString &method, const QVariantMap &arguments)
{
    if (method == u"terminate") {
        static bool quitting = false;
        if (!quitting && QCoreApplication::instance()) {
            quitting = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        }
    } else if (method == u"setWindowTheme") {
        const bool dark = arguments.value(QStringLiteral("themeName")).toString() == u"dark";
        for (QWidget *w : QApplication::topLevelWidgets())
            w->setProperty("kvWindowTheme", dark ? "dark" : "light");
        applyWindowFrameTheme(dark);
    }
}

} // namespace

RdPlatformChannel::RdPlatformChannel() : m_host(&processHost) {}

RdPlatformChannel &RdPlatformChannel::instance()
{
    static RdPlatformChannel channel;
    return channel;
}

void RdPlatformChannel::resetHost()
{
    m_host = &processHost;
}

void RdPlatformChannel::invoke(const QString &method, const QVariantMap &arguments)
{
    emit invoked(method, arguments);
    if (m_host)
        m_host(method, arguments);
}

QCoro::Task<> RdPlatformChannel::changeSystemWindowTheme(SystemWindowTheme theme)
{
    m_windowTheme = theme;
    invoke(QStringLiteral("setWindowTheme"),
           {{QStringLiteral("themeName"),
             theme == SystemWindowTheme::dark ? QStringLiteral("dark") : QStringLiteral("light")}});
    co_return;
}

QCoro::Task<> RdPlatformChannel::terminate()
{
    invoke(QStringLiteral("terminate"), {});
    co_return;
}

} // namespace kv
