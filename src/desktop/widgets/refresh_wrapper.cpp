/*
 * Builds a window's content once and, after a change of language, puts new translations into the
 * widgets already there. reloadAllWindows finds the window's wrapper through the context's
 * registry; the wrapper walks its content with retranslateTree and then treats the window title
 * and the system theme. The walk hands each text to retranslateText, which asks the platform FFI
 * for the source of what is shown and translates that anew, taking composed texts apart where the
 * whole is not known. Text without a known source stays as it is. The other session windows are
 * sent a message to do their own part.
 */
#include "desktop/widgets/refresh_wrapper.h"

#include "common/theme.h"
#include "models/native_model.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "window_context.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTabBar>
#include <QTextEdit>
#include <QVBoxLayout>

namespace kv {

RefreshWrapper::RefreshWrapper(WindowContext &context, Builder builder, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    // The builder runs before the wrapper is registered, so RefreshWrapper::of does not yet find
    // this wrapper while the content is being built.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = builder(this);
    layout->addWidget(m_content);
    // The registry holds a shared pointer to a plain pointer, so it does not own the wrapper; the
    // destructor has to take the entry out.
    m_context.registry().put(std::make_shared<RefreshWrapper *>(this));
}

RefreshWrapper::~RefreshWrapper()
{
    // The entry goes only while it still names this wrapper. If a newer wrapper has registered in
    // the same context, the end of the old one must not remove it.
    if (RefreshWrapper **registered = m_context.registry().find<RefreshWrapper *>();
        registered && *registered == this)
        m_context.registry().remove<RefreshWrapper *>();
}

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
    // The window's title is composed of translated parts and data ("ID - Remote Desktop -
    // Kalvenor"): each part this window translated is translated anew.
    if (m_context.hasWindowManager()) {
        WindowManager &wm = m_context.windowManager();
        const QString title = wm.currentTitle();
        // An unchanged title is not set again.
        if (const QString now = retranslateText(m_context, title); now != title)
            wm.setTitle(now);
    }
    startTask(m_context.theme().updateSystemWindowTheme(),
              QStringLiteral("updateSystemWindowTheme: "));
}

namespace {

// The translation in the language now chosen of a text this window translated.
std::optional<QString> translatedAnew(WindowContext &context, const QString &shown)
{
    // No source means that this text is not a known translation; the callers then try smaller
    // parts or keep it as data.
    const std::optional<QString> source = context.platformFfi().sourceOf(shown);
    return source ? std::optional<QString>(translate(context, *source)) : std::nullopt;
}

// One piece of a composed text: wholly a translated text, one followed by punctuation
// ("Fingerprint:"), or translated words before or after data ("Total 2 MB", "Rename a.txt").
QString retranslatePiece(WindowContext &context, const QString &piece)
{
    if (const std::optional<QString> now = translatedAnew(context, piece))
        return *now;
    // Cuts trailing punctuation off and puts it back after the translation: "Fingerprint:" gives
    // cut 11, so "Fingerprint" is looked up and ":" appended. A piece of punctuation alone ends
    // with cut 0 and is not looked up here.
    qsizetype cut = piece.size();
    while (cut > 0 && QStringView(u":?!.\u2026").contains(piece.at(cut - 1)))
        --cut;
    if (cut > 0 && cut < piece.size())
        if (const std::optional<QString> now = translatedAnew(context, piece.left(cut)))
            return *now + piece.mid(cut);
    const QStringList words = piece.split(u' ');
    // Tries the longest run of leading words first, so a longer phrase wins over its first word.
    // "Total 2 MB" tries "Total 2", then "Total"; the rest, "2 MB", is kept unless it is a
    // translation itself.
    for (qsizetype k = words.size() - 1; k >= 1; --k) {
        if (const std::optional<QString> head =
                translatedAnew(context, words.mid(0, k).join(u' '))) {
            const QString rest = words.mid(k).join(u' ');
            return *head + u' ' + translatedAnew(context, rest).value_or(rest);
        }
    }
    // Only when no leading words are known are the trailing ones tried, again the longest first:
    // of three words, the last two and then the last one.
    for (qsizetype k = 1; k < words.size(); ++k) {
        if (const std::optional<QString> tail = translatedAnew(context, words.mid(k).join(u' ')))
            return words.mid(0, k).join(u' ') + u' ' + *tail;
    }
    return piece;
}

} // namespace

QString retranslateText(WindowContext &context, const QString &shown)
{
    // The whole text comes first, because a single translation may itself contain a separator such
    // as ": " and would otherwise be torn apart.
    if (const std::optional<QString> now = translatedAnew(context, shown))
        return *now;
    // Composed: translated pieces and data between line breaks, " - ", ": " and brackets.
    static const QRegularExpression separators(QStringLiteral(R"(\s*\n\s*| - |: | \(|\) ?)"));
    // The separators are copied as they were matched, so the layout of the text is kept. "Total (2
    // MB)" becomes the pieces "Total", "2 MB" and an empty last one, with " (" and ")" between
    // them.
    QString result;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = separators.globalMatch(shown);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += retranslatePiece(context, shown.mid(from, match.capturedStart() - from));
        result += match.captured();
        from = match.capturedEnd();
    }
    result += retranslatePiece(context, shown.mid(from));
    return result;
}

namespace {

// The texts of a widget in the language now chosen, where this window translated them.
class Retranslator {
public:
    explicit Retranslator(WindowContext &context) : m_context(context) {}

    // Calls set only when the text really changes, so a widget whose text stays the same is not
    // touched.
    template <typename Get, typename Set> void apply(Get get, Set set)
    {
        const QString shown = get();
        if (shown.isEmpty())
            return;
        if (const QString now = retranslateText(m_context, shown); now != shown)
            set(now);
    }

    void widget(QWidget *w)
    {
        apply([w] { return w->toolTip(); }, [w](const QString &t) { w->setToolTip(t); });
        // At most one branch runs, the first whose cast succeeds. Of line and text edits only the
        // placeholder is replaced, since their content is the user's.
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
        // Entries of menus and tool bars are actions, not child widgets, so they are reached
        // through the widgets that hold them.
        for (QAction *action : w->actions()) {
            apply([action] { return action->text(); },
                  [action](const QString &t) { action->setText(t); });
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
    const QList<QWidget *> below = root->findChildren<QWidget *>();
    retranslator.widget(root);
    for (QWidget *w : below)
        retranslator.widget(w);
    // Sent after all the texts are replaced, so a widget that composes its own texts on
    // LanguageChange has the last word.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(root, &change);
    // A handler run in this loop may delete widgets further down the list; their QPointer is then
    // null and they are passed over.
    for (const QPointer<QWidget> &w : QList<QPointer<QWidget>>(below.cbegin(), below.cend()))
        if (w)
            QCoreApplication::sendEvent(w, &change);
}

void reloadAllWindows(WindowContext &context)
{
    // This window is treated directly and is therefore left out of the loop below. Without a
    // wrapper here the other windows are still told.
    if (RefreshWrapper *wrapper = RefreshWrapper::of(context))
        wrapper->retranslate();
    MultiWindowHost &host = MultiWindowHost::instance();
    for (int id : host.subWindowIds()) {
        if (id != context.windowId())
            startTask(host.invokeMethod(id, QStringLiteral("rebuild"), {}, context.windowId()),
                      QStringLiteral("invokeMethod: "));
    }
}

} // namespace kv
