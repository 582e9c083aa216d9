// The account server's data and what each endpoint answers, without the HTTP transport:
// users with passwords and optional code challenges, tokens, login options, personal and
// shared address books with their peers and tags, the legacy address-book document, and the
// accessible device groups, users and devices. Everything starts from a seed (SEED.md) and
// lives in memory; reset() goes back to the seed.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrlQuery>

#include <optional>

namespace accountserver {

struct Request {
    QByteArray method; // upper case: "GET", "POST", "PUT", "DELETE"
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;                       // inflated when it came compressed
};

struct Reply {
    int status = 200;
    QByteArray body;          // UTF-8
    bool mayCompress = false; // sent as gzip when the request accepts it
};

class ServerState {
public:
    // The state of a seed object; error (when given) describes what the seed lacks.
    static std::optional<ServerState> fromSeed(const QJsonObject &seed, QString *error = nullptr);

    // Answers one request to "/api/...".
    Reply handle(const Request &request);

    // The user a bearer token belongs to ("" for none).
    QString userOfToken(const QString &token) const { return m_tokens.value(token); }

private:
    struct User {
        QString name;
        QString password;
        QString email;
        QString note;
        int status = 1;
        bool isAdmin = false;
        QString verifier; // "", "email_check" or "tfa_check"
        QString code;     // the code that answers the challenge
    };
    struct Tag {
        QString name;
        qint64 color = 0;
    };
    struct Book {
        QString guid;
        QString name;
        QString owner;
        QString note;
        QJsonValue info;
        bool personal = false;
        QMap<QString, int> shares; // user name -> rule (1 read, 2 read/write, 3 full)
        QJsonArray peers;          // peer objects, in order
        QList<Tag> tags;
    };
    struct Legacy {
        QString data; // the document's JSON text
        int licensedDevices = 0;
    };

    Reply login(const Request &request);
    Reply currentUser(const QString &user) const;
    Reply personalGuid(const QString &user);
    Reply sharedProfiles(const Request &request, const QString &user) const;
    Reply legacyGet(const QString &user) const;
    Reply legacyPost(const Request &request, const QString &user);
    Reply bookPeers(const Request &request, const QString &user) const;
    Reply bookTags(const QString &guid, const QString &user) const;
    Reply bookChange(const Request &request, const QString &action, const QString &guid,
                     const QString &user);
    Reply accessible(const Request &request, const QString &what, const QString &user) const;

    const User *findUser(const QString &name) const;
    // The user's rule on a book: 0 for none.
    int ruleOf(const Book &book, const QString &user) const;
    Book *findBook(const QString &guid);
    const Book *findBook(const QString &guid) const;
    QString issueToken(const QString &user);
    QJsonObject userPayload(const User &user) const;

    QList<User> m_users;
    QHash<QString, QString> m_tokens;     // token -> user name
    QHash<QString, QString> m_challenges; // secret -> user name
    QJsonArray m_loginOptions;
    bool m_legacyServer = false;
    std::optional<QJsonObject> m_abSettings;
    QList<Book> m_books;
    QHash<QString, Legacy> m_legacy; // user name -> document
    QJsonArray m_deviceGroups;
    QJsonArray m_devices;
    QStringList m_adminRequired; // paths that answer "Admin required!" to other users
};

// A page of items by the query's "current" (from 1) and "pageSize": {"total", "data"}.
QJsonObject page(const QJsonArray &items, const QUrlQuery &query);

} // namespace accountserver
