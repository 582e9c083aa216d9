/*
 * Draws one client's card in the connection manager: a gradient header, a board of permission
 * tiles and a panel of buttons chosen by the client's state. Signals of the server model queue a
 * rebuild, which builds fresh parts and swaps in those that differ from what is shown. Presses on
 * tiles, panel buttons and the header's side button pass through checkClickTime first, so their
 * actions may run after the pressed widget is gone. The client object is shared with whoever
 * handed it in, and a permission switch writes to it before the core has answered.
 */
#include "windows/cm/cm_connection_card.h"
#include "views/controls/tooltip_delay.h"

#include "generated_bridge.h"
#include "models/cm/cm_client.h"
#include "models/cm/server_model.h"
#include "models/session/chat_model.h"
#include "models/session/model.h"
#include "models/window/failure_text.h"
#include "models/window/formatter.h"
#include "models/window/json_strict.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "utils/user_action.h"
#include "views/controls/audio_input.h"
#include "views/controls/small_views.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/toast.h"
#include "views/menus/popup_menu.h"
#include "windows/cm/cm_click_guard.h"
#include "windows/shared/tab_controller.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace kv {

namespace {

const QColor kAccent = QColor::fromRgba(0xFF0071FF);
// The header's gradient, both ends deepened so that its white texts read at 4.5:1.
const QColor kHeaderLight = ensureContrast(QColor::fromRgba(0xFF3A8DFF), Qt::white, 4.6);
const QColor kHeaderDeep = ensureContrast(QColor::fromRgba(0xFF0071FF), Qt::white, 4.6);
const QColor kTileOff = QColor::fromRgba(0xFF616161);
const QColor kDarkGreen = QColor::fromRgba(0xFF388E3C);
const QColor kRed = QColor::fromRgba(0xFFF44336);
const QColor kRedAccent = QColor::fromRgba(0xFFFF5252);
const QColor kPurple = QColor::fromRgba(0xFF9C27B0);
const QColor kGrey = QColor::fromRgba(0xFF9E9E9E);

// The tiles of the board: label, permission name, picture.
struct PermissionTileInfo {
    // Also the translation key: buildBoard passes it through translate before the tile gets it.
    const char *label;
    // The key that permissionField maps to a field of the client. buildBoard dereferences the
    // result without a test, so a name added here needs its branch there.
    const char *name;
    const char *icon;
};
// The order is the order on the board, which has four columns: with the six tiles shown, audio
// (index 2) is in row 0, column 2, and restart (index 4) starts row 1.
const PermissionTileInfo kTiles[] = {
    {"Enable keyboard/mouse", "keyboard", ":/assets/cm/keyboard.svg"},
    {"Enable clipboard", "clipboard", ":/assets/cm/clipboard.svg"},
    {"Enable audio", "audio", ":/assets/cm/speaker.svg"},
    {"Enable file copy and paste", "file", ":/assets/cm/file_upload.svg"},
    {"Enable remote restart", "restart", ":/assets/cm/restart.svg"},
    {"Enable recording session", "recording", ":/assets/cm/video_camera.svg"},
};

// Points into the given client, so a write through the result changes that object, and the pointer
// is valid as long as the client lives. An unknown name gives null, which switchPermission tests
// for; buildBoard relies on kTiles holding known names.
bool *permissionField(Client &client, const QString &name)
{
    if (name == u"keyboard")
        return &client.keyboard;
    if (name == u"clipboard")
        return &client.clipboard;
    if (name == u"audio")
        return &client.audio;
    if (name == u"file")
        return &client.file;
    if (name == u"restart")
        return &client.restart;
    if (name == u"recording")
        return &client.recording;
    return nullptr;
}

// Works on a copy, so the family and the other attributes of the base font stay.
QFont pixelFont(const QFont &base, int pixels, bool bold = false)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// White text at an opacity; a style sheet, since the window's style sheet sets the colour
// of every label.
void setWhite(QLabel *label, double alpha)
{
    // The style sheet takes the alpha as 0 to 255, and the cast cuts the fraction off: 0.5 becomes
    // int(127.5) = 127.
    label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, %1);").arg(int(alpha * 255)));
}

QLabel *whiteLabel(const QString &text, int pixels, bool bold, double alpha, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(pixelFont(label->font(), pixels, bold));
    setWhite(label, alpha);
    return label;
}

// A 70-pixel rounded square with the initial of the client's name, on a colour computed from that
// name.
class Avatar : public QWidget {
public:
    explicit Avatar(QWidget *parent) : QWidget(parent) { setFixedSize(70, 70); }
    void setName(const QString &name)
    {
        m_name = name;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The name's colour, deepened until the large white initial reads at 3:1.
        painter.setBrush(ensureContrast(str2color(m_name), Qt::white, 3.0));
        painter.drawRoundedRect(rect(), 15, 15);
        // The initial is read with at(0), which needs at least one character; an empty name leaves
        // the plain square.
        if (m_name.isEmpty())
            return;
        painter.setPen(Qt::white);
        painter.setFont(pixelFont(font(), 55, true));
        // The first character, a surrogate pair kept whole.
        const int length = m_name.at(0).isHighSurrogate() && m_name.size() > 1 ? 2 : 1;
        painter.drawText(rect(), Qt::AlignCenter, m_name.left(length));
    }

private:
    QString m_name;
};

