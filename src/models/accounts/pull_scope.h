// One pull of the signed-in account's lists (the address books, the device groups): the
// token it started with, which all its requests carry, and whether it still belongs to the
// account signed in now. A pull whose account went (signed out, or in as someone else, or its
// model was reset or began another pull) sends nothing more, publishes nothing and saves
// nothing: one account's lists never land beside another's or under its token.
#pragma once

#include "utils/access_token.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace kv {

class WindowScope;

struct PullScope {
    QPointer<QObject> model;
    WindowScope *context = nullptr;
    // The model's count of pulls and resets, and this pull's place in it.
    const quint64 *latest = nullptr;
    quint64 generation = 0;
    QString token;

    // Starts a pull of model under the stored token: counter counts it.
    static PullScope begin(QObject *model, WindowScope &context, quint64 &counter)
    {
        return PullScope{model, &context, &counter, ++counter, storedAccessToken(context)};
    }
    bool stale() const
    {
        return !model || *latest != generation || storedAccessToken(*context) != token;
    }
};

} // namespace kv
