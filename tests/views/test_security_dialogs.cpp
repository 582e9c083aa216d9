// The security settings' dialogs against the stand-in core: the ID rules and the core's
// pending status, the whitelist's checks, setting and asking for the unlock PIN, and the
// confirmation dialog.
#include "generated_bridge.h"
#include "models/settings/ip_whitelist.h"
#include "settings_dialog_fixture.h"
#include "state.h"
#include "windows/main/settings/change_id_dialog.h"
#include "windows/main/settings/confirm_dialog.h"
#include "windows/main/settings/unlock_pin_dialogs.h"
#include "windows/main/settings/whitelist_dialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <atomic>

using namespace kv;

namespace {

// The colour a rule chip is drawn in: its middle, just below the top edge.
QColor chipColour(QLabel *chip)
{
    // Row 3 keeps the sample above the text in the middle of the chip, where a glyph could be hit
    // instead of the fill.
    const QImage image = chip->grab().toImage();
    return image.pixelColor(image.width() / 2, 3);
}

} // namespace

// All cases share one window and one core, and cleanup() only closes dialogs. Stored options, the
// PIN and the count of wrong attempts carry over, so a case that depends on them sets its own
// starting state, as setPin and checkPin do.
class TestSecurityDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::SettingsDialogWindow> m_window;
    // The PIN attempts' clock: they live in the window's registry, longer than one case.
    qint64 m_pinClockMs = 0;

    WindowContext &context() { return *m_window->context; }

