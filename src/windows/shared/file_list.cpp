/*
 * Shows one file listing as a searchable, sortable list and turns presses and typed characters
 * into a selection. The controller owns the listing and the selection; the model copies both, with
 * one selected flag per row, and the proxy narrows the rows to those that match the search text.
 * Two row numbers are in use: listing rows, which the model, taps and type-ahead work with, and
 * shown rows, which the proxy and the view's geometry work with, so each crossing needs a mapping.
 * Header, row painter and view work from column widths handed in by reference; the header changes
 * them by dragging, the view by fitting them to its size.
 */
#include "windows/shared/file_list.h"
#include "views/controls/tooltip_delay.h"

#include "models/files/file_model.h"
#include "models/window/formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "views/controls/small_views.h"

#include <QAccessible>
#include <QDateTime>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace kv {

namespace {

QColor selectedRowColor()
{
    return QColor::fromRgba(0xFF2C8CFF);
}

QColor secondaryTextColor()
{
    return QColor::fromRgba(0xFF949494);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// The padding blanks are part of the text, so callers that measure or show it trim it first. A
// drive's single blank then becomes empty, which leaves its date cell blank and gives it no
// tooltip.
QString fileModifiedText(const Entry &entry)
{
    if (entry.isDrive())
        return QStringLiteral(" ");
    return entry.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral("   ");
}

// The index counts in shown, the rows as the filter leaves them, not in the whole listing; one
// outside it changes nothing. Control flips the tapped entry alone and wins over shift, shift
// selects a range, and a plain tap replaces the selection.
void tapSelection(SelectedItems &selection, const QList<EntryPtr> &shown, int index, bool control,
                  bool shift)
{
    if (index < 0 || index >= shown.size())
        return;
    const EntryPtr &tapped = shown[index];
    if (control) {
        if (selection.contains(tapped))
            selection.remove(tapped);
        else
            selection.add(tapped);
        return;
    }
    if (shift) {
        // There is no anchor row: the range runs from the first to the last selected row and is
        // stretched to the tapped one. With rows 2 and 5 selected, a tap on 8 gives 2 to 8, while
        // a tap on 3 gives 2 to 5, four entries. With nothing selected it is the tapped row alone.
        int low = index;
        int high = index;
        if (!selection.items().isEmpty()) {
            for (int i = 0; i < shown.size(); ++i) {
                if (selection.contains(shown[i])) {
                    low = std::min(low, i);
                    high = std::max(high, i);
                }
            }
        }
        const QList<EntryPtr> range = shown.mid(low, high - low + 1);
        // Entries outside the range go one by one, so that the rows that stay selected are
        // never reported; a large selection is cleared at once.
        QSet<const Entry *> inRange;
        for (const EntryPtr &e : range)
            inRange.insert(e.get());
        // Gathered before anything is removed, so that the loop does not walk a list that is
        // changing. Selected entries hidden by the filter did not widen the range; they land here
        // and are deselected.
        QList<EntryPtr> outside;
        for (const EntryPtr &e : selection.items())
            if (!inRange.contains(e.get()))
                outside.append(e);
        if (outside.size() > 64) {
            selection.clear();
        } else {
            for (const EntryPtr &e : outside)
                selection.remove(e);
        }
        selection.addAll(range);
        return;
    }
    selection.clear();
    selection.add(tapped);
}

// --- FileListModel ---------------------------------------------------------------------------

FileListModel::FileListModel(FileController &controller, QObject *parent)
    : QAbstractListModel(parent), m_controller(controller)
{
    connect(&controller, &FileController::directoryChanged, this, &FileListModel::reload);
    connect(&controller.selectedItems(), &SelectedItems::changed, this,
            &FileListModel::syncSelection);
    // The first listing is taken without a reset, as no view can be attached yet. The flags need
    // one slot per entry before syncSelection indexes them.
    m_directory = controller.directory();
    m_entries = m_directory->entries;
    m_selected.assign(size_t(m_entries.size()), 0);
    syncSelection();
}

int FileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry &entry = *m_entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return entry.name;
    case SelectedRole:
        return isSelected(index.row());
    case ContextMenuRole:
        return index.row() == m_contextMenuRow;
    case EntryTypeRole:
        return entry.entryType;
    default:
        return {};
    }
}

// Finds an entry by its address, not its name; -1 when the listing does not hold it. The map is
// built on the first question after a reload, so listings that are never asked about cost nothing.
int FileListModel::rowOf(const Entry *entry) const
{
    if (m_rowOf.isEmpty() && !m_entries.isEmpty()) {
        m_rowOf.reserve(m_entries.size());
        for (int i = 0; i < m_entries.size(); ++i)
            m_rowOf.insert(m_entries.at(i).get(), i);
    }
    return m_rowOf.value(entry, -1);
}

// Lowers all names in one go at the first question and keeps them until the next reload. The size
// test alone could not tell two listings of equal length apart, which is why reload must clear the
// cache. The row is not checked here, and the reference is good only until that clearing.
const QString &FileListModel::lowerName(int row) const
{
    if (m_lower.size() != size_t(m_entries.size())) {
        m_lower.clear();
        m_lower.reserve(size_t(m_entries.size()));
        for (const EntryPtr &entry : m_entries)
            m_lower.push_back(entry->name.toLower());
    }
    return m_lower[size_t(row)];
}

// Gives the listing rows that match the text; among, when set, limits the scan to rows found
// earlier.
std::vector<int> FileListModel::rowsHolding(QStringView text, const std::vector<int> *among) const
{
    // The listing's own scan when the rows are its entries as they are now.
    if (m_directory && m_directory->entries.constData() == m_entries.constData() &&
        m_directory->entries.size() == m_entries.size())
        return m_directory->rowsHolding(text, among);
    // The controller's listing has changed since reload copied it, so row numbers from its scan
    // might not fit m_entries. A temporary listing over the model's own copy keeps the numbers
    // consistent.
    FileDirectory rows;
    rows.entries = m_entries;
    return rows.rowsHolding(text, among);
}

