/*
 * Keeps the list of incoming clients and the cached password, ID and status values in step with
 * the core, and drives the connection-manager window from them. Two paths feed the client list:
 * core events change single entries, while a poll compares the count with the core and reloads the
 * whole list when they differ. Both end in the same listing code, which pairs a list entry with a
 * tab at the same index, so list and tabs must change together. Coroutines can outlive the model,
 * so after an await they test a QPointer to it before touching members again. Setters write
 * options to the core, and the cached copies follow when the password state is next read.
 */
#include "models/cm/server_model.h"

#include "models/cm/client_tabs.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/window/connect.h"
#include "models/window/id_formatter.h"
#include "models/window/json_strict.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/window_context.h"
#include "models/window/window_control.h"
#include "models/window/window_dialogs.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include "generated_bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>

#include <vector>

namespace kv {

namespace {

constexpr int kPollIntervalMs = 500;

const QString kUseTemporary = QStringLiteral("use-temporary-password");
const QString kUsePermanent = QStringLiteral("use-permanent-password");
const QString kUseBoth = QStringLiteral("use-both-passwords");

// Text of a JSON value for the log. QJsonDocument holds just an array or an object at its top
// level, so a value that is not a string is wrapped in an array first: the number 5 is logged as
// [5].
QString jsonTextOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

} // namespace

ServerModel::ServerModel(WindowContext &context, SessionParts &ffi, QObject *parent)
    : QObject(parent), m_context(context), m_ffi(&ffi)
{
    // The placeholder stands in for both password and ID until the first real values are read. The
    // timer is set up here but not started; startPolling does that.
    m_temporaryPassword = translate(context, QStringLiteral("Generating ..."));
    m_serverId = m_temporaryPassword;
    m_pollTimer.setInterval(kPollIntervalMs);
    // The timer does not wait for a tick to end. pollTick itself turns away a call that comes
    // while the last one is still running.
    connect(&m_pollTimer, &QTimer::timeout, this,
            [this] { startTask(pollTick(), QStringLiteral("pollTick: ")); });
}

void ServerModel::clientSelected(const QString &key)
{
    bool ok = false;
    // toInt gives 0 for a key that is no number, and 0 could be looked up like another id, so ok
    // has to be tested as well as the client.
    const std::shared_ptr<Client> selected = client(key.toInt(&ok));
    if (!ok || !selected || !m_ffi)
        return;
    emit clientTabSelected(selected);
}

void ServerModel::stopPolling()
{
    // The flag matters beyond stopping the timer: a startPolling that is still waiting for the
    // core reads it before starting the timer, and a later startPolling gives up on it.
    m_pollingStopped = true;
    m_pollTimer.stop();
}

void ServerModel::startPolling()
{
    // Only the window's global FFI polls (a session's instance is read by nothing), once.
    if (m_pollingStarted)
        return;
    // Set before the conditions are tested, so a first call that fails them uses up the one start,
    // and later calls do not try again.
    m_pollingStarted = true;
    if (m_pollingStopped || !m_ffi || m_ffi->closed() || !m_context.hasBind() || !m_ffi->isGlobal())
        return;
    QPointer<ServerModel> self(this);
    // The pointer is passed as a parameter instead of captured. A parameter is kept in the
    // coroutine's frame, while captures would go with the temporary lambda at the first
    // suspension.
    startTask(
        [](QPointer<ServerModel> self) -> QCoro::Task<> {
            // Stays false when the call throws. Then the immediate tick is skipped, but the timer
            // is still started below.
            bool synced = false;
            try {
                synced = co_await self->m_context.bind().optionSynced();
            } catch (const std::exception &e) {
                debugPrint(QStringLiteral("optionSynced failed: ") + QString::fromUtf8(e.what()));
            }
            if (!self)
                co_return;
            if (synced)
                co_await self->pollTick();
            // Tested again because the model may have been destroyed, the session closed or
            // polling stopped during the awaits above.
            if (self && self->m_ffi && !self->m_ffi->closed() && !self->m_pollingStopped)
                self->m_pollTimer.start();
        }(self),
        QStringLiteral("Failed to start polling: "));
}

QString ServerModel::verificationMethod() const
{
    // An empty or unknown stored value reads as both passwords. The raw value is kept apart, since
    // updatePasswordModel compares it with what the core returns.
    if (m_rawVerificationMethod == kUseTemporary || m_rawVerificationMethod == kUsePermanent ||
        m_rawVerificationMethod == kUseBoth)
        return m_rawVerificationMethod;
    return kUseBoth;
}

QString ServerModel::temporaryPasswordLength() const
{
    if (m_rawTemporaryPasswordLength == u"6" || m_rawTemporaryPasswordLength == u"8" ||
        m_rawTemporaryPasswordLength == u"10")
        return m_rawTemporaryPasswordLength;
    return QStringLiteral("6");
}

// Looks the client up by connection id; null when none is listed, so callers must test the result.
std::shared_ptr<Client> ServerModel::client(int id) const
{
    const int index = indexOf(id);
    return index >= 0 ? m_clients[index] : nullptr;
}

// Position in m_clients, which is also the tab's position, or -1 when the id is not listed.
int ServerModel::indexOf(int id) const
{
    for (int i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i]->id == id)
            return i;
    }
    return -1;
}

