// The port-forward page: a peer's rules with the banner, the page without rules, and RDP
// mode. The rules are added through the page's own session, as the user would.
#include "gallery.h"
#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "windows/port_forward/port_forward_page.h"

#include <QPointer>

using namespace kv;

namespace {

// Adds the rules one after another, each waiting for the one before. The page can be closed during
// any of these waits. The QPointer, copied into the coroutine, then turns null, and the checks end
// the work before the page is touched.
QCoro::Task<> addRules(WindowContext &context, QPointer<PortForwardPage> page)
{
    // Local port, host, remote port: the first rule leads from 18080 to localhost:8000. The hosts
    // cover a name, an IPv4 address and an IPv6 address.
    const QList<PortForwardRule> rules{{18080, QStringLiteral("localhost"), 8000},
                                       {13306, QStringLiteral("127.0.0.1"), 3306},
                                       {15900, QStringLiteral("::1"), 5900}};
    for (const PortForwardRule &rule : rules) {
        if (!page)
            co_return;
        const QUuid session = page->ffi().sessionId();
        co_await context.bind().sessionAddPortForward(session, rule.localPort, rule.remoteHost,
                                                      rule.remotePort);
    }
    // Reads the rules back once, after the last one is added, so the page shows them together.
    if (page)
        co_await page->refreshTunnelConfig();
}

QWidget *page(WindowContext &context, QWidget *parent, const QString &peer, bool isRDP)
{
    PortForwardPageArgs args;
    args.id = peer;
    args.isRDP = isRDP;
    return new PortForwardPage(context, args, nullptr, parent);
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{"port-forward-rules", QSize(900, 420),
                           [](WindowContext &context, QWidget *parent) {
                               return page(context, parent, QStringLiteral("123456789"), false);
                           },
                           [](WindowContext &context, QWidget *view) {
                               // Started without waiting for it, once the page exists. If the view
                               // were of another type, the cast would give null and addRules would
                               // stop at its first check.
                               startTask(addRules(context, qobject_cast<PortForwardPage *>(view)),
                                         QStringLiteral("gallery rules: "));
                           }}
         << gallery::Entry{"port-forward-empty", QSize(900, 300),
                           [](WindowContext &context, QWidget *parent) {
                               return page(context, parent, QStringLiteral("987654321"), false);
                           }}
         << gallery::Entry{"port-forward-rdp", QSize(900, 300),
                           [](WindowContext &context, QWidget *parent) {
                               return page(context, parent, QStringLiteral("123456789"), true);
                           }};
}
