// UserModel: the window's knowledge of the account-server user: who is signed in, whether an
// administrator, and whether the last check failed for want of a network. It signs in and
// out, checks the user against the server, lists the external sign-in providers, and makes
// the address books and device groups pull again after a change of user.
#pragma once

#include "models/accounts/kvos.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace kv {

class WindowContext;

// A model of the signed-in user's lists (the address books, the device groups): pulled after
// every change of user, and reset when the user is signed out with them. A model that is gone
// is passed over.
struct UserFollower {
    QPointer<QObject> model;
    std::function<QCoro::Task<>()> pull;
    std::function<QCoro::Task<>()> reset;
};

class UserModel : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kLogoutTimeout{2000};

    UserModel(WindowContext &context, QObject *parent = nullptr);
    // The models pulled after each change of user, pulled and reset in this order (set by
    // the FFI that owns them all).
    void setOtherModels(std::vector<UserFollower> models) { m_others = std::move(models); }
    // Shows the loading dialog with this text over the window while signing out and answers
    // what closes it again (set by the FFI that owns this model; none: no dialog).
    using ShowLoading = std::function<std::function<void()>(const QString &text)>;
    void setShowLoading(ShowLoading show) { m_showLoading = std::move(show); }

    // The signed-in user's name; empty when nobody is signed in.
    QProperty<QString> userName;
    QProperty<bool> isAdmin{false};
    // The error of the last current-user request that got no answer; every change of
    // userName clears it.
    QProperty<QString> networkError;

    bool isLogin() const { return !userName.value().isEmpty(); }
    // A current-user request is in flight: a second check returns without requesting.
    bool currentUserRequestInProgress() const { return m_requestInProgress; }

    // Checks the stored token against the server: 401 signs out with the address books and
    // device groups, 400 signs out, 200 takes the user over; then the other models pull.
    // Never fails to its caller.
    QCoro::Task<> refreshCurrentUser();
    // Sends a login. Fails with RequestException when the server refused it (or gave a token
    // that cannot be sent back), JsonTypeError for an answer it cannot read, HttpError when
    // no answer came or when wanted (given) says that nobody waits for the answer any more:
    // then the answer is not read and nobody is signed in.
    QCoro::Task<LoginResponse> login(LoginRequest request, std::function<bool()> wanted = {});
    // Reads a login answer (or the body of a finished external sign-in); a body with a token
    // and a user makes that user the signed-in one. Throws JsonTypeError, and RequestException
    // for a token that is not isUsableAccessToken.
    LoginResponse getLoginResponseFromAuthBody(const QJsonObject &body);
    // Signs out on the server (at most 2 s) and always locally. apiServer: the server to
    // tell, instead of the current one.
    QCoro::Task<> logOut(std::optional<QString> apiServer = std::nullopt);
    // Forgets the token and the user (and, with resetOther, the address books and groups).
    QCoro::Task<> reset(bool resetOther = false);

    // The stored "user_info" as an object; none when empty or unreadable (logged).
    std::optional<QJsonObject> getLocalUserInfo();
    // Pulls the address books and the device groups, both at once.
    QCoro::Task<> updateOtherModels();
    // The external sign-in providers of the server: maps with "name" (and maybe "icon");
    // empty on any failure.
    QCoro::Task<QJsonArray> queryOidcLoginOptions();

    // The limit of the logout request; 2 s unless a test shortens it.
    void setLogoutTimeout(std::chrono::milliseconds timeout) { m_logoutTimeout = timeout; }

private:
    void parseAndUpdateUser(const UserPayload &user);

    WindowContext &m_context;
    std::vector<UserFollower> m_others;
    ShowLoading m_showLoading;
    bool m_requestInProgress = false;
    std::chrono::milliseconds m_logoutTimeout = kLogoutTimeout;
    QPropertyNotifier m_clearNetworkError;
};

} // namespace kv
