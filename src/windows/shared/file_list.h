// The file list of one file pane, as model/view over the pane's FileController: a list
// model of the controller's directory (already in the controller's order) that reports a
// selection change as changes of the rows it touched, a proxy that filters it by the search
// text, a delegate that paints one 30 px row (name, modified and size cells at the pane's
// column widths), the column header with its sort arrow and dividers, and the list view
// with the tap, double-click and type-ahead rules. There is no widget per entry.
#pragma once

#include "models/files/file_records.h"
#include "windows/shared/small_controls.h"

#include <QAbstractListModel>
#include <QAbstractProxyModel>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace kv {

class FileController;
class SelectedItems;
class WindowContext;

// The "modified" cell's text: "yyyy-MM-dd HH:mm:ss" in local time and three blanks; a
// blank for a drive.
QString fileModifiedText(const Entry &entry);

// A tap on shown[index] with the modifiers: Control toggles the entry (a drive is never
// added), else Shift selects every shown entry between the selected ones and the tapped
// one (selected entries not shown are ignored; drives left out), else the entry alone.
void tapSelection(SelectedItems &selection, const QList<EntryPtr> &shown, int index, bool control,
                  bool shift);

class FileListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { SelectedRole = Qt::UserRole + 1, ContextMenuRole, EntryTypeRole };

    explicit FileListModel(FileController &controller, QObject *parent = nullptr);

    FileController &controller() const { return m_controller; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const QList<EntryPtr> &entries() const { return m_entries; }
    const EntryPtr &entry(int row) const { return m_entries[row]; }
    bool isSelected(int row) const
    {
        return row >= 0 && row < int(m_selected.size()) && m_selected[size_t(row)];
    }
    // The row of the entry object, or -1.
    int rowOf(const Entry *entry) const;
    // The name lower-cased (made once per listing, on first use).
    const QString &lowerName(int row) const;
    // The rows whose name holds text (case-sensitive), ascending; only among the given rows
    // when there are any.
    std::vector<int> rowsHolding(QStringView text, const std::vector<int> *among = nullptr) const;

    void setContextMenuRow(int row);
    int contextMenuRow() const { return m_contextMenuRow; }

signals:
    // A new listing or a new order was taken in.
    void listingChanged();

private:
    // A new listing is a reset; the same entries in a new order keep the rows and report
    // every row changed (no relayout of the rows by the views).
    void reload();
    void syncSelection();
    void emitRange(int first, int last, int role);

    FileController &m_controller;
    std::shared_ptr<FileDirectory> m_directory; // the listing the rows show
    QList<EntryPtr> m_entries;
    std::vector<char> m_selected;
    int m_selectedCount = 0; // rows set in m_selected
    mutable QHash<const Entry *, int> m_rowOf;
    mutable std::vector<QString> m_lower;
    int m_contextMenuRow = -1;
};

// Shows the entries whose name holds the search text (case-sensitive), in the source's
// order. A new text or a new listing is taken in as one reset of the rows shown: filtering
// is a pass over the names (over the rows already shown when the text only grew), without a
// row-by-row report to the view; with no text the rows are the source's own.
class FileFilterProxy : public QAbstractProxyModel {
    Q_OBJECT

public:
    using QAbstractProxyModel::QAbstractProxyModel;
    void setSourceModel(QAbstractItemModel *source) override;
    void setSearchText(const QString &text);
    const QString &searchText() const { return m_text; }
    // The entries shown, in order.
    QList<EntryPtr> shownEntries() const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

private:
    // The shown source rows for m_text; from the rows shown now when narrowing.
    void refilter(bool narrowing);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                           const QList<int> &roles);

    const FileListModel *m_files = nullptr;
    QString m_text;
    int m_count = 0;               // the rows shown
    std::vector<int> m_rows;       // shown source rows, when filtering
    std::vector<int> m_proxyRowOf; // per source row its shown row or -1, when filtering
    QList<QMetaObject::Connection> m_connections;
};

// The widths of the three columns (the size column's cells take the rest of the row) and
// the least width a divider leaves to a column. They scale with the window's width.
struct FileColumnWidths {
    double name = 0;
    double modified = 0;
    double size = 0;
    double minimum = 0;
    std::optional<double> lastWindowWidth;
    // At the first width each column is 11.5 % of it; later all scale with it.
    void fitWindow(double windowWidth);
    // A divider between left and right moved by dx: nothing when either would come to the
    // minimum or below.
    static void drag(double &left, double &right, double dx, double minimum);
    // Fits the columns to what they show in a row rowWidth wide: the date column at least
    // dateWidth, and the name column takes what the size column (sizeWidth) leaves over, and
    // no more (down to the minimum).
    void fitContent(double rowWidth, double dateWidth, double sizeWidth);
};

