// A session window's peers (one tab each in the tab windows) and the window's answers to
// the inter-window methods the main window and the other windows call on it: taking a new
// session (placing its frame and coming to the front), telling whether it shows a peer,
// its peer list, full screen and rebuild.
#pragma once

#include "utils/consts.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

namespace kv {

class WindowContext;

class SessionWindowTabs : public QObject {
    Q_OBJECT

public:
    SessionWindowTabs(WindowContext &context, WindowType type);

    // The window's tabs, made on first use; installs the window's method handler.
    static SessionWindowTabs &of(WindowContext &context);

    const QStringList &peers() const { return m_peers; }
    const QString &selected() const { return m_selected; }

    // The peer the window was opened for (its argument's "id").
    void addInitialPeer(const QJsonObject &params);

    QCoro::Task<QVariant> handleMethod(int fromWindowId, QString method, QVariant argument);

signals:
    void changed();

private:
    QCoro::Task<> newSession(QJsonObject params);
    QString logTag() const;
    bool isVisible() const;

    WindowContext &m_context;
    WindowType m_type;
    QStringList m_peers;
    QString m_selected;
};

} // namespace kv
