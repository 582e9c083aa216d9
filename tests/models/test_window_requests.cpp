// The models' requests of their window, recorded by fakes of the window's interfaces: the
// models run against the stand-in core and no view is ever made.
#include "../bridge/await_task.h"
#include "common/window_lifecycle.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/user_model.h"
#include "session_stream.h"
#include "standin_fixture.h"
#include "window_context.h"
#include "window_fakes.h"

#include <QApplication>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using namespace standinfixture;

class TestWindowRequests : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;

private slots:
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path()));
        m_context = sessiontest::startRemoteWindow();
    }

    void cleanupTestCase()
    {
        m_context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // What the core's toast event asks for reaches the window's toasts: an empty text is the
    // loading toast, a type with "error" in it a failure, and the duration defaults to 2 s.
    void coreToasts_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QString>("shown");
        QTest::newRow("info") << QJsonObject{{"type", "info"},
                                             {"text", "Copied"},
                                             {"dur_msec", "4000"}}
                              << "core plain 4000 Copied";
        QTest::newRow("error") << QJsonObject{{"type", "custom-error"}, {"text", "Timeout"}}
                               << "core error 2000 Timeout";
        QTest::newRow("loading") << QJsonObject{{"text", ""}, {"dur_msec", "soon"}}
                                 << "core plain 2000 ";
    }

    void coreToasts()
    {
        QFETCH(QJsonObject, event);
        QFETCH(QString, shown);
        testing::RecordingToasts &toasts = testing::RecordingToasts::install(*m_context);
        FFI ffi(*m_context);
        event.insert(QStringLiteral("name"), QStringLiteral("toast"));
        ffi.ffiModel().handleToast(event);
        QCOMPARE(toasts.shown, QStringList{shown});
        QVERIFY(QApplication::allWidgets().isEmpty());
    }

    // The session's plugin events go to the window's plugin sink, each with a way to show
    // the session's message box; other events do not.
    void pluginEventsGoToTheSink()
    {
        FFI ffi(*m_context);
        QStringList handed;
        auto sink = std::make_shared<PluginEventSink>();
        sink->handle = [&handed](const QString &name, const QJsonObject &evt,
                                 const std::function<void(const QJsonObject &)> &showMsgBox) {
            handed << name + u' ' + evt.value(u"id").toString() +
                          (showMsgBox ? QString() : QStringLiteral(" without message box"));
        };
        m_context->registry().put(sink);
        for (const char *name :
             {"plugin_manager", "plugin_event", "plugin_reload", "plugin_option", "plugin_other"})
            testing::await(
                ffi.ffiModel().handleEvent(QJsonObject{{"name", QLatin1String(name)}, {"id", "p1"}},
                                           QUuid::createUuid(), QStringLiteral("123456789")));
        m_context->registry().remove<PluginEventSink>();
        QCOMPARE(handed, (QStringList{"plugin_manager p1", "plugin_event p1", "plugin_reload p1",
                                      "plugin_option p1"}));
        QVERIFY(QApplication::allWidgets().isEmpty());
    }

    // Signing out shows "Waiting" while the account server is asked (here one that refuses
    // the connection), and closes exactly that dialog when done.
    void logOutShowsWaitingUntilDone()
    {
        FFI &ffi = m_context->globalFfi();
        testing::RecordingDialogs dialogs;
        ffi.setDialogs(&dialogs);
        testing::await(ffi.userModel().logOut(QStringLiteral("http://127.0.0.1:1")));
        ffi.setDialogs(nullptr);
        QCOMPARE(dialogs.requests,
                 (QStringList{QStringLiteral("loading ") +
                                  translate(*m_context, QStringLiteral("Waiting")),
                              "dismiss loading1"}));
        QVERIFY(QApplication::allWidgets().isEmpty());
    }

    // The link "close" asks the window to close every window of the process, on a later
    // turn than the event's.
    void closeLinkClosesAllWindows()
    {
        testing::RecordingWindowControl &window =
            testing::RecordingWindowControl::install(*m_context);
        FFI ffi(*m_context);
        testing::await(ffi.ffiModel().handleEvent(
            QJsonObject{{"name", "on_url_scheme_received"}, {"url", " close "}},
            QUuid::createUuid(), QStringLiteral("123456789")));
        QVERIFY(window.requests.isEmpty());
        QTRY_COMPARE(window.requests, QStringList{"close all"});
        registerWindowControl(*m_context);
        QVERIFY(QApplication::allWidgets().isEmpty());
    }
};

QTEST_MAIN(TestWindowRequests)
#include "test_window_requests.moc"
