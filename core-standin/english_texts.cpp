/*
 * Turns the keys under which interface texts are looked up into English wording. The whole table
 * is one hash literal inside the lookup function, built by the first call and only read from then
 * on, so later calls cost one hash lookup and need no lock. Keys are opaque: they mix hyphens,
 * underscores, capitals and even braces, and match only when they are equal character for
 * character. A key that has no entry gives an empty text, and it is up to the caller what to show
 * then.
 */
#include "english_texts.h"

#include <QHash>

namespace standin {

// Safe to call from several threads at once: the language lets one thread build the static while
// others wait, and the const pointer permits only reads afterwards. Code that changed the table
// later would need a lock. To add a text, add a pair to the list; if a key appears twice, the
// later pair replaces the earlier one without a warning. Braces in a key, as in "Install
// {Kalvenor} Printer", are part of the key and nothing is substituted: the caller passes them
// literally, and the wording on the right already has the name written out.
QString englishText(const QString &key)
{
    // Made once and never destroyed: the worker may read it while statics go at exit.
    static const auto *texts = new QHash<QString, QString>{
        {QStringLiteral("enable-2fa-title"), QStringLiteral("Enable two-factor authentication")},
        {QStringLiteral("enable-2fa-desc"),
         QStringLiteral("Scan the QR code with an authenticator app, or enter the secret below, "
                        "then type the 6-digit code the app shows.")},
        {QStringLiteral("enter-2fa-title"), QStringLiteral("Two-factor authentication")},
        {QStringLiteral("enable-bot-desc"),
         QStringLiteral(
             "Enter the token of your bot; login codes are then sent to you through it.")},
        {QStringLiteral("enable-bot-tip"), QStringLiteral("Receive login codes through a bot")},
        {QStringLiteral("enable-trusted-devices-tip"),
         QStringLiteral("Skip two-factor verification on trusted devices")},
        {QStringLiteral("cancel-2fa-confirm-tip"),
         QStringLiteral("Are you sure you want to turn off two-factor authentication?")},
        {QStringLiteral("cancel-bot-confirm-tip"),
         QStringLiteral("Are you sure you want to remove the bot?")},
        {QStringLiteral("verification_tip"),
         QStringLiteral(
             "A verification code was sent to your e-mail address; enter it to log in.")},
        {QStringLiteral("login_linux_tip"),
         QStringLiteral("Log in to the remote Linux account to open an X desktop session.")},
        {QStringLiteral("terminal-admin-login-tip"),
         QStringLiteral("Enter the user name and password of an administrator of the remote "
                        "computer.")},
        {QStringLiteral("remember_account_tip"), QStringLiteral("Remember this account")},
        {QStringLiteral("os_account_desk_tip"),
         QStringLiteral("This account is used to log in to the remote system and open a desktop "
                        "session when no one is logged in.")},
        {QStringLiteral("relay_hint_tip"),
         QStringLiteral("A direct connection may not be possible; you can try connecting via "
                        "relay.")},
        {QStringLiteral("network_error_tip"),
         QStringLiteral("Please check your network connection, then click Retry.")},
        {QStringLiteral("display_is_plugged_out_msg"),
         QStringLiteral("The display was unplugged; switching to the first display.")},
        {QStringLiteral("screenshot-action-tip"),
         QStringLiteral("Please choose what to do with the screenshot.")},
        {QStringLiteral("screenshot-merged-screen-not-supported-tip"),
         QStringLiteral("Screenshots of all displays together are not supported. Please switch "
                        "to a single display.")},
        {QStringLiteral("print-incoming-job-confirm-tip"),
         QStringLiteral("The remote computer sent a print job. Do you want to print it here?")},
        {QStringLiteral("use-the-default-printer-tip"), QStringLiteral("Use the default printer")},
        {QStringLiteral("use-the-selected-printer-tip"),
         QStringLiteral("Use the selected printer")},
        {QStringLiteral("save-settings-tip"), QStringLiteral("Save settings")},
        {QStringLiteral("dont-show-again-tip"), QStringLiteral("Don't show this again")},
        {QStringLiteral("auto-print-tip"),
         QStringLiteral("Print automatically with the selected printer")},
        {QStringLiteral("Install {Kalvenor} Printer"), QStringLiteral("Install Kalvenor Printer")},
        {QStringLiteral("printer-{Kalvenor}-not-installed-tip"),
         QStringLiteral("The Kalvenor printer is not installed.")},
        {QStringLiteral("printer-{Kalvenor}-ready-tip"),
         QStringLiteral("The Kalvenor printer is installed and ready to print.")},
        {QStringLiteral("printer-requires-installed-{Kalvenor}-client-tip"),
         QStringLiteral("Install Kalvenor first to use its printer.")},
        {QStringLiteral("Slogan_tip"), QStringLiteral("Made with care, for a chaotic world.")},
        {QStringLiteral("printer-os-requirement-tip"),
         QStringLiteral("Printing from the remote side needs a newer operating system.")},
        {QStringLiteral("request_elevation_tip"),
         QStringLiteral("You can also ask for elevation if someone is on the remote side.")},
        {QStringLiteral("wait_accept_uac_tip"),
         QStringLiteral("Please wait for the remote user to accept the elevation prompt.")},
        {QStringLiteral("still_click_uac_tip"),
         QStringLiteral("The remote user still has to click OK on the elevation prompt.")},
        {QStringLiteral("elevation_username_tip"),
         QStringLiteral("Enter user name or domain\\user name")},
        {QStringLiteral("accept_and_elevate_btn_tooltip"),
         QStringLiteral("Accept the connection and elevate its permissions.")},
        {QStringLiteral("resolution_original_tip"), QStringLiteral("Original resolution")},
        {QStringLiteral("resolution_fit_local_tip"), QStringLiteral("Fit the local resolution")},
        {QStringLiteral("resolution_custom_tip"), QStringLiteral("Custom resolution")},
        {QStringLiteral("show_monitors_tip"), QStringLiteral("Show the displays in the toolbar")},
        {QStringLiteral("texture_render_tip"),
         QStringLiteral("Render the remote picture through textures for smoother video.")},
        {QStringLiteral("one-way-file-transfer-tip"),
         QStringLiteral("One-way file transfer is enabled on the controlled side.")},
        {QStringLiteral("identical_file_tip"),
         QStringLiteral("This file is identical to the one on the other side.")},
        {QStringLiteral("not_close_tcp_tip"),
         QStringLiteral("Don't close this window while you use the tunnel.")},
        {QStringLiteral("no_audio_input_device_tip"),
         QStringLiteral("No audio input device was found.")},
        {QStringLiteral("id_input_tip"),
         QStringLiteral("You can enter an ID, a direct IP address, or a domain with a port "
                        "(<domain>:<port>).")},
        {QStringLiteral("id_change_tip"),
         QStringLiteral("Only letters a-z and A-Z, digits 0-9, \"-\" and \"_\" are allowed. The "
                        "first letter must be a-z or A-Z. Length between 6 and 16.")},
        {QStringLiteral("desk_tip"),
         QStringLiteral("Your desktop can be accessed with this ID and password.")},
        {QStringLiteral("outgoing_only_desk_tip"),
         QStringLiteral("This is a customised edition. You can connect to other devices, but "
                        "other devices cannot connect to yours.")},
        {QStringLiteral("install_daemon_tip"),
         QStringLiteral("To start with the system, install the system service.")},
        {QStringLiteral("agreement_tip"),
         QStringLiteral("By starting the installation, you accept the licence agreement.")},
        {QStringLiteral("empty_recent_tip"), QStringLiteral("Oops, no recent sessions yet!")},
        {QStringLiteral("empty_favorite_tip"), QStringLiteral("No favourite peers yet?")},
        {QStringLiteral("empty_lan_tip"),
         QStringLiteral("Oh no, it looks like no peers were discovered yet.")},
        {QStringLiteral("empty_address_book_tip"),
         QStringLiteral("There are currently no peers in your address book.")},
        {QStringLiteral("logout_tip"), QStringLiteral("Are you sure you want to log out?")},
        {QStringLiteral("pull_ab_failed_tip"),
         QStringLiteral("Failed to refresh the address book")},
        {QStringLiteral("push_ab_failed_tip"),
         QStringLiteral("Failed to sync the address book to the server")},
        {QStringLiteral("pull_group_failed_tip"), QStringLiteral("Failed to refresh the group")},
        {QStringLiteral("synced_peer_readded_tip"),
         QStringLiteral("Devices that were in recent sessions will be synced back to the address "
                        "book.")},
        {QStringLiteral("share_warning_tip"),
         QStringLiteral("The fields above are shared and visible to others.")},
        {QStringLiteral("ab_web_console_tip"), QStringLiteral("More on the web console")},
        {QStringLiteral("whitelist_tip"),
         QStringLiteral("Only whitelisted IP addresses can access this computer.")},
        {QStringLiteral("websocket_tip"),
         QStringLiteral("With WebSocket only relay connections are possible.")},
        {QStringLiteral("default_proxy_tip"),
         QStringLiteral("The default protocol and port are SOCKS5 and 1080.")},
        {QStringLiteral("auto_disconnect_option_tip"),
         QStringLiteral("Close incoming sessions automatically when the user is inactive")},
        {QStringLiteral("allow-only-conn-window-open-tip"),
         QStringLiteral("Only allow connections while a window of this program is open")},
        {QStringLiteral("verify_kalvenor_password_tip"),
         QStringLiteral("Verify the Kalvenor password")},
        {QStringLiteral("preset_password_warning"),
         QStringLiteral("This edition comes with a preset password. Anyone who knows it can take "
                        "full control of your device. Please change it.")},
        {QStringLiteral("remove-preset-password-warning"),
         QStringLiteral("Remove the preset-password warning")},
        {QStringLiteral("input_source_1_tip"), QStringLiteral("Input source 1")},
        {QStringLiteral("input_source_2_tip"), QStringLiteral("Input source 2")},
        // The permission cards of the home page.
        {QStringLiteral("config_acc"),
         QStringLiteral("To control this computer remotely, allow this program the "
                        "Accessibility permission.")},
        {QStringLiteral("config_input"),
         QStringLiteral("To receive keyboard input remotely, allow this program the "
                        "Input Monitoring permission.")},
        {QStringLiteral("config_screen"),
         QStringLiteral("To share this screen remotely, allow this program the Screen "
                        "Recording permission.")},
        // The address of the help page on those permissions.
        {QStringLiteral("doc_mac_permission"),
         QStringLiteral("https://kalvenor.com/docs/client/mac-permissions")},
        {QStringLiteral("powered_by_me"), QStringLiteral("Powered by Kalvenor")},
        {QStringLiteral("whitelist_sep"),
         QStringLiteral("Separate the entries with commas, semicolons, spaces or new lines.")},
        {QStringLiteral("elevated_foreground_window_tip"),
         QStringLiteral("The remote user's active window needs higher privileges, so the mouse "
                        "and keyboard cannot control it for now. Ask the remote user to "
                        "minimise it, or request elevation in the connection window.")},
        {QStringLiteral("swap-left-right-mouse"),
         QStringLiteral("Swap left and right mouse buttons")},
        {QStringLiteral("ScrollAuto"), QStringLiteral("Scroll automatically")},
        {QStringLiteral("JumpLink"), QStringLiteral("View")},
        {QStringLiteral("exceed_max_devices"),
         QStringLiteral("You have reached the maximum number of managed devices.")},
        {QStringLiteral("invalid_http"), QStringLiteral("must start with http:// or https://")},
        {QStringLiteral("wrong-2fa-code"),
         QStringLiteral("The code could not be verified. Check the code and the time settings "
                        "of this device.")},
        {QStringLiteral("confirm_clear_Wayland_screen_selection_tip"),
         QStringLiteral("Clear the Wayland screen selection? You will be asked to choose the "
                        "screen again.")},
        {QStringLiteral("upgrade_kalvenor_server_vell_to_{1.1.10}_tip"),
         QStringLiteral("Please upgrade the server to version 1.1.10 or later.")},
    };
    // value() returns a default-built QString when the key is absent and, unlike operator[] on a
    // non-const hash, inserts nothing. For example, "logout_tip" gives "Are you sure you want to
    // log out?", while "logout-tip" or "Logout_tip" gives an empty text. No entry above has empty
    // wording, so isEmpty() on the result tells a caller that the key is unknown; an entry added
    // with an empty text would break that. The result shares its characters with the table until
    // someone changes it, and such a change makes a copy, so callers cannot alter the table.
    return texts->value(key);
}

} // namespace standin
