// The entry dispatch: which window a run starts from its launch arguments.
#include "app/entry_dispatch.h"
#include "utils/redact.h"

#include <QTest>

#include <vector>

using namespace kv;
using Start = LaunchDecision::Start;

// Feeds argument lists to three functions and compares the results: decideLaunch picks the window,
// redactArgs returns a list fit for a log line, and scrubSecretArguments overwrites secrets in the
// argument memory itself. The table-driven cases come in pairs: Qt Test runs the slot ending in
// _data first, then the slot of the same name once per row. The two ways of hiding a secret differ
// in shape, as redaction may change an argument's length while scrubbing keeps it.
Q_DECLARE_METATYPE(LaunchDecision::Start)

namespace {

// A window argument whose secrets, at several depths and one of them named with an escape,
// are password, pin and token; a note names a secret in its text only.
QString windowArgument(const QString &password, const QString &pin, const QString &token)
{
    return QStringLiteral(R"({"note":"password:1","pass\u0077ord": %1,"a":[{"pin":%2}],)"
                          R"("connToken":%3,"id":"5"})")
        .arg(password, pin, token);
}

} // namespace

class TestLaunch : public QObject {
    Q_OBJECT

private slots:
    void dispatch_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Start>("start");
        QTest::addColumn<QString>("appKind");
        QTest::addColumn<int>("windowType"); // -1: unset

