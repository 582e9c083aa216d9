/*
 * Stores what remote cursor events report and emits changed after each update, so that views read
 * the fields again; clear resets them without a signal.
 */
#include "models/cursor_model.h"

#include "models/model.h"

namespace kv {

CursorModel::CursorModel(FFI &parent) : QObject(&parent), m_parent(&parent) {}

QCoro::Task<> CursorModel::updateCursorData(QJsonObject evt)
{
    m_cursorData.append(evt);
    emit changed();
    co_return;
}

void CursorModel::updateCursorId()
{
    // The shown id follows currentCursorId only here, so setting that field alone shows nothing
    // new.
    m_shownCursorId = currentCursorId;
    emit changed();
}

void CursorModel::updateDisplayOrigin(double left, double top, bool updateCursorPos)
{
    Q_UNUSED(updateCursorPos);
    displayOriginX = left;
    displayOriginY = top;
    emit changed();
}

QCoro::Task<> CursorModel::updateCursorPosition(QJsonObject evt, QString peer)
{
    Q_UNUSED(peer);
    // Coordinates arrive as text; missing or unreadable text becomes 0.
    x = evt.value(u"x").toString().toDouble();
    y = evt.value(u"y").toString().toDouble();
    emit changed();
    co_return;
}

void CursorModel::clear()
{
    m_cursorData.clear();
    currentCursorId.clear();
    m_shownCursorId.clear();
    x = y = 0;
    displayOriginX = displayOriginY = 0;
}

} // namespace kv
