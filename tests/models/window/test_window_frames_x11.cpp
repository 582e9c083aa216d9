// Window frames of real X11 windows (run under Xvfb): a restored frame is where the window
// appears, a window moved by the window system is saved, and the frames get the chosen
// light or dark look.
#include "app/app.h"
#include "generated_bridge.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "platform/window_theme.h"
#include "standin_fixture.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

using namespace kv;

namespace {

// The window's "_GTK_THEME_VARIANT" as the X server holds it.
QString themeVariant(QWidget *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11->connection();
    const char *name = "_GTK_THEME_VARIANT";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr);
    if (!atom)
        return {};
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window->winId()), atom->atom, XCB_ATOM_ANY, 0, 64),
        nullptr);
    free(atom);
    if (!reply)
        return {};
    const QString value =
        QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                          xcb_get_property_value_length(reply));
    free(reply);
    return value;
}

} // namespace

class TestWindowFramesX11 : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X display");
        QVERIFY(standinfixture::useHome(m_home.path()));
    }

    void restoredAndMovedFrames()
    {
        auto context = makeWindowContext();
        auto *window = new QWidget;
        context->setRootWidget(window);
        context->setWindowManager(std::make_shared<QtWindowManager>(window));
        context->currentDesktopType = DesktopType::main;
        QCoro::waitFor(initEnv(*context, QStringLiteral("main")));
        KalvenorImpl &bind = context->bind();
        QCoro::waitFor(bind.setLocalQueltOption(
            "wm_Main", R"({"width":700.0,"height":450.0,"offsetWidth":120.0,"offsetHeight":90.0,)"
                       R"("isMaximized":false,"isFullscreen":false})"));
        watchWindowFrame(*context, WindowType::Main);

        QCoro::waitFor(restoreWindowPosition(*context, WindowType::Main));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(window->geometry(), QRect(120, 90, 700, 450));

        // Moved and resized by the window system: saved a second later.
        window->setGeometry(300, 200, 640, 400);
        QTRY_COMPARE_WITH_TIMEOUT(
            bind.getLocalQueltOption("wm_Main"),
            QStringLiteral(R"({"width":640.0,"height":400.0,"offsetWidth":300.0,)"
                           R"("offsetHeight":200.0,"isMaximized":false,"isFullscreen":false})"),
            5000);

        applyWindowFrameTheme(true);
        QCOMPARE(themeVariant(window), QStringLiteral("dark"));
        applyWindowFrameTheme(false);
        QCOMPARE(themeVariant(window), QStringLiteral("light"));
        // A move the window system reports late may have started one more save: the window
        // goes first, then the context, and the save's failed reply is handled before the
        // test ends.
        delete window;
        context.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

int main(int argc, char **argv)
{
    // A real X display when there is one; the test skips itself otherwise.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestWindowFramesX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_frames_x11.moc"
