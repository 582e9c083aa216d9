#include "windows/main/connection_page.h"
#include "views/controls/tooltip_delay.h"

#include "windows/shared/small_controls.h"

#include "views/controls/small_views.h"

#include "generated_bridge.h"
#include "models/window/connect.h"
#include "models/window/id_formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "views/controls/focus_ring.h"
#include "views/dialogs/dialog_input_formatter.h"
#include "views/menus/menu_entries.h"
#include "views/menus/popup_menu.h"
#include "windows/main/autocomplete.h"
#include "windows/main/online_status_widget.h"
#include "windows/main/peers/peer_tab_page.h"
#include "windows/shared/tab_bar.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv {

namespace {

// The arrow beside Connect: a tool button that shows the focus ring while it has the focus.
class KindsButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QToolButton::paintEvent(event);
        QPainter painter(this);
        paintFocusRingOf(this, painter, 8);
    }
};

const QString kRemoteIdTag = QStringLiteral("remote-id");

// The menu button's arrow: the tab bar's drop-down glyph at 14 pixels, pointing up (half a
// turn) while the menu is open.
QIcon kindsArrowIcon(const QColor &color, bool turned)
{
    constexpr int kSide = 14;
    constexpr qreal kRatio = 3; // sharp on screens with several pixels per point
    QPixmap pixmap(QSize(kSide, kSide) * kRatio);
    pixmap.setDevicePixelRatio(kRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (turned) {
        painter.translate(kSide / 2.0, kSide / 2.0);
        painter.rotate(180);
        painter.translate(-kSide / 2.0, -kSide / 2.0);
    }
    tabbarIcon(TabbarGlyph::arrowDropDown)(painter, QRectF(0, 0, kSide, kSide), color);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QWidget *getConnectionPageTitle(WindowContext &context, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // On one line, shrinking from 16 down to 12 where the card is narrow.
    auto *title =
        new FitLabel(translate(context, QStringLiteral("Control Remote Desktop")), 16, 12, row);
    title->setObjectName(QStringLiteral("connectionTitle"));
    setTextRole(title, TextRole::titleSmall);
    QFont font = title->font();
    font.setPixelSize(16);
    font.setBold(true);
    title->setFont(font);
    auto *help = new QLabel(QStringLiteral("?"), row);
    help->setObjectName(QStringLiteral("idInputHelp"));
    help->setFixedSize(16, 16);
    help->setAlignment(Qt::AlignCenter);
    QFont helpFont = help->font();
    helpFont.setPixelSize(14);
    help->setFont(helpFont);
    setTextTone(help, TextTone::hint);
    help->setToolTip(translate(context, QStringLiteral("id_input_tip")));
    setToolTipDelay(help, std::chrono::milliseconds(300));
    layout->addWidget(title);
    layout->addWidget(help);
    layout->addStretch(1);
    return row;
}

ConnectionPage::ConnectionPage(WindowContext &context, bool outgoingOnly, QWidget *parent)
    : QWidget(parent), m_context(context), m_field(new QLineEdit(this)),
      m_more(new KindsButton(this))
{
    setObjectName(QStringLiteral("connectionPage"));
    m_controller = std::make_shared<IDTextEditingController>(m_field);
    m_field->setObjectName(QStringLiteral("remoteIdField"));
    QFont font(QStringLiteral("WorkSans"));
    font.setPixelSize(textRolePixelSize(TextRole::display));
    m_field->setFont(font);
    m_field->setPlaceholderText(translate(context, QStringLiteral("Enter Remote ID")));
    m_field->installEventFilter(this);
    QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { onConnect(); });
    // The window's first focus: typing at once goes into the ID field.
    m_field->setFocus(Qt::OtherFocusReason);

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("remoteIdCard"));
    followTheme(card, [card](const ThemeData &theme) {
        card->setStyleSheet(
            QStringLiteral("#remoteIdCard { border: 1px solid %1; border-radius: 13px; }")
                .arg(theme.dialogBorder.name(QColor::HexArgb)));
    });
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(22, 12, 22, 12);
    cardLayout->setSpacing(8);
    cardLayout->addWidget(getConnectionPageTitle(context, card));
    cardLayout->addWidget(m_field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *connectButton = new QPushButton(translate(context, QStringLiteral("Connect")), card);
    connectButton->setObjectName(QStringLiteral("connectButton"));
    connectButton->setFixedHeight(28);
    connectButton->setAutoDefault(false);
    QObject::connect(connectButton, &QPushButton::clicked, this, [this] { onConnect(); });
    buttons->addWidget(connectButton);
    buttons->addSpacing(8);
    m_more->setObjectName(QStringLiteral("connectKindsButton"));
    m_more->setFixedSize(28, 28);
    m_more->setIconSize(QSize(14, 14));
    // The other half of the Connect button: as high, as round, in its colour, outlined.
    followTheme(m_more, [this](const ThemeData &theme) {
        m_more->setStyleSheet(
            QStringLiteral("QToolButton#connectKindsButton { background: transparent;"
                           " border: 1px solid %1; border-radius: 8px; }"
                           "QToolButton#connectKindsButton:hover { background: %2; }")
                .arg(theme.filledButton.name(QColor::HexArgb),
                     theme.hoverColor.name(QColor::HexArgb)));
        m_more->setIcon(kindsArrowIcon(theme.filledButton, m_menuOpen));
    });
    m_more->installEventFilter(this);
    buttons->addWidget(m_more);
    cardLayout->addLayout(buttons);
    // Tab goes from the field to Connect, then to the other kinds.
    QWidget::setTabOrder(m_field, connectButton);
    QWidget::setTabOrder(connectButton, m_more);
    m_field->setParent(card);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *cardBox = new QVBoxLayout;
    cardBox->setContentsMargins(12, 12, 12, 12);
    cardBox->addWidget(card);
    layout->addLayout(cardBox);
    layout->addWidget(new ThemeLine(Qt::Horizontal, this));
    // The peer tabs (they need the window's core and global models).
    QWidget *peers = context.hasBind() ? static_cast<QWidget *>(new PeerTabPage(context, this))
                                       : new QWidget(this);
    auto *peersBox = new QVBoxLayout;
    peersBox->setContentsMargins(0, 12, 0, 12);
    peersBox->addWidget(peers);
    layout->addLayout(peersBox, 1);
    if (!outgoingOnly) {
        layout->addWidget(new ThemeLine(Qt::Horizontal, this));
        layout->addWidget(new OnlineStatusWidget(context, false, {}, this));
    }

    // The known peers proposed while an ID is typed.
    if (context.hasBind())
        new RemoteIdAutocomplete(context, m_field, this);

    // connect writes every ID it connects to into the field, found through the registry.
    context.registry().put(m_controller);
    context.registry().put(std::make_shared<QLineEdit *>(m_field), kRemoteIdTag);
    if (context.hasBind())
        startTask(loadLastRemoteId(), QStringLiteral("Failed to read the last remote ID: "));
    // The core learns when the user closes the main window (the page watches its top level).
    if (QWidget *root = context.rootWidget())
        root->installEventFilter(this);
}

ConnectionPage::~ConnectionPage()
{
    SharedRegistry &registry = m_context.registry();
    if (registry.find<IDTextEditingController>() == m_controller.get())
        registry.remove<IDTextEditingController>();
    if (QLineEdit **field = registry.find<QLineEdit *>(kRemoteIdTag); field && *field == m_field)
        registry.remove<QLineEdit *>(kRemoteIdTag);
}

QCoro::Task<> ConnectionPage::loadLastRemoteId()
{
    if (!m_field->text().isEmpty())
        co_return;
    QPointer self(this);
    const QString id = co_await m_context.bind().mainGetLastRemoteId();
    if (!self)
        co_return;
    if (!id.isEmpty() && id != trimID(m_field->text()))
        m_field->setText(formatID(id));
}

void ConnectionPage::onConnect(bool isFileTransfer, bool isViewCamera, bool isTerminal)
{
    ConnectOptions options;
    options.isFileTransfer = isFileTransfer;
    options.isViewCamera = isViewCamera;
    options.isTerminal = isTerminal;
    const QString id = trimID(m_field->text());
    if (id.isEmpty())
        return;
    startTask(kv::connect(m_context, m_field, id, options), QStringLiteral("Failed to connect: "));
}

bool ConnectionPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched == m_context.rootWidget()) {
        if (m_context.hasBind())
            startTask(m_context.bind().mainOnMainWindowClose(),
                      QStringLiteral("Failed to report the closing main window: "));
    } else if (watched == m_field) {
        if (event->type() == QEvent::FocusIn) {
            // The hint shows only while the field has no focus; the field gaining focus
            // selects the ID. Focus coming back from the closing list of suggestions is not
            // that: the user is typing, and the next key must not replace the text.
            m_field->setPlaceholderText(QString());
            if (static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
                selectAllLater(m_field);
        } else if (event->type() == QEvent::FocusOut) {
            m_field->setPlaceholderText(translate(m_context, QStringLiteral("Enter Remote ID")));
        }
    } else if (watched == m_more && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton &&
            m_more->rect().contains(mouse->position().toPoint())) {
            startTask(openKindsMenu(), QStringLiteral("Failed to open the menu: "));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> ConnectionPage::openKindsMenu()
{
    if (m_menuOpen)
        co_return;
    QPointer self(this);
    setMenuOpen(true);
    const MenuConfig config;
    PopupMenuEntries items;
    const auto add = [&](const QString &label, std::function<void()> action) {
        auto entry = std::make_shared<MenuEntryButton>(MenuEntryButton::label(label),
                                                       std::move(action), true);
        items << entry->build(this, config);
    };
    add(translate(m_context, QStringLiteral("Transfer file")), [self] {
        if (self)
            self->onConnect(true, false, false);
    });
    add(translate(m_context, QStringLiteral("View camera")), [self] {
        if (self)
            self->onConnect(false, true, false);
    });
    add(translate(m_context, QStringLiteral("Terminal")) + QStringLiteral(" (beta)"), [self] {
        if (self)
            self->onConnect(false, false, true);
    });
    // Under the arrow button, clear of it, and away from the window's edges (where the
    // button sits, the menu would otherwise cover it and touch the edge).
    const QRect button(m_more->mapTo(this, QPoint(0, 0)), m_more->size());
    const int gap = 4;
    const QRect below(button.left(), button.bottom() + 1 + gap, button.width(), 1);
    co_await showMenu(this, items, below, 8, QMargins(8, 8, 8, 8));
    if (self)
        self->setMenuOpen(false);
}

void ConnectionPage::setMenuOpen(bool open)
{
    if (m_menuOpen == open)
        return;
    m_menuOpen = open;
    // The arrow turns by half a turn while the menu is open.
    m_more->setIcon(kindsArrowIcon(themeOf(m_more).filledButton, open));
    emit menuOpenChanged(open);
}

} // namespace kv
