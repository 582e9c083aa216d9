/*
 * Keeps track of who is signed in and brings the other account models along. A refresh shows the
 * stored user, asks the server about the token, then either updates the user or resets, and
 * finally runs the followers' pulls. A login returns the server's response and publishes the user,
 * but leaves storing the token to its caller; a logout tells the server and then resets locally.
 * The methods are coroutines during which the model may be destroyed, so they hold a QPointer to
 * it and test it after a wait before touching members again. The stored access token decides
 * whether an answer still concerns the current account.
 */
#include "models/accounts/user_model.h"

#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "models/window/window_toasts.h"
#include "utils/access_token.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/http_service.h"
#include "utils/outside_text.h"
#include "utils/start_task.h"

#include <QJsonDocument>

namespace kv {

namespace {

QByteArray deviceBody(const QString &id, const QString &uuid)
{
    OrderedJsonObject body;
    body.insert(QStringLiteral("id"), id).insert(QStringLiteral("uuid"), uuid);
    return body.toJson();
}

HttpHeaders jsonHeaders(HttpHeaders headers)
{
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return headers;
}

} // namespace

UserModel::UserModel(WindowContext &context, QObject *parent) : QObject(parent), m_context(context)
{
    // A change of user name clears the old account's error. The returned notifier must be kept,
    // since destroying it ends the subscription.
    m_clearNetworkError = userName.addNotifier([this] { networkError = QString(); });
}

std::optional<QJsonObject> UserModel::getLocalUserInfo()
{
    const QString text = localOption(m_context, QStringLiteral("user_info"));
    // Nothing stored is the ordinary signed-out case and is not logged, unlike a text that fails
    // to parse.
    if (text.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        debugPrint(QStringLiteral("Failed to get local user info \"%1\": %2")
                       .arg(text, error.error != QJsonParseError::NoError
                                      ? error.errorString()
                                      : QStringLiteral("not an object")));
        return std::nullopt;
    }
    return doc.object();
}

// Publishes the user at once and saves it without waiting for the write. Only the name and status
// are written, so isAdmin lasts for this run alone.
void UserModel::parseAndUpdateUser(const UserPayload &user)
{
    userName = user.name;
    isAdmin = user.isAdmin;
    startTask(m_context.bind().mainSetLocalOption(QStringLiteral("user_info"),
                                                  QString::fromUtf8(user.toJson().toJson())),
              QStringLiteral("mainSetLocalOption: "));
}

// Shows the stored name before any request, then checks the token with the server. Failures are
// logged rather than thrown, and a failed check still goes on to the followers' pulls.
QCoro::Task<> UserModel::refreshCurrentUser()
{
    KalvenorImpl &bind = m_context.bind();
    if (isDisableAccount(m_context))
        co_return;
    QPointer<UserModel> self(this);
    // Cleared directly because setting userName to the value it already has does not run the
    // notifier.
    networkError = QString();
    const QString token = storedAccessToken(m_context);
    if (token.isEmpty() && !rawStoredAccessToken(m_context).isEmpty()) {
        // A stored token that no request can carry signs out: nobody is signed in with it.
        debugPrint(QStringLiteral("Failed to refreshCurrentUser: ") + kUnusableTokenError);
        co_await reset(true);
        if (!self)
            co_return;
    }
    // Also reached after the reset above, as token is still empty. The followers run here too,
    // although nobody is signed in.
    if (token.isEmpty()) {
        co_await updateOtherModels();
        co_return;
    }
    // This gives the window a name while the server is being asked; the answer may replace it
    // later.
    if (const std::optional<QJsonObject> info = getLocalUserInfo()) {
        // A stored user without a text name is ignored: the start-up goes on without it.
        const QJsonValue name = info->value(QStringLiteral("name"));
        if (name.isString())
            userName = name.toString();
        else
            debugPrint(QStringLiteral("Failed to get local user info: the name is not a text"));
    }
    QString api;
    QString id;
    QString uuid;
    try {
        api = co_await bind.mainGetApiServer();
        if (!self)
            co_return;
        id = co_await bind.mainGetMyId();
        if (!self)
            co_return;
        uuid = co_await bind.mainGetUuid();
    } catch (const std::exception &e) {
        if (self)
            debugPrint(QStringLiteral("Failed to refreshCurrentUser: ") + errorText(e));
        co_return;
    }
    // Tested after the waits and set with no wait in between, so of two overlapping refreshes only
    // the first sends a request. The second returns without running the followers.
    if (!self || m_requestInProgress)
        co_return;
    m_requestInProgress = true;
    try {
        HttpHeaders headers = jsonHeaders(getHttpHeaders(token));
        const QUrl url(api + QStringLiteral("/api/currentUser"));
        const QString body = QString::fromUtf8(deviceBody(id, uuid));
        const HttpResponse response = co_await post(m_context, url, headers, body);
        if (!self)
            co_return;
        m_requestInProgress = false;
        // Signed out, or in as someone else, meanwhile: the answer is not about the account
        // signed in now (a 401 for the token that went must not sign out the next one).
        if (storedAccessToken(m_context) != token) {
            debugPrint(QStringLiteral("refreshCurrentUser: the account changed, dropped"));
            co_return;
        }
        // Both resets clear the token and the stored user. A 401 also resets the followers, while
        // a 400 leaves their lists alone.
        if (response.statusCode == 401) {
            startTask(reset(true), QStringLiteral("reset user: "));
        } else if (response.statusCode == 400) {
            startTask(reset(false), QStringLiteral("reset user: "));
        } else {
            const QJsonDocument doc = parseJsonBody(response.body);
            const QJsonObject body = doc.object();
            const QJsonValue error = body.value(QStringLiteral("error"));
            // The server's message is tested before the status, so a 500 with {"error": "busy"} is
            // logged as "busy" and a 500 with {} as "HTTP 500".
            if (!error.isUndefined() && !error.isNull())
                throw std::runtime_error(cutText(error.isString()
                                                     ? error.toString()
                                                     : QString::fromUtf8(json::valueText(error)),
                                                 kMaxErrorLength)
                                             .toStdString());
            // Only a 200 carries the user: any other status keeps the stored one.
            if (response.statusCode != 200)
                throw std::runtime_error(
                    QStringLiteral("HTTP %1").arg(response.statusCode).toStdString());
            // object() of an array is an empty object, which would otherwise read as a valid user
            // with an empty name and overwrite the stored one.
            if (!doc.isObject())
                throw JsonTypeError(QStringLiteral("the answer is not an object"));
            parseAndUpdateUser(UserPayload::fromJson(body));
        }
    } catch (const HttpError &e) {
        // Only a transport failure is put into networkError; a refusal or an unreadable answer is
        // just logged.
        if (self) {
            networkError = errorText(e);
            debugPrint(QStringLiteral("Failed to refreshCurrentUser: ") + errorText(e));
        }
    } catch (const std::exception &e) {
        if (self)
            debugPrint(QStringLiteral("Failed to refreshCurrentUser: ") + errorText(e));
    }
    if (!self)
        co_return;
    // When the request throws, the clearing after it is skipped. Without this line no later
    // refresh would send anything.
    m_requestInProgress = false;
    co_await updateOtherModels();
}

// Sends one login step and returns the decoded answer. Every other outcome is an exception:
// RequestException when the server refused, JsonTypeError when the answer cannot be read,
// HttpError when the window or the dialog went. An empty wanted means that the answer is always
// wanted.
QCoro::Task<LoginResponse> UserModel::login(LoginRequest request, std::function<bool()> wanted)
{
    QPointer<UserModel> self(this);
    // A local reference, so the code after a wait need not read m_context through a model that may
    // be gone.
    WindowContext &context = m_context;
    const QString api = co_await context.bind().mainGetApiServer();
    if (!self)
        throw HttpError(QStringLiteral("The window was closed"));
    QString deviceInfo;
    try {
        deviceInfo = context.bind().mainGetLoginDeviceInfo();
    } catch (const std::exception &) {
        // Missing device information does not stop a login: toJson turns the empty text into an
        // empty object.
        deviceInfo = QString();
    }
    const QUrl url(api + QStringLiteral("/api/login"));
    const QString requestBody = QString::fromUtf8(request.toJson(deviceInfo).toJson());
    const HttpResponse response = co_await post(context, url, std::nullopt, requestBody);
    if (!self)
        throw HttpError(QStringLiteral("The window was closed"));
    // An answer nobody waits for any more (its dialog was closed) signs nobody in.
    if (wanted && !wanted()) {
        debugPrint(QStringLiteral("login: the answer came after its dialog was closed: dropped"));
        throw HttpError(QStringLiteral("The login was cancelled"));
    }
    QJsonParseError error;
    const QJsonDocument doc = parseJsonBody(response.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString reason = error.error != QJsonParseError::NoError
                                   ? error.errorString()
                                   : QStringLiteral("the answer is not an object");
        debugPrint(QStringLiteral("login: jsonDecode resp body failed: ") + reason);
        // The exception thrown below carries only the parse reason, so the status is shown here or
        // it would be lost.
        if (response.statusCode != 200)
            windowToasts(context.registry())
                .showRedTextToast(QStringLiteral("HTTP %1").arg(response.statusCode));
        throw JsonTypeError(reason);
    }
    const QJsonObject body = doc.object();
    // The server's message is shown under the password field: cut as an error text.
    if (response.statusCode != 200)
        throw RequestException(
            response.statusCode,
            cutText(json::optText(body, QStringLiteral("error")).value_or(QString()),
                    kMaxErrorLength));
    // A 200 can still carry a failure. Status 0 lets the caller tell it from a refusal by HTTP
    // status.
    if (const std::optional<QString> failure = json::optText(body, QStringLiteral("error")))
        throw RequestException(0, cutText(*failure, kMaxErrorLength));
    co_return getLoginResponseFromAuthBody(body);
}

// Decodes a login answer and publishes its user, but only for type "access_token" with both a
// token and a user. Any other answer is returned unpublished for the caller to handle. The token
// check comes first, so a refused token leaves the current user untouched.
LoginResponse UserModel::getLoginResponseFromAuthBody(const QJsonObject &body)
{
    LoginResponse response;
    try {
        response = LoginResponse::fromJson(body);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("login: jsonDecode LoginResponse failed: ") + errorText(e));
        throw;
    }
    // A token goes into a header of every later request: one that a header cannot carry
    // whole is refused, and nobody is signed in.
    if (response.type == u"access_token" && response.access_token &&
        !isUsableAccessToken(*response.access_token)) {
        debugPrint(QStringLiteral("login: ") + kUnusableTokenError);
        throw RequestException(0, kUnusableTokenError);
    }
    if (response.type == u"access_token" && response.access_token && response.user)
        parseAndUpdateUser(*response.user);
    return response;
}

