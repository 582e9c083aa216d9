/*
 * Keeps the chat conversations, sends and receives their messages, opens the view that shows them
 * and tracks the state of the voice call. One list holds the conversations, and m_currentKey names
 * the one that send writes to; updateConnIdOfKey keeps both in step with new connection ids. An
 * incoming message goes through receive, which makes the chat visible, then raises a window or
 * counts the message as unread, and stores it last. A typed message goes from sendText to send,
 * which stores it and passes it to the session or the connection manager. Views follow through the
 * signals.
 */
#include "models/session/chat_model.h"

#include "models/cm/cm_client.h"
#include "models/cm/server_model.h"
#include "models/session/peer_info.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/session/shared_state.h"
#include "models/window/connect.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_control.h"
#include "models/window/window_placement.h"
#include "models/window/window_tabs.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include "generated_bridge.h"

#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace kv {

bool MessageKey::isOut() const
{
    return connId == ChatModel::clientModeID;
}

// Mixes in the side instead of the connection id, because equality ignores the id: the keys (A, 3)
// and (A, 7) are equal and must hash alike. The two constants merely separate the two sides of one
// peer.
size_t qHash(const MessageKey &key, size_t seed)
{
    return ::qHash(key.peerId, seed) ^ (key.isOut() ? 1231 : 1237);
}

ChatModel::ChatModel(SessionParts &parent) : QObject(&parent), m_parent(&parent)
{
    localUser.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    localUser.name = translate(parent.context(), QStringLiteral("Me"));
}

int ChatModel::indexOf(const MessageKey &key) const
{
    for (int i = 0; i < m_messages.size(); ++i)
        if (m_messages[i].first == key)
            return i;
    return -1;
}

// The pointer leads into m_messages, so it must not be kept across a call that adds, moves or
// removes a conversation.
const MessageBody *ChatModel::conversation(const MessageKey &key) const
{
    const int index = indexOf(key);
    return index < 0 ? nullptr : &m_messages[index].second;
}

std::optional<ChatUser> ChatModel::currentUser() const
{
    if (const MessageBody *body = conversation(m_currentKey))
        return body->chatUser;
    return std::nullopt;
}

// Compares the connection id itself, unlike indexOf: once a conversation has moved to a new id,
// the old id finds nothing. The messages are stored newest first, hence the reverse walk.
QStringList ChatModel::messages(int id) const
{
    QStringList texts;
    for (const auto &[key, body] : m_messages)
        if (key.connId == id)
            for (auto it = body.chatMessages.crbegin(); it != body.chatMessages.crend(); ++it)
                texts << it->text;
    return texts;
}

// When (A, 3) is stored and the key is (A, 7), the entry with its messages moves to the end of the
// list under 7. Client-mode keys share the id -1 and therefore keep their place.
void ChatModel::updateConnIdOfKey(const MessageKey &key)
{
    for (int i = 0; i < m_messages.size(); ++i) {
        if (m_messages[i].first == key && m_messages[i].first.connId != key.connId) {
            MessageBody body = m_messages.takeAt(i).second;
            m_messages.append({key, body});
            // The list has just changed under the loop, and equal keys are stored once, so the
            // search ends here.
            break;
        }
    }
    // The current key takes the new id too, since send addresses the client by it. An empty
    // current key, as at the start, takes the first key that comes along.
    if (m_currentKey == key || m_currentKey.peerId.isEmpty())
        m_currentKey = key;
}

void ChatModel::insertMessage(const MessageKey &key, const ChatMessage &message)
{
    // Runs before the lookup: indexOf would find the conversation under its old id as well, but
    // messages() with the new id would then miss it.
    updateConnIdOfKey(key);
    int index = indexOf(key);
    if (index < 0) {
        m_messages.append({key, MessageBody{message.author, {}}});
        index = int(m_messages.size()) - 1;
    }
    m_messages[index].second.insert(message);
}

void ChatModel::changeCurrentKey(const MessageKey &key)
{
    updateConnIdOfKey(key);
    QString name;
    if (m_parent) {
        if (key.isOut()) {
            name = m_parent->ffiModel().peerInfo().username;
        } else {
            // Searched by peer id, so the name is found even when the client is listed under
            // another connection id.
            for (const std::shared_ptr<Client> &client : m_parent->serverModel().clients()) {
                if (client->peerId == key.peerId) {
                    name = client->name;
                    break;
                }
            }
        }
    }
    const int index = indexOf(key);
    if (index < 0)
        m_messages.append({key, MessageBody{ChatUser{key.peerId, name}, {}}});
    else if (!name.isEmpty())
        m_messages[index].second.chatUser.name = name;
    m_currentKey = key;
    emit changed();
}

