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

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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

// The record as the window reads it: "remote" is the path on the peer, "to" the one here.
QJsonObject record(const TransferRequest &job, int fileNum, qint64 offset)
{
    return {{QStringLiteral("remote"), job.isRemote ? job.path : job.to},
            {QStringLiteral("to"), job.isRemote ? job.to : job.path},
            {QStringLiteral("show_hidden"), job.includeHidden},
            {QStringLiteral("file_num"), fileNum},
            {QStringLiteral("is_remote"), job.isRemote},
            // Ours: how much of that file was written, to go on from there.
            {QStringLiteral("resume_offset"), offset}};
}

void storeJob(const QString &peerId, const QJsonObject &job)
{
    std::lock_guard lock(storeMutex());
    QJsonArray jobs = readStore(peerId);
    jobs.append(job);
    writeStore(peerId, jobs);
}

// Takes the stored record of a re-added job; its resume offset, 0 when none matches.
qint64 claimStored(const QString &peerId, const TransferRequest &job)
{
    std::lock_guard lock(storeMutex());
    QJsonArray jobs = readStore(peerId);
    const QJsonObject wanted = record(job, job.fileNum, 0);
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const QJsonObject stored = jobs.at(i).toObject();
        bool same = true;
        for (const char *key : {"remote", "to", "is_remote", "file_num"})
            same = same && stored.value(QLatin1String(key)) == wanted.value(QLatin1String(key));
        if (same) {
            jobs.removeAt(i);
            writeStore(peerId, jobs);
            return stored.value(QStringLiteral("resume_offset")).toInteger(0);
        }
    }
    return 0;
}

// --- One job --------------------------------------------------------------------------------

struct Job {
    QUuid session;
    QString peerId;
    std::weak_ptr<ServedSession> sim;
    TransferRequest request;
    qint64 resumeOffset = 0; // of the file at request.fileNum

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
    qint64 m_offset = 0; // bytes of the current file written

    void post(const QJsonObject &event) const
    {
        if (auto session = m_job->sim.lock())
            postToSession(session, event);
    }

    void error(const QString &err) const { post(jobErrorEvent(m_req.id, m_index, err)); }

    // A file's name below the top folder, its parts joined with from: each part is a name
    // the other side reads as one name too (without to), never "." or "..".
    static bool safeRelative(const QString &name, QChar from, QChar to)
    {
        for (const QString &part : name.split(from)) {
            if (part.isEmpty() || part == u"." || part == u".." || part.contains(to) ||
                part.contains(u'/') || part.contains(QChar(u'\0')))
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

    // A path of the peer to its real place; a refusal is reported and logged.
    std::optional<QString> peerReal(const QString &path)
    {
        QString why;
        const std::optional<QString> real = m_peer.resolve(path, &why);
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
    bool stopped(const QString &partial)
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
            if (!partial.isEmpty() && !m_keepPartial)
                QFile::remove(partial);
            return true;
        }
        if (closing) {
            storeJob(m_job->peerId, record(m_req, m_index, m_offset));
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
        std::unique_lock lock(m_job->mutex);
        m_job->wake.wait(lock, [this] { return m_job->answer || m_job->stopping(); });
        m_job->asking = -1;
        if (m_job->stopping())
            return std::nullopt;
        return m_job->answer;
    }

    // Copies from offset on; false (reported) when a side fails or the job stops.
    bool copy(const QString &source, const QString &dest)
    {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly) || (m_offset > 0 && !in.seek(m_offset))) {
            error(in.errorString());
            return false;
        }
        // A job stopped between two files leaves nothing of the next one behind.
        if (stopped({}))
            return false;
        QDir().mkpath(QFileInfo(dest).path());
        QFile out(dest);
        if (!out.open(m_offset > 0 ? QIODevice::Append
                                   : QIODevice::WriteOnly | QIODevice::Truncate)) {
            error(out.errorString());
            return false;
        }
        for (;;) {
            if (stopped(dest))
                return false;
            const QByteArray chunk = in.read(kChunkBytes);
            if (chunk.isEmpty()) {
                if (!in.atEnd()) {
                    error(in.errorString());
                    return false;
                }
                return true;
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
        QList<TreeFile> files;
        if (top.isDir())
            files = filesUnder(source, m_req.includeHidden, from,
                               m_req.isRemote ? m_peer.root() : QString());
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
            if (!file.name.isEmpty() && !safeRelative(file.name, from, to)) {
                logRefusal(QStringLiteral("transfer"), file.name,
                           QStringLiteral("a name that leaves the job's folder"));
                error(QStringLiteral("Invalid file name"));
                return;
            }
        }
        QString destRoot = QDir::cleanPath(m_req.to);
        if (!m_req.isRemote) {
            const std::optional<QString> real = peerReal(m_req.to);
            if (!real)
                return;
            destRoot = *real;
        }
        if (top.isDir() && m_index == 0) {
            // The folder itself, so that an empty one arrives too.
            if (m_req.isRemote) {
                QDir().mkpath(m_req.to);
            } else {
                const std::optional<QString> real = peerReal(m_req.to);
                if (!real)
                    return;
                QDir().mkpath(*real);
            }
        }
        for (qsizetype i = 0; i < std::min<qsizetype>(m_index, files.size()); ++i)
            m_done += files[i].size;

        for (; m_index < files.size(); ++m_index) {
            const TreeFile &file = files[m_index];
            QString name = file.name;
            name.replace(from, to);
            const QString shown = name.isEmpty() ? m_req.to : m_req.to + to + name;
            QString dest = shown;
            if (!m_req.isRemote) {
                const std::optional<QString> real = peerReal(shown);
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
            m_offset = 0;
            const QFileInfo existing(dest);
            const bool resuming = m_index == m_req.fileNum && m_job->resumeOffset > 0 &&
                                  existing.isFile() && existing.size() == m_job->resumeOffset &&
                                  m_job->resumeOffset <= file.size;
            if (resuming) {
                m_offset = m_job->resumeOffset;
                m_done += m_offset;
            } else if (existing.isDir()) {
                error(QStringLiteral("A folder of that name exists"));
                return;
            } else if (existing.exists()) {
                if (stopped({}))
                    return;
                const std::optional<bool> overwrite = ask(file.real, dest, shown);
                if (!overwrite) {
                    stopped({});
                    return;
                }
                if (!*overwrite) {
                    m_done += file.size;
                    if (files.size() == 1) {
                        error(QStringLiteral("skipped"));
                        return;
                    }
                    continue;
                }
            }
            if (!copy(file.real, dest))
                return;
        }
        post(jobDoneEvent(m_req.id, std::max<int>(int(files.size()) - 1, 0), speed()));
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
    job->resumeOffset = claimStored(session->peerId(), request);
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
        if (paused)
            storeJob(job->peerId, record(job->request, job->request.fileNum, job->resumeOffset));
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
        job.remove(QStringLiteral("resume_offset"));
        events.append({{QStringLiteral("name"), QStringLiteral("load_last_job")},
                       {QStringLiteral("value"), jsonText(job)}});
    }
    return events;
}

} // namespace standin
