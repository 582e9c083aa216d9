// Each window kind as a user meets it: started through the program's own start with its
// launch arguments against the stand-in core, brought to its working state, and driven with
// input given to the window (its QWindow), so that focus and event filters decide where it
// lands. Each journey checks what reached the core and what the window draws.
#include "app/app.h"
#include "control.h"
#include "dispatch.h"
#include "drawn_colours.h"
#include "frame_pattern.h"
#include "models/files/file_model.h"
#include "models/session/image_model.h"
#include "models/session/model.h"
#include "models/terminal/terminal.h"
#include "models/window/multi_window_manager.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "program_windows.h"
#include "standin_fixture.h"
#include "utils/single_instance.h"
#include "windows/cm/cm_connection_card.h"
#include "windows/files/file_manager_page.h"
#include "windows/main/settings/settings_page.h"
#include "windows/remote/remote_image_view.h"
#include "windows/remote/remote_page.h"
#include "windows/shared/file_list.h"
#include "windows/shared/tab_controller.h"
#include "windows/terminal/terminal_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <optional>

using namespace kv;

namespace {

// German for a few texts; peers with a display larger than the windows (on screens of scale 2
// too) and a folder in their home, frames as fast as the window takes them.
const QByteArray kScenario = R"({
  "translations": {"de": {"Language": "Sprache", "Local Computer": "Lokaler Computer",
                          "Display Settings": "Anzeigeeinstellungen",
                          "Remote Desktop": "Ferndesktop", "File Transfer": "Dateiübertragung",
                          "Fingerprint": "Fingerabdruck"}},
  "cm": {"clients": [{"id": 1, "name": "Ann", "peer_id": "123456789"}]},
  "remotes": {"*": {
    "files": {"generate": {"dir": "projects", "count": 2, "size": 0}},
    "platform": "Linux", "version": "1.4.0", "fps": 0,
    "displays": [{"x": 0, "y": 0, "width": 1280, "height": 720, "scale": 100,
                  "original_width": 1280, "original_height": 720, "cursor_embedded": 0}]}}})";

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

// Types the text to the window key by key, as a keyboard does.
void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// A click where the user sees the widget: given to its window at that point.
void clickOn(QWidget *widget, std::optional<QPoint> at = std::nullopt,
             Qt::MouseButton button = Qt::LeftButton)
{
    QWidget *top = widget->window();
    const QPoint point = widget->mapTo(top, at.value_or(widget->rect().center()));
    QTest::mouseMove(top->windowHandle(), point);
    QTest::mouseClick(top->windowHandle(), button, {}, point);
}

void doubleClickOn(QWidget *widget, QPoint at)
{
    QWidget *top = widget->window();
    const QPoint point = widget->mapTo(top, at);
    QTest::mouseMove(top->windowHandle(), point);
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, point);
}

// The share of the image's place in the view (on a grid) that is painted, not black.
double paintedShare(RemoteImageView *view)
{
    const QImage grab = view->grab().toImage();
    const QRect placed = view->imageRect().toAlignedRect() & grab.rect();
    int painted = 0, all = 0;
    for (int y = placed.top() + 4; y < placed.bottom(); y += 16)
        for (int x = placed.left() + 4; x < placed.right(); x += 16, ++all)
            if ((grab.pixel(x, y) & 0xFFFFFF) != 0)
                ++painted;
    return all ? double(painted) / all : 0;
}