void FileListModel::reload()
{
    const std::shared_ptr<FileDirectory> directory = m_controller.directory();
    // The same listing object with as many entries: a new order of the same entries.
    const bool reorder = directory == m_directory && !m_entries.isEmpty() &&
                         directory->entries.size() == m_entries.size();
    // A full reset makes views drop their current row, which a mere re-sort should not do. When a
    // reset is needed it has to begin before m_entries changes.
    if (!reorder)
        beginResetModel();
    m_directory = directory;
    m_entries = directory->entries;
    // Everything held by row number or in row order is stale now, even when the entries are the
    // same ones in a new order. The context menu's row is dropped for the same reason.
    m_rowOf.clear();
    m_lower.clear();
    m_contextMenuRow = -1;
    const SelectedItems &selection = m_controller.selectedItems();
    // The flags are refilled without a signal for each row, since the reset or the full-range
    // change below covers them all.
    m_selected.assign(size_t(m_entries.size()), 0);
    m_selectedCount = 0;
    if (!selection.items().isEmpty()) {
        for (int i = 0; i < m_entries.size(); ++i) {
            m_selected[size_t(i)] = selection.contains(m_entries.at(i)) ? 1 : 0;
            m_selectedCount += m_selected[size_t(i)];
        }
    }
    // The empty role list is a signal in itself: FileFilterProxy reads it as a new order and
    // searches again, whereas a change with roles keeps its rows.
    if (reorder)
        emit dataChanged(index(0), index(int(m_entries.size()) - 1), {});
    else
        endResetModel();
    emit listingChanged();
}

void FileListModel::emitRange(int first, int last, int role)
{
    emit dataChanged(index(first), index(last), {role});
}

void FileListModel::syncSelection()
{
    // Only the rows whose state flipped are reported, in runs of neighbours. Nothing
    // selected and nothing shown selected: nothing to look up; the rows themselves
    // selected: every row is, without a look-up.
    const SelectedItems &selection = m_controller.selectedItems();
    const bool none = selection.items().isEmpty();
    if (none && m_selectedCount == 0)
        return;
    // Lists that share one data block are equal without comparing entries. This holds when the
    // selection was filled with the listing's own list, and spares a look-up for every row.
    const bool all = !none && selection.items().constData() == m_entries.constData() &&
                     selection.items().size() == m_entries.size();
    int runStart = -1;
    m_selectedCount = 0;
    for (int i = 0; i < m_entries.size(); ++i) {
        const char on = all || (!none && selection.contains(m_entries.at(i))) ? 1 : 0;
        m_selectedCount += on;
        // Neighbouring flips are joined into one signal: if rows 2, 3, 4 and 7 flipped, the
        // signals are 2 to 4 and 7 to 7. The new flag is stored before its run is reported, so a
        // repaint reads the new state.
        const bool flipped = m_selected[size_t(i)] != on;
        m_selected[size_t(i)] = on;
        if (flipped && runStart < 0)
            runStart = i;
        if (!flipped && runStart >= 0) {
            emitRange(runStart, i - 1, SelectedRole);
            runStart = -1;
        }
    }
    // A run that reaches the last row has no unflipped row after it to close it in the loop.
    if (runStart >= 0)
        emitRange(runStart, int(m_entries.size()) - 1, SelectedRole);
}

// Any row outside the listing, such as -1, means no menu. The new row is stored first, so that
// both the row losing the mark and the one gaining it are repainted from the new state.
void FileListModel::setContextMenuRow(int row)
{
    const int old = m_contextMenuRow;
    m_contextMenuRow = row;
    for (int r : {old, row}) {
        if (r >= 0 && r < m_entries.size())
            emitRange(r, r, ContextMenuRole);
    }
}

// --- FileFilterProxy -------------------------------------------------------------------------

void FileFilterProxy::setSourceModel(QAbstractItemModel *source)
{
    beginResetModel();
    // The old source's connections are dropped by their handles; otherwise its later resets would
    // still rebuild this proxy.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    QAbstractProxyModel::setSourceModel(source);
    // Null for a source of another type, in which case the proxy shows no rows.
    m_files = qobject_cast<const FileListModel *>(source);
    if (source) {
        // The source's reset is passed on in two halves. The rows are found again between them, so
        // that views asking after the end of the reset already get the new count and mapping.
        m_connections << connect(source, &QAbstractItemModel::modelAboutToBeReset, this,
                                 [this] { beginResetModel(); });
        m_connections << connect(source, &QAbstractItemModel::modelReset, this, [this] {
            refilter(false);
            endResetModel();
        });
        m_connections << connect(source, &QAbstractItemModel::dataChanged, this,
                                 &FileFilterProxy::sourceDataChanged);
        // Any other change of the rows is taken in whole.
        const auto retake = [this] {
            beginResetModel();
            refilter(false);
            endResetModel();
        };
        m_connections << connect(source, &QAbstractItemModel::rowsInserted, this, retake);
        m_connections << connect(source, &QAbstractItemModel::rowsRemoved, this, retake);
        m_connections << connect(source, &QAbstractItemModel::rowsMoved, this, retake);
        m_connections << connect(source, &QAbstractItemModel::layoutChanged, this, retake);
    }
    refilter(false);
    endResetModel();
}

