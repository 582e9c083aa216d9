// The settings page against the stand-in core: its sections by build flags, switch2page,
// the row controls' rules (reverse, fixed, fake value, refused writes, combo choices, the
// count-down), the General and Display sections' rows, the custom quality debouncers, the
// audio input chooser, the recording folder, the lock bar and the page's input block. The
// time each section takes to show is printed.
#include "app/app.h"
#include "control.h"
#include "fake_scheduler.h"
#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/url_opener.h"
#include "platform/window_manager.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "utils/debug_log.h"
#include "views/controls/audio_input.h"
#include "views/controls/setting_widgets.h"
#include "views/controls/small_views.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/remote_input.h"
#include "windows/main/main_tab_page.h"
#include "windows/main/settings/setting_rows.h"
#include "windows/main/settings/settings_page.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <qcoro/qcorotask.h>

using namespace kv;
using namespace standinfixture;

// Lets a list of section keys be a test data column: addColumn and QFETCH go by the metatype of
// the column, which sectionsByBuildFlags needs for its expected order of sections.
Q_DECLARE_METATYPE(QList<kv::SettingsTabKey>)

namespace {

// Waits until the core's task has ended, so a section built on the next line reads the new value.
// The wait spins an event loop, so timers and posted events may run before this returns.
void setOption(WindowContext &context, const QString &key, const QString &value)
{
    QCoro::waitFor(context.bind().mainSetOption(key, value));
}

// The same wait for the user defaults. They are read back with mainGetUserDefaultOption, not
// mainGetOptionSync, so a test has to write to the store its rows read from.
void setUserDefault(WindowContext &context, const QString &key, const QString &value)
{
    QCoro::waitFor(context.bind().mainSetUserDefaultOption(key, value));
}

// Searches the whole tree under root and gives null when no widget has both the type and the name.
// Sections replace their widgets when they are rebuilt, so the tests call this again after a
// change instead of keeping an old pointer.
template <typename T> T *named(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// The colour a label's text is drawn in: the darkest (light theme) pixel of its picture.
QColor drawnTextColor(QLabel *label)
{
    // Drawing the label into a picture shows the colour that really reaches the screen, with
    // dimming included, which the palette alone might not tell.
    const QImage image = label->grab().toImage();
    // The corner pixel stands for the background, so the label's text must not reach its top left
    // corner.
    const QColor background = image.pixelColor(0, 0);
    // A label that draws nothing gives its background colour back.
    QColor best = background;
    double bestDistance = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance from the background is measured, not darkness, so light text on a dark
            // ground is found too. The half-blended pixels at the edges of letters lie between the
            // two colours and lose to the letters' cores.
            const double d = std::abs(relativeLuminance(c) - relativeLuminance(background));
            if (d > bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
    return best;
}

QStringList radioValues(QWidget *card)
{
    // The values come in the order findChildren meets the radios. The tests compare whole lists,
    // so the order of the rows counts as well as their presence.
    QStringList values;
    for (Radio *radio : card->findChildren<Radio *>())
        values << radio->value();
    return values;
}

} // namespace

// Each test sets its scenario overrides first, then starts a context in m_context, shows a window
// in m_root and puts a section or the page into it. That order matters, because contexts and
// sections read flags and options while they are made. Changes then go in as clicks, keys or
// direct calls, and their results are read back from the core, the call counter, the log or the
// widgets. Checks that nothing happened let the core settle first. The context and the window are
// shared with cleanup, which takes them down in a fixed order.
class TestSettingsPage : public QObject {
    Q_OBJECT

private slots:
    // Moves the home folder into the temporary directory before a context exists, so the tests do
    // not touch the user's own settings. If this fails, QTest runs none of the tests.
    void initTestCase() { QVERIFY(useHome(m_home.path())); }
    // QTest calls this after each test function and after each data row, also when a check failed
    // halfway, so a test need not undo its overrides or delete its window itself.
    void cleanup()
    {
        // Failures and overrides go first, so the teardown below does not run into a failure meant
        // for the test.
        standin::clearFailures();
        standin::clearScenarioOverrides();
        if (m_context)
            m_context->setRootWidget(nullptr);
        // The window goes before the context, because the sections and rows in it were given a
        // reference to that context. The context has already been told to forget the window, so it
        // is not left pointing at a deleted widget.
        m_root.reset();
        m_context.reset();
    }

    void sectionsByBuildFlags_data()
    {
        using K = SettingsTabKey;
        // The path names one scenario entry, or several joined by "|", which are all set to the
        // same value. The keys are the expected sections in their order on the page.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<SettingsTabKey>>("keys");
        // The empty path splits into no parts, so this row overrides nothing and shows the full
        // list the other rows take sections from.
        QTest::newRow("plain") << ""
                               << "" << QList<K>{K::general, K::safety,  K::network,
                                                 K::display, K::account, K::about};
        QTest::newRow("outgoing only, no plugins")
            << "flags.outgoingOnly"
            << "true" << QList<K>{K::general, K::network, K::display, K::account, K::about};
        // Here the display section goes and safety stays, the reverse of the outgoing row above.
        QTest::newRow("incoming only")
            << "flags.incomingOnly"
            << "true" << QList<K>{K::general, K::safety, K::network, K::account, K::about};
        QTest::newRow("hidden security")
            << "buildinOptions.hide-security-settings"
            << "Y" << QList<K>{K::general, K::network, K::display, K::account, K::about};
        // Both safety and network go, while general, display, account and about remain.
        QTest::newRow("settings disabled")
            << "flags.disableSettings"
            << "true" << QList<K>{K::general, K::display, K::account, K::about};
        // Two flags in one path: the plugin section comes in before about, and the account section
        // goes.
        QTest::newRow("plugins, no account")
            << "flags.pluginFeature|flags.disableAccount"
            << "true"
            << QList<K>{K::general, K::safety, K::network, K::display, K::plugin, K::about};
    }
    void sectionsByBuildFlags()
    {
        QFETCH(QString, path);
        QFETCH(QString, value);
        QFETCH(QList<SettingsTabKey>, keys);
        // The text "true" is turned into a JSON boolean, as the flags need, while "Y" stays a
        // string, as the build options hold it.
        for (const QString &part : path.split(u'|', Qt::SkipEmptyParts))
            standin::overrideScenario(part,
                                      value == u"true" ? QJsonValue(true) : QJsonValue(value));
        // A context of its own for the row, started after the overrides. tabKeys keeps its first
        // answer, so an answer from an earlier row must not serve this one.
        auto context = startMainContext();
        QCOMPARE(DesktopSettingPage::computeTabKeys(*context), keys);
        // Kept once asked: a later change of the flags does not change the list.
        QCOMPARE(DesktopSettingPage::tabKeys(*context), keys);
        // Without the overrides a new computation would give the plain list again. In the "hidden
        // security" row that would bring safety back as a sixth key, so the equal list below shows
        // that the kept one is used.
        standin::clearScenarioOverrides();
        QCOMPARE(DesktopSettingPage::tabKeys(*context), keys);
    }

    // switch2page opens the closed tab at the section, moves an open one, ignores a hidden
    // section; a page opened again registers its own controller.
    void switchToPage()
    {
        // Hides the safety section before the context starts, so the first switch2page below asks
        // for a section that is not in the list.
        standin::overrideScenario(QStringLiteral("buildinOptions.hide-security-settings"),
                                  QStringLiteral("Y"));
        m_context = startMainContext();
        auto tabs = std::make_unique<DesktopTabPage>(*m_context);
        tabs->resize(1000, 700);
        tabs->show();
        DesktopSettingPage::switch2page(*m_context, SettingsTabKey::safety);
        QVERIFY(!tabs->findChild<DesktopSettingPage *>());

        DesktopSettingPage::switch2page(*m_context, SettingsTabKey::display);
        DesktopSettingPage *page = nullptr;
        // The page is looked up again on each try until it appears. The inner parentheses hold an
        // assignment, so page keeps the widget the last try found.
        QTRY_VERIFY((page = tabs->findChild<DesktopSettingPage *>()));
        QCOMPARE(page->selectedTab(), SettingsTabKey::display);
        QVERIFY(qobject_cast<DisplaySection *>(page->currentSection()));

        // Moves both the window and the page away from the display section, so the next
        // switch2page has to bring back the tab as well as the section.
        tabs->tabController().jumpTo(0);
        page->controller().jumpToPage(0);
        QCOMPARE(page->selectedTab(), SettingsTabKey::general);
        DesktopSettingPage::switch2page(*m_context, SettingsTabKey::display);
        // The settings tab stands at index 1, behind the tab at index 0 that was selected above.
        QCOMPARE(tabs->tabController().state().selected, 1);
        QCOMPARE(page->selectedTab(), SettingsTabKey::display);
        QVERIFY(qobject_cast<DisplaySection *>(page->currentSection()));
        // One page proves that the open tab was moved and no second one was added.
        QCOMPARE(tabs->findChildren<DesktopSettingPage *>().size(), 1);

        // Closed and opened again: a fresh controller, which switch2page then moves.
        tabs->tabController().closeBy(QStringLiteral("Settings"));
        // The closed page goes away through the event loop. The check of the registry below is
        // only sound once it is gone.
        QTRY_VERIFY(!tabs->findChild<DesktopSettingPage *>());
        // The registration has to go with its page: a leftover would lead the next switch2page to
        // the controller of a page that no longer exists.
        QVERIFY(!m_context->registry().isRegistered<SettingPageControllerRef>(
            QLatin1String(kSettingPageControllerTag)));
        // Opening without naming a section starts at general, so the switch to display below is a
        // real move by the new controller.
        DesktopSettingPage::onAddSetting(*m_context);
        QTRY_VERIFY((page = tabs->findChild<DesktopSettingPage *>()));
        QCOMPARE(page->selectedTab(), SettingsTabKey::general);
        DesktopSettingPage::switch2page(*m_context, SettingsTabKey::display);
        QCOMPARE(page->selectedTab(), SettingsTabKey::display);
        tabs.reset();
    }

    void optionCheckBox()
    {
        m_context = startMainContext();
        show();
        WindowContext &c = *m_context;
        // Reverse on an "enable-" key stored "N": ticked; clearing it stores the text for
        // true and shows a clear box, and update receives true.
        setOption(c, QStringLiteral("enable-abr"), QStringLiteral("N"));
        // An optional tells "update was not called" apart from "called with false", which a plain
        // bool could not.
        std::optional<bool> updated;
        OptionCheckBox::Options reverse;
        reverse.reverse = true;
        reverse.update = [&updated](bool stored) { updated = stored; };
        // A reversed box shows the opposite of the stored meaning: "N" means off, so the box is
        // ticked. Clearing it turns the option on, which for this key is stored as the empty text.
        auto *row = new OptionCheckBox(c, QStringLiteral("Reverse"), QStringLiteral("enable-abr"),
                                       reverse, m_root.get());
        QVERIFY(row->box()->isChecked());
        row->box()->click();
        // The box reports to update after the core has taken the write, so the test waits for the
        // call before it looks at the box and the option.
        QTRY_VERIFY(updated.has_value());
        QCOMPARE(*updated, true);
        QVERIFY(!row->box()->isChecked());
        QCOMPARE(c.bind().mainGetOptionSync(QStringLiteral("enable-abr")), QString());

        // A refused write keeps what the box showed, and update is not called.
        updated.reset();
        // From here the core refuses the write. The box was clear, and the click would have ticked
        // it.
        standin::overrideScenario(QStringLiteral("failures.mainSetOption"),
                                  QStringLiteral("error"));
        row->box()->click();
        // Nothing is expected to change, so there is no condition to wait for. The core's
        // outstanding work is run to its end before the checks.
        standinfixture::settleCore();
        QVERIFY(!row->box()->isChecked());
        QVERIFY(!updated);
        standin::clearScenarioOverrides();

        // A fixed option keeps its value against clicks on the box and the row, undimmed.
        standin::overrideScenario(QStringLiteral("fixedOptions.allow-remove-wallpaper"),
                                  QStringLiteral("Y"));
        // The fixed text was set before this row is made, so the box starts ticked from "Y"
        // although the test stored nothing under the key.
        auto *fixed = new OptionCheckBox(
            c, QStringLiteral("Fixed"), QStringLiteral("allow-remove-wallpaper"), {}, m_root.get());
        // An ordinary row, used as the measure of undimmed text and later as the row that does
        // take a click.
        auto *plain = new OptionCheckBox(c, QStringLiteral("Plain"), QStringLiteral("enable-abr"),
                                         {}, m_root.get());
        OptionCheckBox::Options fakeOff;
        fakeOff.fakeValue = false;
        // The stored "Y" and the fake value false disagree on purpose: a clear box can then come
        // only from the fake value.
        setOption(c, QStringLiteral("allow-auto-record-incoming"), QStringLiteral("Y"));
        auto *fake =
            new OptionCheckBox(c, QStringLiteral("Fake"),
                               QStringLiteral("allow-auto-record-incoming"), fakeOff, m_root.get());
        // The cast relies on the window's layout being a vertical box. The rows need the layout
        // for their place and width, since the clicks below aim near their right edges.
        auto *column = static_cast<QVBoxLayout *>(m_root->layout());
        for (QWidget *w : {static_cast<QWidget *>(row), static_cast<QWidget *>(fixed),
                           static_cast<QWidget *>(plain), static_cast<QWidget *>(fake)})
            column->addWidget(w);
        standinfixture::settleCore();
        QVERIFY(fixed->box()->isChecked());
        // Marks the point from which calls are counted. The same mark serves the fake row further
        // down, so a late write from the fixed row would be caught there too.
        const qint64 seq = lastCallSeq();
        QTest::mouseClick(fixed->box(), Qt::LeftButton);
        // Five pixels from the right edge lies beyond the box, so this tries the row's own click
        // handling and not the box's.
        QTest::mouseClick(fixed, Qt::LeftButton, {},
                          QPoint(fixed->width() - 5, fixed->height() / 2));
        standinfixture::settleCore();
        QVERIFY(fixed->box()->isChecked());
        QCOMPARE(callsOf(QStringLiteral("mainSetOption"), seq), 0);
        // A fixed option must look like an ordinary one: its text is drawn in the same colour,
        // although it refuses input.
        QCOMPARE(drawnTextColor(fixed->label()), drawnTextColor(plain->label()));

        // A fake value shows instead of the stored one, takes no input and is dimmed.
        QVERIFY(!fake->box()->isChecked());
        QTest::mouseClick(fake, Qt::LeftButton, {}, QPoint(fake->width() - 5, fake->height() / 2));
        standinfixture::settleCore();
        QCOMPARE(callsOf(QStringLiteral("mainSetOption"), seq), 0);
        // The colours are read from the drawn picture, so this fails if the row refuses input but
        // gives the user no sign of it.
        QVERIFY(drawnTextColor(fake->label()) != drawnTextColor(plain->label()));

        // A click anywhere on a row that takes input toggles it.
        const bool before = plain->box()->isChecked();
        QTest::mouseClick(plain, Qt::LeftButton, {},
                          QPoint(plain->width() - 5, plain->height() / 2));
        // The box follows once the core has answered, so the new state is waited for.
        QTRY_COMPARE(plain->box()->isChecked(), !before);
    }

    void comboBoxAndCountDown()
    {
        m_context = startMainContext();
        WindowContext &c = *m_context;
        QStringList chosen;
        ComboBox::Fields fields;
        fields.keys = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        // Two keys share the text "One", which makes the way from a chosen text back to its key
        // ambiguous.
        fields.values = {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("One")};
        // A key that is not in the list falls back to the first entry, so the box shows "One" and
        // not an empty text.
        fields.initialKey = QStringLiteral("missing");
        fields.onChanged = [&chosen](const QString &key) { chosen << key; };
        ComboBox combo(c, fields);
        QCOMPARE(combo.shownText(), QStringLiteral("One"));
        // Choosing the entry already shown is no change and must not call onChanged.
        combo.choose(0);
        QVERIFY(chosen.isEmpty());
        combo.choose(1);
        combo.choose(2); // the text of "a" and "c": the first key
        // Entry 1 is "Two" and gives "b". Entry 2 is "One", which is looked up from the front and
        // gives "a", not "c".
        QCOMPARE(chosen, (QStringList{QStringLiteral("b"), QStringLiteral("a")}));

        // Keeps the scheduled callbacks in a list and runs them when the test says so, so the
        // count-down needs no real seconds.
        testing::FakeScheduler clock;
        int pressed = 0;
        SettingCountDownButton button(
            c, QStringLiteral("Test"), 5, [&pressed] { ++pressed; }, clock.scheduler());
        button.click();
        QCOMPARE(pressed, 1);
        // The first text is taken right after the click, before a tick has run: the button already
        // shows "5 s".
        QStringList shown{button.text()};
        // Six ticks are needed for a count of five: five lead from "5 s" to "0 s", and the sixth
        // brings the label back and enables the button.
        for (int tick = 0; tick < 6; ++tick) {
            QVERIFY(!button.isEnabled());
            // A click while the count runs must not start the action again. The count of one after
            // the loop covers all six of these clicks.
            button.click();
            // Runs the newest scheduled callback, which is the next tick.
            clock.scheduled.back().run();
            shown << button.text();
        }
        QCOMPARE(pressed, 1);
        QCOMPARE(shown, (QStringList{"5 s", "4 s", "3 s", "2 s", "1 s", "0 s", "Test"}));
        QVERIFY(button.isEnabled());
    }

    void languages()
    {
        // The code "en" occurs twice. The later name replaces the earlier one, but the entry keeps
        // its first place, so three pairs become two with "English (UK)" in front.
        const QList<QPair<QString, QString>> pairs = parseLanguages(
            QString::fromUtf8(R"x([["en","English"],["de","Deutsch"],["en","English (UK)"]])x"));
        QCOMPARE(pairs.size(), 2);
        QCOMPARE(pairs[0], (QPair<QString, QString>{"en", "English (UK)"}));
        // Valid JSON of the wrong shape, an object where a list belongs, throws instead of giving
        // an empty list.
        QVERIFY_THROWS_EXCEPTION(std::exception, parseLanguages(QStringLiteral("{}")));

        m_context = startMainContext();
        // Stores a language code that the core does not offer, before the section is built, to see
        // which entry the drop-down falls back to.
        QCoro::waitFor(
            m_context->bind().mainSetLocalOption(QStringLiteral("lang"), QStringLiteral("xx")));
        show();
        auto *general = new GeneralSection(*m_context, m_root.get());
        m_root->layout()->addWidget(general);
        ComboBox *combo = nullptr;
        // The language box waits for the core and arrives after the section itself, so it is
        // looked up until it is there.
        QTRY_VERIFY((combo = named<ComboBox>(general, QStringLiteral("languageCombo"))));
        QCOMPARE(combo->shownText(), translate(*m_context, QStringLiteral("Default")));
    }

    void generalRows_data()
    {
        // Each row gives one flag, the object names that must turn up and those that must stay
        // away. The names hold the option's key after "option:", so they do not depend on the
        // translation.
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("outgoing only")
            << "flags.outgoingOnly"
            << QStringList{"option:allow-auto-record-outgoing", "option:enable-udp-punch"}
            << QStringList{"serviceButton", "audioInputCombo", "option:allow-auto-record-incoming",
                           "option:allow-remove-wallpaper"};
        // Far more is absent here than in the outgoing row: the rows about tabs, rendering,
        // updates, hole punching and outgoing recording go, while the service button stays.
        QTest::newRow("incoming only")
            << "flags.incomingOnly"
            << QStringList{"serviceButton", "option:allow-auto-record-incoming",
                           "option:allow-remove-wallpaper"}
            << QStringList{"option:enable-confirm-closing-tabs",
                           "option:enable-open-new-connections-in-tabs",
                           "option:use-texture-render",
                           "option:enable-check-update",
                           "option:enable-udp-punch",
                           "option:enable-ipv6-punch",
                           "option:allow-auto-record-outgoing"};
        // A custom client loses the update check alone among the rows looked at here.
        QTest::newRow("custom client")
            << "flags.customClient" << QStringList{"option:enable-udp-punch", "serviceButton"}
            << QStringList{"option:enable-check-update"};
    }
    void generalRows()
    {
        QFETCH(QString, flag);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        // The flag has to be set before the context starts and the section is built, since the
        // rows are chosen at that time.
        standin::overrideScenario(flag, true);
        // Wallpaper removal is made available for each row of data, so where the wallpaper option
        // is missing the flag is the reason, not the platform.
        standin::overrideScenario(QStringLiteral("platform.removeWallpaper"), true);
        m_context = startMainContext();
        show();
        auto *general = new GeneralSection(*m_context, m_root.get());
        m_root->layout()->addWidget(general);
        // The rows that wait for the core arrive once it answered.
        QTRY_VERIFY(named<QWidget>(general, QStringLiteral("recordDirectory")));
        // The expected rows are waited for before the absent ones are checked. In the other order
        // a row that was merely late would pass as absent.
        for (const QString &name : present)
            QTRY_VERIFY2(named<QWidget>(general, name), qPrintable(name));
        for (const QString &name : absent)
            QVERIFY2(!named<QWidget>(general, name), qPrintable(name));
        // This row also makes a choice in the language box, and entry 1 must reach the local
        // option as the code "en", not as the shown name.
        if (flag == u"flags.customClient") {
            ComboBox *combo = nullptr;
            QTRY_VERIFY((combo = named<ComboBox>(general, QStringLiteral("languageCombo"))));
            combo->choose(1);
            QTRY_COMPARE(m_context->bind().mainGetLocalOption(QStringLiteral("lang")),
                         QStringLiteral("en"));
        }
    }

    // Turning on the wallpaper option shows the "Test" count-down at once.
    void wallpaperTest()
    {
        standin::overrideScenario(QStringLiteral("platform.removeWallpaper"), true);
        m_context = startMainContext();
        // Empties the option so that the row starts clear and the click below turns it on.
        setOption(*m_context, QStringLiteral("allow-remove-wallpaper"), QString());
        show();
        auto *general = new GeneralSection(*m_context, m_root.get());
        m_root->layout()->addWidget(general);
        OptionCheckBox *row = nullptr;
        QTRY_VERIFY((
            row = named<OptionCheckBox>(general, QStringLiteral("option:allow-remove-wallpaper"))));
        // No count-down while the option is off; without this check the test could not tell that
        // the click brought it.
        QVERIFY(!general->findChild<SettingCountDownButton *>());
        row->box()->click();
        SettingCountDownButton *test = nullptr;
        QTRY_VERIFY((test = general->findChild<SettingCountDownButton *>()));
        // Taken after the option was stored, so the count below covers the test button's own call
        // and nothing before it.
        const qint64 seq = lastCallSeq();
        test->click();
        QTRY_COMPARE(callsOf(QStringLiteral("mainTestWallpaper"), seq), 1);
        // The button runs on the real clock here, so this reads its first text straight after the
        // call was seen.
        QCOMPARE(test->text(), QStringLiteral("5 s"));
    }

    void recordingFolder()
    {
        m_context = startMainContext();
        // Lives until the test returns, so the chosen folder exists while the section checks it
        // and when it is clicked.
        QTemporaryDir chosen;
        auto picker = std::make_shared<RecordingFolderPicker>();
        // The picker hands back this folder at once, so the "Change" button opens no system dialog
        // that would block the test.
        picker->answer = chosen.path();
        setFolderPicker(*m_context, picker);
        // Notes the addresses it is asked to open, which keeps a real file browser from starting.
        auto opener = std::make_shared<RecordingUrlOpener>();
        setUrlOpener(*m_context, opener);
        show();
        auto *general = new GeneralSection(*m_context, m_root.get());
        m_root->layout()->addWidget(general);
        QPushButton *change = nullptr;
        QTRY_VERIFY((change = named<QPushButton>(general, QStringLiteral("button:Change"))));
        change->click();
        // The chosen path must be stored in the local option, not merely shown.
        QTRY_COMPARE(m_context->bind().mainGetLocalOption(QStringLiteral("video-save-directory")),
                     chosen.path());
        QLabel *path = nullptr;
        // The lookup is part of the condition because the label may be replaced when the new path
        // arrives. A pointer taken once could go on showing the old text.
        QTRY_VERIFY((path = named<QLabel>(general, QStringLiteral("recordDirectory"))) &&
                    path->text() == chosen.path());
        // The folder exists: a click opens it in the system's file browser.
        QTest::mouseClick(path, Qt::LeftButton);
        QCOMPARE(opener->opened, QList<QUrl>{QUrl::fromLocalFile(chosen.path())});

        // Fixes the folder from outside the page. The section does not watch for this, so it takes
        // the rebuild below to show it.
        standin::overrideScenario(QStringLiteral("fixedLocalOptions.video-save-directory"),
                                  QStringLiteral("/tmp"));
        general->rebuild();
        // The rebuild replaces the button, and the old pointer must not be used. The new one is
        // found by its name and waited for until it is disabled.
        QTRY_VERIFY((change = named<QPushButton>(general, QStringLiteral("button:Change"))) &&
                    !change->isEnabled());
    }

    // A recording folder whose path wraps onto more lines in the card than it would in the
    // wider section is drawn whole inside the Recording card.
    void longRecordingFolderInsideItsCard()
    {
        m_context = startMainContext();
        QTemporaryDir base;
        // The path is long and has spaces, so its label can break it into several lines and its
        // height depends on the width it is given.
        const QString folder =
            base.path() + QStringLiteral("/Aufzeichnungen der Sitzungen/von entfernten Rechnern/"
                                         "aus dem Büro und von unterwegs");
        // The folder is really made, because the card checks it before it shows the path.
        QVERIFY(QDir().mkpath(folder));
        QCoro::waitFor(
            m_context->bind().mainSetLocalOption(QStringLiteral("video-save-directory"), folder));
        show();
        auto *general = new GeneralSection(*m_context, m_root.get());
        m_root->layout()->addWidget(general);
        QLabel *path = nullptr;
        QTRY_VERIFY((path = named<QLabel>(general, QStringLiteral("recordDirectory"))) &&
                    path->isVisible());
        // One pass is not enough: a new width changes the height the label needs, which makes its
        // parents ask for a layout in turn. Three rounds let this travel up to the card.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        // Climbs from the label to the card around it. It ends with null if there is none, which
        // the check below reports.
        QWidget *card = path->parentWidget();
        while (card && card->objectName() != u"settingCard")
            card = card->parentWidget();
        QVERIFY(card);
        // The label's rectangle in the card's coordinates, since the two may be several parents
        // apart.
        const QRect drawn(path->mapTo(card, QPoint(0, 0)), path->size());
        // Two things can go wrong separately: the label may be lower than its wrapped text needs,
        // or it may be high enough but reach out of the card. The message gives both heights to
        // tell them apart.
        QVERIFY2(path->height() >= path->heightForWidth(path->width()) &&
                     card->rect().contains(drawn),
                 qPrintable(QStringLiteral("%1 of %2 px, to %3 in %4")
                                .arg(path->height())
                                .arg(path->heightForWidth(path->width()))
                                .arg(drawn.bottom())
                                .arg(card->height())));
    }

    // A card whose value is at hand when it is made (a quick folder check) is built before
    // it reaches the column, and shows; one still waiting shows once its value comes.
    void cardsBuiltAtOnceShow()
    {
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        // Has no point where it waits, so the task is already finished when futureBuilder receives
        // it.
        auto ready = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("a"); };
        QTimer later;
        later.setSingleShot(true);
        // Even a timer of 0 ms needs a turn of the event loop, so this task is still open when the
        // card is added. The captured timer is reached through the lambda object, so the lambda
        // has to outlive the coroutine.
        auto waiting = [&later]() -> QCoro::Task<std::optional<QString>> {
            later.start(0);
            co_await later;
            co_return QStringLiteral("b");
        };
        auto label = [](const QString &text) -> QWidget * { return new QLabel(text); };
        FutureView *now = futureBuilder<QString>(ready(), label);
        QVERIFY(now->child()); // built before it was added
        FutureView *then = futureBuilder<QString>(waiting(), label);
        // Both cards enter the column before it is shown, one with its content and one still
        // empty, and both must end up visible.
        addCard(layout, now);
        addCard(layout, then);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        // No waiting for the card that was built at once: it must be there as soon as the window
        // is.
        QVERIFY(now->isVisible());
        QTRY_VERIFY(then->isVisible());
    }

    // Every theme change rebuilds the section; each time every card comes back, the
    // recording card (which waits for a folder check) and the titles at their size.
    void themeChangesKeepCards()
    {
        m_context = startMainContext();
        show();
        auto *general = new GeneralSection(*m_context, m_root.get());
        m_root->layout()->addWidget(general);
        // Gives the title label only when the card and the label are both visible and the label
        // has a height. During a rebuild it gives null, so it can be used as a condition to wait
        // for.
        auto titleOf = [general](const QString &title) -> QLabel * {
            for (QFrame *card : general->findChildren<QFrame *>(QStringLiteral("settingCard")))
                if (card->property("kvTitle").toString() == title && card->isVisible())
                    if (auto *label = card->findChild<QLabel *>(QStringLiteral("cardTitle"));
                        label && label->isVisible() && label->height() > 0)
                        return label;
            return nullptr;
        };
        // The recording card comes last, after its folder check. Once it is up, the first build
        // can be taken as the measure.
        QTRY_VERIFY(titleOf(QStringLiteral("Recording")));
        // The size of the first build's title is kept, and the titles after the rebuilds are held
        // against it.
        const int titleHeight = titleOf(QStringLiteral("Theme"))->fontInfo().pixelSize();
        // The modes alternate and repeat, so a card lost or a size changed only on a later rebuild
        // is found too.
        for (const char *mode : {"dark", "light", "dark", "light", "system", "dark"}) {
            Radio *radio = nullptr;
            // The radio is fetched anew in each round, since the previous theme change replaced
            // the whole section.
            QTRY_VERIFY((radio = named<Radio>(general, QStringLiteral("radio:") + mode)));
            // The click goes to the window at the radio's place, not to the radio itself, so it
            // works only if the radio is really visible and uncovered there.
            QTest::mouseClick(m_root->windowHandle(), Qt::LeftButton, {},
                              radio->mapTo(m_root.get(), radio->rect().center()));
            QTRY_COMPARE(themeModeShortName(m_context->theme().getThemeModePreference()),
                         QString::fromLatin1(mode));
            // A different address means that the section was built again. The old pointer is only
            // compared, not followed, since its widget may be gone.
            QTRY_VERIFY2(named<Radio>(general, QStringLiteral("radio:") + mode) != radio, mode);
            QTRY_VERIFY2(titleOf(QStringLiteral("Recording")), mode);
            QCOMPARE(titleOf(QStringLiteral("Recording"))->fontInfo().pixelSize(), titleHeight);
        }
    }

    // A saved Wayland screen selection shows its card; clearing it (after the confirmation)
    // makes the card go.
    void waylandSelection()
    {
        // The token has to be there before the section is built, as it decides whether the card is
        // shown.
        standin::overrideScenario(QStringLiteral("platform.waylandRestoreToken"),
                                  QStringLiteral("token"));
        m_context = startMainContext();
        show();
        auto *general = new GeneralSection(*m_context, m_root.get());
        m_root->layout()->addWidget(general);
        QPushButton *clear = nullptr;
        // Kept in a variable because the button is looked up twice: once to click it and once to
        // see it gone.
        const QString name = QStringLiteral("button:Clear Wayland screen selection");
        QTRY_VERIFY((clear = named<QPushButton>(general, name)) && clear->isVisible());
        clear->click();
        CustomAlertDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_root->findChild<CustomAlertDialog *>()));
        QPushButton *ok = nullptr;
        // The dialog has more than one kind of action, so OK is found by its translated text and
        // not by its position.
        for (QWidget *action : dialog->actions())
            if (auto *button = qobject_cast<QPushButton *>(action);
                button && button->text() == translate(*m_context, QStringLiteral("OK")))
                ok = button;
        QVERIFY(ok);
        ok->click();
        // The card must go by itself after the confirmation; the test does not rebuild the
        // section.
        QTRY_VERIFY(!named<QPushButton>(general, name));
        QTRY_VERIFY(!m_root->findChild<CustomAlertDialog *>());
    }

    void codecChoicesByHardware_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("codecs");
        QTest::addColumn<bool>("logged");
        // These four choices are there whatever the hardware answers; the rows below add to them.
        const QStringList base{"auto", "vp8", "vp9", "av1"};
        QTest::newRow("h264") << R"({"h264": true})" << base + QStringList{"h264"} << false;
        // The answer names h265 first, but the list must still show h264 before it: the order is
        // the page's own.
        QTest::newRow("both, h264 first")
            << R"({"h265": true, "h264": true})" << base + QStringList{"h264", "h265"} << false;
        QTest::newRow("none") << R"({"h264": false})" << base << false;
        // An answer that cannot be read leaves the four basic choices and one line in the log, and
        // the section still opens.
        QTest::newRow("not JSON") << "h264,h265" << base << true;
    }
    void codecChoicesByHardware()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, codecs);
        QFETCH(bool, logged);
        standin::overrideScenario(QStringLiteral("platform.hwdecodings"), answer);
        m_context = startMainContext();
        // Started before the section is made, because the answer is read, and a failure logged, in
        // the constructor.
        DebugLogCapture log;
        // The section needs no window and no waiting here: its cards are there when the
        // constructor returns.
        DisplaySection display(*m_context);
        QWidget *card = named<QWidget>(&display, QStringLiteral("card:codec-preference"));
        QVERIFY(card);
        QCOMPARE(radioValues(card), codecs);
        // Compared with the expected flag in both directions, so a good answer that logs a failure
        // is wrong as well.
        QCOMPARE(log.contains(QStringLiteral("failed to parse supported hwdecodings, err=")),
                 logged);
    }

    void displayCards()
    {
        m_context = startMainContext();
        WindowContext &c = *m_context;
        // A stored codec the hardware cannot decode selects no row.
        setUserDefault(c, QStringLiteral("codec-preference"), QStringLiteral("h265"));
        // A stored text that is not a number must not reach the slider as zero: the widget falls
        // back to 100.
        setUserDefault(c, QStringLiteral("trackpad-speed"), QStringLiteral("fast"));
        // With one implementation there is nothing to choose, so its card must be missing. Two are
        // given further down, and the card appears.
        standin::overrideScenario(QStringLiteral("platform.privacyModeImpls"),
                                  QJsonArray{QJsonArray{"a", "One"}});
        {
            // This section lives in a block of its own, so it is gone before the second one is
            // built with other answers from the core.
            DisplaySection display(c);
            for (Radio *radio : named<QWidget>(&display, QStringLiteral("card:codec-preference"))
                                    ->findChildren<Radio *>())
                QVERIFY(!radio->button()->isChecked());
            QVERIFY(!named<QWidget>(&display, QStringLiteral("card:privacy-mode-impl-key")));
            auto *speed = display.findChild<TrackpadSpeedWidget *>();
            QVERIFY(speed);
            QCOMPARE(speed->value(), 100);
        }
        standin::overrideScenario(QStringLiteral("platform.privacyModeImpls"),
                                  QJsonArray{QJsonArray{"a", "One"}, QJsonArray{"b", "Two"}});
        show();
        auto *display = new DisplaySection(c, m_root.get());
        m_root->layout()->addWidget(display);
        QWidget *privacy = named<QWidget>(display, QStringLiteral("card:privacy-mode-impl-key"));
        QVERIFY(privacy);
        QCOMPARE(radioValues(privacy), (QStringList{"a", "b"}));
        // The click goes to the inner button of the radio row, and the stored text is the entry's
        // key "b", not its shown name "Two".
        named<Radio>(privacy, QStringLiteral("radio:b"))->button()->click();
        QTRY_COMPARE(c.bind().mainGetOptionSync(QStringLiteral("privacy-mode-impl-key")),
                     QStringLiteral("b"));

        // Custom quality: the sliders come with "custom" and go with "balanced".
        QVERIFY(!display->findChild<CustomImageQualityWidget *>());
        // Looks the card up on each call, since a choice may rebuild the section and leave an
        // earlier pointer without its widget.
        auto quality = [display] {
            return named<QWidget>(display, QStringLiteral("card:image_quality"));
        };
        named<Radio>(quality(), QStringLiteral("radio:custom"))->button()->click();
        QTRY_VERIFY(display->findChild<CustomImageQualityWidget *>());
        named<Radio>(quality(), QStringLiteral("radio:balanced"))->button()->click();
        QTRY_VERIFY(!display->findChild<CustomImageQualityWidget *>());
        // Leaving "custom" must also store the new choice, not just take the sliders away.
        QCOMPARE(c.bind().mainGetUserDefaultOption(QStringLiteral("image_quality")),
                 QStringLiteral("balanced"));

        // A fixed key disables its radio rows.
        standin::overrideScenario(QStringLiteral("fixedOptions.image_quality"),
                                  QStringLiteral("low"));
        // The rows read whether their key is fixed when they are built, so the override above
        // takes effect with this rebuild.
        display->rebuild();
        for (Radio *radio : quality()->findChildren<Radio *>())
            QVERIFY(!radio->button()->isEnabled());
    }

    void otherDefaults_data()
    {
        // The last column is the text stored when the row is cleared. It depends on the key and,
        // for some keys, on the kind of client.
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("off");
        // An "enable-" key stores "N" for off, since an empty text would mean its default. The
        // same plain client stores the empty text for show_remote_cursor in the next row.
        QTest::newRow("file copy") << false << "enable-file-copy-paste"
                                   << "N";
        QTest::newRow("standard") << false << "show_remote_cursor"
                                  << "";
        // The same key as above with another result: a custom client writes "N", so that off does
        // not fall back to a default of its own.
        QTest::newRow("custom client") << true << "show_remote_cursor"
                                       << "N";
    }
    void otherDefaults()
    {
        QFETCH(bool, custom);
        QFETCH(QString, key);
        QFETCH(QString, off);
        standin::overrideScenario(QStringLiteral("flags.customClient"), custom);
        m_context = startMainContext();
        WindowContext &c = *m_context;
        // Holds the number of rows in the table of defaults. Adding or removing one makes this
        // fail, and the number has to be changed with it.
        QCOMPARE(otherDefaultSettings().size(), 19);
        // Starts from "Y", so the row is ticked and the click clears it.
        setUserDefault(c, key, QStringLiteral("Y"));
        show();
        auto *display = new DisplaySection(c, m_root.get());
        m_root->layout()->addWidget(display);
        auto *row = named<OptionCheckBox>(display, QStringLiteral("option:") + key);
        QVERIFY(row && row->box()->isChecked());
        row->box()->click();
        QTRY_COMPARE(c.bind().mainGetUserDefaultOption(key), off);
        // The row is fetched again on each try, because the section may have been rebuilt after
        // the write.
        QTRY_VERIFY(
            !named<OptionCheckBox>(display, QStringLiteral("option:") + key)->box()->isChecked());
    }

    // The custom quality sliders store through their debouncers: five moves within the
    // wait store the last value once; leaving "More" at 700 stores 100 after the wait.
    void customQualityDebounce()
    {
        m_context = startMainContext();
        WindowContext &c = *m_context;
        // A value over 100 lies outside the ordinary range of the slider, so the widget must open
        // with "More" ticked to show it.
        setUserDefault(c, QStringLiteral("custom_image_quality"), QStringLiteral("700"));
        // A text that is not a number gives the frame rate 30.
        setUserDefault(c, QStringLiteral("custom-fps"), QStringLiteral("not a number"));
        // Declared before the widget and so destroyed after it: the debouncers in the widget hold
        // this clock's scheduler.
        testing::FakeScheduler clock;
        std::unique_ptr<CustomImageQualityWidget> widget(
            customImageQualitySetting(c, clock.scheduler()));
        QCOMPARE(widget->qualitySlider()->value(), 700);
        QVERIFY(widget->moreBox()->isChecked());
        QCOMPARE(widget->fpsSlider()->value(), 30);

        // Unticking "More" brings the top of the slider down to 100, so 700 becomes 100. That is a
        // change of value like a move by hand, and it goes through the same debouncer.
        widget->moreBox()->click();
        QCOMPARE(widget->qualitySlider()->value(), 100);
        QCOMPARE(clock.scheduled.size(), std::size_t(1));
        // The write waits 1000 ms. Nothing has been stored yet at this point; it takes the run
        // below.
        QCOMPARE(clock.scheduled[0].delay, std::chrono::milliseconds(1000));
        clock.scheduled[0].run();
        // The slider holds a whole number, but the text is stored with one decimal: 100 becomes
        // "100.0".
        QTRY_COMPARE(c.bind().mainGetUserDefaultOption(QStringLiteral("custom_image_quality")),
                     QStringLiteral("100.0"));

        const qint64 seq = lastCallSeq();
        // Empties the list so that the five moves below stand at indexes 0 to 4.
        clock.scheduled.clear();
        // The values all lie on steps of the slider, so it keeps them as they are and each move
        // counts as one change.
        for (int value : {20, 30, 40, 55, 60})
            widget->qualitySlider()->setValue(value);
        QCOMPARE(clock.scheduled.size(), std::size_t(5));
        // Each move starts a new wait and cancels the one before, so the first four must no longer
        // be pending. The condition "i + 1 < size" leaves out the last one, and would also hold
        // for an empty list.
        for (std::size_t i = 0; i + 1 < clock.scheduled.size(); ++i)
            QVERIFY(!clock.pending(i));
        // Runs the wait of the last move, which stores 60 and none of the four values before it.
        clock.scheduled.back().run();
        QTRY_COMPARE(callsOf(QStringLiteral("mainSetUserDefaultOption"), seq), 1);
        // Counted when asked for, written by the core's worker after that: read it once run.
        standinfixture::settleCore();
        QCOMPARE(c.bind().mainGetUserDefaultOption(QStringLiteral("custom_image_quality")),
                 QStringLiteral("60.0"));

        // Unticking "More" at 80 hands the debouncer the value it holds: nothing to store.
        clock.scheduled.clear();
        // This click ticks "More" and the next one unticks it. The slider stands at 60, which fits
        // both ranges, so neither click changes the value.
        widget->moreBox()->click();
        widget->moreBox()->click();
        QVERIFY(clock.scheduled.empty());

        // A fixed frame rate disables its slider; the quality still works.
        standin::overrideScenario(QStringLiteral("fixedOptions.custom-fps"), QStringLiteral("30"));
        // A second widget is made after the override, because the fixed state is read when the
        // widget is built.
        std::unique_ptr<CustomImageQualityWidget> fixed(
            customImageQualitySetting(c, clock.scheduler()));
        QVERIFY(!fixed->fpsSlider()->isEnabled());
        QVERIFY(fixed->qualitySlider()->isEnabled());
    }

    // A slider moved between two steps takes the nearer one, and that is what is stored.
    void customQualitySteps_data()
    {
        // The columns say which slider is moved, whether "More" is on, where the slider is put and
        // where it must come to rest.
        QTest::addColumn<bool>("fps");
        QTest::addColumn<bool>("more");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("shown");
        // The ordinary quality moves in steps of 5. From 47 it is 2 down to 45 and 3 up to 50, so
        // it goes down; from 48 it goes up.
        QTest::newRow("quality down") << false << false << 47 << 45;
        QTest::newRow("quality up") << false << false << 48 << 50;
        QTest::newRow("quality on a step") << false << false << 85 << 85;
        // With "More" the steps are coarser: 1234 goes to 1230, where a step of 5 would have given
        // 1235.
        QTest::newRow("more quality") << false << true << 1234 << 1230;
        // The frame rate has steps of 5 as well: 62 goes to 60, and 63 to 65.
        QTest::newRow("fps down") << true << false << 62 << 60;
        QTest::newRow("fps up") << true << false << 63 << 65;
        // Next to the upper end the value still goes to the nearer step, from 119 up to 120.
        QTest::newRow("fps at the top") << true << false << 119 << 120;
    }
    void customQualitySteps()
    {
        QFETCH(bool, fps);
        QFETCH(bool, more);
        QFETCH(int, moved);
        QFETCH(int, shown);
        m_context = startMainContext();
        WindowContext &c = *m_context;
        const QString key =
            fps ? QStringLiteral("custom-fps") : QStringLiteral("custom_image_quality");
        // The stored quality decides how the widget opens: 500 is over 100 and ticks "More", while
        // 60 leaves it clear.
        setUserDefault(c, QStringLiteral("custom_image_quality"),
                       more ? QStringLiteral("500") : QStringLiteral("60"));
        testing::FakeScheduler clock;
        std::unique_ptr<CustomImageQualityWidget> widget(
            customImageQualitySetting(c, clock.scheduler()));
        QSlider *slider = fps ? widget->fpsSlider() : widget->qualitySlider();
        slider->setValue(moved);
        // The slider itself has moved to the step when setValue returns, so the user sees the
        // value that will be stored.
        QCOMPARE(slider->value(), shown);
        QVERIFY(!clock.scheduled.empty());
        // Snapping may set the value a second time and start another wait, so the newest one is
        // run: it holds the final value.
        clock.scheduled.back().run();
        QTRY_COMPARE(c.bind().mainGetUserDefaultOption(key), QString::number(shown) + ".0");
    }

    void audioInput()
    {
        standin::overrideScenario(QStringLiteral("platform.soundInputs"), QJsonArray{"A", "B"});
        m_context = startMainContext();
        WindowContext &c = *m_context;
        // The entry for the system's sound is compared by its translated name, as that is what the
        // chooser shows and hands back.
        const QString system = translate(c, QStringLiteral("System Sound"));
        setOption(c, QStringLiteral("audio-input"), QString());
        AudioInput::DevicesInfo info = QCoro::waitFor(AudioInput::getDevicesInfo(c, false, false));
        // The system's sound comes first and is added to the two devices the core reports. An
        // empty option means that this entry is the current one.
        QCOMPARE(info.devices, (QStringList{system, "A", "B"}));
        QCOMPARE(info.current, system);
        QCoro::waitFor(AudioInput::setDevice(c, QStringLiteral("A"), false, false));
        QCOMPARE(c.bind().mainGetOptionSync(QStringLiteral("audio-input")), QStringLiteral("A"));
        // Choosing the system's sound stores the empty text and not its translated name, so the
        // option still holds after a change of language.
        QCoro::waitFor(AudioInput::setDevice(c, system, false, false));
        QCOMPARE(c.bind().mainGetOptionSync(QStringLiteral("audio-input")), QString());
        // The voice-call device leaves the option alone.
        const qint64 seq = lastCallSeq();
        QCoro::waitFor(AudioInput::setDevice(c, QStringLiteral("B"), false, true));
        // The device of the voice call is read back from its own place. The two counts below show
        // that the ordinary option was neither written nor read for it.
        QCOMPARE(QCoro::waitFor(AudioInput::getValue(c, false, true)), QStringLiteral("B"));
        QCOMPARE(callsOf(QStringLiteral("mainSetOption"), seq), 0);
        QCOMPARE(callsOf(QStringLiteral("mainGetOption"), seq), 0);

        // Without loopback and without devices the chooser shows nothing.
        standin::overrideScenario(QStringLiteral("platform.audioLoopback"), false);
        standin::overrideScenario(QStringLiteral("platform.soundInputs"), QJsonArray{});
        // Counts the calls of the builder, to tell "not called" from "called, but its widget
        // dropped".
        int built = 0;
        std::unique_ptr<FutureView> view(AudioInput::build(
            c, [&built](const QStringList &, const QString &, AudioInput::Setter) {
                ++built;
                return new QWidget;
            }));
        // The spy is attached after build has returned, so the signal must come later, once the
        // core has answered about the devices.
        QSignalSpy done(view.get(), &FutureView::built);
        QVERIFY(done.wait(10000));
        QCOMPARE(built, 0);
        // The view reports that it is done but has no content, so the place of the chooser stays
        // empty.
        QVERIFY(!view->child());
    }

    void lockBar()
    {
        m_context = startMainContext();
        WindowContext &c = *m_context;
        int unlocked = 0;
        // Not locked: the bar comes without its button. It has no parent here, so the test owns
        // it.
        std::unique_ptr<QWidget> hidden(
            lock(c, false, QStringLiteral("Unlock"), [&unlocked] { ++unlocked; }));
        QVERIFY(!hidden->findChild<QPushButton *>());
        show();
        // A locked bar, with the window as its parent, which deletes it. The PIN dialog further
        // down is looked for in the same window.
        QWidget *bar = lock(
            c, true, QStringLiteral("Unlock"), [&unlocked] { ++unlocked; }, m_root.get());
        m_root->layout()->addWidget(bar);
        // Without a PIN the system's administrator approval unlocks.
        c.bind().mainSetUnlockPin(QString());
        // The approval is granted here, and the callback runs once the answer has come back.
        bar->findChild<QPushButton *>()->click();
        QTRY_COMPARE(unlocked, 1);
        // Now the system refuses. The call must still be made, but the number of unlocks has to
        // stay at one.
        standin::overrideScenario(QStringLiteral("platform.superUserPermission"), false);
        const qint64 seq = lastCallSeq();
        bar->findChild<QPushButton *>()->click();
        QTRY_COMPARE(callsOf(QStringLiteral("mainCheckSuperUserPermission"), seq), 1);
        // First the question is seen to be asked, then its answer is allowed to arrive. Checking
        // the count earlier could miss an unlock that comes late.
        standinfixture::settleCore();
        QCOMPARE(unlocked, 1);
        // With a PIN set, the PIN dialog asks for it; the system is not asked.
        c.bind().mainSetUnlockPin(QStringLiteral("2468"));
        // A new mark after the PIN was set, so the earlier questions to the system are not
        // counted.
        const qint64 pinSeq = lastCallSeq();
        bar->findChild<QPushButton *>()->click();
        QTRY_VERIFY(m_root->findChild<QWidget *>(QStringLiteral("pinField")));
        QCOMPARE(callsOf(QStringLiteral("mainCheckSuperUserPermission"), pinSeq), 0);
        QCOMPARE(unlocked, 1);
        // Closes the PIN dialog that nobody answers, before the window and the context are taken
        // down.
        c.globalFfi().dialogManager().dismissAll();
    }

    // With remote users allowed to lock the settings and one video connection the whole
    // page is covered and refuses clicks; with none it is usable again at once.
    // A section whose reads of the core fail as it opens on a click stays closed: the page
    // keeps the section it shows and its selection, and one line says why.
    void sectionReadFails_data()
    {
        // The operation and the section travel as plain ints and are cast back in the test. Each
        // row pairs a section with a read that it makes while it is being built.
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("entry");
        QTest::newRow("security: option") << int(kv::ops::Op::mainGetOptionSync)
                                          << int(SettingsTabKey::safety) << "section:safety";
        QTest::newRow("network: installed") << int(kv::ops::Op::mainIsInstalled)
                                            << int(SettingsTabKey::network) << "section:network";
        QTest::newRow("display: default") << int(kv::ops::Op::mainGetUserDefaultOption)
                                          << int(SettingsTabKey::display) << "section:display";
    }

    void sectionReadFails()
    {
        QFETCH(int, op);
        QFETCH(int, key);
        QFETCH(QString, entry);
        m_context = startMainContext();
        show();
        // The page opens with general before the failure is set, so there is a working section for
        // it to keep.
        auto *page = new DesktopSettingPage(*m_context, SettingsTabKey::general, m_root.get());
        m_root->layout()->addWidget(page);
        m_root->resize(900, 700);
        QTRY_VERIFY(page->currentSection() && page->currentSection()->isVisible());
        // The address is remembered, to show later that the same section is still there and was
        // not built again.
        QWidget *shown = page->currentSection();
        auto *target = named<QWidget>(page, entry);
        QVERIFY(target);
        // The place is worked out once and used for both clicks, since the list of sections does
        // not move when a section fails to open.
        const QPoint at = target->mapTo(m_root.get(), target->rect().center());

        // Started when the page is already up, so the one line expected below can come only from
        // the click.
        DebugLogCapture log;
        standin::injectFailure(kv::ops::Op(op), QStringLiteral("error"));
        // The section is built within the click, so the checks that follow need no waiting.
        QTest::mouseClick(m_root->windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(page->selectedTab(), SettingsTabKey::general);
        QCOMPARE(page->currentSection(), shown);
        QVERIFY(shown->isVisible());
        // Exactly one line: a second read of the failing section must not add another.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(u"Failed to open a settings section: "),
                 qPrintable(log.lines().first()));

        // Once the core answers again, the same click opens it.
        standin::clearFailures();
        QTest::mouseClick(m_root->windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(page->selectedTab(), SettingsTabKey(key));
        // The remembered section has given way to the new one, so the failed try did not leave the
        // page stuck.
        QVERIFY(page->currentSection() != shown);
    }

    // A click on a settings row whose core call fails: the program goes on, one line says
    // why and nothing the click would change has changed. A Button runs its action through
    // the helper; a security row's action too (reading the PIN before the PIN dialog).
    void rowCallFails_data()
    {
        // Chooses between the two kinds of target: the PIN row of the security section or a plain
        // button made by the test.
        QTest::addColumn<bool>("pinRow");
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("leadIn");
        QTest::newRow("settings button")
            << false << int(kv::ops::Op::mainGetOptionSync) << "Failed to run \"Check\": ";
        QTest::newRow("unlock PIN row")
            << true << int(kv::ops::Op::mainGetUnlockPin) << "Failed to run \"Unlock with PIN\": ";
    }

    void rowCallFails()
    {
        QFETCH(bool, pinRow);
        QFETCH(int, op);
        QFETCH(QString, leadIn);
        m_context = startMainContext();
        WindowContext &c = *m_context;
        show();
        int ran = 0;
        QWidget *target = nullptr;
        if (pinRow) {
            // The program has to count as installed for the PIN row to be there.
            standin::overrideScenario(QStringLiteral("platform.installed"), true);
            auto locks = std::make_shared<SectionLocks>();
            // Locked, the section would not take the click on its rows.
            locks->safety = false; // unlocked
            auto *section = new SecuritySection(c, locks, m_root.get());
            m_root->layout()->addWidget(section);
            QTRY_VERIFY(section->isVisible());
            target = named<QWidget>(section, QStringLiteral("unlockPinRow"));
            QVERIFY(target);
            // The row may lie below the visible part. Its place in the window is worked out after
            // this scroll, so the click meets it.
            section->ensureWidgetVisible(target);
        } else {
            // The read comes before the count, so when it fails the count is not reached and ran
            // stays 0.
            target = new Button(c, QStringLiteral("Check"), [&c, &ran] {
                (void)c.bind().mainGetOptionSync(QStringLiteral("enable-clipboard"));
                ++ran;
            });
            m_root->layout()->addWidget(target);
            QTRY_VERIFY(target->isVisible());
        }
        const QPoint at = target->mapTo(m_root.get(), target->rect().center());
        // Asks anew on each call, since the dialog is expected to be missing at first and there
        // later.
        auto pinDialog = [this] {
            return named<QWidget>(m_root.get(), QStringLiteral("pinField"));
        };

        DebugLogCapture log;
        standin::injectFailure(kv::ops::Op(op), QStringLiteral("error"));
        QTest::mouseClick(m_root->windowHandle(), Qt::LeftButton, {}, at);
        // (The row runs its action on the next turn of the event loop.)
        QTRY_COMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(leadIn), qPrintable(log.lines().first()));
        settleCore();
        // Counted a second time after the core has settled, to catch a further line that arrives
        // late.
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(ran, 0);
        QVERIFY(!pinDialog());

        // Once the core answers again, the same click does what it is for.
        standin::clearFailures();
        QTest::mouseClick(m_root->windowHandle(), Qt::LeftButton, {}, at);
        if (pinRow) {
            QTRY_VERIFY(pinDialog());
            // The dialog is closed by the test because no PIN is entered.
            c.globalFfi().dialogManager().dismissAll();
        } else {
            QCOMPARE(ran, 1);
        }
    }

    // A change whose section is built again while a core read fails: the change is stored,
    // the program goes on, the section is built with the read's default (not fixed) and one
    // line says which read failed. Once the core answers again, the next change rebuilds it.
    // (A drop-down that rebuilds from its own handler, an option row whose update rebuilds on
    // the next turn, a choice whose section is rebuilt once its store answered.)
    void rebuildReadFails_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("target");
        // A key that starts with "default:" is read from the user defaults, the others from the
        // options. Stored is the text after the first change.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        // The box starts at the system's sound, so its next entry is the first device, "A".
        QTest::newRow("audio input device") << "general"
                                            << "audioInputCombo"
                                            << "audio-input"
                                            << "A";
        QTest::newRow("default option row") << "display"
                                            << "option:view_only"
                                            << "default:view_only"
                                            << "Y";
        // From the empty mode, the next entry of the box is the one stored as "full".
        QTest::newRow("access mode") << "security"
                                     << "accessModeCombo"
                                     << "access-mode"
                                     << "full";
    }
    void rebuildReadFails()
    {
        QFETCH(QString, section);
        QFETCH(QString, target);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        // Two devices are given, so the second change in the audio row can move on from "A" to
        // another entry.
        standin::overrideScenario(QStringLiteral("platform.soundInputs"), QJsonArray{"A", "B"});
        m_context = startMainContext();
        WindowContext &c = *m_context;
        // The three values are emptied, so that the first change in each row starts from a known
        // entry.
        setOption(c, QStringLiteral("audio-input"), QString());
        setOption(c, QStringLiteral("access-mode"), QString());
        setUserDefault(c, QStringLiteral("view_only"), QString());
        show();
        SettingSection *shown = openSection(section);
        QWidget *view = nullptr;
        QTRY_VERIFY((view = named<QWidget>(shown, target)) && view->isVisible());
        // Reads from the store that the key names. The prefix "default:" is 8 characters long, so
        // mid(8) of "default:view_only" is "view_only".
        const auto storedValue = [&c, &key] {
            return key.startsWith(u"default:") ? c.bind().mainGetUserDefaultOption(key.mid(8))
                                               : c.bind().mainGetOptionSync(key);
        };
        QWidget *before = shown->widget();

        DebugLogCapture log;
        // From here the check for fixed options fails. The section was built before this, so the
        // failure hits its rebuild and not its first build.
        standin::injectFailure(kv::ops::Op::mainIsOptionFixed, QStringLiteral("error"));
        changeThrough(view);
        QTRY_COMPARE(storedValue(), stored);
        // The line names the read that failed, which shows that the section was in fact built
        // again in the meantime.
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to read mainIsOptionFixed ")));
        settleCore();
        // The failed read is replaced by its default where it happens, so the rebuild as a whole
        // must not be reported as failed.
        QVERIFY(log.lines().filter(QStringLiteral("Failed to rebuild")).isEmpty());
        QTRY_VERIFY((view = named<QWidget>(shown, target)) && view->isVisible());
        // The default for the failed read is "not fixed", so the view still takes input and the
        // next change below is possible.
        QVERIFY(view->isEnabled());
        // Keeps the content that was built while the read failed, so that the next rebuild can be
        // told from it.
        before = shown->widget();

        standin::clearFailures();
        changeThrough(view);
        QTRY_VERIFY(shown->widget() != before);
        // The second change has moved on: the drop-downs to their next entry, the option row from
        // ticked to clear.
        QTRY_VERIFY(storedValue() != stored);
        // Puts the access mode back to empty, so that a test which runs later does not start with
        // a changed one.
        setOption(c, QStringLiteral("access-mode"), QString());
    }

    // A choice the core does not store: the window keeps the look and the value it had, and
    // a toast says what failed and why.
    void writeFailsSaysWhy_data()
    {
        // The last column is the whole text of the toast: what could not be done, then the reason
        // the core gave.
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("toast");
        QTest::newRow("theme") << "general"
                               << "radio:dark" << int(kv::ops::Op::mainSetLocalOption)
                               << "Failed to change the theme: injected failure of "
                                  "mainSetLocalOption";
        // A switch stored as an ordinary option, beside the theme, which is a local option: two
        // write calls with the same rule.
        QTest::newRow("WebSocket switch")
            << "network"
            << "websocketSwitch" << int(kv::ops::Op::mainSetOption)
            << "Failed to store the WebSocket switch: injected failure of mainSetOption";
    }
    void writeFailsSaysWhy()
    {
        QFETCH(QString, section);
        QFETCH(QString, target);
        QFETCH(int, op);
        QFETCH(QString, toast);
        m_context = startMainContext();
        WindowContext &c = *m_context;
        // The stored theme and the applied one are both light at the start, so the refused choice
        // of dark would be a visible change.
        QCoro::waitFor(
            c.bind().mainSetLocalOption(QStringLiteral("theme"), QStringLiteral("light")));
        setOption(c, QStringLiteral("allow-websocket"), QString());
        // Answers for the system, so the result does not depend on whether the machine running the
        // tests uses a dark theme.
        c.theme().platformIsDark = [] { return false; };
        c.theme().applyMode(ThemeMode::light);
        show();
        SettingSection *shown = openSection(section);
        QWidget *view = nullptr;
        QTRY_VERIFY((view = named<QWidget>(shown, target)) && view->isVisible());
        // The named widget may itself be the button or may hold it, as a radio row does. It is
        // fetched anew on each call, and a missing widget counts as off.
        const auto isOn = [shown, &target] {
            QWidget *now = named<QWidget>(shown, target);
            auto *button = qobject_cast<QAbstractButton *>(now);
            if (!button && now)
                button = now->findChild<QAbstractButton *>();
            return button && button->isChecked();
        };
        QVERIFY(!isOn());
        // One pixel near the corner, where the bare background shows, is enough to tell whether
        // the window has changed its theme.
        const QColor ground = m_root->grab().toImage().pixelColor(2, 2);

        standin::injectFailure(kv::ops::Op(op), QStringLiteral("error"));
        clickThrough(view);
        // Comparing the whole list also makes sure that there is one toast and not two.
        QTRY_COMPARE(toastTexts(), QStringList{toast});
        // The toast is there, but a late change of the theme or the switch could still follow, so
        // the core is settled before the look is checked.
        settleCore();
        QVERIFY(!isOn());
        QCOMPARE(m_root->grab().toImage().pixelColor(2, 2), ground);
        QVERIFY(!c.theme().isDark());
    }

    void pageBlockedWithVideo()
    {
        m_context = startMainContext();
        WindowContext &c = *m_context;
        // In this access mode one video connection is enough to block the page. The mode is set
        // before the page is built.
        setOption(c, QStringLiteral("access-mode"), QStringLiteral("view"));
        show();
        auto *page = new DesktopSettingPage(c, SettingsTabKey::general, m_root.get());
        m_root->layout()->addWidget(page);
        m_root->resize(900, 700);
        QTRY_VERIFY(page->currentSection()->isVisible());
        // Stands for one connection with video. The page watches this number and covers itself
        // without being asked.
        c.stateGlobal().videoConnCount = 1;
        QTRY_VERIFY(page->outerBlocked());
        auto *mask = named<QWidget>(page, QStringLiteral("remoteBlockMask"));
        QVERIFY(mask && mask->isVisible());
        // The mask has the size of the whole page, so the list of sections is covered as well as
        // the section.
        QCOMPARE(mask->geometry().size(), page->size());
        // A click on a section entry does not reach it.
        auto *display = named<QWidget>(page, QStringLiteral("section:display"));
        const QPoint at = display->mapTo(m_root.get(), display->rect().center());
        // Given to the window, the click goes to the topmost widget at that point, which is the
        // mask. Sent to the entry directly, it would pass the mask by.
        QTest::mouseClick(m_root->windowHandle(), Qt::LeftButton, {}, at);
        standinfixture::settleCore();
        QCOMPARE(page->selectedTab(), SettingsTabKey::general);
        c.stateGlobal().videoConnCount = 0;
        // Unblocking takes effect in the assignment itself, so no waiting is needed here.
        QVERIFY(!page->outerBlocked());
        QVERIFY(!mask->isVisible());
        // The same click at the same place now opens the section, which shows that the mask was
        // the reason it failed before.
        QTest::mouseClick(m_root->windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(page->selectedTab(), SettingsTabKey::display);
        setOption(c, QStringLiteral("access-mode"), QString());
    }

    // The section list's entries, selected (accent) and not, are legible on both themes.
    void sectionListLegible()
    {
        m_context = startMainContext();
        // A new window is made for each theme, so colours of the light round cannot remain in the
        // dark one.
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            show();
            // Keeps the machine's own theme out of the result; the mode is set by hand on the next
            // line.
            m_context->theme().platformIsDark = [] { return false; };
            m_context->theme().applyMode(mode);
            m_context->theme().applyTo(m_root.get());
            // The page opens at display, so of the two entries checked below one is selected and
            // the other is not.
            auto *page = new DesktopSettingPage(*m_context, SettingsTabKey::display, m_root.get());
            m_root->layout()->addWidget(page);
            QTRY_VERIFY(page->isVisible());
            for (const char *name : {"section:display", "section:general"}) {
                auto *entry = named<QWidget>(page, QLatin1String(name));
                const QImage image = entry->grab().toImage();
                // Contrast is measured against the page's background from the theme, not against a
                // pixel of the picture.
                const QColor background = themeOf(entry).pageBackground;
                double best = 0;
                // Looks for the strongest contrast in the part of the entry right of column 60,
                // where the full strokes of the text count and not their blended edges. Columns
                // further left are not considered.
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 60; x < image.width(); ++x)
                        best = std::max(best, contrastRatio(image.pixelColor(x, y), background));
                QVERIFY2(best >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(name).arg(best)));
            }
            // The same order as in cleanup: the context lets go of the window before it is
            // deleted, and the next round shows a new one.
            m_context->setRootWidget(nullptr);
            m_root.reset();
        }
    }

    // Every section reads its options synchronously while it is built: the time each takes
    // to show goes to the test log.
    void sectionSpeed()
    {
        m_context = startMainContext();
        show();
        auto *page = new DesktopSettingPage(*m_context, SettingsTabKey::general, m_root.get());
        m_root->layout()->addWidget(page);
        // The position of a key in this list is the number of its page, so i serves both for the
        // jump and for the name in the log.
        const QList<SettingsTabKey> keys = DesktopSettingPage::tabKeys(*m_context);
        // Two rounds give two times for each section: the first time it is shown, and again after
        // the others were shown.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < keys.size(); ++i) {
                page->controller().jumpToPage(i);
                QVERIFY(page->currentSection());
                // The time is printed and not checked, so a slow machine does not make the test
                // fail.
                qInfo("showing the %s section took %lld ms",
                      qPrintable(settingsTabKeyName(keys[i])), page->lastBuildMs());
            }
        }
    }

