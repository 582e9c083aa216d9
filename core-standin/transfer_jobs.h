// File-transfer jobs of the simulated sessions: each transfer runs on a thread of its own, so
// the call worker stays free for the cancels and overwrite answers that steer it.
//
// A job copies its files in chunks (at the scenario's rate, when one is given), reports its
// progress two to four times a second, asks before it overwrites an existing file and waits
// for the answer, and ends with "job_done" or "job_error". A job cut by the end of its session
// is stored with its peer (peers/<id>/jobs.json under the stand-in's home) and offered to the
// next file-transfer session of that peer as "load_last_job"; re-added and resumed, it goes on
// from the file it had reached (found by its name), and from the bytes of that file already
// written when the source file still has the size and modification time it had then.
//
// A file is received into a partial file beside its destination ("<name>.kvpart") and takes
// the destination's name only when complete, so an old file stays whole until then; a
// cancelled or failed job removes its partial file, a cut one keeps it for the resume. No
// job writes through a link at or above its destination.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace standin {

class ServedSession;

struct TransferRequest {
    int id = 0;
    QString path; // the source: on the peer when isRemote
    QString to;   // the destination
    int fileNum = 0;
    bool includeHidden = false;
    bool isRemote = false; // a download
};

// sessionSendFiles: starts the job.
void startTransfer(const std::shared_ptr<ServedSession> &session, const TransferRequest &request);
// sessionAddJob: a job that the session was offered, held paused until it is resumed.
void addPausedTransfer(const std::shared_ptr<ServedSession> &session,
                       const TransferRequest &request);
void resumeTransfer(const QUuid &session, int id);
// Stops the job (a paused one too); its partial file goes unless the peer's scenario keeps it.
void cancelTransfer(const QUuid &session, int id);
void answerOverwrite(const QUuid &session, int id, int fileNum, bool overwrite, bool remember);

// The session ended: its jobs stop and are stored with its peer (before this returns).
void fileTransferSessionClosed(const QUuid &session);
// The "load_last_job" events for the jobs stored with the peer.
QList<QJsonObject> storedJobEvents(const QString &peerId);

// The job events that the window reads, with their values as texts.
QJsonObject jobDoneEvent(int id, int fileNum, std::optional<double> speed = std::nullopt);
QJsonObject jobErrorEvent(int id, int fileNum, const QString &err);
// Posts an event (with its "name") to the session's stream, after the session's own.
void postToSession(const std::shared_ptr<ServedSession> &session, const QJsonObject &event);

} // namespace standin
