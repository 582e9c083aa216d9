// Recording fakes of what the models ask of their window, for tests that run a model
// without any view.
#pragma once

#include "models/model.h"
#include "models/session_window_dialogs.h"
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

// The session model's requests, in one list with the window's dialog requests (those of
// window): "msgbox <type>|<title>|<text>|<link>", followed by " cancel <0|1>" when the
// box's Cancel was decided and " reconnect <s>" when it offers Reconnect; "session dialog
// <kind> <type>|<title>|<text>" with " tip <key>" when it has one; "relay hint <tag>
// <type>|<title>|<text>"; "waiting <tag> <type>|<title>|<text>"; "printer <id> <path>";
// "screenshot <generation>". The reactions handed in last are kept for the test to run.
class RecordingSessionDialogs : public kv::SessionWindowDialogs {
public:
    RecordingDialogs window;
    QStringList &requests = window.requests;
    bool sessionDialogsShow = false; // what showSessionDialog answers
    std::function<void(bool forceRelay)> reconnect;
    std::function<void()> close;

    // Puts this recorder in place of the FFI's views.
    void install(kv::FFI &ffi)
    {
        ffi.setDialogs(&window);
        ffi.setSessionDialogs(this);
    }

    void showMsgBox(const kv::SessionMsgBox &box) override
    {
        QString line = QStringLiteral("msgbox ") +
                       QStringList{box.type, box.title, box.text, box.link}.join(u'|');
        if (box.hasCancel)
            line += QStringLiteral(" cancel %1").arg(int(*box.hasCancel));
        if (box.reconnect && box.reconnectTimeout)
            line += QStringLiteral(" reconnect %1").arg(*box.reconnectTimeout);
        requests << line;
        reconnect = box.reconnect;
    }
    bool showSessionDialog(const kv::SessionDialogRequest &request) override
    {
        QString line = QStringLiteral("session dialog %1 ").arg(int(request.kind)) +
                       QStringList{request.type, request.title, request.text}.join(u'|');
        if (!request.tipKey.isEmpty())
            line += QStringLiteral(" tip ") + request.tipKey;
        requests << line;
        return sessionDialogsShow;
    }
    void showRelayHint(const QString &tag, const QString &type, const QString &title,
                       const QString &text, std::function<void(bool)> onReconnect,
                       std::function<void()> onClose) override
    {
        requests << QStringLiteral("relay hint %1 ").arg(tag) +
                        QStringList{type, title, text}.join(u'|');
        reconnect = std::move(onReconnect);
        close = std::move(onClose);
    }
    void showWaitingForImage(const QString &tag, const QString &type, const QString &title,
                             const QString &text, std::function<void()> onCancel) override
    {
        requests << QStringLiteral("waiting %1 ").arg(tag) +
                        QStringList{type, title, text}.join(u'|');
        close = std::move(onCancel);
    }
    void showPrinterRequest(const QUuid &, int id, const QString &path) override
    {
        requests << QStringLiteral("printer %1 %2").arg(id).arg(path);
    }
    void showScreenshot(const QUuid &, int generation) override
    {
        requests << QStringLiteral("screenshot %1").arg(generation);
    }
};

} // namespace testing
