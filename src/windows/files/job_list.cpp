/*
 * Mirrors the job table of a JobController into a Qt list and draws each job as a card with a
 * delete button and, while paused, a resume button. A table change reaches sync(), which tells the
 * view which rows came, went or look different; the view gathers the changed areas and repaints
 * them when a timer fires, and the delegate then reads the job through the model. Clicks run the
 * other way, from the view to the controller, and the rows change once the controller reports
 * back. Painting and hit testing share the delegate's button rectangles, and the view writes the
 * hover state that the delegate reads.
 */
#include "windows/files/job_list.h"
#include "views/controls/tooltip_delay.h"

#include "models/files/file_model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "views/controls/small_views.h"
#include "windows/shared/file_list.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QPainter>

#include <algorithm>

namespace kv {

namespace {

QColor accent()
{
    // paint() repeats this colour at a lower alpha for a hovered button, so the two have to change
    // together.
    return QColor::fromRgba(0xFF0071FF);
}

// Whether a row looks the same as it did.
bool sameLook(const JobProgress &a, const JobProgress &b)
{
    // A field that starts to affect the card must be added here too, or sync() sees no difference
    // and the row keeps its old picture until something else repaints it.
    return a.type == b.type && a.state == b.state && a.fileNum == b.fileNum &&
           a.finishedSize == b.finishedSize && a.totalSize == b.totalSize &&
           a.numEntries == b.numEntries && a.isRemote == b.isRemote && a.jobName == b.jobName &&
           a.err == b.err && a.speed == b.speed && a.fileNumReported == b.fileNumReported;
}

} // namespace

// --- JobListModel ----------------------------------------------------------------------------

JobListModel::JobListModel(JobController &jobs, QObject *parent)
    : QAbstractListModel(parent), m_jobs(jobs)
{
    // m_rows shares the controller's job objects, while m_shown keeps copies of their values at
    // the same indexes. The copies are needed because a job changes in place: its pointer stays
    // the same, so only an older copy can reveal the change.
    m_rows = jobs.jobTable();
    for (const auto &row : m_rows)
        m_shown.append(*row);
    connect(&jobs, &JobController::jobTableChanged, this, &JobListModel::sync);
}

int JobListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant JobListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_rows[index.row()]->jobName;
    if (role == Qt::ToolTipRole)
        return m_rows[index.row()]->jobName;
    return {};
}

std::shared_ptr<JobProgress> JobListModel::job(int row) const
{
    // Null for a row out of range, including the -1 of an invalid index, so callers may look a row
    // up first and test the result afterwards.
    return row >= 0 && row < m_rows.size() ? m_rows[row] : nullptr;
}

void JobListModel::refreshAll()
{
    // With no rows the last index would be -1, hence the check. Unlike sync(), this announces
    // every row without comparing it to its copy.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

void JobListModel::sync()
{
    const QList<std::shared_ptr<JobProgress>> &table = m_jobs.jobTable();
    // Rows appended at the end, or one row taken out: told as such; anything else: a reset.
    const qsizetype common = std::min(m_rows.size(), table.size());
    // Length of the common start of both lists, compared by pointer and not by value. Rows A, B, C
    // against a table of A, C give 1: the lists part at B.
    qsizetype same = 0;
    while (same < common && m_rows[same] == table[same])
        ++same;
    if (same == m_rows.size() && table.size() > m_rows.size()) {
        // The last index is inclusive: going from two rows to four announces rows 2 to 3. Both
        // lists must grow between the begin and end calls, as views may query the model as soon as
        // the insertion ends.
        beginInsertRows({}, int(m_rows.size()), int(table.size()) - 1);
        for (qsizetype i = m_rows.size(); i < table.size(); ++i) {
            m_rows.append(table[i]);
            m_shown.append(*table[i]);
        }
        endInsertRows();
    } else if (table.size() + 1 == m_rows.size() &&
               std::equal(table.begin() + same, table.end(), m_rows.begin() + same + 1)) {
        // Reached when the table is one shorter and everything after the gap matches. For A, B, C
        // against A, C the tail C equals the old rows from index 2, so only row 1 goes.
        beginRemoveRows({}, int(same), int(same));
        m_rows.removeAt(same);
        m_shown.removeAt(same);
        endRemoveRows();
    } else if (same != m_rows.size() || table.size() != m_rows.size()) {
        // Taken for a reordering, several removals at once or a replaced job, for example A, B
        // turning into B, A. The copies are all fresh afterwards, so the comparison below would
        // find nothing and is skipped.
        beginResetModel();
        m_rows = table;
        m_shown.clear();
        for (const auto &row : m_rows)
            m_shown.append(*row);
        endResetModel();
        return;
    }
    // The rows whose look changed, each on its own.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!sameLook(m_shown[i], *m_rows[i])) {
            // The copy is renewed before the signal, so the next sync() measures against the look
            // just announced and does not report the same change again.
            m_shown[i] = *m_rows[i];
            emit dataChanged(index(i), index(i));
        }
    }
}