// Signs out locally whether or not the server could be told: a failed request is logged and the
// reset still follows. A given apiServer is used in place of the configured one.
QCoro::Task<> UserModel::logOut(std::optional<QString> apiServer)
{
    QPointer<UserModel> self(this);
    WindowContext &context = m_context;
    std::function<void()> closeLoading;
    if (m_showLoading)
        closeLoading = m_showLoading(translate(context, QStringLiteral("Waiting")));
    try {
        // (A co_await inside a conditional expression is miscompiled by GCC 12.)
        QString server;
        if (apiServer)
            server = *apiServer;
        else
            server = co_await context.bind().mainGetApiServer();
        if (!self)
            co_return;
        // Built before the reset, which wipes the stored token these headers need.
        const HttpHeaders headers = jsonHeaders(getHttpHeaders(context));
        const QString id = co_await context.bind().mainGetMyId();
        if (!self)
            co_return;
        const QString uuid = co_await context.bind().mainGetUuid();
        if (!self)
            co_return;
        const QUrl url(server + QStringLiteral("/api/logout"));
        const QString body = QString::fromUtf8(deviceBody(id, uuid));
        co_await sendRequest(context, url, HttpMethod::post, headers, body, m_logoutTimeout);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("request /api/logout failed: err=") + errorText(e));
    }
    if (!self)
        co_return;
    // The loading display stays open until the followers have been reset as well.
    co_await reset(true);
    if (closeLoading)
        closeLoading();
}

