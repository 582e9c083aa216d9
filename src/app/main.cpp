// The program's entry point: every window kind is a run of this program. The main window
// and the session windows share one process; the connection manager (--cm) and the install
// page (--install) are processes of their own.
#include "app/app.h"
#include "app/entry_dispatch.h"
#include "app/process_setup.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "utils/single_instance.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    // The secrets leave the command line before anything else runs; the program keeps them.
    const kv::GivenArguments given(argc, argv);
    // Every event goes through its guard: a failure a handler lets slip is logged, not fatal.
    kv::ProgramApplication app(argc, argv);
    kv::setUpProcess(app);

    const QStringList args = given.remaining(argc, argv);
    std::shared_ptr<kv::WindowContext> main = kv::startProgram(args);
    const int code = QApplication::exec();
    kv::MultiWindowHost::instance().reset();
    main.reset();
    kv::releaseMainInstanceLock();
    return code;
}
