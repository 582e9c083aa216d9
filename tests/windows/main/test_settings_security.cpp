// The Security, Network, Account and Printer sections of the settings page, the proxy dialog
// and the install page, against the stand-in core: what the rows show by the flags and
// options, and what reaches the stand-in.
#include "app/app.h"
#include "drawn_colours.h"
#include "drawn_text.h"
#include "generated_bridge.h"
#include "models/accounts/user_model.h"
#include "models/cm/server_model.h"
#include "models/session/model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/url_opener.h"
#include "platform/window_manager.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/install/install_page.h"
#include "windows/main/settings/setting_rows.h"
#include "windows/main/settings/settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

using namespace kv;
using namespace standinfixture;

namespace {

// Waits in a nested event loop until the bridge call has completed, so a section built on the next
// line already reads the new value. Other pending events can run during the wait.
void setOption(WindowContext &context, const QString &key, const QString &value)
{
    QCoro::waitFor(context.bind().mainSetOption(key, value));
}

// Searches all descendants of root, but not root itself, for an object with this name that is also
// a T. Null means "not there", and the tests use it to show that a row is absent. A widget still
// waiting for its deferred deletion is found too, so a row's disappearance after a rebuild is
// checked with QTRY_VERIFY.
template <typename T> T *named(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// A left click in the middle of a view, through the window (so blocking views take it).
void clickThrough(QWidget *root, QWidget *view)
{
    // The point is in root's coordinates and the event enters at the window, so Qt's own hit
    // testing picks the receiver. Sent straight to the view, the click would bypass whatever lies
    // on top. The root has to be a shown top-level widget, or windowHandle() is null.
    QTest::mouseClick(root->windowHandle(), Qt::LeftButton, {},
                      view->mapTo(root, view->rect().center()));
}

} // namespace

// Each test starts its own context, shows a root window for it and puts the section or page under
// test into the root's layout, which makes the root its owner. Overrides that a section reads
// while it is being built have to be set before it is constructed, or the section has to be
// rebuilt.
class TestSettingsSecurity : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests; if it fails, Qt Test runs none of them. The same directory is
    // where installChoices later looks for the request file.
    void initTestCase() { QVERIFY(useHome(m_home.path())); }
    // Runs after every test function and every data row, also after a failed one. Dialogs go
    // first, while both the context and the root still exist; then the context lets go of the root
    // before the root is destroyed. The root goes before the context because its sections were
    // built with a reference to the context.
    void cleanup()
    {
        standin::clearScenarioOverrides();
        // The pointer is still null when a test stops before startMainContext, as
        // longWordedTextsHaveRoom does if its first override is refused.
        if (m_context) {
            m_context->globalFfi().dialogManager().dismissAll();
            m_context->setRootWidget(nullptr);
        }
        m_root.reset();
        m_context.reset();
    }

