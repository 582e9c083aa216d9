// The server-configuration text (export and import) and the store of the four server
// settings, against the stand-in core.
#include "app/app.h"
#include "await_task.h"
#include "generated_bridge.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/settings/server_config.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "scenario.h"
#include "standin_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;

namespace {

// "==QfiIiOikXZrJCLiIiOikGchJCLiIiOikXYsVmciwiIjJWYiojI0N3boJye": ID server "abc" only.
const QString kAbcOnly =
    QStringLiteral("==QfiIiOikXZrJCLiIiOikGchJCLiIiOikXYsVmciwiIjJWYiojI0N3boJye");

struct Window {
    std::shared_ptr<WindowContext> context = makeWindowContext();
    Window()
    {
        // Both start-up steps are awaited, the platform first and then the global part, so a test
        // starts with nothing pending.
        testing::await(context->platformFfi().init(QStringLiteral("terminal")));
        testing::await(initGlobalFFI(*context));
    }
    KalvenorImpl &bind() { return context->bind(); }
    // Reads the stored text straight from the core, so the checks do not depend on the code under
    // test.
    QString option(const char *key) { return bind().mainGetOptionSync(QString::fromLatin1(key)); }
};

// Works on its own copy, so the caller's text stays as it was. Reversing undoes itself, so the
// same function opens an exported text and builds one.
QString reversedText(QString text)
{
    std::reverse(text.begin(), text.end());
    return text;
}

} // namespace

