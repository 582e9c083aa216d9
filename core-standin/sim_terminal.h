// The simulated peer's terminals: one shell per session and terminal id.
//
// By default a terminal runs a scripted shell of our own (a prompt, echo of what is typed,
// variables, "exit N", "size", "flood BYTES" and a few more; "help" lists them). A peer whose
// scenario says "terminal": "pty" runs the user's own shell in a pseudo-terminal instead
// (TERM=xterm-256color), as this user and nothing more.
//
// Output leaves as "terminal_response" events of type "data": base64 of at most 64 KiB of
// UTF-8, never cut inside a character, gathered for 5 to 10 ms so that a burst becomes few
// events. The stand-in shares the window's process, so it knows how much of what it posted
// still waits in the window's queue: behind each chunk it queues a marker to the GUI thread,
// and while about 4 MiB wait, a terminal reads (or makes) no more output.
//
// Closing a terminal hangs up its process group and answers "closed" with the exit code.
// When a session ends with its toggle "terminal-persistent" on, its shells keep running,
// kept with the peer; the next terminal session to that peer lists their ids in its first
// "opened" answer and takes a shell back when the window opens that id.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace standin {

class ServedSession;

// What the window asks of a session's terminals (handlers_terminal.cpp).
void openTerminal(const std::shared_ptr<ServedSession> &session, int terminalId, int rows,
                  int cols);
void terminalInput(const QUuid &sessionId, int terminalId, const QString &data);
void resizeTerminal(const QUuid &sessionId, int terminalId, int rows, int cols);
void closeTerminal(const QUuid &sessionId, int terminalId);

// The session reached its peer: opens asked for before that are answered now.
void terminalSessionConnected(const std::shared_ptr<ServedSession> &session);
// The session ends: its shells are hung up, or kept with the peer when keep is true.
void terminalSessionClosed(const QUuid &sessionId, bool keep);

// The ids of the shells kept for a peer, ascending.
QList<int> keptTerminalIds(const QString &peerId);

// How many bytes the window's queue may hold before the terminals stop reading.
inline constexpr qint64 kTerminalBacklogLimit = 4 * 1024 * 1024;
inline constexpr int kTerminalChunkBytes = 64 * 1024;

// The length of the longest prefix of data, at most limit bytes, that ends on a UTF-8
// character boundary. An incomplete sequence at the end is left out unless final is true.
qsizetype utf8Cut(const QByteArray &data, qsizetype limit, bool final);

// The bytes from offset on, size of them, of what "flood" prints: lines of 80 bytes,
// "flood 00000001 " and letters, numbered from 1, each ending in CR LF.
QByteArray floodBytes(qint64 offset, qint64 size);

} // namespace standin
