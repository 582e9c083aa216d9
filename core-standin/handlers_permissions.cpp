// The background daemon and the macOS permission probes. Each answers the scenario's
// "platform.<key>" (granted by default). A probe that is refused and asked with a prompt
// stands for the user who is shown the system's question and grants it a moment later:
// after the prompt, the probe answers false "platform.grantAfterReads" more times (0 by
// default; a number, or an object by key) and true from then on, in this process. Nothing
// is prompted, installed or granted on the machine.
#include "dispatch.h"
#include "run_time_control.h"
#include "scenario.h"

#include <QHash>
#include <QSet>

#include <mutex>

namespace standin {

namespace {

struct Grants {
    std::mutex mutex;
    QHash<QString, int> pending; // key -> refusals left after its prompt
    QSet<QString> granted;
};

Grants &grants()
{
    static Grants *g = new Grants;
    return *g;
}

int readsBeforeGrant(const QString &key)
{
    const QJsonValue setting = scenarioValue(u"platform.grantAfterReads");
    if (setting.isObject())
        return qMax(0, setting.toObject().value(key).toInt());
    return qMax(0, setting.toInt());
}

Outcome probe(const QString &key, bool prompt)
{
    if (scenarioBool(QStringLiteral("platform.") + key, true))
        return Outcome::ok(true);
    const int reads = readsBeforeGrant(key);
    Grants &g = grants();
    std::lock_guard lock(g.mutex);
    if (g.granted.contains(key))
        return Outcome::ok(true);
    auto it = g.pending.find(key);
    if (it != g.pending.end()) {
        if (*it == 0) {
            g.pending.erase(it);
            g.granted.insert(key);
            return Outcome::ok(true);
        }
        --*it;
    } else if (prompt) {
        g.pending.insert(key, reads);
    }
    return Outcome::ok(false);
}

} // namespace

void forgetPermissionGrants()
{
    Grants &g = grants();
    std::lock_guard lock(g.mutex);
    g.pending.clear();
    g.granted.clear();
}

KV_STANDIN_HANDLER(mainIsInstalledDaemon)
{
    return probe(QStringLiteral("installedDaemon"), call.arg("prompt").toBool());
}

KV_STANDIN_HANDLER(mainIsCanScreenRecording)
{
    return probe(QStringLiteral("canScreenRecording"), call.arg("prompt").toBool());
}

KV_STANDIN_HANDLER(mainIsProcessTrusted)
{
    return probe(QStringLiteral("processTrusted"), call.arg("prompt").toBool());
}

KV_STANDIN_HANDLER(mainIsCanInputMonitoring)
{
    return probe(QStringLiteral("canInputMonitoring"), call.arg("prompt").toBool());
}

} // namespace standin
