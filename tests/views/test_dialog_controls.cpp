// The dialog frame's keyboard rules and the shared input controls.
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "views/dialogs/dialog.h"
#include "windows/main/settings/custom_password.h"

#include <QApplication>
#include <QLabel>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

using namespace kv;

namespace {

// Drives a dialog frame and its input controls with simulated keys and clicks, then compares
// callback counts, focus, texts and colours. The frame's cases build a DialogWindow around a set
// of Fields, wait until its window is active, put focus on a known field and then send keys;
// without that order a key could reach the wrong widget. The keyboard table describes each case as
// a list of Step values, which one loop replays. The control cases build a single widget on the
// shared window context and need no dialog.
enum Step { Esc, Enter, KeypadEnter, Tab, Rebuild };

// An active window with a field of its own and a dialog of two fields.
struct DialogWindow {
    // Declared before the fields below because outside takes it as parent while the members are
    // initialised. As a plain member it also destroys the frame and the fields parented under it.
    QWidget window;
    QLineEdit *outside = new QLineEdit(&window);
    // Starts without a parent; the constructor's layout hands it and second over to the content
    // widget, in the order Tab follows.
    QLineEdit *first = new QLineEdit;
    QLineEdit *second = new QLineEdit;
    CustomAlertDialog *frame = nullptr;

    // Takes the fields by value, so a case sets callbacks and actions beforehand; the content is
    // always replaced by the two line edits.
    explicit DialogWindow(CustomAlertDialog::Fields fields)
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->addWidget(first);
        column->addWidget(second);
        fields.content = content;
        frame = new CustomAlertDialog(std::move(fields), &window);
        frame->move(0, 40);
        window.resize(400, 300);
        window.show();
        // Keyboard focus needs an active window, so the cases wait for this to take effect before
        // they set focus.
        QApplication::setActiveWindow(&window);
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<int>)

class TestDialogControls : public QObject {
    Q_OBJECT

    const std::shared_ptr<WindowContext> m_window = makeWindowContext();
    // Bound to the object m_window owns, so it must stay declared after m_window, as members are
    // initialised in declaration order.
    WindowContext &m_context = *m_window;

private slots:
    // Each row gives the callbacks present, the keys to press and the three counts expected at the
    // end. A key that counts nowhere was swallowed by the frame.
    void keyboardRules_data()
    {
        QTest::addColumn<bool>("withSubmit");
        QTest::addColumn<bool>("withCancel");
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<int>("submits");
        QTest::addColumn<int>("cancels");
        // Keys the frame left to the window (its shortcuts see them).
        QTest::addColumn<int>("passedOn");

        QTest::newRow("escape cancels") << true << true << QList<int>{Esc} << 0 << 1 << 0;
        QTest::newRow("escape without cancel is swallowed")
            << true << false << QList<int>{Esc} << 0 << 0 << 0;
        QTest::newRow("enter submits") << true << true << QList<int>{Enter} << 1 << 0 << 0;
        QTest::newRow("keypad enter submits")
            << true << true << QList<int>{KeypadEnter} << 1 << 0 << 0;
        // Tab moves focus to the second field, and from then on Enter no longer submits: it goes
        // on to the window, hence 0, 0, 1.
        QTest::newRow("enter after tab does nothing")
            << true << true << QList<int>{Tab, Enter} << 0 << 0 << 1;
        QTest::newRow("keypad enter after tab does nothing")
            << true << true << QList<int>{Tab, KeypadEnter} << 0 << 0 << 1;
        // Same keys as the row above but with a rebuild between them, which makes Enter submit
        // again: 1, 0, 0.
        QTest::newRow("a rebuild forgets the tab")
            << true << true << QList<int>{Tab, Rebuild, Enter} << 1 << 0 << 0;
        QTest::newRow("enter without submit is left to the window")
            << false << true << QList<int>{Enter} << 0 << 0 << 1;
    }

