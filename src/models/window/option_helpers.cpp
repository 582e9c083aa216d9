/*
 * Turns the core's option texts into switches and back by key family, and decides when local input
 * is refused on a page. Reads go through option2bool and writes through bool2option, both keyed on
 * optionFamily. For blocking, shouldBeBlocked writes a RemoteBlockFlag, whose change makes
 * RemoteBlockView::apply switch the PreventMouseKey inside it. The checks are coroutines that a
 * reset or the window's end can overtake, so shouldBeBlocked tests the flag's generation again
 * after its waits.
 */
#include "models/window/option_helpers.h"

#include "generated_bridge.h"
#include "models/window/window_context.h"
#include "utils/core_reads.h"
#include "utils/start_task.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <cmath>
#include <memory>
#include <utility>

namespace kv {

namespace {

// The custom-client flag of a window, kept in its registry once read.
struct CustomClientFlag {
    bool value = false;
};

// Outside a custom client the result is a null QString, which equals "" and so stores the option
// as never set.
QString whenCustom(WindowContext &context, const QString &value)
{
    return isCustomClient(context) ? value : QString();
}

} // namespace

OptionFamily optionFamily(const QString &key)
{
    // The prefix alone does not settle the family: the two punch keys share it but must store an
    // explicit "Y" when on, so they are picked out first.
    if (key.startsWith(QStringLiteral("enable-")))
        return key == u"enable-udp-punch" || key == u"enable-ipv6-punch" ? OptionFamily::Punch
                                                                         : OptionFamily::Enable;
    if (key.startsWith(QStringLiteral("allow-")) || key == u"stop-service" ||
        key == u"direct-server" || key == u"force-always-relay")
        return OptionFamily::Allow;
    return OptionFamily::Plain;
}

bool option2bool(const QString &key, const QString &value)
{
    // Only the exact "Y" is on here, and only the exact "N" is off in the other families, so ""
    // reads as false for "allow-x" and true for "enable-x".
    if (optionFamily(key) == OptionFamily::Allow)
        return value == u"Y";
    return value != u"N";
}

// The stored text must read back through option2bool as the same switch. For "enable-x" on, a
// custom client stores "Y" and other builds "", and both read as true; for "allow-x" off, "N" and
// "" both read as false.
QString bool2option(WindowContext &context, const QString &key, bool on)
{
    switch (optionFamily(key)) {
    case OptionFamily::Enable:
        return on ? defaultOptionYes(context) : QStringLiteral("N");
    case OptionFamily::Allow:
        return on ? QStringLiteral("Y") : defaultOptionNo(context);
    case OptionFamily::Punch:
    case OptionFamily::Plain:
        break;
    }
    return on ? QStringLiteral("Y") : QStringLiteral("N");
}

QCoro::Task<bool> mainGetBoolOption(WindowContext &context, QString key)
{
    const QString value = co_await context.bind().mainGetOption(key);
    co_return option2bool(key, value);
}

bool mainGetBoolOptionSync(WindowContext &context, const QString &key)
{
    return option2bool(key, optionSync(context, key));
}

// The key is taken by value because the coroutine may still be suspended when the caller's string
// is gone.
QCoro::Task<> mainSetBoolOption(WindowContext &context, QString key, bool on)
{
    const QString value = bool2option(context, key, on);
    co_await context.bind().mainSetOption(key, value);
}

bool mainGetLocalBoolOptionSync(WindowContext &context, const QString &key)
{
    return option2bool(key, localOption(context, key));
}

QCoro::Task<> mainSetLocalBoolOption(WindowContext &context, QString key, bool on)
{
    const QString value = bool2option(context, key, on);
    co_await context.bind().mainSetLocalOption(key, value);
}

bool isCustomClient(WindowContext &context)
{
    SharedRegistry &registry = context.registry();
    if (const CustomClientFlag *flag = registry.find<CustomClientFlag>())
        return flag->value;
    // A flag the core cannot tell is a plain build's, asked again next time.
    bool known = true;
    // If the call throws, the assignment after it is skipped and readOr's fallback comes back with
    // known still false. That tells a failed read from a real answer of false, and only a real
    // answer is kept in the registry.
    const bool custom =
        readOr(context, QStringLiteral("isCustomClient"), false, [&known](KalvenorImpl &bind) {
            known = false;
            const bool answer = bind.isCustomClient();
            known = true;
            return answer;
        });
    if (!known)
        return custom;
    registry.put(std::make_shared<CustomClientFlag>(CustomClientFlag{custom}), {}, true);
    return custom;
}

QString defaultOptionYes(WindowContext &context)
{
    return whenCustom(context, QStringLiteral("Y"));
}

QString defaultOptionNo(WindowContext &context)
{
    return whenCustom(context, QStringLiteral("N"));
}

QString defaultOptionLang(WindowContext &context)
{
    return whenCustom(context, QStringLiteral("default"));
}

QString defaultOptionTheme(WindowContext &context)
{
    return whenCustom(context, QStringLiteral("system"));
}

QString defaultOptionWhitelist(WindowContext &context)
{
    return whenCustom(context, QStringLiteral(","));
}

QString defaultOptionApproveMode(WindowContext &context)
{
    return whenCustom(context, QStringLiteral("password-click"));
}

QString defaultOptionAccessMode(WindowContext &context)
{
    return whenCustom(context, QStringLiteral("custom"));
}

bool isOptionFixed(WindowContext &context, const QString &key)
{
    return optionFixed(context, key);
}

// A lone "," counts as empty because it is the text defaultOptionWhitelist gives in a custom
// client.
bool whitelistNotEmpty(WindowContext &context)
{
    const QString value = optionSync(context, QStringLiteral("whitelist"));
    return !value.isEmpty() && value != u",";
}

qint64 systemWallClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Access mode "view" may be blocked whatever the second option says. With an empty access mode, a
// modification of "" or "N" gives true and "Y" gives false, as its key belongs to the Allow
// family. Another mode, such as "custom", gives false.
QCoro::Task<bool> canBeBlocked(WindowContext &context)
{
    QPointer<WindowContext> alive(&context);
    const QString accessMode = co_await context.bind().mainGetOption(QStringLiteral("access-mode"));
    if (!alive)
        co_return false;
    const QString key = QStringLiteral("allow-remote-config-modification");
    const QString modification = co_await context.bind().mainGetOption(key);
    if (accessMode == u"view")
        co_return true;
    co_return accessMode.isEmpty() && !option2bool(key, modification);
}

void recheckBlockOnReturn(WindowContext &context, RemoteBlockFlag *block, QObject *owner)
{
    auto wasActive = std::make_shared<bool>(qApp->applicationState() == Qt::ApplicationActive);
    QPointer<RemoteBlockFlag> flag(block);
    WindowContext *ctx = &context;
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, owner,
                     [ctx, flag, wasActive](Qt::ApplicationState state) {
                         // Only an activation reaches the exchange. If the program was not yet
                         // active when connected, the first activation finds false, sets true and
                         // returns, and the second starts a check. If it was already active, the
                         // next activation starts one.
                         if (state != Qt::ApplicationActive || !std::exchange(*wasActive, true))
                             return;
                         startTask(shouldBeBlocked(*ctx, flag,
                                                   [ctx]() -> QCoro::Task<bool> {
                                                       return canBeBlocked(*ctx);
                                                   }),
                                   QStringLiteral("Failed to check the remote input: "));
                     });
}

