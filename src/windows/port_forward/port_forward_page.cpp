/*
 * Shows the port forwarding of one peer as a tab page and runs the session behind it. The page
 * starts an FFI session of its own, then shows either a single RDP row or an editable list of
 * rules. The list is never edited in place: adding and removing ask the core, after which
 * refreshTunnelConfig() reads the peer record again and setRules() redraws rows and banner. Each
 * task that touches the page after waiting for the core first checks that the page still exists.
 * The destructor unregisters the session and lets a separate task close it.
 */
#include "windows/port_forward/port_forward_page.h"

#include "binding_error.h"
#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/controls/small_views.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/dialogs/toast.h"
#include "windows/shared/tab_bar.h"
#include "windows/shared/tab_controller.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

namespace {

// Sizes in pixels. The arrow and action widths are used by the header as well as by the rows,
// which is what keeps their columns aligned.
constexpr int kHeaderHeight = 25;
constexpr int kRowHeight = 60;
constexpr int kArrowWidth = 30;
constexpr int kActionWidth = 100;
constexpr int kRdpButtonWidth = 120;
constexpr int kPromptHeight = 45;
constexpr int kFieldHeight = 36;

// The banner's ground and its texts (white on it at more than 4.5:1).
constexpr QRgb kPromptGreen = 0xFF2E7D32;
// The ground of the first, third, fifth ... rule row.
constexpr QRgb kStripeLight = 0xFFF4F5F6;
constexpr QRgb kStripeDark = 0xFF202020;

QString logTag()
{
    return QStringLiteral("[Port Forward] ");
}

// A rightwards arrow in the theme's icon colour, centred in its box.
void drawArrow(QPainter &painter, const QRectF &box, const QColor &color)
{
    // All proportions follow the shorter side. A box of 30 by 20 gives s = 20: a pen 2 wide, a
    // shaft 14 long and a head reaching 6 above and below it. The pen never gets thinner than 1.5.
    const double s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    QPen pen(color, std::max(1.5, s / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLine(QPointF(c.x() - s * 0.35, c.y()), QPointF(c.x() + s * 0.35, c.y()));
    QPainterPath head;
    head.moveTo(c.x() + s * 0.05, c.y() - s * 0.3);
    head.lineTo(c.x() + s * 0.35, c.y());
    head.lineTo(c.x() + s * 0.05, c.y() + s * 0.3);
    painter.drawPath(head);
}

class ArrowIcon : public QWidget {
public:
    explicit ArrowIcon(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("portForwardArrow"));
        setFixedWidth(kArrowWidth);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The arrow keeps a 20 pixel high box in the middle of the row; at a height of 60 it spans
        // 20 to 40. The colour is read at every paint, so it follows the theme.
        const QRectF box(0, (height() - 20) / 2.0, width(), 20);
        drawArrow(painter, box, themeOf(this).icon);
    }
};

// A round icon button (the rule's close button) drawn in the theme's icon colour.
class CloseIconButton : public QAbstractButton {
public:
    explicit CloseIconButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the button when the pointer enters or leaves; without it the hover
        // circle drawn below could appear or vanish late.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemeData &theme = themeOf(this);
        if (underMouse() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.hoverColor);
            painter.drawEllipse(rect());
        }
        // Seven pixels off each side leave an 18 by 18 glyph inside the 32 by 32 button.
        tabbarIcon(TabbarGlyph::close)(painter, QRectF(rect()).adjusted(7, 7, -7, -7), theme.icon);
    }
};

