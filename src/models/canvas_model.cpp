/*
 * Holds the placement of the remote image and announces style updates through changed(); both
 * update coroutines run to their end without suspending, so the signal is out before they return.
 */
#include "models/canvas_model.h"

#include "models/model.h"

#include <QTimer>

namespace kv {

CanvasModel::CanvasModel(FFI &parent) : QObject(&parent), m_parent(&parent) {}

QCoro::Task<> CanvasModel::updateViewStyle(bool refreshMousePos)
{
    Q_UNUSED(refreshMousePos);
    ++m_viewStyleUpdates;
    emit changed();
    co_return;
}

QCoro::Task<> CanvasModel::updateScrollStyle()
{
    emit changed();
    co_return;
}

void CanvasModel::tryUpdateScrollStyle(std::chrono::milliseconds delay)
{
    // The timer has this model as its context, so destroying the model cancels the pending call.
    QTimer::singleShot(delay, this, [this] { updateScrollStyle(); });
}

void CanvasModel::clear()
{
    x = y = 0;
    scale = 1;
}

} // namespace kv
