/*
 * Puts the session model's dialog requests on screen through one overlay manager per FFI.
 * registerSessionViews places a factory in the window's registry; each call of it creates a
 * manager and an adapter that refers to that manager and the FFI. The adapter then turns a request
 * into a message box, a widget tree built inside the manager's show, or a call handed on to the
 * registry's SessionDialogs or the peer request dialogs. Because the adapter holds plain
 * references, both objects must outlive it.
 */
#include "views/session/session_window_dialogs.h"

#include "models/session/model.h"
#include "models/session/session_window_dialogs.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/peer_request_dialogs.h"

#include <QPointer>
#include <QPushButton>

#include <memory>

namespace kv {

namespace {

class SessionDialogsOnOverlay : public SessionWindowDialogs {
public:
    SessionDialogsOnOverlay(FFI &ffi, OverlayDialogManager &manager)
        : m_ffi(ffi), m_manager(manager)
    {}

    // Translates the model's box into msgBox options. The model's reconnect callback takes only
    // the relay flag, so the manager and id that msgBox passes are dropped on the way.
    void showMsgBox(const SessionMsgBox &box) override
    {
        MsgBoxOptions options;
        options.hasCancel = box.hasCancel;
        // An empty callback leaves options.reconnect empty too; wrapping it regardless would give
        // msgBox a callable that throws std::bad_function_call when invoked.
        if (box.reconnect) {
            const std::function<void(bool)> reconnect = box.reconnect;
            options.reconnect = [reconnect](OverlayDialogManager &, const QUuid &,
                                            bool forceRelay) { reconnect(forceRelay); };
        }
        options.reconnectTimeout = box.reconnectTimeout;
        msgBox(box.sessionId, box.type, box.title, box.text, box.link, m_manager, options);
    }

    // False means nothing was shown: the registry holds no SessionDialogs, or its show function is
    // unset. Otherwise the result is whatever that function returns.
    bool showSessionDialog(const SessionDialogRequest &request) override
    {
        SessionDialogs *dialogs = m_manager.context().registry().find<SessionDialogs>();
        if (!dialogs || !dialogs->show)
            return false;
        // The request is const, so a copy carries this adapter's manager; a dialogManager set by
        // the caller is overwritten.
        SessionDialogRequest onManager = request;
        onManager.dialogManager = &m_manager;
        return dialogs->show(onManager);
    }

    void showRelayHint(const QString &tag, const QString &type, const QString &title,
                       const QString &text, std::function<void(bool forceRelay)> reconnect,
                       std::function<void()> close) override
    {
        WindowContext &context = m_manager.context();
        QPointer<OverlayDialogManager> dm(&m_manager);
        // Only the exact type relay-hint2 selects the second variant, which drops the relay
        // button's outline and moves it to the end of the row. Any other type gets the first.
        const bool second = type == u"relay-hint2";
        startTask(m_manager.show(
                      [&context, dm, type, title, text, second, reconnect,
                       close](const DialogScope &scope) {
                          // Runs the model's close callback first and then ends this dialog; the
                          // Close button and the dialog's own cancel share it.
                          auto closeAll = [close, scope] {
                              close();
                              scope.close(QVariant());
                          };
                          // Makes a click handler for a fixed choice: true for the relay button,
                          // false for Retry. The handler only calls reconnect and does not close
                          // the dialog itself.
                          auto reconnectWith = [reconnect](bool relay) {
                              return [reconnect, relay] { reconnect(relay); };
                          };
                          DialogButtonOptions outline;
                          outline.isOutline = true;
                          DialogButtonOptions green;
                          green.isOutline = !second;
                          green.buttonStyle = QStringLiteral("background-color: #388E3C;");
                          QPushButton *closeButton =
                              dialogButton(context, QStringLiteral("Close"), closeAll, outline);
                          closeButton->setObjectName(QStringLiteral("Close"));
                          QPushButton *relay =
                              dialogButton(context, QStringLiteral("Connect via relay"),
                                           reconnectWith(true), green);
                          relay->setObjectName(QStringLiteral("Connect via relay"));
                          QPushButton *retry =
                              dialogButton(context, QStringLiteral("Retry"), reconnectWith(false));
                          retry->setObjectName(QStringLiteral("Retry"));
                          CustomAlertDialog::Fields fields;
                          fields.content = msgboxContent(*dm, type, title, text);
                          fields.actions = second ? QList<QWidget *>{closeButton, retry, relay}
                                                  : QList<QWidget *>{closeButton, relay, retry};
                          fields.onCancel = closeAll;
                          return new CustomAlertDialog(fields);
                      },
                      tag),
                  QStringLiteral("dialog: "));
    }

    void showWaitingForImage(const QString &tag, const QString &type, const QString &title,
                             const QString &text, std::function<void()> cancel) override
    {
        WindowContext &context = m_manager.context();
        QPointer<OverlayDialogManager> dm(&m_manager);
        startTask(m_manager.show(
                      [&context, dm, type, title, text, cancel](const DialogScope &scope) {
                          // Nothing here closes through the scope: the button and the dialog's
                          // cancel both run the model's cancel callback and nothing more.
                          Q_UNUSED(scope);
                          DialogButtonOptions outline;
                          outline.isOutline = true;
                          QPushButton *button =
                              dialogButton(context, QStringLiteral("Cancel"), cancel, outline);
                          button->setObjectName(QStringLiteral("Cancel"));
                          CustomAlertDialog::Fields fields;
                          fields.content = msgboxContent(*dm, type, title, text);
                          fields.actions = {button};
                          fields.onCancel = cancel;
                          return new CustomAlertDialog(fields);
                      },
                      tag),
                  QStringLiteral("dialog: "));
    }

    void showPrinterRequest(const QUuid &sessionId, int id, const QString &path) override
    {
        showPrinterRequestDialog(m_ffi, sessionId, id, path);
    }

    void showScreenshot(const QUuid &sessionId, int generation) override
    {
        showScreenshotDialog(m_ffi, sessionId, generation);
    }

private:
    FFI &m_ffi;
    OverlayDialogManager &m_manager;
};

} // namespace

void registerSessionViews(WindowContext &context)
{
    auto factory = std::make_shared<SessionViewFactory>();
    factory->create = [](FFI &ffi) {
        // One manager fills both dialogManager and dialogs, and the adapter refers to it as well,
        // so all three must stay the same object.
        auto *manager = new OverlayDialogManager(ffi.context(), &ffi);
        SessionViews views;
        views.dialogManager = manager;
        views.dialogs = manager;
        views.sessionDialogs = std::make_unique<SessionDialogsOnOverlay>(ffi, *manager);
        return views;
    };
    context.registry().put(std::move(factory));
}

} // namespace kv