// A row of the lists: its cells in the columns of the header, on a ground of its own.
class ListRow : public QWidget {
public:
    // A ground without a value means the page's own background, which is how the header, the add
    // row and every second rule stay unstriped.
    ListRow(int height, std::optional<QRgb> lightGround, std::optional<QRgb> darkGround,
            QWidget *parent)
        : QWidget(parent), m_light(lightGround), m_dark(darkGround)
    {
        setFixedHeight(height);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 0, 8, 0);
        layout->setSpacing(8);
    }

    // The cast holds because the constructor installs a QHBoxLayout; a row given another kind of
    // layout would break it.
    QHBoxLayout *cells() const { return static_cast<QHBoxLayout *>(layout()); }

    // A cell that shares the free width with the other stretching cells.
    void addStretching(QWidget *cell)
    {
        // Every row has a layout of its own, so columns line up only if widths do not depend on
        // content. Ignoring the cell's size hint and giving each cell the same stretch divides the
        // free width equally, whether a cell holds "80" or a long host name.
        cell->setSizePolicy(QSizePolicy::Ignored, cell->sizePolicy().verticalPolicy());
        cell->setMinimumWidth(0);
        cells()->addWidget(cell, 1);
    }
    void addFixed(QWidget *cell, int width)
    {
        cell->setFixedWidth(width);
        cells()->addWidget(cell, 0);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeData &theme = themeOf(this);
        const std::optional<QRgb> ground = theme.isDark ? m_dark : m_light;
        QPainter painter(this);
        painter.fillRect(rect(), ground ? QColor::fromRgba(*ground) : theme.pageBackground);
    }

private:
    std::optional<QRgb> m_light, m_dark;
};

// The box around the list, outlined in the theme's border colour.
class BorderedBox : public QWidget {
public:
    explicit BorderedBox(QWidget *parent) : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        // One pixel is left free on each side, so that the children do not cover the outline
        // painted below.
        layout->setContentsMargins(1, 1, 1, 1);
        layout->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeData &theme = themeOf(this);
        QPainter painter(this);
        painter.fillRect(rect(), theme.pageBackground);
        painter.setPen(theme.colors.windowBorder);
        // The inset of half a pixel keeps the one pixel wide line inside the widget, where it
        // would otherwise be cut at the right and bottom edges.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// The banner's ground. It is the same in light and dark themes, which is why its labels can use a
// fixed white.
class Prompt : public QWidget {
public:
    explicit Prompt(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor::fromRgba(kPromptGreen));
    }
};

QLabel *headerLabel(WindowContext &context, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(translate(context, key), parent);
    setTextRole(label, TextRole::bodySmall);
    setTextTone(label, TextTone::hint);
    return label;
}

QLabel *valueLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    setTextRole(label, TextRole::rowValue);
    // Lets the user select and copy a port or host name.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The rule that a port field applies after every edit.
const QRegularExpression &portPattern()
{
    // Accepts 0 to 65535 without leading zeros, split by the number of digits and, for five
    // digits, by prefix: "65535" matches through the last alternative, while "65536" and "080"
    // match none. Compiled once and then shared.
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|"
        "655[0-2]\\d|6553[0-5])$"));
    return pattern;
}

QLineEdit *inputField(QWidget *parent, const char *name)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setFixedHeight(kFieldHeight);
    return field;
}

QLineEdit *portField(QWidget *parent, const char *name)
{
    QLineEdit *field = inputField(parent, name);
    // Text that is no port empties the whole field instead of losing its last character: typing 6
    // after "6553" clears it. setText() triggers this handler again, but empty text is returned
    // unchanged, so it stops there.
    QObject::connect(field, &QLineEdit::textChanged, field, [field](const QString &text) {
        const QString kept = filterPortText(text);
        if (kept != text)
            field->setText(kept);
    });
    return field;
}

// Takes the pointer by value, so the coroutine's own frame keeps the FFI alive. It is no member of
// the page because it runs on after the page is destroyed.
QCoro::Task<> closeSessionOf(std::shared_ptr<FFI> ffi)
{
    co_await ffi->close();
}

} // namespace

// --- Rules ------------------------------------------------------------------------------------

