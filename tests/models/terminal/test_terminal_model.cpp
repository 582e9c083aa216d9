// The terminal model and the window's shared terminal connections, against the stand-in's
// scripted shell: opening on the peer's information, input typed before the terminal opened,
// resizing, the responses' forms (ids, success flags, data that is or is not base64, a
// character split over two events) and the counting of a peer's connection users.
#include "app/app.h"
#include "models/session/model.h"
#include "models/session/session_event.h"
#include "models/terminal/terminal.h"
#include "models/terminal/terminal_connection_manager.h"
#include "models/terminal/terminal_model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "utils/debug_log.h"

#include "platform/window_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace kv;

namespace {

const QString kPeer = QStringLiteral("123456789");

// Everything the terminal shows, scroll-back included, one line each.
QString screenText(Terminal &terminal)
{
    // The flush comes before the rows are read, so that the text returned reflects the terminal's
    // state after it.
    terminal.flush();
    QStringList lines;
    const TerminalScreen &screen = terminal.screen();
    for (int i = 0; i < screen.lineCount(); ++i)
        lines << screen.lineText(i).trimmed();
    // Rows are trimmed and joined by newlines, so a search for "\ntwo" finds only a row that
    // begins with "two". The typed command "echo two" does not match, because a space stands
    // before its "two".
    return lines.join(u'\n');
}

// The id defaults to 1, the id given to the models in these tests. It is a QJsonValue so that a
// caller can also pass text, such as "2".
QJsonObject response(const QString &type, const QJsonValue &id = 1)
{
    return {{"name", "terminal_response"}, {"type", type}, {"terminal_id", id}};
}

} // namespace

// Some tests take a session from the connection manager and wait for the scripted shell; others
// build an FFI on the context and hand responses straight to the model. One context serves them
// all, so a test that takes a connection has to release it, or the counts expected in
// sharedConnectionCounting no longer hold.
class TestTerminalModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Declared after m_home and therefore destroyed before it, so the temporary directory outlasts
    // this reference to the context.
    std::shared_ptr<WindowContext> m_context;

    TerminalConnectionManager &connections() { return TerminalConnectionManager::of(*m_context); }

