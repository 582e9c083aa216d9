// The job list of the file manager page, as model/view over the session's JobController:
// a list model of its job table that turns each change of the table into the least change
// of its rows (a progress report changes its own row only), a delegate that paints a job as
// a card (icon, start-elided name, status line, progress bar, Resume and Delete) and a view
// that coalesces repaints, so that a burst of progress reports costs one paint. There is no
// widget per job.
#pragma once

#include "models/files/file_records.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>

#include <memory>

namespace kv {

class JobController;
class WindowContext;

class JobListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit JobListModel(JobController &jobs, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    JobController &jobController() const { return m_jobs; }
    std::shared_ptr<JobProgress> job(int row) const;
    // Every row reported changed (the application came back to the front).
    void refreshAll();

private:
    void sync();

    JobController &m_jobs;
    QList<std::shared_ptr<JobProgress>> m_rows;
    // What each row showed when it was last reported.
    QList<JobProgress> m_shown;
};

class JobCardDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit JobCardDelegate(WindowContext &context, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The buttons of a card: Delete at the right end, Resume (only while paused) before it.
    static QRectF deleteButton(const QRectF &card);
    static QRectF resumeButton(const QRectF &card);
    // Whether a job shows its progress bar: a running transfer.
    static bool showsProgress(const JobProgress &job);

    // The card under the pointer and its hovered button (0 none, 1 Delete, 2 Resume).
    int hoverRow = -1;
    int hoverButton = 0;

    static constexpr int kCardHeight = 78;
    static constexpr int kSpacing = 5;

private:
    QPixmap pixmap(const QString &asset, int size, const QColor &color) const;

    WindowContext &m_context;
    mutable QHash<QString, QPixmap> m_pixmaps;
};

// The column: the empty card ("No transfers in progress") or the cards of the jobs.
class JobListView : public QListView {
    Q_OBJECT

public:
    JobListView(WindowContext &context, JobListModel &model, QWidget *parent = nullptr);

    // Row changes wait for a timer: at most one repaint per this many ms.
    static constexpr int kRepaintCoalesceMs = 16;
    int paintCount() const { return m_paints; }
    // Presses a card's button as a click would: Delete or (while paused) Resume.
    void pressDelete(int row);
    void pressResume(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = {}) override;

private:
    WindowContext &m_context;
    JobListModel &m_model;
    JobCardDelegate *m_delegate;
    QTimer m_repaint;
    QRegion m_dirty;
    int m_paints = 0;
};

} // namespace kv