std::optional<QList<PortForwardRule>> parsePortForwards(const QString &peerJson)
{
    // Turns {"port_forwards": [[8080, "db", 5432]]} into one rule from local port 8080 to db:5432.
    // An empty array is a valid list without rules; no value is returned only when the record or
    // its list is malformed.
    const QJsonDocument doc = QJsonDocument::fromJson(peerJson.toUtf8());
    const QJsonValue list = doc.object().value(QStringLiteral("port_forwards"));
    if (!doc.isObject() || !list.isArray())
        return std::nullopt;
    QList<PortForwardRule> rules;
    for (const QJsonValue &v : list.toArray()) {
        const QJsonArray triple = v.toArray();
        // One malformed entry rejects the whole list, so the caller keeps what it shows instead of
        // a list with rules silently left out. Elements after the third are ignored.
        if (!v.isArray() || triple.size() < 3 || !triple.at(0).isDouble() ||
            !triple.at(1).isString() || !triple.at(2).isDouble())
            return std::nullopt;
        rules.append({triple.at(0).toInt(), triple.at(1).toString(), triple.at(2).toInt()});
    }
    return rules;
}

QString filterPortText(const QString &text)
{
    // All or nothing: the text comes back unchanged or not at all, never shortened to a valid
    // part.
    return portPattern().match(text).hasMatch() ? text : QString();
}

std::optional<PortForwardRule> ruleFromFields(const QString &localPort, const QString &host,
                                              const QString &remotePort)
{
    bool localOk = false;
    bool remoteOk = false;
    // An empty port field fails the conversion and so yields no rule. The range is not checked
    // here; it is the port fields' filter that keeps the numbers within 0 to 65535.
    const int local = localPort.toInt(&localOk);
    const int remote = remotePort.toInt(&remoteOk);
    if (!localOk || !remoteOk)
        return std::nullopt;
    const QString trimmed = host.trimmed();
    // An untouched host field stands for localhost, as its placeholder says, but one holding only
    // spaces is refused. So "8080", "" and "80" give 8080 to localhost:80, and " db " is stored as
    // "db".
    if (!host.isEmpty() && trimmed.isEmpty())
        return std::nullopt;
    return PortForwardRule{local, trimmed.isEmpty() ? QStringLiteral("localhost") : trimmed,
                           remote};
}

// --- The page ---------------------------------------------------------------------------------

PortForwardPage::PortForwardPage(WindowContext &context, PortForwardPageArgs args,
                                 DesktopTabController *tabController, QWidget *parent)
    : QWidget(parent), m_context(context), m_args(std::move(args)), m_tabController(tabController)
{
    setObjectName(QStringLiteral("portForwardPage"));
    // The page shares ownership of the session with the registry, and later with the task that
    // closes it.
    m_ffi = std::make_shared<FFI>(context);
    SessionStartOptions options;
    options.password = m_args.password;
    options.isSharedPassword = m_args.isSharedPassword.value_or(false);
    options.forceRelay = m_args.forceRelay.value_or(false);
    options.connToken = m_args.connToken;
    options.isPortForward = true;
    options.isRdp = m_args.isRDP;
    m_ffi->start(m_args.id, options);
    // The destructor removes the entry under the same key, so the prefix has to be changed in both
    // places.
    context.registry().put<FFI>(m_ffi, QStringLiteral("pf_") + m_args.id);
    debugPrint(QStringLiteral("Port forward page init success with id ") + m_args.id);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_prompt = buildPrompt();
    layout->addWidget(m_prompt);
    auto *box = new BorderedBox(this);
    // Only one of the two bodies is built. An RDP page therefore has no rule layout and no input
    // fields, which setRules() allows for.
    box->layout()->addWidget(m_args.isRDP ? buildRdp() : buildTunnel());
    auto *boxMargin = new QVBoxLayout;
    boxMargin->setContentsMargins(8, 8, 8, 8);
    boxMargin->addWidget(box);
    layout->addLayout(boxMargin, 1);
    // No rules are loaded yet, so a tunnel page starts with the banner hidden; an RDP page shows
    // it at once.
    updatePrompt();
    if (!m_args.isRDP)
        startTask(refreshTunnelConfig(), logTag() + QStringLiteral("refresh failed: "));
}

