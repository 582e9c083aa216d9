/*
 * Shows a conversation as bubbles with selectable text above an input row. On each model change
 * the page hands the current conversation to the list, which turns it into flat rows of day
 * separators and messages. The delegate measures, hit-tests and paints a row with the same wrap
 * width, which has to stay equal in all three. The view keeps the selection as two text positions:
 * the delegate reads it while painting, and the view asks the delegate for the offset under the
 * pointer. Text to send goes back to the model.
 */
#include "views/chat/chat_page.h"

#include "models/cm/cm_client.h"
#include "models/cm/server_model.h"
#include "models/session/chat_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

namespace {

// The accent, deepened until white text reads at 4.5:1 on it.
const QColor kOwnBubble(0xFF0064E1);
// Blue-grey, dark enough for white text.
const QColor kPeerBubble(0xFF546E7A);

QFont timeFont(QFont font)
{
    return roleFont(font, TextRole::caption);
}

QString dayText(const QDate &date)
{
    return QLocale().toString(date, QStringLiteral("d MMMM yyyy"));
}

// Lays out text within maxWidth; returns its size.
QSizeF layoutText(QTextLayout &layout, double maxWidth)
{
    QTextOption option;
    // A word too long for a whole line is broken inside, so that no line grows past maxWidth.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    double width = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(maxWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
        // The widest line's natural width counts, not maxWidth, so a short message gets a narrow
        // bubble.
        width = std::max(width, line.naturalTextWidth());
    }
    layout.endLayout();
    return QSizeF(std::ceil(width), std::ceil(height));
}

// One character replaces one, so an offset in the laid-out text is also an offset in the row's
// text; the selection relies on this.
QString plainText(QString text)
{
    // QTextLayout shows line breaks as the line separator character.
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

} // namespace

// The messages come newest first and are walked backwards, so the rows run from the oldest at the
// top to the newest at the bottom. A separator row precedes the first message of each day: two
// messages of one day and one of the next give five rows.
void ChatRowModel::setMessages(const QList<ChatMessage> &messages, const QString &ownId)
{
    beginResetModel();
    m_rows.clear();
    // Room for the worst case, a separator for every message.
    m_rows.reserve(messages.size() * 2);
    QDate lastDay;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        const QDate day = it->createdAt.date();
        // lastDay starts as a null date, so the first message with a valid date gets a separator.
        if (day != lastDay) {
            m_rows.append(Row{dayText(day), QString(), false, true});
            lastDay = day;
        }
        m_rows.append(Row{it->text, it->createdAt.toString(QStringLiteral("H:mm")),
                          it->author.id == ownId, false});
    }
    endResetModel();
}

int ChatRowModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows exist only under the invalid root index.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return row.text;
    case TimeRole:
        return row.time;
    case OwnRole:
        return row.own;
    case SeparatorRole:
        return row.separator;
    default:
        return {};
    }
}

ChatBubbleDelegate::ChatBubbleDelegate(ChatListView *view)
    : QStyledItemDelegate(view), m_view(view)
{
}

QSizeF ChatBubbleDelegate::textSize(const QString &text, double maxWidth) const
{
    QTextLayout layout(plainText(text), m_view->font());
    return layoutText(layout, maxWidth);
}

