// URL-scheme links and launch commands against the stand-in core: the link grammar, the
// sessions the multi-window manager is asked for, the start-up link, links received while
// running, links passed on by the core, and a link given to a second start.
#include "app/app.h"
#include "await_task.h"
#include "control.h"
#include "generated_bridge.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/uni_links.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/multi_window_host.h"
#include "platform/platform_channel.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"
#include "utils/single_instance.h"
#include "window_runtime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using standinfixture::lastCallSeq;
using standinfixture::opsSince;

namespace {

// A session window the manager made: its window argument, and whether the core was told
// to run the next terminal as administrator when it was made.
struct Request {
    QJsonObject argument;
    bool terminalAdmin = false;
};

struct Window {
    std::shared_ptr<WindowContext> context = makeWindowContext();
    std::shared_ptr<RecordingWindowManager> wm = std::make_shared<RecordingWindowManager>();
    QList<Request> created;
    Window()
    {
        context->setWindowManager(wm);
        QObject::connect(
            &context->multiWindowManager(), &KalvenorMultiWindowManager::sessionWindowCreated,
            context.get(), [this](int, const QString &argument) {
                const bool admin =
                    context->hasBind() &&
                    context->bind().mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")) == u"Y";
                created.append({QJsonDocument::fromJson(argument.toUtf8()).object(), admin});
            });
    }

    // The core start-up of a window that is not the main one (no link server).
    void initCore() { testing::await(context->platformFfi().init(QStringLiteral("terminal"))); }
    const QList<Request> &requests() { return created; }
};

const char *kindName(int type)
{
    switch (windowTypeFromIndex(type)) {
    case WindowType::RemoteDesktop:
        return "remote";
    case WindowType::FileTransfer:
        return "file";
    case WindowType::ViewCamera:
        return "camera";
    case WindowType::PortForward:
        return "forward";
    case WindowType::Terminal:
        return "terminal";
    default:
        return "other";
    }
}

// "kind|id|password|switch token|relay|rdp|admin"; "-" for none.
QString describe(const Request &r)
{
    const QJsonObject &a = r.argument;
    auto text = [&a](const char *key) {
        const QJsonValue value = a.value(QLatin1String(key));
        return value.isString() ? value.toString() : QStringLiteral("-");
    };
    return QStringList{QString::fromLatin1(kindName(a.value("type").toInt(-1))),
                       text("id"),
                       text("password"),
                       text("switch_uuid"),
                       a.value("forceRelay").toBool() ? "relay" : "-",
                       a.value("isRDP").toBool() ? "rdp" : "-",
                       r.terminalAdmin ? "admin" : "-"}
        .join(u'|');
}

void emitTo(WindowContext &context, const QString &json)
{
    standin::emitToWindow(int32_t(context.platformFfi().runtime().key()), QVariantList{0, json});
}

QString linkEvent(const QString &url)
{
    const QJsonObject event{{"name", "on_url_scheme_received"}, {"url", url}};
    return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

bool logMentions(const DebugLogCapture &log, const QString &text)
{
    return !log.lines().filter(text).isEmpty();
}

} // namespace

class TestUniLinks : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QStringList m_hostMethods;

private slots:
    void initTestCase()
    {
        QVERIFY(standinfixture::useHome(m_home.path()));
        RdPlatformChannel::instance().setHost(
            [this](const QString &method, const QVariantMap &) { m_hostMethods << method; });
    }