bool ServerModel::isCm() const
{
    return m_context.currentDesktopType == DesktopType::cm;
}

void ServerModel::dismissLoginDialog(int id)
{
    if (m_ffi)
        m_ffi->dialogs().dismissByTag(getLoginDialogTag(id));
}

QCoro::Task<> ServerModel::pollTick()
{
    // A tick never overlaps the last one: a slow core would otherwise see its calls pile up.
    if (m_tickRunning)
        co_return;
    // Must be cleared on every way out while the model lives, or no later tick would run. That is
    // why exceptions of runTick are caught here and not passed on.
    m_tickRunning = true;
    QPointer<ServerModel> self(this);
    try {
        co_await runTick();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("poll failed: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        self->m_tickRunning = false;
    // A closed session ends the periodic poll from inside the tick, as the timer does not watch
    // the session itself.
    if (self && self->m_ffi && self->m_ffi->closed())
        self->m_pollTimer.stop();
}

QCoro::Task<> ServerModel::runTick()
{
    QPointer<ServerModel> self(this);
    // A local reference, so that the context can still be used after an await without going
    // through this, which may be gone by then.
    WindowContext &context = m_context;
    const QString status = co_await context.bind().mainGetConnectStatus();
    if (!self)
        co_return;
    // An exception here ends the tick before the client check and the password refresh; pollTick
    // logs it and the next tick starts afresh.
    const qint64 statusNum = json::requireInt(json::parseObject(status), u"status_num");
    if (statusNum != m_statusNum) {
        m_statusNum = int(statusNum);
        emit changed();
    }
    if (isCm()) {
        // An empty result means the core has the same number of clients. A value means the counts
        // differ; its content is not used, it just leads to a reload.
        const std::optional<QString> mismatch =
            co_await context.bind().cmCheckClientsLength(uint64_t(m_clients.size()));
        if (!self)
            co_return;
        if (!mismatch) {
            if (!m_clients.isEmpty()) {
                // A matching poll with clients restarts the count of empty polls. A mismatch
                // leaves the count as it is.
                m_emptyCheckCount = 0;
                if (!m_hideCm)
                    co_await windowControl(context.registry()).showCmWindow();
            } else {
                co_await windowControl(context.registry()).hideCmWindow();
                if (!self)
                    co_return;
                // The old count is compared before it is raised: with 13 polls it is 12 on the
                // thirteenth empty one, and the window closes then. At one tick per 500 ms that is
                // about 6.5 seconds. Later empty polls go past 12 and do not close again.
                if (m_emptyCheckCount++ == kEmptyPollsBeforeClose - 1) {
                    context.windowManager().close();
                    emit cmWindowClosed();
                }
            }
        } else {
            debugPrint(QStringLiteral("clients not match!"));
            startTask(updateClientState(), QStringLiteral("updateClientState: "));
        }
    }
    // Started without being awaited, so a slow password read does not hold up the next tick.
    if (self)
        startTask(self->updatePasswordModel(), QStringLiteral("updatePasswordModel: "));
}

QCoro::Task<> ServerModel::updatePasswordModel()
{
    QPointer<ServerModel> self(this);
    WindowContext &context = m_context;
    try {
        const QString password = co_await context.bind().mainGetTemporaryPassword();
        if (!self)
            co_return;
        const QString method =
            co_await context.bind().mainGetOption(QStringLiteral("verification-method"));
        if (!self)
            co_return;
        const QString length =
            co_await context.bind().mainGetOption(QStringLiteral("temporary-password-length"));
        if (!self)
            co_return;
        const QString approve =
            co_await context.bind().mainGetOption(QStringLiteral("approve-mode"));
        if (!self)
            co_return;
        const bool numeric =
            co_await mainGetBoolOption(context, QStringLiteral("allow-numeric-one-time-password"));
        if (!self)
            co_return;
        bool changed = false;
        // Stored before the shown password is worked out below, which depends on the new mode.
        if (approve != m_approveMode) {
            m_approveMode = approve;
            changed = true;
        }
        const bool stopped = co_await mainGetBoolOption(context, QStringLiteral("stop-service"));
        if (!self)
            co_return;
        // Taken after the last await, so that no other coroutine can change the password between
        // this copy and the comparison.
        const QString shown = m_temporaryPassword;
        // The dash replaces the password when the service is stopped, when just the permanent
        // password counts, or when approval is by click. Otherwise a non-empty password from the
        // core is taken; an empty one leaves the shown text alone, be it the placeholder or the
        // dash.
        if (stopped || method == kUsePermanent || m_approveMode == u"click")
            m_temporaryPassword = QStringLiteral("-");
        else if (!password.isEmpty() && password != m_temporaryPassword)
            m_temporaryPassword = password;
        changed = changed || m_temporaryPassword != shown;
        if (method != m_rawVerificationMethod) {
            m_rawVerificationMethod = method;
            changed = true;
        }
        if (length != m_rawTemporaryPasswordLength) {
            // While the stored length is empty, as before the first read, a new value is just
            // recorded. A change from "6" to "8" also asks the core for a new password, which a
            // later read picks up.
            if (!m_rawTemporaryPasswordLength.isEmpty())
                startTask(context.bind().mainUpdateTemporaryPassword(),
                          QStringLiteral("mainUpdateTemporaryPassword: "));
            m_rawTemporaryPasswordLength = length;
            changed = true;
        }
        if (numeric != m_allowNumericOneTimePassword) {
            m_allowNumericOneTimePassword = numeric;
            changed = true;
        }
        // The local flag hides the signal of the same name, hence this->. However many values
        // changed, one signal is sent.
        if (changed)
            emit this->changed();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("updatePasswordModel failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> ServerModel::fetchID()
{
    QPointer<ServerModel> self(this);
    const QString id = co_await m_context.bind().mainGetMyId();
    if (!self)
        co_return;
    // The stored ID has blanks between its groups, so it is stripped before the comparison;
    // otherwise "123 456 789" would differ from "123456789" each time.
    if (id != trimID(m_serverId)) {
        m_serverId = formatID(id);
        emit changed();
    }
}

QCoro::Task<> ServerModel::setVerificationMethod(QString method)
{
    // Writes the option and leaves m_rawVerificationMethod alone. The next updatePasswordModel
    // sees the difference, stores it and tells the views; the other option setters work the same
    // way.
    co_await m_context.bind().mainSetOption(QStringLiteral("verification-method"), method);
}

QCoro::Task<> ServerModel::setTemporaryPasswordLength(QString length)
{
    co_await m_context.bind().mainSetOption(QStringLiteral("temporary-password-length"), length);
}

QCoro::Task<> ServerModel::setApproveMode(QString mode)
{
    co_await m_context.bind().mainSetOption(QStringLiteral("approve-mode"), mode);
}

QCoro::Task<> ServerModel::switchAllowNumericOneTimePassword()
{
    // Writes the opposite of the value last read by updatePasswordModel, not of one read from the
    // core now.
    co_await mainSetBoolOption(m_context, QStringLiteral("allow-numeric-one-time-password"),
                               !m_allowNumericOneTimePassword);
}

QCoro::Task<> ServerModel::startService()
{
    QPointer<ServerModel> self(this);
    WindowContext &context = m_context;
    // Set and told before the core is called, so the views show the service as started without
    // waiting for it.
    m_isStart = true;
    emit changed();
    // The status poll does not wait for the service: when it fails to start, the ID, the
    // one-time password and the password card still follow the core.
    startPolling();
    if (m_ffi) {
        // The listener is in place before the service starts and can send events.
        m_ffi->restartEventListener();
        co_await m_ffi->invokeMethod(QStringLiteral("start_service"));
    }
    if (!self)
        co_return;
    co_await context.bind().mainStartService();
    if (!self)
        co_return;
    startTask(updateClientState(), QStringLiteral("updateClientState: "));
}

QCoro::Task<> ServerModel::updateClientState()
{
    QPointer<ServerModel> self(this);
    WindowContext &context = m_context;
    QString text;
    try {
        text = co_await context.bind().cmGetClientsState();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("cmGetClientsState failed: ") + QString::fromUtf8(e.what()));
        // A failed call or undecodable text returns before anything is cleared, so the old list
        // stays.
        co_return;
    }
    if (!self)
        co_return;
    QJsonArray list;
    try {
        list = json::parseArray(text);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to decode clientsJson: '") + text +
                   QStringLiteral("', error ") + QString::fromUtf8(e.what()));
        co_return;
    }
    const qsizetype before = m_clients.size();
    // Each connection keeps its card (and the card its clock) across the reload.
    const std::shared_ptr<ClientTabs> tabs = m_tabs.lock();
    if (tabs)
        tabs->keepCards();
    // There is no await from here until the list is filled again, so no other task on this thread
    // runs while it is half built.
    m_clients.clear();
    if (tabs)
        tabs->clear();
    for (const QJsonValue &element : list) {
        std::shared_ptr<Client> client;
        try {
            client =
                std::make_shared<Client>(Client::fromJson(json::requireObject(element, u"client")));
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to decode clientJson '") + jsonTextOf(element) +
                       QStringLiteral("', error ") + QString::fromUtf8(e.what()));
            // One bad entry is dropped and the rest are still listed.
            continue;
        }
        // A reload creates new Client objects and sends clientAdded for known connections too, so
        // receivers must accept an id they have already seen.
        listClient(client);
    }
    // Cards of connections that are gone go with them.
    if (tabs)
        tabs->dropKeptCards();
    if (isCm()) {
        if (m_clients.isEmpty())
            startTask(windowControl(context.registry()).hideCmWindow(),
                      QStringLiteral("hideCmWindow: "));
        else if (!m_hideCm)
            startTask(windowControl(context.registry()).showCmWindow(),
                      QStringLiteral("showCmWindow: "));
    }
    if (m_clients.size() != before)
        emit changed();
}

void ServerModel::addClient(const std::shared_ptr<Client> &client)
{
    m_clients.append(client);
    emit clientAdded(client);
}

bool ServerModel::listClient(const std::shared_ptr<Client> &client)
{
    // The client is appended before its tab is made, so clientAdded has already gone out if the
    // tab then fails and the entry is taken back.
    addClient(client);
    if (addTab(client))
        return true;
    // Without its tab the client goes too: client i and tab i stay the same connection.
    m_clients.removeLast();
    return false;
}

void ServerModel::removeClientAt(int index)
{
    // The index must be valid. Entry and tab go in one step, because later code uses the same
    // index for both.
    m_clients.removeAt(index);
    if (const std::shared_ptr<ClientTabs> tabs = m_tabs.lock())
        tabs->removeAt(index);
}

bool ServerModel::addTab(const std::shared_ptr<Client> &client)
{
    // Having no tabs is no failure: the rest still runs and the client stays listed.
    if (const std::shared_ptr<ClientTabs> tabs = m_tabs.lock()) {
        try {
            tabs->add(client);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to build the card of client %1: ").arg(client->id) +
                       QString::fromUtf8(e.what()));
            return false;
        }
    }
    WindowContext &context = m_context;
    // Runs on a later turn of the event loop. m_hideCm is read then, not now, and the call is
    // dropped if the model is destroyed first.
    QTimer::singleShot(0, this, [this, &context] {
        if (!m_hideCm)
            startTask(windowOnTop(context), QStringLiteral("windowOnTop: "));
    });
    if (client->authorized) {
        // A new minimise does not stop the one before: both run.
        if (m_cmHiddenTimer)
            m_cmEarlierHiddenTimers.push_back(std::move(m_cmHiddenTimer));
        // The callback needs the handle that m_schedule returns after the callback has been made,
        // so a shared cell is filled in afterwards. It holds a weak pointer, so the callback does
        // not keep its own timer alive.
        auto ran = std::make_shared<std::weak_ptr<void>>();
        m_cmHiddenTimer = m_schedule(std::chrono::milliseconds(3000), [this, ran, &context] {
            if (!m_hideCm)
                context.windowManager().minimize();
            const std::shared_ptr<void> handle = ran->lock();
            // Removes just the timer that fired. With clients admitted at 0 s and 1 s, the
            // minimises run at 3 s and 4 s: at 3 s the first handle is in the earlier list and is
            // erased there, while the second stays in m_cmHiddenTimer.
            if (m_cmHiddenTimer == handle)
                m_cmHiddenTimer.reset();
            std::erase(m_cmEarlierHiddenTimers, handle);
        });
        *ran = m_cmHiddenTimer;
    }
    return true;
}

void ServerModel::addConnection(const QJsonObject &evt)
{
    try {
        const QJsonObject json = json::parseObject(json::requireString(evt, u"client"));
        auto client = std::make_shared<Client>(Client::fromJson(json));
        const int known = indexOf(client->id);
        // An authorized event also covers a client that was waiting: its login dialog is closed
        // and the listed record marked. An unauthorized event for a listed id brings nothing new
        // and is ignored.
        if (client->authorized) {
            dismissLoginDialog(client->id);
            if (known >= 0)
                m_clients[known]->authorized = true;
        } else if (known >= 0) {
            return;
        }
        if (known >= 0) {
            // Only selects the listed client's tab.
            static_cast<void>(addTab(client));
        } else if (!listClient(client)) {
            return;
        }
        // A peer that connects again replaces its first disconnected entry. The loop must end
        // after the removal, since the indexes have shifted and the reference to the old client is
        // no longer backed by the list.
        for (int i = 0; i < m_clients.size(); ++i) {
            const Client &old = *m_clients[i];
            if (old.disconnected && old.peerId == client->peerId) {
                removeClientAt(i);
                break;
            }
        }
        if (isCm() && !m_hideCm)
            startTask(windowControl(m_context.registry()).showCmWindow(),
                      QStringLiteral("showCmWindow: "));
        emit changed();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to call loginRequest,error:") +
                   QString::fromUtf8(e.what()));
    }
}

