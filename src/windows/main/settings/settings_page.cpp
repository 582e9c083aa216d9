/*
 * Builds the settings tab: a list of section entries beside a stack with one holder per section,
 * in which only the section being shown is kept built. A tap goes from SectionEntry through select
 * to the controller, whose pageChanged signal runs showPage; once that succeeds m_selected changes
 * and the entries repaint. Code elsewhere in the window uses switch2page, which finds the living
 * page through registry entries that the constructor puts and the destructor removes. One position
 * means the same section in m_keys, m_holders, m_pages and the stack, so these must stay in step.
 * A timer and two property notifiers decide when the whole page is blocked.
 */
#include "windows/main/settings/settings_page.h"
#include "windows/shared/plugin_views.h"

#include "binding_error.h"
#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/event_loop.h"
#include "utils/start_task.h"
#include "utils/user_action.h"
#include "views/controls/focus_ring.h"
#include "views/controls/small_views.h"
#include "windows/main/settings/setting_rows.h"
#include "windows/shared/tab_bar.h"
#include "windows/shared/tab_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace kv {

QString settingsTabKeyName(SettingsTabKey key)
{
    // Indexed by the enum's numeric value, so the order must match the declaration of
    // SettingsTabKey: printer is 6 and gives "printer". A key added to the enum needs its name at
    // the same position, or later names shift and the last lookup runs past the end.
    static const char *const names[] = {"general", "safety",  "network", "display",
                                        "plugin",  "account", "printer", "about"};
    return QLatin1String(names[int(key)]);
}

