// The session toolbar against the stand-in's simulated peers: its row and gating, the menus'
// lists (codecs, privacy mode, control actions), the pin, auto-hide and handle, the custom
// scale and the resolution changes.
#include "../bridge/await_task.h"
#include "app/app.h"
#include "control.h"
#include "drawn_text.h"
#include "generated_bridge.h"
#include "models/plugins/plugin_ui.h"
#include "models/session/model.h"
#include "models/session/session_status_models.h"
#include "models/session/shared_state.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "utils/debug_log.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/menus/menu_entries.h"
#include "windows/remote/remote_page.h"
#include "windows/remote/remote_toolbar.h"
#include "windows/shared/tab_controller.h"
#include "windows/shared/toolbar_lists.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace kv;
using namespace standinfixture;

namespace {

// The clicks of clickCallFails.
enum class ToolbarClick { showHide, monitorMenu, monitorButton, connect };

// The tests connect to three ids. 300000001 has no entry of its own, and what the tests expect of
// it, two displays and the vp8 and av1 codecs, is what "*" describes. 300000002 is Linux with one
// display. 300000003 is 3840x2160 at scale 200, so its size in logical pixels is 3840 / 2 by 2160
// / 2, or 1920x1080, which resolutionScaledPeer relies on.
const QByteArray kScenario = R"({"remotes": {
    "*": {"platform": "Windows", "version": "1.4.0", "fps": 1,
          "displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080,
                        "original_width": 1920, "original_height": 1080},
                       {"x": 1920, "y": 0, "width": 1280, "height": 1024}],
          "resolutions": [{"width": 1920, "height": 1080}, {"width": 1280, "height": 720}],
          "features": {"privacy_mode": true},
          "codecs": {"vp8": true, "av1": true, "h264": false, "h265": false},
          "screenshot": true},
    "300000002": {"platform": "Linux",
                  "displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080}]},
    "300000003": {"displays": [{"x": 0, "y": 0, "width": 3840, "height": 2160, "scale": 200,
                                "original_width": 3840, "original_height": 2160}],
                  "resolutions": [{"width": 1920, "height": 1080},
                                  {"width": 1280, "height": 720}]}
}})";

// Dividers become "--", so a comparison with an expected list also checks where the groups are
// split, not just which entries there are.
QStringList labels(const QList<TTextMenu> &list)
{
    QStringList out;
    for (const TTextMenu &item : list)
        out << (item.divider ? QStringLiteral("--") : item.label);
    return out;
}

// Where a menu's texts are drawn: the top of each line of text and the leftmost text pixel,
// text being what stands out from the card's own colour (not its border or dividers).
struct MenuInk {
    // In pixels of the grabbed image; the difference between two neighbours is the distance from
    // one row of the menu to the next.
    QList<int> lineTops;
    // Starts at the largest int so that the first text pixel found replaces it through std::min.
    // It stays at INT_MAX when no text is found.
    int left = INT_MAX;
};

// Scans the grabbed picture from top to bottom. A line of text begins at a pixel row with ink that
// follows a row without, so ink on rows 20 to 30 and 50 to 60 gives the tops 20 and 50. A
// completely empty pixel row inside a text would split it into two lines.
MenuInk inkOf(QWidget *menu)
{
    const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The card's colour is sampled near the top edge at half the width, a spot that has to stay
    // free of text, since every other pixel is judged against it.
    const double card = relativeLuminance(image.pixelColor(image.width() / 2, 4));
    MenuInk ink;
    bool inLine = false;
    // Clear of the card's rounded corners.
    const int inset = kMenuCornerRadius;
    for (int y = inset; y < image.height() - inset; ++y) {
        bool any = false;
        // The difference in luminance has to exceed 0.3 in either direction, so the scan works on
        // light and dark cards. On a card of luminance 1.0 a pixel counts as text from just under
        // 0.7 down, which leaves faint lines out.
        for (int x = inset; x < image.width() - inset; ++x)
            if (std::abs(relativeLuminance(image.pixelColor(x, y)) - card) > 0.3) {
                any = true;
                ink.left = std::min(ink.left, x);
            }
        if (any && !inLine)
            ink.lineTops << y;
        // Remembers whether this pixel row had ink, so the following rows of the same letters do
        // not add further tops.
        inLine = any;
    }
    return ink;
}

// Whether a menu row draws the accent anywhere (a selected radio's ring and dot).
bool drawsAccent(QWidget *row)
{
    // Converted to plain RGB so that the channel differences below are taken on opaque colours.
    const QImage image = row->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor accent = themeOf(row).primary;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added and have to stay under 30, which tolerates
            // slight blending at edges. A pixel off by 9 in each channel sums to 27 and counts;
            // one off by 10 in each sums to 30 and does not.
            if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                    std::abs(c.blue() - accent.blue()) <
                30)
                return true;
        }
    return false;
}

// The buttons are told apart by their tooltips, in the order rowButtons() gives them, so one list
// comparison covers both which buttons exist and their order.
QStringList tooltips(const RemoteToolbar &toolbar)
{
    QStringList out;
    for (QWidget *w : toolbar.rowButtons())
        out << w->toolTip();
    return out;
}

} // namespace

// The tests share one context and one root window, made in initTestCase(). A test usually opens
// its session with connect(), builds the toolbar, menu or state it needs on top of it, and reads
// the calls recorded since a sequence number. cleanup() then closes the sessions. Options, shared
// peer states, hooks and plugin items belong to the context and outlast a test, so tests that
// change those put them back themselves.
class TestRemoteToolbar : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Shared by the whole run, and handed to each FFI that connect() makes, so it has to be
    // released after the sessions and the widgets.
    std::shared_ptr<WindowContext> m_context;
    // The shown window that pages and menus are parented to. A child widget is visible on screen
    // only while its ancestors are, so this one stays shown from initTestCase() on.
    std::unique_ptr<QWidget> m_root;
    // Owns the sessions connect() hands out. The vector may move its elements as it grows, but the
    // FFI objects stay where they are, so the raw pointers hold until cleanup() clears the list.
    std::vector<std::unique_ptr<FFI>> m_started;

    // Starts a session and waits until the peer's information and the first image are there, since
    // the tests read displays, codecs and permissions straight after. The wait is a qWaitFor
    // because the QTRY macros return without a value and cannot stand in a function with a result.
    // The caller gets a borrowed pointer that is valid until cleanup().
    FFI *connect(const QString &peer, bool camera = false)
    {
        // The shared states are registered under the peer's id before the session starts. Tests
        // later look them up in the same registry by that id, as privacyMode() does with
        // PrivacyModeState.
        initSharedStates(m_context->registry(), peer);
        m_started.push_back(std::make_unique<FFI>(*m_context));
        SessionStartOptions options;
        options.isViewCamera = camera;
        m_started.back()->start(peer, options);
        FFI *ffi = m_started.back().get();
        (void)QTest::qWaitFor([&] {
            // Both conditions are needed: the peer's information can be set while the session
            // still waits for a picture.
            return ffi->ffiModel().peerInfo().isSet.value() &&
                   !ffi->ffiModel().waitForFirstImage.value();
        });
        // Dialogs left from connecting are closed here, so a test that looks for a message box or
        // clicks in the window starts without them.
        ffi->dialogManager().dismissAll();
        return ffi;
    }

