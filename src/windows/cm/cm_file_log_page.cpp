/*
 * Shows a log of file operations as a scrolling list of cards, or a single card with a notice
 * while the log has no rows. The page owns a list model built over the file model it is given. The
 * view asks the delegate for a row's height and then has it painted, and both steps read the entry
 * straight from that list model by row number, so the view must show this model itself and not a
 * sorting or filtering proxy. Height and painting share the same helpers and constants, and have
 * to change together or cards get clipped.
 */
#include "windows/cm/cm_file_log_page.h"

#include "windows/shared/file_list.h"

#include "models/cm/cm_file_model.h"
#include "models/window/formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "views/controls/small_views.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

namespace kv {

namespace {

constexpr int kCardRadius = 15;
// The space below a card belongs to its row: sizeHint adds it to the height and paint takes it off
// again before drawing the background.
constexpr int kCardGap = 6;
constexpr int kPadding = 10;
// Sets the width at which captions wrap, the box they are centred in, and where the path column
// starts.
constexpr int kIconBox = 50;
// The page's margin to the window's border.
constexpr int kSideMargin = 8;
constexpr int kIconSize = 22;
constexpr int kSmallPx = 12;
constexpr int kBarHeight = 16;

struct IconLabel {
    QString asset;
    QString caption;
    // Rotates the picture by half a turn, so that one arrow asset serves both directions.
    bool turned = false;
};

// Maps an action to its picture and untranslated caption; callers translate the caption
// themselves. An action without a picture gets an empty asset, which paint takes as a sign to draw
// neither icon nor caption.
IconLabel iconLabel(CmFileAction action)
{
    switch (action) {
    case CmFileAction::none:
        return {};
    case CmFileAction::remoteToLocal:
        return {QStringLiteral(":/assets/arrow.svg"), QStringLiteral("Send")};
    case CmFileAction::localToRemote:
        return {QStringLiteral(":/assets/arrow.svg"), QStringLiteral("Receive"), true};
    case CmFileAction::remove:
        return {QStringLiteral(":/assets/delete.svg"), QStringLiteral("Delete")};
    case CmFileAction::createDir:
        return {QStringLiteral(":/assets/create_folder.svg"), QStringLiteral("Create Folder")};
    case CmFileAction::rename:
        return {QStringLiteral(":/assets/file_move.svg"), QStringLiteral("Rename")};
    }
    // Reached for a value outside the listed enumerators. With no default label in the switch, a
    // compiler can still warn when a new action is not handled.
    return {};
}

QFont smallFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(kSmallPx);
    return font;
}

// The tone of the action captions and the empty card: the tab bar's unselected text,
// deepened until the small captions read at 4.5:1 on the card.
QColor labelColour(const ThemeData &theme)
{
    return ensureContrast(theme.tabbar.unSelectedTextColor, theme.cardBackground, 4.5);
}

// A card of the theme's card colour.
class Card : public QWidget {
public:
    // Keeps a reference to the context, which must therefore outlive the card.
    Card(WindowContext &context, QWidget *parent) : QWidget(parent), m_context(context) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_context.theme().data().cardBackground);
        painter.drawRoundedRect(rect(), kCardRadius, kCardRadius);
    }

private:
    WindowContext &m_context;
};

// Builds the notice shown in place of an empty list. The parent owns the card, and the stretches
// above and below the content keep it vertically centred.
QWidget *emptyCard(WindowContext &context, QWidget *parent)
{
    auto *card = new Card(context, parent);
    const QColor label = labelColour(context.theme().data());
    auto *column = new QVBoxLayout(card);
    column->addStretch();
    auto *icon = new QLabel(card);
    icon->setPixmap(loadAssetPixmap(QStringLiteral(":/assets/transfer.svg"), QSize(40, 40), label));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(10);
    auto *text = new QLabel(translate(context, QStringLiteral("No transfers in progress")), card);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont textFont = text->font();
    textFont.setPixelSize(textRolePixelSize(TextRole::labelLarge));
    text->setFont(textFont);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, label);
    text->setPalette(palette);
    column->addWidget(text);
    column->addStretch();
    return card;
}

