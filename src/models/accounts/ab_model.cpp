/*
 * Holds the user's address books and the choice of the current one, filled from the server, from a
 * cached JSON text and from recent sessions. A pull runs through pullAb, pullAbInner and pullList
 * with one PullScope, and drops its results once that scope is stale, as after a reset. An edit
 * goes to the book first; then a book that is not a legacy one is pulled again, and views and
 * cache follow as the edit needs. Books are found by name, and the dummy book stands in while none
 * matches. After a wait, guards or the scope must be tested before members are used.
 */
#include "models/accounts/ab_model.h"

#include "generated_bridge.h"
#include "models/accounts/group_model.h"
#include "models/accounts/pull_scope.h"
#include "models/accounts/user_model.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/tag_colors.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_toasts.h"
#include "utils/consts.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/http_service.h"
#include "utils/json_fields.h"
#include "utils/keyed_list.h"
#include "utils/outside_text.h"
#include "utils/start_task.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace kv {

namespace {

const QString kAllPeersLoader = QStringLiteral("AllPeersLoader");
// This name ties the tab's list to its reloads: the peers model is made with it, and booksReplaced
// and refreshTab send events that carry it.
const QString kLoadEvent = QStringLiteral("load_address_book_peers");

// Made outside the coroutines: a braced temporary there is not safe with every compiler.
AbProfile personalProfile(const QString &guid, const QString &owner)
{
    AbProfile profile;
    profile.guid = guid;
    profile.name = kPersonalAbName;
    profile.owner = owner;
    profile.rule = ShareRule::read;
    return profile;
}

// Only the exact text Y counts as on; an unset option or any other text is off.
bool localOptionIsY(WindowContext &context, const QString &key)
{
    return localOption(context, key) == u"Y";
}

QString forceText(std::optional<ForcePullAb> force)
{
    if (!force)
        return QStringLiteral("null");
    return *force == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent")
                                                 : QStringLiteral("ForcePullAb.current");
}

} // namespace

bool shouldSyncAb(WindowContext &context)
{
    return localOptionIsY(context, QStringLiteral("sync-ab-with-recent-sessions"));
}

bool filterAbTagByIntersection(WindowContext &context)
{
    return localOptionIsY(context, QStringLiteral("filter-ab-by-intersection"));
}

bool shouldSortTags(WindowContext &context)
{
    return localOptionIsY(context, QStringLiteral("sync-ab-tags"));
}

// The peers model asks for the current book's peers through the closure each time, so switching
// books needs a reload event and no new model. The dummy book is made here so that current() has
// something to return before any book exists.
AbModel::AbModel(WindowContext &context, QObject *parent)
    : QObject(parent), m_context(context), m_dummy(new DummyAb(*this, this)),
      m_peersModel(new Peers(
          context, QStringLiteral("address book peer"), kLoadEvent,
          [this] { return &currentAbPeers(); }, this))
{
    if (context.hasBind()) {
        sortTags = shouldSortTags(context);
        filterByIntersection = filterAbTagByIntersection(context);
    }
    ensureSyncTimer();
}

// The synchronisation with recent sessions runs in the main window only. The window's kind
// may be known only after its global FFI was made: the main window's start-up (the cache
// load) tries again.
void AbModel::ensureSyncTimer()
{
    // Can be called repeatedly: an existing timer is kept, and a window of another kind gets none.
    if (m_syncTimer || m_context.currentDesktopType != DesktopType::main)
        return;
    m_syncTimer = new QTimer(this);
    m_syncTimer->setInterval(kSyncTick);
    connect(m_syncTimer, &QTimer::timeout, this, &AbModel::onSyncTimerTick);
    m_syncTimer->start();
}

// Until a user model is set here, pullAbInner returns without asking the server.
void AbModel::setModels(UserModel *user, GroupModel *group)
{
    m_user = user;
    m_group = group;
}

UserFollower AbModel::asUserFollower()
{
    return {this, [this] { return pullAb(ForcePullAb::listAndCurrent); },
            [this] { return reset(); }};
}

// The name is the key of a book. putBook and applyProfiles keep one book for each name, so the
// first match is the only one.
BaseAb *AbModel::book(const QString &name) const
{
    for (BaseAb *book : m_books) {
        if (book->name() == name)
            return book;
    }
    return nullptr;
}

// Always gives a book, so callers need no null test; an empty or unknown name yields the dummy.
// Don't keep the reference across a wait, since a pull or a reset may remove the book meanwhile:
// hold a QPointer instead, as deletePeers does.
BaseAb &AbModel::current() const
{
    if (BaseAb *found = book(currentName.value()))
        return *found;
    return *m_dummy;
}

// A book of the same name is replaced at its place in the list. deleteLater puts the deletion off
// until control is back in the event loop, by which time booksReplaced has reloaded the peers
// model. A book that is appended displaces nothing, so the signal alone is enough.
void AbModel::putBook(BaseAb *added)
{
    for (qsizetype i = 0; i < m_books.size(); ++i) {
        if (m_books[i]->name() == added->name()) {
            m_books[i]->deleteLater();
            m_books[i] = added;
            booksReplaced();
            return;
        }
    }
    m_books.append(added);
    emit booksChanged();
}

// An empty set removes all books, which is how reset clears the list. The views are told only when
// something was removed.
void AbModel::removeBooksExcept(const QSet<QString> &names)
{
    const qsizetype before = m_books.size();
    m_books.removeIf([&names](BaseAb *book) {
        if (names.contains(book->name()))
            return false;
        book->deleteLater();
        return true;
    });
    if (m_books.size() != before)
        booksReplaced();
}

