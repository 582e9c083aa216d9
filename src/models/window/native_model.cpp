/*
 * Connects one window to the native core. init resolves the core's functions in the running
 * process, builds the bridge on them, opens the event stream and then sets the core up call by
 * call. Events arrive as JSON text and go first to the handlers registered for their name;
 * unclaimed ones go to the event callback, or wait in a bounded list until one is set. Translated
 * and composed texts are remembered by buffer address, so that a shown text can be traced back to
 * its source.
 */
#include "models/window/native_model.h"
#include "models/window/failure_text.h"

#include "binding_error.h"
#include "generated_bridge.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "window_runtime.h"

#include <QDir>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kv {

namespace {

QString platformDocumentsDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty())
        throw std::runtime_error("the platform reports no documents directory");
    return dir;
}

std::optional<QString> systemGuid()
{
    const QByteArray id = QSysInfo::machineUniqueId();
    if (id.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(id);
}

// Rethrows the stored exception to learn its type, so it needs a non-null pointer, as a catch
// block gives it.
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const kv::BindingError &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// The platform entries are positional: documents directory, computer name, system id, locale name.
// init and localeName reach the platform through them.
PlatformFFI::PlatformFFI(WindowContext &context)
    : m_context(context),
      m_runtime(std::make_unique<WindowRuntime>()), m_platform{
                                                        &platformDocumentsDirectory,
                                                        &QSysInfo::machineHostName, &systemGuid,
                                                        [] { return QLocale::system().name(); }}
{}

// The bridge goes before the runtime whose ports it uses.
PlatformFFI::~PlatformFFI()
{
    // The stream was opened through the bridge, so it is released first.
    m_globalStream.reset();
    m_ffiBind.reset();
}

// Failures are logged here and not passed on, so a finished init does not prove that the core
// started. If the symbol lookup fails, m_ffiBind stays null and translate answers with the
// untranslated name.
QCoro::Task<> PlatformFFI::init(QString appType)
{
    m_appType = appType;
    debugPrint(QStringLiteral("initializing FFI ") + appType);
    QPointer<PlatformFFI> self(this);
    try {
        const SymbolTable::Lookup lookup = m_lookup ? m_lookup : SymbolTable::processSymbols();
        m_frameFunction = reinterpret_cast<FrameFunction>(lookup("session_get_rgba"));
        if (!m_frameFunction)
            throw std::runtime_error("cannot find session_get_rgba in the process");
        // A missing documents directory is not fatal: m_dir keeps its earlier value and the start
        // goes on.
        try {
            m_dir = m_platform.documentsDirectory();
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to get documents directory: ") +
                       QString::fromLocal8Bit(e.what()));
        }
        m_ffiBind = std::make_unique<KalvenorImpl>(*m_runtime, lookup);
        KalvenorImpl &bind = *m_ffiBind;
        if (isMain())
            startTask(bind.mainStartIpcUrlServer(),
                      QStringLiteral("mainStartIpcUrlServer: ")); // not waited for
        // Listening starts before the first wait below, so events sent during the setup calls are
        // received.
        startListenEvent();
        const QString name = m_platform.computerName();
        const QString id = m_platform.systemGuid().value_or(QString());
        debugPrint(QStringLiteral("_appType:%1,info1-id:%2,info2-name:%3,dir:%4")
                       .arg(appType, id, name, m_dir));
        if (m_context.currentDesktopType == DesktopType::cm)
            co_await bind.cmInit();
        // The window may be destroyed while a call waits. The bridge that bind refers to goes with
        // it, hence this test after each wait that another bridge call follows.
        if (!self)
            co_return;
        co_await bind.mainDeviceId(id);
        if (!self)
            co_return;
        co_await bind.mainDeviceName(name);
        if (!self)
            co_return;
        co_await bind.mainSetHomeDir(QString());
        if (!self)
            co_return;
        co_await bind.mainInit(m_dir, QString());
    } catch (...) {
        if (self)
            debugPrint(QStringLiteral("initialize failed: ") + errorText(std::current_exception()) +
                       u'\n' + currentStackTrace());
    }
}

// The locale is read once and kept; a later change of the system locale is not noticed by this
// object.
QString PlatformFFI::localeName()
{
    if (!m_localeName)
        m_localeName = m_platform.localeName();
    return *m_localeName;
}

QString PlatformFFI::translate(const QString &name, const QString &locale)
{
    if (!m_ffiBind)
        return name;
    try {
        const QString shown = m_ffiBind->translate(name, locale);
        rememberTranslation(shown, name);
        return shown;
    } catch (const std::exception &) {
        return name; // a text the core cannot translate is shown as it is
    }
}

// Finds a text by the address of its characters, not by their value: an equal text in another
// buffer has no origin here. The size must match too, since a shorter text can begin at the same
// address.
std::optional<PlatformFFI::TextOrigin> PlatformFFI::originOf(const QString &shown) const
{
    if (shown.isEmpty())
        return std::nullopt;
    const auto it = m_origins.constFind(shown.constData());
    if (it == m_origins.cend() || it->shown.size() != shown.size())
        return std::nullopt;
    return it->origin;
}

