// Two-factor authentication, the notification bot, the trusted-device list and the server
// settings dialog, against the stand-in core.
#include "../bridge/await_task.h"
#include "control.h"
#include "drawn_colours.h"
#include "drawn_text.h"
#include "generated_bridge.h"
#include "settings_dialog_fixture.h"
#include "state.h"
#include "totp.h"
#include "utils/debug_log.h"
#include "windows/main/settings/qr_code_view.h"
#include "windows/main/settings/server_settings_dialog.h"
#include "windows/main/settings/trusted_devices_dialog.h"
#include "windows/main/settings/two_factor_dialogs.h"
#include "windows/main/settings/whitelist_dialog.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTableWidget>

using namespace kv;

namespace {

// Builds one stored device entry in the shape the trusted-device reader expects. The hardware id
// is a JSON array of byte values, so {3, 4, 255} stands for the bytes 03 04 ff. The name is
// derived from the id ("111" gives "user-111"), and readingDevices removes it to make a faulty
// entry.
QJsonObject device(QJsonArray hwid, qint64 time, const QString &id)
{
    return QJsonObject{
        {"hwid", hwid}, {"time", time}, {"id", id}, {"name", "user-" + id}, {"platform", "Linux"}};
}

} // namespace

// The cases share one window and one core state, and Qt Test runs them in the order they are
// declared, so what one case switches on or stores is still there for the next.
// totpCodeSwitchesTwoFactorOn leaves two-factor authentication on for
// switchingOffClearsTrustedDevices; the later cases switch their feature off again before they
// end. Keep that order, or restore the state, when adding or moving a case.
class TestTwoFactorDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::SettingsDialogWindow> m_window;

    // Usable only between initTestCase and cleanupTestCase, while the window exists.
    WindowContext &context() { return *m_window->context; }

    // Replaces the whole stored list, so a case need not care what an earlier one left. The times
    // are deliberately out of array order: 1, 2 and 3 seconds old for 222, 333 and 111, so a
    // newest-first reading gives 222, 333, 111 and cannot be mistaken for the stored order.
    void seedDevices()
    {
        standin::State::instance().write([this](standin::StateData &d) {
            d.identity.trustedDevices =
                QJsonArray{device({1, 2}, m_window->nowMs - 3000, "111"),
                           device({3, 4, 255}, m_window->nowMs - 1000, "222"),
                           device({5}, m_window->nowMs - 2000, "333")};
        });
    }

    // Reads the core's state directly instead of the table, so a case can tell that a deletion
    // reached the store and not just the view.
    QJsonArray storedDevices()
    {
        return standin::State::instance().read(
            [](const standin::StateData &d) { return d.identity.trustedDevices; });
    }

