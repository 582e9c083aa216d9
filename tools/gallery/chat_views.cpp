// The chat page: this side's and the peer's bubbles over two days, and the connection
// manager's form for a disconnected client, which has no input line.
#include "gallery.h"
#include "models/cm/cm_client.h"
#include "models/cm/server_model.h"
#include "models/session/chat_model.h"
#include "models/session/model.h"
#include "views/chat/chat_page.h"

#include <QVBoxLayout>

using namespace kv;

namespace {

// A page over a session object of its own holding one conversation over two days.
QWidget *chatPage(WindowContext &context, QWidget *parent, bool disconnected)
{
    // All that is made here hangs below this widget, which the entry returns as its view, so each
    // call starts from a conversation and a client list with nothing left from an earlier picture.
    auto *page = new QWidget(parent);
    auto *ffi = new FFI(context, std::nullopt, page);
    ChatModel &chat = ffi->chatModel();
    // The key starts with the client-side connection id. The disconnected case replaces that id
    // below, before the key is first used.
    MessageKey key{QStringLiteral("123456789"), ChatModel::clientModeID};
    std::optional<ChatPageType> type;
    if (disconnected) {
        Client client;
        client.id = 4;
        client.authorized = true;
        client.name = gallery::outside(QStringLiteral("ann"));
        client.peerId = key.peerId;
        // The event carries the client as JSON text inside the JSON object, not as a nested
        // object.
        ffi->serverModel().addConnection(
            {{"name", "add_connection"}, {"client", client.toJsonText()}});
        // The connection ended; the record stays until it is closed.
        if (const std::shared_ptr<Client> listed = ffi->serverModel().client(client.id))
            listed->disconnected = true;
        // The key has to name the listed client before the conversation is selected and filled, or
        // the page would show a conversation that belongs to no listed connection.
        key.connId = client.id;
        type = ChatPageType::desktopCM;
    }
    chat.changeCurrentKey(key);
    const ChatUser peer{key.peerId, gallery::outside(QStringLiteral("ann"))};
    const QDate day(2026, 3, 14);
    // Fixed dates keep the picture the same on whatever day it is taken: at(1, 8, 30) is 15 March
    // 2026, 08:30.
    auto at = [&](int days, int hour, int minute) {
        return QDateTime(day.addDays(days), QTime(hour, minute));
    };
    // Only the peer's texts and name pass through outside(); this side's messages are typed
    // locally.
    chat.insertMessage(
        key,
        ChatMessage{peer, at(0, 9, 5),
                    gallery::outside(QStringLiteral("Hi, can you look at the printer settings?"))});
    chat.insertMessage(
        key, ChatMessage{chat.localUser, at(0, 9, 7), QStringLiteral("Sure, connecting now.")});
    chat.insertMessage(key,
                       ChatMessage{peer, at(0, 10, 9),
                                   gallery::outside(QStringLiteral("Thanks!\nIt prints again."))});
    chat.insertMessage(key, ChatMessage{chat.localUser, at(1, 8, 30),
                                        QStringLiteral("Good morning. All fine today?")});
    chat.insertMessage(
        key, ChatMessage{peer, at(1, 8, 42), gallery::outside(QStringLiteral("Yes, all fine."))});
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new ChatPage(context, chat, type, page));
    return page;
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{"chat-page", QSize(360, 480),
                           [](WindowContext &c, QWidget *p) { return chatPage(c, p, false); }};
    list << gallery::Entry{"chat-page-read-only", QSize(360, 480),
                           [](WindowContext &c, QWidget *p) { return chatPage(c, p, true); }};
}
