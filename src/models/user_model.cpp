#include "models/user_model.h"

#include "window_context.h"

#include "generated_bridge.h"

namespace kv {

UserModel::UserModel(WindowContext &context, QObject *parent) : QObject(parent), m_context(context)
{}

QCoro::Task<> UserModel::refreshCurrentUser()
{
    if (m_context.bind().mainGetLocalOption(QStringLiteral("access_token")).isEmpty()) {
        userName = QString();
        co_return;
    }
    // The request to the account server comes with the account client.
    co_return;
}

} // namespace kv
