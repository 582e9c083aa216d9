// The positions of the overlays that the user drags about on a session page (the chat window
// and the navigation bar), kept across restarts as UI-only local options of the core.
#pragma once

#include "utils/schedule.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace kv {

class WindowContext;

// A position in points from the top-left corner of the window's view, stored under one
// UI-only local option as "x,y" 500 ms after its last update.
class DraggableKeyPosition : public QObject {
public:
    static constexpr double kInvalid = -999999;
    static constexpr int kStoreDelayMs = 500;
    // Points left free at the bottom of the view by tryAdjust.
    static constexpr double kBottomMargin = 28;

    DraggableKeyPosition(WindowContext &context, const QString &key, QObject *parent = nullptr);
    // A store still waiting for its quiet time is made at once: the position the user left
    // the overlay at is kept when its window goes within those 500 ms.
    ~DraggableKeyPosition() override;

    const QString &key() const { return m_key; }
    QPointF position() const { return m_position; }
    bool isInvalid() const;

    // Reads the stored position (invalid when none or unreadable) and arms the store.
    void load();
    // Sets the position; it is stored once no update came for 500 ms.
    void update(const QPointF &position);
    // Moves the position back into the window's view for an overlay of width × height
    // points shown at the given scale.
    void tryAdjust(double width, double height, double scale);

    // The stored form: "x,y" as decimal numbers, whole ones written with ".0".
    static QString storedForm(const QPointF &position);
    // The position of a stored text; none for "", for a text without exactly two parts, or
    // for a part that is not a finite decimal number.
    static std::optional<QPointF> parseStored(const QString &text);

    // The delayed store goes through it, so that tests control time.
    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }

private:
    void store();

    QPointer<WindowContext> m_context;
    QString m_key;
    QPointF m_position{kInvalid, kInvalid};
    Scheduler m_schedule = &scheduleOnTimer;
    // The pending store; a new one replaces (and so cancels) it.
    std::shared_ptr<void> m_pendingStore;
    bool m_loaded = false;
};

// The window's three dragged positions, kept in its registry.
class DraggablePositions : public QObject {
public:
    explicit DraggablePositions(WindowContext &context);

    // The window's instance, made on first use.
    static DraggablePositions &of(WindowContext &context);

    // Loads the three positions, in the order chat, mobile, third.
    void load();

    DraggableKeyPosition chat;
    DraggableKeyPosition mobile;
    // Loaded with the others; no view uses it.
    DraggableKeyPosition third;
};

} // namespace kv
