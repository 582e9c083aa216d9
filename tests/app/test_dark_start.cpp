// Every window kind started through the program's entry with the dark theme stored is dark
// all over: no view keeps the light theme's surfaces. A window following the system takes
// the platform's light or dark look while it is open.
#include "app/app.h"
#include "app/process_setup.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/platform_channel.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "window_runtime.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace kv;

namespace {

struct Window {
    std::shared_ptr<WindowContext> context = makeWindowContext();
    std::shared_ptr<RecordingWindowManager> wm = std::make_shared<RecordingWindowManager>();
    Window() { context->setWindowManager(wm); }
};

// The root widget shown at the window's size, as the window manager would show it.
QImage drawnWindow(WindowContext &context, QSize size)
{
    QWidget *root = context.rootWidget();
    if (root->size() != size)
        root->resize(size);
    if (!root->isVisible())
        root->show();
    return root->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The share of the picture covered by light surfaces: 8 x 8 blocks at least 90 % of whose
// pixels are light (text, thin lines and icons fill no such block).
double lightArea(const QImage &image)
{
    const int side = 8;
    int blocks = 0;
    int light = 0;
    for (int top = 0; top + side <= image.height(); top += side) {
        for (int left = 0; left + side <= image.width(); left += side) {
            int lit = 0;
            for (int y = top; y < top + side; ++y) {
                const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = left; x < left + side; ++x)
                    lit += relativeLuminance(QColor(row[x])) > 0.5;
            }
            ++blocks;
            light += lit * 10 >= side * side * 9;
        }
    }
    return blocks ? double(light) / blocks : 0;
}

// The share of pixels that differ from the colour: how much the window drew besides its
// background.
double drawnShare(const QImage &image, const QColor &background)
{
    qint64 differing = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            differing += row[x] != background.rgb();
    }
    return image.isNull() ? 0 : double(differing) / (qint64(image.width()) * image.height());
}

} // namespace

