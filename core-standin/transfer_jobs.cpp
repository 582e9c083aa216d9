#include "transfer_jobs.h"

#include "paths.h"
#include "peer_files.h"
#include "remote_profile.h"
#include "scenario.h"
#include "served_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kChunkBytes = 256 * 1024;
// Progress goes out about three times a second.
constexpr auto kProgressEvery = std::chrono::milliseconds(300);

QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// --- Jobs stored with their peer ------------------------------------------------------------

std::mutex &storeMutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}

QString storePath(const QString &peerId)
{
    return peersDir() + u'/' + peerFolderName(peerId) + QStringLiteral("/jobs.json");
}

QJsonArray readStore(const QString &peerId)
{
    QFile file(storePath(peerId));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

void writeStore(const QString &peerId, const QJsonArray &jobs)
{
    QDir().mkpath(QFileInfo(storePath(peerId)).path());
    QSaveFile file(storePath(peerId));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(jobs).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

// A file being received is written beside its destination under this suffix, and takes the
// destination's name only once it is complete: a cut or failed copy never leaves a partial
// file under the real name, and an overwrite that does not finish leaves the old file whole.
const QString kPartialSuffix = QStringLiteral(".kvpart");

// Where a job cut by its session's end had got to in its current file: the bytes written to
// the partial file, and the source file as it was then, to tell whether it changed since.
struct Resume {
    qint64 offset = 0;
    QString name;     // the file's name below the job's folder (empty: the job's one file)
    qint64 size = -1; // the source's size and modification time (ms), -1 when unknown
    qint64 modified = -1;
    QString partial; // the partial file's real path
};

// Keys of ours in a stored record, which the window is not shown.
const char *const kResumeKeys[] = {"resume_offset", "resume_name", "source_size", "source_modified",
                                   "partial"};

// The record as the window reads it: "remote" is the path on the peer, "to" the one here.
QJsonObject record(const TransferRequest &job, int fileNum, const Resume &resume)
{
    QJsonObject stored{{QStringLiteral("remote"), job.isRemote ? job.path : job.to},
                       {QStringLiteral("to"), job.isRemote ? job.to : job.path},
                       {QStringLiteral("show_hidden"), job.includeHidden},
                       {QStringLiteral("file_num"), fileNum},
                       {QStringLiteral("is_remote"), job.isRemote},
                       // Ours: how much of that file was written.
                       {QStringLiteral("resume_offset"), resume.offset}};
    // Ours too, once the job had taken up a file: which, of what source, and where it went.
    if (resume.size >= 0) {
        stored.insert(QStringLiteral("resume_name"), resume.name);
        stored.insert(QStringLiteral("source_size"), resume.size);
        stored.insert(QStringLiteral("source_modified"), resume.modified);
        stored.insert(QStringLiteral("partial"), resume.partial);
    }
    return stored;
}

// A record stored before these keys existed reads with an unknown source: its file starts
// again.
Resume resumeOf(const QJsonObject &stored)
{
    Resume resume;
    resume.offset = stored.value(QStringLiteral("resume_offset")).toInteger(0);
    resume.name = stored.value(QStringLiteral("resume_name")).toString();
    resume.size = stored.value(QStringLiteral("source_size")).toInteger(-1);
    resume.modified = stored.value(QStringLiteral("source_modified")).toInteger(-1);
    resume.partial = stored.value(QStringLiteral("partial")).toString();
    return resume;
}

// Removes a partial file of ours, never a link or anything else that is not one.
void removePartial(const QString &partial)
{
    const QFileInfo info(partial);
    if (partial.endsWith(kPartialSuffix) && !info.isSymLink() && info.isFile())
        QFile::remove(partial);
}

void storeJob(const QString &peerId, const QJsonObject &job)
{
    std::lock_guard lock(storeMutex());
    QJsonArray jobs = readStore(peerId);
    jobs.append(job);
    writeStore(peerId, jobs);
}

// Takes the stored record of a re-added job; empty when none matches.
QJsonObject claimStored(const QString &peerId, const TransferRequest &job)
{
    std::lock_guard lock(storeMutex());
    QJsonArray jobs = readStore(peerId);
    const QJsonObject wanted = record(job, job.fileNum, {});
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const QJsonObject stored = jobs.at(i).toObject();
        bool same = true;
        for (const char *key : {"remote", "to", "is_remote", "file_num"})
            same = same && stored.value(QLatin1String(key)) == wanted.value(QLatin1String(key));
        if (same) {
            jobs.removeAt(i);
            writeStore(peerId, jobs);
            return stored;
        }
    }
    return {};
}

// --- One job --------------------------------------------------------------------------------

struct Job {
    QUuid session;
    QString peerId;
    std::weak_ptr<ServedSession> sim;
    TransferRequest request;
    QJsonObject stored; // the record a re-added job was stored with
    Resume resume;      // of the file at request.fileNum

    std::mutex mutex;
    std::condition_variable wake;
    bool started = false;
    bool finished = false;
    bool cancelled = false;
    bool closing = false; // the session ended: store the job
    int asking = -1;      // the file whose overwrite answer is awaited
    std::optional<bool> answer;
    std::optional<bool> remembered;
    std::thread thread;

    bool stopping() const { return cancelled || closing; }
};

struct Registry {
    std::mutex mutex;
    std::map<QUuid, std::map<int, std::shared_ptr<Job>>> jobs;
};

Registry &registry()
{
    static auto *r = new Registry;
    return *r;
}

std::shared_ptr<Job> findJob(const QUuid &session, int id)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.jobs.find(session);
    if (it == r.jobs.end())
        return nullptr;
    auto job = it->second.find(id);
    return job == it->second.end() ? nullptr : job->second;
}