// The tab's list reads the current book's own peers: it must never keep pointing into a book
// that went.
void AbModel::booksReplaced()
{
    QJsonObject event;
    event.insert(QStringLiteral("name"), kLoadEvent);
    // Reloaded before the signal is sent, so that a slot which looks at the tab's list doesn't
    // meet the removed book's peers.
    m_peersModel->updatePeers(event);
    emit booksChanged();
}

QStringList AbModel::addressBookNames() const
{
    QStringList names;
    for (BaseAb *book : m_books)
        names.append(book->name());
    return names;
}

QString AbModel::translatedName(const QString &name)
{
    // Only the two fixed names are keys for translation. A shared book's name comes from its
    // profile and is shown unchanged.
    if (name == kPersonalAbName || name == kLegacyAbName)
        return translate(m_context, name);
    return name;
}

QStringList AbModel::addressBooksCanWrite() const
{
    QStringList names;
    for (BaseAb *book : m_books) {
        if (book->isWritable())
            names.append(book->name());
    }
    return names;
}

// Not a plain test: a full book also shows a toast, so call it only where the user should be told.
bool AbModel::isCurrentAbFull()
{
    const bool full = current().isFull();
    if (full)
        windowToasts(m_context.registry())
            .showToast(translate(m_context, QStringLiteral("exceed_max_devices")));
    return full;
}

void AbModel::addPeerUpdateListener(std::function<void()> listener)
{
    // There is a single key, so a second listener replaces the first instead of joining it.
    m_peerUpdateListeners[kAllPeersLoader] = std::move(listener);
}

void AbModel::removePeerUpdateListener()
{
    m_peerUpdateListeners.erase(kAllPeersLoader);
}

void AbModel::callbackPeerUpdate()
{
    // Walks a copy, because a listener may add or remove listeners while it runs, which could
    // invalidate an iteration over the member itself.
    const auto listeners = m_peerUpdateListeners;
    for (const auto &[key, listener] : listeners) {
        if (listener)
            listener();
    }
}

QCoro::Task<> AbModel::refreshTab()
{
    QJsonObject event;
    event.insert(QStringLiteral("name"), kLoadEvent);
    co_await m_context.platformFfi().tryHandle(event);
}

QCoro::Task<> AbModel::pullAb(std::optional<ForcePullAb> force)
{
    // A running pull counts only for the token it started with: a pull of the account signed
    // in before is no pull of this one.
    if (pullInProgress && storedAccessToken(m_context) == m_pullToken)
        co_return;
    QPointer<AbModel> self(this);
    const PullScope scope = PullScope::begin(this, m_context, m_pullGeneration);
    // Token, generation and flag together tell whose pull is running. For example, account A's
    // pull waits, reset raises the generation, and account B starts its own pull: when A's pull
    // resumes, its generation no longer matches, so it leaves the flag that now belongs to B as it
    // is.
    m_pullToken = scope.token;
    pullInProgress = true;
    try {
        co_await pullAbInner(force, scope);
        if (!scope.stale())
            co_await refreshTab();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("pullAb: ") + errorText(e));
    }
    // The flag belongs to the pull that runs now.
    if (self && scope.generation == m_pullGeneration)
        pullInProgress = false;
}

// Picks how much to read. The list and the current book are read while the list has not been set
// up or when listAndCurrent is forced; the current book alone when it is unread or current is
// forced. A missing list goes first, so forcing current before the first list still reads the
// list. Without force, and with both already read, nothing is asked.
QCoro::Task<> AbModel::pullAbInner(std::optional<ForcePullAb> force, PullScope scope)
{
    QPointer<AbModel> self(this);
    if (isDisableAb(m_context) || !m_user || !m_user->isLogin() ||
        !m_user->networkError.value().isEmpty())
        co_return;
    if (!force && allInitialized && current().initialized)
        co_return;
    debugPrint(QStringLiteral("pullAb, force: %1, quiet: false").arg(forceText(force)));
    if (!allInitialized || force == ForcePullAb::listAndCurrent) {
        try {
            co_await pullList(scope);
        } catch (const std::exception &e) {
            // The error is shown on the book and does not end the pull: listeners are still called
            // below. A stale scope stays silent, because its error belongs to an account or a pull
            // that is over.
            if (!scope.stale()) {
                debugPrint(QStringLiteral("pull ab list error: ") + errorText(e));
                showListFailure(errorText(e));
            }
        }
        if (scope.stale())
            co_return;
    } else if (!current().initialized || force == ForcePullAb::current) {
        try {
            co_await current().pullAb(false);
        } catch (const std::exception &e) {
            if (self)
                debugPrint(QStringLiteral("pull current Ab error: ") + errorText(e));
        }
        if (scope.stale())
            co_return;
    }
    callbackPeerUpdate();
    // Written only once the list is set up and the current book was read; a pull that did not get
    // that far leaves the stored cache alone.
    if (allInitialized && current().initialized)
        saveCache();
}

