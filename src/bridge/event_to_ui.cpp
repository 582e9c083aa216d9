/*
 * Renders a session event as text and hashes it, each by visiting the held variant with a branch
 * chosen at compile time.
 */
#include "event_to_ui.h"

QString EventToUI::toString() const
{
    return visit([](const auto &v) -> QString {
        using V = std::decay_t<decltype(v)>;
        // The last branch takes whatever is neither event nor rgba, so a further variant would
        // land there.
        if constexpr (std::is_same_v<V, EventToUI_Event>)
            return QStringLiteral("EventToUI.event(field0: ") + v.field0 + u')';
        else if constexpr (std::is_same_v<V, EventToUI_Rgba>)
            return QStringLiteral("EventToUI.rgba(field0: %1)").arg(v.field0);
        else
            return QStringLiteral("EventToUI.texture(field0: %1, field1: %2)")
                .arg(v.field0)
                .arg(v.field1 ? QStringLiteral("true") : QStringLiteral("false"));
    });
}

size_t qHash(const EventToUI &value, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    // The kind goes in first, so rgba(1) and texture(1, false) part here already, before their
    // equal field0 is added.
    seed = combine(seed, int(value.kind()));
    return value.visit([&](const auto &v) -> size_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, EventToUI_Event>) {
            return combine(seed, v.field0);
        } else if constexpr (std::is_same_v<V, EventToUI_Rgba>) {
            return combine(seed, v.field0);
        } else {
            return combine(combine(seed, v.field0), v.field1);
        }
    });
}
