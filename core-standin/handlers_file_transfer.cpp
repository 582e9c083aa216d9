// File-transfer operations of a session: directory reads on both sides, removals, renames,
// new folders, and the transfer jobs (transfer_jobs.h). The local side is this computer's
// file system as it is; the peer's side is its folder (peer_files.h), and every path named
// there is resolved inside it or refused.
//
// Reads, removals, renames and new folders answer on the worker at once; transfers run on
// threads of their own.
#include "dispatch.h"
#include "peer_files.h"
#include "scenario.h"
#include "session_sim.h"
#include "transfer_jobs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace standin {

namespace {

std::shared_ptr<SimSession> sessionFor(const Call &call)
{
    return findSession(call.arg("sessionId").toUuid());
}

QString isLocalText(bool isRemote)
{
    return isRemote ? QStringLiteral("false") : QStringLiteral("true");
}

QString localHome()
{
    return scenarioText(u"platform.homeDir", QDir::homePath());
}

// A side of the session: the peer's folder, or this computer.
struct Side {
    bool remote = false;
    std::optional<PeerFiles> peer;

    static Side of(const SimSession &session, bool remote)
    {
        Side side;
        side.remote = remote;
        if (remote)
            side.peer = PeerFiles::of(session.peerId());
        return side;
    }

    QChar separator() const { return peer ? peer->separator() : QChar(u'/'); }
    bool windows() const { return peer && peer->windows(); }
    QString within() const { return peer ? peer->root() : QString(); }

    // The real path of a path of this side; a refusal of the peer's side is logged.
    std::optional<QString> real(const QString &path, const QString &what, QString *why,
                                PeerFiles::Last last = PeerFiles::Last::Follow) const
    {
        if (!peer)
            return path;
        const std::optional<QString> resolved = peer->resolve(path, why, last);
        if (!resolved)
            logRefusal(what, path, *why);
        return resolved;
    }

    // The peer's folder itself is never removed or renamed.
    bool isRoot(const QString &real) const { return peer && real == peer->root(); }

    QString shown(const QString &real) const { return peer ? peer->peerPath(real) : real; }
};

QString refusedText(const QString &why)
{
    return QStringLiteral("Access denied: ") + why;
}

// Runs a job-like request of the session (a removal, a rename, a new folder) on the real
// place of its "path": step answers "" when done or the error text; the job's "job_done" or
// "job_error" follows. A path that leaves the peer's folder is refused before any step, and
// the peer's folder itself is never removed or renamed (Last::Keep).
Outcome jobStep(const Call &call, int fileNum, const QString &what, PeerFiles::Last last,
                const std::function<QString(const Side &side, const QString &real)> &step)
{
    auto session = sessionFor(call);
    if (!session)
        return Outcome::ok();
    const int id = call.arg("actId").toInt();
    const Side side = Side::of(*session, call.arg("isRemote").toBool());
    QString why;
    const std::optional<QString> real = side.real(call.text("path"), what, &why, last);
    QString err;
    if (!real)
        err = refusedText(why);
    else if (last == PeerFiles::Last::Keep && side.isRoot(*real))
        err = refusedText(QStringLiteral("the peer's folder itself"));
    else
        err = step(side, *real);
    postToSession(session,
                  err.isEmpty() ? jobDoneEvent(id, fileNum) : jobErrorEvent(id, fileNum, err));
    return Outcome::ok();
}

// Removes the empty folders under real, deepest first, then real itself when it is empty.
void removeEmptyFolders(const QString &real)
{
    const QFileInfoList folders = QDir(real).entryInfoList(QDir::Dirs | QDir::Hidden |
                                                           QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &folder : folders)
        removeEmptyFolders(folder.filePath());
    QDir().rmdir(real);
}

TransferRequest transferRequest(const Call &call)
{
    TransferRequest request;
    request.id = call.arg("actId").toInt();
    request.path = call.text("path");
    request.to = call.text("to");
    request.fileNum = std::max(call.arg("fileNum").toInt(), 0);
    request.includeHidden = call.arg("includeHidden").toBool();
    request.isRemote = call.arg("isRemote").toBool();
    return request;
}

} // namespace