// Places the bubble, its text and its time within a row. Only the row's left, top and width
// matter, not its height, so sizeHint can call it before the height is known.
ChatBubbleDelegate::Geometry ChatBubbleDelegate::geometry(const ChatRowModel::Row &row,
                                                          const QRect &rowRect) const
{
    Geometry g;
    const double maxBubble = rowRect.width() * kMaxWidthShare;
    // At least one pixel, so that a very narrow view still gives the layout a positive width.
    const double maxText = std::max(1.0, maxBubble - 2 * kPadding);
    const QSizeF text = textSize(row.text, maxText);
    const QFontMetricsF timeMetrics(timeFont(m_view->font()));
    const QSizeF time(timeMetrics.horizontalAdvance(row.time), timeMetrics.height());
    // The wider of text and time sets the width, so a one-letter message still has room for its
    // time.
    const double width = std::max(text.width(), time.width()) + 2 * kPadding;
    const double height = text.height() + kTimeGap + time.height() + 2 * kPadding;
    // QRect::right() is the last pixel inside, 399 for a row 400 wide from 0, so the 1 brings back
    // the true edge.
    const double left = row.own ? rowRect.right() + 1 - kPadding - width : rowRect.left() + kPadding;
    g.bubble = QRectF(left, rowRect.top() + kRowGap / 2.0, width, height);
    // The room between the paddings. With a text 100 wide and a time 30 wide it is 100, so in an
    // own bubble the text shifts by 0 and the time by 70.
    const double inner = width - 2 * kPadding;
    // This side's lines end at the bubble's end, the other side's start at its start.
    const double textLeft = g.bubble.left() + kPadding + (row.own ? inner - text.width() : 0);
    g.text = QRectF(textLeft, g.bubble.top() + kPadding, text.width(), text.height());
    const double timeLeft = g.bubble.left() + kPadding + (row.own ? inner - time.width() : 0);
    g.time = QRectF(timeLeft, g.text.bottom() + kTimeGap, time.width(), time.height());
    return g;
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    const ChatRowModel::Row &row = m_view->rows().row(index.row());
    const int width = m_view->viewport()->width();
    // The extra 16 is the 8 pixels that paint leaves free above and below the separator.
    if (row.separator)
        return QSize(width, QFontMetrics(m_view->font()).height() + 16);
    const Geometry g = geometry(row, QRect(0, 0, width, 0));
    Q_UNUSED(option);
    // The gap is part of the row's height: geometry puts half of it above the bubble, and the rest
    // stays below.
    return QSize(width, int(std::ceil(g.bubble.height())) + kRowGap);
}

// Maps a point in the view to a character offset in the row's text, for clicks and drags. It lays
// the text out again, as no layout is kept between calls.
int ChatBubbleDelegate::offsetAt(const ChatRowModel::Row &row, const QRect &rowRect,
                                 QPointF point) const
{
    // A separator is taken whole or not at all: its left half answers the start, its right half
    // the end.
    if (row.separator)
        return point.x() < rowRect.center().x() ? 0 : int(row.text.size());
    const Geometry g = geometry(row, rowRect);
    QTextLayout layout(plainText(row.text), m_view->font());
    // The width has to match the one in geometry and paint, or the lines would break elsewhere
    // than on screen.
    layoutText(layout, std::max(1.0, rowRect.width() * kMaxWidthShare - 2 * kPadding));
    const QPointF local = point - g.text.topLeft();
    if (local.y() < 0)
        return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The last line also takes points below the text, such as those on the time.
        if (local.y() < line.rect().bottom() || i == layout.lineCount() - 1)
            return line.xToCursor(local.x());
    }
    return int(row.text.size());
}

void ChatBubbleDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    const ChatRowModel::Row &row = m_view->rows().row(index.row());
    const ThemeData &theme = themeOf(m_view);
    // An empty range (end not above start) means that nothing in this row is selected.
    const auto [selStart, selEnd] = m_view->selectedRange(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor selection = theme.isDark ? QColor(0xFF8AB4F8) : QColor(0xFFB3D4FF);
    if (row.separator) {
        const QFont font = roleFont(m_view->font(), TextRole::bodySmall);
        painter->setFont(font);
        // Takes back the 16 pixels that sizeHint added to a separator's height.
        const QRect box = option.rect.adjusted(0, 8, 0, -8);
        const int textWidth = QFontMetrics(font).horizontalAdvance(row.text);
        const QRect textBox(box.center().x() - textWidth / 2, box.top(), textWidth,
                            box.height());
        if (selEnd > selStart) {
            selection.setAlpha(160);
            painter->fillRect(textBox, selection);
        }
        painter->setPen(theme.hint);
        const int lineY = box.center().y();
        // The rule is drawn in two parts that stop 8 pixels short of the text on either side and
        // 16 short of the row's edges.
        painter->drawLine(box.left() + 16, lineY, textBox.left() - 8, lineY);
        painter->drawLine(textBox.right() + 8, lineY, box.right() - 16, lineY);
        painter->drawText(textBox, Qt::AlignCenter, row.text);
        painter->restore();
        return;
    }
    const Geometry g = geometry(row, option.rect);
    // The corner nearest the sender is sharper.
    const double r = 8;
    const double sharp = 2;
    // An own bubble sits at the right, so its lower right corner gets the radius 2 and the lower
    // left 8; the other side's is mirrored.
    const double bl = row.own ? r : sharp;
    const double br = row.own ? sharp : r;
    const QRectF b = g.bubble;
    QPainterPath path;
    // The outline runs clockwise from the upper left. Each curve takes the bubble's corner as its
    // control point, so the radius can differ per corner.
    path.moveTo(b.left() + r, b.top());
    path.lineTo(b.right() - r, b.top());
    path.quadTo(b.topRight(), QPointF(b.right(), b.top() + r));
    path.lineTo(b.right(), b.bottom() - br);
    path.quadTo(b.bottomRight(), QPointF(b.right() - br, b.bottom()));
    path.lineTo(b.left() + bl, b.bottom());
    path.quadTo(b.bottomLeft(), QPointF(b.left(), b.bottom() - bl));
    path.lineTo(b.left(), b.top() + r);
    path.quadTo(b.topLeft(), QPointF(b.left() + r, b.top()));
    painter->fillPath(path, row.own ? kOwnBubble : kPeerBubble);

    QTextLayout layout(plainText(row.text), m_view->font());
    layoutText(layout, std::max(1.0, option.rect.width() * kMaxWidthShare - 2 * kPadding));
    QList<QTextLayout::FormatRange> formats;
    // Selected text swaps the bubble's colours: a white background with letters in the bubble's
    // colour.
    if (selEnd > selStart) {
        QTextLayout::FormatRange range;
        range.start = selStart;
        range.length = selEnd - selStart;
        range.format.setBackground(QColor(0xFFFFFFFF));
        range.format.setForeground(row.own ? kOwnBubble : kPeerBubble);
        formats << range;
    }
    painter->setPen(Qt::white);
    // Each line is placed within the text box, at its end for this side's messages.
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        if (row.own)
            line.setPosition(QPointF(g.text.width() - line.naturalTextWidth(), line.y()));
    }
    layout.draw(painter, g.text.topLeft(), formats.toVector());
    painter->setFont(timeFont(m_view->font()));
    painter->setPen(Qt::white);
    painter->drawText(g.time, row.own ? Qt::AlignRight : Qt::AlignLeft, row.time);
    painter->restore();
}

ChatListView::ChatListView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("chatList"));
    setModel(&m_rows);
    m_delegate = new ChatBubbleDelegate(this);
    setItemDelegate(m_delegate);
    // Item selection is off because the view keeps its own selection by character, which can start
    // and end inside a message.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::Batched);
    // Rows are laid out 200 at a time, so that a long conversation does not hold up the event loop
    // in one go.
    setBatchSize(200);
    // Without tracking, move events arrive only while a button is held.
    setMouseTracking(false);
    viewport()->setCursor(Qt::IBeamCursor);
    // The list needs the focus for the copy and select-all keys to reach it.
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void ChatListView::setMessages(const QList<ChatMessage> &messages, const QString &ownId)
{
    // Measured before the rows are replaced, since the reset changes the scroll range. Up to 4
    // pixels short of the end still counts as the end.
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum() - 4;
    m_rows.setMessages(messages, ownId);
    // The old positions name rows and offsets of the replaced list, so the selection is dropped.
    m_anchor = m_cursor = ChatTextPos();
    // The newest message stays in view unless the user scrolled back.
    if (atEnd)
        scrollToBottom();
}

