// Constants and small enumerations shared by the whole window layer.
#pragma once

#include <QString>

#include <optional>

namespace kv {

// The kind of the running window.
enum class DesktopType { main, remote, fileTransfer, viewCamera, portForward, terminal, cm };

// The window type carried by a session window's argument ("type" is the index).
enum class WindowType {
    Main,
    RemoteDesktop,
    FileTransfer,
    ViewCamera,
    PortForward,
    Terminal,
    Unknown
};

WindowType windowTypeFromIndex(int index);

// The app kind named to the core: "main", "cm", "remote", "file transfer", "view camera",
// "port forward" or "terminal".
QString appKindOf(DesktopType type);

// The window border's width when the window is not in full screen.
inline constexpr double kWindowBorderWidth = 1.0;

// How far a new window is placed from the one it opens from.
inline constexpr int kNewWindowOffset = 30;
// The padding of the band along a window's border that resizes it by dragging.
inline constexpr double kDragToResizeAreaPadding = 0;

// The main window's id in the multi-window facility.
inline constexpr int kMainWindowId = 0;

} // namespace kv
