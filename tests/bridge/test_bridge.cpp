// The core bridge over a fake core (fake_core.h): the three call modes, the reply records,
// the conversions of arguments and results, symbol lookup, ports and streams.
#include "await_task.h"
#include "fake_core.h"
#include "generated_bridge.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace fakecore;

// Runs the generated binding KalvenorImpl against a FakeCore and checks what crosses the boundary
// in both directions. An asynchronous test calls an operation, reads the port that the fake
// recorded for it, posts a reply list to that port and awaits the task; a synchronous test sets
// syncRecord first and then calls; a stream test listens first and then posts to the stream's
// port. Replies to ports are lists led by an action number: 0 carries a value, 1 an error, 2
// closes a stream. Accepted posts are delivered later through the event loop, so a test has to
// await, use QTRY_COMPARE or call flushEvents() before it can judge what arrived or what did not.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The fake finds calls, ports, lookups and hidden symbols by this text, so it has to equal the
// symbol that mainGetOption asks for. Most asynchronous tests use this one operation.
const QString kGetOption = QStringLiteral("wire_main_get_option");

// A window with its bridge over a fake core. Destroyed in reverse: bridge, window, core.
struct Fixture {
    // Declared first because members are built in declaration order and the initializer of bind
    // uses both core.lookup() and window. Moving bind up would hand it members that do not exist
    // yet.
    FakeCore core;
    kv::WindowRuntime window;
    KalvenorImpl bind{window, core.lookup()};
};

// Runs a task to its end and returns a copy of the BindingError it ended with; nullopt means that
// it completed, and its value is dropped. Other exception types pass through to the test. It sees
// only errors stored in the task: one thrown by the operation call itself comes before a task
// exists and needs thrownBy().
template <typename T> std::optional<kv::BindingError> awaitError(QCoro::Task<T> task)
{
    try {
        testing::await(std::move(task));
    } catch (const kv::BindingError &e) {
        return e;
    }
    return std::nullopt;
}

// Calls f at once and returns the BindingError that leaves it, or nullopt when f returns normally.
// For failures raised directly by a call, such as a synchronous operation, a missing symbol or a
// construction; a task returned inside f is dropped without being awaited, so its later failure
// would go unnoticed here.
template <typename F> std::optional<kv::BindingError> thrownBy(F &&f)
{
    try {
        f();
    } catch (const kv::BindingError &e) {
        return e;
    }
    return std::nullopt;
}

// The toVariant overloads bring the results of differently typed operations to one type, so that
// asyncResultKinds() can compare them with the single "expected" column of its table.
QVariant toVariant(const QString &v)
{
    return v;
}
QVariant toVariant(const QStringList &v)
{
    return v;
}
QVariant toVariant(bool v)
{
    return v;
}
QVariant toVariant(int32_t v)
{
    return int(v);
}
// The cast gives the variant the type qulonglong, which the usize rows expect, whichever integer
// type uint64_t names on the platform.
QVariant toVariant(uint64_t v)
{
    return qulonglong(v);
}
QVariant toVariant(double v)
{
    return v;
}
// Stored as a QList<int>, not as a QVariantList: the tests keep typed int32 data and general lists
// apart, as the two "i32 list?" rows with 50 in them show.
QVariant toVariant(const QList<int> &v)
{
    return QVariant::fromValue(v);
}
// An absent value becomes an invalid QVariant, the same as the table's null, while a present one
// goes through the overload for its type. Those overloads have to stand above this template:
// built-in types such as bool bring no namespace for argument-dependent lookup, so only
// declarations already visible here are found for them.
template <typename T> QVariant toVariant(const std::optional<T> &v)
{
    return v ? toVariant(*v) : QVariant();
}

// Answers the last call of symbol with a success record carrying reply; the task's result.
template <typename T>
QVariant answer(FakeCore &core, const QString &symbol, QCoro::Task<T> task, const QVariant &reply)
{
    // The task was created as an argument of this call, so the core has already recorded the port.
    // When the post is refused, a marker text is returned instead of awaiting a task that would
    // get no reply; the test then fails on the comparison rather than hanging.
    if (!core.post(core.lastPort(symbol), QVariantList{0, reply}))
        return QStringLiteral("<not posted>");
    // A void task yields nothing that could be passed to toVariant(), so its completion is
    // reported by a marker, which the cmInit rows expect as their result.
    if constexpr (std::is_void_v<T>) {
        testing::await(std::move(task));
        return QStringLiteral("<nothing>");
    } else {
        return toVariant(testing::await(std::move(task)));
    }
}

// Collects what a stream delivers.
template <typename T> struct Listener {
    QList<T> items;
    QList<kv::BindingError> errors;
    // Counts calls of the end callback. It rises after a close record and also after an error, so
    // a failed stream shows one error and done 1; cancelling, or losing the context or the window,
    // leaves it at 0.
    int done = 0;

    // The callbacks hold this, so the Listener must stay where it is for as long as the stream can
    // deliver; copying or moving it would leave them filling the old object.
    void listen(kv::Stream<T> &stream, QObject *context = nullptr)
    {
        stream.listen(
            context, [this](T item) { items.append(std::move(item)); },
            [this](const kv::BindingError &e) { errors.append(e); }, [this] { ++done; });
    }
    // Reduces the errors to their texts, so that a test can compare the number, the order and the
    // wording of the errors in one step.
    QStringList errorMessages() const
    {
        QStringList out;
        for (const kv::BindingError &e : errors)
            out << e.message();
        return out;
    }
};

// Lets every queued delivery run.
void flushEvents()
{
    // Checks that something did not arrive depend on this: QTRY_COMPARE can wait for an event, but
    // absence can be judged only once the queue has been emptied. Posted events go first, then
    // whatever else the loop has pending.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Message objects built by hand, so that they can share objects and form cycles; each is
// freed once, with the pool.
class ObjectPool {
public:
    // The object comes value-initialized from add(), so apart from the type its fields are zero:
    // leaf(KvCObject_Int64) is the integer 0.
    KvCObject *leaf(KvCObjectType type = KvCObject_Null)
    {
        KvCObject *o = add();
        o->type = type;
        return o;
    }
    // Makes a text of length letters "a". The buffer has one byte more and starts out zeroed, so
    // the byte after the letters stays a terminating NUL that the stored length does not count:
    // text(5) allocates 6 bytes and reports 5.
    KvCObject *text(qsizetype length)
    {
        m_texts.push_back(std::make_unique<char[]>(std::size_t(length) + 1));
        std::memset(m_texts.back().get(), 'a', std::size_t(length));
        KvCObject *o = leaf(KvCObject_String);
        o->value.as_string.length = intptr_t(length);
        o->value.as_string.values = m_texts.back().get();
        return o;
    }
    // An array of length items, each set to item (filled in later when null).
    KvCObject *array(intptr_t length, KvCObject *item = nullptr)
    {
        // The same item pointer goes into every place, which is how the shapes share objects:
        // array(2, o) is [o, o] with one o. The pool owns the pointer storage as well as the
        // objects, so neither may be released by whoever reads the message.
        m_arrays.push_back(std::make_unique<KvCObject *[]>(std::size_t(length)));
        std::fill_n(m_arrays.back().get(), length, item);
        KvCObject *o = leaf(KvCObject_Array);
        o->value.as_array.length = length;
        o->value.as_array.values = m_arrays.back().get();
        return o;
    }
    // n arrays of one item each, nested around innermost.
    KvCObject *nested(int n, KvCObject *innermost)
    {
        // Wraps from the inside out: nested(3, x) gives [[[x]]], and nested(0, x) is x itself.
        KvCObject *o = innermost;
        for (int i = 0; i < n; ++i)
            o = array(1, o);
        return o;
    }

    // The message of a shape of the tables below.
    KvCObject *shape(const QString &name)
    {
        // Each of the 64 rounds adds one array but doubles the paths, so 65 objects stand for 2^64
        // places of the leaf. A copier that followed them without a budget would not finish. The
        // nesting is 64 arrays, as deep as the accepted shape below, so the object count is what
        // refuses it.
        if (name == u"shared node") { // [x, x] where x = [y, y] ..., 64 levels: 2^64 paths
            KvCObject *o = leaf(KvCObject_Int64);
            for (int i = 0; i < 64; ++i)
                o = array(2, o);
            return o;
        }
        if (name == u"shared node within limits") // [t, t, t] of one text
            return array(3, text(5));
        if (name == u"self cycle") {
            // The array is made with an empty slot and filled afterwards, because its own address
            // is not known until it exists.
            KvCObject *a = array(1);
            a->value.as_array.values[0] = a;
            return a;
        }
        // Here a is [null, b] and b is [a], and the returned message is [b]. The outer array is
        // not part of the cycle, so comparing items with the root alone would miss it; the objects
        // on the current path have to be checked.
        if (name == u"cycle of two") {
            KvCObject *a = array(2, leaf());
            KvCObject *b = array(1, a);
            a->value.as_array.values[1] = b;
            return array(1, b);
        }
        // One array more than the limit around a leaf. Together with the next shape, which has
        // exactly kMaxDepth arrays, it pins the limit from both sides.
        if (name == u"too deep")
            return nested(kv::WireValue::kMaxDepth + 1, leaf());
        if (name == u"deepest accepted")
            return nested(kv::WireValue::kMaxDepth, leaf());
        // The items alone reach kMaxObjects and the array around them is one object more. They all
        // point to one leaf, so the refusal also shows that places are counted, not distinct
        // objects.
        if (name == u"too many items")
            return array(intptr_t(kv::WireValue::kMaxObjects), leaf());
        // 300 × 1048576 is 314572800 bytes, above the limit of 268435456, while only 301 objects
        // are counted, so the byte limit is the one that refuses it. The memory really used is a
        // single text of one MiB.
        if (name == u"too many bytes") // one MiB text, referred to 300 times
            return array(300, text(1 << 20));
        // With 64-bit lengths this is 2^62 - 1 items of 4 bytes, or 2^64 - 4 bytes, which reads as
        // -4 in a signed 64-bit number and would pass a plain "too large" comparison. The size has
        // to be checked before the multiplication or in a way that cannot wrap.
        if (name == u"huge int32 data") { // a length whose byte count overflows
            KvCObject *o = leaf(KvCObject_TypedData);
            o->value.as_typed_data.type = KvTypedData_Int32;
            o->value.as_typed_data.length = std::numeric_limits<intptr_t>::max() / 2;
            o->value.as_typed_data.values = reinterpret_cast<uint8_t *>(this); // never read
            return o;
        }
        // Ends the run when a table row names a shape that has no branch here; there is no message
        // that could be returned for it.
        qFatal("unknown shape");
    }

private:
    KvCObject *add()
    {
        m_objects.push_back(std::make_unique<KvCObject>());
        return m_objects.back().get();
    }
    // Held through unique_ptr so that growth of the vector moves the owners and not the objects:
    // the raw pointers already handed out and stored in other objects stay valid. The two vectors
    // below rely on the same for the arrays and the texts.
    std::vector<std::unique_ptr<KvCObject>> m_objects;
    std::vector<std::unique_ptr<KvCObject *[]>> m_arrays;
    std::vector<std::unique_ptr<char[]>> m_texts;
};

} // namespace