// Joins the threads of the jobs that have ended.
void reap()
{
    std::vector<std::shared_ptr<Job>> ended;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        for (auto &[session, jobs] : r.jobs) {
            for (auto it = jobs.begin(); it != jobs.end();) {
                std::lock_guard jobLock(it->second->mutex);
                if (it->second->finished) {
                    ended.push_back(it->second);
                    it = jobs.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (auto &job : ended) {
        if (job->thread.joinable())
            job->thread.join();
    }
}

void registerJob(const std::shared_ptr<Job> &job)
{
    reap();
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.jobs[job->session][job->request.id] = job;
}

// What runs on the job's thread.
class Transfer {
public:
    explicit Transfer(std::shared_ptr<Job> job) : m_job(std::move(job)), m_req(m_job->request) {}

    void run()
    {
        m_started = Clock::now();
        m_lastProgress = m_started;
        const QJsonObject files =
            remoteProfile(m_job->peerId).value(QStringLiteral("files")).toObject();
        m_rate = files.value(QStringLiteral("rateBytesPerSec")).toInteger(0);
        m_keepPartial = files.value(QStringLiteral("keepPartialOnCancel")).toBool(false);
        m_peer = PeerFiles::of(m_job->peerId);
        go();
        // A job that ends here, not stored for later, leaves nothing of an earlier session's
        // partial file (one that was put in place is gone already).
        if (!m_keep)
            removePartial(m_job->resume.partial);
        std::lock_guard lock(m_job->mutex);
        m_job->finished = true;
    }

private:
    std::shared_ptr<Job> m_job;
    const TransferRequest &m_req;
    PeerFiles m_peer;
    Clock::time_point m_started;
    Clock::time_point m_lastProgress;
    qint64 m_rate = 0;
    bool m_keepPartial = false;
    qint64 m_done = 0;    // bytes of the job counted as done
    qint64 m_written = 0; // bytes written in this run, for the rate and the speed
    int m_index = 0;
    int m_resumeIndex = -1; // the file that may go on from a partial file
    // The current file: its name below the job's folder, its source as it was when it was
    // taken up, the bytes of it written and the partial file they are in (empty: none yet).
    QString m_name;
    qint64 m_sourceSize = -1;
    qint64 m_sourceModified = -1;
    qint64 m_offset = 0;
    QString m_partial;
    bool m_keep = false; // the partial file stays: the job was stored, or kept on a cancel

    void post(const QJsonObject &event) const
    {
        if (auto session = m_job->sim.lock())
            postToSession(session, event);
    }

    // Ends the job with an error: what it wrote of its current file goes.
    void error(const QString &err)
    {
        discardPartial();
        post(jobErrorEvent(m_req.id, m_index, err));
    }

    void discardPartial()
    {
        if (!m_partial.isEmpty())
            removePartial(m_partial);
        m_partial.clear();
    }

    // A file's name below the top folder, its parts joined with from: each part is a name
    // the other side reads as one name too (without to), never "." or ".."; a Windows peer
    // takes none of its forbidden characters either (a drive's "C:" among them).
    static bool safeRelative(const QString &name, QChar from, QChar to, bool toWindows)
    {
        for (const QString &part : name.split(from)) {
            if (part.isEmpty() || part == u"." || part == u".." || part.contains(to) ||
                part.contains(u'/') || part.contains(QChar(u'\0')) ||
                (toWindows && !validEntryName(part, true)))
                return false;
        }
        return true;
    }

    // Whether path is root or below it (both cleaned, "/"-separated).
    static bool under(const QString &path, const QString &root)
    {
        const QString clean = QDir::cleanPath(path);
        return clean == root || clean.startsWith(root.endsWith(u'/') ? root : root + u'/');
    }

    // Whether writing dest (root or below it) would go through a link: dest itself, or a
    // folder from root down to it, is one. The folder root lies in is the user's choice.
    static bool throughLink(const QString &dest, const QString &root)
    {
        QString path = QDir::cleanPath(dest);
        for (;;) {
            if (QFileInfo(path).isSymLink())
                return true;
            if (path.size() <= root.size())
                return false;
            path = QFileInfo(path).path();
        }
    }

    // A path of the peer to its real place; a refusal is reported and logged.
    std::optional<QString> peerReal(const QString &path,
                                    PeerFiles::Last last = PeerFiles::Last::Follow)
    {
        QString why;
        const std::optional<QString> real = m_peer.resolve(path, &why, last);
        if (!real) {
            logRefusal(QStringLiteral("transfer"), path, why);
            error(QStringLiteral("Access denied: ") + why);
        }
        return real;
    }

    double speed() const
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
        return seconds > 0 ? double(m_written) / seconds : 0.0;
    }

    // Stored when the session ends, cut short when cancelled: true when the job must stop.
    bool stopped()
    {
        bool cancelled, closing;
        {
            std::lock_guard lock(m_job->mutex);
            cancelled = m_job->cancelled;
            closing = m_job->closing;
        }
        // A cancel wins over the session's end that follows it before this thread saw it: a
        // cancelled job is never offered again.
        if (cancelled) {
            m_keep = m_keepPartial;
            if (m_keep)
                m_partial.clear();
            discardPartial();
            return true;
        }
        if (closing) {
            m_keep = true;
            const Resume resume{m_partial.isEmpty() ? 0 : m_offset, m_name, m_sourceSize,
                                m_sourceModified, m_partial};
            storeJob(m_job->peerId, record(m_req, m_index, resume));
            return true;
        }
        return false;
    }

    // Waits until the rate allows the bytes written so far; false when the job stops.
    void pace()
    {
        if (m_rate <= 0)
            return;
        const auto due = m_started + std::chrono::microseconds(m_written * 1000000 / m_rate);
        std::unique_lock lock(m_job->mutex);
        m_job->wake.wait_until(lock, due, [this] { return m_job->stopping(); });
    }

    // At most one report every kProgressEvery, however small the files.
    void progress()
    {
        const auto now = Clock::now();
        if (now - m_lastProgress < kProgressEvery)
            return;
        m_lastProgress = now;
        post({{QStringLiteral("name"), QStringLiteral("job_progress")},
              {QStringLiteral("id"), QString::number(m_req.id)},
              {QStringLiteral("file_num"), QString::number(m_index)},
              {QStringLiteral("speed"), QString::number(speed(), 'f', 1)},
              {QStringLiteral("finished_size"), QString::number(m_done)}});
    }

    static bool identical(const QString &a, const QString &b)
    {
        QFile fa(a), fb(b);
        if (fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly) ||
            !fb.open(QIODevice::ReadOnly))
            return false;
        while (!fa.atEnd()) {
            if (fa.read(kChunkBytes) != fb.read(kChunkBytes))
                return false;
        }
        return true;
    }

    // The overwrite answer for the current file: nullopt when the job stops meanwhile.
    std::optional<bool> ask(const QString &source, const QString &dest, const QString &shown)
    {
        {
            std::lock_guard lock(m_job->mutex);
            if (m_job->remembered)
                return m_job->remembered;
            m_job->asking = m_index;
            m_job->answer.reset();
        }
        post({{QStringLiteral("name"), QStringLiteral("override_file_confirm")},
              {QStringLiteral("id"), QString::number(m_req.id)},
              {QStringLiteral("file_num"), QString::number(m_index)},
              {QStringLiteral("read_path"), shown},
              {QStringLiteral("is_identical"), text(identical(source, dest))},
              {QStringLiteral("is_upload"), text(!m_req.isRemote)}});
        const auto asked = Clock::now();
        std::unique_lock lock(m_job->mutex);
        m_job->wake.wait(lock, [this] { return m_job->answer || m_job->stopping(); });
        m_job->asking = -1;
        // The time the question waited counts neither for the rate nor for the speed.
        m_started += Clock::now() - asked;
        if (m_job->stopping())
            return std::nullopt;
        return m_job->answer;
    }

    // Whether the current file goes on from the partial file its cut job left: that file is
    // where and as long as it was left, and the source is still the file it was.
    bool resumable(const TreeFile &file, const QString &partial) const
    {
        const Resume &left = m_job->resume;
        const QFileInfo part(partial);
        return m_index == m_resumeIndex && left.offset > 0 && left.partial == partial &&
               left.name == file.name && !part.isSymLink() && part.isFile() &&
               part.size() == left.offset && left.offset <= file.size &&
               left.size == m_sourceSize && left.modified == m_sourceModified;
    }

    // Copies the source from m_offset on into the partial file, then puts that in dest's
    // place; false (reported) when a side fails or the job stops.
    bool copy(const TreeFile &file, const QString &dest, const QString &partial)
    {
        QFile in(file.real);
        if (!in.open(QIODevice::ReadOnly) || (m_offset > 0 && !in.seek(m_offset))) {
            error(in.errorString());
            return false;
        }
        // A job stopped between two files leaves nothing of the next one behind.
        if (stopped())
            return false;
        if (m_offset == 0) {
            QDir().mkpath(QFileInfo(dest).path());
            // What an earlier copy left there (or a link of that name) makes way.
            QFile::remove(partial);
        }
        // Never through a link, and a fresh partial file is a new file.
        const int flags =
            O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (m_offset > 0 ? O_APPEND : O_CREAT | O_EXCL);
        const int fd = ::open(QFile::encodeName(partial).constData(), flags, 0666);
        if (fd < 0) {
            error(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        m_partial = partial;
        QFile out;
        if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            error(out.errorString());
            return false;
        }
        for (;;) {
            if (stopped())
                return false;
            const QByteArray chunk = in.read(kChunkBytes);
            if (chunk.isEmpty()) {
                if (!in.atEnd()) {
                    error(in.errorString());
                    return false;
                }
                break;
            }
            if (out.write(chunk) != chunk.size() || !out.flush()) {
                error(out.errorString());
                return false;
            }
            m_offset += chunk.size();
            m_done += chunk.size();
            m_written += chunk.size();
            progress();
            pace();
        }
        out.close();
        // The replacement keeps the access rights of the file it replaces.
        if (QFileInfo(dest).isFile())
            QFile::setPermissions(partial, QFile::permissions(dest));
        if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(dest).constData()) !=
            0) {
            error(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        m_partial.clear();
        return true;
    }

    // Where a re-added job goes on: the file it had reached, found by its name, for a file
    // added or removed before it since moves the others.
    void findResumeFile(const QList<TreeFile> &files)
    {
        const Resume &left = m_job->resume;
        if (!m_job->stored.contains(QStringLiteral("resume_name")))
            return; // stored before names were kept: its index is all there is
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (files[i].name == left.name) {
                m_index = int(i);
                return;
            }
        }
        // That file is gone: so is what was written of it.
        removePartial(left.partial);
    }

    void go()
    {
        m_index = m_req.fileNum;
        // The source and its files.
        QString source = m_req.path;
        if (m_req.isRemote) {
            const std::optional<QString> real = peerReal(m_req.path);
            if (!real)
                return;
            source = *real;
        }
        const QFileInfo top(source);
        if (!top.exists()) {
            error(QStringLiteral("No such file or directory"));
            return;
        }
        const QChar from = m_req.isRemote ? m_peer.separator() : QChar(u'/');
        const QChar to = m_req.isRemote ? QChar(u'/') : m_peer.separator();
        const bool toWindows = !m_req.isRemote && m_peer.windows();
        QList<TreeFile> files;
        // An upload sends what lies in the folder chosen, not what its links lead to.
        if (top.isDir())
            files = filesUnder(source, m_req.includeHidden, from,
                               m_req.isRemote ? m_peer.root() : top.canonicalFilePath());
        else
            files.append({QString(), source, top.size(), top.lastModified().toSecsSinceEpoch()});

        // The job's size: a download's file list, an upload's count and total.
        qint64 total = 0;
        for (const TreeFile &file : files)
            total += file.size;
        if (m_req.isRemote) {
            QList<DirEntry> entries;
            for (const TreeFile &file : files)
                entries.append({kFileEntry, file.modifiedTime,
                                file.name.isEmpty() ? top.fileName() : file.name, file.size});
            const QString listed = top.isDir() ? m_req.path : m_peer.peerPath(top.path());
            post({{QStringLiteral("name"), QStringLiteral("file_dir")},
                  {QStringLiteral("value"), listingJson(m_req.id, listed, entries)},
                  {QStringLiteral("is_local"), QStringLiteral("false")}});
        } else {
            // "total_size" is a floating-point number with its fraction, as the window wants it.
            post({{QStringLiteral("name"), QStringLiteral("update_folder_files")},
                  {QStringLiteral("info"),
                   QStringLiteral("{\"id\":%1,\"num_entries\":%2,\"total_size\":%3.0}")
                       .arg(m_req.id)
                       .arg(files.size())
                       .arg(total)}});
        }
        // Every file lands under the job's destination: a name that would be split
        // differently on the other side, or that steps up, refuses the job before anything
        // is written.
        for (const TreeFile &file : files) {
            if (!file.name.isEmpty() && !safeRelative(file.name, from, to, toWindows)) {
                logRefusal(QStringLiteral("transfer"), file.name,
                           QStringLiteral("a name that leaves the job's folder"));
                error(QStringLiteral("Invalid file name"));
                return;
            }
        }
        // The destination's links stay visible (Last::Keep), so that none is written through.
        QString destRoot = QDir::cleanPath(m_req.to);
        if (!m_req.isRemote) {
            const std::optional<QString> real = peerReal(m_req.to, PeerFiles::Last::Keep);
            if (!real)
                return;
            destRoot = *real;
        }
        findResumeFile(files);
        m_resumeIndex = m_index;
        if (top.isDir() && m_index == 0) {
            // The folder itself, so that an empty one arrives too.
            if (throughLink(destRoot, destRoot)) {
                refuseLink(m_req.to);
                return;
            }
            QDir().mkpath(destRoot);
        }
        for (qsizetype i = 0; i < std::min<qsizetype>(m_index, files.size()); ++i)
            m_done += files[i].size;

        for (; m_index < files.size(); ++m_index) {
            const TreeFile &file = files[m_index];
            QString name = file.name;
            name.replace(from, to);
            const QString shown = name.isEmpty() ? m_req.to : m_req.to + to + name;
            QString dest = QDir::cleanPath(shown);
            if (!m_req.isRemote) {
                const std::optional<QString> real = peerReal(shown, PeerFiles::Last::Keep);
                if (!real)
                    return;
                dest = *real;
            }
            if (!under(dest, destRoot)) {
                logRefusal(QStringLiteral("transfer"), shown,
                           QStringLiteral("leaves the job's folder"));
                error(QStringLiteral("Invalid file name"));
                return;
            }
            if (throughLink(dest, destRoot)) {
                refuseLink(shown);
                return;
            }
            const QString partial = dest + kPartialSuffix;
            const QFileInfo source(file.real);
            m_name = file.name;
            m_sourceSize = source.size();
            m_sourceModified = source.lastModified().toMSecsSinceEpoch();
            m_offset = 0;
            if (resumable(file, partial)) {
                m_offset = m_job->resume.offset;
                m_partial = partial;
                m_done += m_offset;
            }
            const QFileInfo existing(dest);
            if (existing.isDir()) {
                error(QStringLiteral("A folder of that name exists"));
                return;
            }
            if (existing.exists()) {
                if (stopped())
                    return;
                const std::optional<bool> overwrite = ask(file.real, dest, shown);
                if (!overwrite) {
                    stopped();
                    return;
                }
                if (!*overwrite) {
                    discardPartial();
                    m_done += file.size - m_offset;
                    if (files.size() == 1) {
                        error(QStringLiteral("skipped"));
                        return;
                    }
                    continue;
                }
            }
            if (!copy(file, dest, partial))
                return;
        }
        post(jobDoneEvent(m_req.id, std::max<int>(int(files.size()) - 1, 0), speed()));
    }

    void refuseLink(const QString &shown)
    {
        logRefusal(QStringLiteral("transfer"), shown, QStringLiteral("a link at the destination"));
        error(QStringLiteral("Access denied: a link at the destination"));
    }
};

void launch(const std::shared_ptr<Job> &job)
{
    std::lock_guard lock(job->mutex);
    if (job->started)
        return;
    job->started = true;
    job->thread = std::thread([job] { Transfer(job).run(); });
}

std::shared_ptr<Job> makeJob(const std::shared_ptr<ServedSession> &session,
                             const TransferRequest &request)
{
    auto job = std::make_shared<Job>();
    job->session = session->id();
    job->peerId = session->peerId();
    job->sim = session;
    job->request = request;
    return job;
}

} // namespace

