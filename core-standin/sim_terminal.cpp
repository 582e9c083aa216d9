/*
 * Runs terminals for served sessions: a shell, scripted in this process or real on a
 * pseudo-terminal, has a thread of its own and its output goes out as base64 "data" messages. The
 * entry points at the end find the session in a registry under one lock and pass requests to a
 * SimTerminal, which stores them under its own mutex and wakes its thread through a pipe. That
 * thread drives the shell, gathers output briefly, posts it, and stops reading while the window
 * lags. Opens made before the session connects are queued. Live shells can outlast their session,
 * kept by peer id for the next one.
 */
#include "sim_terminal.h"

#include "served_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QMap>
#include <QMetaObject>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace standin {

// Returns how many leading bytes of data, at most limit, can go out without splitting a UTF-8
// character. With final set and all of data within the limit, everything goes, even a broken tail.
// The result is 0 when data holds only the start of one character, so a caller that loops must
// handle that. For the bytes 61 C3 A9 and a limit of 2, the lead C3 needs 2 bytes but has 1, so
// the cut falls at 1.
qsizetype utf8Cut(const QByteArray &data, qsizetype limit, bool final)
{
    const qsizetype size = std::min(limit, data.size());
    if (size == data.size() && final)
        return size;
    // Step back over the continuation bytes before the cut to the lead byte of the last
    // character; keep that character only when all of it lies before the cut.
    qsizetype lead = size;
    int continuation = 0;
    while (lead > 0 && continuation < 4 && (uchar(data[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++continuation;
    }
    if (lead == 0)
        return size; // no lead byte in reach: not UTF-8 here, cut anywhere
    const uchar first = uchar(data[lead - 1]);
    // The lead byte tells the character's length. Values from 0x80 to 0xBF are no lead at all and
    // end in the last branch, where the next test tells them apart from ASCII.
    const int length = first < 0x80    ? 1
                       : first >= 0xF0 ? 4
                       : first >= 0xE0 ? 3
                       : first >= 0xC0 ? 2
                                       : 1;
    if (length == 1 && first >= 0x80)
        return size; // a stray byte
    // The euro sign is E2 82 AC. Cut after 82, continuation is 1 and 2 >= 3 fails, so the cut
    // moves back before E2; cut after AC, 3 >= 3 holds and it stays.
    if (continuation + 1 >= length)
        return size; // the last character is whole
    return lead - 1;
}

// Makes the bytes from offset to offset + size of one endless numbered text. They depend on the
// offset alone, so pieces of different sizes join up without a seam: offset 100 starts at byte 20
// of the second line and takes up to 60 bytes from it.
QByteArray floodBytes(qint64 offset, qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    char *o = out.data();
    const qint64 end = offset + size;
    // Each line is made in place: the flood is the fastest output a shell gives.
    char line[80];
    while (offset < end) {
        const qint64 number = offset / 80;
        std::memcpy(line, "flood ", 6);
        // Numbers start at 1 and are padded to eight digits. The largest flood startFlood accepts,
        // 2^30 bytes, is about 13.4 million lines, so they fit.
        qint64 digits = number + 1;
        for (int i = 13; i >= 6; --i, digits /= 10)
            line[i] = char('0' + digits % 10);
        line[14] = ' ';
        for (int i = 15; i < 78; ++i)
            line[i] = char('a' + (i + number) % 26);
        line[78] = '\r';
        line[79] = '\n';
        const qint64 from = offset % 80;
        const qint64 take = std::min<qint64>(80 - from, end - offset);
        std::memcpy(o, line + from, size_t(take));
        o += take;
        offset += take;
    }
    return out;
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bytes posted to the window that its GUI thread has not taken yet, shared by a session's
// terminals.
struct Backlog {
    // Counts base64 characters, not raw bytes. A terminal's thread adds and the application's
    // thread subtracts, hence the atomic.
    std::atomic<qint64> bytes{0};
};

// A kept shell's output waits here while no window shows it; beyond this it reads no more.
constexpr qsizetype kDetachedLimit = 1024 * 1024;
// The most recent output a shell keeps to show again when a window attaches to it anew.
constexpr qsizetype kRecentLimit = 64 * 1024;
constexpr auto kGather = 5ms;     // output waits this long for more after its last byte
constexpr auto kGatherMax = 10ms; // and never longer than this after its first

// A missing, non-string or empty value gives the fallback.
QString text(const QJsonValue &value, const QString &fallback = {})
{
    return value.isString() && !value.toString().isEmpty() ? value.toString() : fallback;
}

// --- The scripted shell ---------------------------------------------------------------------

class FakeShell {
public:
    // Must be set before start(), because put() sends all text through it.
    std::function<void(const QByteArray &)> write;
    // Once set, feed() reads no further input, and the terminal's thread sends "closed" with this
    // code and ends.
    std::optional<int> exitCode;
    // Bytes of the running flood still to be made. While it is above zero the prompt is held back.
    qint64 floodLeft = 0;
    int rows = 24;
    int cols = 80;

    FakeShell(const QJsonObject &profile, bool admin)
        : m_user(text(profile.value(QStringLiteral("username")), QStringLiteral("user"))),
          m_host(text(profile.value(QStringLiteral("hostname")), QStringLiteral("peer"))),
          m_admin(admin)
    {
        m_vars.insert(QStringLiteral("USER"), m_user);
        m_vars.insert(QStringLiteral("HOME"), QStringLiteral("/home/") + m_user);
        m_vars.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
        m_vars.insert(QStringLiteral("SHELL"), QStringLiteral("sim-shell"));
    }

    void start()
    {
        if (m_admin)
            put(QStringLiteral("Administrator terminal: simulated. Nothing here runs elevated; "
                               "this shell has no more rights than any other.\r\n"));
        put(QStringLiteral("Simulated shell on %1. Type help for its commands.\r\n").arg(m_host));
        prompt();
    }

    // Takes typed text one UTF-16 unit at a time, echoes it and edits m_line. Both m_line and
    // m_escape last from call to call, so a line or a control sequence may arrive in pieces. Input
    // after the shell has exited is dropped.
    void feed(const QString &input)
    {
        for (qsizetype i = 0; i < input.size() && !exitCode; ++i) {
            const QChar c = input.at(i);
            if (m_escape) {
                // Skips a control sequence (arrow keys, function keys): ESC, an optional
                // introducer and parameters, then one final byte.
                if (m_escape == 1)
                    m_escape = c == u'[' || c == u'O' ? 2 : 0;
                else if (c.unicode() >= 0x40 && c.unicode() <= 0x7E)
                    m_escape = 0;
                continue;
            }
            switch (c.unicode()) {
            case 0x1B:
                // An arrow key such as ESC [ D takes m_escape through 1 and 2 and back to 0 at D.
                // In ESC [ 1 ; 5 C the parameters lie below 0x40, so it stays at 2 until C.
                m_escape = 1;
                break;
            case u'\r':
            case u'\n':
                put(QStringLiteral("\r\n"));
                // m_line is emptied as the command takes it. After a flood command no prompt is
                // due yet; floodStep prints it behind the last byte.
                run(std::exchange(m_line, QString()));
                if (!exitCode && !floodLeft)
                    prompt();
                break;
            case 0x7F:
            case 0x08:
                if (!m_line.isEmpty()) {
                    // A character outside the basic plane is two UTF-16 units; removing only one
                    // would leave half a pair in the line.
                    m_line.chop(m_line.size() >= 2 && m_line.back().isLowSurrogate() ? 2 : 1);
                    put(QStringLiteral("\b \b"));
                }
                break;
            case 0x03: // Ctrl+C
                // Input is read between two pieces of a flood, so this stops one midway. floodStep
                // is then not called again for it, which is why the prompt is printed here.
                m_line.clear();
                floodLeft = 0;
                put(QStringLiteral("^C\r\n"));
                prompt();
                break;
            case 0x04: // Ctrl+D on an empty line ends the shell
                if (m_line.isEmpty())
                    exitCode = 0;
                break;
            case 0x0C: // Ctrl+L
                put(QStringLiteral("\x1b[H\x1b[2J"));
                prompt();
                // The screen was cleared but m_line was kept, so what was typed is shown again
                // behind the new prompt.
                put(m_line);
                break;
            default:
                if (c.unicode() >= 0x20) {
                    m_line.append(c);
                    put(QString(c));
                }
                break;
            }
        }
    }

    // Makes up to limit bytes of a flood: lines of 80 bytes, numbered; the prompt follows
    // its end.
    void floodStep(qint64 limit)
    {
        const qint64 n = std::min(floodLeft, limit);
        // The total less what is left is the amount already sent, and so the offset where this
        // piece begins.
        const QByteArray out = floodBytes(m_floodTotal - floodLeft, n);
        floodLeft -= n;
        write(out);
        if (floodLeft == 0) {
            // "flood 100" stops 20 bytes into its second line and needs a line break before the
            // prompt; "flood 160" ends with one already.
            if (m_floodTotal % 80 != 0)
                put(QStringLiteral("\r\n"));
            prompt();
        }
    }

private:
    void put(const QString &s) { write(s.toUtf8()); }

    void prompt()
    {
        put(QStringLiteral("\x1b[1;32m%1@%2\x1b[0m:\x1b[1;34m~\x1b[0m$ ").arg(m_user, m_host));
    }

    // Replaces $NAME and ${NAME} by their values, and an unknown name by nothing. A $ with no name
    // behind it stays as typed. Inserted values are not searched for further variables.
    QString expand(const QString &word) const
    {
        QString out;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (word[i] != u'$' || i + 1 >= word.size()) {
                out.append(word[i]);
                continue;
            }
            qsizetype start = i + 1;
            const bool braced = word[start] == u'{';
            if (braced)
                ++start;
            qsizetype end = start;
            while (end < word.size() && (word[end].isLetterOrNumber() || word[end] == u'_'))
                ++end;
            if (end == start) {
                out.append(word[i]);
                continue;
            }
            out.append(m_vars.value(word.mid(start, end - start)));
            // The loop's ++i follows, so i must stop on the last character used up. In "a$USER-b"
            // the name ends before index 6, i becomes 5, and the next character read is the
            // hyphen.
            i = braced && end < word.size() && word[end] == u'}' ? end : end - 1;
        }
        return out;
    }

    // True for a name, then "=", where the name has letters, digits or underscores and does not
    // start with a digit: "A1=x" passes, "1A=x" and "=x" do not. The value may be empty.
    static bool isAssignment(const QString &word)
    {
        const qsizetype eq = word.indexOf(u'=');
        if (eq <= 0)
            return false;
        for (qsizetype i = 0; i < eq; ++i) {
            if (!(word[i].isLetterOrNumber() || word[i] == u'_') || (i == 0 && word[i].isDigit()))
                return false;
        }
        return true;
    }

    void run(const QString &line)
    {
        QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        if (words.first() == u"export")
            words.removeFirst();
        if (!words.isEmpty() && isAssignment(words.first())) {
            // Assignments apply from left to right, so "A=1 B=$A" gives B the value 1. The first
            // word of another form ends the loop, and the line ends there without running that
            // word as a command.
            for (const QString &word : words) {
                if (!isAssignment(word))
                    break;
                const qsizetype eq = word.indexOf(u'=');
                m_vars.insert(word.left(eq), expand(word.mid(eq + 1)));
            }
            return;
        }
        if (words.isEmpty())
            return;
        const QString command = words.takeFirst();
        // The command name is taken as typed; only its arguments have variables put in.
        for (QString &word : words)
            word = expand(word);
        if (command == u"echo") {
            put(words.join(u' ') + QStringLiteral("\r\n"));
        } else if (command == u"size") {
            put(QStringLiteral("%1x%2\r\n").arg(cols).arg(rows));
        } else if (command == u"exit") {
            bool ok = true;
            const int code = words.isEmpty() ? 0 : words.first().toInt(&ok);
            // Keeps the low eight bits, as a process exit status does: 256 becomes 0 and -1
            // becomes 255. An argument that is not a number gives 2.
            exitCode = ok ? (code & 0xFF) : 2;
        } else if (command == u"flood") {
            startFlood(words.value(0));
        } else if (command == u"env" || command == u"set") {
            for (auto it = m_vars.cbegin(); it != m_vars.cend(); ++it)
                put(it.key() + u'=' + it.value() + QStringLiteral("\r\n"));
        } else if (command == u"clear") {
            put(QStringLiteral("\x1b[H\x1b[2J"));
        } else if (command == u"whoami") {
            put(m_user + QStringLiteral("\r\n"));
        } else if (command == u"help") {
            put(QStringLiteral("Commands: echo WORDS, NAME=VALUE, env, size, flood BYTES[K|M], "
                               "clear, whoami, exit [CODE]. $NAME reads a variable.\r\n"));
        } else {
            put(command + QStringLiteral(": command not found\r\n"));
        }
    }

    // Only sets the counters; the terminal's thread then makes the bytes through floodStep, a
    // piece per turn, so that keys such as Ctrl+C are still read in between.
    void startFlood(const QString &argument)
    {
        QString number = argument.trimmed().toUpper();
        qint64 unit = 1;
        if (number.endsWith(u'K'))
            unit = 1024;
        else if (number.endsWith(u'M'))
            unit = 1024 * 1024;
        if (unit != 1)
            number.chop(1);
        bool ok = false;
        const qint64 value = number.toLongLong(&ok);
        constexpr qint64 kMax = qint64(1) << 30;
        // Dividing the limit instead of multiplying the value keeps the test free of overflow.
        // With M the limit is 1024, so 1024M passes and 1025M is refused.
        if (!ok || value < 0 || value > kMax / unit) {
            put(QStringLiteral("flood: give a number of bytes up to 1G, like flood 10M\r\n"));
            return;
        }
        floodLeft = value * unit;
        m_floodTotal = floodLeft;
        if (floodLeft == 0)
            prompt();
    }

    QString m_user;
    QString m_host;
    bool m_admin;
    QMap<QString, QString> m_vars;
    QString m_line;
    int m_escape = 0;
    qint64 m_floodTotal = 0;
};

// --- One terminal -------------------------------------------------------------------------

class SimTerminal {
public:
    // Where a terminal's output goes. The session is held weakly, so a shell that still runs does
    // not keep a closed session alive; the backlog is shared with the session's other terminals.
    struct Outlet {
        std::weak_ptr<ServedSession> session;
        std::shared_ptr<Backlog> backlog;
    };

    SimTerminal(int id, const QJsonObject &profile, bool admin, int rows, int cols)
        : m_id(id), m_pty(profile.value(QStringLiteral("terminal")).toString() == u"pty"),
          m_rows(std::max(rows, 1)), m_cols(std::max(cols, 1))
    {
        if (!m_pty) {
            m_fake = std::make_unique<FakeShell>(profile, admin);
            m_fake->rows = m_rows;
            m_fake->cols = m_cols;
            // The callback may capture this because m_fake belongs to the terminal and goes away
            // with it.
            m_fake->write = [this](const QByteArray &bytes) { emitOutput(bytes); };
        }
        if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
    }

    // Ends the shell and waits for the thread. With a real shell that ignores the hang-up this
    // takes about a second, so a last reference should not be dropped while holding the registry's
    // lock unless the terminal has ended.
    ~SimTerminal()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
        // Closed only after the join, since the thread polls and reads the pipe until it returns.
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

    int id() const { return m_id; }
    bool ended() const { return m_ended.load(); }

    // Starts the shell; "" or why it could not start. Its output waits until attach.
    QString start()
    {
        if (m_pty) {
            const QString error = startPty();
            if (!error.isEmpty()) {
                m_ended = true;
                return error;
            }
        } else {
            // Still on the caller's thread: the greeting goes into m_out before the terminal's
            // thread exists, so the two cannot meet there.
            m_fake->start();
        }
        m_thread = std::thread([this] { run(); });
        return {};
    }

    void attach(Outlet outlet)
    {
        {
            std::lock_guard lock(m_mutex);
            m_outlet = std::move(outlet);
            m_attached = true;
            // A window that comes back to a kept shell starts with what the shell showed
            // last, then what it printed while no window showed it.
            m_replay = true;
        }
        wake();
    }

    // Later turns post nothing and gather output up to kDetachedLimit. A turn already under way
    // works on its own copy of the outlet and may still post.
    void detach()
    {
        {
            std::lock_guard lock(m_mutex);
            m_outlet = {};
            m_attached = false;
        }
        wake();
    }

    // Text is appended, so input that arrives between two turns of the thread keeps its order.
    void input(const QString &data)
    {
        {
            std::lock_guard lock(m_mutex);
            m_inbox.append(data);
        }
        wake();
    }

    // Sizes below 1 are ignored. If several arrive before the thread's next turn, only the last
    // one is applied.
    void resize(int rows, int cols)
    {
        if (rows < 1 || cols < 1)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_newRows = rows;
            m_newCols = cols;
        }
        wake();
    }

    // Hangs the shell up; "closed" with its exit code follows.
    void hangUp()
    {
        {
            std::lock_guard lock(m_mutex);
            m_hangUp = true;
        }
        wake();
    }

private:
    void wake()
    {
        // The pipe does not block. When it is full the byte is lost without harm, because the
        // bytes already in it wake the thread.
        if (m_wake[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
        }
    }

    void drainWake()
    {
        char buffer[64];
        while (m_wake[0] >= 0 && ::read(m_wake[0], buffer, sizeof buffer) > 0) {
        }
    }

    // Starts the user's shell on a new pseudo-terminal: $SHELL if it can be executed, else the one
    // from the password entry, else /bin/sh. Returns an empty string, or the reason when the fork
    // fails. A failed execve is not seen here; it shows up later as exit code 127.
    QString startPty()
    {
        QByteArray shell = qgetenv("SHELL");
        if (shell.isEmpty() || ::access(shell.constData(), X_OK) != 0) {
            const passwd *pw = ::getpwuid(::getuid());
            shell = pw && pw->pw_shell && *pw->pw_shell ? QByteArray(pw->pw_shell) : QByteArray();
        }
        if (shell.isEmpty() || ::access(shell.constData(), X_OK) != 0)
            shell = "/bin/sh";
        const QByteArray home = QFile::encodeName(QDir::homePath());
        // Everything the child needs is made before the fork: after it, the child of a
        // process with threads may only call what is safe in a signal handler.
        std::vector<QByteArray> environment;
        for (char **e = environ; e && *e; ++e) {
            const QByteArray entry(*e);
            // TERM is left out because it is added again below; two entries would leave it to the
            // shell which one counts.
            if (!entry.startsWith("TERM=") && !entry.startsWith("IS_TERMINAL_ADMIN="))
                environment.push_back(entry);
        }
        environment.push_back("TERM=xterm-256color");
        std::vector<char *> envp;
        // These pointers lead into environment, so it must be complete by now and stay untouched
        // until execve.
        for (QByteArray &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        char *argv[] = {shell.data(), nullptr};
        winsize size{};
        size.ws_row = ushort(m_rows);
        size.ws_col = ushort(m_cols);
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0)
            return QStringLiteral("Cannot start a shell: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
        if (pid == 0) {
            // Blocked and ignored signals carry over an execve. Without this reset the shell and
            // its programs would inherit whatever this thread had blocked, and an ignored SIGPIPE.
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            // If the home directory cannot be entered, the shell starts in the current one.
            [[maybe_unused]] const int changed = ::chdir(home.constData());
            ::execve(shell.constData(), argv, envp.data());
            ::_exit(127);
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        // The master no longer blocks, as one thread serves it together with the requests. It is
        // also closed on exec; otherwise a shell started later would hold this terminal open.
        m_master = master;
        m_pid = pid;
        return {};
    }

    // Closes the pseudo-terminal, waits for the shell and returns its exit code. Calling it again,
    // or without a shell, gives 0. forkpty made the child the leader of its own group, so the
    // negative pid reaches that whole group. SIGCONT follows SIGHUP because a stopped process acts
    // on the hang-up only once it continues.
    int reapPty(bool hangUp)
    {
        if (m_pid <= 0)
            return 0;
        if (hangUp) {
            ::kill(-m_pid, SIGHUP);
            ::kill(-m_pid, SIGCONT);
        }
        if (m_master >= 0) {
            ::close(m_master); // the terminal's hang-up reaches its foreground group too
            m_master = -1;
        }
        int status = 0;
        pid_t done = 0;
        // Up to 100 looks 10 ms apart, about a second in all. A failed waitpid gives -1, which
        // also ends the loop; only a shell still running is killed below.
        for (int i = 0; i < 100 && done == 0; ++i) {
            done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == 0)
                std::this_thread::sleep_for(10ms);
        }
        if (done == 0) {
            ::kill(-m_pid, SIGKILL);
            done = ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        if (done <= 0)
            return 0;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        // The usual shell convention: death by SIGHUP, signal 1, gives 129, and by SIGKILL, signal
        // 9, gives 137.
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return 0;
    }

    // Output of the shell, on the terminal's thread.
    void emitOutput(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return;
        const Clock::time_point now = Clock::now();
        // m_firstAt marks the start of a batch and stays put while it grows; m_lastAt moves with
        // each arrival. dueAt needs both.
        if (m_out.isEmpty())
            m_firstAt = now;
        m_lastAt = now;
        m_out.append(bytes);
    }

    // Tells whether to stop taking output from the shell. A real shell then fills the kernel's
    // buffer and its programs wait in their writes, so memory use stays bounded. The backlog is
    // the session's, so one busy terminal holds back its neighbours too.
    bool blocked(bool attached, const std::shared_ptr<Backlog> &backlog) const
    {
        if (!attached)
            return m_out.size() >= kDetachedLimit;
        return m_out.size() >= kTerminalChunkBytes ||
               (backlog && backlog->bytes.load() >= kTerminalBacklogLimit);
    }

    // With output at 0, 4 and 8 ms, the last arrival allows 13 ms but the first only 10, so the
    // batch goes out at 10 ms. A single burst goes out after 5 ms.
    Clock::time_point dueAt() const { return std::min(m_lastAt + kGather, m_firstAt + kGatherMax); }

    // Posts what is due; false when the window took nothing (it is gone).
    void flush(const Outlet &outlet, bool force)
    {
        const bool due = force || (!m_out.isEmpty() && Clock::now() >= dueAt());
        // Output that is due goes out completely, in chunks. Output that is not due yet goes only
        // when a full chunk has gathered, and then one chunk per call.
        while (!m_out.isEmpty() && (due || m_out.size() >= kTerminalChunkBytes)) {
            // After one wait for the rest of a character, final is set, so a tail that never
            // completes goes out as it is instead of waiting for good.
            qsizetype cut = utf8Cut(m_out, kTerminalChunkBytes, force || m_heldTail);
            if (cut == 0) {
                // Only part of a character so far: it waits one more gathering for the rest.
                m_heldTail = true;
                // Moves the due time on; with the old times it would already have passed and the
                // thread would spin without sleeping.
                m_firstAt = m_lastAt = Clock::now();
                return;
            }
            m_heldTail = false;
            // Stored whether or not the session still exists, so a window that attaches later sees
            // this output too.
            remember(m_out.left(cut));
            post(outlet, m_out.left(cut));
            m_out.remove(0, cut);
            if (!m_out.isEmpty())
                m_firstAt = m_lastAt = Clock::now();
            if (!due)
                break;
        }
    }

    // Keeps the last kRecentLimit bytes sent, from the start of a line on.
    void remember(const QByteArray &bytes)
    {
        m_recent.append(bytes);
        if (m_recent.size() > kRecentLimit) {
            // With 70000 bytes stored, from starts at 4464; if the next line feed is at 4500, the
            // text now begins at 4501. Starting behind a line feed avoids half a character at the
            // front. If no line feed follows, all of it is dropped.
            qsizetype from = m_recent.size() - kRecentLimit;
            const qsizetype line = m_recent.indexOf('\n', from);
            from = line < 0 ? m_recent.size() : line + 1;
            m_recent.remove(0, from);
        }
    }

    void post(const Outlet &outlet, const QByteArray &bytes)
    {
        const std::shared_ptr<ServedSession> session = outlet.session.lock();
        if (!session)
            return;
        const QByteArray encoded = bytes.toBase64();
        const bool taken =
            session->postNow({{QStringLiteral("name"), QStringLiteral("terminal_response")},
                              {QStringLiteral("type"), QStringLiteral("data")},
                              {QStringLiteral("terminal_id"), m_id},
                              {QStringLiteral("data"), QString::fromLatin1(encoded)}});
        // Only a message that was taken is counted, and only if there is an application object to
        // run the subtraction; otherwise the count would never come down again.
        QCoreApplication *app = QCoreApplication::instance();
        if (!taken || !app || !outlet.backlog)
            return;
        // Queued behind the event just posted: it runs once the window's thread took it.
        const qint64 size = encoded.size();
        // Added before the subtraction is queued, so that cannot run first. The lambda shares
        // ownership of the counter, which may thus outlive the terminal.
        outlet.backlog->bytes += size;
        std::shared_ptr<Backlog> backlog = outlet.backlog;
        QMetaObject::invokeMethod(
            app, [backlog, size] { backlog->bytes -= size; }, Qt::QueuedConnection);
    }

    void postClosed(const Outlet &outlet, int code)
    {
        if (const std::shared_ptr<ServedSession> session = outlet.session.lock())
            session->postNow({{QStringLiteral("name"), QStringLiteral("terminal_response")},
                              {QStringLiteral("type"), QStringLiteral("closed")},
                              {QStringLiteral("terminal_id"), m_id},
                              {QStringLiteral("exit_code"), code}});
    }

    // The terminal's thread. Each turn takes the waiting requests, replays recent output if asked,
    // handles the end of the terminal, applies size and input, posts what is due, and then sleeps
    // in poll until a request, shell traffic or a deadline.
    void run()
    {
        // Input the pseudo-terminal has not accepted yet.
        QByteArray toShell;
        for (;;) {
            // Must come before the requests are taken. One stored after the drain leaves its byte
            // in the pipe and so causes another turn; draining afterwards could swallow that byte
            // and leave the request lying.
            drainWake();
            QString inbox;
            bool stop, hangUp, attached, replay;
            std::optional<std::pair<int, int>> size;
            Outlet outlet;
            {
                std::lock_guard lock(m_mutex);
                inbox.swap(m_inbox);
                stop = m_stop;
                hangUp = m_hangUp;
                attached = m_attached;
                outlet = m_outlet;
                replay = std::exchange(m_replay, false) && attached;
                if (m_newRows > 0) {
                    size = std::pair{m_newRows, m_newCols};
                    m_newRows = m_newCols = 0;
                }
            }
            // Comes before any flush of this turn, so older text stays ahead of what is still in
            // m_out. On a first attach m_recent is empty and nothing is sent.
            for (qsizetype at = 0; replay && at < m_recent.size();) {
                const QByteArray rest = m_recent.mid(at);
                const qsizetype cut = utf8Cut(rest, kTerminalChunkBytes, true);
                if (cut <= 0)
                    break;
                post(outlet, rest.left(cut));
                at += cut;
            }
            // The destructor is waiting, so nothing more is posted; a real shell still has to be
            // ended and reaped.
            if (stop) {
                if (m_pty)
                    reapPty(true);
                break;
            }
            if (hangUp) {
                if (attached)
                    flush(outlet, true);
                // The scripted shell reports 129, the code a real one gives when SIGHUP ends it.
                const int code = m_pty ? reapPty(true) : 129;
                m_ended = true;
                if (attached)
                    postClosed(outlet, code);
                break;
            }
            // Applied before the input, so a command typed after a resize sees the new size. For a
            // real terminal the kernel also tells the foreground programs with SIGWINCH.
            if (size) {
                m_rows = size->first;
                m_cols = size->second;
                if (m_fake) {
                    m_fake->rows = m_rows;
                    m_fake->cols = m_cols;
                } else if (m_master >= 0) {
                    winsize ws{};
                    ws.ws_row = ushort(m_rows);
                    ws.ws_col = ushort(m_cols);
                    ::ioctl(m_master, TIOCSWINSZ, &ws);
                }
            }
            if (!inbox.isEmpty()) {
                if (m_fake)
                    m_fake->feed(inbox);
                else
                    toShell.append(inbox.toUtf8());
            }
            const bool isBlocked = blocked(attached, outlet.backlog);
            if (m_fake && m_fake->floodLeft > 0 && !isBlocked)
                m_fake->floodStep(kTerminalChunkBytes - m_out.size());

            bool eof = false;
            int timeout = -1;
            pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_master, 0, 0}};
            nfds_t count = 1;
            if (m_master >= 0) {
                // POLLOUT is asked for only with input waiting. A terminal is nearly always ready
                // to be written to, so poll would otherwise return at once each turn.
                fds[1].events = short((isBlocked ? 0 : POLLIN) | (toShell.isEmpty() ? 0 : POLLOUT));
                count = 2;
            }
            if (m_fake && m_fake->exitCode) {
                if (attached) {
                    flush(outlet, true);
                    postClosed(outlet, *m_fake->exitCode);
                }
                m_ended = true;
                break;
            }
            if (attached)
                flush(outlet, false);
            // Looked at again because flush may just have raised the backlog; reading then stops
            // in this same turn.
            const bool blockedNow = blocked(attached, outlet.backlog);
            if (attached && !m_out.isEmpty()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(dueAt() - Clock::now());
                // The cast rounds down, so 4.3 ms left becomes 4, and one more makes poll wake
                // after the deadline, not just before it. A deadline already past gives 0.
                timeout = int(std::max<qint64>(left.count() + 1, 0));
            }
            // A flood has no descriptor to wait for, so poll only glances at the others and
            // returns. The backlog shrinks without waking this thread, so while blocked it looks
            // again every 2 ms.
            if (m_fake && m_fake->floodLeft > 0)
                timeout = blockedNow ? 2 : 0;
            else if (blockedNow && attached)
                timeout = timeout < 0 ? 2 : std::min(timeout, 2);
            if (m_master >= 0 && blockedNow && !isBlocked)
                fds[1].events = short(fds[1].events & ~POLLIN);
            ::poll(fds, count, timeout);
            if (count == 2) {
                if (fds[1].revents & POLLOUT) {
                    const ssize_t n =
                        ::write(m_master, toShell.constData(), size_t(toShell.size()));
                    // The terminal may take only part of the input; the rest stays for the next
                    // turn.
                    if (n > 0)
                        toShell.remove(0, n);
                }
                // poll reports a hang-up or an error even when POLLIN was not asked for. On Linux
                // the master's read fails with EIO once the shell's side is closed and its output
                // has been read, and that counts as the end.
                if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    char buffer[16384];
                    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                    if (n > 0)
                        emitOutput(QByteArray(buffer, n));
                    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        eof = true;
                }
            }
            if (eof) {
                if (attached)
                    flush(outlet, true);
                // No signal is sent here, as the shell's side has closed already; the code is
                // normally the shell's own.
                const int code = reapPty(false);
                m_ended = true;
                if (attached)
                    postClosed(outlet, code);
                break;
            }
        }
    }

    const int m_id;
    const bool m_pty;
    int m_rows;
    int m_cols;
    std::unique_ptr<FakeShell> m_fake;
    // Stays -1 for the scripted shell and becomes -1 again once reapPty has closed it.
    int m_master = -1;
    pid_t m_pid = -1;
    int m_wake[2] = {-1, -1};

    std::mutex m_mutex; // the requests below
    QString m_inbox;
    int m_newRows = 0;
    int m_newCols = 0;
    bool m_hangUp = false;
    bool m_stop = false;
    bool m_attached = false;
    bool m_replay = false; // the next turn sends m_recent first
    // Used by the terminal's thread alone, without the lock.
    QByteArray m_recent;   // the shell's last output sent, for a window that attaches anew
    Outlet m_outlet;

    // The terminal's thread only.
    QByteArray m_out;
    Clock::time_point m_firstAt;
    Clock::time_point m_lastAt;
    // Set when the last flush found only the start of a character and is waiting for the rest.
    bool m_heldTail = false;

    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

// --- The sessions' terminals and the kept ones ---------------------------------------------

struct PendingOpen {
    int id;
    int rows;
    int cols;
};

// What the registry knows of one session, from its first open until it closes.
struct Host {
    QString peerId;
    std::weak_ptr<ServedSession> session;
    std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>();
    std::map<int, std::shared_ptr<SimTerminal>> terminals;
    QList<int> kept; // kept for the peer when the session opened its first terminal
    // Set once an answer has gone through the listing of kept ids, so they are announced at most
    // once per session.
    bool listed = false;
    bool connected = false;
    QList<PendingOpen> pending;
};

// hosts goes by session id, kept by peer id and then terminal id. The mutex guards both maps; the
// terminals guard their own state.
struct Registry {
    std::mutex mutex;
    QHash<QUuid, Host> hosts;
    QHash<QString, std::map<int, std::shared_ptr<SimTerminal>>> kept;
};

Registry &registry()
{
    // Never deleted, so no static destructor runs at exit and waits for terminal threads.
    static auto *r = new Registry;
    return *r;
}

// Drops kept shells that have exited meanwhile; needs the registry's lock. Letting go of an ended
// terminal is quick, since its shell is reaped before ended() turns true.
void pruneKept(std::map<int, std::shared_ptr<SimTerminal>> &kept)
{
    for (auto it = kept.begin(); it != kept.end();)
        it = it->second->ended() ? kept.erase(it) : std::next(it);
}

// Opens one terminal; called with the registry's lock held. What must go out after the
// lock is released (the answer, the old terminal to end) is handed back.
struct OpenResult {
    QJsonObject answer;
    std::shared_ptr<SimTerminal> attach;
    std::shared_ptr<SimTerminal> drop;
};

OpenResult openLocked(Registry &r, Host &host, const std::shared_ptr<ServedSession> &session,
                      const PendingOpen &open)
{
    OpenResult result;
    QJsonObject answer{
        {QStringLiteral("name"), QStringLiteral("terminal_response")},
        {QStringLiteral("type"), QStringLiteral("opened")},
        {QStringLiteral("terminal_id"), open.id},
        {QStringLiteral("success"), true},
        {QStringLiteral("message"), QString()},
        {QStringLiteral("service_id"), QStringLiteral("sim-%1-%2").arg(host.peerId).arg(open.id)}};
    std::shared_ptr<SimTerminal> terminal;
    auto it = host.terminals.find(open.id);
    // A live terminal with this id is used again: it takes the new size and, when attached anew,
    // replays its recent output.
    if (it != host.terminals.end() && !it->second->ended()) {
        terminal = it->second;
        terminal->resize(open.rows, open.cols);
    } else {
        if (it != host.terminals.end())
            result.drop = it->second;
        // A shell kept from an earlier session of this peer moves over to this one, so it is in
        // only one of the two maps at a time.
        auto &kept = r.kept[host.peerId];
        auto found = kept.find(open.id);
        if (found != kept.end() && !found->second->ended()) {
            terminal = found->second;
            kept.erase(found);
            terminal->resize(open.rows, open.cols);
        } else {
            const bool admin = session->terminalAdmin();
            terminal = std::make_shared<SimTerminal>(open.id, session->profile(), admin, open.rows,
                                                     open.cols);
            const QString error = terminal->start();
            if (!error.isEmpty()) {
                answer.insert(QStringLiteral("success"), false);
                answer.insert(QStringLiteral("message"), error);
                result.answer = answer;
                return result;
            }
        }
        host.terminals[open.id] = terminal;
    }
    // Not reached when a start fails, so the list goes with the first open that succeeds. It was
    // taken before any open, so it includes an id that this very open has just taken over.
    if (!host.listed) {
        host.listed = true;
        if (!host.kept.isEmpty()) {
            QJsonArray ids;
            for (int id : host.kept)
                ids.append(id);
            answer.insert(QStringLiteral("persistent_sessions"), ids);
        }
    }
    result.answer = answer;
    result.attach = terminal;
    return result;
}

void finishOpen(const std::shared_ptr<ServedSession> &session, OpenResult result,
                const std::shared_ptr<Backlog> &backlog)
{
    // The answer goes first. Output waits for attach, so the window hears "opened" before any data
    // from a new shell.
    session->postNow(result.answer);
    if (result.attach)
        result.attach->attach({session, backlog});
    result.drop.reset(); // ended already; its thread is gone
}

// Hands back a shared reference, so the terminal stays valid after the lock is released even if
// the session closes meanwhile. Null for an unknown session or terminal; kept shells are not found
// here.
std::shared_ptr<SimTerminal> terminalOf(const QUuid &sessionId, int terminalId)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto host = r.hosts.find(sessionId);
    if (host == r.hosts.end())
        return nullptr;
    auto it = host->terminals.find(terminalId);
    return it == host->terminals.end() ? nullptr : it->second;
}

} // namespace

void openTerminal(const std::shared_ptr<ServedSession> &session, int terminalId, int rows, int cols)
{
    if (!session)
        return;
    Registry &r = registry();
    OpenResult result;
    std::shared_ptr<Backlog> backlog;
    {
        std::lock_guard lock(r.mutex);
        auto hostIt = r.hosts.find(session->id());
        // The first open of a session creates its entry and notes which shells were kept for the
        // peer at that moment.
        if (hostIt == r.hosts.end()) {
            Host host;
            host.peerId = session->peerId();
            host.session = session;
            host.connected = session->connected();
            auto &kept = r.kept[host.peerId];
            pruneKept(kept);
            for (const auto &[id, terminal] : kept)
                host.kept.append(id);
            hostIt = r.hosts.insert(session->id(), host);
        }
        Host &host = *hostIt;
        host.connected = host.connected || session->connected();
        // A size that is missing or not positive becomes 24 rows by 80 columns.
        const PendingOpen open{terminalId, rows > 0 ? rows : 24, cols > 0 ? cols : 80};
        // Nothing is started or answered yet; terminalSessionConnected works through this list.
        if (!host.connected) {
            host.pending.append(open);
            return;
        }
        result = openLocked(r, host, session, open);
        backlog = host.backlog;
    }
    finishOpen(session, std::move(result), backlog);
}

void terminalSessionConnected(const std::shared_ptr<ServedSession> &session)
{
    Registry &r = registry();
    std::vector<OpenResult> results;
    std::shared_ptr<Backlog> backlog;
    {
        std::lock_guard lock(r.mutex);
        auto hostIt = r.hosts.find(session->id());
        if (hostIt == r.hosts.end())
            return;
        hostIt->connected = true;
        backlog = hostIt->backlog;
        // The list is emptied as it is taken, so a second call does not open the same terminals
        // again.
        const QList<PendingOpen> pending = std::exchange(hostIt->pending, {});
        for (const PendingOpen &open : pending)
            results.push_back(openLocked(r, *hostIt, session, open));
    }
    for (OpenResult &result : results)
        finishOpen(session, std::move(result), backlog);
}

void terminalInput(const QUuid &sessionId, int terminalId, const QString &data)
{
    // Input for a terminal that is unknown, or whose open is still pending, is dropped.
    if (auto terminal = terminalOf(sessionId, terminalId))
        terminal->input(data);
}

void resizeTerminal(const QUuid &sessionId, int terminalId, int rows, int cols)
{
    if (auto terminal = terminalOf(sessionId, terminalId))
        terminal->resize(rows, cols);
}

// Only asks for the hang-up and returns. The thread sends "closed" when the shell is gone, and the
// entry stays until the id is opened again or the session closes.
void closeTerminal(const QUuid &sessionId, int terminalId)
{
    if (auto terminal = terminalOf(sessionId, terminalId))
        terminal->hangUp();
}

// Ends the session's terminals, or with keep set leaves those still running for the peer's next
// session. An unknown session id does nothing.
void terminalSessionClosed(const QUuid &sessionId, bool keep)
{
    Registry &r = registry();
    std::vector<std::shared_ptr<SimTerminal>> ending;
    {
        std::lock_guard lock(r.mutex);
        auto hostIt = r.hosts.find(sessionId);
        if (hostIt == r.hosts.end())
            return;
        // Taken out of the map first, so input, resizes and closes for this session find nothing
        // from here on.
        Host host = std::move(*hostIt);
        r.hosts.erase(hostIt);
        auto &kept = r.kept[host.peerId];
        for (auto &[id, terminal] : host.terminals) {
            if (keep && !terminal->ended()) {
                terminal->detach();
                // A shell kept earlier under the same id gives way to the newer one and is ended
                // below.
                if (auto old = kept.find(id); old != kept.end())
                    ending.push_back(old->second);
                kept[id] = terminal;
            } else {
                ending.push_back(terminal);
            }
        }
    }
    // Outside the lock: ending a real shell may take a moment.
    for (auto &terminal : ending) {
        // Detached first, so the hang-up posts no "closed" to a session that is over. Each shell
        // is told to end before any is waited for, so their waits overlap.
        terminal->detach();
        terminal->hangUp();
    }
    // Lets go of the terminals, and the last reference to each waits for its thread.
    ending.clear();
}

// Ids of the shells still running for this peer, in ascending order; those that have exited are
// dropped first. An unknown peer gives an empty list and adds no entry.
QList<int> keptTerminalIds(const QString &peerId)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.kept.find(peerId);
    if (it == r.kept.end())
        return {};
    pruneKept(*it);
    QList<int> ids;
    for (const auto &[id, terminal] : *it)
        ids.append(id);
    return ids;
}

} // namespace standin