    // Replays one row. For Tab, Enter the loop moves focus from first to second, then sends Return
    // there; the window's shortcut counts it and submitted stays 0.
    void keyboardRules()
    {
        QFETCH(bool, withSubmit);
        QFETCH(bool, withCancel);
        QFETCH(QList<int>, steps);
        QFETCH(int, submits);
        QFETCH(int, cancels);
        QFETCH(int, passedOn);

        int submitted = 0;
        int cancelled = 0;
        CustomAlertDialog::Fields fields;
        // A callback left empty is what stands for a dialog without that action.
        if (withSubmit)
            fields.onSubmit = [&] { ++submitted; };
        if (withCancel)
            fields.onCancel = [&] { ++cancelled; };
        DialogWindow w(std::move(fields));
        int windowKeys = 0;
        // Return and the keypad's Enter are different keys to Qt, so each needs a shortcut of its
        // own to be counted.
        for (QKeySequence key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Return),
                                 QKeySequence(Qt::Key_Enter | Qt::KeypadModifier)}) {
            // A window shortcut fires unless the focused widget or one of its parents claims the
            // key first, so its activation shows that the frame let the key pass.
            auto *shortcut = new QShortcut(key, &w.window);
            connect(shortcut, &QShortcut::activated, &w.window, [&] { ++windowKeys; });
        }
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.first->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), w.first);

        for (int step : steps) {
            // Read again for every step, since Tab moves the focus and the next key must go where
            // a user's typing would.
            QWidget *focus = QApplication::focusWidget();
            switch (step) {
            case Esc:
                QTest::keyClick(focus, Qt::Key_Escape);
                break;
            case Enter:
                QTest::keyClick(focus, Qt::Key_Return);
                break;
            case KeypadEnter:
                QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
                break;
            case Tab:
                QTest::keyClick(focus, Qt::Key_Tab);
                QCOMPARE(QApplication::focusWidget(), w.second);
                QVERIFY(w.frame->tabPressedSinceBuild());
                break;
            case Rebuild:
                w.frame->rebuild();
                break;
            }
        }
        QCOMPARE(submitted, submits);
        QCOMPARE(cancelled, cancels);
        QCOMPARE(windowKeys, passedOn);
    }

    // Second is the last stop in a dialog without actions, so Tab there has to wrap to first
    // instead of leaving for the window's outside field.
    void tabCyclesWithinTheDialog()
    {
        DialogWindow w({});
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.second->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), w.second);
        QTest::keyClick(w.second, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.first);
        QVERIFY(!w.outside->hasFocus());
    }

    // Enter after Tab is the focused control's: a dialog button reached by Tab presses.
    void enterPressesTheFocusedButton()
    {
        int submitted = 0;
        int pressed = 0;
        CustomAlertDialog::Fields fields;
        fields.onSubmit = [&] { ++submitted; };
        // The button becomes the stop after second in the Tab order, which is why a single Tab
        // from there reaches it.
        fields.actions = {dialogButton(m_context, QStringLiteral("Cancel"), [&] { ++pressed; })};
        DialogWindow w(std::move(fields));
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.second->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), w.second);
        QTest::keyClick(w.second, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.frame->actions().first());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(pressed, 1);
        // onSubmit is set, yet the Return that pressed the button must not submit the dialog as
        // well.
        QCOMPARE(submitted, 0);
    }

    // Follows a count from 3 through four ticks: three lower the label to 2, 1 and 0, and the
    // fourth finds 0 and stops, which is why "(0s)" is recorded twice.
    void countDownButton()
    {
        int pressed = 0;
        CountDownButton button(
            m_context, "Reconnect", [&] { ++pressed; }, 3);
        QCOMPARE(button.text(), QStringLiteral("Reconnect (3s)"));
        QStringList labels;
        auto *timer = button.findChild<QTimer *>();
        QVERIFY(timer);
        // Slots run in the order they were connected, so this one, added after the button's own,
        // reads the label already updated by the tick.
        connect(timer, &QTimer::timeout, &button, [&] { labels.append(button.text()); });
        // At 5 ms the four ticks fit easily into the wait below. None is lost before it, as timers
        // fire once events are processed.
        button.setTickInterval(std::chrono::milliseconds(5));
        button.show();
        QTRY_VERIFY(!button.isCounting()); // the tick at 0 stops the count
        QCOMPARE(labels, (QStringList{"Reconnect (2s)", "Reconnect (1s)", "Reconnect (0s)",
                                      "Reconnect (0s)"}));
        button.click();
        // Exactly one press also shows that the end of the count did not press the button by
        // itself.
        QCOMPARE(pressed, 1);
        // An empty callback disables the button.
        button.setOnPressed({});
        QVERIFY(!button.isEnabled());
    }

    // Types past six digits and back again, because the error depends on the direction: five
    // digits on the way up show none, seven show it, six on the way back keep it, and five clear
    // it.
    void twoFactorField()
    {
        int changes = 0;
        int ready = 0;
        Dialog2FaField field(
            m_context, [&] { ++changes; }, [&] { ++ready; });
        QLineEdit *edit = field.field()->lineEdit();
        const QString message = QStringLiteral("2FA code must be 6 digits.");
        QTest::keyClicks(edit, "12a3b45");
        QCOMPARE(field.text(), QStringLiteral("12345")); // letters are dropped
        QVERIFY(!field.isReady());
        QCOMPARE(field.field()->shownErrorText(), std::nullopt);
        QTest::keyClicks(edit, "6");
        QVERIFY(field.isReady());
        QCOMPARE(ready, 1);
        QTest::keyClicks(edit, "7");
        QCOMPARE(field.field()->shownErrorText(), message);
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Ready is reported each time the text becomes six digits long, so coming back from seven
        // counts a second time.
        QCOMPARE(ready, 2);
        QCOMPARE(field.field()->shownErrorText(), message); // six digits keep the error
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(field.field()->shownErrorText(), std::nullopt);
        // Five accepted digits, then 6, 7 and two backspaces make nine; the dropped letters a and
        // b report no change.
        QCOMPARE(changes, 9);
    }

    // Unlike the 2FA field this one keeps letters and signs: all six characters of "a1-B?z" are
    // needed to become ready once, and a seventh brings the error.
    void emailCodeField()
    {
        int ready = 0;
        DialogEmailCodeField field(m_context, {}, [&] { ++ready; });
        QTest::keyClicks(field.field()->lineEdit(), "a1-B?z");
        QCOMPARE(ready, 1);
        QTest::keyClicks(field.field()->lineEdit(), "x");
        QCOMPARE(field.field()->shownErrorText(),
                 QStringLiteral("Email verification code must be 6 characters."));
    }

    void passwordWidgetEye()
    {
        PasswordWidget password(m_context, {});
        QCOMPARE(password.lineEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(password.lineEdit()->placeholderText(), QStringLiteral("Enter your password"));
        password.toggleVisible();
        QCOMPARE(password.lineEdit()->echoMode(), QLineEdit::Normal);
        password.toggleVisible();
        QCOMPARE(password.lineEdit()->echoMode(), QLineEdit::Password);
    }

    void strengthLevels_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<double>("strength");
        QTest::addColumn<QString>("label");
        // How many bars, counted from the left, have a colour other than grey.
        QTest::addColumn<int>("coloured");
        // The estimate is high on purpose: an empty password shows no label and no coloured bar
        // whatever the estimator says.
        QTest::newRow("empty") << "" << 0.9 << "" << 0;
        QTest::newRow("weak") << "x" << 0.32 << "Weak" << 1;
        // The thresholds belong to the higher level: 0.32 is still weak while 0.33 is medium.
        QTest::newRow("medium at the threshold") << "x" << 0.33 << "Medium" << 2;
        QTest::newRow("strong at the threshold") << "x" << 0.67 << "Strong" << 3;
    }

    void strengthLevels()
    {
        QFETCH(QString, password);
        QFETCH(double, strength);
        QFETCH(QString, label);
        QFETCH(int, coloured);
        // The estimator is replaced by one that returns the row's number, so the levels are tested
        // apart from real password scoring.
        PasswordStrengthIndicator meter(m_context,
                                        [strength](const QString &) { return strength; });
        meter.setPassword(password);
        QCOMPARE(meter.label(), label);
        const QColor grey(0xBD, 0xBD, 0xBD);
        const QList<QColor> colors = meter.barColors();
        // With coloured at 2, bars 0 and 1 must differ from grey and bar 2 must equal it.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(colors[i] != grey, i < coloured);
        // A label stands 8 apart from the bars, where its text begins.
        meter.resize(300, meter.sizeHint().height());
        meter.show();
        auto *text = meter.findChild<QLabel *>("strengthLabel");
        if (!label.isEmpty()) {
            // Item 2 is the third bar. QRect::right() is the last pixel inside, so one is added to
            // get the edge: a bar at 0 that is 100 wide gives 99, then 100.
            const int barsEnd = meter.layout()->itemAt(2)->geometry().right() + 1;
            QCOMPARE(text->x() + text->contentsMargins().left() - barsEnd, 8);
        } else {
            QVERIFY(text->isHidden());
        }
    }

    void strengthEstimator()
    {
        QVERIFY(passwordStrength("abc") < PasswordStrengthIndicator::weakMedium);
        // Nine characters with a digit still rate as weak, so length and mixture alone do not lift
        // a common password.
        QVERIFY(passwordStrength("password1") < PasswordStrengthIndicator::weakMedium);
        QVERIFY(passwordStrength("Tz8#qLm2!vR9@kWp") >= PasswordStrengthIndicator::mediumStrong);
    }

    void validationRules_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<bool>("lower");
        QTest::addColumn<bool>("digit");
        QTest::addColumn<bool>("eight");
        // One character short of the minimum, so the length rule fails.
        QTest::newRow("seven lower") << "abcdefg" << false << true << false << false;
        QTest::newRow("mixed with digit") << "abcDEF12" << true << true << true << true;
        QTest::newRow("digits and signs") << "12345678!" << false << false << true << true;
        // An accented capital satisfies the uppercase rule, so that rule is not limited to A to Z.
        QTest::newRow("accented capital")
            << QString::fromUtf8("É1") << true << false << true << false;
    }

    void validationRules()
    {
        QFETCH(QString, value);
        QFETCH(bool, upper);
        QFETCH(bool, lower);
        QFETCH(bool, digit);
        QFETCH(bool, eight);
        MinCharactersValidationRule minimum(m_context, 8);
        // The rule's name carries its minimum, so it changes with the number passed in.
        QCOMPARE(minimum.name(), QStringLiteral("length>=8"));
        QCOMPARE(UppercaseValidationRule(m_context).validate(value), upper);
        QCOMPARE(LowercaseValidationRule(m_context).validate(value), lower);
        QCOMPARE(DigitValidationRule(m_context).validate(value), digit);
        QCOMPARE(minimum.validate(value), eight);
    }
};

QTEST_MAIN(TestDialogControls)
#include "test_dialog_controls.moc"