void FileFilterProxy::setSearchText(const QString &text)
{
    if (text == m_text)
        return;
    // A text that holds the old one shows a part of what is shown now.
    const bool narrowing = !m_text.isEmpty() && text.contains(m_text);
    beginResetModel();
    m_text = text;
    refilter(narrowing);
    endResetModel();
}

// Rebuilds the mapping in both directions. In a listing of 5 where rows 1 and 4 match, m_rows is
// {1, 4}, m_proxyRowOf is {-1, 0, -1, -1, 1} and m_count is 2. Without a search text both vectors
// stay empty and row numbers are equal on both sides, so every user of them must test m_text
// first. Callers tell the views about the change.
void FileFilterProxy::refilter(bool narrowing)
{
    const FileListModel *model = m_files;
    if (m_text.isEmpty() || !model) {
        m_rows.clear();
        m_proxyRowOf.clear();
        m_count = model ? model->rowCount() : 0;
        return;
    }
    const int count = model->rowCount();
    // The earlier rows can be searched again only if they were found in a listing of this length;
    // otherwise the whole listing is scanned.
    const bool among = narrowing && m_proxyRowOf.size() == size_t(count);
    std::vector<int> rows = model->rowsHolding(m_text, among ? &m_rows : nullptr);
    m_proxyRowOf.assign(size_t(count), -1);
    for (size_t i = 0; i < rows.size(); ++i)
        m_proxyRowOf[size_t(rows[i])] = int(i);
    m_rows = std::move(rows);
    m_count = int(m_rows.size());
}

void FileFilterProxy::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                        const QList<int> &roles)
{
    // Every row changed (a new order of the same entries): the rows shown are found again,
    // as many as before, and all reported changed.
    if (roles.isEmpty()) {
        const int before = m_count;
        refilter(false);
        // A change signal cannot announce a different number of rows, so if the count did move
        // after all, the views get a reset instead.
        if (m_count != before) {
            beginResetModel();
            endResetModel();
        } else if (m_count > 0) {
            emit dataChanged(index(0, 0), index(m_count - 1, 0), roles);
        }
        return;
    }
    // Only a row's state changes this way (never its name): the rows shown stay.
    int first = topLeft.row();
    int last = bottomRight.row();
    // The listing range is turned into a range of shown rows, skipping the filtered ones. With
    // m_proxyRowOf {-1, 0, -1, -1, 1}, a change of rows 2 to 4 becomes 1 to 1, and one of rows 2
    // to 3 is not passed on. Taking the first hit as low and the last as high relies on m_rows
    // being in ascending order.
    if (!m_text.isEmpty()) {
        int low = -1;
        int high = -1;
        for (int row = std::max(first, 0); row <= last && size_t(row) < m_proxyRowOf.size();
             ++row) {
            const int shown = m_proxyRowOf[size_t(row)];
            if (shown < 0)
                continue;
            if (low < 0)
                low = shown;
            high = shown;
        }
        if (low < 0)
            return;
        first = low;
        last = high;
    }
    emit dataChanged(index(first, 0), index(last, 0), roles);
}

// The entries in the order of the proxy's rows, so a proxy row is also an index into this list;
// tapRow depends on that.
QList<EntryPtr> FileFilterProxy::shownEntries() const
{
    const FileListModel *model = m_files;
    if (!model)
        return {};
    if (m_text.isEmpty())
        return model->entries();
    QList<EntryPtr> shown;
    shown.reserve(qsizetype(m_rows.size()));
    for (const int row : m_rows)
        shown.append(model->entry(row));
    return shown;
}

// Rows out of range give an invalid index instead of an error, which mapFromSource uses for rows
// the filter hides.
QModelIndex FileFilterProxy::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || column != 0 || row < 0 || row >= m_count)
        return {};
    return createIndex(row, column);
}

QModelIndex FileFilterProxy::parent(const QModelIndex &) const
{
    return {};
}

int FileFilterProxy::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

int FileFilterProxy::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

// An index of another model, or one left over from a longer result, maps to an invalid index, so
// callers have to check the row they get.
QModelIndex FileFilterProxy::mapToSource(const QModelIndex &proxyIndex) const
{
    const FileListModel *model = m_files;
    if (!model || !proxyIndex.isValid() || proxyIndex.model() != this)
        return {};
    const int row = proxyIndex.row();
    if (m_text.isEmpty())
        return model->index(row);
    return size_t(row) < m_rows.size() ? model->index(m_rows[size_t(row)]) : QModelIndex();
}

QModelIndex FileFilterProxy::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != m_files)
        return {};
    const int row = sourceIndex.row();
    if (m_text.isEmpty())
        return index(row, 0);
    // A hidden row is stored as -1, which index() turns into an invalid index.
    return size_t(row) < m_proxyRowOf.size() ? index(m_proxyRowOf[size_t(row)], 0) : QModelIndex();
}

// --- Column widths ---------------------------------------------------------------------------

void FileColumnWidths::fitWindow(double windowWidth)
{
    if (windowWidth <= 0)
        return;
    if (!lastWindowWidth) {
        lastWindowWidth = windowWidth;
        name = modified = size = windowWidth * 0.115;
        minimum = windowWidth * 0.115 / 3;
        return;
    }
    if (*lastWindowWidth == windowWidth)
        return;
    const double ratio = windowWidth / *lastWindowWidth;
    lastWindowWidth = windowWidth;
    name *= ratio;
    modified *= ratio;
    size *= ratio;
    minimum *= ratio;
}

