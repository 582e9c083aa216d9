/*
 * Reads and changes address books over the account server's HTTP API, with two kinds of book
 * behind one base class. A pull enters at BaseAb::pullAb, which pins the access token and hands
 * over to the kind's pullAbImpl. LegacyAb holds its book as one document: a change edits the lists
 * in memory, then pushAb sends the whole book. Ab sends small requests per peer or tag and leaves
 * its lists to the next pull, apart from the sync with recent sessions. Since a book can be
 * deleted during a wait, coroutines keep a QPointer to it and test that before touching members
 * again.
 */
#include "models/accounts/address_books.h"

#include "generated_bridge.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/window/native_model.h"
#include "models/window/tag_colors.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_toasts.h"
#include "utils/access_token.h"
#include "utils/debug_log.h"
#include "utils/gzip.h"
#include "utils/http_service.h"
#include "utils/json_fields.h"
#include "utils/keyed_list.h"
#include "utils/outside_text.h"
#include "utils/start_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace kv {

namespace {

// Ends a pull or push with a message for the user: the coroutines below catch std::exception and
// turn its text into pullError or pushError.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

HttpHeaders jsonAccountHeaders(HttpHeaders headers)
{
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return headers;
}

HttpHeaders abHeaders(WindowContext &context)
{
    return jsonAccountHeaders(getHttpHeaders(context));
}

// The reply of a request sent with token is the account's only while that token is stored.
void checkSameAccount(WindowContext &context, const QString &token)
{
    // A sign-out or a change of user during a wait changes the stored token. Throwing here keeps
    // one account's reply from being written into another account's book.
    if (storedAccessToken(context) != token)
        throw HttpError(QStringLiteral("The account changed during the request"));
}

// The API server followed by path; with a query, any query of the server address is dropped.
QCoro::Task<QUrl> apiUrl(WindowContext &context, QString path,
                         std::optional<QUrlQuery> query = std::nullopt)
{
    const QString api = co_await context.bind().mainGetApiServer();
    QUrl url(api + path);
    // An empty QUrlQuery is still a query here: it clears whatever the server address carried,
    // whereas std::nullopt leaves the address as it is.
    if (query)
        url.setQuery(*query);
    co_return url;
}

// The first peer of the list with this id, or null.
template <typename List> auto findIn(List &peers, const QString &id) -> decltype(&peers.first())
{
    // The pointer returned points into the list itself, so it holds only until the list is next
    // appended to, trimmed or replaced. A const list yields a pointer to const.
    for (auto &peer : peers) {
        if (peer.id == id)
            return &peer;
    }
    return nullptr;
}

} // namespace

// Sends a POST without a body for a book that may vanish meanwhile. The owner and the token are
// both tested twice: before sending, so that no request leaves for a book or account that is gone,
// and after the reply, so that a late answer is dropped by a throw.
QCoro::Task<HttpResponse> abPost(WindowContext &context, QString path,
                                 std::optional<QUrlQuery> query, QPointer<QObject> owner,
                                 QString token)
{
    const QUrl url = co_await apiUrl(context, path, std::move(query));
    if (!owner)
        throw HttpError(QStringLiteral("The address book went"));
    checkSameAccount(context, token);
    // The headers are built from the caller's token, not from the stored one, so the pages of one
    // pull go out under the same account.
    const HttpResponse response =
        co_await post(context, url, jsonAccountHeaders(getHttpHeaders(token)));
    if (!owner)
        throw HttpError(QStringLiteral("The address book went"));
    checkSameAccount(context, token);
    co_return response;
}

