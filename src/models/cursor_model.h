// CursorModel: the remote cursor of a session. This holds what the session model sets
// (the peer, the current cursor id, the display origin, the cursor images as they arrive);
// drawing and position tracking build on it.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kv {

class FFI;

class CursorModel : public QObject {
    Q_OBJECT

public:
    explicit CursorModel(FFI &parent);

    QString peerId;
    QString currentCursorId; // "id" of the last cursor event
    double x = 0, y = 0;     // remote position
    double displayOriginX = 0, displayOriginY = 0;

    // The cursor images received, in order.
    const QList<QJsonObject> &cursorData() const { return m_cursorData; }
    QString shownCursorId() const { return m_shownCursorId; }

    QCoro::Task<> updateCursorData(QJsonObject evt);
    // Shows the cursor of the current id.
    void updateCursorId();
    void updateDisplayOrigin(double left, double top, bool updateCursorPos = false);
    QCoro::Task<> updateCursorPosition(QJsonObject evt, QString peerId);
    void clear();

signals:
    void changed();

private:
    QPointer<FFI> m_parent;
    QList<QJsonObject> m_cursorData;
    QString m_shownCursorId;
};

} // namespace kv
