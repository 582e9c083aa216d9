// Real windows on an X server (run under Xvfb): the connection-manager and install windows
// of the program are mapped where they belong and painted in their theme's background, and
// the Qt window manager keeps a window from closing or from being resized when asked to.
#include "common/theme.h"
#include "platform/window_manager.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

using namespace kv;

namespace {

// The first mapped window of a process, found through the X server: its place and size, or
// an empty rectangle while there is none.
QRect windowOf(qint64 pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {"search", "--onlyvisible", "--pid", QString::number(pid)});
    if (!search.waitForFinished(10000))
        return {};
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
            return rect;
    }
    return {};
}

struct Program {
    QTemporaryDir home;
    QProcess process;

    explicit Program(const QString &argument, const QString &scenario = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KALVENOR_STANDIN_HOME", home.path());
        if (!scenario.isEmpty())
            env.insert("KALVENOR_STANDIN_SCENARIO", scenario);
        env.insert("KALVENOR_INSTANCE_DIR", home.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(KALVENOR_PROGRAM, {argument});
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
        Program program(argument, scenario);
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
