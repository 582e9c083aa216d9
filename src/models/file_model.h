// FileModel: the file-transfer side of a session. This holds the entry points the session's
// events reach; the transfer views build on them (they hear every event through fileEvent).
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace kv {

class FFI;

class FileModel : public QObject {
    Q_OBJECT

public:
    explicit FileModel(FFI &parent);

    bool ready() const { return m_ready; }
    // The session's peer information arrived: the peer's files can be read.
    void onReady();

    void receiveFileDir(const QJsonObject &evt) { emit fileEvent(QStringLiteral("file_dir"), evt); }
    void receiveEmptyDirs(const QJsonObject &evt)
    {
        emit fileEvent(QStringLiteral("empty_dirs"), evt);
    }
    void postOverrideFileConfirm(const QJsonObject &evt)
    {
        emit fileEvent(QStringLiteral("override_file_confirm"), evt);
    }
    void refreshAll() { emit refreshRequested(); }

    // The job controller's part.
    void tryUpdateJobProgress(const QJsonObject &evt)
    {
        emit fileEvent(QStringLiteral("job_progress"), evt);
    }
    // Answers whether both sides' listings should be read again.
    QCoro::Task<bool> jobDone(QJsonObject evt);
    void jobError(const QJsonObject &evt) { emit fileEvent(QStringLiteral("job_error"), evt); }
    void loadLastJob(const QJsonObject &evt)
    {
        emit fileEvent(QStringLiteral("load_last_job"), evt);
    }
    void updateFolderFiles(const QJsonObject &evt)
    {
        emit fileEvent(QStringLiteral("update_folder_files"), evt);
    }

signals:
    void fileEvent(const QString &name, const QJsonObject &evt);
    void refreshRequested();

private:
    QPointer<FFI> m_parent;
    bool m_ready = false;
};

} // namespace kv
