// SessionParts: what the part models of a session (its canvas, cursor, input, image,
// texture, status, chat, file and connection-manager models) reach of the session that owns
// them: its ids and kind, its state, its other parts and its dialogs. The session (FFI,
// models/model.h) implements it and hands itself to each part it creates, so that the parts
// need not know the session's event handling.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <qcoro/qcorotask.h>

namespace kv {

class CanvasModel;
class ChatModel;
class CmFileModel;
class CursorModel;
class ImageModel;
class InputModel;
class ServerModel;
class SessionState;
class WindowContext;
class WindowDialogs;

// The kind of a session. The number is what the core is given for it.
enum class ConnType { defaultConn, fileTransfer, portForward, viewCamera, terminal };
QString connTypeName(ConnType type); // "ConnType.defaultConn" ...

class SessionParts : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual WindowContext &context() const = 0;
    virtual const QUuid &sessionId() const = 0;
    // The peer's id.
    virtual const QString &id() const = 0;
    virtual ConnType connType() const = 0;
    virtual bool closed() const = 0;
    // Whether this is the window's global session (the one without a peer).
    virtual bool isGlobal() const = 0;

    virtual SessionState &ffiModel() = 0;
    virtual ImageModel &imageModel() = 0;
    virtual CursorModel &cursorModel() = 0;
    virtual CanvasModel &canvasModel() = 0;
    virtual InputModel &inputModel() = 0;
    virtual ServerModel &serverModel() = 0;
    virtual ChatModel &chatModel() = 0;
    virtual CmFileModel &cmFileModel() = 0;
    virtual WindowDialogs &dialogs() = 0;

    // Listens to the session's events again (after the connection manager's session was
    // replaced).
    virtual void restartEventListener() = 0;
    virtual QCoro::Task<bool> invokeMethod(QString method, QVariant arguments = {}) = 0;
};

} // namespace kv
