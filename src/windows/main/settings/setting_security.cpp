// The Security and Network sections of the settings page, and the proxy dialog. Both sections
// open locked on an installed system; the lock keeps the local user's hands off the rows
// only (the core protects the settings themselves).
#include "generated_bridge.h"
#include "models/cm/server_model.h"
#include "models/session/model.h"
#include "models/window/failure_text.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "utils/user_action.h"
#include "views/controls/drawn_icons.h"
#include "views/controls/tooltip_delay.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/dialogs/toast.h"
#include "windows/main/settings/change_id_dialog.h"
#include "windows/main/settings/confirm_dialog.h"
#include "windows/main/settings/server_settings_dialog.h"
#include "windows/main/settings/set_password_dialog.h"
#include "windows/main/settings/setting_rows.h"
#include "windows/main/settings/settings_page.h"
#include "windows/main/settings/trusted_devices_dialog.h"
#include "windows/main/settings/two_factor_dialogs.h"
#include "windows/main/settings/unlock_pin_dialogs.h"
#include "windows/main/settings/whitelist_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <optional>

namespace kv {

// The check runs on each edit, so every prefix of an acceptable number has to pass too: typing
// 65535 goes through 6, 65, 655 and 6553, which all match. Empty text passes as well, so that the
// field can be cleared.
bool portTextAccepted(const QString &text)
{
    // The alternatives cover 0 to 65535 by number of digits. Five-digit numbers are split at
    // 59999, 64999, 65499 and 65529, so 65535 matches the last alternative while 65536 matches
    // none. A leading zero is refused: "0" passes, "080" does not. Being static, the pattern is
    // compiled once and shared by all calls.
    static const QRegularExpression port(QStringLiteral(
        "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|"
        "655[0-2]\\d|6553[0-5])$"));
    return text.isEmpty() || port.match(text).hasMatch();
}

namespace {

// A row that runs an action when clicked while it takes input: a check box showing a value
// (changing the box runs the action too, and the box keeps showing the value it was given
// until the caller rebuilds) and the translated label. The action is a user action: a core
// call that fails in it is logged and stops it.
class ActionCheckRow : public QWidget {
public:
    // boxReacts and rowReacts are separate, so a row can grey out its box and still run its action
    // from a click elsewhere on it. The label's tone follows rowReacts alone. The label text also
    // goes untranslated into the lead-in used when the action fails.
    ActionCheckRow(WindowContext &context, const QString &label, bool checked, bool boxReacts,
                   bool rowReacts, std::function<void()> onTap, QWidget *parent = nullptr)
        : QWidget(parent), m_rowReacts(rowReacts), m_onTap(std::move(onTap)),
          m_leadIn(QStringLiteral("Failed to run \"%1\": ").arg(label))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 15, 0);
        row->setSpacing(5);
        m_box = new QCheckBox;
        m_box->setChecked(checked);
        m_box->setEnabled(boxReacts);
        // The box has already flipped when this runs, so the value it was built with is put back
        // before the action starts. The signal has to be clicked: setChecked() does not emit it,
        // whereas toggled would call this handler again from inside itself.
        connect(m_box, &QCheckBox::clicked, this, [this, checked] {
            m_box->setChecked(checked);
            tap();
        });
        row->addWidget(m_box);
        m_label = new QLabel(translate(context, label));
        m_label->setWordWrap(true);
        setTextRole(m_label, TextRole::body);
        if (!rowReacts)
            setTextTone(m_label, TextTone::hint);
        row->addWidget(m_label, 1);
        m_trail = row;
    }
    QCheckBox *box() const { return m_box; }
    QHBoxLayout *rowLayout() const { return m_trail; }
    void insertBeforeLabel(QWidget *w) { m_trail->insertWidget(1, w); }

protected:
    // The release counts only with the left button and inside the row, so a press that is dragged
    // off the row before letting go does nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            tap();
    }

private:
    // The action starts from the event loop, after the mouse or click handler has returned, since
    // it may lead to a rebuild that deletes this row. The timer is bound to the row, so a row
    // deleted in the meantime drops the call. The lambda holds its own copies of the action and
    // the lead-in, and so does not depend on the members while it runs.
    void tap()
    {
        if (m_rowReacts && m_onTap)
            QTimer::singleShot(
                0, this, [onTap = m_onTap, leadIn = m_leadIn] { runUserAction(leadIn, onTap); });
    }
    bool m_rowReacts;
    std::function<void()> m_onTap;
    QString m_leadIn;
    QCheckBox *m_box;
    QLabel *m_label;
    QHBoxLayout *m_trail;
};

// A view that builds its content from a model and builds it again when the model notifies
// with different content (the signature tells).
class ModelView : public QWidget {
public:
    // The signature must contain everything the builder reads from the model and shows. A value
    // left out of it can change without the view being built again. The signature is read before
    // the builder runs, here as in refresh().
    ModelView(std::function<QString()> signature, std::function<QWidget *()> builder,
              QWidget *parent = nullptr)
        : QWidget(parent), m_signature(std::move(signature)), m_builder(std::move(builder))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Built with its section: a core read that fails fails the section's build.
        m_shown = m_signature();
        m_child = m_builder();
        layout->addWidget(m_child);
    }
    // The model notified: a content that cannot be built again (a core read failed) leaves
    // the view as it was, and the next notification tries again.
    void refresh()
    {
        // Notifications that leave the signature alone end here, which keeps the present widgets,
        // along with their focus and any open popup, when an unrelated part of the model changes.
        const QString now = m_signature();
        if (m_child && now == m_shown)
            return;
        QWidget *fresh = nullptr;
        if (!runUserAction(QStringLiteral("Failed to rebuild a settings card: "),
                           [this, &fresh] { fresh = m_builder(); }))
            return;
        // The new signature is recorded only after the builder succeeded. Recording it earlier
        // would make the next notification look unchanged and leave the old content in place after
        // a failed build.
        m_shown = now;
        // The old content goes through deleteLater() because the notification may come from one of
        // its own controls, whose handler is then still on the call stack.
        if (m_child)
            m_child->deleteLater();
        m_child = fresh;
        layout()->addWidget(m_child);
    }

private:
    std::function<QString()> m_signature;
    std::function<QWidget *()> m_builder;
    QPointer<QWidget> m_child;
    QString m_shown;
};

// The view is the context object of the connection, so deleting the view also ends its
// subscription to the model. That matters because a section rebuild replaces the view while the
// model lives on.
QWidget *rebuildingOn(ServerModel &model, std::function<QString()> signature,
                      std::function<QWidget *()> builder)
{
    auto *view = new ModelView(std::move(signature), std::move(builder));
    QObject::connect(&model, &ServerModel::changed, view, [view] { view->refresh(); });
    return view;
}

