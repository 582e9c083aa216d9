// The signed-in user of the global FFI.
#pragma once

#include <QObject>
#include <QProperty>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kv {

class WindowContext;

class UserModel : public QObject {
    Q_OBJECT

public:
    UserModel(WindowContext &context, QObject *parent = nullptr);

    QProperty<QString> userName;
    QProperty<QString> networkError;

    // Asks the account server for the signed-in user; without an access token nobody is
    // signed in.
    QCoro::Task<> refreshCurrentUser();

private:
    WindowContext &m_context;
};

} // namespace kv