private:
    // Needs a started context and replaces the window of an earlier call. It waits until the
    // window is on the screen, because the tests click at places in it. A failed check in here
    // marks the test as failed but returns only from this helper.
    void show()
    {
        m_root = shownRoot(*m_context, QSize(700, 900));
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
    }

    // A section of the page in the window, unlocked.
    SettingSection *openSection(const QString &name)
    {
        // Needs show() to have been called, since the section gets the window as its parent and is
        // deleted with it.
        WindowContext &c = *m_context;
        auto locks = std::make_shared<SectionLocks>();
        // The locks are handed to the security and network sections. Unlocked, their rows take the
        // clicks of the tests.
        locks->safety = false;
        locks->network = false;
        SettingSection *section = nullptr;
        if (name == u"general")
            section = new GeneralSection(c, m_root.get());
        else if (name == u"display")
            section = new DisplaySection(c, m_root.get());
        else if (name == u"security")
            section = new SecuritySection(c, locks, m_root.get());
        else
            section = new NetworkSection(c, locks, m_root.get());
        // The section is in the window when this returns, but rows that wait for the core may
        // still be missing, so callers wait for the view they need.
        m_root->layout()->addWidget(section);
        return section;
    }

    // A click where the user sees the view, given to the window.
    void clickThrough(QWidget *view)
    {
        // Scrolls the view into sight first. Without that, a row far down would have its place
        // outside the window and the click would miss it.
        if (auto *section = qobject_cast<QScrollArea *>(m_root->findChild<SettingSection *>()))
            section->ensureWidgetVisible(view);
        // The window decides which widget lies at this point, so a view that is covered or
        // disabled does not get the click, just as for a user.
        QTest::mouseClick(m_root->windowHandle(), Qt::LeftButton, {},
                          view->mapTo(m_root.get(), view->rect().center()));
    }

    // A change of the view as its user makes it: the next entry of a drop-down with the
    // keyboard, a click on anything else.
    void changeThrough(QWidget *view)
    {
        if (!qobject_cast<QComboBox *>(view)) {
            // In an option row the click goes to the check box inside it; a view without one is
            // clicked itself.
            clickThrough(view->findChild<QCheckBox *>() ? view->findChild<QCheckBox *>() : view);
            return;
        }
        // Key events go to the widget with the focus in the active window, so the window has to be
        // active before the key is sent.
        m_root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_root.get()));
        view->setFocus(Qt::TabFocusReason);
        // The down key moves a closed drop-down to its next entry without opening the list.
        QTest::keyClick(m_root->windowHandle(), Qt::Key_Down);
    }

    // The texts of the toasts over the window.
    QStringList toastTexts() const
    {
        // Empty when no toast is shown, so a test can wait for the list to become the expected
        // one.
        QStringList texts;
        for (QLabel *toast : m_root->findChildren<QLabel *>(QStringLiteral("kvToast")))
            texts << toast->text();
        return texts;
    }

    // The home folder of the whole run. Declared first, it is deleted last, after a context or
    // window that might still use it.
    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
    // Declared after the context and so destroyed before it, which is the order cleanup keeps too.
    std::unique_ptr<QWidget> m_root;
};

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
