// The option rules against the stand-in core: reading and writing switches per key family,
// in a plain build and in a custom client, the default texts, fixed options, and the block
// of local input while a remote user works the mouse.
#include "await_task.h"
#include "control.h"
#include "dispatch.h"
#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "scenario.h"
#include "standin_fixture.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using kv::ops::Op;
using standinfixture::callsOf;
using standinfixture::lastCallSeq;

namespace {

// A window with the core started, in a plain build or a custom client.
struct Window {
    // Built by the member initializer, so it exists before the constructor body asks it for the
    // platform.
    std::shared_ptr<WindowContext> context = makeWindowContext();
    explicit Window(bool customClient)
    {
        // Registered before init so that a question asked during start-up gets this window's
        // answer too. The flag is captured by value because the handler outlives the constructor:
        // defaults() counts a call made later.
        standin::setHandler(Op::isCustomClient, [customClient](const standin::Call &) {
            return standin::Outcome::ok(customClient);
        });
        // Awaited here, so a constructed Window can be used at once without further waiting.
        testing::await(context->platformFfi().init(QStringLiteral("terminal")));
    }
    // Lets the tests pass *w wherever a WindowContext is expected. The reference lives no longer
    // than the Window, so a task that uses it has to end first.
    WindowContext &operator*() { return *context; }
};

} // namespace

class TestOptionHelpers : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    // Declares the columns for the four family tables. The names must match the QFETCH names and
    // the order must match the values in each newRow. It stands outside the private slots, so Qt
    // Test does not run it as a test.
    void switchTable()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("reads");
    }

    // Reading a stored text, then writing on and off: what each build stores, and that it
    // reads back as written.
    void checkSwitch(const QString &key, const QString &stored, bool reads, const QString &plainOn,
                     const QString &plainOff, const QString &customOn, const QString &customOff)
    {
        // This reading takes no window, so it cannot depend on the build and is checked once,
        // before the loop.
        QCOMPARE(option2bool(key, stored), reads);
        // Each round builds a new Window, whose constructor replaces the custom-client answer of
        // the round before.
        for (const bool custom : {false, true}) {
            Window w(custom);
            const QString on = custom ? customOn : plainOn;
            const QString off = custom ? customOff : plainOff;
            // The conversion alone is checked first, so a wrong text shows up here before storing
            // comes into play. For an allow- key in a plain build these are "Y" and ""; in a
            // custom client they are "Y" and "N".
            QCOMPARE(bool2option(*w, key, true), on);
            QCOMPARE(bool2option(*w, key, false), off);

            // Written even when the text is empty, so the "never set" rows really store "". This
            // also replaces the off text that the plain round leaves behind, which would otherwise
            // be read in the custom round.
            testing::await(w.context->bind().mainSetOption(key, stored));
            QCOMPARE(mainGetBoolOptionSync(*w, key), reads);
            QCOMPARE(testing::await(mainGetBoolOption(*w, key)), reads);
            // On comes before off, so the second pass has to overwrite the first. For an enable-
            // key in a plain build the store goes from "" to "N".
            for (const bool value : {true, false}) {
                testing::await(mainSetBoolOption(*w, key, value));
                // The raw text is compared as well as the boolean, because reading alone cannot
                // tell "" from "Y" for an enable- key: both read as on.
                QCOMPARE(w.context->bind().mainGetOptionSync(key), value ? on : off);
                QCOMPARE(mainGetBoolOptionSync(*w, key), value);
                // The local store is written and read through its own functions but must hold the
                // same texts as the main one.
                testing::await(mainSetLocalBoolOption(*w, key, value));
                QCOMPARE(w.context->bind().mainGetLocalOption(key), value ? on : off);
                QCOMPARE(mainGetLocalBoolOptionSync(*w, key), value);
            }
        }
    }

