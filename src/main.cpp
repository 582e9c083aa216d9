// The program's entry point: every window kind is a run of this program. The main window
// and the session windows share one process; the connection manager (--cm) and the install
// page (--install) are processes of their own.
#include "app.h"
#include "common.h"
#include "platform/multi_window_host.h"
#include "process_setup.h"
#include "utils/single_instance.h"
#include "window_context.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    kv::setUpProcess(app);

    // Session windows are further windows of this process, each with a context of its own.
    kv::MultiWindowHost::instance().setWindowFactory([](int id, const QString &argument) {
        auto context = std::make_shared<kv::WindowContext>();
        kv::runMain(context, {QStringLiteral("multi_window"), QString::number(id), argument});
        kv::MultiWindowHost::instance().adoptWindow(id, context);
    });

    // Read before the secrets in them are overwritten.
    const QStringList args = QApplication::arguments().mid(1);
    kv::scrubSecretArguments(argc, argv);
    auto main = std::make_shared<kv::WindowContext>();
    kv::runMain(main, args);
    const int code = QApplication::exec();
    kv::MultiWindowHost::instance().reset();
    main.reset();
    kv::releaseMainInstanceLock();
    return code;
}