private slots:
    // QVERIFY returns from the function when it fails, so the context is not started unless the
    // temporary home and the scenario were accepted.
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path(), kScenario));
        m_context = startContext(DesktopType::remote, QStringLiteral("remote"));
        m_root = std::make_unique<QWidget>();
        // Large enough for the pages the tests place in it, the widest of which is 1000 pixels, so
        // clicks and mouse moves sent to this window reach their targets.
        m_root->resize(1000, 700);
        m_root->show();
        m_context->setRootWidget(m_root.get());
    }

    // The order matters: the window goes first, with whatever children it still has, and then the
    // context those widgets were built on.
    void cleanupTestCase()
    {
        m_root.reset();
        m_context.reset();
    }

    // Qt Test runs this after each test function and each data row. It can also be called within a
    // test, as displayMenuPluginEntries() does to end one session before the next: the list is
    // left empty, so a second run finds nothing to close.
    void cleanup()
    {
        for (std::unique_ptr<FFI> &ffi : m_started) {
            ffi->dialogManager().dismissAll();
            // A session that was never started or has already closed is skipped. For the others
            // the close is awaited before clear() destroys the object, so the closing does not run
            // on a deleted FFI.
            if (ffi->isStarted() && !ffi->closed())
                testing::await(ffi->close());
        }
        m_started.clear();
    }

    // The expected values fit a slider in thirds: the first third runs from 5 to 100 percent, the
    // second from 100 to 550 and the last from 550 to 1000. Positions very close to one third snap
    // to 100 percent.
    void sliderMapping_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<int>("percent");
        // Halfway through the middle third: 100 + 0.5 * 450 = 325.
        QTest::newRow("0.5") << 0.5 << 325;
        // 0.1 is three tenths of the first third: 5 + 0.3 * 95 = 33.5, which rounds up to 34.
        QTest::newRow("0.1 rounds half up") << 0.1 << 34;
        // 326/995 is about 0.3276, some 0.0057 below one third, and still snaps.
        QTest::newRow("326/995 snaps") << 326.0 / 995 << 100;
        QTest::newRow("337/995 snaps") << 337.0 / 995 << 100;
        // 338/995 is about 0.3397, some 0.0064 above one third and just outside the snap. Left as
        // it is, it gives 100 + 0.0191 * 450, about 108.6, so 109.
        QTest::newRow("338/995 does not") << 338.0 / 995 << 109;
        // Positions outside 0 to 1 are held at the ends of the scale, so this one gives the lowest
        // percent and the next the highest.
        QTest::newRow("below 0") << -0.2 << 5;
        QTest::newRow("above 1") << 1.4 << 1000;
    }

    // Slider positions give percents after the snap; percents map back onto the slider.
    void sliderMapping()
    {
        QFETCH(double, position);
        QFETCH(int, percent);
        // The snap comes before the mapping: mapped on its own, 337/995 would give about 102
        // rather than 100.
        QCOMPARE(customscale::mapPosToPercent(customscale::snapNormalizedPos(position)), percent);
        QCOMPARE(customscale::snapNormalizedPos(326.0 / 995), 1.0 / 3);
        // 50 percent lies (50 - 5) / 95 of the way through the first third, about 0.4737, so the
        // position is about 0.15789. Scaling by 10000 and rounding compares it to four decimals.
        QCOMPARE(qRound(customscale::mapPercentToPos(50) * 10000), 1579);
        QCOMPARE(customscale::mapPercentToPos(550), 2.0 / 3);
        // Percents above 1000 are held at the right end of the slider.
        QCOMPARE(customscale::mapPercentToPos(4000), 1.0);
    }

    // Moves within 300 ms store one percent, the last; the view style becomes custom. The
    // buttons stop at the limits but still report; controls that go cancel their apply.
    void customScaleApply()
    {
        FFI *ffi = connect(QStringLiteral("300000001"));
        const qint64 seq = lastCallSeq();
        QList<int> reported;
        // Made with new because the test deletes it halfway, while an apply is pending, to see
        // what happens to that apply.
        auto *state = new CustomScaleState(*ffi, [&](int p) { reported << p; });
        state->moveSlider(0.5);
        state->moveSlider(0.6);
        // The value follows the slider at once, before anything is stored: 0.6 is 0.8 of the way
        // through the middle third, so 100 + 0.8 * 450 = 460.
        QCOMPARE(state->value(), 460);
        // Two moves, one stored percent: the second move took the place of the first one's pending
        // apply. The next check makes sure that the value stored is the later one.
        QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("sessionSetQueltOption"), seq), 1, 10000);
        QCOMPARE(argsOf(QStringLiteral("sessionSetQueltOption"), seq).first().value("v"),
                 QJsonValue(QStringLiteral("460")));
        QTRY_COMPARE(testing::await(m_context->bind().sessionGetViewStyle(ffi->sessionId())),
                     std::optional<QString>(QStringLiteral("custom")));
        QTRY_COMPARE(reported.last(), 460);
        QCOMPARE(reported.count(460), 2); // the move and the apply

        // Makes 1000 the debouncer's current value, so the nudges that follow bring it nothing
        // new. The first goes from 460 to 1460 and is held at 1000; the other two stay there.
        state->debouncer().replace(1000);
        for (int i = 0; i < 3; ++i)
            state->nudge(+1000);
        QCOMPARE(state->value(), 1000);
        QVERIFY(!state->debouncer().pending()); // the same value: no apply
        QCOMPARE(reported.last(), 1000);

        // Controls that go take their pending apply with them.
        state->nudge(-1);
        // A QPointer turns null when its object is destroyed, which is how the last check sees
        // that the debouncer, and its waiting apply of 999, went with the state.
        QPointer<DebouncedInt> pending(&state->debouncer());
        QVERIFY(pending->pending());
        delete state;
        QVERIFY(!pending);
    }

    // An empty object and a null are valid states that mean unpinned, so they are not logged. Text
    // of another shape also decodes to unpinned but leaves a line in the log.
    void pinDecode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pin");
        QTest::addColumn<bool>("logged");
        QTest::newRow("empty object") << "{}" << false << false;
        QTest::newRow("null") << "null" << false << false;
        QTest::newRow("pinned") << R"({"pin":true})" << true << false;
        QTest::newRow("list") << "[]" << false << true;
        QTest::newRow("not json") << "pin" << false << true;
        // The number 1 is not taken for true: the member has to be a JSON bool, or the state
        // counts as undecodable.
        QTest::newRow("pin not a bool") << R"({"pin":1})" << false << true;
    }

    void pinDecode()
    {
        QFETCH(QString, text);
        QFETCH(bool, pin);
        QFETCH(bool, logged);
        // The capture is set up before the decoding, so that a line written during the call is
        // held in it.
        DebugLogCapture log;
        QCOMPARE(ToolbarState::decodePin(text), pin);
        QCOMPARE(log.contains(QStringLiteral("Failed to decode toolbar state ")), logged);
    }

    // The pin is stored at once as JSON and read back by the next toolbar state.
    void pinStored()
    {
        ToolbarState state(*m_context);
        // The stored pin may be either value when this test begins, so the checks are made
        // relative to it and not to a fixed one.
        const bool before = state.pin();
        testing::await(state.switchPin());
        QCOMPARE(state.pin(), !before);
        const QString key = QStringLiteral("remoteMenubarState");
        QCOMPARE(m_context->bind().getLocalQueltOption(key),
                 before ? QStringLiteral("{\"pin\":false}") : QStringLiteral("{\"pin\":true}"));
        // A new ToolbarState has nothing but the stored option to go by, so this proves the pin
        // was written and can be read back.
        QCOMPARE(ToolbarState(*m_context).pin(), !before);
        // Switched a second time so that the stored pin is as it was before, since the context is
        // shared with the tests that follow.
        testing::await(state.switchPin());
        QCOMPARE(ToolbarState(*m_context).pin(), before);
    }

    // The JSON names the optional codecs the session supports. VP9 is not named in it, yet it
    // appears in each list that has entries.
    void codecList_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("logged");
        // Without an optional codec only VP9 would remain, which is no choice, so the list is
        // empty rather than holding a single codec.
        QTest::newRow("none optional") << R"({"vp8":false,"av1":false})" << "auto" << ""
                                       << QStringList{} << false;
        QTest::newRow("vp8 av1") << R"({"vp8":true,"av1":true})" << "vp9" << ""
                                 << QStringList{"Auto", "VP8", "VP9", "AV1"} << false;
        // The format in use is added to the "Auto" label when the preference is auto. In the next
        // row the preference is h265, and "Auto" stays plain though a format is given.
        QTest::newRow("auto with format") << R"({"h264":true})" << "auto" << "H264"
                                          << QStringList{"Auto (H264)", "VP9", "H264"} << false;
        QTest::newRow("format without auto") << R"({"h265":true})" << "h265" << "H265"
                                             << QStringList{"Auto", "VP9", "H265"} << false;
        QTest::newRow("not json") << "{" << "auto" << "" << QStringList{} << true;
        // One member of the wrong type drops the whole list and is logged, just as text that is no
        // JSON at all.
        QTest::newRow("member not bool") << R"({"vp8":"yes"})" << "auto" << ""
                                         << QStringList{} << true;
    }

    void codecList()
    {
        QFETCH(QString, json);
        QFETCH(QString, preference);
        QFETCH(QString, format);
        QFETCH(QStringList, expected);
        QFETCH(bool, logged);
        DebugLogCapture log;
        // An empty format column stands for no known format and is passed as nullopt.
        const QList<TRadioMenu> list =
            codecRadios(*m_context, json, preference,
                        format.isEmpty() ? std::nullopt : std::optional<QString>(format));
        QStringList shown;
        for (const TRadioMenu &radio : list)
            shown << radio.label;
        QCOMPARE(shown, expected);
        QCOMPARE(log.contains(QStringLiteral("Show Codec Preference err=")), logged);
        // The one selected radio is the one whose value equals the preference, so each radio is
        // checked, the unselected ones too.
        for (const TRadioMenu &radio : list)
            QCOMPARE(radio.selected(), radio.value == preference);
    }

    // The session's own list: choosing a codec stores the preference, then asks the core to
    // change codec.
    void codecChoice()
    {
        FFI *ffi = connect(QStringLiteral("300000001"));
        const QList<TRadioMenu> list = testing::await(toolbarCodec(*ffi));
        // The scenario gives this peer vp8 and av1 but neither h264 nor h265, which leaves Auto,
        // VP8, VP9 and AV1. Index 3 below is therefore the AV1 radio.
        QCOMPARE(list.size(), 4);
        const qint64 seq = lastCallSeq();
        list[3].onChanged(list[3].value);
        // The codec change is the later of the two calls, so waiting for it means that both are
        // recorded when their order is read.
        QTRY_COMPARE(callsOf(QStringLiteral("sessionChangePreferCodec"), seq), 1);
        const QStringList ops = opsSince(seq);
        QVERIFY(ops.indexOf(QStringLiteral("sessionPeerOption")) <
                ops.indexOf(QStringLiteral("sessionChangePreferCodec")));
        QCOMPARE(argsOf(QStringLiteral("sessionPeerOption"), seq).first().value("name"),
                 QJsonValue(QStringLiteral("codec-preference")));
    }

    // A peer that sends no list of implementations differs from one that sends an empty list: the
    // first gets the plain toggle through sessionToggleOption, the second gets no entry at all.
    void privacyMode_data()
    {
        QTest::addColumn<QString>("impls"); // JSON, or empty for none
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("call");
        QTest::newRow("no list") << "" << QStringList{"Privacy mode"} << "sessionToggleOption";
        // The call column is not used here: the test returns as soon as it has seen the empty
        // list.
        QTest::newRow("empty list") << "[]" << QStringList{} << "";
        // A single implementation keeps the general label, but the toggle names the implementation
        // to the core. With two or more, the entries carry the implementations' own labels.
        QTest::newRow("one") << R"([["privacy_mode_impl_mag","Mag"]])"
                             << QStringList{"Privacy mode"} << "sessionTogglePrivacyMode";
        QTest::newRow("two") << R"([["privacy_mode_impl_mag","Mag"],["privacy_mode_impl_x","X"]])"
                             << QStringList{"Mag", "X"} << "sessionTogglePrivacyMode";
    }

    // The list by the peer's implementations; a toggle while the second display is shown
    // is refused with a message box; view-only disables the single entry only.
    void privacyMode()
    {
        QFETCH(QString, impls);
        QFETCH(QStringList, expected);
        QFETCH(QString, call);
        FFI *ffi = connect(QStringLiteral("300000001"));
        PeerInfo &pi = ffi->ffiModel().peerInfo();
        // Whatever list the session brought is removed first, so "no list" really means an absent
        // key, while "[]" puts an empty list there.
        pi.platformAdditions.remove(QStringLiteral("supported_privacy_mode_impl"));
        if (!impls.isEmpty())
            pi.platformAdditions.insert(QStringLiteral("supported_privacy_mode_impl"),
                                        QJsonDocument::fromJson(impls.toUtf8()).toVariant());
        QProperty<QString> &state =
            PrivacyModeState::find(m_context->registry(), QStringLiteral("300000001"));
        QList<TToggleMenu> list = toolbarPrivacyMode(state, *ffi);
        QStringList shown;
        for (const TToggleMenu &item : list)
            shown << item.label;
        QCOMPARE(shown, expected);
        if (list.isEmpty())
            return;

        // The time of the last toggle is read first, so the later check can show that a toggle
        // that went through moved it on.
        const QDateTime before = togglePrivacyModeTime(*m_context);
        // Displays are counted from 0, so this is the second one, and the message asks for Display
        // 1.
        pi.currentDisplay = 1;
        qint64 seq = lastCallSeq();
        list.first().onChanged(true);
        // The refusal is checked for the single entry only. The sequence number is taken again
        // further down, so a call made by the first toggle of a longer list is not counted there.
        if (expected.size() == 1) {
            QTRY_VERIFY(ffi->dialogManager().existing(
                msgBoxTagFor(ffi, QStringLiteral("Please switch to Display 1 first"))));
            QCOMPARE(callsOf(call, seq), 0);
            ffi->dialogManager().dismissAll();
        }
        pi.currentDisplay = 0;
        seq = lastCallSeq();
        list.first().onChanged(true);
        QTRY_COMPARE(callsOf(call, seq), 1);
        QVERIFY(togglePrivacyModeTime(*m_context) > before);
        const QJsonObject args = argsOf(call, seq).first();
        // The two calls name the mode differently: the plain toggle sends an option name, the
        // other one the key of the chosen implementation, which is the first in both lists.
        if (call == u"sessionToggleOption")
            QCOMPARE(args.value("value"), QJsonValue(QStringLiteral("privacy-mode")));
        else
            QCOMPARE(args.value("implKey"), QJsonValue(QStringLiteral("privacy_mode_impl_mag")));

        ffi->ffiModel().viewOnly = true;
        list = toolbarPrivacyMode(state, *ffi);
        // An entry without a handler is a disabled one. With one label expected the handler has to
        // be empty in view-only mode; with two it has to remain.
        QCOMPARE(bool(list.first().onChanged), expected.size() > 1);
        ffi->ffiModel().viewOnly = false;
    }

    // Builds the tag that the message box is registered under, from the session, the box's type,
    // its title and its text. Finding a box by this tag therefore also checks its wording.
    static QString msgBoxTagFor(FFI *ffi, const QString &text)
    {
        return msgBoxTag(ffi->sessionId(), QStringLiteral("custom-nook-nocancel-hasclose"),
                         QStringLiteral("info"), text, QString());
    }

    // Zoom cursor is offered unless the view style is "original"; its state follows a flip
    // and is read back, not reset, the next time the menu is built.
    void cursorToggles()
    {
        const QString peer = QStringLiteral("300000002");
        FFI *ffi = connect(peer);
        KalvenorImpl &bind = m_context->bind();
        const QString original = QStringLiteral("original");
        testing::await(bind.sessionSetViewStyle(ffi->sessionId(), original));
        auto labelsOf = [](const QList<TToggleMenu> &list) {
            QStringList out;
            for (const TToggleMenu &item : list)
                out << item.label;
            return out;
        };
        QCOMPARE(labelsOf(testing::await(toolbarCursor(peer, *ffi))),
                 QStringList{"Show remote cursor"});
        const QString adaptive = QStringLiteral("adaptive");
        testing::await(bind.sessionSetViewStyle(ffi->sessionId(), adaptive));
        // The list is computed when it is asked for, so it is built again after the view style
        // changed; the earlier one would still lack the zoom entry.
        QList<TToggleMenu> list = testing::await(toolbarCursor(peer, *ffi));
        QCOMPARE(labelsOf(list), (QStringList{"Show remote cursor", "Zoom cursor"}));
        QCOMPARE(list[1].value, std::optional<bool>(false));
        list[1].onChanged(true);
        // The option as the session's other parts see it: a property in the registry, found by
        // peer and option name. The flip reaches it on the event loop, hence the wait.
        QProperty<bool> &zoom = PeerBoolOption::find(m_context->registry(), peer,
                                                     QStringLiteral("zoom-cursor"));
        QTRY_VERIFY(zoom.value());
        QCOMPARE(testing::await(toolbarCursor(peer, *ffi))[1].value, std::optional<bool>(true));
    }

    void controlMenu_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("viewOnly");
        QTest::addColumn<QStringList>("expected");
        // The entries that the three rows with a keyboard and without a camera have in common, up
        // to the first divider. The rows add what comes before and after.
        const QStringList common{"OS Password", "Send clipboard keystrokes", "Transfer file",
                                 "View camera", "Terminal (beta)", "TCP tunneling", "--"};
        QTest::newRow("windows")
            << false << "Windows" << "1.4.0" << "{}" << false
            << QStringList{"Request Elevation"} + common +
                   QStringList{"Restart remote device", "Insert Lock", "Block user input",
                                    "Switch Sides", "Refresh", "Take screenshot"};
        // Against the Windows row, view-only loses "Insert Lock", while "Switch Sides", "Refresh"
        // and the screenshot stay. "Request Elevation" and "Block user input" are absent as well.
        QTest::newRow("linux view-only")
            << false << "Linux" << "1.4.0" << "{}" << true
            << common + QStringList{"Restart remote device", "Switch Sides", "Refresh",
                                    "Take screenshot"};
        // Without the keyboard permission the entries that act on the remote input go, from "OS
        // Password" to "Switch Sides", while the ways to open another connection stay.
        QTest::newRow("no keyboard")
            << false << "Windows" << "1.4.0" << R"({"keyboard":false})" << false
            << QStringList{"Transfer file", "View camera", "Terminal (beta)", "TCP tunneling",
                           "--", "Restart remote device", "Refresh", "Take screenshot"};
        // The denied restart permission removes "Restart remote device", and with version 1.1.9
        // "Switch Sides" is not offered.
        QTest::newRow("mac, old, no restart")
            << false << "Mac OS" << "1.1.9" << R"({"restart":false})" << false
            << common + QStringList{"Insert Lock", "Refresh", "Take screenshot"};
        QTest::newRow("camera") << true << "Windows" << "1.4.0" << "{}" << false
                                << QStringList{"Refresh", "Take screenshot"};
        // With an empty version "Refresh" is gone too, so the camera menu comes down to the
        // screenshot.
        QTest::newRow("camera, no version")
            << true << "Windows" << "" << "{}" << false << QStringList{"Take screenshot"};
    }

    // The control actions by connection type, platform, version, permissions and view-only.
    void controlMenu()
    {
        QFETCH(bool, camera);
        QFETCH(QString, platform);
        QFETCH(QString, version);
        QFETCH(QString, permissions);
        QFETCH(bool, viewOnly);
        QFETCH(QStringList, expected);
        FFI *ffi = connect(QStringLiteral("300000001"), camera);
        PeerInfo &pi = ffi->ffiModel().peerInfo();
        pi.platform = platform;
        pi.version = version;
        Permissions granted;
        // Only the permissions a row names are put in the map. The rows with "{}" still expect the
        // full menu, so a permission that is not in the map counts as granted.
        const QJsonObject map = QJsonDocument::fromJson(permissions.toUtf8()).object();
        for (auto it = map.begin(); it != map.end(); ++it)
            granted.insert(it.key(), it.value().toBool());
        ffi->ffiModel().setPermissions(granted);
        ffi->ffiModel().viewOnly = viewOnly;
        // The peer information was edited after the session had received it, so the elevation
        // model is given the edited one by hand; otherwise it would go by the scenario's platform.
        ffi->elevationModel().onPeerInfo(pi);
        QCOMPARE(labels(toolbarControls(m_root.get(), QStringLiteral("300000001"), *ffi)),
                 expected);
    }

    // Input blocking flips its label and the toggle it sends; a screenshot disables its
    // entry until the picture arrives.
    void controlActions()
    {
        const QString peer = QStringLiteral("300000001");
        FFI *ffi = connect(peer);
        // Builds the menu anew at each call, so labels and handlers are those of the present
        // state. An entry found earlier would keep its old label.
        auto find = [&](const QString &label) -> std::optional<TTextMenu> {
            for (const TTextMenu &item : toolbarControls(m_root.get(), peer, *ffi))
                if (item.label == label)
                    return item;
            return std::nullopt;
        };
        qint64 seq = lastCallSeq();
        find(QStringLiteral("Block user input"))->onPressed();
        // The label has already turned when the press returns, without waiting for the core, so
        // the second press can be made at once.
        QVERIFY(find(QStringLiteral("Unblock user input")));
        find(QStringLiteral("Unblock user input"))->onPressed();
        QTRY_COMPARE(callsOf(QStringLiteral("sessionToggleOption"), seq), 2);
        const QList<QJsonObject> toggles = argsOf(QStringLiteral("sessionToggleOption"), seq);
        QCOMPARE(toggles[0].value("value"), QJsonValue(QStringLiteral("block-input")));
        QCOMPARE(toggles[1].value("value"), QJsonValue(QStringLiteral("unblock-input")));

        seq = lastCallSeq();
        find(QStringLiteral("Take screenshot"))->onPressed();
        const std::optional<TTextMenu> taking = find(QStringLiteral("Taking screenshot ..."));
        // An entry without onPressed is disabled, which prevents a second request while the first
        // is still on its way.
        QVERIFY(taking && !taking->onPressed);
        QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("Take screenshot")), 10000);
        QCOMPARE(callsOf(QStringLiteral("sessionTakeScreenshot"), seq), 1);
    }

    // The first row is the full set of a two-display control session, and the other rows each show
    // what drops out of it.
    void row_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QString>("privacy");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two displays")
            << "300000001" << false << "{}" << ""
            << QStringList{"Pin Toolbar",      "Select Monitor",    "Control Actions",
                           "Display Settings", "Keyboard Settings", "Chat",
                           "Start session recording", "Close"};
        // With a single display there is nothing to choose, so "Select Monitor" is missing.
        QTest::newRow("one display")
            << "300000002" << false << "{}" << ""
            << QStringList{"Pin Toolbar", "Control Actions", "Display Settings",
                           "Keyboard Settings", "Chat", "Start session recording", "Close"};
        // A camera session sends no input, and its row lacks "Keyboard Settings"; the monitor
        // choice stays, as this peer has two displays.
        QTest::newRow("camera") << "300000001" << true << "{}" << ""
                                << QStringList{"Pin Toolbar", "Select Monitor", "Control Actions",
                                               "Display Settings", "Chat",
                                               "Start session recording", "Close"};
        // Each setting takes a button away: no keyboard permission the keyboard settings, no
        // recording permission the recording button, and an active privacy mode the monitor
        // choice.
        QTest::newRow("no keyboard, no recording, privacy on")
            << "300000001" << false << R"({"keyboard":false,"recording":false})"
            << "privacy_mode_impl_mag"
            << QStringList{"Pin Toolbar", "Control Actions", "Display Settings", "Chat", "Close"};
    }

    // The row's buttons by the session, laid out left to right in a bar centred at the top
    // of the page, with the handle under it.
    void row()
    {
        QFETCH(QString, peer);
        QFETCH(bool, camera);
        QFETCH(QString, permissions);
        QFETCH(QString, privacy);
        QFETCH(QStringList, expected);
        FFI *ffi = connect(peer, camera);
        Permissions granted;
        const QJsonObject map = QJsonDocument::fromJson(permissions.toUtf8()).object();
        for (auto it = map.begin(); it != map.end(); ++it)
            granted.insert(it.key(), it.value().toBool());
        ffi->ffiModel().setPermissions(granted);
        // This state is kept in the context's registry under the peer's id and not in the session,
        // which is why the end of the test sets it back to empty.
        PrivacyModeState::find(m_context->registry(), peer) = privacy;
        ToolbarState state(*m_context);
        state.pinProperty() = false;
        state.show = true;
        QWidget page(m_root.get());
        page.resize(1000, 600);
        page.show();
        RemoteToolbar toolbar(peer, *ffi, state, {}, {}, &page);
        // Announces a change of the session's model by hand so that the toolbar builds its row
        // from the state set above. The row may follow on the event loop, so the comparison is
        // retried.
        emit ffi->ffiModel().changed();
        QTRY_COMPARE(tooltips(toolbar), expected);
        const QList<QWidget *> buttons = toolbar.rowButtons();
        // QRect::right() is the last pixel inside, so for buttons that touch, the left edge is the
        // neighbour's right() + 1.
        for (int i = 1; i < buttons.size(); ++i)
            QVERIFY2(buttons[i]->geometry().left() >= buttons[i - 1]->geometry().right(),
                     qPrintable(QStringLiteral("%1: %2 after %3").arg(i).arg(buttons[i]->x()).arg(
                         buttons[i - 1]->geometry().right())));
        const QRect bar = toolbar.bar()->geometry();
        // One pixel is allowed for rounding: a bar 300 wide at x = 350 in this page has its
        // QRect::center() at 499, while half the page's width is 500.
        QVERIFY(qAbs(bar.center().x() - page.width() / 2) <= 1);
        QCOMPARE(bar.top(), 0);
        QVERIFY(buttons.last()->mapTo(toolbar.bar(), QPoint(buttons.last()->width(), 0)).x() <=
                bar.width());
        // bottom() is the bar's last pixel row, so the handle begins on the very next one, without
        // a gap or an overlap.
        QCOMPARE(toolbar.handle()->geometry().top(), bar.bottom() + 1);
        PrivacyModeState::find(m_context->registry(), peer) = QString();
    }

    // An unpinned bar collapses 5 s (here: 100 ms) after the pointer entered the image,
    // without touching the stored state; showing it again stores "shown". A pinned bar stays.
    void autoHide()
    {
        const QString peer = QStringLiteral("300000002");
        FFI *ffi = connect(peer);
        const QString key = QStringLiteral("collapse_toolbar");
        ToolbarState state(*m_context);
        testing::await(state.initShow(ffi->sessionId()));
        QVERIFY(state.show.value());
        state.pinProperty() = false;
        QWidget page(m_root.get());
        page.resize(800, 500);
        // The toolbar does not watch the image itself: it hands a handler for the pointer's coming
        // and going to the page through a callback. The test keeps that handler and calls it in
        // the page's place.
        RemoteToolbar::HoverHandler hover;
        // The two start with different values, so the comparison at the end cannot hold unless the
        // toolbar registered and withdrew its handler under the same key.
        int clearedKey = -1, setKey = -2;
        auto *toolbar = new RemoteToolbar(
            peer, *ffi, state,
            [&](int k, RemoteToolbar::HoverHandler h) {
                setKey = k;
                hover = std::move(h);
            },
            [&](int k) { clearedKey = k; }, &page, 100);
        QVERIFY(hover);
        hover(true);
        QTRY_VERIFY(!state.show.value());
        // Collapsing by itself changes what is shown but not the stored option, which still says
        // that the bar is not collapsed.
        QVERIFY(!m_context->bind().sessionGetToggleOptionSync(ffi->sessionId(), key));
        // Showing it again stores "shown", which it already was: nothing to flip.
        const qint64 seq = lastCallSeq();
        state.switchShow(ffi->sessionId());
        QVERIFY(state.show.value());
        QCOMPARE(callsOf(QStringLiteral("sessionToggleOption"), seq), 0);
        QVERIFY(!m_context->bind().sessionGetToggleOptionSync(ffi->sessionId(), key));
        // Hiding it by hand is a choice of the user, so this time the option is flipped in the
        // core; showing it again flips it back.
        state.switchShow(ffi->sessionId());
        QTRY_VERIFY(m_context->bind().sessionGetToggleOptionSync(ffi->sessionId(), key));
        state.switchShow(ffi->sessionId());
        QTRY_VERIFY(!m_context->bind().sessionGetToggleOptionSync(ffi->sessionId(), key));

        // A leave before the wait ends keeps the bar.
        hover(true);
        hover(false);
        // The wait is a child object of the toolbar. The test waits until it has run out before it
        // looks at the bar; a check made earlier would pass whether or not the bar was about to
        // collapse.
        auto *timer = toolbar->findChild<DebouncedInt *>();
        QTRY_VERIFY(!timer->pending());
        QVERIFY(state.show.value());

        state.pinProperty() = true;
        hover(true);
        // The wait also runs for a pinned bar, and the pin decides when it ends: the bar is still
        // shown afterwards.
        QTRY_VERIFY(!timer->pending());
        QVERIFY(state.show.value());
        delete toolbar;
        QCOMPARE(clearedKey, setKey);
    }

    // A click on the toolbar whose core read fails: the program goes on, one line says why
    // and what the click would change stays as it was.
    void clickCallFails_data()
    {
        // The click and the failing operation are carried as ints and cast back to their enums in
        // the test. The last column is how the one log line has to begin.
        QTest::addColumn<int>("click");
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("leadIn");
        QTest::newRow("show/hide on the handle")
            << int(ToolbarClick::showHide) << int(kv::ops::Op::sessionGetToggleOptionSync)
            << "Failed to switch the toolbar: ";
        QTest::newRow("monitor menu") << int(ToolbarClick::monitorMenu)
                                      << int(kv::ops::Op::sessionGetDisplaysAsIndividualWindows)
                                      << "Failed to read whether displays show as windows: ";
        QTest::newRow("monitor button") << int(ToolbarClick::monitorButton)
                                        << int(kv::ops::Op::sessionGetDisplaysAsIndividualWindows)
                                        << "Failed to choose a monitor: ";
        QTest::newRow("control: transfer file")
            << int(ToolbarClick::connect) << int(kv::ops::Op::sessionGetConnToken)
            << "Failed to connect: ";
    }

    void clickCallFails()
    {
        QFETCH(int, click);
        QFETCH(int, op);
        QFETCH(QString, leadIn);
        const QString peer = QStringLiteral("300000001");
        FFI *ffi = connect(peer);
        QVERIFY(ffi->ffiModel().peerInfo().isSupportMultiUiSession);
        ToolbarState state(*m_context);
        testing::await(state.initShow(ffi->sessionId()));
        QWidget page(m_root.get());
        page.resize(800, 500);
        page.show();
        RemoteToolbar toolbar(peer, *ffi, state, {}, {}, &page);
        const auto cleared = qScopeGuard([] { standin::clearFailures(); });
        const bool shown = state.show.value();
        // The shown state and the current display are noted before the click, as what has to be
        // the same afterwards.
        const int display = currentMonitor(*ffi, peer);
        std::unique_ptr<PopupMenu> menu;
        QWidget *secondMonitor = nullptr;
        // The menu with the monitor buttons is built before the failure is injected. Building it
        // reads the same setting the click reads, and the one expected log line has to come from
        // the click.
        if (click == int(ToolbarClick::monitorButton)) {
            menu = std::make_unique<PopupMenu>(toolbar.monitorMenuEntries(), m_root.get());
            menu->show();
            for (auto *button : menu->findChildren<ToolbarIconButton *>("monitorButton"))
                if (button->toolTip().startsWith(u"#2 "))
                    secondMonitor = button;
            QVERIFY(secondMonitor);
            // The session must not already show the second display, or a click that did switch to
            // it would go unnoticed.
            QVERIFY(display != 1);
        }
        std::optional<TTextMenu> transfer;
        for (const TTextMenu &item : toolbarControls(m_root.get(), peer, *ffi))
            if (item.label == u"Transfer file")
                transfer = item;
        QVERIFY(transfer);
        const QString individually = QStringLiteral("Show displays as individual windows");
        auto menuTexts = [](const PopupMenuEntries &entries) {
            PopupMenu built(entries);
            QStringList names;
            for (QWidget *row : built.findChildren<QWidget *>(QStringLiteral("toolbarMenuEntry")))
                names << row->accessibleName();
            return names;
        };
        // Shows that the entry is there while the core answers, so its absence later is due to the
        // failed read.
        QVERIFY(menuTexts(toolbar.monitorMenuEntries()).contains(individually));

        // Work still under way from the session's start is finished first, so that its calls and
        // log lines are not counted with those of the click.
        settleCore();
        const qint64 seq = lastCallSeq();
        DebugLogCapture log;
        standin::injectFailure(kv::ops::Op(op), QStringLiteral("error"));
        switch (ToolbarClick(click)) {
        case ToolbarClick::showHide:
            QTest::mouseClick(toolbar.handle()->findChild<QWidget *>("toolbarShowHide"),
                              Qt::LeftButton);
            break;
        case ToolbarClick::monitorMenu:
            // The menu opens without the setting it cannot read.
            QVERIFY(!menuTexts(toolbar.monitorMenuEntries()).contains(individually));
            break;
        case ToolbarClick::monitorButton:
            QTest::mouseClick(secondMonitor, Qt::LeftButton);
            break;
        case ToolbarClick::connect:
            transfer->onPressed();
            break;
        }
        // The effects of a click may come on the loop, so the core is given time again before the
        // absence of calls is checked.
        settleCore();
        // Exactly one line: the failure is reported, and not a second time further up.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(leadIn), qPrintable(log.lines().first()));
        QCOMPARE(state.show.value(), shown);
        QCOMPARE(currentMonitor(*ffi, peer), display);
        QCOMPARE(callsOf(QStringLiteral("sessionToggleOption"), seq), 0);
        QCOMPARE(callsOf(QStringLiteral("sessionSwitchDisplay"), seq), 0);
        QCOMPARE(callsOf(QStringLiteral("mainHandleRelayId"), seq), 0);
    }

    // Custom-scale controls that just appeared fade in over 220 ms to how they are drawn
    // without the fade.
    void customScaleFadesIn()
    {
        FFI *ffi = connect(QStringLiteral("300000001"));
        QWidget window(m_root.get());
        // The window paints its own background, so controls that are partly transparent during the
        // fade are blended with a real colour in the grab.
        window.setAutoFillBackground(true);
        window.resize(300, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
        // The pattern to compare with: the same controls at the same size, shown without a fade in
        // the strip above.
        auto *still = new CustomScaleControls(*ffi, {}, &window);
        still->setGeometry(0, 0, 300, 30);
        still->show();
        auto *fading = new CustomScaleControls(*ffi, {}, &window);
        fading->setGeometry(0, 30, 300, 30);
        fading->show();
        fading->fadeIn();
        QElapsedTimer since;
        since.start();
        auto drawn = [&window](int top) { return window.grab(QRect(0, top, 300, 30)).toImage(); };
        QTRY_VERIFY(!drawn(0).isNull());
        // Has to be checked right after fadeIn(), while the fade has barely begun; once it is over
        // the two strips are alike.
        QVERIFY(drawn(30) != drawn(0));
        QTRY_COMPARE(drawn(30), drawn(0));
        // Asks for 170 ms and not the full 220, as the clock starts after the fade did and the
        // last steps may already look like the final picture.
        QVERIFY2(since.elapsed() >= 170, qPrintable(QString::number(since.elapsed())));
    }

    // A button's fill turns to its hover colour over 200 ms when the pointer comes, and back
    // when it goes.
    void buttonHoverFades()
    {
        QWidget window(m_root.get());
        window.resize(200, 100);
        window.show();
        const QColor rest(0xFF2C8CFF), hover(0xFF0071FF);
        auto *button = new ToolbarIconButton(QStringLiteral(":/assets/toolbar/pinned.svg"),
                                             QStringLiteral("Pin"), rest, hover, [] {}, &window);
        button->move(40, 20);
        button->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
        // The pointer is moved on the native window rather than on the button, so that Qt itself
        // works out the entering and leaving. The button's centre is therefore given in the root
        // window's coordinates.
        QWindow *handle = m_root->windowHandle();
        // Beside the icon, inside the box.
        const QPoint inBox(4, button->height() / 2);
        auto fill = [&] { return button->grab().toImage().pixelColor(inBox); };
        QCOMPARE(fill(), rest);
        QTest::mouseMove(handle, button->mapTo(m_root.get(), button->rect().center()));
        QElapsedTimer fading;
        fading.start();
        QTRY_VERIFY(button->hovered());
        // The button knows at once that it is hovered, but its fill is still on the way, which
        // tells a fade from a sudden change.
        QVERIFY(fill() != hover);
        QTRY_COMPARE(fill(), hover);
        // Less than the 200 ms of the fade, since the last step before the end may round to the
        // final colour.
        QVERIFY2(fading.elapsed() >= 150, qPrintable(QString::number(fading.elapsed())));
        // The button starts at (40, 20), so this point lies outside it and the pointer leaves.
        QTest::mouseMove(handle, QPoint(2, 2));
        QTRY_VERIFY(!button->hovered());
        QVERIFY(fill() != rest);
        QTRY_COMPARE(fill(), rest);
    }

    // The bar and its handle cast a shadow on what lies below them, in light and dark.
    void barCastsShadow_data()
    {
        // On white a shadow has the most room to show. The mid grey makes sure that it darkens a
        // darker ground too, rather than being a fixed light tint.
        QTest::addColumn<QColor>("under");
        QTest::newRow("light") << QColor(Qt::white);
        QTest::newRow("grey") << QColor(0x80, 0x80, 0x80);
    }
    void barCastsShadow()
    {
        QFETCH(QColor, under);
        const QString peer = QStringLiteral("300000002");
        FFI *ffi = connect(peer);
        ToolbarState state(*m_context);
        testing::await(state.initShow(ffi->sessionId()));
        // Pinned, so that the bar cannot collapse between being shown and being grabbed.
        state.pinProperty() = true;
        QWidget page(m_root.get());
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, under);
        page.setPalette(palette);
        page.resize(800, 500);
        page.show();
        auto *toolbar = new RemoteToolbar(peer, *ffi, state, {}, {}, &page);
        QTRY_VERIFY(toolbar->bar()->isVisible());
        QTRY_VERIFY(toolbar->handle()->isVisible());
        const QImage shot = page.grab().toImage();
        auto lightness = [&shot](QPoint at) { return shot.pixelColor(at).lightness(); };
        for (QWidget *raised : {toolbar->bar(), static_cast<QWidget *>(toolbar->handle())}) {
            // In the page's coordinates, the same as those of the grabbed picture. bottom() is the
            // last pixel row inside, so bottom() + 2 is the second row outside the widget, where
            // the shadow falls.
            const QRect placed(raised->mapTo(&page, QPoint(0, 0)), raised->size());
            // Just below its edge (left of the handle, under the bar) the page is darker than
            // far from it.
            const QPoint below(placed.left() + 3, placed.bottom() + 2);
            // Lightness runs from 0 to 255 and has to drop by more than 4: below 251 on white, and
            // below 124 on the grey, whose lightness is 128.
            QVERIFY2(lightness(below) < under.lightness() - 4,
                     qPrintable(QStringLiteral("%1 at %2,%3")
                                    .arg(lightness(below))
                                    .arg(below.x())
                                    .arg(below.y())));
            // A point far below bar and handle has exactly the page's own lightness, so the
            // darkness near the edge is not the page's.
            QCOMPARE(lightness(QPoint(placed.left() + 3, 400)), under.lightness());
        }
        delete toolbar;
    }

    // The handle's bounds are stored when unset; a drag past the left bound stops there and
    // the clamped fraction is stored for the peer.
    void dragHandle()
    {
        const QString peer = QStringLiteral("300000002");
        FFI *ffi = connect(peer);
        KalvenorImpl &bind = m_context->bind();
        // Both bounds are emptied first, so that the toolbar made below has to fill in its
        // defaults.
        testing::await(bind.mainSetLocalOption(QStringLiteral("remote-menubar-drag-left"), ""));
        testing::await(bind.mainSetLocalOption(QStringLiteral("remote-menubar-drag-right"), ""));
        ToolbarState state(*m_context);
        state.show = true;
        QWidget page(m_root.get());
        page.resize(800, 500);
        page.show();
        RemoteToolbar toolbar(peer, *ffi, state, {}, {}, &page);
        QTRY_COMPARE(bind.mainGetLocalOption(QStringLiteral("remote-menubar-drag-left")),
                     QStringLiteral("0.0"));
        QTRY_COMPARE(bind.mainGetLocalOption(QStringLiteral("remote-menubar-drag-right")),
                     QStringLiteral("1.0"));
        QTRY_COMPARE(toolbar.dragPosition(), 0.5);
        // A fraction of 0.5 places the middle of the free space: the page is 800 wide, so the
        // handle starts at half of what its own width leaves. One pixel is allowed for rounding.
        const int middle = (page.width() - toolbar.handle()->width()) / 2;
        QVERIFY(qAbs(toolbar.handle()->x() - middle) <= 1);

        // The bound is changed before a second toolbar is made, because the first one began with
        // the full range from 0.0 to 1.0.
        testing::await(bind.mainSetLocalOption(QStringLiteral("remote-menubar-drag-left"), "0.25"));
        RemoteToolbar second(peer, *ffi, state, {}, {}, &page);
        DraggableShowHide *handle = second.handle();
        emit handle->dragStarted(QPoint(400, 10));
        QVERIFY(second.dragging());
        // Ends 2400 pixels to the left of where the drag began, far beyond the page, so the
        // fraction would be negative without the bound.
        emit handle->dragEnded(QPoint(-2000, 10));
        QVERIFY(!second.dragging());
        QCOMPARE(second.dragPosition(), 0.25);
        const QString dragKey = QStringLiteral("remote-menubar-drag-x");
        QTRY_COMPARE(testing::await(bind.sessionGetOption(ffi->sessionId(), dragKey)),
                     std::optional<QString>(QStringLiteral("0.25")));
        // The bound is a local option and not the session's, so it is put back to let the toolbars
        // of later tests move over the full width.
        testing::await(bind.mainSetLocalOption(QStringLiteral("remote-menubar-drag-left"), "0.0"));
    }

    // Choosing the current size sends nothing but is kept; another size is asked for; all
    // displays shown sends nothing; a custom size comes from the fields.
    void changeResolution()
    {
        const QString peer = QStringLiteral("300000001");
        FFI *ffi = connect(peer);
        ScreenAdjustor adjustor(*ffi, {});
        ResolutionsState state(peer, *ffi, &adjustor);
        QVERIFY(state.shown());
        state.setGroupValue();
        QCOMPARE(state.groupValue, QStringLiteral("1920x1080"));
        qint64 seq = lastCallSeq();
        testing::await(state.onChanged(QStringLiteral("1920x1080")));
        // The choice is remembered by peer and display number, here display 0, though nothing was
        // sent.
        QCOMPARE(m_context->stateGlobal().getLastResolutionGroupValue(peer, 0),
                 std::optional<QString>(QStringLiteral("1920x1080")));
        testing::await(state.onChanged(QStringLiteral("1280x720")));
        // The sequence number was taken before both choices, so a count of one also proves that
        // choosing the current size sent nothing.
        QCOMPARE(callsOf(QStringLiteral("sessionChangeResolution"), seq), 1);
        QJsonObject args = argsOf(QStringLiteral("sessionChangeResolution"), seq).first();
        QCOMPARE(args.value("display").toInt(), 0);
        QCOMPARE(args.value("width").toInt(), 1280);
        QCOMPARE(args.value("height").toInt(), 720);

        seq = lastCallSeq();
        state.customWidth = QStringLiteral("1600");
        // With one of the two fields empty there is no size to ask for, so "custom" sends nothing
        // until both are filled in.
        state.customHeight = QString();
        testing::await(state.onChanged(QStringLiteral("custom")));
        QCOMPARE(callsOf(QStringLiteral("sessionChangeResolution"), seq), 0);
        state.customHeight = QStringLiteral("900");
        testing::await(state.onChanged(QStringLiteral("custom")));
        QCOMPARE(argsOf(QStringLiteral("sessionChangeResolution"), seq).first().value("width"),
                 QJsonValue(1600));
        state.setGroupValue();
        QCOMPARE(state.groupValue, QStringLiteral("custom"));

        // Here -1 stands for all displays shown together. No single display is then meant, so the
        // resolution menu is hidden and a direct request is dropped as well.
        ffi->ffiModel().peerInfo().currentDisplay = -1;
        QVERIFY(!state.shown());
        seq = lastCallSeq();
        testing::await(state.changeResolution(800, 600));
        QCOMPARE(callsOf(QStringLiteral("sessionChangeResolution"), seq), 0);
        ffi->ffiModel().peerInfo().currentDisplay = 0;
    }

    // On a peer whose display is scaled, sizes are compared in its logical pixels: the
    // current 1920x1080 of a 3840x2160 display at 200 % sends nothing.
    void resolutionScaledPeer()
    {
        const QString peer = QStringLiteral("300000003");
        FFI *ffi = connect(peer);
        // No screen adjustor is given: the state has to choose and compare sizes without one.
        ResolutionsState state(peer, *ffi, nullptr);
        state.setGroupValue();
        QCOMPARE(state.groupValue, QStringLiteral("1920x1080"));
        const qint64 seq = lastCallSeq();
        testing::await(state.onChanged(QStringLiteral("1920x1080")));
        QCOMPARE(callsOf(QStringLiteral("sessionChangeResolution"), seq), 0);
    }

    // The plugins' items end the display menu of a control session (none in a camera
    // session); a button tells its plugin with the session's peer, a checkbox shows the
    // option the core holds for that peer.
    void displayMenuPluginEntries()
    {
        const QString peer = QStringLiteral("300000001");
        auto ui = [](const char *json) {
            QList<UiType> items;
            for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
                items << *UiType::create(v.toObject());
            return items;
        };
        // Registered before a menu is built, as the display menu takes in the plugins' items when
        // its entries are made.
        PluginUiModels::of(*m_context).addLocationUi(
            QLatin1String(kLocationRemoteDisplay), QStringLiteral("demo.notes"),
            ui(R"([{"t":"Button","c":{"key":"show","text":"Show the note"}},
                   {"t":"Checkbox","c":{"key":"pin","text":"Pin the note"}}])"));
        // Builds a toolbar and its display menu for the session, clicks the plugin's button if the
        // menu has one, and returns the names read before that click. Reading them first keeps the
        // list independent of what the click does to the menu.
        auto lastLabels = [&](FFI &ffi) {
            ToolbarState state(*m_context);
            QWidget page(m_root.get());
            RemoteToolbar toolbar(peer, ffi, state, {}, {}, &page);
            PopupMenu menu(testing::await(toolbar.displayMenuEntries()), m_root.get());
            menu.show();
            QStringList names;
            for (QWidget *row : menu.findChildren<QWidget *>(QStringLiteral("toolbarMenuEntry")))
                names << row->accessibleName();
            for (QWidget *row : menu.findChildren<QWidget *>(QStringLiteral("toolbarMenuEntry")))
                if (row->accessibleName() == u"Show the note")
                    QTest::mouseClick(row, Qt::LeftButton);
            return names;
        };
        const qint64 seq = lastCallSeq();
        // The checkbox's option was never set: the core has no value, and the entry shows
        // nothing.
        const QStringList control = lastLabels(*connect(peer));
        QVERIFY(!control.isEmpty());
        QCOMPARE(control.last(), QStringLiteral("Show the note"));
        QVERIFY(!control.contains(QStringLiteral("Pin the note")));
        QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("pluginEvent"), seq), 1, 10000);
        QCOMPARE(argsOf(QStringLiteral("pluginEvent"), seq).first().value("peer").toString(), peer);
        // Ends the control session before the same peer is opened again as a camera, so that the
        // two do not run side by side.
        cleanup();
        QVERIFY(!lastLabels(*connect(peer, true)).contains(QStringLiteral("Show the note")));
        // The plugin's items belong to the context and would otherwise turn up in the display
        // menus of later tests.
        PluginUiModels::of(*m_context).clearPlugin(QStringLiteral("demo.notes"));
    }

    // The keyboard menu: in view-only mode the modes and toggles are disabled while View
    // Mode and Show my cursor stay usable; showing one's cursor switches to view-only.
    // With the core capturing the keyboard itself (input source 1) every mode is offered.
    void keyboardMenu()
    {
        auto useSource = [this](const char *name) {
            testing::await(m_context->stateGlobal().setInputSource(QUuid(), QLatin1String(name)));
        };
        useSource("Input source 1");
        // The input source is kept in the context, so the guard puts it back even when a check
        // above the end returns early.
        auto restore = qScopeGuard([&] { useSource("Input source 2"); });
        const QString peer = QStringLiteral("300000001");
        FFI *ffi = connect(peer);
        ToolbarState state(*m_context);
        QWidget page(m_root.get());
        RemoteToolbar toolbar(peer, *ffi, state, {}, {}, &page);
        auto rows = [&](PopupMenu &menu) {
            // Rows are looked up by their accessible name. The pointers are good only as long as
            // the menu they were taken from lives.
            QMap<QString, QWidget *> map;
            for (QWidget *row : menu.findChildren<QWidget *>(QStringLiteral("toolbarMenuEntry")))
                map.insert(row->accessibleName(), row);
            return map;
        };
        PopupMenu menu(testing::await(toolbar.keyboardMenuEntries()), m_root.get());
        menu.show();
        QMap<QString, QWidget *> entries = rows(menu);
        for (const char *label : {"Legacy mode", "Map mode", "Translate mode beta", "View Mode",
                                  "Show my cursor", "Swap control-command key",
                                  "Reverse mouse wheel", "Trackpad speed"})
            QVERIFY2(entries.contains(QLatin1String(label)), label);
        // Usable before view-only is on, so that the same row being disabled later is the effect
        // of the mode.
        QVERIFY(static_cast<MenuRow *>(entries.value("Map mode"))->tappable());
        // Trackpad speed, indented like Show my cursor, starts its text where Show my
        // cursor's text starts (measured on the drawn menu).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // One picture of the whole menu, so that both text starts are measured in the same
        // coordinates.
        const QImage picture = menu.grab().toImage();
        auto textStart = [&](const char *label) {
            QWidget *text = entries.value(QLatin1String(label))
                                ->findChild<QWidget *>(QStringLiteral("toolbarMenuLabel"));
            const QRect area(text->mapTo(&menu, QPoint(0, 0)), text->size());
            return textInk(picture, area, picture.pixelColor(area.topLeft())).left;
        };
        const int cursorText = textStart("Show my cursor");
        const int speedText = textStart("Trackpad speed");
        // Two pixels are allowed because the first letters differ, and each letter brings its own
        // blank space on the left.
        QVERIFY2(std::abs(cursorText - speedText) <= 2,
                 qPrintable(QStringLiteral("%1 %2").arg(cursorText).arg(speedText)));

        const qint64 seq = lastCallSeq();
        QTest::mouseClick(entries.value("Show my cursor"), Qt::LeftButton);
        QTRY_VERIFY(ffi->ffiModel().viewOnly);
        QVERIFY(ffi->ffiModel().showMyCursor);
        QStringList toggled;
        for (const QJsonObject &args : argsOf(QStringLiteral("sessionToggleOption"), seq))
            toggled << args.value("value").toString();
        // The order counts as well: first the cursor option, then the view-only mode that follows
        // from it, and nothing else.
        QCOMPARE(toggled, (QStringList{"show-my-cursor", "view-only"}));

        // The rows take their state when they are built, so a new menu is needed to see them in
        // view-only mode.
        PopupMenu viewOnly(testing::await(toolbar.keyboardMenuEntries()), m_root.get());
        entries = rows(viewOnly);
        for (const char *label : {"Map mode", "Swap control-command key", "Trackpad speed"})
            QVERIFY2(!static_cast<MenuRow *>(entries.value(label))->tappable(), label);
        for (const char *label : {"View Mode", "Show my cursor"})
            QVERIFY2(static_cast<MenuRow *>(entries.value(label))->tappable(), label);
    }

    // Every kind of menu lays its rows out alike: the toolbar's, the entry lists of the
    // peer cards, tabs and file manager, and plain menu items. The texts of two rows are as
    // far apart and as far from the card's edge in each.
    void menusShareMetrics()
    {
        // The same two texts are put into three menus: through the toolbar's own entries, through
        // the general entry list, and as bare labels. With equal texts, differences in the drawing
        // come from the layout alone.
        FFI *ffi = connect(QStringLiteral("300000001"));
        m_context->theme().applyTo(m_root.get());
        const QStringList texts{QStringLiteral("Transfer file"), QStringLiteral("View camera")};
        PopupMenuEntries toolbarItems, listItems, plainItems;
        MenuEntries listEntries;
        for (const QString &text : texts) {
            toolbarItems << toolbarmenu::button(*ffi, text, [] {});
            listEntries << std::make_shared<MenuEntryButton>(MenuEntryButton::label(text), [] {});
            auto plain = std::make_shared<PopupMenuItem>();
            plain->child = [text](QWidget *parent) { return new QLabel(text, parent); };
            plainItems << plain;
        }
        listItems = buildMenuEntries(listEntries, m_root.get(), MenuConfig{});
        PopupMenu toolbar(toolbarItems, m_root.get());
        PopupMenu list(listItems, m_root.get());
        PopupMenu plain(plainItems, m_root.get());
        for (PopupMenu *menu : {&toolbar, &list, &plain})
            menu->show();
        // The toolbar's menu is the measure for the other two, after its own row distance and
        // margin have been checked.
        const MenuInk expected = inkOf(&toolbar);
        QCOMPARE(expected.lineTops.size(), 2);
        // Rows a finger can hit and text clear of the card's edge.
        QVERIFY(expected.lineTops[1] - expected.lineTops[0] >= 28);
        QVERIFY(expected.left >= 10);
        for (PopupMenu *menu : {&list, &plain}) {
            const MenuInk drawn = inkOf(menu);
            QCOMPARE(drawn.lineTops.size(), 2);
            // Compares the distance between the two lines rather than their absolute tops. The
            // left edges can be equal to the pixel because the texts begin with the same letters.
            QCOMPARE(drawn.lineTops[1] - drawn.lineTops[0],
                     expected.lineTops[1] - expected.lineTops[0]);
            QCOMPARE(drawn.left, expected.left);
        }
    }

    // A divider that separates nothing (at an end of the menu, or beside another where a
    // group came out empty) is not drawn: the menu is drawn as with one divider between.
    void strayDividersLeftOut()
    {
        FFI *ffi = connect(QStringLiteral("300000001"));
        m_context->theme().applyTo(m_root.get());
        auto entry = [ffi](const char *text) {
            return toolbarmenu::button(*ffi, QLatin1String(text), [] {});
        };
        const auto line = [] { return toolbarmenu::divider(); };
        // What is left when stray dividers go: of the four in the other menu, the first and last
        // separate nothing and the middle two count as one.
        PopupMenu tidy({entry("Map mode"), line(), entry("View Mode")}, m_root.get());
        PopupMenu stray({line(), entry("Map mode"), line(), line(), entry("View Mode"), line()},
                        m_root.get());
        tidy.show();
        stray.show();
        // The size shows that a divider left out takes no space either; the line tops show that
        // the texts sit at the same heights.
        QCOMPARE(stray.size(), tidy.size());
        QCOMPARE(inkOf(&stray).lineTops, inkOf(&tidy).lineTops);
    }

    void displayMenuMarksScale_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("marked");
        QTest::newRow("original") << "original"
                                  << "Scale original";
        QTest::newRow("adaptive") << "adaptive"
                                  << "Scale adaptive";
        // None stored yet or one the canvas does not know: it draws at the original size.
        QTest::newRow("none") << ""
                              << "Scale original";
        QTest::newRow("unknown") << "stretched"
                                 << "Scale original";
    }

    // The display menu marks the scale mode the canvas is drawn in, and only that one.
    void displayMenuMarksScale()
    {
        QFETCH(QString, stored);
        QFETCH(QString, marked);
        const QString peer = QStringLiteral("300000001");
        FFI *ffi = connect(peer);
        // The theme is applied before the menu is built, as drawsAccent() looks for the theme's
        // primary colour in the drawn rows.
        m_context->theme().applyTo(m_root.get());
        testing::await(m_context->bind().sessionSetViewStyle(ffi->sessionId(), stored));
        ToolbarState state(*m_context);
        QWidget page(m_root.get());
        RemoteToolbar toolbar(peer, *ffi, state, {}, {}, &page);
        PopupMenu menu(testing::await(toolbar.displayMenuEntries()), m_root.get());
        menu.show();
        QStringList drawnMarked;
        // Narrowed to the scale entries, because rows of other groups in this menu may draw the
        // accent for their own selection.
        for (QWidget *row : menu.findChildren<QWidget *>(QStringLiteral("toolbarMenuEntry")))
            if (row->accessibleName().startsWith(u"Scale ") && drawsAccent(row))
                drawnMarked << row->accessibleName();
        // Comparing whole lists checks that the right row is marked and that no second one is.
        QCOMPARE(drawnMarked, QStringList{marked});
    }

    // A submenu opens beside the card of the menu it came from, its first row level with
    // the row that opened it, and no part of its window (its shadow's margin included) lies
    // over that card. A press in its margin closes it, as a press outside it does.
    void submenuBesideParentCard()
    {
        const QString peer = QStringLiteral("300000001");
        FFI *ffi = connect(peer);
        ToolbarState state(*m_context);
        QWidget page(m_root.get());
        RemoteToolbar toolbar(peer, *ffi, state, {}, {}, &page);
        page.show();
        toolbar.openMenu(QStringLiteral("Display Settings"));
        QPointer<QWidget> menu;
        QTRY_VERIFY((menu = QApplication::activePopupWidget()));
        // An open popup would take the mouse events of later tests, so it is closed on each way
        // out. The QPointer makes this harmless if the menu is already gone.
        auto closeAll = qScopeGuard([&menu] {
            if (menu)
                menu->close();
        });
        QWidget *row = nullptr;
        for (QWidget *each : menu->findChildren<QWidget *>(QStringLiteral("toolbarMenuEntry")))
            if (each->accessibleName() == u"Image Quality")
                row = each;
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        QPointer<QWidget> nested;
        // Until the submenu is up, the active popup is still the first menu, so the loop also
        // waits for it to be another one.
        QTRY_VERIFY((nested = QApplication::activePopupWidget()) && nested != menu);

        auto globalRect = [](const QWidget *w) {
            return QRect(w->mapToGlobal(QPoint()), w->size());
        };
        // The popup window is larger than the menu one sees, by the margin its shadow is drawn in.
        // The card is the PopupMenu directly inside it.
        const QRect parentCard =
            globalRect(menu->findChild<PopupMenu *>(QString(), Qt::FindDirectChildrenOnly));
        auto *nestedCard = nested->findChild<PopupMenu *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(!globalRect(nested).intersects(parentCard));
        QVERIFY(globalRect(nested).contains(globalRect(nestedCard)));
        // right() is the last pixel of the parent's card, so a gap of 1 means that the cards touch
        // and 3 leaves two pixels between them.
        const int gap = globalRect(nestedCard).left() - parentCard.right();
        QVERIFY2(gap >= 1 && gap <= 3, qPrintable(QString::number(gap)));
        auto *firstRow = nestedCard->findChild<QWidget *>(QStringLiteral("toolbarMenuEntry"));
        QVERIFY(firstRow);
        QCOMPARE(globalRect(firstRow).top(), globalRect(row).top());

        const QRect card = nestedCard->geometry();
        // Four pixels below the card's last row: still within the submenu's window, but in the
        // margin and not on the card.
        const QPoint margin(card.center().x(), card.bottom() + 4);
        QVERIFY(nested->rect().contains(margin) && !card.contains(margin));
        QTest::mousePress(nested->windowHandle(), Qt::LeftButton, {}, margin);
        // Closing may hide the window or delete it, and either will do.
        QTRY_VERIFY(!nested || !nested->isVisible());
        // Completes the press above, so that the left button does not stay down for the tests that
        // follow.
        QTest::mouseRelease(m_root->windowHandle(), Qt::LeftButton, {}, QPoint(1, 1));
    }

    // Every page of the window gets the toolbar, above its image; the pointer entering the
    // page's image starts the 5 s wait, after which the unpinned bar collapses.
    void mountedOnPage()
    {
        installRemoteToolbar(*m_context);
        auto state = std::make_shared<ToolbarState>(*m_context);
        state->pinProperty() = false;
        RemotePage::Params params;
        params.id = QStringLiteral("300000002");
        auto *page = new RemotePage(*m_context, params, state, nullptr, m_root.get());
        page->resize(900, 600);
        page->show();
        auto *toolbar = qobject_cast<RemoteToolbar *>(page->toolbar());
        QVERIFY(toolbar);
        QCOMPARE(toolbar->parentWidget(), page);
        QTRY_VERIFY_WITH_TIMEOUT(state->show.value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(toolbar->bar()->isVisible(), 10000);
        const QList<QWidget *> buttons = toolbar->rowButtons();
        // The seven buttons of a peer with one display, as in row().
        QCOMPARE(buttons.size(), 7);
        QVERIFY(toolbar->bar()->width() >= 7 * buttons.first()->width());
        // Stands for the pointer coming over the image. The default wait of 5 s applies here, so
        // the check below allows up to 10 s.
        page->enterView();
        QTRY_VERIFY_WITH_TIMEOUT(!state->show.value(), 10000);
        QVERIFY(!toolbar->bar()->isVisible());
        QVERIFY(toolbar->handle()->isVisible());
        delete page;
        // The page opened this session itself, so it is not in the list cleanup() works through.
        // Its end is awaited here, until the registry no longer knows it.
        QTRY_VERIFY_WITH_TIMEOUT(!m_context->registry().find<FFI>(params.id), 10000);
        // The hook would give a toolbar to each page made afterwards in this context, so it is
        // taken out again.
        RemotePageHooks::install(*m_context).toolbar = {};
    }

    // The new frame keeps the centre of the old one and is then moved into the area, which is
    // 1600x1000 from the origin.
    void adjustPlacement_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("expected");
        // The centre is (500, 400), so a frame of 600x400 starts at 500 - 300 = 200 and 400 - 200
        // = 200.
        QTest::newRow("centred") << QRect(100, 100, 800, 600) << QSize(600, 400)
                                 << QRect(200, 200, 600, 400);
        // Centred on (1350, 800) it would start at (1050, 600) and end at x = 1650, so it moves
        // left by 50. Its lower edge is at 1000, which just fits.
        QTest::newRow("kept inside") << QRect(1200, 700, 300, 200) << QSize(600, 400)
                                     << QRect(1000, 600, 600, 400);
        // Centring on (400, 300) would give (-600, -300). A frame that cannot fit is moved until
        // its right and lower edges meet the area's: 1600 - 2000 = -400 and 1000 - 1200 = -200, so
        // the area stays covered.
        QTest::newRow("larger than the area") << QRect(0, 0, 800, 600) << QSize(2000, 1200)
                                              << QRect(-400, -200, 2000, 1200);
    }

    void adjustPlacement()
    {
        QFETCH(QRect, frame);
        QFETCH(QSize, wanted);
        QFETCH(QRect, expected);
        QCOMPARE(ScreenAdjustor::placeFrame(frame, wanted, QRectF(0, 0, 1600, 1000)), expected);
    }
};

// Supplies main() with an application object and runs the private slots as tests. The moc include
// after it is needed because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(TestRemoteToolbar)
#include "test_remote_toolbar.moc"