namespace {

// A colour that reads on the given fill (white on dark fills, black on light ones).
QColor themeColorOn(const QColor &fill)
{
    return relativeLuminance(fill) > 0.4 ? QColor(Qt::black) : QColor(Qt::white);
}

struct SectionInfo {
    SettingsTabKey key;
    const char *label;
};

// Also looked up by position, not by comparing the key field, so the rows must keep the enum's
// order. The safety key is shown to users as "Security".
const SectionInfo kSections[] = {
    {SettingsTabKey::general, "General"}, {SettingsTabKey::safety, "Security"},
    {SettingsTabKey::network, "Network"}, {SettingsTabKey::display, "Display"},
    {SettingsTabKey::plugin, "Plugin"},   {SettingsTabKey::account, "Account"},
    {SettingsTabKey::printer, "Printer"}, {SettingsTabKey::about, "About"},
};

QString sectionLabel(SettingsTabKey key)
{
    return QLatin1String(kSections[int(key)].label);
}

// The section icons, drawn in code: the outlined form while not selected, the filled one
// while selected.
void drawSectionIcon(QPainter &p, SettingsTabKey key, const QRectF &b, const QColor &c, bool filled)
{
    // The cases below change the pen and brush freely; saving here and restoring at the end keeps
    // that from leaking into the label that paintEvent draws next.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = b.width();
    // The stroke grows with the icon but never gets thinner than 1.4: a 20 pixel icon gets 20 /
    // 11, about 1.8, and the lower bound takes over below 15.4 pixels.
    QPen pen(c, std::max(1.4, w / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(filled ? QBrush(c) : Qt::NoBrush);
    // Maps coordinates from 0 to 1 into the box. Both axes scale by the width, so the box has to
    // be square to be filled evenly. For a 20 pixel box at (13, 11), at(0.5, 0.08) is (23, 12.6).
    auto at = [&](double x, double y) { return QPointF(b.left() + x * w, b.top() + y * w); };
    switch (key) {
    case SettingsTabKey::general:
        p.setBrush(Qt::NoBrush);
        tabbarIcon(TabbarGlyph::settings)(p, b, c);
        if (filled) {
            p.setBrush(c);
            p.setPen(Qt::NoPen);
            p.drawEllipse(b.center(), w * 0.16, w * 0.16);
        }
        break;
    case SettingsTabKey::safety: {
        QPainterPath shield;
        shield.moveTo(at(0.5, 0.08));
        shield.lineTo(at(0.85, 0.22));
        shield.cubicTo(at(0.85, 0.6), at(0.7, 0.82), at(0.5, 0.92));
        shield.cubicTo(at(0.3, 0.82), at(0.15, 0.6), at(0.15, 0.22));
        shield.closeSubpath();
        p.drawPath(shield);
        p.setBrush(Qt::NoBrush);
        // On a filled shield a cross in the same colour would vanish, so it switches to the
        // contrasting one. The "about" mark below does the same.
        if (filled)
            p.setPen(QPen(themeColorOn(c), pen.widthF()));
        p.drawLine(at(0.5, 0.35), at(0.5, 0.62));
        p.drawLine(at(0.37, 0.48), at(0.63, 0.48));
        break;
    }
    case SettingsTabKey::network: {
        p.setBrush(Qt::NoBrush);
        // The two links overlap between 0.45 and 0.55 and would merge into one blob if filled, so
        // the selected form is a thicker outline instead: about 1.8 becomes 2.7 at 20 pixels.
        if (filled)
            pen.setWidthF(pen.widthF() * 1.5);
        p.setPen(pen);
        p.drawRoundedRect(QRectF(at(0.05, 0.32), at(0.55, 0.68)), w * 0.18, w * 0.18);
        p.drawRoundedRect(QRectF(at(0.45, 0.32), at(0.95, 0.68)), w * 0.18, w * 0.18);
        break;
    }
    case SettingsTabKey::display:
        p.drawRoundedRect(QRectF(at(0.08, 0.15), at(0.92, 0.7)), w * 0.05, w * 0.05);
        p.drawLine(at(0.5, 0.7), at(0.5, 0.85));
        p.drawLine(at(0.3, 0.87), at(0.7, 0.87));
        break;
    case SettingsTabKey::plugin: {
        QPainterPath piece;
        piece.addRoundedRect(QRectF(at(0.15, 0.3), at(0.8, 0.88)), w * 0.06, w * 0.06);
        piece.addEllipse(at(0.47, 0.22), w * 0.11, w * 0.11);
        piece.addEllipse(at(0.86, 0.59), w * 0.11, w * 0.11);
        // The circles overlap the body's edges. Merging the shapes first removes the inner
        // outlines and the holes that the path's default odd-even fill would leave in the
        // overlaps.
        p.drawPath(piece.simplified());
        break;
    }
    case SettingsTabKey::account:
        p.drawEllipse(at(0.5, 0.32), w * 0.18, w * 0.18);
        // Angles are in sixteenths of a degree, so this is a half turn from the right, the upper
        // half of the ellipse. The rectangle reaches below the box to 1.18, but the flat edge of
        // the shoulders lies at 0.88.
        p.drawChord(QRectF(at(0.15, 0.58), at(0.85, 1.18)), 0, 180 * 16);
        break;
    case SettingsTabKey::printer:
        p.drawRoundedRect(QRectF(at(0.1, 0.35), at(0.9, 0.72)), w * 0.06, w * 0.06);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(at(0.28, 0.1), at(0.72, 0.35)));
        p.drawRect(QRectF(at(0.28, 0.6), at(0.72, 0.9)));
        break;
    case SettingsTabKey::about:
        p.drawEllipse(b.center(), w * 0.42, w * 0.42);
        if (filled)
            p.setPen(QPen(themeColorOn(c), pen.widthF()));
        p.drawLine(at(0.5, 0.45), at(0.5, 0.72));
        // The round cap of the pen turns this single point into a dot as wide as the stroke.
        p.drawPoint(at(0.5, 0.3));
        break;
    }
    p.restore();
}

// One entry of the section list: the selection bar, the icon and the label.
class SectionEntry : public QWidget {
public:
    SectionEntry(WindowContext &context, SettingsTabKey key, std::function<void()> onTap,
                 QWidget *parent)
        : QWidget(parent), m_key(key), m_label(translate(context, sectionLabel(key))),
          m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("section:") + settingsTabKeyName(key));
        setFixedSize(200, 42);
        setCursor(Qt::PointingHandCursor);
        // Each entry is a stop of the Tab chain; Up and Down move to the entry above or
        // below, Space or Enter opens the section.
        setFocusPolicy(Qt::TabFocus);
        repaintOnFocusChange(this);
        QFont f = font();
        f.setPixelSize(textRolePixelSize(TextRole::labelLarge));
        setFont(f);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    const QString &label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The theme is read at every paint rather than stored, so a repaint is enough to pick up
        // changed colours.
        const ThemeData &theme = themeOf(this);
        QPainter p(this);
        const QColor accent = ensureContrast(QColor(kAccentColor), theme.pageBackground, 4.5);
        if (m_selected)
            p.fillRect(QRectF(0, (height() - 29.4) / 2, 4, 29.4), accent);
        const QRectF icon(13, (height() - 20) / 2.0, 20, 20);
        drawSectionIcon(p, m_key, icon, m_selected ? accent : theme.icon, m_selected);
        p.setPen(m_selected ? accent : theme.text);
        // With the fixed width of 200 the icon ends at 33, so the text starts at 43 and is 153
        // wide, leaving 4 pixels at the right edge. Longer labels are elided to that width.
        const QRect text(int(icon.right()) + 10, 0, width() - int(icon.right()) - 14, height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(m_label, Qt::ElideRight, text.width()));
        paintFocusRingOf(this, p, 4);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Releasing the button outside the entry cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && m_onTap)
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (isPressKey(event) && m_onTap) {
            event->accept();
            // Running a local copy keeps the callable alive even if the entry is destroyed during
            // the call, and nothing after it touches the entry's members.
            std::function<void()> onTap = m_onTap; // the tap rebuilds the page
            onTap();
            return;
        }
        // Arrows move only the focus; the section changes on Space or Enter. The event is accepted
        // at both ends of the list too, so there the focus stays put: on the first entry Up gives
        // -1, which the range check below rejects.
        if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && isGroupMoveKey(event)) {
            event->accept();
            // The neighbour in the list: the entries are the list's only stops.
            const QList<SectionEntry *> entries =
                parentWidget()->findChildren<SectionEntry *>(Qt::FindDirectChildrenOnly);
            // Children come back in creation order, which matches the order on screen because
            // buildSectionList lays out each entry as it creates it. The container should hold no
            // other direct child widgets, or the neighbours would be miscounted.
            const qsizetype at = entries.indexOf(this);
            const qsizetype next = at + (event->key() == Qt::Key_Down ? 1 : -1);
            if (next >= 0 && next < entries.size())
                entries[next]->setFocus(Qt::TabFocusReason);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    SettingsTabKey m_key;
    QString m_label;
    std::function<void()> m_onTap;
    bool m_selected = false;
};

