// The session's keyboard and mouse input against the stand-in's simulated peers, which
// record every input call as received.
#include "../bridge/await_task.h"
#include "../session_window.h"
#include "../support/fake_gesture_clock.h"
#include "../support/fake_scheduler.h"
#include "app/app.h"
#include "control.h"
#include "generated_bridge.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/image_model.h"
#include "models/session/input_model.h"
#include "models/session/model.h"
#include "models/session/shared_state.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/remote_input.h"
#include "windows/remote/raw_input_regions.h"
#include "windows/remote/remote_image_view.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

using namespace kv;
using namespace standinfixture;

namespace {

const QString kPeer = QStringLiteral("555000333");

const QByteArray kScenario = R"({"remotes": {"555000333": {
    "platform": "Windows", "version": "1.4.0",
    "displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080, "scale": 100,
                  "original_width": 1920, "original_height": 1080, "cursor_embedded": 0}]}}})";

// The input calls the stand-in recorded for the session: {"op", ...arguments}.
QList<QJsonObject> recordedInput(const FFI &ffi)
{
    const QJsonObject answer = standin::handleControlRequest(
        {{QStringLiteral("cmd"), QStringLiteral("session-input")},
         {QStringLiteral("session"), ffi.sessionId().toString(QUuid::WithoutBraces)}});
    QList<QJsonObject> input;
    for (const QJsonValue &v : answer.value(QStringLiteral("input")).toArray())
        input << v.toObject();
    return input;
}

QStringList mouseTexts(const FFI &ffi, qsizetype from = 0)
{
    QStringList texts;
    const QList<QJsonObject> input = recordedInput(ffi);
    for (qsizetype i = from; i < input.size(); ++i) {
        if (input[i].value(QStringLiteral("op")).toString() == u"sessionSendMouse")
            texts << input[i].value(QStringLiteral("msg")).toString();
    }
    return texts;
}

QList<QJsonObject> keyEvents(const FFI &ffi)
{
    QList<QJsonObject> keys;
    for (const QJsonObject &call : recordedInput(ffi)) {
        if (call.value(QStringLiteral("op")).toString() == u"sessionHandleQueltKeyEvent")
            keys << call;
    }
    return keys;
}

KeyRecord key(KeyRecord::Type type, int logical, std::uint32_t physical, QString text = {})
{
    KeyRecord r;
    r.type = type;
    r.logical = logical;
    r.physical = physical;
    r.character = std::move(text);
    r.modifier = modifierKeyOf(logical, physical);
    return r;
}

QString move(int x, int y)
{
    return QStringLiteral(R"({"buttons":"","type":"","x":"%1","y":"%2"})").arg(x).arg(y);
}

// An absolute move of the remote pointer (a touch's).
QString moveTo(int x, int y)
{
    return QStringLiteral(R"({"x":"%1","y":"%2"})").arg(x).arg(y);
}

QString button(const char *name, const char *type)
{
    return QStringLiteral(R"({"buttons":"%1","type":"%2","x":"0","y":"0"})")
        .arg(QLatin1String(name), QLatin1String(type));
}

QStringList pointerTexts(const FFI &ffi, qsizetype from = 0)
{
    QStringList texts;
    const QList<QJsonObject> input = recordedInput(ffi);
    for (qsizetype i = from; i < input.size(); ++i) {
        if (input[i].value(QStringLiteral("op")).toString() == u"sessionSendPointer")
            texts << input[i].value(QStringLiteral("msg")).toString();
    }
    return texts;
}

QString scaleText(int value)
{
    return QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":%1}})").arg(value);
}

QString trackpadText(int x, int y)
{
    return QStringLiteral(R"({"type": "trackpad", "x": "%1", "y": "%2"})").arg(x).arg(y);
}

// This window 800 by 600 with another remote window right of it, which shows the display
// right of this one's at half scale: the records a drag that leaves the window fetched.
void besideAnotherWindow(InputModel &input)
{
    input.windowFrame = QRectF(0, 0, 800, 600);
    RemoteWindowCoords other;
    other.windowRect = QRectF(800, 0, 800, 600);
    other.relativeOffset = QPointF(800, 0);
    other.canvas.scale = 0.5;
    other.canvas.size = QSizeF(800, 572);
    other.remoteRect = QRectF(1920, 0, 1920, 1080);
    input.otherWindowCoords = {other};
}

// A touch region over a session's view, on a clock the test moves.
struct TouchRig {
    testing::FakeGestureClock time;
    RawTouchGestureDetectorRegion region;

    TouchRig(FFI &ffi, bool camera) : region(nullptr, ffi, camera, time.clock()) {}

    void send(GesturePointerEvent::Type type, int pointer, double x, double y)
    {
        region.handlePointerEvent(testing::touchRecord(type, pointer, x, y, time.now));
    }
    void down(int p, double x, double y) { send(GesturePointerEvent::Type::down, p, x, y); }
    void move(int p, double x, double y) { send(GesturePointerEvent::Type::move, p, x, y); }
    void up(int p, double x, double y) { send(GesturePointerEvent::Type::up, p, x, y); }
};

} // namespace