// Reads the list of books and pulls the current one (and the personal one). A failure of the
// personal-book request other than "not found" keeps the books as they are: only a server that
// says it has no personal books is taken for a legacy one.
QCoro::Task<> AbModel::pullList(PullScope scope)
{
    // Kept until the end, because the current book may still change on the way and its own read
    // may fail too; showListFailure then lets the book's failure stand.
    std::optional<QString> listFailure;
    const bool isLegacy = co_await getPersonalAbGuid(scope);
    if (scope.stale())
        co_return;
    legacyMode = isLegacy;
    // The limit is asked for only while it is 0. Once a server has named one, later pulls skip the
    // request; a failed request leaves 0 and is tried again with the next list.
    if (!isLegacy && maxPeerOneAb == 0) {
        co_await getAbSettings(scope);
        if (scope.stale())
            co_return;
    }
    if (isLegacy) {
        useLegacyBook();
    } else {
        debugPrint(QStringLiteral("pull ab list"));
        // Starts with the personal book, so that applyProfiles keeps it even when the server lists
        // no shared books or the request fails.
        QList<AbProfile> profiles = startProfiles();
        listFailure = co_await getSharedAbProfiles(profiles, scope);
        if (scope.stale())
            co_return;
        // A list that failed to come keeps the shared books shown.
        if (listFailure) {
            for (BaseAb *known : std::as_const(m_books)) {
                if (auto *shared = qobject_cast<Ab *>(known); shared && !shared->personal)
                    profiles.append(shared->profile);
            }
        }
        applyProfiles(profiles);
    }
    if (!allInitialized) {
        // The saved choice is taken up only with the first list, so a later pull does not undo
        // what the user picked since. reset clears the flag again for the next account.
        allInitialized = true;
        trySetCurrentToLast();
    }
    // The fallback book is waited for: the pull ends once the book it made current was read
    // (and that book is not read twice).
    bool readByFallback = false;
    if (!book(currentName.value())) {
        const QString fallback = legacyMode.value() ? kLegacyAbName : kPersonalAbName;
        const BaseAb *chosen = book(fallback);
        // Must be noted before setCurrentName, which pulls an unread book itself. Afterwards the
        // book's flag could not tell whether it was read just now or long ago.
        readByFallback = chosen && !chosen->initialized;
        co_await setCurrentName(fallback);
        if (scope.stale())
            co_return;
    }
    if (!readByFallback)
        co_await current().pullAb(false);
    if (scope.stale())
        co_return;
    // The personal book is read even while another one is shown: serializeCache stores it beside
    // the current book, and an unread one would be stored without its peers.
    BaseAb *personalBook = book(kPersonalAbName);
    if (!current().isPersonal() && personalBook && !personalBook->initialized)
        co_await personalBook->pullAb(false);
    if (!scope.stale() && listFailure)
        showListFailure(*listFailure);
}

// A failed read of the book list shows like a failed read of the book, on the book shown
// (unless that one has a failure of its own to show).
void AbModel::showListFailure(const QString &failure)
{
    BaseAb &shown = current();
    if (shown.pullError.value().isEmpty())
        shown.pullError = translate(m_context, QStringLiteral("pull_ab_failed_tip")) +
                          QStringLiteral(": ") + translate(m_context, failure);
}

// A legacy book that is already there is kept with its peers; books of any other name are removed,
// since the two kinds of server are not mixed.
void AbModel::useLegacyBook()
{
    removeBooksExcept({kLegacyAbName});
    if (!book(kLegacyAbName))
        putBook(new LegacyAb(*this, this));
}

QList<AbProfile> AbModel::startProfiles() const
{
    QList<AbProfile> profiles;
    profiles.append(personalProfile(personalAbGuid.value_or(QString()),
                                    m_user ? m_user->userName.value() : QString()));
    return profiles;
}

// Books no longer listed go; listed ones take their refreshed profile; new ones are appended,
// and the views hear of them once (a list may hold thousands).
void AbModel::applyProfiles(const QList<AbProfile> &profiles)
{
    // Matches by name and changes as little as it can. With books P, X, Y and profiles P, Y, Z,
    // book X is removed, P and Y stay the same objects with their loaded peers and take the new
    // profile, and Z is created and appended.
    QSet<QString> names;
    for (const AbProfile &profile : profiles)
        names.insert(profile.name);
    removeBooksExcept(names);
    // The hash avoids a walk through the whole list for each profile, which book() would cost.
    QHash<QString, BaseAb *> known;
    for (BaseAb *book : std::as_const(m_books))
        known.insert(book->name(), book);
    bool added = false;
    for (const AbProfile &profile : profiles) {
        if (BaseAb *book = known.value(profile.name)) {
            book->setSharedProfile(profile);
            continue;
        }
        auto *book = new Ab(*this, profile, profile.guid == personalAbGuid, this);
        m_books.append(book);
        // Entered at once, so a second profile of the same name updates this new book instead of
        // adding a twin.
        known.insert(profile.name, book);
        added = true;
    }
    if (added)
        emit booksChanged();
}

// True for a legacy server (404); the personal guid otherwise. Any other failure throws, so
// that the books stay as they are.
QCoro::Task<bool> AbModel::getPersonalAbGuid(PullScope scope)
{
    const HttpResponse response =
        co_await abPost(m_context, QStringLiteral("/api/ab/personal"), std::nullopt,
                        QPointer<QObject>(this), scope.token);
    // This false is no answer about the server: pullList tests the scope before it looks at the
    // value.
    if (scope.stale())
        co_return false;
    // Cleared only when an answer for this pull has come. A request that throws keeps the old
    // guid, while a legacy server leaves none.
    personalAbGuid.reset();
    if (response.statusCode == 404) {
        debugPrint(QStringLiteral("HTTP 404, current api server is legacy mode"));
        co_return true;
    }
    co_return takePersonalGuid(response);
}