// The 4 stands for the two gaps of 2 between the cells as the rows are painted. With a row of 500,
// a date of 130, a size of 70 and columns of 115, modified becomes 130 and name 296, which fills
// the row. If the pane then shrinks to 400, the columns are 100 too wide and name drops to 196,
// though not below the minimum.
void FileColumnWidths::fitContent(double rowWidth, double dateWidth, double sizeWidth)
{
    modified = std::max(modified, dateWidth);
    name = std::max(name, rowWidth - modified - sizeWidth - 4);
    // The columns scale with the window, the row with its pane, which grows and shrinks by
    // another ratio: the name gives way until the size is whole again.
    const double over = name + modified + sizeWidth + 4 - rowWidth;
    if (over > 0)
        name = std::max(minimum, name - over);
}

// Moves width from one column to its neighbour, so their sum stays the same. A step that would
// bring either one down to the minimum is refused whole: with 100 and 60 and a minimum of 40, a dx
// of 15 gives 115 and 45, while 20 changes nothing.
void FileColumnWidths::drag(double &left, double &right, double dx, double minimum)
{
    if (left + dx <= minimum || right - dx <= minimum)
        return;
    left = std::max(left + dx, minimum);
    right = std::max(right - dx, minimum);
}

// --- FileRowDelegate -------------------------------------------------------------------------

FileRowDelegate::FileRowDelegate(WindowContext &context, const FileColumnWidths &widths,
                                 QObject *parent)
    : QStyledItemDelegate(parent), m_context(context), m_widths(widths)
{}

// The height has to be the constant that the view computes its row positions from; the width is
// not used there.
QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {100, kRowHeight};
}

QPixmap FileRowDelegate::icon(int entryType, const QColor &color) const
{
    const QString asset = entryType == 3   ? QStringLiteral(":/assets/hard_drive.svg")
                          : entryType < 3 ? QStringLiteral(":/assets/folder.svg")
                                          : QStringLiteral(":/assets/file.svg");
    // The colour belongs to the key because the pixmap is made in that colour: normal, selected
    // and differently themed rows each need their own.
    const QString key = asset + color.name(QColor::HexArgb);
    auto it = m_icons.constFind(key);
    if (it != m_icons.constEnd())
        return *it;
    const QPixmap pixmap = loadAssetPixmap(asset, QSize(16, 16), color);
    m_icons.insert(key, pixmap);
    return pixmap;
}

// Fonts, metrics and contrast-checked colours are the same for every row, so they are worked out
// once and rebuilt when the font or the card colour changes. The reference holds until a call with
// another font or colour.
const FileRowDelegate::Look &FileRowDelegate::look(const QFont &font, const QColor &card) const
{
    if (!m_look || m_look->font != font || m_look->card != card) {
        const QFont small = roleFont(font, TextRole::bodySmall);
        const QFont smaller = roleFont(font, TextRole::caption);
        // The selection's blue, deepened until white text reads at 4.5:1 on it.
        const QColor selection = ensureContrast(selectedRowColor(), Qt::white, 4.5);
        m_look.emplace(
            Look{font, small, smaller, QFontMetrics(font), QFontMetrics(small),
                 QFontMetrics(smaller), card,
                 // The grey of sizes and dates (white, faded, on a selected row), deepened or
                 // lightened until it reads at 4.5:1 on the row.
                 ensureContrast(secondaryTextColor(), card, 4.5), selection,
                 ensureContrast(blendOver(QColor(255, 255, 255, 178), selection), selection, 4.5)});
    }
    return *m_look;
}

// The pixmap spans the whole row, with 1 pixel left transparent above and below the box, so it is
// drawn at the row's corner without an offset. It is made in device pixels: 300 by 30 at a ratio
// of 2 becomes 600 by 60. The ratio is in the key so that a screen of another scale gets its own
// card.
QPixmap FileRowDelegate::card(const QSize &size, const QColor &color, qreal ratio) const
{
    const QString key = QStringLiteral("%1x%2 %3 %4")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba())
                            .arg(ratio);
    auto it = m_cards.constFind(key);
    if (it != m_cards.constEnd())
        return *it;
    if (m_cards.size() >= 8) // cards of earlier widths
        m_cards.clear();
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(
        QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0, 1, 0, -1).adjusted(0.5, 0.5, -0.5, -0.5), 5,
        5);
    painter.end();
    m_cards.insert(key, pixmap);
    return pixmap;
}

void FileRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    // The view hands over proxy indexes, while the flags and entries are read straight from the
    // file model by listing row. An index that leads to no such row is not painted.
    const auto *proxy = qobject_cast<const QAbstractProxyModel *>(index.model());
    const QModelIndex source = proxy ? proxy->mapToSource(index) : index;
    const auto *files = qobject_cast<const FileListModel *>(source.model());
    if (!files || source.row() < 0 || source.row() >= files->rowCount())
        return;
    const Entry &entry = *files->entry(source.row());
    const ThemeData &theme = m_context.theme().data();
    const Look &look = this->look(option.font, theme.cardBackground);
    const bool selected = files->isSelected(source.row());
    const bool menu = files->contextMenuRow() == source.row();
    const QRectF rect = QRectF(option.rect).adjusted(0, 1, 0, -1);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor fill = selected ? look.selection : theme.cardBackground;
    // The row whose context menu is open also carries an outline, which the cached cards do not
    // have, so it is drawn directly. Its box has the same inset and radius as in card(), so the
    // row keeps its shape.
    if (menu) {
        painter->setPen(QPen(look.selection, 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    } else {
        // The same card drawn once and copied: a rounded outline is costly to fill.
        painter->drawPixmap(option.rect.topLeft(),
                            card(option.rect.size(), fill, painter->device()->devicePixelRatioF()));
    }

    const QColor text = selected ? QColor(Qt::white) : theme.text;
    const QColor secondary = selected ? look.secondaryOnSelection : look.secondary;

    // Name cell: icon and name.
    const QRectF nameCell(rect.left(), rect.top(), m_widths.name, rect.height());
    QColor iconColor = entry.isDrive() ? theme.icon : theme.tabbar.unSelectedTextColor;
    if (selected)
        iconColor = Qt::white;
    // A nested save keeps the drive icon's opacity from spreading to the texts drawn after it.
    painter->save();
    if (entry.isDrive())
        painter->setOpacity(0.7);
    const QPixmap pixmap = icon(entry.entryType, iconColor);
    painter->drawPixmap(QRectF(nameCell.left() + 6, nameCell.center().y() - 8, 16, 16), pixmap,
                        QRectF(QPointF(0, 0), pixmap.size()));
    painter->restore();
    // 28 is the 6 before the icon, its 16 and another 6 before the name.
    const QRectF nameText = nameCell.adjusted(28, 0, -2, 0);
    painter->setPen(text);
    painter->setFont(look.font);
    QString shown = entry.name;
    shown.replace(u' ', QChar(0x00A0));
    painter->drawText(
        nameText, Qt::AlignVCenter | Qt::AlignLeft,
        look.fontMetrics.elidedText(shown, Qt::ElideRight, int(std::max(0.0, nameText.width()))));

    // Modified cell.
    const QRectF modifiedCell(nameCell.right() + 2, rect.top(), m_widths.modified, rect.height());
    painter->setFont(look.small);
    painter->setPen(secondary);
    painter->drawText(modifiedCell, Qt::AlignVCenter | Qt::AlignLeft,
                      look.smallMetrics.elidedText(fileModifiedText(entry).trimmed(),
                                                   Qt::ElideRight,
                                                   int(std::max(0.0, modifiedCell.width()))));

    // Size cell: the rest of the row, files only.
    if (entry.isFile()) {
        // Takes what the first two columns leave over, rather than m_widths.size. The cell starts
        // 2 after the date and ends 4 before the row's edge, which makes the 6; the width is held
        // at zero when the columns already fill the row.
        const QRectF sizeCell(modifiedCell.right() + 2, rect.top(),
                              std::max(0.0, rect.right() - modifiedCell.right() - 6),
                              rect.height());
        painter->setFont(look.smaller);
        painter->drawText(sizeCell, Qt::AlignVCenter | Qt::AlignRight,
                          look.smallerMetrics.elidedText(readableFileSize(double(entry.size)),
                                                         Qt::ElideRight, int(sizeCell.width())));
    }
    painter->restore();
}

// --- FileListHeader --------------------------------------------------------------------------

FileListHeader::FileListHeader(WindowContext &context, FileController &controller,
                               FileColumnWidths &widths, QWidget *parent)
    : QWidget(parent), m_context(context), m_controller(controller), m_widths(widths)
{
    setObjectName(QStringLiteral("fileListHeader"));
    setFixedHeight(25);
    // Without tracking, moves would arrive only while a button is held, and the cursor could not
    // change over a divider.
    setMouseTracking(true);
    connect(&controller, &FileController::sortChanged, this, qOverload<>(&QWidget::update));
}

SortBy FileListHeader::columnAt(double x) const
{
    if (x < m_widths.name)
        return SortBy::name;
    if (x < m_widths.name + 1 + m_widths.modified)
        return SortBy::modified;
    return SortBy::size;
}

// A column that is not the current one starts ascending; tapping the current one again turns the
// order round.
void FileListHeader::tapColumn(SortBy column)
{
    const bool ascending =
        m_controller.sortBy() != column ? true : !m_controller.sortAscending();
    m_controller.changeSortStyle(column, ascending);
    update();
}

// Divider 0 lies between name and modified, the other between modified and size. The size column
// is drawn to the edge whatever its stored width, but that width still limits how far the second
// divider can go. The signal lets the rows be drawn again with the new widths.
void FileListHeader::dragDivider(int divider, double dx)
{
    if (divider == 0)
        FileColumnWidths::drag(m_widths.name, m_widths.modified, dx, m_widths.minimum);
    else
        FileColumnWidths::drag(m_widths.modified, m_widths.size, dx, m_widths.minimum);
    update();
    emit widthsChanged();
}

void FileListHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeData &theme = m_context.theme().data();
    const QColor text = theme.text;
    struct Cell {
        SortBy column;
        QString title;
        QRectF box;
    };
    const double h = height();
    // Left edges of the two dividers, each 1 wide: a name of 115 and a modified of 130 put them at
    // 115 and 246, and size starts at 247. The mouse handlers repeat this sum, so a change here
    // has to be made there too.
    const double x1 = m_widths.name;
    const double x2 = x1 + 1 + m_widths.modified;
    const Cell cells[] = {
        {SortBy::name, translate(m_context, QStringLiteral("Name")), {0, 0, x1, h}},
        {SortBy::modified,
         translate(m_context, QStringLiteral("Modified")),
         {x1 + 1, 0, m_widths.modified, h}},
        {SortBy::size,
         translate(m_context, QStringLiteral("Size")),
         {x2 + 1, 0, std::max(0.0, width() - x2 - 1), h}},
    };
    for (const Cell &cell : cells) {
        const bool current = m_controller.sortBy() == cell.column;
        // The sorted column gives up 16 at its right end, so that a long title is elided before it
        // runs into the arrow.
        const QRectF title = cell.box.adjusted(4, 0, current ? -16 : 0, 0);
        p.setPen(text);
        p.drawText(title, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(cell.title, Qt::ElideRight,
                                            int(std::max(0.0, title.width()))));
        if (current) {
            // Up while ascending, down while descending.
            const QPointF c(cell.box.right() - 9, h / 2);
            QPolygonF arrow;
            if (m_controller.sortAscending())
                arrow << c + QPointF(-4, 2) << c + QPointF(4, 2) << c + QPointF(0, -3);
            else
                arrow << c + QPointF(-4, -2) << c + QPointF(4, -2) << c + QPointF(0, 3);
            p.setPen(Qt::NoPen);
            p.setBrush(text);
            p.drawPolygon(arrow);
        }
    }
    p.setPen(QPen(theme.tabbar.dividerColor, 1));
    // The half pixel puts the line's centre in the middle of its pixel column, which keeps a 1
    // wide line sharp under antialiasing.
    p.drawLine(QPointF(x1 + 0.5, 4), QPointF(x1 + 0.5, h - 4));
    p.drawLine(QPointF(x2 + 0.5, 4), QPointF(x2 + 0.5, h - 4));
}