// Clears the stored account first, then the followers, and the visible user last. With the token
// gone, PullScope::stale() turns true for pulls started under it, so their late results are
// dropped while the rest of the reset is still waiting.
QCoro::Task<> UserModel::reset(bool resetOther)
{
    QPointer<UserModel> self(this);
    KalvenorImpl &bind = m_context.bind();
    co_await bind.mainSetLocalOption(QStringLiteral("access_token"), QString());
    if (!self)
        co_return;
    co_await bind.mainSetLocalOption(QStringLiteral("user_info"), QString());
    if (!self)
        co_return;
    if (resetOther) {
        // A copy: the list stays whole even when this model goes during a reset.
        const std::vector<UserFollower> others = m_others;
        // Resets run one after another, in list order, unlike the pulls; the model is tested
        // before each because any of them may outlast it.
        for (const UserFollower &other : others) {
            if (!self)
                co_return;
            if (other.model)
                co_await other.reset();
        }
        if (!self)
            co_return;
    }
    // Set after the followers are done, so whoever watches userName sees the change when their
    // lists are already reset. It also clears networkError through the notifier.
    userName = QString();
    // A current-user check still waiting is about the account that went.
    m_requestInProgress = false;
    // Nobody is signed in: nobody is an administrator either.
    isAdmin = false;
}