// A flat button of the header that shows only its picture.
class IconButton : public QWidget {
public:
    // The picture is not drawn here: CmHeader::refresh puts an SvgIcon into the button's layout.
    IconButton(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The tap is decided at the release, so dragging off the button before letting go cancels it.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

// --- CmButton ---

CmButton::CmButton(WindowContext &context, int clientId, Look look, std::function<void()> onTap,
                   std::function<void(QPoint)> onTapDown, QWidget *parent)
    : QWidget(parent), m_context(context), m_clientId(clientId), m_look(std::move(look)),
      m_onTap(std::move(onTap)), m_onTapDown(std::move(onTapDown))
{
    setFixedHeight(28);
    setMinimumWidth(0);
    // Lets the button grow sideways: buttonRow adds its buttons with equal stretch, and they share
    // the width of the row.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Keeps a click or the Tab key from moving the keyboard focus to the button.
    setFocusPolicy(Qt::NoFocus);
    if (!m_look.tooltip.isEmpty())
        setToolTip(translate(context, m_look.tooltip));
}

// A button without a text colour of its own counts as not white, since an empty optional compares
// unequal to a colour; its fill stays as given.
QColor CmButton::fill() const
{
    // White text on the lighter reds and greens would fall below 4.5:1; those fills are
    // darkened until it reads. A transparent fill shows the page behind.
    if (m_look.color.alpha() == 0 || m_look.textColor != QColor(Qt::white))
        return m_look.color;
    return ensureContrast(m_look.color, Qt::white, 4.5);
}

void CmButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the middle of the 1-pixel border on pixel centres, so the line is
    // sharp and is not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(m_look.border ? QPen(*m_look.border, 1) : Qt::NoPen);
    painter.setBrush(fill());
    painter.drawRoundedRect(box, 10, 10);

    const QColor textColor = m_look.textColor.value_or(themeOf(this).text);
    // Translated while painting; m_look keeps the untranslated key, which is what partKey
    // compares.
    const QString text = translate(m_context, m_look.text);
    QFont font = pixelFont(this->font(), 14);
    const QFontMetrics metrics(font);
    const int iconSize = m_look.icon.isEmpty() ? 0 : 14;
    const int gap = iconSize ? 5 : 0;
    // What is left for the text after 4 pixels on either side, the icon and the gap: a 100-pixel
    // button with an icon has 100 - 8 - 14 - 5 = 73. The lower bound keeps a very narrow button
    // from asking for a negative width.
    const int room = std::max(0, width() - 8 - iconSize - gap);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
    const int total = iconSize + gap + metrics.horizontalAdvance(shown);
    // Icon and text are centred as one block, measured after the text was shortened. With 41
    // pixels of text in a 100-pixel button the total is 14 + 5 + 41 = 60, so the icon starts at 20
    // and the text at 39.
    int x = (width() - total) / 2;
    if (iconSize) {
        painter.drawPixmap(QRect(x, (height() - iconSize) / 2, iconSize, iconSize),
                           loadAssetPixmap(m_look.icon, QSize(iconSize, iconSize), textColor,
                                           devicePixelRatioF()));
        x += iconSize + gap;
    }
    painter.setFont(font);
    painter.setPen(textColor);
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void CmButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Remembered for the release: a tap needs both the press and the release on this button.
    m_pressed = true;
    if (m_onTapDown) {
        // Read now, because the event does not outlive this handler while the action may run after
        // the click check. The callback is copied for the same reason, as a rebuild can delete the
        // button in between.
        const QPoint at = event->globalPosition().toPoint();
        auto action = m_onTapDown;
        startTask(checkClickTime(m_context, m_clientId, [action, at] { action(at); }),
                  QStringLiteral("cm button: "));
    }
}

// checkClickTime reads the clock when it is called, so for a tap the time compared with the remote
// click is that of the release. It holds its own copy of the callback, so the action still runs if
// the button is deleted during the wait; the callback itself has to guard what it touches.
void CmButton::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_pressed && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
    // Cleared on a release of whichever mouse button, so the next tap needs a new left press.
    m_pressed = false;
    if (tap && m_onTap)
        startTask(checkClickTime(m_context, m_clientId, m_onTap), QStringLiteral("cm button: "));
}

// --- CmPermissionTile ---

CmPermissionTile::CmPermissionTile(const QString &label, const QString &icon, bool on,
                                   QWidget *parent)
    : QWidget(parent), m_label(label), m_icon(icon), m_on(on)
{
    setFixedSize(48, 48);
    setCursor(Qt::PointingHandCursor);
    // Taken from the state given at construction: a switched permission is shown by building a new
    // board with new tiles, not by changing this one.
    setToolTip(tooltipText());
    setToolTipDelay(this, std::chrono::milliseconds(0));
}

QString CmPermissionTile::tooltipText() const
{
    return m_label + QStringLiteral(": ") + (m_on ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

void CmPermissionTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_on ? kAccent : kTileOff);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    const int size = 26;
    painter.drawPixmap(QRect((width() - size) / 2, (height() - size) / 2, size, size),
                       loadAssetPixmap(m_icon, QSize(size, size), QColor(Qt::white),
                                       devicePixelRatioF()));
}

void CmPermissionTile::enterEvent(QEnterEvent *event)
{
    // The tooltip shows without the usual delay.
    QToolTip::showText(event->globalPosition().toPoint(), tooltipText(), this);
    QWidget::enterEvent(event);
}

