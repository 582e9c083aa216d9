// The plugin framework: list decoding and order, the install and uninstall reports, the
// items' merging, the message bytes, the options through the stand-in, the Plugin section's
// cards and their buttons, and the native UI requests.
#include "app/app.h"
#include "control.h"
#include "generated_bridge.h"
#include "models/plugins/native_ui_handler.h"
#include "models/plugins/plugin_manager.h"
#include "models/plugins/plugin_ui.h"
#include "models/session/model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "utils/debug_log.h"
#include "windows/main/home_page.h"
#include "windows/shared/plugin_views.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include <algorithm>

using namespace kv;
using namespace standinfixture;

namespace {

// All tests share this scenario, since initTestCase hands it to useHome once. A test that needs
// another setting overrides it for a while, as pluginSection does with plugins.installError.
const QByteArray kScenario =
    R"({"flags": {"pluginFeature": true}, "plugins": {"installDelayMs": 50}})";

// Builds one list entry as JSON text. An empty installed text means not installed, and the offered
// version is always 1.0, so item("U", "0.5") describes a plugin that needs an update. extraMeta
// lands inside "meta" right after the author, so it has to begin with a comma. The three-argument
// arg() replaces all places in one pass, so a percent sign inside a value is not expanded again.
QString item(const QString &id, const QString &installed, const QString &extraMeta = {})
{
    return QStringLiteral(R"({"source":{"name":"s"},"meta":{"id":"%1","name":"N%1",)"
                          R"("version":"1.0","author":"a"%3},"installed_version":"%2"})")
        .arg(id, installed, extraMeta);
}

// Folds order and installed state into one comparable list: an installed A followed by a B that is
// not installed gives "A+", "B".
QStringList ids(const QList<std::shared_ptr<PluginInfo>> &plugins)
{
    QStringList out;
    for (const auto &p : plugins)
        out << p->meta.id + (p->installed() ? QStringLiteral("+") : QString());
    return out;
}

// The result of create() is dereferenced unchecked, so the text must hold only complete items of
// known kinds. Broken items are tested through handleReloading in reloadMerges instead.
QList<UiType> items(const char *json)
{
    QList<UiType> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        out << *UiType::create(v.toObject());
    return out;
}

// Keeps the model's own order, so a comparison checks where a merged item landed as well as which
// text won.
QStringList uiTexts(const PluginModel &model)
{
    QStringList out;
    for (const UiType &i : model.uiList())
        out << i.key + u'=' + i.text;
    return out;
}

// Undoes the message's transport. After base64, each byte is the low half of one UTF-16 unit, not
// UTF-8, so the bytes are widened through Latin-1 and encoded again as UTF-8, the only encoding
// fromJson takes. Parsing the raw bytes would fail on a name with é, whose single byte E9 is not
// valid UTF-8.
QJsonObject decodedEvent(const QJsonObject &args)
{
    const QByteArray bytes = QByteArray::fromBase64(args.value("event").toString().toLatin1());
    return QJsonDocument::fromJson(QString::fromLatin1(bytes).toUtf8()).object();
}

} // namespace

class TestPlugins : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Null until window() is called in a test and null again after cleanup(). Tests that use
    // *m_context directly therefore call window() first.
    std::shared_ptr<WindowContext> m_context;

    // Starts the context on the first call within a test and returns the same one afterwards, so
    // the managers a test looks up twice through it belong to one window.
    WindowContext &window()
    {
        if (!m_context) {
            m_context = startContext(DesktopType::main, QStringLiteral("main"));
            // As the main window's start does: global events reach its dispatcher.
            FFI &ffi = m_context->globalFfi();
            ffi.ffiModel().updateEventListener(ffi.sessionId(), QString());
        }
        return *m_context;
    }

    // The Plugin section of the window, shown in root.
    PluginSection *showPluginSection(QWidget &root)
    {
        root.resize(700, 900);
        // The section is a child of root and goes away with it. No layout holds it, so it needs
        // its own size besides root's.
        auto *section = new PluginSection(window(), &root);
        section->resize(700, 900);
        // The tests pick cards and buttons by isVisible(), which stays false as long as an
        // ancestor is not shown.
        root.show();
        return section;
    }

