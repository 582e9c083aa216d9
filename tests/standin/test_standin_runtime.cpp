// The stand-in core through its C interface: the runtime symbols, the default answers of
// every mode, the handler mechanism and the call log.
#include "core_fixture.h"
#include "kalvenor_core_ops.h"
#include "operation_table.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <dlfcn.h>

using namespace corefixture;

class TestStandinRuntime : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store_vesk_post_cobject(&recordPost); }

    void cleanup() { qunsetenv("KALVENOR_STANDIN_LOG"); }

    // Every exported symbol is in the process: a linking mistake fails here.
    void everySymbolIsPresent()
    {
        QStringList missing;
        auto check = [&](std::string_view name) {
            const std::string s(name);
            if (!dlsym(RTLD_DEFAULT, s.c_str()))
                missing << QString::fromStdString(s);
        };
        for (const kv::ops::Operation &op : kv::ops::operations())
            check(op.symbol);
        for (std::string_view name : kv::ops::kRuntimeSymbols)
            check(name);
        check(kv::ops::kFrameSymbol);
        QCOMPARE(missing, QStringList());
        QCOMPARE(session_get_rgba("00000000-0000-0000-0000-000000000000", 0), nullptr);
    }

    void allocators()
    {
        wire_uint_8_list *empty = new_uint_8_list_0(0);
        QVERIFY(empty && empty->ptr);
        QCOMPARE(empty->len, 0);
        QCOMPARE(new_uint_8_list_0(-1), nullptr);
        // Handed to an operation, the buffers belong to the core, which frees them.
        wire_StringList *favs = new_StringList_0(2);
        favs->ptr[0] = text("123");
        favs->ptr[1] = empty;
        wire_main_store_fav(40, favs);
        wire_int_32_list *displays = new_int_32_list_0(3);
        QCOMPARE(displays->len, 3);
        wire_session_switch_display(true, 41, sessionId(QUuid::createUuid()), displays);
        const auto messages = takeMessages(2);
        QCOMPARE(messages.size(), 2);
    }

    // Asynchronous calls are answered from the worker, in call order, each with a success
    // record whose value has the kind of the operation's result.
    void asyncRepliesInCallOrder()
    {
        wire_main_get_option(1, text("custom-rendezvous-server"));
        wire_main_is_using_public_server(2);
        wire_cm_get_clients_length(3);
        wire_main_get_fav(4);
        wire_session_get_option(5, sessionId(QUuid::createUuid()), text("codec-preference"));
        wire_cm_get_click_time(6);
        wire_cm_init(7);
        wire_session_get_custom_image_quality(8, sessionId(QUuid::createUuid()));
        wire_main_get_uuid(9);
        const QList<Posted> messages = takeMessages(9);
        QCOMPARE(messages.size(), 9);
        // The kind each result type travels as; -1: null is also allowed.
        const QList<QList<int>> kinds = {
            {QMetaType::QString},      {QMetaType::Bool},
            {QMetaType::LongLong},     {QMetaType::QVariantList},
            {QMetaType::QString, -1},  {QMetaType::Double},
            {-1},                      {QMetaType::QVariantList, -1},
            {QMetaType::QString},
        };
        for (qsizetype i = 0; i < messages.size(); ++i) {
            QCOMPARE(messages[i].port, int64_t(i + 1));
            const QVariantList reply = messages[i].message.toList();
            QCOMPARE(reply.size(), 2);
            QCOMPARE(reply[0], QVariant(0));
            const int kind = reply[1].isNull() ? -1 : reply[1].typeId();
            QVERIFY2(kinds[i].contains(kind), qPrintable(QString::number(i + 1)));
        }
    }

    // A synchronous call answers [value, true]; the record is freed by free_WireSyncReturn
    // (the sanitizer run catches a leak or a double free).
    void syncReplies()
    {
        QCOMPARE(syncResult(wire_main_get_option_sync(text("no-such-key"))),
                 (QVariantList{QString(), true}));
        const QVariantList custom = syncResult(wire_is_custom_client()).toList();
        QCOMPARE(custom.size(), 2);
        QCOMPARE(custom[0].typeId(), QMetaType::Bool);
        QCOMPARE(custom[1], QVariant(true));
        const QVariantList clickTime = syncResult(wire_get_double_click_time()).toList();
        QCOMPARE(clickTime[0].typeId(), QMetaType::LongLong);
        QCOMPARE(syncResult(wire_plugin_get_shared_option(text("p"), text("k"))),
                 (QVariantList{QVariant(), true}));
    }

    // Streams stay open and silent until behaviour is given to them.
    void streamsStaySilent()
    {
        wire_start_global_event_stream(50, text("main"));
        wire_main_get_my_id(51);
        const auto messages = takeMessages(1);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].port, int64_t(51));
    }

    // One JSON line per call, secrets hidden, everything else as given.
    void callLog()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calls.jsonl"));
        qputenv("KALVENOR_STANDIN_LOG", path.toUtf8());
        wire_main_set_permanent_password(70, text("hunter2"));
        wire_main_set_option(71, text("enable-lan-discovery"), text("N"));
        wire_main_set_local_option(72, text("access_token"), text("tok-123"));
        wire_send_url_scheme(73, text("kalvenor://connection/new/123?password=abc&relay=1"));
        syncResult(wire_main_set_unlock_pin(text("4711")));
        wire_main_http_request(74, text("https://api.example/login"), text("POST"),
                               text(R"({"username":"ann","password":"pw","tfaCode":"123456"})"),
                               text(R"({"Authorization":"Bearer abc"})"));
        wire_session_input_os_password(75, sessionId(QUuid::createUuid()), text("os-secret"));
        takeMessages(6);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        for (const char *secret :
             {"hunter2", "tok-123", "abc", "4711", "\"pw\"", "123456", "os-secret"})
            QVERIFY2(!all.contains(secret), secret);
        QList<QJsonObject> lines;
        for (const QByteArray &line : all.split('\n')) {
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0]["op"].toString(), QStringLiteral("mainSetPermanentPassword"));
        QCOMPARE(lines[0]["args"].toObject()["password"].toString(), QStringLiteral("<redacted>"));
        QCOMPARE(lines[1]["args"].toObject()["key"].toString(),
                 QStringLiteral("enable-lan-discovery"));
        QCOMPARE(lines[1]["args"].toObject()["value"].toString(), QStringLiteral("N"));
        QCOMPARE(lines[2]["args"].toObject()["value"].toString(), QStringLiteral("<redacted>"));
        QCOMPARE(
            lines[3]["args"].toObject()["url"].toString(),
            QStringLiteral("kalvenor://connection/new/123?password=<redacted>&relay=<redacted>"));
        QCOMPARE(lines[4]["op"].toString(), QStringLiteral("mainSetUnlockPin"));
        const QJsonObject body =
            QJsonDocument::fromJson(lines[5]["args"].toObject()["body"].toString().toUtf8())
                .object();
        QCOMPARE(body["username"].toString(), QStringLiteral("ann"));
        QCOMPARE(body["password"].toString(), QStringLiteral("<redacted>"));
        QCOMPARE(body["tfaCode"].toString(), QStringLiteral("<redacted>"));
        QVERIFY(lines[5]["args"].toObject()["header"].toString().contains("<redacted>"));
        QCOMPARE(lines[6]["args"].toObject()["value"].toString(), QStringLiteral("<redacted>"));
    }
};

QTEST_APPLESS_MAIN(TestStandinRuntime)
#include "test_standin_runtime.moc"
