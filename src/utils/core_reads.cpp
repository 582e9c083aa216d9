/*
 * Each reader here hands readOr a log name, a fallback and a lambda that asks the core, so a
 * failed call yields the fallback instead of an exception. Failures come back through the two
 * logFailedRead overloads: the exception one settles the text, then the text one prints it unless
 * that name is already in the set kept in the window's registry. The name is therefore also the
 * key that limits logging, and two reads sharing one name share one log line.
 */
#include "utils/core_reads.h"

#include "binding_error.h"
#include "generated_bridge.h"

#include <QSet>

#include <memory>

namespace kv {

namespace {

// The reads whose failure this window logged already.
struct FailedReads {
    QSet<QString> logged;
};

} // namespace

// Runs inside readOr, which is noexcept, so an exception escaping from here would end the program.
void detail::logFailedRead(WindowScope &context, const QString &what, const QString &error)
{
    SharedRegistry &registry = context.registry();
    FailedReads *failed = registry.find<FailedReads>();
    // The set is created at the first failure, so a window whose reads all succeed never holds
    // one.
    if (!failed)
        failed = &registry.put(std::make_shared<FailedReads>(), {}, true);
    // Only the name is compared: a later failure of the same read stays silent even when its error
    // differs or the read succeeded in between.
    if (failed->logged.contains(what))
        return;
    failed->logged.insert(what);
    // simplified() turns line breaks into spaces, which keeps a multi-line error on one log line.
    debugPrint(QStringLiteral("Failed to read ") + what + QStringLiteral(", taking its default: ") +
               error.simplified());
}

void detail::logFailedRead(WindowScope &context, const QString &what, const std::exception &error)
{
    // A read is named after its operation, but one may ask the core more than once.
    const auto *binding = dynamic_cast<const BindingError *>(&error);
    // The trailing space makes the operation match as a whole word. With the operation
    // "mainGetLocalOption", the name "mainGetLocalOption theme" already shows it and what() is
    // enough, while "mainGetLocalOptions theme" would not match and takes failureLogText. Errors
    // of other types count as named, having no operation to add.
    const bool named = !binding || binding->operation().isEmpty() || what == binding->operation() ||
                       what.startsWith(binding->operation() + u' ');
    logFailedRead(context, what, named ? QString::fromUtf8(error.what()) : failureLogText(error));
}

QString localOption(WindowScope &context, const QString &key)
{
    // The lambda may capture key by reference because readOr calls it before returning.
    return readOr(context, QStringLiteral("mainGetLocalOption ") + key, QString(),
                  [&](KalvenorImpl &bind) { return bind.mainGetLocalOption(key); });
}

QString optionSync(WindowScope &context, const QString &key)
{
    return readOr(context, QStringLiteral("mainGetOptionSync ") + key, QString(),
                  [&](KalvenorImpl &bind) { return bind.mainGetOptionSync(key); });
}

QString buildinOption(WindowScope &context, const QString &key)
{
    return readOr(context, QStringLiteral("mainGetBuildinOption ") + key, QString(),
                  [&](KalvenorImpl &bind) { return bind.mainGetBuildinOption(key); });
}

QString localQueltOption(WindowScope &context, const QString &key)
{
    return readOr(context, QStringLiteral("getLocalQueltOption ") + key, QString(),
                  [&](KalvenorImpl &bind) { return bind.getLocalQueltOption(key); });
}

QString userDefaultOption(WindowScope &context, const QString &key)
{
    return readOr(context, QStringLiteral("mainGetUserDefaultOption ") + key, QString(),
                  [&](KalvenorImpl &bind) { return bind.mainGetUserDefaultOption(key); });
}

QString peerOptionSync(WindowScope &context, const QString &peerId, const QString &key)
{
    // The name leaves out peerId, so the same key failing for several peers is logged once, for
    // the first of them.
    return readOr(context, QStringLiteral("mainGetPeerOptionSync ") + key, QString(),
                  [&](KalvenorImpl &bind) { return bind.mainGetPeerOptionSync(peerId, key); });
}

QString peerQueltOptionSync(WindowScope &context, const QString &peerId, const QString &key)
{
    return readOr(context, QStringLiteral("mainGetPeerQueltOptionSync ") + key, QString(),
                  [&](KalvenorImpl &bind) { return bind.mainGetPeerQueltOptionSync(peerId, key); });
}

bool optionFixed(WindowScope &context, const QString &key)
{
    // A failed read looks the same to the caller as an option that is not fixed.
    return readOr(context, QStringLiteral("mainIsOptionFixed ") + key, false,
                  [&](KalvenorImpl &bind) { return bind.mainIsOptionFixed(key); });
}

bool isIncomingOnly(WindowScope &context)
{
    return readOr(context, QStringLiteral("isIncomingOnly"), false,
                  [](KalvenorImpl &bind) { return bind.isIncomingOnly(); });
}

bool isOutgoingOnly(WindowScope &context)
{
    return readOr(context, QStringLiteral("isOutgoingOnly"), false,
                  [](KalvenorImpl &bind) { return bind.isOutgoingOnly(); });
}

bool isDisableSettings(WindowScope &context)
{
    return readOr(context, QStringLiteral("isDisableSettings"), false,
                  [](KalvenorImpl &bind) { return bind.isDisableSettings(); });
}

bool isDisableAccount(WindowScope &context)
{
    return readOr(context, QStringLiteral("isDisableAccount"), false,
                  [](KalvenorImpl &bind) { return bind.isDisableAccount(); });
}

bool isDisableAb(WindowScope &context)
{
    return readOr(context, QStringLiteral("isDisableAb"), false,
                  [](KalvenorImpl &bind) { return bind.isDisableAb(); });
}

bool isDisableGroupPanel(WindowScope &context)
{
    return readOr(context, QStringLiteral("isDisableGroupPanel"), false,
                  [](KalvenorImpl &bind) { return bind.isDisableGroupPanel(); });
}

int doubleClickTime(WindowScope &context)
{
    // The fallback sets readOr's result type, so 500 makes it int and the core's answer is
    // converted to match.
    return readOr(context, QStringLiteral("getDoubleClickTime"), 500,
                  [](KalvenorImpl &bind) { return int(bind.getDoubleClickTime()); });
}

bool isInstalled(WindowScope &context)
{
    return readOr(context, QStringLiteral("mainIsInstalled"), false,
                  [](KalvenorImpl &bind) { return bind.mainIsInstalled(); });
}

} // namespace kv
