// One address book as the rest of the system sees it (BaseAb), and its three kinds: the
// legacy book (one document read and written as a whole), the personal and shared books of
// the per-peer endpoints, and the placeholder that stands for "no book".
#pragma once

#include "models/accounts/kvos.h"
#include "models/peers/peer_model.h"
#include "utils/http_service.h"

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kv {

class BaseAb;
class GroupModel;
class UserModel;
class WindowContext;

// What a book asks of the registry that holds it (AbModel implements it): the window, the
// current book, the account and the device groups, the tab's reload and the cache.
class AbRegistry {
public:
    static constexpr int kPageSize = 100;
    // At most this many pages of one list are read, whatever "total" claims.
    static constexpr int kMaxPages = 1000;

    virtual ~AbRegistry() = default;
    virtual WindowContext &context() = 0;
    virtual BaseAb &current() const = 0;
    virtual QString currentBookName() const = 0;
    // The most peers one book may hold; 0 for no limit.
    virtual int maxPeersPerBook() const = 0;
    virtual UserModel *userModel() const = 0;
    virtual GroupModel *groupModel() const = 0;
    // Raises the address-book tab's reload.
    virtual QCoro::Task<> refreshTab() = 0;
    virtual void saveCache() = 0;
};

// POSTs without a body to the API server followed by path (with a query, any query of the
// server address is dropped), with the bearer token and "Content-Type: application/json".
// Throws HttpError when owner went during the request, and when token is no longer the stored
// one (signed out, or in as someone else): the reply is not this account's.
QCoro::Task<HttpResponse> abPost(WindowContext &context, QString path,
                                 std::optional<QUrlQuery> query, QPointer<QObject> owner,
                                 QString token);

inline const QString kPersonalAbName = QStringLiteral("My address book");
inline const QString kLegacyAbName = QStringLiteral("Legacy address book");
// The placeholder's name, spelt as the stored data has it.
inline const QString kDummyAbName = QStringLiteral("dummpy");

class BaseAb : public QObject {
    Q_OBJECT

public:
    explicit BaseAb(AbRegistry &registry, QObject *parent = nullptr);

    // The book's peers in server order; peersChanged tells the views.
    QList<Peer> peers;
    QStringList tags;
    // Each tag's colour, 32-bit ARGB.
    QMap<QString, qint64> tagColors;
    QProperty<QStringList> selectedTags;
    QProperty<QString> pullError;
    QProperty<QString> pushError;
    QProperty<bool> abLoading{false};
    bool pulling = false;
    bool initialized = false;
    // The token the last pull started with: its requests carry it, and their replies count
    // only while it is the stored one.
    QString pullToken;

    virtual QString name() const = 0;
    // True when the book may take no more peers.
    virtual bool isFull() const = 0;
    virtual bool isWritable() const = 0;

    virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;
    // Nothing on success, else a message for the user.
    virtual QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject> peers) = 0;
    virtual QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) = 0;
    virtual QCoro::Task<bool> changeAlias(QString id, QString alias) = 0;
    virtual QCoro::Task<bool> changeNote(QString id, QString note) = 0;
    virtual QCoro::Task<bool> changeSharedPassword(QString id, QString password) = 0;
    virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
    virtual QCoro::Task<bool> deletePeers(QStringList ids) = 0;
    virtual QCoro::Task<> syncFromRecent(QList<Peer> recent) = 0;
    virtual QCoro::Task<bool> addTags(QStringList tags, QMap<QString, qint64> colors) = 0;
    virtual QCoro::Task<bool> renameTag(QString oldName, QString newName) = 0;
    virtual QCoro::Task<bool> setTagColor(QString tag, qint64 color) = 0;
    virtual QCoro::Task<bool> deleteTag(QString tag) = 0;
    virtual void setSharedProfile(const AbProfile &) {}

    // The guarded pull: one at a time per book; initialized holds its result.
    QCoro::Task<> pullAb(bool quiet);
    // The personal and the legacy book: the user's own (they keep password hashes).
    bool isPersonal() const;
    // Keeps in the object's "tags" only tags of this book; a "tags" that is not a list goes.
    void removeNonExistentTags(QJsonObject &peer) const;
    bool tagContainBy(const QString &tag) const { return tags.contains(tag); }
    // The first peer with this id, or null.
    const Peer *findPeer(const QString &id) const;
    Peer *findPeer(const QString &id);
    void notifyPeers() { emit peersChanged(); }
    // The colours of tagColors, each once; made again only after tagColors changed (a kept
    // copy of it stays shared with it until then).
    const QSet<QRgb> &usedTagColors() const;

signals:
    void peersChanged();

protected:
    // Colours from str2color2 for the tags without one, each seeing those chosen before it.
    void fillMissingTagColors();
    // The failure text of a pull into pullError (unless quiet), and a 401 signs out.
    void reportPullFailure(const QString &failure, bool quiet);
    void resetUserOn401(int status);
    // A red toast (through the registry's window).
    void showErrorToast(const QString &text);

    AbRegistry &m_registry;