void ChatModel::send(ChatMessage message)
{
    message.text = message.text.trimmed();
    if (message.text.isEmpty())
        return;
    // Stored before it is sent and without waiting for the result, so the message shows at once
    // and stays if sending fails.
    insertMessage(m_currentKey, message);
    if (m_currentKey.isOut() && m_parent) {
        startTask(m_parent->context().bind().sessionSendChat(m_parent->sessionId(), message.text),
                  QStringLiteral("send chat: "));
    } else if (m_parent) {
        startTask(m_parent->context().bind().cmSendChat(m_currentKey.connId, message.text),
                  QStringLiteral("send chat: "));
    }
    emit changed();
    emit inputFocusRequested();
}

void ChatModel::sendText(const QString &text)
{
    send(ChatMessage{localUser, QDateTime::currentDateTime(), text});
}

// Each wait may outlive the model or its session, so both QPointers are checked after it and
// before any member is used. A message without text, or from a client that is not known, is
// dropped.
QCoro::Task<> ChatModel::receive(int id, QString text)
{
    if (!m_parent) {
        debugPrint(QStringLiteral("Failed to receive msg, session state is null"));
        co_return;
    }
    if (text.isEmpty())
        co_return;
    QPointer<SessionParts> parent = m_parent;
    QPointer<ChatModel> self(this);
    WindowContext &context = parent->context();
    if (context.currentDesktopType == DesktopType::cm) {
        co_await windowControl(context.registry()).showCmWindow();
        if (!self || !parent)
            co_return;
    }
    QString peerId;
    if (id == clientModeID) {
        peerId = parent->id();
    } else if (const std::shared_ptr<Client> client = parent->serverModel().client(id)) {
        peerId = client->peerId;
    } else {
        debugPrint(QStringLiteral("Failed to receive msg, peerId is null"));
        co_return;
    }
    const MessageKey key{peerId, id};
    // Opening the side page also makes this conversation the current one and clears the selected
    // client's unread count, so it has to finish before the unread handling below.
    co_await showChatPage(key);
    if (!self || !parent)
        co_return;

    ChatUser author;
    if (id == clientModeID) {
        author = ChatUser{peerId, parent->ffiModel().peerInfo().username};
        if (WindowTabs *tabs = windowTabs(context.registry())) {
            const int index = tabs->indexOf(peerId);
            // The peer's tab exists but another one is selected.
            const bool elsewhere = index >= 0 && index != tabs->selectedIndex();
            WindowManager *window = context.windowManagerById(context.stateGlobal().windowId);
            const bool minimized = window && window->isMinimized();
            // A minimized window is brought up with the peer's tab selected, so nothing is counted
            // as unread. In a window that is not minimized the user's tab is left alone, and the
            // unread count goes up instead.
            if (minimized) {
                startTask(windowOnTop(context, context.stateGlobal().windowId),
                          QStringLiteral("chat window on top: "));
                if (elsewhere)
                    tabs->select(index);
            } else if (elsewhere) {
                QProperty<int> &unread = UnreadChatCountState::find(context.registry(), peerId);
                unread = unread.value() + 1;
            }
        }
    } else {
        // Looked up again because the client may have gone during the waits above.
        const std::shared_ptr<Client> client = parent->serverModel().client(id);
        if (!client) {
            debugPrint(QStringLiteral("Failed to receive msg, client is null"));
            co_return;
        }
        startTask(windowOnTop(context), QStringLiteral("chat window on top: "));
        // Jumps to the sender unless the user has the chat input focused on another client's tab;
        // then the message is counted as unread and the typing is not interrupted.
        if (parent->serverModel().selectedTabKey() == QString::number(id) || !chatInputFocused) {
            parent->serverModel().jumpTo(id);
        } else {
            parent->serverModel().addUnread(id, 1);
        }
        author = ChatUser{client->peerId, client->name};
    }
    insertMessage(key, ChatMessage{author, QDateTime::currentDateTime(), text});
    // In client mode the session's peer becomes the current conversation. In server mode the
    // current one is kept if there is one, so that a reply being typed does not go to another
    // client.
    if (id == clientModeID || m_currentKey.peerId.isEmpty())
        m_currentKey = key;
    emit changed();
}

QCoro::Task<> ChatModel::showChatPage(MessageKey key)
{
    if (inConnectionManager) {
        // The call below is a toggle, so without this check a message arriving while the page is
        // open would close it.
        if (!isShowCmSidePage)
            co_await toggleCMChatPage(key);
    } else if (isChatOverlayHide()) {
        toggleChatOverlay();
    }
}