QCoro::Task<> UserModel::updateOtherModels()
{
    // All pulls start before the first is awaited: they run side by side. (A copy: a pull
    // may outlive this model.)
    const std::vector<UserFollower> others = m_others;
    std::vector<QCoro::Task<>> pulls;
    for (const UserFollower &other : others) {
        // A QCoro task starts running when it is created, so this call already begins the pull.
        // Two pulls of two seconds each take about two seconds together, not four.
        if (other.model)
            pulls.push_back(other.pull());
    }
    // Only locals are used from here on, so the loop may finish after the model is gone.
    for (QCoro::Task<> &pull : pulls)
        co_await std::move(pull);
}

// Returns the login options as an array, or an empty one on any failure, so a caller cannot tell a
// failure from a server that offers none. The HTTP status is not tested; an error page fails as
// something other than a list.
QCoro::Task<QJsonArray> UserModel::queryOidcLoginOptions()
{
    QPointer<UserModel> self(this);
    WindowContext &context = m_context;
    try {
        const QString api = co_await context.bind().mainGetApiServer();
        if (!self || api.trimmed().isEmpty())
            co_return QJsonArray();
        const QUrl url(api + QStringLiteral("/api/login-options"));
        const HttpResponse response = co_await get(context, url);
        if (!self)
            co_return QJsonArray();
        QJsonParseError error;
        const QJsonDocument doc = parseJsonBody(response.body, &error);
        if (error.error != QJsonParseError::NoError)
            throw JsonTypeError(error.errorString());
        if (!doc.isArray())
            throw JsonTypeError(QStringLiteral("the options are not a list"));
        const QJsonArray items = doc.array();
        // Checked for the whole list before any item is used: ["oidc/abc", 5] gives no options
        // rather than one.
        for (const QJsonValue &item : items) {
            if (!item.isString())
                throw JsonTypeError(QStringLiteral("an option is not a text"));
        }
        const QString common = QStringLiteral("common-oidc/");
        // The first "common-oidc/" item wins and the rest are ignored, including plain "oidc/"
        // items. Its tail is itself JSON: common-oidc/[{"name":"abc"}] returns that array as it
        // stands.
        for (const QJsonValue &item : items) {
            const QString text = item.toString();
            if (!text.startsWith(common))
                continue;
            const QJsonDocument options =
                QJsonDocument::fromJson(text.mid(common.size()).toUtf8(), &error);
            if (error.error != QJsonParseError::NoError)
                throw JsonTypeError(error.errorString());
            if (!options.isArray())
                throw JsonTypeError(QStringLiteral("the common options are not a list"));
            co_return options.array();
        }
        QJsonArray options;
        const QString oidc = QStringLiteral("oidc/");
        // Reached only without a common item. "oidc/abc" becomes {"name": "abc"}, the prefix being
        // cut off; items with another prefix are skipped.
        for (const QJsonValue &item : items) {
            const QString text = item.toString();
            if (text.startsWith(oidc))
                options.append(QJsonObject{{QStringLiteral("name"), text.mid(oidc.size())}});
        }
        co_return options;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("queryOidcLoginOptions: jsonDecode resp body failed: ") +
                   errorText(e));
        co_return QJsonArray();
    }
}

} // namespace kv