namespace {

qint64 argb(const QColor &color)
{
    // The unsigned step keeps the value positive. Opaque 0xFF0071FF becomes 4278219263; through a
    // signed int it would be -16748033 and would no longer match the form written to the server.
    return qint64(quint32(color.rgba()));
}

// A tag's new colour among those in use, which then counts among them.
qint64 takeTagColor(const QString &tag, QSet<QRgb> &used)
{
    const qint64 color = argb(str2color2(tag, used));
    used.insert(QRgb(quint32(color)));
    return color;
}

// Decodes the colours, which travel as JSON text inside a string. Text that is not an object
// throws, so the document it belongs to is refused as a whole.
QMap<QString, qint64> readTagColors(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        throw JsonTypeError(QStringLiteral("\"tag_colors\" is not an object"));
    QMap<QString, qint64> colors;
    const QJsonObject object = doc.object();
    // The keys go through the same cutName as the tags in readDocument; otherwise a shortened tag
    // would no longer find its colour.
    for (auto it = object.begin(); it != object.end(); ++it)
        colors.insert(cutName(it.key()), json::toInt(it.value(), QStringLiteral("tag_colors")));
    return colors;
}

// Writes the text that readTagColors reads back.
QByteArray tagColorsText(const QMap<QString, qint64> &colors)
{
    QJsonObject object;
    for (auto it = colors.begin(); it != colors.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// BaseAb

BaseAb::BaseAb(AbRegistry &registry, QObject *parent) : QObject(parent), m_registry(registry) {}

// Runs one pull at a time: a call during a running pull returns at once, without waiting for that
// one. A quiet pull neither shows the loading state nor clears an earlier error. Errors end here
// in the log, so the caller learns the outcome from initialized and pullError.
QCoro::Task<> BaseAb::pullAb(bool quiet)
{
    if (pulling)
        co_return;
    QPointer<BaseAb> self(this);
    pulling = true;
    if (!quiet) {
        abLoading = true;
        pullError = QString();
    }
    // Stays false while the pull runs and after one that failed; pullAbImpl's result decides
    // whether it turns true.
    initialized = false;
    // Fixed once for the whole pull. The requests below use this copy and compare it with the
    // stored token, which is how a change of account in the middle is noticed.
    pullToken = storedAccessToken(m_registry.context());
    debugPrint(QStringLiteral("pull ab \"%1\"").arg(name()));
    try {
        const bool done = co_await pullAbImpl(quiet);
        if (self)
            initialized = done;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error occurred while pulling address book: ") + errorText(e));
    }
    // Tested outside the try block, since both a normal return and an exception can arrive after
    // the book was deleted.
    if (!self)
        co_return;
    abLoading = false;
    pulling = false;
}

bool BaseAb::isPersonal() const
{
    const QString n = name();
    return n == kPersonalAbName || n == kLegacyAbName;
}

// Filters a peer's tags down to those this book has. With only "b" known, ["a","b"] becomes ["b"];
// with none known, an empty array remains. A "tags" value that is not an array is removed
// altogether, because take() has already pulled it out.
void BaseAb::removeNonExistentTags(QJsonObject &peer) const
{
    const QJsonValue value = peer.take(QStringLiteral("tags"));
    if (!value.isArray())
        return;
    QJsonArray kept;
    for (const QJsonValue &tag : value.toArray()) {
        if (tag.isString() && tagContainBy(tag.toString()))
            kept.append(tag);
    }
    peer.insert(QStringLiteral("tags"), kept);
}

const Peer *BaseAb::findPeer(const QString &id) const
{
    return findIn(peers, id);
}

Peer *BaseAb::findPeer(const QString &id)
{
    return findIn(peers, id);
}

// Returns the colours in use, recomputed only when tagColors changed. m_colorsSeen is an
// implicitly shared copy of the map: while it shares data with tagColors nothing was written, and
// a write makes tagColors detach, which isSharedWith then reveals. Code that changes tagColors
// therefore has no cache to reset.
const QSet<QRgb> &BaseAb::usedTagColors() const
{
    if (!m_colorsSeen || !m_colorsSeen->isSharedWith(tagColors)) {
        m_usedColors.clear();
        for (const qint64 color : tagColors)
            m_usedColors.insert(QRgb(quint32(color)));
        m_colorsSeen = tagColors;
    }
    return m_usedColors;
}

// Gives a colour to the tags that lack one and leaves existing colours alone. The set is copied
// because the loop writes to tagColors, which makes the cached set out of date, and because
// colours handed out here must count for the next tag.
void BaseAb::fillMissingTagColors()
{
    // One pass with the colours in use kept as a set: a book may hold thousands of tags.
    QSet<QRgb> used = usedTagColors();
    for (const QString &tag : std::as_const(tags)) {
        if (!tagColors.contains(tag))
            tagColors.insert(tag, takeTagColor(tag, used));
    }
}

// Sets the error text the views show. A quiet pull stores nothing, so an error from an earlier
// pull stays as it was.
void BaseAb::reportPullFailure(const QString &failure, bool quiet)
{
    WindowContext &context = m_registry.context();
    if (!quiet)
        pullError = translate(context, QStringLiteral("pull_ab_failed_tip")) +
                    QStringLiteral(": ") + translate(context, failure);
}

// Signs the user out when the server refused the token. It relies on reportPullFailure having run
// first: with an empty pullError, as after a quiet pull with no earlier error, a 401 has no effect
// here.
void BaseAb::resetUserOn401(int status)
{
    if (!pullError.value().isEmpty() && status == 401) {
        // Started as a task of its own, so the pull does not wait for the sign-out. The user is
        // passed as an argument because a coroutine copies its parameters into its frame, while
        // captures would die with the temporary lambda; the QPointer covers an account model
        // deleted before the task runs.
        if (UserModel *user = m_registry.userModel())
            startTask(
                [](QPointer<UserModel> u) -> QCoro::Task<> {
                    if (u)
                        co_await u->reset(true);
                }(user),
                QStringLiteral("Failed to sign out after the address book was refused: "));
    }
}

void BaseAb::showErrorToast(const QString &text)
{
    windowToasts(m_registry.context().registry()).showRedTextToast(text);
}

// LegacyAb

namespace {

// A legacy book's reply as read off the window's thread.
struct LegacyReply {
    bool none = false;    // "null": the server keeps no book
    bool hasData = false; // a book came (else nothing changes)
    // Left empty when the server sends no whole number; the book then keeps the limit it had.
    std::optional<int> licensedDevices;
    LegacyAb::Document document;
};

// Inflates (when compressed) and decodes the reply of "/api/ab" and the book it carries;
// throws as the pull reports.
LegacyReply readLegacyReply(QByteArray body, bool compressed, int status)
{
    // kMaxInflated bounds the output, so a small compressed body cannot grow without limit in
    // memory. Exceeding it or damaged data fails the pull.
    if (compressed) {
        std::optional<QByteArray> inflated = gzipInflate(body, LegacyAb::kMaxInflated);
        if (!inflated)
            fail(QStringLiteral("The compressed address book cannot be read"));
        body = std::move(*inflated);
    }
    LegacyReply read;
    // The order of the tests matters: "null" means an emptied book, while an empty body or a reply
    // without "data" leaves both flags false and so changes nothing.
    if (body.toLower() == "null") {
        read.none = true;
        return read;
    }
    if (body.isEmpty())
        return read;
    const QJsonObject reply = jsonDecodeRespMap(body, status);
    if (reply.contains(QStringLiteral("error")))
        fail(errorValueText(reply.value(QStringLiteral("error"))));
    if (!reply.contains(QStringLiteral("data")))
        return read;
    const QJsonValue licensed = reply.value(QStringLiteral("licensed_devices"));
    // Accepts whole numbers only. For 2.5, toInteger() falls back to 0, the comparison 2.5 == 0
    // fails and the value is ignored.
    if (licensed.isDouble() && licensed.toDouble() == double(licensed.toInteger()))
        read.licensedDevices = int(licensed.toInteger());
    const QJsonValue data = reply.value(QStringLiteral("data"));
    if (!data.isString())
        throw JsonTypeError(QStringLiteral("\"data\" is not a text"));
    QJsonParseError error;
    // The book is JSON text inside a JSON string, hence the second parse.
    const QJsonDocument doc = QJsonDocument::fromJson(data.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        fail(error.errorString());
    if (doc.isObject())
        read.document = LegacyAb::readDocument(doc.object());
    else if (!doc.isNull())
        throw JsonTypeError(QStringLiteral("the address book is not an object"));
    read.hasData = true;
    return read;
}

} // namespace

// Fetches the whole book, decodes it on a worker thread and applies it back on the window's
// thread. True means that a book was applied; "null", an empty body and a reply without data give
// false without an error.
QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet)
{
    QPointer<LegacyAb> self(this);
    WindowContext &context = m_registry.context();
    int status = 0;
    bool result = false;
    try {
        const QUrl url = co_await apiUrl(context, QStringLiteral("/api/ab"));
        if (!self)
            co_return false;
        const bool relayed = co_await context.bind().mainGetProxyStatus();
        if (!self)
            co_return false;
        HttpHeaders headers = jsonAccountHeaders(getHttpHeaders(pullToken));
        // Set by hand, the header keeps the client from inflating: the body is inflated here,
        // with a bound. The core's relay passes text only, so it is not asked for there.
        if (!relayed)
            headers.append(
                qMakePair(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip")));
        HttpResponse response = co_await get(context, url, headers);
        if (!self)
            co_return false;
        // Comes before the status is kept: if the account changed, status remains 0 and a 401
        // meant for the old account cannot sign out the new one.
        checkSameAccount(context, pullToken);
        status = response.statusCode;
        const bool compressed =
            response.headers.value(QStringLiteral("content-encoding")).toLower() == u"gzip";
        // Inflated and decoded aside: a big book leaves the window responsive. A failure
        // keeps the book as it was.
        struct Outcome {
            LegacyReply reply;
            // Carried across by hand: QtConcurrent would replace an exception that is not a
            // QException by QUnhandledException, and the message for the user would be lost.
            std::exception_ptr failure;
        };
        // Captures values only, not the book, since the worker may still run after the book was
        // deleted.
        const auto read = [body = std::move(response.body), compressed, status] {
            Outcome out;
            try {
                out.reply = readLegacyReply(body, compressed, status);
            } catch (...) {
                out.failure = std::current_exception();
            }
            return out;
        };
        Outcome outcome = co_await QtConcurrent::run(read);
        if (!self)
            co_return false;
        // Rethrown inside the try block, so a decoding error takes the same path as a network
        // error and the lists stay untouched.
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
        if (outcome.reply.none) {
            tags.clear();
            tagColors.clear();
            peers.clear();
            emit peersChanged();
        } else if (outcome.reply.hasData) {
            // Must precede apply(), which cuts the peers to this limit.
            if (outcome.reply.licensedDevices)
                licensedDevices = *outcome.reply.licensedDevices;
            apply(std::move(outcome.reply.document));
            result = true;
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return false;
        reportPullFailure(errorText(e), quiet);
        result = false;
    }
    if (!self)
        co_return false;
    resetUserOn401(status);
    co_return result;
}

// Builds a Document without touching a book, which lets the pull run it on a worker thread and
// lets a bad document throw before anything was replaced.
LegacyAb::Document LegacyAb::readDocument(const QJsonObject &document)
{
    // Like the lists of the other books, each list is cut at kMaxListItems and merged in one
    // pass: a tag given again is dropped, a peer of a known id replaces the earlier one in its
    // place.
    Document read;
    const QJsonValue docTags = document.value(QStringLiteral("tags"));
    if (docTags.isArray()) {
        const QJsonArray list = docTags.toArray();
        // The limit counts items as they came, before duplicates are dropped.
        const qsizetype taken = std::min(list.size(), kMaxListItems);
        for (qsizetype i = 0; i < taken; ++i) {
            const QJsonValue tag = list.at(i);
            read.tags.append(
                cutName(tag.isString() ? tag.toString() : QString::fromUtf8(json::valueText(tag))));
        }
        // Done after the names were shortened, so that two long tags which become equal by the cut
        // end up as one.
        read.tags.removeDuplicates();
        if (list.size() > taken)
            debugPrint(QStringLiteral("the tags of the address book were cut at %1").arg(taken));
    }
    const QJsonValue docPeers = document.value(QStringLiteral("peers"));
    if (docPeers.isArray()) {
        const QJsonArray list = docPeers.toArray();
        const qsizetype taken = std::min(list.size(), kMaxListItems);
        KeyedList<Peer> merged;
        for (qsizetype i = 0; i < taken; ++i) {
            const QJsonValue item = list.at(i);
            // One malformed peer refuses the whole document instead of being skipped; a later push
            // would otherwise send the book back without it.
            if (!item.isObject())
                throw JsonTypeError(QStringLiteral("a peer of the address book is not an object"));
            Peer peer = Peer::fromJson(item.toObject());
            // Copied first, because the peer that owns the id is moved from in the next call.
            const QString id = peer.id;
            merged.merge(id, std::move(peer));
        }
        read.peers = merged.take();
        if (list.size() > taken)
            debugPrint(QStringLiteral("the peers of the address book were cut at %1").arg(taken));
    }
    const QJsonValue colors = document.value(QStringLiteral("tag_colors"));
    if (colors.isString())
        read.tagColors = readTagColors(colors.toString());
    return read;
}

// The two steps give all or nothing: if reading throws, apply() never runs and the book keeps its
// content.
void LegacyAb::deserialize(const QJsonObject &document)
{
    apply(readDocument(document));
}

// Replaces the book's content with a decoded document and tells the views. Colours missing from
// the document are filled in last, so that they are chosen with the given ones already counted as
// in use.
void LegacyAb::apply(Document document)
{
    // The online state is held in memory and has to outlive the swap of the list, so the ids that
    // were online are noted first and marked again below. A peer new to the book starts as
    // offline.
    QSet<QString> online;
    for (const Peer &peer : std::as_const(peers)) {
        if (peer.online)
            online.insert(peer.id);
    }
    tags = std::move(document.tags);
    peers = std::move(document.peers);
    tagColors.clear();
    // With licensedDevices at 5 and 8 peers received, the first 5 stay.
    if (isFull())
        peers.resize(licensedDevices);
    for (Peer &peer : peers)
        peer.online = online.contains(peer.id);
    if (document.tagColors)
        tagColors = std::move(*document.tagColors);
    fillMissingTagColors();
    emit peersChanged();
}

// Produces the document readDocument reads: peers as objects, colours as JSON text in a string. It
// fills in missing colours first, so it can change the book and is not const.
QByteArray LegacyAb::serialize()
{
    fillMissingTagColors();
    QList<OrderedJsonObject> list;
    for (const Peer &peer : std::as_const(peers))
        list.append(peer.toCustomJson(true));
    OrderedJsonObject document;
    document.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags))
        .insertRaw(QStringLiteral("peers"), orderedJsonArray(list))
        .insert(QStringLiteral("tag_colors"), QString::fromUtf8(tagColorsText(tagColors)));
    return document.toJson();
}

// Sends the whole book, replacing what the server holds. Without a signed-in user it returns false
// silently. A failure sets pushError and returns false; the edit made before the call stays in
// memory.
QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc)
{
    debugPrint(QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2")
                   .arg(toastIfFail ? u"true" : u"false", toastIfSucc ? u"true" : u"false"));
    UserModel *user = m_registry.userModel();
    if (!user || !user->isLogin())
        co_return false;
    QPointer<LegacyAb> self(this);
    WindowContext &context = m_registry.context();
    pushError = QString();
    // Emitted before the request, so the views show the local change without waiting for the
    // server.
    emit peersChanged();
    bool ok = false;
    try {
        OrderedJsonObject wrapper;
        // Serialized before the first wait: changes made while the request is under way are not
        // part of this push and need their own.
        wrapper.insert(QStringLiteral("data"), QString::fromUtf8(serialize()));
        const QString body = QString::fromUtf8(wrapper.toJson());
        const QUrl url = co_await apiUrl(context, QStringLiteral("/api/ab"));
        if (!self)
            co_return false;
        const bool relayed = co_await context.bind().mainGetProxyStatus();
        if (!self)
            co_return false;
        HttpHeaders headers = abHeaders(context);
        HttpResponse response;
        // The core's relay passes text bodies only: relayed, the push goes uncompressed.
        if (licensedDevices > 0 && body.size() > kCompressAbove && !relayed) {
            headers.append(
                qMakePair(QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")));
            response = co_await sendBytes(context, url, HttpMethod::post, headers,
                                          gzipCompress(body.toUtf8()));
        } else {
            response = co_await post(context, url, headers, body);
        }
        if (!self)
            co_return false;
        const QString text = decodeHttpResponse(response);
        // An empty or "null" body counts as success only together with status 200. Any other reply
        // is decoded as an object, and an "error" text in it is preferred over the bare status, so
        // the user sees the server's reason rather than "HTTP 500".
        if (response.statusCode == 200 && (text.isEmpty() || text.toLower() == u"null")) {
            ok = true;
        } else {
            const QJsonObject reply = jsonDecodeRespMap(text, response.statusCode);
            if (reply.contains(QStringLiteral("error")))
                fail(errorValueText(reply.value(QStringLiteral("error"))));
            if (response.statusCode != 200)
                fail(QStringLiteral("HTTP %1").arg(response.statusCode));
            ok = true;
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return false;
        pushError = translate(context, QStringLiteral("push_ab_failed_tip")) +
                    QStringLiteral(": ") + translate(context, errorText(e));
    }
    if (!ok && toastIfFail)
        showErrorToast(pushError.value());
    if (ok && toastIfSucc)
        windowToasts(context.registry())
            .showToast(translate(context, QStringLiteral("Successful")));
    co_return ok;
}

namespace {

// The incoming peer's non-empty details into the existing one; the alias only when the
// existing one has none.
void mergePeer(const Peer &incoming, Peer &existing)
{
    // For example, an incoming peer with hash "h2", no username and alias "Office", merged into
    // one with "h1", "admin" and "Home", gives "h2", "admin" and "Home": empty values never erase,
    // and an alias already set stays.
    if (!incoming.hash.isEmpty())
        existing.hash = incoming.hash;
    if (!incoming.username.isEmpty())
        existing.username = incoming.username;
    if (!incoming.hostname.isEmpty())
        existing.hostname = incoming.hostname;
    if (!incoming.platform.isEmpty())
        existing.platform = incoming.platform;
    if (existing.alias.isEmpty())
        existing.alias = incoming.alias;
}

// Compares exactly the five fields mergePeer can write. A field added there belongs here too, or
// syncFromRecent would miss the change and not push it.
bool peerSyncEqual(const Peer &a, const Peer &b)
{
    return a.hash == b.hash && a.username == b.username && a.platform == b.platform &&
           a.hostname == b.hostname && a.alias == b.alias;
}

} // namespace

// Adds new peers and merges known ones, then pushes once for the whole list. When the book is full
// the loop stops, but what was taken before is still pushed, and the caller gets the
// "exceed_max_devices" text.
QCoro::Task<std::optional<QString>> LegacyAb::addPeers(QList<QJsonObject> list)
{
    QPointer<LegacyAb> self(this);
    bool limited = false;
    for (QJsonObject &object : list) {
        if (isFull()) {
            limited = true;
            break;
        }
        // Removed before the peer is read, so that a password given by the caller does not enter
        // this book.
        object.remove(QStringLiteral("password"));
        try {
            const Peer incoming = Peer::fromJson(object);
            Peer *existing = findPeer(incoming.id);
            if (!existing) {
                peers.append(incoming);
                continue;
            }
            mergePeer(incoming, *existing);
            // For a peer already in the book, details still empty after the merge are taken from
            // the device group's entry with the same id. Values already there win.
            if (GroupModel *groups = m_registry.groupModel()) {
                for (const Peer &groupPeer : groups->peers()) {
                    if (groupPeer.id != existing->id)
                        continue;
                    if (existing->username.isEmpty())
                        existing->username = groupPeer.username;
                    if (existing->hostname.isEmpty())
                        existing->hostname = groupPeer.hostname;
                    if (existing->platform.isEmpty())
                        existing->platform = groupPeer.platform;
                    break;
                }
            }
        } catch (const std::exception &e) {
            co_return errorText(e);
        }
    }
    const bool pushed = co_await pushAb();
    if (!self)
        co_return std::nullopt;
    if (!pushed)
        co_return QStringLiteral("Failed to push to server");
    if (limited)
        co_return translate(m_registry.context(), QStringLiteral("exceed_max_devices"));
    co_return std::nullopt;
}

// Sets the tags of the given peers to newTags, dropping the ones they had, and pushes once for all
// of them.
QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList newTags)
{
    for (Peer &peer : peers) {
        if (ids.contains(peer.id))
            peer.tags = newTags;
    }
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeAlias(QString id, QString alias)
{
    Peer *peer = findPeer(id);
    if (!peer)
        co_return false;
    peer->alias = alias;
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash)
{
    Peer *peer = findPeer(id);
    // An unknown peer or an unchanged hash counts as done, which saves a push of the whole book.
    // changeAlias, by contrast, reports an unknown id as false.
    if (!peer || peer->hash == hash)
        co_return true;
    peer->hash = hash;
    co_return co_await pushAb(false, false);
}

QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids)
{
    peers.removeIf([&ids](const Peer &peer) { return ids.contains(peer.id); });
    co_return co_await pushAb();
}

// Merges the recent sessions into the book, adding peers it lacks. The push happens only if
// something differs, and without toasts, because no user action stands behind it.
QCoro::Task<> LegacyAb::syncFromRecent(QList<Peer> recent)
{
    QPointer<LegacyAb> self(this);
    bool changed = false;
    for (const Peer &incoming : recent) {
        Peer *existing = findPeer(incoming.id);
        if (!existing) {
            // Goes on instead of leaving the loop: a full book takes no new peers, but known ones
            // further down the list are still updated.
            if (isFull())
                continue;
            peers.append(incoming);
            changed = true;
            continue;
        }
        const Peer before = Peer::copy(*existing);
        mergePeer(incoming, *existing);
        if (!peerSyncEqual(before, *existing))
            changed = true;
    }
    if (!changed)
        co_return;
    co_await pushAb(false, false);
    if (self)
        co_await m_registry.refreshTab();
}

// The colours passed in are ignored here; a tag without one gets it from takeTagColor. The sets
// keep a long list from being searched again for each tag, and a tag given twice is added once.
QCoro::Task<bool> LegacyAb::addTags(QStringList newTags, QMap<QString, qint64>)
{
    QSet<QString> known(tags.cbegin(), tags.cend());
    QSet<QRgb> used = usedTagColors();
    for (const QString &tag : std::as_const(newTags)) {
        if (!known.contains(tag)) {
            tags.append(tag);
            known.insert(tag);
        }
        if (!tagColors.contains(tag))
            tagColors.insert(tag, takeTagColor(tag, used));
    }
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName)
{
    // Checked before anything is edited, since renaming onto an existing tag would leave it in the
    // list twice. Renaming a tag to its own name is refused by the same test.
    if (tags.contains(newName)) {
        showErrorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
        co_return false;
    }
    for (QString &tag : tags) {
        if (tag == oldName)
            tag = newName;
    }
    for (Peer &peer : peers) {
        for (QString &tag : peer.tags) {
            if (tag == oldName)
                tag = newName;
        }
    }
    // Moves the colour to the new name; otherwise serialize() would give the renamed tag a fresh
    // one.
    if (tagColors.contains(oldName))
        tagColors.insert(newName, tagColors.take(oldName));
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::setTagColor(QString tag, qint64 color)
{
    // A colour is stored just for tags the book has. The cast maps a negative 32-bit colour to the
    // positive form: -16748033 becomes 4278219263.
    if (tags.contains(tag))
        tagColors.insert(tag, qint64(quint32(color)));
    co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::deleteTag(QString tag)
{
    // The deleted tag also leaves the selection, which is taken from the registry's current book;
    // otherwise the views would go on filtering by a tag that no longer exists.
    BaseAb &current = m_registry.current();
    QStringList selected = current.selectedTags.value();
    selected.removeAll(tag);
    current.selectedTags = selected;
    tags.removeAll(tag);
    tagColors.remove(tag);
    for (Peer &peer : peers)
        peer.tags.removeOne(tag);
    co_return co_await pushAb();
}

// Ab

Ab::Ab(AbRegistry &registry, AbProfile shared, bool isPersonal, QObject *parent)
    : BaseAb(registry, parent), profile(std::move(shared)), personal(isPersonal)
{}

// A limit of 0 means no limit. With a limit of 100, a book of 99 peers takes one more and is then
// full.
bool Ab::isFull() const
{
    return m_registry.maxPeersPerBook() > 0 && peers.size() >= m_registry.maxPeersPerBook();
}

// A list that fails to come keeps what the book showed (and so what its cache holds).
QCoro::Task<bool> Ab::pullAbImpl(bool quiet)
{
    QPointer<Ab> self(this);
    QList<Peer> fetched;
    // The two lists are fetched one after the other and replaced independently: if the peers fail,
    // the tags are still asked for and shown. The pull counts as complete only when both came.
    const bool peersRead = co_await fetchPeers(fetched, quiet);
    if (!self)
        co_return false;
    if (peersRead)
        peers = std::move(fetched);
    QList<AbTag> fetchedTags;
    const bool tagsRead = co_await fetchTags(fetchedTags, quiet);
    if (!self)
        co_return false;
    if (tagsRead) {
        tags.clear();
        tagColors.clear();
        for (const AbTag &tag : std::as_const(fetchedTags)) {
            tags.append(tag.name);
            tagColors.insert(tag.name, tag.color);
        }
    }
    // The views are told once the peers and the tags were read, so that a tag renamed,
    // recoloured or deleted shows at once.
    if (peersRead || tagsRead)
        emit peersChanged();
    const bool read = peersRead && tagsRead;
    co_return read;
}

// Reads the book's peers page by page. The caller's list is written after the last page was read,
// so a failure halfway leaves it empty rather than partly filled.
QCoro::Task<bool> Ab::fetchPeers(QList<Peer> &into, bool quiet)
{
    QPointer<Ab> self(this);
    WindowContext &context = m_registry.context();
    try {
        const QString guid = profile.guid;
        const QPointer<QObject> owner(this);
        // Named, not temporaries of the co_await: the closures hold texts.
        const std::function<QCoro::Task<HttpResponse>(int)> request = [&context, owner, guid,
                                                                       token =
                                                                           pullToken](int page) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("current"), QString::number(page));
            query.addQueryItem(QStringLiteral("pageSize"), QString::number(AbRegistry::kPageSize));
            query.addQueryItem(QStringLiteral("ab"), guid);
            return abPost(context, QStringLiteral("/api/ab/peers"), query, owner, token);
        };
        KeyedList<Peer> read;
        // Parses the item at once but returns the insertion as a closure, so read is not touched
        // until that closure is run. A repeated id goes through merge and does not appear twice.
        const ItemIntake intake = [&read](const QJsonObject &item) -> std::function<bool()> {
            return [&read, peer = Peer::fromJson(item)]() mutable {
                const QString id = peer.id;
                return read.merge(id, std::move(peer));
            };
        };
        // The last status is written through the pointer, which is how the catch block below knows
        // a 401 even though the failure arrives as an exception.
        co_await readPagedList(request, intake, AbRegistry::kPageSize, AbRegistry::kMaxPages,
                               &m_lastStatus);
        into = read.take();
        co_return true;
    } catch (const std::exception &e) {
        if (!self)
            co_return false;
        reportPullFailure(errorText(e), quiet);
        resetUserOn401(m_lastStatus);
        co_return false;
    }
}

QCoro::Task<bool> Ab::fetchTags(QList<AbTag> &into, bool quiet)
{
    QPointer<Ab> self(this);
    WindowContext &context = m_registry.context();
    try {
        HttpResponse response =
            co_await abPost(context, QStringLiteral("/api/ab/tags/") + profile.guid, QUrlQuery(),
                            QPointer<QObject>(this), pullToken);
        if (!self)
            co_return false;
        const int status = response.statusCode;
        m_lastStatus = status;
        KeyedList<AbTag> read;
        const ItemIntake intake = [&read](const QJsonObject &item) -> std::function<bool()> {
            return [&read, tag = AbTag::fromJson(item)]() mutable {
                const QString name = tag.name;
                return read.merge(name, std::move(tag));
            };
        };
        // The status is tested after decoding, so an error thrown by the decoder is reported ahead
        // of the plain "HTTP" number.
        const ListPage list =
            co_await decodeListReply(std::move(response.body), status, kMaxListItems, intake);
        if (!self)
            co_return false;
        if (status != 200)
            fail(QStringLiteral("HTTP %1").arg(status));
        if (list.dropped > 0)
            debugPrint(QStringLiteral("the tags of a book were cut at %1").arg(kMaxListItems));
        // The closures run only now, after the status was found to be 200, and in the order of the
        // list.
        for (const std::function<bool()> &take : list.items)
            take();
        into = read.take();
        co_return true;
    } catch (const std::exception &e) {
        if (!self)
            co_return false;
        reportPullFailure(errorText(e), quiet);
        resetUserOn401(m_lastStatus);
        co_return false;
    }
}

// Sends one change for this book; the path must end in a slash, as the guid is appended to it. The
// result is the server's error text, empty on success, while transport failures throw. The profile
// is read before the first wait, and afterwards the book's members are no longer used.
QCoro::Task<QString> Ab::change(int method, QString path, QByteArray body)
{
    WindowContext &context = m_registry.context();
    const QUrl url = co_await apiUrl(context, path + profile.guid);
    const HttpResponse response = co_await sendRequest(context, url, HttpMethod(method),
                                                       abHeaders(context), QString::fromUtf8(body));
    co_return jsonDecodeActionResp(response);
}

// Wraps change() for actions of the user. A refusal by the server is shown as a toast, whereas an
// exception is only logged under the name in what. True means that the server accepted; the book's
// lists are not edited here, so the result shows after the next pull.
QCoro::Task<bool> Ab::changeShown(QString what, int method, QString path, QByteArray body)
{
    QPointer<Ab> self(this);
    try {
        const QString error = co_await change(method, path, body);
        if (!self)
            co_return false;
        if (!error.isEmpty()) {
            showErrorToast(error);
            co_return false;
        }
        co_return true;
    } catch (const std::exception &e) {
        debugPrint(what + QStringLiteral(" err: ") + errorText(e));
        co_return false;
    }
}

namespace {

const QString kUpdatePath = QStringLiteral("/api/ab/peer/update/");
constexpr int kPut = int(HttpMethod::put);
constexpr int kPost = int(HttpMethod::post);
constexpr int kDelete = int(HttpMethod::del);

QByteArray listText(const QStringList &items)
{
    return QJsonDocument(QJsonArray::fromStringList(items)).toJson(QJsonDocument::Compact);
}

} // namespace

// Sends one request per peer and returns the first error; peers sent before it stay on the server.
// Unlike LegacyAb, a peer already in the book is skipped, not merged.
QCoro::Task<std::optional<QString>> Ab::addPeers(QList<QJsonObject> list)
{
    QPointer<Ab> self(this);
    try {
        for (QJsonObject &object : list) {
            if (findPeer(object.value(QStringLiteral("id")).toString()))
                continue;
            if (isFull())
                co_return translate(m_registry.context(), QStringLiteral("exceed_max_devices"));
            // A personal book keeps the hash and a shared one the password, so the other field is
            // removed before sending.
            object.remove(personal ? QStringLiteral("password") : QStringLiteral("hash"));
            const QString error =
                co_await change(kPost, QStringLiteral("/api/ab/peer/add/"),
                                QJsonDocument(object).toJson(QJsonDocument::Compact));
            if (!self)
                co_return std::nullopt;
            if (!error.isEmpty())
                co_return error;
        }
    } catch (const std::exception &e) {
        co_return errorText(e);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList newTags)
{
    QPointer<Ab> self(this);
    for (const QString &id : std::as_const(ids)) {
        OrderedJsonObject body;
        body.insert(QStringLiteral("id"), id)
            .insert(QStringLiteral("tags"), QJsonArray::fromStringList(newTags));
        // The first failure ends the loop, and the peers handled before it keep their new tags on
        // the server. The book is tested after the wait, because the next round calls a member
        // again.
        if (!co_await changeShown(QStringLiteral("changeTagForPeers"), kPut, kUpdatePath,
                                  body.toJson()) ||
            !self)
            co_return false;
    }
    co_return true;
}

// Sends the id and the one field that changes; the note, the passwords and the hash below use the
// same path with their own key.
QCoro::Task<bool> Ab::changeAlias(QString id, QString alias)
{
    OrderedJsonObject body;
    body.insert(QStringLiteral("id"), id).insert(QStringLiteral("alias"), alias);
    co_return co_await changeShown(QStringLiteral("changeAlias"), kPut, kUpdatePath, body.toJson());
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note)
{
    OrderedJsonObject body;
    body.insert(QStringLiteral("id"), id).insert(QStringLiteral("note"), note);
    co_return co_await changeShown(QStringLiteral("changeNote"), kPut, kUpdatePath, body.toJson());
}

QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password)
{
    // Refused without a request: a personal book stores hashes, which changePersonalHashPassword
    // sets under the opposite condition.
    if (personal)
        co_return false;
    OrderedJsonObject body;
    body.insert(QStringLiteral("id"), id).insert(QStringLiteral("password"), password);
    co_return co_await changeShown(QStringLiteral("changeSharedPassword"), kPut, kUpdatePath,
                                   body.toJson());
}

QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash)
{
    if (!personal)
        co_return false;
    // A peer that is not in the book needs no update, so this counts as success.
    if (!findPeer(id))
        co_return true;
    OrderedJsonObject body;
    body.insert(QStringLiteral("id"), id).insert(QStringLiteral("hash"), hash);
    co_return co_await changeShown(QStringLiteral("changeSharedPassword"), kPut, kUpdatePath,
                                   body.toJson());
}

// Unlike the tags, the ids go in one request, as a JSON array such as ["1","2"].
QCoro::Task<bool> Ab::deletePeers(QStringList ids)
{
    co_return co_await changeShown(QStringLiteral("deletePeers"), kDelete,
                                   QStringLiteral("/api/ab/peer/"), listText(ids));
}

// Copies newer details from the recent sessions to peers already in the book; unlike LegacyAb it
// adds none. Each changed peer costs one request that names just the differing fields.
QCoro::Task<> Ab::syncFromRecent(QList<Peer> recent)
{
    QPointer<Ab> self(this);
    bool updated = false;
    bool hashChanged = false;
    try {
        // Walks by index and reads the size anew each round, since a pull can replace the list
        // during the wait below. For the same reason the id is a copy and the reference to the
        // peer is not used after the wait.
        for (qsizetype i = 0; i < peers.size(); ++i) {
            const QString id = peers[i].id;
            const auto match = std::find_if(recent.cbegin(), recent.cend(),
                                            [&id](const Peer &p) { return p.id == id; });
            if (match == recent.cend())
                continue;
            Peer &peer = peers[i];
            OrderedJsonObject update;
            if (peer.same_server != true) {
                // Takes a detail over when it is not empty and differs, changing the peer in
                // memory and the request together. A book entry with no username and host "pc1",
                // met by a session with "admin" and "pc1", sends only the username.
                const auto take = [&update](const QString &key, const QString &from,
                                            QString &into) {
                    if (!from.isEmpty() && from != into) {
                        into = from;
                        update.insert(key, from);
                    }
                };
                take(QStringLiteral("username"), match->username, peer.username);
                take(QStringLiteral("hostname"), match->hostname, peer.hostname);
                take(QStringLiteral("platform"), match->platform, peer.platform);
            }
            if (personal && !match->hash.isEmpty() && match->hash != peer.hash) {
                peer.hash = match->hash;
                update.insert(QStringLiteral("hash"), match->hash);
                hashChanged = true;
            }
            // The id is added after this test on purpose: put in earlier, it would make the update
            // never empty and cause a request for each matched peer.
            if (update.keys().isEmpty())
                continue;
            update.insert(QStringLiteral("id"), id);
            const QString error = co_await change(kPut, kUpdatePath, update.toJson());
            if (!self)
                co_return;
            // A refusal is logged and the loop moves on to the next peer, while an exception ends
            // the whole pass.
            if (error.isEmpty())
                updated = true;
            else
                debugPrint(QStringLiteral("syncOnePeer errMsg: ") + error);
        }
        // Only the book on show has views to tell.
        if (updated && m_registry.currentBookName() == profile.name)
            emit peersChanged();
        // The hashes were changed in memory, so the cache is written again to have them at the
        // next start-up.
        if (hashChanged)
            m_registry.saveCache();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("syncFromRecent err: ") + errorText(e));
    }
}

QCoro::Task<bool> Ab::addTags(QStringList newTags, QMap<QString, qint64> colors)
{
    QPointer<Ab> self(this);
    for (const QString &tag : std::as_const(newTags)) {
        // A colour given by the caller wins; otherwise one is derived from the tag and the colours
        // in use.
        const qint64 color =
            colors.contains(tag) ? colors.value(tag) : argb(str2color2(tag, usedTagColors()));
        OrderedJsonObject body;
        body.insert(QStringLiteral("name"), tag).insert(QStringLiteral("color"), color);
        if (!co_await changeShown(QStringLiteral("addTags"), kPost,
                                  QStringLiteral("/api/ab/tag/add/"), body.toJson()) ||
            !self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName)
{
    // Tested against the tags of the last pull, which spares a request. The peers' own tags are
    // not edited here; they come with the next read.
    if (tags.contains(newName)) {
        showErrorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
        co_return false;
    }
    OrderedJsonObject body;
    body.insert(QStringLiteral("old"), oldName).insert(QStringLiteral("new"), newName);
    co_return co_await changeShown(QStringLiteral("renameTag"), kPut,
                                   QStringLiteral("/api/ab/tag/rename/"), body.toJson());
}

QCoro::Task<bool> Ab::setTagColor(QString tag, qint64 color)
{
    OrderedJsonObject body;
    body.insert(QStringLiteral("name"), tag)
        .insert(QStringLiteral("color"), qint64(quint32(color)));
    co_return co_await changeShown(QStringLiteral("setTagColor"), kPut,
                                   QStringLiteral("/api/ab/tag/update/"), body.toJson());
}

QCoro::Task<bool> Ab::deleteTag(QString tag)
{
    // Sent as an array of one, built by the same helper as the list of deleted peers.
    const QByteArray body = listText(QStringList(tag));
    co_return co_await changeShown(QStringLiteral("deleteTag"), kDelete,
                                   QStringLiteral("/api/ab/tag/"), body);
}

} // namespace kv
