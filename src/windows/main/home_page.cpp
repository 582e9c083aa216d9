#include "windows/main/home_page.h"
#include "models/plugins/native_ui_handler.h"

#include "windows/shared/small_controls.h"

#include "views/controls/small_views.h"

#include "generated_bridge.h"
#include "models/cm/server_model.h"
#include "models/session/model.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "models/window/window_lifecycle.h"
#include "platform/multi_window_host.h"
#include "platform/platform_channel.h"
#include "platform/window_manager.h"
#include "utils/core_reads.h"
#include "utils/event_loop.h"
#include "utils/start_task.h"
#include "utils/user_action.h"
#include "views/controls/focus_ring.h"
#include "views/controls/text_format.h"
#include "views/dialogs/toast.h"
#include "windows/main/banners.h"
#include "windows/main/connection_page.h"
#include "windows/main/main_window_methods.h"
#include "windows/main/online_status_widget.h"
#include "windows/main/settings/settings_page.h"
#include "windows/shared/tab_bar.h"
#include "windows/shared/tab_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

HelpCard helpCardFor(const HelpCardFacts &facts)
{
    HelpCard card;
    const auto permission = [&](const char *text, HelpCardAction action) {
        card.kind = HelpCard::Kind::card;
        card.title = QStringLiteral("Permissions");
        card.text = QLatin1String(text);
        card.button = QStringLiteral("Configure");
        card.action = action;
        card.helpLink = true;
    };
    if (!facts.error.isEmpty()) {
        card.kind = HelpCard::Kind::card;
        card.text = facts.error;
    } else if (!facts.outgoingOnly && !facts.canScreenRecording) {
        permission(textKey("config_screen"), HelpCardAction::screenRecording);
    } else if (!facts.outgoingOnly && !facts.processTrusted) {
        permission(textKey("config_acc"), HelpCardAction::accessibility);
    } else if (!facts.canInputMonitoring) {
        permission(textKey("config_input"), HelpCardAction::inputMonitoring);
    } else if (!facts.outgoingOnly && !facts.serviceStopped && facts.installed &&
               !facts.installedDaemon) {
        card.kind = HelpCard::Kind::card;
        card.text = QStringLiteral("install_daemon_tip");
        card.button = QStringLiteral("Install");
        card.action = HelpCardAction::installDaemon;
        return card;
    } else if (facts.incomingOnly) {
        card.kind = HelpCard::Kind::quit;
        return card;
    }
    if (card.kind == HelpCard::Kind::card && facts.hideHelpCards)
        return HelpCard{};
    return card;
}

QUrl helpLinkTarget(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return {};
    return url;
}

namespace {

QLabel *label(const QString &text, TextRole role, QWidget *parent, bool bold = false)
{
    auto *view = new QLabel(text, parent);
    QFont font = view->font();
    font.setPixelSize(textRolePixelSize(role));
    font.setBold(bold);
    view->setFont(font);
    return view;
}

// A read-only field without border whose double click copies through onCopy.
class BoardField : public QLineEdit {
public:
    BoardField(TextRole role, std::function<void()> onCopy, QWidget *parent)
        : QLineEdit(parent), m_onCopy(std::move(onCopy))
    {
        setReadOnly(true);
        setFrame(false);
        QFont font = this->font();
        font.setPixelSize(textRolePixelSize(role));
        setFont(font);
        setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    }

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        QLineEdit::mouseDoubleClickEvent(event);
        m_onCopy();
    }

private:
    std::function<void()> m_onCopy;
};

QFrame *accentBar(QWidget *parent)
{
    auto *bar = new QFrame(parent);
    bar->setFixedWidth(2);
    bar->setStyleSheet(QStringLiteral("background: %1;").arg(QColor(kAccentColor).name()));
    return bar;
}