QCoro::Task<> shouldBeBlocked(WindowContext &context, QPointer<RemoteBlockFlag> block,
                              BlockCheck check, WallClock clock)
{
    QPointer<WindowContext> alive(&context);
    // A reset raises the generation, so a check started before it sees a different number after
    // its next wait and leaves the flag alone. A null flag makes current() false, which ends the
    // check as well.
    const quint64 generation = block ? block->generation : 0;
    // Whether the flag is still there and no reset came since the check started.
    auto current = [&block, generation] { return block && block->generation == generation; };
    if (check) {
        const bool may = co_await check();
        if (!current())
            co_return;
        if (!may) {
            block->value = false;
            co_return;
        }
    }
    if (!alive)
        co_return;
    // Taken before the refresh and the 120 ms wait, so that neither adds to the measured age of
    // the remote input.
    const qint64 start = clock();
    co_await context.bind().mainCheckMouseTime();
    if (!alive || !current())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(kRemoteInputBlockWindow);
    co_await timer;
    if (!alive || !current())
        co_return;
    const double mouseTime = co_await alive->bind().mainGetMouseTime();
    if (!current())
        co_return;
    // With start 10000, a mouse time of 9950 gives 50, which is below 120 and blocks; 9800 gives
    // 200 and does not. An input after start gives a negative difference and blocks too.
    const double since = double(start) - mouseTime;
    // A difference that is not a number does not block.
    block->value = !std::isnan(since) && since < double(kRemoteInputBlockWindow.count());
}

namespace {

// Absorbs the pointer events over the view it covers while it is shown.
class InputAbsorber : public QWidget {
public:
    explicit InputAbsorber(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
            // Accepting and returning true ends the event here; an ignored mouse or wheel event
            // would go on to the parent widget.
            event->accept();
            return true;
        default:
            return QWidget::event(event);
        }
    }
};

