// TerminalModel: what the session object needs of one terminal of a terminal session;
// the terminal page's model implements it.
#pragma once

#include <QJsonObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace kv {

class FFI;

class TerminalModel {
public:
    virtual ~TerminalModel() = default;

    // The FFI whose dialogs the terminal shows.
    virtual FFI *ffi() const = 0;
    bool disposed = false;
    virtual void dispose() { disposed = true; }
    virtual void handleTerminalResponse(const QJsonObject &evt) = 0;
    // Opens the terminal on the peer; the model logs its own failure.
    virtual QCoro::Task<> openTerminal() = 0;

    // "terminal_id" as an integer or a numeric text; 0 (and a log line) otherwise.
    static int getTerminalIdFromEvt(const QJsonObject &evt);
};

} // namespace kv