private slots:
    void initTestCase() { QVERIFY(useHome(m_home.path(), kScenario)); }
    // Runs after each data row, also when a check ended the row early. An injected failure whose
    // own clearing line was not reached is thus removed before the next row starts.
    void cleanup()
    {
        standin::clearFailures();
        m_context.reset();
    }

    // Two of the "ends the read" rows put a good item C behind the faulty one. The result holds A
    // alone, which shows that items before the fault are kept and those after it are dropped.
    void listDecoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // B, A, C with versions "", "1.0" and "0.9" becomes A+, C+, B: the installed ones move
        // forward but keep their order among themselves.
        QTest::newRow("installed first, stable")
            << "[" + item("B", "") + "," + item("A", "1.0") + "," + item("C", "0.9") + "]"
            << QStringList{"A+", "C+", "B"};
        QTest::newRow("missing author ends the read")
            << "[" + item("A", "") +
                   R"(,{"source":{"name":"s"},"meta":{"id":"X","name":"n","version":"1"},"installed_version":""},)" +
                   item("C", "") + "]"
            << QStringList{"A"};
        QTest::newRow("missing installed_version ends the read")
            << "[" + item("A", "") +
                   R"(,{"source":{"name":"s"},"meta":{"id":"X","name":"n","version":"1","author":"a"}},)" +
                   item("C", "") + "]"
            << QStringList{"A"};
        // An entry that lacks "source" or "meta" altogether is passed over and the read goes on to
        // C, unlike a "meta" that is there but lacks a required field.
        QTest::newRow("no source or meta: skipped")
            << "[" + item("A", "") + R"(,{"meta":{}},{"source":{"name":"s"}},)" + item("C", "") +
                   "]"
            << QStringList{"A", "C"};
        // The extra text puts a number where "home" wants a text. Even an optional field of the
        // wrong kind stops the read at that item.
        QTest::newRow("wrong kind ends the read")
            << "[" + item("A", "") + "," + item("B", "", R"(,"home":5)") + "]" << QStringList{"A"};
        QTest::newRow("not a list") << QStringLiteral("{}") << QStringList{};
    }
    void listDecoding()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        WindowContext &context = window();
        PluginManager &manager = PluginManager::of(context);
        QSignalSpy changed(&manager, &PluginManager::changed);
        manager.handleEvent({{"plugin_list", text}});
        QCOMPARE(ids(manager.plugins()), expected);
        // One notification for each list, also in the row whose text is no list and decodes to
        // nothing.
        QCOMPARE(changed.count(), 1);
        // Another window has a manager of its own.
        const auto other = makeWindowContext();
        QVERIFY(PluginManager::of(*other).plugins().isEmpty());
    }

    // An event whose values are not texts fails with a line in the log: the list and its
    // records stay as they were, and nobody is told of a change.
    void nonTextEventsChangeNothing_data()
    {
        // The first two rows break the list itself, the other three a report or its id. The last
        // two name plugins that do exist, so an unknown id cannot be what keeps the records
        // unchanged.
        QTest::addColumn<QJsonObject>("event");
        QTest::newRow("list as an array")
            << QJsonObject{{"plugin_list", QJsonArray{QJsonObject{}}}};
        QTest::newRow("list as a number") << QJsonObject{{"plugin_list", 3}};
        QTest::newRow("install with a number id")
            << QJsonObject{{"plugin_install", "finished"}, {"id", 1}};
        QTest::newRow("install report as an object")
            << QJsonObject{{"plugin_install", QJsonObject{}}, {"id", "A"}};
        QTest::newRow("uninstall report as a boolean")
            << QJsonObject{{"plugin_uninstall", false}, {"id", "B"}};
    }
    void nonTextEventsChangeNothing()
    {
        QFETCH(QJsonObject, event);
        PluginManager &manager = PluginManager::of(window());
        // Loaded before the spies are made, so this list's own notification is not counted. A is
        // not installed and B is, hence the order B+, A checked below.
        manager.handleEvent({{"plugin_list", "[" + item("A", "") + "," + item("B", "1.0") + "]"}});
        QSignalSpy changed(&manager, &PluginManager::changed);
        QSignalSpy plugin(manager.getPlugin("A").get(), &PluginInfo::changed);
        DebugLogCapture log;
        manager.handleEvent(event);
        QCOMPARE(ids(manager.plugins()), (QStringList{"B+", "A"}));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(plugin.count(), 0);
        QVERIFY(log.contains("Failed to handle manager event: "));
    }

    // Exactly one line may carry the lead-in. Its end is fixed too, including the quoted source
    // text and the two spaces after the comma, while the reason in the middle is left open.
    void decodeFailureIsLogged()
    {
        DebugLogCapture log;
        QVERIFY(decodePluginList(QStringLiteral("{}")).isEmpty());
        const QStringList lines = log.lines().filter(QStringLiteral("Failed to decode "));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QStringLiteral(",  plugin list '{}'")),
                 qPrintable(lines.first()));
    }

    // item() writes no description at all. That is read as an empty text, whereas a missing author
    // ends the read in listDecoding.
    void missingDescriptionIsEmpty()
    {
        const auto plugins = decodePluginList("[" + item("A", "") + "]");
        QCOMPARE(plugins.size(), 1);
        QCOMPARE(plugins[0]->meta.description, QString());
        QCOMPARE(plugins[0]->meta.author, QStringLiteral("a"));
    }

    // Both "finished" and an empty message mean success, and another text is the reason of a
    // failure. The starting list is A, B with neither installed, so a successful install turns it
    // into B+, A, and a failure leaves A, B.
    void reports_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("install finished") << "plugin_install"
                                          << "finished" << QStringList{"B+", "A"};
        QTest::newRow("install empty") << "plugin_install"
                                       << "" << QStringList{"B+", "A"};
        QTest::newRow("install error") << "plugin_install"
                                       << "disk full" << QStringList{"A", "B"};
        QTest::newRow("uninstall error keeps it") << "plugin_uninstall"
                                                  << "busy" << QStringList{"A", "B"};
    }
    void reports()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QStringList, expected);
        PluginManager &manager = PluginManager::of(window());
        manager.handleEvent({{"plugin_list", "[" + item("A", "") + "," + item("B", "") + "]"}});
        QSignalSpy plugin(manager.getPlugin("B").get(), &PluginInfo::changed);
        QSignalSpy changed(&manager, &PluginManager::changed);
        manager.handleEvent({{kind, message}, {"id", "B"}});
        QCOMPARE(ids(manager.plugins()), expected);
        // The record and the manager each notify once in the failure rows as well, although the
        // order of the list stays the same.
        QCOMPARE(plugin.count(), 1);
        QCOMPARE(changed.count(), 1);
        manager.handleEvent({{kind, message}, {"id", "unknown"}});
        // Still 1 in total: a report for an id that is not in the list is dropped without a
        // notification.
        QCOMPARE(changed.count(), 1);
        // An installed plugin at another version needs an update; uninstalling clears it.
        manager.handleEvent({{"plugin_list", "[" + item("U", "0.5") + "]"}});
        QVERIFY(manager.getPlugin("U")->needUpdate());
        // The empty message reports success. With the installed version gone there is nothing left
        // to compare with the offered 1.0, so needUpdate() turns false too.
        manager.handleEvent({{"plugin_uninstall", ""}, {"id", "U"}});
        QVERIFY(!manager.getPlugin("U")->installed());
        QVERIFY(!manager.getPlugin("U")->needUpdate());
    }

    // Items merge key by key; a known plugin's model notifies once, its location not.
    void reloadMerges()
    {
        PluginUiModels &models = PluginUiModels::of(window());
        const QString loc = QStringLiteral("client|x|y|z");
        // The items travel as JSON text inside the event, not as an array, which lets the broken
        // lists below go through the same path.
        auto reload = [&](const QString &id, const QString &ui) {
            models.handleReloading({{"id", id}, {"location", loc}, {"ui", ui}});
        };
        const QString ab =
            R"([{"t":"Button","c":{"key":"a","text":"1"}},{"t":"Checkbox","c":{"key":"b","text":"1"}}])";
        reload("p", ab);
        auto location = models.getLocationModel(loc);
        QVERIFY(location);
        // The pointer is kept across the later reloads. They must merge into this same object, or
        // uiTexts(*plugin) and the spy on it would see nothing.
        auto plugin = location->find("p");
        QCOMPARE(uiTexts(*plugin), (QStringList{"a=1", "b=1"}));
        QSignalSpy locationSpy(location.get(), &LocationModel::changed);
        QSignalSpy pluginSpy(plugin.get(), &PluginModel::changed);
        reload(
            "p",
            R"([{"t":"Button","c":{"key":"b","text":"2"}},{"t":"Button","c":{"key":"c","text":"2"}}])");
        // From a=1, b=1 the incoming b=2 replaces b in its place and c=2 is appended. Two items
        // changed, yet the plugin notifies once. The location is silent because its set of plugins
        // is the same.
        QCOMPARE(uiTexts(*plugin), (QStringList{"a=1", "b=2", "c=2"}));
        QCOMPARE(pluginSpy.count(), 1);
        QCOMPARE(locationSpy.count(), 0);

        reload("q", ab);
        reload(
            "q",
            R"([{"t":"Button","c":{"key":"c","text":"2"}},{"t":"Button","c":{"key":"a","text":"2"}}])");
        // The order of the incoming list does not matter for known keys: c=2 arrives before a=2,
        // but a keeps the first place and c goes to the end.
        QCOMPARE(uiTexts(*location->find("q")), (QStringList{"a=2", "b=1", "c=2"}));
        // This one notification comes from q being new to the location. The second reload of q
        // adds no plugin and so no count.
        QCOMPARE(locationSpy.count(), 1);

        // Nothing is added from an empty list, unknown kinds, or a list with a broken item.
        for (const QString &ui :
             {QStringLiteral("[]"), QStringLiteral(R"([{"t":"Slider","c":{}}])"),
              QStringLiteral(R"([{"t":"Button","c":{"key":"z"}},{"t":"Button"}])"),
              QStringLiteral(R"([{"t":"Button","c":{"key":5}}])"), QStringLiteral("not json")}) {
            // "r" has no model yet and must not gain an empty one, while "p" has items that must
            // stay. In the third list a valid "z" stands before a broken item and is refused with
            // it, unlike the plugin list, which keeps what precedes a fault.
            reload("r", ui);
            reload("p", ui);
        }
        QVERIFY(!location->find("r"));
        QCOMPARE(uiTexts(*plugin), (QStringList{"a=1", "b=2", "c=2"}));

        // Clearing a plugin empties it from every location, each of which notifies.
        models.clearPlugin("p");
        QVERIFY(!location->find("p"));
        // One for q above and one for the clearing, so the ten reloads with unusable lists added
        // none.
        QCOMPARE(locationSpy.count(), 2);
    }

    // The message keeps one byte per UTF-16 unit (its low 8 bits); a checkbox sends "1"/"0",
    // a button ""; an unknown plugin's name is empty.
    void messageBytes()
    {
        PluginManager &manager = PluginManager::of(window());
        manager.handleEvent({{"plugin_list", R"([{"source":{"name":"s"},"meta":{"id":"p",)"
                                             R"("name":"Zé€","version":"1","author":"a"},)"
                                             R"("installed_version":""}])"}});
        // The name is Z, é, €, or the units 005A, 00E9 and 20AC. Their low bytes are 5A, E9 and
        // AC, so the euro sign loses its high byte 20. Comparing the whole message also fixes the
        // order of the keys and the empty "action".
        const QByteArray bytes = makePluginEvent(*m_context, "p", "L", "k", true);
        QCOMPARE(bytes, QByteArray("{\"id\":\"p\",\"name\":\"Z\xE9\xAC\",\"location\":\"L\","
                                   "\"key\":\"k\",\"value\":\"1\",\"action\":\"\"}"));
        QVERIFY(makePluginEvent(*m_context, "p", "L", "k", false).contains("\"value\":\"0\""));
        QVERIFY(
            makePluginEvent(*m_context, "p", "L", "k", std::nullopt).contains("\"value\":\"\""));
        QVERIFY(makePluginEvent(*m_context, "none", "L", "k", true).contains("\"name\":\"\""));
    }

    // An option no view asked for is dropped; a settings checkbox reads the core's value,
    // sends the negation, and changes only when the core's "plugin_option" arrives.
    void optionThroughStandin()
    {
        WindowContext &context = window();
        PluginUiModels &models = PluginUiModels::of(context);
        const QString loc = QLatin1String(kLocationSettings);
        models.handleOption(
            {{"location", loc}, {"id", "demo.notes"}, {"key", "ghost"}, {"value", "1"}});
        // Asking for the option after the event must give a model without a value. A value of "1"
        // here would mean the dropped event had been stored.
        QVERIFY(!models.getOptionModel(loc, "demo.notes", "", "ghost")->value());

        // The items have to exist before the view is built, since PluginItem is handed the
        // plugin's model, and that comes from this call.
        models.addLocationUi(
            loc, "demo.notes",
            items(R"([{"t":"Checkbox","c":{"key":"autosave","text":"Save notes"}}])"));
        QWidget root;
        auto *view = new PluginItem(context, "demo.notes", "", loc,
                                    models.getPluginModel("demo.notes"), &root);
        root.show();
        auto *box = view->findChild<QCheckBox *>();
        QVERIFY(box);
        // The starting value comes from the core, so it is read rather than assumed. All later
        // checks are relative to it: a box that starts checked sends "0".
        const bool before = box->isChecked();
        QWidget *row = box->parentWidget();
        const qint64 seq = lastCallSeq();
        // Clicks the middle of the row, not the box, because the whole row has to react. The
        // sequence number taken just before limits the counting to calls made after it.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
        QTRY_COMPARE_WITH_TIMEOUT(callsOf("pluginEvent", seq), 1, 10000);
        QCOMPARE(box->isChecked(), before);
        const QJsonObject sent = decodedEvent(argsOf("pluginEvent", seq).first());
        QCOMPARE(sent.value("value").toString(), before ? "0" : "1");
        QCOMPARE(sent.value("key").toString(), "autosave");
        QTRY_COMPARE_WITH_TIMEOUT(box->isChecked(), !before, 10000);
        // Asked from the core itself, to show that the new value was stored there and not only
        // drawn.
        QCOMPARE(context.bind().pluginGetSharedOption("demo.notes", "autosave"),
                 std::optional<QString>(before ? "0" : "1"));
        // An option never set has no value at all.
        QCOMPARE(context.bind().pluginGetSharedOption("demo.notes", "never-set"), std::nullopt);
        QCOMPARE(context.bind().pluginGetSessionOption("demo.notes", "123456789", "never-set"),
                 std::nullopt);
    }

    // The Plugin section lists the stand-in's plugins installed first, each card with its
    // buttons; Update installs; Disable clears the items before the core answers.
    void pluginSection()
    {
        WindowContext &context = window();
        QWidget root;
        PluginSection *section = showPluginSection(root);
        // The shown cards from top to bottom.
        auto cards = [&] {
            // findChildren() follows the order in which children were added, which need not be the
            // order on screen. Hence the sort by the y position, mapped to the section so that
            // cards with different parents compare.
            QList<DesktopSettingsCard *> shown;
            for (auto *card : section->findChildren<DesktopSettingsCard *>())
                if (card->isVisible())
                    shown << card;
            std::sort(shown.begin(), shown.end(), [section](QWidget *a, QWidget *b) {
                return a->mapTo(section, QPoint()).y() < b->mapTo(section, QPoint()).y();
            });
            QStringList out;
            for (auto *card : shown)
                out << card->objectName();
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(cards(),
                                  (QStringList{"pluginCard:demo.notes", "pluginCard:demo.stats",
                                               "pluginCard:demo.clock"}),
                                  10000);
        // Finds the card anew on each call and counts only visible buttons, since a card's content
        // is rebuilt on changes and replaced buttons may still be among its children.
        auto buttons = [&](const QString &id) {
            QStringList out;
            auto *card = section->findChild<DesktopSettingsCard *>("pluginCard:" + id);
            for (auto *b : card->findChildren<QPushButton *>())
                if (b->isVisible() && b->objectName().startsWith("button:"))
                    out << b->text();
            return out;
        };
        QCOMPARE(buttons("demo.notes"), (QStringList{"Uninstall", "Disable"}));
        QCOMPARE(buttons("demo.stats"), (QStringList{"Update", "Uninstall", "Disable"}));
        QCOMPARE(buttons("demo.clock"), (QStringList{"Install"}));

        qint64 seq = lastCallSeq();
        section->findChild<DesktopSettingsCard *>("pluginCard:demo.stats")
            ->findChild<QPushButton *>("button:Update")
            ->click();
        QTRY_COMPARE_WITH_TIMEOUT(callsOf("pluginInstall", seq), 1, 10000);
        // An update goes through the same core call as an install, with true as its flag.
        QCOMPARE(argsOf("pluginInstall", seq).first().value("b").toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(buttons("demo.stats"), (QStringList{"Uninstall", "Disable"}),
                                  10000);

        PluginUiModels &models = PluginUiModels::of(context);
        // Gives demo.notes an item, so that Disable has something to clear.
        models.addLocationUi(QLatin1String(kLocationSettings), "demo.notes",
                             items(R"([{"t":"Button","c":{"key":"clear","text":"Clear notes"}}])"));
        seq = lastCallSeq();
        section->findChild<DesktopSettingsCard *>("pluginCard:demo.notes")
            ->findChild<QPushButton *>("button:Disable")
            ->click();
        // Checked without waiting: the items must be gone by the time click() returns, before the
        // event loop can bring an answer from the core.
        QVERIFY(!models.getPluginModel("demo.notes"));
        QCOMPARE(opsSince(seq).filter("plugin").first(), QStringLiteral("pluginEnable"));
        QTRY_COMPARE_WITH_TIMEOUT(buttons("demo.notes"), (QStringList{"Uninstall", "Enable"}),
                                  10000);
        section->findChild<DesktopSettingsCard *>("pluginCard:demo.notes")
            ->findChild<QPushButton *>("button:Enable")
            ->click();
        QTRY_COMPARE_WITH_TIMEOUT(buttons("demo.notes"), (QStringList{"Uninstall", "Disable"}),
                                  10000);

        // A failed install changes nothing; an uninstall moves the plugin after the
        // installed ones.
        standin::overrideScenario("plugins.installError", "no space left");
        // Made after the earlier changes have settled, so the single count awaited below is the
        // failed install's report. A failure notifies too, although the buttons end up as they
        // were.
        QSignalSpy reported(&PluginManager::of(context), &PluginManager::changed);
        section->findChild<DesktopSettingsCard *>("pluginCard:demo.clock")
            ->findChild<QPushButton *>("button:Install")
            ->click();
        QTRY_COMPARE_WITH_TIMEOUT(reported.count(), 1, 10000);
        // (the card's content is built anew and shows on the next turn)
        QTRY_COMPARE(buttons("demo.clock"), (QStringList{"Install"}));
        // Overrides outlast the test function, so the error is withdrawn here before further
        // plugin calls.
        standin::clearScenarioOverrides();
        section->findChild<DesktopSettingsCard *>("pluginCard:demo.notes")
            ->findChild<QPushButton *>("button:Uninstall")
            ->click();
        // demo.notes leaves the installed group, so demo.stats moves to the top and demo.notes now
        // stands with demo.clock behind it.
        QTRY_COMPARE_WITH_TIMEOUT(cards(),
                                  (QStringList{"pluginCard:demo.stats", "pluginCard:demo.notes",
                                               "pluginCard:demo.clock"}),
                                  10000);
    }

    // Disable on a card whose core call fails: the program goes on, one line says why and
    // the card stays as it was (its items too).
    void cardCallFails_data()
    {
        // The operation is stored as an int, which a test column takes without a metatype
        // declaration, and is cast back where it is used.
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("leadIn");
        QTest::newRow("enable") << int(kv::ops::Op::pluginEnable)
                                << "Failed to enable or disable a plugin: ";
        QTest::newRow("state read") << int(kv::ops::Op::pluginIsEnabled)
                                    << "Failed to read whether a plugin is enabled: ";
    }

    void cardCallFails()
    {
        QFETCH(int, op);
        QFETCH(QString, leadIn);
        WindowContext &context = window();
        QWidget root;
        root.resize(700, 900);
        auto *section = new PluginSection(context, &root);
        section->resize(700, 900);
        root.show();
        DesktopSettingsCard *card = nullptr;
        // The condition assigns card on every retry and tests it for null first, because the
        // section builds its cards only after the core's list has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(
            (card = section->findChild<DesktopSettingsCard *>("pluginCard:demo.stats")) &&
                card->isVisible(),
            10000);
        auto buttons = [&] {
            QStringList out;
            for (auto *b : card->findChildren<QPushButton *>())
                if (b->isVisible() && b->objectName().startsWith("button:"))
                    out << b->text();
            return out;
        };
        QTRY_VERIFY(buttons().contains("Disable"));
        const QStringList before = buttons();
        PluginUiModels &models = PluginUiModels::of(context);
        models.addLocationUi(QLatin1String(kLocationSettings), "demo.stats",
                             items(R"([{"t":"Button","c":{"key":"clear","text":"Clear notes"}}])"));

        // The capture starts after the set-up, so the log may hold exactly one line: the one the
        // click causes.
        DebugLogCapture log;
        // Injected only once the card stands with its buttons, so that the failure meets the click
        // and not the first drawing of the card.
        standin::injectFailure(kv::ops::Op(op), QStringLiteral("error"));
        QPushButton *disable = card->findChild<QPushButton *>("button:Disable");
        QTest::mouseClick(disable, Qt::LeftButton);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(leadIn), qPrintable(log.lines().first()));
        // (A failed state read rebuilds the card as it was.)
        QTRY_COMPARE(buttons(), before);
        if (kv::ops::Op(op) == kv::ops::Op::pluginEnable)
            QVERIFY(models.getPluginModel("demo.stats"));
        standin::clearFailures();
        // Brings demo.stats back to enabled whatever the click did, because the next test expects
        // it that way. The failure has to be cleared first, or this call would meet it.
        context.bind().pluginEnable(QStringLiteral("demo.stats"), true);
    }

    // A new list from the core updates the cards in place: an open "Options" stays open,
    // a plugin no longer listed loses its card. (An earlier test left "demo.stats" installed
    // and enabled.)
    void pluginCardsKeptAcrossLists()
    {
        WindowContext &context = window();
        QWidget root;
        PluginSection *section = showPluginSection(root);
        PluginManager &manager = PluginManager::of(context);
        // The stand-in's list first (the section asked for it).
        QTRY_COMPARE_WITH_TIMEOUT(manager.plugins().size(), 3, 10000);
        DesktopSettingsCard *kept = nullptr;
        QTRY_VERIFY((kept = section->findChild<DesktopSettingsCard *>("pluginCard:demo.stats")));
        // The card's content is built anew on a change: the shown toggle is the one to use.
        const auto shownToggle = [&kept]() -> QToolButton * {
            for (auto *toggle : kept->findChildren<QToolButton *>("pluginOptionsToggle"))
                if (toggle->isVisible())
                    return toggle;
            return nullptr;
        };
        QTRY_VERIFY(shownToggle());
        shownToggle()->click();
        QCOMPARE(shownToggle()->arrowType(), Qt::DownArrow);

        const QString keptItem =
            item("demo.stats", manager.getPlugin("demo.stats")->installedVersion());
        manager.handleEvent({{"plugin_list", "[" + keptItem + "]"}});
        QTRY_VERIFY(!section->findChild<DesktopSettingsCard *>("pluginCard:demo.clock"));
        // Comparing pointers shows that the card itself was kept. A new card under the same name
        // would pass a search by name.
        QCOMPARE(section->findChild<DesktopSettingsCard *>("pluginCard:demo.stats"), kept);
        QTRY_VERIFY(shownToggle());
        // The toggle may be a new widget by now, so the open state has to be held outside it to
        // survive.
        QCOMPARE(shownToggle()->arrowType(), Qt::DownArrow);
    }

    // A "plugin_event" message box reaches the show routine; other kinds or bad content
    // show nothing.
    void pluginEventBoxes()
    {
        QList<QJsonObject> shown;
        auto show = [&](const QJsonObject &box) { shown << box; };
        PluginUiModels::handlePluginEvent(
            {{"content", R"({"t":"MsgBox","c":{"type":"info","title":"t","text":"x","link":""}})"}},
            show);
        PluginUiModels::handlePluginEvent({{"content", R"({"t":"Other","c":{}})"}}, show);
        PluginUiModels::handlePluginEvent({{"content", "not json"}}, show);
        PluginUiModels::handlePluginEvent({{"content", R"({"t":"MsgBox"})"}}, show);
        // Four events were handled and only the first was shown. The last of them has the right
        // kind but no "c" content.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].value("text").toString(), "x");
    }

    void nativeUi_data()
    {
        // "handled" is what onEvent returns and "titles" is what got registered. The two are
        // separate: select_peers counts as handled yet registers nothing.
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("other name")
            << R"({"name":"x","action":"register_ui_entry","on_tap_cb":0,"title":"A"})" << false
            << QStringList{};
        QTest::newRow("other action")
            << R"({"name":"native_ui","action":"open","cb":1})" << false << QStringList{};
        QTest::newRow("select_peers calls nothing")
            << R"({"name":"native_ui","action":"select_peers","cb":1})" << true << QStringList{};
        QTest::newRow("select_peers without cb")
            << R"({"name":"native_ui","action":"select_peers"})" << false << QStringList{};
        QTest::newRow("register")
            << R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":0,"user_data":0,"title":"Hello"})"
            << true << QStringList{"Hello"};
        // A missing title becomes an empty one and the entry is still registered, and user_data
        // may be left out as well. A wrong kind of value in either refuses the whole request, and
        // on_tap_cb is required.
        QTest::newRow("no title")
            << R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":0})" << true
            << QStringList{""};
        QTest::newRow("no on_tap_cb")
            << R"({"name":"native_ui","action":"register_ui_entry","title":"A"})" << false
            << QStringList{};
        QTest::newRow("user_data not an integer")
            << R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":0,"user_data":"x","title":"A"})"
            << false << QStringList{};
        QTest::newRow("title not a text")
            << R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":0,"title":3})"
            << false << QStringList{};
    }
    void nativeUi()
    {
        QFETCH(QString, event);
        QFETCH(bool, handled);
        QFETCH(QStringList, titles);
        // A context made for this row alone, so entries registered by another row cannot appear in
        // the titles.
        const auto window = makeWindowContext();
        WindowContext &context = *window;
        QCOMPARE(
            NativeUiHandler::onEvent(context, QJsonDocument::fromJson(event.toUtf8()).object()),
            handled);
        QStringList got;
        for (const auto &[title, view] : PluginUiManager::of(context).entries())
            got << title;
        QCOMPARE(got, titles);
    }

    // A title registered again keeps its place with the new view; the home page shows the
    // entries registered before it was built.
    void entriesOnHomePage()
    {
        PluginUiManager &manager = PluginUiManager::of(window());
        manager.registerEntry("One", [](QWidget *p) { return new QLabel("first", p); });
        manager.registerEntry("Two", [](QWidget *p) { return new QLabel("two", p); });
        manager.registerEntry("One", [](QWidget *p) { return new QLabel("again", p); });
        // Built without a parent, so the unique_ptr is the only owner of the box and its labels.
        std::unique_ptr<QWidget> box(manager.buildEntries(nullptr));
        QStringList texts;
        for (auto *label : box->findChildren<QLabel *>())
            texts << label->text();
        // The second "One" replaces the first view but stays ahead of "Two", so the views are
        // built from the latest registration in the order of the first.
        QCOMPARE(texts, (QStringList{"again", "two"}));

        NativeUiHandler::onEvent(
            *m_context,
            QJsonDocument::fromJson(
                R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":7,"title":"Hello"})")
                .object());
        DesktopHomePage page(*m_context);
        page.resize(800, 600);
        page.show();
        auto *entry = page.findChild<QWidget *>("pluginEntry:Hello");
        QVERIFY(entry);
        QTRY_VERIFY(entry->isVisible());
        auto *title = entry->findChild<QLabel *>("pluginEntryTitle");
        // A label narrower than its size hint would cut the title off.
        QVERIFY(title->width() >= title->sizeHint().width());
    }
};

QTEST_MAIN(TestPlugins)
#include "test_plugins.moc"
