// CanvasModel: where and how large a session's remote image is drawn. This holds what the
// session model drives (the peer, the position and scale, the style updates); the view and
// scroll styles build on it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace kv {

class FFI;

class CanvasModel : public QObject {
    Q_OBJECT

public:
    explicit CanvasModel(FFI &parent);

    QString peerId;
    double x = 0, y = 0, scale = 1;

    int viewStyleUpdates() const { return m_viewStyleUpdates; }

    QCoro::Task<> updateViewStyle(bool refreshMousePos = false);
    QCoro::Task<> updateScrollStyle();
    // Re-evaluates the scroll style after a delay (the displays changed).
    void tryUpdateScrollStyle(std::chrono::milliseconds delay);
    void clear();

signals:
    void changed();

private:
    QPointer<FFI> m_parent;
    int m_viewStyleUpdates = 0;
};

} // namespace kv