// --- Reads ----------------------------------------------------------------------------------

KV_STANDIN_HANDLER(sessionReadLocalDirSync)
{
    const QString path = call.text("path");
    const QString real = path.isEmpty() ? localHome() : path;
    QList<DirEntry> entries;
    if (!readDirectory(real, call.arg("showHidden").toBool(), &entries))
        return Outcome::error(QStringLiteral("io"), QStringLiteral("Failed to read dir ") + real);
    return Outcome::ok(listingJson(0, real, entries));
}

KV_STANDIN_HANDLER(sessionReadRemoteDir)
{
    auto session = sessionFor(call);
    if (!session)
        return Outcome::ok();
    const QString path = call.text("path");
    const PeerFiles peer = PeerFiles::of(session->peerId());
    QList<DirEntry> entries;
    QString listed = path;
    if (peer.isDriveList(path)) {
        entries.append({kDriveEntry, 0, QStringLiteral("C:"), 0});
    } else {
        QString why;
        const std::optional<QString> real = peer.resolve(path, &why);
        if (!real) {
            logRefusal(QStringLiteral("read"), path, why);
            return Outcome::ok();
        }
        // An unreadable folder answers nothing: the window's read times out.
        if (!readDirectory(*real, call.arg("includeHidden").toBool(), &entries))
            return Outcome::ok();
        if (path.isEmpty())
            listed = peer.home();
    }
    postToSession(session, {{QStringLiteral("name"), QStringLiteral("file_dir")},
                            {QStringLiteral("value"), listingJson(0, listed, entries)},
                            {QStringLiteral("is_local"), QStringLiteral("false")}});
    return Outcome::ok();
}

namespace {

// The listings of the empty folders under path, as a JSON list text.
QString emptyFolderListings(const Side &side, const QString &real, bool hidden)
{
    QStringList listings;
    for (const QString &folder : emptyFoldersUnder(real, hidden))
        listings.append(listingJson(0, side.shown(folder), {}));
    return u'[' + listings.join(u',') + u']';
}

} // namespace

KV_STANDIN_HANDLER(sessionReadLocalEmptyDirsRecursiveSync)
{
    const QString path = call.text("path");
    if (!QFileInfo(path).isDir())
        return Outcome::error(QStringLiteral("io"), QStringLiteral("Failed to read dir ") + path);
    return Outcome::ok(emptyFolderListings(Side{}, path, call.arg("includeHidden").toBool()));
}

KV_STANDIN_HANDLER(sessionReadRemoteEmptyDirsRecursiveSync)
{
    auto session = sessionFor(call);
    if (!session)
        return Outcome::ok();
    const Side side = Side::of(*session, true);
    const QString path = call.text("path");
    QString why;
    const std::optional<QString> real = side.real(path, QStringLiteral("read"), &why);
    if (!real || !QFileInfo(*real).isDir())
        return Outcome::ok();
    const QString value =
        QStringLiteral("{\"path\":") + jsonQuoted(path) + QStringLiteral(",\"empty_dirs\":") +
        emptyFolderListings(side, *real, call.arg("includeHidden").toBool()) + u'}';
    postToSession(session, {{QStringLiteral("name"), QStringLiteral("empty_dirs")},
                            {QStringLiteral("value"), value},
                            {QStringLiteral("is_local"), QStringLiteral("false")}});
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionReadDirToRemoveRecursive)
{
    auto session = sessionFor(call);
    if (!session)
        return Outcome::ok();
    const bool remote = call.arg("isRemote").toBool();
    const Side side = Side::of(*session, remote);
    const int id = call.arg("actId").toInt();
    const QString path = call.text("path");
    QString why;
    const std::optional<QString> real = side.real(path, QStringLiteral("remove"), &why);
    if (!real) {
        postToSession(session, jobErrorEvent(id, 0, refusedText(why)));
        return Outcome::ok();
    }
    if (!QFileInfo(*real).isDir())
        return Outcome::ok();
    QList<DirEntry> entries;
    for (const TreeFile &file :
         filesUnder(*real, call.arg("showHidden").toBool(), side.separator(), side.within()))
        entries.append({kFileEntry, file.modifiedTime, file.name, file.size});
    postToSession(session, {{QStringLiteral("name"), QStringLiteral("file_dir")},
                            {QStringLiteral("value"), listingJson(id, path, entries)},
                            {QStringLiteral("is_local"), isLocalText(remote)}});
    return Outcome::ok();
}