// A board's column beside its accent bar.
QVBoxLayout *boardColumn(QWidget *board, int top)
{
    auto *row = new QHBoxLayout(board);
    row->setContentsMargins(14, top, 2, 0);
    row->addWidget(accentBar(board));
    auto *column = new QVBoxLayout;
    column->setContentsMargins(6, 0, 0, 0);
    column->setSpacing(0);
    row->addLayout(column, 1);
    return column;
}

// A board's label: 14 px in the title colour at half opacity.
QLabel *boardTitle(const QString &text, QWidget *board)
{
    // On one line, shrinking from 14 down to 12 pixels where the pane is narrow.
    QLabel *title = new FitLabel(text, 14, 12, board);
    // The theme's hint tone: the title colour at half strength, in either theme.
    setTextTone(title, TextTone::hint);
    return title;
}

// The light grey of the password board's icons while the pointer is elsewhere.
constexpr QRgb kBoardIconColor = 0xFFDDDDDD;

// The password board's icons away from the pointer: light grey, darkened where needed to
// the 3:1 that an icon needs against what lies under it.
// Both of the home page's grounds are met: the page's and the panes' background.
QColor iconOnHomeGrounds(const QColor &color, const QWidget *widget)
{
    const ThemeData &theme = themeOf(widget);
    return ensureContrast(ensureContrast(color, theme.pageBackground, 3.0), theme.background, 3.0);
}

QColor boardIconIdleColor(const QWidget *widget)
{
    return iconOnHomeGrounds(QColor::fromRgba(kBoardIconColor), widget);
}

// A 22-pixel icon of the password board that runs its action on a click: in the title colour
// under the pointer, its idle colour otherwise.
class BoardIcon : public ToolIcon {
    static QColor idleColor(const QWidget *widget) { return boardIconIdleColor(widget); }

public:
    // Under the pointer the icon takes the title colour of the theme in force.
    BoardIcon(const QString &asset, std::function<void()> onTap, QWidget *parent)
        : ToolIcon(asset, 22, idleColor(parent), 0, parent), m_onTap(std::move(onTap))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        setCursor(Qt::PointingHandCursor);
        // A stop of the Tab chain, pressed with Space or Enter.
        setFocusPolicy(Qt::TabFocus);
        repaintOnFocusChange(this);
    }

protected:
    void enterEvent(QEnterEvent *) override { setColor(themeOf(this).text); }
    void leaveEvent(QEvent *) override { setColor(idleColor(this)); }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!isPressKey(event)) {
            ToolIcon::keyPressEvent(event);
            return;
        }
        event->accept();
        std::function<void()> onTap = m_onTap; // the tap opens another tab
        onTap();
    }
    void paintEvent(QPaintEvent *event) override
    {
        ToolIcon::paintEvent(event);
        QPainter painter(this);
        paintFocusRingOf(this, painter, 4);
    }

private:
    std::function<void()> m_onTap;
};

// A button drawn in code: it paints itself again as the pointer comes and goes.
class HoverPaintedButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

// The ID board's settings button: a round button (radius 15) with three vertical dots. Under
// the pointer it sits on the page background with the dots in the title colour; otherwise on
// the colour scheme's background with the dots at half opacity.
class RoundMoreButton : public HoverPaintedButton {
public:
    explicit RoundMoreButton(QWidget *parent) : HoverPaintedButton(parent)
    {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        // A stop of the Tab chain, pressed with Space (as a button is) or Enter.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeData &theme = themeOf(this);
        const bool hovered = underMouse();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hovered ? theme.pageBackground : theme.background);
        painter.drawEllipse(QRectF(rect()));
        QColor dots = theme.text;
        if (!hovered)
            dots.setAlphaF(dots.alphaF() * 0.5);
        painter.setBrush(dots);
        // The dots of a 20-pixel "more" icon: 4 pixels across, 6 apart.
        const QPointF centre = QRectF(rect()).center();
        for (int i = -1; i <= 1; ++i)
            painter.drawEllipse(centre + QPointF(0, 6.0 * i), 2.0, 2.0);
        paintFocusRingOf(this, painter, 15);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (isPressKey(event) && event->key() != Qt::Key_Space) {
            event->accept();
            click();
            return;
        }
        HoverPaintedButton::keyPressEvent(event);
    }
    bool hitButton(const QPoint &pos) const override
    {
        const QPointF d = QPointF(pos) - QRectF(rect()).center();
        return d.x() * d.x() + d.y() * d.y() <= 15.0 * 15.0;
    }
};

