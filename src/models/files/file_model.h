// The file-transfer model of a session: FileModel with a FileController per pane (this
// computer and the peer), the FileFetcher that reads directories on either side, the
// JobController that keeps the job rows, and the overwrite loop that asks the user about
// the core's conflicts one at a time.
// Everything runs on the window's UI thread; the peer's reads are answered by session
// events that the session's dispatcher hands to FileModel.
#pragma once

#include "models/files/file_records.h"
#include "utils/base_event_loop.h"
#include "utils/completer.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kv {

class SessionParts;
class FileDialogs;
class FileModel;
class WindowContext;
class WindowDialogs;
struct ForAllTick;

// The waits of the file-transfer model; tests shorten them.
struct FileTransferTimings {
    std::chrono::milliseconds readTimeout{2000};       // a read of the peer's side
    std::chrono::milliseconds resultTimeout{5000};     // a removal step's answer
    std::chrono::milliseconds openDelay{100};          // before a pane opens its folder
    std::chrono::milliseconds homeFallbackDelay{1000}; // before a pane falls back to home
    std::chrono::milliseconds errorBoxInterval{3000};  // between two one-way error boxes
    std::function<qint64()> now; // milliseconds since the epoch; the system clock when empty
};

// The window's source of job ids: the core's "transfer-job-id", or a local counter when the
// core cannot answer. One per window, shared by every session of it.
class JobID {
public:
    qint64 next(WindowContext &context);
    static JobID &of(WindowContext &context);

private:
    qint64 m_counter = 0;
};

// Lets a removal wait for the answer ("job_done" or "job_error") of its own job. Every job
// id has at most one waiter; an answer completes only the waiter of the job it names.
class JobResultListener : public QObject {
    Q_OBJECT

public:
    explicit JobResultListener(QObject *parent = nullptr) : QObject(parent) {}
    ~JobResultListener() override;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // Starts waiting for job jobId; fails at once with "Already start listen" when that job
    // already has a waiter, and with "Time out" when nothing arrives in time.
    QCoro::Task<QJsonObject> start(qint64 jobId);
    // Hands the event to the waiter of its job, if there is one. Answers whether one was.
    bool complete(qint64 jobId, const QJsonObject &event);
    bool isListening(qint64 jobId) const { return m_pending.contains(jobId); }

private:
    struct Pending {
        std::shared_ptr<Completer<QJsonObject>> result;
        QTimer *timer = nullptr;
    };
    QHash<qint64, Pending> m_pending;
    std::chrono::milliseconds m_timeout{5000};
};

class JobController : public QObject {
    Q_OBJECT

public:
    JobController(WindowContext &context, FileModel &model);

    const QList<std::shared_ptr<JobProgress>> &jobTable() const { return m_jobTable; }
    JobResultListener &jobResultListener() { return *m_listener; }

    // The row index of the job, or -1; a hash lookup.
    int getJob(qint64 id) const;
    std::shared_ptr<JobProgress> job(qint64 id) const;

    qint64 addTransferJob(const Entry &entry, bool isRemote);
    qint64 addDeleteFileJob(const Entry &entry, bool isRemote);
    qint64 addDeleteDirJob(const Entry &entry, bool isRemote, qint64 fileCount);
    // A row that failed before anything was asked of the core (a refused peer name).
    qint64 addFailedJob(JobType type, const Entry &entry, bool isRemote, const QString &err);
    // Removes the row (the job list's Delete), then asks the core to cancel the job.
    void removeJob(qint64 id);

    QCoro::Task<> cancelJob(qint64 id);
    void resumeJob(qint64 id);
    // Marks a refused step: the row reads "Cancel" (err "cancel", state error, or the given
    // state).
    void updateJobStatus(qint64 id, std::optional<qint64> fileNum = std::nullopt,
                         std::optional<JobState> state = std::nullopt);

    // The session's events.
    void tryUpdateJobProgress(const QJsonObject &evt);
    // Answers whether both panes should be read again.
    bool jobDone(const QJsonObject &evt);
    void jobError(const QJsonObject &evt);
    void loadLastJob(const QJsonObject &evt);
    void updateFolderFiles(const QJsonObject &evt);

    // The list's observers are told a row changed.
    void notify() { emit jobTableChanged(); }

signals:
    void jobTableChanged();

private:
    qint64 append(std::shared_ptr<JobProgress> job);
    void reindex();

    WindowContext &m_context;
    FileModel &m_model;
    QList<std::shared_ptr<JobProgress>> m_jobTable;
    QHash<qint64, int> m_rowById; // the first row of each id
    JobResultListener *m_listener;
    qint64 m_lastErrorBoxTime;
};

class FileFetcher : public QObject {
    Q_OBJECT

public:
    explicit FileFetcher(FileModel &model);
    ~FileFetcher() override;

