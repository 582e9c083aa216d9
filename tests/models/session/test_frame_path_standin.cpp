// The frame path against the stand-in core's simulated peers: a grab of the plain view
// decodes, through the stand-in's block pattern, to the remote blocks the canvas says it
// shows, at 1:1 and fitted to the view; and frames pushed into pixel-buffer sinks reach the
// view the same way.
#include "../bridge/await_task.h"
#include "../session_stream.h"
#include "frame_pattern.h"
#include "generated_bridge.h"
#include "models/session/canvas_model.h"
#include "models/session/cursor_model.h"
#include "models/session/image_model.h"
#include "models/session/model.h"
#include "models/session/shared_state.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "standin_fixture.h"
#include "windows/remote/remote_image_view.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using namespace standinfixture;

namespace {

const QString kPeer = QStringLiteral("555000222");

// One 1280x720 display, frames as fast as the window takes them; the view style comes from
// the test (the stand-in's session options).
const QByteArray kScenario = R"({"remotes": {"555000222": {
    "platform": "Windows", "version": "1.4.0", "fps": 0,
    "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720, "scale": 100,
                  "original_width": 1280, "original_height": 720, "cursor_embedded": 0}]}}})";

} // namespace

class TestFramePathStandin : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;

private slots:
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path(), kScenario));
        m_context = sessiontest::startRemoteWindow();
        initSharedStates(m_context->registry(), kPeer);
    }

    void cleanupTestCase() { m_context.reset(); }

    void grabDecodesToRemoteBlocks_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<double>("scale");
        QTest::newRow("1:1") << "original" << QSize(1600, 900) << 1.0;
        QTest::newRow("fit") << "adaptive" << QSize(640, 400) << 0.5;
    }

    void grabDecodesToRemoteBlocks()
    {
        QFETCH(QString, style);
        QFETCH(QSize, view);
        auto ffi = std::make_unique<FFI>(*m_context);
        ffi->start(kPeer);
        QTRY_VERIFY(ffi->ffiModel().peerInfo().isSet.value());
        testing::await(m_context->bind().sessionSetViewStyle(ffi->sessionId(), style));
        RemoteImageView widget(*ffi);
        widget.resize(view);
        widget.show();
        QTRY_VERIFY(ffi->imageModel().hasImage());
        testing::await(ffi->canvasModel().updateViewStyle(false));
        QTEST(ffi->canvasModel().scale, "scale");

        const CanvasModel &canvas = ffi->canvasModel();
        const QImage grab = widget.grab().toImage();
        int decoded = 0;
        for (int y = 0; y < grab.height(); y += 7) {
            for (int x = 0; x < grab.width(); x += 7) {
                if (widget.cursorRect().contains(x, y))
                    continue;
                const QRgb pixel = grab.pixel(x, y);
                const std::optional<standin::PatternPoint> point = standin::decodePattern(
                    uint8_t(qBlue(pixel)), uint8_t(qGreen(pixel)), uint8_t(qRed(pixel)));
                if (!point)
                    continue; // the marker, the peer's pointer, or outside the image
                // The remote pixel under the view's pixel centre lies in the decoded block
                // (a pixel on a block's edge may mix two blocks when fitted: one block off).
                const double rx = (x + 0.5 - canvas.x) / canvas.scale;
                const double ry = (y + 0.5 - canvas.y) / canvas.scale;
                QCOMPARE(point->display, 0);
                QVERIFY2(std::abs(int(rx) / standin::kPatternBlock - point->column) <= 1 &&
                             std::abs(int(ry) / standin::kPatternBlock - point->row) <= 1,
                         qPrintable(QStringLiteral("view (%1,%2) shows block (%3,%4), remote "
                                                   "(%5,%6)")
                                        .arg(x)
                                        .arg(y)
                                        .arg(point->column)
                                        .arg(point->row)
                                        .arg(rx)
                                        .arg(ry)));
                if (int(rx) % standin::kPatternBlock > 1 && int(ry) % standin::kPatternBlock > 1 &&
                    int(rx) % standin::kPatternBlock < standin::kPatternBlock - 2 &&
                    int(ry) % standin::kPatternBlock < standin::kPatternBlock - 2) {
                    QCOMPARE(point->column, int(rx) / standin::kPatternBlock);
                    QCOMPARE(point->row, int(ry) / standin::kPatternBlock);
                }
                ++decoded;
            }
        }
        QVERIFY(decoded > 1000);
        testing::await(ffi->close());
    }
};

QTEST_MAIN(TestFramePathStandin)
#include "test_frame_path_standin.moc"