// The settings gear of outgoing-only builds: a 22-pixel settings icon over the bottom-left
// corner of its pane (12 pixels in from the left, 6 up from the bottom), in the title colour
// under the pointer or with the keyboard focus, otherwise grey at half opacity.
class SettingsGear : public HoverPaintedButton {
public:
    static constexpr int kSide = 22;

    explicit SettingsGear(QWidget *pane) : HoverPaintedButton(pane)
    {
        setFixedSize(kSide, kSide);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
        // It lies over the pane's scroll area and follows the pane's corner.
        pane->installEventFilter(this);
        place();
        raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            place();
        return HoverPaintedButton::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const ThemeData &theme = themeOf(this);
        QColor color = theme.text;
        if (!underMouse() && !showsKeyboardFocus(this)) {
            // Grey at half strength, darkened where needed to the 3:1 an icon needs.
            QColor grey = QColor::fromRgba(0xFF9E9E9E);
            grey.setAlphaF(0.5);
            color = iconOnHomeGrounds(blendOver(grey, theme.pageBackground), this);
        }
        QPainter painter(this);
        tabbarIcon(TabbarGlyph::settings)(painter, QRectF(rect()), color);
    }

private:
    void place()
    {
        const QWidget *pane = parentWidget();
        move(12, pane->height() - 6 - kSide);
    }
};

// The ID board: its settings button sits over the top-right corner, beside the label and
// above the end of the field, so that the round button does not make the board higher.
class IdBoard : public QWidget {
public:
    using QWidget::QWidget;
    void setCornerButton(QWidget *button)
    {
        m_corner = button;
        m_corner->raise();
        placeCorner();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        placeCorner();
    }

private:
    void placeCorner()
    {
        if (m_corner)
            m_corner->move(width() - 2 - m_corner->width(), 0);
    }
    QPointer<QWidget> m_corner;
};

// The left pane's scrolling column, which asks for the height of its content: the window
// is never made so short that the column scrolls, since its scroll bar would lie over the
// buttons at the content's right edge (the ID menu, the password's pencil).
class HoldingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize minimumSizeHint() const override
    {
        const QSize own = QScrollArea::minimumSizeHint();
        const QWidget *content = widget();
        if (!content)
            return own;
        const int height = content->hasHeightForWidth()
                               ? content->heightForWidth(viewport()->width())
                               : content->sizeHint().height();
        return {own.width(), std::max(own.height(), height + 2 * frameWidth())};
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The content's layout changed (a card came or went): ask for its height again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

} // namespace

HomeBuildFlags HomeBuildFlags::fromCore(WindowContext &context)
{
    HomeBuildFlags flags;
    if (context.hasBind()) {
        flags.incomingOnly = isIncomingOnly(context);
        flags.outgoingOnly = isOutgoingOnly(context);
    }
    return flags;
}