    QCoro::Task<FileDirectory> fetchDirectory(QString path, bool isLocal, bool showHidden);
    QCoro::Task<QList<FileDirectory>> readEmptyDirs(QString path, bool isLocal, bool includeHidden);
    QCoro::Task<FileDirectory> fetchDirectoryRecursiveToRemove(qint64 jobId, QString path,
                                                               bool isLocal);

    // Pending reads, each ended by its answer or by the read time-out.
    std::shared_ptr<Completer<FileDirectory>> registerReadTask(const QString &path);
    std::shared_ptr<Completer<QList<FileDirectory>>> registerReadEmptyDirsTask(const QString &path);
    std::shared_ptr<Completer<FileDirectory>> registerReadRecursiveTask(qint64 jobId, bool isLocal);

    // A "file_dir" answer: a listing without id answers the pending read of its path on the
    // peer, one with an id the removal read of that job on the side the answer names. An
    // answer of the other side, or with an is_local that is neither "true" nor "false",
    // completes nothing.
    void tryCompleteTask(const FileDirectory &dir, bool isLocal);
    void tryCompleteEmptyDirsTask(const std::optional<QString> &value,
                                  const std::optional<QString> &isLocal);
    // Completes the pending read of path, if any, with the listing.
    bool completeRead(const QString &path, const FileDirectory &dir);

    bool hasPendingRead(const QString &path) const { return m_readTasks.contains(path); }

private:
    template <typename Table, typename Key>
    auto registerTask(Table &table, const Key &key, const char *already, const char *timeout);
    template <typename T, typename Key, typename Arg>
    QCoro::Task<T> requestRead(QHash<Key, std::shared_ptr<Completer<T>>> &table, const Key &key,
                               QCoro::Task<> request,
                               std::shared_ptr<Completer<T>> (FileFetcher::*registerIt)(Arg));
    using RecursiveKey = std::pair<qint64, bool>;
    std::shared_ptr<Completer<FileDirectory>> registerRecursive(const RecursiveKey &key);
    template <typename T, typename Key>
    QCoro::Task<T> awaitAnswer(QHash<Key, std::shared_ptr<Completer<T>>> &table, Key key,
                               QCoro::Task<> request, std::shared_ptr<Completer<T>> pending,
                               std::optional<QString> refused);

    FileModel &m_model;
    QHash<QString, std::shared_ptr<Completer<FileDirectory>>> m_readTasks;
    QHash<QString, std::shared_ptr<Completer<QList<FileDirectory>>>> m_emptyDirsTasks;
    // Removal reads by job id and side (true: this computer).
    QHash<RecursiveKey, std::shared_ptr<Completer<FileDirectory>>> m_recursiveReadTasks;
};

// The entries selected in one pane. Lookups are by the entry object, in constant time, so
// that selecting ranges and everything stays linear.
class SelectedItems : public QObject {
    Q_OBJECT

public:
    explicit SelectedItems(bool isLocal, QObject *parent = nullptr)
        : QObject(parent), m_isLocal(isLocal)
    {}

    bool isLocal() const { return m_isLocal; }
    const QList<EntryPtr> &items() const { return m_items; }
    bool contains(const EntryPtr &entry) const { return m_index.contains(entry.get()); }

    // A drive or an entry already selected is not added.
    void add(const EntryPtr &entry);
    void addAll(const QList<EntryPtr> &entries);
    void remove(const EntryPtr &entry);
    void clear();
    // Everything given, drives included.
    void selectAll(const QList<EntryPtr> &entries);
    // Not empty, and at least one entry is not a drive.
    bool valid() const;

signals:
    void changed();

private:
    bool m_isLocal;
    QList<EntryPtr> m_items;
    QSet<const Entry *> m_index;
};

class FileController : public QObject {
    Q_OBJECT

public:
    FileController(WindowContext &context, FileModel &model, bool isLocal);

    bool isLocal() const { return m_isLocal; }
    const std::shared_ptr<DirectoryOptions> &options() const { return m_options; }
    const std::shared_ptr<FileDirectory> &directory() const { return m_directory; }
    const QStringList &history() const { return m_history; }
    SortBy sortBy() const { return m_sortBy; }
    bool sortAscending() const { return m_sortAscending; }
    SelectedItems &selectedItems();
    bool removeForAll = false;

    QString homePath() const { return m_options->home; }
    void setHomePath(const QString &home) { m_options->home = home; }
    DirectoryData directoryData() const { return {m_options, m_directory}; }

    // Navigation. A folder that cannot be read leaves the pane as it was; the failure is
    // logged, and tryOpenDirectory answers false for it.
    QCoro::Task<> openDirectory(QString path, bool isBack = false);
    QCoro::Task<bool> tryOpenDirectory(QString path, bool isBack = false);
    QCoro::Task<> refresh();
    QCoro::Task<> goBack();
    QCoro::Task<> goToParentDirectory();
    QCoro::Task<> goToHomeDirectory();
    void toggleShowHidden();
    void changeSortStyle(SortBy sort, bool ascending = true);
    // A listing of the peer as it arrives: the size of the download it names, or the home
    // when none is known yet (then dir is formatted in place, its order kept for the read
    // that it also answers).
    void initDirAndHome(FileDirectory &dir);

