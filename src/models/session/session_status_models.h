// Three small models of a session: the quality figures the core reports and whether their
// overlay is shown, whether the core records the session, and whether the peer can be asked
// for elevated rights.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kv {

class SessionParts;
class PeerInfo;

struct QualityMonitorData {
    std::optional<QString> speed;
    std::optional<QString> fps;
    std::optional<QString> delay;
    std::optional<QString> targetBitrate;
    std::optional<QString> codecFormat;
    std::optional<QString> chroma;
};

class QualityMonitorModel : public QObject {
    Q_OBJECT

public:
    QualityMonitorModel(SessionParts &parent);

    bool show() const { return m_show; }
    const QualityMonitorData &data() const { return m_data; }

    // Reads the session's "show-quality-monitor" toggle.
    QCoro::Task<> checkShowQualityMonitor(QUuid sessionId);
    // "update_quality_status": every non-empty text replaces its figure; "fps" maps display
    // indexes to rates. A malformed value ends the update there, unannounced.
    void updateQualityStatus(const QJsonObject &evt);

signals:
    void changed();

private:
    QPointer<SessionParts> m_parent;
    bool m_show = false;
    QualityMonitorData m_data;
};

class RecordingModel : public QObject {
    Q_OBJECT

public:
    RecordingModel(SessionParts &parent);

    bool start() const { return m_start; }
    void updateStatus(bool start);
    // Asks the core to start (after refreshing the video) or stop recording; the flag
    // follows the core's "record_status" event.
    QCoro::Task<> toggle();

signals:
    void changed();

private:
    QPointer<SessionParts> m_parent;
    bool m_start = false;
};

class ElevationModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool running = false;    // the peer's portable service runs
    bool canElevate = false; // the peer may be asked for elevation

    void onPeerInfo(const PeerInfo &peerInfo);
};

} // namespace kv
