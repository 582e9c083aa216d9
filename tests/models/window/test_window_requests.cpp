// The models' requests of their window, recorded by fakes of the window's interfaces: the
// models run against the stand-in core and no view is ever made.
#include "../bridge/await_task.h"
#include "../session_stream.h"
#include "../support/fake_scheduler.h"
#include "../window_fakes.h"
#include "cm_clients.h"
#include "control.h"
#include "models/accounts/user_model.h"
#include "models/cm/server_model.h"
#include "models/files/file_model.h"
#include "models/session/model.h"
#include "models/session/session_window_dialogs.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "models/window/window_lifecycle.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using namespace standinfixture;

namespace {

// The window's session views are taken out while it lives, so that an FFI made meanwhile
// has none: what it shows goes to the fakes it is handed, or nowhere.
class WithoutSessionViews {
public:
    explicit WithoutSessionViews(WindowContext &context) : m_context(context)
    {
        if (const SessionViewFactory *views = context.registry().find<SessionViewFactory>())
            m_saved = *views;
        context.registry().remove<SessionViewFactory>();
    }
    ~WithoutSessionViews()
    {
        if (m_saved.create)
            m_context.registry().put(std::make_shared<SessionViewFactory>(m_saved));
    }

private:
    WindowContext &m_context;
    SessionViewFactory m_saved;
};

} // namespace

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

    // A transfer that meets an existing file asks the window's file dialogs, with the tick
    // "for all", and acts on the answer: OK overwrites, Skip (no answer) keeps the file, both
    // remembered with the tick; Cancel cancels the transfer and tells the core nothing else.
    void overwriteAsksTheFileDialogs_data()
    {
        QTest::addColumn<int>("answer"); // 1 OK, 0 Skip, -1 Cancel
        QTest::addColumn<QStringList>("told");
        QTest::newRow("OK") << 1 << QStringList{"override true remember true"};
        QTest::newRow("Skip") << 0 << QStringList{"override false remember true"};
        QTest::newRow("Cancel") << -1 << QStringList{"cancel"};
    }

    void overwriteAsksTheFileDialogs()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, told);
        testing::RecordingFileDialogs &dialogs = testing::RecordingFileDialogs::install(*m_context);
        if (answer != 0)
            dialogs.answer = answer > 0;
        dialogs.tickForAll = true;
        FFI ffi(*m_context);
        FileModel &model = ffi.fileModel();
        QCoro::waitFor(model.evtLoop().onReady());
        Entry file;
        file.path = QStringLiteral("/home/ann/a.txt");
        file.name = QStringLiteral("a.txt");
        const qint64 id = model.jobController().addTransferJob(file, false);
        const qint64 seq = lastCallSeq();
        model.postOverrideFileConfirm({{"id", QString::number(id)},
                                       {"file_num", "2"},
                                       {"read_path", "/srv/a.txt"},
                                       {"is_identical", "true"},
                                       {"is_upload", "true"}});
        QTRY_COMPARE(
            callsOf("sessionSetConfirmOverrideFile", seq) + callsOf("sessionCancelJob", seq), 1);
        QStringList calls;
        for (const QJsonObject &args : argsOf("sessionSetConfirmOverrideFile", seq)) {
            QCOMPARE(args.value("actId").toInt(), int(id));
            QCOMPARE(args.value("fileNum").toInt(), 2);
            calls << QStringLiteral("override %1 remember %2")
                         .arg(args.value("needOverride").toVariant().toString(),
                              args.value("remember").toVariant().toString());
        }
        for (const QJsonObject &args : argsOf("sessionCancelJob", seq)) {
            QCOMPARE(args.value("actId").toInt(), int(id));
            calls << QStringLiteral("cancel");
        }
        QCOMPARE(calls, told);
        QCOMPARE(dialogs.asked, QStringList{QStringLiteral("overwrite ") +
                                            translate(*m_context, QStringLiteral("Overwrite")) +
                                            QStringLiteral(" | /srv/a.txt | identical | tick")});
        // The one-way transfer refusal shows the error box.
        model.timings.errorBoxInterval = std::chrono::milliseconds(-1);
        model.jobController().jobError(
            {{"id", QString::number(id)}, {"err", "one-way-file-transfer-tip"}});
        QCOMPARE(dialogs.asked.last(), QStringLiteral("error one-way-file-transfer-tip"));
        m_context->registry().remove<FileDialogs>();
        QVERIFY(QApplication::allWidgets().isEmpty());
    }

    // A client that arrives gets its tab from the window's client tabs, a tab request
    // (jumping to a client) reaches them, a reload keeps the cards of the clients, and a
    // refused client takes its tab out.
    void clientsAskForTheirTabs()
    {
        FFI ffi(*m_context);
        ServerModel &server = ffi.serverModel();
        server.setHideCm(true);
        auto tabs = std::make_shared<testing::RecordingClientTabs>();
        server.setClientTabs(tabs);
        const auto arrive = [&server](int id, const char *name) {
            const QJsonObject client = standin::completeClient(
                {{"id", id}, {"name", QLatin1String(name)}, {"peer_id", QString::number(id)}});
            server.addConnection({{"name", "add_connection"},
                                  {"client", QString::fromUtf8(QJsonDocument(client).toJson())}});
        };
        arrive(11, "ann");
        arrive(12, "bob");
        QCOMPARE(tabs->requests, (QStringList{"add 11", "add 12"}));
        QCOMPARE(server.selectedTabKey(), QStringLiteral("12"));
        server.jumpTo(11);
        server.jumpTo(99);
        QCOMPARE(tabs->requests.mid(2), (QStringList{"select 0", "select -1"}));
        QCOMPARE(server.selectedTabKey(), QStringLiteral("11"));
        tabs->requests.clear();
        standin::resetCmClients();
        testing::await(server.updateClientState());
        QCOMPARE(tabs->requests, (QStringList{"keep cards", "clear", "drop kept cards"}));
        QVERIFY(server.clients().isEmpty());
        arrive(13, "cy");
        tabs->requests.clear();
        server.sendLoginResponse(server.clients().first(), false);
        QCOMPARE(tabs->requests, QStringList{"remove 0"});
        QVERIFY(tabs->keys.isEmpty());
        QVERIFY(QApplication::allWidgets().isEmpty());
    }

    // A client whose card cannot be built is not listed, from an event or a reload: client
    // i and tab i stay the same connection, so a removal or a selection by position reaches
    // the client it is meant for.
    void clientWithoutCardIsNotListed()
    {
        FFI ffi(*m_context);
        ServerModel &server = ffi.serverModel();
        server.setHideCm(true);
        auto tabs = std::make_shared<testing::RecordingClientTabs>();
        server.setClientTabs(tabs);
        const auto listed = [&server] {
            QStringList ids;
            for (const std::shared_ptr<Client> &client : server.clients())
                ids << QString::number(client->id);
            return ids;
        };
        DebugLogCapture log;
        tabs->failingCards = {"12"};
        for (const int id : {11, 12, 13}) {
            const QJsonObject client = standin::completeClient(
                {{"id", id}, {"name", "ann"}, {"peer_id", QString::number(id)}});
            server.addConnection({{"name", "add_connection"},
                                  {"client", QString::fromUtf8(QJsonDocument(client).toJson())}});
        }
        QCOMPARE(listed(), (QStringList{"11", "13"}));
        QCOMPARE(tabs->keys, listed());
        QCOMPARE(log.lines(), QStringList{"Failed to build the card of client 12: the card cannot "
                                          "be built"});
        server.sendLoginResponse(server.client(13), false);
        QCOMPARE(listed(), QStringList{"11"});
        QCOMPARE(tabs->keys, listed());

        // A reload of the core's list: the same.
        standin::resetCmClients();
        QStringList added;
        for (const char *name : {"ann", "bob", "cy"}) {
            const QJsonObject answer = standin::handleControlRequest(
                {{"cmd", "cm"}, {"action", "add"}, {"client", QJsonObject{{"name", name}}}});
            added << QString::number(answer.value("client").toObject().value("id").toInt());
        }
        tabs->failingCards = {added[1]};
        settleCore();
        log.clear();
        testing::await(server.updateClientState());
        QCOMPARE(listed(), (QStringList{added[0], added[2]}));
        QCOMPARE(tabs->keys, listed());
        QCOMPARE(log.lines(), QStringList{"Failed to build the card of client " + added[1] +
                                          ": the card cannot be built"});
        server.jumpTo(added[2].toInt());
        QCOMPARE(server.selectedTabKey(), added[2]);
        standin::resetCmClients();
        QVERIFY(QApplication::allWidgets().isEmpty());
    }

    // The core's session events become requests of the session's dialogs: message boxes by
    // type (with Reconnect when retried, without Cancel while restarting), the login and
    // waiting family with a plain box when the window has none of them, the relay hint with
    // its tip, the waiting-for-image dialog replacing its predecessor, the privacy-mode box
    // after the switch settled, closing by the core's tag, print jobs and screenshots.
    void sessionEvents_data()
    {
        using Kind = SessionDialogRequest::Kind;
        auto kind = [](Kind k) { return QString::number(int(k)); };
        auto tr = [this](const char *text) {
            return translate(*m_context, QString::fromLatin1(text));
        };
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<bool>("delayed");         // shown only after the 3 s delay
        QTest::addColumn<QStringList>("requests"); // "{s}": the session id
        auto box = [](const char *type, const char *title, const char *text, const char *link = "",
                      const char *retry = "") {
            return QJsonObject{{"name", "msgbox"}, {"type", type}, {"title", title},
                               {"text", text},     {"link", link}, {"hasRetry", retry}};
        };
        QTest::newRow("retried error")
            << box("error", "Connection Error", "Failed to connect", "", "true") << false
            << QStringList{"msgbox error|Connection Error|Failed to connect| reconnect 1"};
        QTest::newRow("info with link")
            << box("info", "Note", "See the page", "https://example.org") << false
            << QStringList{"msgbox info|Note|See the page|https://example.org"};
        QTest::newRow("restarting") << box("restarting", "Restarting", "Wait") << false
                                    << QStringList{"msgbox restarting|Restarting|Wait| cancel 0"};
        QTest::newRow("password") << box("input-password", "Password", "Enter it") << false
                                  << QStringList{"session dialog " + kind(Kind::enterPassword) +
                                                     " input-password|Password|Enter it",
                                                 "msgbox input-password|Password|Enter it|"};
        QTest::newRow("login") << box("session-login", "Login", "Account") << false
                               << QStringList{"session dialog " + kind(Kind::userLogin) +
                                                  " session-login|Login|Account tip "
                                                  "login_linux_tip",
                                              "msgbox session-login|Login|Account|"};
        QTest::newRow("wait accept")
            << box("wait-remote-accept-nook", "Prompt", "Waiting") << false
            << QStringList{"session dialog " + kind(Kind::waitAccept) +
                               " wait-remote-accept-nook|Prompt|Waiting",
                           "msgbox wait-remote-accept-nook|Prompt|Waiting|"};
        QTest::newRow("relay hint, reset")
            << box("relay-hint", "Connection Error", "Reset (10054)") << false
            << QStringList{"relay hint {s}-relay-hint relay-hint|Connection Error|" +
                           tr("Reset (10054)")};
        QTest::newRow("second relay hint")
            << box("relay-hint2", "Connection Error", "Timeout") << false
            << QStringList{"relay hint {s}-relay-hint2 relay-hint2|Connection Error|" +
                           tr("Timeout") + "\n\n" + tr("relay_hint_tip")};
        QTest::newRow("waiting for image")
            << box("success", "Successful", "Connected, waiting for image...") << false
            << QStringList{"dismiss {s}-waiting-for-image",
                           "waiting {s}-waiting-for-image "
                           "success|Successful|Connected, waiting for image..."};
        QTest::newRow("privacy mode")
            << box("error", "Privacy mode", "Failed", "", "true") << true
            << QStringList{"msgbox error|Privacy mode|Failed| reconnect 1"};
        QTest::newRow("cancel") << QJsonObject{{"name", "cancel_msgbox"}, {"tag", "relay-hint"}}
                                << false << QStringList{"dismiss {s}-relay-hint"};
        QTest::newRow("print job")
            << QJsonObject{{"name", "printer_request"}, {"id", "7"}, {"path", "/tmp/job.pdf"}}
            << false << QStringList{"printer 7 /tmp/job.pdf"};
        QTest::newRow("screenshot") << QJsonObject{{"name", "screenshot"}, {"msg", ""}} << false
                                    << QStringList{"screenshot 1"};
        QTest::newRow("screenshot refused")
            << QJsonObject{{"name", "screenshot"}, {"msg", "Denied"}} << false
            << QStringList{"msgbox custom-nook-nocancel-hasclose|Take screenshot|Denied|"};
    }

    void sessionEvents()
    {
        QFETCH(QJsonObject, event);
        QFETCH(bool, delayed);
        QFETCH(QStringList, requests);
        WithoutSessionViews noViews(*m_context);
        testing::RecordingSessionDialogs dialogs;
        testing::FakeScheduler clock;
        FFI ffi(*m_context);
        dialogs.install(ffi);
        ffi.ffiModel().setScheduler(clock.scheduler());
        const QString session = ffi.sessionId().toString(QUuid::WithoutBraces);
        requests.replaceInStrings(QStringLiteral("{s}"), session);

        testing::await(ffi.ffiModel().handleEvent(event, ffi.sessionId(), "123456789"));
        if (delayed) {
            QVERIFY(dialogs.requests.isEmpty());
            QCOMPARE(clock.scheduled.at(0).delay, std::chrono::milliseconds(3000));
            clock.scheduled.at(0).run();
        }
        QCOMPARE(dialogs.requests, requests);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, ffi.dialogManager());
        QVERIFY(QApplication::allWidgets().isEmpty());
    }

    // What the session's dialogs do when answered is the model's: Retry and "Connect via
    // relay" reconnect (the core is asked, "Connecting..." replaces every dialog), Close and
    // the waiting dialog's Cancel close the session's tab.
    void sessionDialogReactions()
    {
        WithoutSessionViews noViews(*m_context);
        testing::RecordingSessionDialogs dialogs;
        QStringList closed;
        FFI ffi(*m_context);
        dialogs.install(ffi);
        auto closer = std::make_shared<ConnectionCloser>();
        closer->closeBy = [&closed](const std::optional<QString> &peer) {
            closed << peer.value_or(QStringLiteral("selected"));
        };
        m_context->registry().put(closer);
        const QJsonObject relay{{"name", "msgbox"},  {"type", "relay-hint"}, {"title", "Error"},
                                {"text", "Timeout"}, {"link", ""},           {"hasRetry", "false"}};
        testing::await(ffi.ffiModel().handleEvent(relay, ffi.sessionId(), "123456789"));
        QVERIFY(dialogs.reconnect && dialogs.close);
        dialogs.requests.clear();

        for (const bool viaRelay : {true, false}) {
            const qint64 seq = lastCallSeq();
            dialogs.reconnect(viaRelay);
            settleCore();
            const QList<QJsonObject> calls = argsOf(QStringLiteral("sessionReconnect"), seq);
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls.at(0).value("forceRelay").toBool(), viaRelay);
        }
        const QString connecting = translate(*m_context, QStringLiteral("Connecting..."));
        QCOMPARE(dialogs.requests, (QStringList{"dismiss all", "loading " + connecting,
                                                "dismiss all", "loading " + connecting}));
        dialogs.close();
        QCOMPARE(closed, QStringList{"selected"});

        const QJsonObject waiting{{"name", "msgbox"},
                                  {"type", "success"},
                                  {"title", "Successful"},
                                  {"text", "Connected, waiting for image..."},
                                  {"link", ""}};
        testing::await(ffi.ffiModel().handleEvent(waiting, ffi.sessionId(), "123456789"));
        dialogs.close();
        m_context->registry().remove<ConnectionCloser>();
        QCOMPARE(closed, (QStringList{"selected", "selected"}));
        QVERIFY(QApplication::allWidgets().isEmpty());
    }
};

QTEST_MAIN(TestWindowRequests)
#include "test_window_requests.moc"
