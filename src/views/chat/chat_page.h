// The chat page: the current conversation of a ChatModel as a list of bubbles (this side's
// at the end of their rows in the accent colour, the other side's at the start in blue-grey),
// with a separator between days, text that can be selected and copied across messages, and
// an input line with its send button. The list is one view over a row model: no widget per
// message, so long conversations open and scroll at once.
#pragma once

#include <QAbstractListModel>
#include <QDate>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

class QPushButton;

namespace kv {

class ChatModel;
class WindowContext;
struct ChatMessage;

enum class ChatPageType { mobileMain, desktopCM };

// The rows of a conversation, oldest first, with a separator row before each new day.
class ChatRowModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { TextRole = Qt::UserRole + 1, TimeRole, OwnRole, SeparatorRole };

    explicit ChatRowModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}
    // messages: newest first, as the model keeps them; ownId: this side's author id.
    void setMessages(const QList<ChatMessage> &messages, const QString &ownId);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    struct Row {
        QString text;
        QString time; // "9:05"; empty for a separator
        bool own = false;
        bool separator = false;
    };
    const Row &row(int index) const { return m_rows[index]; }

private:
    QList<Row> m_rows;
};

// A place in the list's texts: the row and the character offset in its text.
struct ChatTextPos {
    int row = -1;
    int offset = 0;
    bool isValid() const { return row >= 0; }
    friend bool operator<(const ChatTextPos &a, const ChatTextPos &b)
    {
        return a.row != b.row ? a.row < b.row : a.offset < b.offset;
    }
};

class ChatListView;

class ChatBubbleDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kPadding = 8;
    static constexpr int kRowGap = 4;
    static constexpr int kTimeGap = 3;
    static constexpr double kMaxWidthShare = 0.7;

    explicit ChatBubbleDelegate(ChatListView *view);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // Where a row's bubble and its text lie, for a row rectangle of the list.
    struct Geometry {
        QRectF bubble;
        QRectF text;
        QRectF time;
    };
    Geometry geometry(const ChatRowModel::Row &row, const QRect &rowRect) const;
    // The character offset of a point in a row's text.
    int offsetAt(const ChatRowModel::Row &row, const QRect &rowRect, QPointF point) const;

private:
    QSizeF textSize(const QString &text, double maxWidth) const;

    ChatListView *m_view;
};

// The message list: drag selects text across messages; Ctrl+C and the context menu copy it.
class ChatListView : public QListView {
    Q_OBJECT

public:
    explicit ChatListView(QWidget *parent = nullptr);

    ChatRowModel &rows() { return m_rows; }
    void setMessages(const QList<ChatMessage> &messages, const QString &ownId);
    // The selected range (start before end); equal ends select nothing.
    std::pair<ChatTextPos, ChatTextPos> selection() const;
    void select(ChatTextPos from, ChatTextPos to);
    void selectAll() override;
    QString selectedText() const;
    void copy() const;
    // The context menu's entries, as the window's language names them.
    QString copyLabel = QStringLiteral("Copy");
    QString selectAllLabel = QStringLiteral("Select All");
    // The [start, end) of a row's text that is selected.
    std::pair<int, int> selectedRange(int row) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ChatTextPos posAt(QPoint point) const;

    ChatRowModel m_rows;
    ChatBubbleDelegate *m_delegate;
    ChatTextPos m_anchor;
    ChatTextPos m_cursor;
    bool m_dragging = false;
};

// The chat input: Enter sends, Enter with the left Shift key inserts a line break (the right
// Shift key sends like Enter alone), Enter on an empty input does nothing. The Shift keys
// are told apart by their native scan codes.
class ChatInput : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr quint32 kLeftShiftScanCode = 50;
    static constexpr quint32 kRightShiftScanCode = 62;

    explicit ChatInput(QWidget *parent = nullptr);
    // An input that goes while it has the focus reports the focus lost (no focus-out event
    // reaches it then).
    ~ChatInput() override;
    std::function<void(const QString &text)> onSend;
    std::function<void(bool focused)> onFocusChanged;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_leftShift = false;
    bool m_focused = false;
};

class ChatPage : public QWidget {
    Q_OBJECT

public:
    ChatPage(WindowContext &context, ChatModel &model,
             std::optional<ChatPageType> type = std::nullopt, QWidget *parent = nullptr);

    ChatListView *list() const { return m_list; }
    ChatInput *input() const { return m_input; }
    QPushButton *sendButton() const { return m_send; }
    // Whether the input line is shown (hidden for a disconnected client of the manager).
    bool hasInput() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void applyTheme();
    void sendInput();

    WindowContext &m_context;
    QPointer<ChatModel> m_model;
    std::optional<ChatPageType> m_type;
    ChatListView *m_list;
    QWidget *m_inputRow;
    ChatInput *m_input;
    QPushButton *m_send;
};

} // namespace kv