void ServerModel::onClientRemove(const QJsonObject &evt)
{
    try {
        bool ok = false;
        const int id = json::requireString(evt, u"id").toInt(&ok);
        // Thrown to the handler below, so a bad id is logged and the list stays untouched.
        if (!ok)
            throw json::DecodeError("\"id\" is not a decimal integer");
        // The flag comes as text. With "true" the entry and its tab go; with another value or none
        // the client stays listed as disconnected, until a new connection of the same peer takes
        // its place.
        const bool close = evt.value(u"close").toString() == u"true";
        const int index = indexOf(id);
        if (index >= 0) {
            if (close)
                removeClientAt(index);
            else
                m_clients[index]->disconnected = true;
            dismissLoginDialog(id);
        }
        if (isCm() && m_clients.isEmpty())
            startTask(windowControl(m_context.registry()).hideCmWindow(),
                      QStringLiteral("hideCmWindow: "));
        emit changed();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("onClientRemove failed,error:") + QString::fromUtf8(e.what()));
    }
}

void ServerModel::updateVoiceCallState(const QJsonObject &evt)
{
    try {
        const QJsonObject json = json::parseObject(json::requireString(evt, u"client"));
        const Client update = Client::fromJson(json);
        const std::shared_ptr<Client> listed = client(update.id);
        if (!listed)
            return;
        // Just the two voice flags are copied into the listed record, so its unread count and the
        // pointer held by others stay as they are.
        listed->inVoiceCall = update.inVoiceCall;
        listed->incomingVoiceCall = update.incomingVoiceCall;
        if (update.incomingVoiceCall) {
            WindowContext &context = m_context;
            QTimer::singleShot(0, this, [&context] {
                startTask(windowOnTop(context), QStringLiteral("windowOnTop: "));
            });
        }
        emit clientChanged(update.id);
        emit changed();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("updateVoiceCallState failed: ") + QString::fromUtf8(e.what()));
    }
}

