/*
 * Carries out window operations on a live Qt widget and, in a second class, on plain fields with a
 * log. On the Qt side simple calls go straight to the widget, while closing passes through an
 * event filter that reads the manager's prevent-close flag and picks the callback to run. The
 * resizable flag is shared as well: setResizable stores it, and setFrame and setSize read it. The
 * recording side changes its fields, then appends a line to its call list, and its getters read
 * those fields back.
 */
#include "platform/window_manager.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace kv {

// Turns a close request into onCloseRequested while prevent-close is on.
class QtWindowManager::CloseFilter : public QObject {
public:
    explicit CloseFilter(QtWindowManager *manager) : m_manager(manager) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && m_manager->m_preventClose) {
            // A close event starts out accepted, so it has to be ignored for the widget to stay
            // open. Returning true then keeps it from the widget's own handler.
            event->ignore();
            if (m_manager->onCloseRequested)
                m_manager->onCloseRequested();
            return true;
        }
        // A filter sees events first, so onClosed runs before the widget handles the close. The
        // base call returns false, which lets the event go on.
        if (event->type() == QEvent::Close && m_manager->onClosed)
            m_manager->onClosed();
        return QObject::eventFilter(watched, event);
    }

private:
    QtWindowManager *m_manager;
};

QtWindowManager::QtWindowManager(QWidget *window)
    : m_window(window), m_filter(new CloseFilter(this))
{
    m_window->installEventFilter(m_filter);
}

QtWindowManager::~QtWindowManager()
{
    // The QPointer is null when the widget was deleted first. The filter has no parent object, so
    // it is deleted here in either case.
    if (m_window)
        m_window->removeEventFilter(m_filter);
    delete m_filter;
}

void QtWindowManager::applyOptions(const WindowOptions &options)
{
    // The size is set before centring, because center() works from the window's current frame.
    if (options.size)
        m_window->resize(*options.size);
    if (options.alwaysOnTop)
        setAlwaysOnTop(*options.alwaysOnTop);
    // A transparent background asks that the window's own view paint all of it: the root
    // view paints its theme's background over the whole window, so the top-level stays
    // opaque (a translucent one is see-through without a compositor, and turning the
    // attribute on recreates the native window, which then is never mapped).
    if (options.center)
        center();
}

void QtWindowManager::show()
{
    // Plain show() would leave a minimised window minimised; showNormal() clears that state.
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
}

void QtWindowManager::hide()
{
    m_window->hide();
}

void QtWindowManager::focus()
{
    m_window->raise();
    m_window->activateWindow();
}

void QtWindowManager::close()
{
    // The filter would otherwise turn this close into onCloseRequested. The flag stays off
    // afterwards, until setPreventClose(true).
    m_preventClose = false;
    m_window->close();
}

void QtWindowManager::minimize()
{
    m_window->showMinimized();
}
void QtWindowManager::restore()
{
    m_window->showNormal();
}
void QtWindowManager::maximize()
{
    m_window->showMaximized();
}
void QtWindowManager::unmaximize()
{
    m_window->showNormal();
}

void QtWindowManager::setFullScreen(bool on)
{
    // showNormal() clears minimised, maximised and full screen together, so a window that was
    // maximised before full screen comes back at its normal size.
    if (on)
        m_window->showFullScreen();
    else
        m_window->showNormal();
}

void QtWindowManager::startDragging()
{
    // windowHandle() is null until the native window exists. The move itself is then run by the
    // window system.
    if (m_window && m_window->windowHandle())
        m_window->windowHandle()->startSystemMove();
}

void QtWindowManager::setResizable(bool on)
{
    // Remembered for setFrame and setSize, which must move the fixed size along.
    m_resizable = on;
    if (on) {
        m_window->setMinimumSize(0, 0);
        m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // Pins both the minimum and the maximum to the current size; the branch above resets both
        // limits to the toolkit's full range.
        m_window->setFixedSize(m_window->size());
    }
}

void QtWindowManager::setAlwaysOnTop(bool on)
{
    // Read before the flag changes, since the window is hidden afterwards. A window that was
    // hidden already stays hidden.
    const bool visible = m_window->isVisible();
    m_window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        m_window->show(); // changing a flag hides the window
}

void QtWindowManager::setTitle(const QString &title)
{
    m_window->setWindowTitle(title);
}

QString QtWindowManager::currentTitle() const
{
    return m_window->windowTitle();
}
void QtWindowManager::setOpacity(double opacity)
{
    m_window->setWindowOpacity(opacity);
}
double QtWindowManager::opacity() const
{
    return m_window->windowOpacity();
}
QRect QtWindowManager::frame() const
{
    // The area without the title bar and borders, which is also what setFrame sets, so a value
    // read here can be given back unchanged.
    return m_window->geometry();
}
QRect QtWindowManager::normalFrame() const
{
    return m_window->normalGeometry();
}
// A window the user may not resize still takes the sizes the program gives it.
void QtWindowManager::setFrame(const QRect &frame)
{
    // The limits move to the new size first, or setGeometry would be held to the old fixed size.
    if (!m_resizable)
        m_window->setFixedSize(frame.size());
    m_window->setGeometry(frame);
}
void QtWindowManager::setSize(const QSize &size)
{
    if (!m_resizable)
        m_window->setFixedSize(size);
    m_window->resize(size);
}