PortForwardPage::~PortForwardPage()
{
    // The session is taken out of the registry and its dialogs are dismissed before closing
    // starts, so that neither can be reached through a page that is going away.
    m_context.registry().remove<FFI>(QStringLiteral("pf_") + m_args.id);
    m_ffi->dialogManager().dismissAll();
    // The session closes on the window's loop; the FFI lives until it did.
    startTask(closeSessionOf(m_ffi), logTag() + QStringLiteral("close failed: "));
}

void PortForwardPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The constructor has already loaded the list, so the first show only reports the selected
    // tab; reloading is left to later shows.
    if (!m_firstShown) {
        m_firstShown = true;
        // After the first frame: the window's title follows this tab.
        QTimer::singleShot(0, this, [this] {
            if (m_tabController && m_tabController->onSelected)
                m_tabController->onSelected(m_args.id);
        });
    } else if (!m_args.isRDP) {
        // Shown again (its tab selected): the list as the core has it now.
        startTask(refreshTunnelConfig(), logTag() + QStringLiteral("refresh failed: "));
    }
}

QWidget *PortForwardPage::buildPrompt()
{
    auto *prompt = new Prompt(this);
    prompt->setObjectName(QStringLiteral("portForwardPrompt"));
    prompt->setFixedHeight(kPromptHeight);
    auto *layout = new QVBoxLayout(prompt);
    layout->setContentsMargins(12, 2, 12, 2);
    layout->setSpacing(0);
    auto *title = new QLabel(translate(m_context, QStringLiteral("Listening ...")), prompt);
    auto *tip = new QLabel(translate(m_context, QStringLiteral("not_close_tcp_tip")), prompt);
    title->setObjectName(QStringLiteral("portForwardListening"));
    tip->setObjectName(QStringLiteral("portForwardTip"));
    setTextRole(title, TextRole::body);
    setTextRole(tip, TextRole::caption);
    for (QLabel *label : {title, tip}) {
        // The transparent background lets the green painted by the banner show through.
        label->setStyleSheet(QStringLiteral("color: #FFFFFF; background: transparent;"));
        layout->addWidget(label);
    }
    return prompt;
}

void PortForwardPage::updatePrompt()
{
    // An RDP page always shows the banner, a tunnel page only while it has at least one rule.
    m_prompt->setVisible(m_args.isRDP || !m_rules.isEmpty());
}

QWidget *PortForwardPage::buildHeader(QWidget *parent, bool withAction)
{
    // The cells have to follow the order and widths of the rows, since each row is laid out
    // separately. The empty cell stands over the arrows, and the action column is left out where
    // the rows have none.
    auto *header = new ListRow(kHeaderHeight, std::nullopt, std::nullopt, parent);
    header->setObjectName(QStringLiteral("portForwardHeader"));
    header->addStretching(headerLabel(m_context, QStringLiteral("Local Port"), header));
    header->addFixed(new QWidget(header), kArrowWidth);
    header->addStretching(headerLabel(m_context, QStringLiteral("Remote Host"), header));
    header->addStretching(headerLabel(m_context, QStringLiteral("Remote Port"), header));
    if (withAction)
        header->addFixed(headerLabel(m_context, QStringLiteral("Action"), header), kActionWidth);
    return header;
}