QWidget *buildInstallCard(WindowContext &context, const HelpCard &helpCard, bool incomingOnly,
                          std::function<void(HelpCardAction)> onAction, QWidget *parent)
{
    auto *outer = new QWidget(parent);
    auto *outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(0, 20, 0, incomingOnly ? 20 : 0);
    auto *card = new QFrame(outer);
    card->setObjectName(QStringLiteral("helpCard"));
    // The card's pink gradient, its light end deepened so that its white text reads at 4.5:1.
    card->setStyleSheet(
        QStringLiteral("#helpCard { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, "
                       "stop:1 #B0418F); } #helpCard QLabel { color: white; }")
            .arg(ensureContrast(QColor(0xE4, 0x41, 0x7C), Qt::white, 4.6).name()));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);
    if (!helpCard.title.isEmpty()) {
        QLabel *title =
            label(translate(context, helpCard.title), TextRole::messageBody, card, true);
        title->setAlignment(Qt::AlignHCenter);
        column->addWidget(title);
    }
    if (!helpCard.text.isEmpty()) {
        QLabel *text = label(translate(context, helpCard.text), TextRole::body, card);
        text->setObjectName(QStringLiteral("helpCardText"));
        text->setWordWrap(true);
        column->addWidget(text);
    }
    if (!helpCard.button.isEmpty()) {
        auto *button = new QPushButton(translate(context, helpCard.button), card);
        button->setObjectName(QStringLiteral("helpCardButton"));
        button->setFixedWidth(150);
        const HelpCardAction action = helpCard.action;
        QObject::connect(button, &QPushButton::clicked, button,
                         [onAction, action] { onAction(action); });
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    if (helpCard.helpLink) {
        const QUrl target =
            helpLinkTarget(translate(context, QStringLiteral("doc_mac_permission")));
        QLabel *help = label(QString(), TextRole::bodySmall, card);
        setOwnRichText(help, QStringLiteral("<a href=\"help\" style=\"color: white; "
                                            "text-decoration: underline\">%1</a>")
                                 .arg(escapedText(translate(context, QStringLiteral("Help")))));
        help->setAlignment(Qt::AlignHCenter);
        QObject::connect(help, &QLabel::linkActivated, help, [target] {
            // The address comes from a translation: only a web address is opened.
            if (!target.isEmpty())
                QDesktopServices::openUrl(target);
        });
        column->addWidget(help);
    }
    outerLayout->addWidget(card);
    return outer;
}

