/*
 * Keeps one log table per connection of what clients do with files, and offers the current
 * connection's table to views as a list model. Each event carries JSON text, which is parsed into
 * rows: transfers update a row in place, while removals, new folders and renames append finished
 * ones. An entry is logged only if updateCurrentClientId has already made the connection's table.
 * Each change ends in tableChanged, which makes the list model compare its own copy of the rows
 * with the table and tell its views. Rows added while the client's page is hidden are reported to
 * the server model as unread.
 */
#include "models/cm/cm_file_model.h"

#include "models/cm/server_model.h"
#include "models/session/chat_model.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/window/json_strict.h"
#include "utils/debug_log.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cmath>

namespace kv {

namespace {

using json::DecodeError;

// The readers of the log records: a missing or null key takes its default, a value of
// another JSON type fails the whole entry.
qint64 intOr(const QJsonObject &object, QStringView key, qint64 fallback = 0)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    return json::requireInt(object, key);
}

bool boolOr(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return false;
    return json::requireBool(object, key);
}

QString textOr(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    return json::requireString(object, key);
}

// The job id: any JSON value, read through its text as a decimal integer, 0 when that fails.
qint64 jobId(const QJsonValue &value)
{
    QString text;
    if (value.isString())
        text = value.toString();
    else if (value.isDouble())
        text = QString::number(value.toDouble(), 'f', 0);
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok ? id : 0;
}

QJsonValue parseValue(const QJsonValue &entry)
{
    if (!entry.isString())
        throw DecodeError("the entry is not a JSON text");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(entry.toString().toUtf8(), &error);
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    throw DecodeError(error.errorString().toStdString());
}

QJsonObject parseObject(const QJsonValue &entry)
{
    const QJsonValue value = parseValue(entry);
    if (!value.isObject())
        throw DecodeError("the entry is not a JSON object");
    return value.toObject();
}

struct FileAction {
    int connId;
    qint64 id;
    QString path;
    bool dir;
};

FileAction readFileAction(const QJsonObject &object)
{
    return {int(intOr(object, u"connId")), intOr(object, u"id"), textOr(object, u"path"),
            boolOr(object, u"dir")};
}

// Whether path lies inside the folder: it starts with the folder's path followed by a slash
// or a backslash.
bool isInside(const QString &path, const QString &folder)
{
    // The separator check keeps siblings apart: for the folder /a/b, /a/b/c is inside, but /a/bc
    // and /a/b itself are not.
    if (path.size() <= folder.size() || !path.startsWith(folder))
        return false;
    const QChar next = path.at(folder.size());
    return next == u'/' || next == u'\\';
}

} // namespace

QString CmFileLog::display() const
{
    // Skipped has no state of its own: it is done with this exact err text, which dealOneJob
    // writes.
    if (state == State::done && err == u"skipped")
        return QStringLiteral("Skipped");
    switch (state) {
    case State::none:
        return QStringLiteral("Waiting");
    case State::inProgress:
        return QStringLiteral("Transfer file");
    case State::done:
        return QStringLiteral("Finished");
    case State::error:
        return QStringLiteral("Error");
    }
    return {};
}

CmFileModel::CmFileModel(SessionParts &parent) : QObject(&parent), m_parent(&parent)
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    // Milliseconds since construction; onFileTransfer uses only differences between readings.
    m_clock = [timer] { return timer->elapsed(); };
}

void CmFileModel::onFileTransferLog(const QJsonObject &evt)
{
    // A key with a null value counts as absent, so the next kind of action is tried.
    const auto present = [&](QStringView key) {
        return evt.contains(key) && !evt.value(key).isNull();
    };
    // One event is read as one kind of entry, transfer before the others. onFileTransfer catches
    // its own decode errors, so it stands outside the try.
    if (present(u"transfer")) {
        onFileTransfer(evt.value(u"transfer"));
        return;
    }
    try {
        if (present(u"remove"))
            onFileRemove(evt.value(u"remove"));
        else if (present(u"create_dir"))
            onDirCreate(evt.value(u"create_dir"));
        else if (present(u"rename"))
            onRename(evt.value(u"rename"));
    } catch (const DecodeError &e) {
        debugPrint(QString::fromUtf8(e.what()));
    }
}

void CmFileModel::ensureTable(int connId)
{
    // Rows already logged for the connection are kept when it is selected again.
    if (!m_tables.contains(connId))
        m_tables.insert(connId, {});
}

