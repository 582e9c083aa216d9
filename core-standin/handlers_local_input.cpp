// Local input and window operations. The answers are the scenario's
// (SCENARIO.md); the chosen input source and keyboard layout type are kept in the persistent
// state. No remote user moves the local mouse in the stand-in unless the scenario says so.
#include "dispatch.h"
#include "scenario.h"
#include "state.h"

#include <QJsonArray>

#include <cstdint>

namespace standin {

namespace {

const QString kInputSourceKey = QStringLiteral("input-source");
// The source whose keys the window hands to the core. The other source's keys are captured
// from the operating system by the core itself, which the stand-in cannot do: a fresh start
// takes this one, so that typing reaches the peer.
const QString kToolkitSource = QStringLiteral("Input source 2");
const QString kKbLayoutKey = QStringLiteral("kb-layout-type");

QJsonArray inputSources()
{
    const QJsonValue configured = scenarioValue(u"platform.inputSources");
    if (configured.isArray())
        return configured.toArray();
    return QJsonArray{
        QJsonArray{QStringLiteral("Input source 1"), QStringLiteral("input_source_1_tip")},
        QJsonArray{QStringLiteral("Input source 2"), QStringLiteral("input_source_2_tip")},
    };
}

} // namespace

KV_STANDIN_HANDLER(mainCheckMouseTime)
{
    return Outcome::ok();
}

// The wall time (ms) of the last remote mouse input: "platform.mouseTime" when given, a
// number or "now" (a remote user is moving the mouse right now); 0 otherwise.
KV_STANDIN_HANDLER(mainGetMouseTime)
{
    if (scenarioText(u"platform.mouseTime") == u"now")
        return Outcome::ok(double(nowMs()));
    return Outcome::ok(scenarioNumber(u"platform.mouseTime", 0));
}

KV_STANDIN_HANDLER(mainInitInputSource)
{
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainGetInputSource)
{
    const QString chosen =
        State::instance().read([](const StateData &d) { return d.misc.value(kInputSourceKey); });
    if (!chosen.isEmpty())
        return Outcome::ok(chosen);
    const QJsonArray sources = inputSources();
    for (const QJsonValue &source : sources)
        if (source.toArray().at(0).toString() == kToolkitSource)
            return Outcome::ok(kToolkitSource);
    return Outcome::ok(sources.isEmpty() ? QString() : sources.at(0).toArray().at(0).toString());
}

KV_STANDIN_HANDLER(mainSupportedInputSource)
{
    const QJsonArray sources = inputSources();
    return Outcome::ok(sources.isEmpty() ? QString() : jsonText(sources));
}

KV_STANDIN_HANDLER(mainSetInputSource)
{
    const QString value = call.text("value");
    State::instance().write([&](StateData &d) { d.misc.insert(kInputSourceKey, value); });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(getLocalKbLayoutType)
{
    return Outcome::ok(
        State::instance().read([](const StateData &d) { return d.misc.value(kKbLayoutKey); }));
}

KV_STANDIN_HANDLER(setLocalKbLayoutType)
{
    const QString value = call.text("kbLayoutType");
    State::instance().write([&](StateData &d) { d.misc.insert(kKbLayoutKey, value); });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(hostStopSystemKeyPropagate)
{
    return Outcome::ok();
}

KV_STANDIN_HANDLER(getDoubleClickTime)
{
    return Outcome::ok(int(scenarioInteger(u"platform.doubleClickTime", 500, 0, INT32_MAX)));
}

KV_STANDIN_HANDLER(mainHideDock)
{
    return Outcome::ok(true);
}

KV_STANDIN_HANDLER(mainOnMainWindowClose)
{
    return Outcome::ok();
}

} // namespace standin