void QtWindowManager::center()
{
    QRect area = displayAtCursor();
    // frameGeometry() includes the borders and move() places the outer frame, so the two match. In
    // an area of 1280x800 at 0,0 the centre is 639,399, and an 800x600 frame lands at 240,100.
    QRect frame = m_window->frameGeometry();
    frame.moveCenter(area.center());
    m_window->move(frame.topLeft());
}

QRect QtWindowManager::displayAtCursor() const
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    // The pointer may lie on no screen; the primary one is used then, and a fixed area when there
    // is no screen at all.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

bool QtWindowManager::isVisible() const
{
    return m_window->isVisible();
}
bool QtWindowManager::isMinimized() const
{
    return m_window->isMinimized();
}
bool QtWindowManager::isMaximized() const
{
    return m_window->isMaximized();
}
bool QtWindowManager::isFullScreen() const
{
    return m_window->isFullScreen();
}

void RecordingWindowManager::applyOptions(const WindowOptions &o)
{
    options = o;
    if (o.size)
        m_frame.setSize(*o.size);
    if (o.alwaysOnTop)
        alwaysOnTop = *o.alwaysOnTop;
    record(QStringLiteral("applyOptions"));
}

void RecordingWindowManager::show()
{
    m_visible = true;
    m_minimized = false;
    record(QStringLiteral("show"));
}

void RecordingWindowManager::hide()
{
    m_visible = false;
    record(QStringLiteral("hide"));
}

void RecordingWindowManager::close()
{
    m_visible = false;
    closed = true;
    // Recorded before the callback, so that calls made by the handler come after "close" in the
    // list.
    record(QStringLiteral("close"));
    if (onClosed)
        onClosed();
}

void RecordingWindowManager::minimize()
{
    m_minimized = true;
    record(QStringLiteral("minimize"));
}

void RecordingWindowManager::restore()
{
    m_minimized = false;
    m_maximized = false;
    record(QStringLiteral("restore"));
}

void RecordingWindowManager::maximize()
{
    m_maximized = true;
    record(QStringLiteral("maximize"));
}

void RecordingWindowManager::unmaximize()
{
    m_maximized = false;
    record(QStringLiteral("unmaximize"));
}

void RecordingWindowManager::setFullScreen(bool on)
{
    m_fullScreen = on;
    // The flag is written as a number: "setFullScreen 1" or "setFullScreen 0".
    record(QStringLiteral("setFullScreen %1").arg(on));
}

void RecordingWindowManager::setPreventClose(bool on)
{
    m_preventClose = on;
    record(QStringLiteral("setPreventClose %1").arg(on));
}

void RecordingWindowManager::setMovable(bool on)
{
    movable = on;
    record(QStringLiteral("setMovable %1").arg(on));
}

void RecordingWindowManager::setResizable(bool on)
{
    resizable = on;
    record(QStringLiteral("setResizable %1").arg(on));
}

void RecordingWindowManager::setAlwaysOnTop(bool on)
{
    alwaysOnTop = on;
    record(QStringLiteral("setAlwaysOnTop %1").arg(on));
}

void RecordingWindowManager::setTitle(const QString &t)
{
    title = t;
    record(QStringLiteral("setTitle ") + t);
}

void RecordingWindowManager::setOpacity(double opacity)
{
    m_opacity = opacity;
    record(QStringLiteral("setOpacity %1").arg(opacity));
}

void RecordingWindowManager::setFrame(const QRect &frame)
{
    m_frame = frame;
    // While maximised or full screen the normal frame keeps its earlier value, so normalFrame()
    // still tells where the window would return to.
    if (!m_maximized && !m_fullScreen)
        m_normalFrame = frame;
    record(QStringLiteral("setFrame %1,%2 %3x%4")
               .arg(frame.x())
               .arg(frame.y())
               .arg(frame.width())
               .arg(frame.height()));
}

void RecordingWindowManager::setSize(const QSize &size)
{
    // The top left corner stays where it is; only the width and height change.
    m_frame.setSize(size);
    if (!m_maximized && !m_fullScreen)
        m_normalFrame = m_frame;
    record(QStringLiteral("setSize %1x%2").arg(size.width()).arg(size.height()));
}

void RecordingWindowManager::center()
{
    m_frame.moveCenter(displayAtCursor().center());
    record(QStringLiteral("center"));
}

void RecordingWindowManager::requestClose()
{
    // A prevented request leaves the state and the call list alone and only runs the callback.
    // Otherwise close() records "close" and runs onClosed.
    if (m_preventClose) {
        if (onCloseRequested)
            onCloseRequested();
    } else {
        close();
    }
}

} // namespace kv