// Emits at once, without the click check; the connection made in buildBoard applies it.
void CmPermissionTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
}

// --- CmHeader ---

CmHeader::CmHeader(WindowContext &context, std::shared_ptr<Client> client, QWidget *parent)
    : QWidget(parent), m_context(context), m_client(std::move(client))
{
    setObjectName(QStringLiteral("cmHeader"));
    // The avatar on the left; right of it the lines, with the side-page button in the top
    // right corner beside the name lines only, so the status row has the whole width.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(0);
    auto *avatar = new Avatar(this);
    m_avatar = avatar;
    // Spans both grid rows, so the name lines in row 0 and the status in row 1 share the space to
    // its right.
    grid->addWidget(avatar, 0, 0, 2, 1, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    auto *name = new ElidedLabel(QString(), this);
    name->setFont(pixelFont(name->font(), textRolePixelSize(TextRole::titleLarge), true));
    setWhite(name, 1);
    m_name = name;
    m_peerId = whiteLabel(QString(), 14, false, 1, this);
    // Full white: at 70 % they read at 2.6:1 on the header.
    m_kind = whiteLabel(QString(), 12, false, 1, this);
    m_portForward = whiteLabel(QString(), 12, false, 1, this);
    m_portForward->setWordWrap(true);
    m_status = whiteLabel(QString(), 14, false, 1, this);
    m_status->setWordWrap(true);
    m_elapsed = whiteLabel(QString(), 14, false, 1, this);
    column->addWidget(m_name);
    column->addWidget(m_peerId);
    column->addWidget(m_kind);
    column->addWidget(m_portForward);
    column->addSpacing(10);
    grid->addLayout(column, 0, 1);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addWidget(m_status, 1);
    statusRow->addWidget(m_elapsed, 0, Qt::AlignBottom);
    grid->addLayout(statusRow, 1, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    QPointer<CmHeader> self(this);
    auto *side = new IconButton(
        [self] {
            if (!self)
                return;
            WindowContext &ctx = self->m_context;
            // This copy keeps the client's data alive through the click check, and the action
            // stays with the client shown at the tap even if setClient gives the header another
            // one meanwhile.
            const std::shared_ptr<Client> client = self->m_client;
            startTask(checkClickTime(ctx, client->id,
                                     [&ctx, client] {
                                         // The context is captured by reference, which holds
                                         // because checkClickTime runs this callback only while
                                         // the window context still exists.
                                         ChatModel &chat = ctx.globalFfi().chatModel();
                                         // A file client's button toggles the file page; for the
                                         // other types it toggles the chat page, under a key of
                                         // peer id and client id.
                                         if (client->type() == ClientType::file)
                                             startTask(chat.toggleCMFilePage(),
                                                       QStringLiteral("cm side page: "));
                                         else
                                             startTask(chat.toggleCMChatPage(MessageKey{
                                                           client->peerId, client->id}),
                                                       QStringLiteral("cm side page: "));
                                     }),
                      QStringLiteral("cm side page: "));
        },
        this);
    side->setObjectName(QStringLiteral("cmSidePageButton"));
    side->setFixedSize(30, 30);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(3, 3, 3, 3);
    m_sideButton = side;
    grid->addWidget(side, 0, 2, Qt::AlignTop);

    // Set up here but started in showEvent, so a header that has not been shown yet counts no
    // seconds.
    m_clockTimer.setInterval(1000);
    connect(&m_clockTimer, &QTimer::timeout, this, &CmHeader::tick);
    // Comes last, since refresh writes to the avatar, the labels and the side button made above.
    refresh();
}

// Starts the clock on the first showing; the test keeps a later showing from restarting the second
// in progress. No handler here stops it on hiding, so the time goes on while another tab is in
// front.
void CmHeader::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_clockTimer.isActive())
        m_clockTimer.start();
}

void CmHeader::setClient(std::shared_ptr<Client> client)
{
    // The counted seconds are left alone, so a card kept over a reload goes on from where it was.
    m_client = std::move(client);
    refresh();
}

// Counts timer ticks rather than reading a clock. A request that is still waiting adds nothing, so
// the count starts with the acceptance, and after a disconnect the label keeps its last value.
void CmHeader::tick()
{
    if (!m_client->authorized || m_client->disconnected)
        return;
    ++m_connectedSeconds;
    m_elapsed->setText(formatDurationToTime(std::chrono::seconds(m_connectedSeconds)));
}