// A reply with a missing or empty guid counts as legacy, just as a 404 does. A reply that can't be
// decoded is logged and thrown on, which ends pullList before it touches the books.
bool AbModel::takePersonalGuid(const HttpResponse &response)
{
    try {
        const QJsonObject reply = decodeAccountReply(response);
        const std::optional<QString> guid = json::optText(reply, QStringLiteral("guid"));
        if (!guid || guid->isEmpty()) {
            debugPrint(QStringLiteral("get personal ab err: no guid, current api server is "
                                      "legacy mode"));
            return true;
        }
        personalAbGuid = *guid;
        return false;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("get personal ab err: ") + errorText(e));
        throw;
    }
}

// Failures are logged and not thrown, because the books can be pulled without the limit: pullList
// ignores the result and goes on. A reply without the field sets the limit to 0.
QCoro::Task<bool> AbModel::getAbSettings(PullScope scope)
{
    try {
        const HttpResponse response =
            co_await abPost(m_context, QStringLiteral("/api/ab/settings"), std::nullopt,
                            QPointer<QObject>(this), scope.token);
        if (scope.stale())
            co_return false;
        if (response.statusCode == 404) {
            debugPrint(QStringLiteral("HTTP 404, api server doesn't support shared address book"));
            co_return false;
        }
        const QJsonObject reply = decodeAccountReply(response);
        maxPeerOneAb = int(json::optInt(reply, QStringLiteral("max_peer_one_ab")).value_or(0));
        co_return true;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("get ab settings err: ") + errorText(e));
        co_return false;
    }
}

// Returns the error text, or nothing on success. The pages are collected apart and put into
// profiles only at the end, so a failure on a later page leaves the caller's list as it was. The
// list is a reference that is used after waits, so the caller must keep it alive until the task is
// done, as pullList does by awaiting it.
QCoro::Task<std::optional<QString>> AbModel::getSharedAbProfiles(QList<AbProfile> &profiles,
                                                                 PullScope scope)
{
    // The request closure works with this reference and the guarded owner instead of the model, so
    // it reads no member of the model between two pages.
    WindowContext &context = m_context;
    const QPointer<QObject> owner(this);
    try {
        // Named, not temporaries of the co_await: the closures hold texts.
        const std::function<QCoro::Task<HttpResponse>(int)> request = [&context, owner,
                                                                       scope](int page) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("current"), QString::number(page));
            query.addQueryItem(QStringLiteral("pageSize"), QString::number(kPageSize));
            return abPost(context, QStringLiteral("/api/ab/shared/profiles"), query, owner,
                          scope.token);
        };
        KeyedList<AbProfile> read;
        // The known profiles go in first, so the personal book is part of the result that replaces
        // the list.
        for (const AbProfile &known : std::as_const(profiles))
            read.merge(known.name, known);
        // Works in two steps: calling the outer function parses the item, and only calling the
        // function it returns changes the list.
        const ItemIntake intake = [&read](const QJsonObject &item) -> std::function<bool()> {
            return [&read, profile = AbProfile::fromJson(item)]() mutable {
                // A shared book cannot take a fixed book's name: it would stand in for the
                // personal book and receive its password hashes.
                if (profile.name == kPersonalAbName || profile.name == kLegacyAbName) {
                    debugPrint(QStringLiteral("skip a shared ab named like a fixed book: ") +
                               profile.guid);
                    return false;
                }
                // Copied beforehand, because within one call the move out of profile could happen
                // before its name is read.
                const QString name = profile.name;
                return read.merge(name, std::move(profile));
            };
        };
        co_await readPagedList(request, intake, kPageSize, kMaxPages);
        profiles = read.take();
        co_return std::nullopt;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("_getSharedAbProfiles err: ") + errorText(e));
        co_return errorText(e);
    }
}

// Tries the wanted name, then the personal book, then the legacy one; the empty name left at the
// end makes current() return the dummy. The name is set before the first wait, so the choice shows
// at once while the book is still loading.
QCoro::Task<> AbModel::setCurrentName(QString name)
{
    QPointer<AbModel> self(this);
    const QString old = currentName.value();
    const QString token = storedAccessToken(m_context);
    if (book(name))
        currentName = name;
    else if (book(kPersonalAbName))
        currentName = kPersonalAbName;
    else if (book(kLegacyAbName))
        currentName = kLegacyAbName;
    else
        currentName = QString();
    if (!current().initialized) {
        co_await current().pullAb(false);
        if (!self)
            co_return;
    }
    co_await refreshTab();
    // Signed out or in as someone else meanwhile: nothing of this choice is saved.
    if (!self || storedAccessToken(m_context) != token)
        co_return;
    // Choosing the same book again only refreshes the tab. A real change also saves the cache,
    // which holds the current book, and lets the next synchronisation offer all recent peers to
    // the new one.
    if (currentName.value() != old) {
        syncAllFromRecent = true;
        saveCache();
    }
}

// Only sets the name: nothing is read or saved, so the caller must see to the pull. A saved name
// that matches no book leaves the current choice alone.
void AbModel::trySetCurrentToLast()
{
    const QString last = localQueltOption(m_context, QStringLiteral("current-ab-name"));
    if (book(last))
        currentName = last;
}

// Drops all that belongs to the account that was signed in. The books and the name are cleared
// before the first wait, and a QCoro task runs at once up to that point, so a caller that merely
// starts it finds the list empty; deserializeCache depends on this order.
QCoro::Task<> AbModel::reset()
{
    debugPrint(QStringLiteral("reset ab model"));
    // A pull still waiting belongs to the account that went: it drops what it reads, and
    // the next account's pull starts at once.
    ++m_pullGeneration;
    m_pullToken = QString();
    pullInProgress = false;
    removeBooksExcept({});
    currentName = QString();
    // The remote-ID suggestions forget the books' peers too.
    callbackPeerUpdate();
    QPointer<AbModel> self(this);
    co_await m_context.bind().mainClearAb();
    if (self)
        allInitialized = false;
}

