// The frame path of a session: frames served by the test's own frame source (the core's raw
// frame symbol is replaced through the symbol lookup), the canvas's view styles, the remote
// cursor's shapes and position, and the plain view that paints frame and cursor.
#include "../bridge/await_task.h"
#include "../session_stream.h"
#include "app/app.h"
#include "dispatch.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/desktop_render_texture.h"
#include "models/session/image_model.h"
#include "models/session/model.h"
#include "models/session/shared_state.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "standin_fixture.h"
#include "symbol_table.h"
#include "utils/debug_log.h"
#include "windows/remote/remote_image_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

using namespace kv;
using namespace standinfixture;
using kv::ops::Op;
using namespace sessiontest;

namespace {

// All sessions use this one peer, so initSharedStates needs to run only once, in initTestCase.
const QString kPeer = QStringLiteral("123456789");
// Edge of one pattern block in pixels. Column and row are stored in one byte each, so a frame side
// may be at most 256 × 16 = 4096 pixels before block numbers repeat.
constexpr int kBlock = 16;

// The test's frame source: what sessionGetRgbaSize answers and session_get_rgba gives.
std::mutex g_frameMutex;
// Guarded by g_frameMutex, but testGetRgba hands out a pointer into the vector that is used after
// the lock is released. A test must therefore not replace or resize a display's frame between
// posting it and seeing its sessionNextRgba call.
std::map<int, std::vector<uint8_t>> g_frames;
// What the size query answers, independent of the real buffer, so that a test can announce a size
// that does not fit the frame.
std::atomic<qint64> g_frameSize{0}; // -1: the frame's own size
std::atomic<bool> g_nullFrame{false};
// Only ever grows, so a test compares it with a value read beforehand.
std::atomic<int> g_frameFetches{0};

// The three settings are read by the handlers at the moment of each call. Changing one takes
// effect at the next query, and init() puts them back before each test.
QString g_viewStyle = QStringLiteral("adaptive");
QString g_scrollStyle = QStringLiteral("scrollauto");
QString g_customPercent;

// Replaces the core's raw frame function. The count goes up first, so a fetch that gets null still
// counts as one. An unknown display gives null as well.
const uint8_t *testGetRgba(const char *, int32_t display)
{
    ++g_frameFetches;
    if (g_nullFrame)
        return nullptr;
    std::lock_guard lock(g_frameMutex);
    auto it = g_frames.find(display);
    return it == g_frames.end() ? nullptr : it->second.data();
}

// A frame of blocks whose colour names the block: blue = column, green = row, red = 0x80 +
// display.
std::vector<uint8_t> patternFrame(int display, int width, int height)
{
    // Four bytes per pixel and no padding between rows. In a frame 64 wide, pixel (20, 17) starts
    // at (17 × 64 + 20) × 4 = 4432 and holds 1, 1, 0x80, 0xff for display 0, which firstFrame
    // reads back as qRgb(0x80, 1, 1).
    std::vector<uint8_t> bytes(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &bytes[(std::size_t(y) * width + x) * 4];
            p[0] = uint8_t(x / kBlock);
            p[1] = uint8_t(y / kBlock);
            p[2] = uint8_t(0x80 + display);
            p[3] = 0xff;
        }
    }
    return bytes;
}

// Stores the frame and its matching size but announces nothing; postFrame does that. A frame of 64
// by 32 sets the size to 8192.
void serveFrame(int display, int width, int height)
{
    std::lock_guard lock(g_frameMutex);
    g_frames[display] = patternFrame(display, width, height);
    g_frameSize = qint64(width) * height * 4;
}

// Only says that a frame waits for this display. The session then asks for the size and fetches
// the bytes itself, so the frame must have been served before.
void postFrame(int display)
{
    postItem(QVariantList{1, display});
}

// Describes a single display at the origin. The display list is JSON text inside the event, and
// most other values are texts too.
QJsonObject peerInfoEvent(int width, int height)
{
    const QJsonArray displays{QJsonObject{{"x", 0},
                                          {"y", 0},
                                          {"width", width},
                                          {"height", height},
                                          {"cursor_embedded", 0},
                                          {"scale", 100}}};
    return {{"name", "peer_info"},
            {"version", "1.3.0"},
            {"username", "ann"},
            {"hostname", "desk"},
            {"platform", "Windows"},
            {"sas_enabled", "false"},
            {"current_display", "0"},
            {"displays", QString::fromUtf8(QJsonDocument(displays).toJson())},
            {"features", "{}"},
            {"resolutions", "[]"},
            {"platform_additions", "{}"}};
}

// Numbers are sent as texts, and colors and hot spot are taken as given, so a test can pass
// malformed ones through the same helper.
QJsonObject cursorEvent(const QString &id, int width, int height, const QString &colors,
                        const QString &hotx = "1", const QString &hoty = "0")
{
    return {{"name", "cursor_data"},
            {"id", id},
            {"hotx", hotx},
            {"hoty", hoty},
            {"width", QString::number(width)},
            {"height", QString::number(height)},
            {"colors", colors}};
}

// One flat JSON array with red, green, blue and alpha for each pixel: solidColors(1, 0, 0, 255)
// gives [0,0,255,255], one opaque blue pixel.
QString solidColors(int pixels, int r, int g, int b, int a = 255)
{
    QJsonArray array;
    for (int i = 0; i < pixels; ++i)
        array << r << g << b << a;
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The block a grabbed pixel shows, or (-1, -1) for a pixel that is not part of the pattern.
QPoint blockOf(QRgb pixel)
{
    // A pattern pixel has at least 0x80 in red, while the black fill and the blue default cursor
    // stay below it. Red decides only whether the pixel belongs to the pattern; blue and green
    // name the block.
    if (qRed(pixel) < 0x80)
        return {-1, -1};
    return {qBlue(pixel), qGreen(pixel)};
}

// Records the regions the view was asked to paint.
class PaintRecorder : public QObject {
public:
    // In the order of the paints, so last() is the most recent one. Tests clear it to begin a new
    // observation.
    QList<QRegion> regions;
    // Returning false lets the paint go on to the view, so recording does not change what is
    // drawn.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent *>(event)->region());
        return false;
    }
};

} // namespace

