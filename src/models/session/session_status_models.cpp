#include "models/session/session_status_models.h"

#include "generated_bridge.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/window/window_context.h"
#include "utils/shared_utils.h"

#include <QJsonDocument>

#include <stdexcept>

namespace kv {

QualityMonitorModel::QualityMonitorModel(SessionParts &parent) : QObject(&parent), m_parent(&parent)
{}

QCoro::Task<> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId)
{
    if (!m_parent)
        co_return;
    QPointer<QualityMonitorModel> self(this);
    std::optional<bool> answer;
    try {
        answer = co_await m_parent->context().bind().sessionGetToggleOption(
            sessionId, QStringLiteral("show-quality-monitor"));
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    const bool show = answer.value_or(false);
    if (show != m_show) {
        m_show = show;
        emit changed();
    }
}

void QualityMonitorModel::updateQualityStatus(const QJsonObject &evt)
{
    // A present value must be a text; anything else ends the update.
    auto textOf = [&evt](const char *key) -> std::optional<QString> {
        const QJsonValue value = evt.value(QLatin1String(key));
        if (value.isUndefined())
            return std::nullopt;
        if (!value.isString())
            throw std::runtime_error(key);
        if (value.toString().isEmpty())
            return std::nullopt;
        return value.toString();
    };
    try {
        if (auto speed = textOf("speed"))
            m_data.speed = speed;
        if (auto fps = textOf("fps")) {
            const QJsonDocument doc = QJsonDocument::fromJson(fps->toUtf8());
            if (!doc.isObject())
                throw std::runtime_error("fps");
            const QJsonObject rates = doc.object();
            if (!m_parent) {
                m_data.fps.reset();
            } else {
                const PeerInfo &info = m_parent->ffiModel().peerInfo();
                auto rateText = [](const QJsonValue &rate) {
                    return rate.isDouble() ? QString::number(rate.toDouble()) : rate.toString();
                };
                if (info.currentDisplay == -1) {
                    if (!rates.isEmpty()) {
                        QStringList all;
                        for (int i = 0; i < info.displays.value().size(); ++i) {
                            const QJsonValue rate = rates.value(QString::number(i));
                            all.append(rate.isUndefined() ? QStringLiteral("0") : rateText(rate));
                        }
                        m_data.fps = all.join(u' ');
                    }
                } else if (rates.contains(QString::number(info.currentDisplay))) {
                    m_data.fps = rateText(rates.value(QString::number(info.currentDisplay)));
                }
            }
        }
        if (auto delay = textOf("delay"))
            m_data.delay = delay;
        if (auto bitrate = textOf("target_bitrate"))
            m_data.targetBitrate = bitrate;
        if (auto codec = textOf("codec_format"))
            m_data.codecFormat = codec;
        if (auto chroma = textOf("chroma"))
            m_data.chroma = chroma;
    } catch (const std::exception &) {
        return;
    }
    emit changed();
}

RecordingModel::RecordingModel(SessionParts &parent) : QObject(&parent), m_parent(&parent) {}

void RecordingModel::updateStatus(bool start)
{
    m_start = start;
    emit changed();
}

QCoro::Task<> RecordingModel::toggle()
{
    if (!m_parent)
        co_return;
    QPointer<SessionParts> ffi = m_parent;
    const QUuid sessionId = ffi->sessionId();
    const bool next = !m_start;
    try {
        if (next) {
            const PeerInfo &info = ffi->ffiModel().peerInfo();
            co_await sessionRefreshVideo(ffi->context(), sessionId, info.currentDisplay,
                                         int(info.displays.value().size()));
            if (!ffi)
                co_return;
        }
        co_await ffi->context().bind().sessionRecordScreen(sessionId, next);
    } catch (const std::exception &) {
    }
}

void ElevationModel::onPeerInfo(const PeerInfo &peerInfo)
{
    canElevate = peerInfo.platform == u"Windows" && !peerInfo.sasEnabled;
    running = false;
}

} // namespace kv
