// The records of the connection manager: one incoming client as the core reports it, and
// its kind.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <utility>

namespace kv {

enum class ClientType { remote, file, camera, terminal, portForward };

// One incoming connection. The record is shared between the model's list and the views
// that show it; views write the permission fields after a toggle.
struct Client {
    int id = 0;
    bool authorized = false;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    QString portForward;
    QString name;
    QString peerId;
    bool keyboard = false;
    bool clipboard = false;
    bool audio = false;
    bool file = false;
    bool restart = false;
    bool recording = false;
    bool blockInput = false;
    bool disconnected = false;
    bool fromSwitch = false;
    bool inVoiceCall = false;
    bool incomingVoiceCall = false;
    // Chat messages and file-log entries of this client not yet seen (not in the JSON).
    int unreadChatMessageCount = 0;

    // Every key but "is_terminal" must be there with its JSON type ("is_terminal" absent or
    // null reads as false); otherwise json::DecodeError, and nothing is read.
    static Client fromJson(const QJsonObject &json);
    // The record's 19 keys with their values, in the order of the fields.
    QList<std::pair<QString, QJsonValue>> fields() const;
    QJsonObject toJson() const;
    // The same as JSON text with the keys in that order (a JSON object has no order).
    QString toJsonText() const;
    ClientType type() const;
};

// The tag of the login dialog that belongs to connection id.
QString getLoginDialogTag(int id);

} // namespace kv
