// The bridge against the real stand-in core, found in the process's own symbols as the
// program finds it: every operation of the table goes through (arguments of each kind in,
// the result of the operation's kind out, checked against the table and the stand-in's call
// log), and posts from several threads meet windows that go.
#include "await_task.h"
#include "bridge_invoke.h"
#include "generated_bridge.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <dlfcn.h>
#include <string>
#include <memory>
#include <thread>
#include <vector>

using kv::ops::Type;

namespace {

QString str(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// An argument of each kind, different for every position, and how the call log shows it.
struct Argument {
    QVariant value;
    QJsonValue logged;
};

Argument argumentFor(const kv::ops::Arg &arg, int position)
{
    const QString text = str(arg.name) + u'-' + QString::number(position);
    switch (arg.type) {
    case Type::Text:
    case Type::OptText:
        return {text, text};
    case Type::Bytes:
        return {text.toUtf8(), QString::fromLatin1(text.toUtf8().toBase64())};
    case Type::SessionId: {
        const QUuid id = QUuid::createUuid();
        return {id, id.toString(QUuid::WithoutBraces)};
    }
    case Type::TextList:
        return {QStringList{text, QString()}, QJsonArray{text, QString()}};
    case Type::I32List:
        return {QVariant::fromValue(QList<int>{position, -position - 1}),
                QJsonArray{position, -position - 1}};
    case Type::Bool:
        return {position % 2 == 0, position % 2 == 0};
    case Type::I32:
    case Type::U32:
        return {position + 7, position + 7};
    case Type::U64:
    case Type::Usize:
        return {qulonglong(position + 9), position + 9};
    default:
        return {};
    }
}

// The kinds a result of the type may come back as (null for none).
bool resultHasKind(Type type, const QVariant &value)
{
    const int id = value.typeId();
    switch (type) {
    case Type::Text:
        return id == QMetaType::QString;
    case Type::OptText:
        return value.isNull() || id == QMetaType::QString;
    case Type::TextList:
        return id == QMetaType::QStringList;
    case Type::Bool:
        return id == QMetaType::Bool;
    case Type::OptBool:
        return value.isNull() || id == QMetaType::Bool;
    case Type::I32:
        return id == QMetaType::Int;
    case Type::OptI32:
        return value.isNull() || id == QMetaType::Int;
    case Type::I64:
        return id == QMetaType::LongLong;
    case Type::Usize:
        return id == QMetaType::ULongLong;
    case Type::F64:
        return id == QMetaType::Double;
    case Type::OptI32List:
        return value.isNull() || id == QMetaType::fromType<QList<int>>().id();
    case Type::Nothing:
        return value.isNull();
    default:
        return false;
    }
}

// The last line of the call log that records a call of op.
QJsonObject lastLogLine(const QString &path, const QString &op)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        if (line.value(QStringLiteral("op")).toString() == op)
            return line;
    }
    return {};
}

} // namespace

