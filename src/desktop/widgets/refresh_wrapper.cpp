#include "desktop/widgets/refresh_wrapper.h"

#include "common/theme.h"
#include "platform/multi_window_host.h"
#include "utils/debug_log.h"
#include "window_context.h"

#include <QVBoxLayout>

namespace kv {

RefreshWrapper::RefreshWrapper(WindowContext &context, Builder builder, QWidget *parent)
    : QWidget(parent), m_context(context), m_builder(std::move(builder))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = m_builder(this);
    layout->addWidget(m_content);
    m_context.registry().put(std::make_shared<RefreshWrapper *>(this));
}

RefreshWrapper::~RefreshWrapper()
{
    if (RefreshWrapper **registered = m_context.registry().find<RefreshWrapper *>();
        registered && *registered == this)
        m_context.registry().remove<RefreshWrapper *>();
}

RefreshWrapper *RefreshWrapper::of(WindowContext &context)
{
    if (RefreshWrapper **registered = context.registry().find<RefreshWrapper *>())
        return *registered;
    debugPrint(QStringLiteral("RefreshWrapperState not exists in this context, perhaps "
                              "RefreshWrapper is not exists?"));
    return nullptr;
}

void RefreshWrapper::rebuild()
{
    const QString which = m_context.launchWindowId ? QString::number(*m_context.launchWindowId)
                                                   : QStringLiteral("main");
    debugPrint(QStringLiteral("=====Global State Rebuild (win-%1)=====").arg(which));
    QWidget *old = m_content;
    m_content = m_builder(this);
    delete layout()->replaceWidget(old, m_content); // the old item is the caller's
    old->deleteLater();
    m_context.theme().updateSystemWindowTheme();
}

void reloadAllWindows(WindowContext &context)
{
    if (RefreshWrapper *wrapper = RefreshWrapper::of(context))
        wrapper->rebuild();
    MultiWindowHost &host = MultiWindowHost::instance();
    for (int id : host.subWindowIds()) {
        if (id != context.windowId())
            host.invokeMethod(id, QStringLiteral("rebuild"), {}, context.windowId());
    }
}

} // namespace kv
