// The session's dialogs: the connection password, the OS account, both, two-factor, the
// retry prompt, elevation (request, its refused fields, waiting, blocked input, failure),
// waiting for the remote user, the OS-session choice, closing, and the toolbar's dialogs.
#include "gallery.h"
#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/session/peer_info.h"
#include "models/session/shared_state.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/elevation_dialogs.h"
#include "views/session/peer_request_dialogs.h"
#include "views/session/session_login_dialogs.h"
#include "views/session/toolbar_dialogs.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace kv;

namespace {

// Opens the session and toolbar dialogs over a plain page, with fixed texts and ids in place of a
// live session. The local entry() ties the parts together: it puts a dialog manager over the view,
// runs the opener and then turns the event loop so that deferred work gets done. Openers whose
// dialog reads a model first write the wanted values into the window's global FFI. Where a state
// comes after some input, such as a refused field, the opener fills in the dialog and presses its
// button through click().
const QSize kSize(760, 680);

// The parent owns the view, and the view owns its layout and label. The stretch at the end keeps
// the label at the top, with empty page below it.
QWidget *page(WindowContext &, QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *layout = new QVBoxLayout(view);
    layout->addWidget(new QLabel(QStringLiteral("Remote desktop"), view));
    layout->addStretch();
    return view;
}

// An array of objects with a sid, which is a string and not a number, and a name. The text is
// converted with fromLatin1 where it is used, so it has to stay within Latin-1.
const char *const kWindowsSessions =
    "[{\"sid\":\"1\",\"name\":\"Administrator\"},{\"sid\":\"2\",\"name\":\"ann (console)\"}]";

// A fixed id in the braced form that QUuid parses; a text that does not parse would give a null
// id. No session is opened under it here, it just fills the dialogs' session parameter.
const QUuid kSession = QUuid(QStringLiteral("{6f1c2b1e-3a41-4b7e-9b7c-1f2e3d4c5b6a}"));

// The dialogs open on later turns of the event loop (after the core answered).
void settle()
{
    // One pass can run a handler that queues further events, so several passes carry a short chain
    // of deferred steps through. The six are a fixed number of turns and not a wait for a
    // condition, which is why click() polls for its button instead of relying on this.
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

// Wraps an opener into a gallery entry with the shared page and size. The manager is placed over
// the view before the opener runs, because the dialogs are shown through it, and settle() comes
// last so that a dialog opened on a later turn has its chance to appear. The opener also gets the
// view, from which it can reach the dialog's widgets. It is captured by copy, as the entry is used
// after this call has returned.
gallery::Entry entry(const QString &name,
                     std::function<void(WindowContext &, OverlayDialogManager &, QWidget *)> open)
{
    return gallery::Entry{name, kSize, &page, [open](WindowContext &context, QWidget *view) {
                              OverlayDialogManager &dm = gallery::dialogManagerOver(context, view);
                              open(context, dm, view);
                              settle();
                          }};
}

// Clicks the dialog's button once the dialog is there.
void click(QWidget *view, const QString &name)
{
    QPushButton *button = nullptr;
    // A button that is missing and one that is still hidden both keep the loop going. The pointer
    // starts as null, so at least one search is made. The limit is 100 turns of about 20 ms, or
    // roughly two seconds, and it is reached sooner when no events are pending, since
    // processEvents does not wait for new ones.
    for (int i = 0; i < 100 && !(button && button->isVisible()); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The search starts at the window because the dialog need not be a child of the view. The
        // name is the button's object name, not its label.
        button = view->window()->findChild<QPushButton *>(name);
    }
    // If no button turned up, the click is left out and the entry shows the dialog as it stands.
    if (button)
        button->click();
    // What the click sets off, such as an error text or a progress state, may itself come on a
    // later turn.
    settle();
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    // The openers follow the dialogs' parameters: a dialog that takes a manager gets the one over
    // the page, and one that takes an FFI gets the window's global one and leaves the manager
    // unused.
    list << entry(QStringLiteral("session_password"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      enterPasswordDialog(kSession, dm);
                  })
         << entry(QStringLiteral("session_os_login"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      enterUserLoginDialog(kSession, dm, QStringLiteral("login_linux_tip"), true);
                  })
         << entry(QStringLiteral("session_os_login_empty_username"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *view) {
                      enterUserLoginAndPasswordDialog(kSession, dm,
                                                      QStringLiteral("login_linux_tip"), true);
                      // Pressing OK with nothing typed brings out the state that the entry is
                      // named after.
                      click(view, QStringLiteral("OK"));
                  })
         << entry(QStringLiteral("session_terminal_admin_login"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      enterUserLoginAndPasswordDialog(
                          kSession, dm, QStringLiteral("terminal-admin-login-tip"), false);
                  })
         << entry(QStringLiteral("session_2fa"), [](WindowContext &, OverlayDialogManager &dm,
                                                    QWidget *) { enter2FaDialog(kSession, dm); })
         << entry(QStringLiteral("session_wrong_password"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      wrongPasswordDialog(kSession, dm, QStringLiteral("re-input-password"),
                                          QStringLiteral("Password Error"),
                                          QStringLiteral("Wrong Password"));
                  })
         << entry(QStringLiteral("session_logging_in"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *view) {
                      enterPasswordDialog(kSession, dm);
                      // The dialog may open on a later turn, so the field is polled for within the
                      // same limit as in click(). Existence is enough here, since text can be set
                      // in a field that is not yet visible.
                      for (int i = 0; i < 100 && !view->window()->findChild<PasswordWidget *>(
                                                     QStringLiteral("passwordField"));
                           ++i)
                          QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                      // The loop also ends when its turns run out, so the field is looked up once
                      // more and tested before use.
                      if (auto *field = view->window()->findChild<PasswordWidget *>(
                              QStringLiteral("passwordField")))
                          field->lineEdit()->setText(QStringLiteral("secret"));
                      // This has to follow the text: pressed earlier, OK would submit an empty
                      // password and not lead to the logging-in state.
                      click(view, QStringLiteral("OK"));
                  })
         << entry(QStringLiteral("session_request_elevation"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      showRequestElevationDialog(kSession, dm);
                  })
         << entry(QStringLiteral("session_request_elevation_logon_errors"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *view) {
                      showRequestElevationDialog(kSession, dm);
                      // Gives the dialog time to open, as the search for the radio button below is
                      // made a single time.
                      settle();
                      if (auto *logon =
                              view->window()->findChild<QRadioButton *>(QStringLiteral("logon")))
                          logon->click();
                      // The logon choice is made first, so that OK meets its untouched fields and
                      // their errors show.
                      click(view, QStringLiteral("OK"));
                  })
         << entry(QStringLiteral("session_wait_uac"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      showWaitUacDialog(kSession, dm, QStringLiteral("wait-uac"));
                  })
         << entry(
                QStringLiteral("session_on_uac"),
                [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                    // The message goes through gallery::outside, like the names and texts
                    // elsewhere that stand for what a peer or server sends. The
                    // on-foreground-elevated entry passes a text key instead and so goes without
                    // it.
                    showOnBlockDialog(
                        kSession, QStringLiteral("on-uac"), QStringLiteral("Prompt"),
                        gallery::outside(QStringLiteral("Please wait for confirmation of UAC...")),
                        dm);
                })
         << entry(QStringLiteral("session_on_foreground_elevated"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      showOnBlockDialog(kSession, QStringLiteral("on-foreground-elevated"),
                                        QStringLiteral("Prompt"),
                                        QStringLiteral("elevated_foreground_window_tip"), dm);
                  })
         << entry(QStringLiteral("session_elevation_error"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      // This entry and the next one differ in the message alone, so the same error
                      // dialog is seen with two reasons for the failure.
                      showElevationError(kSession, QStringLiteral("elevation-error"),
                                         QStringLiteral("Elevation Error"),
                                         gallery::outside(QStringLiteral("Failed to elevate")), dm);
                  })
         << entry(QStringLiteral("session_elevation_no_permission"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      showElevationError(kSession, QStringLiteral("elevation-error"),
                                         QStringLiteral("Elevation Error"),
                                         gallery::outside(QStringLiteral("No permission")), dm);
                  })
         << entry(QStringLiteral("session_wait_accept"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      showWaitAcceptDialog(
                          QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                          gallery::outside(QStringLiteral("Please wait for the remote side to "
                                                          "accept your session request...")),
                          dm);
                  })
         << entry(QStringLiteral("session_windows_sessions"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      // The list comes from kWindowsSessions and has two rows, so there is a real
                      // choice to make.
                      showWindowsSessionsDialog(
                          QStringLiteral("Multiple Windows sessions found"),
                          QStringLiteral("Please select the session you want to connect to"), dm,
                          kSession, QString::fromLatin1(kWindowsSessions));
                  })
         << entry(QStringLiteral("session_client_close"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      clientClose(kSession, dm);
                  })
         << entry(QStringLiteral("toolbar_image_quality"),
                  [](WindowContext &context, OverlayDialogManager &, QWidget *) {
                      FFI &ffi = context.globalFfi();
                      // peerInfo() gives a reference, so this changes the model itself. It is done
                      // before the dialog opens, because the dialog is handed this same ffi.
                      ffi.ffiModel().peerInfo().version = QStringLiteral("1.4.0");
                      // A direct connection: the frame-rate row and the larger range.
                      ConnectionTypeState::init(context.registry(), QStringLiteral("123456789"));
                      // init comes first, so that find has a state to return. Both go by the peer
                      // id that the dialog is given below, and another id here would leave the
                      // dialog's peer without the direct flag.
                      ConnectionTypeState::find(context.registry(), QStringLiteral("123456789"))
                          .setDirect(true);
                      customImageQualityDialog(ffi.sessionId(), QStringLiteral("123456789"), ffi);
                  })
         << entry(QStringLiteral("toolbar_trackpad_speed"),
                  [](WindowContext &context, OverlayDialogManager &, QWidget *) {
                      trackpadSpeedDialog(context.globalFfi().sessionId(), context.globalFfi());
                  })
         << entry(QStringLiteral("peer_print_job"),
                  [](WindowContext &context, OverlayDialogManager &, QWidget *) {
                      FFI &ffi = context.globalFfi();
                      // The stored choice: the selected printer, shown in the accent colour.
                      QCoro::waitFor(context.bind().mainSetLocalOption(
                          QStringLiteral("printer-incomming-job-action"),
                          QStringLiteral("selected")));
                      // waitFor returns when the write has finished, so the choice and the
                      // printer's name are both stored before the dialog opens.
                      QCoro::waitFor(context.bind().mainSetLocalOption(
                          QStringLiteral("printer-selected-name"), QStringLiteral("Lab colour")));
                      showPrinterRequestDialog(ffi, ffi.sessionId(), 7,
                                               gallery::outside(QStringLiteral("/tmp/report.pdf")));
                  })
         << entry(QStringLiteral("peer_screenshot"),
                  [](WindowContext &context, OverlayDialogManager &, QWidget *) {
                      FFI &ffi = context.globalFfi();
                      showScreenshotDialog(ffi, ffi.sessionId(), 1);
                  })
         << entry(QStringLiteral("toolbar_audit_note"),
                  [](WindowContext &context, OverlayDialogManager &, QWidget *) {
                      // Set on the FFI before the dialog opens, so that there is already a note to
                      // show.
                      context.globalFfi().auditNote = QStringLiteral("Checked the backup job");
                      showAuditDialog(context.globalFfi());
                  })
         << entry(QStringLiteral("toolbar_os_password"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      showSetOSPassword(kSession, true, dm, QStringLiteral("stored"), {});
                  })
         << entry(QStringLiteral("toolbar_os_account"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      showSetOSAccount(kSession, dm);
                  })
         << entry(QStringLiteral("toolbar_restart"),
                  [](WindowContext &context, OverlayDialogManager &dm, QWidget *) {
                      // A reference into the global model, not a local copy, so it stays valid
                      // when the opener returns while the task below is still running. The names
                      // are filled in before the task starts, as it is given this info.
                      PeerInfo &info = context.globalFfi().ffiModel().peerInfo();
                      info.username = gallery::outside(QStringLiteral("ann"));
                      info.hostname = gallery::outside(QStringLiteral("office-pc"));
                      // The task is started and not waited for, so the opener can return and
                      // settle() can run while the dialog stays open. The text goes with the
                      // report if the task fails.
                      startTask(
                          showRestartRemoteDevice(info, QStringLiteral("123456789"), kSession, dm),
                          QStringLiteral("Failed to show the restart dialog: "));
                  })
         << entry(QStringLiteral("toolbar_switch_sides"),
                  [](WindowContext &, OverlayDialogManager &dm, QWidget *) {
                      showConfirmSwitchSidesDialog(kSession, QStringLiteral("123456789"), dm);
                  });
}