void PlatformFFI::rememberTranslation(const QString &shown, const QString &source)
{
    if (!shown.trimmed().isEmpty())
        remember(shown, TextOrigin{false, source, {}});
}

void PlatformFFI::rememberComposition(const QString &shown, const QStringList &pieces)
{
    if (!shown.isEmpty())
        remember(shown, TextOrigin{true, QString(), pieces});
}

// The entry holds a copy that shares the buffer of shown. This keeps the address used as key from
// being given to another text while the entry exists.
void PlatformFFI::remember(const QString &shown, TextOrigin origin)
{
    if (m_origins.size() >= m_forgetAt) {
        // A text only this list still holds is shown nowhere: forgotten, its buffer freed.
        m_origins.removeIf([](const auto &known) { return known.value().shown.isDetached(); });
        // The limit follows what survived the sweep, so sweeps stay rare as the list grows: 100
        // survivors give 256, 300 give 600.
        m_forgetAt = std::max<qsizetype>(256, 2 * m_origins.size());
    }
    m_origins.insert(shown.constData(), KnownText{shown, std::move(origin)});
}

qint64 PlatformFFI::getRgbaSize(const QUuid &sessionId, int display)
{
    return qint64(m_context.bind().sessionGetRgbaSize(sessionId, quint64(display)));
}

// Gives a view into the core's own frame memory without copying it. The length is the caller's and
// is not checked here, so it must not exceed the frame's size. Empty when init found no frame
// function or the core returns null.
std::optional<QByteArrayView> PlatformFFI::getRgba(const QUuid &sessionId, int display,
                                                   qsizetype length)
{
    if (!m_frameFunction)
        return std::nullopt;
    const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8(); // NUL-terminated
    const uint8_t *frame = m_frameFunction(id.constData(), display);
    if (!frame)
        return std::nullopt;
    return QByteArrayView(reinterpret_cast<const char *>(frame), length);
}

void PlatformFFI::nextRgba(const QUuid &sessionId, int display)
{
    m_context.bind().sessionNextRgba(sessionId, quint64(display));
}

void PlatformFFI::registerPixelbufferTexture(const QUuid &sessionId, int display, quint64 pointer)
{
    m_context.bind().sessionRegisterPixelbufferTexture(sessionId, quint64(display), pointer);
}

void PlatformFFI::registerGpuTexture(const QUuid &sessionId, int display, quint64 pointer)
{
    m_context.bind().sessionRegisterGpuTexture(sessionId, quint64(display), pointer);
}

QCoro::Task<bool> PlatformFFI::invokeMethod(QString method, QVariant arguments)
{
    Q_UNUSED(method);
    Q_UNUSED(arguments);
    co_return false;
}

// Handlers are grouped by event name and, within a name, kept in the order of registration, which
// is also the order of their calls. An existing key with replace false answers false and the new
// handler is discarded.
bool PlatformFFI::registerEventHandler(const QString &eventName, const QString &handlerKey,
                                       EventHandler handler, bool replace)
{
    debugPrint(QStringLiteral("registerEventHandler ") + eventName + u' ' + handlerKey);
    auto named = std::find_if(m_handlers.begin(), m_handlers.end(),
                              [&](const auto &entry) { return entry.first == eventName; });
    if (named == m_handlers.end()) {
        m_handlers.push_back({eventName, {Handler{handlerKey, std::move(handler)}}});
        return true;
    }
    auto keyed = std::find_if(named->second.begin(), named->second.end(),
                              [&](const Handler &h) { return h.key == handlerKey; });
    if (keyed == named->second.end()) {
        named->second.push_back(Handler{handlerKey, std::move(handler)});
        return true;
    }
    if (!replace)
        return false;
    keyed->handler = std::move(handler); // keeps its place
    return true;
}

// Runs the handlers one after another, each waiting for the one before. True means that handlers
// existed, whatever they did. An exception skips the remaining ones and reaches routeEvent, which
// logs it, and the event callback is then not called.
QCoro::Task<bool> PlatformFFI::tryHandle(QJsonObject event)
{
    const QJsonValue name = event.value(QStringLiteral("name"));
    if (!name.isString())
        co_return false;
    auto named = std::find_if(m_handlers.begin(), m_handlers.end(),
                              [&](const auto &entry) { return entry.first == name.toString(); });
    if (named == m_handlers.end() || named->second.empty())
        co_return false;
    // Copy the handlers: a handler may register others while the earlier ones wait.
    const std::vector<Handler> handlers = named->second;
    for (const Handler &h : handlers)
        co_await h.handler(event);
    co_return true;
}