// Rewrites the labels from the client and hides those that have nothing to say. It can run as
// often as needed, as the connected time is merely shown again and not reset.
void CmHeader::refresh()
{
    const Client &client = *m_client;
    // m_avatar is kept under its base type because Avatar is local to this source. The cast holds
    // as long as the constructor stores an Avatar there.
    static_cast<Avatar *>(m_avatar)->setName(client.name);
    m_name->setText(client.name);
    m_peerId->setText(u'(' + client.peerId + u')');
    QString kind;
    switch (client.type()) {
    case ClientType::terminal:
        kind = QStringLiteral("Terminal");
        break;
    case ClientType::file:
        kind = QStringLiteral("File Transfer");
        break;
    case ClientType::camera:
        kind = QStringLiteral("View Camera");
        break;
    // The remaining types, remote among them, leave the text empty, and the line is hidden below.
    default:
        break;
    }
    m_kind->setText(kind.isEmpty() ? QString() : translate(m_context, kind));
    m_kind->setVisible(!kind.isEmpty());
    // The port-forward line is the core's own text.
    m_portForward->setText(QStringLiteral("Port Forward: ") + client.portForward);
    m_portForward->setVisible(!client.portForward.isEmpty());
    QString status;
    if (client.authorized)
        status = translate(m_context, client.disconnected ? QStringLiteral("Disconnected")
                                                          : QStringLiteral("Connected"));
    else
        status = translate(m_context, QStringLiteral("Request access to your device")) +
                 QStringLiteral("...");
    m_status->setText(status);
    m_elapsed->setText(formatDurationToTime(std::chrono::seconds(m_connectedSeconds)));
    m_elapsed->setVisible(client.authorized);

    const ClientType type = client.type();
    // A request not yet accepted gets no side button, and neither do terminal and port-forward
    // clients.
    const bool side = client.authorized && (type == ClientType::remote ||
                                            type == ClientType::file || type == ClientType::camera);
    m_sideButton->setVisible(side);
    const QString asset = type == ClientType::file ? QStringLiteral(":/assets/file_transfer.svg")
                                                   : QStringLiteral(":/assets/chat2.svg");
    // The icon is made anew on each refresh, because the picture depends on the client's type and
    // setClient may have brought another client object. deleteLater leaves the old icon in place
    // until control is back in the event loop.
    if (m_sideIcon)
        m_sideIcon->deleteLater();
    m_sideIcon = new SvgIcon(asset, 24, QColor(Qt::white), m_sideButton);
    m_sideButton->layout()->addWidget(m_sideIcon);
}

// Tests isHidden and not isVisible: a label counts as shown when it was not hidden itself, even
// while the header or its window is off the screen.
QStringList CmHeader::shownTexts() const
{
    QStringList texts;
    for (const QLabel *label : {m_name, m_peerId, m_kind, m_portForward, m_status, m_elapsed})
        if (!label->isHidden())
            texts << label->text();
    return texts;
}

void CmHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Runs from the light top right corner to the deep bottom left one and is computed from the
    // current size, so it follows a resize.
    QLinearGradient gradient(QPointF(width(), 0), QPointF(0, height()));
    gradient.setColorAt(0, kHeaderLight);
    gradient.setColorAt(1, kHeaderDeep);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

// --- ConnectionCard ---

ConnectionCard::ConnectionCard(WindowContext &context, std::shared_ptr<Client> client,
                               QWidget *parent)
    : QWidget(parent), m_context(context), m_client(std::move(client))
{
    setObjectName(QStringLiteral("connectionCard"));
    setFocusPolicy(Qt::NoFocus);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(8, 8, 8, 8);
    m_column->setSpacing(8);
    m_header = new CmHeader(context, m_client, this);
    // Takes index 0 of the column; buildParts relies on that when it puts the board at index 1.
    m_column->addWidget(m_header);
    ServerModel &server = context.globalFfi().serverModel();
    // A burst of changes (a reload, a voice-call event) rebuilds the card once.
    auto queue = [this] {
        if (m_rebuildQueued)
            return;
        m_rebuildQueued = true;
        // Runs once control is back in the event loop. Having the card as its context object, the
        // timer's call is dropped if the card is deleted first.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the work, so that a change signalled during the rebuild queues
            // another one and is not lost.
            m_rebuildQueued = false;
            m_header->refresh();
            rebuild();
        });
    };
    connect(&server, &ServerModel::changed, this, queue);
    connect(&server, &ServerModel::clientChanged, this, [this, queue](int id) {
        // Compares with the client held when the signal arrives, so setClient needs no new
        // connection.
        if (id == m_client->id)
            queue();
    });
    // A card that cannot be built is not made: its client gets no tab (and is not listed).
    buildParts();
}

// Gives a kept card the client object of a reload. The new client must have the same id as the old
// one: replacePart puts the current id into both keys it compares, and parts it leaves in place
// hold buttons that captured the id earlier. CmClientTabs::add meets this, as it looks the kept
// cards up by id.
void ConnectionCard::setClient(std::shared_ptr<Client> client)
{
    m_client = std::move(client);
    m_header->setClient(m_client);
    rebuild();
}

// Searches the board shown at the moment, so pointers from an earlier call may be gone after a
// rebuild. A card without a board gives an empty list.
QList<CmPermissionTile *> ConnectionCard::tiles() const
{
    return m_board ? m_board->findChildren<CmPermissionTile *>() : QList<CmPermissionTile *>();
}

QList<CmButton *> ConnectionCard::buttons() const
{
    return m_panel ? m_panel->findChildren<CmButton *>() : QList<CmButton *>();
}

