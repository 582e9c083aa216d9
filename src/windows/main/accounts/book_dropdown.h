// Choosing an address book from a dropdown: the list that drops below its field (entries 36
// high with the book's shown name on one line, cut with an ellipsis, the name as tooltip, and
// a divider where an entry's name is empty), narrowed by a text. The address-book panel shows
// it under a button that names the current book, with a search field at its top; the
// "Add to address book" dialog under a text field whose typing narrows it.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QListWidget;
class QAction;

namespace kv {

struct BookEntry {
    QString name;  // the stored name; empty for the divider
    QString shown; // the name as shown (translated for the built-in books)
};

// Which entries a text keeps: those whose stored name (or shown name) in lower case contains
// the text in lower case. The divider stays only while the text is empty.
enum class BookMatch { stored, shown };
QList<BookEntry> filterBookEntries(const QList<BookEntry> &entries, const QString &text,
                                   BookMatch match);

// The dropped list: a card with an optional search field (hint "Search", 50 high) above the
// entries. Up and Down move the highlight, Enter chooses it, Escape closes; other keys go to
// the search field, or to the text field the list drops from.
class BookListPopup : public QFrame {
    Q_OBJECT

public:
    BookListPopup(QList<BookEntry> entries, BookMatch match, const QString &searchHint,
                  QWidget *parent);
    // Keys the list does not use go to this field (when the list has no search field).
    void forwardKeysTo(QLineEdit *field) { m_forward = field; }
    void setFilter(const QString &text);
    // Opens the list under the anchor, as wide as it, the entry of that name highlighted.
    void open(QWidget *anchor, const QString &current);
    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }

signals:
    void chosen(const QString &name);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fill();
    void choose(int row);
    void step(int by);

    QList<BookEntry> m_entries;
    BookMatch m_match;
    QString m_filter;
    QString m_current;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list;
    QPointer<QLineEdit> m_forward;
};

// The panel's closed dropdown: the current book's shown name centred, a drop-down arrow, 48
// high, a thin line beneath. A click drops the list with its search field.
class BookDropdownButton : public QWidget {
    Q_OBJECT

public:
    // searchHint: the hint of the dropped list's search field.
    explicit BookDropdownButton(QString searchHint, QWidget *parent = nullptr);
    // The entries in their order and the current book's stored name.
    void setBooks(QList<BookEntry> entries, const QString &current);
    QString shownText() const;
    // Drops the list (nothing while disabled); the list that is open, if any.
    void openList();
    BookListPopup *openedList() const { return m_popup; }
    QSize sizeHint() const override;

signals:
    void chosen(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QList<BookEntry> m_entries;
    QString m_current;
    QString m_searchHint;
    bool m_hover = false;
    QPointer<BookListPopup> m_popup;
};

// The dialog's dropdown field: a text field that shows the chosen book, with an arrow at its
// end; typing drops the list narrowed to the entries whose shown name holds the text;
// choosing an entry, or typing its shown name in full, makes it the chosen book and the
// field shows its name.
class BookChoiceField : public QWidget {
    Q_OBJECT

public:
    BookChoiceField(QList<BookEntry> entries, const QString &chosen, QWidget *parent = nullptr);
    QString text() const;
    QString chosenName() const { return m_chosen; }
    QLineEdit *lineEdit() const { return m_edit; }
    void openList();
    BookListPopup *openedList() const { return m_popup; }

protected:
    bool event(QEvent *event) override;

private:
    void choose(const QString &name);

    QList<BookEntry> m_entries;
    QString m_chosen;
    QLineEdit *m_edit;
    QAction *m_arrow;
    QPointer<BookListPopup> m_popup;
};

} // namespace kv
