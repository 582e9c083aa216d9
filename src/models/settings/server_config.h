// ServerConfig: the four server settings (ID server, relay server, API server, key), the
// one-line text in which they travel between installations, and setServerConfig, which
// cleans, checks and stores them in the core.
//
// The text: the compact JSON object {"host","relay","api","key"} as UTF-8, in URL-safe
// base64 with padding, with its characters in reverse order. A plain JSON object text is
// accepted on import too.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>

namespace kv {

class WindowContext;

struct ServerConfig {
    QString idServer;
    QString relayServer;
    QString apiServer;
    QString key;

    // The four values, each trimmed.
    static ServerConfig make(const QString &idServer, const QString &relayServer,
                             const QString &apiServer, const QString &key);
    // From all global options: "custom-rendezvous-server", "relay-server", "api-server",
    // "key"; a missing or null one is "". Not trimmed.
    static ServerConfig fromOptions(const QVariantMap &options);
    // From the exported text (or a plain JSON object text); none when it is neither, or a
    // member is not a text, or a member holds a control character (U+0000 to U+001F and
    // U+007F to U+009F) between its first and last non-blank characters. error, when
    // given, receives why.
    static std::optional<ServerConfig> decode(const QString &text, QString *error = nullptr);

    // The exported text of the trimmed values.
    QString encode() const;

    bool operator==(const ServerConfig &) const = default;
};

// The server-settings dialog's side of an import or a store: its four fields (ID server,
// relay server, API server, key; absent ones are null) and the error texts shown under them.
class ServerConfigForm : public QObject {
public:
    explicit ServerConfigForm(QObject *parent = nullptr) : QObject(parent) {}

    std::array<QPointer<QLineEdit>, 4> fields;
    std::array<QProperty<QString>, 4> errors;
};

// Shows a short message to the user.
using ToastFunction = std::function<void(const QString &text)>;
// Signs the user out against the given API server.
using SignOutFunction = std::function<void(const QString &apiServer)>;

// Whether a text holds a control character (U+0000 to U+001F, U+007F to U+009F), which no
// server setting may hold.
bool hasControlCharacter(QStringView text);

// Cleans config (trims, and removes one trailing "/" from the three addresses), fills the
// form's fields (unless writeFields is false: the dialog's own store keeps the user's text),
// refuses a value with a control character (the field's error text "Invalid character"),
// checks the ID and relay servers with the core and the API server's
// scheme, and stores the four options. Answers whether they were stored; a check that fails sets
// its error text and stores nothing. When the core's API server changed and a user is
// signed in, signOut is started with the old one.
QCoro::Task<bool> setServerConfig(WindowContext &context, QPointer<ServerConfigForm> form,
                                  ServerConfig config, SignOutFunction signOut = {},
                                  bool writeFields = true);

// Imports a configuration text (the clipboard's): toasts "Clipboard is empty" or "Invalid
// server configuration" and answers none, or answers the decoded record, starts storing it
// when it has an ID server and toasts the stored result when it arrives.
std::optional<ServerConfig> importConfig(WindowContext &context, QPointer<ServerConfigForm> form,
                                         std::optional<QString> text, ToastFunction showToast,
                                         SignOutFunction signOut = {});
// importConfig with the system clipboard's text.
std::optional<ServerConfig> importConfigFromClipboard(WindowContext &context,
                                                      QPointer<ServerConfigForm> form,
                                                      ToastFunction showToast,
                                                      SignOutFunction signOut = {});

// Puts the exported text of the four field texts (trimmed) on the clipboard and answers the
// toast text to show.
QString exportConfig(WindowContext &context, const ServerConfig &config);

} // namespace kv