namespace {

// What a part of the card shows and does: its rows, buttons (looks), tiles (label, state)
// and labels, in order, with the client the buttons act for.
QString partKey(const QWidget *part, int clientId)
{
    QStringList key{QString::number(clientId)};
    // Numbers the widgets as they are met, the part itself being 0, so that the nesting can be
    // written as the number of the parent. For a panel with one row of two buttons, the row is
    // listed with parent 0 and gets number 1, and both buttons are listed with parent 1.
    QHash<const QObject *, int> index{{part, 0}};
    // A dash stands for an unset colour; it cannot be mistaken for a set one, whose name looks
    // like #ff0071ff.
    const auto color = [](const std::optional<QColor> &c) {
        return c ? c->name(QColor::HexArgb) : QStringLiteral("-");
    };
    for (const QWidget *w : part->findChildren<QWidget *>()) {
        index.insert(w, int(index.size()));
        QString item = QString::number(index.value(w->parent(), -1)) + u':' +
                       QString::fromLatin1(w->metaObject()->className());
        if (const auto *b = qobject_cast<const CmButton *>(w)) {
            // A field of Look that changes what the button shows or does has to be listed here.
            // Otherwise a button differing in that field alone would be taken for unchanged, and
            // replacePart would keep the old one.
            const CmButton::Look &look = b->look();
            item += QStringList{look.color.name(QColor::HexArgb),
                                look.text,
                                color(look.textColor),
                                color(look.border),
                                look.icon,
                                look.tooltip}
                        .join(u'|');
        } else if (const auto *t = qobject_cast<const CmPermissionTile *>(w)) {
            // The state is part of the key, so switching one permission is enough to have the
            // board replaced.
            item += t->label() + (t->isOn() ? QStringLiteral("|on") : QStringLiteral("|off"));
        } else if (const auto *l = qobject_cast<const QLabel *>(w)) {
            item += l->text();
        }
        key << item;
    }
    return key.join(u'\n');
}

} // namespace

void ConnectionCard::rebuild()
{
    // A part that cannot be built again leaves the card as it was (a click on it, an event
    // of the core or a reload asked for the rebuild).
    runUserAction(QStringLiteral("Failed to rebuild the card of client %1: ").arg(m_client->id),
                  [this] { buildParts(); });
}

void ConnectionCard::buildParts()
{
    const ClientType type = m_client->type();
    // Whether the client was accepted is not asked here: a waiting request has its board too, and
    // its permissions can be set beforehand. A disconnected client loses the board.
    const bool withBoard = !(type == ClientType::file || type == ClientType::portForward ||
                             type == ClientType::terminal || m_client->disconnected);
    // Both parts are made before either replaces what is shown.
    std::unique_ptr<QWidget> board(withBoard ? buildBoard() : nullptr);
    // If this throws, the unique_ptr deletes the finished board again and the parts on display
    // have not been touched.
    std::unique_ptr<QWidget> panel(buildPanel());
    replacePart(m_board, board.release(), 1, 0);
    // The board goes in first, so that count() includes it: with header and board in the column
    // the panel gets index 2, without a board index 1. Its stretch of 1 gives it the height the
    // others leave.
    replacePart(m_panel, panel.release(), m_column->count(), 1);
}

void ConnectionCard::replacePart(QPointer<QWidget> &slot, QWidget *fresh, int at, int stretch)
{
    // A part that shows and does the same stays: the user may be pressing one of its buttons,
    // and a part rebuilt between the press and the release would lose the click.
    if (slot && fresh && partKey(slot, m_client->id) == partKey(fresh, m_client->id)) {
        // Ownership came with release() in buildParts, and the card is already the parent, so an
        // unused copy would otherwise stay behind as a child outside the layout.
        delete fresh;
        return;
    }
    // A tile or button that caused the rebuild may still be handling its press: the old
    // part goes once the event has been handled.
    if (QWidget *old = slot.data()) {
        // The replacement takes the old part's place; the position passed in counts when there was
        // no old part.
        at = m_column->indexOf(old);
        // Hidden right away, because deleteLater leaves it a child of the card until the event
        // loop runs, and it would be drawn together with its replacement.
        old->hide();
        m_column->removeWidget(old);
        old->deleteLater();
    }
    // For a client that lost its board fresh is null: the slot is then empty, and tiles() returns
    // an empty list.
    slot = fresh;
    if (fresh)
        m_column->insertWidget(at, fresh, stretch);
}

QWidget *ConnectionCard::buildBoard()
{
    // A rounded box in the background colour of the theme in force when it is drawn.
    class Board : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(themeOf(this).pageBackground);
            painter.drawRoundedRect(QRectF(rect()), 10, 10);
        }
    };
    // The card is the parent from the start, but the board has no place in the layout until
    // replacePart inserts it.
    auto *box = new Board(this);
    box->setObjectName(QStringLiteral("cmPermissionBoard"));
    box->setFixedHeight(160);
    auto *shadow = new QGraphicsDropShadowEffect(box);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 60));
    box->setGraphicsEffect(shadow);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    auto *title = new QLabel(translate(m_context, QStringLiteral("Permissions")), box);
    title->setFont(pixelFont(title->font(), 16, true));
    column->addWidget(title);
    auto *grid = new QGridLayout;
    grid->setSpacing(8);
    column->addLayout(grid);
    column->addStretch();

    // The tiles this client gets, in the order of kTiles: two for a camera client, audio and
    // recording, and all six for the other types that have a board.
    QList<const PermissionTileInfo *> shown;
    for (const PermissionTileInfo &tile : kTiles)
        if (m_client->type() != ClientType::camera || QLatin1String(tile.name) == u"audio" ||
            QLatin1String(tile.name) == u"recording")
            shown << &tile;
    QPointer<ConnectionCard> self(this);
    for (int i = 0; i < shown.size(); ++i) {
        const PermissionTileInfo &info = *shown[i];
        const QString name = QString::fromLatin1(info.name);
        const bool on = *permissionField(*m_client, name);
        auto *tile = new CmPermissionTile(translate(m_context, QString::fromLatin1(info.label)),
                                          QString::fromLatin1(info.icon), on, box);
        connect(tile, &CmPermissionTile::tapped, this, [self, name] {
            if (!self)
                return;
            startTask(checkClickTime(self->m_context, self->m_client->id,
                                     [self, name] {
                                         // Tested a second time, since the card may have been
                                         // deleted while the click check was waiting.
                                         if (self)
                                             startTask(self->switchPermission(name),
                                                       QStringLiteral("cmSwitchPermission: "));
                                     }),
                      QStringLiteral("cm permission: "));
        });
        // The position counts the shown tiles and not the entries of kTiles, so tiles left out
        // make no gaps: a camera client's audio and recording take columns 0 and 1 of row 0.
        grid->addWidget(tile, i / 4, i % 4, Qt::AlignLeft);
    }
    // The four columns share the width even when some of them are empty, so two tiles stand where
    // they would on a full board.
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, 1);
    return box;
}

