// The sign-in through an external identity provider. The stand-in runs no provider's flow:
// each poll answers the next state of the scenario's "server.accountAuth.<provider>" (or
// ".*") list and then repeats the last. As the core does, it stores the token of a
// successful sign-in in the local option "access_token" before it reports the step that
// carries "auth_body", so the window's later requests are made with it.
#include "dispatch.h"
#include "scenario.h"

#include <mutex>

namespace standin {

namespace {

struct SignIn {
    std::mutex mutex;
    QString provider; // of the running flow, "" when none
    int step = 0;
};

SignIn &signIn()
{
    static SignIn *s = new SignIn;
    return *s;
}

} // namespace

KV_STANDIN_HANDLER(mainAccountAuth)
{
    SignIn &s = signIn();
    std::lock_guard lock(s.mutex);
    s.provider = call.text("op");
    s.step = 0;
    return Outcome::ok();
}

// Without a state list for the provider the sign-in fails at once; without a running flow
// (never started, or cancelled) there is nothing to report.
KV_STANDIN_HANDLER(mainAccountAuthResult)
{
    QJsonValue state;
    {
        SignIn &s = signIn();
        std::lock_guard lock(s.mutex);
        if (s.provider.isEmpty())
            return Outcome::ok(QString());
        const QJsonObject flows = scenarioObject(u"server.accountAuth");
        QJsonArray states = flows.value(s.provider).toArray();
        if (states.isEmpty())
            states = flows.value(QStringLiteral("*")).toArray();
        if (states.isEmpty())
            return Outcome::ok(jsonText(QJsonObject{
                {QStringLiteral("state_msg"), QString()},
                {QStringLiteral("failed_msg"),
                 QStringLiteral("No identity provider in the stand-in core")},
            }));
        state = states.at(qMin<qsizetype>(s.step, states.size() - 1));
        ++s.step;
    }
    if (state.isString())
        return Outcome::ok(state.toString());
    const QJsonObject step = state.toObject();
    const QJsonValue token =
        step.value(QStringLiteral("auth_body")).toObject().value(QStringLiteral("access_token"));
    if (token.isString() && !token.toString().isEmpty())
        invoke(kv::ops::Op::mainSetLocalOption, {QStringLiteral("access_token"), token.toString()});
    return Outcome::ok(jsonText(step));
}

KV_STANDIN_HANDLER(mainAccountAuthCancel)
{
    SignIn &s = signIn();
    std::lock_guard lock(s.mutex);
    s.provider.clear();
    s.step = 0;
    return Outcome::ok();
}

} // namespace standin