// A caption's lines in the icon box, which the page gives a fixed width: broken at blanks
// into at most two lines, each cut with an ellipsis when a word is wider than the box.
QStringList captionLines(const QFontMetrics &metrics, const QString &caption)
{
    QStringList lines;
    // Skipping empty parts keeps doubled blanks from producing empty lines; a caption without
    // words yields no lines at all.
    for (const QString &word : caption.split(u' ', Qt::SkipEmptyParts)) {
        // Once two lines exist, further words join the second whatever its width, and the elision
        // below shortens it. For "A B C" where "A B" is too wide, the result is "A" and "B C".
        if (!lines.isEmpty() &&
            (lines.size() == 2 ||
             metrics.horizontalAdvance(lines.last() + u' ' + word) <= kIconBox)) {
            lines.last() += u' ' + word;
        } else {
            lines << word;
        }
    }
    for (QString &line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, kIconBox);
    return lines;
}

} // namespace

FileTransferLogDelegate::FileTransferLogDelegate(WindowContext &context, CmFileLogListModel &model,
                                                 QObject *parent)
    : QStyledItemDelegate(parent), m_context(context), m_model(model)
{}

// Collects the small lines under the path. A running entry of known size gets total and speed, a
// finished transfer of known size gets total and its state, and a running one of unknown size gets
// none. The number of lines feeds the row height as well as the painting.
QStringList FileTransferLogDelegate::detailLines(const CmFileLog &entry) const
{
    QStringList lines;
    const bool running = entry.state == CmFileLog::State::inProgress;
    if (entry.totalSize > 0) {
        lines.append(translate(m_context, QStringLiteral("Total")) + u' ' +
                     readableFileSize(double(entry.totalSize)));
    }
    if (entry.totalSize > 0 && running) {
        lines.append(translate(m_context, QStringLiteral("Speed")) + u' ' +
                     readableFileSize(entry.speed) + QStringLiteral("/s"));
    }
    if (entry.isTransfer() && !running)
        lines.append(translate(m_context, translate(m_context, entry.display())));
    return lines;
}

// Doubles as the test for whether a row has a progress bar. An entry with no positive total
// returns nothing, which also protects the divisions here and in paint from a zero divisor.
std::optional<int> FileTransferLogDelegate::percent(const CmFileLog &entry)
{
    if (entry.totalSize <= 0 || entry.state != CmFileLog::State::inProgress)
        return std::nullopt;
    // Rounds to the nearest whole number, so 199 of 200 bytes (99.5) already reads 100 while the
    // entry is still running.
    return int(std::round(double(entry.finishedSize) / double(entry.totalSize) * 100.0));
}

// Takes the taller of the text column and the icon column. With a 20 px normal font and 16 px
// small lines, a running entry with two detail lines needs 20 + 20 + 32 + 4 + 16 = 92 px; a
// two-line caption needs 20 + 22 + 2 + 32 = 76 px. The row becomes 92 + 6 = 98 px high.
QSize FileTransferLogDelegate::sizeHint(const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    const CmFileLog &entry = m_model.rowAt(index.row());
    const QFontMetrics normal(option.font);
    const QFontMetrics small(smallFont(option.font));
    int height = kPadding * 2 + normal.height();
    height += int(detailLines(entry).size()) * small.height();
    if (percent(entry))
        height += 4 + kBarHeight;
    const qsizetype captionLineCount =
        captionLines(small, translate(m_context, iconLabel(entry.action).caption)).size();
    const int captionHeight = kPadding * 2 + kIconSize + 2 + int(captionLineCount) * small.height();
    return {option.rect.width(), std::max(height, captionHeight) + kCardGap};
}

void FileTransferLogDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    const CmFileLog &entry = m_model.rowAt(index.row());
    const ThemeData &theme = m_context.theme().data();
    const QColor label = labelColour(theme);
    const QColor text = theme.textColor.value_or(option.palette.color(QPalette::Text));
    // The view uses one painter for its rows, so the font, pen, brush and render hint changed
    // below must be undone at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(0, 0, 0, -kCardGap);
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme.cardBackground);
    painter->drawRoundedRect(card, kCardRadius, kCardRadius);

    const QFont small = smallFont(option.font);
    const QFontMetrics smallMetrics(small);
    // The action's icon with its caption.
    const IconLabel icon = iconLabel(entry.action);
    if (!icon.asset.isEmpty()) {
        QPixmap pixmap = loadAssetPixmap(icon.asset, QSize(kIconSize, kIconSize), label);
        // Centres the icon over its caption: it starts 14 + 4 = 18 px from the card's edge and is
        // 22 px wide, so its middle is at 29 px, as is that of the 50 px caption box starting at 4
        // px.
        const QRect iconRect(card.left() + (kIconBox - kIconSize) / 2 + 4, card.top() + kPadding,
                             kIconSize, kIconSize);
        if (icon.turned)
            pixmap = pixmap.transformed(QTransform().rotate(180));
        painter->drawPixmap(iconRect, pixmap);
        painter->setFont(small);
        painter->setPen(label);
        // A caption that does not fit the box takes a second line ("Create Folder").
        int lineTop = iconRect.bottom() + 2;
        for (const QString &line : captionLines(smallMetrics, translate(m_context, icon.caption))) {
            painter->drawText(QRect(card.left() + 4, lineTop, kIconBox, smallMetrics.height()),
                              Qt::AlignHCenter | Qt::AlignTop, line);
            lineTop += smallMetrics.height();
        }
    }

    // The path and the lines under it.
    const int left = card.left() + kIconBox + 8;
    // For a 300 px card at x = 0, right() is 299 and left is 58, which leaves 299 - 10 - 58 = 231
    // px for the text and the bar.
    const int width = card.right() - kPadding - left;
    int y = card.top() + kPadding;
    const QFontMetrics normal(option.font);
    painter->setFont(option.font);
    painter->setPen(text);
    // Cutting in the middle keeps both the start of the path and the file name at its end visible.
    painter->drawText(QRect(left, y, width, normal.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      normal.elidedText(entry.path, Qt::ElideMiddle, width));
    y += normal.height();
    painter->setFont(small);
    // The grey is adjusted against the card colour, so the detail lines stay readable in light and
    // dark themes.
    painter->setPen(ensureContrast(QColor(0x80, 0x80, 0x80), theme.cardBackground, 4.5));
    for (const QString &line : detailLines(entry)) {
        painter->drawText(QRect(left, y, width, smallMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(line, Qt::ElideRight, width));
        y += smallMetrics.height();
    }
    if (const std::optional<int> shown = percent(entry)) {
        // This gap and the bar's height are the same amounts sizeHint adds when percent returns a
        // value.
        y += 4;
        const QRect bar(left, y, width, kBarHeight);
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme.hoverColor);
        painter->drawRoundedRect(bar, 4, 4);
        QRect filled = bar;
        // The width comes from the byte counts rather than the rounded percentage: 50 of 200 bytes
        // on a 231 px bar fills 57 px. The total is above zero here because percent returned a
        // value.
        filled.setWidth(int(double(width) * double(entry.finishedSize) / double(entry.totalSize)));
        painter->setBrush(theme.primary);
        painter->drawRoundedRect(filled, 4, 4);
        painter->setPen(text);
        painter->drawText(bar, Qt::AlignCenter, QString::number(*shown) + u'%');
    }
    painter->restore();
}

FileTransferLogPage::FileTransferLogPage(WindowContext &context, CmFileModel &model,
                                         QWidget *parent)
    : QWidget(parent), m_model(new CmFileLogListModel(model, this))
{
    // Clear of the window's border, as the client's card beside it (a stacked layout lays
    // its pages over its whole room, margins or not).
    setContentsMargins(kSideMargin, kSideMargin, 0, kSideMargin);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_empty = emptyCard(context, this);
    m_list = new QListView(this);
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate, so the list is passed as its parent to have
    // it deleted along with it.
    m_list->setItemDelegate(new FileTransferLogDelegate(context, *m_model, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    // Rows are tall and differ in height, so scrolling by whole rows would jump.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(false);
    // Together with the transparent style sheet, this lets the page's background show between the
    // cards.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_list);
    connect(m_model, &QAbstractItemModel::modelReset, this, &FileTransferLogPage::showCurrent);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &FileTransferLogPage::showCurrent);
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        // Rows may have grown or shrunk (a bar comes or goes).
        m_list->doItemsLayout();
    });
    // Picks the first page by hand, since the model may already hold rows whose signals came
    // before the connections above.
    showCurrent();
}

void FileTransferLogPage::showCurrent()
{
    m_stack->setCurrentWidget(m_model->rowCount() > 0 ? static_cast<QWidget *>(m_list) : m_empty);
}

} // namespace kv