// --- Removals, renames and new folders --------------------------------------------------------

KV_STANDIN_HANDLER(sessionRemoveFile)
{
    return jobStep(call, call.arg("fileNum").toInt(), QStringLiteral("remove"),
                   PeerFiles::Last::Keep, [&](const Side &, const QString &real) {
                       const QFileInfo info(real);
                       if (info.isDir() && !info.isSymLink())
                           return QStringLiteral("Is a folder");
                       if (!info.exists() && !info.isSymLink())
                           return QStringLiteral("No such file or directory");
                       return QFile::remove(real)
                                  ? QString()
                                  : QStringLiteral("Failed to remove ") + call.text("path");
                   });
}

KV_STANDIN_HANDLER(sessionRemoveAllEmptyDirs)
{
    return jobStep(call, 0, QStringLiteral("remove"), PeerFiles::Last::Keep,
                   [](const Side &, const QString &real) {
                       const QFileInfo info(real);
                       if (!info.isDir() || info.isSymLink())
                           return QStringLiteral("Not a folder");
                       removeEmptyFolders(real);
                       return QFileInfo::exists(real) ? QStringLiteral("Directory not empty")
                                                      : QString();
                   });
}

KV_STANDIN_HANDLER(sessionRenameFile)
{
    return jobStep(call, 0, QStringLiteral("rename"), PeerFiles::Last::Keep,
                   [&](const Side &side, const QString &real) {
                       const QString newName = call.text("newName");
                       // A name, never a path: nothing that names another folder.
                       if (!validEntryName(newName, side.windows()))
                           return QStringLiteral("Invalid file name");
                       const QFileInfo info(real);
                       if (!info.exists() && !info.isSymLink())
                           return QStringLiteral("No such file or directory");
                       const QString target = info.path() + u'/' + newName;
                       // Never over another entry: a rename does not replace.
                       if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
                           return QStringLiteral("Already exists");
                       return QDir().rename(real, target)
                                  ? QString()
                                  : QStringLiteral("Failed to rename ") + call.text("path");
                   });
}

KV_STANDIN_HANDLER(sessionCreateDir)
{
    return jobStep(call, 0, QStringLiteral("create"), PeerFiles::Last::Follow,
                   [&](const Side &, const QString &real) {
                       return QDir().mkpath(real)
                                  ? QString()
                                  : QStringLiteral("Failed to create ") + call.text("path");
                   });
}

// --- Transfers --------------------------------------------------------------------------------

KV_STANDIN_HANDLER(sessionSendFiles)
{
    if (auto session = sessionFor(call))
        startTransfer(session, transferRequest(call));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionAddJob)
{
    if (auto session = sessionFor(call))
        addPausedTransfer(session, transferRequest(call));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionResumeJob)
{
    resumeTransfer(call.arg("sessionId").toUuid(), call.arg("actId").toInt());
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionCancelJob)
{
    cancelTransfer(call.arg("sessionId").toUuid(), call.arg("actId").toInt());
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionSetConfirmOverrideFile)
{
    answerOverwrite(call.arg("sessionId").toUuid(), call.arg("actId").toInt(),
                    call.arg("fileNum").toInt(), call.arg("needOverride").toBool(),
                    call.arg("remember").toBool());
    return Outcome::ok();
}

} // namespace standin
