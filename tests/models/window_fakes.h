// Recording fakes of what the models ask of their window, for tests that run a model
// without any view.
#pragma once

#include "models/cm/client_tabs.h"
#include "models/cm/cm_client.h"
#include "models/files/file_dialogs.h"
#include "models/session/model.h"
#include "models/session/session_window_dialogs.h"
#include "models/window/window_context.h"
#include "models/window/window_control.h"
#include "models/window/window_dialogs.h"
#include "models/window/window_toasts.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace testing {

// Every toast asked for, in order, as one line: its kind, then what it was given.
class RecordingToasts : public kv::WindowToasts {
public:
    QStringList shown;

    void showToast(const QString &text) override { shown << QStringLiteral("toast ") + text; }
    void showColoredTextToast(const QString &text, const QColor &color) override
    {
        shown << (color == QColor(Qt::red) ? QStringLiteral("red") : color.name()) + u' ' + text;
    }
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

// Every file-transfer question, in order: "error <text>", "remove <title> | <content>",
// "overwrite <title> | <content>" (then " | identical" and " | tick" when so), "rename <name>".
// Each question answers `answer` (the rename field `newName`); with tickForAll the
// question ticks "for all" before it answers.
class RecordingFileDialogs : public kv::FileDialogs {
public:
    QStringList asked;
    std::optional<bool> answer;
    std::optional<QString> newName;
    bool tickForAll = false;

    void showError(kv::SessionParts &, const QString &text) override
    {
        asked << QStringLiteral("error ") + text;
    }
    QCoro::Task<std::optional<bool>> askRemove(kv::SessionParts &, QString title, QString content,
                                               kv::ForAllTick tick) override
    {
        asked << QStringLiteral("remove %1 | %2").arg(title, content) + ticked(tick);
        co_return answer;
    }
    QCoro::Task<std::optional<bool>> askOverwrite(kv::SessionParts &, QString title,
                                                  QString content, bool isIdentical,
                                                  kv::ForAllTick tick) override
    {
        asked << QStringLiteral("overwrite %1 | %2").arg(title, content) +
                     (isIdentical ? QStringLiteral(" | identical") : QString()) + ticked(tick);
        co_return answer;
    }
    QCoro::Task<std::optional<QString>>
    askRename(kv::SessionParts &, QString name,
              std::function<std::optional<QString>(const QString &)>,
              std::function<QCoro::Task<>(QString)> apply) override
    {
        asked << QStringLiteral("rename ") + name;
        if (newName && apply)
            co_await apply(*newName);
        co_return newName;
    }

    // Puts a fresh recorder in place of the window's file dialogs.
    static RecordingFileDialogs &install(kv::WindowContext &context)
    {
        auto fake = std::make_shared<RecordingFileDialogs>();
        context.registry().put<kv::FileDialogs>(fake);
        return *fake;
    }

private:
    QString ticked(const kv::ForAllTick &tick) const
    {
        if (!tick.set)
            return QString();
        if (tickForAll)
            tick.set(true);
        return QStringLiteral(" | tick");
    }
};

// The client tabs as a list of keys with a selection, and every request in order: "add <id>",
// "remove <index>", "clear", "keep cards", "drop kept cards", "select <index>". The card of
// a key in failingCards cannot be built: its add throws and adds nothing.
class RecordingClientTabs : public kv::ClientTabs {
public:
    QStringList requests;
    QStringList keys;
    QStringList failingCards;
    int selected = 0;

    bool present() const override { return true; }
    int indexOf(const QString &key) const override { return int(keys.indexOf(key)); }
    int selectedIndex() const override { return selected; }
    void select(int index) override
    {
        requests << QStringLiteral("select %1").arg(index);
        if (index >= 0)
            selected = index;
    }
    void add(const std::shared_ptr<kv::Client> &client) override
    {
        const QString key = QString::number(client->id);
        requests << QStringLiteral("add ") + key;
        if (failingCards.contains(key) && !keys.contains(key))
            throw std::runtime_error("the card cannot be built");
        if (!keys.contains(key))
            keys << key;
        selected = int(keys.indexOf(key));
    }
    void removeAt(int index) override
    {
        requests << QStringLiteral("remove %1").arg(index);
        keys.removeAt(index);
    }
    void clear() override
    {
        requests << QStringLiteral("clear");
        keys.clear();
    }
    void keepCards() override { requests << QStringLiteral("keep cards"); }
    void dropKeptCards() override { requests << QStringLiteral("drop kept cards"); }
    QString selectedKey() const override { return keys.value(selected); }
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
