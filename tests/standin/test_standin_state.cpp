// The stand-in core's persistent state and application-wide operations, from the inside:
// the option stores, identity and security, peer lists, session options, and the file
// that holds them (restart, change by another writer, corruption). Every test function gets
// a state directory of its own.
#include "control.h"
#include "core_fixture.h"
#include "dispatch.h"
#include "scenario.h"
#include "state.h"
#include "totp.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using kv::ops::Op;
using standin::Outcome;
using standin::State;

namespace {

// The writes that an operation answers for, in writeAnsweredByItsOwnSave.
enum class SavedWrite { unlockPin, twoFactor, controlOption, controlLocalOption };

// A failed operation only logs a warning here, and the caller still gets the outcome's value. The
// running test function therefore has to compare the result itself to notice the failure.
// Arguments are positional and must follow the order that the operation expects.
QVariant run(Op op, QVariantList args = {})
{
    const Outcome outcome = standin::invoke(op, std::move(args));
    if (outcome.kind != Outcome::Kind::Value)
        qWarning("operation failed: %s", qPrintable(outcome.message));
    return outcome.value;
}

// A null answer and an empty one both come back as an empty string, since a null QVariant converts
// to "". Tests that must tell "never set" from "set to nothing" call run() and check isNull()
// instead.
QString text(Op op, QVariantList args = {})
{
    return run(op, std::move(args)).toString();
}

// Text that is no JSON object gives an empty object, so a missing or broken answer shows up in the
// callers as "", 0 or false when they read a key from it.
QJsonObject jsonObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and around each row of a function
// that has a matching _data slot, so rows do not see each other's settings. The core under test is
// process-wide: the tests reach it through environment variables, the State singleton and the
// installed clock. State::reloadForTest() plays the part of a restart, and what is still readable
// after it came from the file.
class TestStandinState : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    // Keeps the scenario file on disk while the environment variable points to it. It is created
    // on demand by useScenario(), and replacing it deletes the directory of the previous scenario.
    std::unique_ptr<QTemporaryDir> m_scenarioDir;
    // The time the core sees, in milliseconds since the epoch. It moves only when a test adds to
    // it, so waiting for an ID change or for the next code step costs no real time. TOTP counts in
    // seconds, hence the divisions by 1000 below.
    qint64 m_now = 0;

    // Writes the scenario to a new directory and makes the core read it. Call it from inside a
    // test, after init(), which clears the scenario. A QVERIFY that fails in here records the
    // failure but returns only from this helper, so the calling test runs on.
    void useScenario(const QJsonObject &scenario)
    {
        m_scenarioDir = std::make_unique<QTemporaryDir>();
        const QString path = m_scenarioDir->filePath(QStringLiteral("scenario.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(scenario).toJson());
        // Closing writes out what QFile still buffers. Without it the reload below could read an
        // empty or partial file.
        file.close();
        qputenv("KALVENOR_STANDIN_SCENARIO", QFile::encodeName(path));
        standin::reloadScenario();
    }

private slots:
    // Sets up the surroundings before the state: the home variable and the scenario must be in
    // place when State::reloadForTest() runs, because the reload reads the state from whatever
    // home is set at that moment.
    void init()
    {
        // The assignment also deletes the previous test's directory. That is fine only because
        // cleanup() has already had the pending writes saved there.
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(m_home->path()));
        qunsetenv("KALVENOR_STANDIN_SCENARIO");
        standin::reloadScenario();
        State::reloadForTest();
        // A fixed start, 1 700 000 000 s, keeps the codes repeatable. It lies 20 s into a 30 s
        // TOTP step (1 700 000 000 = 30 × 56 666 666 + 20), which twoFactorSetUp() counts on.
        m_now = 1'700'000'000'000;
        // The lambda reads m_now at each call, so a test only has to change the member and need
        // not install the clock again.
        standin::setClock([this] { return m_now; });
    }

    // Undoes init() in an order that matters: the state is saved first, while the home and the
    // test's clock are still valid, and only then are the clock and the scenario taken away.
    void cleanup()
    {
        State::reloadForTest(); // saves what is pending while the home is still there
        // Drops the lambda that captured this object, so that the core no longer refers to the
        // fixture between tests.
        standin::setClock({});
        qunsetenv("KALVENOR_STANDIN_SCENARIO");
        standin::reloadScenario();
    }

    // --- TOTP ---

    void base32_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("encoded");
        // RFC 4648, section 10, without padding.
        QTest::newRow("empty") << QByteArray() << QString();
        // Eight bits fill two characters of five bits, the last padded with zeros: "f" is
        // 01100110, split into 01100 (12, M) and 11000 (24, Y).
        QTest::newRow("f") << QByteArray("f") << QStringLiteral("MY");
        QTest::newRow("fo") << QByteArray("fo") << QStringLiteral("MZXQ");
        QTest::newRow("foo") << QByteArray("foo") << QStringLiteral("MZXW6");
        // Four bytes are 32 bits, which need seven characters, the last carrying two real bits and
        // three zeros. The lengths from one to six bytes cover every remainder of a five-byte
        // group.
        QTest::newRow("foob") << QByteArray("foob") << QStringLiteral("MZXW6YQ");
        QTest::newRow("fooba") << QByteArray("fooba") << QStringLiteral("MZXW6YTB");
        QTest::newRow("foobar") << QByteArray("foobar") << QStringLiteral("MZXW6YTBOI");
    }

