// EventToUI: the item of a session's event stream, a closed union of three
// immutable variants with positional fields field0 and field1.
#pragma once

#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <optional>
#include <variant>

// One session event: a JSON object text with a "name" member, or the text "close" (the
// session's event loop is over; the stream itself goes on until its close record).
struct EventToUI_Event {
    QString field0;
    bool operator==(const EventToUI_Event &) const = default;
};

// The display whose next RGBA frame can now be fetched from the core.
struct EventToUI_Rgba {
    qint64 field0 = 0;
    bool operator==(const EventToUI_Rgba &) const = default;
};

// A display whose frame was delivered to a texture: field1 is true for the GPU texture and
// false for the pixel-buffer texture.
struct EventToUI_Texture {
    qint64 field0 = 0;
    bool field1 = false;
    bool operator==(const EventToUI_Texture &) const = default;
};

class EventToUI {
public:
    using Variant = std::variant<EventToUI_Event, EventToUI_Rgba, EventToUI_Texture>;

    // The tag of each variant in the reply ([0, text], [1, integer], [2, integer, bool]).
    enum class Kind { event = 0, rgba = 1, texture = 2 };

    EventToUI(EventToUI_Event value) : m_value(std::move(value)) {}
    EventToUI(EventToUI_Rgba value) : m_value(value) {}
    EventToUI(EventToUI_Texture value) : m_value(value) {}

    static EventToUI event(QString field0) { return EventToUI_Event{std::move(field0)}; }
    static EventToUI rgba(qint64 field0) { return EventToUI_Rgba{field0}; }
    static EventToUI texture(qint64 field0, bool field1)
    {
        return EventToUI_Texture{field0, field1};
    }

    Kind kind() const { return Kind(m_value.index()); }
    const Variant &value() const { return m_value; }
    // The variant if the value is of it, else null.
    const EventToUI_Event *asEvent() const { return std::get_if<EventToUI_Event>(&m_value); }
    const EventToUI_Rgba *asRgba() const { return std::get_if<EventToUI_Rgba>(&m_value); }
    const EventToUI_Texture *asTexture() const { return std::get_if<EventToUI_Texture>(&m_value); }

    template <typename Visitor> decltype(auto) visit(Visitor &&visitor) const
    {
        return std::visit(std::forward<Visitor>(visitor), m_value);
    }

    // "EventToUI.event(field0: <text>)", "EventToUI.rgba(field0: <n>)",
    // "EventToUI.texture(field0: <n>, field1: <true|false>)".
    QString toString() const;

    // Equal when of the same variant with equal fields.
    bool operator==(const EventToUI &) const = default;
    // Never equal to no value.
    bool operator==(std::nullopt_t) const { return false; }

private:
    Variant m_value;
};

// Combined from the variant and its fields: equal values have equal hashes.
size_t qHash(const EventToUI &value, size_t seed = 0) noexcept;

template <> struct std::hash<EventToUI> {
    size_t operator()(const EventToUI &value) const noexcept { return qHash(value); }
};