class TestDarkStart : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        // The program's process set-up, as the windows are drawn with it.
        setUpProcess(*qApp);
        RdPlatformChannel::instance().setHost([](const QString &, const QVariantMap &) {});
    }

    void cleanup()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void switchToDark_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QSize>("size");
        QTest::newRow("main") << QStringList() << QSize(800, 600);
        QTest::newRow("file transfer")
            << QStringList{"multi_window", "7", R"({"type":2,"id":"123"})"} << QSize(1000, 700);
    }

    // A window started light and switched to dark while open (the settings' choice in the
    // main window, the "theme" event in the others) leaves no light surface behind.
    void switchToDark()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QSize, size);
        QTemporaryDir home;
        QVERIFY(standinfixture::useHome(home.path(),
                                        R"({"initial": {"localOptions": {"theme": "light"}}})"));
        Window w;
        runMain(w.context, arguments);
        QTRY_VERIFY_WITH_TIMEOUT(w.context->rootWidget() && w.wm->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            drawnShare(drawnWindow(*w.context, size), ThemeData::light().pageBackground) > 0.01,
            10000);
        QVERIFY(!w.context->theme().isDark());
        QCoro::waitFor(w.context->theme().changeDarkMode(ThemeMode::dark));
        QTRY_VERIFY(lightArea(drawnWindow(*w.context, size)) < 0.005);
    }

    // Titles keep their size however often the theme changes: the connection card's title
    // drew at the body size after the first switch.
    void titlesKeepTheirSize()
    {
        QTemporaryDir home;
        QVERIFY(standinfixture::useHome(home.path(),
                                        R"({"initial": {"localOptions": {"theme": "light"}}})"));
        Window w;
        runMain(w.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(w.context->rootWidget() && w.wm->isVisible(), 10000);
        drawnWindow(*w.context, QSize(900, 600));
        QLabel *title = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (title = w.context->rootWidget()->findChild<QLabel *>("connectionTitle")), 10000);
        QTRY_VERIFY(title->isVisible());
        // The text's ink: its rows and columns that differ from the label's background.
        const auto ink = [title] {
            const QImage image = title->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRgb background = image.pixel(image.width() - 1, 0);
            QRect box;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (contrastRatio(QColor(image.pixel(x, y)), QColor(background)) > 2.0)
                        box |= QRect(x, y, 1, 1);
            return box.size();
        };
        const QSize first = ink();
        QVERIFY(!first.isEmpty());
        for (ThemeMode mode :
             {ThemeMode::dark, ThemeMode::light, ThemeMode::dark, ThemeMode::light}) {
            QCoro::waitFor(w.context->theme().changeDarkMode(mode));
            drawnWindow(*w.context, QSize(900, 600));
            QTRY_COMPARE(ink(), first);
        }
    }

    // A session window following the system turns dark and light again with the platform's
    // look, while it is open: the platform's palette changes under it.
    void systemModeFollowsThePlatform()
    {
        QTemporaryDir home; // nothing stored: the theme follows the system
        QVERIFY(standinfixture::useHome(home.path()));
        const QPalette platform = QGuiApplication::palette();
        Window w;
        runMain(w.context, {"multi_window", "7", R"({"type":2,"id":"123"})"});
        QTRY_VERIFY_WITH_TIMEOUT(w.context->rootWidget() && w.wm->isVisible(), 10000);
        QCOMPARE(w.context->theme().appliedMode(), ThemeMode::system);
        const QSize size(1000, 700);
        QTRY_VERIFY_WITH_TIMEOUT(
            drawnShare(drawnWindow(*w.context, size), ThemeData::light().pageBackground) > 0.01,
            10000);
        QVERIFY(lightArea(drawnWindow(*w.context, size)) > 0.5);

        QPalette dark = platform;
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::WindowText, Qt::white);
        QApplication::setPalette(dark);
        QTRY_VERIFY(lightArea(drawnWindow(*w.context, size)) < 0.005);

        QApplication::setPalette(platform);
        QTRY_VERIFY(lightArea(drawnWindow(*w.context, size)) > 0.5);
        QCOMPARE(w.context->theme().appliedMode(), ThemeMode::system);
    }

    void darkStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QByteArray>("scenario");
        const QByteArray dark = R"({"initial": {"localOptions": {"theme": "dark"}}})";
        QTest::newRow("main") << QStringList() << QSize(800, 600) << dark;
        const QStringList kinds{"remote", "file transfer", "view camera", "port forward",
                                "terminal"};
        for (int type = 1; type <= 5; ++type)
            QTest::newRow(qPrintable(kinds[type - 1]))
                << QStringList{"multi_window", "7",
                               QStringLiteral(R"({"type":%1,"id":"123","isRDP":false})").arg(type)}
                << QSize(1000, 700) << dark;
        QTest::newRow("install") << QStringList{"x", "--install"} << QSize(800, 600) << dark;
        // Last: its window's cards outlive the test's window context.
        QTest::newRow("connection manager")
            << QStringList{"--cm"} << QSize(300, 490)
            << QByteArray(R"({"initial": {"localOptions": {"theme": "dark"}},
                              "cm": {"clients": [{"id": 1, "name": "ann"}]}})");
    }

    // Before, views built with the light theme before the stored mode was applied kept its
    // white surfaces (a quarter of the main window, a fifth of the file-transfer window).
    void darkStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QSize, size);
        QFETCH(QByteArray, scenario);
        QVERIFY(standinfixture::useHome(m_home.path(), scenario));
        Window w;
        runMain(w.context, arguments);
        QTRY_VERIFY_WITH_TIMEOUT(w.context->rootWidget() && w.context->theme().isDark(), 10000);
        const QColor page = ThemeData::dark().pageBackground;
        // The window's views are built and drawn.
        QImage drawn;
        QTRY_VERIFY_WITH_TIMEOUT(drawnShare(drawn = drawnWindow(*w.context, size), page) > 0.01,
                                 10000);
        const double light = lightArea(drawn);
        if (light >= 0.005)
            drawn.save(QDir::temp().filePath(QStringLiteral("dark-start-%1.png")
                                                 .arg(QTest::currentDataTag())
                                                 .replace(u' ', u'-')));
        QVERIFY2(light < 0.005, qPrintable(QStringLiteral("light area %1").arg(light)));
    }
};

QTEST_MAIN(TestDarkStart)
#include "test_dark_start.moc"