    // Checks each row in both directions. Decoding has to cope with the missing "=" padding and
    // drop the filler bits, so "MY" gives one byte and not two.
    void base32()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, encoded);
        QCOMPARE(standin::totp::base32Encode(bytes), encoded);
        QCOMPARE(standin::totp::base32Decode(encoded), bytes);
        // Secrets may be typed by hand, so lower case must decode to the same bytes.
        QCOMPARE(standin::totp::base32Decode(encoded.toLower()), bytes);
    }

    // RFC 6238, appendix B, the SHA-1 column (8 digits).
    void totpRfc6238Vectors_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("code");
        QTest::newRow("59") << qint64(59) << QStringLiteral("94287082");
        // This row and the next are two seconds apart but on either side of a step border at
        // 1111111110 (30 × 37037037), so they must give different codes.
        QTest::newRow("1111111109") << qint64(1111111109) << QStringLiteral("07081804");
        QTest::newRow("1111111111") << qint64(1111111111) << QStringLiteral("14050471");
        QTest::newRow("1234567890") << qint64(1234567890) << QStringLiteral("89005924");
        QTest::newRow("2000000000") << qint64(2000000000) << QStringLiteral("69279037");
        // This time does not fit in 32 bits, so the row fails if the time is cut to an int on its
        // way to the step counter.
        QTest::newRow("20000000000") << qint64(20000000000) << QStringLiteral("65353130");
    }

    // Each row is checked three ways: the eight-digit code, its verification at the same time, and
    // the code at the default length.
    void totpRfc6238Vectors()
    {
        QFETCH(qint64, time);
        QFETCH(QString, code);
        // The key is these 20 ASCII bytes themselves. It is not base32 text and must not be
        // decoded first.
        const QByteArray secret("12345678901234567890");
        QCOMPARE(standin::totp::code(secret, time, 8), code);
        QVERIFY(standin::totp::verify(secret, code, time, 8));
        // Both lengths are remainders of the same number, by 10^8 and by 10^6, so the default
        // six-digit code is the tail of the eight-digit one: 94287082 gives 287082.
        QCOMPARE(standin::totp::code(secret, time), code.right(6));
    }

    // A code verifies in its own 30 s step and one step either side, not further away.
    void totpDrift()
    {
        const QByteArray secret = standin::totp::base32Decode(u"JBFHX9CSUMMI2IFV");
        // The first second of a step, as 1 700 000 010 = 30 × 56 666 667. Adding or taking 30
        // therefore lands exactly one step away, and 90 lands three steps away, outside the
        // tolerance.
        const qint64 t = 1'700'000'010;
        const QString code = standin::totp::code(secret, t);
        QVERIFY(standin::totp::verify(secret, code, t));
        // Authenticator apps often show a code in two groups, so "123 456" has to verify like
        // "123456".
        QVERIFY(standin::totp::verify(secret, code.left(3) + u' ' + code.mid(3), t));
        QVERIFY(standin::totp::verify(secret, code, t + 30));
        QVERIFY(standin::totp::verify(secret, code, t - 30));
        QVERIFY(!standin::totp::verify(secret, code, t + 90));
        QVERIFY(!standin::totp::verify(secret, code, t - 90));
        // The code plus one, wrapped and padded back to six digits: 000042 becomes 000043 and
        // 999999 becomes 000000. The padding matters, because a shorter text would be refused for
        // its length and not for its value.
        const QString wrong =
            QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
        QVERIFY(!standin::totp::verify(secret, wrong, t));
        QVERIFY(!standin::totp::verify(secret, QStringLiteral("12345"), t));
        // An empty secret must be refused outright. An HMAC with an empty key still yields a code,
        // so verification cannot rely on the calculation failing.
        QVERIFY(!standin::totp::verify(QByteArray(), code, t));
    }

    // Setting up two-factor authentication: the provisioning URL carries a real secret; a
    // wrong code is refused and changes nothing; the right one switches it on; storing ""
    // under "2fa" switches it off.
    void twoFactorSetUp()
    {
        // A fresh state has no second factor. The test then follows one secret through generating,
        // a wrong code, the right code, a restart and switching off.
        QCOMPARE(run(Op::mainHasValid2FaSync).toBool(), false);
        const QString url = text(Op::mainGenerate2Fa);
        QVERIFY2(url.startsWith(u"otpauth://totp/Kalvenor:"), qPrintable(url));
        // The URL is the only place where the caller gets to see the secret, so the test takes it
        // from there, as an authenticator app would from the QR code.
        const QString secretText = QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("secret"));
        const QByteArray secret = standin::totp::base32Decode(secretText);
        // 20 bytes are 160 bits, the output size of SHA-1, and make exactly 32 base32 characters
        // with no remainder.
        QCOMPARE(secret.size(), 20);
        QCOMPARE(QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("issuer")),
                 QStringLiteral("Kalvenor"));

        const QString code = standin::totp::code(secret, m_now / 1000);
        // Half the range away from the right code, so it differs from it whatever the code is:
        // 123456 gives 623456 and 700000 wraps to 200000.
        const QString wrong =
            QStringLiteral("%1").arg((code.toInt() + 500000) % 1000000, 6, 10, QLatin1Char('0'));
        QCOMPARE(run(Op::mainVerify2Fa, {wrong}).toBool(), false);
        // Generating a secret and failing to verify it must leave two-factor authentication off.
        QCOMPARE(run(Op::mainHasValid2FaSync).toBool(), false);

        // The clock goes from 20 s into one step to 15 s into the following one, so the code
        // computed above is now one step old.
        m_now += 25'000; // the next step: one step of drift is allowed
        // The same generated secret is still waiting after the refused attempt. A wrong code must
        // not discard it, or the user would have to scan a new one.
        QCOMPARE(run(Op::mainVerify2Fa, {code}).toBool(), true);
        QCOMPARE(run(Op::mainHasValid2FaSync).toBool(), true);
        QVERIFY(!text(Op::mainGetOptionSync, {QStringLiteral("2fa")}).isEmpty());

        // The secret is the core's: kept in the state, and never in the option's value.
        State::reloadForTest();
        // The verified secret has to come back from the state file for this to hold after the
        // reload.
        QCOMPARE(run(Op::mainHasValid2FaSync).toBool(), true);
        // The option "2fa" is not empty at this point, so this makes sure that what the options
        // object shows for it does not include the secret.
        QVERIFY(!text(Op::mainGetOptions).contains(secretText));

        run(Op::mainSetOption, {QStringLiteral("2fa"), QString()});
        QCOMPARE(run(Op::mainHasValid2FaSync).toBool(), false);
        // A code of a secret that was never generated in this process is refused.
        QCOMPARE(run(Op::mainVerify2Fa, {code}).toBool(), false);
    }

    // --- Options and the state file ---

    void optionStores_data()
    {
        // The operations travel as int in the test table and are cast back with Op() in
        // optionStores().
        QTest::addColumn<int>("getOp");
        QTest::addColumn<int>("setOp");
        // This row and the next write through the same operation and differ only in how they read,
        // so both getters must see the one global store.
        QTest::newRow("global async") << int(Op::mainGetOption) << int(Op::mainSetOption);
        QTest::newRow("global sync") << int(Op::mainGetOptionSync) << int(Op::mainSetOption);
        QTest::newRow("local") << int(Op::mainGetLocalOption) << int(Op::mainSetLocalOption);
        QTest::newRow("local ui") << int(Op::getLocalQueltOption) << int(Op::setLocalQueltOption);
        QTest::newRow("user default")
            << int(Op::mainGetUserDefaultOption) << int(Op::mainSetUserDefaultOption);
    }

    // A key never written reads "", a written one reads back, after a restart of the
    // library too, and "" clears it.
    void optionStores()
    {
        // The same five steps run against each store: unset, written, restarted, cleared, read
        // again. Each row has a fresh home, so the shared key name cannot carry a value from one
        // store's row to the next.
        QFETCH(int, getOp);
        QFETCH(int, setOp);
        const QString key = QStringLiteral("some-key");
        QCOMPARE(text(Op(getOp), {key}), QString());
        // The umlaut takes two bytes in UTF-8, so a wrong text conversion on the way to the file
        // or back would change the value.
        run(Op(setOp), {key, QStringLiteral("ümlaut value")});
        QCOMPARE(text(Op(getOp), {key}), QStringLiteral("ümlaut value"));
        // Up to here the value may have been in memory only. After the reload it has to come from
        // the file.
        State::reloadForTest();
        QCOMPARE(text(Op(getOp), {key}), QStringLiteral("ümlaut value"));
        run(Op(setOp), {key, QString()});
        QCOMPARE(text(Op(getOp), {key}), QString());
    }

    void globalOptionsAsOneObject()
    {
        run(Op::mainSetOption,
            {QStringLiteral("relay-server"), QStringLiteral("relay.example:21117")});
        const QJsonObject all = jsonObject(text(Op::mainGetOptions));
        QCOMPARE(all.value(QStringLiteral("relay-server")).toString(),
                 QStringLiteral("relay.example:21117"));
        // contains() is needed here, as value() would read "" for a key that is absent as well as
        // for one listed with an empty value. An option that was never written must not be listed.
        QVERIFY(!all.contains(QStringLiteral("api-server")));
    }

    void peerOptions()
    {
        const QString id = QStringLiteral("123456789");
        QCOMPARE(text(Op::mainGetPeerOptionSync, {id, QStringLiteral("alias")}), QString());
        // The alias has a setter of its own but is read as the ordinary peer option "alias", so
        // both ways must lead to the same record.
        run(Op::mainSetPeerAlias, {id, QStringLiteral("Office")});
        QCOMPARE(text(Op::mainGetPeerOptionSync, {id, QStringLiteral("alias")}),
                 QStringLiteral("Office"));
        QCOMPARE(text(Op::mainGetPeerOption, {id, QStringLiteral("alias")}),
                 QStringLiteral("Office"));
        run(Op::mainSetPeerOption, {id, QStringLiteral("force-always-relay"), QStringLiteral("Y")});
        // These options have their own getter and setter, apart from the ordinary peer options.
        // The value is text that happens to look like JSON and must come back unchanged.
        run(Op::mainSetPeerQueltOptionSync,
            {id, QStringLiteral("wm_RemoteDesktop"), QStringLiteral("{}")});
        State::reloadForTest();
        QCOMPARE(text(Op::mainGetPeerOption, {id, QStringLiteral("force-always-relay")}),
                 QStringLiteral("Y"));
        QCOMPARE(text(Op::mainGetPeerQueltOptionSync, {id, QStringLiteral("wm_RemoteDesktop")}),
                 QStringLiteral("{}"));
        // Reading an option of a peer the core has no record of gives "" and not an error.
        QCOMPARE(text(Op::mainGetPeerQueltOptionSync,
                      {QStringLiteral("9"), QStringLiteral("wm_RemoteDesktop")}),
                 QString());
    }

    // Another writer replaces the file (as the --cm process does, or by hand, without the
    // generation first): the watch on the file takes it in, and this process's unsaved
    // writes of other keys are kept.
    void changeByAnotherWriterIsMerged()
    {
        // Three keys play the three cases: "a" is changed by the other writer, "c" is removed by
        // it, and "b" is written here while the file on disk does not have it yet.
        run(Op::mainSetOption, {QStringLiteral("a"), QStringLiteral("1")});
        run(Op::mainSetOption, {QStringLiteral("c"), QStringLiteral("1")});
        // Forces the first save, so that a file with "a" and "c" exists and serves as the common
        // starting point of both sides.
        State::instance().flush();
        const QString path = State::filePath();
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        // peek() leaves the read position alone, so readAll() below still gets the whole file. The
        // core puts the generation at the very start of what it saves.
        QVERIFY(in.peek(32).contains("\"generation\""));
        QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
        in.close();
        // Not saved yet when the other writer saves.
        run(Op::mainSetOption, {QStringLiteral("b"), QStringLiteral("mine")});
        // QJsonObject hands out copies, so the changed options have to be inserted back into root.
        // The generation is left as it was read, as a hand edit would leave it.
        QJsonObject options = root.value(QStringLiteral("options")).toObject();
        options.insert(QStringLiteral("a"), QStringLiteral("2"));
        options.remove(QStringLiteral("c"));
        root.insert(QStringLiteral("options"), options);
        // QSaveFile writes a temporary file and renames it over the target on commit(). The core's
        // watch therefore has to notice a replaced file, not just one written in place.
        QSaveFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(root).toJson());
        QVERIFY(out.commit());
        // The change arrives through the event loop, which QTRY_COMPARE keeps running while it
        // polls. A plain QCOMPARE would look before the watch had a chance to report.
        QTRY_COMPARE(text(Op::mainGetOptionSync, {QStringLiteral("a")}), QStringLiteral("2"));
        // A key missing from the other writer's file counts as removed by it, because this process
        // had not changed "c" since the last common save.
        QCOMPARE(text(Op::mainGetOptionSync, {QStringLiteral("c")}), QString());
        QCOMPARE(text(Op::mainGetOptionSync, {QStringLiteral("b")}), QStringLiteral("mine"));
        // The next save keeps both sides and counts on from the file's generation.
        State::instance().flush();
        // Drops the merged state in memory, so the two comparisons after it show what the flush
        // really wrote.
        State::reloadForTest();
        QCOMPARE(text(Op::mainGetOptionSync, {QStringLiteral("a")}), QStringLiteral("2"));
        QCOMPARE(text(Op::mainGetOptionSync, {QStringLiteral("b")}), QStringLiteral("mine"));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The generation is stored as text, which keeps all 64 bits where a JSON number is a
        // double. A missing or unreadable value gives 0 and fails the comparison below.
        const quint64 generation = QJsonDocument::fromJson(saved.readAll())
                                       .object()
                                       .value(QStringLiteral("generation"))
                                       .toString()
                                       .toULongLong();
        // Starting again from a smaller number would make a newer file look older than the one it
        // replaced.
        QVERIFY(generation > root.value(QStringLiteral("generation")).toString().toULongLong());
    }

    // Three-way merges: what this process changed wins, the rest is the other writer's.
    void mergeStates()
    {
        // Each option key is named after its case: "kept" is touched by neither side, "mine" by
        // both, "theirs" by the other writer only, "gone" is removed here, and "added" is new
        // here.
        standin::StateData base;
        base.options = {{"kept", "0"}, {"mine", "0"}, {"theirs", "0"}, {"gone", "0"}};
        base.favs = {QStringLiteral("1")};
        base.peers.insert(QStringLiteral("p1"), QJsonObject{{"note", "base"}});
        standin::StateData mine = base;
        mine.options.insert(QStringLiteral("mine"), QStringLiteral("1"));
        mine.options.remove(QStringLiteral("gone"));
        mine.options.insert(QStringLiteral("added"), QStringLiteral("1"));
        mine.peers.insert(QStringLiteral("p2"), QJsonObject{{"note", "mine"}});
        standin::StateData theirs = base;
        // The merged state takes over the other writer's generation, so the next save counts on
        // from the file that is actually on disk.
        theirs.generation = 7;
        theirs.options.insert(QStringLiteral("theirs"), QStringLiteral("2"));
        // Both sides changed "mine" from "0", here to "1" and there to "2". In such a conflict
        // this process's value must win.
        theirs.options.insert(QStringLiteral("mine"), QStringLiteral("2"));
        // The favourites were not changed here, so the other side's list must be taken whole, with
        // its order: "2" before "1".
        theirs.favs = {QStringLiteral("2"), QStringLiteral("1")};
        // Peers merge record by record: "p1" changed only there and "p2" exists only here, and
        // both have to survive.
        theirs.peers.insert(QStringLiteral("p1"), QJsonObject{{"note", "theirs"}});
        const standin::StateData merged = standin::mergeStates(base, mine, theirs);
        // "gone" is absent although the other side still has it. A merge that only overlaid
        // values, without comparing with the base, would bring it back.
        const standin::OptionMap expected = {
            {"kept", "0"}, {"mine", "1"}, {"theirs", "2"}, {"added", "1"}};
        QCOMPARE(merged.options, expected);
        QCOMPARE(merged.favs, theirs.favs);
        QCOMPARE(merged.peers.value("p1").toObject().value("note").toString(), "theirs");
        QCOMPARE(merged.peers.value("p2").toObject().value("note").toString(), "mine");
        QCOMPARE(merged.generation, quint64(7));
    }

    // A save that cannot be made (here: another holder of the lock) is reported, answered
    // where the operation has an answer, and made once it can be.
    void failedSaveIsReported()
    {
        // Saves one value cleanly first, so that the later error can only come from the lock taken
        // below.
        run(Op::mainSetOption, {QStringLiteral("a"), QStringLiteral("1")});
        State::instance().flush();
        // A second QLockFile on the same path conflicts even within one process, so the test can
        // stand in for another process. The file name has to match the one the core locks.
        QLockFile held(m_home->filePath(QStringLiteral("state.lock")));
        QVERIFY(held.tryLock(0));
        // This write has no answer that could carry an error. It changes the memory, and the
        // failed save shows only later, through saveError().
        run(Op::mainSetOption, {QStringLiteral("a"), QStringLiteral("2")});
        QTRY_VERIFY_WITH_TIMEOUT(!State::instance().saveError().isEmpty(), 10000);
        const QString unsaved =
            QStringLiteral("cannot save the settings: another process holds the state lock");
        // Operations that return text report the failure directly: the caller gets the save error
        // where "" would mean success.
        QCOMPARE(text(Op::mainSetUnlockPin, {QStringLiteral("1234")}), unsaved);
        QCOMPARE(text(Op::mainHandleWaylandScreencastRestoreToken,
                      {QStringLiteral("wayland-restore-token"), QStringLiteral("clear")}),
                 unsaved);
        held.unlock();
        // No new write is made between the unlock and this check, so the error clears only if the
        // core tries the outstanding save again on its own.
        QTRY_VERIFY_WITH_TIMEOUT(State::instance().saveError().isEmpty(), 10000);
        QCOMPARE(text(Op::mainSetUnlockPin, {QStringLiteral("5678")}), QString());
        // After the restart the file must hold "a" = "2", the write made while saving was
        // impossible, and the PIN whose save succeeded, not the one refused before it.
        State::reloadForTest();
        QCOMPARE(text(Op::mainGetOptionSync, {QStringLiteral("a")}), QStringLiteral("2"));
        QCOMPARE(text(Op::mainGetUnlockPin), QStringLiteral("5678"));
    }

    // A write that its operation answers for is answered by its own save: one that fails
    // leaves the state as it was, and the next one that works answers so, whatever came
    // before it. Each row: the write, its answer ("" when it says it took effect) and what
    // it changes.
    void writeAnsweredByItsOwnSave_data()
    {
        QTest::addColumn<int>("write");
        QTest::addColumn<QString>("refused");
        const QString unsaved =
            QStringLiteral("cannot save the settings: another process holds the state lock");
        QTest::newRow("unlock PIN") << int(SavedWrite::unlockPin) << unsaved;
        // The operation answers only true or false, so this text does not come from the core:
        // attempt() puts it in place of false.
        QTest::newRow("two-factor verification")
            << int(SavedWrite::twoFactor) << QStringLiteral("wrong code");
        QTest::newRow("control: option") << int(SavedWrite::controlOption) << unsaved;
        QTest::newRow("control: local option") << int(SavedWrite::controlLocalOption) << unsaved;
    }

    // The lambdas give the four kinds of write one shape, an answer that is "" on success and a
    // readable state, so the sequence at the end is the same for each row: refused under the lock,
    // unchanged, accepted after it, kept across a restart.
    void writeAnsweredByItsOwnSave()
    {
        QFETCH(int, write);
        QFETCH(QString, refused);
        const auto kind = SavedWrite(write);
        // The two-factor secret to verify (the state stays without it until a code is
        // verified).
        QString code;
        // Generated before the lock is taken. The clock stands still in this test, so the one code
        // stays valid for each later attempt.
        if (kind == SavedWrite::twoFactor) {
            const QString url = text(Op::mainGenerate2Fa);
            const QString secret = QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("secret"));
            code = standin::totp::code(standin::totp::base32Decode(secret), m_now / 1000);
        }
        // Brings the control plane's JSON answer into the common form: "" for ok, otherwise the
        // error text. The flag "local" selects the store the key is written to.
        const auto controlSet = [](bool local, const QString &value) {
            const QJsonObject answer = standin::handleControlRequest(
                {{QStringLiteral("cmd"), QStringLiteral("set-option")},
                 {QStringLiteral("key"), QStringLiteral("written")},
                 {QStringLiteral("value"), value},
                 {QStringLiteral("local"), local}});
            return answer.value(QStringLiteral("ok")).toBool()
                       ? QString()
                       : answer.value(QStringLiteral("error")).toString();
        };
        // Writes value; its answer.
        const auto attempt = [&](const QString &value) -> QString {
            // The two-factor case ignores value and verifies the same code each time; the other
            // kinds need a different value per attempt, so that a change can be seen.
            switch (kind) {
            case SavedWrite::unlockPin:
                return text(Op::mainSetUnlockPin, {value});
            case SavedWrite::twoFactor:
                return run(Op::mainVerify2Fa, {code}).toBool() ? QString()
                                                               : QStringLiteral("wrong code");
            case SavedWrite::controlOption:
                return controlSet(false, value);
            case SavedWrite::controlLocalOption:
                return controlSet(true, value);
            }
            // Reached only by a number that is none of the enumerators. The text matches neither
            // "" nor an expected refusal, so the test fails visibly.
            return QStringLiteral("no such write");
        };
        // What the write changes, as the core reads it.
        const auto state = [&]() -> QString {
            switch (kind) {
            case SavedWrite::unlockPin:
                return text(Op::mainGetUnlockPin);
            case SavedWrite::twoFactor:
                // Joins the core's yes or no with the option's value, so a refused write that left
                // either of the two changed is noticed.
                return QStringLiteral("%1 %2")
                    .arg(run(Op::mainHasValid2FaSync).toBool())
                    .arg(text(Op::mainGetOptionSync, {QStringLiteral("2fa")}));
            case SavedWrite::controlOption:
                return text(Op::mainGetOptionSync, {QStringLiteral("written")});
            case SavedWrite::controlLocalOption:
                return text(Op::mainGetLocalOption, {QStringLiteral("written")});
            }
            return {};
        };
        // Gives the plain values something to fall back to, so "unchanged" means "1111" and not
        // just empty. Two-factor authentication is left out, because this attempt would already
        // switch it on and the refused attempt below has to start from off.
        if (kind != SavedWrite::twoFactor)
            QCOMPARE(attempt(QStringLiteral("1111")), QString());
        const QString before = state();

        QLockFile held(m_home->filePath(QStringLiteral("state.lock")));
        QVERIFY(held.tryLock(0));
        // The lock is held during the call, so the save belonging to this very write fails and the
        // answer has to say so at once, without waiting for the event loop.
        QCOMPARE(attempt(QStringLiteral("2222")), refused);
        // A refused write must be taken back in memory as well. Otherwise the core would act on a
        // value it has just reported as not saved, and a later save might store it.
        QCOMPARE(state(), before);
        held.unlock();
        // The answer must be this write's own result, not the error left by the one before. For
        // two-factor authentication it also shows that the failed save did not use up the
        // generated secret.
        QCOMPARE(attempt(QStringLiteral("3333")), QString());
        const QString after = state();
        QVERIFY(after != before);
        State::reloadForTest();
        // Success was answered, so the value must already be on disk and read the same after a
        // restart.
        QCOMPARE(state(), after);
    }

    // Writes touch memory only: a thousand of them make a handful of saves.
    void writesAreCoalesced()
    {
        // The first write and flush make sure that the file exists and holds a generation to count
        // from.
        run(Op::mainSetOption, {QStringLiteral("w"), QStringLiteral("0")});
        State::instance().flush();
        // Reads the generation from the file itself and not through the State object, as only the
        // file shows how many saves were made. A file that cannot be opened counts as 0.
        const auto generationOnDisk = [] {
            QFile file(State::filePath());
            if (!file.open(QIODevice::ReadOnly))
                return quint64(0);
            return QJsonDocument::fromJson(file.readAll())
                .object()
                .value(QStringLiteral("generation"))
                .toString()
                .toULongLong();
        };
        const quint64 before = generationOnDisk();
        for (int i = 1; i <= 1000; ++i)
            run(Op::mainSetOption, {QStringLiteral("w"), QString::number(i)});
        State::instance().flush();
        // The difference in generation stands for the number of saves. The numbers are unsigned,
        // so if the second reading were 0, the result would wrap to a huge value and fail the
        // upper bound.
        const quint64 saves = generationOnDisk() - before;
        // At least one save proves that the flush wrote something. The upper limit is loose on
        // purpose of timing: a slow run may fit in a few more saves, but a save per write would
        // give about 1000.
        QVERIFY2(saves >= 1 && saves < 50, qPrintable(QString::number(saves)));
        State::reloadForTest();
        // Merging many writes into one save must keep the last of them.
        QCOMPARE(text(Op::mainGetOptionSync, {QStringLiteral("w")}), QStringLiteral("1000"));
    }

    // A file that does not parse is moved aside with its content and the defaults are used.
    void corruptFileIsKeptAside()
    {
        run(Op::mainSetOption, {QStringLiteral("a"), QStringLiteral("1")});
        // Leaves nothing pending, so the reload below has no reason to save over the damaged
        // content before reading it.
        State::instance().flush();
        const QString path = State::filePath();
        {
            // The block ends the file's life, which closes it and writes its content before the
            // reload.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{ this is not json");
        }
        State::reloadForTest();
        // The old value is in neither the damaged text nor the defaults, so the option reads as
        // never set.
        QCOMPARE(text(Op::mainGetOptionSync, {QStringLiteral("a")}), QString());
        QVERIFY(!text(Op::mainGetMyId).isEmpty()); // a new identity is made
        // The copies carry a varying suffix after "corrupt-", hence the pattern instead of a fixed
        // name.
        const QStringList aside =
            QDir(m_home->path()).entryList({QStringLiteral("state.json.corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(m_home->filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The copy has to match byte for byte, so that a user can still recover settings from it
        // by hand.
        QCOMPARE(kept.readAll(), QByteArray("{ this is not json"));
        // The bad file must not stay in place: a valid object has to be there again, or each start
        // would find the same damage.
        QFile replaced(path);
        QVERIFY(replaced.open(QIODevice::ReadOnly));
        QVERIFY(QJsonDocument::fromJson(replaced.readAll()).isObject());
        // The defaults go on working and are kept.
        run(Op::mainSetOption, {QStringLiteral("a"), QStringLiteral("new")});
        State::reloadForTest();
        QCOMPARE(text(Op::mainGetOptionSync, {QStringLiteral("a")}), QStringLiteral("new"));

        // Only the newest few copies are kept.
        for (int i = 0; i < 7; ++i) {
            // Seven more damaged files, each an array that is never closed and holds its own
            // number, "[0" to "[6", so the copies can be told apart by content.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[" + QByteArray::number(i));
            file.close();
            State::reloadForTest();
            // In the first round this also shows that "new", saved above, went with the
            // overwritten file.
            QCOMPARE(text(Op::mainGetOptionSync, {QStringLiteral("a")}), QString());
        }
        // Sorted by name, which puts the newest last as long as the suffixes sort in the order
        // they were made.
        const QStringList kept5 =
            QDir(m_home->path())
                .entryList({QStringLiteral("state.json.corrupt-*")}, QDir::Files, QDir::Name);
        // Eight copies were made in all, one above and seven in the loop, and the oldest three
        // must be gone.
        QCOMPARE(kept5.size(), 5);
        QFile newest(m_home->filePath(kept5.last()));
        QVERIFY(newest.open(QIODevice::ReadOnly));
        // Checks that the pruning removed old copies and not the latest one, which holds "[6".
        QCOMPARE(newest.readAll(), QByteArray("[6"));
    }

    // The permanent password has its own getter and setter. It must not turn up in the object with
    // all options, which is handed out as a whole. Setting "" removes it.
    void secretsAreNotInOptions()
    {
        run(Op::mainSetPermanentPassword, {QStringLiteral("perm-secret-1")});
        QCOMPARE(text(Op::mainGetPermanentPassword), QStringLiteral("perm-secret-1"));
        QVERIFY(!text(Op::mainGetOptions).contains(u"perm-secret-1"));
        run(Op::mainSetPermanentPassword, {QString()});
        QCOMPARE(text(Op::mainGetPermanentPassword), QString());
    }

    // --- Identity ---

    void identityIsMadeOnceAndKept()
    {
        const QString id = text(Op::mainGetMyId);
        // Nine digits with no leading zero, so the ID has the same length whether it is treated as
        // text or as a number.
        QVERIFY2(QRegularExpression(QStringLiteral("^[1-9][0-9]{8}$")).match(id).hasMatch(),
                 qPrintable(id));
        const QString uuid = text(Op::mainGetUuid);
        // QUuid turns text that is no UUID into the null one, so this checks the format too.
        QVERIFY(!QUuid(uuid).isNull());
        // The ID and the UUID are made when first needed and must have been saved by then, or a
        // restart would give the machine another identity.
        State::reloadForTest();
        QCOMPARE(text(Op::mainGetMyId), id);
        QCOMPARE(text(Op::mainGetUuid), uuid);
        QVERIFY(!text(Op::mainGetFingerprint).isEmpty());
        QVERIFY(jsonObject(text(Op::mainGetLoginDeviceInfo)).contains(QStringLiteral("os")));
    }

    // The status is " " from the call until the change is over, then "" and the new ID.
    void idChangeGoesPendingThenDone()
    {
        QCOMPARE(text(Op::mainGetAsyncStatus), QString());
        const QString oldId = text(Op::mainGetMyId);
        run(Op::mainChangeId, {QStringLiteral("kalv_01")});
        QCOMPARE(text(Op::mainGetAsyncStatus), QStringLiteral(" "));
        // Only 100 ms have passed, less than the default delay of 500 ms that
        // outOfRangeScenarioNumbers() relies on, so the change is still pending and the old ID is
        // still in force.
        m_now += 100;
        QCOMPARE(text(Op::mainGetAsyncStatus), QStringLiteral(" "));
        QCOMPARE(text(Op::mainGetMyId), oldId);
        // Now 1100 ms after the call, well past the delay. Nothing but the clock has moved, so the
        // core works out the end of the change from the time.
        m_now += 1000;
        QCOMPARE(text(Op::mainGetAsyncStatus), QString());
        QCOMPARE(text(Op::mainGetMyId), QStringLiteral("kalv_01"));
        // The new ID replaces the generated one in the file as well, not just in memory.
        State::reloadForTest();
        QCOMPARE(text(Op::mainGetMyId), QStringLiteral("kalv_01"));
    }

    void idChangeErrors_data()
    {
        QTest::addColumn<QString>("newId");
        QTest::addColumn<QString>("error");
        QTest::newRow("too short") << QStringLiteral("ab1") << QStringLiteral("Invalid format");
        QTest::newRow("digit first")
            << QStringLiteral("1abcdef") << QStringLiteral("Invalid format");
        QTest::newRow("blank inside")
            << QStringLiteral("abc defg") << QStringLiteral("Invalid format");
        // Well formed, so it passes the format rule and is refused only because the scenario in
        // idChangeErrors() lists it as taken.
        QTest::newRow("taken") << QStringLiteral("taken_id") << QStringLiteral("Not available");
    }

    // A refusal takes the same path as a success: pending first, then the result. The error is not
    // returned by the call itself but read from the status later.
    void idChangeErrors()
    {
        QFETCH(QString, newId);
        QFETCH(QString, error);
        useScenario(QJsonObject{
            {QStringLiteral("identity"),
             QJsonObject{{QStringLiteral("takenIds"), QJsonArray{QStringLiteral("taken_id")}}}}});
        const QString oldId = text(Op::mainGetMyId);
        run(Op::mainChangeId, {newId});
        QCOMPARE(text(Op::mainGetAsyncStatus), QStringLiteral(" "));
        // Ten seconds are far beyond the delay, so the status read next must be the final one.
        m_now += 10'000;
        QCOMPARE(text(Op::mainGetAsyncStatus), error);
        // A refused change must leave the old ID in force.
        QCOMPARE(text(Op::mainGetMyId), oldId);
    }

    void temporaryPasswordRules_data()
    {
        QTest::addColumn<QString>("length");
        QTest::addColumn<QString>("numeric");
        QTest::addColumn<QString>("pattern");
        // Six characters from the lower-case letters and the digits 2 to 9; 0 and 1 are not
        // allowed in this form.
        QTest::newRow("default") << QString() << QString() << QStringLiteral("^[a-z2-9]{6}$");
        QTest::newRow("8") << QStringLiteral("8") << QString() << QStringLiteral("^[a-z2-9]{8}$");
        QTest::newRow("10 numeric")
            << QStringLiteral("10") << QStringLiteral("Y") << QStringLiteral("^[0-9]{10}$");
        // 7 is not an accepted length, so it falls back to the default of 6 and is not rounded up
        // to 8. The numeric setting still applies.
        QTest::newRow("odd length")
            << QStringLiteral("7") << QStringLiteral("Y") << QStringLiteral("^[0-9]{6}$");
    }

    void temporaryPasswordRules()
    {
        QFETCH(QString, length);
        QFETCH(QString, numeric);
        QFETCH(QString, pattern);
        run(Op::mainSetOption, {QStringLiteral("temporary-password-length"), length});
        run(Op::mainSetOption, {QStringLiteral("allow-numeric-one-time-password"), numeric});
        // The options count only when a password is made, so both must be set before this call.
        // The password that already existed would not follow them.
        run(Op::mainUpdateTemporaryPassword);
        const QString password = text(Op::mainGetTemporaryPassword);
        QVERIFY2(QRegularExpression(pattern).match(password).hasMatch(), qPrintable(pattern));
        QCOMPARE(text(Op::mainGetTemporaryPassword), password); // kept until the next update
    }

    void unlockPin_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stored");
        QTest::newRow("ok") << QStringLiteral("1234") << QString() << QStringLiteral("1234");
        // Three characters, one below the minimum. The row after it has 129, one above the maximum
        // of 128.
        QTest::newRow("too short")
            << QStringLiteral("123") << QStringLiteral("Too short, at least 4 characters.")
            << QString();
        QTest::newRow("too long") << QString(129, u'1')
                                  << QStringLiteral("Too long, at most 128 characters.")
                                  << QString();
        // An empty PIN is not "too short": it is the way to remove the PIN, and so it succeeds.
        QTest::newRow("remove") << QString() << QString() << QString();
    }

    // Each row starts without a PIN, so an empty stored value after a refusal means that the
    // refused PIN was not kept.
    void unlockPin()
    {
        QFETCH(QString, pin);
        QFETCH(QString, error);
        QFETCH(QString, stored);
        QCOMPARE(text(Op::mainSetUnlockPin, {pin}), error);
        QCOMPARE(text(Op::mainGetUnlockPin), stored);
    }

    void bot()
    {
        QCOMPARE(run(Op::mainHasValidBotSync).toBool(), false);
        // The answer is an error text, and "" means accepted. The test asks only for some text
        // here and does not fix the wording.
        QVERIFY(!text(Op::mainVerifyBot, {QStringLiteral("not a token")}).isEmpty());
        QCOMPARE(run(Op::mainHasValidBotSync).toBool(), false);
        // Has the expected form, a number, a colon and a long tail, and is accepted.
        QCOMPARE(text(Op::mainVerifyBot,
                      {QStringLiteral("123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw")}),
                 QString());
        QCOMPARE(run(Op::mainHasValidBotSync).toBool(), true);
        // Clearing the option "bot" is what removes the bot, just as clearing "2fa" switches off
        // two-factor authentication.
        run(Op::mainSetOption, {QStringLiteral("bot"), QString()});
        QCOMPARE(run(Op::mainHasValidBotSync).toBool(), false);
    }

    void trustedDevices()
    {
        // The hardware IDs are arrays of numbers and differ in length, so a comparison has to look
        // at the whole array.
        const QJsonArray devices{
            QJsonObject{{QStringLiteral("hwid"), QJsonArray{1, 2, 3}},
                        {QStringLiteral("time"), 1000},
                        {QStringLiteral("id"), QStringLiteral("111")},
                        {QStringLiteral("name"), QStringLiteral("a")},
                        {QStringLiteral("platform"), QStringLiteral("Linux")}},
            QJsonObject{{QStringLiteral("hwid"), QJsonArray{4, 5}},
                        {QStringLiteral("time"), 2000},
                        {QStringLiteral("id"), QStringLiteral("222")},
                        {QStringLiteral("name"), QStringLiteral("b")},
                        {QStringLiteral("platform"), QStringLiteral("Windows")}},
        };
        useScenario(QJsonObject{{QStringLiteral("identity"),
                                 QJsonObject{{QStringLiteral("trustedDevices"), devices}}}});
        const QJsonArray listed =
            QJsonDocument::fromJson(text(Op::mainGetTrustedDevices).toUtf8()).array();
        // The list must give back the scenario's records unchanged, in the same order and with the
        // same fields.
        QCOMPARE(listed, devices);
        // The argument is a JSON list of hardware IDs, each an array itself, so the double
        // brackets name one device. A single pair would mean three separate entries.
        run(Op::mainRemoveTrustedDevices, {QStringLiteral("[[1,2,3]]")});
        const QJsonArray left =
            QJsonDocument::fromJson(text(Op::mainGetTrustedDevices).toUtf8()).array();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.at(0).toObject().value(QStringLiteral("id")).toString(),
                 QStringLiteral("222"));
        run(Op::mainClearTrustedDevices);
        // An empty list is answered as "" and not as "[]".
        QCOMPARE(text(Op::mainGetTrustedDevices), QString());
    }

    // Switching two-factor authentication off removes the devices it trusted.
    void trustedDevicesGoWithTwoFactor()
    {
        const QJsonArray devices{
            QJsonObject{{QStringLiteral("hwid"), QJsonArray{7}},
                        {QStringLiteral("time"), 1000},
                        {QStringLiteral("id"), QStringLiteral("333")},
                        {QStringLiteral("name"), QStringLiteral("c")},
                        {QStringLiteral("platform"), QStringLiteral("Linux")}}};
        useScenario(QJsonObject{{QStringLiteral("identity"),
                                 QJsonObject{{QStringLiteral("trustedDevices"), devices}}}});
        run(Op::mainSetOption, {QStringLiteral("2fa"), QStringLiteral("Y")});
        // Makes sure that the device is listed while the option is set, otherwise the check after
        // switching off would prove nothing.
        QVERIFY(!text(Op::mainGetTrustedDevices).isEmpty());
        run(Op::mainSetOption, {QStringLiteral("2fa"), QString()});
        QCOMPARE(text(Op::mainGetTrustedDevices), QString());
    }

    // The status number is 1 in a fresh state and becomes -1 as soon as the option "stop-service"
    // is "Y", with no restart or waiting in between.
    void connectStatus()
    {
        QCOMPARE(
            jsonObject(text(Op::mainGetConnectStatus)).value(QStringLiteral("status_num")).toInt(),
            1);
        run(Op::mainSetOption, {QStringLiteral("stop-service"), QStringLiteral("Y")});
        QCOMPARE(
            jsonObject(text(Op::mainGetConnectStatus)).value(QStringLiteral("status_num")).toInt(),
            -1);
    }

    // --- Peer lists ---

    // The favourites event lists the records in the stored order, with their IDs.
    void favouritesEventKeepsOrder()
    {
        // Deliberately not in sorted order, so a list that was sorted along the way would be
        // noticed.
        const QStringList favs{QStringLiteral("333333333"), QStringLiteral("111111111"),
                               QStringLiteral("222222222")};
        run(Op::mainStoreFav, {favs});
        // Of the three, only this peer is given any data. The others must still get a record in
        // the event, although nothing but their ID is known.
        run(Op::mainSetPeerAlias, {QStringLiteral("111111111"), QStringLiteral("Laptop")});
        QCOMPARE(run(Op::mainGetFav).toStringList(), favs);
        // read() runs the given function on the state and returns its result, so the event can be
        // examined without being sent to a window.
        const QString event = State::instance().read(&standin::loadFavPeersEvent);
        const QJsonObject o = jsonObject(event);
        QCOMPARE(o.value(QStringLiteral("name")).toString(), QStringLiteral("load_fav_peers"));
        QCOMPARE(o.value(QStringLiteral("ids")).toString(), favs.join(u','));
        // The value of "peers" is itself JSON text inside the event, so it has to be parsed a
        // second time.
        const QJsonArray peers =
            QJsonDocument::fromJson(o.value(QStringLiteral("peers")).toString().toUtf8()).array();
        QCOMPARE(peers.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(peers.at(i).toObject().value(QStringLiteral("id")).toString(), favs.at(i));
        // Index 1 because "111111111" is second in the stored order, which ties the alias to the
        // right record.
        QCOMPARE(peers.at(1).toObject().value(QStringLiteral("alias")).toString(),
                 QStringLiteral("Laptop"));
        // A flag is sent as the text "false", so reading it with toBool() would not do.
        QCOMPARE(peers.at(0).toObject().value(QStringLiteral("forceAlwaysRelay")).toString(),
                 QStringLiteral("false"));
        // No favourites: the empty text.
        run(Op::mainStoreFav, {QStringList()});
        QCOMPARE(jsonObject(State::instance().read(&standin::loadFavPeersEvent))
                     .value(QStringLiteral("peers"))
                     .toString(),
                 QString());
    }

    void recentPeers()
    {
        useScenario(QJsonObject{
            {QStringLiteral("peers"),
             QJsonObject{
                 {QStringLiteral("recent"),
                  QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("111")},
                                         {QStringLiteral("hostname"), QStringLiteral("desk")},
                                         {QStringLiteral("password"), QStringLiteral("pw")}},
                             QJsonObject{{QStringLiteral("id"), QStringLiteral("222")}}}}}}});
        // The scenario alone supplies these peers; the test never opens a session to them.
        const QJsonObject event =
            jsonObject(State::instance().read(&standin::loadRecentPeersEvent));
        QCOMPARE(event.value(QStringLiteral("ids")).toString(), QStringLiteral("111,222"));
        const QString peersText = event.value(QStringLiteral("peers")).toString();
        // Searches for the password with its quotes, as a complete JSON string, so a longer word
        // that merely contains the two letters does not count.
        QVERIFY(!peersText.contains(u"\"pw\""));
        // The first entry of the recent list counts as the last peer connected to.
        QCOMPARE(text(Op::mainGetLastRemoteId), QStringLiteral("111"));
        QCOMPARE(run(Op::mainPeerExists, {QStringLiteral("111")}).toBool(), true);
        QCOMPARE(run(Op::mainPeerHasPassword, {QStringLiteral("111")}).toBool(), true);
        QCOMPARE(jsonObject(text(Op::mainGetPeerSync, {QStringLiteral("111")}))
                     .value(QStringLiteral("info"))
                     .toObject()
                     .value(QStringLiteral("hostname"))
                     .toString(),
                 QStringLiteral("desk"));
        // Removes the password but not the peer, which the calls below still find.
        run(Op::mainForgetPassword, {QStringLiteral("111")});
        QCOMPARE(run(Op::mainPeerHasPassword, {QStringLiteral("111")}).toBool(), false);

        // An empty filter means no filter, so both peers come back; a list with IDs, as in the
        // next call, picks only those.
        QCOMPARE(QJsonDocument::fromJson(
                     text(Op::mainLoadRecentPeersForAb, {QStringLiteral("[]")}).toUtf8())
                     .array()
                     .size(),
                 2);
        const QJsonArray one =
            QJsonDocument::fromJson(
                text(Op::mainLoadRecentPeersForAb, {QStringLiteral("[\"222\"]")}).toUtf8())
                .array();
        QCOMPARE(one.size(), 1);
        QCOMPARE(one.at(0).toObject().value(QStringLiteral("id")).toString(),
                 QStringLiteral("222"));
        QCOMPARE(text(Op::mainGetNewStoredPeers), QStringLiteral("[]"));

        run(Op::mainRemovePeer, {QStringLiteral("111")});
        QCOMPARE(run(Op::mainPeerExists, {QStringLiteral("111")}).toBool(), false);
        // Removing a peer takes it out of the recent list as well as the records, although the
        // scenario still names it.
        QCOMPARE(jsonObject(State::instance().read(&standin::loadRecentPeersEvent))
                     .value(QStringLiteral("ids"))
                     .toString(),
                 QStringLiteral("222"));
        // With a filter that matches nothing the answer is "", not an empty JSON list, so a caller
        // must check for it before parsing.
        QCOMPARE(text(Op::mainLoadRecentPeersForAb, {QStringLiteral("[\"111\"]")}), QString());
    }

    void relayId_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("id");
        QTest::newRow("plain") << QStringLiteral("123456789") << QStringLiteral("123456789");
        QTest::newRow("slash r") << QStringLiteral("123456789/r") << QStringLiteral("123456789");
        // The escaped text is a backslash followed by the letter r, not a carriage return.
        QTest::newRow("backslash r")
            << QStringLiteral("123456789\\r") << QStringLiteral("123456789");
    }

    // The ID comes back without the suffix that asks for a relay; an ID without one passes through
    // unchanged.
    void relayId()
    {
        QFETCH(QString, typed);
        QFETCH(QString, id);
        QCOMPARE(text(Op::mainHandleRelayId, {typed}), id);
    }

    // The address book and group caches are kept as the exact text they were given and not parsed
    // and written anew. Each has its own clear operation, after which it reads "".
    void caches()
    {
        QCOMPARE(text(Op::mainLoadAb), QString());
        run(Op::mainSaveAb, {QStringLiteral(R"({"access_token":"t","ab":[]})")});
        run(Op::mainSaveGroup, {QStringLiteral(R"({"access_token":"t"})")});
        State::reloadForTest();
        QCOMPARE(text(Op::mainLoadAb), QStringLiteral(R"({"access_token":"t","ab":[]})"));
        QCOMPARE(text(Op::mainLoadGroup), QStringLiteral(R"({"access_token":"t"})"));
        run(Op::mainClearAb);
        run(Op::mainClearGroup);
        QCOMPARE(text(Op::mainLoadAb), QString());
        QCOMPARE(text(Op::mainLoadGroup), QString());
    }

    // --- Session options ---

    void sessionToggles()
    {
        // A session the core has not been told about. Toggles work without a known peer and start
        // from their defaults.
        const QUuid session = QUuid::createUuid();
        const QString name = QStringLiteral("show-remote-cursor");
        QCOMPARE(run(Op::sessionGetToggleOptionSync, {session, name}).toBool(), false);
        // This getter has three answers: true, false, and null for a name that is no toggle. The
        // synchronous one above is read only as a bool here.
        QCOMPARE(run(Op::sessionGetToggleOption, {session, name}), QVariant(false));
        QVERIFY(
            run(Op::sessionGetToggleOption, {session, QStringLiteral("no-such-toggle")}).isNull());
        run(Op::sessionToggleOption, {session, name});
        QCOMPARE(run(Op::sessionGetToggleOptionSync, {session, name}).toBool(), true);
        run(Op::sessionToggleOption, {session, name});
        QCOMPARE(run(Op::sessionGetToggleOptionSync, {session, name}).toBool(), false);
        // Commands are not toggles.
        run(Op::sessionToggleOption, {session, QStringLiteral("block-input")});
        // Null and not true: passing a command to the toggle operation must not leave a stored
        // option of that name behind.
        QVERIFY(run(Op::sessionGetToggleOption, {session, QStringLiteral("block-input")}).isNull());
        // A user default gives the starting value.
        run(Op::mainSetUserDefaultOption, {QStringLiteral("zoom-cursor"), QStringLiteral("Y")});
        // Uses a new session, because the user default is a starting value for sessions that have
        // not set the toggle themselves.
        QCOMPARE(run(Op::sessionGetToggleOptionSync,
                     {QUuid::createUuid(), QStringLiteral("zoom-cursor")})
                     .toBool(),
                 true);
    }

    void sessionPeerOptions()
    {
        const QUuid session = QUuid::createUuid();
        // The two getters differ for an option that was never set: sessionGetOption answers null,
        // sessionGetPeerOption an empty text.
        QVERIFY(run(Op::sessionGetOption, {session, QStringLiteral("custom-fps")}).isNull());
        QCOMPARE(text(Op::sessionGetPeerOption, {session, QStringLiteral("local_dir")}), QString());
        run(Op::sessionPeerOption, {session, QStringLiteral("custom-fps"), QStringLiteral("60")});
        QCOMPARE(text(Op::sessionGetOption, {session, QStringLiteral("custom-fps")}),
                 QStringLiteral("60"));

        // With its peer known, the options are the peer's and outlive the session.
        const QUuid withPeer = QUuid::createUuid();
        // Links the session to its peer. The option set next is then filed under the peer "444"
        // and not under the session's UUID.
        standin::setSessionPeer(withPeer, QStringLiteral("444"));
        run(Op::sessionPeerOption,
            {withPeer, QStringLiteral("remote_dir"), QStringLiteral("/tmp")});
        // Ends the session in the core's records, so the value read through the next one can only
        // come from the peer.
        standin::forgetSession(withPeer);
        const QUuid next = QUuid::createUuid();
        standin::setSessionPeer(next, QStringLiteral("444"));
        QCOMPARE(text(Op::sessionGetPeerOption, {next, QStringLiteral("remote_dir")}),
                 QStringLiteral("/tmp"));
        // The same value is visible without any session, by peer ID, which shows that it is stored
        // in the ordinary peer options.
        QCOMPARE(text(Op::mainGetPeerOption, {QStringLiteral("444"), QStringLiteral("remote_dir")}),
                 QStringLiteral("/tmp"));

        QVERIFY(run(Op::sessionGetQueltOption, {session, QStringLiteral("custom_scale_percent")})
                    .isNull());
        run(Op::sessionSetQueltOption,
            {session, QStringLiteral("custom_scale_percent"), QStringLiteral("150")});
        QCOMPARE(text(Op::sessionGetQueltOption, {session, QStringLiteral("custom_scale_percent")}),
                 QStringLiteral("150"));
        // An option set in a session without a known peer belongs to that session alone and must
        // not appear in another.
        QVERIFY(run(Op::sessionGetQueltOption,
                    {QUuid::createUuid(), QStringLiteral("custom_scale_percent")})
                    .isNull());

        // With its peer known, they are the peer's: the next session to it, after a restart
        // too, starts from them.
        run(Op::sessionSetQueltOption,
            {next, QStringLiteral("custom_scale_percent"), QStringLiteral("125")});
        standin::forgetSession(next);
        // Goes further than the check with remote_dir above: the session is forgotten and the
        // state reloaded, so the value must have reached the file.
        State::reloadForTest();
        const QUuid later = QUuid::createUuid();
        standin::setSessionPeer(later, QStringLiteral("444"));
        QCOMPARE(text(Op::sessionGetQueltOption, {later, QStringLiteral("custom_scale_percent")}),
                 QStringLiteral("125"));
        // An option the peer has no value for stays null even when others of the same kind are
        // stored for it.
        QVERIFY(run(Op::sessionGetQueltOption, {later, QStringLiteral("canvas")}).isNull());
    }

    // --- Scenario facts ---

    void buildFlagsAndFixedOptions()
    {
        // The checks before useScenario() fix the defaults, so that the same calls afterwards show
        // what the scenario changed.
        QCOMPARE(run(Op::isCustomClient).toBool(), false);
        QCOMPARE(text(Op::mainGetAppNameSync), QStringLiteral("Kalvenor"));
        // With no translation table the key itself is the answer, which for English keys is
        // already readable text.
        QCOMPARE(text(Op::translate, {QStringLiteral("Connection Error"), QStringLiteral("de_DE")}),
                 QStringLiteral("Connection Error"));
        useScenario(QJsonObject{
            {QStringLiteral("flags"), QJsonObject{{QStringLiteral("customClient"), true},
                                                  {QStringLiteral("disableAb"), true}}},
            {QStringLiteral("buildinOptions"),
             QJsonObject{{QStringLiteral("hide-server-settings"), QStringLiteral("Y")}}},
            {QStringLiteral("fixedOptions"),
             QJsonObject{{QStringLiteral("direct-server"), QStringLiteral("Y")}}},
            {QStringLiteral("cm"), QJsonObject{{QStringLiteral("hide_cm"), true}}},
            {QStringLiteral("translations"),
             QJsonObject{
                 {QStringLiteral("de"), QJsonObject{{QStringLiteral("Connection Error"),
                                                     QStringLiteral("Verbindungsfehler")}}}}},
        });
        QCOMPARE(run(Op::isCustomClient).toBool(), true);
        QCOMPARE(run(Op::isDisableAb).toBool(), true);
        // A flag the scenario does not mention keeps its default; naming some flags must not
        // affect the others.
        QCOMPARE(run(Op::isOutgoingOnly).toBool(), false);
        QCOMPARE(text(Op::mainGetBuildinOption, {QStringLiteral("hide-server-settings")}),
                 QStringLiteral("Y"));
        QCOMPARE(text(Op::mainGetBuildinOption, {QStringLiteral("hide-proxy-settings")}),
                 QString());
        QCOMPARE(run(Op::mainIsOptionFixed, {QStringLiteral("direct-server")}).toBool(), true);
        QCOMPARE(run(Op::mainIsOptionFixed, {QStringLiteral("access-mode")}).toBool(), false);
        // The write is accepted without an error but has no visible effect: for a fixed option the
        // scenario's value is read before the stored one.
        run(Op::mainSetOption, {QStringLiteral("direct-server"), QStringLiteral("N")});
        QCOMPARE(text(Op::mainGetOptionSync, {QStringLiteral("direct-server")}),
                 QStringLiteral("Y"));
        // The scenario has the JSON value true, while the configuration is handed out as text,
        // hence "true".
        QCOMPARE(text(Op::cmGetConfig, {QStringLiteral("hide_cm")}), QStringLiteral("true"));
        // The scenario has a table for "de" only, so the lookup falls back from the full locale
        // "de_DE" to its language part.
        QCOMPARE(text(Op::translate, {QStringLiteral("Connection Error"), QStringLiteral("de_DE")}),
                 QStringLiteral("Verbindungsfehler"));
        // The German table exists but lacks this key. A gap falls back to the key, not to an empty
        // text.
        QCOMPARE(text(Op::translate, {QStringLiteral("Cancel"), QStringLiteral("de_DE")}),
                 QStringLiteral("Cancel"));
        // The language chosen in the settings stands for the system's locale; "default"
        // gives the locale back.
        run(Op::mainSetLocalOption, {QStringLiteral("lang"), QStringLiteral("de")});
        // The locale passed in asks for English and the answer is still German, because the stored
        // choice takes precedence.
        QCOMPARE(text(Op::translate, {QStringLiteral("Connection Error"), QStringLiteral("en_US")}),
                 QStringLiteral("Verbindungsfehler"));
        run(Op::mainSetLocalOption, {QStringLiteral("lang"), QStringLiteral("default")});
        QCOMPARE(text(Op::translate, {QStringLiteral("Connection Error"), QStringLiteral("en_US")}),
                 QStringLiteral("Connection Error"));
    }

    // Until one is chosen, the input source is the one whose keys the window sends.
    void inputSourceDefault()
    {
        QCOMPARE(text(Op::mainGetInputSource), QStringLiteral("Input source 2"));
        // The first argument is a session ID. The null one does, as the getter takes no session
        // and the choice applies to the whole application.
        run(Op::mainSetInputSource, {QUuid(), QStringLiteral("Input source 1")});
        QCOMPARE(text(Op::mainGetInputSource), QStringLiteral("Input source 1"));
        run(Op::mainSetInputSource, {QUuid(), QStringLiteral("Input source 2")});
    }

    void versions()
    {
        // The tests compare the numbers only with each other, so how a version is turned into a
        // number stays free as long as the order is right.
        auto number = [](const char *v) {
            return run(Op::versionToNumber, {QString::fromLatin1(v)}).toLongLong();
        };
        QVERIFY(number("1.2.0") < number("1.2.2"));
        QVERIFY(number("1.2.2") < number("1.2.4"));
        // Compared as text, "1.2.10" would come before "1.2.4". The parts have to count as
        // numbers.
        QVERIFY(number("1.2.4") < number("1.2.10"));
        QVERIFY(number("1.2.10") < number("1.3.8"));
        QCOMPARE(number("1.3.8") - number("1.3.8"), 0);
        // The limit is inclusive: 1.2.4 is the first version with support, and 1.2.3 just misses
        // it.
        QCOMPARE(run(Op::isSupportMultiUiSession, {QStringLiteral("1.2.4")}).toBool(), true);
        QCOMPARE(run(Op::isSupportMultiUiSession, {QStringLiteral("1.2.3")}).toBool(), false);
    }

    void relayedHttp()
    {
        const QString url = QStringLiteral("https://api.example/api/login");
        // "pendingPolls" is how many times the status reads " " before the answer is given, here
        // twice, so the third poll below gets the result.
        useScenario(QJsonObject{
            {QStringLiteral("server"),
             QJsonObject{
                 {QStringLiteral("http"),
                  QJsonObject{{url, QJsonObject{{QStringLiteral("status_code"), 200},
                                                {QStringLiteral("pendingPolls"), 2},
                                                {QStringLiteral("body"),
                                                 QJsonObject{{QStringLiteral("ok"), true}}}}}}}}}});
        QVERIFY(run(Op::mainGetHttpStatus, {url}).isNull()); // never requested
        // The call returns no answer. The caller polls mainGetHttpStatus with the same URL, which
        // is the only link between a request and its result.
        run(Op::mainHttpRequest,
            {url, QStringLiteral("post"), QStringLiteral("{}"), QStringLiteral("{}")});
        QCOMPARE(text(Op::mainGetHttpStatus, {url}), QStringLiteral(" "));
        QCOMPARE(text(Op::mainGetHttpStatus, {url}), QStringLiteral(" "));
        const QJsonObject answer = jsonObject(text(Op::mainGetHttpStatus, {url}));
        QCOMPARE(answer.value(QStringLiteral("status_code")).toInt(), 200);
        // The scenario writes the body as an object, but it arrives as compact JSON text, as a
        // body from a real server would.
        QCOMPARE(answer.value(QStringLiteral("body")).toString(), QStringLiteral(R"({"ok":true})"));
        const QString other = QStringLiteral("https://api.example/api/other");
        // The scenario has no entry for this URL. The request counts as failed, and its status is
        // null, the same as for a URL that was never requested.
        run(Op::mainHttpRequest, {other, QStringLiteral("get"), QVariant(), QStringLiteral("{}")});
        QVERIFY(run(Op::mainGetHttpStatus, {other}).isNull()); // no answer: failed
    }

    void servers_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("valid");
        QTest::newRow("host") << QStringLiteral("rs.example.com") << true;
        QTest::newRow("host port") << QStringLiteral("rs.example.com:21116") << true;
        // The brackets keep the colons of the address apart from the one before the port.
        QTest::newRow("ipv6 port") << QStringLiteral("[::1]:21116") << true;
        QTest::newRow("scheme") << QStringLiteral("socks5://127.0.0.1:1080") << true;
        // Ports end at 65535.
        QTest::newRow("bad port") << QStringLiteral("rs.example.com:99999") << false;
        QTest::newRow("blank") << QStringLiteral("rs example") << false;
        // What stands before "://" is checked too.
        QTest::newRow("no scheme") << QStringLiteral("://rs.example.com") << false;
        QTest::newRow("bad scheme") << QStringLiteral("rs example://rs.example.com") << false;
        QTest::newRow("host in scheme") << QStringLiteral("a/b://rs.example.com") << false;
    }

    // Numbers of the scenario out of any sensible range (or no numbers at all) take their
    // defaults instead of overflowing a conversion or the time an ID change ends.
    void outOfRangeScenarioNumbers()
    {
        // The values fail in different ways: 1e300 and -1e20 are beyond a 64-bit integer, "1e40"
        // is a number given as text, and "nan" is a text that converts to a double without being a
        // usable number.
        useScenario(QJsonObject{
            {"identity", QJsonObject{{"changeIdDelayMs", 1e300},
                                     {"statusNum", -1e20},
                                     {"videoConnCount", "1e40"}}},
            {"platform", QJsonObject{{"doubleClickTime", "nan"}}},
            {"app", QJsonObject{{"uriPrefix", 1e30}}},
        });
        // Each number falls back on its own: the status to 1, the same as in connectStatus(), and
        // the connection count to 0.
        const QJsonObject status = jsonObject(text(Op::mainGetConnectStatus));
        QCOMPARE(status.value(QStringLiteral("status_num")).toInt(), 1);
        QCOMPARE(status.value(QStringLiteral("video_conn_count")).toInt(), 0);
        QCOMPARE(run(Op::getDoubleClickTime).toInt(), 500);
        // The prefix is a text setting, so a number there is not out of range; it is simply turned
        // into its text form.
        QCOMPARE(text(Op::mainUriPrefixSync), QStringLiteral("1e+30"));
        run(Op::mainChangeId, {QStringLiteral("kalv_02")});
        QCOMPARE(text(Op::mainGetAsyncStatus), QStringLiteral(" "));
        // With the huge delay replaced by 500 ms, one millisecond more ends the change. Had 1e300
        // been used, the status would stay pending or the end time would overflow.
        m_now += 501; // the default delay
        QCOMPARE(text(Op::mainGetAsyncStatus), QString());
        QCOMPARE(text(Op::mainGetMyId), QStringLiteral("kalv_02"));
    }

    // The operation answers with an error text, so an empty answer means that the server is valid.
    void servers()
    {
        QFETCH(QString, server);
        QFETCH(bool, valid);
        QCOMPARE(text(Op::mainTestIfValidServer, {server, true}).isEmpty(), valid);
    }

    void socks()
    {
        // Without a proxy the list is empty; it does not hold three empty strings.
        QCOMPARE(run(Op::mainGetSocks).toStringList(), QStringList());
        QCOMPARE(run(Op::mainGetProxyStatus).toBool(), false);
        run(Op::mainSetSocks,
            {QStringLiteral("socks5://127.0.0.1:1080"), QStringLiteral("u"), QStringLiteral("p")});
        // The order is fixed: address, user name, password.
        QCOMPARE(run(Op::mainGetSocks).toStringList(),
                 (QStringList{QStringLiteral("socks5://127.0.0.1:1080"), QStringLiteral("u"),
                              QStringLiteral("p")}));
        QCOMPARE(run(Op::mainGetProxyStatus).toBool(), true);
        // An empty address removes the proxy, and the list is empty again, as in a fresh state.
        run(Op::mainSetSocks, {QString(), QString(), QString()});
        QCOMPARE(run(Op::mainGetSocks).toStringList(), QStringList());
    }

    void transferJobIdsCount()
    {
        // Only the step of one between two calls is checked, so the counter may start anywhere. An
        // answer that is no number would read 0 both times and fail.
        const int first = text(Op::mainGetCommonSync, {QStringLiteral("transfer-job-id")}).toInt();
        QCOMPARE(text(Op::mainGetCommonSync, {QStringLiteral("transfer-job-id")}).toInt(),
                 first + 1);
    }
};

// Creates a QCoreApplication and no GUI, so the tests run without a display. The event loop it
// provides is what the QTRY_ checks need to see file changes and delayed saves.
QTEST_GUILESS_MAIN(TestStandinState)
#include "test_standin_state.moc"