// One remote window serves the whole class, and each test runs a session of its own on it:
// startSession() opens the stream and gives the display size, the test serves and posts frames or
// events, and dispose() closes the session. The handlers set in initTestCase answer from the
// globals above, so a test steers the core by changing those before it triggers a query.
class TestFramePath : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Lives from initTestCase to cleanupTestCase. Each session is built on it and so has to be
    // disposed of before it goes.
    std::shared_ptr<WindowContext> m_context;
    std::unique_ptr<QWidget> m_root;

    // Returns once the peer information is applied, so the display's size is known to the canvas
    // and cursor tests. A timeout only warns, because QVERIFY's bare return does not fit a
    // function that returns a value.
    std::unique_ptr<FFI> startSession(int width = 1920, int height = 1080)
    {
        auto ffi = std::make_unique<FFI>(*m_context);
        // Read before start(), so that a stream opened at once is still seen as new.
        const int opened = streamsOpened;
        ffi->start(kPeer);
        if (!QTest::qWaitFor([&] { return streamsOpened > opened; }))
            qWarning("the session stream was not opened");
        postEvent(peerInfoEvent(width, height));
        if (!QTest::qWaitFor([&] { return ffi->ffiModel().rect.has_value(); }))
            qWarning("the peer information was not applied");
        return ffi;
    }

    // Takes the session over and waits for close() to finish before destroying it, so no closing
    // work is left running on a deleted object.
    void dispose(std::unique_ptr<FFI> ffi)
    {
        testing::await(ffi->close());
        ffi.reset();
        // Objects given to deleteLater() would otherwise wait for a later turn of the event loop
        // and reach into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Metrics that give the canvas exactly the view size.
    static void setView(CanvasModel &canvas, QSizeF view, double dpr = 1)
    {
        // The provider is stored in the canvas it asks, so it holds a guarded pointer rather than
        // a plain one. It adds the current edges on every call, and the canvas takes them off
        // again, which leaves exactly the given view.
        QPointer<CanvasModel> model(&canvas);
        canvas.setMetricsProvider([model, view, dpr] {
            return WindowMetrics{QSizeF(view.width() + model->leftToEdge() + model->rightToEdge(),
                                        view.height() + model->topToEdge() + model->bottomToEdge()),
                                 dpr, 0};
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path()));
        keepSessionStreams();
        standin::setHandler(Op::sessionAddSync,
                            [](const standin::Call &) { return standin::Outcome::ok(QString()); });
        // A size of zero or more is answered as it stands, even when it does not match the frame.
        // Only a negative one looks up the real length, under the lock.
        standin::setHandler(Op::sessionGetRgbaSize, [](const standin::Call &call) {
            const qint64 size = g_frameSize;
            if (size >= 0)
                return standin::Outcome::ok(qulonglong(size));
            std::lock_guard lock(g_frameMutex);
            return standin::Outcome::ok(qulonglong(g_frames[call.arg("display").toInt()].size()));
        });
        standin::setHandler(Op::sessionGetViewStyle, [](const standin::Call &) {
            return standin::Outcome::ok(g_viewStyle);
        });
        // Keys start at 1 and are not repeated, because the counter lives as long as the program.
        // pixelbufferTexture relies on an id above 0.
        standin::setHandler(Op::getNextTextureKey, [](const standin::Call &) {
            static std::atomic<int> key{0};
            return standin::Outcome::ok(++key);
        });
        standin::setHandler(Op::sessionGetScrollStyle, [](const standin::Call &) {
            return standin::Outcome::ok(g_scrollStyle);
        });
        // Only the custom percentage has a value of its own here; other options are answered with
        // an empty text.
        standin::setHandler(Op::sessionGetQueltOption, [](const standin::Call &call) {
            return standin::Outcome::ok(call.text("k") == u"custom_scale_percent" ? g_customPercent
                                                                                  : QString());
        });

        const SymbolTable::Lookup process = SymbolTable::processSymbols();
        m_context = startRemoteWindow([process](const char *name) -> void * {
            if (std::strcmp(name, "session_get_rgba") == 0)
                return reinterpret_cast<void *>(&testGetRgba);
            return process(name);
        });
        m_root = std::make_unique<QWidget>();
        m_root->resize(900, 700);
        // The window gets a bare pointer while m_root stays the owner, so the widget has to live
        // as long as a test uses the window.
        m_context->setRootWidget(m_root.get());
        initSharedStates(m_context->registry(), kPeer);
    }

    // The deferred deletes are sent last, because taking down the root and the context may itself
    // leave objects for deleteLater().
    void cleanupTestCase()
    {
        m_root.reset();
        m_context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs before each data row. Tests set the globals afterwards, so nothing a row changed here
    // reaches the next one. Handlers a test replaces are not covered and must be put back by that
    // test.
    void init()
    {
        g_viewStyle = QStringLiteral("adaptive");
        g_scrollStyle = QStringLiteral("scrollauto");
        g_customPercent.clear();
        g_nullFrame = false;
        std::lock_guard lock(g_frameMutex);
        g_frames.clear();
        g_frameSize = 0;
    }

    void viewStyles_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<bool>("overflow");
        // A 1920 by 1080 display in a view of 960 by 720.
        QTest::newRow("adaptive") << "adaptive" << 1.0 << "" << 0.5 << 0.0 << 90.0 << false;
        // At two device pixels per logical one, original size means a scale of 1 / 2 = 0.5. The
        // image is then 960 by 540 and centred: y = (720 - 540) / 2 = 90.
        QTest::newRow("original at 2x") << "original" << 2.0 << "" << 0.5 << 0.0 << 90.0 << false;
        // The image is larger than the view on both axes, so centring gives negative offsets: (960
        // - 1920) / 2 = -480 and (720 - 1080) / 2 = -180.
        QTest::newRow("original") << "original" << 1.0 << "" << 1.0 << -480.0 << -180.0 << true;
        // 150 percent over a ratio of 2 is 0.75, an image of 1440 by 810. Its offsets are (960 -
        // 1440) / 2 = -240 and (720 - 810) / 2 = -45.
        QTest::newRow("custom 150 at 2x")
            << "custom" << 2.0 << "150" << 0.75 << -240.0 << -45.0 << true;
        // 3 percent is raised to the lower bound of 5, an image of 96 by 54 at (960 - 96) / 2 =
        // 432 and (720 - 54) / 2 = 333.
        QTest::newRow("custom 3 is 5") << "custom" << 1.0 << "3" << 0.05 << 432.0 << 333.0 << false;
        // The percentage has to be a whole number. "1.5" is not one, so the scale falls back to 1
        // and the result equals that of "original".
        QTest::newRow("custom not a number")
            << "custom" << 1.0 << "1.5" << 1.0 << -480.0 << -180.0 << true;
    }

    void viewStyles()
    {
        QFETCH(QString, style);
        QFETCH(double, dpr);
        QFETCH(QString, percent);
        auto ffi = startSession(1920, 1080);
        CanvasModel &canvas = ffi->canvasModel();
        setView(canvas, QSizeF(960, 720), dpr);
        // Set after the session has started, so the start runs with the adaptive default and the
        // explicit update below is the one that applies the row's style.
        g_viewStyle = style;
        g_customPercent = percent;
        testing::await(canvas.updateViewStyle(false));
        QTEST(canvas.scale, "scale");
        QTEST(canvas.x, "x");
        QTEST(canvas.y, "y");
        QTEST(canvas.imageOverflow.value(), "overflow");
        QCOMPARE(canvas.size, QSizeF(960, 720));
        dispose(std::move(ffi));
    }

    void imagePainter_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("sampling");
        // The rows stand on both sides of the limits: a scale off by 0.0005 still counts as 1 and
        // is drawn without smoothing, one off by 0.002 does not, and 10.5 is large enough for the
        // high setting.
        QTest::newRow("1.0005") << 1.0005 << int(ImagePainter::Sampling::nearest);
        QTest::newRow("0.9995") << 0.9995 << int(ImagePainter::Sampling::nearest);
        QTest::newRow("1.002") << 1.002 << int(ImagePainter::Sampling::medium);
        QTest::newRow("0.5") << 0.5 << int(ImagePainter::Sampling::medium);
        QTest::newRow("10.5") << 10.5 << int(ImagePainter::Sampling::high);
    }

    void imagePainter()
    {
        QFETCH(double, scale);
        QTEST(int(ImagePainter::sampling(scale)), "sampling");
        // At scale 1 the image's corner goes to the truncated position, pixel for pixel.
        QImage dot(2, 2, QImage::Format_RGB32);
        dot.fill(Qt::white);
        QImage canvas(20, 20, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        {
            QPainter painter(&canvas);
            // (10.9, 3.2) is cut to (10, 3), so the 2 by 2 dot covers columns 10 and 11 and rows 3
            // and 4. Rounding would start at column 11 and leave (10, 3) black. The painter's own
            // block ends the painting before the pixels are read.
            ImagePainter(&dot, 10.9, 3.2, 1).paint(painter);
            ImagePainter(&dot, 1, std::nan(""), 1).paint(painter);
        }
        QCOMPARE(canvas.pixel(10, 3), qRgb(255, 255, 255));
        QCOMPARE(canvas.pixel(11, 4), qRgb(255, 255, 255));
        QCOMPARE(canvas.pixel(12, 3), qRgb(0, 0, 0));
        QCOMPARE(canvas.pixel(9, 3), qRgb(0, 0, 0));
        QCOMPARE(canvas.pixel(1, 0), qRgb(0, 0, 0)); // nothing for a position not a number
    }

    // The same non-custom style for the same sizes changes nothing; sizes count to 1/100.
    void viewStyleAppliedOnce()
    {
        auto ffi = startSession(1920, 1080);
        CanvasModel &canvas = ffi->canvasModel();
        QSignalSpy changed(&canvas, &CanvasModel::changed);
        setView(canvas, QSizeF(800, 600));
        testing::await(canvas.updateViewStyle(false));
        QCOMPARE(changed.size(), 1);
        // 800.004 counts as 800.00, the size already applied, so nothing is notified. 800.006
        // below counts as 800.01 and is a new size.
        setView(canvas, QSizeF(800.004, 600));
        testing::await(canvas.updateViewStyle(false));
        QCOMPARE(changed.size(), 1);
        setView(canvas, QSizeF(800.006, 600));
        testing::await(canvas.updateViewStyle(false));
        QCOMPARE(changed.size(), 2);
        // The core without a view style leaves everything as it is.
        g_viewStyle = QString();
        // Answers with no value at all. Even a changed view size must then leave the canvas alone,
        // which the unchanged count shows.
        standin::setHandler(Op::sessionGetViewStyle,
                            [](const standin::Call &) { return standin::Outcome::ok(QVariant()); });
        setView(canvas, QSizeF(400, 300));
        testing::await(canvas.updateViewStyle(false));
        QCOMPARE(changed.size(), 2);
        // Handlers stay in place for the whole class, so the usual one is set again for the tests
        // that follow.
        standin::setHandler(Op::sessionGetViewStyle, [](const standin::Call &) {
            return standin::Outcome::ok(g_viewStyle);
        });
        dispose(std::move(ffi));
    }

    // The first frame reads the view and scroll styles and places the cursor before the
    // core is told to go on; later frames reuse the image and read nothing.
    void firstFrame()
    {
        // A display of 64 by 32 in a view of 128 by 64 makes the adaptive scale exactly 2, which
        // differs from the scale of an untouched canvas.
        auto ffi = startSession(64, 32);
        setView(ffi->canvasModel(), QSizeF(128, 64));
        ImageModel &images = ffi->imageModel();
        QSignalSpy changed(&images, &ImageModel::imageChanged);
        serveFrame(0, 64, 32);
        const qint64 seq = lastCallSeq();
        postFrame(0);
        // sessionNextRgba is the session's way of releasing the frame item, so waiting for it
        // means the frame has been dealt with.
        QTRY_COMPARE(callsOf("sessionNextRgba", seq), 1);
        const QStringList ops = opsSince(seq);
        // lastIndexOf() searches backwards from the release, so a result of 0 or more means the
        // call came before it. The comparison below adds that no view style was read after it.
        const qsizetype release = ops.indexOf("sessionNextRgba");
        QVERIFY(ops.indexOf("sessionGetViewStyle") >= 0);
        QVERIFY(ops.lastIndexOf("sessionGetViewStyle", release) >= 0);
        QVERIFY(ops.lastIndexOf("sessionGetScrollStyle", release) >= 0);
        QCOMPARE(ops.lastIndexOf("sessionGetViewStyle"),
                 ops.lastIndexOf("sessionGetViewStyle", release));
        QVERIFY(images.hasImage());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(ffi->canvasModel().scale, 2.0);
        // The cursor starts one pixel inside the display.
        QCOMPARE(ffi->cursorModel().offset(), QPointF(1, 1));
        QCOMPARE(images.image()->pixel(20, 17), qRgb(0x80, 1, 1));
        // constBits() does not detach the image, so the address can be compared later to show that
        // the same memory was reused.
        const uchar *bits = images.image()->constBits();

        const qint64 second = lastCallSeq();
        {
            std::lock_guard lock(g_frameMutex);
            // Overwrites the bytes in place, keeping size and buffer, under the lock that the
            // fetch takes as well.
            std::fill(g_frames[0].begin(), g_frames[0].end(), uint8_t(0x40));
        }
        postFrame(0);
        QTRY_COMPARE(callsOf("sessionNextRgba", second), 1);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(callsOf("sessionGetViewStyle", second), 0);
        QCOMPARE(callsOf("sessionGetScrollStyle", second), 0);
        QCOMPARE(images.image()->constBits(), bits); // the same image, written again
        QCOMPARE(images.image()->pixel(20, 17), qRgb(0x40, 0x40, 0x40));

        // After the image was released, the next frame is a first frame again.
        images.disposeImage();
        const qint64 third = lastCallSeq();
        postFrame(0);
        QTRY_COMPARE(callsOf("sessionNextRgba", third), 1);
        // Releasing the image is enough to have the styles read again, although the session and
        // the display size are the same.
        QCOMPARE(callsOf("sessionGetViewStyle", third), 1);
        dispose(std::move(ffi));
    }

    // Every frame item is released exactly once, whatever came of it.
    void releases_data()
    {
        // The exact size is 64 × 32 × 4 = 8192 bytes. One pixel less or more, 8188 or 8196, is
        // fetched but not decoded, and a size of 0 is not even fetched. Display 3 has a frame but
        // is not in the peer information, so its frame gives no image.
        QTest::addColumn<int>("display");
        QTest::addColumn<qint64>("size"); // -2: the frame's exact size
        QTest::addColumn<bool>("nullFrame");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<bool>("decoded");
        QTest::newRow("exact") << 0 << qint64(-2) << false << true << true;
        QTest::newRow("short") << 0 << qint64(64 * 32 * 4 - 4) << false << true << false;
        QTest::newRow("long") << 0 << qint64(64 * 32 * 4 + 4) << false << true << false;
        QTest::newRow("size 0") << 0 << qint64(0) << false << false << false;
        QTest::newRow("no buffer") << 0 << qint64(-2) << true << true << false;
        QTest::newRow("unknown display") << 3 << qint64(-2) << false << true << false;
    }

    void releases()
    {
        QFETCH(int, display);
        QFETCH(qint64, size);
        QFETCH(bool, nullFrame);
        auto ffi = startSession(64, 32);
        {
            std::lock_guard lock(g_frameMutex);
            // One byte more than asked, so that a read past a short frame stays in the buffer.
            g_frames[display] = patternFrame(display, 64, 32);
            // The 4 bytes added here also cover the "long" row, which announces 8196 bytes.
            g_frames[display].resize(g_frames[display].size() + 4);
        }
        g_frameSize = size == -2 ? 64 * 32 * 4 : size;
        g_nullFrame = nullFrame;
        // Fetches of earlier rows are in the counter, so only a rise above this value counts.
        const int fetches = g_frameFetches;
        DebugLogCapture log;
        const qint64 seq = lastCallSeq();
        postFrame(display);
        QTRY_COMPARE(callsOf("sessionNextRgba", seq), 1);
        // Gives a second release the chance to happen. Without this turn of the event loop the
        // repeated count could pass too early.
        QCoreApplication::processEvents();
        QCOMPARE(callsOf("sessionNextRgba", seq), 1);
        QCOMPARE(argsOf("sessionNextRgba", seq).at(0).value("display").toInteger(), display);
        QTEST(g_frameFetches > fetches, "fetched");
        QTEST(ffi->imageModel().hasImage(), "decoded");
        dispose(std::move(ffi));
    }

    void cursorShapes()
    {
        auto ffi = startSession();
        CursorModel &cursor = ffi->cursorModel();
        QSignalSpy changed(&cursor, &CursorModel::changed);
        // Four pixels of four bytes each make the 16 bytes checked in the cache. The hot spot
        // comes from the helper's default of (1, 0).
        postEvent(cursorEvent("7", 2, 2, solidColors(4, 255, 0, 0)));
        QTRY_VERIFY(cursor.image.has_value());
        QCOMPARE(cursor.id, QStringLiteral("7"));
        QCOMPARE(cursor.image->pixel(1, 1), qRgb(255, 0, 0));
        QCOMPARE(cursor.hotx, 1.0);
        QVERIFY(cursor.cache);
        QCOMPARE(cursor.cache->data.size(), 16);

        // Malformed shapes are ignored: the current cursor stays.
        const QList<QJsonObject> malformed{
            cursorEvent("8", 2, 2, "not json"),
            cursorEvent("8", 2, 2, "[1.5, 2, 3, 4]"),
            cursorEvent("8", 2, 2, solidColors(3, 0, 255, 0)), // too few pixels
            cursorEvent("8", 0, 2, "[]"),
            cursorEvent("8", 2, 2, solidColors(4, 0, 255, 0), "x"),
            QJsonObject{{"name", "cursor_data"}, {"id", "8"}},
        };
        for (const QJsonObject &evt : malformed)
            postEvent(evt);
        // Events are handled in order, so once shape 9 has arrived the malformed ones before it
        // were handled too. Only then does the absence of "8" prove anything. The two stored
        // images are 7 and 9.
        postEvent(cursorEvent("9", 1, 1, solidColors(1, 0, 0, 255)));
        QTRY_COMPARE(cursor.id, QStringLiteral("9"));
        QTRY_VERIFY(cursor.images.contains("9"));
        QVERIFY(!cursor.images.contains("8"));
        QCOMPARE(cursor.images.size(), 2);

        // A shape never received: the image stays, the record goes, a warning is logged.
        DebugLogCapture log;
        const qsizetype before = changed.size();
        // A cursor_id event carries no pixels and only selects a shape received earlier. For the
        // unknown id 3 the picture stays blue from shape 9, but cache is emptied.
        postEvent({{"name", "cursor_id"}, {"id", "3"}});
        QTRY_VERIFY(log.contains("WARNING: updateCursorId 3"));
        QVERIFY(log.lines().contains("WARNING: updateCursorId 3, cache is null. without "
                                     "notifyListeners()"));
        QCOMPARE(changed.size(), before);
        QCOMPARE(cursor.image->pixel(0, 0), qRgb(0, 0, 255));
        QVERIFY(!cursor.cache);
        // Shape 7 is found among the stored images again, so the picture turns red without its
        // colours being sent a second time.
        postEvent({{"name", "cursor_id"}, {"id", "7"}});
        QTRY_COMPARE(cursor.image->pixel(0, 0), qRgb(255, 0, 0));
        dispose(std::move(ffi));
    }

    void cursorKey_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("madeScale");
        QTest::addColumn<QString>("key");
        // The key joins the peer, the shape's id and the scaled width and height times ten
        // million: 32 × 1.0 becomes 320000000.
        QTest::newRow("scale 1") << 32 << 32 << 1.0 << 1.0 << "123_5_320000000_320000000";
        // 32 × 0.2 is 6.4 pixels, below the minimum of 12, so the scale becomes 12 / 32 = 0.375
        // and the key holds 12 pixels on each side.
        QTest::newRow("raised to 12 pixels")
            << 32 << 32 << 0.2 << 0.375 << "123_5_120000000_120000000";
        // 40 × 0.5 is 20, wide enough, so the scale stays although the height is only 8 × 0.5 = 4.
        QTest::newRow("only the width is held")
            << 40 << 8 << 0.5 << 0.5 << "123_5_200000000_40000000";
        // 30 × 1/3 truncates to 9 pixels: raised as well.
        QTest::newRow("truncated below 12")
            << 30 << 30 << 1.0 / 3 << 0.4 << "123_5_120000000_120000000";
    }

    void cursorKey()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, scale);
        QFETCH(double, madeScale);
        CursorData data{"123", "5",    QByteArray(width * height * 4, '\x7f'),
                        width, height, QPointF(8, 4)};
        // Besides returning the key, this stores the scale it settled on. The scaled hot spot
        // depends on that, so it is read only after this call: with 0.375 the point (8, 4) becomes
        // (3, 1.5).
        QTEST(data.updateGetKey(scale), "key");
        QCOMPARE(data.scale, madeScale);
        QCOMPARE(data.hotxScaled(), 8 * madeScale);
        QCOMPARE(data.hotyScaled(), 4 * madeScale);
        QCOMPARE(data.data.size(), width * height * 4); // the pixels stay at their size
    }

    void predefinedCursors()
    {
        QCOMPARE(preDefaultCursor().image.image.size(), QSize(32, 32));
        // The hot spot is the middle of the 32 by 32 picture, so the dot is centred on the
        // cursor's position. The forbidden cursor points with its top left corner instead.
        QCOMPARE(QPointF(preDefaultCursor().image.hotx, preDefaultCursor().image.hoty),
                 QPointF(16, 16));
        QCOMPARE(QPointF(preForbiddenCursor().image.hotx, preForbiddenCursor().image.hoty),
                 QPointF(0, 0));
        // The default cursor is a blue dot, transparent in its corners.
        const QColor centre = preDefaultCursor().image.image.pixelColor(16, 16);
        QVERIFY(centre.blue() > 200 && centre.red() < 40 && centre.alpha() > 150);
        QCOMPARE(preDefaultCursor().image.image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(preForbiddenCursor().cache().data.size(), 32 * 32 * 4);
    }

    // Peer moves in the first 2 s after the first leave local control alone; later ones
    // protect the peer's control for 1000 ms.
    void peerControlProtection()
    {
        auto ffi = startSession();
        CursorModel &cursor = ffi->cursorModel();
        auto now = std::chrono::steady_clock::time_point(std::chrono::hours(100));
        // The clock reads now by reference, so adding to now moves the model's time with no real
        // waiting. The session is disposed of before now goes out of scope.
        cursor.setClock([&now] { return now; });
        auto position = [&](int x) {
            testing::await(
                cursor.updateCursorPosition({{"x", QString::number(x)}, {"y", "5"}}, kPeer));
        };
        using std::chrono::milliseconds;
        position(10);
        // 1999 ms after the first move is still inside the 2 s, so the second move changes nothing
        // about control. One more millisecond makes exactly 2000, and the third move takes control
        // from the local side.
        now += milliseconds(1999);
        position(11);
        QVERIFY(cursor.localControlTaken);
        QVERIFY(!cursor.isPeerControlProtected());
        now += milliseconds(1);
        position(12);
        QCOMPARE(cursor.offset(), QPointF(12, 5));
        QVERIFY(!cursor.localControlTaken);
        QVERIFY(cursor.isPeerControlProtected());
        // The protection counts from the latest peer move: it holds at 999 ms and has ended at
        // exactly 1000 ms.
        now += milliseconds(999);
        QVERIFY(cursor.isPeerControlProtected());
        now += milliseconds(1);
        QVERIFY(!cursor.isPeerControlProtected());
        QCOMPARE(RemoteCursorMovedState::find(m_context->registry(), kPeer).value(), true);
        // A position that is no number ends the event and keeps the place.
        QVERIFY_THROWS_EXCEPTION(std::exception, testing::await(cursor.updateCursorPosition(
                                                     {{"x", "left"}, {"y", "5"}}, kPeer)));
        // Neither coordinate may be applied when one of them is unreadable, so y stays with x at
        // the last good position.
        QCOMPARE(cursor.offset(), QPointF(12, 5));
        dispose(std::move(ffi));
    }

    void cursorPositionAndMoves()
    {
        auto ffi = startSession(1920, 1080);
        CursorModel &cursor = ffi->cursorModel();
        CanvasModel &canvas = ffi->canvasModel();
        setView(canvas, QSizeF(960, 540));
        // The view style the peer information asked for is applied first (the core answers
        // in call order).
        testing::await(canvas.updateViewStyle(false));
        // Scale and size are set by hand to fix the starting point: a display 1920 wide in a view
        // of 960 is 0.5.
        canvas.scale = 0.5;
        canvas.size = canvas.getSize();
        qint64 seq = lastCallSeq();
        // The cursor is placed one pixel inside the new origin, at (1921, 1), while the message to
        // the peer carries the origin itself, with its numbers as texts.
        cursor.updateDisplayOrigin(1920, 0);
        QCOMPARE(cursor.offset(), QPointF(1921, 1));
        QTRY_COMPARE(callsOf("sessionSendMouse", seq), 1);
        QCOMPARE(argsOf("sessionSendMouse", seq).at(0).value("msg").toString(),
                 QStringLiteral(R"({"x":"1920","y":"0"})"));
        QCOMPARE(canvas.x, 0.0); // centred again

        cursor.updateDisplayOrigin(0, 0, false);
        canvas.x = 100;
        canvas.y = 50;
        // The view point has the canvas offset taken off and is divided by the scale: (300 - 100)
        // / 0.5 = 400 and (250 - 50) / 0.5 = 400.
        QCOMPARE(cursor.remotePoint(QPointF(300, 250)), QPointF(400, 400));
        seq = lastCallSeq();
        QVERIFY(testing::await(cursor.move(300, 250)));
        QCOMPARE(cursor.offset(), QPointF(400, 400));
        QCOMPARE(callsOf("sessionSendMouse", seq), 1);
        // Left of the display: nothing is sent.
        QVERIFY(!testing::await(cursor.move(50, 250)));
        QVERIFY(!cursor.lastIsBlocked);
        QCOMPARE(callsOf("sessionSendMouse", seq), 1);

        // A pan past the right edge stops on it; one off the display on both axes does
        // nothing.
        canvas.x = 0;
        canvas.y = 0;
        canvas.scale = 1;
        setView(canvas, QSizeF(1920, 1080));
        cursor.x = 1900;
        cursor.y = 500;
        // 1900 + 100 = 2000 is past the edge at 1920, so x stops there. In the second pan x and y
        // would both leave the display, and then neither moves.
        testing::await(cursor.updatePan(QPointF(100, 0), QPointF()));
        QCOMPARE(cursor.offset(), QPointF(1920, 500));
        testing::await(cursor.updatePan(QPointF(100, 5000), QPointF()));
        QCOMPARE(cursor.offset(), QPointF(1920, 500));
        dispose(std::move(ffi));
    }

    // The view shows the right remote blocks at 1:1 and fitted, and draws the cursor.
    void viewShowsRemoteBlocks_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QSize>("view");
        // At 1:1 the view is smaller than the 640 by 360 display, so its borders are cut off.
        // Fitted into 320 by 200, the image is 320 by 180 and leaves 10 rows free above and below.
        QTest::newRow("1:1") << "original" << QSize(400, 300);
        QTest::newRow("fit") << "adaptive" << QSize(320, 200);
    }

    void viewShowsRemoteBlocks()
    {
        QFETCH(QString, style);
        QFETCH(QSize, view);
        // Set before the session starts, so the first frame already reads the row's style.
        g_viewStyle = style;
        auto ffi = startSession(640, 360);
        RemoteImageView widget(*ffi);
        widget.resize(view);
        serveFrame(0, 640, 360);
        const qint64 seq = lastCallSeq();
        postFrame(0);
        QTRY_COMPARE(callsOf("sessionNextRgba", seq), 1);
        QTRY_VERIFY(!widget.imageRect().isEmpty());
        const CanvasModel &canvas = ffi->canvasModel();
        const QImage grab = widget.grab().toImage();
        QCOMPARE(grab.size(), view);
        int checked = 0;
        for (int row = 0; row < 360 / kBlock; ++row) {
            for (int column = 0; column < 640 / kBlock; ++column) {
                // Aims at the middle of each block, as far as possible from its neighbours,
                // because smoothing at scale 0.5 mixes colours at the borders.
                const QPointF local(canvas.x + (column * kBlock + kBlock / 2.0) * canvas.scale,
                                    canvas.y + (row * kBlock + kBlock / 2.0) * canvas.scale);
                const QPoint p = local.toPoint();
                // Blocks cut off by the view cannot be read, and under the cursor the pixel shows
                // the cursor instead of the pattern.
                if (!grab.rect().contains(p) || widget.cursorRect().contains(p))
                    continue;
                QCOMPARE(blockOf(grab.pixel(p)), QPoint(column, row));
                ++checked;
            }
        }
        // Keeps the loop honest: if the canvas were so misplaced that all blocks were skipped, no
        // comparison would have failed.
        QVERIFY(checked > 100);
        // Outside the image the view is filled, not left undrawn.
        if (widget.imageRect().top() > 0)
            QCOMPARE(grab.pixel(view.width() / 2, 0), qRgb(0, 0, 0));
        // The default cursor, one pixel inside the display's corner, is painted.
        const QRect cursorRect = widget.cursorRect();
        QVERIFY(!cursorRect.isEmpty());
        const QPoint dot =
            QPointF(canvas.x + 1 * canvas.scale, canvas.y + 1 * canvas.scale).toPoint();
        // At 1:1 the centred display's corner lies outside the view, so the cursor's colour is
        // checked only when that point can be seen.
        if (grab.rect().contains(dot))
            QCOMPARE(blockOf(grab.pixel(dot)), QPoint(-1, -1));
        dispose(std::move(ffi));
    }

    // A frame written over the one before changes only the pixels that differ, and says
    // where they are: one rectangle per run of changed rows, spanning their changed columns.
    void changedRegion_data()
    {
        QTest::addColumn<QList<QPoint>>("pixels"); // the pixels the new frame changes
        QTest::addColumn<QList<QRect>>("expected");
        QTest::newRow("unchanged") << QList<QPoint>{} << QList<QRect>{};
        QTest::newRow("one pixel") << QList<QPoint>{{37, 11}} << QList<QRect>{{37, 11, 1, 1}};
        // Row 0 changes only at its two ends, but one rectangle spans from the first to the last
        // changed column, 100 pixels. Row 49 is not adjacent and gets its own.
        QTest::newRow("corners") << QList<QPoint>{{0, 0}, {99, 0}, {99, 49}}
                                 << QList<QRect>{{0, 0, 100, 1}, {99, 49, 1, 1}};
        // Rows 20 to 22 each have a change and form one run. Their columns reach from 10 to 70, so
        // the rectangle is 70 - 10 + 1 = 61 wide and 3 high.
        QTest::newRow("a run of rows")
            << QList<QPoint>{{70, 20}, {10, 21}, {40, 22}} << QList<QRect>{{10, 20, 61, 3}};
        // Rows 3 and 4 touch and become one 2 by 2 rectangle, although only two of its pixels
        // changed. Row 30 starts a new run.
        QTest::newRow("two runs") << QList<QPoint>{{5, 3}, {6, 4}, {80, 30}}
                                  << QList<QRect>{{5, 3, 2, 2}, {80, 30, 1, 1}};
    }

    void changedRegion()
    {
        QFETCH(QList<QPoint>, pixels);
        QFETCH(QList<QRect>, expected);
        const int width = 100, height = 50;
        std::vector<uint8_t> frame = patternFrame(0, width, height);
        QImage image;
        QRegion changed;
        // A lambda rather than one stored view, because frame is assigned a smaller picture later
        // and a view made earlier would hold the old address and length.
        const auto view = [&] {
            return QByteArrayView(reinterpret_cast<const char *>(frame.data()),
                                  qsizetype(frame.size()));
        };
        QVERIFY(decodeFrameInto(image, view(), width, height, &changed));
        QCOMPARE(changed, QRegion(0, 0, width, height)); // a new image is new all over
        const uchar *bits = image.constBits();
        // XOR with a value other than zero always changes the byte, whatever the pattern held
        // there, so no listed pixel can stay equal by chance.
        for (const QPoint &p : pixels)
            frame[(std::size_t(p.y()) * width + p.x()) * 4 + 1] ^= 0x5a; // the green byte
        QVERIFY(decodeFrameInto(image, view(), width, height, &changed));
        // The same address means the image was written in place and not replaced. The view must
        // repaint only the region, so the rest has to be there already.
        QCOMPARE(image.constBits(), bits);
        QCOMPARE(QList<QRect>(changed.begin(), changed.end()), expected);
        // The region could be right while the pixels are not, so the whole image is compared with
        // the frame as well.
        QCOMPARE(std::memcmp(image.constBits(), frame.data(), frame.size()), 0);
        // Another size makes a new image, changed all over.
        frame = patternFrame(0, 64, 32);
        QVERIFY(decodeFrameInto(image, view(), 64, 32, &changed));
        QCOMPARE(changed, QRegion(0, 0, 64, 32));
        QCOMPARE(std::memcmp(image.constBits(), frame.data(), frame.size()), 0);
    }

    // A frame repaints only the part of the view that shows what changed, drawn right, and a
    // frame like the one before paints nothing.
    void frameRepaintsWhatChanged_data()
    {
        QTest::addColumn<QString>("style");
        QTest::newRow("1:1") << "original";
        QTest::newRow("fit") << "adaptive";
    }

    void frameRepaintsWhatChanged()
    {
        QFETCH(QString, style);
        g_viewStyle = style;
        auto ffi = startSession(640, 360);
        RemoteImageView widget(*ffi);
        // Both sizes fit the scaled display exactly, 640 by 360 at 1 and 320 by 180 at 0.5, so no
        // margins take part in the paints.
        widget.resize(style == u"original" ? QSize(640, 360) : QSize(320, 180));
        widget.show();
        // A window that is not exposed gets no paint events, and grabWindow() below needs it on
        // the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        PaintRecorder recorder;
        widget.installEventFilter(&recorder);
        serveFrame(0, 640, 360);
        qint64 seq = lastCallSeq();
        postFrame(0);
        QTRY_COMPARE(callsOf("sessionNextRgba", seq), 1);
        QTRY_VERIFY(!recorder.regions.isEmpty());
        QTRY_VERIFY(recorder.regions.last().boundingRect().contains(widget.rect()));
        // Whatever else the first frame set going is painted before the change.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        // Blocks (4..5, 10) change colour: only their place in the view is painted again.
        const QRect block(4 * kBlock, 10 * kBlock, 2 * kBlock, kBlock);
        {
            std::lock_guard lock(g_frameMutex);
            // QRect's bottom() and right() are the last row and column inside, hence the <=. The
            // block is x 64 to 95 and y 160 to 175.
            for (int y = block.top(); y <= block.bottom(); ++y)
                for (int x = block.left(); x <= block.right(); ++x)
                    g_frames[0][(std::size_t(y) * 640 + x) * 4 + 2] = 0xf0; // red
        }
        recorder.regions.clear();
        seq = lastCallSeq();
        postFrame(0);
        QTRY_COMPARE(callsOf("sessionNextRgba", seq), 1);
        QTRY_VERIFY(!recorder.regions.isEmpty());
        const double s = ffi->canvasModel().scale;
        const QPointF origin = widget.imageRect().topLeft();
        // toAlignedRect() rounds outwards, so shown covers each view pixel the change touches. At
        // scale 0.5 it is 16 by 8 at (32, 80) from the image's corner.
        const QRect shown = QRectF(origin.x() + block.x() * s, origin.y() + block.y() * s,
                                   block.width() * s, block.height() * s)
                                .toAlignedRect();
        // The paint that drew the change was a small one (a paint of the whole view for some
        // other reason, such as an expose on a loaded machine, does not count against it).
        const auto drewTheChangeAlone = [&] {
            for (const QRegion &r : std::as_const(recorder.regions)) {
                // A paint counts when it covers the change and its bounding box is under an eighth
                // of the view. At 1:1 that is 28800 pixels, against 32 × 16 = 512 for the change.
                if (r.contains(shown) && r.boundingRect().width() * r.boundingRect().height() <
                                             widget.width() * widget.height() / 8)
                    return true;
            }
            return false;
        };
        QVERIFY(drewTheChangeAlone());
        // What the window shows: the partly repainted picture, changed and unchanged parts.
        QCoreApplication::processEvents();
        const QImage shownImage = widget.screen()->grabWindow(widget.winId()).toImage();
        QCOMPARE(qRed(shownImage.pixel(shown.center())), 0xf0);
        // Block (8, 3) is far from the change, and (6, 10) is its direct neighbour on the right.
        // The second would show a partial paint that spilled over or was drawn at the wrong place.
        QCOMPARE(blockOf(shownImage.pixel((origin + QPointF(8.5, 3.5) * kBlock * s).toPoint())),
                 QPoint(8, 3));
        QCOMPARE(blockOf(shownImage.pixel((origin + QPointF(6.5, 10.5) * kBlock * s).toPoint())),
                 QPoint(6, 10));

        // The same frame again: nothing to paint.
        recorder.regions.clear();
        seq = lastCallSeq();
        postFrame(0);
        QTRY_COMPARE(callsOf("sessionNextRgba", seq), 1);
        // A missing paint can only be shown after waiting paints had their chance, so posted and
        // pending events run before the check.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(recorder.regions.isEmpty());
        dispose(std::move(ffi));
    }

    // When only the cursor moves, only its old and new places are repainted.
    void cursorMoveRepaintsOnlyTheCursor()
    {
        g_viewStyle = QStringLiteral("original");
        auto ffi = startSession(640, 360);
        RemoteImageView widget(*ffi);
        widget.resize(640, 360);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        PaintRecorder recorder;
        widget.installEventFilter(&recorder);
        serveFrame(0, 640, 360);
        const qint64 seq = lastCallSeq();
        postFrame(0);
        QTRY_COMPARE(callsOf("sessionNextRgba", seq), 1);
        QTRY_VERIFY(!recorder.regions.isEmpty());
        QTRY_VERIFY(recorder.regions.last().boundingRect().contains(widget.rect()));
        recorder.regions.clear();
        // Has to be read before the event, because cursorRect() gives the new place once the
        // cursor has moved.
        const QRect before = widget.cursorRect();
        postEvent({{"name", "cursor_position"}, {"x", "300"}, {"y", "200"}});
        QTRY_VERIFY(!recorder.regions.isEmpty());
        const QRegion painted = recorder.regions.last();
        // What is left of the painted region outside the rectangle around both cursor places must
        // be nothing. The next check adds that the new position was really among the painted
        // pixels.
        QVERIFY((painted - before.united(widget.cursorRect())).isEmpty());
        QVERIFY(painted.contains(QPoint(300, 200)));
        dispose(std::move(ffi));
    }

    // Pixel-buffer textures: the core pushes into the sink it was handed, and the view
    // shows the texture of the display's control.
    void pixelbufferTexture()
    {
        auto ffi = startSession(64, 32);
        TextureModel &textures = ffi->textureModel();
        const TextureControl *control = textures.control(0);
        QVERIFY(control);
        QVERIFY(control->textureId.value() > 0);
        QCOMPARE(control->textureId.value(), control->rgbaTextureId);
        // Counting from 0 takes in all calls so far, including those of earlier sessions, so the
        // last one belongs to this session.
        const QList<QJsonObject> registered = argsOf("sessionRegisterPixelbufferTexture", 0);
        QVERIFY(!registered.isEmpty());
        const quint64 handle = registered.last().value("ptr").toInteger();
        QVERIFY(handle != 0);
        PixelbufferTexture *texture =
            PixelbufferTextureRenderer::of(*m_context).byTextureId(control->textureId.value());
        QVERIFY(texture);
        QCOMPARE(texture->handle(), handle);

        // What the core does: push a frame with padded rows from another thread.
        const auto *sink = reinterpret_cast<const KvPixelbufferSink *>(quintptr(handle));
        std::vector<uint8_t> frame = patternFrame(0, 64, 32);
        std::vector<uint8_t> padded(std::size_t(64 * 4 + 8) * 32, 0);
        // Each row takes 64 × 4 + 8 = 264 bytes, of which the last 8 are padding. A texture that
        // ignored the stride would shift each row further, and the block at (40, 20) would come
        // out wrong.
        for (int y = 0; y < 32; ++y)
            std::memcpy(&padded[std::size_t(y) * (64 * 4 + 8)], &frame[std::size_t(y) * 64 * 4],
                        64 * 4);
        QSignalSpy delivered(texture, &PixelbufferTexture::frameChanged);
        std::thread core([&] { sink->push(sink->context, padded.data(), 64, 32, 64 * 4 + 8); });
        core.join();
        // join() only says that push has returned. The signal is awaited through the event loop,
        // as the frame was handed over from another thread.
        QTRY_COMPARE(delivered.size(), 1);
        QCOMPARE(blockOf(texture->frame().pixel(40, 20)), QPoint(2, 1));

        // From here the view draws the display's texture instead of the model's image, of which
        // this test has none: no frame is posted.
        ffi->imageModel().setUseTextureRender(true);
        RemoteImageView widget(*ffi);
        widget.resize(64, 32);
        setView(ffi->canvasModel(), QSizeF(64, 32));
        testing::await(ffi->canvasModel().updateViewStyle(false));
        QCOMPARE(blockOf(widget.grab().toImage().pixel(40, 20)), QPoint(2, 1));

        // A GPU item switches the control to the GPU texture, which this platform has not.
        textures.setTextureType(0, true);
        // -1 means there is no texture to show. rgbaTextureId is kept meanwhile, so switching back
        // needs no new registration.
        QCOMPARE(control->textureId.value(), -1);
        textures.setTextureType(0, false);
        QCOMPARE(control->textureId.value(), control->rgbaTextureId);

        // Closing the page withdraws the texture from the core before releasing it.
        textures.releaseDelay = std::chrono::milliseconds(0);
        const qint64 seq = lastCallSeq();
        testing::await(textures.onRemotePageDispose(true));
        // Withdrawing is a second registration for the display with a pointer of 0, made exactly
        // once. After it the core has no sink to push into, and the renderer may drop the texture.
        const QList<QJsonObject> withdrawn = argsOf("sessionRegisterPixelbufferTexture", seq);
        QCOMPARE(withdrawn.size(), 1);
        QCOMPARE(withdrawn.at(0).value("ptr").toInteger(), 0);
        QVERIFY(!PixelbufferTextureRenderer::of(*m_context).byTextureId(control->rgbaTextureId));
        dispose(std::move(ffi));
    }
};

QTEST_MAIN(TestFramePath)
#include "test_frame_path.moc"