// The block of the peer's picture drawn at point (in view pixels) of the grab; none on the
// marker or pointer.
std::optional<standin::PatternPoint> blockAt(const QImage &grab, QPoint point)
{
    const QRgb pixel = viewPixel(grab, point).rgb();
    return standin::decodePattern(uint8_t(qBlue(pixel)), uint8_t(qGreen(pixel)),
                                  uint8_t(qRed(pixel)));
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
        ::endProgram(m_program, [] { return openSessions() == 0; });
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
        QVERIFY(topOf(1)->windowTitle().contains(" - Remote Desktop - "));
        QVERIFY(topOf(2)->windowTitle().contains(" - File Transfer - "));
        // A composed text: the remote tab's connection tooltip (connection, a translated
        // label and the peer's fingerprint).
        auto connectionTip = [] {
            for (QWidget *w : topOf(1)->findChildren<QWidget *>())
                if (w->toolTip().contains(u'\n'))
                    return w->toolTip();
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(connectionTip().contains("\nFingerprint:\n"), 10000);
        const QString fingerprint = connectionTip().section(u'\n', 2);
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
        // The windows' titles name their kind in the same words in every language.
        QVERIFY2(topOf(1)->windowTitle().contains(" - Remote Desktop - "),
                 qPrintable(topOf(1)->windowTitle()));
        QVERIFY2(topOf(2)->windowTitle().contains(" - File Transfer - "),
                 qPrintable(topOf(2)->windowTitle()));
        QVERIFY2(connectionTip().contains("\nFingerabdruck:\n" + fingerprint),
                 qPrintable(connectionTip()));
        // The same pages, their sessions open; nothing closed, nothing started.
        QVERIFY(remote && files);
        QCOMPARE(workingRemote(1), remote.data());
        QCOMPARE(openSessions(), 2);
        const QStringList ops = standinfixture::opsSince(seq);
        QVERIFY(ops.contains("mainChangeLanguage"));
        for (const char *op : {"sessionClose", "sessionAddSync", "sessionStart"})
            QVERIFY2(!ops.contains(op), op);
    }

    // The main window as it starts: an ID typed into its field and Connect clicked open a
    // remote-control window for that peer, which shows the peer's image.
    void mainWindowConnects()
    {
        m_program = startProgram({});
        QTRY_VERIFY_WITH_TIMEOUT(topOf(kMainWindowId) && topOf(kMainWindowId)->isVisible(), 15000);
        QWidget *main = topOf(kMainWindowId);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        auto *field = main->findChild<QLineEdit *>("remoteIdField");
        QTRY_VERIFY(field && field->isVisible());
        const qint64 seq = standinfixture::lastCallSeq();
        clickOn(field);
        typeText(main->windowHandle(), QStringLiteral("987654321"));
        QCOMPARE(field->text().remove(u' '), QStringLiteral("987654321"));
        clickOn(main->findChild<QPushButton *>("connectButton"));

        QTRY_VERIFY_WITH_TIMEOUT(workingRemote(1), 15000);
        QCOMPARE(workingRemote(1)->peerId(), QStringLiteral("987654321"));
        const QList<QJsonObject> added = standinfixture::argsOf("sessionAddSync", seq);
        QCOMPARE(added.size(), 1);
        QCOMPARE(added[0].value("id").toString(), QStringLiteral("987654321"));
        QTRY_VERIFY_WITH_TIMEOUT(paintedShare(workingRemote(1)->imageView()) > 0.95, 10000);
    }

    // With a peer known, an ID typed key by key stays as typed while the list of
    // suggestions opens and closes: the focus it gives back selects nothing.
    void typedIdStaysAsTyped()
    {
        standin::handleControlRequest(
            {{QStringLiteral("cmd"), QStringLiteral("record-session")},
             {QStringLiteral("id"), QStringLiteral("123456789")},
             {QStringLiteral("fields"), QJsonObject{{QStringLiteral("hostname"), "office"}}}});
        m_program = startProgram({});
        QTRY_VERIFY_WITH_TIMEOUT(topOf(kMainWindowId) && topOf(kMainWindowId)->isVisible(), 15000);
        QWidget *main = topOf(kMainWindowId);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        auto *field = main->findChild<QLineEdit *>("remoteIdField");
        QTRY_VERIFY(field && field->isVisible());
        clickOn(field);
        QCoreApplication::processEvents();
        bool listOpened = false;
        for (const QChar c : QStringLiteral("111111111")) {
            QTest::keyClick(main->windowHandle(), c.toLatin1());
            // The suggestions answer on later turns of the event loop, as between keys.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            if (QWidget *list = QApplication::activePopupWidget())
                listOpened = listOpened || list->isVisible();
        }
        QVERIFY(listOpened);
        QCOMPARE(field->text().remove(u' '), QStringLiteral("111111111"));
    }

    // A camera window from its launch arguments shows the peer's camera; a click and keys
    // given to the window reach nothing of the peer.
    void cameraWindowSendsNothing()
    {
        m_program = startProgram({QStringLiteral("--view-camera"), QStringLiteral("555666777")});
        QTRY_VERIFY_WITH_TIMEOUT(workingRemote(1), 15000);
        RemotePage *page = workingRemote(1);
        QVERIFY(page->isCamera());
        QTRY_VERIFY_WITH_TIMEOUT(paintedShare(page->imageView()) > 0.95, 10000);
        QWidget *top = topOf(1);
        QVERIFY(QTest::qWaitForWindowExposed(top));
        clickOn(page->imageView(), page->imageView()->imageRect().center().toPoint());
        typeTo(top->windowHandle(), {Qt::Key_A, 38, QStringLiteral("a")});
        QTest::keyClick(top->windowHandle(), Qt::Key_Return);
        QCoreApplication::processEvents();
        QStringList sent;
        for (const QJsonObject &item : peerInput(page->sessionId()))
            if (item.value("op").toString() != u"sessionEnterOrLeave")
                sent << item.value("op").toString();
        QCOMPARE(sent, QStringList());
    }

    // A file-transfer window from its launch arguments lists both sides; a double click on
    // a folder of the peer's side opens it: the peer is asked for it and the window shows it.
    void fileTransferWindowOpensFolder()
    {
        m_program = startProgram({QStringLiteral("--file-transfer"), QStringLiteral("222333444")});
        auto remoteView = [] {
            QWidget *top = topOf(1);
            if (!top)
                return static_cast<FileManagerView *>(nullptr);
            for (FileManagerView *view : top->findChildren<FileManagerView *>())
                if (!view->isLocal() && view->isVisible() && view->model().rowCount() > 0)
                    return view;
            return static_cast<FileManagerView *>(nullptr);
        };
        QTRY_VERIFY_WITH_TIMEOUT(remoteView(), 15000);
        FileManagerView *view = remoteView();
        QVERIFY(QTest::qWaitForWindowExposed(topOf(1)));
        FileListView &list = view->list();
        int row = -1;
        for (int i = 0; i < view->proxy().rowCount() && row < 0; ++i) {
            const QModelIndex index = view->proxy().index(i, 0);
            const int source = view->proxy().mapToSource(index).row();
            if (!view->model().entry(source)->isFile())
                row = i;
        }
        QVERIFY2(row >= 0, "the peer's side lists a folder");
        const QModelIndex index = view->proxy().index(row, 0);
        const QString folder = view->model().entry(view->proxy().mapToSource(index).row())->name;
        const qint64 seq = standinfixture::lastCallSeq();
        doubleClickOn(list.viewport(), list.visualRect(index).center());

        QTRY_VERIFY_WITH_TIMEOUT(!standinfixture::argsOf("sessionReadRemoteDir", seq).isEmpty(),
                                 10000);
        QVERIFY(standinfixture::argsOf("sessionReadRemoteDir", seq)
                    .last()
                    .value("path")
                    .toString()
                    .endsWith(folder));
        QTRY_VERIFY_WITH_TIMEOUT(view->controller().directory()->path.endsWith(folder), 10000);
        // The location shows the folder as its last crumb.
        QTRY_VERIFY(textsOf(topOf(1)).contains(folder));
    }

    // A terminal window from its launch arguments opens a shell; a line typed to the window
    // goes to the peer, whose answer the terminal shows.
    void terminalWindowRunsLine()
    {
        m_program = startProgram({QStringLiteral("--terminal"), QStringLiteral("333444555")});
        auto terminalView = [] {
            QWidget *top = topOf(1);
            auto *view = top ? top->findChild<QWidget *>("terminalView") : nullptr;
            return view && view->isVisible() ? view : nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(terminalView(), 15000);
        QWidget *top = topOf(1);
        QVERIFY(QTest::qWaitForWindowExposed(top));
        const qint64 seq = standinfixture::lastCallSeq();
        QTRY_VERIFY_WITH_TIMEOUT(standinfixture::callsOf("sessionOpenTerminal", 0) > 0, 10000);
        clickOn(terminalView());
        typeText(top->windowHandle(), QStringLiteral("echo journey-42"));
        QTest::keyClick(top->windowHandle(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(standinfixture::callsOf("sessionSendTerminalInput", seq) > 0,
                                 10000);
        auto *view = qobject_cast<TerminalView *>(terminalView());
        QVERIFY(view);
        auto shown = [view] {
            QStringList lines;
            for (int i = 0; i < view->terminal().screen().lineCount(); ++i)
                lines << view->terminal().screen().lineText(i).trimmed();
            return lines;
        };
        // The typed line is echoed, then the shell's answer stands on a line of its own.
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(QStringLiteral("journey-42")), 10000);
    }

    // A port-forward window from its launch arguments: a rule typed into its fields and
    // added with Enter goes to the peer and shows as a row of the list.
    void portForwardWindowAddsRule()
    {
        m_program = startProgram({QStringLiteral("--port-forward"), QStringLiteral("444555666")});
        auto field = [](const char *name) {
            QWidget *top = topOf(1);
            auto *f = top ? top->findChild<QLineEdit *>(name) : nullptr;
            return f && f->isVisible() ? f : nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(field("localPortField") && openSessions() == 1, 15000);
        QWidget *top = topOf(1);
        QVERIFY(QTest::qWaitForWindowExposed(top));
        const qint64 seq = standinfixture::lastCallSeq();
        // A port of this run's own, so that runs side by side do not share it.
        const QString port = QString::number(20000 + QCoreApplication::applicationPid() % 20000);
        clickOn(field("localPortField"));
        typeText(top->windowHandle(), port);
        clickOn(field("remoteHostField"));
        typeText(top->windowHandle(), QStringLiteral("127.0.0.1"));
        clickOn(field("remotePortField"));
        typeText(top->windowHandle(), QStringLiteral("80"));
        QTest::keyClick(top->windowHandle(), Qt::Key_Return);

        QTRY_VERIFY_WITH_TIMEOUT(!standinfixture::argsOf("sessionAddPortForward", seq).isEmpty(),
                                 10000);
        const QJsonObject rule = standinfixture::argsOf("sessionAddPortForward", seq).first();
        QCOMPARE(rule.value("localPort").toInt(), port.toInt());
        QCOMPARE(rule.value("remoteHost").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(rule.value("remotePort").toInt(), 80);
        QTRY_VERIFY(top->findChild<QWidget *>("portForwardRule"));
        const QStringList texts = textsOf(top->findChild<QWidget *>("portForwardRule"));
        QVERIFY2(texts.contains(port) && texts.contains("127.0.0.1"),
                 qPrintable(texts.join('|')));
    }

    // The connection manager from its launch argument shows the waiting client; Accept
    // clicked in its window admits it.
    void connectionManagerAccepts()
    {
        m_program = startProgram({QStringLiteral("--cm")});
        auto card = [this] {
            QWidget *top = m_program->rootWidget();
            auto *c = top ? top->findChild<QWidget *>("connectionCard") : nullptr;
            return c && c->isVisible() ? c : nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(card(), 15000);
        QWidget *top = m_program->rootWidget();
        QVERIFY(QTest::qWaitForWindowExposed(top));
        QVERIFY(textsOf(card()).contains(QStringLiteral("Ann")));
        auto acceptButton = [&card]() -> CmButton * {
            for (CmButton *button : card()->findChildren<CmButton *>())
                if (button->isVisible() && button->look().text == u"Accept")
                    return button;
            return nullptr;
        };
        // The window takes its place after it shows: click once the button stays where it is.
        // One click: the card keeps its buttons while the client's state comes.
        QPoint seen(-1, -1);
        auto settled = [&] {
            CmButton *button = acceptButton();
            if (!button)
                return false;
            const QPoint now = button->mapTo(top, button->rect().center());
            return std::exchange(seen, now) == now;
        };
        const qint64 seq = standinfixture::lastCallSeq();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        clickOn(acceptButton());
        QTRY_VERIFY_WITH_TIMEOUT(!standinfixture::argsOf("cmLoginRes", seq).isEmpty(), 10000);
        const QJsonObject answer = standinfixture::argsOf("cmLoginRes", seq).first();
        QCOMPARE(answer.value("connId").toInt(), 1);
        QCOMPARE(answer.value("res").toBool(), true);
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

    // With the scroll-bar style and a window smaller than the peer's display, scroll bars
    // show; scrolled with them, the view shows another part of the display, keeps it while
    // the pointer moves, and a click reaches the peer on the block drawn under the pointer.
    void remoteWindowScrollBars()
    {
        using standin::invoke;
        using kv::ops::Op;
        invoke(Op::mainSetUserDefaultOption,
               {QStringLiteral("scroll_style"), QStringLiteral("scrollbar")});
        auto restore = qScopeGuard([] {
            invoke(Op::mainSetUserDefaultOption, {QStringLiteral("scroll_style"), QString()});
        });
        m_program = startProgram({QStringLiteral("kalvenor://connect/123456789")});
        QTRY_VERIFY_WITH_TIMEOUT(workingRemote(1), 15000);
        RemotePage *page = workingRemote(1);
        QWidget *top = topOf(1);
        top->resize(420, 300);
        QVERIFY(QTest::qWaitForWindowExposed(top));
        QWindow *window = top->windowHandle();
        RemoteImageView *view = page->imageView();
        QScrollBar *across = view->horizontalScrollBar(), *down = view->verticalScrollBar();
        QTRY_VERIFY(across->isVisible() && down->isVisible());

        // A click on each bar's track, beyond its thumb, scrolls a page.
        clickOn(across, QPoint(across->width() - 20, across->height() / 2));
        clickOn(down, QPoint(down->width() / 2, down->height() - 20));
        QTRY_VERIFY(across->value() > 0 && down->value() > 0);
        QTRY_COMPARE(view->imageRect().topLeft(), QPointF(-across->value(), -down->value()));

        const QUuid session = page->sessionId();
        const QImage before = view->grab().toImage();
        QPoint at = view->rect().center();
        while (!blockAt(before, at) && at.x() < view->width() - 20)
            at += QPoint(5, 0);
        const std::optional<standin::PatternPoint> block = blockAt(before, at);
        QVERIFY(block);
        // At the original scale one peer pixel is one pixel of the screen.
        const qreal ratio = before.devicePixelRatio();
        const auto peerPixel = [ratio](int viewPixel) {
            return int(std::floor(viewPixel * ratio));
        };
        QCOMPARE(block->column, peerPixel(at.x() + across->value()) / standin::kPatternBlock);

        // The pointer crosses the view first: the image stays where the bars put it.
        QTest::mouseMove(window, view->mapTo(top, QPoint(10, 10)));
        QTest::mouseMove(window, view->mapTo(top, at));
        QTest::mouseClick(window, Qt::LeftButton, {}, view->mapTo(top, at));
        QCOMPARE(view->imageRect().topLeft(), QPointF(-across->value(), -down->value()));
        QList<QJsonObject> moves;
        QTRY_VERIFY(!(moves = only(peerInput(session), QStringLiteral("sessionSendMouse")))
                         .isEmpty() &&
                    moves.last().value("msg").toString().contains("\"up\""));
        QJsonObject lastMove;
        for (const QJsonObject &item : moves) {
            const QJsonObject msg =
                QJsonDocument::fromJson(item.value("msg").toString().toUtf8()).object();
            if (msg.value("type").toString().isEmpty())
                lastMove = msg;
        }
        const int x = lastMove.value("x").toString().toInt();
        const int y = lastMove.value("y").toString().toInt();
        QCOMPARE(x / standin::kPatternBlock, block->column);
        QCOMPARE(y / standin::kPatternBlock, block->row);

        // Scrolled to the end, the display's last rows and columns lie beside the bars: a
        // click just inside them reaches the peer's last pixels.
        for (int i = 0; i < 40 && across->value() < across->maximum(); ++i)
            clickOn(across, QPoint(across->width() - 20, across->height() / 2));
        for (int i = 0; i < 40 && down->value() < down->maximum(); ++i)
            clickOn(down, QPoint(down->width() / 2, down->height() - 20));
        QTRY_VERIFY(across->value() == across->maximum() && down->value() == down->maximum());
        const QPoint corner(down->x() - 2, across->y() - 2);
        QCOMPARE(view->childAt(corner), nullptr);
        const int before2 =
            int(only(peerInput(session), QStringLiteral("sessionSendMouse")).size());
        QTest::mouseMove(window, view->mapTo(top, corner));
        QTest::mouseClick(window, Qt::LeftButton, {}, view->mapTo(top, corner));
        QList<QJsonObject> atEnd;
        QTRY_VERIFY((atEnd = only(peerInput(session), QStringLiteral("sessionSendMouse"))).size() >
                        before2 &&
                    atEnd.last().value("msg").toString().contains("\"up\""));
        QJsonObject endMove;
        for (const QJsonObject &item : atEnd.mid(before2)) {
            const QJsonObject msg =
                QJsonDocument::fromJson(item.value("msg").toString().toUtf8()).object();
            if (msg.value("type").toString().isEmpty())
                endMove = msg;
        }
        // The scenario's peer has one 1280 x 720 display; the click lies 2 view pixels inside.
        QVERIFY2(endMove.value("x").toString().toInt() >= 1280 - peerPixel(2) - 2,
                 qPrintable(endMove.value("x").toString()));
        QVERIFY2(endMove.value("y").toString().toInt() >= 720 - peerPixel(2) - 2,
                 qPrintable(endMove.value("y").toString()));
    }
};

QTEST_MAIN(TestJourneys)
#include "test_journeys.moc"