// The rebuild of a section once control returns to the event loop.
std::function<void()> rebuildLater(SettingSection *section)
{
    // The returned function may be kept by a dialog or a running task that outlives the section,
    // so it holds only a guarded pointer and does nothing once the section is gone. The timer is
    // bound to the section too, which covers a deletion between the call and the rebuild. The
    // delay lets a control that triggers the rebuild finish its own handler before it is deleted.
    QPointer<SettingSection> self(section);
    return [self] {
        if (self)
            QTimer::singleShot(0, self, [self] { self->rebuild(); });
    };
}

// Drawing uses an 18 by 18 logical grid whatever the ratio: with a dpr of 2 the pixmap holds 36 by
// 36 device pixels, and setDevicePixelRatio() makes the painter scale the coordinates up. The fill
// with transparency is needed because a new QPixmap starts with undefined content.
QPixmap warningPixmap(qreal dpr)
{
    QPixmap pixmap(QSize(18, 18) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(9, 1.5);
    triangle.lineTo(17, 16);
    triangle.lineTo(1, 16);
    triangle.closeSubpath();
    p.fillPath(triangle, QColor(0xFF, 0xCC, 0x00));
    p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 6.5), QPointF(9, 11));
    p.drawPoint(QPointF(9, 13.6));
    return pixmap;
}

} // namespace

// --- SecuritySection ---

SecuritySection::SecuritySection(WindowContext &context, std::shared_ptr<SectionLocks> locks,
                                 QWidget *parent)
    : SettingSection(context, parent), m_locks(std::move(locks))
{
    // The lock state sits in the SectionLocks object shared through the pointer, not in the
    // section itself. It is settled before buildNow(), because the lock widget and the enabled
    // state of the rows are decided while they are built.
    setObjectName(QStringLiteral("safetySection"));
    if (!m_locks->safety)
        m_locks->safety = context.bind().mainIsInstalled();
    buildNow();
}

// Unlocking changes the shared state and rebuilds the whole section. The rows take their enabled
// state from locked() while being built, so there is no path that enables existing rows one by
// one. The guard around the content is a second barrier beside the disabled rows.
void SecuritySection::build(QVBoxLayout *column)
{
    QPointer<SecuritySection> self(this);
    column->addWidget(lock(m_context, locked(), QStringLiteral("Unlock Security Settings"), [self] {
        if (!self)
            return;
        self->m_locks->safety = false;
        self->rebuild();
    }));
    // In the section's content from the start, so that a failing read leaves nothing behind.
    auto *content = new QWidget(column->parentWidget());
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    addCard(inner, permissions());
    addCard(inner, password());
    addCard(inner, tfa());
    addCard(inner, changeId());
    addCard(inner, more());
    QWidget *guard = preventMouseKeyBuilder(locked(), content);
    guard->setObjectName(QStringLiteral("securityContent"));
    column->addWidget(guard);
}

// The stored access mode decides both the combo's entry and how the ten boxes below it are shown.
// With "full" each box is given a fake value of true, with "view" false. For any other mode forced
// stays empty, so no fake value is passed.
QWidget *SecuritySection::permissions()
{
    WindowContext &c = m_context;
    const QString key = QStringLiteral("access-mode");
    const QString mode = c.bind().mainGetOptionSync(key);
    std::optional<bool> forced;
    QString initial;
    if (mode == u"full") {
        forced = true;
        initial = QStringLiteral("full");
    } else if (mode == u"view") {
        forced = false;
        initial = QStringLiteral("view");
    }
    const bool unlocked = !locked();
    ComboBox::Fields fields;
    fields.keys = {defaultOptionAccessMode(c), QStringLiteral("full"), QStringLiteral("view")};
    fields.values = {translate(c, QStringLiteral("Custom")), translate(c, QStringLiteral("Full Access")),
                     translate(c, QStringLiteral("Screen Share"))};
    fields.initialKey = initial;
    fields.enabled = unlocked && !isOptionFixed(c, key);
    QPointer<WindowContext> ctx(&c);
    const std::function<void()> again = rebuildLater(this);
    // After the store the section is rebuilt, since forced was computed from the mode read at
    // build time. If the store throws, the coroutine ends before again() and the rows stay as they
    // are.
    fields.onChanged = [ctx, key, again](const QString &chosen) {
        if (!ctx)
            return;
        startTask(
            [](QPointer<WindowContext> ctx, QString key, QString chosen,
               std::function<void()> again) -> QCoro::Task<> {
                co_await ctx->bind().mainSetOption(key, chosen);
                again();
            }(ctx, key, chosen, again),
            QStringLiteral("Failed to store the access mode: "));
    };
    auto *combo = new ComboBox(c, std::move(fields));
    combo->setObjectName(QStringLiteral("accessModeCombo"));
    QList<QWidget *> rows{insetRow(combo)};
    // Each pair is a label to translate and the option key it switches. The rows appear in this
    // order, and the key also forms the object name, for example "perm:enable-audio".
    static const char *const perms[][2] = {
        {"Enable keyboard/mouse", "enable-keyboard"},
        {"Enable clipboard", "enable-clipboard"},
        {"Enable file transfer", "enable-file-transfer"},
        {"Enable audio", "enable-audio"},
        {"Enable camera", "enable-camera"},
        {"Enable terminal", "enable-terminal"},
        {"Enable TCP tunneling", "enable-tunnel"},
        {"Enable remote restart", "enable-remote-restart"},
        {"Enable recording session", "enable-record-session"},
        {"Enable remote configuration modification", "allow-remote-config-modification"},
    };
    for (const auto &perm : perms) {
        OptionCheckBox::Options options;
        options.enabled = unlocked;
        options.fakeValue = forced;
        auto *row = new OptionCheckBox(c, QLatin1String(perm[0]), QLatin1String(perm[1]),
                                       std::move(options));
        row->setObjectName(QStringLiteral("perm:") + QLatin1String(perm[1]));
        rows << row;
    }
    auto *card = new Card(c, QStringLiteral("Permissions"), rows);
    card->setObjectName(QStringLiteral("card:permissions"));
    return card;
}

