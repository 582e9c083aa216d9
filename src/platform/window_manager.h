// The window manager of one window: size, place, title, visibility, opacity, full screen,
// prevent-close and the close request. QtWindowManager drives a real top-level widget;
// RecordingWindowManager keeps the state and a record of the calls, for tests.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace kv {

// What a window is given before it is first shown.
struct WindowOptions {
    std::optional<QSize> size;
    bool center = false;
    std::optional<bool> alwaysOnTop;
    bool transparentBackground = false;
    bool skipTaskbar = false;
    bool hiddenTitleBar = true;
};

class WindowManager {
public:
    virtual ~WindowManager() = default;

    virtual void ensureInitialized() = 0;
    virtual void applyOptions(const WindowOptions &options) = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void close() = 0;
    virtual void minimize() = 0;
    virtual void restore() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void setFullScreen(bool on) = 0;

    virtual void setPreventClose(bool on) = 0;
    virtual bool isPreventClose() const = 0;
    // Whether the system may move the window by dragging; the window's own title bar
    // moves it either way.
    virtual void setMovable(bool on) = 0;
    // Starts moving the window with the pointer (the user drags its title bar).
    virtual void startDragging() {}
    virtual void setResizable(bool on) = 0;
    virtual void setAlwaysOnTop(bool on) = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual QString currentTitle() const = 0;
    virtual void setOpacity(double opacity) = 0;
    virtual double opacity() const = 0;

    virtual QRect frame() const = 0;
    // The frame the window has when neither maximised nor full screen.
    virtual QRect normalFrame() const = 0;
    virtual void setFrame(const QRect &frame) = 0;
    virtual void setSize(const QSize &size) = 0;
    virtual void center() = 0;
    // The available area of the display that holds the mouse pointer.
    virtual QRect displayAtCursor() const = 0;

    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isMaximized() const = 0;
    virtual bool isFullScreen() const = 0;

    // Called when the user asks to close the window while prevent-close is on.
    std::function<void()> onCloseRequested;
    // Called when the window closes: close(), or a close the user asked for that was not
    // prevented.
    std::function<void()> onClosed;
};

// A real top-level widget.
class QtWindowManager : public WindowManager {
public:
    explicit QtWindowManager(QWidget *window);
    ~QtWindowManager() override;

    void ensureInitialized() override {}
    void applyOptions(const WindowOptions &options) override;
    void show() override;
    void hide() override;
    void focus() override;
    void close() override;
    void minimize() override;
    void restore() override;
    void maximize() override;
    void unmaximize() override;
    void setFullScreen(bool on) override;
    void setPreventClose(bool on) override { m_preventClose = on; }
    bool isPreventClose() const override { return m_preventClose; }
    void setMovable(bool on) override { m_movable = on; }
    void startDragging() override;
    void setResizable(bool on) override;
    void setAlwaysOnTop(bool on) override;
    void setTitle(const QString &title) override;
    QString currentTitle() const override;
    void setOpacity(double opacity) override;
    double opacity() const override;
    QRect frame() const override;
    QRect normalFrame() const override;
    void setFrame(const QRect &frame) override;
    void setSize(const QSize &size) override;
    void center() override;
    QRect displayAtCursor() const override;
    bool isVisible() const override;
    bool isMinimized() const override;
    bool isMaximized() const override;
    bool isFullScreen() const override;

    QWidget *widget() const { return m_window; }

private:
    class CloseFilter;
    QPointer<QWidget> m_window;
    bool m_resizable = true;
    CloseFilter *m_filter;
    bool m_preventClose = false;
    bool m_movable = true;
};

// Keeps the state a window manager would have, and one line per call.
class RecordingWindowManager : public WindowManager {
public:
    QStringList calls;

    void ensureInitialized() override { record(QStringLiteral("ensureInitialized")); }
    void applyOptions(const WindowOptions &options) override;
    void show() override;
    void hide() override;
    void focus() override { record(QStringLiteral("focus")); }
    void close() override;
    void minimize() override;
    void restore() override;
    void maximize() override;
    void unmaximize() override;
    void setFullScreen(bool on) override;
    void setPreventClose(bool on) override;
    bool isPreventClose() const override { return m_preventClose; }
    void setMovable(bool on) override;
    void startDragging() override { record(QStringLiteral("startDragging")); }
    void setResizable(bool on) override;
    void setAlwaysOnTop(bool on) override;
    void setTitle(const QString &title) override;
    QString currentTitle() const override { return title; }
    void setOpacity(double opacity) override;
    double opacity() const override { return m_opacity; }
    QRect frame() const override { return m_frame; }
    QRect normalFrame() const override { return m_normalFrame; }
    void setFrame(const QRect &frame) override;
    void setSize(const QSize &size) override;
    void center() override;
    QRect displayAtCursor() const override { return QRect(0, 0, 1920, 1080); }
    bool isVisible() const override { return m_visible; }
    bool isMinimized() const override { return m_minimized; }
    bool isMaximized() const override { return m_maximized; }
    bool isFullScreen() const override { return m_fullScreen; }

    // Simulates the user's close request.
    void requestClose();

    QString title;
    bool resizable = true;
    bool movable = true;
    bool alwaysOnTop = false;
    bool closed = false;
    WindowOptions options;

private:
    void record(const QString &call) { calls.append(call); }

    QRect m_frame{0, 0, 800, 600};
    QRect m_normalFrame{0, 0, 800, 600};
    double m_opacity = 1.0;
    bool m_preventClose = false;
    bool m_visible = false;
    bool m_minimized = false;
    bool m_maximized = false;
    bool m_fullScreen = false;
};

} // namespace kv