// --- JobCardDelegate -------------------------------------------------------------------------

JobCardDelegate::JobCardDelegate(WindowContext &context, QObject *parent)
    : QStyledItemDelegate(parent), m_context(context)
{}

QSize JobCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The spacing is part of the row and lies below the card. paint() and the mouse handlers take
    // it off again to get the card itself.
    return {200, kCardHeight + kSpacing};
}

QRectF JobCardDelegate::deleteButton(const QRectF &card)
{
    // A 26 pixel square, centred vertically, that ends 10 pixels before the card's right edge (36
    // - 26).
    return {card.right() - 36, card.center().y() - 13, 26, 26};
}

QRectF JobCardDelegate::resumeButton(const QRectF &card)
{
    // The shift of 32 is the button's width of 26 plus a gap of 6, so the two boxes never overlap
    // and the order of the hit tests does not matter.
    return deleteButton(card).translated(-32, 0);
}

bool JobCardDelegate::showsProgress(const JobProgress &job)
{
    return job.type == JobType::transfer && job.state == JobState::inProgress;
}

QPixmap JobCardDelegate::pixmap(const QString &asset, int size, const QColor &color) const
{
    // Size and colour, alpha included, belong to the key, so a theme change loads a newly tinted
    // image and does not return the old one.
    const QString key = asset + QString::number(size) + color.name(QColor::HexArgb);
    auto it = m_pixmaps.constFind(key);
    if (it != m_pixmaps.constEnd())
        return *it;
    const QPixmap image = loadAssetPixmap(asset, QSize(size, size), color);
    m_pixmaps.insert(key, image);
    return image;
}

void JobCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    // The cast gives null when the index comes from another kind of model, such as a proxy put in
    // between; the row then stays unpainted. The shared pointer keeps the job alive while it is
    // drawn.
    const auto *model = qobject_cast<const JobListModel *>(index.model());
    const std::shared_ptr<JobProgress> job = model ? model->job(index.row()) : nullptr;
    if (!job)
        return;
    const ThemeData &theme = m_context.theme().data();
    const QRectF card = QRectF(option.rect).adjusted(0, 0, 0, -kSpacing);
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.cardBackground);
    p.drawRoundedRect(card, 15, 15);

    // The icon: a trash can for removals, a chevron for transfers (pointing left for a
    // download).
    const QColor label = theme.tabbar.unSelectedTextColor;
    const QRectF icon(card.left() + 12, card.center().y() - 10, 20, 20);
    if (job->type == JobType::transfer) {
        p.setPen(QPen(label, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // Mirrors the chevron horizontally: with -1 its ends lie 3.5 to the right of the centre
        // and its tip 3.5 to the left.
        const double dir = job->isRemote ? -1 : 1;
        const QPointF c = icon.center();
        p.drawPolyline(QPolygonF{c + QPointF(-3.5 * dir, -7), c + QPointF(3.5 * dir, 0),
                                 c + QPointF(-3.5 * dir, 7)});
    } else {
        // An empty source rectangle means the whole pixmap, scaled into the target.
        p.drawPixmap(icon, pixmap(QStringLiteral(":/assets/delete.svg"), 20, label),
                     QRectF(0, 0, 0, 0));
    }

    // The buttons at the right end: white icons on the accent, lighter under the pointer.
    auto button = [&](const QRectF &box, const QString &asset, bool hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(hovered ? QColor::fromRgba(0xAA0071FF) : accent());
        p.drawRoundedRect(box, 5, 5);
        // Six pixels off each side of the 26 pixel box leave a 14 pixel glyph.
        const QRectF glyph = box.adjusted(6, 6, -6, -6);
        p.drawPixmap(glyph, pixmap(asset, int(glyph.width()), Qt::white), QRectF(0, 0, 0, 0));
    };
    const bool hoverHere = hoverRow == index.row();
    const QRectF del = deleteButton(card);
    button(del, QStringLiteral(":/assets/close.svg"), hoverHere && hoverButton == 1);
    // The text stops 8 pixels before the leftmost button. On a card whose right edge is at 300 the
    // delete box starts at 264 and the text ends at 256; when paused, the resume box starts at 232
    // and the text ends at 224.
    double textRight = del.left() - 8;
    if (job->state == JobState::paused) {
        const QRectF resume = resumeButton(card);
        button(resume, QStringLiteral(":/assets/refresh.svg"), hoverHere && hoverButton == 2);
        textRight = resume.left() - 8;
    }

    // The name (shortened at its start), the status line and, while running, the progress.
    const QRectF middle(icon.right() + 10, card.top() + 10, textRight - icon.right() - 10,
                        card.height() - 20);
    const QFont font = option.font;
    p.setFont(font);
    p.setPen(theme.text);
    const QFontMetrics fm(font);
    const QRectF nameBox(middle.left(), middle.top(), middle.width(), fm.height());
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(job->jobName, Qt::ElideLeft, int(std::max(0.0, nameBox.width()))));
    const QFont small = roleFont(font, TextRole::bodySmall);
    p.setFont(small);
    // The status line's grey, deepened until it reads at 4.5:1 on the card.
    p.setPen(ensureContrast(QColor::fromRgba(0xFF949494), theme.cardBackground, 4.5));
    const QFontMetrics sm(small);
    const QRectF statusBox(middle.left(), nameBox.bottom() + 6, middle.width(), sm.height());
    p.drawText(statusBox, Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(job->getStatus(m_context), Qt::ElideRight,
                             int(std::max(0.0, statusBox.width()))));
    if (showsProgress(*job)) {
        const QRectF bar(middle.left(), statusBox.bottom() + 4, middle.width(), 13);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.hoverColor);
        p.drawRoundedRect(bar, 6.5, 6.5);
        // An unknown total shows an empty bar; more done than the total a full one.
        const double fraction =
            job->totalSize > 0
                ? std::clamp(double(job->finishedSize) / double(job->totalSize), 0.0, 1.0)
                : 0.0;
        if (fraction > 0) {
            // The accent deepened for the white percentage over it.
            p.setBrush(theme.filledButton);
            p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * fraction, bar.height()),
                              6.5, 6.5);
        }
        const QFont tiny = roleFont(font, TextRole::caption);
        p.setFont(tiny);
        // The percentage in the text colour over the track and white over the filled part.
        const QString percent = QString::number(qRound(fraction * 100)) + u'%';
        // The x where the fill ends. With 30 of 120 done on a 200 pixel bar the fraction is 0.25,
        // the fill is 50 wide and the text reads 25%.
        const double split = bar.left() + bar.width() * fraction;
        // The same centred text is drawn twice under clips that meet at the split, so a digit
        // crossing the edge changes colour midway. The inner save and restore remove the clip
        // again.
        p.save();
        p.setClipRect(QRectF(split, bar.top(), bar.right() - split, bar.height()));
        p.setPen(theme.text);
        p.drawText(bar, Qt::AlignCenter, percent);
        p.setClipRect(QRectF(bar.left(), bar.top(), split - bar.left(), bar.height()));
        p.setPen(Qt::white);
        p.drawText(bar, Qt::AlignCenter, percent);
        p.restore();
    }
    p.restore();
}

// --- JobListView -----------------------------------------------------------------------------

JobListView::JobListView(WindowContext &context, JobListModel &model, QWidget *parent)
    : QListView(parent), m_context(context), m_model(model),
      m_delegate(new JobCardDelegate(context, this))
{
    setObjectName(QStringLiteral("jobList"));
    setModel(&model);
    setItemDelegate(m_delegate);
    // Holds because sizeHint() gives the same size for every index; cards of varying height would
    // need this turned off.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events come only while a button is held, and the hover look would not
    // follow the pointer.
    setMouseTracking(true);
    setToolTipDelay(viewport(), std::chrono::milliseconds(500));
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(kRepaintCoalesceMs);
    connect(&m_repaint, &QTimer::timeout, this, [this] {
        viewport()->update(m_dirty);
        // Emptied after use, so the next burst of changes starts from a clean region.
        m_dirty = {};
    });
}

void JobListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                              const QList<int> &)
{
    // A row's change waits for the timer: many progress reports make one paint.
    const QRect top = visualRect(topLeft);
    const QRect bottom = visualRect(bottomRight);
    if (!top.isValid() && !bottom.isValid())
        return;
    // Rows lie below one another, so joining the first and last rectangles also covers those
    // between them. Parts scrolled out of sight are cut off.
    m_dirty += top.united(bottom).intersected(viewport()->rect());
    // A running timer is not restarted: the first change sets the moment of the paint, and a
    // steady stream of reports cannot keep pushing it back.
    if (!m_repaint.isActive())
        m_repaint.start();
}

