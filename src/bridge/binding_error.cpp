/*
 * Builds the bridge's errors and renders failures and the current call stack as text.
 */
#include "binding_error.h"

#include <QStringList>

#include <execinfo.h>

#include <cstdlib>

namespace kv {

// m_what is declared last, so toString() reads members already set; what() returns these stored
// bytes, which a later setOperation() leaves unchanged.
BindingError::BindingError(QString code, QString message, QVariant details)
    : m_code(std::move(code)), m_message(std::move(message)), m_details(std::move(details)),
      m_what(toString().toUtf8())
{}

QString BindingError::toString() const
{
    return m_code + QStringLiteral(": ") + m_message;
}

BindingError brokenCall(const QString &message, QVariant details)
{
    return BindingError(QString::fromLatin1(kBrokenCallCode), message, std::move(details));
}

QString failureLogText(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    const auto *binding = dynamic_cast<const BindingError *>(&error);
    if (!binding || binding->operation().isEmpty())
        return text;
    // Gives, for example, "mainGetOption: broken-call: <message>".
    return binding->operation() + QStringLiteral(": ") + text;
}

QString currentStackTrace()
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    // The strings lie in the one block behind symbols, so a single free, after the copying,
    // releases them.
    std::free(symbols);
    return lines.join(u'\n');
}

} // namespace kv
