// One round trip of each call mode through the real stand-in core, found in the process's
// own symbols as the program finds it.
#include "await_task.h"
#include "generated_bridge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

class TestBridgeStandin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(m_home.path()));
    }

    void eachMode()
    {
        kv::WindowRuntime window;
        KalvenorImpl bind(window); // the process's own symbols
        const QString key = QStringLiteral("kv-bridge-test-unset-option");

        QCOMPARE(testing::await(bind.mainGetOption(key)), QString());
        QCOMPARE(bind.mainGetOptionSync(key), QString());

        kv::Stream<QString> stream = bind.startGlobalEventStream(QStringLiteral("main"));
        QStringList items;
        int ended = 0;
        stream.listen(
            nullptr, [&](QString item) { items << item; },
            [&](const kv::BindingError &) { ++ended; }, [&] { ++ended; });
        QVERIFY(window.isPortOpen(stream.port()));
        // The stand-in answers in call order on one worker: once a later call is answered,
        // whatever the stream's start posted has arrived too.
        QCOMPARE(testing::await(bind.mainGetOption(key)), QString());
        QCOMPARE(items, QStringList());
        QCOMPARE(ended, 0);
        QVERIFY(stream.isRunning());

        // An item comes back on the stream: the favourites load answers on the caller's
        // global stream.
        testing::await(
            bind.mainStoreFav(QStringList{QStringLiteral("222"), QStringLiteral("111")}));
        testing::await(bind.mainLoadFavPeers());
        QTRY_COMPARE(items.size(), 1);
        const QJsonObject event = QJsonDocument::fromJson(items[0].toUtf8()).object();
        QCOMPARE(event.value(QStringLiteral("name")).toString(), QStringLiteral("load_fav_peers"));
        QCOMPARE(event.value(QStringLiteral("ids")).toString(), QStringLiteral("222,111"));
        QVERIFY(stream.isRunning());
        stream.cancel();
        QVERIFY(!window.isPortOpen(stream.port()));
        QCOMPARE(testing::await(bind.mainGetOption(key)), QString());
        QCOMPARE(ended, 0);
        QCOMPARE(items.size(), 1);
    }

    // A text with U+0000 reaches the core whole (argument buffers carry their length), but a
    // message object cannot carry it back: the core answers an error, never a cut text.
    void textWithNulIsRefusedNotCut()
    {
        kv::WindowRuntime window;
        KalvenorImpl bind(window);
        const QString key = QStringLiteral("kv-bridge-test-nul");
        const QString value =
            QStringLiteral("relay.example.com") + QChar(0) + QStringLiteral(":21117");
        testing::await(bind.mainSetOption(key, value));
        try {
            bind.mainGetOptionSync(key);
            QFAIL("a cut text was returned");
        } catch (const kv::BindingError &e) {
            QVERIFY(e.isCoreFailure());
            QVERIFY2(e.message().contains(u"U+0000"), qPrintable(e.message()));
        }
        try {
            testing::await(bind.mainGetOption(key));
            QFAIL("a cut text was returned");
        } catch (const kv::BindingError &e) {
            QCOMPARE(e.code(), QStringLiteral("invalid-text"));
        }
        // A text without it still comes back whole.
        testing::await(bind.mainSetOption(key, QStringLiteral("relay.example.com:21117")));
        QCOMPARE(bind.mainGetOptionSync(key), QStringLiteral("relay.example.com:21117"));
    }

private:
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(TestBridgeStandin)
#include "test_bridge_standin.moc"
