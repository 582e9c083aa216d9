/*
 * Lets the user pick an address book from a dropped list, either below a button that names the
 * current book or below an editable text field. Both owners give their entries to a BookListPopup,
 * which filters them, builds the rows and reports the picked row through its chosen signal. Stored
 * names identify a book throughout, while shown names are what gets painted or typed. An entry
 * with an empty name is a divider: it becomes a disabled row that cannot be highlighted or chosen.
 * The popup deletes itself on closing, so the owners hold it in a QPointer, which also keeps a
 * second list from opening.
 */
#include "windows/main/accounts/book_dropdown.h"
#include "views/controls/tooltip_delay.h"

#include "models/window/theme.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

namespace {

constexpr int kEntryHeight = 36;
// Used both for the divider's row and in the height sum in fill(), so the list's height matches
// its rows.
constexpr int kDividerHeight = 4;
constexpr int kSearchHeight = 50;
constexpr int kMaxListHeight = 360;
// The item's text is the shown name; the stored name travels under this role, and choose() reads
// it back.
constexpr int kRoleName = Qt::UserRole;

// The drop-down arrow: a small filled triangle pointing down, centred in the box.
void drawArrow(QPainter &painter, const QRectF &box, const QColor &color)
{
    // The triangle is 10 wide and 5 high around the centre, whatever the size of the box.
    const QPointF c = box.center();
    QPainterPath arrow;
    arrow.moveTo(c.x() - 5, c.y() - 2.5);
    arrow.lineTo(c.x() + 5, c.y() - 2.5);
    arrow.lineTo(c.x(), c.y() + 2.5);
    arrow.closeSubpath();
    painter.fillPath(arrow, color);
}

QIcon arrowIcon(const QColor &color)
{
    QPixmap pixmap(48, 48);
    // 48 device pixels at ratio 2 give a 24 by 24 logical canvas, which is why the arrow is drawn
    // into a 24 by 24 box.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawArrow(painter, QRectF(0, 0, 24, 24), color);
    return QIcon(pixmap);
}

// Draws an entry: the shown name on one line, cut with an ellipsis, tinted while hovered or
// highlighted; the divider as a thin line across its 4 pixels.
class BookEntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The parent has to be the QListWidget that uses this delegate, as the popup's constructor
        // arranges; the cast does not check it.
        const auto *list = static_cast<const QListWidget *>(parent());
        const ThemeData &theme = themeOf(list);
        painter->save();
        // A disabled row is a divider, since fill() clears the flags of those rows and no others.
        if (!(index.flags() & Qt::ItemIsEnabled)) {
            QColor line = theme.hint;
            line.setAlphaF(0.35);
            painter->fillRect(QRect(option.rect.left(), option.rect.center().y(),
                                    option.rect.width(), 1),
                              line);
            painter->restore();
            return;
        }
        // The highlight is read from the list's current row, not from the selection state, so
        // moving by keys and hovering look the same.
        if ((option.state & QStyle::State_MouseOver) || index.row() == list->currentRow())
            painter->fillRect(option.rect, theme.hoverColor);
        QFont font = option.font;
        font.setPixelSize(14);
        painter->setFont(font);
        painter->setPen(theme.text);
        // Text keeps 12 pixels free on the left and 8 on the right, and the ellipsis is computed
        // for that same width.
        const QRect room = option.rect.adjusted(12, 0, -8, 0);
        painter->drawText(room, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight,
                                                        room.width()));
        painter->restore();
    }
};

} // namespace

// Keeps the order of the entries. An empty text keeps everything, dividers included, because every
// string contains the empty one; with a text, a divider would no longer separate anything and is
// dropped. For example, "wor" keeps an entry whose compared name is "Work" and drops "Home".
QList<BookEntry> filterBookEntries(const QList<BookEntry> &entries, const QString &text,
                                   BookMatch match)
{
    const QString needle = text.toLower();
    QList<BookEntry> out;
    for (const BookEntry &entry : entries) {
        if (entry.name.isEmpty()) {
            if (needle.isEmpty())
                out << entry;
            continue;
        }
        // For a built-in book the stored and the shown name may differ, so the same text can keep
        // different entries in the two modes.
        const QString &hay = match == BookMatch::stored ? entry.name : entry.shown;
        if (hay.toLower().contains(needle))
            out << entry;
    }
    return out;
}

// The dropped list