// Takes the name by value, since the coroutine is still running after the caller's string is gone.
QCoro::Task<> ConnectionCard::switchPermission(QString name)
{
    QPointer<ConnectionCard> self(this);
    WindowContext &context = m_context;
    // Held for the whole coroutine, because field points into this object; the card may be deleted
    // or be given another client during the waits.
    std::shared_ptr<Client> client = m_client;
    bool *field = permissionField(*client, name);
    if (!field)
        co_return;
    const bool enabled = !*field;
    // Called before the field is changed: if the call itself throws, the client and the tiles
    // still show the old state.
    auto call = context.bind().cmSwitchPermission(client->id, name, enabled);
    *field = enabled;
    rebuild();
    // The tile shows the new state at once. A switch the core refused goes back at once
    // and says why; otherwise the state the core reports once it answered is shown.
    QPointer<WindowContext> alive(&context);
    std::optional<QString> failure;
    try {
        co_await call;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("cmSwitchPermission failed: ") + QString::fromUtf8(e.what()));
        if (alive)
            failure = failureText(context, QStringLiteral("Failed to switch the permission"), e);
    }
    if (failure) {
        *field = !enabled;
        // The card may be showing another client object by now; the field of the old one is put
        // back without a rebuild.
        if (self && self->m_client == client)
            self->rebuild();
        if (alive)
            showRedToast(*alive, *failure);
        co_return;
    }
    QString text;
    try {
        text = co_await context.bind().cmGetClientsState();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to read back the permissions: ") +
                   QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self)
        co_return;
    try {
        for (const QJsonValue &element : json::parseArray(text)) {
            const Client reported = Client::fromJson(json::requireObject(element, u"client"));
            if (reported.id != client->id)
                continue;
            // permissionField takes a client it could write to, and reported is const.
            Client copy = reported;
            const bool now = *permissionField(copy, name);
            // Having asked for on, the field is true here. If the core reports false, it goes back
            // to false and the tile is built again as OFF; if the core agrees, nothing is redrawn.
            if (*field != now) {
                *field = now;
                if (self->m_client == client)
                    self->rebuild();
            }
            break;
        }
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to read back the permissions: ") +
                   QString::fromUtf8(e.what()));
    }
}

bool ConnectionCard::canElevate()
{
    // Read at every build; a failed read offers no elevation and is logged once until the
    // core answers again.
    try {
        const bool can = m_context.bind().cmCanElevate();
        m_canElevateFailed = false;
        return can;
    } catch (const std::exception &e) {
        // exchange returns the previous value: the first failure finds false and logs, later ones
        // find true and stay silent until a successful read resets the flag.
        if (!std::exchange(m_canElevateFailed, true))
            debugPrint(QStringLiteral("cmCanElevate failed, no elevation is offered: ") +
                       QString::fromUtf8(e.what()));
        return false;
    }
}

// canElevate comes first in the chain, so the core is asked at each build, whatever the client's
// type. handleElevate switches showElevation off, which withdraws the offer from panels built
// afterwards.
bool ConnectionCard::elevationOffered()
{
    return canElevate() && m_context.globalFfi().serverModel().showElevation() &&
           m_client->type() == ClientType::remote;
}

void ConnectionCard::minimizeWindow()
{
    m_context.windowManager().minimize();
}

CmButton *ConnectionCard::button(CmButton::Look look, std::function<void()> action,
                                 std::function<void(QPoint)> onTapDown)
{
    // Has no parent at first; the layout in buttonRow makes the row its parent when the button is
    // added.
    return new CmButton(m_context, m_client->id, std::move(look), std::move(action),
                        std::move(onTapDown));
}

QWidget *ConnectionCard::buttonRow(QList<CmButton *> buttons)
{
    // Has no parent either, until bottomColumn adds it to the layout of its panel.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (CmButton *b : buttons)
        layout->addWidget(b, 1);
    return row;
}

// Picks one of three panels by the client's state. authorized is tested first, so disconnected
// matters only for a client that had been accepted.
QWidget *ConnectionCard::buildPanel()
{
    QWidget *panel;
    if (!m_client->authorized)
        panel = buildUnauthorized();
    else if (m_client->disconnected)
        panel = buildDisconnected();
    else
        panel = buildAuthorized();
    panel->setParent(this);
    panel->setObjectName(QStringLiteral("cmControlPanel"));
    return panel;
}