class TestServerConfig : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    // Makes the core refuse bad.example with this error text. The rejected() and import() rows
    // using that name depend on it.
    void initTestCase()
    {
        QVERIFY(standinfixture::useHome(
            m_home.path(),
            R"({"server": {"invalidServers": {"bad.example": "Failed to connect"}}})"));
    }

    void encodeExample()
    {
        // The blanks around the ID server are missing from the expected text, so make() trims its
        // values.
        const ServerConfig config = ServerConfig::make(" abc ", "", "", "");
        const QString text = config.encode();
        QCOMPARE(text, kAbcOnly);
        // Reversed, it is base64 of the compact JSON in member order.
        QCOMPARE(
            QByteArray::fromBase64(reversedText(text).toLatin1(), QByteArray::Base64UrlEncoding),
            QByteArray(R"({"host":"abc","relay":"","api":"","key":""})"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QStringList>("values");
        // The key holds "+" and "=", which must survive as ordinary characters although they also
        // have a meaning in base64.
        QTest::newRow("ascii") << QStringList{"id.example:21116", "relay.example",
                                              "https://api.example",
                                              "OeVuKk5nlHiXp+APNn0Y3pC1Iwpw=="};
        // A quote and a backslash have to be escaped in JSON, so they show whether writing and
        // reading agree.
        QTest::newRow("escapes") << QStringList{"a\"b", "c\\d", "e/f", "g'h"};
        QTest::newRow("beyond ascii") << QStringList{"sérvér.example", "中继.example", "", "ключ"};
        QTest::newRow("empty") << QStringList{"", "", "", ""};
    }

    void roundTrip()
    {
        // The result is compared with the values as given. They therefore must not have outer
        // blanks, which make() would remove.
        QFETCH(QStringList, values);
        const ServerConfig config = ServerConfig::make(values[0], values[1], values[2], values[3]);
        const std::optional<ServerConfig> back = ServerConfig::decode(config.encode());
        QVERIFY(back);
        QCOMPARE((QStringList{back->idServer, back->relayServer, back->apiServer, back->key}),
                 values);
    }

    void decodeForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("idServer"); // "<fail>" when the decode fails
        QTest::newRow("exported") << kAbcOnly << "abc";
        // The text is stored reversed, so the base64 padding stands at the front and dropping two
        // characters removes it.
        QTest::newRow("padding lost") << kAbcOnly.mid(2) << "abc";
        // The nine bytes before the value fill three whole base64 groups, so "a?>" is encoded by
        // itself as "YT8-". The replacement turns that into "YT8+", and both alphabets must
        // decode.
        QTest::newRow("standard alphabet")
            << ServerConfig::make("a?>b", "", "", "").encode().replace('-', '+').replace('_', '/')
            << "a?>b";
        // JSON is also accepted without base64 or reversal, and members may be missing.
        QTest::newRow("plain JSON") << R"({"host":"abc","relay":"r"})"
                                    << "abc";
        // A null member counts as an empty text, unlike a number, which makes the decode fail
        // further down.
        QTest::newRow("null members") << R"({"host":null,"key":null})"
                                      << "";
        // Decoding keeps outer blanks; trimming belongs to make() and to the store.
        QTest::newRow("not trimmed") << R"({"host":" abc "})"
                                     << " abc ";
        // By default fromBase64() skips characters outside its alphabet, which would let this text
        // through, so the decoder has to be strict.
        QTest::newRow("line break inside")
            << kAbcOnly.left(20) + '\n' + kAbcOnly.mid(20) << "<fail>";
        QTest::newRow("not base64") << "this is not a configuration"
                                    << "<fail>";
        QTest::newRow("JSON array") << "[1,2]"
                                    << "<fail>";
        // Passes the reversal and the base64 step, then fails because the JSON is not an object.
        QTest::newRow("base64 of an array")
            << reversedText(QString::fromLatin1(QByteArray("[1]").toBase64())) << "<fail>";
        QTest::newRow("member not a text") << R"({"host":42})"
                                           << "<fail>";
        // Reversed, the added "A" comes first and moves all the following six-bit groups. The 58
        // characters become 59, the first byte becomes 0x01, and the result is no longer JSON.
        QTest::newRow("one character too many") << kAbcOnly.mid(2) + "A"
                                                << "<fail>";
        // A control character inside a value: it would become part of a setting.
        QTest::newRow("NUL inside, exported")
            << ServerConfig::make("abc", QStringLiteral("relay.example.com") + QChar(0) + ":21117",
                                  "", "")
                   .encode()
            << "<fail>";
        // In the raw string this is a backslash and a "t"; the tab appears once the JSON is
        // parsed. The check therefore has to look at the parsed values, not at the incoming text.
        QTest::newRow("tab inside") << R"({"host":"a\tb"})"
                                    << "<fail>";
        QTest::newRow("DEL inside the key") << R"({"host":"abc","key":"k\u007fk"})"
                                            << "<fail>";
        // A line break at the end is accepted and kept, unlike the tab above. A NUL at the end is
        // still refused, as a row of import_data() shows.
        QTest::newRow("line break at the end") << R"({"host":"abc\n"})"
                                               << "abc\n";
    }

    void decodeForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, idServer);
        const std::optional<ServerConfig> config = ServerConfig::decode(text);
        QCOMPARE(config ? config->idServer : QStringLiteral("<fail>"), idServer);
    }

    void fromOptions()
    {
        // Blanks are kept here too. A null variant and a missing entry, here the API server, both
        // become an empty text.
        const ServerConfig config = ServerConfig::fromOptions(
            {{"custom-rendezvous-server", " id "}, {"relay-server", QVariant()}, {"key", "k"}});
        QCOMPARE(config, (ServerConfig{" id ", "", "", "k"}));
    }

    // The store cleans the values, fills the fields and writes the four options.
    void storeCleansAndStores()
    {
        Window w;
        ServerConfigForm form;
        // The index links a field to its error: 0 is the ID server, 1 the relay server, 2 the API
        // server and 3 the key.
        auto fields = std::array{new QLineEdit, new QLineEdit, new QLineEdit, new QLineEdit};
        for (std::size_t i = 0; i < 4; ++i)
            form.fields[i] = fields[i];
        form.errors[0] = QStringLiteral("old error");
        // Cleaning removes outer blanks and then a single trailing slash from a server, so "
        // id.example// " becomes "id.example/" and not "id.example".
        const ServerConfig config{" id.example// ", "relay.example/", "https://api.example/",
                                  " key "};
        QVERIFY(testing::await(setServerConfig(*w.context, &form, config)));
        QCOMPARE(w.option("custom-rendezvous-server"), QStringLiteral("id.example/"));
        QCOMPARE(w.option("relay-server"), QStringLiteral("relay.example"));
        QCOMPARE(w.option("api-server"), QStringLiteral("https://api.example"));
        QCOMPARE(w.option("key"), QStringLiteral("key"));
        QCOMPARE(fields[0]->text(), QStringLiteral("id.example/"));
        QCOMPARE(fields[3]->text(), QStringLiteral("key"));
        QCOMPARE(form.errors[0].value(), QString()); // a valid server clears its error
        // The line edits have no parent, so the test deletes them itself, after the last check
        // that reads them.
        qDeleteAll(fields);

        // Empty values are stored as "" and are not tested.
        QVERIFY(testing::await(setServerConfig(*w.context, nullptr, ServerConfig{})));
        // Both options held texts from the first store, so empty results show that empty values
        // overwrite and are not skipped. The null form shows that fields and errors are optional.
        QCOMPARE(w.option("api-server"), QString());
        QCOMPARE(w.option("custom-rendezvous-server"), QString());
    }

    void rejected_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("error");
        QTest::newRow("ID server")
            << QStringList{"bad.example", "relay.example", "", ""} << 0 << "Failed to connect";
        // The ID server is acceptable here, so the check has to go on to the second server and
        // report index 1.
        QTest::newRow("relay server")
            << QStringList{"id.example", "bad.example", "", ""} << 1 << "Failed to connect";
        // A bare host name is enough for the first two servers, but the API server needs its
        // scheme.
        QTest::newRow("API server without scheme")
            << QStringList{"", "", "api.example", ""} << 2 << "API Server: must start with http:// or https://";
        // The NUL is added as a QChar because a C string literal would end at it.
        QTest::newRow("NUL in the relay server")
            << QStringList{"id.example", QStringLiteral("relay.example.com") + QChar(0) + ":21117",
                           "", ""}
            << 1 << "Invalid character";
        QTest::newRow("escape in the ID server")
            << QStringList{"id\x1b.example", "", "", ""} << 0 << "Invalid character";
        // U+0085 lies beyond ASCII, so the check must also cover the control characters above DEL.
        QTest::newRow("control character in the key")
            << QStringList{"", "", "", QStringLiteral("k") + QChar(0x85) + "k"} << 3
            << "Invalid character";
    }

    // A rejected value sets its field's error text and stores nothing.
    void rejected()
    {
        QFETCH(QStringList, values);
        QFETCH(int, field);
        QFETCH(QString, error);
        Window w;
        // A known earlier value makes an unwanted write visible at the end.
        testing::await(w.bind().mainSetOption("key", "before"));
        ServerConfigForm form;
        // Rows without a key of their own get a valid one that differs from "before". If the
        // options were written before all checks had passed, "after" would be found in the store.
        const QString key = values[3].isEmpty() ? QStringLiteral("after") : values[3];
        QVERIFY(!testing::await(setServerConfig(
            *w.context, &form, ServerConfig{values[0], values[1], values[2], key})));
        // The other three errors must stay empty, so the failure is shown at one field alone.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(form.errors[i].value(), i == field ? error : QString());
        QCOMPARE(w.option("key"), QStringLiteral("before"));
    }

    // A changed API server signs the signed-in user out against the old one.
    void signOutWhenTheApiServerChanges()
    {
        Window w;
        // The store compares the new API server with the one already stored, so an old one is
        // needed first.
        testing::await(w.bind().mainSetOption("api-server", "https://old.example"));
        QStringList signedOut;
        // Records the address it is given, which shows both whether a sign-out happened and
        // against which server.
        auto signOut = [&signedOut](const QString &api) { signedOut << api; };

        // Nobody signed in: nobody is signed out.
        QVERIFY(testing::await(setServerConfig(
            *w.context, nullptr, ServerConfig{"", "", "https://new.example", ""}, signOut)));
        QVERIFY(signedOut.isEmpty());

        w.context->globalFfi().userModel().userName = QStringLiteral("ann");
        QVERIFY(testing::await(setServerConfig(
            *w.context, nullptr, ServerConfig{"", "", "https://new.example", ""}, signOut)));
        QVERIFY(signedOut.isEmpty()); // the same API server
        QVERIFY(testing::await(setServerConfig(
            *w.context, nullptr, ServerConfig{"", "", "https://other.example", ""}, signOut)));
        // The list holds the previous address, so it must be read before the new one is written.
        QCOMPARE(signedOut, QStringList{"https://new.example"});
    }

    // The decoded column tells whether a configuration is returned, not whether it is stored.
    // bad.example decodes, so it is returned, yet it is refused and the stored ID stays empty.
    void import_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<QString>("storedId");
        // Text made only of blanks and line breaks counts as empty and gets its own message.
        QTest::newRow("empty") << "  \n" << false << QStringList{"Clipboard is empty"} << "";
        QTest::newRow("invalid") << "garbage" << false
                                 << QStringList{"Invalid server configuration"} << "";
        QTest::newRow("no ID server") << ServerConfig::make("", "relay.example", "", "").encode()
                                      << true << QStringList{"Invalid server configuration"} << "";
        QTest::newRow("rejected server")
            << ServerConfig::make("bad.example", "", "", "").encode() << true
            << QStringList{"Invalid server configuration"} << "";
        QTest::newRow("NUL in the relay server")
            << ServerConfig::make("abc", QStringLiteral("relay.example") + QChar(0), "", "")
                   .encode()
            << false << QStringList{"Invalid server configuration"} << "";
        // The blanks around the text are dropped before decoding, so a carelessly copied text
        // still works.
        QTest::newRow("valid") << " " + kAbcOnly + " " << true
                               << QStringList{"Import server configuration successfully"} << "abc";
    }

    // Import from the clipboard: toasts and what is stored.
    void import()
    {
        QFETCH(QString, text);
        QFETCH(bool, decoded);
        QFETCH(QStringList, toasts);
        QFETCH(QString, storedId);
        Window w;
        // Clears the ID server that an earlier row or test may have stored; the failing rows
        // expect to find it empty.
        testing::await(w.bind().mainSetOption("custom-rendezvous-server", ""));
        QGuiApplication::clipboard()->setText(text);
        QStringList shown;
        // Returns the decoded configuration at once, while the store may still be running and
        // reports through the toast callback later.
        const std::optional<ServerConfig> config = importConfigFromClipboard(
            *w.context, nullptr, [&shown](const QString &toast) { shown << toast; });
        QCOMPARE(bool(config), decoded);
        // Runs the event loop until the toast arrives. The ID is read right after it, so the
        // success toast must not come before the value is stored.
        QTRY_COMPARE(shown, toasts);
        QCOMPARE(w.option("custom-rendezvous-server"), storedId);
    }

    void exportToClipboard()
    {
        Window w;
        // The leading blank does not reach the clipboard, so the export trims as make() does. The
        // message is returned for the caller to show.
        const QString toast = exportConfig(*w.context, ServerConfig{" abc", "", "", ""});
        QCOMPARE(QGuiApplication::clipboard()->text(), kAbcOnly);
        QCOMPARE(toast, QStringLiteral("Export server configuration successfully"));
    }
};

// The line edits and the clipboard need the application object that this macro creates before the
// tests run.
QTEST_MAIN(TestServerConfig)
#include "test_server_config.moc"
