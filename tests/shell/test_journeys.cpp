// Each window kind as a user meets it: started through the program's own start with its
// launch arguments against the stand-in core, brought to its working state, and driven with
// input given to the window (its QWindow), so that focus and event filters decide where it
// lands. Each journey checks what reached the core and what the window draws.
#include "app.h"
#include "control.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/remote_image_view.h"
#include "desktop/widgets/tab_controller.h"
#include "models/image_model.h"
#include "models/model.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "utils/multi_window_manager.h"
#include "utils/single_instance.h"
#include "window_context.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace kv;

namespace {

// German for a few texts; peers with a small display, frames as fast as the window takes them.
const QByteArray kScenario = R"({
  "translations": {"de": {"Language": "Sprache", "Local Computer": "Lokaler Computer",
                          "Display Settings": "Anzeigeeinstellungen"}},
  "remotes": {"*": {
    "platform": "Linux", "version": "1.4.0", "fps": 0,
    "displays": [{"x": 0, "y": 0, "width": 640, "height": 360, "scale": 100,
                  "original_width": 640, "original_height": 360, "cursor_embedded": 0}]}}})";

// The top-level widget of window id, null while it has none.
QWidget *topOf(int id)
{
    auto *wm = dynamic_cast<QtWindowManager *>(MultiWindowHost::instance().window(id));
    return wm ? wm->widget() : nullptr;
}

// What the stand-in's peer of the session received, in order ({"op", ...} each).
QList<QJsonObject> peerInput(const QUuid &session)
{
    const QJsonObject answer = standin::handleControlRequest(
        {{QStringLiteral("cmd"), QStringLiteral("session-input")},
         {QStringLiteral("session"), session.toString(QUuid::WithoutBraces)}});
    QList<QJsonObject> input;
    for (const QJsonValue &v : answer.value(QStringLiteral("input")).toArray())
        input << v.toObject();
    return input;
}

QList<QJsonObject> only(const QList<QJsonObject> &input, const QString &op)
{
    QList<QJsonObject> picked;
    for (const QJsonObject &item : input)
        if (item.value(QStringLiteral("op")).toString() == op)
            picked << item;
    return picked;
}

// A key as the X11 platform hands it to the window: with the key's X11 key code, which
// the toolkit's test functions leave out.
struct Key {
    Qt::Key key;
    quint32 x11Code;
    QString text;
};

void keyTo(QWindow *window, QEvent::Type type, const Key &key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(type, key.key, modifiers, key.x11Code, 0, 0, key.text);
    QCoreApplication::sendEvent(window, &event);
}

// Presses the modifiers in order, clicks the key and releases them in reverse.
void typeTo(QWindow *window, const Key &key, const QList<Key> &modifiers = {})
{
    Qt::KeyboardModifiers held;
    auto flagOf = [](Qt::Key k) {
        return k == Qt::Key_Shift ? Qt::ShiftModifier : Qt::ControlModifier;
    };
    for (const Key &m : modifiers) {
        held |= flagOf(m.key);
        keyTo(window, QEvent::KeyPress, m, held);
    }
    keyTo(window, QEvent::KeyPress, key, held);
    keyTo(window, QEvent::KeyRelease, key, held);
    for (qsizetype i = modifiers.size() - 1; i >= 0; --i) {
        held &= ~flagOf(modifiers[i].key);
        keyTo(window, QEvent::KeyRelease, modifiers[i], held);
    }
}

// Every text the window shows or explains: labels, buttons, tooltips.
QStringList textsOf(QWidget *top)
{
    QStringList texts;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(top))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            texts << button->text();
        texts << w->toolTip();
    }
    texts.removeAll(QString());
    return texts;
}

} // namespace

