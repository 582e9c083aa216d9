// The connection manager's views: the file log page with each kind of entry, and empty.
#include "gallery.h"
#include "models/cm/cm_client.h"
#include "models/cm/cm_file_model.h"
#include "models/session/chat_model.h"
#include "models/session/model.h"
#include "models/window/window_context.h"
#include "views/chat/chat_page.h"
#include "windows/cm/cm_connection_card.h"
#include "windows/cm/cm_file_log_page.h"

#include <QDateTime>
#include <QHBoxLayout>

#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>

using namespace kv;

namespace {

// Builds the connection manager's pictures from made-up clients and log events, so that no peer
// has to connect. The file log entries feed JSON events, wrapped by this helper as a connected
// client's would arrive, into a model of their own and lay a log page over it. The card entries
// start from one common client, change the flags that set the state to be shown, and pass it to a
// builder that adds the chat where it is wanted and runs the header's clock forward. Connection
// ids tie the parts together: log rows, table and selected client use the same id, and so do a
// card's client and its messages.
QJsonObject entry(const QString &kind, const QJsonValue &value)
{
    // Transfers come as an array and the other kinds as a single object, so both are accepted; a
    // value that is neither would end up as an empty object. The result is JSON text, stored as a
    // string under the kind's name.
    const QByteArray text = value.isArray() ? QJsonDocument(value.toArray()).toJson()
                                            : QJsonDocument(value.toObject()).toJson();
    return {{"name", "cm_file_transfer_log"}, {kind, QString::fromUtf8(text)}};
}

// A page over a session object of its own whose file log holds rows, or none.
QWidget *logPage(WindowContext &context, QWidget *parent, bool withRows)
{
    auto *page = new QWidget(parent);
    auto *ffi = new FFI(context, std::nullopt, page);
    CmFileModel &model = ffi->cmFileModel();
    // The table for connection 1 is made in both cases, so the empty page shows a client without
    // transfers rather than no client at all. The rows below carry connId 1 to land in it.
    model.ensureTable(1);
    if (withRows) {
        // The four rows cover the states of a transfer: id 1 is a third of the way (1 MiB of 3
        // MiB), id 2 is done with finished equal to total, id 3 is cancelled, and id 4 has neither
        // progress nor a flag.
        model.onFileTransferLog(entry(
            "transfer", QJsonArray{QJsonObject{{"connId", 1},
                                               {"id", 1},
                                               {"path", gallery::outside("/home/ann/report.pdf")},
                                               {"isRemote", true},
                                               {"totalSize", 3 * 1024 * 1024},
                                               {"finishedSize", 1024 * 1024},
                                               {"transferred", 1024 * 1024}},
                                   QJsonObject{{"connId", 1},
                                               {"id", 2},
                                               {"path", gallery::outside("/home/ann/photos.zip")},
                                               {"totalSize", 52'000'000},
                                               {"finishedSize", 52'000'000},
                                               {"done", true}},
                                   QJsonObject{{"connId", 1},
                                               {"id", 3},
                                               {"path", gallery::outside("/home/ann/big.iso")},
                                               {"isRemote", true},
                                               {"totalSize", 4096},
                                               {"cancel", true}},
                                   QJsonObject{{"connId", 1},
                                               {"id", 4},
                                               {"path", gallery::outside("/home/ann/queued.txt")},
                                               {"totalSize", 0}}}));
        model.onFileTransferLog(entry(
            "remove",
            QJsonObject{{"connId", 1}, {"id", 5}, {"path", gallery::outside("/home/ann/old")}}));
        model.onFileTransferLog(entry(
            "create_dir",
            QJsonObject{{"connId", 1}, {"id", 6}, {"path", gallery::outside("/home/ann/new")}}));
        model.onFileTransferLog(
            entry("rename", QJsonObject{{"connId", 1},
                                        {"path", gallery::outside("/home/ann/a.txt")},
                                        {"newName", gallery::outside("b.txt")}}));
    }
    // Selected after the rows are in, and with the same id as the table; another id would leave
    // the page without the rows above.
    model.updateCurrentClientId(1);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(new FileTransferLogPage(context, model, page));
    return page;
}

// The base that the card entries share: all permissions set here are on and a recording is
// running. It is neither authorized nor disconnected by this function, so an entry sets those
// itself when its state needs them.
std::shared_ptr<Client> galleryClient(int id, const QString &name, const QString &peerId)
{
    auto client = std::make_shared<Client>();
    client->id = id;
    client->name = gallery::outside(name);
    client->peerId = gallery::outside(peerId);
    client->keyboard = client->clipboard = client->audio = true;
    client->recording = true;
    return client;
}

// A card at the connection manager's width, with the chat beside it when side is set.
QWidget *cardView(WindowContext &context, QWidget *parent, std::shared_ptr<Client> client,
                  int seconds, bool side)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (side) {
        // A session object of its own, so each picture starts with the same conversation.
        ChatModel &chat = (new FFI(context, std::nullopt, row))->chatModel();
        // Set before the first message goes in, so that the model already acts for the connection
        // manager when it files the conversation.
        chat.inConnectionManager = true;
        // Peer id and connection id together name the conversation. The same key is used to insert
        // and to select, otherwise the page would open on an empty one.
        const MessageKey key{client->peerId, client->id};
        const QDateTime at(QDate(2026, 12, 18), QTime(9, 30));
        chat.insertMessage(
            key, ChatMessage{ChatUser{client->peerId, client->name}, at,
                             gallery::outside(QStringLiteral("Hi, can you see my screen?"))});
        chat.insertMessage(key, ChatMessage{chat.localUser, at.addSecs(40),
                                            QStringLiteral("Yes, I am on the call now.")});
        chat.changeCurrentKey(key);
        auto *page = new ChatPage(context, chat, ChatPageType::desktopCM, row);
        // The chat's 400 and the card's 300 pixels, with no spacing or margins, add up to the 700
        // of the side page entry's window. A change to one width needs the others changed too.
        page->setFixedWidth(400);
        layout->addWidget(page);
    }
    auto *card = buildConnectionCard(context, client);
    card->setParent(row);
    card->setFixedWidth(300);
    // Runs the header's clock by hand instead of waiting: 3725 ticks stand for 1 h 2 min 5 s, 61
    // ticks for just over a minute, and 0 leaves the clock at its start.
    for (int i = 0; i < seconds; ++i)
        card->header()->tick();
    layout->addWidget(card);
    return row;
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    // The first card keeps the base client's unauthorized state, the second is authorized and in a
    // voice call, and the third is an ended terminal session that also has a port forward set.
    list << gallery::Entry{"cm-card-waiting", QSize(300, 490),
                           [](WindowContext &context, QWidget *parent) {
                               return cardView(context, parent,
                                               galleryClient(1, "Ann", "123456789"), 0, false);
                           }}
         << gallery::Entry{"cm-card-call-side-page", QSize(700, 490),
                           [](WindowContext &context, QWidget *parent) {
                               auto client = galleryClient(2, "Bob", "987654321");
                               client->authorized = true;
                               client->inVoiceCall = true;
                               return cardView(context, parent, client, 3725, true);
                           }}
         << gallery::Entry{"cm-card-disconnected", QSize(300, 490),
                           [](WindowContext &context, QWidget *parent) {
                               auto client = galleryClient(3, "Carol", "555666777");
                               client->authorized = true;
                               client->disconnected = true;
                               client->isTerminal = true;
                               client->portForward = gallery::outside("localhost:22");
                               return cardView(context, parent, client, 61, false);
                           }};

    list << gallery::Entry{"cm-file-log", QSize(300, 560),
                           [](WindowContext &context, QWidget *parent) {
                               return logPage(context, parent, true);
                           }}
         << gallery::Entry{"cm-file-log-empty", QSize(300, 300),
                           [](WindowContext &context, QWidget *parent) {
                               return logPage(context, parent, false);
                           }};
}
