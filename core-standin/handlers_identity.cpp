// Identity, password and security operations.
//
// The ID, UUID, passwords, PIN, two-factor secret, bot token and trusted devices are kept in
// the persistent state (state.h), so the main, --cm and --install processes agree on them.
// Kept per process, in memory: the device identifier and name handed over at start-up, the
// status slot of the last asynchronous request (the ID change) and a two-factor secret that
// was generated but not yet confirmed.
//
// The ID change reports " " from the moment it is received until its delay
// ("identity.changeIdDelayMs", 500 ms by default, on the injectable clock) has passed; then
// the empty text (and the new ID is kept) or its error. Two-factor codes are real TOTP codes
// (RFC 6238, SHA-1, 30 s, 6 digits, one step of drift either way).
#include "dispatch.h"
#include "paths.h"
#include "scenario.h"
#include "state.h"
#include "totp.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <cstdint>
#include <mutex>
#include <optional>

namespace standin {

namespace {

constexpr int kMaxEncryptLen = 128;

struct PendingChange {
    QString newId;
    QString result;
    qint64 dueMs = 0;
};

struct Memory {
    std::mutex mutex;
    QString deviceId;
    QString deviceName;
    QString asyncStatus; // "" until a request finished with an error
    std::optional<PendingChange> pendingChange;
    QByteArray pending2faSecret;
};

Memory &memory()
{
    static Memory *m = new Memory;
    return *m;
}

// Finishes the ID change when its time has come. Answers the status slot's text.
QString settleAsyncStatus()
{
    std::optional<PendingChange> done;
    {
        Memory &m = memory();
        std::lock_guard lock(m.mutex);
        if (!m.pendingChange)
            return m.asyncStatus;
        if (nowMs() < m.pendingChange->dueMs)
            return QStringLiteral(" ");
        done = m.pendingChange;
        m.pendingChange.reset();
        m.asyncStatus = done->result;
    }
    if (done->result.isEmpty()) {
        const QString unsaved =
            State::instance().writeSaved([&](StateData &d) { d.identity.id = done->newId; });
        if (!unsaved.isEmpty()) {
            std::lock_guard lock(memory().mutex);
            memory().asyncStatus = unsaved;
            return unsaved;
        }
    }
    return done->result;
}

// The outcome of changing the ID to newId: the empty text or the error message.
QString changeIdResult(const QString &newId)
{
    const QString forced = scenarioText(u"identity.changeIdError");
    if (!forced.isEmpty())
        return forced;
    static const auto *valid =
        new QRegularExpression(QStringLiteral("^[a-zA-Z][a-zA-Z0-9_-]{5,15}$"));
    if (!valid->match(newId).hasMatch())
        return QStringLiteral("Invalid format");
    if (scenarioArray(u"identity.takenIds").contains(newId))
        return QStringLiteral("Not available");
    return QString();
}

QString appName()
{
    return scenarioText(u"app.name", QStringLiteral("Kalvenor"));
}

} // namespace

// --- Identity and start-up ---

KV_STANDIN_HANDLER(mainDeviceId)
{
    std::lock_guard lock(memory().mutex);
    memory().deviceId = call.text("id");
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainDeviceName)
{
    std::lock_guard lock(memory().mutex);
    memory().deviceName = call.text("name");
    return Outcome::ok();
}

// Reads the state once, so that a missing state file is made at start-up.
KV_STANDIN_HANDLER(mainInit)
{
    State::instance().read([](const StateData &) {});
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainGetMyId)
{
    settleAsyncStatus();
    return Outcome::ok(State::instance().read([](const StateData &d) { return d.identity.id; }));
}

KV_STANDIN_HANDLER(mainGetUuid)
{
    return Outcome::ok(State::instance().read([](const StateData &d) { return d.identity.uuid; }));
}

KV_STANDIN_HANDLER(mainGetLoginDeviceInfo)
{
    QString name;
    {
        std::lock_guard lock(memory().mutex);
        name = memory().deviceName;
    }
    if (name.isEmpty())
        name = QSysInfo::machineHostName();
    return Outcome::ok(jsonText(QJsonObject{
        {QStringLiteral("os"), scenarioText(u"platform.os", QStringLiteral("linux"))},
        {QStringLiteral("type"), QStringLiteral("client")},
        {QStringLiteral("name"), name},
    }));
}

KV_STANDIN_HANDLER(mainChangeId)
{
    const QString newId = call.text("newId").trimmed();
    // At most a day, so that the time it ends stays far from overflowing.
    const qint64 delay = scenarioInteger(u"identity.changeIdDelayMs", 500, 0, 86'400'000);
    Memory &m = memory();
    std::lock_guard lock(m.mutex);
    m.pendingChange = PendingChange{newId, changeIdResult(newId), nowMs() + delay};
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainGetAsyncStatus)
{
    return Outcome::ok(settleAsyncStatus());
}

// --- Passwords ---

KV_STANDIN_HANDLER(mainGetTemporaryPassword)
{
    return Outcome::ok(
        State::instance().read([](const StateData &d) { return d.identity.temporaryPassword; }));
}

KV_STANDIN_HANDLER(mainUpdateTemporaryPassword)
{
    State::instance().write(
        [](StateData &d) { d.identity.temporaryPassword = makeTemporaryPassword(d.options); });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainGetPermanentPassword)
{
    return Outcome::ok(
        State::instance().read([](const StateData &d) { return d.identity.permanentPassword; }));
}

KV_STANDIN_HANDLER(mainSetPermanentPassword)
{
    const QString password = call.text("password").left(kMaxEncryptLen);
    State::instance().write([&](StateData &d) { d.identity.permanentPassword = password; });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainMaxEncryptLen)
{
    return Outcome::ok(qlonglong(kMaxEncryptLen));
}

// --- Service and connection status ---

// The stand-in's service runs as soon as it is asked to; the window layer keeps the
// "stop-service" option itself.
KV_STANDIN_HANDLER(mainStartService)
{
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainCheckConnectStatus)
{
    return Outcome::ok();
}

// {"status_num": 1 ready / 0 connecting / -1 not ready, "video_conn_count": n}: ready unless
// the scenario says otherwise, not ready while the service is stopped.
KV_STANDIN_HANDLER(mainGetConnectStatus)
{
    const bool stopped = State::instance().read(
        [](const StateData &d) { return globalOption(d, QStringLiteral("stop-service")) == u"Y"; });
    const int status = stopped ? -1 : int(scenarioInteger(u"identity.statusNum", 1, -1, 1));
    return Outcome::ok(jsonText(QJsonObject{
        {QStringLiteral("status_num"), status},
        {QStringLiteral("video_conn_count"),
         int(scenarioInteger(u"identity.videoConnCount", 0, 0, INT32_MAX))},
    }));
}

KV_STANDIN_HANDLER(mainGetError)
{
    return Outcome::ok(scenarioText(u"identity.error"));
}

KV_STANDIN_HANDLER(mainGetFingerprint)
{
    return Outcome::ok(
        State::instance().read([](const StateData &d) { return d.identity.fingerprint; }));
}

// --- Two-factor authentication, bot and trusted devices ---

KV_STANDIN_HANDLER(mainHasValid2FaSync)
{
    return Outcome::ok(State::instance().read([](const StateData &d) {
        return !globalOption(d, QStringLiteral("2fa")).isEmpty() &&
               !d.identity.totpSecret.isEmpty();
    }));
}

KV_STANDIN_HANDLER(mainGenerate2Fa)
{
    const QByteArray secret = totp::generateSecret();
    {
        std::lock_guard lock(memory().mutex);
        memory().pending2faSecret = secret;
    }
    const QString id = State::instance().read([](const StateData &d) { return d.identity.id; });
    return Outcome::ok(totp::provisioningUrl(secret, appName(), id));
}

KV_STANDIN_HANDLER(mainVerify2Fa)
{
    QByteArray secret;
    {
        std::lock_guard lock(memory().mutex);
        secret = memory().pending2faSecret;
    }
    if (secret.isEmpty() || !totp::verify(secret, call.text("code"), nowMs() / 1000))
        return Outcome::ok(false);
    // Not verified, and two-factor stays off, while the secret cannot be kept.
    const QString unsaved = State::instance().writeSaved([&](StateData &d) {
        d.identity.totpSecret = totp::base32Encode(secret);
        d.options.insert(QStringLiteral("2fa"), QStringLiteral("Y"));
    });
    if (!unsaved.isEmpty())
        return Outcome::ok(false);
    {
        std::lock_guard lock(memory().mutex);
        memory().pending2faSecret.clear();
    }
    return Outcome::ok(true);
}

KV_STANDIN_HANDLER(mainHasValidBotSync)
{
    return Outcome::ok(State::instance().read([](const StateData &d) {
        return !globalOption(d, QStringLiteral("bot")).isEmpty() && !d.identity.botToken.isEmpty();
    }));
}

// A Telegram bot token: the bot's number, ":" and at least 30 letters, digits, "_" or "-".
// The stand-in checks its form only (it asks no server); "identity.botError" forces an error.
KV_STANDIN_HANDLER(mainVerifyBot)
{
    const QString token = call.text("token").trimmed();
    const QString forced = scenarioText(u"identity.botError");
    if (!forced.isEmpty())
        return Outcome::ok(forced);
    static const auto *form =
        new QRegularExpression(QStringLiteral("^[0-9]{5,}:[A-Za-z0-9_-]{30,}$"));
    if (!form->match(token).hasMatch())
        return Outcome::ok(QStringLiteral("invalid_bot_token"));
    return Outcome::ok(State::instance().writeSaved([&](StateData &d) {
        d.identity.botToken = token;
        d.options.insert(QStringLiteral("bot"), QStringLiteral("Y"));
    }));
}

KV_STANDIN_HANDLER(mainGetTrustedDevices)
{
    const QJsonArray devices =
        State::instance().read([](const StateData &d) { return d.identity.trustedDevices; });
    return Outcome::ok(devices.isEmpty() ? QString() : jsonText(devices));
}

KV_STANDIN_HANDLER(mainRemoveTrustedDevices)
{
    const QJsonArray hwids = QJsonDocument::fromJson(call.text("json").toUtf8()).array();
    State::instance().write([&](StateData &d) {
        QJsonArray kept;
        for (const QJsonValue &device : d.identity.trustedDevices) {
            if (!hwids.contains(device.toObject().value(QStringLiteral("hwid"))))
                kept.append(device);
        }
        d.identity.trustedDevices = kept;
    });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainClearTrustedDevices)
{
    State::instance().write([](StateData &d) { d.identity.trustedDevices = QJsonArray(); });
    return Outcome::ok();
}

// --- Settings lock ---

KV_STANDIN_HANDLER(mainGetUnlockPin)
{
    return Outcome::ok(
        State::instance().read([](const StateData &d) { return d.identity.unlockPin; }));
}

// The empty PIN removes it; otherwise 4 to 128 characters.
KV_STANDIN_HANDLER(mainSetUnlockPin)
{
    const QString pin = call.text("pin");
    if (!pin.isEmpty() && pin.size() < 4)
        return Outcome::ok(QStringLiteral("Too short, at least 4 characters."));
    if (pin.size() > kMaxEncryptLen)
        return Outcome::ok(QStringLiteral("Too long, at most %1 characters.").arg(kMaxEncryptLen));
    return Outcome::ok(
        State::instance().writeSaved([&](StateData &d) { d.identity.unlockPin = pin; }));
}

// The stand-in never elevates: it answers the scenario's choice (granted by default).
KV_STANDIN_HANDLER(mainCheckSuperUserPermission)
{
    return Outcome::ok(scenarioBool(u"platform.superUserPermission", true));
}

// --- Installation (answers only; nothing is installed). The daemon and the macOS
// permission probes are in handlers_permissions.cpp. ---

KV_STANDIN_HANDLER(mainIsInstalled)
{
    return Outcome::ok(scenarioBool(u"platform.installed", false));
}

KV_STANDIN_HANDLER(installInstallPath)
{
    return Outcome::ok(scenarioText(u"install.path", QStringLiteral("/opt/Kalvenor")));
}

// The choices as a JSON object text; a scenario text is passed on as it stands.
KV_STANDIN_HANDLER(installInstallOptions)
{
    const QJsonValue options = scenarioValue(u"install.options");
    if (options.isString())
        return Outcome::ok(options.toString());
    const QJsonObject object = options.isObject() ? options.toObject() : QJsonObject();
    return Outcome::ok(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

KV_STANDIN_HANDLER(installShowRunWithoutInstall)
{
    return Outcome::ok(scenarioBool(u"install.showRunWithoutInstall", false));
}

namespace {

// Keeps what the install page asked for in install-request.json; nothing is installed or run.
void recordInstallRequest(const QJsonObject &request)
{
    QSaveFile file(QDir(homeDir()).filePath(QStringLiteral("install-request.json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(request).toJson());
        file.commit();
    }
}

} // namespace

KV_STANDIN_HANDLER(installInstallMe)
{
    recordInstallRequest({{QStringLiteral("request"), QStringLiteral("install")},
                          {QStringLiteral("options"), call.text("options")},
                          {QStringLiteral("path"), call.text("path")}});
    return Outcome::ok();
}

KV_STANDIN_HANDLER(installRunWithoutInstall)
{
    recordInstallRequest({{QStringLiteral("request"), QStringLiteral("runWithoutInstall")}});
    return Outcome::ok();
}

} // namespace standin
