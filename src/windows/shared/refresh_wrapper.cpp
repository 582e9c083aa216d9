/*
 * Switches the texts of a live window to another language without building its widgets again. A
 * wrapper registers itself in its window's context, and a reload finds it there and has it walk
 * its content, then renew the window title and the system window theme. The walk goes by what is
 * shown: each text is looked up for its origin, and text without a known origin is left alone.
 * Reloading the current window works directly, while other windows are asked by a method call.
 */
#include "windows/shared/refresh_wrapper.h"

#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTextEdit>
#include <QVBoxLayout>

namespace kv {

RefreshWrapper::RefreshWrapper(WindowContext &context, Builder builder, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = builder(this);
    layout->addWidget(m_content);
    // The registry holds a shared pointer to a raw pointer, so it does not own the wrapper.
    // Registration comes after the builder has run, so code in the builder cannot find this
    // wrapper yet.
    m_context.registry().put(std::make_shared<RefreshWrapper *>(this));
}

RefreshWrapper::~RefreshWrapper()
{
    // The entry may belong to another wrapper of the same context by now; removing it unchecked
    // would make that one unreachable for reloads.
    if (RefreshWrapper **registered = m_context.registry().find<RefreshWrapper *>();
        registered && *registered == this)
        m_context.registry().remove<RefreshWrapper *>();
}

// Returns null, with a log line, when no wrapper is registered, so callers have to check the
// result.
RefreshWrapper *RefreshWrapper::of(WindowContext &context)
{
    if (RefreshWrapper **registered = context.registry().find<RefreshWrapper *>())
        return *registered;
    debugPrint(QStringLiteral("RefreshWrapperState not exists in this context, perhaps "
                              "RefreshWrapper is not exists?"));
    return nullptr;
}

void RefreshWrapper::retranslate()
{
    const QString which = m_context.launchWindowId ? QString::number(*m_context.launchWindowId)
                                                   : QStringLiteral("main");
    debugPrint(QStringLiteral("=====Global State Rebuild (win-%1)=====").arg(which));
    retranslateTree(m_context, m_content);
    // The window's title, composed of data and translated parts ("ID - Remote Desktop -
    // Kalvenor"), is composed anew.
    if (m_context.hasWindowManager()) {
        // The title belongs to the window and not to the widget tree, so the walk above does not
        // reach it. It is set only if its text really changed.
        WindowManager &wm = m_context.windowManager();
        const QString title = wm.currentTitle();
        if (const QString now = retranslateText(m_context, title); now != title)
            wm.setTitle(now);
    }
    startTask(m_context.theme().updateSystemWindowTheme(),
              QStringLiteral("updateSystemWindowTheme: "));
}

// Translates from the recorded source, not from the shown text, so repeated switches do not build
// on earlier translations. For a title composed of "123" and "Remote Desktop", the first piece has
// no origin and stays, the second is translated, and the two are composed again. If no piece
// changes, the shown text is returned as it is.
QString retranslateText(WindowContext &context, const QString &shown)
{
    const std::optional<PlatformFFI::TextOrigin> origin = context.platformFfi().originOf(shown);
    if (!origin)
        return shown;
    if (!origin->composed)
        return translate(context, origin->source);
    QStringList pieces;
    for (const QString &piece : origin->pieces)
        pieces << retranslateText(context, piece);
    return pieces == origin->pieces ? shown : composeText(context, pieces);
}

namespace {

// The texts of a widget in the language now chosen, where this window translated them.
class Retranslator {
public:
    explicit Retranslator(WindowContext &context) : m_context(context) {}

    // Takes the text's getter and setter, so one rule serves every property: empty text is
    // skipped, and the setter runs only on a difference, which avoids needless updates and change
    // signals.
    template <typename Get, typename Set> void apply(Get get, Set set)
    {
        const QString shown = get();
        if (shown.isEmpty())
            return;
        if (const QString now = retranslateText(m_context, shown); now != shown)
            set(now);
    }