namespace {

// The order is a contract with the labels in password(): index 0 is the one-time password, 1 the
// permanent one and 2 both. The radio buttons use one index for the key and the label, so a change
// here needs the same change there.
const QStringList &verificationKeys()
{
    static const QStringList keys{QStringLiteral("use-temporary-password"),
                                  QStringLiteral("use-permanent-password"),
                                  QStringLiteral("use-both-passwords")};
    return keys;
}

// The context is tested again after the wait because the window can close meanwhile, and the model
// reference is reached through that context. The second call runs only after the method was
// stored, so the password model is updated with the new method in place.
QCoro::Task<> storeVerificationMethod(QPointer<WindowContext> ctx, QString method)
{
    if (!ctx)
        co_return;
    ServerModel &model = ctx->globalFfi().serverModel();
    co_await model.setVerificationMethod(method);
    if (ctx)
        co_await model.updatePasswordModel();
}

// Choosing the permanent password without one asks for it first; the method changes only
// once a password was set.
QCoro::Task<> chooseVerificationMethod(QPointer<WindowContext> ctx, QString method)
{
    if (!ctx)
        co_return;
    // Only this method is checked for a stored password. "use-both-passwords" and
    // "use-temporary-password" go straight to the store at the end.
    if (method == u"use-permanent-password") {
        const QString stored = co_await ctx->bind().mainGetPermanentPassword();
        if (!ctx)
            co_return;
        if (stored.isEmpty()) {
            // The dialog takes a plain callback, which cannot wait for a coroutine, so the store
            // runs as a task of its own with its own failure text. This coroutine returns after
            // the dialog in either case. Falling through to the last line would store the method
            // even when the dialog was cancelled.
            auto store = [ctx, method] {
                startTask(storeVerificationMethod(ctx, method),
                          QStringLiteral("Failed to store the verification method: "));
            };
            co_await setPasswordDialog(*ctx, std::move(store));
            co_return;
        }
    }
    co_await storeVerificationMethod(ctx, method);
}

// Works like storeVerificationMethod(): store first, then update the password model, with the
// context tested before each use of the model.
QCoro::Task<> storeLength(QPointer<WindowContext> ctx, QString length)
{
    if (!ctx)
        co_return;
    ServerModel &model = ctx->globalFfi().serverModel();
    co_await model.setTemporaryPasswordLength(length);
    if (ctx)
        co_await model.updatePasswordModel();
}

} // namespace

// The card follows the server model rather than rebuildLater(): the handlers only start a store,
// and the view is built again when the model reports a change that alters the signature.
QWidget *SecuritySection::password()
{
    WindowContext &c = m_context;
    ServerModel &model = c.globalFfi().serverModel();
    const bool unlocked = !locked();
    QPointer<WindowContext> ctx(&c);
    // Joins the four model values the card shows, for example "use-both-passwords|6|click|0". The
    // lock state is not part of it, because unlocking rebuilds the section and thereby creates a
    // new view with a new value of unlocked.
    auto signature = [&model] {
        return QStringList{model.verificationMethod(), model.temporaryPasswordLength(),
                           model.approveMode(),
                           model.allowNumericOneTimePassword() ? QStringLiteral("1")
                                                               : QStringLiteral("0")}
            .join(u'|');
    };
    auto builder = [&c, &model, unlocked, ctx]() -> QWidget * {
        const QString method = model.verificationMethod();
        // Both flags are phrased as "not the other method", so "use-both-passwords" makes both
        // true. With "use-permanent-password" only permActive is true, which disables the length
        // and numeric rows. With "use-temporary-password" only tmpActive is true, which disables
        // the button for setting the password.
        const bool tmpActive = method != u"use-permanent-password";
        const bool permActive = method != u"use-temporary-password";
        // The core is read before any row is made: a read that fails leaves nothing behind.
        const bool approveFixed = isOptionFixed(c, QStringLiteral("approve-mode"));
        const bool numericFixed =
            isOptionFixed(c, QStringLiteral("allow-numeric-one-time-password"));
        const QString defaultApprove = defaultOptionApproveMode(c);
        const QStringList approveKeys{QStringLiteral("password"), QStringLiteral("click"),
                                      isCustomClient(c) ? QStringLiteral("password-click")
                                                        : QString()};
        ComboBox::Fields fields;
        fields.keys = approveKeys;
        fields.values = {translate(c, QStringLiteral("Accept sessions via password")),
                         translate(c, QStringLiteral("Accept sessions via click")),
                         translate(c, QStringLiteral("Accept sessions via both"))};
        // A stored mode that is none of the three keys selects the default, so that the combo is
        // not given a key it has no entry for.
        fields.initialKey =
            approveKeys.contains(model.approveMode()) ? model.approveMode() : defaultApprove;
        fields.enabled = unlocked && !approveFixed;
        fields.onChanged = [ctx](const QString &key) {
            if (ctx)
                startTask(ctx->globalFfi().serverModel().setApproveMode(key),
                          QStringLiteral("Failed to store the approve mode: "));
        };
        auto *combo = new ComboBox(c, std::move(fields));
        combo->setObjectName(QStringLiteral("approveModeCombo"));
        combo->setMinimumContentsLength(26);
        // With "click" no password is asked for, so the three method radios, the length row and
        // the set button are left out. The card then holds just the approve combo and the numeric
        // row.
        const bool notClick = model.approveMode() != u"click";
        const QStringList labels{translate(c, QStringLiteral("Use one-time password")),
                                 translate(c, QStringLiteral("Use permanent password")),
                                 translate(c, QStringLiteral("Use both passwords"))};
        // The radios are compared by their translated label, so the current method is turned into
        // its label here. For an unknown method indexOf() gives -1, and value() then returns an
        // empty string instead of failing.
        const QString group = labels.value(verificationKeys().indexOf(method));
        // The helper refers to the builder's locals and is used only while the builder runs. The
        // callback it creates lives longer and therefore copies the context pointer and the index.
        // It ignores its argument, which would be the translated label, and finds the key by
        // index. When locked, the radio gets an empty callback.
        auto radio = [&](int i) {
            std::function<void(const QString &)> onChanged;
            if (unlocked)
                onChanged = [ctx, i](const QString &) {
                    startTask(chooseVerificationMethod(ctx, verificationKeys().at(i)),
                              QStringLiteral("Failed to change the verification method: "));
                };
            auto *r = new Radio(c, labels.at(i), group, labels.at(i), onChanged);
            r->setObjectName(QStringLiteral("method:") + verificationKeys().at(i));
            return r;
        };
        QList<QWidget *> rows{insetRow(combo)};
        if (notClick) {
            rows << radio(0);
            auto *lengths = new QWidget;
            auto *lengthRow = new QHBoxLayout(lengths);
            lengthRow->setContentsMargins(0, 0, 0, 0);
            for (const QString &length : {QStringLiteral("6"), QStringLiteral("8"),
                                          QStringLiteral("10")}) {
                // Here the radio's value is the length itself, so the callback can pass its
                // argument on to the store. The callback stays empty when the section is locked or
                // the one-time password is not in use, matching the disabled state of the row
                // around it.
                std::function<void(const QString &)> onChanged;
                if (unlocked && tmpActive)
                    onChanged = [ctx](const QString &value) {
                        startTask(storeLength(ctx, value),
                                  QStringLiteral("Failed to store the password length: "));
                    };
                auto *r = new Radio(c, length, model.temporaryPasswordLength(), length, onChanged);
                r->setObjectName(QStringLiteral("length:") + length);
                lengthRow->addWidget(r);
            }
            auto *sub = new SubLabeledWidget(c, QStringLiteral("One-time password length"),
                                             lengths, unlocked && tmpActive);
            sub->setObjectName(QStringLiteral("lengthRow"));
            rows << sub;
        }
        // The box and the row take the same condition, so nothing on this row reacts while the
        // section is locked, the permanent password alone is in use or the option is fixed.
        const bool numericReacts = unlocked && tmpActive && !numericFixed;
        auto *numeric = new ActionCheckRow(
            c, QStringLiteral("Numeric one-time password"), model.allowNumericOneTimePassword(),
            numericReacts, numericReacts, [ctx] {
                if (ctx)
                    startTask(ctx->globalFfi().serverModel().switchAllowNumericOneTimePassword(),
                              QStringLiteral("Failed to switch the numeric password: "));
            });
        numeric->setObjectName(QStringLiteral("numericRow"));
        rows << numeric;
        if (notClick) {
            rows << radio(1);
            auto *set = new SubButton(c, unlocked && permActive);
            set->setObjectName(QStringLiteral("setPermanentPassword"));
            rows << set << radio(2);
        }
        auto *card = new Card(c, QStringLiteral("Password"), rows);
        card->setObjectName(QStringLiteral("card:password"));
        return card;
    };
    return rebuildingOn(model, signature, builder);
}