private slots:
    // Qt Test runs this once before the other slots and skips them if it fails. The JSON fixes
    // direct-server at "Y", which fixedOptions() relies on.
    void initTestCase()
    {
        QVERIFY(
            standinfixture::useHome(m_home.path(), R"({"fixedOptions": {"direct-server": "Y"}})"));
    }

    // Reading is on unless the text is exactly "N". The rows "n" and " N" read as on, so case is
    // not folded and blanks are not trimmed.
    void enableFamily_data()
    {
        switchTable();
        QTest::newRow("never set") << "enable-audio"
                                   << "" << true;
        QTest::newRow("N") << "enable-audio"
                           << "N" << false;
        QTest::newRow("lower-case n") << "enable-audio"
                                      << "n" << true;
        QTest::newRow("Y") << "enable-file-transfer"
                           << "Y" << true;
        QTest::newRow("blank around N") << "enable-clipboard"
                                        << " N" << true;
    }
    // Switching on stores "" in a plain build, the same text as a key never set, but an explicit
    // "Y" in a custom client. Off is "N" in both.
    void enableFamily()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(bool, reads);
        checkSwitch(key, stored, reads, "", "N", "Y", "N");
    }

    // Both keys start with enable- and read like that family. They need their own table because
    // they are written differently.
    void punchFamily_data()
    {
        switchTable();
        QTest::newRow("udp, never set") << "enable-udp-punch"
                                        << "" << true;
        QTest::newRow("udp, N") << "enable-udp-punch"
                                << "N" << false;
        QTest::newRow("ipv6, never set") << "enable-ipv6-punch"
                                         << "" << true;
        QTest::newRow("ipv6, N") << "enable-ipv6-punch"
                                 << "N" << false;
    }
    // Unlike the other enable- keys, on is stored as "Y" in a plain build too. Letting these keys
    // fall under the general prefix rule would store "" and fail here.
    void punchFamily()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(bool, reads);
        checkSwitch(key, stored, reads, "Y", "N", "Y", "N");
    }

    // The opposite default: only an exact "Y" reads as on, so "", "y" and "Yes" are off.
    // stop-service and force-always-relay follow this rule although they lack the allow- prefix.
    void allowFamily_data()
    {
        switchTable();
        QTest::newRow("never set") << "allow-auto-record-incoming"
                                   << "" << false;
        QTest::newRow("Y") << "allow-auto-record-incoming"
                           << "Y" << true;
        QTest::newRow("lower-case y") << "allow-auto-record-incoming"
                                      << "y" << false;
        QTest::newRow("stop-service") << "stop-service"
                                      << "" << false;
        QTest::newRow("force-always-relay") << "force-always-relay"
                                            << "Y" << true;
        QTest::newRow("longer word") << "allow-remote-restart"
                                     << "Yes" << false;
    }
    // Here off is the text that depends on the build: "" in a plain build, "N" in a custom client.
    void allowFamily()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(bool, reads);
        checkSwitch(key, stored, reads, "Y", "", "Y", "N");
    }

    // Keys outside the other families read as on unless "N" is stored. The last two rows check
    // that a prefix counts at the start of the key and not in the middle.
    void plainFamily_data()
    {
        switchTable();
        QTest::newRow("never set") << "use-texture-render"
                                   << "" << true;
        QTest::newRow("N") << "use-texture-render"
                           << "N" << false;
        QTest::newRow("a key that only contains enable-") << "x-enable-y"
                                                          << "" << true;
        QTest::newRow("a key that only contains allow-") << "disallow-x"
                                                         << "Y" << true;
    }
    // For the last two rows the written texts tell the families apart, not the readings. Matched
    // as an enable- key, x-enable-y would store "" for on in a plain build; matched as an allow-
    // key, disallow-x would store "" for off.
    void plainFamily()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(bool, reads);
        checkSwitch(key, stored, reads, "Y", "N", "Y", "N");
    }

    // The seven values stand in the order in which defaults() calls the functions: yes, no,
    // language, theme, whitelist, approve mode, access mode.
    void defaults_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("plain build") << false << QStringList{"", "", "", "", "", "", ""};
        QTest::newRow("custom client")
            << true << QStringList{"Y", "N", "default", "system", ",", "password-click", "custom"};
    }

    // The default texts, and the custom-client flag asked of the core once per window.
    void defaults()
    {
        QFETCH(bool, custom);
        QFETCH(QStringList, values);
        Window w(custom);
        // Read after the Window is built, so questions asked during start-up are not counted.
        const qint64 seq = lastCallSeq();
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((QStringList{defaultOptionYes(*w), defaultOptionNo(*w), defaultOptionLang(*w),
                              defaultOptionTheme(*w), defaultOptionWhitelist(*w),
                              defaultOptionApproveMode(*w), defaultOptionAccessMode(*w)}),
                 values);
        QCOMPARE(isCustomClient(*w), custom);
        // Seven defaults and isCustomClient() need the flag, yet the core sees one call, so the
        // answer must be kept after the first.
        QCOMPARE(callsOf("isCustomClient", seq), 1);
    }

    // A fixed option answers its fixed value and ignores writes.
    void fixedOptions()
    {
        Window w(false);
        QVERIFY(isOptionFixed(*w, QStringLiteral("direct-server")));
        QVERIFY(!isOptionFixed(*w, QStringLiteral("enable-audio")));
        // Reads as on although this test has stored nothing: the value comes from the fixed "Y" of
        // initTestCase().
        QVERIFY(mainGetBoolOptionSync(*w, QStringLiteral("direct-server")));
        // The write must still finish normally, since it is awaited; it just has no effect on the
        // next reading.
        testing::await(mainSetBoolOption(*w, QStringLiteral("direct-server"), false));
        QVERIFY(mainGetBoolOptionSync(*w, QStringLiteral("direct-server")));
    }

    // The whole text is compared with "" and ",", the latter being the custom client's default. It
    // is not split into entries, so ",," counts as not empty.
    void whitelist_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("notEmpty");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("comma") << "," << false;
        QTest::newRow("two commas") << ",," << true;
        QTest::newRow("address") << "10.0.0.1" << true;
    }
    void whitelist()
    {
        QFETCH(QString, value);
        QFETCH(bool, notEmpty);
        Window w(false);
        testing::await(w.context->bind().mainSetOption(QStringLiteral("whitelist"), value));
        QCOMPARE(whitelistNotEmpty(*w), notEmpty);
    }

    // With "view" the answer is yes whatever the second option holds. With no mode it is yes
    // unless the second option is exactly "Y", so "yes" still blocks. "full" and "custom" are not
    // blockable.
    void canBeBlocked_data()
    {
        QTest::addColumn<QString>("accessMode");
        QTest::addColumn<QString>("modification");
        QTest::addColumn<bool>("blockable");
        QTest::newRow("view, modification allowed") << "view"
                                                    << "Y" << true;
        QTest::newRow("view") << "view"
                              << "" << true;
        QTest::newRow("no mode, modification allowed") << ""
                                                       << "Y" << false;
        QTest::newRow("no mode") << ""
                                 << "" << true;
        QTest::newRow("no mode, N") << ""
                                    << "N" << true;
        QTest::newRow("no mode, other") << ""
                                        << "yes" << true;
        QTest::newRow("full") << "full"
                              << "" << false;
        QTest::newRow("custom") << "custom"
                                << "" << false;
    }
    void canBeBlocked()
    {
        QFETCH(QString, accessMode);
        QFETCH(QString, modification);
        QFETCH(bool, blockable);
        Window w(false);
        KalvenorImpl &bind = w.context->bind();
        testing::await(bind.mainSetOption(QStringLiteral("access-mode"), accessMode));
        testing::await(
            bind.mainSetOption(QStringLiteral("allow-remote-config-modification"), modification));
        // The kv:: is needed: inside the class the plain name finds this slot and hides the free
        // function.
        QCOMPARE(testing::await(kv::canBeBlocked(*w)), blockable);
    }

    // The limit is exclusive: 119 ms blocks and 120 ms does not. A remote movement after the time
    // was taken gives a negative difference, here -5, which is below the limit and blocks as well.
    void remoteInputBlock_data()
    {
        QTest::addColumn<int>("ago"); // how long before the check the remote mouse moved
        QTest::addColumn<bool>("blocked");
        QTest::newRow("119 ms") << 119 << true;
        QTest::newRow("120 ms") << 120 << false;
        QTest::newRow("a second") << 1000 << false;
        QTest::newRow("after the check") << -5 << true;
    }

    // The time is taken before the core is asked, and compared with the last remote mouse
    // input 120 ms later.
    void remoteInputBlock()
    {
        QFETCH(int, ago);
        QFETCH(bool, blocked);
        // A fixed time makes the difference exact. For the first row the core answers
        // 1,699,999,999,881, and a double holds whole numbers of this size without rounding.
        const qint64 now = 1'700'000'000'000;
        standin::setHandler(Op::mainGetMouseTime, [now, ago](const standin::Call &) {
            return standin::Outcome::ok(double(now - ago));
        });
        Window w(false);
        RemoteBlockFlag flag;
        // Starts at the opposite of the expected result, so a call that leaves the flag untouched
        // fails.
        flag.value = !blocked;
        const qint64 seq = lastCallSeq();
        // The empty third argument means no prior check, and the last one replaces the clock.
        testing::await(shouldBeBlocked(*w, &flag, {}, [now] { return now; }));
        QCOMPARE(flag.value.value(), blocked);
        QCOMPARE(callsOf("mainCheckMouseTime", seq), 1);
        QCOMPARE(callsOf("mainGetMouseTime", seq), 1);
    }

    // A check that answers false clears the flag without asking for mouse times; a flag
    // that goes while waiting is left alone.
    void remoteInputBlockChecks()
    {
        Window w(false);
        RemoteBlockFlag flag;
        flag.value = true;
        // Counts for both the refused check and the deleted flag below are taken from this point.
        const qint64 seq = lastCallSeq();
        testing::await(shouldBeBlocked(*w, &flag, []() -> QCoro::Task<bool> { co_return false; }));
        QVERIFY(!flag.value.value());
        QCOMPARE(callsOf("mainCheckMouseTime", seq), 0);

        auto *gone = new RemoteBlockFlag;
        // A QCoro task starts running when it is created and goes on until its first wait, so the
        // delete falls in the middle of the check.
        QCoro::Task<> running = shouldBeBlocked(*w, gone);
        delete gone;
        // Awaited to the end even though the flag is gone, because the task still uses the window.
        // Writing through the old pointer would touch freed memory.
        testing::await(std::move(running));
        QCOMPARE(callsOf("mainGetMouseTime", seq), 0);

        // The pointer left while the check waited (a reset): its late answer, though it
        // would block, changes nothing.
        const qint64 now = 1'700'000'000'000;
        // The answer equals the check's own time, a difference of 0 ms, so without the reset the
        // flag would end up true.
        standin::setHandler(Op::mainGetMouseTime, [now](const standin::Call &) {
            return standin::Outcome::ok(double(now));
        });
        RemoteBlockFlag left;
        QCoro::Task<> late = shouldBeBlocked(*w, &left, {}, [now] { return now; });
        left.reset();
        testing::await(std::move(late));
        QVERIFY(!left.value.value());
        // Handlers are shared, so this fixed time is taken out before the next test.
        standin::setHandler(Op::mainGetMouseTime, {});
    }

    // The blocking view: the child takes no focus and a mask covers it while blocked;
    // leaving the view clears the flag and the mask at once.
    void remoteBlockView()
    {
        Window w(false);
        RemoteBlockFlag flag;
        // A line edit has StrongFocus by default, which gives the test a policy that must be taken
        // away and later put back.
        auto *child = new QLineEdit;
        std::unique_ptr<QWidget> view(buildRemoteBlock(*w, &flag, child, true));
        view->resize(200, 100);
        // isVisible() is true only when the parents are shown too, so without this the mask could
        // never count as visible.
        view->show();
        // Found by object name, so renaming the mask in the view breaks this test.
        auto *mask = view->findChild<QWidget *>(QStringLiteral("remoteBlockMask"));
        QVERIFY(mask);
        QVERIFY(!mask->isVisible());
        QCOMPARE(child->focusPolicy(), Qt::StrongFocus);

        // Set directly, without shouldBeBlocked(). The checks follow with no event loop in
        // between, so the view has to react within the assignment.
        flag.value = true;
        QVERIFY(mask->isVisible());
        QCOMPARE(child->focusPolicy(), Qt::NoFocus);
        QVERIFY(child->testAttribute(Qt::WA_TransparentForMouseEvents));

        // sendEvent() delivers before it returns, so the event may live on the stack and the
        // results can be checked straight away.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(view.get(), &leave);
        QVERIFY(!flag.value.value());
        QVERIFY(!mask->isVisible());
        QCOMPARE(child->focusPolicy(), Qt::StrongFocus);
        QVERIFY(!child->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
};

// The widgets need the QApplication that this macro creates. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestOptionHelpers)
#include "test_option_helpers.moc"
