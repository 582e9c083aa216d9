// ChatModel: the text chat and voice call of one FFI. In a session window it holds the chat
// with the session's peer (client mode, shown in the floating chat window); in the
// connection manager it holds one conversation per incoming client (server mode, shown in
// the window's side page, which it opens by widening the window).
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

namespace kv {

class SessionParts;
struct Client;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// The key of one conversation: the other side's peer id and the connection id, -1 for the
// conversation in which this side is the client. Keys are equal when the peer id and the
// side agree, whatever the connection ids: a client that reconnects finds its conversation
// (two simultaneous connections of one peer therefore share one).
struct MessageKey {
    QString peerId;
    int connId = -2;

    bool isOut() const;
    friend bool operator==(const MessageKey &a, const MessageKey &b)
    {
        return a.peerId == b.peerId && a.isOut() == b.isOut();
    }
    friend bool operator!=(const MessageKey &a, const MessageKey &b) { return !(a == b); }
};

size_t qHash(const MessageKey &key, size_t seed = 0);

struct ChatUser {
    QString id;
    QString name;
};

struct ChatMessage {
    ChatUser author;
    QDateTime createdAt;
    QString text;
};

// One conversation; its messages newest first.
struct MessageBody {
    ChatUser chatUser;
    QList<ChatMessage> chatMessages;

    void insert(const ChatMessage &message) { chatMessages.prepend(message); }
    void clear() { chatMessages.clear(); }
};

class ChatModel : public QObject {
    Q_OBJECT

public:
    // The connection id of the client side's conversation with the session's peer.
    static constexpr int clientModeID = -1;
    // The side page's width closed and open, and its height.
    static constexpr int kSidePageClosedWidth = 300;
    static constexpr int kSidePageOpenWidth = 700;
    static constexpr int kSidePageHeight = 490;

    explicit ChatModel(SessionParts &parent);

    VoiceCallStatus voiceCallStatus = VoiceCallStatus::notStarted;
    // Set by the connection-manager window when it is built.
    bool inConnectionManager = false;
    // The connection manager's side page (chat or file log) is open.
    bool isShowCmSidePage = false;
    // The author of this side's messages: a fresh UUID and "Me".
    ChatUser localUser;
    // The chat input has the keyboard focus (the input reports it).
    bool chatInputFocused = false;
    // The floating chat window has the input (cleared by a click on the session's page).
    bool chatWindowFocused = true;

    // The conversations in the order they were stored.
    const QList<std::pair<MessageKey, MessageBody>> &conversations() const
    {
        return m_messages;
    }
    const MessageBody *conversation(const MessageKey &key) const;
    const MessageKey &currentKey() const { return m_currentKey; }
    // The chat user of the current conversation; none when there is none.
    std::optional<ChatUser> currentUser() const;
    // The texts of the conversation with connection id id, oldest first.
    QStringList messages(int id) const;

    // Sends a message typed on this side: trimmed, stored in the current conversation and
    // sent; blank texts are dropped.
    void send(ChatMessage message);
    // Sends the text from localUser now (the input's Enter and send button).
    void sendText(const QString &text);
    void insertMessage(const MessageKey &key, const ChatMessage &message);
    // Moves a conversation of the same peer and side under key (a new connection id).
    void updateConnIdOfKey(const MessageKey &key);
    void changeCurrentKey(const MessageKey &key);
    void changeCurrentKey(const QString &peerId, int connId)
    {
        changeCurrentKey(MessageKey{peerId, connId});
    }
    // Stores and shows a message from the other side, once the chat is visible.
    QCoro::Task<> receive(int id, QString text);
    QCoro::Task<> showChatPage(MessageKey key);
    // A client's tab was selected in the connection manager: its conversation becomes the
    // current one, and when it has unread messages, the next turn of the event loop clears
    // them and opens the chat page.
    void clientSelected(const std::shared_ptr<Client> &client);

    // The connection manager's side page; a toggle while another runs is dropped.
    QCoro::Task<> toggleCMChatPage(MessageKey key);
    QCoro::Task<> toggleCMFilePage();
    QCoro::Task<> toggleCMSidePage();
    bool sidePageToggling() const { return m_sidePageToggling; }

    // Asks the chat input for the keyboard focus 100 ms later.
    void requestChatInputFocus();

    // The floating chat window. It is shown only while a page hosts it (setOverlayHost).
    bool isChatOverlayHide() const { return !m_chatOverlayShown; }
    void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
    void showChatWindowOverlay(std::optional<QPointF> chatInitPos);
    void hideChatWindowOverlay();
    void setOverlayHost(QObject *host) { m_overlayHost = host; }
    QPointF chatWindowPosition() const { return m_chatWindowPosition; }
    void setChatWindowPosition(QPointF position);

    void onVoiceCallWaiting();
    void onVoiceCallStarted();
    void onVoiceCallClosed();
    void onVoiceCallIncoming();

    // Empties the client-mode conversations; they stay.
    void resetClientMode();
    // Hides the floating chat window.
    void close();

signals:
    void changed();
    // The floating chat window is to be shown at position, or hidden.
    void chatOverlayShowRequested(QPointF position);
    void chatOverlayHideRequested();
    // The chat input is to take the keyboard focus.
    void inputFocusRequested();

private:
    int indexOf(const MessageKey &key) const;
    QCoro::Task<> resizeWindow(int width);

    QPointer<SessionParts> m_parent;
    QList<std::pair<MessageKey, MessageBody>> m_messages;
    MessageKey m_currentKey{QString(), -2};
    QPointer<QObject> m_overlayHost;
    QPointF m_chatWindowPosition{20, 80};
    bool m_chatOverlayShown = false;
    bool m_sidePageToggling = false;
};

} // namespace kv