// The rows are built from the state read here: without a valid 2FA only the first row exists, and
// the bot and trusted device rows appear once a rebuild finds one. The dialogs receive again so
// that they can ask for that rebuild.
QWidget *SecuritySection::tfa()
{
    WindowContext &c = m_context;
    const bool unlocked = !locked();
    const bool has2fa = c.bind().mainHasValid2FaSync();
    const bool hasBot = c.bind().mainHasValidBotSync();
    QPointer<WindowContext> ctx(&c);
    const std::function<void()> again = rebuildLater(this);
    // Makes the action for one row from the state it had when it was built. With the feature on, a
    // confirmation comes first and its callback opens the dialog. With it off, the dialog opens at
    // once. The confirm key is kept as a bare pointer, so callers must pass a string literal or
    // other text that lives as long as the program.
    auto toggle = [ctx, again](bool on, const char *confirmKey,
                               QCoro::Task<> (*open)(WindowContext &, std::function<void()>)) {
        return [ctx, on, confirmKey, open, again] {
            if (!ctx)
                return;
            auto run = [ctx, open, again] {
                if (ctx)
                    startTask(open(*ctx, again), QStringLiteral("Failed to open the dialog: "));
            };
            if (on)
                CommonConfirmDialog(ctx->globalFfi().dialogManager(),
                                    translate(*ctx, QLatin1String(confirmKey)), run);
            else
                run();
        };
    };
    auto *tfaRow = new ActionCheckRow(c, QStringLiteral("enable-2fa-title"), has2fa, unlocked,
                                      unlocked,
                                      toggle(has2fa, "cancel-2fa-confirm-tip", &change2fa));
    tfaRow->setObjectName(QStringLiteral("tfaRow"));
    QList<QWidget *> rows{tfaRow};
    if (has2fa) {
        auto *bot = new ActionCheckRow(c, QStringLiteral("Telegram bot"), hasBot, unlocked, unlocked,
                                       toggle(hasBot, "cancel-bot-confirm-tip", &changeBot));
        bot->setObjectName(QStringLiteral("botRow"));
        bot->setToolTip(translate(c, QStringLiteral("enable-bot-tip")));
        setToolTipDelay(bot, std::chrono::milliseconds(300));
        rows << bot;
        const QString trustedKey = QStringLiteral("enable-trusted-devices");
        OptionCheckBox::Options options;
        options.enabled = unlocked;
        // The button for managing devices exists only while this option is on, so each change of
        // the option rebuilds the section to add or remove it.
        options.update = [again](bool) { again(); };
        auto *trusted = new OptionCheckBox(c, QStringLiteral("Enable trusted devices"), trustedKey,
                                           std::move(options));
        trusted->setObjectName(QStringLiteral("trustedRow"));
        trusted->setToolTip(translate(c, QStringLiteral("enable-trusted-devices-tip")));
        setToolTipDelay(trusted, std::chrono::milliseconds(300));
        if (mainGetBoolOptionSync(c, trustedKey)) {
            auto *line = new QWidget;
            auto *h = new QHBoxLayout(line);
            h->setContentsMargins(0, 0, 15, 0);
            h->addWidget(trusted, 1);
            auto *manage = new Button(
                c, QStringLiteral("Manage trusted devices"),
                [ctx] {
                    if (ctx)
                        startTask(manageTrustedDeviceDialog(*ctx),
                                  QStringLiteral("Failed to open the trusted devices: "));
                },
                unlocked);
            manage->setObjectName(QStringLiteral("manageTrusted"));
            h->addWidget(manage);
            rows << line;
        } else {
            rows << trusted;
        }
    }
    auto *card = new Card(c, QStringLiteral("2FA"), rows);
    card->setObjectName(QStringLiteral("card:2fa"));
    return card;
}

// The button needs a server status above zero. The status can change while the page is open, so
// the card is rebuilt on the model's notifications instead of being fixed at build time.
QWidget *SecuritySection::changeId()
{
    WindowContext &c = m_context;
    ServerModel &model = c.globalFfi().serverModel();
    const bool unlocked = !locked();
    QPointer<WindowContext> ctx(&c);
    // Only the comparison goes into the signature, as "1" or "0". A status going from 0 to 1
    // rebuilds the card, one going from 1 to 2 does not.
    auto signature = [&model] { return QString::number(model.statusNum() > 0); };
    auto builder = [&c, &model, unlocked, ctx]() -> QWidget * {
        auto *button = new Button(
            c, QStringLiteral("Change ID"),
            [ctx] {
                if (ctx)
                    changeIdDialog(*ctx);
            },
            unlocked && model.statusNum() > 0);
        button->setObjectName(QStringLiteral("changeIdButton"));
        auto *card = new Card(c, QStringLiteral("ID"), {insetRow(button)});
        card->setObjectName(QStringLiteral("card:id"));
        return card;
    };
    return rebuildingOn(model, signature, builder);
}

// A number field with "Apply" for an option, shown while its switch is on.
QWidget *SecuritySection::inputRow(const QString &label, const QString &key, const QString &hint)
{
    WindowContext &c = m_context;
    // The lock and the option's own fixed state are combined once and used for the field, the
    // Apply button and the surrounding row, so the three cannot disagree.
    const bool takes = !locked() && !isOptionFixed(c, key);
    auto *holder = new QWidget;
    auto *h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    auto *field = new QLineEdit(c.bind().mainGetOptionSync(key));
    field->setObjectName(QStringLiteral("field:") + key);
    field->setFixedWidth(95);
    field->setPlaceholderText(hint);
    field->setEnabled(takes);
    auto *apply = new QPushButton(translate(c, QStringLiteral("Apply")));
    apply->setObjectName(QStringLiteral("apply:") + key);
    apply->setEnabled(false);
    // Connected after the field received its stored text, so that Apply stays disabled until an
    // edit is made. Text that is not acceptable clears the whole field: appending a 6 to "6553"
    // leaves it empty. That setText() sends textChanged again with empty text, which is accepted,
    // so the nested call enables Apply and the outer one only has to return.
    QObject::connect(field, &QLineEdit::textChanged, apply, [field, apply, takes](const QString &text) {
        if (!portTextAccepted(text)) {
            field->setText(QString());
            return;
        }
        apply->setEnabled(takes);
    });
    QPointer<WindowContext> ctx(&c);
    // Apply is disabled before the store starts, which keeps a second click from storing the same
    // text again. The next accepted edit enables it. An empty field is stored as empty text.
    QObject::connect(apply, &QPushButton::clicked, apply, [ctx, field, apply, key]() {
        apply->setEnabled(false);
        if (ctx)
            startTask(ctx->bind().mainSetOption(key, field->text()),
                      QStringLiteral("Failed to store ") + key + QStringLiteral(": "));
    });
    h->addWidget(field);
    h->addWidget(apply);
    return new SubLabeledWidget(c, label, holder, takes);
}