// The wrapper of preventMouseKeyBuilder: the child with an absorber on top of it.
class PreventMouseKey : public QWidget {
public:
    // The layout holds only the child, which it reparents to this widget. The absorber is a
    // sibling outside the layout, so its geometry has to be set by hand on resizing and blocking.
    PreventMouseKey(QWidget *child, QWidget *parent)
        : QWidget(parent), m_child(child), m_absorber(new InputAbsorber(this))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
        m_absorber->hide();
    }

    void setBlocked(bool blocked)
    {
        // A repeated true must not reach the loop below: it would record Qt::NoFocus as the policy
        // to restore, and the child would stay without keyboard focus after unblocking.
        if (blocked == m_blocked)
            return;
        m_blocked = blocked;
        // While blocked, nothing inside may hold or take the keyboard focus.
        if (m_child) {
            if (blocked && m_child->isAncestorOf(QApplication::focusWidget()))
                QApplication::focusWidget()->clearFocus();
            m_child->setAttribute(Qt::WA_TransparentForMouseEvents, blocked);
            if (blocked) {
                // findChildren goes through all descendants but leaves out m_child itself, hence
                // the prepend. A line edit with Qt::StrongFocus gets that policy back on
                // unblocking.
                QList<QWidget *> all = m_child->findChildren<QWidget *>();
                all.prepend(m_child);
                for (QWidget *w : std::as_const(all)) {
                    m_policies.append({w, w->focusPolicy()});
                    w->setFocusPolicy(Qt::NoFocus);
                }
            } else {
                for (const auto &[w, policy] : std::as_const(m_policies)) {
                    // A widget deleted while blocked has left a null pointer in the list.
                    if (w)
                        w->setFocusPolicy(policy);
                }
                m_policies.clear();
            }
        }
        m_absorber->setGeometry(rect());
        m_absorber->setVisible(blocked);
        if (blocked)
            m_absorber->raise();
    }
    bool isBlocked() const { return m_blocked; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_absorber->setGeometry(rect());
    }

private:
    QPointer<QWidget> m_child;
    InputAbsorber *m_absorber;
    QList<std::pair<QPointer<QWidget>, Qt::FocusPolicy>> m_policies;
    bool m_blocked = false;
};

// The view of buildRemoteBlock (with a flag to check on entering) and of buildBlock
// (without one).
class RemoteBlockView : public QWidget {
public:
    // The flag's property takes precedence over blocked when both are given. The mask is a sibling
    // above m_inner, outside the layout, and is transparent to the mouse so that pointer events
    // reach the absorber below it.
    RemoteBlockView(WindowContext *context, RemoteBlockFlag *block, QProperty<bool> *blocked,
                    QWidget *child, bool mask, BlockCheck use, QWidget *parent)
        : QWidget(parent), m_context(context), m_block(block), m_blocked(blocked),
          m_use(std::move(use)), m_inner(new PreventMouseKey(child, this))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_inner);
        if (mask) {
            m_mask = new QWidget(this);
            m_mask->setObjectName(QStringLiteral("remoteBlockMask"));
            m_mask->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_mask->setAutoFillBackground(true);
            QPalette palette = m_mask->palette();
            palette.setColor(QPalette::Window, QColor(0, 0, 0, 128));
            m_mask->setPalette(palette);
            m_mask->hide();
        }
        if (block)
            m_blocked = &block->value;
        // The notifier runs apply on later changes only, so apply is called once by hand for the
        // value the property already has. m_notifier must be kept, as destroying it ends the
        // notification.
        if (m_blocked)
            m_notifier = m_blocked->addNotifier([this] { apply(); });
        apply();
    }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        QWidget::enterEvent(event);
        // An empty m_use skips the permission check and goes straight to the time comparison.
        if (m_block && m_context)
            startTask(shouldBeBlocked(*m_context, m_block, m_use),
                      QStringLiteral("Failed to check the remote input: "));
    }
    void leaveEvent(QEvent *event) override
    {
        QWidget::leaveEvent(event);
        // The reset turns the flag's value false, which reaches apply through the notifier and
        // unblocks the child.
        if (m_block)
            m_block->reset();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (m_mask)
            m_mask->setGeometry(rect());
    }

private:
    void apply()
    {
        const bool blocked = m_blocked && m_blocked->value();
        m_inner->setBlocked(blocked);
        if (m_mask) {
            m_mask->setGeometry(rect());
            m_mask->setVisible(blocked);
            if (blocked)
                m_mask->raise();
        }
    }

    QPointer<WindowContext> m_context;
    QPointer<RemoteBlockFlag> m_block;
    QProperty<bool> *m_blocked = nullptr;
    BlockCheck m_use;
    PreventMouseKey *m_inner;
    QWidget *m_mask = nullptr;
    QPropertyNotifier m_notifier;
};

} // namespace

QWidget *preventMouseKeyBuilder(bool block, QWidget *child, QWidget *parent)
{
    auto *view = new PreventMouseKey(child, parent);
    view->setBlocked(block);
    return view;
}

QWidget *buildRemoteBlock(WindowContext &context, RemoteBlockFlag *block, QWidget *child, bool mask,
                          BlockCheck use, QWidget *parent)
{
    return new RemoteBlockView(&context, block, nullptr, child, mask, std::move(use), parent);
}

QWidget *buildBlock(QProperty<bool> &blocked, QWidget *child, bool mask, QWidget *parent)
{
    return new RemoteBlockView(nullptr, nullptr, &blocked, child, mask, {}, parent);
}

} // namespace kv
