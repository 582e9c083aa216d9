/*
 * Small window-level actions that go through the context's models, its toasts and the core bridge.
 * Starting or stopping the service runs through the permission request first when the program is
 * installed. Both coroutines hold the context by QPointer, since the window may go while they
 * wait.
 */
#include "models/window/window_utils.h"

#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_toasts.h"
#include "platform/window_manager.h"
#include "utils/core_reads.h"
#include "utils/start_task.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace kv {

bool isInputSourceQuelt(WindowContext &context)
{
    return context.stateGlobal().getInputSource() == u"Input source 2";
}

void onCopyFingerprint(WindowContext &context, const QString &fingerprint)
{
    WindowToasts &toasts = windowToasts(context.registry());
    if (fingerprint.isEmpty()) {
        toasts.showToast(translate(context, QStringLiteral("no fingerprints")));
        return;
    }
    QGuiApplication::clipboard()->setText(fingerprint);
    toasts.showToast(fingerprint + u'\n' + translate(context, QStringLiteral("Copied")));
}

QCoro::Task<bool> callMainCheckSuperUserPermission(WindowContext &context)
{
    QPointer<WindowContext> alive(&context);
    const bool allowed = co_await context.bind().mainCheckSuperUserPermission();
    // The context may have been destroyed during the wait, so the reference is not used again; the
    // core's answer is returned either way.
    if (alive && alive->hasWindowManager())
        alive->windowManager().show();
    co_return allowed;
}

QCoro::Task<> startService(WindowContext &context, bool start)
{
    QPointer<WindowContext> alive(&context);
    if (isInstalled(context)) {
        const bool allowed = co_await callMainCheckSuperUserPermission(context);
        // A refusal leaves the option as it was. The check of alive must come before the write
        // below, which dereferences it; start = true stores stop-service as false.
        if (!allowed || !alive)
            co_return;
    }
    // Started, not awaited: the switch follows the service status the core reports.
    startTask(mainSetBoolOption(*alive, QStringLiteral("stop-service"), !start),
              QStringLiteral("Failed to set stop-service: "));
}

} // namespace kv