void ChatModel::clientSelected(const std::shared_ptr<Client> &client)
{
    if (!m_parent)
        return;
    // The client must not be null.
    const MessageKey key{client->peerId, client->id};
    changeCurrentKey(key);
    if (client->unreadChatMessageCount > 0) {
        QPointer<SessionParts> parent = m_parent;
        // The captured shared pointer keeps the client alive until the timer fires, and the timer
        // is dropped if this model is destroyed first. The session is checked separately.
        QTimer::singleShot(0, this, [this, parent, key, client] {
            if (!parent)
                return;
            client->unreadChatMessageCount = 0;
            emit parent->serverModel().clientChanged(client->id);
            startTask(showChatPage(key), QStringLiteral("chat: "));
        });
    }
}

QCoro::Task<> ChatModel::toggleCMChatPage(MessageKey key)
{
    if (m_currentKey != key)
        changeCurrentKey(key);
    co_await toggleCMSidePage();
}

QCoro::Task<> ChatModel::toggleCMFilePage()
{
    co_await toggleCMSidePage();
}

QCoro::Task<> ChatModel::resizeWindow(int width)
{
    QPointer<ChatModel> self(this);
    QPointer<SessionParts> parent = m_parent;
    if (!parent)
        co_return;
    WindowManager &wm = parent->context().windowManager();
    wm.show();
    // The window manager applies the show before the new size.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The sleep returns to the event loop, where the model or the session may be destroyed.
    if (!self || !parent)
        co_return;
    topRight(wm.displayAtCursor(), QSize(width, kSidePageHeight), wm);
}

QCoro::Task<> ChatModel::toggleCMSidePage()
{
    if (m_sidePageToggling)
        co_return;
    // Set before the first wait, so that a second call made during the resize returns at once
    // instead of reversing a half-finished toggle.
    m_sidePageToggling = true;
    QPointer<ChatModel> self(this);
    if (isShowCmSidePage) {
        // Closing hides the page first and then narrows the window to 300; opening widens it to
        // 700 first and shows the page afterwards. The page is thus not laid out in the narrow
        // window.
        isShowCmSidePage = false;
        emit changed();
        co_await resizeWindow(kSidePageClosedWidth);
    } else {
        if (m_parent) {
            ServerModel &server = m_parent->serverModel();
            bool ok = false;
            const int id = server.selectedTabKey().toInt(&ok);
            // A tab key that is not a number belongs to no client, and no unread count is cleared.
            if (ok) {
                if (const std::shared_ptr<Client> client = server.client(id)) {
                    if (client->unreadChatMessageCount != 0) {
                        client->unreadChatMessageCount = 0;
                        emit server.clientChanged(id);
                    }
                }
            }
        }
        requestChatInputFocus();
        co_await resizeWindow(kSidePageOpenWidth);
        if (!self)
            co_return;
        isShowCmSidePage = true;
        emit changed();
    }
    if (self)
        m_sidePageToggling = false;
}

void ChatModel::requestChatInputFocus()
{
    QTimer::singleShot(100, this, [this] { emit inputFocusRequested(); });
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos)
{
    if (isChatOverlayHide())
        showChatWindowOverlay(chatInitPos);
    else
        hideChatWindowOverlay();
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos)
{
    if (m_chatOverlayShown)
        return;
    chatWindowFocused = true;
    // Without a hosting page nothing is shown, though the focus flag above is already set. The
    // host is held in a QPointer, so a destroyed page counts as none.
    if (!m_overlayHost)
        return;
    m_chatOverlayShown = true;
    // Without a given position the last stored one is used, at first (20, 80).
    emit chatOverlayShowRequested(chatInitPos.value_or(m_chatWindowPosition));
    requestChatInputFocus();
    emit changed();
}

void ChatModel::hideChatWindowOverlay()
{
    // A repeated call emits nothing, so callers such as close() need not check the state first.
    if (!m_chatOverlayShown)
        return;
    m_chatOverlayShown = false;
    emit chatOverlayHideRequested();
    emit changed();
}

void ChatModel::setChatWindowPosition(QPointF position)
{
    m_chatWindowPosition = position;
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
    // Only the connection manager takes incoming calls; elsewhere the status stays as it is.
    if (!inConnectionManager)
        return;
    voiceCallStatus = VoiceCallStatus::incoming;
    emit changed();
}

void ChatModel::resetClientMode()
{
    // Clears the messages but keeps the entries, so currentUser() and the current key still lead
    // to a conversation.
    for (auto &[key, body] : m_messages)
        if (key.isOut())
            body.clear();
    emit changed();
}

void ChatModel::close()
{
    hideChatWindowOverlay();
    emit changed();
}

} // namespace kv