QJsonObject jobDoneEvent(int id, int fileNum, std::optional<double> speed)
{
    QJsonObject event{{QStringLiteral("name"), QStringLiteral("job_done")},
                      {QStringLiteral("id"), QString::number(id)},
                      {QStringLiteral("file_num"), QString::number(fileNum)}};
    if (speed)
        event.insert(QStringLiteral("speed"), QString::number(*speed, 'f', 1));
    return event;
}

QJsonObject jobErrorEvent(int id, int fileNum, const QString &err)
{
    return {{QStringLiteral("name"), QStringLiteral("job_error")},
            {QStringLiteral("err"), err},
            {QStringLiteral("id"), QString::number(id)},
            {QStringLiteral("file_num"), QString::number(fileNum)}};
}

void postToSession(const std::shared_ptr<ServedSession> &session, const QJsonObject &event)
{
    session->postEvent(event);
}

void startTransfer(const std::shared_ptr<ServedSession> &session, const TransferRequest &request)
{
    auto job = makeJob(session, request);
    registerJob(job);
    launch(job);
}

void addPausedTransfer(const std::shared_ptr<ServedSession> &session,
                       const TransferRequest &request)
{
    auto job = makeJob(session, request);
    job->stored = claimStored(session->peerId(), request);
    job->resume = resumeOf(job->stored);
    registerJob(job);
}