// Cache

QByteArray AbModel::serializeCache() const
{
    // Only personal books and the current one are stored; the others are left out and are read
    // from the server when they are chosen.
    const QString currentBook = current().name();
    QList<OrderedJsonObject> entries;
    for (BaseAb *book : m_books) {
        if (!book->isPersonal() && book->name() != currentBook)
            continue;
        // Null for a book that is not an Ab; such a book has no profile and is stored with an
        // empty guid.
        auto *shared = qobject_cast<Ab *>(book);
        QList<OrderedJsonObject> peers;
        for (const Peer &peer : std::as_const(book->peers))
            peers.append(peer.toCustomJson(book->isPersonal()));
        QJsonObject colors;
        for (auto it = book->tagColors.begin(); it != book->tagColors.end(); ++it)
            colors.insert(it.key(), it.value());
        OrderedJsonObject entry;
        // The colours are stored as JSON text inside the JSON, so {"office":5} becomes one string
        // value. deserializeCache expects a string there and parses it a second time, so change
        // both sides together.
        entry.insert(QStringLiteral("guid"), shared ? shared->profile.guid : QString())
            .insert(QStringLiteral("name"), book->name())
            .insert(QStringLiteral("tags"), QJsonArray::fromStringList(book->tags))
            .insertRaw(QStringLiteral("peers"), orderedJsonArray(peers))
            .insert(QStringLiteral("tag_colors"),
                    QString::fromUtf8(QJsonDocument(colors).toJson(QJsonDocument::Compact)));
        entries.append(entry);
    }
    OrderedJsonObject cache;
    // The token is stored with the books, so that loadCache can tell a cache of another account
    // from its own.
    cache
        .insert(QStringLiteral("access_token"),
                localOption(m_context, QStringLiteral("access_token")))
        .insertRaw(QStringLiteral("ab_entries"), orderedJsonArray(entries));
    return cache.toJson();
}

// The text is built before anything is started, so it shows the books as they are at the call,
// whatever changes while the core writes. The caller does not wait, and a failure is only logged.
void AbModel::saveCache()
{
    try {
        const QString text = QString::fromUtf8(serializeCache());
        // The closure captures nothing and takes its text as a parameter. Parameters are kept in
        // the coroutine's frame, while captures would go with this temporary closure before the
        // wait is over.
        startTask(
            [](WindowContext &context, QString json) -> QCoro::Task<> {
                try {
                    co_await context.bind().mainSaveAb(json);
                } catch (const std::exception &e) {
                    debugPrint(QStringLiteral("ab save:") + errorText(e));
                }
            }(m_context, text),
            QStringLiteral("ab save: "));
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("ab save:") + errorText(e));
    }
}

QCoro::Task<> AbModel::loadCache()
{
    ensureSyncTimer();
    if (cacheLoadStarted || currentAbLoading())
        co_return;
    // Set before the wait and not cleared here, even when no token is stored or the read fails, so
    // a second call does not load again.
    cacheLoadStarted = true;
    QPointer<AbModel> self(this);
    try {
        const QString token = storedAccessToken(m_context);
        if (token.isEmpty())
            co_return;
        const QString text = co_await m_context.bind().mainLoadAb();
        // A pull that runs meanwhile shows fresher books than the cache.
        if (!self || currentAbLoading() || pullInProgress)
            co_return;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw JsonTypeError(error.errorString());
        // A cache counts only for the token it was saved with; otherwise the books of one account
        // would show under another.
        if (doc.isNull() || !doc.isObject() ||
            doc.object().value(QStringLiteral("access_token")).toString() != token)
            co_return;
        deserializeCache(doc.object());
        // No server has been asked yet, so the mode is taken from the cache: a stored legacy book
        // means legacy mode. The next list pull sets it anew.
        legacyMode = book(kLegacyAbName) != nullptr;
        trySetCurrentToLast();
    } catch (const std::exception &e) {
        if (self)
            debugPrint(QStringLiteral("load ab cache: ") + errorText(e));
    }
}