BookListPopup::BookListPopup(QList<BookEntry> entries, BookMatch match, const QString &searchHint,
                             QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), m_entries(std::move(entries)),
      m_match(match)
{
    // Closing deletes the popup, which clears the owner's QPointer and lets its next openList()
    // build a new list.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("bookList"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    // A null hint means no search field. The test is isNull(), so an empty but non-null hint would
    // still create one.
    if (!searchHint.isNull()) {
        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("bookSearch"));
        m_search->setPlaceholderText(searchHint);
        m_search->setFrame(false);
        m_search->setFixedHeight(kSearchHeight);
        m_search->setTextMargins(8, 0, 8, 0);
        m_search->setStyleSheet(QStringLiteral("QLineEdit { font-size: 12px; background: "
                                               "transparent; border: none; }"));
        // The filter takes the navigation keys before the field handles them; see eventFilter().
        m_search->installEventFilter(this);
        connect(m_search, &QLineEdit::textChanged, this, &BookListPopup::setFilter);
        column->addWidget(m_search);
        auto *line = new QFrame(this);
        line->setFixedHeight(1);
        QColor color = themeOf(parent).hint;
        color.setAlphaF(0.35);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(color.name(QColor::HexArgb)));
        column->addWidget(line);
    }
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("bookEntries"));
    m_list->setFrameShape(QFrame::NoFrame);
    // The list takes no focus, so keys stay with the search field or with the popup itself.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    // Without mouse tracking, itemEntered would not arrive while the pointer moves with no button
    // held, and the tooltip timer would not start.
    m_list->setMouseTracking(true);
    setToolTipDelay(m_list->viewport(), std::chrono::milliseconds(500));
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    m_list->setItemDelegate(new BookEntryDelegate(m_list));
    // An entry's tooltip (its whole name) shows once the pointer rested 500 ms on it.
    auto *tipTimer = new QTimer(this);
    tipTimer->setSingleShot(true);
    tipTimer->setInterval(500);
    // Entering another row restarts the 500 ms, so sweeping over the rows shows no tip.
    connect(m_list, &QListWidget::itemEntered, tipTimer, [tipTimer] { tipTimer->start(); });
    connect(tipTimer, &QTimer::timeout, this, [this] {
        // The row is looked up again at the timeout, because the pointer may have moved on since.
        // Dividers have no tooltip and show nothing.
        const QPoint at = m_list->viewport()->mapFromGlobal(QCursor::pos());
        if (QListWidgetItem *item = m_list->itemAt(at); item && !item->toolTip().isEmpty())
            QToolTip::showText(QCursor::pos(), item->toolTip(), m_list->viewport());
    });
    // The delegate paints the highlight from currentRow(), so the whole viewport is repainted to
    // clear the old row as well as tint the new one.
    connect(m_list, &QListWidget::currentRowChanged, m_list->viewport(),
            qOverload<>(&QWidget::update));
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { choose(m_list->row(item)); });
    column->addWidget(m_list);
    // No filter and no current name are set yet, so this lists all entries and highlights the
    // first one that is enabled.
    fill();
}

void BookListPopup::setFilter(const QString &text)
{
    m_filter = text;
    fill();
}

// Rebuilds all rows for the present filter, so item pointers and row numbers from before a call
// are void afterwards. The highlight goes to the current book if it is still listed, otherwise to
// the first enabled row, so Enter has something to choose unless nothing matched.
void BookListPopup::fill()
{
    m_list->clear();
    int height = 0;
    for (const BookEntry &entry : filterBookEntries(m_entries, m_filter, m_match)) {
        auto *item = new QListWidgetItem(m_list);
        if (entry.name.isEmpty()) {
            // Without flags the row can be neither clicked nor stepped on, and the delegate paints
            // it as a line.
            item->setFlags(Qt::NoItemFlags);
            item->setSizeHint(QSize(1, kDividerHeight));
            height += kDividerHeight;
            continue;
        }
        item->setText(entry.shown);
        item->setData(kRoleName, entry.name);
        item->setToolTip(entry.shown);
        item->setSizeHint(QSize(1, kEntryHeight));
        height += kEntryHeight;
        if (entry.name == m_current)
            m_list->setCurrentItem(item);
    }
    if (!m_list->currentItem())
        step(1);
    // As high as the entries (up to a limit), the search field and the border.
    const int listHeight = std::clamp(height, kEntryHeight, kMaxListHeight);
    m_list->setFixedHeight(listHeight);
    // Three books and a divider need 3 * 36 + 4 = 112; with the search field (50), its line (1)
    // and the border (2) the popup is 165 high. Twelve books would need 432 and are held at 360,
    // where the list scrolls. No match still leaves one row's height.
    setFixedHeight(listHeight + (m_search ? kSearchHeight + 1 : 0) + 2);
}

