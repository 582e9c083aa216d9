// Real windows on an X server (run under Xvfb): the connection-manager and install windows
// of the program are mapped where they belong and painted in their theme's background, every
// window of the program gives the desktop the program's icon, and the Qt window manager keeps
// a window from closing or from being resized when asked to.
#include "models/window/theme.h"
#include "platform/window_manager.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

using namespace kv;

namespace {

// The mapped windows of a process, found through the X server: their ids and frames (only
// windows larger than a pixel).
QList<QPair<quint32, QRect>> windowsOf(qint64 pid)
{
    QList<QPair<quint32, QRect>> found;
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {"search", "--onlyvisible", "--pid", QString::number(pid)});
    if (!search.waitForFinished(10000))
        return found;
    const QStringList ids =
        QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        QProcess geometry;
        geometry.start(QStringLiteral("xdotool"), {"getwindowgeometry", id});
        if (!geometry.waitForFinished(10000))
            continue;
        const QString text = QString::fromLatin1(geometry.readAllStandardOutput());
        static const QRegularExpression pattern(
            QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = pattern.match(text);
        if (!match.hasMatch())
            continue;
        const QRect rect(match.captured(1).toInt(), match.captured(2).toInt(),
                         match.captured(3).toInt(), match.captured(4).toInt());
        if (rect.width() > 1 && rect.height() > 1)
            found.append({id.toUInt(), rect});
    }
    return found;
}

// The first mapped window of a process, or an empty rectangle while there is none.
QRect windowOf(qint64 pid)
{
    const QList<QPair<quint32, QRect>> windows = windowsOf(pid);
    return windows.isEmpty() ? QRect() : windows.first().second;
}

// The images a window gives the desktop as its icon (_NET_WM_ICON: width, height, then
// width x height ARGB pixels, for each size), largest last.
QList<QImage> iconsOf(quint32 window)
{
    QList<QImage> icons;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return icons;
    const char name[] = "_NET_WM_ICON";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof(name) - 1, name), nullptr);
    if (!atom)
        return icons;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1u << 22),
        nullptr);
    std::free(atom);
    if (!reply)
        return icons;
    const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int at = 0; at + 2 <= count;) {
        const int width = int(data[at]);
        const int height = int(data[at + 1]);
        at += 2;
        if (width <= 0 || height <= 0 || qint64(width) * height > count - at)
            break;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, data[at + y * width + x]);
        at += width * height;
        icons.append(image);
    }
    std::free(reply);
    std::sort(icons.begin(), icons.end(),
              [](const QImage &a, const QImage &b) { return a.width() < b.width(); });
    return icons;
}

// Whether the window's icon is the program's: square images from 16 pixels up, each a blue
// tile with rounded (see-through) corners and the white frame of the near screen inside.
bool showsProgramIcon(quint32 window, QString *why)
{
    const QList<QImage> icons = iconsOf(window);
    if (icons.isEmpty() || icons.first().width() > 16 || icons.last().width() < 64) {
        *why = QStringLiteral("%1 icon images, not 16 to 64 pixels or more").arg(icons.size());
        return false;
    }
    for (const QImage &icon : icons) {
        const int size = icon.width();
        const auto at = [&](double x, double y) {
            return icon.pixelColor(int(x * size / 64), int(y * size / 64));
        };
        const QColor corner = at(0, 0);
        const QColor tile = at(5, 40);
        const QColor frame = at(10.2, 33);
        if (icon.height() != size || corner.alpha() > 40 || tile.alpha() < 250 ||
            tile.blue() < 200 || tile.red() > 60 || frame.lightness() < 170) {
            *why = QStringLiteral("the %1-pixel image: corner %2, tile %3, frame %4")
                       .arg(size)
                       .arg(corner.name(QColor::HexArgb), tile.name(QColor::HexArgb),
                            frame.name(QColor::HexArgb));
            return false;
        }
    }
    return true;
}

// Whether the process has count mapped windows, each showing the program's icon.
bool windowsShowProgramIcon(qint64 pid, qsizetype count, QString *why)
{
    const QList<QPair<quint32, QRect>> windows = windowsOf(pid);
    if (windows.size() != count) {
        *why = QStringLiteral("%1 windows mapped, not %2").arg(windows.size()).arg(count);
        return false;
    }
    for (const auto &window : windows) {
        if (!showsProgramIcon(window.first, why))
            return false;
    }
    return true;
}
struct Program {
    QTemporaryDir home;
    QProcess process;