// The width of the widest size a file row shows whole, in the size cell's font.
double widestFileSizeText(const QFont &font);

class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    FileRowDelegate(WindowContext &context, const FileColumnWidths &widths,
                    QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static constexpr int kRowHeight = 30;

private:
    // What every row draws alike, made again only when the list's font or the theme
    // changes: the three fonts and their metrics, the grey of dates and sizes, and the
    // selection's colours.
    struct Look {
        QFont font, small, smaller;
        QFontMetrics fontMetrics{font}, smallMetrics{small}, smallerMetrics{smaller};
        QColor card;                 // the card the grey was fitted to
        QColor secondary;            // the grey of dates and sizes on that card
        QColor selection;            // a selected row's card
        QColor secondaryOnSelection; // dates and sizes on it
    };
    const Look &look(const QFont &font, const QColor &card) const;
    QPixmap icon(int entryType, const QColor &color) const;
    // A row's card of this size and colour, drawn once.
    QPixmap card(const QSize &size, const QColor &color, qreal ratio) const;

    WindowContext &m_context;
    const FileColumnWidths &m_widths;
    mutable QHash<QString, QPixmap> m_icons;
    mutable std::optional<Look> m_look;
    mutable QHash<QString, QPixmap> m_cards;
};

// "Name", "Modified" and "Size" with the sort arrow of the current column, and the two
// dividers that move the column borders.
class FileListHeader : public QWidget {
    Q_OBJECT

public:
    FileListHeader(WindowContext &context, FileController &controller, FileColumnWidths &widths,
                   QWidget *parent = nullptr);
    QSize sizeHint() const override { return {300, 25}; }
    // The header at x.
    SortBy columnAt(double x) const;
    // A tap on a header: ascending for another column, else the reverse direction.
    void tapColumn(SortBy column);
    // A divider (0: between name and modified, 1: modified and size) moved by dx.
    void dragDivider(int divider, double dx);

signals:
    void widthsChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    WindowContext &m_context;
    FileController &m_controller;
    FileColumnWidths &m_widths;
    int m_dragging = -1;
    double m_lastX = 0;
};

// The list of one pane: the proxy's rows painted by the delegate, the tap and double-click
// rules, type-ahead and the context-menu request. Every row is one row height tall and as
// wide as the list, so a row's place is reckoned from its number: a new set of rows (a
// search keystroke over 50,000 entries) is not laid out row by row.
class FileListView : public QListView {
    Q_OBJECT

public:
    FileListView(WindowContext &context, FileListModel &model, FileFilterProxy &proxy,
                 FileColumnWidths &widths, QWidget *parent = nullptr);

    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    void reset() override;

    // The clock of the double-click and type-ahead rules (ms since the epoch).
    std::function<qint64()> clock;
    int doubleClickMs = 500;

    // A tap on a source row with the modifiers (what a press of the primary button does).
    void tapRow(int modelRow, Qt::KeyboardModifiers modifiers);
    // Type-ahead of one typed character.
    void typeAhead(const QString &character);
    // Selects the entry alone and scrolls it into view; -1 clears the selection.
    void jumpToRow(int modelRow);

    // Whether the modifiers hold the physical Control key (Qt's Meta on macOS).
    static bool controlHeld(Qt::KeyboardModifiers modifiers);

    // Fits the columns to the window's width and to the texts the rows show.
    void fitColumns();

signals:
    // A double click on the entry.
    void opened(const EntryPtr &entry);
    void contextMenuRequested(int modelRow, const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Changed rows are repainted only: every row has the same height whatever it shows, so
    // the rows are not laid out again (a new order or a selection of 50,000 rows would be).
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = {}) override;
    void paintEvent(QPaintEvent *event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    int findFrom(const QString &text, int start) const;
    int rowCount() const;
    // The rows [first, last] that meet the band from y to y + height of the viewport.
    std::pair<int, int> rowsIn(int y, int height) const;

    FileListModel &m_model;
    FileFilterProxy &m_proxy;
    FileColumnWidths &m_widths;
    qint64 m_lastTap = 0;
    EntryPtr m_lastTapped;
    TimeoutStringBuffer m_typeAhead;
    QPoint m_menuPress;
};

} // namespace kv