void CmFileModel::updateCurrentClientId(int connId)
{
    ensureTable(connId);
    // The table exists at once, but the switch waits for the next turn of the event loop. The
    // comparison is made then, so repeated calls for one connection emit currentChanged once.
    QTimer::singleShot(0, this, [this, connId] {
        if (m_currentId == connId)
            return;
        m_currentId = connId;
        emit currentChanged();
    });
}

void CmFileModel::onFileTransfer(const QJsonValue &text)
{
    try {
        const QJsonValue value = parseValue(text);
        const qint64 now = m_clock();
        // The stopwatch starts with the first transfer entry, so elapsed is 0 there.
        if (!m_stopwatchStart)
            m_stopwatchStart = now;
        const qint64 elapsed = now - *m_stopwatchStart;
        // Speeds are measured at most once a second. With the last sample at 1000 ms, an entry at
        // 1900 ms takes none; one at 2100 ms does, and the next is due from 3100 ms.
        const bool sample = elapsed - m_lastSampleMs >= 1000;
        if (sample)
            m_lastSampleMs = elapsed;
        if (value.isArray()) {
            // All jobs of one entry share the sample flag. A job that fails to decode ends the
            // loop, and the jobs before it stay applied.
            for (const QJsonValue &job : value.toArray())
                dealOneJob(json::requireObject(job, u"job"), sample);
        } else {
            dealOneJob(value.toObject(), sample);
        }
    } catch (const DecodeError &e) {
        debugPrint(QStringLiteral("onFileTransferLog:") + QString::fromUtf8(e.what()));
    }
}

void CmFileModel::dealOneJob(const QJsonObject &job, bool sample)
{
    // Every field is read before the table is touched, so a field of the wrong type throws without
    // leaving a half-written row.
    const int connId = int(intOr(job, u"connId"));
    const qint64 id = jobId(job.value(u"id"));
    const QString path = textOr(job, u"path");
    const bool isRemote = boolOr(job, u"isRemote");
    const qint64 totalSize = intOr(job, u"totalSize");
    const qint64 finishedSize = intOr(job, u"finishedSize");
    const qint64 transferred = intOr(job, u"transferred");
    const bool done = boolOr(job, u"done");
    const bool cancel = boolOr(job, u"cancel");
    const QString error = textOr(job, u"error");

    auto table = m_tables.find(connId);
    if (table == m_tables.end()) {
        debugPrint(QStringLiteral("jobTable should not be null"));
        return;
    }
    // A job updates the first row of its id, whatever that row was: the core numbers
    // transfers and other actions alike, and the row becomes this job's.
    CmFileLog *row = nullptr;
    for (CmFileLog &candidate : *table) {
        if (candidate.id == id) {
            row = &candidate;
            break;
        }
    }
    // Only a new row counts as unread; later progress of the same job doesn't.
    if (!row) {
        table->append(CmFileLog{});
        row = &table->last();
        addUnread(connId);
    }
    row->id = id;
    row->path = path;
    row->totalSize = totalSize;
    row->action = isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
    // Capped at the total: 120 of 100 is stored as 100 and reads as done, while 30 of 100 is in
    // progress. At 0 the state is left as it was.
    row->finishedSize = std::min(finishedSize, totalSize);
    if (row->finishedSize > 0)
        row->state = row->finishedSize < row->totalSize ? CmFileLog::State::inProgress
                                                        : CmFileLog::State::done;
    // The explicit flags override the state derived from the sizes, and done wins over cancel and
    // error.
    if (done) {
        row->state = CmFileLog::State::done;
    } else if (cancel || error == u"skipped") {
        // A cancelled job did not move the rest of its files: it reads as skipped.
        row->state = CmFileLog::State::done;
        row->err = QStringLiteral("skipped");
    } else if (!error.isEmpty()) {
        row->state = CmFileLog::State::error;
        row->err = error;
    }
    if (sample) {
        // In floating point: the client's counts may be anything.
        row->speed = double(transferred) - double(row->lastTransferred);
        row->lastTransferred = transferred;
    }
    emit tableChanged(connId);
}

void CmFileModel::appendAction(int connId, CmFileLog row)
{
    // These actions are logged as finished. Callers check first that the table exists, since
    // operator[] would create one.
    row.state = CmFileLog::State::done;
    m_tables[connId].append(row);
}

