// The windows of a program started in the test process through its entry: the top level of
// a window id, and the end of the program between tests.
#pragma once

#include "models/session/model.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "utils/single_instance.h"
#include "windows/remote/remote_page.h"
#include "windows/shared/tab_controller.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>

// The top-level widget of window id, null while it has none.
inline QWidget *topOf(int id)
{
    auto *wm = dynamic_cast<kv::QtWindowManager *>(kv::MultiWindowHost::instance().window(id));
    return wm ? wm->widget() : nullptr;
}

// Closes every tab of every session window, waits until closed() holds (when given) and the
// sessions' models are gone, and forgets the windows and the program.
inline void endProgram(std::shared_ptr<kv::WindowContext> &program,
                       const std::function<bool()> &closed = {})
{
    using namespace kv;
    // A page's disposal waits for the core: the sessions' models go only at its end.
    QList<QPointer<FFI>> sessions;
    for (int id : MultiWindowHost::instance().subWindowIds())
        if (QWidget *top = topOf(id)) {
            for (RemotePage *page : top->findChildren<RemotePage *>())
                sessions << &page->ffi();
            for (DesktopTabController *tabs : top->findChildren<DesktopTabController *>())
                tabs->clear();
        }
    if (closed)
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(sessions.begin(), sessions.end(),
                                          [](const QPointer<FFI> &ffi) { return ffi; }),
                             10000);
    MultiWindowHost::instance().reset();
    MultiWindowHost::instance().setWindowFactory({});
    program.reset();
    releaseMainInstanceLock();
    QCoreApplication::processEvents();
}