class TestJourneys : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_program;

    // Closes every tab of every session window, waits until the stand-in has no session
    // left open, and forgets the windows.
    void endProgram()
    {
        // A page's disposal waits for the core: the sessions' models go only at its end.
        QList<QPointer<FFI>> sessions;
        for (int id : MultiWindowHost::instance().subWindowIds())
            if (QWidget *top = topOf(id)) {
                for (RemotePage *page : top->findChildren<RemotePage *>())
                    sessions << &page->ffi();
                for (DesktopTabController *tabs : top->findChildren<DesktopTabController *>())
                    tabs->clear();
            }
        QTRY_VERIFY_WITH_TIMEOUT(openSessions() == 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(sessions.begin(), sessions.end(),
                                              [](const QPointer<FFI> &ffi) { return ffi; }),
                                 10000);
        MultiWindowHost::instance().reset();
        MultiWindowHost::instance().setWindowFactory({});
        m_program.reset();
        releaseMainInstanceLock();
        QCoreApplication::processEvents();
    }

    static int openSessions()
    {
        const QJsonObject answer =
            standin::handleControlRequest({{QStringLiteral("cmd"), QStringLiteral("sessions")}});
        int open = 0;
        for (const QJsonValue &v : answer.value(QStringLiteral("sessions")).toArray())
            if (v.toObject().value(QStringLiteral("stage")).toString() == u"connected")
                ++open;
        return open;
    }

    // The remote page of window id once its peer's frames show and no dialog waits.
    static RemotePage *workingRemote(int id)
    {
        QWidget *top = topOf(id);
        RemotePage *page = top ? top->findChild<RemotePage *>() : nullptr;
        if (!page || !page->isVisible() || !page->imageView() ||
            !page->ffi().imageModel().hasImage() || !page->ffi().dialogManager().tags().isEmpty())
            return nullptr;
        return page;
    }

