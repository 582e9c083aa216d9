// The stand-in's simulated sessions through the core's C interface, as a window drives
// them: the connect sequence, the frame hand-shake, re-bound streams, closing, the input
// the peer receives and the pixel-buffer texture sinks.
#include "control.h"
#include "core_fixture.h"
#include "frame_pattern.h"
#include "kalvenor_core_ops.h"
#include "scenario.h"
#include "session_sim.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace corefixture;

namespace {

// What one port received, in order, taken from everything the core posted.
class Inbox {
public:
    // The next message to port (waits up to 10 s); null when none came.
    QVariantList next(int64_t port)
    {
        QDeadlineTimer deadline(10000);
        for (;;) {
            for (qsizetype i = 0; i < m_pending.size(); ++i) {
                if (m_pending[i].port == port)
                    return m_pending.takeAt(i).message.toList();
            }
            if (deadline.hasExpired())
                return {};
            const QList<Posted> more = takeMessages(1);
            if (more.isEmpty())
                return {};
            m_pending.append(more);
        }
    }

    // Everything posted so far to port, without waiting.
    QList<QVariantList> drain(int64_t port)
    {
        m_pending.append(takeMessages(0));
        QList<QVariantList> out;
        for (qsizetype i = m_pending.size() - 1; i >= 0; --i) {
            if (m_pending[i].port == port)
                out.prepend(m_pending.takeAt(i).message.toList());
        }
        return out;
    }

private:
    QList<Posted> m_pending;
};

// A stream item: [0, text] event, [1, display] frame, [2, display, gpu] texture.
QVariantList itemOf(const QVariantList &message)
{
    return message.value(1).toList();
}

QJsonObject eventOf(const QVariantList &item)
{
    return QJsonDocument::fromJson(item.value(1).toString().toUtf8()).object();
}

QString describe(const QVariantList &item)
{
    switch (item.value(0).toInt()) {
    case 0:
        // The end of the session's event loop is the plain text "close".
        return eventOf(item).isEmpty() ? item.value(1).toString()
                                       : eventOf(item).value(QStringLiteral("name")).toString();
    case 1:
        return QStringLiteral("rgba %1").arg(item.value(1).toInt());
    default:
        return QStringLiteral("texture %1").arg(item.value(1).toInt());
    }
}

QByteArray uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUtf8();
}

QString addSession(const QUuid &id, const QByteArray &peer, const QByteArray &password = {})
{
    return syncResult(wire_session_add_sync(sessionId(id), text(peer), false, false, false, false,
                                            false, text({}), false, text(password), false, nullptr))
        .toList()
        .value(0)
        .toString();
}

} // namespace

