// The connection manager's models against the stand-in core: the client record, the
// incoming-session model with the stand-in's clients driving it through its control
// requests, and the file log.
#include "../bridge/await_task.h"
#include "../window_fakes.h"
#include "app/app.h"
#include "cm_clients.h"
#include "control.h"
#include "dispatch.h"
#include "models/cm/cm_client.h"
#include "models/cm/cm_file_model.h"
#include "models/cm/server_model.h"
#include "models/session/chat_model.h"
#include "models/session/model.h"
#include "models/window/id_formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_lifecycle.h"
#include "platform/window_manager.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "views/chat/chat_page.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/cm/cm_client_tabs.h"
#include "windows/cm/cm_connection_card.h"
#include "windows/cm/cm_file_log_page.h"
#include "windows/shared/tab_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QScrollBar>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace kv;
using namespace standinfixture;
using kv::ops::Op;

// Runs the models in one shared connection manager context, with a fake window manager and a core
// that the cases steer. A case either hands an event straight to a model, whose effect is there on
// return, or sends a control request and waits until the core's event has arrived. Results are
// read from the models, the client tabs, the core calls recorded since a sequence mark and the
// recorded window calls. initTestCase() must have started the context before an accessor is used,
// and init() empties the client list before each case and data row. The clock is not reset, so
// cases measure time and counts relative to where they start.
Q_DECLARE_METATYPE(kv::ClientType)
Q_DECLARE_METATYPE(kv::MessageKey)

