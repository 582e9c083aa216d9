// CmFileModel: the connection manager's log of what each file-transfer client does with
// this computer's files (transfers, deletions, new folders, renames), one table per client
// connection, and the table of the selected client for the file log page.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace kv {

class SessionParts;

enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };

// One row of a client's file log.
struct CmFileLog {
    enum class State { none, inProgress, done, error };

    State state = State::none;
    qint64 id = 0;    // job id, action id, or 0 for a rename
    double speed = 0; // bytes moved between the job's last two speed samples
    qint64 finishedSize = 0;
    qint64 totalSize = 0;
    CmFileAction action = CmFileAction::none;
    QString path;
    QString err; // empty, "skipped" (also for a cancelled job) or the job's error text
    qint64 lastTransferred = 0;

    bool isTransfer() const
    {
        return action == CmFileAction::remoteToLocal || action == CmFileAction::localToRemote;
    }
    // The untranslated state text: "Skipped", or the text of the state.
    QString display() const;
};

class CmFileModel : public QObject {
    Q_OBJECT

public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    explicit CmFileModel(SessionParts &parent);

    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The event "cm_file_transfer_log".
    void onFileTransferLog(const QJsonObject &evt);

    // Makes the table of a client connection if it has none (when the client is added, so
    // that no entry of it is lost).
    void ensureTable(int connId);
    // The selected client changed: its table (made if missing) becomes the current one on
    // the next turn of the event loop.
    void updateCurrentClientId(int connId);

    bool hasTable(int connId) const { return m_tables.contains(connId); }
    QList<CmFileLog> table(int connId) const { return m_tables.value(connId); }
    std::optional<int> currentId() const { return m_currentId; }
    QList<CmFileLog> currentTable() const
    {
        return m_currentId ? m_tables.value(*m_currentId) : QList<CmFileLog>();
    }

signals:
    // A client's table changed (rows added, updated or folded).
    void tableChanged(int connId);
    // Another table became the current one.
    void currentChanged();

private:
    void onFileTransfer(const QJsonValue &text);
    void dealOneJob(const QJsonObject &job, bool sample);
    void onFileRemove(const QJsonValue &text);
    void onDirCreate(const QJsonValue &text);
    void onRename(const QJsonValue &text);
    void appendAction(int connId, CmFileLog row);
    // Whether the user is looking at connId's log now.
    bool isShown(int connId) const;
    void addUnread(int connId, int count = 1, int taken = 0);

    QPointer<SessionParts> m_parent;
    QHash<int, QList<CmFileLog>> m_tables;
    std::optional<int> m_currentId;
    Clock m_clock;
    std::optional<qint64> m_stopwatchStart;
    qint64 m_lastSampleMs = 0;
};

// The current table of a CmFileModel as a list, for the file log page. Roles: the row is
// given whole through rowAt.
class CmFileLogListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit CmFileLogListModel(CmFileModel &model, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const CmFileLog &rowAt(int row) const { return m_rows.at(row); }

private:
    void refresh();

    QPointer<CmFileModel> m_model;
    QList<CmFileLog> m_rows;
};

} // namespace kv