// The section keys of one window, kept once computed.
struct TabKeysHolder {
    // Wrapping the list gives it a type of its own, by which the registry can find it.
    QList<SettingsTabKey> keys;
};

// Creates the section without a parent; showPage hands it to its holder's layout. Only the
// security and network sections take the locks, because a section widget is rebuilt on each visit
// and its unlocked state has to outlast it.
QWidget *sectionPage(WindowContext &context, SettingsTabKey key,
                     const std::shared_ptr<SectionLocks> &locks)
{
    switch (key) {
    case SettingsTabKey::safety:
        return new SecuritySection(context, locks);
    case SettingsTabKey::network:
        return new NetworkSection(context, locks);
    case SettingsTabKey::account:
        return new AccountSection(context);
    case SettingsTabKey::about:
        return new AboutSection(context);
    case SettingsTabKey::printer:
        return new PrinterSection(context);
    case SettingsTabKey::general:
        return new GeneralSection(context);
    case SettingsTabKey::display:
        return new DisplaySection(context);
    case SettingsTabKey::plugin:
        return new PluginSection(context);
    default:
        // Every key of the enum has its own case above, so this serves a key that is added without
        // one.
        return new LaterSection(context, key);
    }
}

TabInfo settingsTab(WindowContext &context, SettingsTabKey initialPage)
{
    TabInfo tab;
    // Must stay equal to the text onAddSetting passes to jumpToByKey, or an open settings tab
    // would not be found again.
    tab.key = QStringLiteral("Settings");
    tab.label = QStringLiteral("Settings");
    tab.selectedIcon = tabbarIcon(TabbarGlyph::buildSharp);
    tab.unselectedIcon = tabbarIcon(TabbarGlyph::buildOutlined);
    tab.closable = true;
    tab.page = new DesktopSettingPage(context, initialPage);
    tab.page->setObjectName(QStringLiteral("Settings"));
    return tab;
}

} // namespace