// Replaces all books by the cached ones. reset is only started here, and it has emptied the list
// by the time its task first waits, so the restored books are not removed again. They are not
// marked as initialized here, so a pull still reads them.
void AbModel::deserializeCache(const QJsonObject &cache)
{
    startTask(
        [](QPointer<AbModel> model) -> QCoro::Task<> {
            if (model)
                co_await model->reset();
        }(this),
        QStringLiteral("ab reset: "));
    const QJsonValue entries = cache.value(QStringLiteral("ab_entries"));
    if (!entries.isArray())
        return;
    for (const QJsonValue &item : entries.toArray()) {
        if (!item.isObject())
            continue;
        const QJsonObject entry = item.toObject();
        const QJsonValue name = entry.value(QStringLiteral("name"));
        const QJsonValue guid = entry.value(QStringLiteral("guid"));
        BaseAb *restored = nullptr;
        if (name.toString() == kLegacyAbName) {
            restored = new LegacyAb(*this, this);
        } else {
            // A legacy entry needs only its name; any other needs a text for both name and guid
            // and is skipped without them.
            if (!name.isString() || !guid.isString())
                continue;
            // The cache holds no owner, info or rule, so the book starts with blanks and the read
            // rule until a pull brings its full profile.
            restored = new Ab(*this,
                              AbProfile{guid.toString(), name.toString(), QString(), QJsonValue(),
                                        ShareRule::read},
                              name.toString() == kPersonalAbName, this);
        }
        putBook(restored);
        const QJsonValue tags = entry.value(QStringLiteral("tags"));
        if (tags.isArray()) {
            // Tags and the keys of the colours below go through the same cutName, so a tag that
            // was cut still finds its colour.
            for (const QJsonValue &tag : tags.toArray())
                restored->tags.append(cutName(
                    tag.isString() ? tag.toString() : QString::fromUtf8(json::valueText(tag))));
        }
        const QJsonValue peers = entry.value(QStringLiteral("peers"));
        if (peers.isArray()) {
            for (const QJsonValue &peer : peers.toArray()) {
                // Unlike a bad entry, a bad peer ends the whole restore: loadCache logs the error,
                // and the books put in so far stay.
                if (!peer.isObject())
                    throw JsonTypeError(QStringLiteral("a cached peer is not an object"));
                restored->peers.append(Peer::fromJson(peer.toObject()));
            }
        }
        const QJsonValue colors = entry.value(QStringLiteral("tag_colors"));
        if (colors.isString()) {
            const QJsonObject object = QJsonDocument::fromJson(colors.toString().toUtf8()).object();
            for (auto it = object.begin(); it != object.end(); ++it)
                restored->tagColors.insert(cutName(it.key()),
                                           json::toInt(it.value(), QStringLiteral("tag_colors")));
        }
        restored->notifyPeers();
    }
    if (!entries.toArray().isEmpty())
        callbackPeerUpdate();
}

// Synchronisation with recent sessions

QCoro::Task<> AbModel::setShouldAsync(bool value)
{
    QPointer<AbModel> self(this);
    // Off: "N" in a custom-client build, else the option is cleared.
    const QString stored = value ? QStringLiteral("Y") : defaultOptionNo(m_context);
    co_await m_context.bind().mainSetLocalOption(QStringLiteral("sync-ab-with-recent-sessions"),
                                                 stored);
    if (!self)
        co_return;
    // Starts over after either choice: the next synchronisation considers all recent peers, and
    // with the counter at 0 the very next tick is one that synchronises.
    syncAllFromRecent = true;
    timerCounter = 0;
}

// One tick in six does the work: counter values 0, 6 and 12 pass, those between return. The other
// ticks only count.
void AbModel::onSyncTimerTick()
{
    const int taken = timerCounter++;
    if (taken % 6 != 0)
        return;
    // Nothing is started unless a signed-in user has a current book that was read and may be
    // written.
    if (m_user && m_user->isLogin() && allInitialized && current().initialized &&
        current().isWritable())
        startTask(
            [](QPointer<AbModel> model) -> QCoro::Task<> {
                if (model)
                    co_await model->syncFromRecent();
            }(this),
            QStringLiteral("Failed to sync the address book from the recent peers: "));
}

QCoro::Task<> AbModel::syncFromRecent()
{
    // Keeps a slow synchronisation and a later tick from running side by side. Errors are caught
    // before the end, so the lock is released on that path too.
    if (syncFromRecentLock)
        co_return;
    QPointer<AbModel> self(this);
    syncFromRecentLock = true;
    try {
        if (shouldSyncAb(m_context)) {
            const QList<Peer> recent = co_await getRecentPeers();
            if (self && !recent.isEmpty()) {
                debugPrint(QStringLiteral("sync from recent, len: %1").arg(recent.size()));
                // Looked up only after the wait and tested again, because the user may have
                // switched to a book that is unread or can't be written.
                BaseAb &book = current();
                if (book.isWritable() && book.initialized)
                    co_await book.syncFromRecent(recent);
            }
        }
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("_syncFromRecentWithoutLock: ") + errorText(e));
    }
    if (self)
        syncFromRecentLock = false;
}

// Works in two modes. With syncAllFromRecent set, an empty filter is sent; otherwise the filter
// lists the ids of newly stored peers. No new ids must end the call early, since sending the empty
// filter would be the same request as for a full synchronisation. Failures are logged and give an
// empty list.
QCoro::Task<QList<Peer>> AbModel::getRecentPeers()
{
    QPointer<AbModel> self(this);
    try {
        QJsonArray filter;
        if (syncAllFromRecent) {
            // Cleared before the request, so that a change which sets it again during the wait is
            // not lost for the next round.
            syncAllFromRecent = false;
        } else {
            const QString text = co_await m_context.bind().mainGetNewStoredPeers();
            if (!self || text.isEmpty())
                co_return {};
            const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
            if (!doc.isArray())
                throw JsonTypeError(QStringLiteral("the new stored peers are not a list"));
            for (const QJsonValue &id : doc.array())
                filter.append(id.isString() ? id.toString()
                                            : QString::fromUtf8(json::valueText(id)));
            if (filter.isEmpty())
                co_return {};
        }
        const QString answer = co_await m_context.bind().mainLoadRecentPeersForAb(
            QString::fromUtf8(QJsonDocument(filter).toJson(QJsonDocument::Compact)));
        if (!self || answer.isEmpty())
            co_return {};
        const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
        if (!doc.isArray())
            throw JsonTypeError(QStringLiteral("the recent peers are not a list"));
        QList<Peer> peers;
        for (const QJsonValue &item : doc.array()) {
            if (item.isObject())
                peers.append(Peer::fromJson(item.toObject()));
        }
        co_return peers;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("getRecentPeers: ") + errorText(e));
        co_return {};
    }
}

// Changes

