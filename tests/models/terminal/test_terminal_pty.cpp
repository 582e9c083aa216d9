// A peer whose scenario asks for a real shell: the user's shell in a pseudo-terminal, with
// TERM=xterm-256color, the window's size, its exit code, and a hang-up when the window
// closes the terminal.
#include "app/app.h"
#include "models/session/model.h"
#include "models/terminal/terminal.h"
#include "models/terminal/terminal_connection_manager.h"
#include "models/terminal/terminal_model.h"
#include "models/window/window_context.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "test_platform.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kv;

namespace {

const QString kPeer = QStringLiteral("600000001");

QString screenText(Terminal &terminal)
{
    terminal.flush();
    QStringList lines;
    for (int i = 0; i < terminal.screen().lineCount(); ++i)
        lines << terminal.screen().lineText(i).trimmed();
    return lines.join(u'\n');
}

} // namespace

class TestTerminalPty : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;

private slots:
    void initTestCase()
    {
        qputenv("SHELL", "/bin/sh");
        qputenv("PS1", "$ ");
        QVERIFY(standinfixture::useHome(m_home.path(),
                                        R"({"remotes": {"600000001": {"terminal": "pty"}}})"));
        m_context = startContext(DesktopType::terminal, QStringLiteral("terminal"));
    }

    void cleanupTestCase()
    {
        m_context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void realShell()
    {
        TerminalConnectionManager &connections = TerminalConnectionManager::of(*m_context);
        FFI &ffi = connections.getConnection(kPeer);
        TerminalModel shell(ffi, 1);
        TerminalModel hungUp(ffi, 2);
        ffi.registerTerminalModel(1, &shell);
        ffi.registerTerminalModel(2, &hungUp);
        shell.terminal().resize(100, 30, 800, 600);
        QTRY_VERIFY_WITH_TIMEOUT(shell.isOpened() && hungUp.isOpened(), 10000);
        shell.terminal().textInput(QStringLiteral("echo \"[$TERM]\"; stty size\r"));
        // A failure shows the screen: what the shell printed tells a lost key from a slow one.
        QTRY_VERIFY2_WITH_TIMEOUT(screenText(shell.terminal()).contains(u"\n[xterm-256color]"),
                                  qPrintable(screenText(shell.terminal())), 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(screenText(shell.terminal()).contains(u"\n30 100"),
                                  qPrintable(screenText(shell.terminal())), 20000);
        shell.terminal().textInput(QStringLiteral("exit 7\r"));
        QTRY_VERIFY_WITH_TIMEOUT(!shell.isOpened(), 10000);
        QVERIFY(screenText(shell.terminal()).contains(u"Terminal closed with exit code: 7"));

        // Closed by the window: the shell is hung up and its end reported.
        QCoro::waitFor(hungUp.closeTerminal());
        QVERIFY(!hungUp.isOpened());
        QTRY_VERIFY_WITH_TIMEOUT(
            screenText(hungUp.terminal()).contains(u"Terminal closed with exit code: 129"), 10000);
        ffi.unregisterTerminalModel(1);
        ffi.unregisterTerminalModel(2);
        connections.releaseConnection(kPeer);
    }
};

QTEST_MAIN(TestTerminalPty)
#include "test_terminal_pty.moc"