namespace {

// Only the three values the cases look for are given; completeClient() fills in the other keys
// that Client::fromJson() insists on. Cases rely on the id 7 and the name "ann", and
// fileLogSamplesAndFolding() addresses the client by that id.
QJsonObject fullClient()
{
    return standin::completeClient({{"id", 7}, {"name", "ann"}, {"peer_id", "123"}});
}

// The request is a copy, so the two inserts leave the caller's object alone, and they win over
// entries of the same name. The reply only says whether the core took the request. The models
// change later, through an event, so callers follow up with a QTRY check.
QJsonObject ctl(const QString &action, QJsonObject request = {})
{
    request.insert("cmd", "cm");
    request.insert("action", action);
    return standin::handleControlRequest(request);
}

// QJsonDocument holds only an array or an object. Anything that is not an array goes through
// toObject(), so a plain number or string would come out as "{}".
QString text(const QJsonValue &value)
{
    return QString::fromUtf8(value.isArray()
                                 ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                 : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// The entry travels as JSON text inside the event, not as a nested object, and its kind is the
// key. A "remove" entry becomes {"name": "cm_file_transfer_log", "remove": "{...}"}.
QJsonObject logEvent(const QString &kind, const QJsonValue &entry)
{
    return {{"name", "cm_file_transfer_log"}, {kind, text(entry)}};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before each one and
// before each data row. A slot named with the suffix _data fills the table for the slot of the
// same name. All share one context, so a case that changes a flag on a shared model has to put it
// back unless init() does so.
class TestCmModels : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
    // Kept by its concrete type, so that cases can read closed, calls and frame() on the same
    // object that the context was started with.
    std::shared_ptr<RecordingWindowManager> m_wm;
    // The file log's time in milliseconds, read through the function given to setClock(). It moves
    // only when a case adds to it, and it runs on from case to case.
    qint64 m_now = 0;

    FFI &ffi() { return m_context->globalFfi(); }
    ServerModel &server() { return ffi().serverModel(); }
    CmFileModel &files() { return ffi().cmFileModel(); }
    // Asks the tab controller afresh on each use, so a check after an event sees the list as it is
    // then. The context must exist.
    const QList<TabInfo> &tabs() { return cmClientTabs(*m_context).controller().state().tabs; }
    // A key is the connection id as decimal text. Comparing the whole list checks which tabs exist
    // and their order in one step.
    QStringList tabKeys()
    {
        QStringList keys;
        for (const TabInfo &tab : tabs())
            keys << tab.key;
        return keys;
    }

    // Writes to the core, not to the model. ServerModel has to be told to read again, so cases
    // await updatePasswordModel() before they look at the result.
    void setOption(const QString &key, const QString &value)
    {
        standin::invoke(Op::mainSetOption, {key, value});
    }

private slots:
    void initTestCase()
    {
        // The temporary home is set first, so the context already starts with it. A failed check
        // returns at once, leaving m_context null, and Qt Test then skips the cases.
        QVERIFY(useHome(m_home.path()));
        m_wm = std::make_shared<RecordingWindowManager>();
        m_context = startCmContext(m_wm);
        // The client tabs, as the connection-manager page makes them.
        cmClientTabs(*m_context);
        ffi().ffiModel().updateEventListener(ffi().sessionId(), QString());
        // The function captures this and reads m_now at each call, so a later change of the field
        // is seen at once. Speeds then depend on the numbers in the case and not on how fast the
        // machine runs.
        files().setClock([this] { return m_now; });
    }

    void cleanupTestCase()
    {
        m_context.reset();
        // Objects queued with deleteLater() while the context went down are deleted here, because
        // no event loop will run for them afterwards. The null receiver means the queued deletions
        // of all objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void init()
    {
        // Closing is awaited before the core's own client list is reset and before the window
        // record is cleared. Whatever closing records is thereby wiped and does not count in the
        // next case.
        testing::await(server().closeAll());
        standin::resetCmClients();
        m_wm->closed = false;
        m_wm->calls.clear();
        m_context->cmWindowPrepared = true;
        // windowFollowsItsClients() leaves the window kept hidden; without this line a later case
        // would start in that state.
        server().setHideCm(false);
        // A poll with nothing listed resets the empty count only with a client; start clean.
        ffi().chatModel().isShowCmSidePage = false;
    }

    void clientFromJson_data()
    {
        // Each row but the first changes one key of a whole record, so a wrong result points at
        // that key. Only is_terminal may be absent or null, and then reads as false; a null
        // port_forward or a missing name makes the record invalid.
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("terminal");
        QJsonObject noTerminal = fullClient();
        noTerminal.remove("is_terminal");
        QJsonObject nullTerminal = fullClient();
        nullTerminal.insert("is_terminal", QJsonValue::Null);
        QJsonObject terminal = fullClient();
        terminal.insert("is_terminal", true);
        QJsonObject nullPort = fullClient();
        nullPort.insert("port_forward", QJsonValue::Null);
        QJsonObject textId = fullClient();
        textId.insert("id", "7");
        QJsonObject noName = fullClient();
        noName.remove("name");
        QJsonObject textFlag = fullClient();
        textFlag.insert("keyboard", "true");
        // 7.5 is a proper JSON number, so a test for "is a number" would let it through and cut it
        // to 7. The row demands that an id is a whole number.
        QJsonObject fractionId = fullClient();
        fractionId.insert("id", 7.5);
        QTest::newRow("whole") << fullClient() << true << false;
        QTest::newRow("is_terminal absent") << noTerminal << true << false;
        QTest::newRow("is_terminal null") << nullTerminal << true << false;
        QTest::newRow("is_terminal true") << terminal << true << true;
        QTest::newRow("port_forward null") << nullPort << false << false;
        QTest::newRow("id as text") << textId << false << false;
        QTest::newRow("id with a fraction") << fractionId << false << false;
        QTest::newRow("name missing") << noName << false << false;
        QTest::newRow("flag as text") << textFlag << false << false;
    }

    void clientFromJson()
    {
        QFETCH(QJsonObject, json);
        QFETCH(bool, ok);
        QFETCH(bool, terminal);
        // Refusal is an exception, so both ways out check the row. A bad record that parses fails
        // at QVERIFY(ok), and a good one that throws fails in the catch block.
        try {
            const Client client = Client::fromJson(json);
            QVERIFY(ok);
            QCOMPARE(client.id, 7);
            QCOMPARE(client.name, QStringLiteral("ann"));
            QCOMPARE(client.isTerminal, terminal);
        } catch (const std::exception &) {
            QVERIFY(!ok);
        }
    }

    void clientKind_data()
    {
        // A record can carry several flags at once, so the rows set neighbouring kinds together to
        // pin which one wins: file, then camera, then terminal, then port forward. With none of
        // them set the client is remote.
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<ClientType>("type");
        QTest::newRow("remote") << QJsonObject{} << ClientType::remote;
        QTest::newRow("file over camera")
            << QJsonObject{{"is_file_transfer", true}, {"is_view_camera", true}}
            << ClientType::file;
        QTest::newRow("camera over terminal")
            << QJsonObject{{"is_view_camera", true}, {"is_terminal", true}} << ClientType::camera;
        QTest::newRow("terminal over port forward")
            << QJsonObject{{"is_terminal", true}, {"port_forward", "localhost:22"}}
            << ClientType::terminal;
        QTest::newRow("port forward")
            << QJsonObject{{"port_forward", "localhost:22"}} << ClientType::portForward;
    }

    void clientKind()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(ClientType, type);
        // The row names only the deciding fields. completeClient() supplies the rest, without
        // which fromJson() would throw instead of giving a type.
        QCOMPARE(Client::fromJson(standin::completeClient(fields)).type(), type);
    }

    // toJson gives the 19 keys back, in the record's order, with the values read.
    void clientRoundTrip()
    {
        QJsonObject json = fullClient();
        json.insert("audio", false);
        json.insert("in_voice_call", true);
        const Client client = Client::fromJson(json);
        // QJsonObject keeps its keys sorted and compares without regard to order, so this proves
        // keys and values only. The order is checked separately, on fields() and on the text.
        QCOMPARE(client.toJson(), json);
        const QStringList keys{
            "id",           "authorized",  "is_file_transfer", "is_view_camera",     "is_terminal",
            "port_forward", "name",        "peer_id",          "keyboard",           "clipboard",
            "audio",        "file",        "restart",          "recording",          "block_input",
            "disconnected", "from_switch", "in_voice_call",    "incoming_voice_call"};
        QStringList order;
        for (const auto &[key, value] : client.fields())
            order.append(key);
        QCOMPARE(order, keys);
        const QString ordered = client.toJsonText();
        // Walks through the text key by key: each key must start no earlier than the one before
        // it. A missing key gives -1, which is below the starting 0 and fails too. Searching with
        // the quotes keeps "file" from matching inside "is_file_transfer".
        qsizetype at = 0;
        for (const QString &key : keys) {
            const qsizetype found = ordered.indexOf(u'"' + key + u'"');
            QVERIFY2(found >= at, qPrintable(key));
            at = found;
        }
        QCOMPARE(QJsonDocument::fromJson(ordered.toUtf8()).object(), json);
        QCOMPARE(getLoginDialogTag(0), QStringLiteral("LOGIN0"));
        QCOMPARE(getLoginDialogTag(42), QStringLiteral("LOGIN42"));
    }

    // A waiting client gets a tab; admitting it tells the core; the end of its connection
    // leaves a disconnected card, and closing drops it with its tab.
    void clientLifecycle()
    {
        QSignalSpy changed(&server(), &ServerModel::changed);
        // A mark in the record of core calls. argsOf() with this mark sees only calls made later,
        // so logins of earlier cases do not count.
        const qint64 seq = lastCallSeq();
        QVERIFY(ctl("add", {{"client", QJsonObject{{"name", "ann"}, {"peer_id", "123"}}}})
                    .value("ok")
                    .toBool());
        // The add reaches the model as an event. QTRY_COMPARE runs the event loop until the value
        // fits or its time is up, where a plain comparison would look too early.
        QTRY_COMPARE(server().clients().size(), 1);
        // Holding the shared pointer keeps this record alive after the list lets go of it, so it
        // can be watched through the disconnect and later told apart from its successor.
        const std::shared_ptr<Client> client = server().clients().first();
        QVERIFY(!client->authorized);
        QCOMPARE(tabKeys(), QStringList{QString::number(client->id)});
        QCOMPARE(server().selectedTabKey(), QString::number(client->id));
        QCOMPARE(tabs().first().label, QStringLiteral("ann"));
        QVERIFY(!tabs().first().closable);
        // Its page is the client's card, headed by the client's name.
        auto *card = qobject_cast<ConnectionCard *>(tabs().first().page.data());
        // The cast gives null when the page is gone or is of another class, so this check has to
        // come before the card is used.
        QVERIFY(card);
        QCOMPARE(card->client(), client);
        QCOMPARE(card->header()->shownTexts().value(0), QStringLiteral("ann"));
        QVERIFY(files().hasTable(client->id));
        QVERIFY(changed.count() >= 1);

        // The model marks the client authorized before it returns, while the call to the core may
        // follow later. Hence a plain check for the flag and a waiting one for the recorded call.
        server().sendLoginResponse(client, true);
        QVERIFY(client->authorized);
        QTRY_COMPARE(argsOf("cmLoginRes", seq).size(), 1);
        QCOMPARE(argsOf("cmLoginRes", seq).first().value("connId").toInt(), client->id);
        QCOMPARE(argsOf("cmLoginRes", seq).first().value("res").toBool(), true);

        // With "keep" the record stays in the list, marked disconnected, and its tab stays as
        // well. The drop further down leaves "keep" out, and there both go.
        QVERIFY(ctl("drop", {{"id", client->id}, {"keep", true}}).value("ok").toBool());
        QTRY_VERIFY(client->disconnected);
        QCOMPARE(server().clients().size(), 1);
        QCOMPARE(tabKeys(), QStringList{QString::number(client->id)});

        // A new connection from the same peer replaces the disconnected card.
        QVERIFY(ctl("add", {{"client", QJsonObject{{"name", "ann"}, {"peer_id", "123"}}}})
                    .value("ok")
                    .toBool());
        // The list has one entry before and after the swap, so its size alone would pass at once.
        // The different pointer is what shows that the new record has arrived.
        QTRY_VERIFY(server().clients().size() == 1 && server().clients().first() != client);
        const int newId = server().clients().first()->id;
        QCOMPARE(tabKeys(), QStringList{QString::number(newId)});

        QVERIFY(ctl("drop", {{"id", newId}}).value("ok").toBool());
        QTRY_VERIFY(server().clients().isEmpty());
        QVERIFY(tabs().isEmpty());
    }

    // An unauthorised add of a listed id changes nothing; an authorised one admits it.
    void addConnectionKnownId()
    {
        const QJsonObject json = fullClient();
        // Packs the record as text under "client", the form addConnection() reads. The event is
        // handed over directly, so the list can be checked without waiting.
        auto event = [](const QJsonObject &client) {
            return QJsonObject{{"name", "add_connection"},
                               {"client", QString::fromUtf8(QJsonDocument(client).toJson())}};
        };
        server().addConnection(event(json));
        QCOMPARE(server().clients().size(), 1);
        QSignalSpy changed(&server(), &ServerModel::changed);
        QJsonObject renamed = json;
        renamed.insert("name", "bob");
        // Id 7 is listed and this record is still unauthorized, so it is ignored whole: the new
        // name is not taken over and no view is told.
        server().addConnection(event(renamed));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(server().clients().first()->name, QStringLiteral("ann"));
        QJsonObject admitted = renamed;
        admitted.insert("authorized", true);
        // The same id, now authorized, turns the listed record into an admitted one. Only the flag
        // is taken over; the name stays "ann" although the event says "bob", and the views hear of
        // it exactly once.
        server().addConnection(event(admitted));
        QCOMPARE(server().clients().size(), 1);
        QVERIFY(server().clients().first()->authorized);
        QCOMPARE(server().clients().first()->name, QStringLiteral("ann"));
        QCOMPARE(changed.count(), 1);
        // A broken record leaves the list as it was.
        server().addConnection({{"name", "add_connection"}, {"client", "{\"id\": 8}"}});
        // {"id": 8} is valid JSON but lacks the other required keys, so the record is refused and
        // no half-filled client is listed.
        QCOMPARE(server().clients().size(), 1);
    }

    // Refusing a client takes it and its tab out, and tells the views.
    void refuseNotifies()
    {
        server().addConnection(
            {{"name", "add_connection"},
             {"client", QString::fromUtf8(QJsonDocument(fullClient()).toJson())}});
        QSignalSpy changed(&server(), &ServerModel::changed);
        // Refusal takes effect within the call, so the checks need no waiting. The client and its
        // tab both go, yet the views get a single changed signal.
        server().sendLoginResponse(server().clients().first(), false);
        QVERIFY(server().clients().isEmpty());
        QVERIFY(tabs().isEmpty());
        QCOMPARE(changed.count(), 1);
    }

    // The 13th consecutive empty poll closes the window; a client at the 12th restarts the
    // count.
    void emptyPollsCloseTheWindow()
    {
        // Each poll is awaited before the next one starts. A tick begun while another is running
        // does nothing, so overlapping polls would not add up to 11.
        for (int i = 0; i < 11; ++i)
            testing::await(server().pollTick());
        QCOMPARE(server().emptyCheckCount(), 11);
        QVERIFY(ctl("add", {{"client", QJsonObject{{"name", "ann"}, {"peer_id", "1"}}}})
                    .value("ok")
                    .toBool());
        // The client must be in the model's list before the next poll, so that the poll finds the
        // client and sets the count from 11 back to 0.
        QTRY_COMPARE(server().clients().size(), 1);
        testing::await(server().pollTick());
        QCOMPARE(server().emptyCheckCount(), 0);
        QVERIFY(!m_wm->closed);
        QVERIFY(ctl("drop", {{"id", server().clients().first()->id}}).value("ok").toBool());
        QTRY_VERIFY(server().clients().isEmpty());
        QSignalSpy closed(&server(), &ServerModel::cmWindowClosed);
        // Counting starts again from 0 here. After twelve empty polls the window is still open,
        // which marks the exact edge; the one awaited below closes it and gives the signal once.
        for (int i = 0; i < 12; ++i)
            testing::await(server().pollTick());
        QVERIFY(!m_wm->closed);
        testing::await(server().pollTick());
        QVERIFY(m_wm->closed);
        QCOMPARE(closed.count(), 1);
    }

    // A count that disagrees with the core reloads the list from it; a scenario client
    // with a delay is not there before its time.
    void countMismatchReloads()
    {
        // The first client is listed at once. The second is due after 600000 ms, ten minutes, far
        // beyond the length of this case, so it must not show up.
        QVERIFY(standin::overrideScenario(
            "cm.clients", QJsonArray{QJsonObject{{"id", 30}, {"name", "eve"}},
                                     QJsonObject{{"id", 31}, {"delayMs", 600000}}}));
        standin::resetCmClients();
        // The core now lists one client, but no event has told the model. Its list is still empty,
        // and this 0 against 1 is the mismatch the poll has to notice.
        QVERIFY(server().clients().isEmpty());
        QSignalSpy changed(&server(), &ServerModel::changed);
        testing::await(server().pollTick());
        QTRY_COMPARE(server().clients().size(), 1);
        QCOMPARE(server().clients().first()->name, QStringLiteral("eve"));
        QCOMPARE(tabKeys(), QStringList{QStringLiteral("30")});
        QVERIFY(changed.count() >= 1);
        // Takes the override back. The scenario would otherwise list "eve" again when init()
        // resets the core's clients for the next case.
        QVERIFY(standin::overrideScenario("cm.clients", QJsonValue::Undefined));
    }

    // Password display and the one-time password length.
    void passwordModel_data()
    {
        // Each row is one setting that alone is enough to take the one-time password off display,
        // when the model shows "-" in its place.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("value");
        QTest::newRow("stop-service") << "stop-service"
                                      << "Y";
        QTest::newRow("permanent only") << "verification-method"
                                        << "use-permanent-password";
        QTest::newRow("click only") << "approve-mode"
                                    << "click";
    }

    void passwordModel()
    {
        QFETCH(QString, option);
        QFETCH(QString, value);
        // A first read proves that a real password is on display to begin with. Only then does the
        // "-" further down show the effect of the option.
        testing::await(server().updatePasswordModel());
        QVERIFY(!server().temporaryPassword().isEmpty());
        QVERIFY(server().temporaryPassword() != u"-");
        setOption(option, value);
        testing::await(server().updatePasswordModel());
        QCOMPARE(server().temporaryPassword(), QStringLiteral("-"));
        // Clearing the option must bring a password back. It also leaves the core as it was, so
        // the next row tests its own option alone.
        setOption(option, QString());
        testing::await(server().updatePasswordModel());
        QVERIFY(server().temporaryPassword() != u"-");
    }

    void passwordLengthRenews()
    {
        // The own ID shows in groups once read; reading it again tells nothing.
        testing::await(server().fetchID());
        const QString id = standin::invoke(Op::mainGetMyId, {}).value.toString();
        QVERIFY(!id.isEmpty());
        QCOMPARE(server().serverId(), formatID(id));
        // The spy is made after the first fetch, so it sees only the second one. That one reads
        // the same id and must not signal a change.
        QSignalSpy idChanged(&server(), &ServerModel::changed);
        testing::await(server().fetchID());
        QCOMPARE(idChanged.count(), 0);

        // The first read (from nothing) makes no new password: a fresh model shows that.
        FFI other(*m_context);
        setOption("temporary-password-length", "6");
        // This mark is used for all the counts below, so they are running totals: 0 after the
        // first read, 1 after the length changes to 8, and still 1 when the same length is read
        // again.
        const qint64 seq = lastCallSeq();
        testing::await(other.serverModel().updatePasswordModel());
        QCOMPARE(callsOf("mainUpdateTemporaryPassword", seq), 0);
        QCOMPARE(other.serverModel().temporaryPasswordLength(), QStringLiteral("6"));
        setOption("temporary-password-length", "8");
        QSignalSpy changed(&other.serverModel(), &ServerModel::changed);
        testing::await(other.serverModel().updatePasswordModel());
        // A change from a known "6" to "8" asks the core for a new password, since the old one has
        // the wrong length. The request may reach the core after the awaited update, so the check
        // waits.
        QTRY_COMPARE(callsOf("mainUpdateTemporaryPassword", seq), 1);
        QCOMPARE(other.serverModel().temporaryPasswordLength(), QStringLiteral("8"));
        QVERIFY(changed.count() >= 1);
        testing::await(other.serverModel().updatePasswordModel());
        QCOMPARE(callsOf("mainUpdateTemporaryPassword", seq), 1);
        setOption("temporary-password-length", "");
        // A method the model does not know falls back to "use-both-passwords", and the length
        // cleared above falls back to "6". Both are picked up by the single update that follows.
        setOption("verification-method", "nonsense");
        testing::await(other.serverModel().updatePasswordModel());
        QCOMPARE(other.serverModel().verificationMethod(), QStringLiteral("use-both-passwords"));
        QCOMPARE(other.serverModel().temporaryPasswordLength(), QStringLiteral("6"));
        setOption("verification-method", "");
    }

    // Only the window's global FFI polls, and a tick never overlaps the last one.
    void pollingRules()
    {
        const qint64 seq = lastCallSeq();
        FFI session(*m_context);
        session.serverModel().startPolling();
        // Gives anything startPolling() might have queued a chance to run. Without it the zero
        // count below could just mean that the call had not happened yet.
        QCoreApplication::processEvents();
        QVERIFY(!session.serverModel().isPolling());
        QCOMPARE(callsOf("optionSynced", seq), 0);

        // A QCoro task runs from the moment it is called up to its first wait. The first tick is
        // therefore still in flight when the second starts, and the second has to give up without
        // calling the core. Awaiting the first before starting the second would test nothing.
        QCoro::Task<> first = server().pollTick();
        QCoro::Task<> second = server().pollTick();
        testing::await(std::move(first));
        testing::await(std::move(second));
        QCOMPARE(callsOf("mainGetConnectStatus", seq), 1);
        QCOMPARE(callsOf("cmCheckClientsLength", seq), 1);
    }

    void jumpTo()
    {
        for (int id : {11, 12}) {
            QVERIFY(ctl("add", {{"client", QJsonObject{{"id", id}, {"name", "x"}}}})
                        .value("ok")
                        .toBool());
        }
        // Waits for both tabs, in the order they were added; the newest one is selected. The outer
        // parentheses keep the comma inside the braces from splitting the macro's arguments.
        QTRY_COMPARE(tabKeys(), (QStringList{"11", "12"}));
        QCOMPARE(server().selectedTabKey(), QStringLiteral("12"));
        server().jumpTo(11);
        QCOMPARE(server().selectedTabKey(), QStringLiteral("11"));
        // An id without a client leaves the selection where it was and does not clear it.
        server().jumpTo(99);
        QCOMPARE(server().selectedTabKey(), QStringLiteral("11"));
    }

    void messageKey_data()
    {
        QTest::addColumn<MessageKey>("a");
        QTest::addColumn<MessageKey>("b");
        QTest::addColumn<bool>("equal");
        // Two keys of one peer are equal on the manager's side whatever their connection ids, so 3
        // and 7 match and a conversation is found again after a reconnect. The client side's -1
        // does not match 3, which keeps the two sides apart.
        QTest::newRow("connection ids differ") << MessageKey{"p", 3} << MessageKey{"p", 7} << true;
        QTest::newRow("client side") << MessageKey{"p", 3} << MessageKey{"p", -1} << false;
        QTest::newRow("both client side") << MessageKey{"p", -1} << MessageKey{"p", -1} << true;
        QTest::newRow("peers differ") << MessageKey{"p", 3} << MessageKey{"q", 3} << false;
    }

    void messageKey()
    {
        QFETCH(MessageKey, a);
        QFETCH(MessageKey, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Equal keys must hash alike, or a QHash would look in the wrong bucket and miss the
        // entry. Unequal keys may share a hash, so nothing is asked of them.
        if (equal)
            QCOMPARE(qHash(a), qHash(b));
        QHash<MessageKey, int> table{{a, 1}};
        QCOMPARE(table.contains(b), equal);
    }

    void voiceCall_data()
    {
        QTest::addColumn<bool>("inCm");
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // From and to are the numeric values of VoiceCallStatus. The same incoming event changes
        // nothing in a session window (0 stays 0) but moves the manager from 0 to 3.
        QTest::newRow("waiting") << false << "on_voice_call_waiting" << 0 << 1;
        QTest::newRow("started") << false << "on_voice_call_started" << 1 << 2;
        QTest::newRow("closed") << false << "on_voice_call_closed" << 2 << 0;
        QTest::newRow("incoming in a session window") << false << "on_voice_call_incoming" << 0 << 0;
        QTest::newRow("incoming in the manager") << true << "on_voice_call_incoming" << 0 << 3;
        QTest::newRow("closed in the manager") << true << "on_voice_call_closed" << 3 << 0;
    }

    void voiceCall()
    {
        QFETCH(bool, inCm);
        QFETCH(QString, event);
        QFETCH(int, from);
        QFETCH(int, to);
        ChatModel &chat = ffi().chatModel();
        chat.inConnectionManager = inCm;
        // The starting state is set directly, so each row tests one step and does not depend on
        // the row before it.
        chat.voiceCallStatus = VoiceCallStatus(from);
        // Maps the event's name to the method that handles it. A new row needs its entry here,
        // because value() gives a null method pointer for an unknown name, and that must not be
        // called.
        const QMap<QString, void (ChatModel::*)()> calls{
            {"on_voice_call_waiting", &ChatModel::onVoiceCallWaiting},
            {"on_voice_call_started", &ChatModel::onVoiceCallStarted},
            {"on_voice_call_closed", &ChatModel::onVoiceCallClosed},
            {"on_voice_call_incoming", &ChatModel::onVoiceCallIncoming}};
        (chat.*calls.value(event))();
        QCOMPARE(int(chat.voiceCallStatus), to);
        // The chat model belongs to the shared context, so the flag and the status are put back
        // for the cases that follow.
        chat.inConnectionManager = false;
        chat.voiceCallStatus = VoiceCallStatus::notStarted;
    }

    // Adds a client of the stand-in; returns its connection id.
    int addChatClient(const QString &name, const QString &peerId)
    {
        // Waits for the list to grow, so it suits only clients that add an entry. A peer whose
        // disconnected card is still listed would replace that card, the size would stay the same,
        // and the wait would end in -1. Having parameters and a result, this slot is not run as a
        // case; the result also rules out QVERIFY, which returns no value.
        const qsizetype before = server().clients().size();
        ctl("add", {{"client", QJsonObject{{"name", name}, {"peer_id", peerId},
                                           {"authorized", true}}}});
        if (!QTest::qWaitFor([&] { return server().clients().size() > before; }, 10000))
            return -1;
        // Relies on new clients being put at the end of the list.
        return server().clients().last()->id;
    }

    // A line for the selected client, or for another while the input is not in use, selects
    // that client; while the user types to one client, a line from another counts as unread.
    // The first line opens the side page (700 wide at the top right) once.
    void serverModeReceive()
    {
        ChatModel &chat = ffi().chatModel();
        chat.inConnectionManager = true;
        const int ann = addChatClient("ann", "111");
        const int bob = addChatClient("bob", "222");
        server().jumpTo(ann);
        QCOMPARE(chat.currentKey().connId, ann);
        chat.chatInputFocused = false;
        // Forgets the window calls made while the clients came in, so the setFrame count below
        // covers only the side page.
        m_wm->calls.clear();
        QVERIFY(ctl("chat", {{"id", bob}, {"text", "hello"}}).value("ok").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(server().selectedTabKey(), QString::number(bob), 10000);
        QTRY_COMPARE(chat.messages(bob), QStringList{"hello"});
        QCOMPARE(chat.currentKey().connId, bob);
        QVERIFY(chat.isShowCmSidePage);
        // The window grows to the left: x is 1920 - 700 = 1220, so the right edge stays at 1920.
        QCOMPARE(m_wm->frame(), QRect(1920 - 700, 0, 700, 490));
        QCOMPARE(m_wm->calls.filter("setFrame").size(), 1);
        QCOMPARE(chat.conversation(chat.currentKey())->chatUser.name, QStringLiteral("bob"));

        chat.chatInputFocused = true;
        // Bob is selected and the input is in use, so ann's line must not take the selection away.
        // It is stored in her conversation and counted as unread, and the open side page causes no
        // second setFrame.
        testing::await(chat.receive(ann, QStringLiteral("psst")));
        QCOMPARE(server().selectedTabKey(), QString::number(bob));
        QCOMPARE(server().client(ann)->unreadChatMessageCount, 1);
        QCOMPARE(chat.messages(ann), QStringList{"psst"});
        QCOMPARE(m_wm->calls.filter("setFrame").size(), 1);

        // Typing to the selected client itself selects it again, no unread.
        testing::await(chat.receive(bob, QStringLiteral("more")));
        QCOMPARE(server().client(bob)->unreadChatMessageCount, 0);
        // Unknown connections are dropped.
        testing::await(chat.receive(999, QStringLiteral("lost")));
        QCOMPARE(chat.messages(999), QStringList());

        // A line typed in the manager goes to the current client.
        const qint64 seq = lastCallSeq();
        // The text is trimmed before it is sent, so " bye " is stored as "bye".
        chat.sendText(QStringLiteral(" bye "));
        QTRY_COMPARE(argsOf("cmSendChat", seq).size(), 1);
        QCOMPARE(argsOf("cmSendChat", seq).first().value("connId").toInt(), bob);
        QCOMPARE(chat.messages(bob), (QStringList{"hello", "more", "bye"}));
        chat.chatInputFocused = false;
        chat.inConnectionManager = false;
    }

    // A reconnecting client's conversation moves under its new connection id, to the end of
    // the order, and the current key follows it.
    void reconnectMovesConversation()
    {
        ChatModel &chat = ffi().chatModel();
        const int first = addChatClient("cat", "333");
        chat.changeCurrentKey(MessageKey{"333", first});
        chat.insertMessage(MessageKey{"444", 50},
                           ChatMessage{ChatUser{"444", "dan"}, QDateTime::currentDateTime(), "x"});
        chat.sendText(QStringLiteral("kept"));
        // Makes the later move visible. The conversation of "333" is not the last one here, even
        // though "kept" was sent after the line for "444", so finding it at the end afterwards can
        // only come from the reconnect.
        QCOMPARE(chat.conversations().last().first.peerId, QStringLiteral("444"));
        QVERIFY(ctl("drop", {{"id", first}}).value("ok").toBool());
        // The first record must be gone before the peer comes back, because addChatClient() waits
        // for the list to grow.
        QTRY_VERIFY(!server().client(first));
        const int second = addChatClient("cat", "333");
        QVERIFY(second != first);
        QCOMPARE(chat.currentKey().connId, second);
        QCOMPARE(chat.conversations().last().first.connId, second);
        // The line sent under the old id is still there, so the conversation was moved and not
        // started anew.
        QCOMPARE(chat.conversation(MessageKey{"333", second})->chatMessages.size(), 1);
        // Keys of one peer compare equal whatever their connection ids, so a lookup could not
        // reveal a leftover. Comparing connId itself shows that no entry keeps the old number.
        for (const auto &[key, body] : chat.conversations())
            QVERIFY(key.peerId != "333" || key.connId == second);
    }

    // The side page widens and narrows the window; a toggle during another is dropped.
    void sidePageToggle()
    {
        ChatModel &chat = ffi().chatModel();
        const int id = addChatClient("eve", "555");
        server().jumpTo(id);
        // A count is set by hand so that opening the page can be seen to clear it.
        server().client(id)->unreadChatMessageCount = 4;
        m_wm->calls.clear();
        // Started but not awaited: the toggle runs to its first wait and leaves sidePageToggling()
        // set. The second toggle then returns without effect. Were it carried out, the page would
        // be closed again and setFrame recorded twice.
        QCoro::Task<> first = chat.toggleCMSidePage();
        QVERIFY(chat.sidePageToggling());
        testing::await(chat.toggleCMSidePage());
        testing::await(std::move(first));
        QVERIFY(chat.isShowCmSidePage);
        QCOMPARE(m_wm->frame(), QRect(1920 - 700, 0, 700, 490));
        QVERIFY2(m_wm->calls.filter("setFrame").size() == 1, qPrintable(m_wm->calls.join(",")));
        QCOMPARE(server().client(id)->unreadChatMessageCount, 0);
        testing::await(chat.toggleCMSidePage());
        QVERIFY(!chat.isShowCmSidePage);
        // Back at 300 wide, x is 1920 - 300 = 1620. The right edge is again at 1920, so opening
        // and closing do not make the window drift.
        QCOMPARE(m_wm->frame(), QRect(1920 - 300, 0, 300, 490));
    }

    // The manager's page has no input line while its client is disconnected, and gets it
    // back once the record goes.
    void chatPageReadOnly()
    {
        ChatModel &chat = ffi().chatModel();
        const int id = addChatClient("fay", "666");
        // The page judges by the client of the current conversation, so the key has to carry this
        // client's connection id.
        chat.changeCurrentKey(MessageKey{"666", id});
        ChatPage page(*m_context, chat, ChatPageType::desktopCM);
        page.resize(300, 400);
        page.show();
        QVERIFY(page.hasInput());
        QVERIFY(ctl("drop", {{"id", id}, {"keep", true}}).value("ok").toBool());
        QTRY_VERIFY(!page.hasInput());
        QVERIFY(!page.input()->isVisible());
        // Hands over the removal that the core would report, with the id and the close flag as
        // text. Once the record is gone there is no disconnected client left to block the input.
        server().onClientRemove(
            {{"name", "on_client_remove"}, {"id", QString::number(id)}, {"close", "true"}});
        QTRY_VERIFY(page.hasInput());
        QVERIFY(page.input()->isVisible());
        // The session window's page never is read-only.
        ChatPage floating(*m_context, chat);
        QVERIFY(floating.hasInput());
    }

    // Enter sends unless the input is empty or the left Shift key is held; the right Shift
    // key sends like Enter alone.
    void chatInputEnter_data()
    {
        // Scan code 0 stands for no Shift key at all. The last column is what remains in the
        // input: nothing after sending, and "hi" with a line break when the left Shift key turns
        // Enter into a new line.
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("shiftScanCode");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("left");
        QTest::newRow("enter") << "hi" << 0u << true << "";
        QTest::newRow("empty") << "" << 0u << false << "";
        QTest::newRow("left shift") << "hi" << ChatInput::kLeftShiftScanCode << false << "hi\n";
        QTest::newRow("right shift") << "hi" << ChatInput::kRightShiftScanCode << true << "";
    }

    void chatInputEnter()
    {
        QFETCH(QString, text);
        QFETCH(quint32, shiftScanCode);
        QFETCH(bool, sent);
        QFETCH(QString, left);
        ChatModel &chat = ffi().chatModel();
        chat.changeCurrentKey(MessageKey{"enter", ChatModel::clientModeID});
        ChatPage page(*m_context, chat);
        page.show();
        page.input()->setPlainText(text);
        // setPlainText() leaves the cursor at the start. Without this move the line break would go
        // in front of "hi" and not after it.
        page.input()->moveCursor(QTextCursor::End);
        // The rows share one conversation, so what was sent in earlier rows is still there and
        // only the growth can be checked.
        const int before = int(chat.messages(ChatModel::clientModeID).size());
        Qt::KeyboardModifiers mods = Qt::NoModifier;
        if (shiftScanCode) {
            // The Enter event says only that some Shift key is held, not which one. The input has
            // to learn the side from the scan code of this earlier key press, so it must be sent
            // first.
            QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, shiftScanCode, 0, 0);
            QCoreApplication::sendEvent(page.input(), &shift);
            mods = Qt::ShiftModifier;
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, mods, 36, 0, 0, QStringLiteral("\r"));
        QCoreApplication::sendEvent(page.input(), &enter);
        if (shiftScanCode) {
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, shiftScanCode,
                              0, 0);
            QCoreApplication::sendEvent(page.input(), &release);
        }
        QCOMPARE(page.input()->toPlainText(), left);
        QCOMPARE(int(chat.messages(ChatModel::clientModeID).size()), before + (sent ? 1 : 0));
        // A sent line is drawn at once, at the newest end.
        if (sent)
            QCOMPARE(page.list()->rows().row(page.list()->rows().rowCount() - 1).text, text);
    }

    // Bubbles: this side's at the row's end in the accent colour, the other side's at its
    // start, at most 70 % wide, each with its time; a day separator between days; a drag
    // across messages selects text that Ctrl+C copies.
    void chatPageView()
    {
        ChatModel &chat = ffi().chatModel();
        const MessageKey key{"view", ChatModel::clientModeID};
        chat.changeCurrentKey(key);
        const QDateTime day1(QDate(2026, 3, 1), QTime(9, 5));
        // Sixty words are far more than one line holds, so the bubble has to grow to its widest
        // and the limit is really reached.
        const QString longText = QString("word ").repeated(60).trimmed();
        chat.insertMessage(key, ChatMessage{ChatUser{"view", "ann"}, day1, longText});
        chat.insertMessage(key, ChatMessage{chat.localUser, day1.addSecs(3600 + 240), "ok"});
        chat.insertMessage(key, ChatMessage{chat.localUser, day1.addDays(1), "next"});
        ChatPage page(*m_context, chat);
        page.resize(400, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        ChatRowModel &rows = page.list()->rows();
        // Three messages on two days make five rows: a separator at 0, the long text at 1, "ok" at
        // 2, a separator at 3 and "next" at 4. The second message is 3600 + 240 seconds after
        // 9:05, which gives 10:09.
        QCOMPARE(rows.rowCount(), 5);
        QVERIFY(rows.row(0).separator && rows.row(3).separator);
        QCOMPARE(rows.row(1).time, QStringLiteral("9:05"));
        QCOMPARE(rows.row(2).time, QStringLiteral("10:09"));
        QTRY_VERIFY(page.list()->visualRect(rows.index(4)).isValid());
        const QImage shot = page.list()->viewport()->grab().toImage();
        const int width = shot.width();
        // Scans one line of pixels, 6 below the row's top, and returns the first and last x with
        // exactly the given colour. Gaps in between do not matter. If the colour is missing both
        // are -1, which the checks for a start at 0 or beyond, or for an end near the right edge,
        // turn down.
        auto rowSpan = [&](int row, QColor colour) {
            const QRect r = page.list()->visualRect(rows.index(row));
            const int y = r.top() + 6;
            int first = -1, last = -1;
            for (int x = 0; x < width; ++x) {
                if (shot.pixelColor(x * shot.devicePixelRatio(), y * shot.devicePixelRatio()) ==
                    colour) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
            return std::pair{first, last};
        };
        const auto [peerFirst, peerLast] = rowSpan(1, QColor(0xFF546E7A));
        QVERIFY(peerFirst >= 0 && peerFirst < 20);
        QVERIFY2(peerLast - peerFirst <= width * 0.7 + 1, qPrintable(QString::number(peerLast)));
        // The lower limit belongs to the upper one: a bubble that was simply too narrow would also
        // stay under 70 %.
        QVERIFY(peerLast - peerFirst > width * 0.6);
        const auto [ownFirst, ownLast] = rowSpan(2, QColor(0xFF0064E1));
        QVERIFY(ownLast > width - 20 && ownFirst > width / 2);

        const QRect peerRect = page.list()->visualRect(rows.index(1));
        const QRect ownRect = page.list()->visualRect(rows.index(2));
        // The drag starts at the beginning of the long text and ends past the end of "ok", so the
        // selection has to span two rows. Their texts are joined by a line break.
        QTest::mousePress(page.list()->viewport(), Qt::LeftButton, {},
                          QPoint(20, peerRect.top() + 14));
        QTest::mouseMove(page.list()->viewport(), QPoint(width - 10, ownRect.bottom() - 4));
        QTest::mouseRelease(page.list()->viewport(), Qt::LeftButton, {},
                            QPoint(width - 10, ownRect.bottom() - 4));
        const QString selected = page.list()->selectedText();
        QVERIFY2(selected.startsWith("word word") && selected.endsWith("\nok"),
                 qPrintable(selected));
        QTest::keyClick(page.list(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);
        QTest::keyClick(page.list(), Qt::Key_A, Qt::ControlModifier);
        // Selecting everything takes in the separator as well, so its text stands on a line of its
        // own between "ok" and "next".
        QVERIFY(page.list()->selectedText().endsWith("ok\n" + rows.row(3).text + "\nnext"));
    }

    // A long conversation opens and scrolls without a widget per message.
    void chatPageLongConversation()
    {
        ChatModel &chat = ffi().chatModel();
        const MessageKey key{"long", ChatModel::clientModeID};
        chat.changeCurrentKey(key);
        const QDateTime start(QDate(2026, 1, 1), QTime(8, 0));
        // The conversation is filled before the page and the timer exist, so the time covers only
        // showing and scrolling. The messages are a minute apart and run over several days, so the
        // page has separators to place too.
        for (int i = 0; i < 10000; ++i)
            chat.insertMessage(key, ChatMessage{i % 2 ? chat.localUser : ChatUser{"long", "x"},
                                                start.addSecs(i * 60), QString::number(i)});
        QElapsedTimer timer;
        timer.start();
        ChatPage page(*m_context, chat);
        page.resize(300, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QScrollBar *bar = page.list()->verticalScrollBar();
        // More than 200000, that is over 20 per message on average, shows that the whole
        // conversation has been laid out. The wait allows for layout that is still going on after
        // the page appears.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 10000 * 20, 10000);
        bar->setValue(bar->maximum() / 2);
        QApplication::processEvents();
        // The time is only reported. No limit is checked, so a slow machine does not fail the
        // case.
        qInfo("10000 messages laid out and scrolled in %lld ms", timer.elapsed());
        QVERIFY(page.list()->indexAt(QPoint(10, 100)).isValid());
        // A widget per message would give thousands of children; fewer than 40 shows that the rows
        // are painted by the view.
        QCOMPARE(page.findChildren<QWidget *>().size() < 40, true);
    }

    // One transfer entry per case, on a fresh client table.
    void fileLogTransfer_data()
    {
        QTest::addColumn<QJsonObject>("job");
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("finished");
        QTest::addColumn<QString>("display");
        // A finished size above the total is cut to it: 15 of 10 is stored as 10, and reaching the
        // total makes the job done.
        QTest::newRow("finished above total")
            << QJsonObject{{"totalSize", 10}, {"finishedSize", 15}} << int(CmFileLog::State::done)
            << qint64(10) << "Finished";
        QTest::newRow("nothing yet") << QJsonObject{{"totalSize", 10}, {"finishedSize", 0}}
                                     << int(CmFileLog::State::none) << qint64(0) << "Waiting";
        QTest::newRow("in progress")
            << QJsonObject{{"totalSize", 3}, {"finishedSize", 1}}
            << int(CmFileLog::State::inProgress) << qint64(1) << "Transfer file";
        QTest::newRow("cancelled")
            << QJsonObject{{"totalSize", 3}, {"finishedSize", 1}, {"cancel", true}}
            << int(CmFileLog::State::done) << qint64(1) << "Skipped";
        // The error text "skipped" is not treated as a failure: the job counts as done and reads
        // "Skipped", like a cancelled one. Other text, such as "disk full", gives the error state.
        QTest::newRow("skipped") << QJsonObject{{"totalSize", 3}, {"error", "skipped"}}
                                 << int(CmFileLog::State::done) << qint64(0) << "Skipped";
        QTest::newRow("error") << QJsonObject{{"totalSize", 3}, {"error", "disk full"}}
                               << int(CmFileLog::State::error) << qint64(0) << "Error";
        // A transfer may carry its id as text. The "done" flag alone finishes the job, even with
        // no finished size given, which reads as 0.
        QTest::newRow("id as text") << QJsonObject{{"id", "5"}, {"totalSize", 3}, {"done", true}}
                                    << int(CmFileLog::State::done) << qint64(0) << "Finished";
    }

    void fileLogTransfer()
    {
        QFETCH(QJsonObject, job);
        QFETCH(int, state);
        QFETCH(qint64, finished);
        QFETCH(QString, display);
        // Counts up across the rows, so each gets a table of its own, from 1001 on, and the check
        // for exactly one entry holds.
        static int connId = 1000;
        ++connId;
        // Entries for a connection without a table are dropped, so the table has to exist before
        // the event is handled.
        files().ensureTable(connId);
        job.insert("connId", connId);
        job.insert("path", "/a");
        ffi().ffiModel().handleEvent(logEvent("transfer", job), ffi().sessionId(), QString());
        QTRY_COMPARE(files().table(connId).size(), 1);
        const CmFileLog row = files().table(connId).first();
        QCOMPARE(int(row.state), state);
        QCOMPARE(row.finishedSize, finished);
        QCOMPARE(row.display(), display);
        // No row says isRemote, and an absent flag means the transfer goes from local to remote.
        QCOMPARE(row.action, CmFileAction::localToRemote);
    }

    // Speed samples come a second apart on the injected clock; deletions of a folder fold
    // the deletions inside it; a transfer with a deletion's job number takes that row over.
    void fileLogSamplesAndFolding()
    {
        // Lists client 7, so that the log has a table to write to and the unread marks have a
        // client to count on.
        server().addConnection(
            {{"name", "add_connection"},
             {"client", QString::fromUtf8(QJsonDocument(fullClient()).toJson())}});
        const int id = 7;
        CmFileModel &model = files();
        auto transfer = [&](qint64 transferred) {
            model.onFileTransferLog(
                logEvent("transfer", QJsonArray{QJsonObject{{"connId", id},
                                                            {"path", "/a"},
                                                            {"id", 1},
                                                            {"isRemote", true},
                                                            {"totalSize", 1000},
                                                            {"finishedSize", transferred},
                                                            {"transferred", transferred}}}));
        };
        // The stopwatch runs since the first entry of earlier cases: this one is a sample,
        // and a job's first sample counts all it moved.
        m_now += 5000;
        transfer(100);
        QCOMPARE(model.table(id).first().speed, 100.0);
        // Only 400 ms after the last sample: too early for a new one, so the speed stays at 100
        // although the count has gone up to 300.
        m_now += 400;
        transfer(300);
        QCOMPARE(model.table(id).first().speed, 100.0);
        // Now 1000 ms have passed since the last sample. The speed is (700 - 100) / 1 s = 600,
        // measured from that sample and not from the 300 in between, which would give 400.
        m_now += 600;
        transfer(700);
        QCOMPARE(model.table(id).first().speed, 600.0);
        QCOMPARE(model.table(id).first().action, CmFileAction::remoteToLocal);
        // Three entries arrived, but they belong to one job and one row, so the unread count is 1.
        QCOMPARE(server().client(id)->unreadChatMessageCount, 1);

        server().client(id)->unreadChatMessageCount = 0;
        // Three deletions with the same job number and different paths stay three rows and count
        // as three unread. The paths cover both kinds of separator, and "/a/bc" only looks as if
        // it were inside "/a/b".
        for (const char *path : {"/a/b/x", "/a/b\\y", "/a/bc"}) {
            model.onFileTransferLog(
                logEvent("remove", QJsonObject{{"connId", id}, {"id", 9}, {"path", path}}));
        }
        QCOMPARE(server().client(id)->unreadChatMessageCount, 3);
        model.onFileTransferLog(logEvent(
            "remove", QJsonObject{{"connId", id}, {"id", 10}, {"path", "/a/b"}, {"dir", true}}));
        QStringList paths;
        for (const CmFileLog &row : model.table(id))
            paths.append(row.path);
        // "/a/b/x" and "/a/b\y" are folded into the folder's own row. "/a/bc" stays, since the
        // folder's name must be followed by a separator. The unread count follows: 3 - 2 folded +
        // 1 new = 2.
        QCOMPARE(paths, (QStringList{"/a", "/a/bc", "/a/b"}));
        QCOMPARE(server().client(id)->unreadChatMessageCount, 2);

        // A job with the number of a deletion takes that row over: it becomes the job's.
        model.onFileTransferLog(logEvent(
            "transfer", QJsonObject{{"connId", id}, {"id", 10}, {"path", "/f"}, {"totalSize", 1}}));
        QCOMPARE(model.table(id).size(), 3);
        QCOMPARE(model.table(id).at(2).action, CmFileAction::localToRemote);
        QCOMPARE(model.table(id).at(2).path, QStringLiteral("/f"));
        model.onFileTransferLog(
            logEvent("remove", QJsonObject{{"connId", id}, {"id", 11}, {"path", "/g"}}));
        // No row has the number 11, so this deletion gets a new row.
        QCOMPARE(model.table(id).size(), 4);

        model.onFileTransferLog(
            logEvent("rename", QJsonObject{{"connId", id}, {"path", "/old"}, {"newName", "new"}}));
        model.onFileTransferLog(
            logEvent("create_dir", QJsonObject{{"connId", id}, {"id", 3}, {"path", "/d"}}));
        // Renames and new folders are appended, here as rows 4 and 5. A rename shows both names in
        // its path and is finished from the start.
        QCOMPARE(model.table(id).at(4).path, QStringLiteral("/old -> new"));
        QCOMPARE(model.table(id).at(4).display(), QStringLiteral("Finished"));
        QCOMPARE(model.table(id).at(5).action, CmFileAction::createDir);

        // Counts at the ends of the integers: the speed is their difference, without
        // overflow.
        // The largest JSON integer read exactly is 2^63 - 1024.
        for (const qint64 count :
             {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max() - 1023}) {
            // A full second for each entry, so that both counts are taken as samples.
            m_now += 1000;
            model.onFileTransferLog(logEvent(
                "transfer", QJsonObject{{"connId", id}, {"id", 77}, {"transferred", count}}));
        }
        const CmFileLog extreme = model.table(id).last();
        QCOMPARE(extreme.id, 77);
        // From -2^63 to nearly 2^63 is about 1.84e19, twice what a qint64 can hold. The difference
        // has to be taken in floating point; in integers it would overflow.
        QVERIFY(extreme.speed > 1.8e19);

        // Nothing is counted while the user looks at this client's log.
        ffi().chatModel().isShowCmSidePage = true;
        // Both conditions are needed: the side page is open, and this client's tab is the selected
        // one.
        server().jumpTo(id);
        const int unread = server().client(id)->unreadChatMessageCount;
        model.onFileTransferLog(
            logEvent("create_dir", QJsonObject{{"connId", id}, {"id", 4}, {"path", "/e"}}));
        QCOMPARE(server().client(id)->unreadChatMessageCount, unread);

        // Entries of an unknown connection, broken entries and wrong types change nothing.
        model.onFileTransferLog(logEvent("create_dir", QJsonObject{{"connId", 4242}}));
        QVERIFY(!model.hasTable(4242));
        const qsizetype rows = model.table(id).size();
        // The event itself is well formed, but the text inside it is not JSON.
        model.onFileTransferLog({{"name", "cm_file_transfer_log"}, {"remove", "{not json"}});
        // A new folder's id must be a number, unlike a transfer's, which may be text. The entry is
        // refused whole, so the row count stays the same.
        model.onFileTransferLog(
            logEvent("create_dir", QJsonObject{{"connId", id}, {"id", "3"}, {"path", "/x"}}));
        QCOMPARE(model.table(id).size(), rows);
    }

    // With no tab selected (no client listed), every job of an entry is taken whole: the
    // unread mark has no one to go to, and that is no failure of the entry.
    void fileLogWithoutSelectedTab()
    {
        const int connId = 555;
        files().ensureTable(connId);
        ffi().chatModel().isShowCmSidePage = true;
        // States what the case rests on: init() has emptied the client list, so no tab is
        // selected, while the table made above exists without a client.
        QVERIFY(server().selectedTabKey().isEmpty());
        files().onFileTransferLog(logEvent("transfer", QJsonArray{QJsonObject{{"connId", connId},
                                                                              {"id", 1},
                                                                              {"path", "/a"},
                                                                              {"totalSize", 4},
                                                                              {"finishedSize", 2}},
                                                                  QJsonObject{{"connId", connId},
                                                                              {"id", 2},
                                                                              {"path", "/b"},
                                                                              {"totalSize", 8},
                                                                              {"done", true}}}));
        ffi().chatModel().isShowCmSidePage = false;
        const QList<CmFileLog> rows = files().table(connId);
        // If the missing tab stopped the handling after the first job, the second one would be
        // lost. Two rows show that the whole array was taken.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).path, QStringLiteral("/a"));
        QCOMPARE(int(rows.at(0).state), int(CmFileLog::State::inProgress));
        QCOMPARE(rows.at(1).totalSize, qint64(8));
        QCOMPARE(rows.at(1).display(), QStringLiteral("Finished"));
    }

    // The file log page: the placeholder card while the log is empty, then one card per
    // entry, with the lines, bar and percentage of each kind of entry.
    void fileLogPage()
    {
        CmFileModel &model = files();
        model.ensureTable(90);
        model.updateCurrentClientId(90);
        // The selection takes effect only after the event loop has run, so the page is built once
        // the model has switched to table 90.
        QTRY_COMPARE(model.currentId(), std::optional<int>(90));
        FileTransferLogPage page(*m_context, model);
        page.resize(300, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(!page.listView()->isVisible());
        const QImage empty = page.grab().toImage();
        // The card's colour fills the page's middle.
        QCOMPARE(empty.pixelColor(150, 250).rgb(), m_context->theme().data().cardBackground.rgb());

        auto job = [](int id, qint64 finished, qint64 total, bool done = false) {
            return QJsonObject{{"connId", 90},
                               {"id", id},
                               {"path", "/p"},
                               {"totalSize", total},
                               {"finishedSize", finished},
                               {"done", done}};
        };
        // One entry with three jobs: a third done, two thirds done, and a finished one whose total
        // is 0, the case in which a percentage cannot be computed.
        model.onFileTransferLog(
            logEvent("transfer", QJsonArray{job(1, 1, 3), job(2, 2, 3), job(3, 0, 0, true)}));
        model.onFileTransferLog(
            logEvent("create_dir", QJsonObject{{"connId", 90}, {"id", 4}, {"path", "/d"}}));
        QTRY_VERIFY(page.listView()->isVisible());
        QCOMPARE(page.listView()->model()->rowCount(), 4);
        auto *delegate = qobject_cast<FileTransferLogDelegate *>(page.listView()->itemDelegate());
        QVERIFY(delegate);
        const QList<CmFileLog> rows = model.table(90);
        // The percentage is rounded to the nearest whole number: 1 of 3 gives 33 and 2 of 3 gives
        // 67, where cutting off would give 66. The job with total 0 has none.
        QCOMPARE(FileTransferLogDelegate::percent(rows[0]), std::optional<int>(33));
        QCOMPARE(FileTransferLogDelegate::percent(rows[1]), std::optional<int>(67));
        QCOMPARE(FileTransferLogDelegate::percent(rows[2]), std::nullopt);
        QCOMPARE(delegate->detailLines(rows[0]).size(), 2); // total and speed
        QCOMPARE(delegate->detailLines(rows[2]), QStringList{"Finished"});
        // A new folder has neither size nor progress to tell, so its card shows no detail lines.
        QVERIFY(delegate->detailLines(rows[3]).isEmpty());
        // Rows with a bar are taller than rows without, and every card fits the view.
        const QRect running = page.listView()->visualRect(page.listView()->model()->index(0, 0));
        const QRect finished = page.listView()->visualRect(page.listView()->model()->index(2, 0));
        QVERIFY(running.height() > finished.height());
        QVERIFY(page.listView()->viewport()->rect().contains(running));
        // The bar of the first row is filled a third of the way with the primary colour.
        const QImage shot = page.listView()->viewport()->grab().toImage();
        const QColor primary = m_context->theme().data().primary;
        int filled = 0;
        const int barY = running.bottom() - 6 - 10 - 8; // the card gap, padding, half the bar
        for (int x = running.left(); x < running.right(); ++x) {
            // Only pixels of exactly the primary colour count, along one line through the bar of
            // the first row.
            if (shot.pixelColor(x, barY).rgb() == primary.rgb())
                ++filled;
        }
        const int barWidth = running.width() - 50 - 8 - 10;
        // One of three bytes is done, so a third of the bar should be filled, give or take 12
        // pixels. A bar 210 wide would pass with 58 to 82 filled.
        QVERIFY2(std::abs(filled - barWidth / 3) <= 12, qPrintable(QString::number(filled)));
    }

    // The current table follows the selected client one turn later, and the list model
    // follows the current table.
    void currentTable()
    {
        CmFileModel &model = files();
        // Made before the table and its entries exist, so its rows can only come from following
        // the model's changes.
        CmFileLogListModel list(model);
        model.ensureTable(77);
        model.updateCurrentClientId(77);
        model.onFileTransferLog(
            logEvent("create_dir", QJsonObject{{"connId", 77}, {"id", 1}, {"path", "/n"}}));
        QTRY_COMPARE(model.currentId(), std::optional<int>(77));
        QCOMPARE(list.rowCount(), 1);
        QCOMPARE(list.rowAt(0).path, QStringLiteral("/n"));
        model.onFileTransferLog(
            logEvent("create_dir", QJsonObject{{"connId", 77}, {"id", 2}, {"path", "/m"}}));
        // Table 77 is already the current one, so a new entry appears in the list at once and no
        // waiting is needed.
        QCOMPARE(list.rowCount(), 2);
        // No table was made for 78 in this case, so the list has to become empty and not keep the
        // rows of 77.
        model.updateCurrentClientId(78);
        QTRY_COMPARE(list.rowCount(), 0);
    }

    // The manager's window is asked to show while it has clients, unless it is kept hidden
    // (a chat line shows it even then), and to hide once none is left: by the logins, the
    // removals and the polls alike.
    void windowFollowsItsClients()
    {
        // Puts a recorder in place of the context's window control, so requests are noted in order
        // and can be compared as a list.
        testing::RecordingWindowControl &window =
            testing::RecordingWindowControl::install(*m_context);
        const int ann = addChatClient("ann", "111");
        QCOMPARE(window.requests, QStringList{"show cm"});
        testing::await(server().pollTick());
        testing::await(ffi().chatModel().receive(ann, QStringLiteral("hi")));
        // The login, the poll and the chat line each asked once. Requests are repeated even when
        // the window should already be showing.
        QCOMPARE(window.requests, (QStringList{"show cm", "show cm", "show cm"}));

        window.requests.clear();
        server().setHideCm(true);
        const int bob = addChatClient("bob", "222");
        testing::await(server().pollTick());
        // While the window is kept hidden neither the login nor the poll asks for it; the chat
        // line below does, and only once.
        QVERIFY(window.requests.isEmpty());
        testing::await(ffi().chatModel().receive(bob, QStringLiteral("hi")));
        QCOMPARE(window.requests, QStringList{"show cm"});

        window.requests.clear();
        QVERIFY(ctl("drop", {{"id", ann}}).value("ok").toBool());
        QTRY_COMPARE(server().clients().size(), 1);
        // Bob is still listed, so removing ann must not ask to hide the window. That comes only
        // with the last client.
        QVERIFY(window.requests.isEmpty());
        QVERIFY(ctl("drop", {{"id", bob}}).value("ok").toBool());
        QTRY_VERIFY(server().clients().isEmpty());
        QCOMPARE(window.requests, QStringList{"hide cm"});
        testing::await(server().pollTick());
        // A poll that finds no clients asks to hide again, so the window would still go if the
        // first request had been missed.
        QCOMPARE(window.requests, (QStringList{"hide cm", "hide cm"}));
        // Gives the shared context its usual window control back, since the recorder was meant for
        // this case only.
        registerWindowControl(*m_context);
    }
};

// Makes the main function, with a QApplication, which the widgets in these cases need. The moc
// file is included below because the class with Q_OBJECT is declared in this source file and not
// in a header.
QTEST_MAIN(TestCmModels)
#include "test_cm_models.moc"