DesktopHomePage::DesktopHomePage(WindowContext &context, std::optional<HomeBuildFlags> flags,
                                 QWidget *parent)
    : QWidget(parent), m_context(context), m_stopped(serviceStoppedFlag(context)),
      m_block(new RemoteBlockFlag(this))
{
    setObjectName(QStringLiteral("DesktopHomePage"));
    const HomeBuildFlags build = flags ? *flags : HomeBuildFlags::fromCore(context);
    m_incomingOnly = build.incomingOnly;
    m_outgoingOnly = build.outgoingOnly;
    auto *row = new QWidget(this);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    rowLayout->addWidget(buildLeftPane());
    if (!m_incomingOnly) {
        rowLayout->addWidget(new ThemeLine(Qt::Vertical, row));
        auto *right = new ConnectionPage(context, m_outgoingOnly, row);
        right->setAutoFillBackground(true);
        followTheme(right, [right](const ThemeData &theme) {
            QPalette palette = right->palette();
            palette.setColor(QPalette::Window, theme.pageBackground);
            right->setPalette(palette);
        });
        rowLayout->addWidget(right, 1);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    WindowContext *ctx = &context;
    layout->addWidget(buildRemoteBlock(
        context, m_block, row, true, [ctx]() { return canBeBlocked(*ctx); }, this));

    // Coming back to the program re-checks whether a remote user's input blocks the page.
    recheckBlockOnReturn(context, m_block, this);

    m_stoppedNotifier = m_stopped->addNotifier([this] { rebuildCards(); });
    m_updateUrlNotifier = context.stateGlobal().updateUrl.addNotifier([this] { rebuildCards(); });
    if (context.hasBind()) {
        ServerModel &server = context.globalFfi().serverModel();
        QObject::connect(&server, &ServerModel::changed, this, [this] { updateBoards(); });
        m_timer = periodicImmediate(
            std::chrono::seconds(1),
            [self = QPointer(this)]() -> QCoro::Task<> {
                // Runs overlap when one waits longer than a second: each compares with the
                // page's current values.
                if (self)
                    startTask(self->refresh(), QStringLiteral("Failed to refresh the home page: "));
                co_return;
            },
            this);
    }
    // The main window's standing work lives with this page, whose state lasts as long as the
    // window: when no shown window is left the run ends, and the session windows' calls are
    // answered here. Both stay installed after the page goes; a page built again (a reload
    // of the window) adds no second listener.
    if (!context.registry().isRegistered<bool>(QStringLiteral("active_window_listener"))) {
        context.registry().put(std::make_shared<bool>(true),
                               QStringLiteral("active_window_listener"));
        WindowContext *ctx = &context;
        context.multiWindowManager().watchActiveWindows(
            [ctx]() -> QCoro::Task<> { co_await onActiveWindowChanged(*ctx); });
    }
    installMainWindowMethodHandler(context);
    updateBoards();
    rebuildCards();
    if (m_incomingOnly)
        QTimer::singleShot(0, this, [this] { updateWindowSize(); });
}

DesktopHomePage::~DesktopHomePage()
{
    m_context.registry().remove<std::shared_ptr<QProperty<bool>>>(QLatin1String(kStopServiceTag));
}

QWidget *DesktopHomePage::buildLeftPane()
{
    auto *pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("homeLeftPane"));
    const int paneWidth = m_incomingOnly ? 280 : 200;
    pane->setFixedWidth(paneWidth);
    auto *scroll = new HoldingScrollArea(pane);
    // No stop of the Tab chain of its own: it would hold the focus and show nothing; the
    // controls inside are the stops.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_leftContent = new QWidget(scroll);
    m_leftContent->setObjectName(QStringLiteral("homeLeftContent"));
    auto *column = new QVBoxLayout(m_leftContent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!m_outgoingOnly)
        column->addWidget(buildPresetPasswordWarning(m_context, m_leftContent));
    if (m_context.hasBind() && isCustomClient(m_context))
        column->addWidget(loadPowered(m_context, m_leftContent));
    QWidget *logo = loadLogo(m_leftContent);
    // The logo fits the pane's width (less the logo's own margins), compared in the view's
    // pixels and kept sharp in the screen's.
    if (auto *image = logo->findChild<QLabel *>(QStringLiteral("kvLogo"));
        image && image->pixmap().deviceIndependentSize().width() > paneWidth - 24) {
        const qreal ratio = image->pixmap().devicePixelRatio();
        QPixmap scaled = image->pixmap().scaledToWidth(qRound((paneWidth - 24) * ratio),
                                                       Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        image->setPixmap(scaled);
    }
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addWidget(buildTip(m_leftContent));
    if (!m_outgoingOnly) {
        column->addWidget(buildIDBoard(m_leftContent));
        column->addWidget(buildPasswordBoard(m_leftContent));
    }
    m_cardBox = new QVBoxLayout;
    m_cardBox->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_cardBox);
    column->addWidget(PluginUiManager::of(m_context).buildEntries(m_leftContent));
    if (m_incomingOnly) {
        column->addWidget(new ThemeLine(Qt::Horizontal, m_leftContent));
        auto *status = new OnlineStatusWidget(
            m_context, true,
            [self = QPointer(this)] {
                if (self)
                    self->scheduleWindowSize();
            },
            m_leftContent);
        auto *statusBox = new QHBoxLayout;
        statusBox->setContentsMargins(0, 0, 6, 6);
        statusBox->addWidget(status);
        column->addLayout(statusBox);
    }
    if (!m_incomingOnly)
        column->addStretch(1);
    // The content takes the width the pane shows (less the scroll bar while the pane
    // scrolls): its texts wrap rather than run under the divider, and the buttons at its
    // right edge never lie under the scroll bar.
    m_leftContent->setMaximumWidth(paneWidth);
    scroll->setWidget(m_leftContent);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll, 1);
    if (m_outgoingOnly) {
        auto *gear = new SettingsGear(pane);
        gear->setObjectName(QStringLiteral("settingsGear"));
        gear->setToolTip(translate(m_context, QStringLiteral("Settings")));
        WindowContext *ctx = &m_context;
        // The settings open at their first section, also when their tab shows another one.
        QObject::connect(gear, &QAbstractButton::clicked, gear, [ctx] {
            const QList<SettingsTabKey> keys = DesktopSettingPage::tabKeys(*ctx);
            if (!keys.isEmpty())
                DesktopSettingPage::switch2page(*ctx, keys.first());
        });
    }
    return pane;
}

