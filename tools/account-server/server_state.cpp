/*
 * Answers the account server's HTTP API from data held in memory. fromSeed() builds the state and
 * gives up at the first bad entry; after that each request enters through handle(), which serves
 * the two login paths openly, resolves the bearer token to a user name, applies the admin list and
 * passes the request to the handler for its path. login() stores the tokens that handle() looks up
 * and logout removes them, so a client needs a login or a seeded token before it can reach the
 * other endpoints. Handlers edit books, tokens, challenges and legacy documents in place, and
 * nothing here writes them back to the seed.
 */
#include "server_state.h"

#include <QJsonDocument>
#include <QRandomGenerator>

namespace accountserver {

namespace {

// QJsonDocument holds an array or an object at its top level. Any other value goes through
// toObject(), which yields an empty object, so a string, null or undefined value comes out as
// "{}".
QByteArray jsonBytes(const QJsonValue &value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// The reply keeps mayCompress at false; a handler that wants compression sets it on the result.
Reply json(const QJsonValue &value, int status = 200)
{
    return {status, jsonBytes(value)};
}

// For example, error(404, "Not found") gives status 404 with the body {"error":"Not found"}.
Reply error(int status, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// A change that worked: status 200 and an empty body, as the clients expect.
Reply done()
{
    return {200, {}};
}

// Each byte becomes two hex digits, so randomHex(24) returns 48 characters.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // The buffer starts uninitialized, so the loop has to write every byte. system() draws from
    // the operating system's random source, which matters because the results serve as tokens and
    // challenge secrets.
    for (char &c : raw)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

// Returns nullopt when the text does not parse, which includes an empty body. A successful result
// is an array or an object, and callers that need one of the two must check which they got.
std::optional<QJsonValue> parseBody(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::nullopt;
    if (doc.isArray())
        return QJsonValue(doc.array());
    return QJsonValue(doc.object());
}

// A missing key and a value that is not a string both give "", so callers test isEmpty() to detect
// either. A number such as 123 is not converted.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Returns the position of the first peer with this id, or -1. Positions shift when a peer is
// removed, so don't keep one across a removal.
qsizetype indexOfPeer(const QJsonArray &peers, const QString &id)
{
    for (qsizetype i = 0; i < peers.size(); ++i) {
        if (peers.at(i).toObject().value(QStringLiteral("id")).toString() == id)
            return i;
    }
    return -1;
}

} // namespace

// Cuts one page out of the items while "total" still counts them all. With five items, current=2
// and pageSize=2, first is 2, so items 2 and 3 are copied and total is 5. A page past the end has
// empty data.
QJsonObject page(const QJsonArray &items, const QUrlQuery &query)
{
    // toInt() gives 0 for missing or unreadable text, so both those and negative numbers end up as
    // page 1.
    const int current = qMax(1, query.queryItemValue(QStringLiteral("current")).toInt());
    int size = query.queryItemValue(QStringLiteral("pageSize")).toInt();
    if (size <= 0)
        size = 10;
    QJsonArray data;
    // The multiplication is done in qsizetype rather than int, so a high page number does not
    // overflow where qsizetype is wider.
    const qsizetype first = qsizetype(current - 1) * size;
    for (qsizetype i = first; i < items.size() && i < first + size; ++i)
        data.append(items.at(i));
    return {{QStringLiteral("total"), items.size()}, {QStringLiteral("data"), data}};
}

// Users are read before tokens because each token is checked against the user list. Any failure
// returns nullopt, so a half-filled state never reaches the caller.
std::optional<ServerState> ServerState::fromSeed(const QJsonObject &seed, QString *errorText)
{
    // The caller may pass no errorText, so the message is stored only when there is somewhere to
    // put it.
    auto fail = [&](const QString &message) -> std::optional<ServerState> {
        if (errorText)
            *errorText = message;
        return std::nullopt;
    };
    ServerState state;
    for (const QJsonValue &v : seed.value(QStringLiteral("users")).toArray()) {
        const QJsonObject u = v.toObject();
        User user;
        user.name = text(u, "name");
        if (user.name.isEmpty())
            return fail(QStringLiteral("a user without \"name\""));
        user.password = text(u, "password");
        user.email = text(u, "email");
        user.note = text(u, "note");
        // A user without a "status" counts as 1; login() refuses a password login when it is 0.
        user.status = u.value(QStringLiteral("status")).toInt(1);
        user.isAdmin = u.value(QStringLiteral("is_admin")).toBool();
        user.verifier = text(u, "verifier");
        // login() reads "tfaCode" for tfa_check and "verificationCode" for anything else, so a
        // misspelt verifier would pass as an email check if it were let in here.
        if (!user.verifier.isEmpty() && user.verifier != u"email_check" &&
            user.verifier != u"tfa_check")
            return fail(QStringLiteral("user %1: \"verifier\" must be email_check or tfa_check")
                            .arg(user.name));
        user.code = text(u, "code");
        state.m_users.append(user);
    }
    const QJsonObject tokens = seed.value(QStringLiteral("tokens")).toObject();
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        // handle() trusts the name stored for a token, so a token must belong to a user already in
        // the list.
        if (!state.findUser(it->toString()))
            return fail(QStringLiteral("token for unknown user %1").arg(it->toString()));
        state.m_tokens.insert(it.key(), it->toString());
    }
    state.m_loginOptions = seed.value(QStringLiteral("loginOptions")).toArray();
    state.m_legacyServer = seed.value(QStringLiteral("legacyServer")).toBool();
    // Without an object here m_abSettings stays unset, which makes the settings endpoint answer
    // 404 and leaves books without a peer limit.
    if (seed.value(QStringLiteral("abSettings")).isObject())
        state.m_abSettings = seed.value(QStringLiteral("abSettings")).toObject();
    for (const QJsonValue &v : seed.value(QStringLiteral("addressBooks")).toArray()) {
        const QJsonObject b = v.toObject();
        Book book;
        book.guid = text(b, "guid");
        // The guid is the only key by which requests find a book, so a book without one could not
        // be addressed.
        if (book.guid.isEmpty())
            return fail(QStringLiteral("an address book without \"guid\""));
        book.name = text(b, "name");
        book.owner = text(b, "owner");
        book.note = text(b, "note");
        // A missing "info" stays an undefined value rather than null; sharedProfiles() relies on
        // that to leave the key out.
        book.info = b.value(QStringLiteral("info"));
        book.personal = b.value(QStringLiteral("personal")).toBool();
        const QJsonObject shares = b.value(QStringLiteral("shares")).toObject();
        // A rule that is not a number becomes 0, which means no access.
        for (auto it = shares.begin(); it != shares.end(); ++it)
            book.shares.insert(it.key(), it->toInt());
        book.peers = b.value(QStringLiteral("peers")).toArray();
        for (const QJsonValue &t : b.value(QStringLiteral("tags")).toArray()) {
            const QJsonObject tag = t.toObject();
            // toInteger() keeps colors beyond the int range, which the 64-bit field can hold.
            book.tags.append({text(tag, "name"), tag.value(QStringLiteral("color")).toInteger()});
        }
        state.m_books.append(book);
    }
    const QJsonObject legacy = seed.value(QStringLiteral("legacy")).toObject();
    for (auto it = legacy.begin(); it != legacy.end(); ++it) {
        const QJsonObject entry = it->toObject();
        const QJsonValue data = entry.value(QStringLiteral("data"));
        Legacy doc;
        // The seed may give the document as JSON text or inline. Text is kept as it is, while an
        // inline {"tags":[]} is serialized to that same text. A missing "data" becomes "{}".
        doc.data = data.isString() ? data.toString() : QString::fromUtf8(jsonBytes(data));
        doc.licensedDevices = entry.value(QStringLiteral("licensed_devices")).toInt();
        state.m_legacy.insert(it.key(), doc);
    }
    state.m_deviceGroups = seed.value(QStringLiteral("deviceGroups")).toArray();
    state.m_devices = seed.value(QStringLiteral("devices")).toArray();
    for (const QJsonValue &v : seed.value(QStringLiteral("adminRequired")).toArray())
        state.m_adminRequired.append(v.toString());
    return state;
}

// The pointer refers into m_users. Only fromSeed() adds users, so it stays valid while a request
// is handled.
const ServerState::User *ServerState::findUser(const QString &name) const
{
    for (const User &user : m_users) {
        if (user.name == name)
            return &user;
    }
    return nullptr;
}

// The pointer refers into m_books, and appending a book, as personalGuid() does, can move the
// elements. Don't hold it across an append.
ServerState::Book *ServerState::findBook(const QString &guid)
{
    for (Book &book : m_books) {
        if (book.guid == guid)
            return &book;
    }
    return nullptr;
}

// Reuses the search above; the result is const again, so read-only handlers cannot change the book
// through it.
const ServerState::Book *ServerState::findBook(const QString &guid) const
{
    return const_cast<ServerState *>(this)->findBook(guid);
}

// The order of the checks matters: the owner gets full rights even on a personal book, then
// everyone else is shut out of it whatever its shares say. For other books a user who is not
// listed gets 0.
int ServerState::ruleOf(const Book &book, const QString &user) const
{
    if (book.owner == user)
        return 3;
    if (book.personal)
        return 0;
    return book.shares.value(user);
}

// Adds a token without touching earlier ones, so a user can be signed in from several clients at
// once.
QString ServerState::issueToken(const QString &user)
{
    const QString token = randomHex(24);
    m_tokens.insert(token, user);
    return token;
}

// Leaves out the password, verifier and code, since this object is sent to clients, including in
// the user list that other users can read.
QJsonObject ServerState::userPayload(const User &user) const
{
    return {{QStringLiteral("name"), user.name},
            {QStringLiteral("email"), user.email},
            {QStringLiteral("note"), user.note},
            {QStringLiteral("status"), user.status},
            {QStringLiteral("is_admin"), user.isAdmin}};
}

Reply ServerState::handle(const Request &request)
{
    const QString &path = request.path;
    const QByteArray &method = request.method;
    if (path == u"/api/login" && method == "POST")
        return login(request);
    if (path == u"/api/login-options" && method == "GET")
        return json(m_loginOptions);

    // Every other endpoint needs the bearer token of a signed-in user.
    const QByteArray authorization = request.headers.value("authorization");
    // "Bearer " is seven bytes long, hence mid(7). The match is case-sensitive, and any other
    // scheme leaves the token empty, which leads to the 401 below.
    const QString token = authorization.startsWith("Bearer ")
                              ? QString::fromUtf8(authorization.mid(7)).trimmed()
                              : QString();
    const QString user = token.isEmpty() ? QString() : m_tokens.value(token);
    // This is checked before the token, so a path outside /api/ gets 404 even without a login. An
    // unknown path under /api/ gets 401 without a valid token and 404 with one.
    const bool known = path.startsWith(u"/api/");
    if (!known)
        return error(404, QStringLiteral("Not found"));
    if (user.isEmpty())
        return error(401, QStringLiteral("Invalid token"));
    const User *account = findUser(user);
    // The path must match an entry exactly, and the method plays no part. The check comes before
    // the dispatch, so no handler below has to repeat it.
    if (m_adminRequired.contains(path) && !(account && account->isAdmin))
        return error(403, QStringLiteral("Admin required!"));

    if (path == u"/api/currentUser" && method == "POST")
        return currentUser(user);
    if (path == u"/api/logout" && method == "POST") {
        // Only the token that made the request goes; the user's other sessions stay signed in.
        m_tokens.remove(token);
        return done();
    }
    if (path == u"/api/ab/personal" && method == "POST")
        return personalGuid(user);
    if (path == u"/api/ab/settings" && method == "POST") {
        // The optional must be tested before it is dereferenced below.
        if (m_legacyServer || !m_abSettings)
            return error(404, QStringLiteral("Not found"));
        return json(*m_abSettings);
    }
    if (path == u"/api/ab/shared/profiles" && method == "POST")
        return sharedProfiles(request, user);
    if (path == u"/api/ab" && method == "GET")
        return legacyGet(user);
    if (path == u"/api/ab" && method == "POST")
        return legacyPost(request, user);
    if (path == u"/api/ab/peers" && method == "POST")
        return bookPeers(request, user);
    static const QString tagsPrefix = QStringLiteral("/api/ab/tags/");
    if (path.startsWith(tagsPrefix) && method == "POST")
        return bookTags(path.mid(tagsPrefix.size()), user);
    // The change requests: "/api/ab/<action>/<guid>".
    static const QStringList actions = {
        QStringLiteral("peer/add/"), QStringLiteral("peer/update/"), QStringLiteral("peer/"),
        QStringLiteral("tag/add/"),  QStringLiteral("tag/rename/"),  QStringLiteral("tag/update/"),
        QStringLiteral("tag/"),
    };
    // The slash test makes the order of the actions irrelevant. "/api/ab/peer/add/g1" also starts
    // with "peer/", but that leaves "add/g1", which is skipped, while "peer/add/" leaves the guid
    // "g1". The method is not checked here, so a wrong one reaches bookChange() and gets 405.
    for (const QString &action : actions) {
        const QString prefix = QStringLiteral("/api/ab/") + action;
        if (path.startsWith(prefix) && !path.mid(prefix.size()).contains(u'/'))
            return bookChange(request, action, path.mid(prefix.size()), user);
    }
    if (method == "GET" && path == u"/api/device-group/accessible")
        return accessible(request, QStringLiteral("groups"), user);
    if (method == "GET" && path == u"/api/users")
        return accessible(request, QStringLiteral("users"), user);
    if (method == "GET" && path == u"/api/peers")
        return accessible(request, QStringLiteral("peers"), user);
    return error(404, QStringLiteral("Not found"));
}

// "account": a name and password; "email_code": the answer to a challenge given earlier.
// A user with a "verifier" is challenged first; the challenge's secret ties the code to it.
Reply ServerState::login(const Request &request)
{
    const std::optional<QJsonValue> parsed = parseBody(request.body);
    if (!parsed || !parsed->isObject())
        return error(400, QStringLiteral("Invalid request"));
    const QJsonObject body = parsed->toObject();
    const QString type = text(body, "type");
    const User *user = nullptr;
    if (type == u"account") {
        user = findUser(text(body, "username"));
        // An unknown name and a wrong password get the same answer, so the reply does not tell
        // which it was. A user seeded without a password cannot sign in this way.
        if (!user || user->password.isEmpty() || user->password != text(body, "password"))
            return error(401, QStringLiteral("Wrong user name or password"));
        // Tested after the password, so only someone who knows the password learns that the
        // account is disabled.
        if (user->status == 0)
            return error(401, QStringLiteral("User is disabled"));
        // No token is issued yet. "type" is email_check for both verifiers, and "tfa_type" tells
        // the client which code to ask for. The secret must come back with that code in an
        // email_code login.
        if (!user->verifier.isEmpty()) {
            const QString secret = randomHex(16);
            m_challenges.insert(secret, user->name);
            return json(QJsonObject{{QStringLiteral("type"), QStringLiteral("email_check")},
                                    {QStringLiteral("tfa_type"), user->verifier},
                                    {QStringLiteral("secret"), secret},
                                    {QStringLiteral("user"), userPayload(*user)}});
        }
    } else if (type == u"email_code") {
        const QString secret = text(body, "secret");
        // An unknown or used secret gives an empty name, and findUser() finds nobody for it
        // because fromSeed() refuses users without a name.
        user = findUser(m_challenges.value(secret));
        if (secret.isEmpty() || !user)
            return error(401, QStringLiteral("Verification expired, please sign in again"));
        const QString code =
            user->verifier == u"tfa_check" ? text(body, "tfaCode") : text(body, "verificationCode");
        // The empty test comes first, so a user seeded without a code cannot pass by sending none.
        if (code.isEmpty() || code != user->code)
            return error(401, QStringLiteral("Wrong verification code"));
        // Removed only after the code matched: the secret works for one login, while a mistyped
        // code can be entered again with the same secret.
        m_challenges.remove(secret);
    } else {
        return error(400, QStringLiteral("Unknown login type"));
    }
    // Each branch above has returned unless it found a user, so the pointer is not null here.
    return json(QJsonObject{{QStringLiteral("type"), QStringLiteral("access_token")},
                            {QStringLiteral("access_token"), issueToken(user->name)},
                            {QStringLiteral("user"), userPayload(*user)}});
}

Reply ServerState::currentUser(const QString &user) const
{
    const User *account = findUser(user);
    if (!account)
        return error(401, QStringLiteral("Invalid token"));
    return json(userPayload(*account));
}

// The user's personal book, made empty on first use; a legacy server has none (404).
Reply ServerState::personalGuid(const QString &user)
{
    if (m_legacyServer)
        return error(404, QStringLiteral("Not found"));
    // A personal book from the seed, or from an earlier call, is reused, so repeated calls return
    // the same guid.
    for (const Book &book : m_books) {
        if (book.personal && book.owner == user)
            return json(QJsonObject{{QStringLiteral("guid"), book.guid}});
    }
    Book book;
    // The guid is "personal-" followed by 16 hex digits.
    book.guid = QStringLiteral("personal-") + randomHex(8);
    book.owner = user;
    book.personal = true;
    m_books.append(book);
    return json(QJsonObject{{QStringLiteral("guid"), book.guid}});
}

// Books the user owns appear here too, with rule 3, as long as they are not personal. Filtering
// comes before paging, so "total" counts only the books this user may see.
Reply ServerState::sharedProfiles(const Request &request, const QString &user) const
{
    if (m_legacyServer)
        return error(404, QStringLiteral("Not found"));
    QJsonArray profiles;
    for (const Book &book : m_books) {
        const int rule = ruleOf(book, user);
        if (book.personal || rule == 0)
            continue;
        QJsonObject profile{{QStringLiteral("guid"), book.guid},
                            {QStringLiteral("name"), book.name},
                            {QStringLiteral("owner"), book.owner},
                            {QStringLiteral("note"), book.note},
                            {QStringLiteral("rule"), rule}};
        if (!book.info.isUndefined())
            profile.insert(QStringLiteral("info"), book.info);
        profiles.append(profile);
    }
    return json(page(profiles, request.query));
}

// The legacy document: {"data": its JSON text, "licensed_devices"}, or "null" for a user who
// has none yet. Sent compressed when the client accepts it.
Reply ServerState::legacyGet(const QString &user) const
{
    Reply reply;
    if (!m_legacy.contains(user)) {
        // A literal is used because json() would turn a null value into "{}".
        reply = {200, QByteArrayLiteral("null")};
    } else {
        const Legacy &doc = m_legacy.value(user);
        reply = json(QJsonObject{{QStringLiteral("data"), doc.data},
                                 {QStringLiteral("licensed_devices"), doc.licensedDevices}});
    }
    // Set last, because both branches assign a whole new reply and would reset the flag.
    reply.mayCompress = true;
    return reply;
}

Reply ServerState::legacyPost(const Request &request, const QString &user)
{
    const std::optional<QJsonValue> parsed = parseBody(request.body);
    const QJsonValue data =
        parsed ? parsed->toObject().value(QStringLiteral("data")) : QJsonValue();
    // The document is JSON text inside JSON, so it is parsed a second time as a check.
    // {"data":"{}"} is accepted, while {"data":{}} is refused because its value is not a string.
    if (!data.isString() || !parseBody(data.toString().toUtf8()))
        return error(400, QStringLiteral("\"data\" must be the document as JSON text"));
    // operator[] creates the entry on a user's first post. Only the text is replaced, so a seeded
    // licensedDevices count survives.
    Legacy &doc = m_legacy[user];
    doc.data = data.toString();
    return done();
}

Reply ServerState::bookPeers(const Request &request, const QString &user) const
{
    const Book *book = findBook(request.query.queryItemValue(QStringLiteral("ab")));
    if (!book)
        return error(404, QStringLiteral("Address book not found"));
    if (ruleOf(*book, user) == 0)
        return error(403, QStringLiteral("No permission"));
    // This is a copy, so removing hashes below changes the reply and not the stored peers.
    QJsonArray peers = book->peers;
    // A shared book keeps no password hashes of its members.
    if (!book->personal) {
        for (qsizetype i = 0; i < peers.size(); ++i) {
            QJsonObject peer = peers.at(i).toObject();
            peer.remove(QStringLiteral("hash"));
            peers.replace(i, peer);
        }
    }
    return json(page(peers, request.query));
}

// Unlike the peers, the tags are sent as a plain array without paging.
Reply ServerState::bookTags(const QString &guid, const QString &user) const
{
    const Book *book = findBook(guid);
    if (!book)
        return error(404, QStringLiteral("Address book not found"));
    if (ruleOf(*book, user) == 0)
        return error(403, QStringLiteral("No permission"));
    QJsonArray tags;
    for (const Tag &tag : book->tags)
        tags.append(
            QJsonObject{{QStringLiteral("name"), tag.name}, {QStringLiteral("color"), tag.color}});
    return json(tags);
}

// Rights are checked before the body is parsed, and changes need rule 2 or higher. Each action is
// paired with one method; any other pairing falls through to the 405 at the end.
Reply ServerState::bookChange(const Request &request, const QString &action, const QString &guid,
                              const QString &user)
{
    Book *book = findBook(guid);
    if (!book)
        return error(404, QStringLiteral("Address book not found"));
    if (ruleOf(*book, user) < 2)
        return error(403, QStringLiteral("No permission"));
    const std::optional<QJsonValue> parsed = parseBody(request.body);
    if (!parsed)
        return error(400, QStringLiteral("Invalid request"));
    // At most one of these two has content, depending on the body's type. An array sent to
    // peer/add/ thus gives an empty object and fails there for want of an id.
    const QJsonObject body = parsed->toObject();
    const QJsonArray list = parsed->toArray();
    const QByteArray &method = request.method;

    if (action == u"peer/add/" && method == "POST") {
        const QString id = text(body, "id");
        if (id.isEmpty())
            return error(400, QStringLiteral("Missing peer id"));
        if (indexOfPeer(book->peers, id) >= 0)
            return error(400, QStringLiteral("Peer %1 already exists").arg(id));
        // A limit of 0, a missing one or no settings at all means unlimited. With a limit of 100,
        // a book holding 100 peers refuses the next one.
        const int limit =
            m_abSettings ? m_abSettings->value(QStringLiteral("max_peer_one_ab")).toInt() : 0;
        if (limit > 0 && book->peers.size() >= limit)
            return error(400, QStringLiteral("exceed_max_devices"));
        book->peers.append(body);
        return done();
    }
    if (action == u"peer/update/" && method == "PUT") {
        const qsizetype index = indexOfPeer(book->peers, text(body, "id"));
        if (index < 0)
            return error(404, QStringLiteral("Peer not found"));
        // Merges instead of replacing: keys in the body overwrite, and the peer's other keys stay.
        // The array hands out copies, so the merged object has to be written back.
        QJsonObject peer = book->peers.at(index).toObject();
        for (auto it = body.begin(); it != body.end(); ++it)
            peer.insert(it.key(), *it);
        book->peers.replace(index, peer);
        return done();
    }
    if (action == u"peer/" && method == "DELETE") {
        if (!parsed->isArray())
            return error(400, QStringLiteral("Expected a list of peer IDs"));
        // The index is looked up anew for each id because every removal shifts the later peers.
        // Unknown ids are skipped, so repeating a delete still succeeds.
        for (const QJsonValue &id : list) {
            const qsizetype index = indexOfPeer(book->peers, id.toString());
            if (index >= 0)
                book->peers.removeAt(index);
        }
        return done();
    }
    auto tagIndex = [&](const QString &name) -> qsizetype {
        for (qsizetype i = 0; i < book->tags.size(); ++i) {
            if (book->tags.at(i).name == name)
                return i;
        }
        return -1;
    };
    // Renames (or, with an empty new name, removes) a tag on every peer.
    auto retagPeers = [&](const QString &from, const QString &to) {
        for (qsizetype i = 0; i < book->peers.size(); ++i) {
            QJsonObject peer = book->peers.at(i).toObject();
            QJsonArray tags;
            for (const QJsonValue &t : peer.value(QStringLiteral("tags")).toArray()) {
                // Keeps the order of the tags. Given ["a","b"], changing "a" to "c" yields
                // ["c","b"], and an empty new name yields ["b"].
                if (t.toString() != from)
                    tags.append(t);
                else if (!to.isEmpty())
                    tags.append(to);
            }
            // A peer that had no "tags" key does not gain an empty one.
            if (peer.contains(QStringLiteral("tags")))
                peer.insert(QStringLiteral("tags"), tags);
            book->peers.replace(i, peer);
        }
    };
    if (action == u"tag/add/" && method == "POST") {
        const QString name = text(body, "name");
        if (name.isEmpty())
            return error(400, QStringLiteral("Missing tag name"));
        if (tagIndex(name) >= 0)
            return error(400, QStringLiteral("Tag %1 already exists").arg(name));
        book->tags.append({name, body.value(QStringLiteral("color")).toInteger()});
        return done();
    }
    if (action == u"tag/rename/" && method == "PUT") {
        const QString from = text(body, "old");
        const QString to = text(body, "new");
        const qsizetype index = tagIndex(from);
        if (index < 0)
            return error(404, QStringLiteral("Tag not found"));
        // Refusing a name already in use keeps tag names unique, which tagIndex() depends on.
        // Renaming a tag to its present name is refused by the same test.
        if (to.isEmpty() || tagIndex(to) >= 0)
            return error(400, QStringLiteral("Tag %1 already exists").arg(to));
        book->tags[index].name = to;
        // Peers store tag names rather than references, so they must be renamed along with the
        // list or they would keep the old name.
        retagPeers(from, to);
        return done();
    }
    if (action == u"tag/update/" && method == "PUT") {
        const qsizetype index = tagIndex(text(body, "name"));
        if (index < 0)
            return error(404, QStringLiteral("Tag not found"));
        // A missing color sets the tag to 0.
        book->tags[index].color = body.value(QStringLiteral("color")).toInteger();
        return done();
    }
    if (action == u"tag/" && method == "DELETE") {
        if (!parsed->isArray())
            return error(400, QStringLiteral("Expected a list of tag names"));
        for (const QJsonValue &name : list) {
            const qsizetype index = tagIndex(name.toString());
            if (index >= 0)
                book->tags.removeAt(index);
            // Runs even when the list has no such tag, which also clears names found only on
            // peers.
            retagPeers(name.toString(), QString());
        }
        return done();
    }
    return error(405, QStringLiteral("Method not allowed"));
}

// Any value of "what" other than "groups" and "users" selects the devices. The lists do not depend
// on who asks.
Reply ServerState::accessible(const Request &request, const QString &what,
                              const QString &user) const
{
    Q_UNUSED(user);
    QJsonArray items;
    if (what == u"groups") {
        items = m_deviceGroups;
    } else if (what == u"users") {
        const QString status = request.query.queryItemValue(QStringLiteral("status"));
        for (const User &account : m_users) {
            // The status is compared as text, so "1" matches accounts with status 1, and text that
            // is not a number matches none. Without the parameter every account is listed.
            if (status.isEmpty() || QString::number(account.status) == status)
                items.append(userPayload(account));
        }
    } else {
        items = m_devices;
    }
    return json(page(items, request.query));
}

} // namespace accountserver