private slots:
    void initTestCase() { m_window = std::make_unique<testing::SettingsDialogWindow>(); }

    void cleanupTestCase() { m_window.reset(); }

    // Qt Test runs this after each case and each data row, also after a failed one. Several cases
    // end with their dialog still open, and a leftover dialog could otherwise answer the next
    // case's lookup by object name.
    void cleanup() { m_window->closeAll(); }

    // A wrong code is refused under the field; the real code of the shown secret switches
    // two-factor authentication on as soon as its sixth digit is typed.
    void totpCodeSwitchesTwoFactorOn()
    {
        // change2fa opens the set-up dialog only while the feature is off; when it is on, the same
        // call switches it off, as the next case shows.
        QVERIFY(!context().bind().mainHasValid2FaSync());
        int changed = 0;
        testing::await(change2fa(context(), [&changed] { ++changed; }));
        auto *secretLabel = m_window->find<QLabel>("secret");
        QVERIFY(secretLabel);
        // The label shows the secret as base32 text. Decoding it lets the test compute codes as an
        // authenticator app would; 20 bytes correspond to 32 base32 characters.
        const QByteArray secret = standin::totp::base32Decode(secretLabel->text());
        QCOMPARE(secret.size(), 20);
        QVERIFY(m_window->find<QrCodeView>("qrCode")->modules() > 0);
        auto *code = m_window->find<Dialog2FaField>("codeField");
        QVERIFY(!m_window->find<QPushButton>("OK")->isEnabled());

        // The code depends on the time, so it is computed from the window's own nowMs, divided by
        // 1000 because the helper takes seconds.
        const QString right = standin::totp::code(secret, m_window->nowMs / 1000);
        QString wrong = right;
        // Adding 5 modulo 10 always gives a different digit, for example 7 becomes 12 % 10 = 2.
        // The length stays at six, so the wrong code is submitted by itself just as the right one
        // is.
        wrong[0] = QChar(u'0' + (right.at(0).digitValue() + 5) % 10);
        // Calls are counted from this mark on, so whatever opening the dialog asked of the core is
        // left out.
        const qint64 seq = standinfixture::lastCallSeq();
        code->field()->lineEdit()->setText(wrong);
        // While the code is checked, OK (and Enter) start no second check.
        auto *ok = m_window->find<QPushButton>("OK");
        QVERIFY(!ok->isEnabled());
        // Clicking a disabled button does nothing in Qt. The count of one mainVerify2Fa call below
        // therefore belongs to the typed sixth digit alone.
        ok->click();
        QTRY_COMPARE(code->field()->shownErrorText().value_or(QString()),
                     "The code could not be verified. Check the code and the time settings of "
                     "this device.");
        QCOMPARE(standinfixture::callsOf("mainVerify2Fa", seq), 1);
        QVERIFY(ok->isEnabled());
        QCOMPARE(changed, 0);
        QVERIFY(!context().bind().mainHasValid2FaSync());

        // An edit clears the error.
        code->field()->lineEdit()->setText(wrong.left(5));
        // The text is cut to five digits, so this edit clears the error without being a complete
        // code that would start another check.
        QVERIFY(!code->field()->shownErrorText());
        code->field()->lineEdit()->setText(right);
        QTRY_COMPARE(changed, 1);
        QVERIFY(!m_window->shown());
        QVERIFY(context().bind().mainHasValid2FaSync());
    }

    // Switching off empties "2fa" and then clears every trusted device, before onChanged.
    void switchingOffClearsTrustedDevices()
    {
        // Relies on the case before having left two-factor authentication on; without that,
        // change2fa would open the set-up dialog.
        QVERIFY(context().bind().mainHasValid2FaSync());
        seedDevices();
        const qint64 seq = standinfixture::lastCallSeq();
        QStringList seen;
        // The list of calls is taken inside the callback, not after the await. Finding both
        // mainSetOption and mainClearTrustedDevices in it proves that they went out before
        // onChanged ran; a later snapshot could not show that.
        testing::await(change2fa(context(), [&] { seen = standinfixture::opsSince(seq); }));
        QCOMPARE(seen,
                 QStringList({"mainHasValid2FaSync", "mainSetOption", "mainClearTrustedDevices"}));
        QCOMPARE(storedDevices().size(), 0);
        QVERIFY(!context().bind().mainHasValid2FaSync());
        QVERIFY(!m_window->shown());
    }

    // A core that cannot check a code or a token, or store the whitelist: the dialog stays
    // open with what was typed and says what failed and why (a code is not called wrong);
    // once the core answers again, OK does what it is for.
    void coreFailureSaysWhy_data()
    {
        QTest::addColumn<QString>("dialog");
        // The operation travels as an int and is cast back to kv::ops::Op where the failure is
        // injected.
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("message");
        QTest::newRow("two-factor code")
            << "2fa" << int(kv::ops::Op::mainVerify2Fa)
            << "Failed to verify the 2FA code: injected failure of mainVerify2Fa";
        QTest::newRow("bot token")
            << "bot" << int(kv::ops::Op::mainVerifyBot)
            << "Failed to verify the bot token: injected failure of mainVerifyBot";
        QTest::newRow("whitelist")
            << "whitelist" << int(kv::ops::Op::mainSetOption)
            << "Failed to store the whitelist: injected failure of mainSetOption";
    }
    void coreFailureSaysWhy()
    {
        QFETCH(QString, dialog);
        QFETCH(int, op);
        QFETCH(QString, message);
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard clears the
        // injected failure on that path too, so it cannot spoil the following rows.
        const auto guard = qScopeGuard([] { standin::clearFailures(); });
        int changed = 0;
        const std::function<void()> onChanged = [&changed] { ++changed; };
        // shownMessage and submit hide the differences between the three dialogs, so the failure
        // and recovery steps below are written once. Clicking OK is the default way to submit; the
        // two-factor branch replaces it with typing the code.
        std::function<QString()> shownMessage;
        std::function<void()> submit = [this] { QVERIFY(m_window->click("OK")); };
        if (dialog == u"2fa") {
            testing::await(change2fa(context(), onChanged));
            const QByteArray secret =
                standin::totp::base32Decode(m_window->find<QLabel>("secret")->text());
            auto *code = m_window->find<Dialog2FaField>("codeField");
            shownMessage = [code] { return code->field()->shownErrorText().value_or(QString()); };
            // The sixth digit starts the verification.
            submit = [code, secret, this] {
                code->field()->lineEdit()->setText(
                    standin::totp::code(secret, m_window->nowMs / 1000));
            };
        } else if (dialog == u"bot") {
            testing::await(changeBot(context(), onChanged));
            m_window->find<QLineEdit>("tokenField")->setText("123456:" + QString("c").repeated(32));
            auto *label = m_window->find<QLabel>("message");
            // The label's text counts only while the label is not hidden within its window;
            // otherwise the result is empty, so text held by a hidden label cannot pass for a
            // shown message.
            shownMessage = [label] {
                return label->isVisibleTo(label->window()) ? label->text() : QString();
            };
        } else {
            testing::await(changeWhiteList(context(), onChanged));
            m_window->find<QPlainTextEdit>("whitelistField")->setPlainText("10.0.0.1");
            auto *label = m_window->find<QLabel>("error");
            shownMessage = [label] {
                return label->isVisibleTo(label->window()) ? label->text() : QString();
            };
        }
        // Injected only after the dialog is open and filled in, so the failure meets the
        // submission and not the calls made while opening.
        QVERIFY(standin::injectFailure(kv::ops::Op(op), "error"));
        submit();
        QTRY_COMPARE(shownMessage(), message);
        standinfixture::settleCore();
        QVERIFY(m_window->shown());
        QCOMPARE(changed, 0);

        standin::clearFailures();
        // The six digits are still in the field, and setting a line edit to the text it already
        // holds emits no change signal. Calling submit again would start nothing here, so the
        // retry goes through OK, which is also what a user would press.
        if (dialog == u"2fa")
            QVERIFY(m_window->click("OK"));
        else
            submit();
        QTRY_COMPARE(changed, 1);
        QVERIFY(!m_window->shown());
        // Off again for the cases that follow.
        if (dialog == u"2fa")
            testing::await(change2fa(context()));
        else if (dialog == u"bot")
            testing::await(changeBot(context()));
        else
            QCoro::waitFor(context().bind().mainSetOption("whitelist", ""));
    }

    void secretOfUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("secret");
        QTest::newRow("last") << "otpauth://totp/a:b?issuer=a&secret=ABC"
                              << "ABC";
        QTest::newRow("more after") << "otpauth://totp/a:b?secret=ABC&issuer=a"
                                    << "ABC";
        QTest::newRow("none") << "otpauth://totp/a:b?issuer=a"
                              << "";
        QTest::newRow("empty") << "otpauth://totp/a:b?secret=&issuer=a"
                               << "";
        // An empty secret does not end the search: the first parameter is passed over and the
        // second one, XYZ, is taken.
        QTest::newRow("empty, then one") << "otpauth://totp/a:b?secret=&secret=XYZ"
                                         << "XYZ";
    }

    void secretOfUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, secret);
        // value_or turns "no secret" into an empty string, so the rows "none" and "empty" expect
        // the same result and this comparison does not tell a missing optional from an empty one.
        QCOMPARE(secretOfProvisioningUrl(url).value_or(QString()), secret);
    }

    void botToken()
    {
        int changed = 0;
        testing::await(changeBot(context(), [&changed] { ++changed; }));
        auto *token = m_window->find<QLineEdit>("tokenField");
        QVERIFY(token);
        // Taken before the first attempt and kept to the end, so the check for tokens in the clear
        // covers the refused token as well as the accepted one.
        qint64 seq = standinfixture::lastCallSeq();
        // A token of blanks alone counts as no token, and the core is not asked about it.
        token->setText("   ");
        QVERIFY(m_window->click("OK"));
        QVERIFY(!standinfixture::opsSince(seq).contains("mainVerifyBot"));

        token->setText("12345:short");
        QVERIFY(m_window->click("OK"));
        // The core's error text is shown as it came. The answer arrives later through the event
        // loop, hence the retrying comparison.
        QTRY_COMPARE(m_window->find<QLabel>("message")->text(), "invalid_bot_token");
        QCOMPARE(token->text(), "12345:short");
        QCOMPARE(changed, 0);

        // The blanks around the token must not make it invalid: the same dialog, still open after
        // the refusal, accepts it.
        token->setText(" 123456:" + QString("a").repeated(32) + " ");
        QVERIFY(m_window->click("OK"));
        QTRY_COMPARE(changed, 1);
        QVERIFY(context().bind().mainHasValidBotSync());
        // The token never reaches the recorded calls in the clear.
        for (const QJsonObject &args : standinfixture::argsOf("mainVerifyBot", seq))
            QVERIFY(!args.value("token").toString().contains("aaaa"));

        // With a bot already set, the same function switches it off. No button is clicked here,
        // and the callback has run by the time the await returns, which makes the count 2.
        testing::await(changeBot(context(), [&changed] { ++changed; }));
        QCOMPARE(changed, 2);
        QVERIFY(!context().bind().mainHasValidBotSync());
    }

    void acceptedAfterClosing_data()
    {
        QTest::addColumn<bool>("twoFactor");
        QTest::newRow("two-factor code") << true;
        QTest::newRow("bot token") << false;
    }

    // A code or token that the core accepts after the dialog was closed switched the feature
    // on all the same: onChanged still runs.
    void acceptedAfterClosing()
    {
        QFETCH(bool, twoFactor);
        // Reads the state that belongs to the row's feature, so the steps before and after the
        // dialog are common to both rows.
        const auto isOn = [&] {
            return twoFactor ? context().bind().mainHasValid2FaSync()
                             : context().bind().mainHasValidBotSync();
        };
        // Both features must be off at the start; if one were on, the call below would switch it
        // off and no dialog would appear.
        QVERIFY(!isOn());
        int changed = 0;
        const std::function<void()> onChanged = [&changed] { ++changed; };
        if (twoFactor) {
            testing::await(change2fa(context(), onChanged));
            const QByteArray secret =
                standin::totp::base32Decode(m_window->find<QLabel>("secret")->text());
            // The sixth digit starts the verification.
            m_window->find<Dialog2FaField>("codeField")
                ->field()
                ->lineEdit()
                ->setText(standin::totp::code(secret, m_window->nowMs / 1000));
        } else {
            testing::await(changeBot(context(), onChanged));
            m_window->find<QLineEdit>("tokenField")->setText("123456:" + QString("b").repeated(32));
            QVERIFY(m_window->click("OK"));
        }
        // Closed, and gone, before the core's answer is taken.
        QVERIFY(m_window->click("Cancel"));
        // A widget released with deleteLater is destroyed only when its DeferredDelete event is
        // delivered. Sending just that event type destroys the closed dialog now and leaves other
        // posted events waiting, so an answer that arrives afterwards finds no dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m_window->shownCount(), 0);
        QTRY_COMPARE(changed, 1);
        QVERIFY(isOn());

        // Off again for the cases that follow.
        testing::await(twoFactor ? change2fa(context()) : changeBot(context()));
        QVERIFY(!isOn());
    }

    void daysRemaining_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<QString>("days");
        // One day in milliseconds, 24 * 60 * 60 * 1000. The rows pin down the rounding of what is
        // left of 90 days: an age of exactly half a day leaves 89.5, which is shown as 90.
        const qint64 day = 86'400'000;
        QTest::newRow("just now") << qint64(0) << "90";
        QTest::newRow("under half a day") << day / 2 - 1 << "90";
        QTest::newRow("89.5 days left") << day / 2 << "90";
        QTest::newRow("90 days") << 90 * day << "0";
        // One day past the end would be -1; the result stops at 0 instead.
        QTest::newRow("91 days") << 91 * day << "0";
    }

    void daysRemaining()
    {
        QFETCH(qint64, ageMs);
        QFETCH(QString, days);
        TrustedDevice device;
        // The age is counted back from the same nowMs that is passed to daysRemaining, so the
        // result does not depend on when the test runs.
        device.time = m_window->nowMs - ageMs;
        QCOMPARE(device.daysRemaining(m_window->nowMs), days);
    }

    // The list is read newest first; a faulty element ends the reading but keeps the rest.
    void readingDevices()
    {
        seedDevices();
        QList<TrustedDevice> devices = testing::await(TrustedDevice::get(context()));
        QCOMPARE(devices.size(), 3);
        QCOMPARE(devices.at(0).id, "222");
        // The value 255 must come back as the single byte ff, so hardware ids are compared as raw
        // bytes and not as text.
        QCOMPARE(devices.at(0).hwid, QByteArray("\x03\x04\xff", 3));
        QCOMPARE(devices.at(2).id, "111");

        // The faulty entry stands between two good ones. Reading goes in stored order and stops at
        // it, so 111 is kept, while 222 is never reached although it is complete and newer.
        standin::State::instance().write([this](standin::StateData &d) {
            QJsonObject broken = device({9}, m_window->nowMs, "999");
            broken.remove("name");
            d.identity.trustedDevices = QJsonArray{device({1}, m_window->nowMs - 5, "111"), broken,
                                                   device({2}, m_window->nowMs, "222")};
        });
        // Created just before the second reading, so the single line expected below is the report
        // of the faulty entry.
        DebugLogCapture log;
        devices = testing::await(TrustedDevice::get(context()));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.at(0).id, "111");
        QCOMPARE(log.lines().size(), 1);
    }

    // Two of three devices, deleted: the removal request holds their hardware ids in the
    // order they were selected.
    void deletingSomeSendsTheirIds()
    {
        seedDevices();
        testing::await(manageTrustedDeviceDialog(context()));
        auto *table = m_window->find<QTableWidget>("trustedDevices");
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);
        // Rows run newest first: row 0 is 222, row 1 is 333 and row 2 is 111. The row numbers used
        // below depend on this.
        QCOMPARE(table->item(0, 2)->text(), "222");
        QVERIFY(!m_window->find<QPushButton>("Delete")->isEnabled());
        // Looks the box up anew on each call, because a rebuild replaces the cell widgets and a
        // kept pointer would dangle.
        auto box = [table](int row) { return table->cellWidget(row, 0)->findChild<QCheckBox *>(); };
        // A click is taken on the next turn of the event loop, which rebuilds the table.
        auto check = [&](int row) {
            // The QPointer turns null when the old cell widget is destroyed, which is the sign
            // that the table has been rebuilt and the new box can be examined.
            const QPointer<QWidget> before = table->cellWidget(row, 0);
            box(row)->click();
            QTRY_VERIFY(before.isNull());
            QVERIFY(box(row)->isChecked());
        };
        check(2); // 111
        check(0); // 222
        QVERIFY(!qobject_cast<CheckBoxHeader *>(table->horizontalHeader())->isChecked());

        const qint64 seq = standinfixture::lastCallSeq();
        QVERIFY(m_window->click("Delete"));
        QCOMPARE(m_window->find<QLabel>("confirmText")->text(), "Confirm Delete?");
        QVERIFY(m_window->click("OK"));
        QTRY_COMPARE(table->rowCount(), 1);
        const QList<QJsonObject> removals = standinfixture::argsOf("mainRemoveTrustedDevices", seq);
        QCOMPARE(removals.size(), 1);
        // 111, with the id [1,2], was ticked before 222, with [3,4,255], though 222 stands higher
        // in the table. The order therefore comes from the selection and not from the rows.
        QCOMPARE(removals.at(0).value("json").toString(), "[[1,2],[3,4,255]]");
        QVERIFY(!standinfixture::opsSince(seq).contains("mainClearTrustedDevices"));
        QCOMPARE(table->item(0, 2)->text(), "333");
        QCOMPARE(storedDevices().size(), 1);
        // The deleted devices have left the selection too: 333 remains unticked, so there is
        // nothing to delete.
        QVERIFY(!m_window->find<QPushButton>("Delete")->isEnabled());
    }

    // The header's select-all box is drawn as the rows' boxes are, ticked or not: the same
    // size and the same colours (the program's check-box style, not the toolkit's own).
    void headerBoxDrawnAsTheRows()
    {
        seedDevices();
        testing::await(manageTrustedDeviceDialog(context()));
        auto *table = m_window->find<QTableWidget>("trustedDevices");
        auto *header = qobject_cast<CheckBoxHeader *>(table->horizontalHeader());
        QVERIFY(table && header);
        // Grabbing pictures makes sense only once the table is visible and the header's box has a
        // real size.
        QTRY_VERIFY(header->checkBoxRect().width() > 0 && table->isVisible());
        // The drawn box: its width against what lies around it, and within it the commonest
        // colour (its face or fill).
        auto drawnBox = [](const QImage &picture, const QRect &area) {
            // The colour of the area's top left corner is taken as the background, so that corner
            // must lie outside the box. This is why the header's rectangle is widened by 2 pixels
            // on each side below.
            const Ink ink = textInk(picture, area, picture.pixelColor(area.topLeft()));
            // Both edges are columns that belong to the box, hence the + 1: ink from column 2 to
            // column 17 is 16 pixels wide.
            const QRect box(ink.left, area.top(), ink.right - ink.left + 1, area.height());
            // Three pixels come off each side to keep the border out, and the colour is then taken
            // from a strip of five pixel rows around the middle.
            const QRect inside = box.adjusted(3, 0, -3, 0);
            const DrawnColours colours = drawnColours(
                picture, QRect(inside.left(), area.center().y() - 2, inside.width(), 5));
            return std::pair{box.width(), colours.ground};
        };
        // The clear state must come first, since the second pass ticks the rows and nothing
        // unticks them.
        for (const bool ticked : {false, true}) {
            if (ticked) {
                for (int row = 0; row < 3; ++row)
                    table->cellWidget(row, 0)->findChild<QCheckBox *>()->click();
                QTRY_VERIFY(header->isChecked());
                // (no focus mark around the box last clicked)
                table->setFocus();
                // Lets the pending repaint after the focus change happen before the pictures are
                // taken.
                QCoreApplication::processEvents();
            }
            // Fetched inside the loop because ticking rebuilds the table, which replaces the box
            // of the first pass.
            QCheckBox *rowBox = table->cellWidget(0, 0)->findChild<QCheckBox *>();
            const QImage rowPicture = rowBox->grab().toImage();
            const auto [rowWidth, rowInk] = drawnBox(rowPicture, rowPicture.rect());
            const QImage headerPicture = header->viewport()->grab().toImage();
            const auto [headerWidth, headerInk] =
                drawnBox(headerPicture, header->checkBoxRect().adjusted(-2, -2, 2, 2));
            const QString seen = QStringLiteral("%1: row %2 px %3, header %4 px %5")
                                     .arg(ticked ? "ticked" : "clear")
                                     .arg(rowWidth)
                                     .arg(rowInk.name())
                                     .arg(headerWidth)
                                     .arg(headerInk.name());
            // One pixel of difference in width is tolerated, and 12 steps in each colour channel:
            // red 100 against 112 passes, 100 against 113 does not. On failure the message gives
            // both measurements.
            QVERIFY2(std::abs(rowWidth - headerWidth) <= 1, qPrintable(seen));
            QVERIFY2(std::abs(rowInk.red() - headerInk.red()) <= 12 &&
                         std::abs(rowInk.green() - headerInk.green()) <= 12 &&
                         std::abs(rowInk.blue() - headerInk.blue()) <= 12,
                     qPrintable(seen));
        }
    }

    // Selecting every device sets the select-all box; deleting them clears all at once.
    void deletingAllClears()
    {
        seedDevices();
        testing::await(manageTrustedDeviceDialog(context()));
        auto *table = m_window->find<QTableWidget>("trustedDevices");
        auto *header = qobject_cast<CheckBoxHeader *>(table->horizontalHeader());
        // The select-all box is drawn in the first header section; a click there toggles it.
        auto clickSelectAll = [header] {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              header->checkBoxRect().center());
        };
        // The box must lie wholly within section 0, in the viewport's coordinates; otherwise the
        // simulated clicks on its centre could land on another column's header.
        QVERIFY(QRect(QPoint(header->sectionViewportPosition(0), 0),
                      QSize(header->sectionSize(0), header->height()))
                    .contains(header->checkBoxRect()));
        // The three clicks are made without returning to the event loop, so the rebuild they cause
        // comes after the last one and the row widgets stay valid throughout.
        for (int row = 0; row < 3; ++row)
            table->cellWidget(row, 0)->findChild<QCheckBox *>()->click();
        QTRY_VERIFY(header->isChecked());
        clickSelectAll();
        // Row 1 stands for all rows. The first header click clears the selection and the second
        // restores it, so all three devices are selected again when Delete is pressed.
        QTRY_VERIFY(!table->cellWidget(1, 0)->findChild<QCheckBox *>()->isChecked());
        QVERIFY(!header->isChecked());
        clickSelectAll();
        QTRY_VERIFY(table->cellWidget(1, 0)->findChild<QCheckBox *>()->isChecked());

        const qint64 seq = standinfixture::lastCallSeq();
        QVERIFY(m_window->click("Delete"));
        QVERIFY(m_window->click("OK"));
        QTRY_COMPARE(table->rowCount(), 0);
        // A full selection goes out as one clearing call without ids; the removal by ids is kept
        // for partial selections.
        QCOMPARE(standinfixture::callsOf("mainClearTrustedDevices", seq), 1);
        QCOMPARE(standinfixture::callsOf("mainRemoveTrustedDevices", seq), 0);
        QCOMPARE(storedDevices().size(), 0);
    }

    void selection()
    {
        TrustedDeviceSelection selection({TrustedDevice{"a", 0, "1", "", ""},
                                          TrustedDevice{"b", 0, "2", "", ""},
                                          TrustedDevice{"c", 0, "3", "", ""}});
        selection.setChecked("c", true);
        selection.setChecked("a", true);
        selection.setChecked("c", true);
        // Setting an already selected device again moves it to the end and does not duplicate it:
        // the selection goes from c to c, a and then to a, c.
        QCOMPARE(selection.selected(), QList<QByteArray>({"a", "c"}));
        selection.setAllChecked(true);
        // Selecting all yields the order of the device list, whatever the order of the selection
        // before.
        QCOMPARE(selection.selected(), QList<QByteArray>({"a", "b", "c"}));
        QVERIFY(selection.selectAll());
        selection.setChecked("b", false);
        // A single unselected device is enough to make selectAll false.
        QVERIFY(!selection.selectAll());
        selection.setAllChecked(false);
        QVERIFY(selection.selected().isEmpty());
    }

    // An API server without http:// or https:// is refused under its field and nothing is
    // stored; valid values are stored trimmed and the dialog closes.
    void serverSettingsRejectsNonHttpApiServer()
    {
        const qint64 seq = standinfixture::lastCallSeq();
        testing::await(showServerSettings(m_window->manager()));
        auto *api = m_window->find<QLineEdit>("apiServer");
        QVERIFY(api);
        m_window->find<QLineEdit>("idServer")->setText(" id.example.org ");
        api->setText("ftp://api.example.org");
        QVERIFY(m_window->click("OK"));
        // The retry gives the check of the values time to finish; the error label stays hidden
        // until there is something to report.
        QTRY_VERIFY(!m_window->find<QLabel>("apiServerError")->isHidden());
        QCOMPARE(m_window->find<QLabel>("apiServerError")->text(), "API Server: must start with http:// or https://");
        QVERIFY(m_window->shown());
        // The user's text stays as typed.
        QCOMPARE(m_window->find<QLineEdit>("idServer")->text(), " id.example.org ");
        // One bad field holds back the others as well: the ID server was valid, yet no option is
        // written.
        QCOMPARE(standinfixture::callsOf("mainSetOption", seq), 0);
        QCOMPARE(context().bind().mainGetOptionSync("api-server"), "");

        api->setText(" https://api.example.org/ ");
        m_window->find<QLineEdit>("key")->setText(" k3y ");
        QVERIFY(m_window->click("OK"));
        QTRY_VERIFY(!m_window->shown());
        QCOMPARE(context().bind().mainGetOptionSync("api-server"), "https://api.example.org");
        // The ID server field is stored under the option name custom-rendezvous-server, not under
        // its object name.
        QCOMPARE(context().bind().mainGetOptionSync("custom-rendezvous-server"), "id.example.org");
        QCOMPARE(context().bind().mainGetOptionSync("key"), "k3y");

        // Opening again shows the stored values.
        testing::await(showServerSettings(m_window->manager()));
        QCOMPARE(m_window->find<QLineEdit>("apiServer")->text(), "https://api.example.org");
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated meta-object code has to be
// included in this same unit, below the class.
QTEST_MAIN(TestTwoFactorDialogs)
#include "test_two_factor_dialogs.moc"