    void cleanup()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        MultiWindowHost::instance().reset();
        m_hostMethods.clear();
    }

    // Runs first: no main process holds the single-instance lock, so a start with a link
    // takes it, goes on as the main window and opens the link's session itself, before it
    // serves links; the core is not asked to pass the link anywhere.
    void secondStartWithoutRunningMainGoesOn()
    {
        releaseMainInstanceLock();
        DebugLogCapture log;
        const qint64 seq = lastCallSeq();
        Window w;
        runMain(w.context, {"kalvenor://connect/123456789?password=s3cret"});
        QTRY_COMPARE_WITH_TIMEOUT(w.requests().size(), 1, 10000);
        QCOMPARE(describe(w.requests().first()), "remote|123456789|s3cret|-|-|-|-");
        QTRY_VERIFY(w.wm->calls.contains("hide"));
        QVERIFY(!w.wm->calls.contains("show"));
        QVERIFY(!m_hostMethods.contains("terminate"));
        const QStringList ops = opsSince(seq);
        QVERIFY(!ops.contains("sendUrlScheme"));
        QVERIFY(ops.contains("mainStartIpcUrlServer"));
        QVERIFY(log.contains("handled by uni links: true"));
        QVERIFY(logMentions(log, "initialLink: kalvenor://connect/123456789?password=<redacted>"));
        QVERIFY(!logMentions(log, "s3cret"));
    }

    // With a main window running, a second start hands it the link through the core (again,
    // when the first offers fail) and ends without a window; the main window opens the
    // session. The main window also handles "close" and plain texts that the core passes on.
    void linksThroughTheCore()
    {
        // The main window starts first (a start without arguments while another process
        // holds the lock would only bring that one's window forward).
        releaseMainInstanceLock();
        Window main;
        runMain(main.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(main.wm->isVisible(), 10000);

        // The running main process holds the lock (here: a process standing in for it).
        releaseMainInstanceLock();
        QProcess holder;
        holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(holder.waitForStarted());
        QFile lock(mainInstanceLockPath());
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(QByteArray::number(holder.processId()) + "\nsleep\n" +
                   QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        const auto stopHolder = qScopeGuard([&holder] {
            holder.kill();
            holder.waitForFinished();
            QFile::remove(mainInstanceLockPath());
        });
        QVERIFY(!acquireMainInstanceLock());

        // The core does not take the first offers (the main process has only just started,
        // say): the second start offers the link again until it is taken.
        standin::injectFailure(kv::ops::Op::sendUrlScheme, QStringLiteral("error"));
        const qint64 seq = lastCallSeq();
        DebugLogCapture log;
        Window second;
        runMain(second.context, {"kalvenor://terminal/42?password=pw&relay"});
        QTRY_VERIFY_WITH_TIMEOUT(opsSince(seq).count("sendUrlScheme") >= 2, 10000);
        QVERIFY(main.requests().isEmpty());
        standin::clearFailures();
        QTRY_COMPARE_WITH_TIMEOUT(main.requests().size(), 1, 10000);
        QCOMPARE(describe(main.requests().first()), "terminal|42|pw|-|relay|-|-");
        QTRY_VERIFY(m_hostMethods.contains("terminate"));
        QVERIFY(second.wm->calls.isEmpty());
        QVERIFY(!second.context->hasBind());
        QVERIFY(second.requests().isEmpty());
        QVERIFY(!logMentions(log, "pw&"));

        // A start without arguments brings the running main window to the front and ends.
        main.wm->hide();
        Window third;
        runMain(third.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(main.wm->isVisible(), 10000);
        QVERIFY(logMentions(log, "uni links: passed to the running instance: kalvenor://"));
        QVERIFY(third.wm->calls.isEmpty());
        QVERIFY(!third.context->hasBind());
        QCOMPARE(main.requests().size(), 1);

        // A link event from the core, trimmed.
        emitTo(*main.context, linkEvent("  kalvenor://connect/7?switch_uuid=t "));
        QTRY_COMPARE(main.requests().size(), 2);
        QCOMPARE(describe(main.requests().last()), "remote|7|-|t|-|-|-");

        // Any other text brings the main window to the front.
        main.wm->hide();
        emitTo(*main.context, linkEvent("hello"));
        QTRY_VERIFY(main.wm->isVisible());

        // "close" closes the windows on a later turn: the main window hides.
        emitTo(*main.context, linkEvent("close"));
        QTRY_VERIFY(!main.wm->isVisible());
        QVERIFY(log.contains("closing all instances"));
        QCOMPARE(main.requests().size(), 2);
    }

    void linkToCommands_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("commands"); // joined by "|"; "<none>" for none

        QTest::newRow("new connection") << "kalvenor://connection/new/123456789"
                                        << "--connect|123456789";
        QTest::newRow("connect") << "kalvenor://connect/123456789"
                                 << "--connect|123456789";
        QTest::newRow("play") << "kalvenor://play/1234"
                              << "--play|1234";
        QTest::newRow("file transfer") << "kalvenor://file-transfer/1234"
                                       << "--file-transfer|1234";
        QTest::newRow("view camera") << "kalvenor://view-camera/1234"
                                     << "--view-camera|1234";
        QTest::newRow("port forward") << "kalvenor://port-forward/1234"
                                      << "--port-forward|1234";
        QTest::newRow("rdp") << "kalvenor://rdp/1234"
                             << "--rdp|1234";
        QTest::newRow("terminal") << "kalvenor://terminal/1234"
                                  << "--terminal|1234";
        QTest::newRow("terminal admin") << "kalvenor://terminal-admin/1234"
                                        << "--terminal-admin|1234";
        QTest::newRow("command without id") << "kalvenor://connect/"
                                            << "<none>";
        QTest::newRow("bare id") << "kalvenor://123456789"
                                 << "--connect|123456789";
        QTest::newRow("bare id, slash") << "kalvenor://123456789/"
                                        << "--connect|123456789";
        QTest::newRow("id over relay") << "kalvenor://123456789/r"
                                       << "--connect|123456789/r";
        QTest::newRow("id at server") << "kalvenor://123456789/r@host.example"
                                      << "--connect|123456789/r@host.example";
        QTest::newRow("other path") << "kalvenor://123456789/x"
                                    << "<none>";
        QTest::newRow("two characters") << "kalvenor://12"
                                        << "<none>";
        QTest::newRow("scheme only") << "kalvenor://"
                                     << "";
        QTest::newRow("slashes only") << "kalvenor:///"
                                      << "";
        QTest::newRow("config") << "kalvenor://config/abc"
                                << "<none>";
        QTest::newRow("password") << "kalvenor://password/abc"
                                  << "<none>";
        QTest::newRow("all parameters")
            << "kalvenor://123456789?password=pw&switch_uuid=tok&relay"
            << "--connect|123456789|--password|pw|--switch_uuid|tok|--relay";
        QTest::newRow("names in any case, empty relay") << "kalvenor://connect/5?PASSWORD=pw&Relay="
                                                        << "--connect|5|--password|pw|--relay";
        QTest::newRow("key before password") << "kalvenor://123456789?password=pw&key=K1"
                                             << "--connect|123456789?key=K1|--password|pw";
        QTest::newRow("key without id") << "kalvenor://connect?key=K1"
                                        << "<none>";
        QTest::newRow("decoded values") << "kalvenor://5555?password=a%20b%2Bc%26d"
                                        << "--connect|5555|--password|a b+c&d";
    }

    void linkToCommands()
    {
        QFETCH(QString, link);
        QFETCH(QString, commands);
        const std::optional<UriLink> uri = UriLink::parse(link);
        QVERIFY(uri);
        const std::optional<QStringList> args = urlLinkToCmdArgs(*uri);
        QCOMPARE(args ? args->join(u'|') : QStringLiteral("<none>"), commands);
    }

    void commandsToSessions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("request"); // "<false>" when nothing is handled

        QTest::newRow("connect with everything")
            << QStringList{"--connect",     "123", "--password", "pw",
                           "--switch_uuid", "tok", "--relay"}
            << "remote|123|pw|tok|relay|-|-";
        QTest::newRow("play") << QStringList{"--play", "123"} << "remote|123|-|-|-|-|-";
        QTest::newRow("file transfer, password first")
            << QStringList{"--password", "pw", "--file-transfer", "9"} << "file|9|pw|-|-|-|-";
        QTest::newRow("view camera over relay")
            << QStringList{"--view-camera", "9", "--relay"} << "camera|9|-|-|relay|-|-";
        QTest::newRow("port forward")
            << QStringList{"--port-forward", "9"} << "forward|9|-|-|-|-|-";
        QTest::newRow("rdp") << QStringList{"--rdp", "9"} << "forward|9|-|-|-|rdp|-";
        QTest::newRow("terminal") << QStringList{"--terminal", "9"} << "terminal|9|-|-|-|-|-";
        QTest::newRow("terminal admin")
            << QStringList{"--terminal-admin", "9"} << "terminal|9|-|-|-|-|admin";
        QTest::newRow("the last session command wins")
            << QStringList{"--connect", "1", "--file-transfer", "2"} << "file|2|-|-|-|-|-";
        QTest::newRow("a link first: only the link counts")
            << QStringList{"kalvenor://connect/8?password=x", "--file-transfer", "2"}
            << "remote|8|x|-|-|-|-";
        QTest::newRow("a value that looks like a command")
            << QStringList{"--connect", "1", "--password", "--relay"} << "remote|1|--relay|-|-|-|-";
        QTest::newRow("no session command") << QStringList{"--password", "pw"} << "<false>";
        QTest::newRow("unknown command") << QStringList{"--unknown", "1"} << "<false>";
        QTest::newRow("command without value") << QStringList{"--connect"} << "<false>";
        QTest::newRow("empty id") << QStringList{"--connect", ""} << "<false>";
        QTest::newRow("config link") << QStringList{"kalvenor://config/abc"} << "<false>";
        QTest::newRow("malformed link") << QStringList{"kalvenor://ab cd"} << "<false>";
        QTest::newRow("no arguments") << QStringList{} << "<false>";
    }

    // Sessions open on a later turn; what the manager receives.
    void commandsToSessions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, request);
        Window w;
        w.initCore();
        const bool handled = handleUriLink(*w.context, args);
        QCOMPARE(handled, request != u"<false>");
        QVERIFY(w.requests().isEmpty());
        if (!handled) {
            QCoreApplication::processEvents();
            QVERIFY(w.requests().isEmpty());
            return;
        }
        QTRY_COMPARE(w.requests().size(), 1);
        QCOMPARE(describe(w.requests().first()), request);
    }

    // What a link or launch command may name as a peer.
    void peerIdForms_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("nine digits") << "123456789" << true;
        QTest::newRow("ID characters") << "Office_pc-7" << true;
        QTest::newRow("IPv4 with port") << "192.168.1.5:21118" << true;
        QTest::newRow("domain with port") << "pc.example.com:21118" << true;
        QTest::newRow("IPv6 with port") << "[fe80::1]:21118" << true;
        QTest::newRow("relay mark") << "123456789/r" << true;
        QTest::newRow("backslash relay mark") << "123456789\\r" << true;
        QTest::newRow("relay at a server") << "123456789/r@rs.example:21117" << true;
        QTest::newRow("at a server") << "123456789@rs.example" << true;
        QTest::newRow("with a key") << "123456789?key=AbC+/= x" << true;
        QTest::newRow("longest") << QString(kMaxPeerIdLength, u'7') << true;
        QTest::newRow("too long") << QString(kMaxPeerIdLength + 1, u'7') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("path") << "../../../x" << false;
        QTest::newRow("empty label") << "a..b" << false;
        QTest::newRow("leading dash") << "-rf" << false;
        QTest::newRow("blank") << "123 456 789" << false;
        QTest::newRow("NUL") << QStringLiteral("1234") + QChar(0) + "567" << false;
        QTest::newRow("newline") << "1234\n567" << false;
        QTest::newRow("percent") << "1234%00567" << false;
        QTest::newRow("port 0") << "pc.example:0" << false;
        QTest::newRow("port past the range") << "pc.example:65536" << false;
        QTest::newRow("other path after the id") << "123456789/x" << false;
        QTest::newRow("key with a newline") << "123456789?key=a\nb" << false;
        QTest::newRow("non-ASCII") << QStringLiteral("电脑") << false;
    }
    void peerIdForms()
    {
        QFETCH(QString, id);
        QTEST(isPeerIdForm(id), "accepted");
    }

    // Links and launch commands naming no peer are refused like a link without an id, with
    // one log line, and open nothing; no character of them is dropped to make an id.
    void hostileLinksAreRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("1 MB id") << QStringList{"kalvenor://connect/" + QString(1 << 20, u'1')};
        QTest::newRow("NUL") << QStringList{"kalvenor://connect/1234%00567"};
        QTest::newRow("newline") << QStringList{"kalvenor://connect/1234%0A567"};
        QTest::newRow("path") << QStringList{"kalvenor://connect/../../../x"};
        QTest::newRow("encoded path") << QStringList{"kalvenor://..%2F..%2Fx"};
        QTest::newRow("NUL in the key") << QStringList{"kalvenor://123456789?key=a%00b"};
        QTest::newRow("launch command") << QStringList{"--connect", "../../x"};
        QTest::newRow("long launch command")
            << QStringList{"--file-transfer", QString(100000, u'9')};
    }
    void hostileLinksAreRefused()
    {
        QFETCH(QStringList, args);
        Window w;
        w.initCore();
        DebugLogCapture log;
        QVERIFY(!handleUriLink(*w.context, args));
        UriLinkInput link;
        link.uriString = args.first();
        const bool asLink = args.size() == 1;
        QCOMPARE(handleUriLink(*w.context, link), false);
        int refused = 0;
        for (const QString &line : log.lines()) {
            refused += line.contains("refused a link whose peer id is not one");
            QVERIFY(line.size() < 1000);
        }
        QCOMPARE(refused, asLink ? 2 : 1);
        QCoreApplication::processEvents();
        QVERIFY(w.requests().isEmpty());
    }

    // A link with nothing to open brings the main window to the front.
    void emptyLinkBringsMainToFront()
    {
        Window w;
        w.initCore();
        UriLinkInput input;
        input.uriString = QStringLiteral("kalvenor://");
        QVERIFY(handleUriLink(*w.context, input));
        QTRY_VERIFY(w.wm->isVisible());
        QCOMPARE(w.context->multiWindowManager().activeWindows(), QSet<int>{0});
        input.uriString = QStringLiteral("::not a link");
        QVERIFY(!handleUriLink(*w.context, input));
    }

    // The administrator setting is in place when the terminal opens on its later turn, and
    // is taken back afterwards, so a later plain terminal is no administrator's.
    void terminalAdminAppliesToItsTerminalOnly()
    {
        Window w;
        w.initCore();
        KalvenorImpl &bind = w.context->bind();
        QStringList envAtOpening;
        connect(&w.context->multiWindowManager(), &KalvenorMultiWindowManager::sessionWindowCreated,
                this,
                [&] { envAtOpening << bind.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")); });
        QVERIFY(handleUriLink(*w.context, QStringList{"--terminal-admin", "9"}));
        QCOMPARE(bind.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QStringLiteral("Y"));
        QTRY_COMPARE(envAtOpening, QStringList{"Y"});
        QTRY_COMPARE(bind.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QString());

        QVERIFY(handleUriLink(*w.context, QStringList{"--terminal", "9"}));
        QTRY_COMPARE(envAtOpening, (QStringList{"Y", ""}));

        // Two links handled in one turn: the plain terminal opened first is no
        // administrator's although the second link already asked for one.
        QVERIFY(handleUriLink(*w.context, QStringList{"--terminal", "8"}));
        QVERIFY(handleUriLink(*w.context, QStringList{"--terminal-admin", "9"}));
        QTRY_COMPARE(envAtOpening, (QStringList{"Y", "", "", "Y"}));
        QTRY_COMPARE(bind.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QString());

        // An administrator terminal overridden by a later command sets nothing.
        QVERIFY(handleUriLink(*w.context, QStringList{"--terminal-admin", "9", "--connect", "1"}));
        QCOMPARE(bind.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QString());
    }

    // The start-up link: handled when there is one; a platform that fails is logged and
    // counts as no link.
    void startUpLink()
    {
        Window w;
        w.initCore();
        DebugLogCapture log;
        QVERIFY(!testing::await(initUniLinks(*w.context)));
        QVERIFY(log.contains("initialLink: null"));

        w.context->kBootArgs = {"--connect", "1"}; // launch commands are not a link
        QVERIFY(!testing::await(initUniLinks(*w.context)));

        w.context->kBootArgs = {"kalvenor://view-camera/31?password=hidden"};
        QVERIFY(testing::await(initUniLinks(*w.context)));
        QTRY_COMPARE(w.requests().size(), 1);
        QCOMPARE(describe(w.requests().first()), "camera|31|hidden|-|-|-|-");
        QVERIFY(!logMentions(log, "hidden"));

        UniLinksSource::of(*w.context).setInitialLinkProvider([]() -> std::optional<QString> {
            throw std::runtime_error("no link facility");
        });
        log.clear();
        QVERIFY(!testing::await(initUniLinks(*w.context)));
        QVERIFY(log.contains("no link facility"));
    }

    // Links received while running: handled here, or handed to the core; errors are logged
    // and the listening goes on; an empty link ends it.
    void listening()
    {
        Window w;
        w.initCore();
        UniLinksSource &source = UniLinksSource::of(*w.context);
        DebugLogCapture log;
        QPointer<QObject> local = listenUniLinks(*w.context);
        emit source.errorOccurred(QStringLiteral("broken pipe"));
        QVERIFY(log.contains("uni links error: broken pipe"));
        emit source.linkReceived(QStringLiteral("kalvenor://file-transfer/3?password=pw"));
        QTRY_COMPARE(w.requests().size(), 1);
        QCOMPARE(describe(w.requests().first()), "file|3|pw|-|-|-|-");
        QVERIFY(!logMentions(log, "=pw"));

        emit source.linkReceived(QString());
        QVERIFY(log.contains("uni listen error: uri is empty."));
        QTRY_VERIFY(!local);
        emit source.linkReceived(QStringLiteral("kalvenor://file-transfer/4"));
        QCoreApplication::processEvents();
        QCOMPARE(w.requests().size(), 1);

        // Not handled here: the core gets the link.
        const qint64 seq = lastCallSeq();
        QPointer<QObject> forward = listenUniLinks(*w.context, false);
        emit source.linkReceived(QStringLiteral("kalvenor://file-transfer/5?password=pw"));
        QTRY_VERIFY(opsSince(seq).contains("sendUrlScheme"));
        QCoreApplication::processEvents();
        QCOMPARE(w.requests().size(), 1);
        delete forward;
    }

    // The connection manager passes the links it receives to the core.
    void connectionManagerListens()
    {
        Window cm;
        runMain(cm.context, {"--cm"});
        QTRY_VERIFY_WITH_TIMEOUT(!cm.wm->resizable, 10000);
        const qint64 seq = lastCallSeq();
        emit UniLinksSource::of(*cm.context).linkReceived(QStringLiteral("kalvenor://connect/6"));
        QTRY_VERIFY(opsSince(seq).contains("sendUrlScheme"));
        QVERIFY(cm.requests().isEmpty());
    }
};

QTEST_MAIN(TestUniLinks)
#include "test_uni_links.moc"
