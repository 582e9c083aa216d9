// The stand-in core's dispatcher from the inside: how handlers give operations behaviour.
// Links the stand-in's objects directly, so its inner interface is reachable.
#include "core_fixture.h"
#include "dispatch.h"
#include "kalvenor_core_ops.h"

#include <QTest>

using namespace corefixture;
using kv::ops::Op;
using standin::Call;
using standin::Outcome;

class TestStandinDispatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store_vesk_post_cobject(&recordPost); }

    void cleanup()
    {
        standin::setHandler(Op::sessionAddSync, {});
        standin::setHandler(Op::mainGetOption, {});
        standin::setHandler(Op::startGlobalEventStream, {});
    }

    // A handler sees its arguments converted and named; an error outcome is the flag
    // false for a synchronous operation and an error record for an asynchronous one.
    void handlersAnswerInEachMode()
    {
        const QUuid sid = QUuid::createUuid();
        QVariantList seen;
        standin::setHandler(Op::sessionAddSync, [&](const Call &call) {
            seen = call.args;
            return Outcome::error(QString(), QStringLiteral("bad peer"));
        });
        standin::setHandler(Op::mainGetOption, [](const Call &call) {
            return call.text("key") == u"boom"
                       ? Outcome::error(QStringLiteral("E1"), QStringLiteral("failed"), 7)
                       : Outcome::ok(call.text("key").toUpper());
        });
        QCOMPARE(syncResult(wire_session_add_sync(sessionId(sid), text("123 456"), false, true,
                                                  false, false, false, text(""), true, text("pw"),
                                                  false, nullptr)),
                 (QVariantList{QStringLiteral("bad peer"), false}));
        QCOMPARE(seen.size(), 12);
        QCOMPARE(seen[0].toUuid(), sid);
        QCOMPARE(seen[1].toString(), QStringLiteral("123 456"));
        QCOMPARE(seen[3].toBool(), true);
        QCOMPARE(seen[7].toString(), QString());
        QVERIFY(!seen[7].isNull()); // empty text is not an absent text
        QVERIFY(seen[11].isNull()); // absent connection token

        wire_main_get_option(60, text("ümlaut"));
        wire_main_get_option(61, text("boom"));
        const auto messages = takeMessages(2);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].message, (QVariantList{0, QStringLiteral("ÜMLAUT")}));
        QCOMPARE(messages[1].message,
                 (QVariantList{1, QStringLiteral("E1"), QStringLiteral("failed"), 7}));
    }

    // A stream handler keeps its port and posts items later, from the worker, in order.
    void streamsPostLater()
    {
        standin::setHandler(Op::startGlobalEventStream, [](const Call &call) {
            const int64_t port = call.port;
            const QString kind = call.text("appType");
            standin::runOnWorker([port, kind] {
                standin::postOk(port, QStringLiteral(R"({"name":"hello","app":"%1"})").arg(kind));
                standin::postClose(port);
            });
            return Outcome::deferred();
        });
        wire_start_global_event_stream(80, text("remote,3"));
        const auto messages = takeMessages(2);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].port, int64_t(80));
        QCOMPARE(messages[0].message,
                 (QVariantList{0, QStringLiteral(R"({"name":"hello","app":"remote,3"})")}));
        QCOMPARE(messages[1].message, (QVariantList{2}));
    }

    void defaultResults_data()
    {
        QTest::addColumn<kv::ops::Type>("type");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("text") << kv::ops::Type::Text << QVariant(QString());
        QTest::newRow("text?") << kv::ops::Type::OptText << QVariant();
        QTest::newRow("bool") << kv::ops::Type::Bool << QVariant(false);
        QTest::newRow("bool?") << kv::ops::Type::OptBool << QVariant();
        QTest::newRow("i32") << kv::ops::Type::I32 << QVariant(0);
        QTest::newRow("i64") << kv::ops::Type::I64 << QVariant(qlonglong(0));
        QTest::newRow("usize") << kv::ops::Type::Usize << QVariant(qlonglong(0));
        QTest::newRow("f64") << kv::ops::Type::F64 << QVariant(0.0);
        QTest::newRow("text list") << kv::ops::Type::TextList << QVariant(QStringList());
        QTest::newRow("i32 list?") << kv::ops::Type::OptI32List << QVariant();
        QTest::newRow("nothing") << kv::ops::Type::Nothing << QVariant();
    }

    void defaultResults()
    {
        QFETCH(kv::ops::Type, type);
        QFETCH(QVariant, value);
        const QVariant result = standin::defaultResult(type);
        QCOMPARE(result, value);
        QCOMPARE(result.typeId(), value.typeId());
    }
};

QTEST_APPLESS_MAIN(TestStandinDispatch)
#include "test_standin_dispatch.moc"
