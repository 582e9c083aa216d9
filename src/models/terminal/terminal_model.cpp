/*
 * Carries text, size changes and events between a terminal emulator and the session's core for one
 * terminal id. Outbound, the emulator's callbacks lead to handleInput and handleResize, which
 * start coroutines on the core's bindings. Inbound, handleTerminalResponse drops events with
 * another id and sorts the rest by type into state changes and emulator writes. m_opened ties both
 * ways together: openTerminal only asks, a successful "opened" event sets the flag and flushes
 * m_inputBuffer, and closeTerminal or a "closed" event clears it. The coroutines may resume after
 * the model is gone, so those that use members after a wait check a QPointer first.
 */
#include "models/terminal/terminal_model.h"

#include "generated_bridge.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/terminal/terminal.h"
#include "models/terminal/terminal_controller.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "utils/base64_text.h"
#include "utils/debug_log.h"
#include "utils/json_fields.h"
#include "utils/start_task.h"
#include "utils/time_limit.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <limits>
#include <optional>

namespace kv {

namespace {

// Names a JSON type for the log lines below. The default case also covers the Undefined value that
// a lookup of a missing key gives.
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("Null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("double");
    case QJsonValue::String:
        return QStringLiteral("String");
    case QJsonValue::Array:
        return QStringLiteral("List");
    case QJsonValue::Object:
        return QStringLiteral("Map");
    default:
        return QStringLiteral("Undefined");
    }
}

// Arrays and objects are written as compact JSON, because a list or map variant turned straight
// into a string gives empty text.
QString valueText(const QJsonValue &value)
{
    if (value.isArray() || value.isObject())
        return QString::fromUtf8(
            QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

} // namespace

// The controller holds on to the emulator passed here, so m_terminal must stay declared before
// m_controller: members are built in that order and destroyed in reverse.
TerminalModel::TerminalModel(SessionParts &ffi, int terminalId, QObject *parent)
    : QObject(parent), m_ffi(&ffi), m_terminalId(terminalId),
      m_terminal(std::make_unique<Terminal>(80, 24, Terminal::kDefaultHistory)),
      m_controller(std::make_unique<TerminalController>(*m_terminal))
{
    // Both callbacks capture a bare this. The model owns the emulator, and dispose() clears them
    // before the members are destroyed.
    m_terminal->onOutput = [this](const QString &text) { handleInput(text); };
    m_terminal->onResize = [this](int cols, int rows, int width, int height) {
        handleResize(cols, rows, width, height);
    };
}

TerminalModel::~TerminalModel()
{
    dispose();
}

// An unusable id comes back as 0, so a model with any other id ignores the event in
// handleTerminalResponse.
int TerminalModel::getTerminalIdFromEvt(const QJsonObject &evt)
{
    if (!evt.contains(QStringLiteral("terminal_id"))) {
        debugPrint(QStringLiteral("[TerminalModel] Event does not contain terminal_id"));
        return 0;
    }
    const QJsonValue id = evt.value(QStringLiteral("terminal_id"));
    if (id.isDouble()) {
        const double number = id.toDouble();
        // Only whole numbers pass: 3.0 equals its integer form and gives 3, while 3.5 is cut to 3,
        // differs, and falls through to the log line at the end.
        if (number == double(qint64(number)))
            return int(qint64(number));
    } else if (id.isString()) {
        bool ok = false;
        // The base is fixed at 10, so "010" reads as ten and "0x10" is refused.
        const int number = id.toString().toInt(&ok, 10);
        if (ok)
            return number;
        debugPrint(QStringLiteral("[TerminalModel] Failed to parse terminal_id as integer: ") +
                   id.toString() + QStringLiteral(". Expected a numeric string."));
        return 0;
    }
    debugPrint(QStringLiteral("[TerminalModel] Unexpected terminal_id type: ") + typeName(id) +
               QStringLiteral(", value: ") + valueText(id) +
               QStringLiteral(". Expected int or String."));
    return 0;
}

bool TerminalModel::getSuccessFromEvt(const QJsonObject &evt)
{
    if (!evt.contains(QStringLiteral("success"))) {
        debugPrint(QStringLiteral("[TerminalModel] Event does not contain success"));
        return false;
    }
    const QJsonValue success = evt.value(QStringLiteral("success"));
    if (success.isBool())
        return success.toBool();
    // Only the word itself counts: "TRUE" gives true, "1" gives false. A JSON number 1 is neither
    // bool nor text and ends as false with a log line.
    if (success.isString())
        return success.toString().toLower() == u"true";
    debugPrint(QStringLiteral("[TerminalModel] Unexpected success type: ") + typeName(success) +
               QStringLiteral(", value: ") + valueText(success) +
               QStringLiteral(". Expected bool or String."));
    return false;
}

// A successful call does not make the terminal open; m_opened stays false until the "opened" event
// reaches onOpened.
QCoro::Task<> TerminalModel::openTerminal()
{
    if (m_opened || !m_ffi)
        co_return;
    // The model may be destroyed during the wait below. The session reference is used only before
    // that wait.
    QPointer<TerminalModel> self(this);
    SessionParts &ffi = *m_ffi;
    const int rows = m_terminal->rows() > 0 ? m_terminal->rows() : 24;
    const int cols = m_terminal->cols() > 0 ? m_terminal->cols() : 80;
    debugPrint(QStringLiteral("[TerminalModel] Opening terminal %1, sessionId: %2, size: %3x%4")
                   .arg(m_terminalId)
                   .arg(ffi.sessionId().toString(QUuid::WithoutBraces))
                   .arg(cols)
                   .arg(rows));
    try {
        auto call = ffi.context().bind().sessionOpenTerminal(ffi.sessionId(), m_terminalId,
                                                             uint32_t(rows), uint32_t(cols));
        const QString timeoutText = QStringLiteral("sessionOpenTerminal timed out after 5 seconds");
        co_await withTimeLimit(std::move(call), openTimeout, timeoutText);
        debugPrint(QStringLiteral("[TerminalModel] sessionOpenTerminal called successfully"));
    } catch (const TimeLimitError &error) {
        debugPrint(QStringLiteral("[TerminalModel] Error calling sessionOpenTerminal: ") +
                   QString::fromUtf8(error.what()));
        // The model is tested before its flag is read, since it may no longer exist. Only a
        // timeout is shown in the terminal; other failures are just logged.
        if (self && !self->m_disposed)
            self->write(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[TerminalModel] Error calling sessionOpenTerminal: ") +
                   QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> TerminalModel::closeTerminal()
{
    if (!m_opened || !m_ffi)
        co_return;
    QPointer<TerminalModel> self(this);
    SessionParts &ffi = *m_ffi;
    try {
        auto call = ffi.context().bind().sessionCloseTerminal(ffi.sessionId(), m_terminalId);
        const QString timeoutText =
            QStringLiteral("sessionCloseTerminal timed out after 3 seconds");
        co_await withTimeLimit(std::move(call), closeTimeout, timeoutText);
        debugPrint(QStringLiteral("[TerminalModel] sessionCloseTerminal called successfully"));
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[TerminalModel] Error calling sessionCloseTerminal: ") +
                   QString::fromUtf8(error.what()));
    }
    // This must come before any member is touched, as the wait may have outlived the model.
    if (!self)
        co_return;
    // Reached after success, timeout and error alike, so the model counts as closed even when the
    // core did not confirm it. A "closed" event emits changed() too, so listeners must bear a
    // repeat.
    m_opened = false;
    if (!m_disposed)
        emit changed();
}

void TerminalModel::handleInput(const QString &text)
{
    // Input after disposal is dropped, neither sent nor buffered.
    if (m_disposed)
        return;
    if (m_opened) {
        startTask(sendInput(text),
                  QStringLiteral("[TerminalModel] Error sending terminal input: "));
        return;
    }
    debugPrint(QStringLiteral("[TerminalModel] Terminal not opened yet, buffering input"));
    m_inputBuffer.append(text);
}

// The text is taken by value so that the coroutine keeps its own copy; a reference to the
// emulator's string could dangle once the call waits.
QCoro::Task<> TerminalModel::sendInput(QString text)
{
    if (!m_ffi)
        co_return;
    // The core takes the call before it returns, so input keeps its order.
    co_await m_ffi->context().bind().sessionSendTerminalInput(m_ffi->sessionId(), m_terminalId,
                                                              text);
}

void TerminalModel::handleResize(int cols, int rows, int pixelWidth, int pixelHeight)
{
    const QString size =
        QStringLiteral("%1x%2 (pixel: %3x%4)").arg(cols).arg(rows).arg(pixelWidth).arg(pixelHeight);
    // Rejecting values below 1 also keeps negative numbers out of the unsigned casts in
    // resizeRemote. The pixel sizes are only checked and logged; the core gets rows and columns.
    if (cols < 1 || rows < 1 || pixelWidth < 1 || pixelHeight < 1) {
        debugPrint(QStringLiteral("[TerminalModel] Invalid terminal dimensions: ") + size);
        return;
    }
    debugPrint(QStringLiteral("[TerminalModel] Terminal resized to ") + size);
    // Changes made before openTerminal runs need no call, because it reads the emulator's current
    // size. Note the argument order: rows come first here, columns first in the callback.
    if (m_opened && !m_disposed)
        startTask(resizeRemote(rows, cols),
                  QStringLiteral("[TerminalModel] Error resizing terminal: "));
}

QCoro::Task<> TerminalModel::resizeRemote(int rows, int cols)
{
    if (!m_ffi)
        co_return;
    co_await m_ffi->context().bind().sessionResizeTerminal(m_ffi->sessionId(), m_terminalId,
                                                           uint32_t(rows), uint32_t(cols));
}

// The id is compared before anything else, so events for other terminals change nothing here.
// Unknown types are ignored.
void TerminalModel::handleTerminalResponse(const QJsonObject &evt, const QByteArray *output)
{
    const QString type = evt.value(QStringLiteral("type")).toString();
    const int id = getTerminalIdFromEvt(evt);
    if (id != m_terminalId) {
        debugPrint(
            QStringLiteral("[TerminalModel] Ignoring event for terminal %1 (not mine)").arg(id));
        return;
    }
    if (m_disposed)
        return;
    if (type == u"opened") {
        // onOpened takes the event by value, because it still reads it after a wait, when the
        // caller's object may be gone.
        startTask(onOpened(evt),
                  QStringLiteral("[TerminalModel] Error processing buffered input: "));
    } else if (type == u"data") {
        handleData(evt, output);
    } else if (type == u"closed") {
        // A code that is no whole number (or beyond any exit code) shows as 0.
        const std::optional<qint64> code = json::wholeNumber(evt.value(QStringLiteral("exit_code")),
                                                             std::numeric_limits<qint32>::min(),
                                                             std::numeric_limits<quint32>::max());
        // The bounds span signed and unsigned 32-bit codes, so both -5 and 3000000000 are shown as
        // sent.
        write(QStringLiteral("\r\nTerminal closed with exit code: %1\r\n").arg(code.value_or(0)));
        // From here on handleInput buffers again, until another successful "opened" event.
        m_opened = false;
        emit changed();
    } else if (type == u"error") {
        // An error is only displayed; m_opened keeps its value.
        const QJsonValue message = evt.value(QStringLiteral("message"));
        write(QStringLiteral("\r\nTerminal error: ") +
              (message.isString() ? message.toString() : QStringLiteral("Unknown error")) +
              QStringLiteral("\r\n"));
    }
}

QCoro::Task<> TerminalModel::onOpened(QJsonObject evt)
{
    QPointer<TerminalModel> self(this);
    const bool success = getSuccessFromEvt(evt);
    const QString message = evt.value(QStringLiteral("message")).toString();
    const QJsonValue serviceId = evt.value(QStringLiteral("service_id"));
    debugPrint(QStringLiteral("[TerminalModel] Terminal opened response: success=%1, message=%2, "
                              "service_id=%3")
                   .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message,
                        serviceId.isString() ? serviceId.toString() : QStringLiteral("null")));
    // On failure the buffer is left alone, so what was typed goes out if a later attempt succeeds.
    if (!success) {
        write(QStringLiteral("Failed to open terminal: ") + message + QStringLiteral("\r\n"));
        co_return;
    }
    // Set before the flush: were it set after the wait, keys typed meanwhile would land in the
    // buffer just emptied and stay there.
    m_opened = true;
    try {
        co_await processBufferedInput();
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[TerminalModel] Error processing buffered input: ") +
                   QString::fromUtf8(error.what()));
    }
    if (!self || m_disposed)
        co_return;
    emit changed();

    QList<int> ids;
    // A missing or non-array field gives an empty array, and entries that are not integers are
    // skipped.
    for (const QJsonValue &id : evt.value(QStringLiteral("persistent_sessions")).toArray()) {
        if (const std::optional<int> number = json::intValue(id))
            ids.append(*number);
    }
    // Checked again because the session may have gone while the buffered input was being sent.
    if (!m_ffi)
        co_return;
    WindowContext &context = m_ffi->context();
    // The main window has no window id of its own among the session windows.
    if (context.windowId() == 0 || ids.isEmpty())
        co_return;
    QJsonArray list;
    for (int id : ids)
        list.append(id);
    // The peer goes along: the window may hold tabs of several peers.
    const QJsonObject restore{{QStringLiteral("persistent_sessions"), list},
                              {QStringLiteral("peer_id"), m_ffi->id()}};
    const QString argument =
        QString::fromUtf8(QJsonDocument(restore).toJson(QJsonDocument::Compact));
    co_await MultiWindowHost::instance().invokeMethod(context.windowId(),
                                                      QStringLiteral("restore_terminal_sessions"),
                                                      argument, context.windowId());
}

QCoro::Task<> TerminalModel::processBufferedInput()
{
    // All of it goes in one call, which the core takes before it returns: keys typed from
    // now on go straight out, and must not overtake any of it.
    const QString buffered = std::exchange(m_inputBuffer, {}).join(QString());
    // The buffer is already empty at this point: pieces "l", "s" and "\r" have become one "ls\r".
    // They are not put back if the session is gone or the send fails.
    if (buffered.isEmpty() || !m_ffi)
        co_return;
    try {
        co_await sendInput(buffered);
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[TerminalModel] Error sending buffered input: ") +
                   QString::fromUtf8(error.what()));
    }
}

void TerminalModel::handleData(const QJsonObject &evt, const QByteArray *output)
{
    // Bytes decoded beforehand take precedence, and the event's own "data" field is then not read.
    if (output) {
        m_terminal->write(*output);
        return;
    }
    const QJsonValue data = evt.value(QStringLiteral("data"));
    if (data.isUndefined() || data.isNull())
        return;
    if (data.isString()) {
        // Text that is valid base64 is decoded (peers send their output so); any other text
        // is the output itself.
        const QString text = data.toString();
        // The usual form is decoded fast; other base64 takes the lenient decoder.
        if (std::optional<QByteArray> bytes = decodePaddedBase64(text)) {
            m_terminal->write(*bytes);
            return;
        }
        // Unpadded base64 such as "TWE" passes this decoder, giving the bytes of "Ma".
        const QByteArray latin = text.toLatin1();
        const auto decoded =
            QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
        // Latin-1 cannot hold every character, so the result counts only if the converted text
        // still equals the original. "hi!" fails at the "!" and is written as its own UTF-8 bytes.
        const bool isBase64 = decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok &&
                              QString::fromLatin1(latin) == text;
        m_terminal->write(isBase64 ? decoded.decoded : text.toUtf8());
    } else if (data.isArray()) {
        QByteArray bytes;
        const QJsonArray list = data.toArray();
        bytes.reserve(list.size());
        // Each number keeps its low 8 bits, so 300 becomes 44; an element that is no integer
        // becomes 0.
        for (const QJsonValue &value : list)
            bytes.append(char(quint8(value.toInt())));
        m_terminal->write(bytes);
    } else {
        debugPrint(QStringLiteral("[TerminalModel] Unknown data type: ") + typeName(data));
    }
}

void TerminalModel::write(const QString &text)
{
    m_terminal->write(text);
}

// Does not close the remote terminal. closeTerminal still works afterwards, since it tests
// m_opened and the session, and then merely skips changed(). The destructor calls this too, hence
// the early return.
void TerminalModel::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Nothing reaches the core or the listeners any more.
    m_terminal->onOutput = nullptr;
    m_terminal->onResize = nullptr;
    // Cuts the connections made from this object's signals, so a later emit reaches nobody.
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace kv