    // Handles the tooltip of any widget, then the texts of the first matching class, then its
    // actions. For input fields only the placeholder is touched, as the content belongs to the
    // user.
    void widget(QWidget *w)
    {
        apply([w] { return w->toolTip(); }, [w](const QString &t) { w->setToolTip(t); });
        if (auto *label = qobject_cast<QLabel *>(w))
            apply([label] { return label->text(); },
                  [label](const QString &t) { label->setText(t); });
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            apply([button] { return button->text(); },
                  [button](const QString &t) { button->setText(t); });
        else if (auto *field = qobject_cast<QLineEdit *>(w))
            apply([field] { return field->placeholderText(); },
                  [field](const QString &t) { field->setPlaceholderText(t); });
        else if (auto *edit = qobject_cast<QTextEdit *>(w))
            apply([edit] { return edit->placeholderText(); },
                  [edit](const QString &t) { edit->setPlaceholderText(t); });
        else if (auto *box = qobject_cast<QGroupBox *>(w))
            apply([box] { return box->title(); }, [box](const QString &t) { box->setTitle(t); });
        else if (auto *tabs = qobject_cast<QTabBar *>(w))
            for (int i = 0; i < tabs->count(); ++i) {
                apply([tabs, i] { return tabs->tabText(i); },
                      [tabs, i](const QString &t) { tabs->setTabText(i, t); });
                apply([tabs, i] { return tabs->tabToolTip(i); },
                      [tabs, i](const QString &t) { tabs->setTabToolTip(i, t); });
            }
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < combo->count(); ++i)
                apply([combo, i] { return combo->itemText(i); },
                      [combo, i](const QString &t) { combo->setItemText(i, t); });
        for (QAction *action : w->actions()) {
            apply([action] { return action->text(); },
                  [action](const QString &t) { action->setText(t); });
            // Read after the text was set: an action without a tooltip of its own reports one
            // based on its text, which is then already the new one.
            apply([action] { return action->toolTip(); },
                  [action](const QString &t) { action->setToolTip(t); });
        }
    }

private:
    WindowContext &m_context;
};

} // namespace

void retranslateTree(WindowContext &context, QWidget *root)
{
    if (!root)
        return;
    Retranslator retranslator(context);
    // findChildren returns descendants at any depth but not the root, which therefore needs its
    // own call.
    retranslator.widget(root);
    for (QWidget *w : root->findChildren<QWidget *>())
        retranslator.widget(w);
    // The root passes the event on to its children, and each of them to its own: every
    // widget under it gets it once.
    QEvent change(QEvent::LanguageChange);
    // Sent after the texts are replaced, for widgets that compose their own text on a language
    // change. Delivery is synchronous, so an event on the stack is enough.
    QCoreApplication::sendEvent(root, &change);
}

void reloadCurrentWindow(WindowContext &context)
{
    // Looks in the registry itself instead of calling RefreshWrapper::of, so that a missing
    // wrapper is logged as a failed reload.
    RefreshWrapper **wrapper = context.registry().find<RefreshWrapper *>();
    if (!wrapper || !*wrapper) {
        debugPrint(
            QStringLiteral("reload current window failed, global build context does not exist"));
        return;
    }
    (*wrapper)->retranslate();
}

void reloadAllWindows(WindowContext &context)
{
    // A window without a wrapper only skips its own part; the other windows are still told.
    if (RefreshWrapper *wrapper = RefreshWrapper::of(context))
        wrapper->retranslate();
    MultiWindowHost &host = MultiWindowHost::instance();
    for (int id : host.subWindowIds()) {
        // This window was handled above, so its id is left out: called from window 2 with
        // sub-windows 1, 2 and 3, "rebuild" goes to 1 and 3. Each call is a task of its own.
        if (id != context.windowId())
            startTask(host.invokeMethod(id, QStringLiteral("rebuild"), {}, context.windowId()),
                      QStringLiteral("invokeMethod: "));
    }
}

} // namespace kv