void FileListHeader::mousePressEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    const double x1 = m_widths.name;
    const double x2 = x1 + 1 + m_widths.modified;
    // Moves are measured from here, step by step.
    m_lastX = x;
    // A divider can be gripped up to 3 to either side, so one at 115 answers from 112 to 118. This
    // is tested before the tap, so gripping a divider does not also sort.
    if (std::abs(x - x1) <= 3)
        m_dragging = 0;
    else if (std::abs(x - x2) <= 3)
        m_dragging = 1;
    else if (event->button() == Qt::LeftButton)
        tapColumn(columnAt(x));
}

void FileListHeader::mouseMoveEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    // A negative m_dragging means that no divider is held; the move then merely sets the cursor,
    // by the same 3 pixel rule as the press.
    if (m_dragging < 0) {
        const double x1 = m_widths.name;
        const double x2 = x1 + 1 + m_widths.modified;
        const bool onDivider = std::abs(x - x1) <= 3 || std::abs(x - x2) <= 3;
        setCursor(onDivider ? Qt::SizeHorCursor : Qt::ArrowCursor);
        return;
    }
    const double dx = x - m_lastX;
    m_lastX = x;
    dragDivider(m_dragging, dx);
}

void FileListHeader::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = -1;
}

// --- FileListView ----------------------------------------------------------------------------

FileListView::FileListView(WindowContext &context, FileListModel &model, FileFilterProxy &proxy,
                           FileColumnWidths &widths, QWidget *parent)
    : QListView(parent), clock(nowMs), m_model(model), m_proxy(proxy), m_widths(widths),
      m_typeAhead([this] { return QDateTime::fromMSecsSinceEpoch(clock()); })
{
    setObjectName(QStringLiteral("fileList"));
    setModel(&proxy);
    setItemDelegate(new FileRowDelegate(context, widths, this));
    setUniformItemSizes(true);
    // Qt's own selection is switched off, because the selected entries live in the controller, and
    // the delegate reads them from the model's flags.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setToolTipDelay(viewport(), std::chrono::milliseconds(500));
    viewport()->setAutoFillBackground(false);
    // The first tap is never a double click, whatever the timing.
    m_lastTap = clock() - doubleClickMs - 1000;
}

// On macOS Qt by default reports the Command key as ControlModifier and the Control key as
// MetaModifier, so this asks for the Control key itself on every platform.
bool FileListView::controlHeld(Qt::KeyboardModifiers modifiers)
{
#ifdef Q_OS_MACOS
    return modifiers & Qt::MetaModifier;
#else
    return modifiers & Qt::ControlModifier;
#endif
}

double widestFileSizeText(const QFont &font)
{
    // A size below the next unit has up to four digits before the point: 1023.99 of a unit.
    const QFontMetricsF sizes(roleFont(font, TextRole::caption));
    double widest = 0;
    constexpr double unit = 1024;
    // 1023 bytes, then 1023.99 in each of the next three units. Which text is widest depends on
    // the font's letters and digits, so each one is measured.
    for (double size :
         {1023.0, 1023.99 * unit, 1023.99 * unit * unit, 1023.99 * unit * unit * unit})
        widest = std::max(widest, sizes.horizontalAdvance(readableFileSize(size)));
    return widest;
}

// The order matters: scaling with the window comes first, then the fit to this pane corrects the
// result, so that the date and size stay readable. The 8 and 12 are room to spare beside the
// measured texts.
void FileListView::fitColumns()
{
    if (QWidget *top = window())
        m_widths.fitWindow(top->width());
    // The cells' texts in the fonts the rows draw them with: a whole date, a size.
    const QFontMetricsF dates(roleFont(font(), TextRole::bodySmall));
    m_widths.fitContent(viewport()->width(),
                        dates.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 8,
                        widestFileSizeText(font()) + 12);
}

void FileListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    fitColumns();
}

void FileListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                               const QList<int> &roles)
{
    // A single row goes to the base class, which repaints that row alone.
    if (topLeft == bottomRight) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // A range: the visible rows are repainted (the base view would measure every row of it).
    viewport()->update();
#if QT_CONFIG(accessibility)
    // The base class would also have told assistive tools about the change; since it is bypassed
    // for ranges, that is done here.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(bottomRight.row());
        event.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&event);
    }
#endif
}

int FileListView::rowCount() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

// First and last row, both included, that touch a strip of the viewport. If rows were 30 high and
// the list scrolled by 45, a strip from 0 with height 60 would give 45/30 = 1 and 104/30 = 3. When
// no row is touched, last is less than first, so loops run zero times and callers can test for it.
std::pair<int, int> FileListView::rowsIn(int y, int height) const
{
    const int rows = rowCount();
    const qint64 top = qint64(y) + verticalOffset();
    const qint64 first = std::max<qint64>(0, top / FileRowDelegate::kRowHeight);
    const qint64 last =
        std::min<qint64>(rows - 1, (top + std::max(height, 1) - 1) / FileRowDelegate::kRowHeight);
    return {int(first), int(last)};
}