void SettingPageController::jumpToPage(int page)
{
    // Stores the page and emits without checking the range or whether it changed; the handler
    // connected by DesktopSettingPage checks the range. As the value is set before the section is
    // built, page() tells the page last asked for.
    m_page = page;
    emit pageChanged(page);
}

QList<SettingsTabKey> DesktopSettingPage::computeTabKeys(WindowContext &context)
{
    KalvenorImpl &bind = context.bind();
    const bool incomingOnly = isIncomingOnly(context);
    const bool disableSettings = isDisableSettings(context);
    // The order of the additions is the order in the list. General comes first and about last in
    // every configuration. An incoming-only window with settings and accounts enabled and nothing
    // hidden gets general, safety, network, account, about.
    QList<SettingsTabKey> keys{SettingsTabKey::general};
    // Only the exact value "Y" hides the section; an unset option or any other text leaves it
    // visible.
    if (!isOutgoingOnly(context) && !disableSettings &&
        buildinOption(context, QStringLiteral("hide-security-settings")) != u"Y")
        keys << SettingsTabKey::safety;
    if (!disableSettings && buildinOption(context, QStringLiteral("hide-network-settings")) != u"Y")
        keys << SettingsTabKey::network;
    if (!incomingOnly)
        keys << SettingsTabKey::display;
    if (!incomingOnly && bind.pluginFeatureIsEnabled())
        keys << SettingsTabKey::plugin;
    if (!isDisableAccount(context))
        keys << SettingsTabKey::account;
    keys << SettingsTabKey::about;
    return keys;
}

const QList<SettingsTabKey> &DesktopSettingPage::tabKeys(WindowContext &context)
{
    SharedRegistry &registry = context.registry();
    // Keeping the first answer matters beyond speed: switch2page computes an index from this list
    // and the open page applies it to its own copy, so both must come from the same computation.
    if (const TabKeysHolder *holder = registry.find<TabKeysHolder>())
        return holder->keys;
    return registry
        .put(std::make_shared<TabKeysHolder>(TabKeysHolder{computeTabKeys(context)}), {}, true)
        .keys;
}

void DesktopSettingPage::onAddSetting(WindowContext &context, SettingsTabKey initialPage)
{
    try {
        DesktopTabController *controller = findTabController(context);
        // Caught at the end of this function, so a window without a tab controller yields a log
        // entry and not an exception for the caller.
        if (!controller)
            throw std::runtime_error("no DesktopTabController registered in this window");
        // An open settings tab is selected as it is: a second page would only be dropped.
        if (!controller->jumpToByKey(QStringLiteral("Settings")))
            controller->add(settingsTab(context, initialPage));
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        debugPrint(error + u'\n' + currentStackTrace());
    }
}

void DesktopSettingPage::switch2page(WindowContext &context, SettingsTabKey key)
{
    try {
        // A section this window does not show is dropped here, before any tab is opened or
        // selected.
        const qsizetype index = tabKeys(context).indexOf(key);
        if (index < 0)
            return;
        SharedRegistry &registry = context.registry();
        const QString controllerTag = QLatin1String(kSettingPageControllerTag);
        if (registry.isRegistered<SettingPageControllerRef>(controllerTag)) {
            // With a page already registered this brings its tab to the front; the key passed
            // along has no effect on an open tab, hence the jump further down.
            onAddSetting(context, key);
            SettingPageControllerRef &controller =
                registry.get<SettingPageControllerRef>(controllerTag);
            SelectedSettingsTab &selected =
                registry.get<SelectedSettingsTab>(QLatin1String(kSettingPageTabKeyTag));
            selected = key;
            // The registry holds a guarded pointer, which turns null when the controller is
            // destroyed. The exception ends in the log below.
            if (!controller)
                throw std::runtime_error("the registered settings page is gone");
            controller->jumpToPage(int(index));
        } else {
            // No jump is needed: the new page's constructor opens directly at the key.
            onAddSetting(context, key);
        }
    } catch (const std::exception &e) {
        debugPrint(QString::fromUtf8(e.what()) + u'\n' + currentStackTrace());
    }
}