private slots:
    void initTestCase() { QVERIFY(standinfixture::useHome(m_home.path(), kScenario)); }

    void cleanup() { endProgram(); }

    // A language chosen in the settings with a remote-control and a file-transfer window
    // open: every window shows the new language, and no session closes or starts.
    void languageChangeKeepsSessions()
    {
        m_program = startProgram({});
        QTRY_VERIFY_WITH_TIMEOUT(topOf(kMainWindowId) && topOf(kMainWindowId)->isVisible(), 15000);
        QCoro::waitFor(m_program->multiWindowManager().newRemoteDesktop("111222333"));
        QTRY_VERIFY_WITH_TIMEOUT(workingRemote(1), 15000);
        QCoro::waitFor(m_program->multiWindowManager().newFileTransfer("444555666"));
        QTRY_VERIFY_WITH_TIMEOUT(topOf(2) && topOf(2)->findChild<FileManagerView *>(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(openSessions(), 2, 15000);
        QPointer<RemotePage> remote = workingRemote(1);
        QPointer<FileManagerView> files = topOf(2)->findChild<FileManagerView *>();
        QVERIFY(textsOf(topOf(1)).contains("Display Settings"));
        QVERIFY(textsOf(topOf(2)).contains("Local Computer"));
        const qint64 seq = standinfixture::lastCallSeq();

        // The language list of the settings, chosen with the keyboard.
        DesktopSettingPage::switch2page(*m_program, SettingsTabKey::general);
        QWidget *main = topOf(kMainWindowId);
        QTRY_VERIFY_WITH_TIMEOUT(main->findChild<QComboBox *>("languageCombo"), 10000);
        auto *languages = main->findChild<QComboBox *>("languageCombo");
        QTRY_VERIFY(languages->isVisible());
        languages->setFocus();
        for (int i = 0; i < languages->count() && languages->currentText() != u"Deutsch"; ++i)
            QTest::keyClick(main->windowHandle(), Qt::Key_Down);
        QCOMPARE(languages->currentText(), QStringLiteral("Deutsch"));

        QTRY_VERIFY_WITH_TIMEOUT(textsOf(topOf(1)).contains("Anzeigeeinstellungen"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(textsOf(topOf(2)).contains("Lokaler Computer"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(textsOf(main).contains("Sprache"), 10000);
        QVERIFY(!textsOf(topOf(1)).contains("Display Settings"));
        // The same pages, their sessions open; nothing closed, nothing started.
        QVERIFY(remote && files);
        QCOMPARE(workingRemote(1), remote.data());
        QCOMPARE(openSessions(), 2);
        const QStringList ops = standinfixture::opsSince(seq);
        QVERIFY(ops.contains("mainChangeLanguage"));
        for (const char *op : {"sessionClose", "sessionAddSync", "sessionStart"})
            QVERIFY2(!ops.contains(op), op);
    }

    // A link starts a remote-control window; a click in the image and the keys "a",
    // Shift+"B", Return and Ctrl+C reach the peer, as key operations of that session and
    // in the order typed.
    void remoteWindowTypesIntoPeer()
    {
        m_program = startProgram({QStringLiteral("kalvenor://connect/123456789")});
        QTRY_VERIFY_WITH_TIMEOUT(workingRemote(1), 15000);
        RemotePage *page = workingRemote(1);
        QWidget *top = topOf(1);
        QVERIFY(QTest::qWaitForWindowExposed(top));
        QWindow *window = top->windowHandle();
        const QUuid session = page->sessionId();

        RemoteImageView *view = page->imageView();
        const QPoint inImage = view->mapTo(top, view->imageRect().center().toPoint());
        QTest::mouseMove(window, inImage);
        QTest::mouseClick(window, Qt::LeftButton, {}, inImage);
        QTRY_VERIFY(!only(peerInput(session), QStringLiteral("sessionSendMouse")).isEmpty());

        const Key shift{Qt::Key_Shift, 50, {}}, control{Qt::Key_Control, 37, {}};
        typeTo(window, {Qt::Key_A, 38, QStringLiteral("a")});
        typeTo(window, {Qt::Key_B, 56, QStringLiteral("B")}, {shift});
        typeTo(window, {Qt::Key_Return, 36, QStringLiteral("\r")});
        typeTo(window, {Qt::Key_C, 54, QStringLiteral("\x03")}, {control});

        // {HID usage, character, down} of each key the peer got.
        using Stroke = std::tuple<int, QString, bool>;
        const QList<Stroke> expected{{0x04, "a", true}, {0x04, "", false}, {0xE1, "", true},
                                     {0x05, "B", true}, {0x05, "", false}, {0xE1, "", false},
                                     {0x28, "", true},  {0x28, "", false}, {0xE0, "", true},
                                     {0x06, "", true},  {0x06, "", false}, {0xE0, "", false}};
        auto strokes = [session] {
            QList<Stroke> got;
            for (const QJsonObject &key :
                 only(peerInput(session), QStringLiteral("sessionHandleQueltKeyEvent")))
                got << Stroke{key.value("usbHid").toInt(), key.value("character").toString(),
                              key.value("downOrUp").toBool()};
            return got;
        };
        QTRY_COMPARE(strokes().size(), expected.size());
        QList<Stroke> got = strokes();
        // A release carries no character on every platform; compare what the key was.
        for (qsizetype i = 0; i < got.size(); ++i)
            if (!std::get<2>(expected[i]))
                std::get<1>(got[i]).clear();
        QCOMPARE(got, expected);
        // The click went out before the first key.
        const QList<QJsonObject> all = peerInput(session);
        qsizetype firstKey = -1, lastMouse = -1;
        for (qsizetype i = 0; i < all.size(); ++i) {
            const QString op = all[i].value("op").toString();
            if (op == u"sessionHandleQueltKeyEvent" && firstKey < 0)
                firstKey = i;
            if (op == u"sessionSendMouse" && all[i].value("msg").toString().contains("\"up\""))
                lastMouse = i;
        }
        QVERIFY(lastMouse >= 0 && lastMouse < firstKey);
    }
};

QTEST_MAIN(TestJourneys)
#include "test_journeys.moc"