private:
    mutable std::optional<QMap<QString, qint64>> m_colorsSeen;
    mutable QSet<QRgb> m_usedColors;
};

// Stands for "no book chosen": answers every operation without a request.
class DummyAb : public BaseAb {
    Q_OBJECT

public:
    using BaseAb::BaseAb;

    QString name() const override { return kDummyAbName; }
    bool isFull() const override { return false; }
    bool isWritable() const override { return false; }
    QCoro::Task<bool> pullAbImpl(bool) override { co_return false; }
    QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject>) override
    {
        co_return kDummyAbName;
    }
    QCoro::Task<bool> changeTagForPeers(QStringList, QStringList) override { co_return false; }
    QCoro::Task<bool> changeAlias(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
    QCoro::Task<bool> changePersonalHashPassword(QString, QString) override { co_return false; }
    QCoro::Task<bool> deletePeers(QStringList) override { co_return false; }
    QCoro::Task<> syncFromRecent(QList<Peer>) override { co_return; }
    QCoro::Task<bool> addTags(QStringList, QMap<QString, qint64>) override { co_return false; }
    QCoro::Task<bool> renameTag(QString, QString) override { co_return false; }
    QCoro::Task<bool> setTagColor(QString, qint64) override { co_return false; }
    QCoro::Task<bool> deleteTag(QString) override { co_return false; }
};

// The single book of a server without personal books: GET and POST of "/api/ab".
class LegacyAb : public BaseAb {
    Q_OBJECT

public:
    // A push body longer than this is sent compressed (when the server caps the book).
    static constexpr qsizetype kCompressAbove = 1024;
    // The largest document a compressed pull may inflate to.
    static constexpr qsizetype kMaxInflated = 64 * 1024 * 1024;

    using BaseAb::BaseAb;

    // The number of peers the server allows; 0: no limit.
    int licensedDevices = 0;

    QString name() const override { return kLegacyAbName; }
    bool isFull() const override { return licensedDevices > 0 && peers.size() >= licensedDevices; }
    bool isWritable() const override { return true; }
    QCoro::Task<bool> pullAbImpl(bool quiet) override;
    QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject> peers) override;
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
    QCoro::Task<bool> changeAlias(QString id, QString alias) override;
    QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
    QCoro::Task<bool> deletePeers(QStringList ids) override;
    QCoro::Task<> syncFromRecent(QList<Peer> recent) override;
    QCoro::Task<bool> addTags(QStringList tags, QMap<QString, qint64> colors) override;
    QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
    QCoro::Task<bool> setTagColor(QString tag, qint64 color) override;
    QCoro::Task<bool> deleteTag(QString tag) override;

    // Writes the whole book to the server; true on success.
    QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);
    // The book as its document holds it.
    struct Document {
        QStringList tags;
        QList<Peer> peers;
        std::optional<QMap<QString, qint64>> tagColors;
    };

    // The document as the server keeps it (tags, peers with hashes, tag colours as text).
    QByteArray serialize();
    // Reads a document (throws on a malformed one, touching nothing), its tags and peers each
    // cut at kMaxListItems and merged (tags by text, peers by id); safe on any thread.
    static Document readDocument(const QJsonObject &document);
    void deserialize(const QJsonObject &document);
    // Takes a read document in, the peers' online states kept, capped at the licence.
    void apply(Document document);
};

// The personal book or a shared book of the per-peer endpoints, addressed by its guid.
class Ab : public BaseAb {
    Q_OBJECT

public:
    Ab(AbRegistry &registry, AbProfile profile, bool personal, QObject *parent = nullptr);

    AbProfile profile;
    const bool personal;

    QString name() const override { return personal ? kPersonalAbName : profile.name; }
    bool isFull() const override;
    bool isWritable() const override
    {
        return personal || profile.rule == ShareRule::readWrite ||
               profile.rule == ShareRule::fullControl;
    }
    QCoro::Task<bool> pullAbImpl(bool quiet) override;
    QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject> peers) override;
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
    QCoro::Task<bool> changeAlias(QString id, QString alias) override;
    QCoro::Task<bool> changeNote(QString id, QString note) override;
    QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
    QCoro::Task<bool> deletePeers(QStringList ids) override;
    QCoro::Task<> syncFromRecent(QList<Peer> recent) override;
    QCoro::Task<bool> addTags(QStringList tags, QMap<QString, qint64> colors) override;
    QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
    QCoro::Task<bool> setTagColor(QString tag, qint64 color) override;
    QCoro::Task<bool> deleteTag(QString tag) override;
    void setSharedProfile(const AbProfile &shared) override { profile = shared; }

private:
    // One change request; its error text (empty: success). A transport failure throws.
    QCoro::Task<QString> change(int method, QString path, QByteArray body);
    // A change whose error text becomes a red toast; exceptions are logged under what.
    QCoro::Task<bool> changeShown(QString what, int method, QString path, QByteArray body);
    QCoro::Task<bool> fetchPeers(QList<Peer> &into, bool quiet);
    QCoro::Task<bool> fetchTags(QList<AbTag> &into, bool quiet);
    int m_lastStatus = 200;
};

} // namespace kv
