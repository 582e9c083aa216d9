/*
 * Stores received messages by conversation id, beside the overlay state, the current conversation
 * and the voice-call status. The session's event handlers write here, and views learn of it
 * through the one signal changed(), which doesn't say what changed.
 */
#include "models/chat_model.h"

#include "models/model.h"

namespace kv {

ChatModel::ChatModel(FFI &parent) : QObject(&parent), m_parent(&parent) {}

void ChatModel::resetClientMode()
{
    m_messages.remove(clientModeID);
    emit changed();
}

void ChatModel::receive(int id, const QString &text)
{
    // The first message of an id creates its conversation.
    m_messages[id].append(text);
    emit changed();
}

void ChatModel::close()
{
    chatOverlayShown = false;
    emit changed();
}

void ChatModel::changeCurrentKey(const QString &peerId, int connId)
{
    // Emits nothing, unlike the other setters.
    m_currentPeerId = peerId;
    m_currentConnId = connId;
}

void ChatModel::toggleChatOverlay(std::optional<QPoint> chatInitPos)
{
    chatOverlayShown = !chatOverlayShown;
    // Showing without a position clears the previous one; hiding keeps it.
    if (chatOverlayShown)
        m_chatInitPos = chatInitPos;
    emit changed();
}

void ChatModel::onVoiceCallWaiting()
{
    voiceCallStatus = VoiceCallStatus::waitingForResponse;
    emit changed();
}

void ChatModel::onVoiceCallStarted()
{
    voiceCallStatus = VoiceCallStatus::connected;
    emit changed();
}

void ChatModel::onVoiceCallClosed()
{
    voiceCallStatus = VoiceCallStatus::notStarted;
    emit changed();
}

void ChatModel::onVoiceCallIncoming()
{
    voiceCallStatus = VoiceCallStatus::incoming;
    emit changed();
}

} // namespace kv