QWidget *PortForwardPage::buildTunnel()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("portForwardList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list lies on the box's ground.
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    // Kept as the parent for the rule rows, which are created later and again on every refresh.
    m_listContent = content;
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    rows->addWidget(buildHeader(content, true));
    rows->addWidget(buildTunnelAddRow());

    // The rules get a layout of their own, so rebuildRuleRows() can replace them without touching
    // the header and the add row above. The stretch after it keeps a short list at the top.
    m_ruleRows = new QVBoxLayout;
    m_ruleRows->setSpacing(0);
    rows->addLayout(m_ruleRows);
    rows->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

QWidget *PortForwardPage::buildTunnelAddRow()
{
    auto *row = new ListRow(kRowHeight, std::nullopt, std::nullopt, this);
    row->setObjectName(QStringLiteral("portForwardAddRow"));
    // The port fields filter themselves after every edit; the host field takes any text and is
    // checked only when the rule is added.
    m_localPort = portField(row, "localPortField");
    m_remoteHost = inputField(row, "remoteHostField");
    m_remoteHost->setPlaceholderText(QStringLiteral("localhost"));
    m_remotePort = portField(row, "remotePortField");
    // The action column's width is fixed: a longer label is cut with an ellipsis.
    auto *add = new ElidedButton(translate(m_context, QStringLiteral("Add")), row);
    add->setObjectName(QStringLiteral("portForwardAdd"));
    connect(add, &QPushButton::clicked, this,
            [this] { startTask(addRule(), logTag() + QStringLiteral("add failed: ")); });
    // Enter in any field adds, as the button does.
    for (QLineEdit *field : {m_localPort, m_remoteHost, m_remotePort})
        connect(field, &QLineEdit::returnPressed, add, &QPushButton::click);
    row->addStretching(m_localPort);
    row->addFixed(new ArrowIcon(row), kArrowWidth);
    row->addStretching(m_remoteHost);
    row->addStretching(m_remotePort);
    row->addFixed(add, kActionWidth);
    return row;
}

QWidget *PortForwardPage::buildRdp()
{
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("portForwardRdp"));
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(buildHeader(content, false));

    // A fixed row that does not come from m_rules, so a refresh has no part in it.
    auto *row = new ListRow(kRowHeight, kStripeLight, kStripeDark, content);
    row->setObjectName(QStringLiteral("portForwardRdpRow"));
    auto *button = new ElidedButton(translate(m_context, QStringLiteral("New RDP")), row);
    button->setObjectName(QStringLiteral("portForwardNewRdp"));
    connect(button, &QPushButton::clicked, this,
            [this] { startTask(newRdp(), logTag() + QStringLiteral("new RDP failed: ")); });
    // The button stands in the local port's column, at its fixed width.
    auto *buttonCell = new QWidget(row);
    auto *cellLayout = new QHBoxLayout(buttonCell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    button->setFixedWidth(kRdpButtonWidth);
    cellLayout->addWidget(button);
    cellLayout->addStretch(1);
    row->addStretching(buttonCell);
    row->addFixed(new ArrowIcon(row), kArrowWidth);
    row->addStretching(valueLabel(QStringLiteral("localhost"), row));
    row->addStretching(valueLabel(QStringLiteral("RDP"), row));
    rows->addWidget(row);
    rows->addStretch(1);
    return content;
}

void PortForwardPage::rebuildRuleRows()
{
    // Deleting a widget also takes it out of its layout, so m_ruleRows is empty again before the
    // new rows are added. The list of views has to be cleared along with it, or the next rebuild
    // would delete the same rows twice.
    for (QWidget *view : std::as_const(m_ruleRowViews))
        delete view;
    m_ruleRowViews.clear();
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        const PortForwardRule rule = m_rules[i];
        const bool striped = i % 2 == 0;
        auto *row = new ListRow(kRowHeight, striped ? std::optional<QRgb>(kStripeLight) : std::nullopt,
                                striped ? std::optional<QRgb>(kStripeDark) : std::nullopt,
                                m_listContent);
        row->setObjectName(QStringLiteral("portForwardRule"));
        row->addStretching(valueLabel(QString::number(rule.localPort), row));
        row->addFixed(new ArrowIcon(row), kArrowWidth);
        row->addStretching(valueLabel(rule.remoteHost, row));
        row->addStretching(valueLabel(QString::number(rule.remotePort), row));
        auto *action = new QWidget(row);
        auto *actionLayout = new QHBoxLayout(action);
        actionLayout->setContentsMargins(0, 0, 0, 0);
        auto *close = new CloseIconButton(action);
        close->setObjectName(QStringLiteral("portForwardRemove"));
        close->setToolTip(translate(m_context, QStringLiteral("Delete")));
        // The button remembers the local port, by which the core is asked to remove the rule, and
        // not the row's index, which may stand for another rule once the list has changed.
        const int localPort = rule.localPort;
        connect(close, &QAbstractButton::clicked, this, [this, localPort] {
            startTask(removeRule(localPort), logTag() + QStringLiteral("remove failed: "));
        });
        actionLayout->addWidget(close, 0, Qt::AlignCenter);
        row->addFixed(action, kActionWidth);
        m_ruleRows->addWidget(row);
        // Shown now rather than on the layout's later turn, so the list never lags its rules.
        row->show();
        m_ruleRowViews.append(row);
    }
}