// The two ends in text order. A drag upwards leaves the cursor before the anchor, and callers need
// the earlier end first.
std::pair<ChatTextPos, ChatTextPos> ChatListView::selection() const
{
    return m_cursor < m_anchor ? std::pair{m_cursor, m_anchor} : std::pair{m_anchor, m_cursor};
}

void ChatListView::select(ChatTextPos from, ChatTextPos to)
{
    m_anchor = from;
    m_cursor = to;
    // Painting reads the selection from this view, so a repaint is all it takes to show the
    // change.
    viewport()->update();
}

void ChatListView::selectAll()
{
    // Without rows the last index would be -1.
    if (m_rows.rowCount() == 0)
        return;
    const int last = m_rows.rowCount() - 1;
    select(ChatTextPos{0, 0}, ChatTextPos{last, int(m_rows.row(last).text.size())});
}

// The selected part of one row as start and end offsets, {0, 0} when there is none. For a
// selection from row 2, offset 5 to row 4, offset 3, row 2 gives 5 to its length, row 3 its whole
// text and row 4 gives 0 to 3.
std::pair<int, int> ChatListView::selectedRange(int row) const
{
    const auto [from, to] = selection();
    if (!from.isValid() || row < from.row || row > to.row)
        return {0, 0};
    const int length = int(m_rows.row(row).text.size());
    return {row == from.row ? from.offset : 0, row == to.row ? to.offset : length};
}

QString ChatListView::selectedText() const
{
    const auto [from, to] = selection();
    if (!from.isValid())
        return {};
    QStringList parts;
    for (int row = from.row; row <= to.row; ++row) {
        const auto [start, end] = selectedRange(row);
        // An empty row in the middle stays as a blank line, while a first or last row without
        // selected characters is left out, so a drag that stops at offset 0 adds no trailing line
        // break. Separators within the selection are copied as their day text.
        if (end > start || (row > from.row && row < to.row))
            parts << m_rows.row(row).text.mid(start, end - start);
    }
    return parts.join(QLatin1Char('\n'));
}

void ChatListView::copy() const
{
    const QString text = selectedText();
    // An empty selection leaves the clipboard as it was.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// The text position under a point of the viewport, invalid only for an empty list. Points outside
// the rows answer the start or the end of the whole conversation.
ChatTextPos ChatListView::posAt(QPoint point) const
{
    if (m_rows.rowCount() == 0)
        return {};
    QModelIndex index = indexAt(point);
    if (!index.isValid()) {
        // Above the first row or below the last.
        const QModelIndex first = m_rows.index(0);
        if (point.y() < visualRect(first).top())
            return ChatTextPos{0, 0};
        const int last = m_rows.rowCount() - 1;
        return ChatTextPos{last, int(m_rows.row(last).text.size())};
    }
    const ChatRowModel::Row &row = m_rows.row(index.row());
    // The delegate needs the row's rectangle on screen, which visualRect gives with the scrolling
    // taken into account.
    return ChatTextPos{index.row(), m_delegate->offsetAt(row, visualRect(index), point)};
}

void ChatListView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    // Other buttons leave the selection alone, so a right click can open the menu and copy it.
    if (event->button() != Qt::LeftButton)
        return;
    // Both ends fall together, which clears the former selection until the mouse moves.
    m_anchor = m_cursor = posAt(event->position().toPoint());
    m_dragging = true;
    viewport()->update();
}

void ChatListView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const QPoint point = event->position().toPoint();
    // Above or below the viewport, each move event scrolls by 20.
    if (point.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 20);
    else if (point.y() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 20);
    // Looked up after the scrolling, so the selection reaches the rows that have just come into
    // view.
    const ChatTextPos pos = posAt(point);
    if (pos.isValid())
        m_cursor = pos;
    viewport()->update();
}

void ChatListView::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    m_dragging = false;
}

void ChatListView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QListView::keyPressEvent(event);
}