void ServerModel::setShowElevation(bool show)
{
    if (show != m_showElevation) {
        m_showElevation = show;
        emit changed();
    }
}

void ServerModel::sendLoginResponse(const std::shared_ptr<Client> &client, bool res)
{
    if (!client)
        return;
    // The answer is not awaited: the list below changes at once, whatever becomes of the call.
    startTask(m_context.bind().cmLoginRes(client->id, res), QStringLiteral("cmLoginRes: "));
    if (res) {
        client->authorized = true;
    } else {
        // Found by pointer, not by id, so a Client object that is not in the list removes nothing.
        const int index = int(m_clients.indexOf(client));
        if (index >= 0)
            removeClientAt(index);
    }
    // Refusing changes the list as much as admitting does: its views hear of both.
    emit changed();
}

QCoro::Task<> ServerModel::closeAll()
{
    QPointer<ServerModel> self(this);
    // QCoro tasks start when called, so the close calls go out together and are then awaited in
    // turn. Collecting them first also keeps the loop over m_clients free of awaits, during which
    // the list could change.
    std::vector<QCoro::Task<void>> calls;
    for (const std::shared_ptr<Client> &client : m_clients)
        calls.push_back(m_context.bind().cmCloseConnection(client->id));
    for (QCoro::Task<void> &call : calls) {
        try {
            co_await call;
        } catch (const std::exception &e) {
            // A failed close is logged and the remaining ones are still awaited; the list is
            // emptied either way.
            debugPrint(QStringLiteral("cmCloseConnection failed: ") + QString::fromUtf8(e.what()));
        }
    }
    if (!self)
        co_return;
    m_clients.clear();
    if (const std::shared_ptr<ClientTabs> tabs = m_tabs.lock())
        tabs->clear();
}