class TestInputStandin : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
    std::unique_ptr<QWidget> m_root;
    qsizetype m_from = 0; // the recorded input before the test's own

    QStringList sent(const FFI &ffi) { return mouseTexts(ffi, m_from); }

    // A started session whose canvas shows the display at scale 1 from the view's corner.
    std::unique_ptr<FFI> session(bool camera = false)
    {
        auto ffi = std::make_unique<FFI>(*m_context);
        SessionStartOptions options;
        options.isViewCamera = camera;
        ffi->start(kPeer, options);
        // The first frame puts the peer's pointer into the display's corner: input sent
        // after that is the test's.
        [&] {
            QTRY_VERIFY(ffi->imageModel().hasImage());
            if (!camera)
                QTRY_VERIFY(!mouseTexts(*ffi).isEmpty());
        }();
        m_from = recordedInput(*ffi).size();
        CanvasModel &canvas = ffi->canvasModel();
        canvas.setMetricsProvider([] { return WindowMetrics{QSizeF(3000, 2000), 1.0, 0.0}; });
        canvas.scrollStyle = ScrollStyle::scrollauto;
        canvas.x = canvas.y = 0;
        canvas.scale = 1;
        canvas.size = QSizeF(2900, 1900);
        ffi->ffiModel().rect = QRectF(0, 0, 1920, 1080);
        CursorModel &cursor = ffi->cursorModel();
        cursor.setClock([] { return std::chrono::steady_clock::now() + std::chrono::hours(1); });
        cursor.localControlTaken = true;
        return ffi;
    }

    // A mouse event at a point of the view.
    static PointerRecord pointer(FFI &ffi, double x, double y, int buttons)
    {
        return {PointerKind::mouse, buttons, ffi.inputModel().windowPosition(QPointF(x, y))};
    }

    void closeSession(std::unique_ptr<FFI> ffi)
    {
        ffi->dialogManager().dismissAll();
        testing::await(ffi->close());
    }

    void useInputSource(const QString &name)
    {
        testing::await(m_context->stateGlobal().setInputSource(QUuid(), name));
        QCOMPARE(m_context->stateGlobal().getInputSource(), name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path(), kScenario));
        testing::openSessionWindow(m_context, m_root, kPeer);
    }

    void cleanupTestCase()
    {
        m_root.reset();
        m_context.reset();
    }

    // 'a' goes out with HID usage 4 and the lock modes; the window's shortcut for the same
    // key does not fire while the remote view has focus; a repeat is a further down.
    void keyPath()
    {
        useInputSource(QStringLiteral("Input source 2"));
        auto ffi = session();
        ffi->inputModel().setLockModesProvider([] { return LockStates{true, false, true}; });
        auto *view = new RemoteImageView(*ffi, m_root.get());
        view->resize(400, 300);
        view->show();
        auto *shortcut = new QAction(m_root.get());
        shortcut->setShortcut(QKeySequence(Qt::Key_A));
        shortcut->setShortcutContext(Qt::WindowShortcut);
        m_root->addAction(shortcut);
        QSignalSpy fired(shortcut, &QAction::triggered);
        QApplication::setActiveWindow(m_root.get());
        QVERIFY(QTest::qWaitForWindowActive(m_root.get()));
        // Without the capture, the key reaches the window's shortcut.
        QTest::keyClick(view, Qt::Key_A);
        QCOMPARE(fired.count(), 1);
        view->captureRemoteInput();
        QTRY_VERIFY(view->hasFocus());

        // The toolkit's event with its X11 key code (38 is the key of 'a').
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0,
                        QStringLiteral("a"));
        QCoreApplication::sendEvent(view, &press);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0,
                         QStringLiteral("a"), true);
        QCoreApplication::sendEvent(view, &repeat);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0,
                          QStringLiteral("a"));
        QCoreApplication::sendEvent(view, &release);
        // Through the shortcut map, as a typed key arrives.
        QTest::keyClick(view, Qt::Key_A);
        QCOMPARE(fired.count(), 1);

        QTRY_COMPARE(keyEvents(*ffi).size(), 5);
        const QList<QJsonObject> keys = keyEvents(*ffi);
        QCOMPARE(keys[0].value("character").toString(), QStringLiteral("a"));
        QCOMPARE(keys[0].value("usbHid").toInt(), 4);
        QCOMPARE(keys[0].value("lockModes").toInt(), 10);
        QCOMPARE(keys[0].value("downOrUp").toBool(), true);
        QCOMPARE(keys[1].value("downOrUp").toBool(), true);
        QCOMPARE(keys[2].value("downOrUp").toBool(), false);
        QCOMPARE(keys[2].value("usbHid").toInt(), 4);
        // A key without a known physical key: usage 0.
        QCOMPARE(keys[3].value("usbHid").toInt(), 0);
        QVERIFY(!ffi->inputModel().shift);

        delete view;
        delete shortcut;
        useInputSource(QStringLiteral("Input source 1"));
        closeSession(std::move(ffi));
    }

    // Shift held on both sides: releasing one keeps Shift; leaving the view releases the
    // other; leaving again sends nothing more.
    void modifierTracking()
    {
        useInputSource(QStringLiteral("Input source 2"));
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        input.setLockModesProvider([] { return LockStates{}; });
        input.handleKeyEvent(key(KeyRecord::Type::down, Qt::Key_Shift, 50));
        input.handleKeyEvent(key(KeyRecord::Type::down, Qt::Key_Shift, 62));
        input.handleKeyEvent(key(KeyRecord::Type::down, Qt::Key_Alt, 108));
        QVERIFY(input.shift && input.alt);
        QVERIFY(input.toReleaseKeys.keys[std::size_t(ModifierKey::rightAlt)]);
        QVERIFY(!input.toReleaseKeys.keys[std::size_t(ModifierKey::leftAlt)]);
        input.handleKeyEvent(key(KeyRecord::Type::up, Qt::Key_Shift, 50));
        QVERIFY(input.shift);
        input.moveMouse(10, 20);
        QTRY_COMPARE(sent(*ffi), QStringList{R"({"x":"10","y":"20","shift":"true","alt":"true"})"});

        input.enterOrLeave(false);
        QVERIFY(!input.shift && !input.alt && !input.ctrl && !input.command);
        QTRY_COMPARE(keyEvents(*ffi).size(), 6);
        const QList<QJsonObject> keys = keyEvents(*ffi);
        // The stored releases: right Shift (HID 0xE5), then right Alt (0xE6).
        QCOMPARE(keys[4].value("usbHid").toInt(), 0xE5);
        QCOMPARE(keys[4].value("downOrUp").toBool(), false);
        QCOMPARE(keys[4].value("character").toString(), QString());
        QCOMPARE(keys[5].value("usbHid").toInt(), 0xE6);
        // Entering again releases nothing more: the next key event is the next one sent.
        input.enterOrLeave(true);
        input.newKeyboardMode(QStringLiteral("x"), 0x1B, true);
        QTRY_COMPARE(keyEvents(*ffi).size(), 7);
        QCOMPARE(keyEvents(*ffi).at(6).value("character").toString(), QStringLiteral("x"));
        // With input source 2 the core is not told of entering and leaving.
        for (const QJsonObject &call : recordedInput(*ffi))
            QVERIFY(call.value("op").toString() != u"sessionEnterOrLeave");

        useInputSource(QStringLiteral("Input source 1"));
        closeSession(std::move(ffi));
    }

    // The exact mouse texts of hovers, presses, drags with button changes, releases outside
    // the display, modifiers and the wheel.
    void pointerMessages()
    {
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        input.enterOrLeave(true);
        // A press before any move: a move to the press position goes out first.
        input.onPointHoverImage(pointer(*ffi, 100, 50, 0));
        input.enterOrLeave(true);
        input.onPointDownImage(pointer(*ffi, 200, 100, 1));
        // Left to right in one event: up left, then down right.
        input.onPointMoveImage(pointer(*ffi, 210, 100, 2));
        input.onPointMoveImage(pointer(*ffi, 220, 100, 3));
        // Both released in one event: each goes up.
        input.onPointUpImage(pointer(*ffi, 220, 100, 0));
        // A right drag that ends outside the display: the moves outside are dropped, the
        // release is sent.
        input.onPointDownImage(pointer(*ffi, 300, 100, 2));
        input.onPointMoveImage(pointer(*ffi, 2500, 100, 2));
        input.onPointUpImage(pointer(*ffi, 2500, 100, 0));
        // 1 to 5 px outside snaps to the edge (Windows peer: x 1920 is reachable).
        input.onPointHoverImage(pointer(*ffi, 1923, -3, 0));
        input.ctrl = input.command = true;
        input.onPointHoverImage(pointer(*ffi, 5, 6, 0));
        input.ctrl = input.command = false;
        input.onPointerSignalImage(QPointF(0, 7.5));
        input.onPointerSignalImage(QPointF(-3, 0));

        const QStringList expected{
            move(100, 50),
            move(200, 100),
            button("left", "down"),
            button("left", "up"),
            button("right", "down"),
            button("left", "down"),
            button("left", "up"),
            button("right", "up"),
            button("right", "down"),
            button("right", "up"),
            move(1920, 0),
            R"({"buttons":"","type":"","x":"5","y":"6","ctrl":"true","command":"true"})",
            R"({"type": "wheel", "x": "0", "y": "-1"})",
            R"({"type": "wheel", "x": "1", "y": "0"})",
        };
        QTRY_COMPARE(sent(*ffi), expected);
        closeSession(std::move(ffi));
    }

    // The remote view's capture: a press focuses the view and, with no move before it, goes
    // out after a move to its place; a drag, the release and a wheel turn follow.
    void remoteViewCapture()
    {
        auto ffi = session();
        auto *view = new RemoteImageView(*ffi, m_root.get());
        view->setGeometry(0, 0, 400, 300);
        view->show();
        view->captureRemoteInput();
        QTRY_VERIFY(view->hasFocus());
        auto *elsewhere = new QWidget(m_root.get());
        elsewhere->setFocusPolicy(Qt::StrongFocus);
        elsewhere->show();
        elsewhere->setFocus();
        QTRY_VERIFY(elsewhere->hasFocus());

        ffi->inputModel().isPhysicalMouse = true;
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 50));
        QVERIFY(view->hasFocus());
        QTest::mouseMove(view, QPoint(140, 60));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(140, 60));
        QWheelEvent wheel(QPointF(140, 60), view->mapToGlobal(QPointF(140, 60)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &wheel);

        // Each message as type/buttons; presses and releases carry no point.
        auto kinds = [this, &ffi] {
            QStringList found;
            for (const QString &text : sent(*ffi)) {
                const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
                const QString type = m.value("type").toString();
                const bool pointless = m.value("x").toString() + m.value("y").toString() == u"00";
                found << type + u'/' + m.value("buttons").toString() +
                             ((type == u"down" || type == u"up") && !pointless ? "/at" : "");
            }
            return found;
        };
        // A change of view style re-sends the pointer's place as a hover at any time: the
        // hovers are left out, but for the one just before the press.
        auto pointerKinds = [&kinds] {
            QStringList found = kinds();
            found.removeAll(QStringLiteral("/"));
            return found.join(u' ');
        };
        QTRY_COMPARE(pointerKinds(), QStringLiteral("down/left /left up/left wheel/"));
        QCOMPARE(kinds().value(kinds().indexOf(QStringLiteral("down/left")) - 1), "/");
        QVERIFY(sent(*ffi).last().contains(QStringLiteral(R"("y": "-1")")));
        delete view;
        delete elsewhere;
        closeSession(std::move(ffi));
    }

    // An image larger than the view (original scale) follows the pointer: one point of the
    // view reached from either side goes to the peer as one place, the one the view then
    // shows under the pointer.
    void followingViewMapsOnePlace()
    {
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        CanvasModel &canvas = ffi->canvasModel();
        canvas.size = QSizeF(800, 500);
        const QPointF target(400, 250);
        auto reach = [&](QPointF from) {
            const qsizetype before = sent(*ffi).size();
            input.onPointHoverImage(pointer(*ffi, from.x(), from.y(), 0));
            input.onPointHoverImage(pointer(*ffi, target.x(), target.y(), 0));
            [&] { QTRY_COMPARE(sent(*ffi).size(), before + 2); }();
            const QJsonObject sentTo = QJsonDocument::fromJson(sent(*ffi).last().toUtf8()).object();
            return QPointF(sentTo.value("x").toString().toDouble(),
                           sentTo.value("y").toString().toDouble());
        };
        const QPointF fromTopLeft = reach(QPointF(20, 30));
        const QPointF inView = input.windowPosition(target) -
                               QPointF(canvas.leftToEdge(), canvas.topToEdge());
        const QPointF shown((inView.x() - canvas.x) / canvas.scale,
                            (inView.y() - canvas.y) / canvas.scale);
        QVERIFY(canvas.x < 0 && canvas.y < 0); // the view did follow
        QVERIFY2(std::abs(fromTopLeft.x() - shown.x()) <= 1 &&
                     std::abs(fromTopLeft.y() - shown.y()) <= 1,
                 qPrintable(QStringLiteral("sent %1,%2 shown %3,%4")
                                .arg(fromTopLeft.x()).arg(fromTopLeft.y())
                                .arg(shown.x()).arg(shown.y())));
        QCOMPARE(reach(QPointF(780, 480)), fromTopLeft);
        closeSession(std::move(ffi));
    }

    // A camera view: hovering moves a scroll-auto canvas that overflows the view and sends
    // nothing; a press only focuses the view.
    void cameraViewCapture()
    {
        // Entering and leaving are only sent with the first input source; the scenario's
        // default is the other one.
        useInputSource(QStringLiteral("Input source 1"));
        auto ffi = session(true);
        auto *view = new RemoteImageView(*ffi, m_root.get());
        view->setGeometry(0, 0, 400, 300);
        view->show();
        view->captureCameraInput();
        CanvasModel &canvas = ffi->canvasModel();
        QTRY_VERIFY(canvas.size.width() > 0 && canvas.imageOverflow.value());
        const double before = canvas.x;
        QTest::mouseMove(view, QPoint(390, 150));
        QTRY_VERIFY(canvas.x != before);
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(390, 150));
        QVERIFY(view->hasFocus());
        ffi->inputModel().moveMouse(1, 1);
        ffi->inputModel().inputKey(QStringLiteral("VK_A"));
        // Leaving is recorded after every input sent before it.
        ffi->inputModel().enterOrLeave(false);
        // The pointer's entering may be recorded first: wait for the leave itself.
        auto left = [&ffi] {
            const QList<QJsonObject> calls = recordedInput(*ffi);
            return !calls.isEmpty() && calls.last().value("op").toString() == u"sessionEnterOrLeave" &&
                   !calls.last().value("enter").toBool(true);
        };
        QTRY_VERIFY2(left(), qPrintable(QString::number(recordedInput(*ffi).size())));
        QStringList ops;
        for (const QJsonObject &call : recordedInput(*ffi))
            ops << call.value("op").toString();
        QCOMPARE(ops.count(QStringLiteral("sessionEnterOrLeave")), ops.size());
        delete view;
        closeSession(std::move(ffi));
    }

    // A view-only session sends nothing from the pointer, the wheel or the keys; with
    // show-my-cursor it sends the pointer.
    void viewOnlySendsNothing()
    {
        useInputSource(QStringLiteral("Input source 2"));
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        ffi->ffiModel().viewOnly = true;
        input.handleKeyEvent(key(KeyRecord::Type::down, Qt::Key_Shift, 50));
        QVERIFY(!input.shift);
        input.onPointHoverImage(pointer(*ffi, 100, 50, 0));
        input.onPointDownImage(pointer(*ffi, 100, 50, 1));
        input.onPointUpImage(pointer(*ffi, 100, 50, 0));
        input.onPointerSignalImage(QPointF(0, 10));
        ffi->ffiModel().showMyCursor = true;
        input.onPointHoverImage(pointer(*ffi, 40, 30, 0));
        QTRY_COMPARE(sent(*ffi), QStringList{move(40, 30)});
        QCOMPARE(keyEvents(*ffi).size(), 0);
        useInputSource(QStringLiteral("Input source 1"));
        closeSession(std::move(ffi));
    }

    // Placing the image for a new view style sends the pointer's place again, mapped onto the
    // image where it now lies; asked not to, it sends nothing.
    void viewStyleResendsPointer()
    {
        auto ffi = session();
        CanvasModel &canvas = ffi->canvasModel();
        ffi->inputModel().onPointHoverImage(pointer(*ffi, 600, 450, 0));
        QTRY_COMPARE(sent(*ffi), QStringList{move(600, 450)});
        const QUuid id = ffi->sessionId();
        testing::await(m_context->bind().sessionSetViewStyle(id, QStringLiteral("adaptive")));
        testing::await(canvas.updateViewStyle(false));
        QVERIFY(canvas.scale > 1);
        testing::await(m_context->bind().sessionSetViewStyle(id, QStringLiteral("original")));
        testing::await(canvas.updateViewStyle());
        QCOMPARE(canvas.scale, 1.0);
        QVERIFY(canvas.x > 0 && canvas.y > 0);
        const QString again = move(int(600 - canvas.x), int(450 - canvas.y));
        QTRY_COMPARE(sent(*ffi), (QStringList{move(600, 450), again}));
        closeSession(std::move(ffi));
    }

    // Within 1000 ms after the peer moved its cursor nothing goes out; then a move within
    // 12 px of the last local position is still dropped until one goes further.
    void peerControlProtection()
    {
        auto ffi = session();
        CursorModel &cursor = ffi->cursorModel();
        auto now = std::chrono::steady_clock::now();
        cursor.setClock([&now] { return now; });
        cursor.lastPeerMoveTime = now;
        cursor.localControlTaken = false;
        InputModel &input = ffi->inputModel();
        input.onPointHoverImage(pointer(*ffi, 300, 300, 0));
        now += std::chrono::milliseconds(1001);
        input.onPointHoverImage(pointer(*ffi, 310, 312, 0));
        input.onPointHoverImage(pointer(*ffi, 323, 312, 0));
        input.onPointHoverImage(pointer(*ffi, 324, 312, 0));
        QTRY_COMPARE(sent(*ffi), (QStringList{move(323, 312), move(324, 312)}));
        QVERIFY(cursor.localControlTaken);
        closeSession(std::move(ffi));
    }

    // The direct operations: the back action of a peer from 1.3.8 on, named keys only with
    // the keyboard permission.
    void directOperations()
    {
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        testing::await(input.onMobileBack());
        ffi->ffiModel().peerInfo().version = QStringLiteral("1.3.7");
        testing::await(input.onMobileBack());
        QTRY_COMPARE(sent(*ffi), (QStringList{R"({"type":"down","buttons":"back"})",
                                              R"({"type":"up","buttons":"back"})",
                                              R"({"type":"down","buttons":"right"})",
                                              R"({"type":"up","buttons":"right"})"}));
        ffi->ffiModel().setPermissions({{QStringLiteral("keyboard"), false}});
        input.inputKey(QStringLiteral("VK_RETURN"));
        testing::await(input.moveMouse(5, 5));
        ffi->ffiModel().setPermissions({{QStringLiteral("keyboard"), true}});
        input.shift = true;
        input.inputKey(QStringLiteral("VK_SPACE"));
        QList<QJsonObject> keys;
        auto namedKeys = [&] {
            keys.clear();
            for (const QJsonObject &call : recordedInput(*ffi)) {
                if (call.value("op").toString() == u"sessionInputKey")
                    keys << call;
            }
            return keys.size();
        };
        QTRY_COMPARE(namedKeys(), 1);
        QCOMPARE(keys[0].value("name").toString(), QStringLiteral("VK_SPACE"));
        QCOMPARE(keys[0].value("press").toBool(), true);
        QCOMPARE(keys[0].value("shift").toBool(), true);
        QCOMPARE(sent(*ffi).size(), 4);
        closeSession(std::move(ffi));
    }

    // The pointer leaving the view goes to the display's nearest edge.
    void leavingMovesToEdge()
    {
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        input.onPointHoverImage(pointer(*ffi, 2, 200, 0));
        input.tryMoveEdgeOnExit(input.windowPosition(QPointF(-3, 200)));
        QTRY_COMPARE(sent(*ffi), (QStringList{move(2, 200), move(0, 200)}));
        closeSession(std::move(ffi));
    }

    // A drag over another window maps into that window's display; this canvas stays.
    void dragIntoAnotherWindow()
    {
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        besideAnotherWindow(input);
        const QPointF at = input.windowPosition(QPointF(900, 50));
        const auto point =
            input.handlePointerDevicePos(PointerKind::mouse, at.x(), at.y(), true, QString(), 1);
        QVERIFY(point);
        QCOMPARE(*point, QPointF(1920 + 100 / 0.5, 100));
        QCOMPARE(ffi->canvasModel().x, 0.0);
        closeSession(std::move(ffi));
    }

    // A touch pan whose finger leaves this window over another remote window drags on in
    // that window's display, as the mouse does, and this window's cursor stays; back over
    // this window it pans here again. Before the windows' records came, it stays here.
    void touchPanIntoAnotherWindow()
    {
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        CursorModel &cursor = ffi->cursorModel();
        cursor.x = 700;
        cursor.y = 50;
        // The records have not come yet: the pan stays on this display.
        testing::await(cursor.updatePan(QPointF(100, 0), QPointF(900, 50)));
        QCOMPARE(cursor.offset(), QPointF(800, 50));
        QTRY_COMPARE(sent(*ffi), QStringList{moveTo(800, 50)});

        besideAnotherWindow(input);
        QSignalSpy changed(&cursor, &CursorModel::changed);
        testing::await(cursor.updatePan(QPointF(100, 0), QPointF(900, 50)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(cursor.offset(), QPointF(800, 50));
        QTRY_COMPARE(sent(*ffi), (QStringList{moveTo(800, 50), moveTo(1920 + 100 / 0.5, 100)}));

        testing::await(cursor.updatePan(QPointF(-10, 0), QPointF(400, 50)));
        QCOMPARE(cursor.offset(), QPointF(790, 50));
        QTRY_COMPARE(sent(*ffi).size(), 3);
        QCOMPARE(sent(*ffi).last(), moveTo(790, 50));
        closeSession(std::move(ffi));
    }

    // The answer to "remote_window_coords": none from a hidden window, with its log line; a
    // shown one gives its frame, canvas, cursor and displays.
    void coordsAnswer()
    {
        auto ffi = session();
        auto &windows = static_cast<RecordingWindowManager &>(m_context->windowManager());
        {
            DebugLogCapture log;
            QVERIFY(!remoteWindowCoordsAnswer(*ffi));
            QVERIFY(log.contains(QStringLiteral("Failed to get frame of window ")));
        }
        windows.setFrame(QRect(100, 50, 800, 600));
        windows.show();
        const std::optional<QString> answer = remoteWindowCoordsAnswer(*ffi);
        windows.hide();
        QVERIFY(answer);
        const auto coords =
            RemoteWindowCoords::fromJson(QJsonDocument::fromJson(answer->toUtf8()).object());
        QCOMPARE(coords.windowRect, QRectF(100, 50, 800, 600));
        QCOMPARE(coords.remoteRect, ffi->ffiModel().displaysRect().value());
        QCOMPARE(coords.canvas.scale, 1.0);
        QVERIFY(answer->startsWith(QStringLiteral(R"({"canvas":{"x":0.0,"y":0.0,"scale":1.0,)")));
        // The cursor is put on the remote point under the view's top-left corner, and the
        // record carries that point.
        ffi->canvasModel().x = -100;
        ffi->canvasModel().y = -40;
        windows.show();
        const std::optional<QString> moved = remoteWindowCoordsAnswer(*ffi);
        windows.hide();
        QVERIFY(moved);
        QCOMPARE(RemoteWindowCoords::fromJson(QJsonDocument::fromJson(moved->toUtf8()).object())
                     .cursor.offset,
                 QPointF(100, 40));
        QCOMPARE(ffi->cursorModel().offset(), QPointF(100, 40));
        closeSession(std::move(ffi));
    }

    // A touch tap on the image: a move to the tap point, then left down and up, once the
    // recognizers that wait for a second tap gave up; a tap outside the image sends nothing.
    void touchTap()
    {
        auto ffi = session();
        TouchRig touch(*ffi, false);
        touch.down(1, 2000, 50); // outside the peer's 1920 x 1080
        touch.time.advance(30);
        touch.up(1, 2000, 50);
        touch.time.advance(400);
        touch.down(2, 100, 200);
        touch.time.advance(50);
        touch.up(2, 101, 200);
        touch.time.advance(299);
        standinfixture::settleCore();
        QCOMPARE(sent(*ffi), QStringList());
        touch.time.advance(1);
        QTRY_COMPARE(sent(*ffi), (QStringList{R"({"x":"101","y":"200"})",
                                              R"({"type":"down","buttons":"left"})",
                                              R"({"type":"up","buttons":"left"})"}));
        closeSession(std::move(ffi));
    }

    // The toolkit's touch events on the view reach the region as pointer records, and no
    // mouse events are made of them.
    void touchEventsOfTheView()
    {
        auto ffi = session();
        auto *view = new RemoteImageView(*ffi, m_root.get());
        view->setGeometry(0, 0, 400, 300);
        view->show();
        view->captureRemoteInput();
        testing::FakeGestureClock time;
        auto *region = new RawTouchGestureDetectorRegion(view, *ffi, false, time.clock());
        QVERIFY(view->testAttribute(Qt::WA_AcceptTouchEvents));
        std::unique_ptr<QPointingDevice> screen(QTest::createTouchDevice());
        QTest::touchEvent(view, screen.get()).press(0, QPoint(40, 30));
        time.advance(50);
        QTest::touchEvent(view, screen.get()).release(0, QPoint(40, 30));
        time.advance(300);
        // The view placed the canvas: the tap goes to the remote point under (40, 30).
        const QPointF remote = ffi->cursorModel().remotePoint(QPointF(40, 30));
        QTRY_COMPARE(sent(*ffi).size(), 3);
        QCOMPARE(sent(*ffi), (QStringList{QStringLiteral(R"({"x":"%1","y":"%2"})")
                                              .arg(int(remote.x()))
                                              .arg(int(remote.y())),
                                          R"({"type":"down","buttons":"left"})",
                                          R"({"type":"up","buttons":"left"})"}));
        // A touchpad's fingers are not the region's.
        std::unique_ptr<QPointingDevice> pad(
            QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad));
        QTest::touchEvent(view, pad.get()).press(0, QPoint(80, 30));
        time.advance(50);
        QTest::touchEvent(view, pad.get()).release(0, QPoint(80, 30));
        time.advance(1000);
        standinfixture::settleCore();
        QCOMPARE(sent(*ffi).size(), 3);
        QVERIFY(region->parent() == view);

        // A view laid over the image (the quality monitor): its touches act on the image
        // below, at the image's point.
        auto *overlay = new QWidget(m_root.get());
        overlay->setGeometry(200, 20, 100, 50);
        overlay->show();
        new RawTouchGestureDetectorRegion(overlay, *ffi, false, time.clock(), view);
        QTest::touchEvent(overlay, screen.get()).press(1, QPoint(10, 10));
        time.advance(50);
        QTest::touchEvent(overlay, screen.get()).release(1, QPoint(10, 10));
        time.advance(300);
        const QPointF below = ffi->cursorModel().remotePoint(QPointF(210, 30));
        QTRY_COMPARE(sent(*ffi).size(), 6);
        QCOMPARE(sent(*ffi)[3],
                 QStringLiteral(R"({"x":"%1","y":"%2"})").arg(int(below.x())).arg(int(below.y())));
        delete overlay;
        delete view;
        closeSession(std::move(ffi));
    }

    // A one-finger drag that starts at once after its press: the pointer goes to where the
    // finger went down first, the left button is pressed, the pointer follows the finger and
    // the button is released at the end.
    void touchDrag()
    {
        auto ffi = session();
        TouchRig touch(*ffi, false);
        touch.down(1, 100, 100);
        touch.time.advance(20);
        touch.move(1, 100, 150); // beyond the pan slop: the pan starts
        standinfixture::settleCore();
        touch.move(1, 100, 170);
        standinfixture::settleCore();
        touch.up(1, 100, 170);
        QTRY_COMPARE(sent(*ffi).size(), 6);
        const QStringList messages = sent(*ffi);
        QCOMPARE(messages.first(), QStringLiteral(R"({"x":"100","y":"100"})"));
        QCOMPARE(messages.count(R"({"type":"down","buttons":"left"})"), 1);
        QCOMPARE(messages.mid(4), (QStringList{R"({"x":"100","y":"170"})",
                                               R"({"type":"up","buttons":"left"})"}));
        closeSession(std::move(ffi));
    }

    // A long press: a right click at the press point after 500 ms, and nothing at the release
    // (no left button was pressed). On an Android peer the press holds the left button down
    // and the release lets it go.
    void touchLongPress()
    {
        auto ffi = session();
        TouchRig touch(*ffi, false);
        touch.down(1, 300, 400);
        touch.time.advance(499);
        standinfixture::settleCore();
        QCOMPARE(sent(*ffi), QStringList());
        touch.time.advance(1);
        const QStringList click{R"({"x":"300","y":"400"})", R"({"type":"down","buttons":"right"})",
                                R"({"type":"up","buttons":"right"})"};
        QTRY_COMPARE(sent(*ffi), click);
        touch.up(1, 300, 400);
        touch.time.advance(1000);
        standinfixture::settleCore();
        QCOMPARE(sent(*ffi), click);

        ffi->ffiModel().peerInfo().platform = QStringLiteral("Android");
        const qsizetype from = recordedInput(*ffi).size();
        touch.down(2, 10, 20);
        QTRY_COMPARE(mouseTexts(*ffi, from).size(), 2);
        touch.time.advance(600);
        touch.move(2, 15, 20);
        touch.up(2, 15, 20);
        QTRY_COMPARE(mouseTexts(*ffi, from),
                     (QStringList{R"({"x":"10","y":"20"})", R"({"type":"down","buttons":"left"})",
                                  R"({"x":"15","y":"20"})", R"({"type":"up","buttons":"left"})"}));
        closeSession(std::move(ffi));
    }

    // A pinch sends the change of scale in thousandths since the last update, 0 and a left
    // release at its end; a second pinch starts from 1 again. The camera view sends none.
    void touchPinch()
    {
        for (const bool camera : {false, true}) {
            auto ffi = session(camera);
            TouchRig touch(*ffi, camera);
            auto pinch = [&touch](int first, int spread) {
                touch.down(first, 100, 100);
                touch.down(first + 1, 200, 100);
                touch.move(first + 1, 200 + spread, 100); // span 50 -> 50 + spread / 2
                touch.move(first + 1, 210 + spread, 100);
                touch.up(first + 1, 210 + spread, 100);
                touch.up(first, 100, 100);
                touch.time.advance(1000);
            };
            pinch(1, 100);
            pinch(3, 100);
            if (camera) {
                standinfixture::settleCore();
                QCOMPARE(pointerTexts(*ffi), QStringList());
                QCOMPARE(sent(*ffi), QStringList());
            } else {
                const QStringList one{scaleText(1000), scaleText(100), scaleText(0)};
                QTRY_COMPARE(pointerTexts(*ffi), one + one);
                QTRY_COMPARE(sent(*ffi).count(R"({"type":"up","buttons":"left"})"), 2);
            }
            closeSession(std::move(ffi));
        }
    }

    // Three fingers: a wheel step for every 5 pixels, upward negative; nothing on an Android
    // peer, whose region has no three-finger handler.
    void touchThreeFingers()
    {
        auto ffi = session();
        TouchRig touch(*ffi, false);
        auto drag = touch.region.onThreeFingerVerticalDragUpdate();
        QVERIFY(drag);
        auto wheelSteps = [&] { return sent(*ffi).filter(QStringLiteral("wheel")).size(); };
        for (int px = 1; px <= 10; ++px) {
            drag({QPointF(0, -1), QPointF(), QPointF()});
            if (px == 4) {
                standinfixture::settleCore();
                QCOMPARE(wheelSteps(), 0);
            }
            if (px == 5)
                QTRY_COMPARE(wheelSteps(), 1);
        }
        QTRY_COMPARE(wheelSteps(), 2);
        QCOMPARE(sent(*ffi).first(),
                 QStringLiteral(R"({"id":"555000333","type":"wheel","y":"-1"})"));
        ffi->ffiModel().peerInfo().platform = QStringLiteral("Android");
        QVERIFY(!touch.region.onThreeFingerVerticalDragUpdate());
        closeSession(std::move(ffi));
    }

    // Trackpad pan and zoom by the peer's platform: pinches as scale messages, pans as
    // trackpad scrolls (scaled for Windows, 6 % with a carried remainder for Linux, a step on
    // the dominant axis for small movements), touch pans for Android.
    void trackpadPanZoom()
    {
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        testing::FakeScheduler flingSteps; // flings are not run here
        input.setScheduler(flingSteps.scheduler());
        const QPointF at = input.windowPosition(QPointF(100, 200));
        auto update = [&](QPointF delta, double scale = 1) {
            input.onPointerPanZoomUpdate({at, delta, scale});
        };

        ffi->ffiModel().peerInfo().platform = QStringLiteral("Mac OS");
        input.onPointerPanZoomStart({at, {}, 1});
        update({}, 1.0004); // 0 after truncation: a pan, of nothing
        update({}, 1.0504);
        update({0.3, 0.05}, 1.0504);
        update({0.05, 0.08}, 1.0504);
        input.onPointerPanZoomEnd({at, {}, 1.0504});
        QTRY_COMPARE(pointerTexts(*ffi), (QStringList{scaleText(50), scaleText(0)}));
        QTRY_COMPARE(sent(*ffi), QStringList{trackpadText(1, 0)});

        ffi->ffiModel().peerInfo().platform = QStringLiteral("Windows");
        input.onPointerPanZoomStart({at, {}, 1});
        update({2, 0});
        input.onPointerPanZoomEnd({at, {}, 1});
        QTRY_COMPARE(sent(*ffi).last(), trackpadText(5, 0));
        // The end's own pinch end reaches the core after the pan: the counts below start
        // once it is there.
        QTRY_COMPARE(pointerTexts(*ffi), (QStringList{scaleText(50), scaleText(0), scaleText(0)}));

        ffi->ffiModel().peerInfo().platform = QStringLiteral("Linux");
        const qsizetype before = sent(*ffi).size();
        input.onPointerPanZoomStart({at, {}, 1});
        for (int i = 0; i < 9; ++i)
            update({2, 0});
        input.onPointerPanZoomEnd({at, {}, 1});
        QTRY_COMPARE(sent(*ffi).size(), before + 1);
        QCOMPARE(sent(*ffi).last(), trackpadText(1, 0));
        QVERIFY(std::abs(input.trackpadRemainder.x() - 0.08) < 1e-9);
        QTRY_COMPARE(pointerTexts(*ffi).size(), 4);

        // Android: touch pans with the mapped positions and the held modifiers.
        ffi->ffiModel().peerInfo().platform = QStringLiteral("Android");
        const qsizetype pointers = pointerTexts(*ffi).size();
        const qsizetype mice = sent(*ffi).size();
        input.shift = true;
        input.onPointerPanZoomStart({at, {}, 1});
        update({3.7, -4.2}, 1.5);
        input.onPointerPanZoomEnd({input.windowPosition(QPointF(130, 160)), {}, 1.5});
        input.shift = false;
        QTRY_COMPARE(pointerTexts(*ffi).size(), pointers + 3);
        QCOMPARE(pointerTexts(*ffi).mid(pointers),
                 (QStringList{
                     R"({"k":"touch","shift":"true","v":{"t":"pan_start","v":{"x":100,"y":200}}})",
                     R"({"k":"touch","shift":"true","v":{"t":"pan_update","v":{"x":3,"y":-4}}})",
                     R"({"k":"touch","shift":"true","v":{"t":"pan_end","v":{"x":130,"y":160}}})"}));
        QCOMPARE(sent(*ffi).size(), mice);

        // View only: nothing until the end, which still ends the pinch.
        ffi->ffiModel().peerInfo().platform = QStringLiteral("Mac OS");
        ffi->ffiModel().viewOnly = true;
        input.onPointerPanZoomStart({at, {}, 1});
        update({5, 5}, 1.2);
        input.onPointerPanZoomEnd({at, {}, 1.2});
        ffi->ffiModel().viewOnly = false;
        QTRY_COMPARE(pointerTexts(*ffi).size(), pointers + 4);
        QCOMPARE(pointerTexts(*ffi).last(), scaleText(0));
        QCOMPARE(sent(*ffi).size(), mice);
        closeSession(std::move(ffi));
    }

    // The fling after a fast pan decays by 3 % a step until its step is zero; a hover over
    // the view stops it at its next step; a slow pan does not fling.
    void trackpadFling()
    {
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        testing::FakeScheduler steps;
        input.setScheduler(steps.scheduler());
        ffi->ffiModel().peerInfo().platform = QStringLiteral("Mac OS");
        const QPointF at = input.windowPosition(QPointF(100, 200));
        bool otherDelay = false;
        auto runPending = [&]() -> bool {
            for (std::size_t i = 0; i < steps.scheduled.size(); ++i) {
                if (steps.pending(i)) {
                    otherDelay |= steps.scheduled[i].delay != std::chrono::milliseconds(30);
                    auto run = steps.scheduled[i].run;
                    steps.scheduled[i].handle.reset();
                    run();
                    return true;
                }
            }
            return false;
        };
        input.onPointerPanZoomStart({at, {}, 1});
        input.onPointerPanZoomUpdate({at, {0, 3}, 1});
        input.onPointerPanZoomEnd({at, {}, 1});
        QVERIFY(input.flinging);
        int count = 0;
        while (runPending())
            ++count;
        QVERIFY(!input.flinging);
        // 3 * 0.97^n stays at 2 or more for 14 steps, then 1 for 23 more.
        QCOMPARE(count, 37);
        QTRY_COMPARE(sent(*ffi).size(), 1 + 36);
        QCOMPARE(sent(*ffi)[1], trackpadText(0, 2));
        QCOMPARE(sent(*ffi).last(), trackpadText(0, 1));

        const qsizetype before = sent(*ffi).size();
        input.onPointerPanZoomStart({at, {}, 1});
        input.onPointerPanZoomUpdate({at, {0, 30}, 1});
        input.onPointerPanZoomEnd({at, {}, 1});
        QVERIFY(runPending());
        input.onPointHoverImage(pointer(*ffi, 100, 200, 0));
        QVERIFY(runPending());
        QVERIFY(!input.flinging);
        QVERIFY(!runPending());
        // The pan, one fling step and the hover's move.
        QTRY_COMPARE(sent(*ffi).size(), before + 3);

        // Exactly the threshold (2 x the factor) does not fling.
        input.onPointerPanZoomStart({at, {}, 1});
        input.onPointerPanZoomUpdate({at, {2, 0}, 1});
        input.onPointerPanZoomEnd({at, {}, 1});
        QVERIFY(!input.flinging);
        QVERIFY(!runPending());
        QVERIFY(!otherDelay);
        closeSession(std::move(ffi));
    }

    // The toolkit's trackpad events: scroll phases and native zooms become one gesture; a
    // wheel without a phase stays a wheel; the toolkit's own momentum is dropped.
    void trackpadEvents()
    {
        auto ffi = session();
        ffi->ffiModel().peerInfo().platform = QStringLiteral("Mac OS");
        testing::FakeScheduler flingSteps; // the fling after the scroll is not run
        ffi->inputModel().setScheduler(flingSteps.scheduler());
        auto *view = new RemoteImageView(*ffi, m_root.get());
        view->setGeometry(0, 0, 400, 300);
        view->show();
        view->captureRemoteInput();
        auto wheel = [&](Qt::ScrollPhase phase, QPoint pixels) {
            QWheelEvent event(QPointF(50, 60), view->mapToGlobal(QPointF(50, 60)), pixels,
                              pixels * 8, Qt::NoButton, Qt::NoModifier, phase, false);
            QCoreApplication::sendEvent(view, &event);
        };
        auto zoom = [&](Qt::NativeGestureType type, double value) {
            QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2,
                                      QPointF(50, 60), QPointF(50, 60),
                                      view->mapToGlobal(QPointF(50, 60)), value, QPointF(), 0);
            QCoreApplication::sendEvent(view, &event);
        };
        wheel(Qt::ScrollBegin, {});
        wheel(Qt::ScrollUpdate, {0, 4});
        zoom(Qt::BeginNativeGesture, 0);
        zoom(Qt::ZoomNativeGesture, 0.1);
        wheel(Qt::ScrollEnd, {});
        zoom(Qt::EndNativeGesture, 0);
        wheel(Qt::ScrollMomentum, {0, 9});
        wheel(Qt::NoScrollPhase, {0, 4});
        QTRY_COMPARE(pointerTexts(*ffi), (QStringList{scaleText(100), scaleText(0)}));
        // The scroll and wheel messages (the pointer's moves aside).
        QTRY_COMPARE(sent(*ffi).filter(QStringLiteral(R"("type": )")),
                     (QStringList{trackpadText(0, 4), R"({"type": "wheel", "x": "0", "y": "1"})"}));
        QVERIFY(ffi->inputModel().flinging);
        delete view;
        closeSession(std::move(ffi));
    }

    // The trackpad speed: none or outside 10..1000 counts as 100; the factor follows it.
    void trackpadSpeed()
    {
        auto ffi = session();
        InputModel &input = ffi->inputModel();
        for (const auto &[stored, speed] :
             std::initializer_list<std::pair<std::optional<int>, int>>{
                 {5, 100}, {2000, 100}, {std::nullopt, 100}, {250, 250}, {10, 10}}) {
            input.applyTrackpadSpeed(stored);
            QCOMPARE(input.trackpadSpeed, speed);
            QCOMPARE(input.trackpadSpeedFactor, speed / 100.0);
        }
        testing::await(m_context->bind().sessionSetTrackpadSpeed(ffi->sessionId(), 300));
        testing::await(input.updateTrackpadSpeed());
        QCOMPARE(input.trackpadSpeedFactor, 3.0);
        closeSession(std::move(ffi));
    }

    void displayEdges_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("x");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<double>("sentX");
        QTest::newRow("windows right edge") << "Windows"
                                            << "" << 1920.0 << true << 1920.0;
        QTest::newRow("linux right edge") << "Linux"
                                          << "" << 1920.0 << true << 1919.0;
        QTest::newRow("windows snap") << "Windows"
                                      << "" << 1925.0 << true << 1920.0;
        QTest::newRow("windows beyond") << "Windows"
                                        << "" << 1926.0 << false << 0.0;
        QTest::newRow("linux beyond") << "Linux"
                                      << "" << 1925.0 << false << 0.0;
        QTest::newRow("left snap") << "Linux"
                                   << "" << -5.0 << true << 0.0;
        QTest::newRow("release outside") << "Linux"
                                         << "up" << 3000.0 << true << 3000.0;
        QTest::newRow("press outside") << "Linux"
                                       << "down" << 3000.0 << false << 0.0;
    }

    void displayEdges()
    {
        QFETCH(QString, platform);
        QFETCH(QString, type);
        QFETCH(double, x);
        QFETCH(bool, sent);
        QFETCH(double, sentX);
        const auto point = InputModel::getPointInRemoteRect(
            true, platform, PointerKind::mouse, type, QRectF(0, 0, 1920, 1080), 2, x, 10);
        QCOMPARE(point.has_value(), sent);
        if (sent)
            QCOMPARE(point->x(), sentX);
    }

    // The records' JSON and the lookup of the window under a point.
    void windowCoords()
    {
        const QRectF rect(10, 20, 100, 50);
        QCOMPARE(RemoteWindowCoords::rectToJson(rect),
                 QStringLiteral(R"({"l":10.0,"t":20.0,"w":100.0,"h":50.0})"));
        RemoteWindowCoords coords;
        coords.windowRect = rect;
        coords.remoteRect = QRectF(0, 0, 1920, 1080);
        coords.relativeOffset = QPointF(7, 7);
        coords.canvas.scrollStyle = ScrollStyle::scrollauto;
        const QString text = coords.toJson();
        QVERIFY(text.contains(QStringLiteral(R"("scrollStyle":"scrollauto")")));
        QVERIFY(!text.contains(QStringLiteral("relative")));
        const auto back =
            RemoteWindowCoords::fromJson(QJsonDocument::fromJson(text.toUtf8()).object());
        QCOMPARE(back.windowRect, rect);
        QCOMPARE(back.relativeOffset, QPointF(0, 0));
        QCOMPARE(back.canvas.scrollStyle, ScrollStyle::scrollauto);
        QCOMPARE(CanvasCoords::fromJson({{"scrollStyle", "other"}}).scrollStyle,
                 ScrollStyle::scrollbar);

        RemoteWindowCoords a;
        a.windowRect = QRectF(0, 0, 100, 100);
        a.relativeOffset = QPointF(200, 0);
        RemoteWindowCoords b = a;
        b.remoteRect = QRectF(1, 1, 1, 1);
        const QList<RemoteWindowCoords> list{a, b};
        // On the right and bottom border, and the first of two overlapping windows.
        const auto found = InputModel::findRemoteCoords(list, 300, 100);
        QVERIFY(found);
        QCOMPARE(found->remoteRect, QRectF());
        QVERIFY(!InputModel::findRemoteCoords(list, 300.5, 100));
        QCOMPARE(InputModel::setNearestEdge(QRectF(0, 0, 1920, 1080), -3, 200), QPointF(0, 200));
        // A tie for the nearest edge keeps the point.
        QCOMPARE(InputModel::setNearestEdge(QRectF(0, 0, 11, 11), 5, 5), QPointF(5, 5));
    }
};

QTEST_MAIN(TestInputStandin)
#include "test_input_standin.moc"