private slots:
    void initTestCase()
    {
        // The home is set before the context starts, so that the start already finds the temporary
        // directory. If this check fails, Qt Test runs none of the test functions.
        QVERIFY(standinfixture::useHome(m_home.path()));
        m_context = startContext(DesktopType::terminal, QStringLiteral("terminal"));
    }

    void cleanupTestCase()
    {
        m_context.reset();
        // Objects given to deleteLater() are deleted only when their event is delivered. No event
        // loop follows the last test, so those events are sent by hand while the application still
        // exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Text typed before "opened" goes out in order right after it; the shell echoes, and a
    // resize reaches it.
    void openTypeAndResize()
    {
        FFI &ffi = connections().getConnection(kPeer);
        TerminalModel model(ffi, 1);
        // The session receives a pointer to a local variable, so the model has to be unregistered
        // before this function ends.
        ffi.registerTerminalModel(1, &model);
        model.terminal().textInput(QStringLiteral("echo one\r"));
        model.terminal().textInput(QStringLiteral("echo two\r"));
        // Checked before the first QTRY wait lets events run: each textInput call has left its own
        // entry.
        QCOMPARE(model.inputBuffer().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(model.isOpened(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(screenText(model.terminal()).contains(u"\ntwo"), 10000);
        QVERIFY(model.inputBuffer().isEmpty());
        const QString shown = screenText(model.terminal());
        QVERIFY2(shown.indexOf(u"\none") < shown.indexOf(u"\ntwo"), qPrintable(shown));

        // The shell's answer to "size" confirms the first two numbers, as 100x30; the 800 and 600
        // are not checked.
        model.terminal().resize(100, 30, 800, 600);
        model.terminal().textInput(QStringLiteral("size\r"));
        QTRY_VERIFY_WITH_TIMEOUT(screenText(model.terminal()).contains(u"100x30"), 10000);

        model.terminal().textInput(QStringLiteral("exit 4\r"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.isOpened(), 10000);
        // There is no further wait here, so the closing message must already be written when
        // isOpened() turns false.
        QVERIFY(screenText(model.terminal()).contains(u"Terminal closed with exit code: 4"));
        // This comes before the release, because releasing the last user closes the session and
        // leads to its deletion; ffi must not be used after that.
        ffi.unregisterTerminalModel(1);
        connections().releaseConnection(kPeer);
    }

    // Two users and one release keep the session with a count of 1; the second release
    // closes it and removes its registry entry.
    void sharedConnectionCounting()
    {
        const QString tag = TerminalConnectionManager::registryTag(kPeer);
        FFI &first = connections().getConnection(kPeer);
        FFI &second = connections().getConnection(kPeer);
        QCOMPARE(&first, &second);
        QCOMPARE(connections().getTerminalCount(kPeer), 2);
        QCOMPARE(m_context->registry().find<FFI>(tag), &first);
        connections().releaseConnection(kPeer);
        QVERIFY(connections().hasConnection(kPeer));
        QCOMPARE(connections().getTerminalCount(kPeer), 1);
        // The reference first dangles once the session is deleted, while a QPointer turns null.
        // The session must outlive the second release for a moment, since closed() is still read
        // from it; its deletion follows when the wait below runs events.
        QPointer<FFI> session(&first);
        connections().releaseConnection(kPeer);
        QVERIFY(!connections().hasConnection(kPeer));
        QCOMPARE(connections().getTerminalCount(kPeer), 0);
        // Looking up a peer without a session gives null here, whereas getConnection made a
        // session at the start of the test.
        QCOMPARE(connections().getExistingConnection(kPeer), nullptr);
        QCOMPARE(m_context->registry().find<FFI>(tag), nullptr);
        QVERIFY(session->closed());
        QTRY_VERIFY_WITH_TIMEOUT(session.isNull(), 10000);
        // A release with no user left changes nothing.
        connections().releaseConnection(kPeer);
        QCOMPARE(connections().getTerminalCount(kPeer), 0);
    }

    void responseFields_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("success");
        QTest::newRow("integer id, bool")
            << QJsonObject{{"terminal_id", 7}, {"success", true}} << 7 << true;
        // Text is accepted for both fields: "12" is read as 12, and "TRUE" counts as true despite
        // its capitals.
        QTest::newRow("numeric text, capitals")
            << QJsonObject{{"terminal_id", "12"}, {"success", "TRUE"}} << 12 << true;
        // An id that cannot be read becomes 0. The number 1 is not taken as success, so a response
        // has to say true as a bool or as text.
        QTest::newRow("unreadable text, number")
            << QJsonObject{{"terminal_id", "x1"}, {"success", 1}} << 0 << false;
        QTest::newRow("missing both") << QJsonObject{} << 0 << false;
        QTest::newRow("list id, other text")
            << QJsonObject{{"terminal_id", QJsonArray{1}}, {"success", "yes"}} << 0 << false;
    }

    void responseFields()
    {
        QFETCH(QJsonObject, event);
        QFETCH(int, id);
        QFETCH(bool, success);
        QCOMPARE(TerminalModel::getTerminalIdFromEvt(event), id);
        QCOMPARE(TerminalModel::getSuccessFromEvt(event), success);
    }

    // The exit code of a closed terminal as the core sends it: a number that is no exit
    // code shows as 0.
    void closedExitCode_data()
    {
        QTest::addColumn<QJsonValue>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("4") << QJsonValue(4) << "4";
        QTest::newRow("-1") << QJsonValue(-1) << "-1";
        // One more than the largest 32-bit int, 2147483647, so the code must not pass through an
        // int on its way to the screen.
        QTest::newRow("2^31") << QJsonValue(2147483648.0) << "2147483648";
        QTest::newRow("NaN") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << "0";
        QTest::newRow("inf") << QJsonValue(std::numeric_limits<double>::infinity()) << "0";
        // Finite and without a fraction, yet far beyond 64-bit integers. Converting such a double
        // to an integer is undefined in C++, so the range has to be checked before the conversion.
        QTest::newRow("1e300") << QJsonValue(1e300) << "0";
        QTest::newRow("-1e300") << QJsonValue(-1e300) << "0";
        // A fraction is not cut down to 1, and the text "3" below is not parsed, unlike a terminal
        // id given as text.
        QTest::newRow("a fraction") << QJsonValue(1.5) << "0";
        QTest::newRow("a text") << QJsonValue("3") << "0";
    }

    void closedExitCode()
    {
        QFETCH(QJsonValue, code);
        QFETCH(QString, shown);
        FFI ffi(*m_context);
        TerminalModel model(ffi, 1);
        QJsonObject closed = response("closed");
        closed.insert("exit_code", code);
        model.handleTerminalResponse(closed);
        const QStringList lines = screenText(model.terminal()).split(u'\n');
        // The list is searched for a whole row, so an expected "4" would not be satisfied by a row
        // ending in "42".
        QVERIFY2(lines.contains(QStringLiteral("Terminal closed with exit code: ") + shown),
                 qPrintable(lines.join(u'|')));
        model.dispose();
    }

    // Which session events have their terminal output decoded before they reach the window:
    // only a terminal's "data" in plain padded base64; the rest goes to the dispatcher.
    void preparedSessionEvents_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parseError");
        QTest::addColumn<QByteArray>("output");
        // 300 times 6 bytes plus 2 makes 1802 bytes, which leaves a remainder of 2 when divided by
        // 3, so the base64 ends in one "=". The last two bytes begin a three-byte UTF-8 character;
        // the output must therefore stay raw bytes, as decoding it to text here would spoil the
        // unfinished character.
        const QByteArray bytes = QByteArray("line\r\n").repeated(300) + "\xE2\x82";
        auto event = [](const QString &name, const QJsonValue &data) {
            QJsonObject object = response("data");
            // Replaces the name set by response(), so the "file_dir" row differs from the "output"
            // row in nothing but its name.
            object.insert("name", name);
            object.insert("data", data);
            return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        };
        const QString base64 = QString::fromLatin1(bytes.toBase64());
        QTest::newRow("output") << event("terminal_response", base64) << QString() << bytes;
        QTest::newRow("short output")
            << event("terminal_response", "b2s=") << QString() << QByteArray("ok");
        QTest::newRow("text, not base64")
            << event("terminal_response", "not base64!") << QString() << QByteArray();
        // These are the bytes of "ok", but a list is not decoded at this stage; the model accepts
        // it itself, as responsesWithoutCore shows.
        QTest::newRow("bytes as a list")
            << event("terminal_response", QJsonArray{0x6F, 0x6B}) << QString() << QByteArray();
        QTest::newRow("another event's data")
            << event("file_dir", base64) << QString() << QByteArray();
        // "error" stands for any non-empty parser message, while "not an object" below is compared
        // word for word.
        QTest::newRow("not JSON") << QStringLiteral("{\"name\":") << QStringLiteral("error")
                                  << QByteArray();
        QTest::newRow("not an object")
            << QStringLiteral("[1]") << QStringLiteral("not an object") << QByteArray();
        QTest::newRow("close") << QStringLiteral("close") << QString() << QByteArray();
    }

    void preparedSessionEvents()
    {
        QFETCH(QString, text);
        QFETCH(QString, parseError);
        QFETCH(QByteArray, output);
        const PreparedSessionEvent event = prepareSessionEvent(EventToUI::event(text));
        QCOMPARE(event.item, EventToUI::event(text));
        // "close" is the one row that is neither an object nor a parse error.
        QCOMPARE(event.isObject, parseError.isEmpty() && text != u"close");
        if (parseError == u"error")
            QVERIFY(!event.parseError.isEmpty());
        else
            QCOMPARE(event.parseError, parseError);
        // An empty expected output means that no output may be set at all.
        QCOMPARE(event.terminalOutput.has_value(), !output.isEmpty());
        if (event.terminalOutput)
            QCOMPARE(*event.terminalOutput, output);
        if (event.isObject)
            QCOMPARE(event.object, QJsonDocument::fromJson(text.toUtf8()).object());
    }

    // A failed open shows the core's message and keeps what was typed; data for another
    // terminal is ignored, text that is no base64 shows as it is, and a character split over
    // two events shows whole.
    void responsesWithoutCore()
    {
        FFI ffi(*m_context);
        TerminalModel model(ffi, 1);
        QSignalSpy changed(&model, &TerminalModel::changed);
        model.terminal().textInput(QStringLiteral("ls\r"));
        QJsonObject failed = response("opened");
        failed.insert("success", false);
        failed.insert("message", "denied");
        model.handleTerminalResponse(failed);
        QTRY_VERIFY(screenText(model.terminal()).contains(u"Failed to open terminal: denied"));
        QVERIFY(!model.isOpened());
        QCOMPARE(model.inputBuffer(), QStringList{"ls\r"});
        QCOMPARE(changed.count(), 0);

        QJsonObject other = response("data", "2");
        other.insert("data", QString::fromLatin1(QByteArray("elsewhere").toBase64()));
        model.handleTerminalResponse(other);
        // The id is the text "1" and still matches the model's number 1.
        QJsonObject plain = response("data", "1");
        plain.insert("data", "not base64!\r\n");
        model.handleTerminalResponse(plain);
        const QByteArray emoji = "\xF0\x9F\x98\x80";
        // The four bytes are split two and two, and each half is valid base64 by itself. The model
        // has to keep the first half until the second arrives; decoding each alone would put
        // U+FFFD on the screen, which is checked below.
        for (const QByteArray &part : {emoji.left(2), emoji.mid(2) + "|\r\n"}) {
            QJsonObject data = response("data");
            data.insert("data", QString::fromLatin1(part.toBase64()));
            model.handleTerminalResponse(data);
        }
        QJsonObject bytes = response("data");
        bytes.insert("data", QJsonArray{0x6F, 0x6B});
        model.handleTerminalResponse(bytes);
        const QString shown = screenText(model.terminal());
        QVERIFY(!shown.contains(u"elsewhere"));
        QVERIFY(shown.contains(u"not base64!"));
        QVERIFY2(shown.contains(QString::fromUtf8(emoji + "|")), qPrintable(shown));
        QVERIFY(shown.contains(u"\nok"));
        QVERIFY(!shown.contains(QChar(0xFFFD)));

        QJsonObject error = response("error");
        model.handleTerminalResponse(error);
        QVERIFY(screenText(model.terminal()).contains(u"Terminal error: Unknown error"));
        // Closing a terminal that never opened asks nothing of the core.
        const qint64 seq = standinfixture::lastCallSeq();
        // Waits until the coroutine has finished, so a call to the core made within it would be
        // recorded before the count is read.
        QCoro::waitFor(model.closeTerminal());
        QCOMPARE(standinfixture::callsOf("sessionCloseTerminal", seq), 0);
        model.dispose();
        model.terminal().textInput(QStringLiteral("after\r"));
        // Typing after dispose() adds nothing to the buffer, and the "ls" kept from the failed
        // open is still there.
        QCOMPARE(model.inputBuffer(), QStringList{"ls\r"});
    }
};

QTEST_MAIN(TestTerminalModel)
#include "test_terminal_model.moc"