namespace {

QWidget *bottomColumn(const QList<QWidget *> &rows)
{
    auto *panel = new QWidget;
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(8);
    // The stretch above the rows takes the spare height and keeps the buttons at the bottom of the
    // card.
    column->addStretch();
    for (QWidget *row : rows)
        column->addWidget(row);
    return panel;
}

} // namespace

QWidget *ConnectionCard::buildUnauthorized()
{
    QPointer<ConnectionCard> self(this);
    QList<QWidget *> rows;
    // In this mode the card offers no accept button of either kind, and Cancel is the one choice
    // left.
    const bool password = m_context.globalFfi().serverModel().approveMode() == u"password";
    if (elevationOffered() && !password)
        rows << buttonRow({button({kDarkGreen, QStringLiteral("Accept and Elevate"),
                                   QColor(Qt::white), std::nullopt,
                                   QStringLiteral(":/assets/cm/shield.svg"),
                                   QStringLiteral("accept_and_elevate_btn_tooltip")},
                                  [self] {
                                      if (!self)
                                          return;
                                      self->handleAccept();
                                      // Starts the elevation without waiting for its outcome, so
                                      // the window is minimized before the result is known.
                                      self->handleElevate();
                                      self->minimizeWindow();
                                  })});
    QList<CmButton *> second;
    if (!password)
        second << button({kAccent, QStringLiteral("Accept"), QColor(Qt::white)}, [self] {
            if (!self)
                return;
            self->handleAccept();
            self->minimizeWindow();
        });
    // Refusing a request closes its connection, through the same handler as Disconnect. With no
    // text colour given, paintEvent falls back to the theme's, which fits the transparent fill.
    second << button({Qt::transparent, QStringLiteral("Cancel"), std::nullopt, kGrey}, [self] {
        if (self)
            self->handleDisconnect();
    });
    rows << buttonRow(second);
    return bottomColumn(rows);
}

// Stacks the rows from top to bottom as the client's flags call for them. The Disconnect row needs
// no flag and is the last one.
QWidget *ConnectionCard::buildAuthorized()
{
    QPointer<ConnectionCard> self(this);
    WindowContext &context = m_context;
    // Handlers that go straight to the core capture this copy and the context, not the card, so a
    // card deleted during the click check does not stop them.
    const int id = m_client->id;
    QList<QWidget *> rows;
    if (m_client->inVoiceCall)
        rows << buttonRow(
            {button({kAccent, QStringLiteral("Audio input"), QColor(Qt::white), std::nullopt,
                     QStringLiteral(":/assets/cm/phone.svg")},
                    {},
                    [self](QPoint at) {
                        // This button acts on the press, as it needs the pointer's position for
                        // the menu. Its tap action is empty, which mouseReleaseEvent skips.
                        if (self)
                            startTask(self->showAudioInputMenu(at),
                                      QStringLiteral("audio input menu: "));
                    }),
             button({kRed, QStringLiteral("Stop voice call"), QColor(Qt::white), std::nullopt,
                     QStringLiteral(":/assets/cm/call_end.svg")},
                    [&context, id] {
                        startTask(context.bind().cmCloseVoiceCall(id),
                                  QStringLiteral("cmCloseVoiceCall: "));
                    })});
    if (m_client->incomingVoiceCall)
        rows << buttonRow({button({kAccent, QStringLiteral("Accept"), QColor(Qt::white),
                                   std::nullopt, QStringLiteral(":/assets/cm/phone.svg")},
                                  [&context, id] {
                                      startTask(context.bind().cmHandleIncomingVoiceCall(id, true),
                                                QStringLiteral("cmHandleIncomingVoiceCall: "));
                                  }),
                           button({kRed, QStringLiteral("Dismiss"), QColor(Qt::white),
                                   std::nullopt, QStringLiteral(":/assets/cm/phone_disabled.svg")},
                                  [&context, id] {
                                      startTask(context.bind().cmHandleIncomingVoiceCall(id, false),
                                                QStringLiteral("cmHandleIncomingVoiceCall: "));
                                  })});
    if (m_client->fromSwitch)
        rows << buttonRow({button({kPurple, QStringLiteral("Switch Sides"), QColor(Qt::white),
                                   std::nullopt, QStringLiteral(":/assets/cm/reply.svg")},
                                  [&context, id] {
                                      startTask(context.bind().cmSwitchBack(id),
                                                QStringLiteral("cmSwitchBack: "));
                                  })});
    if (elevationOffered())
        rows << buttonRow({button({kAccent, QStringLiteral("Elevate"), QColor(Qt::white),
                                   std::nullopt, QStringLiteral(":/assets/cm/shield.svg")},
                                  [self] {
                                      if (!self)
                                          return;
                                      self->handleElevate();
                                      self->minimizeWindow();
                                  })});
    rows << buttonRow({button({kRedAccent, QStringLiteral("Disconnect"), QColor(Qt::white),
                               std::nullopt, QStringLiteral(":/assets/cm/link_off.svg")},
                              [self] {
                                  if (self)
                                      self->handleDisconnect();
                              })});
    return bottomColumn(rows);
}