QWidget *DesktopHomePage::buildTip(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(20, 12, 16, 6);
    column->setSpacing(10);
    if (!m_outgoingOnly) {
        auto *title = new QLabel(translate(m_context, QStringLiteral("Your Desktop")), box);
        title->setObjectName(QStringLiteral("homeTitle"));
        setTextRole(title, TextRole::titleLarge);
        column->addWidget(title);
    }
    auto *tip =
        new QLabel(translate(m_context, m_outgoingOnly ? QStringLiteral("outgoing_only_desk_tip")
                                                       : QStringLiteral("desk_tip")),
                   box);
    tip->setObjectName(QStringLiteral("homeTip"));
    tip->setWordWrap(true);
    setTextRole(tip, TextRole::bodySmall);
    setTextTone(tip, TextTone::hint);
    column->addWidget(tip);
    return box;
}

QWidget *DesktopHomePage::buildIDBoard(QWidget *parent)
{
    auto *board = new IdBoard(parent);
    board->setObjectName(QStringLiteral("idBoard"));
    board->setFixedHeight(57);
    QVBoxLayout *column = boardColumn(board, 0);
    auto *head = new QHBoxLayout;
    head->addWidget(boardTitle(QStringLiteral("ID"), board));
    head->addStretch(1);
    head->addSpacing(30);
    auto *more = new RoundMoreButton(board);
    more->setToolTip(translate(m_context, QStringLiteral("Settings")));
    more->setObjectName(QStringLiteral("idSettingsButton"));
    WindowContext *ctx = &m_context;
    QObject::connect(more, &QAbstractButton::clicked, more,
                     [ctx] { DesktopSettingPage::onAddSetting(*ctx, SettingsTabKey::general); });
    column->addLayout(head);
    m_idField = new BoardField(
        TextRole::display,
        [this] {
            QGuiApplication::clipboard()->setText(m_idField->text());
            showToast(m_context, translate(m_context, QStringLiteral("Copied")));
        },
        board);
    m_idField->setObjectName(QStringLiteral("ownIdField"));
    column->addWidget(m_idField);
    board->setCornerButton(more);
    return board;
}

QWidget *DesktopHomePage::buildPasswordBoard(QWidget *parent)
{
    auto *board = new QWidget(parent);
    board->setObjectName(QStringLiteral("passwordBoard"));
    QVBoxLayout *column = boardColumn(board, 8);
    column->addWidget(boardTitle(translate(m_context, QStringLiteral("One-time Password")), board));
    auto *fieldRow = new QHBoxLayout;
    m_passwordField = new BoardField(
        TextRole::messageBody,
        [this] {
            if (!m_refreshButton || m_refreshButton->isHidden())
                return;
            QGuiApplication::clipboard()->setText(m_passwordField->text());
            showToast(m_context, translate(m_context, QStringLiteral("Copied")));
        },
        board);
    m_passwordField->setObjectName(QStringLiteral("oneTimePasswordField"));
    fieldRow->addWidget(m_passwordField, 1);
    m_refreshButton = buildRefreshButton(board);
    fieldRow->addWidget(m_refreshButton);
    WindowContext *ctx = &m_context;
    if (!(m_context.hasBind() && isDisableSettings(m_context))) {
        auto *edit = new BoardIcon(
            QStringLiteral(":/assets/toolbar/edit.svg"),
            [ctx] { DesktopSettingPage::switch2page(*ctx, SettingsTabKey::safety); }, board);
        edit->setToolTip(translate(m_context, QStringLiteral("Change Password")));
        edit->setObjectName(QStringLiteral("editPasswordButton"));
        fieldRow->addWidget(edit);
    }
    column->addLayout(fieldRow);
    return board;
}