private slots:
    void initTestCase()
    {
        // "takenid1" is the ID the core refuses, and a change takes 1000 ms on the fixture's
        // clock. idChangeFollowsTheCoreStatus moves nowMs by that same amount, so the two numbers
        // have to be changed together.
        m_window = std::make_unique<testing::SettingsDialogWindow>(
            R"({"identity": {"takenIds": ["takenid1"], "changeIdDelayMs": 1000}})");
    }

    void cleanupTestCase() { m_window.reset(); }

    void cleanup() { m_window->closeAll(); }

    void idRules_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        // Each of the first three rows breaks a single rule, so exactly one is listed. "1abcdef"
        // has seven allowed characters and fails only by its first one.
        QTest::newRow("two letters") << "ab"
                                     << "Prompt:  length 6 to 16";
        QTest::newRow("starts with a digit") << "1abcdef"
                                             << "Prompt:  starts with a letter";
        QTest::newRow("holds a dot") << "abc.def"
                                     << "Prompt:  allowed characters";
        // Two blanks count as no ID at all, and all three rules fail. They are listed in the order
        // of the chips, joined by commas.
        QTest::newRow("empty")
            << "  "
            << "Prompt:  starts with a letter, length 6 to 16, allowed characters";
        // The shortest length that passes, with "_" and "-" among the allowed characters. The next
        // row is the longest, at 16.
        QTest::newRow("six") << "ab_d-f"
                             << "";
        QTest::newRow("sixteen") << "abcdefghij012345"
                                 << "";
    }

    // A failing rule is listed and nothing reaches the core; a valid ID starts the change.
    void idRules()
    {
        QFETCH(QString, id);
        QFETCH(QString, message);
        changeIdDialog(context());
        auto *field = m_window->find<DialogTextField>("idField");
        QVERIFY(field);
        field->lineEdit()->setText(id);
        // Marks the place in the call log, so that opsSince() leaves out the calls made by earlier
        // cases and by opening the dialog.
        const qint64 seq = standinfixture::lastCallSeq();
        QVERIFY(m_window->click("OK"));
        const QStringList ops = standinfixture::opsSince(seq);
        if (message.isEmpty()) {
            QVERIFY(!field->errorText());
            // value(0) gives an empty string when nothing was called, so the case fails cleanly
            // instead of reading past the list. The change has to be the first call after the
            // click.
            QCOMPARE(ops.value(0), "mainChangeId");
            QVERIFY(m_window->find<QProgressBar>("progress")->isVisibleTo(m_window->shown()));
        } else {
            QCOMPARE(field->errorText().value_or(QString()), message);
            QVERIFY(!ops.contains("mainChangeId"));
        }
    }

    void idFieldTakesSixteenCharacters()
    {
        changeIdDialog(context());
        auto *field = m_window->find<DialogTextField>("idField");
        // Seventeen characters are typed. The last one, "6", is dropped, and the counter stays at
        // 16/16.
        QTest::keyClicks(field->lineEdit(), "abcdefghij0123456");
        QCOMPARE(field->text(), "abcdefghij012345");
        QCOMPARE(m_window->find<QLabel>("idLength")->text(), "16/16");
        // A passing rule's chip is drawn green, a failing one red, as the user types.
        QCOMPARE(chipColour(m_window->find<QLabel>("rule1")),
                 ThemeData::light().chipPassBackground);
        // One digit breaks both rules: it is no letter, which is rule0, and its length is 1, below
        // 6, which is rule1. The latter chip was green just before, so it must have been redrawn.
        field->lineEdit()->setText("9");
        QCOMPARE(chipColour(m_window->find<QLabel>("rule0")),
                 ThemeData::light().chipFailBackground);
        QCOMPARE(chipColour(m_window->find<QLabel>("rule1")),
                 ThemeData::light().chipFailBackground);
    }

    // The dialog waits while the core answers " ", closes on "", and shows an error text.
    void idChangeFollowsTheCoreStatus()
    {
        changeIdDialog(context());
        auto *field = m_window->find<DialogTextField>("idField");
        // The blanks around the ID are cut off before it is sent: the core reports "newid77" at
        // the end.
        field->lineEdit()->setText(" newid77 ");
        const qint64 started = standinfixture::lastCallSeq();
        QVERIFY(m_window->click("OK"));
        auto *progress = m_window->find<QProgressBar>("progress");
        // Three status calls show that the dialog keeps asking while the change is pending. The
        // clock stands still meanwhile, so the change cannot finish before the checks below.
        QTRY_VERIFY(standinfixture::opsSince(started).count("mainGetAsyncStatus") >= 3);
        QVERIFY(m_window->shown());
        QVERIFY(progress->isVisibleTo(m_window->shown()));
        // Moves the clock by the configured delay, which lets the core complete the change; the
        // next poll then closes the dialog.
        m_window->nowMs += 1000;
        QTRY_VERIFY(!m_window->shown());
        QCOMPARE(QCoro::waitFor(context().bind().mainGetMyId()), "newid77");

        changeIdDialog(context());
        // The first dialog is gone, and its field with it, so the pointer has to be fetched again.
        field = m_window->find<DialogTextField>("idField");
        field->lineEdit()->setText("takenid1");
        const qint64 seq = standinfixture::lastCallSeq();
        QVERIFY(m_window->click("OK"));
        // The log has a call when it is made, its handler runs later on the core's worker, in
        // call order: a second status call comes after the first was answered, so the change
        // was taken (with its deadline read from the clock) before the clock moves on.
        QTRY_VERIFY(standinfixture::opsSince(seq).count("mainGetAsyncStatus") >= 2);
        m_window->nowMs += 1000;
        // A refusal by the core leaves the dialog open, with the message at the field and the
        // progress bar hidden, so another ID can be tried.
        QTRY_COMPARE(field->errorText().value_or(QString()), "Prompt: Not available");
        QVERIFY(!m_window->find<QProgressBar>("progress")->isVisibleTo(m_window->shown()));
    }

    void whitelistEntries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("invalid");
        // A marker for "no invalid entry" is needed because the empty string is itself a possible
        // invalid entry, as in "trailing comma".
        const QString none = QStringLiteral("<none>");
        QTest::newRow("separators") << "10.0.0.1, 192.168.1.0/24;fe80::1"
                                    << "10.0.0.1,192.168.1.0/24,fe80::1" << none;
        // Line ends and runs of blanks separate entries like commas do and yield no empty items
        // between them. Prefix 128, the longest for IPv6, is accepted.
        QTest::newRow("lines and blanks") << " 10.0.0.1\n\n  1:2:3:4:5:6:7:8 \n::/128"
                                          << "10.0.0.1,1:2:3:4:5:6:7:8,::/128" << none;
        // Blanks alone are valid and give an empty list, unlike a lone comma, which is refused.
        QTest::newRow("blanks only") << "   \n "
                                     << "" << none;
        QTest::newRow("unicode blanks") << QString::fromUtf8("10.0.0.1\u20031.2.3.4\u00a0::1")
                                        << "10.0.0.1,1.2.3.4,::1" << none;
        // An empty item is an entry, and no address.
        QTest::newRow("trailing comma") << "10.0.0.1,"
                                        << ""
                                        << "";
        QTest::newRow("comma only") << ","
                                    << ""
                                    << "";
        QTest::newRow("leading semicolon") << ";10.0.0.1"
                                           << ""
                                           << "";
        QTest::newRow("leading zero") << "10.0.0.1 192.168.01.1"
                                      << ""
                                      << "192.168.01.1";
        QTest::newRow("too large") << "256.1.1.1"
                                   << ""
                                   << "256.1.1.1";
        // One above the longest IPv4 prefix, 32. The two rows below refuse 0 and a number with a
        // leading zero.
        QTest::newRow("prefix 33") << "10.0.0.1/33"
                                   << ""
                                   << "10.0.0.1/33";
        QTest::newRow("prefix 0") << "10.0.0.0/0"
                                  << ""
                                  << "10.0.0.0/0";
        QTest::newRow("prefix leading zero") << "10.0.0.0/08"
                                             << ""
                                             << "10.0.0.0/08";
        QTest::newRow("short v4") << "10.1"
                                  << ""
                                  << "10.1";
        QTest::newRow("v6 prefix 129") << "fe80::/129"
                                       << ""
                                       << "fe80::/129";
        QTest::newRow("two double colons") << "1::2::3"
                                           << ""
                                           << "1::2::3";
        // The mixed notation, an IPv4 address at the end of an IPv6 one, is refused.
        QTest::newRow("embedded v4") << "::ffff:1.2.3.4"
                                     << ""
                                     << "::ffff:1.2.3.4";
        QTest::newRow("host name") << "example.com"
                                   << ""
                                   << "example.com";
    }

    void whitelistEntries()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QFETCH(QString, invalid);
        const WhitelistParse parsed = parseWhitelist(text);
        QCOMPARE(parsed.invalidEntry.value_or(QStringLiteral("<none>")), invalid);
        // The value counts only for a successful parse. Rows that expect an invalid entry leave
        // their value column empty, and it is not compared.
        if (parsed.ok())
            QCOMPARE(parsed.value, value);
    }

    // Inputs that make a backtracking check take exponential time are refused (the check
    // is linear; the fuzz target of the parser watches its time).
    void hostileWhitelistEntryRefused_data()
    {
        QTest::addColumn<QString>("entry");
        // Eleven times five characters plus five more make 60: many groups that look right, but
        // too many of them. The other rows also come to 60: 59 + 1, 60, and 58 + 2.
        QTest::newRow("hex runs") << QString("1111:").repeated(11) + "11111";
        QTest::newRow("groups without colons") << QString("a").repeated(59) + "!";
        QTest::newRow("colons") << QString(":").repeated(60);
        QTest::newRow("digits and dots") << QString("1.").repeated(29) + "1x";
    }

    void hostileWhitelistEntryRefused()
    {
        QFETCH(QString, entry);
        // Guards the table itself: a row edited to be shorter would be a weaker input without
        // anyone noticing.
        QCOMPARE(entry.size(), 60);
        // The entry has to come back whole as the invalid one, neither split nor shortened.
        QCOMPARE(parseWhitelist(entry).invalidEntry, entry);
    }

    void whitelistDialogStoresOrRefuses()
    {
        const QString key = QStringLiteral("whitelist");
        QCoro::waitFor(context().bind().mainSetOption(key, "10.1.1.1,10.2.2.2"));
        int changed = 0;
        // After waitFor the dialog is open and its field filled, so it can be read at once. The
        // stored list has commas, while the field shows one entry per line.
        QCoro::waitFor(changeWhiteList(context(), [&changed] { ++changed; }));
        auto *field = m_window->find<QPlainTextEdit>("whitelistField");
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), "10.1.1.1\n10.2.2.2");
        QVERIFY(field->isEnabled());

        // The first entry is valid and the second is not. Nothing may be stored, not even the good
        // part, and the callback must not run.
        field->setPlainText("10.0.0.1; 192.168.01.1");
        QVERIFY(m_window->click("OK"));
        auto *error = m_window->find<QLabel>("error");
        QCOMPARE(error->text(), "Invalid IP 192.168.01.1");
        QVERIFY(!error->isHidden());
        QCOMPARE(changed, 0);
        QCOMPARE(context().bind().mainGetOptionSync(key), "10.1.1.1,10.2.2.2");

        field->setPlainText("10.0.0.1, 192.168.1.0/24;fe80::1");
        QVERIFY(m_window->click("OK"));
        // The callback comes after the option has been written, which may take some turns of the
        // event loop, hence the polling. The stored value has plain commas whatever separators
        // were typed.
        QTRY_COMPARE(changed, 1);
        QVERIFY(!m_window->shown());
        QCOMPARE(context().bind().mainGetOptionSync(key), "10.0.0.1,192.168.1.0/24,fe80::1");

        QCoro::waitFor(changeWhiteList(context(), [&changed] { ++changed; }));
        // Clear needs no OK: it stores the empty list and reports a change like any other.
        QVERIFY(m_window->click("Clear"));
        QTRY_COMPARE(changed, 2);
        QCOMPARE(context().bind().mainGetOptionSync(key), "");
    }

    void setPin()
    {
        // Removes a PIN left by an earlier case. The call returns an error text, and empty means
        // that it worked.
        QCOMPARE(context().bind().mainSetUnlockPin(""), "");
        int changed = 0;
        changeUnlockPinDialog(context(), "", [&changed] { ++changed; });
        auto *pin = m_window->find<DialogTextField>("pinField");
        auto *confirmation = m_window->find<DialogTextField>("confirmationField");
        QVERIFY(pin && confirmation);
        QCOMPARE(pin->lineEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(pin->lineEdit()->maxLength(), 128);

        // Different texts: only the confirmation error, although the core would refuse "12".
        pin->lineEdit()->setText("12");
        confirmation->lineEdit()->setText("13");
        // Lets the test show that the comparison of the two fields comes before the core is asked
        // at all.
        qint64 seq = standinfixture::lastCallSeq();
        QVERIFY(m_window->click("OK"));
        QCOMPARE(confirmation->errorText().value_or(QString()),
                 "The confirmation is not identical.");
        QVERIFY(!pin->errorText());
        QVERIFY(!standinfixture::opsSince(seq).contains("mainSetUnlockPin"));

        // The core refuses: its message under the PIN field, nothing stored.
        confirmation->lineEdit()->setText(" 12 ");
        QVERIFY(m_window->click("OK"));
        QCOMPARE(pin->errorText().value_or(QString()), "Too short, at least 4 characters.");
        QVERIFY(!confirmation->errorText());
        QCOMPARE(context().bind().mainGetUnlockPin(), "");
        QCOMPARE(changed, 0);

        // Only this field has blanks around the PIN; both are trimmed before being compared, and
        // "4711" is what gets stored.
        pin->lineEdit()->setText(" 4711 ");
        confirmation->lineEdit()->setText("4711");
        QVERIFY(m_window->click("OK"));
        QCOMPARE(changed, 1);
        QVERIFY(!m_window->shown());
        QCOMPARE(context().bind().mainGetUnlockPin(), "4711");
    }

    void checkPin()
    {
        m_pinClockMs = 0;
        UnlockPinAttempts &attempts = UnlockPinAttempts::of(context());
        // Starts from zero failures, since the object belongs to the window and may carry a count
        // from before.
        attempts.succeeded();
        // The clock function stays with the window's object after the case ends, so it reads a
        // member and not a local variable.
        attempts.setClock([this] { return m_pinClockMs; });
        int unlocked = 0;
        checkUnlockPinDialog(context(), "4711", [&unlocked] { ++unlocked; });
        auto *field = m_window->find<PasswordWidget>("pinField");
        QVERIFY(field);

        // Returns whether OK could be clicked, not whether the PIN was right. It takes `field` by
        // reference, so it also works on the second dialog once the pointer is assigned anew.
        auto attempt = [&](const QString &typed) {
            field->lineEdit()->setText(typed);
            return m_window->click("OK");
        };
        // A hidden label counts as no error, whatever text it still holds.
        auto error = [&] {
            return field->findChild<QLabel *>("error")->isHidden()
                       ? QString()
                       : field->findChild<QLabel *>("error")->text();
        };
        // Two wrong attempts are free; the third makes the next wait 2 s, the fourth 4 s.
        QVERIFY(attempt("1234"));
        QCOMPARE(error(), "Wrong PIN");
        QVERIFY(attempt("47111"));
        QVERIFY(attempt("0000"));
        QCOMPARE(attempts.waitMs(), 2000);
        // The right PIN is refused too while the wait runs. Such a try is not counted as a
        // failure: the next wrong PIN is the fourth and gives 4 s.
        QVERIFY(attempt("4711"));
        QCOMPARE(error(), "Too many wrong attempts, try again in 2 s");
        QCOMPARE(unlocked, 0);
        // Exactly the length of the wait: at 2000 ms the next attempt is accepted for checking
        // again.
        m_pinClockMs += 2000;
        QVERIFY(attempt("0001"));
        QCOMPARE(attempts.waitMs(), 4000);

        // The wait is kept by the window: a new dialog does not reset it.
        m_window->manager().dismissAll();
        // Lets the dismissed dialog be removed before the search by name, so that find() yields
        // the new field.
        testing::SettingsDialogWindow::settle();
        checkUnlockPinDialog(context(), "4711", [&unlocked] { ++unlocked; });
        field = m_window->find<PasswordWidget>("pinField");
        // The right PIN in a fresh dialog still does not unlock, because the 4 s from the fourth
        // failure are running.
        QVERIFY(attempt("4711"));
        QCOMPARE(unlocked, 0);
        m_pinClockMs += 4000;
        // The right PIN with blanks around it unlocks and resets the count.
        QVERIFY(attempt("  4711 "));
        QCOMPARE(unlocked, 1);
        QVERIFY(!m_window->shown());
        QCOMPARE(attempts.failures(), 0);
    }

    // OK closes the dialog before onConfirm runs; what onConfirm shows stands alone.
    void confirmClosesFirst()
    {
        OverlayDialogManager &manager = m_window->manager();
        QStringList seen;
        CommonConfirmDialog(manager, "Really?", [&] {
            // Adds the tags open while the callback runs. A first dialog still open would leave
            // its tag here. An empty `seen` alone could also mean that the callback never ran;
            // finding "Second" below rules that out.
            seen.append(manager.tags());
            CommonConfirmDialog(manager, "Second", {});
        });
        QCOMPARE(m_window->find<QLabel>("confirmText")->text(), "Really?");
        QVERIFY(m_window->click("OK"));
        QCOMPARE(seen, QStringList());
        // Lets the closed dialog go before counting, so that only the one opened by the callback
        // remains.
        testing::SettingsDialogWindow::settle();
        QCOMPARE(m_window->shownCount(), 1);
        QCOMPARE(m_window->find<QLabel>("confirmText")->text(), "Second");
        QVERIFY(m_window->click("Cancel"));
        testing::SettingsDialogWindow::settle();
        QCOMPARE(m_window->shownCount(), 0);
    }
};

QTEST_MAIN(TestSecurityDialogs)
#include "test_security_dialogs.moc"