QCoro::Task<> AbModel::pullNonLegacyAfterChange(std::optional<QString> name)
{
    // No name means the current book. Legacy books are not read again after a change, and the
    // dummy has nothing behind it to read.
    BaseAb *target = name ? book(*name) : &current();
    if (!target || target->name() == kLegacyAbName || target == m_dummy)
        co_return;
    co_await target->pullAb(true);
}

QCoro::Task<std::optional<QString>>
AbModel::addIdToCurrent(QString id, QString alias, QString password, QStringList tags, QString note)
{
    // Refused here, before any request. The returned text is the error to show; an empty optional
    // means there was none.
    if (current().findPeer(id))
        co_return id + QStringLiteral(" already exists in address book ") + currentName.value();
    QJsonObject peer;
    peer.insert(QStringLiteral("id"), id);
    peer.insert(QStringLiteral("alias"), alias);
    peer.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
    // Password and note are left out when empty, while alias and tags are set even then.
    if (!password.isEmpty())
        peer.insert(QStringLiteral("password"), password);
    if (!note.isEmpty())
        peer.insert(QStringLiteral("note"), note);
    QPointer<AbModel> self(this);
    QList<QJsonObject> list;
    list.append(peer);
    const std::optional<QString> result = co_await addPeersTo(list, currentName.value());
    if (self)
        syncAllFromRecent = true;
    co_return result;
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(QList<QJsonObject> peers, QString name)
{
    QPointer<BaseAb> target = book(name);
    if (!target)
        co_return QStringLiteral("no such addressbook: ") + name;
    // The list was taken by value, so this edits the coroutine's own copy. It must come before
    // addPeers, which gets the objects as they are now.
    for (QJsonObject &peer : peers)
        target->removeNonExistentTags(peer);
    QPointer<AbModel> self(this);
    const std::optional<QString> result = co_await target->addPeers(peers);
    if (!self)
        co_return result;
    co_await pullNonLegacyAfterChange(name);
    if (!self)
        co_return result;
    // The target may have been replaced or may no longer be the shown book after the waits; only
    // the shown book's list needs a reload.
    if (target && target == &current())
        co_await refreshTab();
    if (!self)
        co_return result;
    syncAllFromRecent = true;
    saveCache();
    co_return result;
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids)
{
    QPointer<AbModel> self(this);
    // Held through a guarded pointer because several waits follow: the notification goes to the
    // book that lost the peers, if it still exists, and not to whichever is current by then.
    QPointer<BaseAb> book = &current();
    const bool result = co_await book->deletePeers(ids);
    if (!self)
        co_return result;
    co_await pullNonLegacyAfterChange();
    if (!self)
        co_return result;
    if (book)
        book->notifyPeers();
    co_await refreshTab();
    if (!self)
        co_return result;
    saveCache();
    if (legacyMode.value() && book && book->isPersonal())
        startReaddedCheck(ids);
    callbackPeerUpdate();
    co_return result;
}

// Started apart from deletePeers, so the deletion returns its result without sitting through the
// delay. Only legacy mode with a personal book asks for this check.
void AbModel::startReaddedCheck(const QStringList &ids)
{
    startTask(
        [](QPointer<AbModel> model, QStringList deleted) -> QCoro::Task<> {
            if (model)
                co_await model->checkReadded(deleted);
        }(this, ids),
        QStringLiteral("ab readded check: "));
}

// A deleted peer that is still among the recent sessions comes back with the next
// synchronisation: say so, 2 s after the deletion.
QCoro::Task<> AbModel::checkReadded(QStringList ids)
{
    QPointer<AbModel> self(this);
    co_await QCoro::sleepFor(kReaddedCheckDelay);
    if (!self || !shouldSyncAb(m_context))
        co_return;
    // Stops at the first id that still exists: one toast is enough, however many of the deleted
    // peers are still known.
    for (const QString &id : std::as_const(ids)) {
        const bool exists = co_await m_context.bind().mainPeerExists(id);
        if (!self)
            co_return;
        if (exists) {
            windowToasts(m_context.registry())
                .showColoredTextToast(
                    translate(m_context, QStringLiteral("synced_peer_readded_tip")),
                    kReaddedTipColor);
            syncAllFromRecent = true;
            emit syncedPeerReadded(id);
            co_return;
        }
    }
}

// The common path for edits to the current book: change it, pull it again unless it is a legacy
// one, then tell the views and save as the flags say. The result is only passed through, so these
// steps follow a false result too. The function is taken by value, which keeps its captured ids
// and texts alive in the coroutine's frame while the request waits.
QCoro::Task<bool> AbModel::changeCurrent(std::function<QCoro::Task<bool>(BaseAb &)> change,
                                         bool notifyViews, bool save)
{
    QPointer<AbModel> self(this);
    QPointer<BaseAb> book = &current();
    const bool result = co_await change(*book);
    if (!self)
        co_return result;
    co_await pullNonLegacyAfterChange();
    if (!self)
        co_return result;
    if (notifyViews && book)
        book->notifyPeers();
    if (save)
        saveCache();
    co_return result;
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags)
{
    // This is no coroutine itself, so its parameters end when it returns; the closure therefore
    // captures copies. The same holds for the other edits that return changeCurrent's task.
    return changeCurrent([ids, tags](BaseAb &book) { return book.changeTagForPeers(ids, tags); },
                         true, true);
}

QCoro::Task<bool> AbModel::changeAlias(QString id, QString alias)
{
    return changeCurrent([id, alias](BaseAb &book) { return book.changeAlias(id, alias); }, true,
                         true);
}

// Notes are not cached.
QCoro::Task<bool> AbModel::changeNote(QString id, QString note)
{
    return changeCurrent([id, note](BaseAb &book) { return book.changeNote(id, note); }, true,
                         false);
}

// Acts on the named book, which need not be the current one; an unknown name gives false. The book
// is pulled again whatever the result, so that it shows what the server holds.
QCoro::Task<bool> AbModel::changeSharedPassword(QString name, QString id, QString password)
{
    QPointer<BaseAb> target = book(name);
    if (!target)
        co_return false;
    QPointer<AbModel> self(this);
    const bool result = co_await target->changeSharedPassword(id, password);
    if (self && target)
        co_await target->pullAb(true);
    co_return result;
}

// The personal book comes first and the legacy book is used only when there is none. With neither
// the result is false. Only the personal book is pulled again.
QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash)
{
    QPointer<AbModel> self(this);
    bool result = false;
    if (QPointer<BaseAb> personal = book(kPersonalAbName)) {
        result = co_await personal->changePersonalHashPassword(id, hash);
        if (self && personal)
            co_await personal->pullAb(true);
    } else if (QPointer<BaseAb> legacy = book(kLegacyAbName)) {
        result = co_await legacy->changePersonalHashPassword(id, hash);
    }
    if (self)
        saveCache();
    co_return result;
}