DesktopSettingPage::DesktopSettingPage(WindowContext &context, SettingsTabKey initialPage,
                                       QWidget *parent)
    : QWidget(parent), m_context(context), m_keys(tabKeys(context)),
      m_inputBlocked(new RemoteBlockFlag(this))
{
    // A section missing from this window's list falls back to the first one: plugin with the
    // plugin feature off gives -1, then 0, which is general.
    qsizetype index = m_keys.indexOf(initialPage);
    if (index < 0)
        index = 0;
    // Must exist before buildSectionList runs, which reads it at once to mark the selected entry.
    m_selected =
        std::make_shared<SelectedSettingsTab>(m_keys.value(index, SettingsTabKey::general));
    context.registry().put(m_selected, QLatin1String(kSettingPageTabKeyTag));
    m_controller = new SettingPageController(int(index), this);
    // Kept as a member as well as in the registry, so that the destructor can tell its own entry
    // from that of another page.
    m_controllerRef = std::make_shared<SettingPageControllerRef>(m_controller);
    context.registry().put(m_controllerRef, QLatin1String(kSettingPageControllerTag));
    connect(m_controller, &SettingPageController::pageChanged, this, [this](int page) {
        // A section that could not be opened leaves the selection as it was.
        if (page >= 0 && page < m_keys.size() && showPage(page))
            *m_selected = m_keys.at(page);
    });

    // The frame: the section list, a divider, the page stack.
    auto *frame = new QWidget;
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSectionList());
    row->addWidget(new ThemeLine(Qt::Vertical));
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("settingPages"));
    // Every section gets an empty holder up front, so stack positions equal key positions without
    // building any section. A null entry in m_pages means the section is not built.
    for (SettingsTabKey key : std::as_const(m_keys)) {
        auto *holder = new QWidget;
        holder->setObjectName(QStringLiteral("page:") + settingsTabKeyName(key));
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        m_holders << holder;
        m_pages << QPointer<QWidget>();
        m_stack->addWidget(holder);
    }
    row->addWidget(m_stack, 1);

    // The inner block follows the remote mouse while the pointer is over the page; the
    // outer one dims the whole page while a video connection may lock the settings.
    WindowContext *ctx = &context;
    m_blockView = buildRemoteBlock(context, m_inputBlocked, frame, false,
                                   [ctx]() -> QCoro::Task<bool> { return canBeBlocked(*ctx); });
    QWidget *outer = buildBlock(m_outerBlocked, m_blockView, true);
    outer->setObjectName(QStringLiteral("outerBlock"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(outer);
    // A notifier works only as long as its object lives, so both are kept as members. Either input
    // changing recomputes the outer block.
    m_blockAllowedNotifier = m_blockAllowed.addNotifier([this] { updateOuterBlock(); });
    m_videoNotifier =
        context.stateGlobal().videoConnCount.addNotifier([this] { updateOuterBlock(); });

    QPointer self(this);
    m_blockCheckTimer = periodicImmediate(
        std::chrono::milliseconds(1000),
        [self, ctx]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // The page may be destroyed while this is awaited, so the guarded pointer is tested
            // again before the result is written.
            const bool allowed = co_await canBeBlocked(*ctx);
            // Assigning an equal value to a QProperty notifies nobody, so a steady answer costs no
            // update on each tick.
            if (self)
                self->m_blockAllowed = allowed;
        },
        this);
    recheckBlockOnReturn(m_context, m_inputBlocked, this);
    // Comes last because it needs the stack and the holders. If the section cannot be built, the
    // page still opens, with nothing in its holders.
    showPage(int(index));
}

DesktopSettingPage::~DesktopSettingPage()
{
    // Only this page's own entries go: a newer page may have registered its own meanwhile.
    SharedRegistry &registry = m_context.registry();
    const QString controllerTag = QLatin1String(kSettingPageControllerTag);
    // Compares addresses, not contents: two pages may have the same section selected, and equal
    // values would not show whose entry it is.
    if (registry.find<SettingPageControllerRef>(controllerTag) == m_controllerRef.get())
        registry.remove<SettingPageControllerRef>(controllerTag);
    const QString tabTag = QLatin1String(kSettingPageTabKeyTag);
    if (registry.find<SelectedSettingsTab>(tabTag) == m_selected.get())
        registry.remove<SelectedSettingsTab>(tabTag);
    if (m_blockCheckTimer)
        m_blockCheckTimer->stop();
}