bool ServerModel::cancelCmHiddenTimer()
{
    if (!m_cmHiddenTimer)
        return false;
    // Drops the latest handle. Earlier minimises in m_cmEarlierHiddenTimers are left to run.
    m_cmHiddenTimer.reset();
    debugPrint(QStringLiteral("CM hidden timer has been canceled"));
    return true;
}

QString ServerModel::selectedTabKey() const
{
    // A reload or closeAll empties the tabs without moving the selection.
    const std::shared_ptr<ClientTabs> tabs = m_tabs.lock();
    return tabs ? tabs->selectedKey() : QString();
}

void ServerModel::jumpTo(int id)
{
    // An id that is not listed passes -1 on to select.
    if (const std::shared_ptr<ClientTabs> tabs = m_tabs.lock())
        tabs->select(indexOf(id));
}

void ServerModel::addUnread(int connId, int count, int taken)
{
    const std::shared_ptr<Client> listed = client(connId);
    if (!listed)
        return;
    // Guards the count against going below zero. With 5 unread, taken 3 and count 1 the result is
    // 3; with 2 unread the 3 are not taken off and the result is also 3.
    if (listed->unreadChatMessageCount >= taken)
        listed->unreadChatMessageCount -= taken;
    listed->unreadChatMessageCount += count;
    emit clientChanged(connId);
}

} // namespace kv