AnimatedRotationWidget *DesktopHomePage::buildRefreshButton(QWidget *parent)
{
    // The refresh icon drawn upside down, in the title colour under the pointer and light
    // grey otherwise; a click turns it once and asks the core for a new password, which the
    // server model's poll brings to the field.
    auto *icon =
        new ToolIcon(QStringLiteral(":/assets/refresh.svg"), 22, boardIconIdleColor(parent), 180);
    QPointer<ToolIcon> glyph(icon);
    WindowContext *ctx = &m_context;
    auto *button = new AnimatedRotationWidget(
        [ctx] {
            if (ctx->hasBind())
                startTask(ctx->bind().mainUpdateTemporaryPassword(),
                          QStringLiteral("Failed to refresh the password: "));
        },
        icon,
        [glyph](bool hovered) {
            if (glyph)
                glyph->setColor(hovered ? themeOf(glyph).text : boardIconIdleColor(glyph));
        },
        parent);
    button->setObjectName(QStringLiteral("refreshPasswordButton"));
    button->setToolTip(translate(m_context, QStringLiteral("Refresh Password")));
    button->setFixedSize(22, 22);
    return button;
}

void DesktopHomePage::updateBoards()
{
    if (!m_context.hasBind() || !m_idField)
        return;
    ServerModel &server = m_context.globalFfi().serverModel();
    // Set from the start: a long text shows its beginning.
    if (m_idField->text() != server.serverId()) {
        m_idField->setText(server.serverId());
        m_idField->setCursorPosition(0);
    }
    if (m_passwordField->text() != server.temporaryPassword()) {
        m_passwordField->setText(server.temporaryPassword());
        m_passwordField->setCursorPosition(0);
    }
    const bool inUse = server.approveMode() != u"click" &&
                       server.verificationMethod() != u"use-permanent-password";
    m_refreshButton->setVisible(inUse);
}

HelpCardFacts DesktopHomePage::readFacts() const
{
    HelpCardFacts facts;
    facts.error = m_lastError;
    facts.outgoingOnly = m_outgoingOnly;
    facts.incomingOnly = m_incomingOnly;
    facts.serviceStopped = *m_stopped;
    if (!m_context.hasBind())
        return facts;
    facts.hideHelpCards = buildinOption(m_context, QStringLiteral("hide-help-cards")) == u"Y";
    // A permission the core cannot tell asks nothing of the user.
    facts.canScreenRecording =
        readOr(m_context, QStringLiteral("mainIsCanScreenRecording"), true,
               [](KalvenorImpl &core) { return core.mainIsCanScreenRecording(false); });
    facts.processTrusted =
        readOr(m_context, QStringLiteral("mainIsProcessTrusted"), true,
               [](KalvenorImpl &core) { return core.mainIsProcessTrusted(false); });
    facts.canInputMonitoring =
        readOr(m_context, QStringLiteral("mainIsCanInputMonitoring"), true,
               [](KalvenorImpl &core) { return core.mainIsCanInputMonitoring(false); });
    facts.installed = isInstalled(m_context);
    facts.installedDaemon =
        readOr(m_context, QStringLiteral("mainIsInstalledDaemon"), true,
               [](KalvenorImpl &core) { return core.mainIsInstalledDaemon(false); });
    return facts;
}

void DesktopHomePage::rebuild()
{
    updateBoards();
    rebuildCards();
    emit rebuilt();
}

