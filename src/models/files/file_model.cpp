/*
 * Drives the file transfer of a session: two panes that list, send, remove and rename files, a
 * table of jobs, and the questions about overwriting. Requests go to the core through the bridge,
 * and answers that come back as events reach FileModel, which hands them to the panes, the job
 * table, the fetcher's pending reads or the overwrite loop. Coroutines wait on Completers keyed by
 * path or job id, which an answer, a timeout or the owner's destruction settles. A pane or the
 * model can go while a coroutine is suspended, so a QPointer is checked before members are used
 * again.
 */
#include "models/files/file_model.h"

#include "generated_bridge.h"
#include "models/files/file_dialogs.h"
#include "models/files/listing_reader.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/window/formatter.h"
#include "models/window/json_strict.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "models/window/window_dialogs.h"
#include "models/window/window_toasts.h"
#include "platform/path_util.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimer>
#include <QtNumeric>

#include <qcoro/qcorotimer.h>

#include <exception>
#include <limits>

namespace kv {

namespace {

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

QString eventText(const QJsonObject &evt)
{
    return QString::fromUtf8(QJsonDocument(evt).toJson(QJsonDocument::Compact));
}

// A value the core sends as text; none when missing or of another kind.
std::optional<QString> textOf(const QJsonObject &evt, QStringView key)
{
    // Event fields count only as JSON strings: {"id": "5"} can be read as a number by intOf, while
    // {"id": 5} gives none.
    const QJsonValue value = evt.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> intOf(const QString &text)
{
    bool ok = false;
    // The whole text has to be a number once the spaces around it are gone: " 12 " gives 12, "12a"
    // and an empty text give none.
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<qint64> intOf(const QJsonObject &evt, QStringView key)
{
    const std::optional<QString> text = textOf(evt, key);
    return text ? intOf(*text) : std::nullopt;
}

std::optional<double> doubleOf(const QJsonObject &evt, QStringView key)
{
    const std::optional<QString> text = textOf(evt, key);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// The text form of any event value ("err" may come as a text or as another kind).
QString anyText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // A missing key and a JSON null both become the text "null", so a caller cannot tell them
    // apart afterwards.
    if (value.isNull() || value.isUndefined())
        return QStringLiteral("null");
    return QString::fromUtf8(value.isArray()
                                 ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                 : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Runs steps to their end; a failure of a core call is logged, so that it ends these steps
// only and never the caller's loop.
QCoro::Task<> logFailure(QCoro::Task<> steps, QString what)
{
    // The task and the text are taken by value, so they live in this coroutine's frame for as long
    // as the steps run. Only exceptions derived from std::exception are caught.
    try {
        co_await std::move(steps);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("[FileTransfer] ") + what + errorText(e));
    }
}

// A size the core sends as a JSON number: none (NaN, negative) is 0, one beyond the
// largest integer is that integer.
qint64 sizeFromNumber(double value)
{
    // Written as a negated comparison because every comparison with NaN is false; value <= 0 would
    // let NaN through to the cast.
    if (!(value > 0))
        return 0;
    // As a double this literal is 2^63, one more than qint64 can hold. Casting that or anything
    // larger would be undefined behaviour, so it has to be caught before the cast.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    return qint64(value);
}

bool isSepChar(QChar c, bool isWindows)
{
    // Outside Windows a backslash is an ordinary character of a file name and separates nothing.
    return c == u'/' || (isWindows && c == u'\\');
}

} // namespace

// ---------------------------------------------------------------------------------------
// JobID

JobID &JobID::of(WindowContext &context)
{
    // One JobID is kept in the window's registry and made at the first use, so everything that
    // shares the registry also shares its fallback counter.
    if (JobID *id = context.registry().find<JobID>())
        return *id;
    return context.registry().put(std::make_shared<JobID>(), {}, true);
}

qint64 JobID::next(WindowContext &context)
{
    try {
        const QString text = context.bind().mainGetCommonSync(QStringLiteral("transfer-job-id"));
        if (const std::optional<qint64> id = intOf(text))
            return *id;
        // Thrown into the catch just below, so that an unreadable reply and a failed call end in
        // the same log line and the same fallback. The reply is cut to 200 characters for the log.
        throw std::runtime_error("not an integer: " + text.left(200).toStdString());
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to get transfer job id: ") + errorText(e));
    }
    // The counter moves only when the core gave no id, so repeated failures still give different
    // numbers.
    return ++m_counter;
}

// ---------------------------------------------------------------------------------------
// JobResultListener

JobResultListener::~JobResultListener()
{
    // A waiter never stays suspended for good.
    const auto pending = std::exchange(m_pending, {});
    // The table was emptied before the first waiter is failed, so a waiter that resumes during
    // this loop cannot change the list being walked.
    for (const Pending &p : pending)
        p.result->fail(QStringLiteral("Time out"));
}

QCoro::Task<QJsonObject> JobResultListener::start(qint64 jobId)
{
    // One wait per job id: a second start for the same id throws and leaves the first wait as it
    // is. The caller meets the exception when it awaits this task.
    if (m_pending.contains(jobId))
        throw CompleterError(QStringLiteral("Already start listen"));
    Pending pending{std::make_shared<Completer<QJsonObject>>(), new QTimer(this)};
    pending.timer->setSingleShot(true);
    pending.timer->setInterval(m_timeout);
    const std::shared_ptr<Completer<QJsonObject>> result = pending.result;
    connect(pending.timer, &QTimer::timeout, this, [this, jobId, result] {
        auto it = m_pending.find(jobId);
        // The id alone is not enough: a job is waited for once per file, so the entry found may
        // belong to a later wait. Comparing the completer makes a timeout end its own wait only.
        if (it == m_pending.end() || it->result != result)
            return;
        it->timer->deleteLater();
        m_pending.erase(it);
        result->fail(QStringLiteral("Time out"));
    });
    pending.timer->start();
    m_pending.insert(jobId, pending);
    co_return co_await Completer<QJsonObject>::wait(result);
}

bool JobResultListener::complete(qint64 jobId, const QJsonObject &event)
{
    auto it = m_pending.find(jobId);
    if (it == m_pending.end())
        return false;
    const Pending pending = *it;
    // The entry has to go before the waiter is completed. The removal loop waits again for the
    // same job id as soon as it goes on, and start would throw if the old entry were still there.
    m_pending.erase(it);
    pending.timer->stop();
    pending.timer->deleteLater();
    pending.result->complete(event);
    return true;
}

// ---------------------------------------------------------------------------------------
// JobController

JobController::JobController(WindowContext &context, FileModel &model)
    : QObject(&model), m_context(context), m_model(model), m_listener(new JobResultListener(this)),
      m_lastErrorBoxTime(model.now())
{
    // FileModel::onReady sets this again, so a timeout changed in timings after construction still
    // takes effect.
    m_listener->setTimeout(model.timings.resultTimeout);
}

int JobController::getJob(qint64 id) const
{
    // The row number holds until the next removal shifts the table; -1 means that no row has this
    // id.
    return m_rowById.value(id, -1);
}

std::shared_ptr<JobProgress> JobController::job(qint64 id) const
{
    const int row = getJob(id);
    return row < 0 ? nullptr : m_jobTable.at(row);
}

qint64 JobController::append(std::shared_ptr<JobProgress> job)
{
    // Read before the pointer is moved into the table, after which job is null.
    const qint64 id = job->id;
    m_jobTable.append(std::move(job));
    // With a repeated id the first row stays the one that getJob finds; reindex keeps the same
    // rule.
    if (!m_rowById.contains(id))
        m_rowById.insert(id, int(m_jobTable.size() - 1));
    notify();
    return id;
}

void JobController::reindex()
{
    m_rowById.clear();
    for (int row = 0; row < m_jobTable.size(); ++row) {
        if (!m_rowById.contains(m_jobTable[row]->id))
            m_rowById.insert(m_jobTable[row]->id, row);
    }
}

namespace {

std::shared_ptr<JobProgress> newRow(JobType type, JobState state, qint64 id, const Entry &entry,
                                    bool isRemote)
{
    auto job = std::make_shared<JobProgress>();
    job->type = type;
    job->state = state;
    job->id = id;
    job->jobName = entry.path;
    job->totalSize = entry.size;
    job->isRemote = isRemote;
    return job;
}

} // namespace

qint64 JobController::addTransferJob(const Entry &entry, bool isRemote)
{
    // A transfer row starts as inProgress, since sendFiles sends its request right after adding
    // it. Removal rows start as none because the user is still to be asked.
    return append(newRow(JobType::transfer, JobState::inProgress,
                         JobID::of(m_context).next(m_context), entry, isRemote));
}

qint64 JobController::addDeleteFileJob(const Entry &entry, bool isRemote)
{
    return append(newRow(JobType::deleteFile, JobState::none, JobID::of(m_context).next(m_context),
                         entry, isRemote));
}

qint64 JobController::addDeleteDirJob(const Entry &entry, bool isRemote, qint64 fileCount)
{
    auto job = newRow(JobType::deleteDir, JobState::none, JobID::of(m_context).next(m_context),
                      entry, isRemote);
    // The count decides when jobDone calls the row finished. An empty folder passes 0, and then
    // any readable answer finishes it.
    job->numEntries = fileCount;
    return append(std::move(job));
}

qint64 JobController::addFailedJob(JobType type, const Entry &entry, bool isRemote,
                                   const QString &err)
{
    // This row stands for an item refused before the core heard of it, so that the user sees the
    // reason in the job list. No request is sent under its id.
    auto job = newRow(type, JobState::error, JobID::of(m_context).next(m_context), entry, isRemote);
    job->err = err;
    job->fileNumReported = true;
    return append(std::move(job));
}

void JobController::removeJob(qint64 id)
{
    const int row = getJob(id);
    if (row < 0)
        return;
    // The row goes before the core is told to cancel, so events that still arrive for the job find
    // no row to change. Every later row moves up by one, which is why the index is rebuilt before
    // notify.
    m_jobTable.removeAt(row);
    reindex();
    notify();
    startTask(cancelJob(id), QStringLiteral("cancelJob: "));
}

QCoro::Task<> JobController::cancelJob(qint64 id)
{
    const QUuid session = m_model.getSessionID();
    co_await m_context.bind().sessionCancelJob(session, int(id));
}

void JobController::resumeJob(qint64 id)
{
    const std::shared_ptr<JobProgress> row = job(id);
    if (!row) {
        debugPrint(QStringLiteral("jobId ") + QString::number(id) +
                   QStringLiteral(" is not exists"));
        return;
    }
    startTask(m_context.bind().sessionResumeJob(m_model.getSessionID(), int(id), row->isRemote),
              QStringLiteral("sessionResumeJob: "));
    // The row changes without waiting for the core's reply, since the request above was only
    // started.
    row->state = JobState::inProgress;
    notify();
}

void JobController::updateJobStatus(qint64 id, std::optional<qint64> fileNum,
                                    std::optional<JobState> state)
{
    const std::shared_ptr<JobProgress> row = job(id);
    if (!row)
        return;
    // Marks a row as cancelled: the err text "cancel" makes it read "Cancel" whatever its state.
    // Without a given state the row ends as error, and without a file number its count stays as it
    // was.
    row->fileNumReported = true;
    if (fileNum)
        row->fileNum = *fileNum;
    row->err = QStringLiteral("cancel");
    row->state = state.value_or(JobState::error);
    notify();
}

void JobController::tryUpdateJobProgress(const QJsonObject &evt)
{
    const std::optional<qint64> id = intOf(evt, u"id");
    const std::shared_ptr<JobProgress> row = id ? job(*id) : nullptr;
    if (!row)
        return;
    const std::optional<qint64> fileNum = intOf(evt, u"file_num");
    const std::optional<double> speed = doubleOf(evt, u"speed");
    const std::optional<qint64> finished = intOf(evt, u"finished_size");
    // The fields are taken in a fixed order, each only if those before it could be read. An event
    // with file_num "3" but no speed changes fileNum alone, then is logged and returns without
    // notify.
    if (fileNum)
        row->fileNum = *fileNum;
    if (fileNum && speed)
        row->speed = *speed;
    if (fileNum && speed && finished)
        row->finishedSize = *finished;
    if (!fileNum || !speed || !finished) {
        debugPrint(QStringLiteral("Failed to tryUpdateJobProgress, evt: ") + eventText(evt));
        return;
    }
    row->fileNumReported = true;
    notify();
}

bool JobController::jobDone(const QJsonObject &evt)
{
    // The listener gets the event even when the table has no row for the job, for example after
    // the user removed the row while a removal was waiting.
    const qint64 id = intOf(evt, u"id").value_or(-1);
    // Only the removal waiting for this job hears its answer.
    m_listener->complete(id, evt);
    const std::shared_ptr<JobProgress> row = job(id);
    if (!row)
        return true;
    row->fileNumReported = true;
    switch (row->type) {
    case JobType::deleteFile:
        row->state = JobState::done;
        break;
    case JobType::deleteDir: {
        // A missing file_num counts as file 0, while text that is no number gives none and leaves
        // the row unchanged.
        std::optional<qint64> n = 0;
        if (const std::optional<QString> text = textOf(evt, u"file_num"))
            n = intOf(*text);
        if (n) {
            // An answer for an earlier file than the one already recorded comes late; taking it
            // would move the count backwards.
            if (*n < row->fileNum)
                return true;
            row->fileNum = *n;
            // File numbers count from 0: with 3 entries, file_num 2 finishes the row. Without a
            // positive entry count the first readable number finishes it.
            if (row->numEntries <= 0 || *n >= row->numEntries - 1)
                row->state = JobState::done;
        }
        break;
    }
    case JobType::transfer: {
        // A transfer ends as done whatever the event holds: a missing file_num resets the number
        // to 0, an unreadable one keeps the last known number.
        if (const std::optional<QString> text = textOf(evt, u"file_num")) {
            if (const std::optional<qint64> n = intOf(*text))
                row->fileNum = *n;
        } else {
            row->fileNum = 0;
        }
        row->speed = doubleOf(evt, u"speed").value_or(0.0);
        row->state = JobState::done;
        break;
    }
    }
    notify();
    // False comes only from a folder removal that is still not done after this event; every other
    // path answers true.
    return row->type != JobType::deleteDir || row->state == JobState::done;
}

void JobController::jobError(const QJsonObject &evt)
{
    const QString err = anyText(evt.value(u"err"));
    const std::optional<qint64> id = intOf(evt, u"id");
    // Without a readable id the event ends here: no row changes, no box is shown and nothing is
    // logged.
    if (!id)
        return;
    if (const std::shared_ptr<JobProgress> row = job(*id)) {
        row->state = JobState::error;
        row->err = err;
        row->fileNumReported = true;
        switch (row->type) {
        case JobType::transfer:
            if (const std::optional<qint64> n = intOf(evt, u"file_num"))
                row->fileNum = *n;
            // A skipped file arrives as an error but counts as a finished transfer. State done
            // together with the kept err text is what JobProgress::display turns into "Skipped".
            if (err == u"skipped") {
                row->state = JobState::done;
                row->finishedSize = row->totalSize;
            }
            break;
        case JobType::deleteDir:
            // An error also answers the waiting removal. The loop then goes on with the next file
            // at once, where it would otherwise sit until the timeout.
            m_listener->complete(*id, evt);
            if (const std::optional<qint64> n = intOf(evt, u"file_num"))
                row->fileNum = *n;
            break;
        case JobType::deleteFile:
            m_listener->complete(*id, evt);
            break;
        }
        notify();
    }
    if (err == u"one-way-file-transfer-tip") {
        const qint64 now = m_model.now();
        FileDialogs *dialogs = m_model.fileDialogs();
        // Many files can fail with this same error in a row, so one box is shown per interval. The
        // time starts at construction, so an error that comes sooner than one interval after that
        // shows no box.
        if (now - m_lastErrorBoxTime > m_model.timings.errorBoxInterval.count() && dialogs) {
            m_lastErrorBoxTime = now;
            // The session is there to be dereferenced: fileDialogs answers null when it is gone.
            dialogs->showError(*m_model.ffi(), err);
        }
    }
    debugPrint(QStringLiteral("jobError ") + eventText(evt));
}

void JobController::loadLastJob(const QJsonObject &evt)
{
    debugPrint(QStringLiteral("load last job: ") + eventText(evt));
    try {
        // The event's value is itself JSON text. All fields are read before a row is made, so a
        // malformed record adds nothing to the table.
        const QJsonObject record = json::parseObject(json::requireString(evt, u"value"));
        const QString remote = json::requireString(record, u"remote");
        const QString to = json::requireString(record, u"to");
        const bool showHidden = json::requireBool(record, u"show_hidden");
        const qint64 fileNum = json::requireInt(record, u"file_num");
        const bool isRemote = json::requireBool(record, u"is_remote");
        // The direction decides which recorded path is read: with is_remote true the files go from
        // remote to to, otherwise from to to remote.
        const QString source = isRemote ? remote : to;
        const QString destination = isRemote ? to : remote;
        auto row = std::make_shared<JobProgress>();
        row->type = JobType::transfer;
        row->state = JobState::paused;
        row->id = JobID::of(m_context).next(m_context);
        row->jobName = source;
        row->isRemote = isRemote;
        row->fileNum = fileNum;
        // The row is in the table before the core is asked to add the job, so an event about the
        // job finds it. It stays paused until resumeJob is called with its id.
        const qint64 id = append(row);
        startTask(m_context.bind().sessionAddJob(m_model.getSessionID(), int(id), source,
                                                 destination, int(fileNum), showHidden, isRemote),
                  QStringLiteral("sessionAddJob: "));
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("load last job: ") + errorText(e));
    }
}

void JobController::updateFolderFiles(const QJsonObject &evt)
{
    try {
        const QJsonObject info = json::parseObject(json::requireString(evt, u"info"));
        const qint64 id = json::requireInt(info, u"id");
        const qint64 numEntries = json::requireInt(info, u"num_entries");
        // Any number form: 1024 and 1024.0 are the same total.
        const double totalSize = json::requireNumber(info, u"total_size");
        // Every field was read by now, so a malformed event leaves the row untouched. An id
        // without a row changes nothing either.
        if (const std::shared_ptr<JobProgress> row = job(id)) {
            row->numEntries = numEntries;
            row->totalSize = sizeFromNumber(totalSize);
            notify();
        }
        debugPrint(QStringLiteral("update folder files: ") + eventText(info));
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("update folder files: ") + errorText(e));
    }
}

// ---------------------------------------------------------------------------------------
// FileFetcher

FileFetcher::FileFetcher(FileModel &model) : QObject(&model), m_model(model) {}

FileFetcher::~FileFetcher()
{
    // No read stays suspended for good when the session's model goes.
    for (const auto &c : std::exchange(m_readTasks, {}))
        c->fail(QStringLiteral("Failed to read dir, closed"));
    for (const auto &c : std::exchange(m_recursiveReadTasks, {}))
        c->fail(QStringLiteral("Failed to read dir, closed"));
    for (const auto &c : std::exchange(m_emptyDirsTasks, {}))
        c->fail(QStringLiteral("Failed to read empty dirs, closed"));
}

// Puts a new completer for the key into the table and starts its timeout; a key that is already
// waiting throws CompleterError. The three kinds of read share this and differ in table, key and
// texts.
template <typename Table, typename Key>
auto FileFetcher::registerTask(Table &table, const Key &key, const char *already,
                               const char *timeout)
{
    using CompleterPtr = typename Table::mapped_type;
    if (table.contains(key))
        throw CompleterError(QString::fromLatin1(already));
    CompleterPtr completer = std::make_shared<typename CompleterPtr::element_type>();
    table.insert(key, completer);
    const QString timeoutText = QString::fromLatin1(timeout);
    // The lambda refers to a table that is a member of this object. Passing this as the timer's
    // context keeps it from running once the fetcher is gone.
    QTimer::singleShot(m_model.timings.readTimeout, this, [&table, key, completer, timeoutText] {
        // Only this read's own entry goes; a later read of the same key keeps
        // its own.
        auto it = table.find(key);
        if (it != table.end() && it.value() == completer)
            table.erase(it);
        completer->fail(timeoutText);
    });
    return completer;
}

// Registers the pending read of a request that was just sent; a key that already has one
// fails this read, but the request went out all the same.
template <typename T, typename Key, typename Arg>
QCoro::Task<T>
FileFetcher::requestRead(QHash<Key, std::shared_ptr<Completer<T>>> &table, const Key &key,
                         QCoro::Task<> request,
                         std::shared_ptr<Completer<T>> (FileFetcher::*registerIt)(Arg))
{
    std::shared_ptr<Completer<T>> pending;
    std::optional<QString> refused;
    try {
        pending = (this->*registerIt)(key);
    } catch (const CompleterError &e) {
        // The request is already running, so the refusal is kept as text and handed on.
        // awaitAnswer still awaits the request and throws the refusal afterwards.
        refused = QString::fromUtf8(e.what());
    }
    // This function is no coroutine: the registration above has happened by the time the caller
    // gets the task, without a suspension in between.
    return awaitAnswer(table, key, std::move(request), std::move(pending), std::move(refused));
}

// The request was sent and the pending read registered (or refused) before anything was
// awaited, so that an answer handled before the request's own reply still finds its read.
// A request the core fails drops its pending read at once.
template <typename T, typename Key>
QCoro::Task<T> FileFetcher::awaitAnswer(QHash<Key, std::shared_ptr<Completer<T>>> &table, Key key,
                                        QCoro::Task<> request,
                                        std::shared_ptr<Completer<T>> pending,
                                        std::optional<QString> refused)
{
    QPointer<FileFetcher> self(this);
    try {
        co_await std::move(request);
    } catch (const std::exception &) {
        // The table belongs to the fetcher, so it is touched only while that lives. The entry is
        // erased only if it is still this read's own, since an answer may have taken it and
        // another read may use the key by now.
        if (self && pending) {
            auto it = table.find(key);
            if (it != table.end() && it.value() == pending)
                table.erase(it);
        }
        throw;
    }
    if (refused)
        throw CompleterError(*refused);
    // The answer may have come while the request was awaited. Its entry has then left the table,
    // but pending still holds the completer and its result.
    co_return co_await Completer<T>::wait(pending);
}

std::shared_ptr<Completer<FileDirectory>> FileFetcher::registerReadTask(const QString &path)
{
    return registerTask(m_readTasks, path, "Failed to registerReadTask, already have same read job",
                        "Failed to read dir, timeout");
}

std::shared_ptr<Completer<QList<FileDirectory>>>
FileFetcher::registerReadEmptyDirsTask(const QString &path)
{
    return registerTask(m_emptyDirsTasks, path,
                        "Failed to registerReadEmptyDirsTask, already have same read job",
                        "Failed to read empty dirs, timeout");
}

std::shared_ptr<Completer<FileDirectory>> FileFetcher::registerReadRecursiveTask(qint64 jobId,
                                                                                 bool isLocal)
{
    // The side is part of the key, so the same job id can be read on this computer and on the peer
    // without a clash.
    return registerRecursive(RecursiveKey(jobId, isLocal));
}

std::shared_ptr<Completer<FileDirectory>> FileFetcher::registerRecursive(const RecursiveKey &key)
{
    return registerTask(m_recursiveReadTasks, key,
                        "Failed to registerRemoveTask, already have same ReadRecursive job",
                        "Failed to read dir, timeout");
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden)
{
    KalvenorImpl &bind = m_model.context().bind();
    const QUuid session = m_model.getSessionID();
    // A local listing is the reply of the call itself. For the peer the reply only says that the
    // request was sent, and the listing comes later as an event that tryCompleteTask matches by
    // its path.
    if (isLocal) {
        const QString text = co_await bind.sessionReadLocalDirSync(session, path, showHidden);
        co_return readListing(text);
    }
    QCoro::Task<> request = bind.sessionReadRemoteDir(session, path, showHidden);
    // Two reads of the same peer folder at a time are not possible: the second one fails with
    // "already have same read job", although its request was sent.
    co_return co_await requestRead(m_readTasks, path, std::move(request),
                                   &FileFetcher::registerReadTask);
}

QCoro::Task<QList<FileDirectory>> FileFetcher::readEmptyDirs(QString path, bool isLocal,
                                                             bool includeHidden)
{
    KalvenorImpl &bind = m_model.context().bind();
    const QUuid session = m_model.getSessionID();
    if (isLocal) {
        const QString text =
            co_await bind.sessionReadLocalEmptyDirsRecursiveSync(session, path, includeHidden);
        QList<FileDirectory> dirs;
        // One malformed element throws to the caller and drops the folders read so far.
        for (const QJsonValue &value : json::parseArray(text))
            dirs.append(FileDirectory::fromJson(json::requireObject(value, u"empty_dirs[]")));
        co_return dirs;
    }
    QCoro::Task<> request =
        bind.sessionReadRemoteEmptyDirsRecursiveSync(session, path, includeHidden);
    co_return co_await requestRead(m_emptyDirsTasks, path, std::move(request),
                                   &FileFetcher::registerReadEmptyDirsTask);
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(qint64 jobId, QString path,
                                                                        bool isLocal)
{
    KalvenorImpl &bind = m_model.context().bind();
    QCoro::Task<> request = bind.sessionReadDirToRemoveRecursive(m_model.getSessionID(), int(jobId),
                                                                 path, !isLocal, true);
    // Unlike a plain listing, this read waits for an event on both sides, matched by job id and
    // side and not by path.
    const RecursiveKey key(jobId, isLocal);
    co_return co_await requestRead(m_recursiveReadTasks, key, std::move(request),
                                   &FileFetcher::registerRecursive);
}

bool FileFetcher::completeRead(const QString &path, const FileDirectory &dir)
{
    auto it = m_readTasks.find(path);
    if (it == m_readTasks.end())
        return false;
    // The completer is copied out and the entry erased before it is completed, so that the reader
    // can ask for the same path again as soon as it resumes.
    const auto completer = it.value();
    m_readTasks.erase(it);
    completer->complete(dir);
    return true;
}

void FileFetcher::tryCompleteTask(const FileDirectory &dir, bool isLocal)
{
    // An id below 1 marks a plain folder listing, matched by path. A positive id is the job id of
    // a recursive read.
    if (dir.id < 1) {
        // This computer's folders are read directly: only the peer's answers are awaited.
        if (!isLocal && !dir.path.isEmpty())
            completeRead(dir.path, dir);
        return;
    }
    // A listing with an id that nobody waits for is dropped here. The listing of a running
    // download can be such a one; initDirAndHome has already taken its totals.
    auto it = m_recursiveReadTasks.find(RecursiveKey(dir.id, isLocal));
    if (it != m_recursiveReadTasks.end()) {
        const auto completer = it.value();
        m_recursiveReadTasks.erase(it);
        completer->complete(dir);
    }
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString> &value,
                                           const std::optional<QString> &isLocal)
{
    // Only the peer's empty folders are awaited; this computer's are read directly.
    if (!value || isLocal != u"false")
        return;
    try {
        // The whole answer is parsed before the read is looked up. A malformed one is only logged,
        // and its read stays pending until the timeout fails it.
        const QJsonObject answer = json::parseObject(*value);
        const QString path = json::requireString(answer, u"path");
        QList<FileDirectory> dirs;
        for (const QJsonValue &item : json::requireArray(answer, u"empty_dirs"))
            dirs.append(FileDirectory::fromJson(json::requireObject(item, u"empty_dirs[]")));
        auto it = m_emptyDirsTasks.find(path);
        if (it != m_emptyDirsTasks.end()) {
            const auto completer = it.value();
            m_emptyDirsTasks.erase(it);
            completer->complete(dirs);
        }
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("tryCompleteJob err: ") + errorText(e));
    }
}

// ---------------------------------------------------------------------------------------
// SelectedItems

void SelectedItems::add(const EntryPtr &entry)
{
    // m_index holds the addresses of the entries in m_items to make this check quick, so the two
    // have to change together. A null, a drive or an entry already selected changes nothing and
    // emits nothing.
    if (!entry || entry->isDrive() || m_index.contains(entry.get()))
        return;
    m_index.insert(entry.get());
    m_items.append(entry);
    emit changed();
}

void SelectedItems::addAll(const QList<EntryPtr> &entries)
{
    bool added = false;
    for (const EntryPtr &entry : entries) {
        if (!entry || entry->isDrive() || m_index.contains(entry.get()))
            continue;
        m_index.insert(entry.get());
        m_items.append(entry);
        added = true;
    }
    // One signal covers the whole batch, and none is sent when every entry was refused or already
    // selected.
    if (added)
        emit changed();
}

void SelectedItems::remove(const EntryPtr &entry)
{
    if (!entry || !m_index.remove(entry.get()))
        return;
    m_items.removeOne(entry);
    emit changed();
}

void SelectedItems::clear()
{
    m_items.clear();
    m_index.clear();
    emit changed();
}

// Replaces the selection and, unlike add, takes drives as well; valid then tells whether anything
// but drives is selected.
void SelectedItems::selectAll(const QList<EntryPtr> &entries)
{
    m_items.clear();
    m_index.clear();
    m_index.reserve(entries.size());
    bool whole = true; // every entry once: the list itself is the selection
    for (const EntryPtr &entry : entries) {
        // The set's size shows whether the entry was new. For the list a, b, a the size goes 1, 2,
        // 2, so whole becomes false and the second pass selects a, b.
        const qsizetype before = m_index.size();
        if (entry)
            m_index.insert(entry.get());
        if (m_index.size() == before)
            whole = false; // none, or given twice
    }
    if (whole) {
        // With no null and no repeated entry the list can be taken as it is. QList shares its
        // data, so a large folder is not copied item by item.
        m_items = entries;
    } else {
        m_index.clear();
        for (const EntryPtr &entry : entries) {
            if (!entry || m_index.contains(entry.get()))
                continue;
            m_index.insert(entry.get());
            m_items.append(entry);
        }
    }
    emit changed();
}

// True as soon as one item is no drive; an empty selection and one made of drives only are not
// valid.
bool SelectedItems::valid() const
{
    for (const EntryPtr &entry : m_items) {
        if (!entry->isDrive())
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// FileController: navigation

FileController::FileController(WindowContext &context, FileModel &model, bool isLocal)
    : QObject(&model), m_context(context), m_model(model), m_isLocal(isLocal),
      m_options(std::make_shared<DirectoryOptions>()),
      m_directory(std::make_shared<FileDirectory>())
{}

SelectedItems &FileController::selectedItems()
{
    // Made at the first use and owned by this controller as its QObject parent.
    if (!m_selectedItems)
        m_selectedItems = new SelectedItems(m_isLocal, this);
    return *m_selectedItems;
}

QString FileController::sideName(const char *what) const
{
    // Builds the names under which each side's options are stored: "show_hidden" becomes
    // "local_show_hidden" or "remote_show_hidden". Changing the prefixes would lose the values
    // already saved.
    return QString::fromLatin1(m_isLocal ? "local_" : "remote_") + QString::fromLatin1(what);
}

QCoro::Task<> FileController::openDirectory(QString path, bool isBack)
{
    co_await tryOpenDirectory(std::move(path), isBack);
}

// Answers whether the folder was read and is now shown. For "." and ".." the answer is true in any
// case, as the result of the inner call is not passed on.
QCoro::Task<bool> FileController::tryOpenDirectory(QString path, bool isBack)
{
    if (path == u".") {
        co_await refresh();
        co_return true;
    }
    if (path == u"..") {
        co_await goToParentDirectory();
        co_return true;
    }
    // Records the folder being left, before the new one is read and even if that read fails.
    // goBack passes isBack, because recording there would make the next step back return to where
    // it came from.
    if (!isBack && (m_history.isEmpty() || m_history.last() != m_directory->path)) {
        m_history.append(m_directory->path);
        emit historyChanged();
    }
    const bool isWindows = m_options->isWindows;
    // Takes the leading slash off a path such as "/C:" and closes it with a backslash, giving
    // "C:\". A lone "/" stays as it is, which goToParentDirectory relies on.
    if (isWindows && path.size() > 1 && path.startsWith(u'/')) {
        path.remove(0, 1);
        if (!path.endsWith(u'\\'))
            path += u'\\';
    }
    QPointer<FileController> self(this);
    try {
        FileDirectory dir =
            co_await m_model.fileFetcher().fetchDirectory(path, m_isLocal, m_options->showHidden);
        if (!self)
            co_return false;
        // The options and the sort key are read after the wait, so a change made during the read
        // applies to this listing.
        dir.format(m_options->isWindows, m_sortBy);
        // The listing comes ascending; the pane's direction stays as the header shows it.
        if (!m_sortAscending)
            dir.changeSortStyle(m_sortBy, false);
        // A new object replaces the old one. Whoever still holds the old pointer, such as the
        // check of an open rename dialog, keeps the listing it began with.
        m_directory = std::make_shared<FileDirectory>(std::move(dir));
        emit directoryChanged();
        co_return true;
    } catch (const std::exception &e) {
        // Only logged: the pane keeps the folder it shows.
        debugPrint(QStringLiteral("Failed to openDirectory ") + path + QStringLiteral(": ") +
                   errorText(e));
    }
    co_return false;
}

QCoro::Task<> FileController::refresh()
{
    co_await openDirectory(m_directory->path);
}

QCoro::Task<> FileController::goBack()
{
    QPointer<FileController> self(this);
    while (self && !m_history.isEmpty()) {
        const QString path = m_history.takeLast();
        emit historyChanged();
        // An empty path is recorded when a folder is opened before the first listing arrived.
        // There is nothing to go back to, so the step ends, with the entry already taken off the
        // list.
        if (path.isEmpty())
            co_return;
        // The history can hold the folder now shown, for example after opening a folder a second
        // time. Skipping it makes one step back lead to a different folder.
        if (path == m_directory->path)
            continue;
        co_await openDirectory(path, true);
        co_return;
    }
}

QCoro::Task<> FileController::goToParentDirectory()
{
    const bool isWindows = m_options->isWindows;
    const QString current = m_directory->path;
    const QString parent = PathUtil::dirname(current, isWindows);
    // On Windows a path that is its own parent goes to "/"; elsewhere the same root is simply
    // opened again.
    if (parent == current && isWindows)
        co_await openDirectory(QStringLiteral("/"));
    else
        co_await openDirectory(parent);
}

QCoro::Task<> FileController::goToHomeDirectory()
{
    if (m_isLocal) {
        co_await openDirectory(m_options->home);
        co_return;
    }
    // The peer's home is learnt anew: with home empty, initDirAndHome takes the next plain listing
    // as home and also completes the read of the empty path that is sent here.
    m_options->home.clear();
    emit optionsChanged();
    co_await openDirectory(QString());
}

void FileController::toggleShowHidden()
{
    // Changed before refresh starts, since the read request carries the option's current value.
    m_options->showHidden = !m_options->showHidden;
    emit optionsChanged();
    startTask(refresh(), QStringLiteral("refresh: "));
}

void FileController::changeSortStyle(SortBy sort, bool ascending)
{
    // The pane remembers the order for the listings still to come, and sorts the one it shows in
    // place.
    m_sortBy = sort;
    m_sortAscending = ascending;
    m_directory->changeSortStyle(sort, ascending);
    emit sortChanged();
    emit directoryChanged();
}

void FileController::initDirAndHome(FileDirectory &dir)
{
    JobController &jobs = m_model.jobController();
    const std::shared_ptr<JobProgress> job = dir.id > 0 ? jobs.job(dir.id) : nullptr;
    // A download's size, told by the peer: only a job that reads from the peer takes it.
    if (job && job->isRemote && job->type == JobType::transfer) {
        // Sizes as the peer tells them: negative ones count nothing, the sum stops at
        // the largest number.
        qint64 total = 0;
        for (const EntryPtr &entry : dir.entries) {
            // Sizes of -5, 10 and 20 give 30. After an overflow the total sits at the largest
            // number, and each further positive size overflows again, so it stays there.
            if (entry->size > 0 && qAddOverflow(total, entry->size, &total))
                total = std::numeric_limits<qint64>::max();
        }
        job->totalSize = total;
        job->numEntries = dir.entries.size();
        debugPrint(QStringLiteral("update receive details: ") + dir.path);
        jobs.notify();
    } else if (dir.id <= 0 && m_options->home.isEmpty()) {
        // This runs for a listing without a job id while no home is known: that listing becomes
        // home and the pane's folder. Once home is set, a listing changes the pane only through
        // the read that asked for it.
        dir.format(m_options->isWindows, m_sortBy);
        m_options->home = dir.path;
        debugPrint(QStringLiteral("init remote home: ") + dir.path);
        // The Home request read the empty path: this listing answers it as well.
        m_model.fileFetcher().completeRead(QString(), dir);
        // The pane gets a copy to sort in its own direction. dir itself stays ascending, because a
        // waiting tryOpenDirectory sorts it again by the pane's settings.
        auto shown = std::make_shared<FileDirectory>(dir);
        if (!m_sortAscending)
            shown->changeSortStyle(m_sortBy, false);
        m_directory = std::move(shown);
        emit optionsChanged();
        emit directoryChanged();
    }
}

QCoro::Task<> FileController::onReady()
{
    // A pane that fails to get ready is logged and its task still ends normally; otherwise
    // FileModel::onReady would stop at the local pane and never reach the peer's.
    return logFailure(onReadySteps(), sideName("pane not ready: "));
}

QCoro::Task<> FileController::onReadySteps()
{
    QPointer<FileController> self(this);
    KalvenorImpl &bind = m_context.bind();
    const QUuid session = m_model.getSessionID();
    if (m_isLocal) {
        // Only this computer's home is asked for. The peer's is learnt from its first plain
        // listing.
        const QString home = co_await bind.mainGetHomeDir();
        if (!self)
            co_return;
        m_options->home = home;
    }
    const QString hidden = co_await bind.sessionGetPeerOption(session, sideName("show_hidden"));
    if (!self)
        co_return;
    // Any stored text means that hidden files are shown; closeSteps stores "Y" for yes and an
    // empty text for no.
    m_options->showHidden = !hidden.isEmpty();
    SessionParts *ffi = m_model.ffi();
    // Only the peer's pane can become a Windows pane, and only if the peer information is already
    // there when this line runs.
    m_options->isWindows = !m_isLocal && ffi && ffi->ffiModel().peerInfo().platform == u"Windows";
    emit optionsChanged();

    co_await QCoro::sleepFor(m_model.timings.openDelay);
    if (!self)
        co_return;
    QString dir = co_await bind.sessionGetPeerOption(session, sideName("dir"));
    if (!self)
        co_return;
    // Without a stored folder the pane opens home. For the peer that may still be empty, and the
    // empty path then asks for its home folder.
    if (dir.isEmpty())
        dir = m_options->home;
    // Started and not awaited, so that the wait below runs beside the read and the fallback does
    // not depend on its end.
    startTask(openDirectory(dir), QStringLiteral("openDirectory: "));

    co_await QCoro::sleepFor(m_model.timings.homeFallbackDelay);
    if (!self)
        co_return;
    // No listing arrived in the given time, for instance because the stored folder could not be
    // read, so home is tried instead.
    if (m_directory->path.isEmpty())
        startTask(openDirectory(m_options->home), QStringLiteral("openDirectory: "));
}

QCoro::Task<> FileController::close()
{
    return logFailure(closeSteps(), sideName("pane not closed: "));
}

QCoro::Task<> FileController::closeSteps()
{
    QPointer<FileController> self(this);
    KalvenorImpl &bind = m_context.bind();
    const QUuid session = m_model.getSessionID();
    // Path and option are copied before the first wait, since the pane may be gone when the calls
    // return. Both values are saved in any case; only the clearing needs the pane.
    const QString path = m_directory->path;
    const bool hidden = m_options->showHidden;
    co_await bind.sessionPeerOption(session, sideName("dir"), path);
    const QString showHidden = hidden ? QStringLiteral("Y") : QString();
    co_await bind.sessionPeerOption(session, sideName("show_hidden"), showHidden);
    if (!self)
        co_return;
    // Cleared after both values were handed over. The directory object is emptied in place, so
    // other holders of the same pointer see it empty too.
    m_directory->clear();
    m_options->clear();
    emit directoryChanged();
    emit optionsChanged();
}

// ---------------------------------------------------------------------------------------
// FileController: file actions

QCoro::Task<> FileController::sendFiles(SelectedItems *selection, DirectoryData destination)
{
    if (!selection)
        co_return;
    co_await sendFiles(selection->items(), selection->isLocal(), std::move(destination));
}

QCoro::Task<> FileController::sendFiles(QList<EntryPtr> items, bool itemsLocal,
                                        DirectoryData destination)
{
    // A pane sends only files of its own side; items of the other side are ignored without a row
    // or a message.
    if (itemsLocal != m_isLocal)
        co_return;
    const bool isRemote = !m_isLocal;
    const QString toPath = destination.directory->path;
    const bool toWindows = destination.options->isWindows;
    const bool showHidden = destination.options->showHidden;
    KalvenorImpl &bind = m_context.bind();
    const QUuid session = m_model.getSessionID();
    JobController &jobs = m_model.jobController();
    const bool fromWindows = m_options->isWindows;
    for (const EntryPtr &entry : items) {
        // A name that would lead out of the destination, by either side's rules, writes
        // nothing.
        if (!PathUtil::safeEntryName(entry->name, fromWindows || toWindows)) {
            // Only this item gets a failed row; the items after it are still sent.
            jobs.addFailedJob(JobType::transfer, *entry, isRemote,
                              QStringLiteral("Invalid file name"));
            debugPrint(QStringLiteral("[FileTransfer] refused name: ") + entry->path);
            continue;
        }
        // The row exists before the request is started, so that the first progress event of the
        // job finds it.
        const qint64 id = jobs.addTransferJob(*entry, isRemote);
        const QString to = PathUtil::join(toPath, entry->name, toWindows);
        startTask(bind.sessionSendFiles(session, int(id), entry->path, to, 0, showHidden, isRemote,
                                        entry->isFolder()),
                  QStringLiteral("sessionSendFiles: "));
        debugPrint(QStringLiteral("path: ") + entry->path + QStringLiteral(", toPath: ") + toPath +
                   QStringLiteral(", to: ") + to);
    }

    // Empty folders are not part of a transfer: they are made on the destination.
    SessionParts *ffi = m_model.ffi();
    // Downloads need the peer to list its empty folders, which is asked of version 1.3.3 and later
    // only. Uploads read this computer's folders and need no such check.
    if (isRemote) {
        const QString version = ffi ? ffi->ffiModel().peerInfo().version : QString();
        if (versionCmp(m_context, version, QStringLiteral("1.3.3")) < 0)
            co_return;
    }
    QPointer<FileController> self(this);
    for (const EntryPtr &entry : items) {
        if (!entry->isFolder() || !PathUtil::safeEntryName(entry->name, fromWindows || toWindows))
            continue;
        // The folder the item lies in: the pane's folder, or another one for an item dropped
        // from elsewhere.
        const QString fromBase = PathUtil::dirname(entry->path, fromWindows);
        QList<FileDirectory> dirs;
        try {
            // The folders are read one after another, beside the transfers already started. A
            // failed read ends the making of empty folders for the remaining items too, but stops
            // no transfer.
            dirs = co_await m_model.fileFetcher().readEmptyDirs(entry->path, m_isLocal, showHidden);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to read empty dirs: ") + errorText(e));
            co_return;
        }
        if (!self)
            co_return;
        for (const FileDirectory &dir : dirs) {
            // Only a folder within the one sent is made, and only below the destination.
            const std::optional<QString> mapped =
                PathUtil::isWithin(dir.path, entry->path, fromWindows)
                    ? PathUtil::getOtherSidePath(fromBase, dir.path, fromWindows, toPath, toWindows)
                    : std::nullopt;
            if (!mapped) {
                debugPrint(QStringLiteral("[FileTransfer] refused empty folder: ") + dir.path);
                continue;
            }
            // The folder belongs on the other side, so m_isLocal is passed for onPeer: what the
            // local pane sends is made on the peer. createDir passes the opposite, as it works on
            // the pane's own side.
            createDirWithRemote(*mapped, m_isLocal);
        }
    }
}

QCoro::Task<> FileController::removeAction(QList<EntryPtr> items, bool itemsLocal)
{
    // A tick from an earlier removal must not answer for this one. Within one action it stays set
    // from entry to entry, but each entry still asks at least once.
    removeForAll = false;
    if (itemsLocal != m_isLocal) {
        debugPrint(QStringLiteral("Failed to removeFile, wrong files"));
        co_return;
    }
    QPointer<FileController> self(this);
    for (const EntryPtr &entry : items) {
        // The entries are handled strictly in turn, since each may show a dialog and wait for the
        // core.
        co_await removeEntry(entry);
        if (!self)
            co_return;
    }
    co_await refresh();
}

// A file becomes a list of one; a folder is first read with all its subfolders. Each file is then
// asked about, sent and awaited before the next, under one job id. After the answer for the last
// file the emptied folders are removed. A refused question marks the row as cancelled.
QCoro::Task<> FileController::removeEntry(EntryPtr entry)
{
    QPointer<FileController> self(this);
    // A drive is never removed: it gets no row that would wait for ever.
    if (entry->isDrive())
        co_return;
    const bool isRemote = !m_isLocal;
    const bool isWindows = m_options->isWindows;
    KalvenorImpl &bind = m_context.bind();
    const QUuid session = m_model.getSessionID();
    JobController &jobs = m_model.jobController();
    if (!PathUtil::safeEntryName(entry->name, isWindows)) {
        jobs.addFailedJob(entry->isFolder() ? JobType::deleteDir : JobType::deleteFile, *entry,
                          isRemote, QStringLiteral("Invalid file name"));
        co_return;
    }

    QString title;
    QList<Entry> files;
    if (entry->isFile()) {
        title = QStringLiteral("Are you sure you want to delete this file?");
        files.append(*entry);
    } else {
        // This id belongs to the recursive read alone. The row of the removal gets its own id
        // later, once the number of files is known.
        const qint64 readId = JobID::of(m_context).next(m_context);
        title = QStringLiteral("Not an empty directory");
        QString waitingTag;
        if (WindowDialogs *dialogs = m_model.dialogs())
            waitingTag = dialogs->showLoading(translate(m_context, QStringLiteral("Waiting")));
        FileDirectory dir;
        try {
            dir = co_await m_model.fileFetcher().fetchDirectoryRecursiveToRemove(
                readId, entry->path, m_isLocal);
        } catch (const std::exception &e) {
            if (!self)
                co_return;
            // The overlay goes, the user learns why, and the next entry is handled.
            const QString error = errorText(e);
            debugPrint(QStringLiteral("remove error: ") + error);
            if (WindowDialogs *dialogs = m_model.dialogs(); dialogs && !waitingTag.isNull())
                dialogs->dismissByTag(waitingTag);
            windowToasts(m_context.registry()).showToast(translate(m_context, error));
            co_return;
        }
        // The result is checked before the overlay is touched, because the pane may have gone
        // during the read.
        if (!self)
            co_return;
        if (WindowDialogs *dialogs = m_model.dialogs(); dialogs && !waitingTag.isNull())
            dialogs->dismissByTag(waitingTag);
        // Only files below the folder the user chose are removed, whatever folder the
        // answer names.
        if (dir.path != entry->path)
            debugPrint(QStringLiteral("[FileTransfer] removal listing of another folder: ") +
                       dir.path);
        dir.path = entry->path;
        // One refused name refuses the whole folder: nothing has been sent yet, and the row says
        // why.
        for (const EntryPtr &file : dir.entries) {
            // The files of subfolders are named by their path below the folder.
            if (!PathUtil::safeRelativePath(file->name, isWindows)) {
                jobs.addFailedJob(JobType::deleteDir, *entry, isRemote,
                                  QStringLiteral("Invalid file name"));
                debugPrint(QStringLiteral("[FileTransfer] refused name: ") + file->name);
                co_return;
            }
        }
        // Joins the folder's path to each name, so it has to come after dir.path was set and
        // before the entries are copied into files.
        dir.format(isWindows);
        for (const EntryPtr &file : dir.entries)
            files.append(*file);
    }

    if (entry->isFolder() && files.isEmpty()) {
        const qint64 id = jobs.addDeleteDirJob(*entry, isRemote, 0);
        const std::optional<bool> ok = co_await showRemoveDialog(
            QStringLiteral("Are you sure you want to delete this empty directory?"), entry->name,
            false);
        if (!self)
            co_return;
        // An optional is compared, so both a Cancel and a dismissed dialog (none) fall to the else
        // branch and count as refused.
        if (ok == true)
            sendRemoveEmptyDir(entry->path, id);
        else
            jobs.updateJobStatus(id);
        co_return;
    }

    const qint64 n = files.size();
    const qint64 id = entry->isFolder() ? jobs.addDeleteDirJob(*entry, isRemote, n)
                                        : jobs.addDeleteFileJob(*entry, isRemote);
    // Answers name the file by its number from 0 and as text. With 3 files, "2" is the answer
    // after which the folders themselves can be removed.
    const QString lastNum = QString::number(n - 1);
    for (qint64 i = 0; i < n; ++i) {
        try {
            QString content;
            if (entry->isFolder())
                content =
                    translate(m_context,
                              QStringLiteral(
                                  "Are you sure you want to delete the file of this directory?")) +
                    u'\n';
            // For a single file content is still empty, and trimmed takes off the two line breaks
            // in front of the path. For a folder they separate the question from the path.
            content = (content + QStringLiteral("\n\n") + files[i].path).trimmed();
            QString shownTitle = translate(m_context, title);
            if (n > 1)
                shownTitle += QStringLiteral(" (%1/%2)").arg(i + 1).arg(n);
            const std::optional<bool> ok =
                co_await showRemoveDialog(shownTitle, content, entry->isFolder());
            if (!self)
                co_return;
            if (ok == true) {
                sendRemoveFile(files[i].path, i, id);
                // The wait is registered with no suspension after the request was started. The
                // answer carries the job id only, so the next file must not be sent before this
                // wait has ended. A timeout throws to the catch below, which logs it and goes on
                // with the next file.
                const QJsonObject result = co_await jobs.jobResultListener().start(id);
                if (!self)
                    co_return;
                if (entry->isFolder() && result.value(u"file_num").toString() == lastNum)
                    sendRemoveEmptyDir(entry->path, id);
            } else {
                jobs.updateJobStatus(id, i);
            }
            // Without the tick the next file gets its own question, whether this one was removed
            // or refused.
            if (!removeForAll)
                continue;
            if (ok == true) {
                // The remaining files are removed without a question, but still one at a time: all
                // share the job id, and the listener accepts a single wait per id.
                for (qint64 j = i + 1; j < n; ++j) {
                    startTask(
                        bind.sessionRemoveFile(session, int(id), files[j].path, int(j), isRemote),
                        QStringLiteral("sessionRemoveFile: "));
                    const QJsonObject result = co_await jobs.jobResultListener().start(id);
                    if (!self)
                        co_return;
                    if (entry->isFolder() && result.value(u"file_num").toString() == lastNum)
                        sendRemoveEmptyDir(entry->path, id);
                }
            } else {
                // Refused for all: the row reads "Cancel", never "Finished".
                jobs.updateJobStatus(id, n);
            }
            co_return;
        } catch (const std::exception &e) {
            if (!self)
                co_return;
            debugPrint(QStringLiteral("remove error: ") + errorText(e));
        }
    }
}

namespace {

// What the rename dialog answers for a new name: "Already exists" for a name another entry
// of the folder has, "Invalid file name" or "Invalid folder name" for one the side refuses.
std::function<std::optional<QString>(const QString &)>
renameCheck(WindowContext &context, std::shared_ptr<FileDirectory> directory, bool isWindows,
            EntryPtr entry)
{
    // The check keeps the listing the pane had when the dialog opened, so a folder opened
    // meanwhile does not change which names count as taken. The context is held by reference and
    // has to outlive the dialog.
    return [&context, directory, isWindows, entry](const QString &name) -> std::optional<QString> {
        for (const EntryPtr &other : directory->entries) {
            // Entries are compared by pointer, so keeping the old name is no conflict with itself.
            // Names are compared exactly: "a.txt" beside "A.txt" is not reported here.
            if (other != entry && other->name == name)
                return translate(context, QStringLiteral("Already exists"));
        }
        if (!PathUtil::validName(name, isWindows))
            return translate(context, entry->isFolder() ? QStringLiteral("Invalid folder name")
                                                        : QStringLiteral("Invalid file name"));
        return std::nullopt;
    };
}

// Path and name are taken by value because this coroutine outlives the call that started it. A
// failure is logged and the task still completes, so the dialog waiting for it can close.
QCoro::Task<> renameOnCore(KalvenorImpl &bind, QUuid session, qint64 id, QString path,
                           QString newName, bool isRemote)
{
    try {
        co_await bind.sessionRenameFile(session, int(id), path, newName, isRemote);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("[FileTransfer] rename failed: ") + errorText(e));
    }
}

QCoro::Task<> nothingToDo()
{
    // A finished task for the case that the pane is gone: apply is a plain function returning a
    // task, so it needs one to give back.
    co_return;
}

} // namespace

QCoro::Task<> FileController::renameAction(EntryPtr entry, bool isLocal)
{
    FileDialogs *dialogs = m_model.fileDialogs();
    if (!dialogs || !entry)
        co_return;
    QPointer<FileController> self(this);
    const auto check = renameCheck(m_context, m_directory, m_options->isWindows, entry);
    // The core is asked while the dialog is still shown; it closes when the core has answered.
    const auto apply = [self, entry, isLocal](QString newName) -> QCoro::Task<> {
        if (!self)
            return nothingToDo();
        WindowContext &context = self->m_context;
        const qint64 id = JobID::of(context).next(context);
        // apply only builds and returns the task, and everything the task needs is passed as an
        // argument. Nothing in it depends on the lambda's captures staying alive.
        return renameOnCore(context.bind(), self->m_model.getSessionID(), id, entry->path,
                            std::move(newName), !isLocal);
    };
    // A non-null dialogs means that the session exists, so ffi() can be dereferenced here.
    co_await dialogs->askRename(*m_model.ffi(), entry->name, check, apply);
}

void FileController::createDir(const QString &path)
{
    createDirWithRemote(path, !m_isLocal);
}

void FileController::createDirWithRemote(const QString &path, bool onPeer)
{
    const qint64 id = JobID::of(m_context).next(m_context);
    startTask(m_context.bind().sessionCreateDir(m_model.getSessionID(), int(id), path, onPeer),
              QStringLiteral("sessionCreateDir: "));
}

void FileController::sendRemoveFile(const QString &path, qint64 fileNum, qint64 actId)
{
    startTask(m_context.bind().sessionRemoveFile(m_model.getSessionID(), int(actId), path,
                                                 int(fileNum), !m_isLocal),
              QStringLiteral("sessionRemoveFile: "));
}

void FileController::removeHistoryBelow(const QString &path)
{
    // Windows paths are compared without regard to case, so a recorded "c:\Temp" goes when
    // "C:\temp" is removed.
    const bool isWindows = m_options->isWindows;
    const Qt::CaseSensitivity cs = isWindows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool endsWithSep = !path.isEmpty() && isSepChar(path.back(), isWindows);
    const qsizetype before = m_history.size();
    m_history.removeIf([&](const QString &h) {
        if (h.compare(path, cs) == 0)
            return true;
        // A path of the same length or shorter cannot lie below, and this check also keeps the
        // index in the next line within the text.
        if (!h.startsWith(path, cs) || h.size() <= path.size())
            return false;
        // The character after the prefix has to be a separator: removing "/a/b" drops "/a/b/c" but
        // keeps "/a/bc". If the path itself ends with a separator, the prefix is enough.
        return endsWithSep || isSepChar(h[path.size()], isWindows);
    });
    if (m_history.size() != before)
        emit historyChanged();
}

void FileController::sendRemoveEmptyDir(const QString &path, qint64 actId)
{
    // The history is cut when the request is sent, not when it is answered, so goBack no longer
    // leads into a folder that is about to go.
    removeHistoryBelow(path);
    startTask(m_context.bind().sessionRemoveAllEmptyDirs(m_model.getSessionID(), int(actId), path,
                                                         !m_isLocal),
              QStringLiteral("sessionRemoveAllEmptyDirs: "));
}

// Made outside the coroutines that show the dialogs, so that the lambdas never capture a
// coroutine frame's local.
ForAllTick FileController::removeTick()
{
    QPointer<FileController> self(this);
    // Once the pane is gone the tick reads as false, and setting it does nothing; a dialog may
    // hold these functions longer than the pane lives.
    return {[self] { return self && self->removeForAll; },
            [self](bool value) {
                if (self)
                    self->removeForAll = value;
            }};
}

QCoro::Task<std::optional<bool>> FileController::showRemoveDialog(QString title, QString content,
                                                                  bool showCheckbox)
{
    FileDialogs *dialogs = m_model.fileDialogs();
    // Without registered dialogs the answer is none. removeEntry treats that as a refusal, so
    // nothing is removed unasked.
    if (!dialogs)
        co_return std::nullopt;
    ForAllTick tick;
    // An empty tick has no setter, which tells the dialog to leave the box out.
    if (showCheckbox)
        tick = removeTick();
    const QString shownTitle = translate(m_context, title);
    co_return co_await dialogs->askRemove(*m_model.ffi(), shownTitle, content, std::move(tick));
}

// ---------------------------------------------------------------------------------------
// The overwrite loop

FileDialogEvent::FileDialogEvent(QJsonObject data, FileModel &model)
    : BaseEvent(FileDialogType::overwrite, std::move(data)), m_model(&model)
{}

std::optional<FileDialogEvent::Callback> FileDialogEvent::findCallback(const FileDialogType &type)
{
    if (type != FileDialogType::overwrite)
        return std::nullopt;
    // The answers are copied into the callback at this moment, so onPreConsume has to fill them in
    // before the callback is asked for. The event object is not needed afterwards.
    QPointer<FileModel> model = m_model;
    const std::optional<bool> confirm = overrideConfirm;
    const bool skipIt = skip;
    return Callback([model, confirm, skipIt](QJsonObject evt) -> QCoro::Task<> {
        if (model)
            co_await model->overrideFileConfirm(std::move(evt), confirm, skipIt);
    });
}

QCoro::Task<> FileDialogEventLoop::onPreConsume(Event &event)
{
    // The cast relies on this loop being fed with FileDialogEvent objects only, as
    // postOverrideFileConfirm does. The loop's remembered answer is passed to the question here.
    auto &question = static_cast<FileDialogEvent &>(event);
    question.overrideConfirm = overrideConfirm;
    question.skip = skip;
    debugPrint(QStringLiteral("FileDialogEventLoop: consuming<jobId: ") +
               anyText(event.data.value(u"id")) + QStringLiteral(" overrideConfirm: ") +
               (overrideConfirm
                    ? (*overrideConfirm ? QStringLiteral("true") : QStringLiteral("false"))
                    : QStringLiteral("null")) +
               QStringLiteral(", skip: ") +
               (skip ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(">"));
    co_return;
}

QCoro::Task<> FileDialogEventLoop::onEventsClear()
{
    // Forgets an answer given for all conflicts, so that the next question shows its dialog again.
    overrideConfirm.reset();
    skip = false;
    co_return;
}

// ---------------------------------------------------------------------------------------
// FileModel

FileModel::FileModel(SessionParts &parent)
    : QObject(&parent), m_context(parent.context()), m_ffi(&parent),
      m_sessionId(parent.sessionId()), m_fileFetcher(new FileFetcher(*this)),
      m_jobController(new JobController(m_context, *this)),
      m_localController(new FileController(m_context, *this, true)),
      m_remoteController(new FileController(m_context, *this, false)),
      m_evtLoop(new FileDialogEventLoop(this))
{}

FileModel::~FileModel() = default;

qint64 FileModel::now() const
{
    // A clock set in timings takes the place of the system time, and with it controls the interval
    // between error boxes.
    return timings.now ? timings.now() : QDateTime::currentMSecsSinceEpoch();
}

SessionParts *FileModel::ffi() const
{
    return m_ffi.data();
}

QUuid FileModel::getSessionID() const
{
    // The id kept from construction serves when the session object is already gone, so calls made
    // while closing still name the right session.
    return m_ffi ? m_ffi->sessionId() : m_sessionId;
}

WindowDialogs *FileModel::dialogs() const
{
    return m_ffi ? &m_ffi->dialogs() : nullptr;
}

FileDialogs *FileModel::fileDialogs() const
{
    // Null also when the session is gone, even though the registry may still hold the dialogs.
    // Callers rely on this: a non-null result means that ffi() may be dereferenced.
    return m_ffi ? kv::fileDialogs(m_context.registry()) : nullptr;
}

QCoro::Task<> FileModel::onReady()
{
    QPointer<FileModel> self(this);
    m_jobController->jobResultListener().setTimeout(timings.resultTimeout);
    co_await m_evtLoop->onReady();
    if (!self)
        co_return;
    // The panes get ready one after the other, so the peer's pane starts only after the delays of
    // the local one have passed.
    co_await m_localController->onReady();
    if (!self)
        co_return;
    co_await m_remoteController->onReady();
}

QCoro::Task<> FileModel::close()
{
    QPointer<FileModel> self(this);
    // The question loop is closed before the dialogs are dismissed. The panes come last, as they
    // still save their folder and options.
    co_await m_evtLoop->close();
    if (!self)
        co_return;
    if (WindowDialogs *windowDialogs = dialogs())
        windowDialogs->dismissAll();
    co_await m_localController->close();
    if (!self)
        co_return;
    co_await m_remoteController->close();
}

QCoro::Task<> FileModel::refreshAll()
{
    QPointer<FileModel> self(this);
    co_await m_localController->refresh();
    if (!self)
        co_return;
    co_await m_remoteController->refresh();
}

void FileModel::receiveFileDir(const QJsonObject &evt)
{
    // The side the answer names: anything but "true" or "false" answers nothing.
    const std::optional<QString> isLocal = textOf(evt, u"is_local");
    const std::optional<QString> value = textOf(evt, u"value");
    if (!value || (isLocal != u"true" && isLocal != u"false"))
        return;
    FileDirectory dir;
    try {
        dir = readListing(*value);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("tryCompleteJob err: ") + errorText(e));
        return;
    }
    const bool local = isLocal == u"true";
    // The peer's pane sees the listing before any waiting read does, so home and the totals of a
    // download are set, and the entries have their paths if this listing became home.
    if (!local)
        m_remoteController->initDirAndHome(dir);
    m_fileFetcher->tryCompleteTask(dir, local);
}

void FileModel::receiveEmptyDirs(const QJsonObject &evt)
{
    m_fileFetcher->tryCompleteEmptyDirsTask(textOf(evt, u"value"), textOf(evt, u"is_local"));
}

void FileModel::postOverrideFileConfirm(const QJsonObject &evt)
{
    // The question is queued and not shown at once, because the answer to the one before it may
    // apply to it as well.
    m_evtLoop->pushEvent(std::make_shared<FileDialogEvent>(evt, *this));
}

QCoro::Task<> FileModel::overrideFileConfirm(QJsonObject evt, std::optional<bool> overrideConfirm,
                                             bool skip)
{
    // A failed answer must not stop the loop that asks the next question.
    return logFailure(answerOverwrite(std::move(evt), overrideConfirm, skip),
                      QStringLiteral("overwrite answer failed: "));
}

QCoro::Task<> FileModel::answerOverwrite(QJsonObject evt, std::optional<bool> overrideConfirm,
                                         bool skip)
{
    QPointer<FileModel> self(this);
    std::optional<bool> answer = overrideConfirm;
    // An answer kept for all conflicts, or a kept skip, takes the place of the dialog.
    if (!answer && !skip) {
        answer = co_await showFileConfirmDialog(QStringLiteral("Overwrite"),
                                                anyText(evt.value(u"read_path")), true,
                                                textOf(evt, u"is_identical") == u"true");
        if (!self)
            co_return;
    }
    const qint64 id = intOf(evt, u"id").value_or(0);
    // The three answers differ: true overwrites the file, false cancels the whole job, and none
    // skips this file. Cancelling needs a row, so a job the user already removed is left alone.
    if (answer == false) {
        if (m_jobController->getJob(id) >= 0) {
            co_await m_jobController->cancelJob(id);
            if (!self)
                co_return;
            // The row is done with; it reads "Cancel", not "Finished".
            m_jobController->updateJobStatus(id, std::nullopt, JobState::done);
        }
    } else {
        const bool needOverride = answer == true;
        // Needed for a skip given for all conflicts: its answer is none, which overrideConfirm
        // cannot tell from "not asked yet". With skip set, the next question shows no dialog and
        // again answers needOverride false.
        if (overwriteForAll)
            m_evtLoop->skip = !needOverride;
        co_await m_context.bind().sessionSetConfirmOverrideFile(
            getSessionID(), int(id), int(intOf(evt, u"file_num").value_or(0)), needOverride,
            overwriteForAll, textOf(evt, u"is_upload") == u"true");
        if (!self)
            co_return;
    }
    // A cancel given for all is kept too: the next question then starts with false and cancels its
    // own job without asking.
    if (overwriteForAll)
        m_evtLoop->overrideConfirm = answer;
}

ForAllTick FileModel::overwriteTick()
{
    QPointer<FileModel> self(this);
    return {[self] { return self && self->overwriteForAll; },
            [self](bool value) {
                if (self)
                    self->overwriteForAll = value;
            }};
}

QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content,
                                                                  bool showCheckbox,
                                                                  bool isIdentical)
{
    FileDialogs *dialogs = fileDialogs();
    if (!dialogs)
        co_return std::nullopt;
    // Each dialog starts with the box unticked. When a kept answer replaces the dialog this line
    // is not reached, so the flag stays set and goes to the core again with each further file.
    overwriteForAll = false;
    ForAllTick tick;
    if (showCheckbox)
        tick = overwriteTick();
    const QString shownTitle = translate(m_context, title);
    co_return co_await dialogs->askOverwrite(*m_ffi, shownTitle, content, isIdentical,
                                             std::move(tick));
}

} // namespace kv