namespace {

// The callback is a parameter: the task keeps its own copy (and its captures) while it waits.
QCoro::Task<> deliverEvent(PlatformFFI::EventCallback callback, QJsonObject event)
{
    co_await callback(std::move(event));
}

} // namespace

// An empty callback removes the current one; events that no handler takes are then kept again
// until the next callback.
void PlatformFFI::setEventCallback(EventCallback callback)
{
    m_eventCallback = std::move(callback);
    if (!m_eventCallback)
        return;
    // The list is emptied before the first delivery, so no event is delivered twice. Deliveries
    // start in order of arrival, but a waiting one is not waited for before the next starts.
    const QList<QJsonObject> early = std::exchange(m_earlyEvents, {});
    for (const QJsonObject &event : early)
        startTask(deliverEvent(m_eventCallback, event), QStringLiteral("routeEvent: "));
}

void PlatformFFI::handleGlobalEvent(const QString &text)
{
    startTask(routeEvent(text), QStringLiteral("routeEvent: "));
}

QCoro::Task<> PlatformFFI::routeEvent(QString text)
{
    QPointer<PlatformFFI> self(this);
    try {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        if (!doc.isObject())
            throw std::runtime_error("the event is not a JSON object: " + text.toStdString());
        const QJsonObject event = doc.object();
        const bool handled = co_await tryHandle(event);
        if (!handled && self && m_eventCallback) {
            // A copy, because setEventCallback may replace the member while this call waits, which
            // would destroy the captures in use.
            const EventCallback callback = m_eventCallback;
            co_await callback(event);
        } else if (!handled && self) {
            // At the limit the oldest event makes room, so the newest kMaxEarlyEvents remain. The
            // flag limits the log to a single line.
            if (m_earlyEvents.size() == kMaxEarlyEvents) {
                m_earlyEvents.removeFirst();
                if (!std::exchange(m_earlyEventsDropped, true))
                    debugPrint(QStringLiteral("no event callback yet: dropping the oldest events"));
            }
            m_earlyEvents.append(event);
        }
    } catch (...) {
        debugPrint(QStringLiteral("json.decode fail(): ") + errorText(std::current_exception()));
    }
}

void PlatformFFI::startListenEvent()
{
    QString name = m_appType;
    // A remote window adds its launch id to tell its stream from others: id 3 gives "remote,3", no
    // id gives "remote,-1".
    if (name == u"remote")
        name += u',' + QString::number(m_context.launchWindowId.value_or(-1));
    auto stream = std::make_shared<kv::Stream<QString>>(m_ffiBind->startGlobalEventStream(name));
    m_globalStream = stream;
    QPointer<PlatformFFI> self(this);
    stream->listen(
        this,
        [self](QString item) {
            if (self)
                self->handleGlobalEvent(item);
        },
        [self](const BindingError &error) {
            if (!self)
                return;
            debugPrint(QStringLiteral("Failed to listen to the core's events: ") +
                       error.toString());
            // Set before the signal, so a slot that reads the flag already sees the failure.
            self->m_globalStreamFailed = true;
            emit self->globalStreamEnded();
        });
}

QString translate(WindowContext &context, const QString &text)
{
    // A failure text is translated piece by piece: "Failed to open: not found" becomes "Failed to
    // open" and "not found", joined again afterwards. No piece still contains the separator, so
    // the recursion goes one level deep. The joined text is remembered with the whole original as
    // its source.
    if (text.startsWith(QStringLiteral("Failed to")) && text.contains(QStringLiteral(": "))) {
        QStringList pieces = text.split(QStringLiteral(": "));
        for (QString &piece : pieces)
            piece = translate(context, piece);
        const QString shown = pieces.join(QStringLiteral(": "));
        context.platformFfi().rememberTranslation(shown, text);
        return shown;
    }
    PlatformFFI &ffi = context.platformFfi();
    return ffi.translate(text, ffi.localeName());
}

// Only the lead-in is translated; the reason is shown as the error gives it. A BindingError
// without a message falls back to what().
QString failureText(WindowContext &context, const QString &leadIn, const std::exception &error)
{
    const auto *binding = dynamic_cast<const BindingError *>(&error);
    const QString reason = binding && !binding->message().isEmpty()
                               ? binding->message()
                               : QString::fromUtf8(error.what());
    return composeText(context, {translate(context, leadIn), QStringLiteral(": "), reason});
}

QString composeText(WindowContext &context, const QStringList &pieces)
{
    // Joined into a buffer of its own, never one of a piece's.
    qsizetype size = 0;
    for (const QString &piece : pieces)
        size += piece.size();
    QString shown;
    // Origins are keyed by buffer address, so sharing a piece's buffer would overwrite that
    // piece's own origin. Appending by pointer and size copies the characters, whereas appending a
    // QString to a null one can take over its buffer.
    shown.reserve(size);
    for (const QString &piece : pieces)
        shown.append(piece.constData(), piece.size());
    context.platformFfi().rememberComposition(shown, pieces);
    return shown;
}

} // namespace kv
