// TerminalModel: one terminal of a peer's terminal connection. It joins a terminal emulator
// to the core: opens the remote terminal with the emulator's size, sends everything the
// emulator emits as input (held back, in order, until the terminal is open), forwards size
// changes, and writes the peer's output and status lines into the emulator.
//
// The peer's output is handed to the emulator as bytes: its UTF-8 decoder keeps its state
// between writes, so a character split between two "data" events comes out whole.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace kv {

class SessionParts;
class Terminal;
class TerminalController;

class TerminalModel : public QObject {
    Q_OBJECT

public:
    TerminalModel(SessionParts &ffi, int terminalId, QObject *parent = nullptr);
    ~TerminalModel() override;

    // The shared session of the peer's terminal connection (not owned; null once it went).
    SessionParts *ffi() const { return m_ffi; }
    int terminalId() const { return m_terminalId; }
    Terminal &terminal() const { return *m_terminal; }
    TerminalController &terminalController() const { return *m_controller; }
    bool isOpened() const { return m_opened; }
    bool isDisposed() const { return m_disposed; }
    // What the emulator emitted while the terminal was not open.
    const QStringList &inputBuffer() const { return m_inputBuffer; }

    // Opens the remote terminal unless it is open; waits for the core at most openTimeout.
    QCoro::Task<> openTerminal();
    // Closes the remote terminal if it is open; waits at most closeTimeout.
    QCoro::Task<> closeTerminal();
    // output: the event's data already decoded (a "data" event's, read off the GUI thread).
    void handleTerminalResponse(const QJsonObject &evt, const QByteArray *output = nullptr);
    // Releases the model once: its listeners go and the emulator sends nothing more.
    void dispose();

    // "terminal_id" as an integer or a decimal text; 0 (and a log line) otherwise.
    static int getTerminalIdFromEvt(const QJsonObject &evt);
    // "success" as a bool, or a text that reads "true" in any case; false otherwise.
    static bool getSuccessFromEvt(const QJsonObject &evt);

    std::chrono::milliseconds openTimeout{5000};
    std::chrono::milliseconds closeTimeout{3000};

signals:
    // The terminal became opened or closed.
    void changed();

private:
    void handleInput(const QString &text);
    void handleResize(int cols, int rows, int pixelWidth, int pixelHeight);
    QCoro::Task<> sendInput(QString text);
    QCoro::Task<> resizeRemote(int rows, int cols);
    QCoro::Task<> onOpened(QJsonObject evt);
    QCoro::Task<> processBufferedInput();
    void handleData(const QJsonObject &evt, const QByteArray *output);
    void write(const QString &text);

    QPointer<SessionParts> m_ffi;
    int m_terminalId;
    std::unique_ptr<Terminal> m_terminal;
    std::unique_ptr<TerminalController> m_controller;
    bool m_opened = false;
    bool m_disposed = false;
    QStringList m_inputBuffer;
};

} // namespace kv
