/*
 * Talks to the X server over Qt's own connection to set the theme property on windows and to ask
 * whether a compositor runs. Every entry point first fetches that connection and takes its default
 * answer when there is none. Property changes are only queued by setVariant, so its callers flush
 * once at the end.
 */
#include "platform/window_theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kv {

namespace {

xcb_connection_t *x11Connection()
{
    auto *app = qGuiApp;
    // Null before the application object exists and, below, on platforms other than X11.
    if (!app)
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    // xcb replies are allocated with malloc and belong to the caller.
    free(reply);
    return result;
}

void setVariant(xcb_connection_t *connection, QWidget *window, bool dark)
{
    // A window without its native window yet gets the look when it is shown.
    const WId id = window->internalWinId();
    if (!id)
        return;
    const char *variant = dark ? "dark" : "light";
    // The 8 is the bits per item, so the length counts bytes without the ending zero: 4 for
    // "dark", 5 for "light".
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(id),
                        atom(connection, "_GTK_THEME_VARIANT"), atom(connection, "UTF8_STRING"), 8,
                        uint32_t(strlen(variant)), variant);
}

} // namespace

void applyWindowFrameTheme(bool dark)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    for (QWidget *window : QApplication::topLevelWidgets())
        setVariant(connection, window, dark);
    xcb_flush(connection);
}

void applyWindowFrameTheme(QWidget *window, bool dark)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection || !window)
        return;
    setVariant(connection, window, dark);
    xcb_flush(connection);
}

bool translucentWindowsShow()
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return true;
    // The compositing manager of the first screen owns the selection "_NET_WM_CM_S0".
    const xcb_atom_t selection = atom(connection, "_NET_WM_CM_S0");
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    // A failed request gives a null reply and counts as no compositor; free() accepts null.
    const bool owned = reply && reply->owner != XCB_NONE;
    free(reply);
    return owned;
}

} // namespace kv