QWidget *DesktopSettingPage::buildSectionList()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("sectionList"));
    // The same width as the fixed one of SectionEntry; change both together.
    column->setFixedWidth(200);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QLabel(translate(m_context, QStringLiteral("Settings")));
    header->setObjectName(QStringLiteral("settingsHeader"));
    header->setFixedHeight(62);
    header->setContentsMargins(20, 10, 0, 0);
    header->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font = header->font();
    font.setPixelSize(textRolePixelSize(TextRole::messageTitle));
    header->setFont(font);
    setTextTone(header, TextTone::link);
    layout->addWidget(header);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The entries are the stops; the list itself is none.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *entries = new QWidget;
    auto *list = new QVBoxLayout(entries);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    QList<SectionEntry *> all;
    for (SettingsTabKey key : std::as_const(m_keys)) {
        auto *entry = new SectionEntry(
            m_context, key, [this, key] { select(key); }, entries);
        list->addWidget(entry);
        all << entry;
    }
    // Takes the spare height, so the entries stay together at the top.
    list->addStretch(1);
    scroll->setWidget(entries);
    layout->addWidget(scroll, 1);
    // Each entry follows the selected section.
    auto follow = [this, all] {
        // Entry i was created from m_keys at i, so the two lists can be walked together.
        for (int i = 0; i < all.size(); ++i)
            all[i]->setSelected(m_keys.at(i) == m_selected->value());
    };
    // Adding a notifier does not call it, so the first marking is done by hand.
    follow();
    m_selectedNotifier = m_selected->addNotifier(follow);
    return column;
}

void DesktopSettingPage::select(SettingsTabKey key)
{
    // For a different section the selection is not written here: the handler of pageChanged does
    // it once the section has been built, so a failed build leaves the old entry marked.
    if (key != m_selected->value()) {
        const qsizetype index = m_keys.indexOf(key);
        if (index < 0)
            return;
        m_controller->jumpToPage(int(index));
        return;
    }
    *m_selected = key;
}

// Shows the page at index, built afresh; the page left behind is dropped with its state.
bool DesktopSettingPage::showPage(int index)
{
    if (index < 0 || index >= m_holders.size())
        return false;
    // The section reads the core as it is built: when a read fails, the page keeps the
    // section it shows.
    if (!m_pages[index]) {
        QElapsedTimer timer;
        timer.start();
        QWidget *page = nullptr;
        // Leaving here on failure comes before any change to m_pages or the stack, which is why
        // the old section remains usable.
        if (!runUserAction(QStringLiteral("Failed to open a settings section: "),
                           [&] { page = sectionPage(m_context, m_keys.at(index), m_locks); }))
            return false;
        m_pages[index] = page;
        // Adding the widget to the layout gives it the holder as parent, which owns it from here
        // on.
        m_holders[index]->layout()->addWidget(page);
        m_lastBuildMs = timer.elapsed();
    }
    for (int i = 0; i < m_pages.size(); ++i) {
        if (i != index && m_pages[i]) {
            // Deletion waits for the event loop because the call may come from a control inside
            // the page being dropped. The pointer is cleared at once, so coming back before the
            // deletion builds a new page. Going from 0 to 2 fills slot 2, empties slot 0 and then
            // switches the stack.
            m_pages[i]->deleteLater();
            m_pages[i] = nullptr;
        }
    }
    m_stack->setCurrentIndex(index);
    return true;
}

QWidget *DesktopSettingPage::currentSection() const
{
    // The stack is null until the constructor has created it; the result is also null when the
    // current holder has no section.
    const int index = m_stack ? m_stack->currentIndex() : -1;
    return index >= 0 && index < m_pages.size() ? m_pages[index].data() : nullptr;
}

void DesktopSettingPage::updateOuterBlock()
{
    // Both conditions are needed. With locking allowed, one video connection blocks the page, and
    // when the count returns to 0 the notifier on it lifts the block without waiting for the next
    // timer tick.
    m_outerBlocked = m_blockAllowed.value() && m_context.stateGlobal().videoConnCount.value() > 0;
}

} // namespace kv
