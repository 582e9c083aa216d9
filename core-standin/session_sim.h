// The simulated peers and their sessions: what the stand-in core does for a window that
// connects to an ID. Everything here lives in memory, per process.
//
// A session is added (sessionAddSync), started (its stream is bound to a reply port) and
// driven by a thread of its own that posts its events in order: the connect sequence, the
// message boxes of the peer's scenario, the quality figures once a second, and whatever the
// control plane injects. Each shown display of a remote-control or camera session has a
// FrameProducer. The peer's facts come from the scenario's "remotes" (SCENARIO.md).
#pragma once

#include "served_session.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace standin {

class SimSession;

// The kinds of session, numbered as the window layer passes them to peerGetSessionsCount.
enum class SessionKind {
    Remote = 0,
    FileTransfer = 1,
    PortForward = 2,
    ViewCamera = 3,
    Terminal = 4
};

struct SessionOptions {
    QString peerId;
    SessionKind kind = SessionKind::Remote;
    QString password;      // given with the connection (remembered or typed with the ID)
    QString connToken;     // "" when none
    bool attached = false; // sessionAddExistedSync: joins a running connection
    QList<int> displays;   // the displays an attached session shows
    bool terminalAdmin = false; // a terminal session asked for as administrator
};

// Adds (or replaces) the session; answers "" or the peer's refusal text.
QString addSession(const QUuid &id, const SessionOptions &options);
std::shared_ptr<SimSession> findSession(const QUuid &id);
// Ends the session: its stream gets the event "close" and then its end; it is forgotten.
void closeSession(const QUuid &id);
// The number of sessions of that kind open to the peer.
int sessionsCount(const QString &peerId, int kind);
QList<std::shared_ptr<SimSession>> allSessions();
// The session that a control request names: its id (with or without braces), a unique
// prefix of it, or a peer ID with exactly one session.
std::shared_ptr<SimSession> sessionNamed(const QString &name);

// session_get_rgba: the current frame of the session (named by its UUID text) and display.
const uint8_t *sessionFrame(const char *sessionIdText, int32_t display);

// A session is the ServedSession of its terminals and transfer jobs.
class SimSession : public std::enable_shared_from_this<SimSession>, public ServedSession {
public:
    ~SimSession() override;

    QUuid id() const override;
    QString peerId() const override;
    SessionKind kind() const;
    QString refusal() const;      // "" unless the scenario refuses the peer
    QJsonObject describe() const; // for the control plane

    // Binds the stream to port (a new binding replaces the old one) and, on the first
    // binding, connects. displays: the displays to show (empty: the peer's current one).
    void start(int64_t port, const QList<int> &displays);
    void reconnect();
    // Posts "close" and the end of the stream, stops every thread of the session.
    void close();

    // Answers of the user to the peer's requests.
    void login(const QString &osUsername, const QString &osPassword, const QString &password);
    void sendTwoFactor(const QString &code);
    void selectOsSession(const QString &sid);
    void inputOsPassword(const QString &value);

    // Events posted to the session's stream, in order with its own.
    void postEvent(const QJsonObject &event) override;
    // Posts an event ("name" included) at once, from any thread; false when no window took it.
    bool postNow(const QJsonObject &event) override;
    // Whether the session reached its peer (its "peer_info" went out).
    bool connected() const override;
    bool terminalAdmin() const override;
    void postMessageBox(const QString &type, const QString &title, const QString &text,
                        const QString &link, bool retry);
    // The peer goes away: a connection error with retry; reconnecting connects again.
    void goAway(const QString &text);

    // Video.
    void switchDisplays(const QList<int> &displays);
    void refresh(int display);
    void requestDisplayInitMessages(int display);
    void changeResolution(int display, int width, int height);
    quint64 frameBytes(int display) const;
    const uint8_t *frameData(int display) const;
    void nextFrame(int display);
    void registerTexture(int display, uintptr_t handle);
    void setFps(int fps);
    void takeScreenshot(int display);
    QString handleScreenshot(const QString &action);
    void setRecording(bool on);
    bool recording() const;
    void togglePrivacyMode(const QString &implKey, bool on);
    void toggleVirtualDisplay(int index, bool on);

    // The session's stored choices ("view-style", "scroll-style", "image-quality",
    // "keyboard-mode", "reverse-mouse-wheel", "displays-as-individual-windows",
    // "use-all-my-displays" ...): null when never set and without a default.
    QVariant setting(const QString &key) const;
    void setSetting(const QString &key, const QVariant &value);

    QJsonObject profile() const override; // the peer's scenario description
    QString connToken() const;

    // Input: every input call in call order, as received.
    void recordInput(const QString &op, const QJsonObject &args);
    QJsonArray input() const;
    // A pointer move from the window, in remote coordinates.
    void movePointer(int x, int y);

    // Services.
    void chat(const QString &text);
    void requestVoiceCall();
    void closeVoiceCall();
    void answerPrinter(int id, const QString &path, const QString &printer);

    // The session's state and its driver thread (session_sim.cpp only).
    struct Impl;
    std::unique_ptr<Impl> d;

    SimSession(const QUuid &id, const SessionOptions &options);

private:
    // Runs action on the driver thread, after everything queued before it, while the
    // session lives.
    void onDriver(std::function<void(const std::shared_ptr<SimSession> &)> action);
};

} // namespace standin