void ChatListView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(copyLabel, this, [this] { copy(); });
    // Greyed out without selected text, where copy would do nothing.
    copyAction->setEnabled(!selectedText().isEmpty());
    menu.addAction(selectAllLabel, this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

void ChatListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Row heights follow the width (the bubbles wrap at 70 % of it).
    scheduleDelayedItemsLayout();
}

ChatInput::ChatInput(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("chatInput"));
    // Tab leaves the field instead of typing a tab character.
    setTabChangesFocus(true);
    setLayoutDirection(Qt::LeftToRight);
}

// Return or Enter sends the text, and with the left Shift held it starts a new line. Other keys go
// to the base class.
void ChatInput::keyPressEvent(QKeyEvent *event)
{
    // Both Shift keys report Key_Shift, so only the native scan code tells the left one apart. The
    // state is kept for the later Return event.
    if (event->key() == Qt::Key_Shift && event->nativeScanCode() == kLeftShiftScanCode)
        m_leftShift = true;
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Return in an empty field is swallowed, so a message cannot begin with a line break typed
    // there.
    if (toPlainText().isEmpty()) {
        event->accept();
        return;
    }
    // The event's own modifiers must agree, so a flag left over from a missed release does not
    // turn a send into a line break.
    if (m_leftShift && (event->modifiers() & Qt::ShiftModifier)) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Copied before the field is cleared, as the callback needs the text afterwards.
    const QString text = toPlainText();
    clear();
    event->accept();
    if (onSend)
        onSend(text);
}

void ChatInput::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Shift && event->nativeScanCode() == kLeftShiftScanCode)
        m_leftShift = false;
    QPlainTextEdit::keyReleaseEvent(event);
}

// A field that goes while focused still reports the loss, or its listener would go on believing
// that it has the focus. After an ordinary focus loss m_focused is false, and nothing is reported
// twice.
ChatInput::~ChatInput()
{
    if (m_focused && onFocusChanged)
        onFocusChanged(false);
}

void ChatInput::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    m_focused = true;
    if (onFocusChanged)
        onFocusChanged(true);
}

void ChatInput::focusOutEvent(QFocusEvent *event)
{
    // Once the focus is elsewhere, the release of Shift no longer arrives here.
    m_leftShift = false;
    QPlainTextEdit::focusOutEvent(event);
    m_focused = false;
    if (onFocusChanged)
        onFocusChanged(false);
}

ChatPage::ChatPage(WindowContext &context, ChatModel &model, std::optional<ChatPageType> type,
                   QWidget *parent)
    : QWidget(parent), m_context(context), m_model(&model), m_type(type)
{
    setObjectName(QStringLiteral("chatPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(4);
    m_list = new ChatListView(this);
    m_list->copyLabel = translate(context, QStringLiteral("Copy"));
    m_list->selectAllLabel = translate(context, QStringLiteral("Select All"));
    column->addWidget(m_list, 1);
    m_inputRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_inputRow);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(4);
    m_input = new ChatInput(m_inputRow);
    m_input->setPlaceholderText(translate(context, QStringLiteral("Write a message")));
    QFont font = m_input->font();
    font.setPixelSize(14);
    m_input->setFont(font);
    // Room for two lines of text and 12 pixels around them: a line height of 17 gives 46.
    m_input->setFixedHeight(QFontMetrics(font).height() * 2 + 12);
    row->addWidget(m_input, 1);
    m_send = new QPushButton(m_inputRow);
    m_send->setObjectName(QStringLiteral("chatSend"));
    m_send->setFlat(true);
    m_send->setToolTip(translate(context, QStringLiteral("Send")));
    m_send->setFixedSize(32, 32);
    m_send->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_send);
    column->addWidget(m_inputRow);

    // The callbacks belong to the input and may run after the model has gone, even from the
    // input's destructor, so they hold a guarded pointer.
    QPointer<ChatModel> weak(&model);
    m_input->onSend = [weak](const QString &text) {
        if (weak)
            weak->sendText(text);
    };
    m_input->onFocusChanged = [weak](bool focused) {
        if (weak)
            weak->chatInputFocused = focused;
    };
    connect(m_send, &QPushButton::clicked, this, &ChatPage::sendInput);
    connect(&model, &ChatModel::changed, this, &ChatPage::rebuild);
    connect(&model, &ChatModel::inputFocusRequested, this, [this] {
        // A request is ignored while the row is hidden, as it is for a read-only conversation.
        if (m_inputRow->isVisible() && m_input->isEnabled())
            m_input->setFocus(Qt::OtherFocusReason);
    });
    if (model.parent()) {
        // Whether a conversation is read-only depends on the server model's clients, so their
        // changes rebuild the page too.
        if (auto *ffi = qobject_cast<FFI *>(model.parent()))
            connect(&ffi->serverModel(), &ServerModel::changed, this, &ChatPage::rebuild);
    }
    applyTheme();
    rebuild();
}