class TestBridgeStandin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(m_home.path()));
        qputenv("KALVENOR_STANDIN_LOG", QFile::encodeName(m_home.filePath("calls.jsonl")));
        m_bind = std::make_unique<KalvenorImpl>(m_window); // the process's own symbols
    }

    void cleanupTestCase()
    {
        m_bind.reset();
        qunsetenv("KALVENOR_STANDIN_LOG");
    }

    // The stand-in exports every operation of the table under its symbol, as the program
    // looks it up.
    void everyOperationExported()
    {
        QStringList missing;
        for (const kv::ops::Operation &op : kv::ops::operations())
            if (!dlsym(RTLD_DEFAULT, std::string(op.symbol).c_str()))
                missing << str(op.symbol);
        QCOMPARE(missing, QStringList());
    }

    void everyOperation_data()
    {
        QTest::addColumn<int>("op");
        for (const kv::ops::Operation &op : kv::ops::operations())
            QTest::newRow(op.name.data()) << int(&op - kv::ops::operations().data());
    }

    // The call reaches the stand-in with every argument in its place and of its kind (as
    // its call log shows them), and the answer has the kind of the operation's result, or
    // is an error of the core's own (never a broken call: a result of the wrong kind).
    void everyOperation()
    {
        QFETCH(int, op);
        const kv::ops::Operation &operation = kv::ops::operations()[std::size_t(op)];
        QVariantList args;
        QJsonObject logged;
        for (std::size_t i = 0; i < operation.args.size(); ++i) {
            const Argument a = argumentFor(operation.args[i], int(i));
            args << a.value;
            const bool hidden = operation.args[i].privacy != kv::ops::Privacy::Plain;
            logged.insert(str(operation.args[i].name),
                          hidden ? QJsonValue(QStringLiteral("<redacted>")) : a.logged);
        }
        QVariant result;
        try {
            result = testing::await(kvtest::invokeOperation(*m_bind, kv::ops::Op(op), args));
            const bool stream = operation.mode == kv::ops::Mode::Stream;
            QVERIFY2(stream ? result.typeId() == QMetaType::Int
                            : resultHasKind(operation.result, result),
                     qPrintable(QStringLiteral("answered %1").arg(result.typeName())));
        } catch (const kv::BindingError &e) {
            QVERIFY2(!e.isBrokenCall(), qPrintable(e.toString()));
        }
        const QJsonObject line = lastLogLine(m_home.filePath("calls.jsonl"), str(operation.name));
        QCOMPARE(line.value("args").toObject(), logged);
    }

    // Replies and stream items posted from several threads while the windows that opened
    // the ports go: every post to a live port arrives, posts to a gone window are refused,
    // and nothing crashes (the sanitizers watch).
    void postsWhileWindowsGo()
    {
        constexpr int kWindows = 20;
        constexpr int kThreads = 4;
        constexpr int kPosts = 300;
        std::vector<std::unique_ptr<kv::WindowRuntime>> windows;
        std::vector<std::unique_ptr<KalvenorImpl>> binds;
        std::vector<kv::Stream<QString>> streams;
        auto received = std::make_shared<std::vector<int>>(kWindows, 0);
        std::vector<int64_t> ports;
        for (int i = 0; i < kWindows; ++i) {
            windows.push_back(std::make_unique<kv::WindowRuntime>());
            binds.push_back(std::make_unique<KalvenorImpl>(*windows.back()));
            streams.push_back(binds.back()->startGlobalEventStream(QStringLiteral("stress")));
            streams.back().listen(nullptr,
                                  [received, i](QString) { ++(*received)[std::size_t(i)]; });
            ports.push_back(streams.back().port());
        }
        const KvPostCObjectFn post = kv::WindowRuntime::postFunction();
        std::atomic<int> accepted{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                while (!go)
                    std::this_thread::yield();
                const QByteArray text = "item";
                for (int i = 0; i < kPosts; ++i) {
                    KvCObject item{};
                    item.type = KvCObject_String;
                    item.value.as_string.length = intptr_t(text.size());
                    item.value.as_string.values = const_cast<char *>(text.constData());
                    KvCObject action{};
                    action.type = KvCObject_Int64;
                    action.value.as_int64 = 0;
                    KvCObject *values[] = {&action, &item};
                    KvCObject record{};
                    record.type = KvCObject_Array;
                    record.value.as_array.length = 2;
                    record.value.as_array.values = values;
                    if (post(ports[std::size_t((i + t) % kWindows)], &record))
                        ++accepted;
                }
            });
        }
        go = true;
        // Half of the windows go while the posts arrive.
        for (int i = 0; i < kWindows; i += 2) {
            QCoreApplication::processEvents();
            binds[std::size_t(i)].reset();
            windows[std::size_t(i)].reset();
        }
        for (std::thread &poster : posters)
            poster.join();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Every post to a window that stayed arrives; what a window took before it went
        // may be dropped with it.
        int live = 0, total = 0;
        for (int i = 0; i < kWindows; ++i) {
            total += (*received)[std::size_t(i)];
            if (i % 2 == 1)
                live += (*received)[std::size_t(i)];
        }
        QCOMPARE(live, kThreads * kPosts / 2);
        QVERIFY(total <= accepted.load());
        for (int i = 0; i < kWindows; i += 2)
            QVERIFY(!post(ports[std::size_t(i)], nullptr)); // a gone window's port
        for (int i = 1; i < kWindows; i += 2) {
            QVERIFY(streams[std::size_t(i)].isRunning());
            streams[std::size_t(i)].cancel();
        }
    }

    // A text with U+0000 goes to the core and comes back whole, in a synchronous answer
    // and in a posted one: message texts carry their length and are not cut at a NUL.
    void textWithNulComesBackWhole()
    {
        kv::WindowRuntime window;
        KalvenorImpl bind(window);
        const QString key = QStringLiteral("kv-bridge-test-nul");
        for (const QString &value :
             {QStringLiteral("relay.example.com") + QChar(0) + QStringLiteral(":21117"),
              QString(QChar(0)), QStringLiteral("tail") + QChar(0),
              QStringLiteral("relay.example.com:21117")}) {
            testing::await(bind.mainSetOption(key, value));
            QCOMPARE(bind.mainGetOptionSync(key), value);
            QCOMPARE(testing::await(bind.mainGetOption(key)), value);
        }
    }

private:
    QTemporaryDir m_home;
    kv::WindowRuntime m_window;
    std::unique_ptr<KalvenorImpl> m_bind;
};

QTEST_GUILESS_MAIN(TestBridgeStandin)
#include "test_bridge_standin.moc"
