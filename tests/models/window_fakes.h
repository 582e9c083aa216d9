// Recording fakes of what the models ask of their window, for tests that run a model
// without any view.
#pragma once

#include "models/window_control.h"
#include "models/window_dialogs.h"
#include "models/window_toasts.h"
#include "window_context.h"

#include <QStringList>

#include <memory>

namespace testing {

// Every toast asked for, in order, as one line: its kind, then what it was given.
class RecordingToasts : public kv::WindowToasts {
public:
    QStringList shown;

    void showToast(const QString &text) override { shown << QStringLiteral("toast ") + text; }
    void showRedTextToast(const QString &text) override { shown << QStringLiteral("red ") + text; }
    void showCoreToast(const QString &text, bool error, std::chrono::milliseconds duration) override
    {
        shown << QStringLiteral("core %1 %2 %3")
                     .arg(error ? u"error" : u"plain")
                     .arg(duration.count())
                     .arg(text);
    }

    // Puts a fresh recorder in place of the window's toasts.
    static RecordingToasts &install(kv::WindowContext &context)
    {
        auto fake = std::make_shared<RecordingToasts>();
        context.registry().put<kv::WindowToasts>(fake);
        return *fake;
    }
};

// Every dialog request, in order: "loading <text>" (its tag is "loading<n>"), "dismiss <tag>",
// "dismiss all".
class RecordingDialogs : public kv::WindowDialogs {
public:
    QStringList requests;

    QString showLoading(const QString &text, std::function<void()>) override
    {
        requests << QStringLiteral("loading ") + text;
        return QStringLiteral("loading%1").arg(requests.size());
    }
    void dismissByTag(const QString &tag) override { requests << QStringLiteral("dismiss ") + tag; }
    void dismissAll() override { requests << QStringLiteral("dismiss all"); }
};

// Every request of the window itself, in order: "show cm", "hide cm", "close all".
class RecordingWindowControl : public kv::WindowControl {
public:
    QStringList requests;

    QCoro::Task<> showCmWindow() override
    {
        requests << QStringLiteral("show cm");
        co_return;
    }
    QCoro::Task<> hideCmWindow() override
    {
        requests << QStringLiteral("hide cm");
        co_return;
    }
    QCoro::Task<> closeAllWindows() override
    {
        requests << QStringLiteral("close all");
        co_return;
    }

    // Puts a fresh recorder in place of the window's control.
    static RecordingWindowControl &install(kv::WindowContext &context)
    {
        auto fake = std::make_shared<RecordingWindowControl>();
        context.registry().put<kv::WindowControl>(fake);
        return *fake;
    }
};

} // namespace testing
