// The errors the core bridge raises.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <exception>
#include <stdexcept>
#include <utility>

namespace kv {

// The two fixed codes of the binding. Every other code of a BindingError is
// the code that the core sent in an error reply.
inline constexpr char kCoreFailureCode[] = "core-failure"; // the core reported a failure
inline constexpr char kBrokenCallCode[] = "broken-call";   // the call or its result broke

// What a failed core call raises: a code, a message and details (any value, or none).
// Asynchronous calls fail their task with it, synchronous calls throw it, streams deliver
// it. Failures the binding detects itself (a missing symbol, a malformed reply, a result of
// the wrong kind) carry the broken-call code; for a synchronous call the details then hold
// the call stack. A call's error names the operation that failed, for the log only: what()
// and message() stay as a user may be shown them.
class BindingError : public std::exception {
public:
    BindingError(QString code, QString message, QVariant details = {});

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QVariant &details() const { return m_details; }
    // The core operation that failed ("mainGetOption"); empty when not known.
    const QString &operation() const { return m_operation; }
    void setOperation(QString operation) { m_operation = std::move(operation); }

    bool isCoreFailure() const { return m_code == QLatin1String(kCoreFailureCode); }
    bool isBrokenCall() const { return m_code == QLatin1String(kBrokenCallCode); }

    // "code: message"
    QString toString() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
    QString m_operation;
    QByteArray m_what;
};

BindingError brokenCall(const QString &message, QVariant details = {});

// A failure as a log line tells it: what(), after "<operation>: " when it is a BindingError
// that names its operation.
QString failureLogText(const std::exception &error);

// A result value of the wrong kind; the call fails with a broken-call BindingError.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit ConversionError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// A second bridge object built in the same window (the single-instance check of its construction).
class SingleInstanceError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The current call stack, one frame a line (best effort).
QString currentStackTrace();

} // namespace kv