// The switches that own an input row, and the whitelist and PIN dialogs, all end in a rebuild,
// because the presence of rows, the warning icon and the state of the boxes are read from the core
// once per build.
QWidget *SecuritySection::more()
{
    WindowContext &c = m_context;
    const bool unlocked = !locked();
    const std::function<void()> again = rebuildLater(this);
    QPointer<WindowContext> ctx(&c);
    QList<QWidget *> rows;
    {
        OptionCheckBox::Options options;
        options.enabled = unlocked;
        // The label denies what the option enables, so the box shows the opposite of the option:
        // LAN discovery enabled means an unticked box.
        options.reverse = true;
        auto *row = new OptionCheckBox(c, QStringLiteral("Deny LAN discovery"),
                                       QStringLiteral("enable-lan-discovery"), std::move(options));
        row->setObjectName(QStringLiteral("denyLanRow"));
        rows << row;
    }
    // Adds a switch and, while its option is on, the number field belonging to it. The rebuild
    // after each change is what makes the field appear or disappear. The helper captures by
    // reference and must not be kept beyond this method, while its update callback copies again
    // for that reason.
    auto switchWithInput = [&](const QString &label, const QString &key, const QString &inputLabel,
                               const QString &inputKey, const QString &hint) {
        OptionCheckBox::Options options;
        options.enabled = unlocked;
        options.update = [again](bool) { again(); };
        auto *row = new OptionCheckBox(c, label, key, std::move(options));
        row->setObjectName(QStringLiteral("row:") + key);
        rows << row;
        // The text of the option is interpreted together with its key, so the meaning of an unset
        // value can depend on the option.
        if (option2bool(key, c.bind().mainGetOptionSync(key)))
            rows << inputRow(inputLabel, inputKey, hint);
    };
    switchWithInput(QStringLiteral("Enable direct IP access"), QStringLiteral("direct-server"),
                    QStringLiteral("Port"), QStringLiteral("direct-access-port"),
                    QStringLiteral("21118"));
    {
        const bool inUse = whitelistNotEmpty(c);
        auto open = [ctx, again] {
            if (ctx)
                startTask(changeWhiteList(*ctx, again),
                          QStringLiteral("Failed to open the whitelist: "));
        };
        // A fixed whitelist disables only the box. The row itself still reacts when unlocked, so
        // the dialog can be opened from the label.
        auto *row = new ActionCheckRow(c, QStringLiteral("Use IP Whitelisting"), inUse,
                                       unlocked && !isOptionFixed(c, QStringLiteral("whitelist")),
                                       unlocked, open);
        row->setObjectName(QStringLiteral("whitelistRow"));
        row->setToolTip(translate(c, QStringLiteral("whitelist_tip")));
        if (inUse) {
            auto *icon = new QLabel;
            icon->setObjectName(QStringLiteral("whitelistWarning"));
            // A ratio of 2 gives 36 by 36 pixels shown at 18 by 18, which keeps the sign sharp on
            // scaled displays.
            icon->setPixmap(warningPixmap(2));
            row->insertBeforeLabel(icon);
        }
        rows << row;
    }
    switchWithInput(QStringLiteral("auto_disconnect_option_tip"),
                    QStringLiteral("allow-auto-disconnect"), QStringLiteral("Timeout in minutes"),
                    QStringLiteral("auto-disconnect-timeout"), QStringLiteral("10"));
    if (c.bind().mainIsInstalled()) {
        OptionCheckBox::Options options;
        options.enabled = unlocked;
        auto *row = new OptionCheckBox(c, QStringLiteral("allow-only-conn-window-open-tip"),
                                       QStringLiteral("allow-only-conn-window-open"),
                                       std::move(options));
        row->setObjectName(QStringLiteral("connWindowRow"));
        rows << row;
        // The PIN is no option of its own: no fixed setting disables its box.
        const QString pin = c.bind().mainGetUnlockPin();
        // The PIN read above only decides the tick. The action reads it again when clicked, so the
        // dialog gets the value of that moment and not the one from the last build.
        auto *pinRow = new ActionCheckRow(c, QStringLiteral("Unlock with PIN"), !pin.isEmpty(),
                                          unlocked, unlocked, [ctx, again] {
                                              if (ctx)
                                                  changeUnlockPinDialog(
                                                      *ctx, ctx->bind().mainGetUnlockPin(), again);
                                          });
        pinRow->setObjectName(QStringLiteral("unlockPinRow"));
        rows << pinRow;
    }
    auto *card = new Card(c, QStringLiteral("Security"), rows);
    card->setObjectName(QStringLiteral("card:security"));
    return card;
}

// --- NetworkSection ---

namespace {

// A help mark: a 16-pixel circled question mark in the hint tone, with its tooltip.
class HelpMark : public QLabel {
public:
    explicit HelpMark(const QString &tip)
    {
        setFixedSize(16, 16);
        setToolTip(tip);
        setTextTone(this, TextTone::hint);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colour is read from the palette at paint time, so a change of tone or theme shows
        // with the next paint. The circle is inset by one pixel on each side, giving 14 by 14 in
        // the 16-pixel label. Half of the 1.4 pen, 0.7, then fits in the margin and is not
        // clipped.
        const QColor ink = palette().color(QPalette::WindowText);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ink, 1.4));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        QFont font = this->font();
        font.setPixelSize(11);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("?"));
    }
};

QLabel *helpMark(const QString &tip)
{
    return new HelpMark(tip);
}

