// The records of the connection manager: one incoming client as the core reports it, its
// kind, and the list of client tabs of the connection-manager window.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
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

// The client tabs of the connection-manager window: one per client, keyed by the decimal
// connection id, in the order of the model's clients. It keeps what the tab bar needs (keys,
// labels, the selection) and tells its view through signals; a tab bar model can follow it
// one to one (added -> add, removed -> remove, selected -> jump, reset -> clear and re-add).
class CmClientTabs : public QObject {
    Q_OBJECT

public:
    struct Tab {
        QString key;
        QString label;
    };

    using QObject::QObject;

    const QList<Tab> &tabs() const { return m_tabs; }
    int selected() const { return m_selected; }
    // The key of the selected tab; empty without one.
    QString selectedKey() const;
    int indexOf(const QString &key) const;

    // A new key is appended and selected; an existing one is only selected.
    void add(const QString &key, const QString &label);
    // Removes the tab at index (the view's removal callback runs through removed).
    void remove(int index);
    // Selects the tab at index; an index out of range selects nothing.
    void jumpTo(int index);
    // Drops every tab at once, without a removal callback.
    void clear();

signals:
    void added(int index);
    void removed(int index, const QString &key);
    void selectionChanged(int index);
    void reset();

private:
    QList<Tab> m_tabs;
    int m_selected = -1;
};

} // namespace kv