    // Installed: locked, the content takes no click; approval refused keeps it locked,
    // given unlocks; a PIN must match. Not installed: open, without the two installed rows.
    void securityLock()
    {
        // Takes one section through the superuser path first and a second one through the PIN
        // path, then checks the page of a program that is not installed. The unlocked state
        // outlives a section because it sits in the shared SectionLocks.
        m_context = startMainContext();
        WindowContext &c = *m_context;
        // With an empty PIN the unlock button asks for superuser permission; once a PIN is set
        // further down, the same button opens the PIN field instead.
        c.bind().mainSetUnlockPin(QString());
        standin::overrideScenario(QStringLiteral("platform.installed"), true);
        show();
        auto locks = std::make_shared<SectionLocks>();
        auto *section = new SecuritySection(c, locks, m_root.get());
        m_root->layout()->addWidget(section);
        QTRY_VERIFY(section->isVisible());
        QVERIFY(section->locked());
        QVERIFY(named<QWidget>(section, QStringLiteral("unlockPinRow")));
        // The option starts at "Y", so a click that got through the lock would show as a changed
        // value.
        setOption(c, QStringLiteral("enable-clipboard"), QStringLiteral("Y"));
        auto *row = named<OptionCheckBox>(section, QStringLiteral("perm:enable-clipboard"));
        // The row has to be scrolled into view first. Otherwise the click could land beside it,
        // and the unchanged option would prove nothing about the lock.
        section->ensureWidgetVisible(row);
        clickThrough(m_root.get(), row->box());
        // The next check is that nothing happened, which gives no condition to wait for. Settling
        // first gives a wrongly sent change the chance to arrive.
        settleCore();
        QCOMPARE(c.bind().mainGetOptionSync(QStringLiteral("enable-clipboard")), u"Y");

        standin::overrideScenario(QStringLiteral("platform.superUserPermission"), false);
        // Marks the current end of the call log, so that callsOf counts just the calls made after
        // this point.
        const qint64 asked = lastCallSeq();
        named<QPushButton>(section, QStringLiteral("unlockButton"))->click();
        // Waits until the question has really been asked. Before that the section is locked
        // anyway, and the check below would pass without testing the refusal.
        QTRY_VERIFY(callsOf(QStringLiteral("mainCheckSuperUserPermission"), asked) > 0);
        settleCore();
        QVERIFY(section->locked());
        standin::overrideScenario(QStringLiteral("platform.superUserPermission"), true);
        named<QPushButton>(section, QStringLiteral("unlockButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!section->locked(), 10000);
        QTRY_VERIFY(!named<QPushButton>(section, QStringLiteral("unlockButton")));
        // A section made anew for the same page stays unlocked.
        auto *again = new SecuritySection(c, locks, m_root.get());
        QVERIFY(!again->locked());
        delete again;

        // With a PIN: a wrong one keeps the lock, the right one opens it.
        c.bind().mainSetUnlockPin(QStringLiteral("2468"));
        // A fresh SectionLocks starts locked, whatever happened to the one opened above. Using
        // another kind of section shows that the PIN path is not special to the Security section.
        auto *pinned = new NetworkSection(c, std::make_shared<SectionLocks>(), m_root.get());
        m_root->layout()->addWidget(pinned);
        QVERIFY(pinned->locked());
        // The wrong PIN has to come first, because an unlocked section has no unlock button left
        // for a second round. For "1111" the section stays locked, so !locked() is false and
        // equals opens; for "2468" both are true.
        for (const auto &[pin, opens] : {std::pair{"1111", false}, std::pair{"2468", true}}) {
            named<QPushButton>(pinned, QStringLiteral("unlockButton"))->click();
            QWidget *field = nullptr;
            // The assignment inside the macro is repeated on each poll, so field holds the widget
            // as soon as the dialog has built it.
            QTRY_VERIFY((field = named<QWidget>(m_root.get(), QStringLiteral("pinField"))));
            auto *edit = field->findChild<QLineEdit *>();
            edit->setText(QLatin1String(pin));
            QTest::keyClick(edit, Qt::Key_Return);
            // For the wrong PIN the comparison below is true from the start, so the answer has to
            // be in before it is made.
            settleCore();
            QTRY_COMPARE(!pinned->locked(), opens);
            // Closes whatever dialog is left and waits until its field is gone. Otherwise the
            // second round could find the old pinField and type into a dialog that is closing.
            c.globalFfi().dialogManager().dismissAll();
            QTRY_VERIFY(!named<QWidget>(m_root.get(), QStringLiteral("pinField")));
        }
        // The PIN was set through the bridge and not as a scenario override, so clearing the
        // overrides in cleanup does not cover it.
        c.bind().mainSetUnlockPin(QString());

        standin::overrideScenario(QStringLiteral("platform.installed"), false);
        // Built after the override and with its own SectionLocks, so the open state comes from the
        // flag and not from the unlocking above.
        auto *open = new SecuritySection(c, std::make_shared<SectionLocks>(), m_root.get());
        QVERIFY(!open->locked());
        QVERIFY(!named<QWidget>(open, QStringLiteral("unlockPinRow")));
        QVERIFY(!named<QWidget>(open, QStringLiteral("connWindowRow")));
        delete open;
    }

    // One row for each access mode. A forced mode gives every permission row the same look, 0 for
    // unchecked and 1 for checked; -1 stands for no forcing, so each row has its own expected
    // value.
    void accessModeForcesRows_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("shown"); // -1: the stored value
        QTest::newRow("view") << "view" << 0;
        QTest::newRow("full") << "full" << 1;
        QTest::newRow("custom") << "" << -1;
    }
    void accessModeForcesRows()
    {
        QFETCH(QString, mode);
        QFETCH(int, shown);
        m_context = startMainContext();
        WindowContext &c = *m_context;
        // The two stored values differ on purpose, so each forced mode contradicts one of them:
        // "view" has to show audio unchecked although "Y" is stored, and "full" has to show the
        // keyboard checked although "N" is stored.
        setOption(c, QStringLiteral("enable-keyboard"), QStringLiteral("N"));
        setOption(c, QStringLiteral("enable-audio"), QStringLiteral("Y"));
        setOption(c, QStringLiteral("access-mode"), mode);
        show();
        auto *section = new SecuritySection(c, std::make_shared<SectionLocks>(), m_root.get());
        m_root->layout()->addWidget(section);
        const auto rows = section->findChildren<OptionCheckBox *>(
            QRegularExpression(QStringLiteral("^perm:")));
        // The fixed count also keeps the loop below from passing on an empty list, for instance
        // after a change of the name prefix.
        QCOMPARE(rows.size(), 10);
        for (OptionCheckBox *row : rows) {
            // Cuts off the five characters of "perm:", so "perm:enable-audio" gives the option key
            // "enable-audio".
            const QString key = row->objectName().mid(5);
            const bool stored = mainGetBoolOptionSync(c, key);
            QCOMPARE(row->box()->isChecked(), shown < 0 ? stored : bool(shown));
            // A forced row shows a value that is not the stored one, so it must not take input.
            // Only the custom mode leaves the rows editable.
            QCOMPARE(row->takesInput(), shown < 0);
        }
        // The stored options kept their values.
        QCOMPARE(c.bind().mainGetOptionSync(QStringLiteral("enable-keyboard")), u"N");
        QCOMPARE(c.bind().mainGetOptionSync(QStringLiteral("enable-audio")), u"Y");
        // Goes back to the custom mode, as the value was stored through the bridge and is not a
        // scenario override.
        setOption(c, QStringLiteral("access-mode"), QString());
    }

    // Approve mode "click" leaves the combo and the numeric row; the permanent password
    // without one asks for it, and Cancel keeps the method.
    void passwordCard()
    {
        m_context = startMainContext();
        WindowContext &c = *m_context;
        ServerModel &model = c.globalFfi().serverModel();
        // The method and the approve mode are both stored before updatePasswordModel runs, and the
        // section is built after that. The temporary method is also the value that has to survive
        // the cancelled dialog at the end.
        QCoro::waitFor(model.setVerificationMethod(QStringLiteral("use-temporary-password")));
        QCoro::waitFor(model.setApproveMode(QStringLiteral("click")));
        QCoro::waitFor(model.updatePasswordModel());
        show();
        auto *section = new SecuritySection(c, std::make_shared<SectionLocks>(), m_root.get());
        m_root->layout()->addWidget(section);
        QTRY_VERIFY(named<QWidget>(section, QStringLiteral("card:password")));
        auto *card = named<QWidget>(section, QStringLiteral("card:password"));
        QVERIFY(named<QWidget>(card, QStringLiteral("approveModeCombo")));
        QVERIFY(named<QWidget>(card, QStringLiteral("numericRow")));
        QVERIFY(card->findChildren<Radio *>().isEmpty());
        QVERIFY(!named<QWidget>(card, QStringLiteral("setPermanentPassword")));

        QCoro::waitFor(model.setApproveMode(QStringLiteral("password")));
        QCoro::waitFor(model.updatePasswordModel());
        // Searched from the section and not from the earlier card pointer, since the change of
        // mode may have replaced that card and its rows.
        QTRY_VERIFY(named<Radio>(section, QStringLiteral("method:use-permanent-password")));
        auto *set = named<SubButton>(section, QStringLiteral("setPermanentPassword"));
        // While the temporary password is the chosen method, the button for setting a permanent
        // one is shown but disabled.
        QVERIFY(!set->button()->isEnabled());
        // The stored password has to be empty here, because choosing the permanent method opens
        // the password dialog only when there is none yet.
        QCoro::waitFor(c.bind().mainSetPermanentPassword(QString()));
        named<Radio>(section, QStringLiteral("method:use-permanent-password"))->button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(named<QWidget>(m_root.get(), QStringLiteral("passwordField")),
                                 10000);
        QPushButton *cancel = nullptr;
        // The button is found by its text among all buttons under the root. The visibility test
        // leaves out hidden ones, and if several match the last one is taken.
        for (QPushButton *b : m_root->findChildren<QPushButton *>())
            if (b->text() == u"Cancel" && b->isVisible())
                cancel = b;
        QVERIFY(cancel);
        cancel->click();
        settleCore();
        // Updates the model once more before the comparison, so that it sees a method stored in
        // spite of the cancel and not just the model's earlier value.
        QCoro::waitFor(model.updatePasswordModel());
        QCOMPARE(model.verificationMethod(), u"use-temporary-password");
    }

    // In German, the approve-mode drop-down takes the room of its longest choice, drawn
    // whole, and a check box row that wraps onto two lines in its card (but would fit one
    // line of the wider section) lies within the card.
    void longWordedTextsHaveRoom()
    {
        // The long German texts are in place before the context and the section exist, so the
        // widgets are measured with them from the start.
        QVERIFY(standin::overrideScenario(
            QStringLiteral("translations.*"),
            QJsonObject{
                {QStringLiteral("Accept sessions via both"),
                 QStringLiteral("Sitzungen sowohl per Passwort als auch per Klick akzeptieren")},
                {QStringLiteral("Accept sessions via password"),
                 QStringLiteral("Sitzungen per Passwort akzeptieren")},
                {QStringLiteral("auto_disconnect_option_tip"),
                 QStringLiteral("Eingehende Sitzungen automatisch schließen, wenn der Benutzer "
                                "inaktiv ist")}}));
        m_context = startMainContext();
        WindowContext &c = *m_context;
        QVERIFY(standin::overrideScenario(QStringLiteral("flags.customClient"), true));
        ServerModel &model = c.globalFfi().serverModel();
        QCoro::waitFor(model.setApproveMode(QStringLiteral("password-click")));
        QCoro::waitFor(model.updatePasswordModel());
        show();
        auto *section = new SecuritySection(c, std::make_shared<SectionLocks>(), m_root.get());
        m_root->layout()->addWidget(section);
        QComboBox *combo = nullptr;
        QTRY_VERIFY((combo = named<QComboBox>(section, QStringLiteral("approveModeCombo"))));
        // A combo box that is not laid out yet could have a width without meaning, so the picture
        // is taken only after it is visible and has one.
        QTRY_VERIFY(combo->isVisible() && combo->width() > 0);
        QCOMPARE(combo->currentText(),
                 QStringLiteral("Sitzungen sowohl per Passwort als auch per Klick akzeptieren"));
        // The text's room: 15 px from the left to the arrow's margin.
        const QImage picture = combo->grab().toImage();
        // Leaves out 15 px on the left and 39 px on the right, where the arrow stands. A combo 500
        // px wide leaves 446 px for the text, starting at x = 15.
        const QRect text(15, 0, combo->width() - 15 - 39, combo->height());
        // The pixel in the middle, 3 px below the top edge, lies above the letters and gives the
        // background colour from which the ink is told apart.
        const Ink ink = textInk(picture, text, picture.pixelColor(combo->width() / 2, 3));
        // Makes sure that text was drawn at all; an empty picture would have no ellipsis either.
        QVERIFY(ink.right > 0);
        QVERIFY2(!ink.ellipsis, qPrintable(QString::number(combo->width())));

        auto *row = named<QWidget>(section, QStringLiteral("row:allow-auto-disconnect"));
        QVERIFY(row);
        // Climbs the parents from the row to the card that holds it. The loop ends with null if no
        // ancestor has that name, which the check after it reports.
        QWidget *card = row->parentWidget();
        while (card && card->objectName() != u"card:security")
            card = card->parentWidget();
        QVERIFY(card);
        // Delivers the layout requests still in the queue now, so the sizes read below are those
        // after the wrapped label got its height.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto *label = row->findChild<QLabel *>();
        // The label's rectangle is moved into the card's coordinates, as contains() compares plain
        // numbers and knows nothing of the two widgets.
        const QRect drawn(label->mapTo(card, QPoint(0, 0)), label->size());
        // Two lines at least, all of them within the card's face.
        QVERIFY2(label->height() >= 2 * label->fontMetrics().height(),
                 qPrintable(QString::number(label->height())));
        QVERIFY2(card->rect().contains(drawn), qPrintable(QStringLiteral("label bottom %1, card %2")
                                                              .arg(drawn.bottom())
                                                              .arg(card->height())));
        // A label squeezed below the height of its text would still lie within the card. This
        // compares its height with what the wrapped text needs at the present width.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
    }

    // "," is no whitelist; the port row filters its text and enables Apply on an edit.
    void securityRows()
    {
        m_context = startMainContext();
        WindowContext &c = *m_context;
        setOption(c, QStringLiteral("whitelist"), QStringLiteral(","));
        // The port row exists only while direct access is on, which the end of this test checks by
        // switching it off.
        setOption(c, QStringLiteral("direct-server"), QStringLiteral("Y"));
        setOption(c, QStringLiteral("direct-access-port"), QStringLiteral("21118"));
        show();
        auto *section = new SecuritySection(c, std::make_shared<SectionLocks>(), m_root.get());
        m_root->layout()->addWidget(section);
        auto *whitelist = named<QWidget>(section, QStringLiteral("whitelistRow"));
        QVERIFY(!whitelist->findChild<QCheckBox *>()->isChecked());
        QVERIFY(!named<QLabel>(section, QStringLiteral("whitelistWarning")));

        auto *field = named<QLineEdit>(section, QStringLiteral("field:direct-access-port"));
        auto *apply = named<QPushButton>(section, QStringLiteral("apply:direct-access-port"));
        QCOMPARE(field->text(), u"21118");
        QVERIFY(!apply->isEnabled());
        field->clear();
        // The keys arrive one by one, so the filter also has to accept each text on the way: 6,
        // 65, 655 and 6553.
        QTest::keyClicks(field, QStringLiteral("65535"));
        QCOMPARE(field->text(), u"65535");
        QVERIFY(apply->isEnabled());
        // The sixth digit makes 655355, above the highest port 65535. The filter then empties the
        // whole field; it does not merely refuse the last key.
        QTest::keyClicks(field, QStringLiteral("5"));
        QCOMPARE(field->text(), QString());
        // A lone "0" has to be accepted for the moment. Had it been wiped at once, the "7" would
        // stand alone and the field would read "7"; the empty field shows that "0" stayed and "07"
        // was wiped.
        QTest::keyClicks(field, QStringLiteral("0"));
        QTest::keyClicks(field, QStringLiteral("7"));
        QCOMPARE(field->text(), QString()); // "07" has a leading zero
        QTest::keyClicks(field, QStringLiteral("8080"));
        // The button goes off within the click itself, while the value reaches the core later; so
        // the first is checked at once and the second is waited for.
        apply->click();
        QVERIFY(!apply->isEnabled());
        QTRY_COMPARE(c.bind().mainGetOptionSync(QStringLiteral("direct-access-port")), u"8080");
        // Of the three texts only the empty one may be accepted, since a user has to be able to
        // clear the field; the sign in "-1" and the leading zero in "00" are refused.
        for (const QString &value : {QString(), QStringLiteral("-1"), QStringLiteral("00")})
            QVERIFY2(value.isEmpty() == portTextAccepted(value), qPrintable(value));

        // Without two-factor sign-in neither the bot nor the trusted devices show; Change ID
        // needs a running service.
        QVERIFY(!c.bind().mainHasValid2FaSync());
        QVERIFY(named<QWidget>(section, QStringLiteral("tfaRow")));
        QVERIFY(!named<QWidget>(section, QStringLiteral("botRow")));
        QVERIFY(!named<QWidget>(section, QStringLiteral("trustedRow")));
        QCOMPARE(named<QPushButton>(section, QStringLiteral("changeIdButton"))->isEnabled(),
                 c.globalFfi().serverModel().statusNum() > 0);

        setOption(c, QStringLiteral("direct-server"), QStringLiteral("N"));
        // The option was changed through the bridge and not by the section's own controls, so the
        // section has to be told to build its rows again.
        section->rebuild();
        QTRY_VERIFY(!named<QLineEdit>(section, QStringLiteral("field:direct-access-port")));
    }

    // The expected lists run from top to bottom. A divider stands only between two tiles, never at
    // the ends, so hiding the server tile also takes away the divider that followed it.
    void networkTiles_data()
    {
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("tiles"); // "|" marks a divider
        QTest::newRow("all") << QStringList{}
                             << QStringList{"server", "|", "proxy", "|", "websocket"};
        QTest::newRow("no server") << QStringList{"hide-server-settings"}
                                   << QStringList{"proxy", "|", "websocket"};
        QTest::newRow("proxy only")
            << QStringList{"hide-server-settings", "hide-websocket-settings"}
            << QStringList{"proxy"};
        QTest::newRow("none") << QStringList{"hide-server-settings", "hide-proxy-settings",
                                             "hide-websocket-settings"}
                              << QStringList{};
    }
    void networkTiles()
    {
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, tiles);
        // Each key becomes a built-in option with the value "Y" before the context starts, for
        // example buildinOptions.hide-server-settings.
        for (const QString &key : hidden)
            standin::overrideScenario(QStringLiteral("buildinOptions.") + key,
                                      QStringLiteral("Y"));
        m_context = startMainContext();
        show();
        auto *section =
            new NetworkSection(*m_context, std::make_shared<SectionLocks>(), m_root.get());
        m_root->layout()->addWidget(section);
        auto *card = named<QWidget>(section, QStringLiteral("card:network"));
        // With every tile hidden the card is left out altogether, so no empty frame remains. The
        // return below then ends the "none" row as a pass.
        QCOMPARE(bool(card), !tiles.isEmpty());
        if (!card)
            return;
        QList<QWidget *> shown;
        for (QWidget *w : card->findChildren<QWidget *>())
            if (w->objectName().startsWith(u"tile:") || w->objectName() == u"tileDivider")
                shown << w;
        // findChildren returns the widgets in the order of the object tree, which need not be the
        // order on the screen. Sorting by the y position within the card compares what the user
        // sees.
        std::sort(shown.begin(), shown.end(),
                  [card](QWidget *a, QWidget *b) { return a->mapTo(card, QPoint()).y() < b->mapTo(card, QPoint()).y(); });
        // Turns the widgets into the notation of the data table: a divider becomes "|", and
        // "tile:proxy" loses its five-character prefix and becomes "proxy".
        QStringList names;
        for (QWidget *w : shown)
            names << (w->objectName() == u"tileDivider" ? QStringLiteral("|")
                                                        : w->objectName().mid(5));
        QCOMPARE(names, tiles);
        // The divider widget may take more height than its line; the line itself is the QFrame
        // inside it.
        for (QWidget *w : shown)
            if (w->objectName() == u"tileDivider")
                QCOMPARE(w->findChild<QFrame *>()->height(), 1);
    }