// An on/off switch: a rounded track with a round knob, on the right in the accent colour
// when on, on the left in grey when off.
class SwitchBox : public QCheckBox {
public:
    SwitchBox()
    {
        setFixedSize(36, 20);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The style's own hit area belongs to the indicator and label it would draw. Since the
    // painting is replaced, the whole 36 by 20 area is made clickable to match the track.
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent *) override
    {
        const ThemeData &theme = themeOf(this);
        const bool on = isChecked();
        QColor track = on ? theme.primary : theme.hint;
        QColor knob = on ? theme.onPrimary : theme.cardBackground;
        if (!isEnabled()) {
            track.setAlphaF(0.4);
            knob.setAlphaF(0.8);
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(track);
        // The track runs from x 1 to 35 and y 2 to 18, so it is 16 high with round ends of radius
        // 8. The knob radius is 8 - 2 = 6, which leaves a gap of 2 all round. Its centre is at x
        // 35 - 2 - 6 = 27 when on and at 1 + 2 + 6 = 9 when off.
        const QRectF bar = QRectF(rect()).adjusted(1, 2, -1, -2);
        painter.drawRoundedRect(bar, bar.height() / 2, bar.height() / 2);
        painter.setBrush(knob);
        const qreal radius = bar.height() / 2 - 2;
        const qreal x = on ? bar.right() - 2 - radius : bar.left() + 2 + radius;
        painter.drawEllipse(QPointF(x, bar.center().y()), radius, radius);
    }
};

enum class TileGlyph { dns, proxy, web };

// The glyphs are drawn in 24 by 24 logical units on 48 by 48 pixels. The tile asks for a 24 by 24
// pixmap, so changes to the coordinates have to stay within 0 to 24, pen width included.
QIcon tileIcon(TileGlyph glyph)
{
    const QColor color(0x00, 0x71, 0xFF);
    QPixmap pixmap(QSize(48, 48));
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (glyph) {
    case TileGlyph::dns:
        p.drawRoundedRect(QRectF(3, 3, 18, 7.5), 2, 2);
        p.drawRoundedRect(QRectF(3, 13.5, 18, 7.5), 2, 2);
        p.setBrush(color);
        p.drawEllipse(QPointF(7, 6.75), 1, 1);
        p.drawEllipse(QPointF(7, 17.25), 1, 1);
        break;
    case TileGlyph::proxy:
        // The three lines come first so that the filled discs drawn afterwards cover their ends.
        p.drawLine(QPointF(6, 18), QPointF(12, 6));
        p.drawLine(QPointF(12, 6), QPointF(18, 18));
        p.drawLine(QPointF(6, 18), QPointF(18, 18));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 6), 3, 3);
        p.drawEllipse(QPointF(6, 18), 3, 3);
        p.drawEllipse(QPointF(18, 18), 3, 3);
        break;
    case TileGlyph::web:
        // The ellipses are given by centre and radii: a circle of radius 9, a narrow ellipse of
        // the same height as its meridian and a line across as its equator.
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawEllipse(QPointF(12, 12), 4, 9);
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    }
    return QIcon(pixmap);
}

// A tile of the network card: icon, title (and a help mark), an optional trailing control;
// a click runs onTap while the tile is enabled.
class ListTile : public QWidget {
public:
    ListTile(WindowContext &context, TileGlyph icon, const QString &title,
             std::function<void()> onTap, bool enabled, const QString &tooltip = {},
             QWidget *trailing = nullptr)
        : QWidget(nullptr), m_onTap(std::move(onTap))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(14);
        auto *glyph = new QLabel;
        glyph->setPixmap(tileIcon(icon).pixmap(QSize(24, 24)));
        glyph->setEnabled(enabled);
        row->addWidget(glyph);
        auto *text = new QLabel(translate(context, title));
        QFont font = text->font();
        font.setPixelSize(15);
        text->setFont(font);
        if (!enabled)
            setTextTone(text, TextTone::hint);
        row->addWidget(text);
        if (!tooltip.isEmpty()) {
            QLabel *help = helpMark(translate(context, tooltip));
            help->setObjectName(QStringLiteral("helpMark"));
            // The tip comes once the pointer rested on the mark for a second.
            setToolTipDelay(help, std::chrono::seconds(1));
            row->addWidget(help);
        }
        row->addStretch(1);
        if (trailing)
            row->addWidget(trailing);
        // Comes after the children were added and applies to all of them, the trailing control
        // included. The hand cursor is set only where a click on the tile itself does something. A
        // tile with an empty onTap leaves clicks to its trailing control.
        setEnabled(enabled);
        if (enabled && m_onTap)
            setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The action is handed to the event loop and bound to the tile, so the mouse handler is
        // finished before a dialog opens, and a tile deleted by then drops the call.
        if (isEnabled() && m_onTap && event->button() == Qt::LeftButton &&
            rect().contains(event->position().toPoint()))
            QTimer::singleShot(0, this, m_onTap);
    }

private:
    std::function<void()> m_onTap;
};

QWidget *divider(WindowContext &context)
{
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("tileDivider"));
    auto *h = new QHBoxLayout(holder);
    h->setContentsMargins(16, 0, 16, 0);
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    // The colour comes from the root widget's theme, because the line has no parent yet and so is
    // not part of the window. An alpha of 80 out of 255 leaves it at about 31 percent opacity.
    QColor color = themeOf(context.rootWidget()).hint;
    color.setAlpha(80);
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    h->addWidget(line);
    return holder;
}

} // namespace

NetworkSection::NetworkSection(WindowContext &context, std::shared_ptr<SectionLocks> locks,
                               QWidget *parent)
    : SettingSection(context, parent), m_locks(std::move(locks))
{
    // As in the security section, the lock state is settled before the first build, here in the
    // network field of the shared locks. Each section has its own field, so unlocking one leaves
    // the other locked.
    setObjectName(QStringLiteral("networkSection"));
    if (!m_locks->network)
        m_locks->network = context.bind().mainIsInstalled();
    buildNow();
}

void NetworkSection::build(QVBoxLayout *column)
{
    QPointer<NetworkSection> self(this);
    column->addWidget(lock(m_context, locked(), QStringLiteral("Unlock Network Settings"), [self] {
        if (!self)
            return;
        self->m_locks->network = false;
        self->rebuild();
    }));
    // network() gives a null pointer when every tile is hidden. The section then consists of the
    // lock widget alone, with no empty card below it.
    if (QWidget *card = network()) {
        auto *content = new QWidget;
        auto *inner = new QVBoxLayout(content);
        inner->setContentsMargins(0, 0, 0, 0);
        addCard(inner, card);
        QWidget *guard = preventMouseKeyBuilder(locked(), content);
        guard->setObjectName(QStringLiteral("networkContent"));
        column->addWidget(guard);
    }
}