    QCoro::Task<> onReady();
    QCoro::Task<> close();

    // File actions.
    QCoro::Task<> sendFiles(SelectedItems *selection, DirectoryData destination);
    QCoro::Task<> sendFiles(QList<EntryPtr> items, bool itemsLocal, DirectoryData destination);
    QCoro::Task<> removeAction(QList<EntryPtr> items, bool itemsLocal);
    QCoro::Task<> renameAction(EntryPtr entry, bool isLocal);
    void createDir(const QString &path);
    void createDirWithRemote(const QString &path, bool onPeer);
    void sendRemoveFile(const QString &path, qint64 fileNum, qint64 actId);
    void sendRemoveEmptyDir(const QString &path, qint64 actId);
    // The removal dialog: true (OK), false (Cancel) or none (no file dialogs).
    QCoro::Task<std::optional<bool>> showRemoveDialog(QString title, QString content,
                                                      bool showCheckbox);

signals:
    void optionsChanged();
    void directoryChanged();
    void historyChanged();
    void sortChanged();

private:
    QString sideName(const char *what) const;
    QCoro::Task<> onReadySteps();
    QCoro::Task<> closeSteps();
    ForAllTick removeTick();
    void removeHistoryBelow(const QString &path);
    QCoro::Task<> removeEntry(EntryPtr entry);

    WindowContext &m_context;
    FileModel &m_model;
    bool m_isLocal;
    std::shared_ptr<DirectoryOptions> m_options;
    std::shared_ptr<FileDirectory> m_directory;
    QStringList m_history;
    SortBy m_sortBy = SortBy::name;
    bool m_sortAscending = true;
    SelectedItems *m_selectedItems = nullptr;
};

// One queued overwrite question.
class FileDialogEvent : public BaseEvent<FileDialogType, QJsonObject> {
public:
    FileDialogEvent(QJsonObject data, FileModel &model);
    std::optional<Callback> findCallback(const FileDialogType &type) override;

    std::optional<bool> overrideConfirm;
    bool skip = false;

private:
    QPointer<FileModel> m_model;
};

class FileDialogEventLoop : public BaseEventLoop<FileDialogType, QJsonObject> {
public:
    using BaseEventLoop::BaseEventLoop;

    // The remembered answer of this run of the queue, and whether to skip without asking.
    std::optional<bool> overrideConfirm;
    bool skip = false;

protected:
    QCoro::Task<> onPreConsume(Event &event) override;
    QCoro::Task<> onEventsClear() override;
};

class FileModel : public QObject {
    Q_OBJECT

public:
    explicit FileModel(SessionParts &parent);
    ~FileModel() override;

    WindowContext &context() const { return m_context; }
    FileTransferTimings timings;
    qint64 now() const;

    QUuid getSessionID() const;
    SessionParts *ffi() const;
    // The session's dialogs (loading, closing), or null once the session has gone.
    WindowDialogs *dialogs() const;
    // The window's file-transfer questions (models/file_dialogs.h), or null when the window
    // has none or the session has gone.
    FileDialogs *fileDialogs() const;

    FileFetcher &fileFetcher() { return *m_fileFetcher; }
    JobController &jobController() { return *m_jobController; }
    FileController &localController() { return *m_localController; }
    FileController &remoteController() { return *m_remoteController; }
    FileDialogEventLoop &evtLoop() { return *m_evtLoop; }
    bool overwriteForAll = false;

    QCoro::Task<> onReady();
    QCoro::Task<> close();
    QCoro::Task<> refreshAll();

    void receiveFileDir(const QJsonObject &evt);
    void receiveEmptyDirs(const QJsonObject &evt);
    void postOverrideFileConfirm(const QJsonObject &evt);
    QCoro::Task<> overrideFileConfirm(QJsonObject evt, std::optional<bool> overrideConfirm,
                                      bool skip);
    // The overwrite dialog: true (OK), false (Cancel), none (Skip, or no file dialogs).
    QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content,
                                                           bool showCheckbox, bool isIdentical);

private:
    ForAllTick overwriteTick();
    QCoro::Task<> answerOverwrite(QJsonObject evt, std::optional<bool> overrideConfirm, bool skip);

    WindowContext &m_context;
    QPointer<SessionParts> m_ffi;
    QUuid m_sessionId;
    FileFetcher *m_fileFetcher;
    JobController *m_jobController;
    FileController *m_localController;
    FileController *m_remoteController;
    FileDialogEventLoop *m_evtLoop;
};

} // namespace kv