// All rows are equally high, so the place is plain arithmetic on the scroll value, with no layout
// to consult. The rectangle may lie outside the viewport. indexAt does the reverse and has to use
// the same height and offset.
QRect FileListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        index.column() != 0)
        return {};
    return QRect(0, index.row() * FileRowDelegate::kRowHeight - verticalOffset(),
                 viewport()->width(), FileRowDelegate::kRowHeight);
}

// Empty space below the last row gives an invalid index, so presses there do nothing.
QModelIndex FileListView::indexAt(const QPoint &point) const
{
    const qint64 y = qint64(point.y()) + verticalOffset();
    if (!model() || point.x() < 0 || point.x() >= viewport()->width() || y < 0)
        return {};
    const qint64 row = y / FileRowDelegate::kRowHeight;
    return row < rowCount() ? model()->index(int(row), 0, rootIndex()) : QModelIndex();
}

void FileListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible && area.contains(rect)) {
        viewport()->update(rect);
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    int value = bar->value();
    // The rectangle is relative to the viewport, so adding its top to the scroll value brings the
    // row to the upper edge. For the lower edge, a 30 high row at 320 in a viewport of 300 has its
    // bottom at 349 and scrolls by 349 - 300 + 1 = 50. The min keeps the top of a row taller than
    // the viewport in sight.
    if (hint == PositionAtTop || (hint == EnsureVisible && rect.top() < area.top()))
        value += rect.top();
    else if (hint == PositionAtBottom || hint == EnsureVisible)
        value += std::min(rect.top(), rect.bottom() - area.height() + 1);
    else if (hint == PositionAtCenter)
        value += rect.top() - (area.height() - rect.height()) / 2;
    bar->setValue(value);
}

void FileListView::doItemsLayout()
{
    // The row places need no layout: only the scroll range and a repaint.
    QAbstractItemView::doItemsLayout();
}

void FileListView::reset()
{
    QListView::reset();
    // The new rows' scroll range at once, so that they are painted once.
    executeDelayedItemsLayout();
}

void FileListView::updateGeometries()
{
    QScrollBar *bar = verticalScrollBar();
    const int height = viewport()->height();
    bar->setSingleStep(FileRowDelegate::kRowHeight);
    bar->setPageStep(height);
    // The range is the part of the rows that does not fit: 100 rows of 30 in a viewport of 600
    // would scroll from 0 to 2400. If everything fits it is empty.
    bar->setRange(0, std::max(0, rowCount() * FileRowDelegate::kRowHeight - height));
    horizontalScrollBar()->setRange(0, 0);
    // QListView's version is passed over on purpose: it would set the range from its own item
    // layout, which doItemsLayout no longer makes.
    QAbstractItemView::updateGeometries();
}

// Shifts the pixels already drawn, so that paintEvent has to fill just the strip that came into
// view.
void FileListView::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);
}

int FileListView::horizontalOffset() const
{
    return 0;
}

int FileListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

// Gives the row a navigation key leads to, held within the list, so Up on the first row stays
// there. With no current row the first key goes to row 0, and an empty list gives an invalid
// index. Left and right stay put, as there is one column.
QModelIndex FileListView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int rows = rowCount();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return model()->index(0, 0, rootIndex());
    // At least one row, or the page keys would do nothing in a viewport lower than a row.
    const int page = std::max(1, viewport()->height() / FileRowDelegate::kRowHeight);
    int row = current.row();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return model()->index(std::clamp(row, 0, rows - 1), 0, rootIndex());
}

void FileListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel())
        return;
    const QRect band = rect.normalized();
    const auto [first, last] = rowsIn(band.top(), band.height());
    // Even when the band touches no row the command is applied, with an empty selection, so that
    // one which clears still does so.
    if (first > last || band.right() < 0 || band.left() >= viewport()->width()) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    selectionModel()->select(
        QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())),
        command);
}

QRegion FileListView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const QRect area = viewport()->rect();
    for (const QItemSelectionRange &range : selection) {
        if (range.parent() != rootIndex() || range.left() > 0)
            continue;
        // The rows of a range lie directly below one another, so uniting the first and last
        // rectangles covers those between without visiting them.
        const QRect top = visualRect(model()->index(range.top(), 0, rootIndex()));
        const QRect bottom = visualRect(model()->index(range.bottom(), 0, rootIndex()));
        region += (top | bottom) & area;
    }
    return region;
}

void FileListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // This also goes past QListView to the class above it, so the focus change is reported to
    // assistive tools below.
    QAbstractItemView::currentChanged(current, previous);
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
#endif
}

void FileListView::paintEvent(QPaintEvent *event)
{
    QAbstractItemDelegate *delegate = itemDelegate();
    if (!delegate || !model())
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QPainter painter(viewport());
    const QRect area = event->rect();
    const auto [first, last] = rowsIn(area.top(), area.height());
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State state = option.state;
    // Just the rows in the exposed area are painted. The state is set back for each row; otherwise
    // the focus flag of the current row would carry over to those after it.
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = visualRect(index);
        option.state = state;
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        delegate->paint(&painter, option, index);
    }
}

// Pointing at a list is enough to give it the keyboard, so typing searches the list under the
// pointer without a press, which might change the selection.
void FileListView::enterEvent(QEnterEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    QListView::enterEvent(event);
}

