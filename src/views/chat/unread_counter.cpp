#include "views/chat/unread_counter.h"

#include "models/window/theme.h"
#include "views/controls/small_views.h"

#include <QLabel>
#include <QPainter>

namespace kv {

namespace {

constexpr int kIconSize = 24;

} // namespace

UnreadMessageCount::UnreadMessageCount(QProperty<int> *count, int size, QWidget *parent)
    : QWidget(parent), m_count(count), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    if (m_count)
        m_notifier = m_count->addNotifier([this] { refresh(); });
    refresh();
}

void UnreadMessageCount::refresh()
{
    setVisible(count() >= 1);
    update();
}

void UnreadMessageCount::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The theme's badge red: white reads on it (the brighter 0xFFF44336 gives 3.7:1).
    painter.setBrush(themeOf(this).badge);
    painter.drawEllipse(rect());
    painter.setFont(roleFont(font(), TextRole::caption));
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::number(count()));
}

QWidget *unreadMessageCountBuilder(QProperty<int> *count, int size, QWidget *parent)
{
    return new UnreadMessageCount(count, size, parent);
}

QWidget *unreadTopRightBuilder(QProperty<int> *count, const QPixmap &icon, QWidget *parent)
{
    constexpr int counterSize = 12;
    auto *view = new QWidget(parent);
    view->setFixedSize(kIconSize + counterSize / 2, kIconSize + counterSize / 2);
    QWidget *image = nullptr;
    if (icon.isNull()) {
        image = new SvgIcon(QStringLiteral(":/assets/chat.svg"), kIconSize, std::nullopt, view);
    } else {
        auto *label = new QLabel(view);
        label->setPixmap(icon);
        image = label;
    }
    image->setGeometry(0, counterSize / 2, kIconSize, kIconSize);
    auto *counter = new UnreadMessageCount(count, counterSize, view);
    counter->move(view->width() - counterSize, 0);
    counter->raise();
    return view;
}

} // namespace kv