    explicit Program(const QStringList &arguments, const QString &scenario = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KALVENOR_STANDIN_HOME", home.path());
        if (!scenario.isEmpty())
            env.insert("KALVENOR_STANDIN_SCENARIO", scenario);
        env.insert("KALVENOR_INSTANCE_DIR", home.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(KALVENOR_PROGRAM, arguments);
    }
    ~Program()
    {
        process.kill();
        process.waitForFinished(10000);
    }
};

} // namespace

class TestWindowsXvfb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X server (the xvfb group runs under Xvfb)");
    }

    void programWindows_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("centred");
        QTest::addColumn<QString>("scenario");
        // The connection manager shows its window while a client waits.
        QTest::newRow("connection manager")
            << "--cm" << QSize(300, 490) << false << QStringLiteral(KV_CM_SCENARIO);
        QTest::newRow("install page") << "--install" << QSize(800, 600) << true << QString();
    }

    // The window is mapped at its size and place, and its pixels away from its content are
    // its theme's page background (a see-through window shows the screen behind it).
    void programWindows()
    {
        QFETCH(QString, argument);
        QFETCH(QSize, size);
        QFETCH(bool, centred);
        QFETCH(QString, scenario);
        Program program({argument}, scenario);
        QVERIFY(program.process.waitForStarted());
        QRect rect;
        QTRY_VERIFY_WITH_TIMEOUT(!(rect = windowOf(program.process.processId())).isEmpty(), 60000);
        QCOMPARE(rect.size(), size);
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        if (centred)
            QVERIFY((rect.center() - area.center()).manhattanLength() <= 2);
        else
            QCOMPARE(rect.topRight(), QPoint(area.right(), area.top()));

        // The X server's platform look is light: the window follows it.
        const QColor background = ThemeData::light().pageBackground;
        QImage pixels;
        QTRY_VERIFY_WITH_TIMEOUT(
            (pixels =
                 screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage())
                    .pixelColor(8, 8) == background,
            20000);
        for (const QPoint at :
             {QPoint(8, 8), QPoint(rect.width() - 8, 8), QPoint(8, rect.height() - 8),
              QPoint(rect.width() - 8, rect.height() - 8)})
            QCOMPARE(pixels.pixelColor(at), background);

        QString why;
        QTRY_VERIFY2_WITH_TIMEOUT(windowsShowProgramIcon(program.process.processId(), 1, &why),
                                  qPrintable(why), 20000);
    }

    // The main window and a session window that a link from the desktop opened (a second
    // start hands it to the running program) both give the desktop the program's icon.
    void mainAndSessionWindowIcons()
    {
        Program program({});
        QVERIFY(program.process.waitForStarted());
        const qint64 pid = program.process.processId();
        QTRY_COMPARE_WITH_TIMEOUT(windowsOf(pid).size(), 1, 60000);

        QProcess second;
        second.setProcessEnvironment(program.process.processEnvironment());
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(KALVENOR_PROGRAM, {"kalvenor://port-forward/123456789"});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        QString why;
        QTRY_VERIFY2_WITH_TIMEOUT(windowsShowProgramIcon(pid, 2, &why), qPrintable(why), 60000);
    }

    // Prevent-close turns the close request into the manager's callback; the window stays.
    void preventClose()
    {
        QWidget window;
        QtWindowManager wm(&window);
        int requested = 0;
        wm.onCloseRequested = [&requested] { ++requested; };
        wm.setPreventClose(true);
        wm.applyOptions(WindowOptions{QSize(320, 240), false, std::nullopt, true});
        wm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.windowHandle()->close();
        QCOMPARE(requested, 1);
        QVERIFY(window.isVisible());
        wm.setPreventClose(false);
        wm.close();
        QVERIFY(!window.isVisible());
    }

    // A window made not resizable keeps its size and tells the X server so (its minimum and
    // maximum sizes, sent as its size hints, are its size).
    void fixedSize()
    {
        QWidget window;
        QtWindowManager wm(&window);
        wm.applyOptions(WindowOptions{QSize(300, 490), false, std::nullopt, true});
        wm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        wm.setResizable(false);
        // Without a window manager on the server nothing enforces the hints there: the size
        // hints the window gives are checked, and a resize through the toolkit.
        window.resize(500, 600);
        QCoreApplication::processEvents();
        QCOMPARE(window.size(), QSize(300, 490));
        QCOMPARE(window.windowHandle()->minimumSize(), QSize(300, 490));
        QCOMPARE(window.windowHandle()->maximumSize(), QSize(300, 490));
        wm.setResizable(true);
        window.resize(500, 600);
        QTRY_COMPARE(window.size(), QSize(500, 600));
    }
};

QTEST_MAIN(TestWindowsXvfb)
#include "test_windows_xvfb.moc"
