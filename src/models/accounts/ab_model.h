// AbModel: the registry of the address books the signed-in user can open. It asks the
// account server which books exist (the personal and the shared books, or the single legacy
// book), keeps one book per name, makes one current, pulls them, caches the personal and the
// current book in the core for the next start-up under the same token, brings the current
// book up to date with the recent sessions, and offers the views one set of changes and
// readers of peers and tags.
#pragma once

#include "models/accounts/address_books.h"
#include "models/accounts/pull_scope.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace kv {

class GroupModel;
class UserModel;
class WindowContext;
struct UserFollower;

// What a pull refreshes beyond the books not read yet: the list of books and the current one,
// or the current one again.
enum class ForcePullAb { listAndCurrent, current };

// The tag standing for "peers without tags"; never stored in a book.
inline const QString kUntagged = QStringLiteral("Untagged");
inline constexpr qint64 kUntaggedColor = 0xFF0071FF;

// The local option "sync-ab-with-recent-sessions" is "Y".
bool shouldSyncAb(WindowContext &context);
bool filterAbTagByIntersection(WindowContext &context);
bool shouldSortTags(WindowContext &context);

class AbModel : public QObject, public AbRegistry {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSyncTick{500};
    static constexpr std::chrono::milliseconds kReaddedCheckDelay{2000};
    // The tip that a deleted peer came back with a session, in light-blue text.
    static constexpr QRgb kReaddedTipColor = 0xFF03A9F4;

    AbModel(WindowContext &context, QObject *parent = nullptr);
    // The account model and the device groups of the window (set by the FFI owning them).
    void setModels(UserModel *user, GroupModel *group);
    // What the account model runs after a change of user: a pull of the list of books and
    // the current one, and the reset.
    UserFollower asUserFollower();

    WindowContext &context() override { return m_context; }
    UserModel *userModel() const override { return m_user; }
    GroupModel *groupModel() const override { return m_group; }
    QString currentBookName() const override { return currentName.value(); }
    int maxPeersPerBook() const override { return maxPeerOneAb; }

    QProperty<QString> currentName;
    QProperty<bool> legacyMode{false};
    QProperty<bool> sortTags{false};
    QProperty<bool> filterByIntersection{false};
    std::optional<QString> personalAbGuid;
    bool syncAllFromRecent = true;
    bool syncFromRecentLock = false;
    int timerCounter = 0;
    bool cacheLoadStarted = false;
    bool allInitialized = false;
    int maxPeerOneAb = 0;
    bool pullInProgress = false;

    // The books in map order.
    const QList<BaseAb *> &addressbooks() const { return m_books; }
    BaseAb *book(const QString &name) const;
    BaseAb &current() const override;
    DummyAb &dummyAb() { return *m_dummy; }
    Peers &peersModel() { return *m_peersModel; }
    bool hasSyncTimer() const { return m_syncTimer != nullptr; }

    bool currentAbLoading() const { return current().abLoading.value(); }
    QString currentAbPullError() const { return current().pullError.value(); }
    QString currentAbPushError() const { return current().pushError.value(); }
    QList<Peer> &currentAbPeers() const { return current().peers; }
    const QStringList &currentAbTags() const { return current().tags; }
    QStringList selectedTags() const { return current().selectedTags.value(); }
    bool currentAbEmpty() const { return current().peers.isEmpty() && current().tags.isEmpty(); }

    QCoro::Task<> pullAb(std::optional<ForcePullAb> force = std::nullopt);
    QCoro::Task<> setCurrentName(QString name);
    void trySetCurrentToLast();
    QCoro::Task<> reset();
    QStringList addressBookNames() const;
    QString translatedName(const QString &name);
    QStringList addressBooksCanWrite() const;
    // The current book is full (toast when it is).
    bool isCurrentAbFull();

    void addPeerUpdateListener(std::function<void()> listener);
    void removePeerUpdateListener();

