// The shared functions that need no core: colours from texts, colour-set interpolation,
// formatters, the peer search, the custom scale, pixel decoding and custom cursors.
#include "models/window/formatter.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/custom_cursor.h"
#include "utils/base64_text.h"
#include "utils/debug_log.h"
#include "utils/image.h"
#include "utils/json_fields.h"
#include "utils/json_text.h"
#include "utils/outside_text.h"
#include "utils/scale.h"
#include "utils/shared_utils.h"

#include "views/controls/small_views.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <limits>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

using namespace kv;
using namespace std::chrono_literals;

// Tests the shared helper functions one at a time, by comparing what they return with known values
// or with what Qt itself gives for the same input. Qt Test runs the slots of one object. Where a
// slot has a partner named with _data, that partner fills a table first and the slot then runs
// once for each row, reading its columns by name with QFETCH. A column name and type must
// therefore agree in both halves. The slots share no fields: each builds its own windows, logs and
// sets, so they can run alone or in another order.
Q_DECLARE_METATYPE(kv::PeerTabIndex)
Q_DECLARE_METATYPE(kv::PixelFormat)

// The source of a later value in the tests: it arrives when the signal is emitted.
class Arrival : public QObject {
    Q_OBJECT

signals:
    // Carries no value: the coroutine waiting for it supplies the text itself, so the signal only
    // decides when the value is there.
    void arrived();
};