QWidget *ConnectionCard::buildDisconnected()
{
    QPointer<ConnectionCard> self(this);
    // The connection has ended already; handleClose removes its entry from the core.
    return bottomColumn({buttonRow({button({kAccent, QStringLiteral("Close"), QColor(Qt::white)},
                                           [self] {
                                               if (self)
                                                   self->handleClose();
                                           })})});
}

void ConnectionCard::handleAccept()
{
    m_context.globalFfi().serverModel().sendLoginResponse(m_client, true);
}

void ConnectionCard::handleElevate()
{
    // Switched off before the core is asked, so that a panel built in the meantime does not offer
    // the elevation a second time.
    m_context.globalFfi().serverModel().setShowElevation(false);
    startTask(m_context.bind().cmElevatePortable(m_client->id),
              QStringLiteral("cmElevatePortable: "));
}

// Changes nothing on the card itself: the panel follows when the server model signals the client's
// new state.
void ConnectionCard::handleDisconnect()
{
    startTask(m_context.bind().cmCloseConnection(m_client->id),
              QStringLiteral("cmCloseConnection: "));
}

void ConnectionCard::handleClose()
{
    WindowContext &context = m_context;
    const int id = m_client->id;
    // The values go in as parameters because a coroutine keeps those in its own frame. Captures
    // would belong to the temporary lambda, which is gone once this statement ends while the
    // coroutine is still waiting.
    startTask(
        [](WindowContext &context, int id) -> QCoro::Task<> {
            QPointer<WindowContext> alive(&context);
            co_await context.bind().cmRemoveDisconnectedConnection(id);
            if (!alive)
                co_return;
            // Asked after the removal has completed, so the closed client is no longer counted: if
            // it was the last one the answer is 0 and the window closes, with one left it stays
            // open.
            const quint64 left = co_await context.bind().cmGetClientsLength();
            if (alive && left == 0)
                context.windowManager().close();
        }(context, id),
        QStringLiteral("cm close: "));
}

QCoro::Task<> ConnectionCard::showAudioInputMenu(QPoint globalPos)
{
    QPointer<ConnectionCard> self(this);
    WindowContext &context = m_context;
    const AudioInput::DevicesInfo info = co_await AudioInput::getDevicesInfo(context, true, true);
    if (!self)
        co_return;
    // Without a device there would be nothing to choose from, so a message box takes the place of
    // the menu.
    if (info.devices.isEmpty()) {
        FFI &ffi = context.globalFfi();
        msgBox(ffi.sessionId(), QStringLiteral("custom-nocancel-info"), QStringLiteral("Prompt"),
               QStringLiteral("no_audio_input_device_tip"), QString(), ffi.dialogManager());
        co_return;
    }
    PopupMenuEntries entries;
    for (const QString &device : info.devices) {
        auto item = std::make_shared<PopupMenuItem>();
        // The device name is copied into the handler, since the tap comes long after this loop has
        // moved on.
        item->onTap = [&context, device] {
            startTask(AudioInput::setDevice(context, device, true, true),
                      QStringLiteral("voice call device: "));
        };
        const bool current = device == info.current;
        // Builds the row for the parent the menu passes in, which then owns it; name and mark are
        // captured as copies for that later call.
        item->child = [device, current](QWidget *parent) -> QWidget * {
            auto *row = new QWidget(parent);
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(4);
            auto *mark = new QRadioButton(row);
            mark->setChecked(current);
            mark->setFocusPolicy(Qt::NoFocus);
            // The radio button is just a mark: mouse events pass through it to what lies beneath,
            // so it does not switch by itself.
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            // At most 220 px, cut with an ellipsis.
            auto *name = new QLabel(row);
            name->setText(name->fontMetrics().elidedText(device, Qt::ElideRight, 220));
            layout->addWidget(mark);
            layout->addWidget(name, 1);
            return row;
        };
        entries << item;
    }
    QWidget *window = this->window();
    // The press was recorded in screen coordinates, while the menu is placed relative to the
    // window; a 1 by 1 rectangle at that point serves as its anchor.
    const QPoint at = window->mapFromGlobal(globalPos);
    co_await showMenu(window, entries, QRect(at, QSize(1, 1)));
}

bool ConnectionCard::event(QEvent *event)
{
    // Once the window's page view has taken the card in and laid it out, the card makes its
    // client the window's current one, as a selection of its tab does (adding a tab selects
    // it without telling). A card dropped for a tab that was already there never gets here.
    if (event->type() == QEvent::ParentChange && parentWidget() && !m_announced) {
        // Set before the call is queued, so another change of parent does not announce the card
        // again, for instance when a card kept over a reload goes into its new tab.
        m_announced = true;
        QTimer::singleShot(0, this, [this] {
            // Goes through the controller's callback, which CmClientTabs has pointed at the server
            // model. Client 7 is reported as "7", the same key that CmClientTabs::add gives its
            // tab.
            if (DesktopTabController *controller = findTabController(m_context))
                if (controller->onSelected)
                    controller->onSelected(QString::number(m_client->id));
        });
    }
    return QWidget::event(event);
}

// The card comes back without a parent, and the caller has to take it over; CmClientTabs::add
// makes it the page of a tab. An exception from the constructor reaches the caller before that tab
// is added.
ConnectionCard *buildConnectionCard(WindowContext &context, const std::shared_ptr<Client> &client)
{
    return new ConnectionCard(context, client);
}

} // namespace kv
