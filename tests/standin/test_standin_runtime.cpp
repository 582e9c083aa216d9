// The stand-in core as the program loads it (the shared library) through its C interface:
// every symbol is there, the allocators' buffers reach the handlers whole and are freed by
// the core, and asynchronous calls are answered in call order. What each operation answers
// is checked over the whole table through the bridge (tests/bridge/test_bridge_standin.cpp).
#include "core_fixture.h"
#include "kalvenor_core_ops.h"
#include "operation_table.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <dlfcn.h>

using namespace corefixture;

class TestStandinRuntime : public QObject {
    Q_OBJECT

    // A home of this run's own: never the user's configuration, never an earlier run's.
    QTemporaryDir m_home;

    // The calls the core logged since the log was last read.
    QList<QJsonObject> loggedCalls()
    {
        QFile file(m_home.filePath(QStringLiteral("calls.jsonl")));
        QList<QJsonObject> lines;
        if (!file.open(QIODevice::ReadWrite))
            return lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        file.resize(0);
        return lines;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(m_home.path()));
        qputenv("KALVENOR_STANDIN_LOG", QFile::encodeName(m_home.filePath("calls.jsonl")));
        store_vesk_post_cobject(&recordPost);
    }

    void cleanupTestCase() { qunsetenv("KALVENOR_STANDIN_LOG"); }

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

    // Buffers from the allocators, handed to an operation, reach its handler whole (as the
    // call log shows them) and belong to the core, which frees them (the sanitizer run
    // catches a leak or a double free).
    void allocators()
    {
        wire_uint_8_list *empty = new_uint_8_list_0(0);
        QVERIFY(empty && empty->ptr);
        QCOMPARE(empty->len, 0);
        QCOMPARE(new_uint_8_list_0(-1), nullptr);
        loggedCalls();
        wire_StringList *favs = new_StringList_0(3);
        favs->ptr[0] = text("123");
        favs->ptr[1] = empty;
        favs->ptr[2] = text("é");
        wire_main_store_fav(40, favs);
        wire_int_32_list *displays = new_int_32_list_0(3);
        QCOMPARE(displays->len, 3);
        displays->ptr[0] = 2;
        displays->ptr[1] = -1;
        displays->ptr[2] = 7;
        const QUuid session = QUuid::createUuid();
        wire_session_switch_display(41, true, sessionId(session), displays);
        const QList<Posted> messages = takeMessages(2);
        QCOMPARE(messages.size(), 2);
        const QList<QJsonObject> calls = loggedCalls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].value("args").toObject().value("favs").toArray(),
                 (QJsonArray{"123", "", QString::fromUtf8("é")}));
        const QJsonObject switched = calls[1].value("args").toObject();
        QCOMPARE(switched.value("isDesktop"), QJsonValue(true));
        QCOMPARE(switched.value("sessionId").toString(), session.toString(QUuid::WithoutBraces));
        QCOMPARE(switched.value("value").toArray(), (QJsonArray{2, -1, 7}));
    }

    // Asynchronous calls are answered from the worker in call order, a synchronous call at
    // once in between.
    void asyncRepliesInCallOrder()
    {
        takeMessages(0);
        wire_main_get_option(1, text("custom-rendezvous-server"));
        wire_main_is_using_public_server(2);
        wire_cm_get_clients_length(3);
        const QVariantList sync = syncResult(wire_main_get_option_sync(text("a"))).toList();
        QCOMPARE(sync.value(1), QVariant(true));
        wire_main_get_fav(4);
        wire_cm_init(5);
        wire_main_get_uuid(6);
        const QList<Posted> messages = takeMessages(6);
        QList<int64_t> ports;
        for (const Posted &p : messages) {
            ports << p.port;
            QCOMPARE(p.message.toList().value(0), QVariant(0)); // success records
        }
        QCOMPARE(ports, (QList<int64_t>{1, 2, 3, 4, 5, 6}));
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
};

QTEST_APPLESS_MAIN(TestStandinRuntime)
#include "test_standin_runtime.moc"