void PortForwardPage::setRules(QList<PortForwardRule> rules)
{
    // Rows and banner are brought up to date before the signal, so its receivers find a page that
    // matches the new rules. The rows are skipped on a page built without a rule list.
    m_rules = std::move(rules);
    if (m_ruleRows)
        rebuildRuleRows();
    updatePrompt();
    emit rulesChanged();
}

QCoro::Task<> PortForwardPage::refreshTunnelConfig()
{
    // Read synchronously: although this is a coroutine, it never suspends. Without a valid list in
    // the record the rules shown so far stay.
    const QString peer = m_context.bind().mainGetPeerSync(m_args.id);
    std::optional<QList<PortForwardRule>> rules = parsePortForwards(peer);
    if (!rules) {
        debugPrint(logTag() + QStringLiteral("the stored peer record has no valid rule list"));
        co_return;
    }
    setRules(std::move(*rules));
}

QCoro::Task<> PortForwardPage::addRule()
{
    const std::optional<PortForwardRule> rule =
        ruleFromFields(m_localPort->text(), m_remoteHost->text(), m_remotePort->text());
    // A missing port or a host of only spaces ends the attempt without a message; the fields keep
    // their text.
    if (!rule)
        co_return;
    // The page can be closed while the core is working. After each wait the guard is checked
    // before any member is touched; the rule and the refusal text live in the coroutine's frame
    // and stay valid.
    QPointer<PortForwardPage> self(this);
    const QUuid session = m_ffi->sessionId();
    // The core's reason when it refuses the rule (a port taken ...).
    QString refused;
    try {
        co_await m_context.bind().sessionAddPortForward(session, rule->localPort, rule->remoteHost,
                                                        rule->remotePort);
    } catch (const BindingError &e) {
        refused = e.message();
    }
    if (!self)
        co_return;
    // The list is read again even after a refusal, so what is shown is what the core has stored.
    co_await refreshTunnelConfig();
    if (!self)
        co_return;
    // A call that did not throw is no proof of success: the rule counts as added only if the list
    // just read contains it. Only then are the fields cleared. An error without a message ends in
    // the last branch, with the general text.
    if (!refused.isEmpty()) {
        showToast(m_context, translate(m_context, QStringLiteral("The rule was not added")) +
                                 QStringLiteral(": ") + translate(m_context, refused));
    } else if (m_rules.contains(*rule)) {
        m_localPort->clear();
        m_remoteHost->clear();
        m_remotePort->clear();
    } else {
        // The core kept the list as it was (a port in use, a host it cannot reach...): the
        // fields stay, for the user to correct.
        showToast(m_context,
                  translate(m_context, QStringLiteral("The rule was not added: the local port "
                                                      "may be in use or the host not allowed")));
    }
}

QCoro::Task<> PortForwardPage::removeRule(int localPort)
{
    QPointer<PortForwardPage> self(this);
    const QUuid session = m_ffi->sessionId();
    // Nothing is caught here: if the core call throws, the refresh is skipped and the row stays in
    // the list.
    co_await m_context.bind().sessionRemovePortForward(session, localPort);
    if (!self)
        co_return;
    co_await refreshTunnelConfig();
}

QCoro::Task<> PortForwardPage::newRdp()
{
    // The page is not used after the wait, so no guard is needed here.
    const QUuid session = m_ffi->sessionId();
    co_await m_context.bind().sessionNewRdp(session);
}

} // namespace kv