void JobListView::paintEvent(QPaintEvent *event)
{
    ++m_paints;
    if (m_model.rowCount() > 0) {
        QListView::paintEvent(event);
        return;
    }
    // The empty card.
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeData &theme = m_context.theme().data();
    // At most 150 pixels high, less when the viewport is lower.
    const QRectF box(0, 0, viewport()->width(), std::min(double(viewport()->height()), 150.0));
    p.setPen(Qt::NoPen);
    p.setBrush(theme.cardBackground);
    p.drawRoundedRect(box, 15, 15);
    // The tab bar's unselected tone, deepened until the text reads at 4.5:1 on the card.
    const QColor label =
        ensureContrast(theme.tabbar.unSelectedTextColor, theme.cardBackground, 4.5);
    const QPixmap image = loadAssetPixmap(QStringLiteral(":/assets/transfer.svg"), {40, 40}, label);
    const QRectF imageBox(box.center().x() - 20, box.top() + 35, 40, 40);
    p.drawPixmap(imageBox, image, QRectF(0, 0, 0, 0));
    const QFont font = roleFont(this->font(), TextRole::labelLarge);
    const QFontMetrics fm(font);
    p.setFont(font);
    p.setPen(label);
    p.drawText(QRectF(box.left() + 6, imageBox.bottom() + 10, box.width() - 12, fm.height()),
               Qt::AlignCenter,
               fm.elidedText(translate(m_context, QStringLiteral("No transfers in progress")),
                             Qt::ElideRight, int(box.width() - 12)));
}

void JobListView::pressDelete(int row)
{
    // The row may be gone by now, in which case job() gives null. The row is not removed here; it
    // leaves the list when sync() sees the changed table.
    if (const std::shared_ptr<JobProgress> job = m_model.job(row))
        m_model.jobController().removeJob(job->id);
}

void JobListView::pressResume(int row)
{
    const std::shared_ptr<JobProgress> job = m_model.job(row);
    // The state is tested because mouseReleaseEvent() checks the resume box on every card, also on
    // those where paint() draws no such button.
    if (job && job->state == JobState::paused)
        m_model.jobController().resumeJob(job->id);
}

void JobListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || event->button() != Qt::LeftButton)
        return;
    // Must be the same rectangle as the card in paint(), or clicks would miss the drawn buttons.
    const QRectF card = QRectF(visualRect(index)).adjusted(0, 0, 0, -JobCardDelegate::kSpacing);
    const QPointF pos = event->position();
    if (JobCardDelegate::deleteButton(card).contains(pos))
        pressDelete(index.row());
    else if (JobCardDelegate::resumeButton(card).contains(pos))
        pressResume(index.row());
}

void JobListView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Row -1 and button 0 stand for nothing hovered; 1 is delete and 2 is resume, the values
    // paint() compares with.
    int row = -1;
    int which = 0;
    if (index.isValid()) {
        const QRectF card =
            QRectF(visualRect(index)).adjusted(0, 0, 0, -JobCardDelegate::kSpacing);
        row = index.row();
        if (JobCardDelegate::deleteButton(card).contains(event->position()))
            which = 1;
        else if (JobCardDelegate::resumeButton(card).contains(event->position()))
            which = 2;
    }
    if (row != m_delegate->hoverRow || which != m_delegate->hoverButton) {
        m_delegate->hoverRow = row;
        m_delegate->hoverButton = which;
        // The whole viewport is redrawn, since both the card just left and the one entered may
        // change.
        viewport()->update();
    }
    setCursor(which ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool JobListView::viewportEvent(QEvent *event)
{
    // The name and the status line show their whole text as a tooltip.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const std::shared_ptr<JobProgress> job = m_model.job(index.row());
        if (!index.isValid() || !job) {
            QToolTip::hideText();
            return true;
        }
        const QRect card = visualRect(index);
        // The 10 is the top inset of the text in paint() and has to follow it. With a card top at
        // 100 and a line height of 16, a pointer above 126 gets the name and one below it the
        // status.
        const bool onName = help->pos().y() < card.top() + 10 + fontMetrics().height();
        QToolTip::showText(help->globalPos(), onName ? job->jobName : job->getStatus(m_context),
                           viewport());
        // Reporting the event as handled keeps the base class from showing its own tooltip from
        // the model's ToolTipRole.
        return true;
    }
    return QListView::viewportEvent(event);
}

void JobListView::leaveEvent(QEvent *event)
{
    // No move event follows once the pointer is outside, so without this reset the last hovered
    // button would stay lit.
    m_delegate->hoverRow = -1;
    m_delegate->hoverButton = 0;
    viewport()->update();
    QListView::leaveEvent(event);
}

} // namespace kv