bool FileListView::viewportEvent(QEvent *event)
{
    // Each cell's tooltip shows its whole text.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (!index.isValid()) {
            QToolTip::hideText();
            return true;
        }
        const Entry &entry = *m_model.entry(m_proxy.mapToSource(index).row());
        const double x = help->pos().x();
        QString text = entry.name;
        // The limits follow the cells as painted, with their gaps of 2: with a name of 200 and a
        // modified of 130, the date starts after 202 and the size after 334. A folder or drive has
        // no size, and its empty text hides the tooltip.
        if (x > m_widths.name + 2 + m_widths.modified + 2)
            text = entry.isFile() ? readableFileSize(double(entry.size)) : QString();
        else if (x > m_widths.name + 2)
            text = fileModifiedText(entry).trimmed();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

// Takes a listing row. A second tap on the same entry within doubleClickMs opens it and leaves the
// selection alone; any other tap goes on to tapSelection.
void FileListView::tapRow(int modelRow, Qt::KeyboardModifiers modifiers)
{
    if (modelRow < 0 || modelRow >= m_model.rowCount())
        return;
    // A copy of the pointer, not a reference into the list, since a receiver of opened may replace
    // the listing.
    const EntryPtr entry = m_model.entry(modelRow);
    const qint64 now = clock();
    const qint64 elapsed = now - m_lastTap;
    m_lastTap = now;
    if (entry == m_lastTapped && elapsed < doubleClickMs) {
        emit opened(entry);
        return;
    }
    m_lastTapped = entry;
    const QList<EntryPtr> shown = m_proxy.shownEntries();
    // tapSelection counts in shown rows. Without a search text these equal the listing rows; with
    // one the row is mapped, and a hidden row becomes -1, which tapSelection ignores.
    const int index = m_proxy.searchText().isEmpty()
                          ? modelRow
                          : m_proxy.mapFromSource(m_model.index(modelRow)).row();
    tapSelection(m_model.controller().selectedItems(), shown, index, controlHeld(modifiers),
                 modifiers & Qt::ShiftModifier);
}

// The base class is not called, so Qt's own press handling does not interfere with the tap rules.
// A right press changes no selection; it just notes where the menu is to open.
void FileListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex proxyIndex = indexAt(event->position().toPoint());
    if (!proxyIndex.isValid())
        return;
    const int row = m_proxy.mapToSource(proxyIndex).row();
    if (event->button() == Qt::RightButton) {
        m_menuPress = event->globalPosition().toPoint();
        return;
    }
    if (event->button() == Qt::LeftButton)
        tapRow(row, event->modifiers());
}

void FileListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::RightButton)
        return;
    const QModelIndex proxyIndex = indexAt(event->position().toPoint());
    // The signal carries a listing row, the one under the pointer at release, together with the
    // global position of the press.
    if (proxyIndex.isValid())
        emit contextMenuRequested(m_proxy.mapToSource(proxyIndex).row(), m_menuPress);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The toolkit's double click is a second press: the tap rule tells double clicks.
    mousePressEvent(event);
}

void FileListView::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    // A single visible character feeds the type-ahead. Everything else, such as arrows, page keys
    // and space, keeps its usual handling.
    if (text.size() == 1 && text.at(0).isPrint() && !text.at(0).isSpace()) {
        typeAhead(text);
        return;
    }
    QListView::keyPressEvent(event);
}

// Looks through the whole listing, not just the rows the filter shows, and returns a listing row
// or -1. The names are compared in lower case, so the text has to be in lower case to match. A
// start past the end finds nothing.
int FileListView::findFrom(const QString &text, int start) const
{
    for (int i = std::max(start, 0); i < m_model.rowCount(); ++i) {
        if (m_model.lowerName(i).startsWith(text))
            return i;
    }
    return -1;
}

void FileListView::typeAhead(const QString &character)
{
    const ListSearchAction action = m_typeAhead.input(character);
    const QString text = m_typeAhead.buffer();
    SelectedItems &selection = m_model.controller().selectedItems();
    // The type-ahead decides from the typed characters whether this is a search from the top or a
    // step to the next match.
    if (action == ListSearchAction::search) {
        debugPrint(QStringLiteral("searching for ") + text);
        jumpToRow(findFrom(text, 0));
        return;
    }
    debugPrint(QStringLiteral("searching next for ") + text);
    int start = 0;
    // The next match is sought after the first selected entry and then from the top. With a1, a2,
    // b1 and a1 selected, "a" starts at row 1 and finds a2; the step after that starts at row 2,
    // finds nothing and wraps round to a1. If the selected entry is no longer in the listing,
    // nothing happens.
    if (!selection.items().isEmpty()) {
        const int first = m_model.rowOf(selection.items().first().get());
        if (first < 0)
            return;
        start = first + 1;
    }
    int found = findFrom(text, start);
    if (found < 0) {
        debugPrint(QStringLiteral("restart search from head"));
        found = findFrom(text, 0);
    }
    jumpToRow(found);
}

void FileListView::jumpToRow(int modelRow)
{
    SelectedItems &selection = m_model.controller().selectedItems();
    // Cleared before the row is checked, so a search without a match ends with nothing selected.
    selection.clear();
    if (modelRow < 0 || modelRow >= m_model.rowCount())
        return;
    // The list scrolls at once to the entry's row.
    QScrollBar *bar = verticalScrollBar();
    const QModelIndex proxyIndex = m_proxy.mapFromSource(m_model.index(modelRow));
    // An entry hidden by the filter has no shown row to scroll to, but it is still selected.
    // Otherwise its row is brought to the top, or as near as the end of the list allows.
    if (proxyIndex.isValid())
        bar->setValue(std::clamp(proxyIndex.row() * FileRowDelegate::kRowHeight, bar->minimum(),
                                 bar->maximum()));
    selection.add(m_model.entry(modelRow));
    debugPrint(QStringLiteral("focused on ") + m_model.entry(modelRow)->name);
}

} // namespace kv
