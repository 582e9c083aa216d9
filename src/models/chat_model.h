// ChatModel: the chat and voice call of a session. This holds the conversations and the
// voice-call status as the session's events deliver them; the chat view builds on it.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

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
    void onVoiceCallWaiting();
    void onVoiceCallStarted();
    void onVoiceCallClosed();
    void onVoiceCallIncoming();

signals:
    void changed();

private:
    QPointer<FFI> m_parent;
    QHash<int, QStringList> m_messages;
};

} // namespace kv