// Qt Test runs the private slots as tests. A slot named with the suffix _data fills the table for
// the slot of the same name, which then runs once per row. The tests build their own core and
// window, so counters of lookups, calls, records and ports start fresh in each run.
class TestBridge : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and after each row of a table. It runs
    // deliveries that are still queued, so that they cannot turn up in the middle of the next
    // test.
    void cleanup() { flushEvents(); }

    // Construction hands the core the post function; the core is called before the method
    // returns, on a port of the caller's window, and the reply completes the task.
    void asyncRoundTrip()
    {
        Fixture f;
        // One store before an operation was called: the registration belongs to the construction
        // of the binding, since the core needs the function before it can answer.
        QCOMPARE(f.core.postFunctionStores, 1);
        QVERIFY(f.core.postFunction == kv::WindowRuntime::postFunction());
        QCoro::Task<QString> task = f.bind.mainGetOption(QStringLiteral("key"));
        // Read before the task is awaited and without running the event loop, so a recorded call
        // here proves that the core was reached inside mainGetOption().
        const QList<Call> calls = f.core.callsOf(kGetOption);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].args, QVariantList{QByteArray("key")});
        const int64_t port = calls[0].port;
        // The upper 32 bits of a port are the key of its window. The cast to unsigned comes before
        // the shift so that the sign bit cannot be smeared into the result. kv_port_window() has
        // to give the same number.
        QCOMPARE(uint32_t(uint64_t(port) >> 32), f.window.key());
        QCOMPARE(kv_port_window(port), int32_t(f.window.key()));
        QVERIFY(f.window.isPortOpen(port));
        QVERIFY(f.core.post(port, QVariantList{0, QStringLiteral("value")}));
        QCOMPARE(testing::await(std::move(task)), QStringLiteral("value"));
        // The reply used up the port. A port left open here would pile up with each call for as
        // long as the window lives.
        QVERIFY(!f.window.isPortOpen(port));
        QCOMPARE(f.window.openPortCount(), 0);
    }

    // Calls reach the core in call order also when nobody awaits them; tasks that nobody
    // awaits end when their reply comes.
    void callOrderWithoutAwaiting()
    {
        Fixture f;
        // The returned tasks are dropped at once, yet the calls must already have been made, and
        // their ports stay open until the replies below arrive.
        for (int i = 0; i < 5; ++i)
            f.bind.mainGetOption(QString::number(i));
        QVariantList keys;
        for (const Call &call : f.core.callsOf(kGetOption))
            keys << call.args[0];
        QCOMPARE(keys, (QVariantList{QByteArray("0"), QByteArray("1"), QByteArray("2"),
                                     QByteArray("3"), QByteArray("4")}));
        // Replies are needed even though nobody waits for them: they are what ends the five calls
        // and brings the port count back to 0 after the flush.
        for (const Call &call : f.core.callsOf(kGetOption))
            QVERIFY(f.core.post(call.port, QVariantList{0, QString()}));
        flushEvents();
        QCOMPARE(f.window.openPortCount(), 0);
    }

    // A call's port takes one reply. The second post is refused although the event loop has not
    // run in between, so the port stops accepting when the first reply is posted and not when it
    // is delivered.
    void secondReplyDropped()
    {
        Fixture f;
        QCoro::Task<QString> task = f.bind.mainGetOption(QStringLiteral("k"));
        const int64_t port = f.core.lastPort(kGetOption);
        QVERIFY(f.core.post(port, QVariantList{0, QStringLiteral("first")}));
        QVERIFY(!f.core.post(port, QVariantList{0, QStringLiteral("second")}));
        QCOMPARE(testing::await(std::move(task)), QStringLiteral("first"));
        QVERIFY(!f.core.post(port, QVariantList{0, QStringLiteral("third")}));
        // The number has this window's key but a count that was not given out, so it must be
        // refused like a port that is already used up.
        QVERIFY(!f.core.post(port + 1000, QVariantList{0, QString()})); // never opened
    }

    // An error record is [1, code, message, details]. The operation name is not part of it: the
    // bridge adds it, so that a caller can tell which call failed. what() joins code and message
    // as "E1: failed".
    void errorReply()
    {
        Fixture f;
        QCoro::Task<QString> task = f.bind.mainGetOption(QStringLiteral("k"));
        QVERIFY(f.core.post(f.core.lastPort(kGetOption),
                            QVariantList{1, QStringLiteral("E1"), QStringLiteral("failed"), 7}));
        const std::optional<kv::BindingError> error = awaitError(std::move(task));
        QVERIFY(error);
        QCOMPARE(error->code(), QStringLiteral("E1"));
        QCOMPARE(error->message(), QStringLiteral("failed"));
        QCOMPARE(error->details().toLongLong(), 7);
        QCOMPARE(error->operation(), QStringLiteral("mainGetOption"));
        QCOMPARE(QString::fromUtf8(error->what()), QStringLiteral("E1: failed"));
    }

    // Replies that a call cannot use. Action 2 ends a stream normally but brings no value for a
    // call, so here it is an error. The text "0" is not read as the number 0, and the quoted
    // "hello" and [] show that the message repeats what was received.
    void otherReplies_data()
    {
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<QString>("messagePart");
        QTest::newRow("action 2") << QVariant(QVariantList{2}) << "stream closed";
        QTest::newRow("action 7") << QVariant(QVariantList{7, QStringLiteral("x")})
                                  << "action 7 in the reply [7, \"x\"]";
        QTest::newRow("not a list") << QVariant(QStringLiteral("hello")) << "\"hello\"";
        QTest::newRow("empty list") << QVariant(QVariantList{}) << "[]";
        QTest::newRow("text action")
            << QVariant(QVariantList{QStringLiteral("0"), 1}) << "not a record";
    }

    // A reply that is no success and no error fails the task; nothing else changes.
    void otherReplies()
    {
        QFETCH(QVariant, reply);
        QFETCH(QString, messagePart);
        Fixture f;
        QCoro::Task<QString> task = f.bind.mainGetOption(QStringLiteral("k"));
        // The post is accepted even for a malformed reply; its form is judged on the receiving
        // side, where it becomes the error of the task.
        QVERIFY(f.core.post(f.core.lastPort(kGetOption), reply));
        const std::optional<kv::BindingError> error = awaitError(std::move(task));
        QVERIFY(error);
        QVERIFY(error->isBrokenCall());
        QVERIFY2(error->message().contains(messagePart), qPrintable(error->message()));
        QCOMPARE(f.window.openPortCount(), 0);
        // A second call on the same binding shows that the bad reply ended only its own call: the
        // operation still gets a new port and its normal result.
        QCoro::Task<QString> next = f.bind.mainGetOption(QStringLiteral("k"));
        QVERIFY(f.core.post(f.core.lastPort(kGetOption), QVariantList{0, QStringLiteral("ok")}));
        QCOMPARE(testing::await(std::move(next)), QStringLiteral("ok"));
    }

    // The result checks of every result kind of asynchronous operations: a value of the
    // wrong kind fails the task; nothing is converted between kinds.
    void asyncResultKinds_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QVariant>("expected");
        // Serves twice: as the null reply, and as the unused "expected" value of rows that must
        // fail.
        const QVariant null;
        // Builds typed int32 data. The same numbers in a QVariantList are a different kind of
        // message, and the row "i32 list?: a list" requires that they be refused.
        const auto ints = [](QList<int> v) { return QVariant::fromValue(v); };
        QTest::newRow("text") << "mainGetOption" << QVariant("a") << true << QVariant("a");
        QTest::newRow("text: empty") << "mainGetOption" << QVariant("") << true << QVariant("");
        QTest::newRow("text: integer") << "mainGetOption" << QVariant(1) << false << null;
        QTest::newRow("text: null") << "mainGetOption" << null << false << null;
        QTest::newRow("text?: null") << "sessionGetOption" << null << true << null;
        QTest::newRow("text?: text")
            << "sessionGetOption" << QVariant("x") << true << QVariant("x");
        QTest::newRow("text?: bool") << "sessionGetOption" << QVariant(true) << false << null;
        QTest::newRow("text list") << "mainGetFav" << QVariant(QVariantList{"a", "b"}) << true
                                   << QVariant(QStringList{"a", "b"});
        QTest::newRow("text list: empty")
            << "mainGetFav" << QVariant(QVariantList{}) << true << QVariant(QStringList{});
        // One item of the wrong kind fails the whole list; the good items are neither kept nor
        // returned.
        QTest::newRow("text list: an integer item")
            << "mainGetFav" << QVariant(QVariantList{"a", 1}) << false << null;
        QTest::newRow("text list: a text") << "mainGetFav" << QVariant("a") << false << null;
        QTest::newRow("bool") << "mainVerify2Fa" << QVariant(true) << true << QVariant(true);
        QTest::newRow("bool: integer") << "mainVerify2Fa" << QVariant(1) << false << null;
        QTest::newRow("bool?: null") << "sessionGetRemember" << null << true << null;
        QTest::newRow("bool?: false")
            << "sessionGetRemember" << QVariant(false) << true << QVariant(false);
        QTest::newRow("i32?") << "sessionGetTrackpadSpeed" << QVariant(5) << true << QVariant(5);
        QTest::newRow("i32?: negative")
            << "sessionGetTrackpadSpeed" << QVariant(-5) << true << QVariant(-5);
        QTest::newRow("i32?: null") << "sessionGetTrackpadSpeed" << null << true << null;
        QTest::newRow("i32?: double")
            << "sessionGetTrackpadSpeed" << QVariant(5.0) << false << null;
        // 2^40 does not fit 32 bits. Cutting it to its low 32 bits would give 0, a believable but
        // wrong speed, so the value has to be refused instead.
        QTest::newRow("i32?: out of range")
            << "sessionGetTrackpadSpeed" << QVariant(qlonglong(1) << 40) << false << null;
        QTest::newRow("usize") << "cmGetClientsLength" << QVariant(3) << true
                               << QVariant(qulonglong(3));
        // Converted without a check, -1 would become 2^64 - 1 clients. A usize result therefore
        // refuses negative numbers.
        QTest::newRow("usize: negative") << "cmGetClientsLength" << QVariant(-1) << false << null;
        QTest::newRow("usize: double") << "cmGetClientsLength" << QVariant(3.0) << false << null;
        QTest::newRow("f64") << "cmGetClickTime" << QVariant(1.5) << true << QVariant(1.5);
        // Even a conversion without loss, such as 1 to 1.0, is refused: the kind in the message
        // has to match the declared result.
        QTest::newRow("f64: integer") << "cmGetClickTime" << QVariant(1) << false << null;
        QTest::newRow("i32 list?")
            << "sessionGetCustomImageQuality" << ints({50, -1}) << true << ints({50, -1});
        QTest::newRow("i32 list?: null") << "sessionGetCustomImageQuality" << null << true << null;
        QTest::newRow("i32 list?: a list")
            << "sessionGetCustomImageQuality" << QVariant(QVariantList{50}) << false << null;
        // An operation without a result ignores the value of a success reply, so a text, a null
        // and a list all complete it.
        QTest::newRow("nothing: text")
            << "cmInit" << QVariant("anything") << true << QVariant("<nothing>");
        QTest::newRow("nothing: null") << "cmInit" << null << true << QVariant("<nothing>");
        QTest::newRow("nothing: list")
            << "cmInit" << QVariant(QVariantList{1, 2}) << true << QVariant("<nothing>");
    }

    void asyncResultKinds()
    {
        QFETCH(QString, operation);
        QFETCH(QVariant, reply);
        QFETCH(bool, ok);
        QFETCH(QVariant, expected);
        Fixture f;
        const QUuid sid = QUuid::createUuid();
        // Picks the operation by name, because each has its own result type and cannot be chosen
        // through one function pointer; answer() brings the results to QVariant. The operation is
        // called while the arguments of answer() are evaluated, so the last port of the symbol
        // belongs to this very call.
        auto run = [&]() -> QVariant {
            FakeCore &c = f.core;
            KalvenorImpl &b = f.bind;
            if (operation == u"mainGetOption")
                return answer(c, kGetOption, b.mainGetOption("k"), reply);
            if (operation == u"sessionGetOption")
                return answer(c, "wire_session_get_option", b.sessionGetOption(sid, "k"), reply);
            if (operation == u"mainGetFav")
                return answer(c, "wire_main_get_fav", b.mainGetFav(), reply);
            if (operation == u"mainVerify2Fa")
                return answer(c, "wire_main_verify2fa", b.mainVerify2Fa("123456"), reply);
            if (operation == u"sessionGetRemember")
                return answer(c, "wire_session_get_remember", b.sessionGetRemember(sid), reply);
            if (operation == u"sessionGetTrackpadSpeed")
                return answer(c, "wire_session_get_trackpad_speed", b.sessionGetTrackpadSpeed(sid),
                              reply);
            if (operation == u"cmGetClientsLength")
                return answer(c, "wire_cm_get_clients_length", b.cmGetClientsLength(), reply);
            if (operation == u"cmGetClickTime")
                return answer(c, "wire_cm_get_click_time", b.cmGetClickTime(), reply);
            if (operation == u"sessionGetCustomImageQuality")
                return answer(c, "wire_session_get_custom_image_quality",
                              b.sessionGetCustomImageQuality(sid), reply);
            if (operation == u"cmInit")
                return answer(c, "wire_cm_init", b.cmInit(), reply);
            qFatal("no such operation in the test");
        };
        // Both outcomes matter here, the value as well as the error, so awaitError() would not do.
        // A row with ok false fails if a value comes back, and a row with ok true fails if an
        // error does.
        try {
            const QVariant result = run();
            QVERIFY2(ok, qPrintable(QStringLiteral("succeeded with ") + result.toString()));
            QCOMPARE(result, expected);
        } catch (const kv::BindingError &e) {
            QVERIFY2(!ok, qPrintable(e.toString()));
            QVERIFY(e.isBrokenCall());
        }
        QCOMPARE(f.window.openPortCount(), 0);
    }

    // A synchronous call converts the core's record and frees it exactly once, whatever
    // its outcome.
    void syncRecords()
    {
        Fixture f;
        // A synchronous record is the pair [value, success]. It has to be set before the call,
        // because the core hands it back while the call is running.
        f.core.syncRecord = QVariantList{QStringLiteral("v"), true};
        QCOMPARE(f.bind.mainGetOptionSync(QStringLiteral("k")), QStringLiteral("v"));
        QCOMPARE(f.core.callsOf("wire_main_get_option_sync")[0].args,
                 QVariantList{QByteArray("k")});
        QCOMPARE(f.core.syncRecordsFreed, 1);

        // With the flag false the first item is the failure text. The error then counts as a core
        // failure, unlike the broken calls below, where the core reports success but its record
        // cannot be used.
        f.core.syncRecord = QVariantList{QStringLiteral("bad thing"), false};
        std::optional<kv::BindingError> error =
            thrownBy([&] { f.bind.mainGetOptionSync(QStringLiteral("k")); });
        QVERIFY(error);
        QVERIFY(error->isCoreFailure());
        QCOMPARE(error->code(), QStringLiteral("core-failure"));
        QCOMPARE(error->message(), QStringLiteral("bad thing"));
        QCOMPARE(error->operation(), QStringLiteral("mainGetOptionSync"));
        QCOMPARE(QString::fromUtf8(error->what()), QStringLiteral("core-failure: bad thing"));
        QCOMPARE(f.core.syncRecordsFreed, 2);

        // The flag says success but the value has the wrong kind. The conversion throws after the
        // record was received, which is the path on which a missing release would leak it; the
        // count must still go from 2 to 3.
        f.core.syncRecord = QVariantList{1, true}; // a number for a text result
        error = thrownBy([&] { f.bind.mainGetOptionSync(QStringLiteral("k")); });
        QVERIFY(error);
        QVERIFY(error->isBrokenCall());
        QCOMPARE(error->code(), QStringLiteral("broken-call"));
        QVERIFY(!error->details().toString().isEmpty()); // the call stack
        QCOMPARE(error->operation(), QStringLiteral("mainGetOptionSync"));
        QCOMPARE(f.core.syncRecordsFreed, 3);

        f.core.syncRecord = QStringLiteral("not a pair");
        error = thrownBy([&] { f.bind.mainGetOptionSync(QStringLiteral("k")); });
        QVERIFY(error && error->isBrokenCall());
        QCOMPARE(f.core.syncRecordsFreed, 4);

        // An invalid variant makes the fake return a null pointer, so both counters stay at 4: no
        // record was made, and none may be passed to the free function.
        f.core.syncRecord = QVariant(); // no record at all: nothing to free
        error = thrownBy([&] { f.bind.mainGetOptionSync(QStringLiteral("k")); });
        QVERIFY(error && error->isBrokenCall());
        QCOMPARE(f.core.syncRecordsFreed, 4);
        QCOMPARE(f.core.syncRecordsMade, 4);
        QCOMPARE(f.core.badFrees, 0);
    }

    // The fake gives the same syncRecord to whichever synchronous operation is called, so it is
    // replaced before each call that expects another value.
    void syncResultKinds()
    {
        Fixture f;
        f.core.syncRecord = QVariantList{12, true};
        QCOMPARE(f.bind.versionToNumber(QStringLiteral("1.2")), qint64(12));
        f.core.syncRecord = QVariantList{500, true};
        QCOMPARE(f.bind.getDoubleClickTime(), 500);
        f.core.syncRecord = QVariantList{128, true};
        QCOMPARE(f.bind.mainMaxEncryptLen(), uint64_t(128));
        // A null inside a successful pair is an absent optional. That differs from having no
        // record at all, which fails the call in syncRecords().
        f.core.syncRecord = QVariantList{QVariant(), true};
        QCOMPARE(f.bind.sessionGetConnToken(QUuid::createUuid()), std::optional<QString>());
        f.core.syncRecord = QVariantList{QStringLiteral("t"), true};
        QCOMPARE(f.bind.sessionGetConnToken(QUuid::createUuid()), std::optional<QString>("t"));
        f.core.syncRecord = QVariantList{true, true};
        QCOMPARE(f.bind.mainHasValid2FaSync(), true);
        // Not the snake-case form of its name.
        QCOMPARE(f.core.lookups("wire_main_has_valid_2fa_sync"), 1);
        QCOMPARE(f.core.lookups("wire_main_has_valid2_fa_sync"), 0);
        f.core.syncRecord = QVariantList{1.0, true}; // an i64 result refuses a double
        QVERIFY(thrownBy([&] { f.bind.versionToNumber(QStringLiteral("1")); }));
        // Holds for the refused double too, so a conversion that throws releases its record just
        // as a successful one does.
        QCOMPARE(f.core.syncRecordsFreed, f.core.syncRecordsMade);
    }

    // A missing operation symbol fails every call of that operation, in the way of its
    // mode, is looked up again at the next call, and affects no other operation.
    void missingSymbolAsync()
    {
        Fixture f;
        f.core.hide(kGetOption);
        // The lookup count has to follow the attempt number, 1 and then 2: a failed lookup is not
        // remembered, so a symbol that appears later is found.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            // The error leaves the call itself, before a task or a port exists, so thrownBy() is
            // the right catcher here and awaitError() would see nothing.
            const std::optional<kv::BindingError> error =
                thrownBy([&] { f.bind.mainGetOption(QStringLiteral("k")); });
            QVERIFY(error);
            QVERIFY(error->isBrokenCall());
            QVERIFY(error->message().contains(kGetOption));
            QCOMPARE(f.core.lookups(kGetOption), attempt);
            QCOMPARE(f.window.openPortCount(), 0);
            QCOMPARE(f.core.liveBuffers(), 0); // no argument buffer was made
        }
        QCoro::Task<QStringList> other = f.bind.mainGetFav();
        QVERIFY(
            f.core.post(f.core.lastPort("wire_main_get_fav"), QVariantList{0, QVariantList{"a"}}));
        QCOMPARE(testing::await(std::move(other)), QStringList{"a"});

        f.core.unhide(kGetOption);
        for (int i = 0; i < 2; ++i) {
            QCoro::Task<QString> task = f.bind.mainGetOption(QStringLiteral("k"));
            QVERIFY(f.core.post(f.core.lastPort(kGetOption), QVariantList{0, QStringLiteral("v")}));
            QCOMPARE(testing::await(std::move(task)), QStringLiteral("v"));
        }
        // Two failed lookups and one that found the symbol make 3. The second call of the loop
        // above added none, so it used the kept address.
        QCOMPARE(f.core.lookups(kGetOption), 3); // once found, kept
        QVERIFY(f.core.callsOf(kGetOption).size() == 2);
    }

    void missingSymbolSync()
    {
        Fixture f;
        const QString symbol = QStringLiteral("wire_main_get_option_sync");
        f.core.hide(symbol);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const std::optional<kv::BindingError> error =
                thrownBy([&] { f.bind.mainGetOptionSync(QStringLiteral("k")); });
            QVERIFY(error);
            QVERIFY(error->isBrokenCall());
            QVERIFY(error->message().contains(symbol));
            QVERIFY(!error->details().toString().isEmpty()); // the call stack
            QCOMPARE(f.core.lookups(symbol), attempt);
            QCOMPARE(f.core.liveBuffers(), 0);
        }
        QCOMPARE(f.core.syncRecordsMade, 0);
        QCOMPARE(f.core.syncRecordsFreed, 0);
        // Another synchronous operation still works while the first symbol is hidden, which shows
        // that the failure is kept per symbol.
        f.core.syncRecord = QVariantList{12, true};
        QCOMPARE(f.bind.versionToNumber(QStringLiteral("1")), qint64(12));
        f.core.unhide(symbol);
        f.core.syncRecord = QVariantList{QStringLiteral("v"), true};
        QCOMPARE(f.bind.mainGetOptionSync(QStringLiteral("k")), QStringLiteral("v"));
        QCOMPARE(f.core.lookups(symbol), 3);
    }

    // A missing stream symbol is the stream's error, delivered once it is listened to.
    void missingSymbolStream()
    {
        Fixture f;
        const QString symbol = QStringLiteral("wire_session_start");
        f.core.hide(symbol);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            kv::Stream<EventToUI> stream = f.bind.sessionStart(QUuid::createUuid(), "1");
            // Creating the stream does not look up its symbol; listen() does. That is why the
            // count is one behind the attempt here and level with it after listening.
            QCOMPARE(f.core.lookups(symbol), attempt - 1);
            Listener<EventToUI> listener;
            listener.listen(stream); // does not throw
            QCOMPARE(f.core.lookups(symbol), attempt);
            // A caller may still be storing the stream or setting up its view while listen() runs,
            // so an error callback from inside it would come too early. The port, in contrast, is
            // already closed at this point.
            QCOMPARE(listener.errors.size(), 0); // never inside listen()
            QVERIFY(!f.window.isPortOpen(stream.port()));
            QTRY_COMPARE(listener.done, 1);
            QCOMPARE(listener.errors.size(), 1);
            QVERIFY(listener.errors[0].isBrokenCall());
            QVERIFY(listener.errors[0].message().contains(symbol));
            QCOMPARE(listener.errors[0].operation(), QStringLiteral("sessionStart"));
            QVERIFY(stream.isEnded());
            // The symbol is looked up before the arguments are converted, so a failed start leaves
            // no buffer behind that the core would have had to take over.
            QVERIFY(f.core.allocations.isEmpty());
        }
        f.core.unhide(symbol);
        kv::Stream<EventToUI> stream = f.bind.sessionStart(QUuid::createUuid(), "1");
        Listener<EventToUI> listener;
        listener.listen(stream);
        QCOMPARE(f.core.callsOf(symbol).size(), 1);
        // Two records are nested here: the outer 0 marks a stream item, and the inner [1, 3] is
        // the item itself, where 1 selects rgba and 3 is its field.
        QVERIFY(f.core.post(stream.port(), QVariantList{0, QVariantList{1, 3}}));
        QTRY_COMPARE(listener.items.size(), 1);
        QCOMPARE(listener.items[0], EventToUI::rgba(3));
        stream.cancel();
    }

    // A missing allocator fails the method before the operation's symbol is called.
    void missingAllocator()
    {
        Fixture f;
        f.core.hide("new_uint_8_list_0");
        QVERIFY(thrownBy([&] { f.bind.mainGetOption(QStringLiteral("k")); }));
        QVERIFY(f.core.callsOf(kGetOption).isEmpty());
        QVERIFY(thrownBy([&] { f.bind.mainGetOptionSync(QStringLiteral("k")); }));
        QVERIFY(f.core.callsOf("wire_main_get_option_sync").isEmpty());
        // Unlike a missing stream symbol, a missing allocator is thrown by sessionStart() itself
        // and is not delivered to a listener.
        QVERIFY(thrownBy([&] { f.bind.sessionStart(QUuid::createUuid(), "1"); }));
        QCOMPARE(f.window.openPortCount(), 0);
        // Has no arguments and therefore no use for the hidden allocator. The task is kept pending
        // until the end of the test, where its reply is posted and awaited.
        QCoro::Task<void> noArguments = f.bind.cmInit(); // needs no buffer
        QCOMPARE(f.core.callsOf("wire_cm_init").size(), 1);
        f.core.unhide("new_uint_8_list_0");

        f.core.hide("new_StringList_0");
        const std::optional<kv::BindingError> error =
            thrownBy([&] { f.bind.mainStoreFav(QStringList{"a"}); });
        QVERIFY(error && error->isBrokenCall());
        QVERIFY(error->message().contains(QStringLiteral("new_StringList_0")));
        QVERIFY(f.core.callsOf("wire_main_store_fav").isEmpty());
        f.core.unhide("new_StringList_0");

        // Every allocator is looked up before the first buffer is made: a missing one for a
        // later argument leaves none behind.
        f.core.hide("new_int_32_list_0");
        // Cleared so that the zero below counts this call alone. The session id comes before the
        // list and has an allocator that is present, so without the early lookup its 16-byte
        // buffer would be made and then abandoned when the list's allocator turns out to be
        // missing.
        f.core.allocations.clear();
        QVERIFY(thrownBy([&] { f.bind.sessionSwitchDisplay(true, QUuid::createUuid(), {1}); }));
        QVERIFY(f.core.callsOf("wire_session_switch_display").isEmpty());
        QCOMPARE(f.core.allocations.size(), 0);
        QCOMPARE(f.core.liveBuffers(), 0);
        f.core.unhide("new_int_32_list_0");

        f.core.post(f.core.lastPort("wire_cm_init"), QVariantList{0, QVariant()});
        testing::await(std::move(noArguments));
    }

    // A synchronous call is not made when its record could not be freed.
    void missingFreeWireSyncReturn()
    {
        Fixture f;
        f.core.hide("free_WireSyncReturn");
        const std::optional<kv::BindingError> error =
            thrownBy([&] { f.bind.mainGetOptionSync(QStringLiteral("k")); });
        QVERIFY(error && error->isBrokenCall());
        QVERIFY(error->message().contains(QStringLiteral("free_WireSyncReturn")));
        QVERIFY(f.core.callsOf("wire_main_get_option_sync").isEmpty());
        // The order is what counts: the free function is looked up before the operation runs.
        // Found missing only afterwards, it would leave a record that nobody can release, and the
        // core would already have acted.
        QCOMPARE(f.core.syncRecordsMade, 0);
        QCOMPARE(f.core.liveBuffers(), 0);
    }

    // One binding per window: a second construction in the same window throws and leaves
    // the first working; one in each of two windows works.
    void oneBindingPerWindow()
    {
        FakeCore core;
        kv::WindowRuntime first;
        kv::WindowRuntime second;
        // Held by pointer so that the binding can be destroyed in the middle of the test while its
        // window lives on.
        auto bind = std::make_unique<KalvenorImpl>(first, core.lookup());
        try {
            KalvenorImpl again(first, core.lookup());
            QFAIL("a second binding in one window was built");
        } catch (const kv::SingleInstanceError &e) {
            const QString text = QString::fromUtf8(e.what());
            QVERIFY2(text.contains(QStringLiteral("single instance per window")), e.what());
            QVERIFY2(text.contains(QStringLiteral("KalvenorPlatform")), e.what());
        }
        KalvenorImpl other(second, core.lookup());
        // One store for each of the two bindings that were built; the refused construction added
        // none.
        QCOMPARE(core.postFunctionStores, 2);

        QCoro::Task<QString> a = bind->mainGetOption(QStringLiteral("a"));
        // Both windows share one core, so this port has to be read before the other window makes
        // its call, which would replace it as the last one.
        const int64_t portA = core.lastPort(kGetOption);
        QCoro::Task<QString> b = other.mainGetOption(QStringLiteral("b"));
        const int64_t portB = core.lastPort(kGetOption);
        QCOMPARE(uint32_t(uint64_t(portA) >> 32), first.key());
        QCOMPARE(uint32_t(uint64_t(portB) >> 32), second.key());
        QVERIFY(first.key() != second.key());
        QVERIFY(!first.isPortOpen(portB));
        // Answered in the opposite order of the calls, so the results can be right only if replies
        // are matched by port and not by sequence.
        QVERIFY(core.post(portB, QVariantList{0, QStringLiteral("B")}));
        QVERIFY(core.post(portA, QVariantList{0, QStringLiteral("A")}));
        QCOMPARE(testing::await(std::move(a)), QStringLiteral("A"));
        QCOMPARE(testing::await(std::move(b)), QStringLiteral("B"));

        // Once the window's binding is gone, the window may build another.
        bind.reset();
        // The reset above cannot be left out: in a plain assignment the new binding would be built
        // while the old one still held the window, and the construction would throw.
        bind = std::make_unique<KalvenorImpl>(first, core.lookup());
    }

    // A core without store_vesk_post_cobject: no binding, and the window may try again.
    void missingPostRegistration()
    {
        FakeCore core;
        kv::WindowRuntime window;
        core.hide("store_vesk_post_cobject");
        const std::optional<kv::BindingError> error =
            thrownBy([&] { KalvenorImpl bind(window, core.lookup()); });
        QVERIFY(error && error->isBrokenCall());
        // The constructor failed after it could have claimed the window. Had the claim stayed, the
        // second construction below would fail as a duplicate.
        QVERIFY(!window.hasBindingType(QString::fromLatin1(KalvenorPlatform::kTypeName)));
        core.unhide("store_vesk_post_cobject");
        KalvenorImpl bind(window, core.lookup());
        QCOMPARE(core.postFunctionStores, 1);
    }

    void lazyLookup()
    {
        Fixture f;
        // The post registration is the one lookup that construction needs. The operation and the
        // allocator are at 0 until the first call and stay at 1 after the second.
        QCOMPARE(f.core.lookups("store_vesk_post_cobject"), 1);
        QCOMPARE(f.core.lookups(kGetOption), 0);
        QCOMPARE(f.core.lookups("new_uint_8_list_0"), 0);
        QVERIFY(!f.bind.platform().wire().isResolved(KalvenorWire::Symbol::wire_main_get_option));
        f.bind.mainGetOption(QStringLiteral("k"));
        f.bind.mainGetOption(QStringLiteral("k"));
        QCOMPARE(f.core.lookups(kGetOption), 1);
        QCOMPARE(f.core.lookups("new_uint_8_list_0"), 1);
        QVERIFY(f.bind.platform().wire().isResolved(KalvenorWire::Symbol::wire_main_get_option));
        // Every operation of the table has its symbol in the wire's list, once.
        const QSet<QByteArray> names(KalvenorWire::kSymbolNames.begin(),
                                     KalvenorWire::kSymbolNames.end());
        // A set drops duplicates, so its size equals the symbol count only if no name appears
        // twice.
        QCOMPARE(std::size_t(names.size()), KalvenorWire::kSymbolCount);
        // The names are built from pointer and size, because the table's symbols carry their
        // length and need not end with a NUL.
        for (const kv::ops::Operation &op : kv::ops::operations())
            QVERIFY2(names.contains(QByteArray(op.symbol.data(), qsizetype(op.symbol.size()))),
                     op.name.data());
    }

    // Arguments: UTF-8 byte counts, one buffer each, empty text never null, absent text
    // null, session ids as 16 bytes, lists copied, scalars by value; the hint is ignored.
    void argumentConversions()
    {
        Fixture f;
        const QString text = QString::fromUtf8("ü€😀"); // 2 + 3 + 4 bytes
        // Four UTF-16 units, since the emoji takes two, but 2 + 3 + 4 = 9 bytes in UTF-8. The
        // length given to the allocator has to be 9; passing size() would cut the text after 4
        // bytes.
        QCOMPARE(text.size(), 4);
        f.core.allocations.clear();
        // A single allocation follows although two texts are passed, which proves that the hint
        // does not reach the core.
        f.bind.mainGetOption(text, QStringLiteral("a hint"));
        QCOMPARE(f.core.allocations.size(), 1);
        QCOMPARE(f.core.allocations[0].allocator, QStringLiteral("new_uint_8_list_0"));
        QCOMPARE(f.core.allocations[0].len, 9);
        QCOMPARE(f.core.callsOf(kGetOption).last().args[0].toByteArray(), text.toUtf8());

        // A default-constructed QString is null on the Qt side, but for a required text it still
        // has to arrive as a record of length 0.
        f.bind.mainGetOption(QString());
        QCOMPARE(f.core.allocations.last().len, 0);
        const QVariant empty = f.core.callsOf(kGetOption).last().args[0];
        QVERIFY(empty.isValid()); // a record, not the null pointer
        QCOMPARE(empty.toByteArray(), QByteArray());

        // For an optional text the difference must survive the crossing: nullopt arrives as a null
        // pointer and an empty string as a record without bytes.
        f.bind.mainHttpRequest("u", "GET", std::nullopt, "h");
        f.bind.mainHttpRequest("u", "GET", QString(), "h");
        const QList<Call> http = f.core.callsOf("wire_main_http_request");
        QVERIFY(!http[0].args[2].isValid()); // absent: the null pointer
        QVERIFY(http[1].args[2].isValid());  // empty: a zero-length record
        QCOMPARE(http[1].args[2].toByteArray(), QByteArray());
        QCOMPARE(http[1].args[3].toByteArray(), QByteArray("h"));

        const QUuid sid = QUuid::createUuid();
        f.core.allocations.clear();
        f.bind.sessionGetOption(sid, "k");
        QCOMPARE(f.core.allocations[0].len, 16);
        // The id is expected as the 16 bytes of its RFC 4122 form, not as its printed text.
        QCOMPARE(f.core.callsOf("wire_session_get_option")[0].args[0].toByteArray(),
                 sid.toRfc4122());

        f.core.allocations.clear();
        f.bind.mainStoreFav(QStringList());
        QCOMPARE(f.core.allocations.size(), 1);
        QCOMPARE(f.core.allocations[0].allocator, QStringLiteral("new_StringList_0"));
        QCOMPARE(f.core.allocations[0].len, 0);
        f.core.allocations.clear();
        f.bind.mainStoreFav(QStringList{"a", QString::fromUtf8("bé")});
        // One allocation for the list of 2 entries and then one per text. The lengths 1 and 3 are
        // bytes again, as "é" takes two.
        QCOMPARE(f.core.allocations.size(), 3);
        QCOMPARE(f.core.allocations[0].len, 2);
        QCOMPARE(f.core.allocations[1].len, 1);
        QCOMPARE(f.core.allocations[2].len, 3);
        QCOMPARE(f.core.callsOf("wire_main_store_fav").last().args[0],
                 QVariant(QVariantList{QByteArray("a"), QString::fromUtf8("bé").toUtf8()}));

        f.bind.sessionSwitchDisplay(true, sid, {3, -1});
        const Call sw = f.core.callsOf("wire_session_switch_display")[0];
        QCOMPARE(sw.args[0], QVariant(true));
        QCOMPARE(sw.args[1].toByteArray(), sid.toRfc4122());
        QCOMPARE(sw.args[2].value<QList<int>>(), (QList<int>{3, -1}));

        // 4000000000 is larger than a signed 32-bit number can hold, so it arrives intact only if
        // the value stays unsigned all the way; -2 checks the signed parameter beside it.
        f.bind.sessionOpenTerminal(sid, -2, 24u, 4000000000u);
        const Call term = f.core.callsOf("wire_session_open_terminal")[0];
        QCOMPARE(term.args[1], QVariant(-2));
        QCOMPARE(term.args[2], QVariant(24u));
        QCOMPARE(term.args[3], QVariant(4000000000u));
        f.bind.mainTestWallpaper(std::numeric_limits<uint64_t>::max());
        QCOMPARE(f.core.callsOf("wire_main_test_wallpaper")[0].args[0],
                 QVariant(std::numeric_limits<qulonglong>::max()));
        f.bind.cmCheckClientsLength(5);
        QCOMPARE(f.core.callsOf("wire_cm_check_clients_length")[0].args[0], QVariant(5ull));
        // The explicit size is needed because the data starts with a zero byte, where a plain C
        // string would end. 0xff does not occur in UTF-8, so a detour through text would change
        // the data as well.
        const QByteArray bytes("\x00\x01\xff", 3);
        f.bind.pluginEvent("id", "peer", bytes);
        QCOMPARE(f.core.callsOf("wire_plugin_event")[0].args[2].toByteArray(), bytes);
    }

    // [1, 7], [2, 0, false] and [3, 1] on a session stream: two items, then "unreachable".
    void sessionStreamItems()
    {
        Fixture f;
        const QUuid sid = QUuid::createUuid();
        kv::Stream<EventToUI> stream = f.bind.sessionStart(sid, QStringLiteral("123"));
        // Creating the stream makes no call. The core is called in listen(), so no item can come
        // before there are callbacks to take it.
        QVERIFY(f.core.callsOf("wire_session_start").isEmpty());
        Listener<EventToUI> listener;
        listener.listen(stream);
        const QList<Call> calls = f.core.callsOf("wire_session_start");
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].port, stream.port());
        QCOMPARE(calls[0].args, (QVariantList{sid.toRfc4122(), QByteArray("123")}));
        const int64_t port = stream.port();
        QVERIFY(f.core.post(port, QVariantList{0, QVariantList{1, 7}}));
        QVERIFY(f.core.post(port, QVariantList{0, QVariantList{2, 0, false}}));
        // The first number of a session item selects its kind: 0 event, 1 rgba, 2 texture. There
        // is no kind 3, so this item ends the stream with an error.
        QVERIFY(f.core.post(port, QVariantList{0, QVariantList{3, 1}}));
        // Still accepted, because the bad item before it has not been looked at yet: the stream
        // fails on delivery, not at the post. Once it has failed, this item must not reach the
        // listener.
        QVERIFY(f.core.post(port, QVariantList{0, QVariantList{1, 8}})); // queued, then dropped
        QTRY_COMPARE(listener.done, 1);
        QCOMPARE(listener.items,
                 (QList<EventToUI>{EventToUI::rgba(7), EventToUI::texture(0, false)}));
        QCOMPARE(listener.items[0].asRgba()->field0, 7);
        QCOMPARE(listener.items[1].asTexture()->field1, false);
        QCOMPARE(listener.errorMessages(), QStringList{"unreachable"});
        QVERIFY(listener.errors[0].isBrokenCall());
        QVERIFY(stream.isEnded());
        QVERIFY(!f.window.isPortOpen(port));
        // After the failure was delivered the port is closed, so the core learns from the refused
        // post that nobody takes its items.
        QVERIFY(!f.core.post(port, QVariantList{0, QVariantList{1, 9}}));
        flushEvents();
        QCOMPARE(listener.items.size(), 2);
    }

    // Each row breaks one expectation: the text of an event, the integer of rgba, a missing field,
    // the bool of a texture given as 1, the list itself, and the number that selects the kind.
    void sessionStreamBadItems_data()
    {
        QTest::addColumn<QVariant>("item");
        QTest::newRow("event without text") << QVariant(QVariantList{0, 1});
        QTest::newRow("rgba with a double") << QVariant(QVariantList{1, 1.0});
        QTest::newRow("rgba without field") << QVariant(QVariantList{1});
        QTest::newRow("texture without bool") << QVariant(QVariantList{2, 0, 1});
        QTest::newRow("not a list") << QVariant(QStringLiteral("x"));
        QTest::newRow("text tag") << QVariant(
            QVariantList{QStringLiteral("0"), QStringLiteral("x")});
    }

    void sessionStreamBadItems()
    {
        QFETCH(QVariant, item);
        Fixture f;
        kv::Stream<EventToUI> stream = f.bind.sessionStart(QUuid::createUuid(), "1");
        Listener<EventToUI> listener;
        listener.listen(stream);
        QVERIFY(f.core.post(stream.port(), QVariantList{0, item}));
        QTRY_COMPARE(listener.done, 1);
        QCOMPARE(listener.items.size(), 0);
        // The listener gets exactly one error and then the end, without an item; a stream does not
        // skip a bad item and carry on.
        QCOMPARE(listener.errors.size(), 1);
        QVERIFY(listener.errors[0].isBrokenCall());
        QVERIFY(!f.window.isPortOpen(stream.port()));
    }

    // A close record ends a stream without an error; an error record with its error. The
    // item "close" is an ordinary item.
    void streamEndings()
    {
        Fixture f;
        // Two streams of the same operation run side by side and end differently, so a mix-up of
        // their ports would show in the wrong listener.
        kv::Stream<EventToUI> closing = f.bind.sessionStart(QUuid::createUuid(), "1");
        kv::Stream<EventToUI> failing = f.bind.sessionStart(QUuid::createUuid(), "2");
        Listener<EventToUI> closed, failed;
        closed.listen(closing);
        failed.listen(failing);
        const QString json = QStringLiteral("{\"name\":\"peer_info\"}");
        QVERIFY(f.core.post(closing.port(), QVariantList{0, QVariantList{0, json}}));
        // Looks like a command but is a success record with an event whose text is "close". Only
        // the action number 2 ends a stream, which is why this event has to appear among the
        // items.
        QVERIFY(f.core.post(closing.port(), QVariantList{0, QVariantList{0, "close"}}));
        QVERIFY(f.core.post(failing.port(), QVariantList{1, "E2", "lost", QVariantList{1, "x"}}));
        QVERIFY(f.core.post(closing.port(), QVariantList{2}));
        QTRY_COMPARE(closed.done, 1);
        QTRY_COMPARE(failed.done, 1);
        QCOMPARE(closed.items,
                 (QList<EventToUI>{EventToUI::event(json), EventToUI::event("close")}));
        QCOMPARE(closed.errors.size(), 0);
        QCOMPARE(failed.items.size(), 0);
        QCOMPARE(failed.errors.size(), 1);
        QCOMPARE(failed.errors[0].code(), QStringLiteral("E2"));
        QCOMPARE(failed.errors[0].message(), QStringLiteral("lost"));
        // The details go through the same conversion as other values, in which integers come back
        // as 64-bit, hence 1ll for the posted 1.
        QCOMPARE(failed.errors[0].details(), QVariant(QVariantList{1ll, "x"}));
        QCOMPARE(failed.errors[0].operation(), QStringLiteral("sessionStart"));
        QCOMPARE(f.window.openPortCount(), 0);
    }

    // The global stream's items are texts; anything else ends it with an error.
    void globalStream()
    {
        Fixture f;
        kv::Stream<QString> stream = f.bind.startGlobalEventStream(QStringLiteral("remote,3"));
        Listener<QString> listener;
        listener.listen(stream);
        QCOMPARE(f.core.callsOf("wire_start_global_event_stream")[0].args,
                 QVariantList{QByteArray("remote,3")});
        QVERIFY(f.core.post(stream.port(), QVariantList{0, "{\"name\":\"a\"}"}));
        // Items of this stream are bare texts without a kind number, so the integer 5 cannot be
        // converted and ends the stream; the text delivered before it is kept.
        QVERIFY(f.core.post(stream.port(), QVariantList{0, 5}));
        QTRY_COMPARE(listener.done, 1);
        QCOMPARE(listener.items, QStringList{"{\"name\":\"a\"}"});
        QCOMPARE(listener.errors.size(), 1);
    }

    // Covers both ways to leave a stream unused, dropping the handle and cancelling it. Neither
    // may look up the symbol, open a port or make an argument buffer, since a buffer made early
    // would stay behind when the call is not made.
    void streamNeverListened()
    {
        Fixture f;
        {
            kv::Stream<EventToUI> dropped = f.bind.sessionStart(QUuid::createUuid(), "1");
            QVERIFY(!dropped.isListened());
        }
        kv::Stream<EventToUI> cancelled = f.bind.sessionStart(QUuid::createUuid(), "2");
        cancelled.cancel();
        QVERIFY(cancelled.isEnded());
        // A cancelled stream has ended for good. Listening to it is an error in the calling code
        // and is reported as std::logic_error, not as a BindingError.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, cancelled.listen(nullptr, [](EventToUI) {}));
        flushEvents();
        QVERIFY(f.core.callsOf("wire_session_start").isEmpty());
        QCOMPARE(f.core.lookups("wire_session_start"), 0);
        QCOMPARE(f.window.openPortCount(), 0);
        QVERIFY(f.core.allocations.isEmpty()); // no argument buffer left with the core
    }

    void streamListenedOnce()
    {
        Fixture f;
        kv::Stream<QString> stream = f.bind.startGlobalEventStream("main");
        stream.listen(nullptr, [](QString) {});
        QVERIFY_THROWS_EXCEPTION(std::logic_error, stream.listen(nullptr, [](QString) {}));
        // Copies share one state: the copy already counts as listened, and cancelling it ends the
        // original too.
        kv::Stream<QString> copy = stream; // the same stream
        QVERIFY_THROWS_EXCEPTION(std::logic_error, copy.listen(nullptr, [](QString) {}));
        QCOMPARE(f.core.callsOf("wire_start_global_event_stream").size(), 1);
        copy.cancel();
        QVERIFY(stream.isEnded());
    }

    // Cancelling stops delivery and closes the port; the core is not told.
    void streamCancel()
    {
        Fixture f;
        kv::Stream<EventToUI> stream = f.bind.sessionStart(QUuid::createUuid(), "1");
        Listener<EventToUI> listener;
        listener.listen(stream);
        const int64_t port = stream.port();
        QVERIFY(f.core.post(port, QVariantList{0, QVariantList{1, 1}}));
        QTRY_COMPARE(listener.items.size(), 1);
        // The post succeeds but its delivery is still waiting when cancel() runs. The delivery has
        // to notice that the stream has ended and drop the item.
        QVERIFY(f.core.post(port, QVariantList{0, QVariantList{1, 2}})); // queued
        stream.cancel();
        QVERIFY(!f.window.isPortOpen(port));
        QVERIFY(!f.core.post(port, QVariantList{0, QVariantList{1, 3}}));
        flushEvents();
        QCOMPARE(listener.items.size(), 1);
        // Cancelling is the listener's own decision, so it gets neither an end nor an error
        // callback. The single recorded call is the start.
        QCOMPARE(listener.done, 0);
        QCOMPARE(listener.errors.size(), 0);
        QCOMPARE(f.core.calls.size(), 1);
    }

    // A listener that cancels from inside its item callback gets nothing more.
    void streamCancelFromCallback()
    {
        Fixture f;
        kv::Stream<EventToUI> stream = f.bind.sessionStart(QUuid::createUuid(), "1");
        int items = 0;
        stream.listen(nullptr, [&](EventToUI) {
            ++items;
            stream.cancel();
        });
        // The three items are queued before the first callback runs, so the cancel inside it has
        // to stop two deliveries that are already on their way.
        for (int i = 0; i < 3; ++i)
            QVERIFY(f.core.post(stream.port(), QVariantList{0, QVariantList{1, i}}));
        flushEvents();
        QCOMPARE(items, 1);
        QVERIFY(!f.window.isPortOpen(stream.port()));
    }

    // An item callback that throws is logged; the stream goes on with the next item.
    void streamCallbackThrows()
    {
        Fixture f;
        kv::Stream<EventToUI> stream = f.bind.sessionStart(QUuid::createUuid(), "1");
        QList<int> seen;
        stream.listen(nullptr, [&](EventToUI item) {
            seen << int(item.asRgba()->field0);
            // Throws for the first item only, after recording it, so the list shows whether the
            // second one still arrives.
            if (seen.size() == 1)
                throw std::runtime_error("view gone");
        });
        // Has to be registered before the event loop runs the callback. Qt Test also fails the
        // test when an expected message does not appear, so this line checks the logging too.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("item callback of stream .* view gone"));
        for (int i = 0; i < 2; ++i)
            QVERIFY(f.core.post(stream.port(), QVariantList{0, QVariantList{1, i}}));
        flushEvents();
        QCOMPARE(seen, (QList<int>{0, 1}));
        QVERIFY(stream.isRunning());
        stream.cancel();
    }

    // A prepared stream's items are prepared on the thread that posts them, before the GUI
    // thread sees them; they keep their order among the close record, and a preparer that
    // throws costs its item only.
    void preparedStream()
    {
        Fixture f;
        kv::Stream<EventToUI> stream = f.bind.sessionStart(QUuid::createUuid(), "1");
        struct Prepared {
            qint64 display;
            std::thread::id thread;
        };
        QList<Prepared> seen;
        int done = 0;
        // The first function runs for each item on the posting thread and its result is what the
        // second one receives in the window's loop. The error callback is left empty because
        // nothing here ends the stream with an error.
        stream.listenPrepared<Prepared>(
            nullptr,
            [](EventToUI item) {
                if (item.asRgba()->field0 == 2)
                    throw std::runtime_error("not readable");
                return Prepared{item.asRgba()->field0, std::this_thread::get_id()};
            },
            [&](Prepared item) { seen << item; }, {}, [&] { ++done; });
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("item callback of stream .* not readable"));
        std::thread::id poster;
        // poster and the items are shared without a lock: the worker writes poster before it ends,
        // and the test reads it only after join(), which orders the two.
        std::thread thread([&] {
            poster = std::this_thread::get_id();
            for (int i = 1; i <= 3; ++i)
                f.core.post(stream.port(), QVariantList{0, QVariantList{1, i}});
            f.core.post(stream.port(), QVariantList{2});
        });
        thread.join();
        QCOMPARE(seen.size(), 0); // nothing is delivered outside the window's event loop
        flushEvents();
        QCOMPARE(done, 1);
        // Items 1 and 3 remain, because preparing item 2 threw. The stream neither ended nor
        // reported an error for it, and the close record still came last.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].display, 1);
        QCOMPARE(seen[1].display, 3);
        QVERIFY(seen[0].thread == poster && seen[1].thread == poster);
        QCOMPARE(f.window.openPortCount(), 0);
    }

    // A stream whose context goes is cancelled.
    void streamContext()
    {
        Fixture f;
        kv::Stream<EventToUI> stream = f.bind.sessionStart(QUuid::createUuid(), "1");
        auto context = std::make_unique<QObject>();
        Listener<EventToUI> listener;
        listener.listen(stream, context.get());
        QVERIFY(f.core.post(stream.port(), QVariantList{0, QVariantList{1, 1}}));
        // Destroying the context cancels the stream at once: the port is closed before the event
        // loop runs again, and the item queued just before is dropped.
        context.reset();
        QVERIFY(!f.window.isPortOpen(stream.port()));
        QVERIFY(!f.core.post(stream.port(), QVariantList{0, QVariantList{1, 2}}));
        flushEvents();
        QCOMPARE(listener.items.size(), 0);
        QCOMPARE(listener.done, 0);
    }

    // Port debug names: a counter per operation and window, counting failed streams too.
    void streamDebugNames()
    {
        Fixture f;
        const QUuid sid = QUuid::createUuid();
        QList<kv::Stream<EventToUI>> sessions;
        for (int i = 0; i < 2; ++i) {
            sessions << f.bind.sessionStart(sid, "1");
            sessions.last().listen(nullptr, [](EventToUI) {});
        }
        kv::Stream<QString> global = f.bind.startGlobalEventStream("main");
        global.listen(nullptr, [](QString) {});
        kv::Stream<EventToUI> displays = f.bind.sessionStartWithDisplays(sid, "1", {0});
        displays.listen(nullptr, [](EventToUI) {});
        QCOMPARE(sessions[0].portName(), QStringLiteral("stream_session_start_0"));
        QCOMPARE(sessions[1].portName(), QStringLiteral("stream_session_start_1"));
        QCOMPARE(global.portName(), QStringLiteral("stream_start_global_event_stream_0"));
        QCOMPARE(displays.portName(), QStringLiteral("stream_session_start_with_displays_0"));
        QCOMPARE(f.window.portDebugName(sessions[1].port()), sessions[1].portName());

        f.core.hide("wire_session_start");
        // This start fails for want of its symbol, yet it uses up number 2, so the next one is
        // named with 3. Names of one window are therefore not reused after a failure.
        sessions << f.bind.sessionStart(sid, "1");
        sessions.last().listen(nullptr, [](EventToUI) {});
        QCOMPARE(sessions.last().portName(), QStringLiteral("stream_session_start_2"));
        f.core.unhide("wire_session_start");
        sessions << f.bind.sessionStart(sid, "1");
        sessions.last().listen(nullptr, [](EventToUI) {});
        QCOMPARE(sessions.last().portName(), QStringLiteral("stream_session_start_3"));

        // Another window counts its own.
        kv::WindowRuntime window;
        // Uses the same core as the first window, so a name that starts again at 0 shows that the
        // counter belongs to the window and not to the core.
        KalvenorImpl bind(window, f.core.lookup());
        kv::Stream<EventToUI> elsewhere = bind.sessionStart(sid, "1");
        elsewhere.listen(nullptr, [](EventToUI) {});
        QCOMPARE(elsewhere.portName(), QStringLiteral("stream_session_start_0"));
        for (auto &s : sessions)
            s.cancel();
        global.cancel();
        displays.cancel();
        elsewhere.cancel();
    }

    // Port numbers: the window's key above, the window's own count below.
    void portNumbers()
    {
        kv::WindowRuntime a;
        kv::WindowRuntime b;
        QVERIFY(a.key() != 0);
        QVERIFY(b.key() != 0);
        QVERIFY(a.key() != b.key());
        // Does nothing with messages: this test opens ports directly and needs a listener only
        // because openPort() asks for one.
        struct Ignore : kv::PortListener {
            void receive(kv::WireValue &&) override {}
            void windowClosed() override {}
        };
        const int64_t first =
            a.openPort(std::make_shared<Ignore>(), kv::WindowRuntime::PortKind::Stream);
        const int64_t second =
            a.openPort(std::make_shared<Ignore>(), kv::WindowRuntime::PortKind::Stream);
        const int64_t other =
            b.openPort(std::make_shared<Ignore>(), kv::WindowRuntime::PortKind::Stream);
        // Positive means that the key leaves the sign bit of the 64-bit number clear.
        QVERIFY(first > 0);
        // Worked example: a window with key 5 would give 5 × 4294967296 + 1 = 21474836481 for its
        // first port and 21474836482 for the second.
        QCOMPARE(first, (int64_t(a.key()) << 32) | 1);
        QCOMPARE(second, (int64_t(a.key()) << 32) | 2);
        QCOMPARE(other, (int64_t(b.key()) << 32) | 1);
        a.closePort(first);
        QVERIFY(!a.isPortOpen(first));
        QVERIFY(a.isPortOpen(second));
        // The lower half of this number equals that of the port open in b, so a close that ignored
        // the key would shut the wrong port.
        b.closePort(first); // not its port: nothing happens
        QVERIFY(b.isPortOpen(other));
    }

    // The window's ports close with it: pending calls fail (later, from the application's
    // loop), streams end silently, and the core's posts are refused.
    void windowGoes()
    {
        FakeCore core;
        auto window = std::make_unique<kv::WindowRuntime>();
        auto bind = std::make_unique<KalvenorImpl>(*window, core.lookup());
        QCoro::Task<QString> pending = bind->mainGetOption(QStringLiteral("k"));
        const int64_t port = core.lastPort(kGetOption);
        kv::Stream<EventToUI> stream = bind->sessionStart(QUuid::createUuid(), "1");
        Listener<EventToUI> listener;
        listener.listen(stream);
        QVERIFY(core.post(stream.port(), QVariantList{0, QVariantList{1, 1}})); // queued
        // The binding goes before the window it was built on, in the order that Fixture gets from
        // its member declarations. The core outlives both, as its posts afterwards must still have
        // something to be refused by.
        bind.reset();
        window.reset();
        QVERIFY(!core.post(port, QVariantList{0, QString()}));
        QVERIFY(!core.post(stream.port(), QVariantList{0, QVariantList{1, 2}}));
        // Awaiting works although the window is gone, because the failure is delivered by the
        // application's loop. Without it the caller would wait for a reply that can no longer
        // come.
        const std::optional<kv::BindingError> error = awaitError(std::move(pending));
        QVERIFY(error && error->isBrokenCall());
        QVERIFY(error->message().contains(QStringLiteral("window")));
        flushEvents();
        QCOMPARE(listener.items.size(), 0);
        QCOMPARE(listener.done, 0);
        QVERIFY(stream.isEnded());
        // A stream of a window that is gone cannot start.
        std::optional<kv::Stream<QString>> orphan;
        {
            kv::WindowRuntime w;
            KalvenorImpl b(w, core.lookup());
            orphan = b.startGlobalEventStream("main");
        }
        // Here listen() itself throws, unlike with a missing symbol: with the window gone, nothing
        // is left that could deliver an error later.
        QVERIFY(thrownBy([&] { orphan->listen(nullptr, [](QString) {}); }));
        QCOMPARE(core.callsOf("wire_start_global_event_stream").size(), 0);
    }

    // The post function may be called from any thread; items and replies keep their order.
    void postsFromAnotherThread()
    {
        Fixture f;
        kv::Stream<QString> stream = f.bind.startGlobalEventStream("main");
        Listener<QString> listener;
        listener.listen(stream);
        // A std::vector because QCoro::Task can only be moved, while QList needs elements that can
        // be copied.
        std::vector<QCoro::Task<QString>> tasks;
        for (int i = 0; i < 50; ++i)
            tasks.push_back(f.bind.mainGetOption(QString::number(i)));
        // The calls and the stream's port are read out before the worker starts, so the thread
        // touches nothing but these values and the post function.
        const QList<Call> calls = f.core.callsOf(kGetOption);
        const int64_t streamPort = stream.port();
        constexpr int kItems = 2000;
        std::thread worker([&] {
            for (int i = 0; i < kItems; ++i) {
                f.core.post(streamPort, QVariantList{0, QString::number(i)});
                // The first 50 items each have a reply posted right behind them, so the two kinds
                // of ports are served alternately. With 2000 items, 50 replies and the close
                // record, 2051 messages wait when join() returns.
                if (i < calls.size())
                    f.core.post(calls[i].port, QVariantList{0, calls[i].args[0].toString()});
            }
            f.core.post(streamPort, QVariantList{2});
        });
        worker.join();
        QTRY_COMPARE(listener.done, 1);
        QCOMPARE(listener.items.size(), kItems);
        // Checks the position of each item and not just the number, since a lost order would leave
        // the count right.
        for (int i = 0; i < kItems; ++i)
            QCOMPARE(listener.items[i], QString::number(i));
        // Each reply repeated the argument of its own call, so a task that received another call's
        // reply would show the wrong number.
        for (std::size_t i = 0; i < tasks.size(); ++i)
            QCOMPARE(testing::await(std::move(tasks[i])), QString::number(qulonglong(i)));
    }

    // Other tests compare decoded stream items by equality and keep them in sets: equal
    // means the same kind and the same fields, and equal items hash alike. Each item
    // answers only its own kind's accessor.
    void eventToUi()
    {
        // The items are chosen to differ as little as possible: the same number in different
        // kinds, and textures that differ in one of their two fields.
        const QList<EventToUI> items{EventToUI::rgba(1),           EventToUI::rgba(2),
                                     EventToUI::texture(1, false), EventToUI::texture(1, true),
                                     EventToUI::texture(2, false), EventToUI::event("1"),
                                     EventToUI::event("2")};
        for (qsizetype i = 0; i < items.size(); ++i) {
            // Compares each pair in both orders, 49 comparisons for 7 items, so an equality that
            // works only one way round would be found.
            for (qsizetype j = 0; j < items.size(); ++j)
                QCOMPARE(items[i] == items[j], i == j);
            const EventToUI copy = items[i];
            QCOMPARE(qHash(copy, 7), qHash(items[i], 7));
            QCOMPARE(std::hash<EventToUI>()(copy), std::hash<EventToUI>()(items[i]));
            const int kinds = int(bool(copy.asEvent())) + int(bool(copy.asRgba())) +
                              int(bool(copy.asTexture()));
            QCOMPARE(kinds, 1);
        }
        // The set keeps 7 entries only if none of them is taken for another.
        QCOMPARE(QSet<EventToUI>(items.begin(), items.end()).size(), items.size());
        QCOMPARE(items[3].asTexture()->field1, true);
        QCOMPARE(items[6].asEvent()->field0, QStringLiteral("2"));
    }

    // The one deep copy of a message object, of every kind.
    void messageCopies()
    {
        const QVariant value = QVariantList{QVariant(),
                                            true,
                                            42,
                                            2.5,
                                            QString::fromUtf8("é"),
                                            QVariantList{1},
                                            QByteArray("\x00\x7f", 2),
                                            QVariant::fromValue(QList<int>{-1, 2})};
        KvCObject *object = makeObject(value);
        kv::WireValue copy = kv::WireValue::fromCObject(object);
        // Freed before the copy is read: a pointer still leading into the core's object would show
        // up in the two checks that follow.
        freeObject(object);
        QCOMPARE(copy.describe(),
                 QString::fromUtf8("[null, true, 42, 2.5, \"é\", [1], uint8[2], int32[-1, 2]]"));
        // toVariant() takes the value out of the copy, so describe() has to come first. The
        // integers return as 64-bit numbers, while the bytes and the int32 data keep their own
        // kinds.
        QCOMPARE(std::move(copy).toVariant(),
                 QVariant(QVariantList{QVariant(), true, 42ll, 2.5, QString::fromUtf8("é"),
                                       QVariantList{1ll}, QByteArray("\x00\x7f", 2),
                                       QVariant::fromValue(QList<int>{-1, 2})}));
        QVERIFY(kv::WireValue::fromCObject(nullptr).isNull());
        KvCObject unknown{};
        // A kind that the bridge does not know becomes null and is not an error, just like the
        // null pointer above it.
        unknown.type = 99;
        QVERIFY(kv::WireValue::fromCObject(&unknown).isNull());
    }

    // A message beyond what one message may hold is refused after bounded work: shared
    // objects count once per place, a cycle or too deep a nesting is refused at once.
    void refusedMessages_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("shared node") << "shared node"
                                     << "more than 1048576 objects";
        QTest::newRow("shared within limits") << "shared node within limits"
                                              << "";
        QTest::newRow("self cycle") << "self cycle"
                                    << "refers to itself";
        QTest::newRow("cycle of two") << "cycle of two"
                                      << "refers to itself";
        QTest::newRow("too deep") << "too deep"
                                  << "nested deeper than 64 levels";
        QTest::newRow("deepest accepted") << "deepest accepted"
                                          << "";
        QTest::newRow("too many items") << "too many items"
                                        << "more than 1048576 objects";
        QTest::newRow("too many bytes") << "too many bytes"
                                        << "more than 268435456 bytes";
        QTest::newRow("huge int32 data") << "huge int32 data"
                                         << "more than 268435456 bytes";
    }
    void refusedMessages()
    {
        QFETCH(QString, shape);
        QFETCH(QString, refusal);
        ObjectPool pool;
        KvCObject *message = pool.shape(shape);
        std::optional<QString> refused;
        try {
            kv::WireValue copy = kv::WireValue::fromCObject(message);
            // An unknown kind would come back as null without an exception, so an accepted message
            // also has to prove that it holds something.
            QVERIFY(!copy.isNull());
        } catch (const kv::MessageRefused &e) {
            refused = QString::fromUtf8(e.what());
        }
        if (refusal.isEmpty()) {
            QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
            return;
        }
        QVERIFY(refused);
        QVERIFY2(refused->contains(refusal), qPrintable(*refused));

        // Posted to a port, the refusal fails the waiting call instead of leaving it waiting.
        Fixture f;
        QCoro::Task<QString> task = f.bind.mainGetOption(QStringLiteral("k"));
        // Calls the stored function directly, because core.post() builds its message from a
        // QVariant, which cannot share objects or contain itself. The post counts as accepted even
        // though the content is refused; the refusal then travels to the task as its error.
        QVERIFY(f.core.postFunction(f.core.lastPort(kGetOption), message));
        const std::optional<kv::BindingError> error = awaitError(std::move(task));
        QVERIFY(error && error->isBrokenCall());
        QVERIFY2(error->message().contains(refusal), qPrintable(error->message()));
        QCOMPARE(f.window.openPortCount(), 0);
    }

    // A conversion error names the bad value, cut to a bounded length however large it is.
    void conversionErrorsCut_data()
    {
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<QString>("start");
        QVariantList many;
        for (int i = 0; i < 100000; ++i)
            many.append(i);
        QTest::newRow("long list") << QVariant(many) << "expected a text, got [0, 1, 2, 3,";
        // The first text alone is longer than the limit, so the cut has to work inside an item and
        // not only between items.
        QTest::newRow("list of long texts")
            << QVariant(QVariantList{QString(100000, u'x'), QString(100000, u'y')})
            << "expected a text, got [\"xxx";
        QTest::newRow("int32 data")
            << QVariant::fromValue(QList<int>(100000, 7)) << "expected a text, got int32[7, 7,";
    }
    void conversionErrorsCut()
    {
        QFETCH(QVariant, reply);
        QFETCH(QString, start);
        Fixture f;
        QCoro::Task<QString> task = f.bind.mainGetOption(QStringLiteral("k"));
        QVERIFY(f.core.post(f.core.lastPort(kGetOption), QVariantList{0, reply}));
        const std::optional<kv::BindingError> error = awaitError(std::move(task));
        QVERIFY(error && error->isBrokenCall());
        QVERIFY2(error->message().startsWith(start), qPrintable(error->message()));
        QVERIFY2(error->message().endsWith(u"..."), qPrintable(error->message()));
        // The allowance of 40 leaves room for the 21 characters of "expected a text, got " and for
        // the dots. Without a cut, the list of 100000 numbers would fill the message and the log.
        QVERIFY(error->message().size() <= kv::WireValue::kDescribeLength + 40);
    }
};

// Supplies a QCoreApplication, whose event loop the queued deliveries need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestBridge)
#include "test_bridge.moc"