// isHidden looks at the row's own state, so the answer holds even before the page itself is shown.
bool ChatPage::hasInput() const
{
    return !m_inputRow->isHidden();
}

// The send button's way to the model. Without a model the text stays in the field.
void ChatPage::sendInput()
{
    const QString text = m_input->toPlainText();
    if (text.isEmpty() || !m_model)
        return;
    m_input->clear();
    m_model->sendText(text);
}

// Refills the list from the model's current conversation and decides whether the input shows. It
// runs on every change, so it keeps no state of its own.
void ChatPage::rebuild()
{
    if (!m_model)
        return;
    const ChatModel &model = *m_model;
    const MessageBody *body = model.conversation(model.currentKey());
    // A key without a conversation yet shows an empty list.
    m_list->setMessages(body ? body->chatMessages : QList<ChatMessage>(), model.localUser.id);
    bool readOnly = false;
    if (m_type == ChatPageType::desktopCM) {
        if (auto *ffi = qobject_cast<FFI *>(model.parent())) {
            // Only a known client that has disconnected hides the input; with no client found for
            // the connection it stays.
            if (const std::shared_ptr<Client> client =
                    ffi->serverModel().client(model.currentKey().connId))
                readOnly = client->disconnected;
        }
    }
    m_inputRow->setHidden(readOnly);
}

// Colours the list, the input and the send icon from the theme. It can run again at any time, as
// it replaces what it set before.
void ChatPage::applyTheme()
{
    const ThemeData &theme = themeOf(this);
    QPalette pal = m_list->palette();
    pal.setColor(QPalette::Base, theme.pageBackground);
    m_list->setPalette(pal);
    m_list->viewport()->setAutoFillBackground(false);
    QColor title = theme.textColor.value_or(theme.text);
    m_input->setStyleSheet(QStringLiteral("QPlainTextEdit#chatInput { background: %1; color: %2;"
                                          " border: 1px solid %3; border-radius: 4px;"
                                          " padding: 2px 4px; }")
                               .arg(theme.background.name(), title.name(),
                                    theme.colors.fieldBorder.name()));
    const QColor accent = theme.primary;
    QPixmap icon(20, 20);
    icon.fill(Qt::transparent);
    {
        // A paper plane pointing right.
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        QPolygonF plane;
        plane << QPointF(2, 3) << QPointF(18, 10) << QPointF(2, 17) << QPointF(5, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawPolygon(plane);
    }
    // The painter's block has ended by here, so the pixmap is finished before the icon takes it.
    m_send->setIcon(QIcon(icon));
    m_send->setStyleSheet(QStringLiteral("QPushButton#chatSend { background: transparent;"
                                         " border: none; }"));
    m_send->setIconSize(QSize(20, 20));
}

void ChatPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Restyling sets a palette and style sheets itself, so it waits for the next turn of the event
    // loop instead of running inside the change event. With the page as context, the call is
    // dropped if the page goes first.
    if (event->type() == QEvent::PaletteChange)
        QTimer::singleShot(0, this, [this] { applyTheme(); });
}

void ChatPage::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), themeOf(this).pageBackground);
}

} // namespace kv