QWidget *NetworkSection::network()
{
    WindowContext &c = m_context;
    // Only the exact value "Y" hides a tile. An unset option or any other text shows it.
    auto hidden = [&c](const char *key) {
        return c.bind().mainGetBuildinOption(QLatin1String(key)) == u"Y";
    };
    const bool hideServer = hidden("hide-server-settings");
    const bool hideProxy = hidden("hide-proxy-settings");
    const bool hideWebsocket = hidden("hide-websocket-settings");
    if (hideServer && hideProxy && hideWebsocket)
        return nullptr;
    const bool enabled = !locked();
    QPointer<WindowContext> ctx(&c);
    QList<QWidget *> tiles;
    if (!hideServer) {
        auto *tile = new ListTile(c, TileGlyph::dns, QStringLiteral("ID/Relay Server"), [ctx] {
            if (ctx)
                startTask(showServerSettings(ctx->globalFfi().dialogManager()),
                          QStringLiteral("Failed to open the server settings: "));
        }, enabled);
        tile->setObjectName(QStringLiteral("tile:server"));
        tiles << tile;
    }
    if (!hideProxy) {
        auto *tile = new ListTile(c, TileGlyph::proxy, QStringLiteral("Socks5/Http(s) Proxy"), [ctx] {
            if (ctx)
                changeSocks5Proxy(*ctx);
        }, enabled);
        tile->setObjectName(QStringLiteral("tile:proxy"));
        tiles << tile;
    }
    if (!hideWebsocket) {
        const QString key = QStringLiteral("allow-websocket");
        auto *toggle = new SwitchBox;
        toggle->setObjectName(QStringLiteral("websocketSwitch"));
        // The stored value is set before the connection below is made, so showing it does not
        // count as a change and stores nothing.
        toggle->setChecked(mainGetBoolOptionSync(c, key));
        toggle->setEnabled(enabled);
        const std::function<void()> again = rebuildLater(this);
        QPointer<SwitchBox> shown(toggle);
        QObject::connect(toggle, &QCheckBox::toggled, toggle, [ctx, shown, key, again](bool on) {
            if (!ctx)
                return;
            startTask(
                [](QPointer<WindowContext> ctx, QPointer<SwitchBox> shown, QString key, bool on,
                   std::function<void()> again) -> QCoro::Task<> {
                    std::optional<QString> failure;
                    // The failure is caught here rather than left to the task, because the switch
                    // has already moved and must be put back. The message is composed inside the
                    // handler, where the exception is still alive, and shown after it.
                    try {
                        co_await mainSetBoolOption(*ctx, key, on);
                    } catch (const std::exception &e) {
                        debugPrint(QStringLiteral("Failed to store the WebSocket switch: ") +
                                   QString::fromUtf8(e.what()));
                        if (ctx)
                            failure = failureText(
                                *ctx, QStringLiteral("Failed to store the WebSocket switch"), e);
                    }
                    if (!failure) {
                        again();
                        co_return;
                    }
                    // Not stored: the switch goes back to the stored value and says why.
                    if (shown) {
                        // Without the blocker, setChecked() would emit toggled and start another
                        // store, of the old value this time.
                        const QSignalBlocker quiet(shown);
                        shown->setChecked(!on);
                    }
                    if (ctx)
                        showRedToast(*ctx, *failure);
                }(ctx, shown, key, on, again),
                QStringLiteral("Failed to store the WebSocket switch: "));
        });
        // The tile has no action of its own, so only the switch changes the option and a click on
        // the title does nothing.
        auto *tile = new ListTile(c, TileGlyph::web, QStringLiteral("Use WebSocket"), {}, enabled,
                                  QStringLiteral("websocket_tip"), toggle);
        tile->setObjectName(QStringLiteral("tile:websocket"));
        tiles << tile;
    }
    QList<QWidget *> rows;
    // A divider goes before each tile except the first, whichever tiles are hidden: three tiles
    // give five rows, a single tile gives one row without a divider.
    for (int i = 0; i < tiles.size(); ++i) {
        if (i > 0)
            rows << divider(c);
        rows << tiles.at(i);
    }
    auto *card = new Card(c, QStringLiteral("Network"), rows);
    card->setObjectName(QStringLiteral("card:network"));
    return card;
}

// --- The proxy dialog ---

namespace {

// Holds the fields and the error text of the proxy dialog. build() has to run first, because the
// field pointers are null until then and submit() and refresh() use them. A submission goes from
// submit() to run(), which either closes the dialog or sets m_message and allows another try.
class ProxyState : public DialogState {
public:
    ProxyState(WindowContext &context, const DialogScope &scope, bool fixed, QObject *parent)
        : DialogState(context, scope, parent), m_fixed(fixed)
    {}

    // The list is in the order server, user name, password. An empty list is allowed: value()
    // returns an empty string for a missing index, so the fields start blank.
    QWidget *build(const QStringList &socks)
    {
        // The dialog is 500 pixels wide: the content takes what its frame leaves.
        auto *content = new QWidget;
        auto *grid = new QGridLayout(content);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(10);
        auto label = [](const QString &text) {
            auto *l = new QLabel(text);
            l->setMinimumWidth(140);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            setTextRole(l, TextRole::body);
            return l;
        };
        auto *serverLabel = new QWidget;
        auto *serverRow = new QHBoxLayout(serverLabel);
        serverRow->setContentsMargins(0, 0, 0, 0);
        serverRow->addStretch(1);
        // The row as a whole keeps the labels' width; the mark sits after the label.
        QLabel *serverText = label(translate(m_context, QStringLiteral("Server")));
        serverText->setMinimumWidth(0);
        serverRow->addWidget(serverText);
        QLabel *help = helpMark(translate(m_context, QStringLiteral("default_proxy_tip")));
        help->setObjectName(QStringLiteral("proxyHelp"));
        serverRow->addWidget(help);
        serverLabel->setMinimumWidth(140);
        grid->addWidget(serverLabel, 0, 0);
        m_server = new QLineEdit(socks.value(0));
        m_server->setObjectName(QStringLiteral("proxyServer"));
        grid->addWidget(m_server, 0, 1);
        m_error = fieldErrorLabel(content);
        grid->addWidget(m_error, 1, 1);
        grid->addWidget(
            label(composeText(m_context, {translate(m_context, QStringLiteral("Username")),
                                          QStringLiteral(":")})),
            2, 0);
        m_user = new QLineEdit(socks.value(1));
        m_user->setObjectName(QStringLiteral("proxyUsername"));
        grid->addWidget(m_user, 2, 1);
        grid->addWidget(
            label(composeText(m_context, {translate(m_context, QStringLiteral("Password")),
                                          QStringLiteral(":")})),
            3, 0);
        m_password = new QLineEdit(socks.value(2));
        m_password->setObjectName(QStringLiteral("proxyPassword"));
        m_password->setEchoMode(QLineEdit::Password);
        // The core's limit is capped at 32767, the default maximum of a QLineEdit. The comparison
        // is done in 64 bits before the conversion to int, so that a very large limit gives 32767
        // and not an overflowed number.
        m_password->setMaxLength(int(std::min<quint64>(m_context.bind().mainMaxEncryptLen(), 32767)));
        const QColor iconColor = themeOf(m_context.rootWidget()).icon;
        QAction *eye = m_password->addAction(eyeIconFor(iconColor, false), QLineEdit::TrailingPosition);
        eye->setObjectName(QStringLiteral("proxyEye"));
        // hidden is the state before the click. It is also the right argument for the new icon: if
        // the password was hidden it is now shown in plain text, and the open eye goes with that.
        QObject::connect(eye, &QAction::triggered, m_password, [this, eye, iconColor] {
            const bool hidden = m_password->echoMode() == QLineEdit::Password;
            m_password->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
            eye->setIcon(eyeIconFor(iconColor, hidden));
        });
        grid->addWidget(m_password, 3, 1);
        for (QLineEdit *field : {m_server, m_user, m_password}) {
            field->setEnabled(!m_fixed);
            // What the 500-pixel frame leaves beside the labels, never wider.
            field->setMinimumWidth(200);
        }
        grid->setColumnStretch(1, 1);
        auto *progress = linearProgress(content);
        grid->addWidget(progress, 4, 0, 1, 2);
        setProgressView(progress);
        // The focus is set from the event loop because the content is not yet inside a shown
        // dialog at this point.
        if (!m_fixed)
            QTimer::singleShot(0, m_server, [field = QPointer<QLineEdit>(m_server)] {
                if (field)
                    field->setFocus(Qt::OtherFocusReason);
            });
        // Needs m_error, so it comes after the grid is filled. With an empty message it hides the
        // error label.
        rebuild();
        return content;
    }