void resumeTransfer(const QUuid &session, int id)
{
    if (auto job = findJob(session, id))
        launch(job);
}

void cancelTransfer(const QUuid &session, int id)
{
    auto job = findJob(session, id);
    if (!job)
        return;
    bool paused;
    {
        std::lock_guard lock(job->mutex);
        job->cancelled = true;
        paused = !job->started;
        if (paused)
            job->finished = true;
    }
    job->wake.notify_all();
    // A job that never ran again leaves the partial file of its earlier session, unless the
    // peer's scenario keeps what a cancel leaves.
    const bool keep = remoteProfile(job->peerId)
                          .value(QStringLiteral("files"))
                          .toObject()
                          .value(QStringLiteral("keepPartialOnCancel"))
                          .toBool(false);
    if (paused && !keep)
        removePartial(job->resume.partial);
    reap();
}

void answerOverwrite(const QUuid &session, int id, int fileNum, bool overwrite, bool remember)
{
    auto job = findJob(session, id);
    if (!job)
        return;
    {
        std::lock_guard lock(job->mutex);
        if (job->asking != fileNum)
            return;
        job->answer = overwrite;
        if (remember)
            job->remembered = overwrite;
    }
    job->wake.notify_all();
}

void fileTransferSessionClosed(const QUuid &session)
{
    std::map<int, std::shared_ptr<Job>> jobs;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.jobs.find(session);
        if (it == r.jobs.end())
            return;
        jobs = std::move(it->second);
        r.jobs.erase(it);
    }
    for (auto &[id, job] : jobs) {
        bool paused;
        {
            std::lock_guard lock(job->mutex);
            job->closing = true;
            paused = !job->started && !job->cancelled;
        }
        job->wake.notify_all();
        // Stored again as it was taken, its partial file with it.
        if (paused)
            storeJob(job->peerId, job->stored.isEmpty()
                                      ? record(job->request, job->request.fileNum, {})
                                      : job->stored);
        if (job->thread.joinable())
            job->thread.join();
    }
}

QList<QJsonObject> storedJobEvents(const QString &peerId)
{
    QJsonArray jobs;
    {
        std::lock_guard lock(storeMutex());
        jobs = readStore(peerId);
    }
    QList<QJsonObject> events;
    for (const QJsonValue &value : jobs) {
        QJsonObject job = value.toObject();
        for (const char *key : kResumeKeys)
            job.remove(QLatin1String(key));
        events.append({{QStringLiteral("name"), QStringLiteral("load_last_job")},
                       {QStringLiteral("value"), jsonText(job)}});
    }
    return events;
}

} // namespace standin
