// ChatModel: the chat and voice call of a session. This holds the conversations and the
// voice-call status as the session's events deliver them; the chat view builds on it.
#pragma once

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>

#include <optional>

namespace kv {

class FFI;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel : public QObject {
    Q_OBJECT

public:
    // The connection id of the client side's conversation with the session's peer.
    static constexpr int clientModeID = -1;

    explicit ChatModel(FFI &parent);

    VoiceCallStatus voiceCallStatus = VoiceCallStatus::notStarted;
    bool chatOverlayShown = false;
    // The connection manager's side page (chat or file log) is open.
    bool isShowCmSidePage = false;

    // The messages received per conversation id, in order.
    QStringList messages(int id) const { return m_messages.value(id); }

    void resetClientMode();
    void receive(int id, const QString &text);
    // Hides the chat overlay.
    void close();
    // The conversation the chat view shows: the peer's id and the connection id.
    void changeCurrentKey(const QString &peerId, int connId);
    QString currentPeerId() const { return m_currentPeerId; }
    int currentConnId() const { return m_currentConnId; }
    // Shows the chat overlay, at chatInitPos (global) when given, or hides it.
    void toggleChatOverlay(std::optional<QPoint> chatInitPos = std::nullopt);
    std::optional<QPoint> chatInitPos() const { return m_chatInitPos; }
    void onVoiceCallWaiting();
    void onVoiceCallStarted();
    void onVoiceCallClosed();
    void onVoiceCallIncoming();

signals:
    void changed();

private:
    QPointer<FFI> m_parent;
    QHash<int, QStringList> m_messages;
    QString m_currentPeerId;
    int m_currentConnId = clientModeID;
    std::optional<QPoint> m_chatInitPos;
};

} // namespace kv