    // With the proxy fixed nothing is stored (Enter included).
    void submit()
    {
        // The fixed check is needed even though the OK button is missing then, because the
        // dialog's submit callback stays connected. It also comes before beginSubmit(), so a fixed
        // dialog never enters the submitting state.
        if (m_fixed || !beginSubmit())
            return;
        // The error of the previous try is removed before the new one starts, so an old message
        // does not stand beside a running test.
        m_message.clear();
        rebuild();
        // The texts are trimmed and copied here, so surrounding spaces are dropped from all three,
        // the password included. What is tested and stored is the text at the moment of
        // submitting.
        startTask(run(QPointer<ProxyState>(this), m_server->text().trimmed(),
                      m_user->text().trimmed(), m_password->text().trimmed()),
                  QStringLiteral("Failed to store the proxy: "));
    }

private:
    static QIcon eyeIconFor(const QColor &color, bool open);

    // Static, with a guarded pointer in place of this, because the dialog can be closed while the
    // coroutine waits. After each wait self is tested before a member is used.
    static QCoro::Task<> run(QPointer<ProxyState> self, QString proxy, QString user,
                             QString password)
    {
        WindowContext &context = self->m_context;
        // An empty address skips the test and is stored as it is, together with the user name and
        // password.
        if (!proxy.isEmpty()) {
            // The address is tested without its scheme.
            const QStringList pieces = proxy.split(QStringLiteral("://"));
            const QString tested = proxy.contains(QStringLiteral("://")) ? pieces.value(1) : proxy;
            QString answer;
            // An empty answer means the address passed. An exception is turned into an answer, so
            // a failed test call is shown in the dialog just like a refused address.
            try {
                answer = co_await context.bind().mainTestIfValidServer(tested, false);
            } catch (const std::exception &e) {
                answer = QString::fromUtf8(e.what());
            }
            if (!self)
                co_return;
            // The message is set before rebuild(), which shows it. endSubmit() is needed on this
            // path because the dialog stays open and must accept another submission. Nothing has
            // been stored at this point.
            if (!answer.isEmpty()) {
                self->m_message = translate(context, answer);
                self->endSubmit();
                self->rebuild();
                co_return;
            }
        }
        // If the dialog was closed during the store, a failure ends quietly, as there is no place
        // left to show it. Otherwise the text of the exception is shown untranslated and the
        // fields keep what was entered.
        try {
            co_await context.bind().mainSetSocks(proxy, user, password);
        } catch (const std::exception &e) {
            if (self) {
                self->m_message = QString::fromUtf8(e.what());
                self->endSubmit();
                self->rebuild();
            }
            co_return;
        }
        // Reached only when the store succeeded, so a dialog that closes after OK means the proxy
        // was stored.
        if (self)
            self->close();
    }

    // An empty message hides the label instead of leaving it blank, so its grid row takes no
    // height between the server and the user name.
    void refresh() override
    {
        m_error->setText(m_message);
        m_error->setVisible(!m_message.isEmpty());
    }

    bool m_fixed;
    QLineEdit *m_server = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_error = nullptr;
    QString m_message;
};

QIcon ProxyState::eyeIconFor(const QColor &color, bool open)
{
    return eyeIcon(color, open);
}

// The stored values are read before the dialog is opened, so the fields are filled from the start
// and a failing read opens no dialog. The context is tested again after the wait, since the window
// can close in between.
QCoro::Task<> openProxyDialog(QPointer<WindowContext> ctx)
{
    if (!ctx)
        co_return;
    const QStringList answer = co_await ctx->bind().mainGetSocks();
    if (!ctx)
        co_return;
    // Only an answer of exactly three entries is used. Anything else becomes an empty list and
    // gives blank fields, so a short or long answer cannot put a value in the wrong field.
    const QStringList socks = answer.size() == 3 ? answer : QStringList();
    const bool fixed = isOptionFixed(*ctx, QStringLiteral("proxy-url"));
    WindowContext &context = *ctx;
    openDialog(context.globalFfi().dialogManager(),
               [&context, socks, fixed](const DialogScope &scope) -> QWidget * {
                   auto *state = new ProxyState(context, scope, fixed, nullptr);
                   QWidget *content = state->build(socks);
                   // The frame's callbacks can be called late, so submit reaches the state through
                   // a guarded pointer and does nothing once it is deleted. close needs no guard
                   // of that kind because it holds a copy of the scope.
                   QPointer<ProxyState> guard(state);
                   const std::function<void()> close = [scope] { scope.close(QVariant()); };
                   const std::function<void()> submit = [guard] {
                       if (guard)
                           guard->submit();
                   };
                   CustomAlertDialog::Fields fields;
                   fields.title = dialogTitle(context, QStringLiteral("Socks5/Http(s) Proxy"));
                   fields.content = content;
                   fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true)};
                   // With a fixed proxy the dialog is for viewing only and offers nothing but
                   // Cancel. onSubmit is set regardless, and submit() itself turns the call away.
                   if (!fixed)
                       fields.actions.append(
                           namedButton(context, QStringLiteral("OK"), submit, false));
                   fields.onSubmit = submit;
                   fields.onCancel = close;
                   auto *frame = dialogFrame(std::move(fields), QStringLiteral("proxyDialog"), state);
                   frame->setFixedWidth(500);
                   return frame;
               });
}

} // namespace

// Returns without waiting for the dialog: the reading of the stored proxy and the opening run as a
// task, and a failure in them is reported under the lead-in given here.
void changeSocks5Proxy(WindowContext &context)
{
    startTask(openProxyDialog(QPointer<WindowContext>(&context)),
              QStringLiteral("Failed to open the proxy dialog: "));
}

} // namespace kv