void CmFileModel::onFileRemove(const QJsonValue &text)
{
    const FileAction action = readFileAction(parseObject(text));
    auto table = m_tables.find(action.connId);
    if (table == m_tables.end()) {
        debugPrint(QStringLiteral("jobTable should not be null"));
        return;
    }
    int taken = 0;
    // Deleting a folder replaces the rows of the deletions inside it by one row. After /a/b/1 and
    // /a/b/2, removing the folder /a/b takes two rows out and adds one, reported as count 1 and
    // taken 2. Rows of other actions stay.
    if (action.dir) {
        taken = int(table->removeIf([&](const CmFileLog &row) {
            return row.action == CmFileAction::remove && isInside(row.path, action.path);
        }));
    }
    CmFileLog row;
    row.id = action.id;
    row.path = action.path;
    row.action = CmFileAction::remove;
    appendAction(action.connId, row);
    addUnread(action.connId, 1, taken);
    emit tableChanged(action.connId);
}

void CmFileModel::onDirCreate(const QJsonValue &text)
{
    const FileAction action = readFileAction(parseObject(text));
    if (!m_tables.contains(action.connId)) {
        debugPrint(QStringLiteral("jobTable should not be null"));
        return;
    }
    CmFileLog row;
    row.id = action.id;
    row.path = action.path;
    row.action = CmFileAction::createDir;
    appendAction(action.connId, row);
    addUnread(action.connId);
    emit tableChanged(action.connId);
}

void CmFileModel::onRename(const QJsonValue &text)
{
    const QJsonObject object = parseObject(text);
    const int connId = int(intOr(object, u"connId"));
    const QString path = textOr(object, u"path");
    const QString newName = textOr(object, u"newName");
    if (!m_tables.contains(connId)) {
        debugPrint(QStringLiteral("jobTable should not be null"));
        return;
    }
    CmFileLog row;
    // Both names share the path column, as in "/a/x -> y". The id isn't read from the event, so
    // the row keeps its default one.
    row.path = path + QStringLiteral(" -> ") + newName;
    row.action = CmFileAction::rename;
    appendAction(connId, row);
    addUnread(connId);
    emit tableChanged(connId);
}

bool CmFileModel::isShown(int connId) const
{
    // Shown means that the side page is open and this client's tab is selected; tab keys are
    // connection ids in decimal.
    if (!m_parent || !m_parent->chatModel().isShowCmSidePage)
        return false;
    return m_parent->serverModel().selectedTabKey() == QString::number(connId);
}

void CmFileModel::addUnread(int connId, int count, int taken)
{
    // Nothing is counted for a client whose page is on view, or once the parent is gone.
    if (!m_parent || isShown(connId))
        return;
    m_parent->serverModel().addUnread(connId, count, taken);
}

CmFileLogListModel::CmFileLogListModel(CmFileModel &model, QObject *parent)
    : QAbstractListModel(parent), m_model(&model), m_rows(model.currentTable())
{
    // Another client's table shares no rows with the old one, so views start afresh.
    connect(&model, &CmFileModel::currentChanged, this, [this] {
        beginResetModel();
        m_rows = m_model ? m_model->currentTable() : QList<CmFileLog>();
        endResetModel();
    });
    connect(&model, &CmFileModel::tableChanged, this, [this](int connId) {
        if (m_model && m_model->currentId() == connId)
            refresh();
    });
}

void CmFileLogListModel::refresh()
{
    // m_rows still holds what the views know. The difference in size decides which change to
    // announce, and m_rows must be replaced between the matching begin and end calls.
    const QList<CmFileLog> rows = m_model->currentTable();
    if (rows.size() < m_rows.size()) {
        // Rows were folded into a folder's deletion: the list is read anew.
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    const int old = int(m_rows.size());
    if (rows.size() > old) {
        // Growth happens at the end of the table: from 3 rows to 5, rows 3 to 4 are announced as
        // inserted.
        beginInsertRows({}, old, int(rows.size()) - 1);
        m_rows = rows;
        endInsertRows();
    } else {
        m_rows = rows;
    }
    // Transfers rewrite rows in place and the signal doesn't name the row, so all the earlier rows
    // are announced as changed. With none before, index(0) to index(-1) would be no valid range.
    if (old > 0)
        emit dataChanged(index(0), index(old - 1));
}

int CmFileLogListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CmFileLogListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_rows.at(index.row()).path;
    return {};
}

} // namespace kv