class TestStandinSessions : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    Inbox m_inbox;
    int64_t m_nextPort = 1000;

    int64_t port() { return ++m_nextPort; }

    // Items of the stream until (and with) the first one that matches; their names.
    QStringList itemsUntil(int64_t stream, const std::function<bool(const QVariantList &)> &match,
                           QVariantList *matched = nullptr)
    {
        QStringList names;
        for (int i = 0; i < 200; ++i) {
            const QVariantList message = m_inbox.next(stream);
            if (message.isEmpty())
                break;
            const QVariantList item = itemOf(message);
            names.append(message.value(0).toInt() == 2 ? QStringLiteral("end") : describe(item));
            if (match(message)) {
                if (matched)
                    *matched = message;
                break;
            }
        }
        return names;
    }

    QStringList eventsUntil(int64_t stream, const QString &name, QJsonObject *event = nullptr)
    {
        QVariantList matched;
        const QStringList names = itemsUntil(
            stream,
            [&](const QVariantList &m) {
                return itemOf(m).value(0).toInt() == 0 && eventOf(itemOf(m)).value("name") == name;
            },
            &matched);
        if (event)
            *event = eventOf(itemOf(matched));
        return names;
    }

    QStringList framesUntil(int64_t stream, int display)
    {
        return itemsUntil(stream, [&](const QVariantList &m) {
            const QVariantList item = itemOf(m);
            return item.value(0).toInt() == 1 && item.value(1).toInt() == display;
        });
    }

    // A started session whose first frame has arrived.
    std::pair<QUuid, int64_t> connected(const QByteArray &peer)
    {
        const QUuid id = QUuid::createUuid();
        addSession(id, peer);
        const int64_t stream = port();
        wire_session_start(stream, sessionId(id), text(peer));
        framesUntil(stream, 0);
        return {id, stream};
    }

    // The value of an asynchronous call's reply, which also means that every call made
    // before it was handled.
    QVariant reply(int64_t replyPort) { return m_inbox.next(replyPort).value(1); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString scenario = m_dir.filePath(QStringLiteral("scenario.json"));
        QFile file(scenario);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QJsonObject remotes{
            {QStringLiteral("222222222"),
             QJsonObject{{QStringLiteral("password"), QStringLiteral("pw")}}},
            {QStringLiteral("333333333"),
             QJsonObject{{QStringLiteral("displays"),
                          QJsonArray{QJsonObject{{QStringLiteral("x"), 0},
                                                 {QStringLiteral("y"), 0},
                                                 {QStringLiteral("width"), 640},
                                                 {QStringLiteral("height"), 480}},
                                     QJsonObject{{QStringLiteral("x"), 640},
                                                 {QStringLiteral("y"), 0},
                                                 {QStringLiteral("width"), 320},
                                                 {QStringLiteral("height"), 240}}}},
                         {QStringLiteral("fps"), 0}}},
            {QStringLiteral("444444444"),
             QJsonObject{{QStringLiteral("refuse"), QStringLiteral("Offline")}}},
        };
        const QJsonObject translations{
            {QStringLiteral("de"),
             QJsonObject{{QStringLiteral("screenshot-action-tip"),
                          QStringLiteral("Was tun mit dem Bildschirmfoto?")}}}};
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("remotes"), remotes},
                                             {QStringLiteral("translations"), translations}})
                       .toJson());
        file.close();
        qputenv("KALVENOR_STANDIN_SCENARIO", scenario.toUtf8());
        standin::reloadScenario();
        store_vesk_post_cobject(&recordPost);
    }

    // The connect sequence in order, up to the first frame, which shows the display's
    // pattern; then the quality figures about once a second.
    void connectSequence()
    {
        const QUuid id = QUuid::createUuid();
        QCOMPARE(addSession(id, "123456789"), QString());
        QCOMPARE(syncResult(wire_peer_get_sessions_count(text("123456789"), 0)).toList().value(0),
                 QVariant(qulonglong(1)));
        const int64_t stream = port();
        wire_session_start(stream, sessionId(id), text("123456789"));
        QCOMPARE(framesUntil(stream, 0), (QStringList{"connection_ready", "permission", "peer_info",
                                                      "msgbox", "fingerprint", "cursor_data",
                                                      "cursor_id", "cursor_position", "rgba 0"}));

        const qulonglong size = syncResult(wire_session_get_rgba_size(sessionId(id), 0))
                                    .toList()
                                    .value(0)
                                    .toULongLong();
        QCOMPARE(size, qulonglong(1920 * 1080 * 4));
        const uint8_t *frame = session_get_rgba(uuidText(id).constData(), 0);
        QVERIFY(frame);
        // A pixel of block (column 100, row 3) says so.
        const uint8_t *p = frame + (std::size_t(3 * 16 + 5) * 1920 + 100 * 16 + 7) * 4;
        const auto point = standin::decodePattern(p[0], p[1], p[2]);
        QVERIFY(point);
        QCOMPARE(point->display, 0);
        QCOMPARE(point->column, 100);
        QCOMPARE(point->row, 3);

        QJsonObject quality;
        eventsUntil(stream, QStringLiteral("update_quality_status"), &quality);
        QVERIFY(quality.contains(QStringLiteral("fps")));
        wire_session_close(port(), sessionId(id));
    }

    // No second frame item before the release of the first, and the frame handed out stays
    // as it was until then; the release brings the next, another picture.
    void oneFrameInFlight()
    {
        const auto [id, stream] = connected("333333333"); // frames as fast as released
        const auto bytes = std::size_t(syncResult(wire_session_get_rgba_size(sessionId(id), 0))
                                           .toList()
                                           .value(0)
                                           .toULongLong());
        QVERIFY(bytes > 0);
        const uint8_t *frame = session_get_rgba(uuidText(id).constData(), 0);
        QVERIFY(frame);
        const std::vector<uint8_t> held(frame, frame + bytes);
        // A second passes (the quality figures come once a second) without a frame item.
        const QStringList meanwhile = eventsUntil(stream, QStringLiteral("update_quality_status"));
        QVERIFY2(!meanwhile.contains(QStringLiteral("rgba 0")), qPrintable(meanwhile.join(u',')));
        QVERIFY(std::memcmp(session_get_rgba(uuidText(id).constData(), 0), held.data(), bytes) ==
                0);
        syncResult(wire_session_next_rgba(sessionId(id), 0));
        QCOMPARE(framesUntil(stream, 0).last(), QStringLiteral("rgba 0"));
        QVERIFY(std::memcmp(session_get_rgba(uuidText(id).constData(), 0), held.data(), bytes) !=
                0);
        wire_session_close(port(), sessionId(id));
    }

    // After a resolution change the peer announces the new size, and every frame after
    // that announcement has it.
    void resolutionChange()
    {
        const auto [id, stream] = connected("333333333");
        wire_session_change_resolution(port(), sessionId(id), 0, 800, 600);
        QJsonObject switched;
        eventsUntil(stream, QStringLiteral("switch_display"), &switched);
        QCOMPARE(switched.value(QStringLiteral("width")).toString(), QStringLiteral("800"));
        QCOMPARE(switched.value(QStringLiteral("height")).toString(), QStringLiteral("600"));
        syncResult(wire_session_next_rgba(sessionId(id), 0));
        framesUntil(stream, 0);
        QCOMPARE(syncResult(wire_session_get_rgba_size(sessionId(id), 0)).toList().value(0),
                 QVariant(qulonglong(800 * 600 * 4)));
        const uint8_t *frame = session_get_rgba(uuidText(id).constData(), 0);
        // The last pixel is that of the last block of the new size.
        const uint8_t *last = frame + (std::size_t(800 * 600) - 1) * 4;
        const auto point = standin::decodePattern(last[0], last[1], last[2]);
        QVERIFY(point);
        QCOMPARE(point->column, 799 / 16);
        QCOMPARE(point->row, 599 / 16);
        wire_session_close(port(), sessionId(id));
    }

    // A tab moved to another window starts the same session again: from then on its items
    // go to the new stream and none to the old one. Closing sends "close", then the end.
    void reboundStreamAndClose()
    {
        const auto [id, first] = connected("123456789");
        const int64_t second = port();
        wire_session_start(second, sessionId(id), text("123456789"));
        wire_session_send_chat(port(), sessionId(id), text("hello"));
        QJsonObject chat;
        eventsUntil(second, QStringLiteral("chat_client_mode"), &chat);
        QCOMPARE(chat.value(QStringLiteral("text")).toString(), QStringLiteral("hello"));
        // The frame the old window held counts as released: the new one gets frames.
        QCOMPARE(framesUntil(second, 0).last(), QStringLiteral("rgba 0"));
        QCOMPARE(m_inbox.drain(first), QList<QVariantList>());

        const int64_t closing = port();
        wire_session_close(closing, sessionId(id));
        QCOMPARE(m_inbox.next(closing).value(0), QVariant(0));
        const QStringList end =
            itemsUntil(second, [](const QVariantList &m) { return m.value(0).toInt() == 2; });
        QVERIFY2(end.size() >= 2, qPrintable(end.join(u',')));
        QCOMPARE(end.mid(end.size() - 2),
                 (QStringList{QStringLiteral("close"), QStringLiteral("end")}));
        QCOMPARE(m_inbox.drain(first), QList<QVariantList>());
        QCOMPARE(syncResult(wire_peer_get_sessions_count(text("123456789"), 0)).toList().value(0),
                 QVariant(qulonglong(0)));
    }

    // Every input call is kept in call order as received, the synchronous enter/leave
    // among them; a pointer move reaches the peer's pointer, drawn into its frames.
    void inputRecordedInOrder()
    {
        const auto [id, stream] = connected("333333333");
        const QByteArray move = R"({"buttons":"","type":"","x":"300","y":"200"})";
        wire_session_send_mouse(port(), sessionId(id), text(move));
        syncResult(wire_session_enter_or_leave(sessionId(id), true));
        wire_session_input_key(port(), sessionId(id), text("VK_A"), true, false, false, true, false,
                               false);
        wire_session_input_string(port(), sessionId(id), text("héllo"));
        const int64_t last = port();
        wire_session_get_view_style(last, sessionId(id));
        QCOMPARE(reply(last), QVariant(QStringLiteral("original")));

        const QJsonObject answer =
            standin::handleControlRequest({{QStringLiteral("cmd"), QStringLiteral("session-input")},
                                           {QStringLiteral("session"), id.toString()}});
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        const QJsonArray input = answer.value(QStringLiteral("input")).toArray();
        QStringList ops;
        for (const QJsonValue &v : input)
            ops.append(v.toObject().value(QStringLiteral("op")).toString());
        QCOMPARE(ops, (QStringList{"sessionSendMouse", "sessionEnterOrLeave", "sessionInputKey",
                                   "sessionInputString"}));
        QCOMPARE(input[0].toObject().value(QStringLiteral("msg")).toString(),
                 QString::fromUtf8(move));
        QCOMPARE(input[1].toObject().value(QStringLiteral("enter")).toBool(), true);
        QCOMPARE(input[2].toObject().value(QStringLiteral("name")).toString(),
                 QStringLiteral("VK_A"));
        QCOMPARE(input[2].toObject().value(QStringLiteral("ctrl")).toBool(), true);
        QCOMPARE(input[3].toObject().value(QStringLiteral("value")).toString(),
                 QStringLiteral("héllo"));

        // Blocking input is the peer's: it answers with its input state.
        wire_session_toggle_option(port(), sessionId(id), text("block-input"));
        QJsonObject blocked;
        eventsUntil(stream, QStringLiteral("update_block_input_state"), &blocked);
        QCOMPARE(blocked.value(QStringLiteral("input_state")).toString(), QStringLiteral("on"));

        // Within a few frames the peer's pointer is drawn at (300, 200) of display 0.
        bool drawn = false;
        for (int i = 0; i < 4 && !drawn; ++i) {
            syncResult(wire_session_next_rgba(sessionId(id), 0));
            framesUntil(stream, 0);
            const uint8_t *frame = session_get_rgba(uuidText(id).constData(), 0);
            const uint8_t *p = frame + (std::size_t(205) * 640 + 301) * 4;
            drawn = !standin::decodePattern(p[0], p[1], p[2]);
        }
        QVERIFY(drawn);
        wire_session_close(port(), sessionId(id));
    }

    // The peer's password: a wrong one asks again, the right one moves on; a peer that goes
    // away offers a retry, and reconnecting connects again.
    void passwordAndReconnect()
    {
        const QUuid id = QUuid::createUuid();
        addSession(id, "222222222");
        const int64_t stream = port();
        wire_session_start(stream, sessionId(id), text("222222222"));
        QJsonObject box;
        eventsUntil(stream, QStringLiteral("msgbox"), &box);
        QCOMPARE(box.value(QStringLiteral("type")).toString(), QStringLiteral("input-password"));
        wire_session_login(port(), sessionId(id), text({}), text({}), text("nope"), false);
        eventsUntil(stream, QStringLiteral("msgbox"), &box);
        QCOMPARE(box.value(QStringLiteral("type")).toString(), QStringLiteral("re-input-password"));
        wire_session_login(port(), sessionId(id), text({}), text({}), text("pw"), false);
        QCOMPARE(framesUntil(stream, 0).mid(0, 2), (QStringList{"permission", "peer_info"}));

        const QJsonObject away = standin::handleControlRequest(
            {{QStringLiteral("cmd"), QStringLiteral("peer-away")},
             {QStringLiteral("session"), QStringLiteral("222222222")}});
        QVERIFY(away.value(QStringLiteral("ok")).toBool());
        eventsUntil(stream, QStringLiteral("msgbox"), &box);
        QCOMPARE(box.value(QStringLiteral("type")).toString(), QStringLiteral("error"));
        QCOMPARE(box.value(QStringLiteral("hasRetry")).toString(), QStringLiteral("true"));
        wire_session_reconnect(port(), sessionId(id), false);
        QCOMPARE(framesUntil(stream, 0).mid(0, 3),
                 (QStringList{"connection_ready", "permission", "peer_info"}));

        // The control plane lists the session and posts a message box to its stream, named
        // by a prefix of its id.
        const QJsonArray sessions =
            standin::handleControlRequest({{QStringLiteral("cmd"), QStringLiteral("sessions")}})
                .value(QStringLiteral("sessions"))
                .toArray();
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions[0].toObject().value(QStringLiteral("stage")).toString(),
                 QStringLiteral("connected"));
        const QJsonObject posted = standin::handleControlRequest(
            {{QStringLiteral("cmd"), QStringLiteral("session-emit")},
             {QStringLiteral("session"), id.toString(QUuid::WithoutBraces).left(8)},
             {QStringLiteral("msgbox"),
              QJsonObject{{QStringLiteral("type"), QStringLiteral("info")},
                          {QStringLiteral("title"), QStringLiteral("Hi")},
                          {QStringLiteral("text"), QStringLiteral("There")}}}});
        QVERIFY(posted.value(QStringLiteral("ok")).toBool());
        eventsUntil(stream, QStringLiteral("msgbox"), &box);
        QCOMPARE(box.value(QStringLiteral("title")).toString(), QStringLiteral("Hi"));
        QCOMPARE(box.value(QStringLiteral("hasRetry")).toString(), QString());
        wire_session_close(port(), sessionId(id));

        // A refused peer: the add answers the reason, the stream an error box.
        const QUuid refused = QUuid::createUuid();
        QCOMPARE(addSession(refused, "444444444"), QStringLiteral("Offline"));
        const int64_t refusedStream = port();
        wire_session_start(refusedStream, sessionId(refused), text("444444444"));
        eventsUntil(refusedStream, QStringLiteral("msgbox"), &box);
        QCOMPARE(box.value(QStringLiteral("text")).toString(), QStringLiteral("Offline"));
        wire_session_close(port(), sessionId(refused));
    }

    // Withdrawing a texture (registering 0) returns only when the push into it is over,
    // and the sink gets no push after that. The Texture item follows the first push.
    void textureWithdrawWaitsForPush()
    {
        const int64_t option = port();
        wire_main_set_local_option(option, text("use-texture-render"), text("Y"));
        reply(option);

        struct Probe {
            std::mutex mutex;
            std::condition_variable cv;
            int pushes = 0;
            bool hold = true;
        };
        Probe one;
        KvPixelbufferSink sink{
            &one, [](void *context, const uint8_t *bgra, int32_t w, int32_t h, int32_t stride) {
                auto *probe = static_cast<Probe *>(context);
                std::unique_lock lock(probe->mutex);
                if (bgra && stride == w * 4 && h > 0)
                    ++probe->pushes;
                probe->cv.notify_all();
                // The first push waits until the test lets it go.
                probe->cv.wait(lock, [&] { return !probe->hold; });
            }};
        const QUuid id = QUuid::createUuid();
        addSession(id, "333333333");
        syncResult(wire_session_register_pixelbuffer_texture(sessionId(id), 0, uintptr_t(&sink)));
        const int64_t stream = port();
        wire_session_start(stream, sessionId(id), text("333333333"));
        {
            std::unique_lock lock(one.mutex);
            QVERIFY(
                one.cv.wait_for(lock, std::chrono::seconds(10), [&] { return one.pushes > 0; }));
        }

        std::atomic<bool> calling = false;
        std::atomic<bool> returned = false;
        std::thread withdraw([&] {
            calling = true;
            syncResult(wire_session_register_pixelbuffer_texture(sessionId(id), 0, 0));
            returned = true;
        });
        while (!calling)
            std::this_thread::yield();
        // While the push is held the withdrawal must not return.
        QDeadlineTimer window(200);
        while (!window.hasExpired() && !returned)
            std::this_thread::yield();
        QVERIFY(!returned);
        {
            std::lock_guard lock(one.mutex);
            one.hold = false;
        }
        one.cv.notify_all();
        withdraw.join();
        QVERIFY(returned);
        int pushesAtWithdrawal;
        {
            std::lock_guard lock(one.mutex);
            pushesAtWithdrawal = one.pushes;
        }

        // A new sink gets frames; the withdrawn one none.
        Probe two;
        two.hold = false;
        KvPixelbufferSink second{&two, sink.push};
        syncResult(wire_session_register_pixelbuffer_texture(sessionId(id), 0, uintptr_t(&second)));
        {
            std::unique_lock lock(two.mutex);
            QVERIFY(
                two.cv.wait_for(lock, std::chrono::seconds(10), [&] { return two.pushes > 2; }));
        }
        {
            std::lock_guard lock(one.mutex);
            QCOMPARE(one.pushes, pushesAtWithdrawal);
        }
        const QStringList items = itemsUntil(
            stream, [](const QVariantList &m) { return itemOf(m).value(0).toInt() == 2; });
        QCOMPARE(items.last(), QStringLiteral("texture 0"));
        QVERIFY(!items.contains(QStringLiteral("rgba 0")));
        syncResult(wire_session_register_pixelbuffer_texture(sessionId(id), 0, 0));
        wire_session_close(port(), sessionId(id));
        wire_main_set_local_option(option, text("use-texture-render"), text({}));
        reply(option);
    }

    // A screenshot is kept until the window answers; saving writes a PNG of the display.
    void screenshotSavedAsPng()
    {
        const auto [id, stream] = connected("333333333");
        wire_session_take_screenshot(port(), sessionId(id), 1); // not shown, taken all the same
        QJsonObject shot;
        eventsUntil(stream, QStringLiteral("screenshot"), &shot);
        QCOMPARE(shot.value(QStringLiteral("msg")).toString(), QString());
        const QString path = m_dir.filePath(QStringLiteral("shot.png"));
        const int64_t save = port();
        wire_session_handle_screenshot(save, sessionId(id), text("0:" + path.toUtf8()));
        QCOMPARE(reply(save), QVariant(QString()));
        QImage image(path);
        QCOMPARE(image.size(), QSize(320, 240));
        const QRgb pixel = image.pixel(16 * 3 + 2, 16 * 2 + 9);
        const auto point = standin::decodePattern(uint8_t(qBlue(pixel)), uint8_t(qGreen(pixel)),
                                                  uint8_t(qRed(pixel)));
        QVERIFY(point);
        QCOMPARE(point->display, 1);
        QCOMPARE(point->column, 3);
        QCOMPARE(point->row, 2);
        // Answered once, the picture is gone.
        const int64_t again = port();
        wire_session_handle_screenshot(again, sessionId(id), text("2"));
        QCOMPARE(reply(again), QVariant(QStringLiteral("No screenshot")));
        wire_session_close(port(), sessionId(id));
    }

    // Keys that are not English read as English sentences; the scenario's table still wins,
    // and an English key stays itself.
    void translateKeys_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("key") << QByteArray("screenshot-action-tip") << QByteArray("en")
                             << QStringLiteral("Please choose what to do with the screenshot.");
        QTest::newRow("scenario wins") << QByteArray("screenshot-action-tip") << QByteArray("de_DE")
                                       << QStringLiteral("Was tun mit dem Bildschirmfoto?");
        QTest::newRow("title") << QByteArray("enable-2fa-title") << QByteArray("fr")
                               << QStringLiteral("Enable two-factor authentication");
        QTest::newRow("english") << QByteArray("Connection Error") << QByteArray("en")
                                 << QStringLiteral("Connection Error");
    }

    void translateKeys()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, locale);
        QFETCH(QString, expected);
        QCOMPARE(syncResult(wire_translate(text(key), text(locale))).toList().value(0).toString(),
                 expected);
    }

    // Every call made is answered before the process ends (the replies go to the fixture).
    void cleanupTestCase()
    {
        const int64_t last = port();
        wire_main_get_option(last, text("x"));
        reply(last);
        QCOMPARE(standin::allSessions().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStandinSessions)
#include "test_standin_sessions.moc"