QCoro::Task<bool> AbModel::addTags(QStringList &tags)
{
    // Also changes the caller's list. The untagged entry is built in and must not become a stored
    // tag. The reference is used only before returning; the closure takes a copy.
    tags.removeAll(kUntagged);
    // The views are told: the book's tags, fetched again after the change, show at once.
    return changeCurrent([tags](BaseAb &book) { return book.addTags(tags, {}); }, true, true);
}

QCoro::Task<bool> AbModel::renameTag(QString oldTag, QString newTag)
{
    QPointer<AbModel> self(this);
    const std::function<QCoro::Task<bool>(BaseAb &)> change = [oldTag, newTag](BaseAb &book) {
        return book.renameTag(oldTag, newTag);
    };
    const bool result = co_await changeCurrent(change, false, false);
    if (!self)
        co_return result;
    // The selection holds tag names as plain text, so a rename has to be repeated there; otherwise
    // it would still carry the old name.
    QStringList selected = current().selectedTags.value();
    for (QString &tag : selected) {
        if (tag == oldTag)
            tag = newTag;
    }
    current().selectedTags = selected;
    saveCache();
    co_return result;
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, qint64 color)
{
    return changeCurrent([tag, color](BaseAb &book) { return book.setTagColor(tag, color); }, false,
                         true);
}

QCoro::Task<bool> AbModel::deleteTag(QString tag)
{
    return changeCurrent([tag](BaseAb &book) { return book.deleteTag(tag); }, false, true);
}

// Readers

void AbModel::unsetSelectedTags()
{
    current().selectedTags = QStringList();
}

// The untagged entry has a fixed colour, a tag with a stored colour uses that one, and any other
// gets a colour derived from its text and the colours already in use.
qint64 AbModel::getCurrentAbTagColor(const QString &tag) const
{
    if (tag == kUntagged)
        return kUntaggedColor;
    const BaseAb &book = current();
    // The step through quint32 makes the result non-negative: a stored -16776961 comes back as
    // 4278190335, which is 0xFF0000FF.
    if (book.tagColors.contains(tag))
        return qint64(quint32(book.tagColors.value(tag)));
    return qint64(quint32(str2color2(tag, book.usedTagColors()).rgba()));
}

// Gives a password only for a shared book whose profile info is an object with a non-empty text
// under password. A personal book, a book of another type and an empty password all give nothing.
std::optional<QString> AbModel::getdefaultSharedPassword() const
{
    const auto *shared = qobject_cast<const Ab *>(&current());
    if (!shared || shared->isPersonal())
        return std::nullopt;
    const QJsonValue info = shared->profile.info;
    if (!info.isObject())
        return std::nullopt;
    const QJsonValue password = info.toObject().value(QStringLiteral("password"));
    if (password.isString() && !password.toString().isEmpty())
        return password.toString();
    return std::nullopt;
}

// Returns a copy, because the pointer from findPeer leads into the book and must not be kept past
// the next change of its peers.
std::optional<Peer> AbModel::find(const QString &id) const
{
    if (const Peer *peer = current().findPeer(id))
        return *peer;
    return std::nullopt;
}

QString AbModel::getPeerNote(const QString &id) const
{
    const Peer *peer = current().findPeer(id);
    return peer ? peer->note : QString();
}

QStringList AbModel::getPeerTags(const QString &id) const
{
    const Peer *peer = current().findPeer(id);
    return peer ? peer->tags : QStringList();
}

bool AbModel::idContainByCurrent(const QString &id) const
{
    return current().findPeer(id) != nullptr;
}

// Looks through all books, unlike the lookups above, which ask only the current one. A book whose
// peers were not read yet gives no match.
QStringList AbModel::idExistIn(const QString &id) const
{
    QStringList names;
    for (BaseAb *book : m_books) {
        if (book->findPeer(id))
            names.append(book->name());
    }
    return names;
}

// The books are joined without removing duplicates: a peer that is in the personal book and in one
// shared book appears twice.
QList<Peer> AbModel::allPeers() const
{
    QList<Peer> all;
    for (BaseAb *book : m_books) {
        for (const Peer &peer : std::as_const(book->peers))
            all.append(Peer::copy(peer));
    }
    return all;
}

} // namespace kv