void DesktopHomePage::rebuildCards()
{
    if (!m_cardBox)
        return;
    m_card = helpCardFor(readFacts());
    if (m_cardView)
        delete m_cardView;
    if (m_card.kind == HelpCard::Kind::quit) {
        auto *box = new QWidget(m_leftContent);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(14, 14, 14, 14);
        row->addStretch(1);
        auto *quit = new QPushButton(translate(m_context, QStringLiteral("Quit")), box);
        quit->setObjectName(QStringLiteral("quitButton"));
        QObject::connect(quit, &QPushButton::clicked, quit, [] {
            startTask(RdPlatformChannel::instance().terminate(),
                      QStringLiteral("Failed to quit: "));
        });
        row->addWidget(quit);
        m_cardView = box;
    } else if (m_card.kind == HelpCard::Kind::card) {
        m_cardView = buildInstallCard(
            m_context, m_card, m_incomingOnly,
            [this](HelpCardAction action) { runCardAction(action); }, m_leftContent);
    }
    if (m_cardView)
        m_cardBox->addWidget(m_cardView);
    if (m_incomingOnly && isInHomePage(m_context))
        scheduleWindowSize();
}

void DesktopHomePage::runCardAction(HelpCardAction action)
{
    if (!m_context.hasBind())
        return;
    KalvenorImpl &bind = m_context.bind();
    // The card watches for the permission only once the core asked for it.
    runUserAction(QStringLiteral("Failed to ask for the permission: "), [this, &bind, action] {
        switch (action) {
        case HelpCardAction::screenRecording:
            (void)bind.mainIsCanScreenRecording(true);
            m_watchScreenRecording = true;
            break;
        case HelpCardAction::accessibility:
            (void)bind.mainIsProcessTrusted(true);
            m_watchAccessibility = true;
            break;
        case HelpCardAction::inputMonitoring:
            (void)bind.mainIsCanInputMonitoring(true);
            m_watchInputMonitoring = true;
            break;
        case HelpCardAction::installDaemon:
            (void)bind.mainIsInstalledDaemon(true);
            break;
        case HelpCardAction::none:
            break;
        }
    });
}

QCoro::Task<> DesktopHomePage::refresh()
{
    QPointer self(this);
    WindowContext &context = m_context;
    co_await context.globalFfi().serverModel().fetchID();
    if (!self)
        co_return;
    const QString error = co_await context.bind().mainGetError();
    if (!self)
        co_return;
    if (error != m_lastError) {
        m_lastError = error;
        rebuild();
    }
    const bool stopped = co_await mainGetBoolOption(context, QStringLiteral("stop-service"));
    if (!self)
        co_return;
    if (stopped != m_stopped->value()) {
        *m_stopped = stopped; // the status line and the card area follow the flag
        rebuild();
    }
    KalvenorImpl &bind = context.bind();
    if (m_watchScreenRecording && bind.mainIsCanScreenRecording(false)) {
        m_watchScreenRecording = false;
        rebuild();
    }
    if (m_watchAccessibility && bind.mainIsProcessTrusted(false)) {
        m_watchAccessibility = false;
        rebuild();
    }
    if (m_watchInputMonitoring && bind.mainIsCanInputMonitoring(false)) {
        m_watchInputMonitoring = false;
        rebuild();
    }
}

void DesktopHomePage::scheduleWindowSize()
{
    if (!m_incomingOnly || !isInHomePage(m_context))
        return;
    QTimer::singleShot(300, this, [this] { updateWindowSize(); });
}

void DesktopHomePage::updateWindowSize()
{
    if (!m_leftContent || !m_context.hasWindowManager())
        return;
    // The content as it is laid out: the pane's whole width (its widest), and the height
    // its wrapped texts take at that width; its preferred size may be narrower than the
    // pane, with texts wrapped to more lines, and the window would cut off its end.
    const int width = std::max(m_leftContent->sizeHint().width(), m_leftContent->maximumWidth());
    const int height = m_leftContent->hasHeightForWidth() ? m_leftContent->heightForWidth(width)
                                                          : m_leftContent->sizeHint().height();
    const QSizeF size(width, std::max(height, m_leftContent->sizeHint().height()));
    if (size == imcomingOnlyHomeSize(m_context))
        return;
    imcomingOnlyHomeSize(m_context) = size;
    m_context.windowManager().setSize(getIncomingOnlyHomeSize(m_context).toSize());
}

} // namespace kv
