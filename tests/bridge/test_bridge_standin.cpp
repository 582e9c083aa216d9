// One round trip of each call mode through the real stand-in core, found in the process's
// own symbols as the program finds it.
#include "await_task.h"
#include "generated_bridge.h"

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
        stream.cancel();
        QVERIFY(!window.isPortOpen(stream.port()));
        QCOMPARE(testing::await(bind.mainGetOption(key)), QString());
        QCOMPARE(ended, 0);
    }

private:
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(TestBridgeStandin)
#include "test_bridge_standin.moc"
