// The unread-message counters of tabs and chat icons.
#pragma once

#include <QPixmap>
#include <QProperty>
#include <QWidget>

namespace kv {

// A red circle of size by size with the count in white at the caption size; hidden while
// the count is below 1.
// Follows the count; without a count it stays hidden.
class UnreadMessageCount : public QWidget {
    Q_OBJECT

public:
    UnreadMessageCount(QProperty<int> *count, int size = 16, QWidget *parent = nullptr);

    int count() const { return m_count ? m_count->value() : 0; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QProperty<int> *m_count;
    int m_size;
    QPropertyNotifier m_notifier;
};

QWidget *unreadMessageCountBuilder(QProperty<int> *count, int size = 16, QWidget *parent = nullptr);

// The icon (a chat icon unless one is given) with a small counter over its top-right corner.
QWidget *unreadTopRightBuilder(QProperty<int> *count, const QPixmap &icon = {},
                               QWidget *parent = nullptr);

} // namespace kv