    // Cache and synchronisation with recent sessions.
    QCoro::Task<> loadCache();
    void saveCache() override;
    QCoro::Task<> setShouldAsync(bool value);
    // One tick of the 500 ms timer (also run by tests).
    void onSyncTimerTick();
    QCoro::Task<> syncFromRecent();
    QCoro::Task<QList<Peer>> getRecentPeers();

    // Changes (each carried out by a book, then the book is read again).
    QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password,
                                                       QStringList tags, QString note);
    QCoro::Task<std::optional<QString>> addPeersTo(QList<QJsonObject> peers, QString name);
    QCoro::Task<> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);
    QCoro::Task<bool> deletePeers(QStringList ids);
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
    QCoro::Task<bool> changeAlias(QString id, QString alias);
    QCoro::Task<bool> changeNote(QString id, QString note);
    QCoro::Task<bool> changeSharedPassword(QString name, QString id, QString password);
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);
    QCoro::Task<bool> addTags(QStringList &tags);
    QCoro::Task<bool> renameTag(QString oldTag, QString newTag);
    QCoro::Task<bool> setTagColor(QString tag, qint64 color);
    QCoro::Task<bool> deleteTag(QString tag);

    // Readers of the current book.
    void unsetSelectedTags();
    qint64 getCurrentAbTagColor(const QString &tag) const;
    std::optional<QString> getdefaultSharedPassword() const;
    std::optional<Peer> find(const QString &id) const;
    QString getPeerNote(const QString &id) const;
    QStringList getPeerTags(const QString &id) const;
    bool idContainByCurrent(const QString &id) const;
    QStringList idExistIn(const QString &id) const;
    QList<Peer> allPeers() const;

    QCoro::Task<> refreshTab() override;
    void callbackPeerUpdate();

signals:
    void booksChanged();
    // The "synced_peer_readded_tip" check found a deleted peer back among the recent sessions.
    void syncedPeerReadded(const QString &id);

private:
    // Each step of a pull sends its requests with the pull's token and stops once the pull
    // went stale (PullScope).
    QCoro::Task<> pullAbInner(std::optional<ForcePullAb> force, PullScope scope);
    QCoro::Task<> pullList(PullScope scope);
    QCoro::Task<bool> getPersonalAbGuid(PullScope scope);
    QCoro::Task<bool> getAbSettings(PullScope scope);
    // Adds the shared books to profiles; the failure text when the list could not be read
    // (profiles unchanged then).
    QCoro::Task<std::optional<QString>> getSharedAbProfiles(QList<AbProfile> &profiles,
                                                            PullScope scope);
    void showListFailure(const QString &failure);
    QByteArray serializeCache() const;
    void deserializeCache(const QJsonObject &cache);
    void putBook(BaseAb *book);
    void removeBooksExcept(const QSet<QString> &names);
    QCoro::Task<> checkReadded(QStringList ids);
    void ensureSyncTimer();
    void booksReplaced();
    void useLegacyBook();
    void startReaddedCheck(const QStringList &ids);
    QList<AbProfile> startProfiles() const;
    void applyProfiles(const QList<AbProfile> &profiles);
    // Reads the personal book's reply: true for a legacy server (no guid), else the guid is
    // kept. Throws on a failure (logged).
    bool takePersonalGuid(const HttpResponse &response);
    // Runs a change of the current book, reads that book again, then notifies its views
    // and saves the cache as asked.
    QCoro::Task<bool> changeCurrent(std::function<QCoro::Task<bool>(BaseAb &)> change,
                                    bool notifyViews, bool save);

    WindowContext &m_context;
    QPointer<UserModel> m_user;
    QPointer<GroupModel> m_group;
    QList<BaseAb *> m_books;
    DummyAb *m_dummy;
    Peers *m_peersModel;
    QTimer *m_syncTimer = nullptr;
    std::map<QString, std::function<void()>> m_peerUpdateListeners;
    // Counts the pulls and resets; the token of the pull that runs (pullInProgress).
    quint64 m_pullGeneration = 0;
    QString m_pullToken;
};

} // namespace kv
