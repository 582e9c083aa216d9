/*
 * Keeps the place of a dragged overlay and brings it back after a restart. load() reads the stored
 * text and turns storing on; from then on update() sets the position and restarts a delay, and
 * store() writes the text when that delay ends or the object is destroyed. tryAdjust() pulls a
 * position back inside the view and goes through update(), so a correction made after load() is
 * stored too. One registry object per window holds three such positions.
 */
#include "views/session/overlay.h"

#include "generated_bridge.h"
#include "models/window/window_context.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include <QLocale>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>

namespace kv {

namespace {

QString numberText(double value)
{
    // Gives the shortest digits that read back to the same double. 120 comes out as "120" and
    // becomes "120.0", 12.5 stays as it is, and an exponent form is left alone because ".0" behind
    // it would not parse.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

DraggableKeyPosition::DraggableKeyPosition(WindowContext &context, const QString &key,
                                           QObject *parent)
    : QObject(parent), m_context(&context), m_key(key)
{}

DraggableKeyPosition::~DraggableKeyPosition()
{
    if (m_pendingStore) {
        // Dropping the handle first cancels the delayed call, which captures this object; the
        // write is then started directly.
        m_pendingStore.reset();
        store();
    }
}

bool DraggableKeyPosition::isInvalid() const
{
    return m_position == QPointF(kInvalid, kInvalid);
}

QString DraggableKeyPosition::storedForm(const QPointF &position)
{
    return numberText(position.x()) + u',' + numberText(position.y());
}

std::optional<QPointF> DraggableKeyPosition::parseStored(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QStringList parts = text.split(u',');
    if (parts.size() != 2)
        return std::nullopt;
    bool okX = false;
    bool okY = false;
    const double x = parts.at(0).toDouble(&okX);
    const double y = parts.at(1).toDouble(&okY);
    // A position that is not a finite number would throw the overlay off the view for good.
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return QPointF(x, y);
}

void DraggableKeyPosition::load()
{
    // Set even when the read fails or finds nothing, so later drags are stored either way.
    m_loaded = true;
    QString text;
    try {
        if (m_context && m_context->hasBind())
            text = localQueltOption(*m_context, m_key);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to load the position ") + m_key + QStringLiteral(": ") +
                   QString::fromUtf8(e.what()));
    }
    m_position = parseStored(text).value_or(QPointF(kInvalid, kInvalid));
}

void DraggableKeyPosition::update(const QPointF &position)
{
    m_position = position;
    // Positions are stored only once they were loaded, so that a default never overwrites
    // what a previous run kept.
    if (m_loaded)
        m_pendingStore = m_schedule(std::chrono::milliseconds(kStoreDelayMs), [this] {
            // Cleared before storing, so that the destructor does not take this store for one
            // still waiting.
            m_pendingStore.reset();
            store();
        });
}

void DraggableKeyPosition::store()
{
    if (!m_context || !m_context->hasBind())
        return;
    // Started, not awaited: a failed store only loses this position, and is logged.
    startTask(m_context->bind().setLocalQueltOption(m_key, storedForm(m_position)),
              QStringLiteral("Failed to store the position ") + m_key + QStringLiteral(": "));
}

void DraggableKeyPosition::tryAdjust(double width, double height, double scale)
{
    QWidget *view = m_context ? m_context->rootWidget() : nullptr;
    if (!view)
        return;
    const double viewWidth = view->width();
    const double viewHeight = view->height();
    // In an 800 × 600 view, an overlay of 300 × 200 at scale 1 placed at 700,500 moves to 500,372,
    // since 600 - 28 - 200 = 372.
    double x = m_position.x();
    double y = m_position.y();
    if (x + width * scale > viewWidth)
        x = viewWidth - width * scale;
    if (y + height * scale > viewHeight - kBottomMargin)
        y = viewHeight - kBottomMargin - height * scale;
    // The left and top edges stay in view even when the overlay is larger than the view.
    x = std::max(x, 0.0);
    y = std::max(y, 0.0);
    const QPointF adjusted(x, y);
    if (adjusted != m_position)
        update(adjusted);
}

DraggablePositions::DraggablePositions(WindowContext &context)
    : chat(context, QStringLiteral("draggablePositionChat")),
      mobile(context, QStringLiteral("draggablePositionMobile")),
      third(context, QStringLiteral("draggablePositionIOS"))
{}

DraggablePositions &DraggablePositions::of(WindowContext &context)
{
    if (DraggablePositions *positions = context.registry().find<DraggablePositions>())
        return *positions;
    return context.registry().put(std::make_shared<DraggablePositions>(context));
}

void DraggablePositions::load()
{
    chat.load();
    mobile.load();
    third.load();
}

} // namespace kv
