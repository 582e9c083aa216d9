// Peer information, displays and their rectangles, resolutions and the cached session data
// text, without a core.
#include "models/session/cached_peer_data.h"
#include "models/session/peer_info.h"

#include <QJsonDocument>
#include <QTest>

using namespace kv;

Q_DECLARE_METATYPE(std::optional<QRectF>)

class TestPeerInfo : public QObject {
    Q_OBJECT

private slots:
    // The scale arrives as a percentage and comes out as a factor: 150 gives 1.5. Without the key
    // it is 1.0, and a value below 100 is raised to 1.0, so 80 does not give 0.8.
    void displayScale_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("cursorEmbedded");
        QTest::newRow("no scale") << R"({"width":800,"height":600})" << 1.0 << false;
        QTest::newRow("150 %") << R"({"scale":150,"cursor_embedded":1})" << 1.5 << true;
        QTest::newRow("80 % counts as 1") << R"({"scale":80,"cursor_embedded":0})" << 1.0 << false;
    }
    void displayScale()
    {
        QFETCH(QString, json);
        QFETCH(double, scale);
        QFETCH(bool, cursorEmbedded);
        // object() returns an empty object when the text does not parse, so a typo in a row's JSON
        // shows up as default values and not as a parse error.
        const kv::Display d = evtToDisplay(QJsonDocument::fromJson(json.toUtf8()).object());
        QCOMPARE(d.scale, scale);
        QCOMPARE(d.cursorEmbedded, cursorEmbedded);
        // No row sends an original width, so the field must keep -1, its mark for "not given".
        QCOMPARE(d.originalWidth, -1);
    }

    // Numbers no display can have are not taken: the field keeps its default, and the
    // rectangle of the displays stays a positive size.
    void outOfRangeNumbers_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("scale");
        // The one row whose values are all taken. A negative x is valid, as a display may lie left
        // of the origin.
        QTest::newRow("ordinary") << R"({"x":-1920,"width":1920,"scale":125})" << 1920 << -1920.0
                                  << 1.25;
        // 3e9 is above 2147483647, the largest 32-bit int; the expected 1080 is the default width.
        QTest::newRow("width past int") << R"({"width":3e9})" << 1080 << 0.0 << 1.0;
        QTest::newRow("width past any screen") << R"({"width":70000})" << 1080 << 0.0 << 1.0;
        QTest::newRow("negative width") << R"({"width":-5})" << 1080 << 0.0 << 1.0;
        QTest::newRow("width as huge text") << R"({"width":"99999999999"})" << 1080 << 0.0 << 1.0;
        QTest::newRow("fractional width") << R"({"width":10.5})" << 1080 << 0.0 << 1.0;
        QTest::newRow("position past any screen") << R"({"x":1e300})" << 1080 << 0.0 << 1.0;
        // There is no column for y: a NaN that got through would fail the fixed comparison of d.y
        // with 0.0.
        QTest::newRow("position as infinite text")
            << R"({"x":"inf","y":"nan"})" << 1080 << 0.0 << 1.0;
        QTest::newRow("scale as infinite text") << R"({"scale":"inf"})" << 1080 << 0.0 << 1.0;
        // 1e308 is finite, and so is a hundredth of it, so a check for infinity alone would let
        // this row through.
        QTest::newRow("huge scale") << R"({"scale":1e308})" << 1080 << 0.0 << 1.0;
    }
    void outOfRangeNumbers()
    {
        QFETCH(QString, json);
        QFETCH(int, width);
        QFETCH(double, x);
        QFETCH(double, scale);
        const kv::Display d = evtToDisplay(QJsonDocument::fromJson(json.toUtf8()).object());
        QCOMPARE(d.width, width);
        QCOMPARE(d.x, x);
        QCOMPARE(d.y, 0.0);
        QCOMPARE(d.scale, scale);
        const std::optional<QRectF> rect = boundingRect({d, d}, true);
        QVERIFY(rect && rect->width() >= 0 && rect->height() >= 0);
    }

    // A 4K display at 200 %: the shown rectangle is its pixels, the global one its points.
    void rectangles()
    {
        PeerInfo info;
        info.displays = *decodeDisplays(
            R"([{"x":0,"y":0,"width":3840,"height":2160,"scale":200},
                {"x":3840,"y":-100,"width":1920,"height":1080}])");
        info.currentDisplay = 0;
        QCOMPARE(boundingRect(info.getCurDisplays()), QRectF(0, 0, 3840, 2160));
        QCOMPARE(boundingRect(info.getCurDisplays(), true), QRectF(0, 0, 1920, 1080));
        // -1 selects all displays. Their union runs from the smaller top, -100, to the right edge
        // 3840 + 1920 = 5760 and the lower bottom, 2160, since the second display ends at -100 +
        // 1080 = 980.
        info.currentDisplay = -1;
        QCOMPARE(boundingRect(info.getCurDisplays()),
                 QRectF(QPointF(0, -100), QPointF(5760, 2160)));
        // With all displays selected there is no single one to return, while tryGetDisplay falls
        // back to the first.
        QCOMPARE(info.tryGetDisplayIfNotAllDisplay(), std::nullopt);
        QCOMPARE(info.tryGetDisplay()->width, 3840);
        // An index past the two displays gives an empty list, not a fallback to another display.
        info.currentDisplay = 5;
        QVERIFY(info.getCurDisplays().isEmpty());
        // The scale is looked up by the index passed in, so it works although currentDisplay is
        // still 5; an unknown index gives 1.0.
        QCOMPARE(info.scaleOfDisplay(0), 2.0);
        QCOMPARE(info.scaleOfDisplay(5), 1.0);
    }

    void resolutions()
    {
        const auto parsed = parseResolutions(
            R"({"resolutions":[{"width":1920,"height":1080},{"width":2560,"height":1440},
                {"width":0,"height":600},{"width":"800","height":600},
                {"width":1920,"height":1200}]})");
        QVERIFY(parsed);
        // Sorted by width, then height, both descending: 1920x1200 moves ahead of 1920x1080
        // although it came last. The entries with a zero width and with a width sent as text are
        // dropped.
        const QList<Resolution> expected{{2560, 1440}, {1920, 1200}, {1920, 1080}};
        QCOMPARE(*parsed, expected);
        QString error;
        QVERIFY(!parseResolutions("{nope", &error));
        QVERIFY(!error.isEmpty());
    }

    void installedAndIdd()
    {
        PeerInfo info;
        info.platform = "Windows";
        QVERIFY(!info.isInstalled());
        info.platformAdditions.insert("is_installed", true);
        info.platformAdditions.insert("idd_impl", "amyuni_idd");
        QVERIFY(info.isInstalled());
        QVERIFY(info.isAmyuniIdd() && !info.isKalvenorIdd());
        info.platform = "Mac OS";
        // Clearing the additions removes is_installed, so the result below can come only from the
        // platform: Windows needs the flag, Mac OS does not.
        info.platformAdditions.clear();
        QVERIFY(info.isInstalled());
    }

    void cachedDataText()
    {
        // The exact text matters, including key order and the lack of spaces: a key added, renamed
        // or moved in toString breaks the comparison below.
        const QString fresh = QStringLiteral(
            R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},)"
            R"("permissions":{},"secure":false,"direct":false,"streamType":""})");
        QCOMPARE(CachedPeerData().toString(), fresh);
        QVERIFY(CachedPeerData::fromString(fresh));

        CachedPeerData data;
        data.peerInfo.insert("version", "1.2.0");
        // Two equal cursors, to show that the list keeps duplicates and does not merge them by id.
        data.cursorDataList = {QJsonObject{{"id", "7"}}, QJsonObject{{"id", "7"}}};
        data.permissions->insert("keyboard", false);
        data.secure = true;
        data.streamType = "TCP";
        const auto back = CachedPeerData::fromString(data.toString());
        QVERIFY(back);
        QCOMPARE(back->toString(), data.toString());
        QCOMPARE(back->cursorDataList.size(), 2);

        QString missing = fresh;
        // The leading comma goes with the key, so the rest is still valid JSON and the refusal is
        // due to the missing key, not to syntax.
        missing.replace(R"(,"streamType":"")", "");
        QVERIFY(!CachedPeerData::fromString(missing));
        QVERIFY(!CachedPeerData::fromString(R"({"secure":"yes"})"));
    }
};

// Runs with a QCoreApplication, so no windowing system is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPeerInfo)
#include "test_peer_info.moc"