        auto mw = [](const QString &json) { return QStringList{"multi_window", "3", json}; };
        QTest::newRow("no arguments") << QStringList{} << Start::MainWindow << "" << -1;
        QTest::newRow("remote") << mw(R"({"type":1,"id":"123"})") << Start::SessionWindow
                                << "remote" << 1;
        QTest::newRow("file transfer")
            << mw(R"({"type":2})") << Start::SessionWindow << "file transfer" << 2;
        QTest::newRow("view camera")
            << mw(R"({"type":3})") << Start::SessionWindow << "view camera" << 3;
        QTest::newRow("port forward")
            << mw(R"({"type":4})") << Start::SessionWindow << "port forward" << 4;
        QTest::newRow("terminal") << mw(R"({"type":5})") << Start::SessionWindow << "terminal" << 5;
        // Type 0 starts nothing but is still reported as 0, whereas a missing type, a type above 5
        // and empty text are all reported as 6.
        QTest::newRow("type 0") << mw(R"({"type":0})") << Start::None << "" << 0;
        QTest::newRow("missing type") << mw(R"({"id":"1"})") << Start::None << "" << 6;
        QTest::newRow("type above 5") << mw(R"({"type":6})") << Start::None << "" << 6;
        QTest::newRow("empty json") << mw(QString()) << Start::None << "" << 6;
        // "--cm" counts only as the first argument, while "--install" counts at any position; the
        // rows with both kinds of argument pin down which one wins.
        QTest::newRow("cm first") << QStringList{"--cm"} << Start::ConnectionManager << "" << -1;
        QTest::newRow("cm not first") << QStringList{"x", "--cm"} << Start::MainWindow << "" << -1;
        QTest::newRow("install anywhere")
            << QStringList{"a", "--install", "b"} << Start::InstallPage << "" << -1;
        QTest::newRow("cm wins over install")
            << QStringList{"--cm", "--install"} << Start::ConnectionManager << "" << -1;
        QTest::newRow("multi_window wins over install")
            << QStringList{"multi_window", "2", R"({"type":2})", "--install"}
            << Start::SessionWindow << "file transfer" << 2;
        QTest::newRow("a link") << QStringList{"kalvenor://connection/new/1"} << Start::MainWindow
                                << "" << -1;
    }

    void dispatch()
    {
        QFETCH(QStringList, args);
        QFETCH(Start, start);
        QFETCH(QString, appKind);
        QFETCH(int, windowType);
        const LaunchDecision d = decideLaunch(args);
        QCOMPARE(d.start, start);
        QCOMPARE(d.appKind, appKind);
        // Presence is checked before the value: a failed QCOMPARE leaves the slot, so the
        // dereference below never reaches an empty optional.
        QCOMPARE(d.windowType.has_value(), windowType >= 0);
        if (windowType >= 0)
            QCOMPARE(int(*d.windowType), windowType);
        // Only the window kinds that start something set the desktop type.
        QCOMPARE(d.desktopType.has_value(), start != Start::None && start != Start::InstallPage);
    }

    void windowArgumentGetsItsId()
    {
        const LaunchDecision d =
            decideLaunch({"multi_window", "7", R"({"type":1,"id":"42","display":1})"});
        QCOMPARE(d.windowId, std::optional<int>(7));
        QCOMPARE(d.windowArgument.value("windowId").toInt(), 7);
        QCOMPARE(d.windowArgument.value("id").toString(), QStringLiteral("42"));
        QCOMPARE(d.desktopType, std::optional<DesktopType>(DesktopType::remote));
        // Empty text still yields an argument object, holding just the window id, and with no type
        // to go by the desktop type stays unset.
        const LaunchDecision empty = decideLaunch({"multi_window", "2", ""});
        // The extra parentheses keep the preprocessor from splitting the braced list at its comma
        // into further macro arguments.
        QCOMPARE(empty.windowArgument, (QJsonObject{{"windowId", 2}}));
        QCOMPARE(empty.desktopType, std::nullopt);
    }

    // What the "launch args: " line shows: secrets as "<redacted>", everything else as given.
    void launchArgsRedacted_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("password and token values")
            << QStringList{"--connect",     "123", "--password", "pw",
                           "--switch_uuid", "tok", "--relay"}
            << QStringList{"--connect",     "123",        "--password", "<redacted>",
                           "--switch_uuid", "<redacted>", "--relay"};
        QTest::newRow("value in the same argument")
            << QStringList{"--password=pw", "--connect=123"}
            << QStringList{"--password=<redacted>", "--connect=123"};
        QTest::newRow("link query values")
            << QStringList{"kalvenor://connect/5?password=pw&relay"}
            << QStringList{"kalvenor://connect/5?password=<redacted>&relay"};
        // The word before the path is matched whatever its case but shown as given, and the query
        // after the secret survives.
        QTest::newRow("password link")
            << QStringList{"kalvenor://password/pw", "kalvenor://Password/pw?relay"}
            << QStringList{"kalvenor://password/<redacted>",
                           "kalvenor://Password/<redacted>?relay"};
        // The expected keys are in sorted order, not in the order given, because that is how a
        // QJsonObject is written back to text.
        QTest::newRow("window argument")
            << QStringList{"multi_window", "3",
                           R"({"type":1,"id":"5","password":"pw","connToken":"t"})"}
            << QStringList{
                   "multi_window", "3",
                   R"({"connToken":"<redacted>","id":"5","password":"<redacted>","type":1})"};
        QTest::newRow("nothing secret")
            << QStringList{"--cm", "--install"} << QStringList{"--cm", "--install"};
    }

    void launchArgsRedacted()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, logged);
        QCOMPARE(redactArgs(args), logged);
    }

    // What the command line shows once the secrets in the argument memory were overwritten:
    // each secret as stars of its length, everything else as given.
    void secretArgumentsScrubbed_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("options") << QStringList{"--connect",         "123",    "--password", "pw",
                                                "--switch_uuid=tok", "--relay"}
                                 << QStringList{"--connect",         "123",    "--password", "**",
                                                "--switch_uuid=***", "--relay"};
        // The launch commands take what follows "--password" as the password, whatever it is.
        QTest::newRow("an option as the value")
            << QStringList{"--token", "--password", "pw", "--password"}
            << QStringList{"--token", "**********", "**", "--password"};
        // Query names are compared after percent-decoding, so pass%77ord counts as password. The
        // text after "#" stays, and so does "password" where it is only the path of a connect
        // link.
        QTest::newRow("links")
            << QStringList{"kalvenor://connect/5?key=k&pass%77ord=pw&relay&code=1#password=x",
                           "kalvenor://PASSWORD/pw?key=k", "kalvenor://connect/password"}
            << QStringList{"kalvenor://connect/5?key=k&pass%77ord=**&relay&code=*#password=x",
                           "kalvenor://PASSWORD/**?key=k", "kalvenor://connect/password"};
        // Stars cover the raw text between the delimiters: p\"w is four characters and gives four
        // stars, its escape included. The token object is nine characters long, so seven stars
        // remain between its braces, and the "}" inside its string must not end it early.
        QTest::newRow("window argument")
            << QStringList{"multi_window", "3", windowArgument("\"p\\\"w\"", "12", "{\"x\":\"}\"}")}
            << QStringList{"multi_window", "3", windowArgument(R"("****")", "**", "{*******}")};
        // Text that lacks its closing brace does not parse as JSON and is left alone, as is a bare
        // password=pw without leading dashes or a link scheme.
        QTest::newRow("not JSON, not a link") << QStringList{"{\"password\":\"pw\"", "password=pw"}
                                              << QStringList{"{\"password\":\"pw\"", "password=pw"};
    }

    void secretArgumentsScrubbed()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, shown);
        // Index 0 stands for the program name, as in a real argv, which is why the comparison
        // below starts at 1.
        std::vector<QByteArray> memory{"kalvenor"};
        for (const QString &arg : args)
            memory.push_back(arg.toUtf8());
        std::vector<char *> argv;
        // Taken by reference, so that data() points into the buffers owned by memory; a copy would
        // leave the pointers dangling after each turn.
        for (QByteArray &arg : memory)
            argv.push_back(arg.data());
        // The overwriting happens in place. An argument can be both a secret and an option name:
        // after "--token", the word "--password" becomes ten stars, yet the "pw" behind it must
        // still be hidden.
        scrubSecretArguments(int(argv.size()), argv.data());
        QStringList after;
        // Reading back through the same pointers up to the terminating null also shows whether an
        // argument's length has changed.
        for (std::size_t i = 1; i < argv.size(); ++i)
            after << QString::fromUtf8(argv[i]);
        QCOMPARE(after, shown);
    }
};

// No application object is created, since these tests need no event loop.
QTEST_APPLESS_MAIN(TestLaunch)
#include "test_launch.moc"