void BookListPopup::open(QWidget *anchor, const QString &current)
{
    m_current = current;
    // Filled before placing, because the popup's height decides below whether it fits under the
    // anchor.
    fill();
    setFixedWidth(anchor->width());
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    if (const QScreen *screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // If the list would pass the bottom of the usable screen, it goes above the anchor
        // instead. With an anchor top at 1000, 48 high, an area bottom of 1039 and a list of 165,
        // 1048 + 165 is too low, so the list starts at 835.
        if (at.y() + height() > area.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height());
    }
    move(at);
    show();
    if (m_search)
        m_search->setFocus();
}

// Does nothing for a divider or for row -1, which is what Enter passes when no row is highlighted.
void BookListPopup::choose(int row)
{
    QListWidgetItem *item = m_list->item(row);
    if (!item || !(item->flags() & Qt::ItemIsEnabled))
        return;
    // The name is copied out before closing. Deletion on close is deferred to the event loop, so
    // the signal can still be sent after close().
    const QString name = item->data(kRoleName).toString();
    close();
    emit chosen(name);
}

// Moves the highlight by one enabled row, passing over dividers, and stays put at either end
// instead of wrapping. With a divider in row 1, Down from row 0 lands on row 2. With no current
// row, it starts at the first row going down or at the last going up.
void BookListPopup::step(int by)
{
    const int count = m_list->count();
    int row = m_list->currentRow();
    for (int i = 0; i < count; ++i) {
        row = row < 0 ? (by > 0 ? 0 : count - 1) : row + by;
        if (row < 0 || row >= count)
            return;
        if (m_list->item(row)->flags() & Qt::ItemIsEnabled) {
            m_list->setCurrentRow(row);
            return;
        }
    }
}

void BookListPopup::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        step(-1);
        return;
    case Qt::Key_Down:
        step(1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        choose(m_list->currentRow());
        return;
    case Qt::Key_Escape:
        close();
        return;
    default:
        break;
    }
    // Typing goes on in the field the list drops from.
    if (m_forward) {
        // The open popup receives the keys, so they are passed on by hand. The field then reports
        // the edit, and its owner narrows this list through setFilter().
        QApplication::sendEvent(m_forward, event);
        return;
    }
    QFrame::keyPressEvent(event);
}

// Sends Up, Down, Enter and Escape typed in the search field to the popup's own handling.
// Returning true keeps the field from seeing them too; other keys edit the text as usual.
bool BookListPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Return ||
            key == Qt::Key_Enter || key == Qt::Key_Escape) {
            keyPressEvent(static_cast<QKeyEvent *>(event));
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void BookListPopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeData &theme = themeOf(parentWidget());
    QPainterPath card;
    // The half-pixel inset centres the one-pixel border on whole pixels inside the widget.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(card, theme.cardBackground);
    QColor border = theme.hint;
    border.setAlphaF(0.4);
    painter.setPen(border);
    painter.drawPath(card);
}

// The panel's closed dropdown

BookDropdownButton::BookDropdownButton(QString searchHint, QWidget *parent)
    : QWidget(parent), m_searchHint(std::move(searchHint))
{
    setObjectName(QStringLiteral("abBookChooser"));
    setFixedHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Lets the button take focus by Tab or click, which the keys in keyPressEvent() depend on.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

// Replaces what the button shows and what the next list will hold; a list already open keeps the
// entries it was built with.
void BookDropdownButton::setBooks(QList<BookEntry> entries, const QString &current)
{
    m_entries = std::move(entries);
    m_current = current;
    setToolTip(shownText());
    update();
}

// Falls back to the stored name when the current book is not among the entries.
QString BookDropdownButton::shownText() const
{
    for (const BookEntry &entry : m_entries) {
        if (entry.name == m_current && !entry.name.isEmpty())
            return entry.shown;
    }
    return m_current;
}

QSize BookDropdownButton::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(shownText()) + 48, 48};
}

void BookDropdownButton::openList()
{
    if (!isEnabled() || m_popup)
        return;
    auto *popup = new BookListPopup(m_entries, BookMatch::stored, m_searchHint, this);
    m_popup = popup;
    // The pick is only passed on. The button goes on naming the old book until its owner calls
    // setBooks() with the new one.
    connect(popup, &BookListPopup::chosen, this, &BookDropdownButton::chosen);
    popup->open(this, m_current);
}

void BookDropdownButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeData &theme = themeOf(this);
    if (m_hover && isEnabled()) {
        // Within the side panel's rounded top corners.
        QPainterPath tint;
        // With the winding rule the rounded box and the rectangle over its lower half join into
        // one shape, so only the top corners are round. The default odd-even rule would leave the
        // overlap unpainted.
        tint.setFillRule(Qt::WindingFill);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        tint.addRoundedRect(box, 11, 11);
        tint.addRect(box.adjusted(0, box.height() / 2, 0, 0));
        painter.fillPath(tint, theme.hoverColor);
    }
    const QColor text = isEnabled() ? theme.text : theme.hint;
    constexpr int kArrow = 20;
    QFont font = this->font();
    font.setPixelSize(14);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int room = width() - 2 * (kArrow + 8);
    const QString shown = metrics.elidedText(shownText(), Qt::ElideRight, room);
    // The text and arrow are centred as one block. At width 300 with a text of 100, the text
    // starts at (300 - 100 - 20) / 2 = 90 and the arrow's box covers 190 to 210.
    const int textWidth = metrics.horizontalAdvance(shown);
    // The name centred, the arrow right after it.
    const int left = (width() - textWidth - kArrow) / 2;
    painter.setPen(text);
    painter.drawText(QRect(left, 0, textWidth + 1, height() - 1), Qt::AlignVCenter | Qt::AlignLeft,
                     shown);
    drawArrow(painter, QRectF(left + textWidth, 0, kArrow, height() - 1), text);
    QColor line = theme.hint;
    line.setAlphaF(0.35);
    painter.fillRect(QRect(0, height() - 1, width(), 1), line);
}

void BookDropdownButton::mouseReleaseEvent(QMouseEvent *event)
{
    // The release must fall inside the button, so dragging off it before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openList();
}

void BookDropdownButton::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
        key == Qt::Key_Down) {
        openList();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BookDropdownButton::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void BookDropdownButton::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

// The dialog's dropdown field

BookChoiceField::BookChoiceField(QList<BookEntry> entries, const QString &chosen, QWidget *parent)
    : QWidget(parent), m_entries(std::move(entries))
{
    setObjectName(QStringLiteral("bookChoice"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("bookChoiceText"));
    row->addWidget(m_edit, 1);
    // The arrow sits at the field's end; its colour follows the window's theme (see event).
    m_arrow = m_edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_arrow->setObjectName(QStringLiteral("bookChoiceArrow"));
    // Sets the text before the signals are connected. Later calls do not reopen the list either,
    // because setText() does not emit textEdited.
    choose(chosen);
    connect(m_arrow, &QAction::triggered, this, &BookChoiceField::openList);
    // Typing narrows the dropped list to the entries whose shown name holds the text.
    // A text typed out in full chooses its entry as a click on it would.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        // The match is exact, case included. A partial text leaves the earlier choice in place, so
        // text() and chosenName() can differ while typing.
        for (const BookEntry &entry : std::as_const(m_entries)) {
            if (!entry.name.isEmpty() && entry.shown == text)
                m_chosen = entry.name;
        }
        // Does nothing if the list is already open, as it is when the key came through the popup;
        // the filter is then applied to that same list.
        openList();
        if (m_popup)
            m_popup->setFilter(text);
    });
}

bool BookChoiceField::event(QEvent *event)
{
    // The arrow is a pixmap with its colour baked in, so it has to be drawn again when the field
    // appears or the palette changes.
    if (event->type() == QEvent::Show || event->type() == QEvent::PaletteChange)
        m_arrow->setIcon(arrowIcon(themeOf(this).icon));
    return QWidget::event(event);
}

QString BookChoiceField::text() const
{
    return m_edit->text();
}

// Takes a stored name and shows the matching entry's shown name. An unknown name is still
// remembered, but leaves the text as it was.
void BookChoiceField::choose(const QString &name)
{
    m_chosen = name;
    for (const BookEntry &entry : std::as_const(m_entries)) {
        if (entry.name == name)
            m_edit->setText(entry.shown);
    }
}

void BookChoiceField::openList()
{
    if (m_popup)
        return;
    // The null hint leaves out the search field, so the popup forwards typing to m_edit instead.
    auto *popup = new BookListPopup(m_entries, BookMatch::shown, QString(), this);
    popup->forwardKeysTo(m_edit);
    m_popup = popup;
    connect(popup, &BookListPopup::chosen, this, &BookChoiceField::choose);
    popup->open(this, m_chosen);
}

} // namespace kv