// Several slots bear the name of the function they test. Inside the class the slot's name hides
// the function's, so those calls are written with kv:: in front; without it the call would look up
// the slot and not compile.
class TestUtils : public QObject {
    Q_OBJECT

private slots:
    void str2colorExamples_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<uint>("expected");
        // The expected colour agrees with a hash that starts at 0 and takes 31 times itself plus
        // the next character: 97, then 97 * 31 + 98 = 3105, then 3105 * 31 + 99 = 96354, which is
        // 0x017862.
        QTest::newRow("abc") << "abc" << 255 << 0xFF017862u;
        QTest::newRow("empty") << "" << 255 << 0xFF000000u;
        QTest::newRow("avatar alpha") << "abc" << 127 << 0x7F017862u;
        // The hash of "abcd" is 0x2D9442: bit 15 is set there and cleared in the colour.
        QTest::newRow("bit 15 cleared") << "abcd" << 255 << 0xFF2D1442u;
        // A long text wraps the hash around; only its low 24 bits matter. 40 times "x" (120):
        // the hash wraps several times over.
        QTest::newRow("wraps") << QString(40, u'x') << 175 << 0xAF802C00u;
    }
    void str2colorExamples()
    {
        QFETCH(QString, text);
        QFETCH(int, alpha);
        QFETCH(uint, expected);
        const QRgb colour = str2color(text, alpha).rgba();
        // Bit 15 is the top bit of the green byte, so no colour from this function has a green
        // above 127.
        QCOMPARE(colour & 0x8000u, 0u);
        QCOMPARE(qAlpha(colour), alpha);
        if (expected != 0)
            QCOMPARE(colour, QRgb(expected));
    }

    void str2color2Examples_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<QRgb>>("inUse");
        QTest::addColumn<uint>("expected");
        // A name that is itself a palette colour is looked up directly. The next row shows that
        // such a name keeps its colour even when the list says it is taken.
        QTest::newRow("palette name ignores case") << "RED" << QList<QRgb>{} << 0xFFF44336u;
        QTest::newRow("palette name ignores the list")
            << "Teal" << QList<QRgb>{0xFF009688} << 0xFF009688u;
        // Yellow can be had only by its name in these rows: it is not among the twelve colours
        // listed further down, from which sums pick.
        QTest::newRow("yellow") << "yellow" << QList<QRgb>{} << 0xFFFFEB3Bu;
        // The character codes are added and the sum is taken modulo the twelve colours: 97 + 98 +
        // 99 = 294, and 294 % 12 = 6, which is cyan when counting from 0 in the list below.
        QTest::newRow("sum 294 is cyan") << "abc" << QList<QRgb>{} << 0xFF00BCD4u;
        // When the picked colour is taken, the search starts again at the front of the palette and
        // not after the pick: red here, and green in the next row, where red is taken too.
        QTest::newRow("cyan in use: first free") << "abc" << QList<QRgb>{0xFF00BCD4} << 0xFFF44336u;
        QTest::newRow("first two in use")
            << "abc" << QList<QRgb>{0xFF00BCD4, 0xFFF44336} << 0xFF4CAF50u;
        // The sum keeps the letter case: "b" (98) is blue, "B" (66) cyan.
        QTest::newRow("lower b") << "b" << QList<QRgb>{} << 0xFF2196F3u;
        QTest::newRow("upper B") << "B" << QList<QRgb>{} << 0xFF00BCD4u;
        // An empty name has the sum 0, which picks the first colour.
        QTest::newRow("empty is red") << "" << QList<QRgb>{} << 0xFFF44336u;
        // The twelve colours in palette order. The order matters to the rows above, since a sum is
        // turned into an index into it.
        const QList<QRgb> all{0xFFF44336, 0xFF4CAF50, 0xFF2196F3, 0xFFFF9800,
                              0xFF9C27B0, 0xFF9E9E9E, 0xFF00BCD4, 0xFFCDDC39,
                              0xFF009688, 0xFFF48FB1, 0xFF3F51B5, 0xFF795548};
        // With nothing free the function still returns a colour, the one the sum picked, so two
        // names may then share one.
        QTest::newRow("all in use keeps the pick") << "abc" << all << 0xFF00BCD4u;
    }
    void str2color2Examples()
    {
        QFETCH(QString, name);
        QFETCH(QList<QRgb>, inUse);
        QFETCH(uint, expected);
        QCOMPARE(str2color2(name, inUse).rgba(), QRgb(expected));
    }

    // The toolkit animates a theme change by interpolating the sets field by field.
    void colourSetsInterpolate()
    {
        const TabbarTheme &light = TabbarTheme::light();
        const TabbarTheme &dark = TabbarTheme::dark();
        const TabbarTheme mid = light.lerp(&dark, 0.5);
        // Pointers to members let one loop read the same field from the light, dark and middle
        // sets. A colour field that is not in this list has no check of its midpoint here.
        const QColor TabbarTheme::*tabFields[] = {
            &TabbarTheme::selectedTabIconColor, &TabbarTheme::unSelectedTabIconColor,
            &TabbarTheme::selectedTextColor,    &TabbarTheme::unSelectedTextColor,
            &TabbarTheme::selectedIconColor,    &TabbarTheme::unSelectedIconColor,
            &TabbarTheme::dividerColor,         &TabbarTheme::hoverColor,
            &TabbarTheme::closeHoverColor,      &TabbarTheme::selectedTabBackgroundColor};
        // Compares doubled values so that a midpoint ending in a half may be rounded either way.
        // For 0 and 255 both 127 and 128 pass, as 254 and 256 are 1 away from 255, while 126 gives
        // 252 and fails.
        auto near = [](int value, int a, int b) { return qAbs(2 * value - (a + b)) <= 1; };
        for (auto field : tabFields) {
            const QColor a = light.*field, b = dark.*field, m = mid.*field;
            QVERIFY(near(m.red(), a.red(), b.red()));
            QVERIFY(near(m.green(), a.green(), b.green()));
            QVERIFY(near(m.blue(), a.blue(), b.blue()));
            QVERIFY(near(m.alpha(), a.alpha(), b.alpha()));
        }
        // Spot check: 0xFF000000 and 0xFFFFFFFF meet at grey; 0x8AFFFFFF and 0x42000000 in
        // alpha 0x66.
        QCOMPARE(mid.selectedTextColor.red(), 128);
        // 0x8A is 138 and 0x42 is 66; half of their sum is 102, or 0x66. Alpha is interpolated
        // like the other channels.
        QCOMPARE(mid.hoverColor.alpha(), 0x66);
        // The ends must be exact, not merely close, so that a finished animation leaves precisely
        // the set it was heading for.
        QCOMPARE(light.lerp(&dark, 0), light);
        QCOMPARE(light.lerp(&dark, 1), dark);
        // With no other set to move towards, the set comes back unchanged whatever the fraction.
        QCOMPARE(light.lerp(nullptr, 0.5), light);

        const ColorThemeExtension ext =
            ColorThemeExtension::light().lerp(&ColorThemeExtension::dark(), 0.5);
        QCOMPARE(ext.toastBackground.alpha(), 0x99);
        QCOMPARE(ext.toastBackground.red(), 128);
        QCOMPARE(ext.windowBorder, QColor(0x91, 0x91, 0x91));
        QCOMPARE(ColorThemeExtension::dark().lerp(nullptr, 0.3), ColorThemeExtension::dark());
    }

    // The contrast measure the views are checked with: black on white is 21:1, a colour on
    // itself 1:1, and a colour too faint on its background is deepened until it reads.
    void contrast()
    {
        // The ratio is (L1 + 0.05) / (L2 + 0.05) with the lighter luminance on top: 1.05 / 0.05 =
        // 21 for white and black. The test passes the darker colour first, so the function has to
        // order the two itself.
        QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(contrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0);
        QVERIFY(qAbs(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) - 4.54) < 0.01);
        const QColor green(0x32, 0xBE, 0xA6);
        QVERIFY(contrastRatio(green, Qt::white) < 3.0);
        // On a light background the colour has to get darker to reach the ratio, which is why its
        // green must fall below the 0xBE it started with.
        const QColor deepened = ensureContrast(green, Qt::white, 3.0);
        QVERIFY(contrastRatio(deepened, Qt::white) >= 3.0);
        QVERIFY(deepened.green() < green.green());
        // On this dark background the same green already reaches 3, and then it must come back
        // untouched, not merely similar.
        QCOMPARE(ensureContrast(green, QColor(0x18, 0x19, 0x1E), 3.0), green);
        // Black at alpha 128 leaves 127 / 255 of the white beneath it, so each channel is 127 and
        // the result is opaque.
        QCOMPARE(blendOver(QColor(0, 0, 0, 128), Qt::white), QColor(127, 127, 127));
    }

    void svgColorKeepsTransparency()
    {
        // A new QImage holds uninitialised data, so both pixels are written before use: one opaque
        // and one fully transparent.
        QImage icon(2, 1, QImage::Format_ARGB32);
        icon.setPixel(0, 0, qRgba(10, 20, 30, 255));
        icon.setPixel(1, 0, qRgba(0, 0, 0, 0));
        const QImage tinted = svgColor(icon, QColor(Qt::red));
        // The tint replaces the colour of the opaque pixel altogether; nothing of 10, 20, 30 is
        // mixed in.
        QCOMPARE(QColor::fromRgba(tinted.pixel(0, 0)), QColor(Qt::red));
        // Only the alpha is checked, since the colour under a fully transparent pixel is never
        // seen.
        QCOMPARE(qAlpha(tinted.pixel(1, 0)), 0);
        // No colour means no tint: the image is returned as it was.
        QCOMPARE(svgColor(icon, std::nullopt), icon);
    }

    void readableFileSize_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.00 B";
        QTest::newRow("1023") << 1023.0 << "1023.00 B";
        QTest::newRow("1024") << 1024.0 << "1.00 KB";
        QTest::newRow("1536") << 1536.0 << "1.50 KB";
        // The unit is chosen before rounding: 1048575 is still under a megabyte, and 1048575 /
        // 1024 = 1023.999 is then rounded to 1024.00 in KB.
        QTest::newRow("below a MB") << 1048575.0 << "1024.00 KB";
        QTest::newRow("1 MB") << 1048576.0 << "1.00 MB";
        QTest::newRow("1 GB") << 1073741824.0 << "1.00 GB";
        // GB is the largest unit, so bigger sizes just get a bigger number: 5 * 1024 = 5120.
        QTest::newRow("5 TB in GB") << 5497558138880.0 << "5120.00 GB";
    }
    void readableFileSize()
    {
        QFETCH(double, size);
        QFETCH(QString, text);
        QCOMPARE(kv::readableFileSize(size), text);
    }

    // Numbers from the core as ints: only whole numbers within range are taken, and what is
    // not one (NaN, an infinity, a number beyond int's range, a fraction, another kind) is
    // none, never a cast of it. (-1 for none.)
    void jsonWholeNumbers_data()
    {
        QTest::addColumn<QJsonValue>("value");
        // Since -1 stands for none in this column, the number -1 itself cannot be given as a row.
        QTest::addColumn<qint64>("asInt");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("NaN") << QJsonValue(nan) << qint64(-1);
        QTest::newRow("inf") << QJsonValue(inf) << qint64(-1);
        QTest::newRow("-inf") << QJsonValue(-inf) << qint64(-1);
        QTest::newRow("1e300") << QJsonValue(1e300) << qint64(-1);
        QTest::newRow("-1e300") << QJsonValue(-1e300) << qint64(-1);
        // The two rows just outside int's range and the two on its edges pin the limits from both
        // sides, so a comparison off by one fails in one of them.
        QTest::newRow("2^31") << QJsonValue(2147483648.0) << qint64(-1);
        QTest::newRow("-2^31 - 1") << QJsonValue(-2147483649.0) << qint64(-1);
        QTest::newRow("2^31 - 1") << QJsonValue(2147483647.0) << qint64(2147483647);
        QTest::newRow("-2^31") << QJsonValue(-2147483648.0) << qint64(-2147483648);
        QTest::newRow("a fraction") << QJsonValue(2.5) << qint64(-1);
        // The closest double below 1. A test for wholeness that allowed a small tolerance would
        // take it as 1.
        QTest::newRow("just below 1") << QJsonValue(0.9999999999999999) << qint64(-1);
        QTest::newRow("whole, as a double") << QJsonValue(7.0) << qint64(7);
        // Negative zero counts as whole and becomes a plain 0.
        QTest::newRow("-0") << QJsonValue(-0.0) << qint64(0);
        // A text that looks like a number is not converted.
        QTest::newRow("a text") << QJsonValue(QStringLiteral("7")) << qint64(-1);
        QTest::newRow("true") << QJsonValue(true) << qint64(-1);
        QTest::newRow("null") << QJsonValue() << qint64(-1);
    }
    void jsonWholeNumbers()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, asInt);
        const std::optional<int> number = json::intValue(value);
        // Whether there is a value is checked first, so that a refused number and a wrong one fail
        // at different lines.
        QCOMPARE(number.has_value(), asInt != -1);
        if (number)
            QCOMPARE(qint64(*number), asInt);
        // The same limits hold for any range asked for.
        const std::optional<qint64> small = json::wholeNumber(value, -5, 5);
        // Of the rows above only -0 gives a number from -5 to 5. The 7, for example, is a valid
        // int but must be refused for this range.
        QCOMPARE(small.has_value(), asInt != -1 && asInt >= -5 && asInt <= 5);
    }

    void formatDurationToTime_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        QTest::newRow("59 s") << qint64(59) << "00:00:59";
        QTest::newRow("one hour") << qint64(3600) << "01:00:00";
        // Hours are not folded into days: 90061 = 25 * 3600 + 61, hence 25:01:01. In the next row
        // the hour field grows to three digits instead of being cut.
        QTest::newRow("a day and 1:01:01") << qint64(90061) << "25:01:01";
        QTest::newRow("100 hours") << qint64(360000 + 61) << "100:01:01";
    }
    void formatDurationToTime()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(kv::formatDurationToTime(std::chrono::seconds(seconds)), text);
    }

    void textHelpers()
    {
        QCOMPARE(toCapitalized(""), QString());
        QCOMPARE(toCapitalized("hello world"), QStringLiteral("Hello world"));
        // The first letter is raised by Unicode rules and not only within ASCII.
        QCOMPARE(toCapitalized("éa"), QStringLiteral("Éa"));
        // Each space is replaced by itself, so two in a row stay two.
        QCOMPARE(nonBreaking("a b  c"), QStringLiteral("a\u00A0b\u00A0\u00A0c"));
    }

    // Texts from outside are cut to a length, never inside a surrogate pair.
    void cutTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("cut");
        const QString ellipsis(QChar(0x2026));
        // U+1F600 is two UTF-16 units.
        const QString face = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("short") << "abc" << 5 << "abc";
        QTest::newRow("exactly the limit") << "abcde" << 5 << "abcde";
        // The ellipsis counts towards the limit: four units are kept and the ellipsis is the
        // fifth.
        QTest::newRow("longer") << "abcdef" << 5 << "abcd" + ellipsis;
        // Keeping four units would take the first half of the face and leave out the second. The
        // cut therefore moves back by one, and the result is four units long, one below the limit.
        QTest::newRow("a pair at the cut") << "abc" + face + "def" << 5 << "abc" + ellipsis;
        QTest::newRow("a pair before the cut")
            << "ab" + face + "def" << 5 << "ab" + face + ellipsis;
    }
    void cutTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        // QTEST fetches the column named here by itself and compares with it, which is why "cut"
        // has no QFETCH.
        QTEST(cutText(text, limit), "cut");
    }

    // Eliding from a prefix draws what eliding the whole text draws, whatever the room.
    void elideFromAPrefix()
    {
        QFont font;
        // A size in pixels keeps the widths independent of the screen's resolution.
        font.setPixelSize(13);
        const QFontMetrics metrics(font);
        // 23 characters repeated 200 times make 4600, far more than fits in the widest room below,
        // so each width makes the text overflow.
        const QString longText = QStringLiteral("Wide text, long enough ").repeated(200);
        for (const int width : {0, 1, 40, 180, 600}) {
            // Qt's own elision of the full text is the reference, so the shortcut of measuring
            // only a prefix may not change a single character. The width 0 is included because
            // there may be no room at all.
            QCOMPARE(elidedPrefix(metrics, longText, Qt::ElideRight, width),
                     metrics.elidedText(longText, Qt::ElideRight, width));
            // The advance is capped at the room given: a text that overflows reports the width
            // itself, and one that fits reports its true advance.
            QCOMPARE(prefixAdvance(metrics, longText, width),
                     std::min(metrics.horizontalAdvance(longText), width));
        }
        QCOMPARE(elidedPrefix(metrics, "short", Qt::ElideRight, 600), QStringLiteral("short"));
        QCOMPARE(prefixAdvance(metrics, "short", 600), metrics.horizontalAdvance("short"));
    }

    void matchPeer_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<PeerTabIndex>("tab");
        QTest::addColumn<bool>("match");
        QTest::newRow("empty search") << "" << PeerTabIndex::recent << true;
        QTest::newRow("id") << "4567" << PeerTabIndex::recent << true;
        QTest::newRow("alias in upper case") << "desk" << PeerTabIndex::fav << true;
        // The peer's texts are lowered for the comparison but the search is not, so a caller must
        // pass it in lower case already. "DESK" misses the alias "My DESK" that "desk" finds.
        QTest::newRow("upper-case search finds nobody") << "DESK" << PeerTabIndex::fav << false;
        QTest::newRow("user name") << "ann" << PeerTabIndex::lan << true;
        QTest::newRow("host name") << "office-pc" << PeerTabIndex::recent << true;
        // The note is searched only for some tabs. The same word and peer give no match here and a
        // match in the next two rows.
        QTest::newRow("note outside ab") << "printer" << PeerTabIndex::recent << false;
        QTest::newRow("note in ab") << "printer" << PeerTabIndex::ab << true;
        QTest::newRow("note in devices") << "printer" << PeerTabIndex::group << true;
        QTest::newRow("nowhere") << "zzz" << PeerTabIndex::ab << false;
    }
    void matchPeer()
    {
        QFETCH(QString, search);
        QFETCH(PeerTabIndex, tab);
        QFETCH(bool, match);
        Peer peer;
        // The id row searches for "4567", which lies in the middle of this number: a match may
        // start anywhere, not just at the front.
        peer.id = QStringLiteral("123456789");
        peer.hostname = QStringLiteral("Office-PC");
        peer.username = QStringLiteral("Ann");
        peer.alias = QStringLiteral("My DESK");
        peer.note = QStringLiteral("Next to the Printer");
        QCOMPARE(kv::matchPeer(search, peer, tab), match);
    }

    void customScale_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<int>("percent");
        // A missing, empty or unreadable text falls back to 100 percent, while a readable number
        // out of range is clamped to between 5 and 1000.
        QTest::newRow("none") << std::optional<QString>() << 100;
        QTest::newRow("empty") << std::optional<QString>("") << 100;
        QTest::newRow("1 is clamped to 5") << std::optional<QString>("1") << 5;
        QTest::newRow("5000 is clamped to 1000") << std::optional<QString>("5000") << 1000;
        QTest::newRow("not an integer") << std::optional<QString>("12.5") << 100;
        QTest::newRow("text") << std::optional<QString>("abc") << 100;
        QTest::newRow("negative") << std::optional<QString>("-20") << 5;
        QTest::newRow("plain") << std::optional<QString>("150") << 150;
        // A number too large for an int is still a number, so it goes to the nearest limit by its
        // sign and not to the fallback of 100.
        QTest::newRow("beyond an int is clamped") << std::optional<QString>("99999999999") << 1000;
        QTest::newRow("below an int is clamped") << std::optional<QString>("-99999999999") << 5;
    }
    void customScale()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(int, percent);
        QCOMPARE(parseCustomScalePercent(text), percent);
        // 150 percent, for instance, becomes a factor of 1.5.
        QCOMPARE(percentToScale(percent), percent / 100.0);
    }

    void pointInRect()
    {
        // The two points are opposite corners, not a corner and a size: x runs from 10 to 20 and y
        // from 10 to 30.
        const QRectF rect(QPointF(10, 10), QPointF(20, 30));
        QVERIFY(isPointInRect({10, 10}, rect));
        // The right and bottom edges belong to the rectangle as well as the left and top ones.
        QVERIFY(isPointInRect({20, 30}, rect));
        QVERIFY(!isPointInRect({20.5, 30}, rect));
        QVERIFY(!isPointInRect({15, 9.9}, rect));
    }

    void textUpdatePreservesSelection()
    {
        QLineEdit field;
        field.setText("123");
        // Selects one character, the "2".
        field.setSelection(1, 1);
        updateTextAndPreserveSelection(&field, "456789");
        QCOMPARE(field.text(), QStringLiteral("456789"));
        // What is kept is that something is selected, not which part: one character was selected
        // before and the whole new text is selected after.
        QCOMPARE(field.selectedText(), QStringLiteral("456789"));

        field.deselect();
        updateTextAndPreserveSelection(&field, "42");
        QCOMPARE(field.text(), QStringLiteral("42"));
        QVERIFY(!field.hasSelectedText());
    }

    void decodePixels_data()
    {
        QTest::addColumn<PixelFormat>("format");
        QTest::addColumn<QByteArray>("bytes");
        // Both rows hold the same four pixels, row by row from the top left, with only red and
        // blue swapped in the bytes. The checks below can thus be the same for both formats.
        QTest::newRow("rgba") << PixelFormat::rgba8888
                              << QByteArray::fromHex("ff000080"
                                                     "00ff00ff"
                                                     "0000ffff"
                                                     "10203040");
        QTest::newRow("bgra") << PixelFormat::bgra8888
                              << QByteArray::fromHex("0000ff80"
                                                     "00ff00ff"
                                                     "ff0000ff"
                                                     "30201040");
    }
    void decodePixels()
    {
        QFETCH(PixelFormat, format);
        QFETCH(QByteArray, bytes);
        const std::optional<QImage> image = decodeImageFromPixels(bytes, 2, 2, format);
        // A failed QVERIFY leaves the slot, so the lines below never read an empty optional.
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(2, 2));
        QCOMPARE(image->pixelColor(0, 0), QColor(255, 0, 0, 0x80));
        QCOMPARE(image->pixelColor(1, 0), QColor(0, 255, 0, 255));
        QCOMPARE(image->pixelColor(0, 1), QColor(0, 0, 255, 255));
        // The half-transparent colours come back as they were given: the bytes are taken as
        // straight, not as already multiplied by alpha.
        QCOMPARE(image->pixelColor(1, 1), QColor(0x10, 0x20, 0x30, 0x40));
    }

    void decodeShortBuffer()
    {
        // Stands before the calls so that the lines they log are captured.
        DebugLogCapture log;
        // One byte short of 2×2×4, in a buffer of exactly that size so that ASan sees any
        // read past its end.
        const QByteArray bytes(15, '\x7f');
        QVERIFY(!decodeImageFromPixels(bytes, 2, 2, PixelFormat::bgra8888));
        QVERIFY(log.contains("ImageDescriptor.raw failed: "));
        // An empty image would need 0 bytes, so comparing lengths alone would let it through; the
        // size itself has to be checked.
        QVERIFY(!decodeImageFromPixels(bytes, 0, 2, PixelFormat::rgba8888));
        // Two negative sides multiply to a positive 16 bytes, so the sign has to be looked at
        // before the product.
        QVERIFY(!decodeImageFromPixels(bytes, -2, -2, PixelFormat::rgba8888));
        // width × height × 4 overflowing an int, or even 64 bits, is still refused.
        QVERIFY(!decodeImageFromPixels(bytes, 65536, 65536, PixelFormat::rgba8888));
        // The product here is just under 2^64, too large for a signed 64-bit number. In the call
        // above it is 2^34, which would wrap to 0 in 32 bits and look as if 15 bytes were plenty.
        QVERIFY(!decodeImageFromPixels(bytes, std::numeric_limits<int>::max(),
                                       std::numeric_limits<int>::max(), PixelFormat::rgba8888));
    }

    // A later value: empty until it arrives, then the builder's view; none stays empty, and
    // a failure is logged and stays empty.
    void futureBuilderWaitsForTheValue()
    {
        QWidget parent;
        Arrival arrival;
        // The source is a parameter and not a capture: parameters are copied into the coroutine's
        // frame, while captures stay in the lambda object and die with it.
        auto later = [](Arrival *source) -> QCoro::Task<std::optional<QString>> {
            co_await qCoro(source, &Arrival::arrived);
            co_return QStringLiteral("arrived");
        };
        std::function<QWidget *(const QString &)> build = [](const QString &text) {
            return new QLabel(text);
        };
        // A QCoro task starts running when it is called, so by now it has reached its co_await and
        // listens for the signal. Emitting later cannot be missed.
        FutureView *view = futureBuilder<QString>(later(&arrival), build, &parent);
        QCOMPARE(view->child(), nullptr);
        // Set up before the signal is emitted, or the notice could already have gone by.
        QSignalSpy built(view, &FutureView::built);
        emit arrival.arrived();
        // Runs the event loop until the view is built, so the test holds whether the coroutine
        // resumes inside the emit or afterwards.
        QTRY_COMPARE(built.count(), 1);
        auto *label = qobject_cast<QLabel *>(view->child());
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("arrived"));
        // The view becomes the parent of what the builder made, and so deletes it in the end.
        QCOMPARE(label->parentWidget(), view);

        auto none = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        // This task finishes without waiting for anything, so the outcome can be checked at once.
        // The view belongs to the parent given and needs no deletion here.
        QCOMPARE(futureBuilder<QString>(none(), build, &parent)->child(), nullptr);

        DebugLogCapture log;
        auto failing = []() -> QCoro::Task<std::optional<QString>> {
            throw std::runtime_error("no such option");
            // Never reached, but needed: it makes the lambda a coroutine. Without it the exception
            // would be thrown straight out of the call to failing(), instead of being kept in the
            // task for the view to meet.
            co_return std::nullopt;
        };
        QCOMPARE(futureBuilder<QString>(failing(), build, &parent)->child(), nullptr);
        QCOMPARE(log.lines(), QStringList{"no such option"});
    }

    // Selected when the value is the group's; choosing it hands over its value.
    void radioRow()
    {
        QList<QVariant> chosen;
        auto onChanged = [&chosen](const QVariant &value) { chosen << value; };
        // The rows have no parent, so the test owns them. The value is 2 and the group's is 1,
        // hence not selected; the other row has 1 and 1.
        std::unique_ptr<QWidget> other(getRadio(new QLabel("List"), 2, 1, onChanged));
        std::unique_ptr<QWidget> selected(getRadio(new QLabel("Tiles"), 1, 1, onChanged, true));
        auto *otherRadio = other->findChild<QRadioButton *>();
        QVERIFY(!otherRadio->isChecked());
        QVERIFY(selected->findChild<QRadioButton *>()->isChecked());
        otherRadio->click();
        // Exactly one entry: building the rows, including the one that starts selected, must not
        // report a choice.
        QCOMPARE(chosen, QList<QVariant>{2});
        QVERIFY(otherRadio->isChecked());
    }

    void cursorsRegisterOncePerKey()
    {
        const auto window = makeWindowContext();
        WindowContext &context = *window;
        QSet<QString> registered;
        // Without cursor data the result is the plain arrow.
        QCOMPARE(buildCursorOfCache(context, registered, nullptr, 1.0).shape(), Qt::ArrowCursor);

        // The image is 4 by 4 pixels of 4 bytes, 64 bytes in all, with the hot spot at (1, 2).
        CursorData data{"123", "7", QByteArray(4 * 4 * 4, '\xff'), 4, 4, QPointF(1, 2)};
        DebugLogCapture log;
        // A 4-pixel cursor at scale 2 would be 8 pixels across: it is made 12 (scale 3). The
        // screen shows its pixmap pixel for pixel: it holds 12 view pixels of the screen's.
        const qreal ratio = qApp->devicePixelRatio();
        const QCursor cursor = buildCursorOfCache(context, registered, &data, 2.0);
        QCOMPARE(cursor.shape(), Qt::BitmapCursor);
        QCOMPARE(cursor.pixmap().size(), QSize(qRound(12 * ratio), qRound(12 * ratio)));
        // The hot spot is scaled with the image: (1, 2) times 3 is (3, 6), then times the screen's
        // ratio. At a ratio of 2 the pixmap is 24 by 24 and the hot spot (6, 12).
        QCOMPARE(cursor.hotSpot(), QPoint(qRound(3 * ratio), qRound(6 * ratio)));
        // The key holds the scaled size, 12 times ten million for each side, so the same image at
        // another size gets another key. The screen's ratio is not in it.
        QCOMPARE(registered, QSet<QString>{"123_7_120000000_120000000"});
        QCOMPARE(log.lines(),
                 QStringList{"Register custom cursor with key 123_7_120000000_120000000 (3,6)"});

        // The same data and scale lead to the same key, which is found in the set, so nothing is
        // logged again. The set belongs to the caller and must be passed to each call for this to
        // work.
        buildCursorOfCache(context, registered, &data, 2.0);
        QCOMPARE(log.lines().size(), 1); // registered once

        // An image shorter than its size is not registered and gives the arrow.
        CursorData broken{"123", "8", QByteArray(10, '\xff'), 4, 4, QPointF()};
        QCOMPARE(buildCursorOfCache(context, registered, &broken, 1.0).shape(), Qt::ArrowCursor);
        QCOMPARE(registered.size(), 1);
    }

    // Sizes are checked before use: pixels short of a huge size, and a scaled size that no
    // int holds, give the arrow and register nothing. A scale that would make the cursor
    // narrower than 12 pixels (also a negative one) makes it 12 pixels wide instead.
    void cursorsWithBadSizes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("made");
        const int big = std::numeric_limits<int>::max();
        // Each row gets the same 64 bytes, enough for 4 by 4 only, so the sizes here claim far
        // more pixels than there are.
        QTest::newRow("huge size, few pixels") << big << big << 1.0 << false;
        QTest::newRow("wide, few pixels") << big << 1 << 1.0 << false;
        QTest::newRow("scale beyond int") << 4 << 4 << 1e300 << false;
        QTest::newRow("infinite scale") << 4 << 4 << std::numeric_limits<double>::infinity() << false;
        // Comparisons with NaN are false, so a test for being narrower than 12 would not catch it.
        // It has to be refused on its own.
        QTest::newRow("scale not a number") << 4 << 4 << std::numeric_limits<double>::quiet_NaN() << false;
        QTest::newRow("negative scale") << 4 << 4 << -2.0 << true;
        // 4 * 0.1 is 0.4 pixels, and -2 in the row above gives -8; both are under 12 and are
        // raised to it.
        QTest::newRow("scaled to nothing") << 4 << 4 << 0.1 << true;
    }
    void cursorsWithBadSizes()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, scale);
        QFETCH(bool, made);
        const auto window = makeWindowContext();
        WindowContext &context = *window;
        QSet<QString> registered;
        CursorData data{"123", QStringLiteral("7"), QByteArray(4 * 4 * 4, '\xff'), width,
                        height, QPointF(1, 2)};
        const QCursor cursor = buildCursorOfCache(context, registered, &data, scale);
        QCOMPARE(cursor.shape(), made ? Qt::BitmapCursor : Qt::ArrowCursor);
        // A refused cursor must leave no key behind, or a later call would take it for registered.
        QCOMPARE(registered.isEmpty(), !made);
        if (made)
            QCOMPARE(cursor.pixmap().width(), qRound(12 * qApp->devicePixelRatio()));
    }

    // Padded base64 decodes as Qt's strict decoder does; every other text is left to it.
    void paddedBase64_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decoded");
        // All 256 values, so that every byte is seen to survive. 256 leaves 1 over when divided by
        // 3, which needs two padding signs; the first 254 leave 2, which needs one.
        QByteArray everyByte;
        for (int i = 0; i < 256; ++i)
            everyByte.append(char(i));
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("every byte, two of padding")
            << QString::fromLatin1(everyByte.toBase64()) << true;
        QTest::newRow("one of padding")
            << QString::fromLatin1(everyByte.left(254).toBase64()) << true;
        QTest::newRow("no padding needed") << QStringLiteral("QUJD") << true;
        // R is 17, or 010001 in bits. The byte needs only its first two bits, and the last four,
        // 0001, are dropped, so this decodes to the same "A" as QQ==.
        QTest::newRow("spare bits set") << QStringLiteral("QR==") << true;
        QTest::newRow("unpadded") << QStringLiteral("QQ") << false;
        QTest::newRow("padding in the middle") << QStringLiteral("QUJDRA==QQ==") << false;
        QTest::newRow("padding inside a group") << QStringLiteral("QU=D") << false;
        QTest::newRow("three of padding") << QStringLiteral("Q===") << false;
        QTest::newRow("only padding") << QStringLiteral("====") << false;
        QTest::newRow("a line break") << QStringLiteral("QUJD\nQUJD") << false;
        QTest::newRow("url-safe letters") << QStringLiteral("QU-_") << false;
        // U+00C4 without its top bit is 0x44, the letter D. Masking the character instead of
        // refusing it would decode this text as QUJD.
        QTest::newRow("a Latin-1 letter") << QStringLiteral("QUJ\u00C4") << false;
        // The low byte of U+0141 is 0x41, the letter A, so cutting characters down to a byte would
        // make this look valid. The letter in the next row, U+0151, ends in 0x51, a Q, and tries
        // the same in the padded group.
        QTest::newRow("past Latin-1") << QStringLiteral("QUJ\u0141") << false;
        QTest::newRow("a high letter in the last group")
            << QStringLiteral("QUJDQ\u0151==") << false;
    }
    void paddedBase64()
    {
        QFETCH(QString, text);
        QFETCH(bool, decoded);
        const std::optional<QByteArray> bytes = decodePaddedBase64(text);
        // No value means only that this function does not take the text; it does not say that Qt's
        // decoder would refuse it too.
        QCOMPARE(bytes.has_value(), decoded);
        if (decoded) {
            // Going to Latin-1 loses nothing here, since the rows that decode hold only ASCII.
            const auto strict = QByteArray::fromBase64Encoding(
                text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            QCOMPARE(strict.decodingStatus, QByteArray::Base64DecodingStatus::Ok);
            QCOMPARE(*bytes, strict.decoded);
        }
    }

    // Events as the core sends them: the document and the error are those of Qt's parser over
    // the whole text, whether or not a long value was cut out on the way.
    void jsonText_data()
    {
        QTest::addColumn<QString>("text");
        // 3000 bytes become 4000 characters with no padding, a value long enough to be worth
        // cutting out. The short value further down covers the other path.
        const QString b64 = QString::fromLatin1(QByteArray(3000, 'x').toBase64());
        // The parts before and after bring their own commas. All three are put in by one arg()
        // call, so text that was inserted is not searched again for place markers.
        auto event = [&](const QString &before, const QString &value, const QString &after) {
            return QStringLiteral(
                       "{\"name\":\"terminal_response\",\"type\":\"data\",%1\"data\":\"%2\"%3}")
                .arg(before, value, after);
        };
        QTest::newRow("terminal output") << event({}, b64, {});
        QTest::newRow("keys after it") << event({}, b64, QStringLiteral(",\"terminal_id\":1"));
        QTest::newRow("spaces around")
            << QStringLiteral("  { \"type\" : \"data\" ,\n\"data\"\t:\r\"%1\" }  ").arg(b64);
        QTest::newRow("short value") << event({}, QStringLiteral("QUJD"), {});
        QTest::newRow("an escaped quote") << event({}, b64 + QStringLiteral("\\\"") + b64, {});
        QTest::newRow("an escaped slash") << event({}, b64 + QStringLiteral("\\/"), {});
        QTest::newRow("a control character") << event({}, b64 + u'\t' + b64, {});
        QTest::newRow("a letter past ASCII") << event({}, b64 + u'\u00e9', {});
        QTest::newRow("a lone surrogate") << event({}, b64 + QChar(0xD800), {});
        // The key appears twice in both orders, so that keeping the wrong one of the two values
        // shows up in at least one row.
        QTest::newRow("the key twice, the long one first")
            << event({}, b64, QStringLiteral(",\"data\":\"QUJD\""));
        QTest::newRow("the key twice, the long one last")
            << event(QStringLiteral("\"data\":\"QUJD\","), b64, {});
        // The escape spells "data" as well, so this is a repeated key that a plain search for the
        // word would not see.
        QTest::newRow("the key escaped elsewhere")
            << event({}, b64, QStringLiteral(",\"d\\u0061ta\":\"QUJD\""));
        QTest::newRow("nested")
            << QStringLiteral("{\"a\":{\"data\":\"%1\"},\"b\":[\"%1\"]}").arg(b64);
        QTest::newRow("a quote in a key before it")
            << event(QStringLiteral("\"a\\\"b\":\"c\","), b64, {});
        // The value has an escaped quote after an escaped backslash and ends in an escaped
        // backslash. Its closing quote thus follows a backslash and still ends the string, so
        // backslashes must be read in pairs.
        QTest::newRow("escapes in a value before it")
            << event(QStringLiteral("\"a\":\"c\\\\\\\"}\\\\\","), b64, {});
        // Brackets inside a string must not count towards the nesting.
        QTest::newRow("a bracket in a string before it")
            << event(QStringLiteral("\"a\":\"}]\","), b64, {});
        QTest::newRow("an array of text") << QStringLiteral("[\"%1\"]").arg(b64);
        // Drops the closing quote and brace, so the long string never ends.
        QTest::newRow("unterminated") << event({}, b64, {}).chopped(2);
        QTest::newRow("garbage after the object") << event({}, b64, {}) + u'x';
        QTest::newRow("a fault before it") << event(QStringLiteral("\"a\":tru,"), b64, {});
        // The fault lies behind the long value. If 4000 characters are cut out before parsing, the
        // offset reported has to be moved by as much to point into the whole text.
        QTest::newRow("a fault after it") << event({}, b64, QStringLiteral(",\"a\":"));
        QTest::newRow("the value a key")
            << QStringLiteral("{\"type\":\"data\",\"%1\":\"data\"}").arg(b64);
    }
    void jsonText()
    {
        QFETCH(QString, text);
        QJsonParseError expectedError;
        // The reference is Qt's parser on the full text in UTF-8, so the rows need no expected
        // results written out, for valid and faulty texts alike.
        const QJsonDocument expected = QJsonDocument::fromJson(text.toUtf8(), &expectedError);
        QJsonParseError error;
        const QJsonDocument document = parseJsonText(text, &error);
        QCOMPARE(document, expected);
        // Compared for valid texts too, so both fields must be filled in as Qt fills them on
        // success.
        QCOMPARE(error.error, expectedError.error);
        QCOMPARE(error.offset, expectedError.offset);
    }
};

// Supplies main() and the application object, which must exist before the fonts, widgets and
// cursors above are made. The moc output is included after it because classes with Q_OBJECT are
// declared in this source file and not in a header.
QTEST_MAIN(TestUtils)
#include "test_utils.moc"