    // The WebSocket help mark's tip shows once the pointer rested on it for a second.
    void websocketTipWaitsASecond()
    {
        m_context = startMainContext();
        show();
        auto *section =
            new NetworkSection(*m_context, std::make_shared<SectionLocks>(), m_root.get());
        m_root->layout()->addWidget(section);
        auto *tile = named<QWidget>(section, QStringLiteral("tile:websocket"));
        QVERIFY(tile);
        auto *mark = named<QWidget>(tile, QStringLiteral("helpMark"));
        QVERIFY(mark);
        QTRY_VERIFY(mark->isVisible());
        QElapsedTimer rested;
        // The pointer first goes to the corner, so the next move is a real entry into the mark,
        // wherever the pointer was before.
        QTest::mouseMove(m_root->windowHandle(), QPoint(2, 2));
        QTest::mouseMove(m_root->windowHandle(), mark->mapTo(m_root.get(), mark->rect().center()));
        // The clock starts after the move, so it can show slightly less than the real rest. One
        // second less 5 % is 950 ms, and the bound of 940 leaves another 10 ms for this.
        rested.start();
        QVERIFY(!QToolTip::isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
        // The timer may run up to 5 % early.
        QVERIFY2(rested.elapsed() >= 940, qPrintable(QString::number(rested.elapsed())));
        QCOMPARE(QToolTip::text(), mark->toolTip());
        // Without this the comparison above would also hold for two empty texts.
        QVERIFY(!QToolTip::text().isEmpty());
        QTest::mouseMove(m_root->windowHandle(), QPoint(2, 2));
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // The address is tested without its scheme and stored with it; a bad one shows the
    // core's error and stores nothing; with "proxy-url" fixed Enter stores nothing.
    void proxyDialog()
    {
        m_context = startMainContext();
        WindowContext &c = *m_context;
        // Empties the stored proxy, so that the values read back later can only come from this
        // dialog.
        QCoro::waitFor(c.bind().mainSetSocks(QString(), QString(), QString()));
        show();
        auto open = [&] {
            changeSocks5Proxy(c);
            QWidget *dialog = nullptr;
            // QTRY_VERIFY leaves the enclosing function with a plain return on failure, which does
            // not fit a lambda that returns a pointer. The inner lambda returns nothing and so can
            // hold the macro; after a timeout the outer one returns null.
            [&] { QTRY_VERIFY((dialog = named<QWidget>(m_root.get(), QStringLiteral("proxyDialog")))); }();
            return dialog;
        };
        QWidget *dialog = open();
        QVERIFY(dialog);
        auto *server = named<QLineEdit>(dialog, QStringLiteral("proxyServer"));
        auto *password = named<QLineEdit>(dialog, QStringLiteral("proxyPassword"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // 500 wide, every field whole within its padding, the help mark clear of the field.
        QTRY_COMPARE(dialog->width(), 500);
        for (QLineEdit *field : dialog->findChildren<QLineEdit *>()) {
            const QRect at(field->mapTo(dialog, QPoint()), field->size());
            // With a dialog 500 px wide, the last pixel column of a field may be at most 479.
            // QRect::right() is left + width - 1, so it names that last column and not the one
            // after it.
            QVERIFY2(at.right() < dialog->width() - 20, qPrintable(field->objectName()));
            QVERIFY(at.width() >= 280); // the labels keep only their width
        }
        auto *mark = named<QWidget>(dialog, QStringLiteral("proxyHelp"));
        QVERIFY(mark->mapTo(dialog, QPoint(mark->width(), 0)).x() <=
                server->mapTo(dialog, QPoint()).x());
        // The port 99999 lies above 65535, so the address cannot be valid although its scheme is.
        server->setText(QStringLiteral("socks5://h:99999"));
        const qint64 seq = lastCallSeq();
        named<QPushButton>(dialog, QStringLiteral("OK"))->click();
        QLabel *error = nullptr;
        QTRY_VERIFY((error = dialog->findChild<QLabel *>(QStringLiteral("error"))) &&
                    error->isVisible() && !error->text().isEmpty());
        QCOMPARE(callsOf(QStringLiteral("mainSetSocks"), seq), 0);

        server->setText(QStringLiteral(" socks5://h:1080 "));
        named<QLineEdit>(dialog, QStringLiteral("proxyUsername"))->setText(QStringLiteral("u"));
        password->setText(QStringLiteral("secret"));
        const qint64 okSeq = lastCallSeq();
        // Enter in the address field has to do the same as the OK button used above.
        QTest::keyClick(server, Qt::Key_Return);
        QTRY_VERIFY(!named<QWidget>(m_root.get(), QStringLiteral("proxyDialog")));
        const QList<QJsonObject> tested = argsOf(QStringLiteral("mainTestIfValidServer"), okSeq);
        QCOMPARE(tested.size(), 1);
        QCOMPARE(tested[0].value(QStringLiteral("server")).toString(), u"h:1080");
        const QStringList stored = QCoro::waitFor(c.bind().mainGetSocks());
        QCOMPARE(stored, (QStringList{"socks5://h:1080", "u", "secret"}));
        // The password never reaches the call log in the clear.
        const QJsonObject logged = argsOf(QStringLiteral("mainSetSocks"), okSeq).value(0);
        QCOMPARE(logged.value(QStringLiteral("proxy")).toString(), u"socks5://h:1080");
        // value(0) gives an empty object when no call was logged, and that would not contain the
        // password either. The comparison of the proxy above shows that a real call was found.
        QVERIFY(!QJsonDocument(logged).toJson().contains("secret"));

        standin::overrideScenario(QStringLiteral("fixedOptions.proxy-url"),
                                  QStringLiteral("http://fixed:1"));
        dialog = open();
        server = named<QLineEdit>(dialog, QStringLiteral("proxyServer"));
        QVERIFY(!server->isEnabled());
        QVERIFY(!named<QPushButton>(dialog, QStringLiteral("OK")));
        const qint64 fixedSeq = lastCallSeq();
        // The key goes to the dialog itself, since the disabled field takes none. The missing OK
        // button alone would not show that the Enter path is closed too.
        QTest::keyClick(dialog, Qt::Key_Return);
        settleCore();
        QCOMPARE(callsOf(QStringLiteral("mainSetSocks"), fixedSeq), 0);
    }

    // Login or Logout follows the user model.
    void accountFollowsUser()
    {
        m_context = startMainContext();
        WindowContext &c = *m_context;
        show();
        UserModel &user = c.globalFfi().userModel();
        user.userName = QString();
        auto *section = new AccountSection(c, m_root.get());
        m_root->layout()->addWidget(section);
        // Looks the button up anew at each use, because the section may replace it when the user
        // changes.
        auto button = [&] { return named<QPushButton>(section, QStringLiteral("accountButton")); };
        QCOMPARE(button()->text(), u"Login");
        QVERIFY(!named<QLabel>(section, QStringLiteral("userNameLine")));
        user.userName = QStringLiteral("ada");
        QTRY_COMPARE(button()->text(), u"Logout");
        QTRY_VERIFY(named<QLabel>(section, QStringLiteral("userNameLine")));
        // Only the end of the line is compared, so the wording of the label before the colon stays
        // free.
        QVERIFY(named<QLabel>(section, QStringLiteral("userNameLine"))->text().endsWith(u": ada"));
        user.userName = QString();
        QTRY_COMPARE(button()->text(), u"Login");
    }

    // A failed printer install shows the message in red; success gives the ready text.
    void printerInstall()
    {
        standin::overrideScenario(QStringLiteral("platform.printerDriverSupported"), true);
        standin::overrideScenario(QStringLiteral("platform.installed"), true);
        standin::overrideScenario(QStringLiteral("platform.printerInstallSuccess"), false);
        standin::overrideScenario(QStringLiteral("platform.printerInstallMsg"),
                                  QStringLiteral("Driver refused"));
        // The short delay lets the install finish after the click has returned, as a real one
        // would, so the result has to reach the section later.
        standin::overrideScenario(QStringLiteral("platform.printerInstallDelayMs"), 50);
        m_context = startMainContext();
        WindowContext &c = *m_context;
        show();
        auto *section = new PrinterSection(c, m_root.get());
        m_root->layout()->addWidget(section);
        auto *tip = named<QLabel>(section, QStringLiteral("printerTip"));
        // Taken before the first attempt, as the error colour is recognised by its difference from
        // this one.
        const QColor normal = tip->palette().color(QPalette::WindowText);
        named<QPushButton>(section, QStringLiteral("installPrinter"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(tip->text(), u"Driver refused", 10000);
        const QColor red = tip->palette().color(QPalette::WindowText);
        // Only asks that the colour has changed and that red outweighs green and blue, so the
        // exact shade can follow the theme.
        QVERIFY(red != normal && red.red() > red.green() && red.red() > red.blue());

        // Two things change together: the answer of the installer and the installed state that the
        // section can read afterwards.
        standin::overrideScenario(QStringLiteral("platform.printerInstallSuccess"), true);
        standin::overrideScenario(QStringLiteral("platform.printerInstalled"), true);
        named<QPushButton>(section, QStringLiteral("installPrinter"))->click();
        // The first half of the condition guards the second, since the label is absent until the
        // section shows the installed state.
        QTRY_VERIFY_WITH_TIMEOUT(
            named<QLabel>(section, QStringLiteral("outgoingContent")) &&
                named<QLabel>(section, QStringLiteral("outgoingContent"))->text().contains(u"ready"),
            10000);
        // Dismissing incoming jobs disables the auto-print row.
        QCoro::waitFor(c.bind().mainSetLocalOption(QStringLiteral("printer-incomming-job-action"),
                                                   QStringLiteral("dismiss")));
        // The option was written past the section, so the rows have to be built again to read it.
        section->rebuild();
        QTRY_VERIFY(!named<OptionCheckBox>(section, QStringLiteral("autoPrintRow"))->takesInput());
    }

    // In the expected text each chosen item adds a blank and its word, so nothing chosen gives an
    // empty text. An absent key counts as chosen: in "mixed" the start menu is "0" and drops out,
    // the desktop is absent and stays, and the printer is "1". JSON that is not an object sets no
    // key, so everything stays chosen.
    void installChoices_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("sent");
        QTest::newRow("mixed") << R"({"STARTMENUSHORTCUTS":"0","PRINTER":"1"})"
                               << " desktopicon printer";
        QTest::newRow("all") << "{}"
                             << " startmenu desktopicon printer";
        QTest::newRow("none") << R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"0","PRINTER":"0"})"
                              << "";
        QTest::newRow("not an object") << "[1]"
                                       << " startmenu desktopicon printer";
    }
    // The choices sent, every control off while installing, the request file written.
    void installChoices()
    {
        QFETCH(QString, options);
        QFETCH(QString, sent);
        standin::overrideScenario(QStringLiteral("install.options"), options);
        standin::overrideScenario(QStringLiteral("install.path"), QStringLiteral("/opt/K"));
        m_context = startMainContext();
        show();
        auto *page = new InstallPage(*m_context, m_root.get());
        m_root->layout()->addWidget(page);
        QCOMPARE(page->choices().optionsText(), sent);
        // The data rows share one home directory. A file left by the row before would end the wait
        // below at once and be read as this row's request.
        QFile::remove(m_home.filePath(QStringLiteral("install-request.json")));
        named<QPushButton>(page, QStringLiteral("installAccept"))->click();
        // Checked without waiting: the page has to be busy when the click returns, so that a
        // second click cannot start another install.
        QVERIFY(!page->idle());
        for (const char *name : {"installAccept", "installCancel", "changePath", "runWithoutInstall",
                                 "option:printer"})
            QVERIFY2(!named<QWidget>(page, QLatin1String(name))->isEnabled(), name);
        // isVisibleTo leaves aside whether the page's own ancestors are shown; it asks whether the
        // bar itself was hidden within the page.
        QVERIFY(named<QProgressBar>(page, QStringLiteral("installProgress"))->isVisibleTo(page));
        // The request file is complete once it reads as an object.
        const auto readRequest = [&] {
            QFile request(m_home.filePath(QStringLiteral("install-request.json")));
            if (!request.open(QIODevice::ReadOnly))
                return QJsonObject();
            return QJsonDocument::fromJson(request.readAll()).object();
        };
        // A missing file cannot be opened, and one half written does not parse; both give an empty
        // object, so the wait goes on until the whole request is there.
        QTRY_VERIFY_WITH_TIMEOUT(!readRequest().isEmpty(), 10000);
        const QJsonObject recorded = readRequest();
        QCOMPARE(recorded.value(QStringLiteral("options")).toString(), sent);
        QCOMPARE(recorded.value(QStringLiteral("path")).toString(), u"/opt/K");
        // A request that was taken does not give the form back. Only a failure does, as the next
        // test shows.
        QVERIFY(!page->idle());
    }

    // A failed install shows its error and gives the form back; the picker sets the path;
    // a true answer hides "Run without install".
    void installFailureAndPath()
    {
        standin::overrideScenario(QStringLiteral("failures.installInstallMe"),
                                  QStringLiteral("error"));
        standin::overrideScenario(QStringLiteral("install.path"), QStringLiteral("/opt/K"));
        standin::overrideScenario(QStringLiteral("install.showRunWithoutInstall"), true);
        m_context = startMainContext();
        auto picker = std::make_shared<RecordingFolderPicker>();
        picker->answer = QStringLiteral("/Applications");
        // Put into the context before the page exists, so the click on the path button reaches
        // this picker and opens no system dialog.
        setFolderPicker(*m_context, picker);
        show();
        auto *page = new InstallPage(*m_context, m_root.get());
        m_root->layout()->addWidget(page);
        QVERIFY(!named<QWidget>(page, QStringLiteral("runWithoutInstall")));
        named<QPushButton>(page, QStringLiteral("changePath"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(page->path().endsWith(u"Kalvenor"), 10000);
        // The picker was asked once, and it was given the current install path to start from.
        QCOMPARE(picker->requests, QStringList{"/opt/K"});
        // The program's name is added to the chosen folder, so the picked "/Applications" is the
        // parent of the install path and not the path itself.
        QCOMPARE(page->path(), QStringLiteral("/Applications/") +
                                   QCoro::waitFor(m_context->bind().mainGetAppName()));
        named<QPushButton>(page, QStringLiteral("installAccept"))->click();
        // The page has to be seen busy first; otherwise the wait for idle() would be met before
        // the install had begun.
        QVERIFY(!page->idle());
        QTRY_VERIFY_WITH_TIMEOUT(page->idle(), 10000);
        QVERIFY(named<QPushButton>(page, QStringLiteral("installAccept"))->isEnabled());
        QVERIFY(named<QLabel>(page, QStringLiteral("installError"))->isVisible());
        QVERIFY(!named<QProgressBar>(page, QStringLiteral("installProgress"))->isVisibleTo(page));
    }

    void installPageLook_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The program's own icons on the form (in the colour of each button's text, the
    // information mark in the theme's link colour), and 8 px between the row's buttons.
    void installPageLook()
    {
        QFETCH(bool, dark);
        m_context = startMainContext();
        show();
        auto *page = new InstallPage(*m_context, m_root.get());
        m_root->layout()->addWidget(page);
        // The theme is switched while the page is already on the screen, so the icons also have to
        // follow a change and not just the colours they were built with.
        m_context->theme().applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        const ThemeData &theme = dark ? ThemeData::dark() : ThemeData::light();
        auto *cancel = named<QPushButton>(page, QStringLiteral("installCancel"));
        auto *accept = named<QPushButton>(page, QStringLiteral("installAccept"));
        auto *run = named<QPushButton>(page, QStringLiteral("runWithoutInstall"));
        // Waits for the layout to place the buttons side by side. Before that their positions say
        // nothing about the gaps.
        QTRY_VERIFY(run->isVisible() && run->geometry().left() > accept->geometry().right());
        // QRect::right() is the last column inside the button, hence the extra 1. With a button
        // ending in column 99 and the next starting at 108, the gap is 108 - 99 - 1 = 8.
        QCOMPARE(accept->geometry().left() - cancel->geometry().right() - 1, 8);
        QCOMPARE(run->geometry().left() - accept->geometry().right() - 1, 8);
        // In this format every pixel reads as fully opaque, so it can be compared directly with
        // QColor::rgb(), whose alpha is full as well.
        const QImage picture = m_root->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The pixels of a view's left part (where a button's icon stands) farthest from its
        // background.
        const auto inkAt = [&](QWidget *view, int width) {
            const QRect area(view->mapTo(m_root.get(), QPoint(0, 0)), QSize(width, view->height()));
            return drawnColours(picture, area).ink;
        };
        for (const char *name :
             {"changePath", "installCancel", "installAccept", "runWithoutInstall"}) {
            auto *button = named<QPushButton>(page, QLatin1String(name));
            // The icon stands before the text, in the text's colour.
            const int beforeText =
                (button->width() - button->fontMetrics().horizontalAdvance(button->text())) / 2 - 2;
            // The text colour may be partly transparent, so it is blended over the button's face
            // before it is compared. The face is sampled 2 px in from the corner, clear of icon
            // and text.
            const QColor text = blendOver(button->palette().color(QPalette::ButtonText),
                                          picture.pixel(button->mapTo(m_root.get(), QPoint(2, 2))));
            // The strip ends 2 px before the place where the text would begin if it were centred
            // alone. With an icon the text starts further right, so no letter falls into the
            // strip. A button 140 px wide with 80 px of text gives 28 px.
            const QColor ink = inkAt(button, beforeText);
            QVERIFY2(
                contrastRatio(ink, text) < 1.5,
                qPrintable(QStringLiteral("%1: %2, text %3").arg(name, ink.name(), text.name())));
        }
        // The information mark: a disc in the link colour.
        auto *mark = named<QLabel>(page, QStringLiteral("agreementIcon"));
        const QPoint corner = mark->mapTo(m_root.get(), QPoint(0, 0));
        int inLinkColour = 0;
        // Counts only exact matches, so the smoothed pixels at the edge of the disc do not count.
        // A full disc covers about 78 % of its square, and the bound of one third leaves room for
        // that edge and for the sign inside.
        for (int y = 0; y < mark->height(); ++y)
            for (int x = 0; x < mark->width(); ++x)
                inLinkColour += picture.pixel(corner + QPoint(x, y)) == theme.link.rgb();
        QVERIFY2(inLinkColour > mark->width() * mark->height() / 3,
                 qPrintable(QString::number(inLinkColour)));
    }

private:
    // Needs m_context to be set, and has to run before a section is built with m_root as its
    // parent. It waits until the window is exposed, because clicks and pointer moves sent through
    // the window need it on the screen.
    void show()
    {
        m_root = shownRoot(*m_context, QSize(800, 900));
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
    }

    // One directory for the whole run; it is removed when the test object is destroyed.
    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
    // Declared after m_context, so it is destroyed before it even without cleanup, as members go
    // in reverse order.
    std::unique_ptr<QWidget> m_root;
};

// Supplies main() with the application object that the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestSettingsSecurity)
#include "test_settings_security.moc"
