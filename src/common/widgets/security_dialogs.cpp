/*
 * Builds the dialogs that change the ID, edit the IP whitelist, set and check the unlock PIN, and
 * confirm an action. Each one hands the dialog manager a builder, which makes the content, wires
 * the buttons to callbacks and returns a frame. The ID and whitelist dialogs keep their state in
 * an object owned by that frame; callbacks and coroutines hold a guarded pointer to it, because
 * the dialog can close while the core is still answering. For the ID and the PIN, an empty answer
 * from the core means success and other text is the error to show. Wrong PINs are counted outside
 * the dialog, per window context.
 */
#include "common/widgets/security_dialogs.h"

#include "bridge/binding_error.h"
#include "common/option_helpers.h"
#include "common/widgets/dialog.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "generated_bridge.h"
#include "models/model.h"
#include "models/native_model.h"
#include "utils/debug_log.h"
#include "window_context.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <exception>

namespace kv {

// --- Parts the security dialogs share ---

QPushButton *namedButton(WindowContext &context, const QString &text,
                         std::function<void()> onPressed, bool outline)
{
    DialogButtonOptions options;
    options.isOutline = outline;
    QPushButton *button = dialogButton(context, text, std::move(onPressed), options);
    // The object name is the text as passed in, so the button can be found by the same name in
    // every language.
    button->setObjectName(text);
    return button;
}

QProgressBar *linearProgress(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("progress"));
    // An empty range makes Qt show a busy bar without a percentage, which fits work whose length
    // is unknown. The bar starts hidden; the dialogs show it from their refresh().
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->hide();
    return bar;
}

QLabel *dialogTitle(WindowContext &context, const QString &key)
{
    auto *label = new QLabel(translate(context, key));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *wrappedText(const QString &text, std::optional<qreal> pointSize, bool selectable)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    // Plain text keeps Qt from guessing the format, so markup characters in the text are shown
    // literally.
    label->setTextFormat(Qt::PlainText);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (pointSize) {
        QFont font = label->font();
        font.setPointSizeF(*pointSize);
        label->setFont(font);
    }
    return label;
}

CustomAlertDialog *dialogFrame(CustomAlertDialog::Fields fields, const QString &name,
                               QObject *state)
{
    auto *frame = new CustomAlertDialog(std::move(fields));
    frame->setObjectName(name);
    // The state becomes a child of the frame and is deleted with it. From then on the guarded
    // pointers held by callbacks and coroutines read as null, which is how they notice that the
    // dialog is gone.
    if (state)
        state->setParent(frame);
    return frame;
}

// --- ID rules ---

namespace id_rules {

RegexValidationRule::RegexValidationRule(WindowContext &context, QString name, QString pattern)
    : m_context(context), m_name(std::move(name)), m_pattern(std::move(pattern))
{}

QString RegexValidationRule::name() const
{
    return translate(m_context, m_name);
}

bool RegexValidationRule::validate(const QString &value) const
{
    const QRegularExpression expression(m_pattern);
    // The expression is searched for, not matched against the whole text, so each pattern has to
    // bring its own anchors. An empty value fails even where the pattern would accept it, as
    // "^[A-Za-z0-9_-]*$" does.
    return !value.isEmpty() && expression.match(value).hasMatch();
}

LengthRangeValidationRule::LengthRangeValidationRule(WindowContext &context, int min, int max)
    : m_context(context), m_min(min), m_max(max)
{}

QString LengthRangeValidationRule::name() const
{
    // The numbers go in after the translation, so a translation can put the two placeholders
    // wherever its grammar wants them.
    return translate(m_context, QStringLiteral("length %min% to %max%"))
        .replace(QStringLiteral("%min%"), QString::number(m_min))
        .replace(QStringLiteral("%max%"), QString::number(m_max));
}

bool LengthRangeValidationRule::validate(const QString &value) const
{
    // Both ends are included. The size counts UTF-16 units, so a character outside the basic plane
    // counts as two.
    return value.size() >= m_min && value.size() <= m_max;
}

std::vector<std::unique_ptr<ValidationRule>> changeIdRules(WindowContext &context)
{
    // The order here is the order of the chips and of the failures listed in the error text. Each
    // rule tests one thing: "ab_12" fails only the length with 5 characters, and "1abcde" fails
    // only the first letter.
    std::vector<std::unique_ptr<ValidationRule>> rules;
    rules.push_back(std::make_unique<RegexValidationRule>(
        context, QStringLiteral("starts with a letter"), QStringLiteral("^[a-zA-Z]")));
    rules.push_back(std::make_unique<LengthRangeValidationRule>(context, 6, kMaxIdLength));
    rules.push_back(std::make_unique<RegexValidationRule>(
        context, QStringLiteral("allowed characters"), QStringLiteral("^[A-Za-z0-9_-]*$")));
    return rules;
}

} // namespace id_rules

namespace {

std::optional<QString> nonEmpty(const QString &text)
{
    // Fields take an absent error as "no error", so an empty message has to become none.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// --- Change ID ---

class ChangeIdState : public QObject {
public:
    ChangeIdState(WindowContext &context, const DialogScope &scope, QObject *parent)
        : QObject(parent), m_context(context), m_scope(scope),
          m_rules(id_rules::changeIdRules(context))
    {}

    QWidget *build()
    {
        // build() must run before submit() or refresh(), since both use the widgets created here.
        // The chips are added in the order of m_rules, and refresh() relies on the two lists
        // having matching indexes.
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(wrappedText(translate(m_context, QStringLiteral("id_change_tip"))));
        auto *suffix = new QLabel;
        suffix->setObjectName(QStringLiteral("idLength"));
        QFont small = suffix->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        suffix->setFont(small);
        suffix->setStyleSheet(QStringLiteral("color: grey;"));
        DialogTextField::Fields fields;
        fields.title = translate(m_context, QStringLiteral("Your new ID"));
        fields.maxLength = kMaxIdLength;
        m_field = new DialogTextField(std::move(fields));
        m_field->setObjectName(QStringLiteral("idField"));
        auto *fieldRow = new QHBoxLayout;
        fieldRow->addWidget(m_field, 1);
        fieldRow->addWidget(suffix, 0, Qt::AlignTop | Qt::AlignRight);
        m_suffix = suffix;
        column->addLayout(fieldRow);
        auto *chips = new QHBoxLayout;
        chips->setSpacing(8);
        for (std::size_t i = 0; i < m_rules.size(); ++i) {
            auto *chip = new QLabel(m_rules[i]->name());
            chip->setObjectName(QStringLiteral("rule%1").arg(i));
            chips->addWidget(chip);
            m_chips.append(chip);
        }
        chips->addStretch(1);
        column->addLayout(chips);
        m_progress = linearProgress(content);
        column->addWidget(m_progress);
        connect(m_field->lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) {
            // Typing withdraws the last error and updates the counter and chips at once. Both work
            // on the trimmed text, the same form that submit() sends, so surrounding spaces do not
            // count.
            m_trimmed = text.trimmed();
            m_message.clear();
            refresh();
        });
        refresh();
        return content;
    }

    void submit()
    {
        debugPrint(QStringLiteral("onSubmit"));
        m_newId = m_field->text().trimmed();
        // Every rule is tried before reporting, so the user sees all failures in one message and
        // not one per attempt.
        QStringList failing;
        for (const auto &rule : m_rules) {
            if (!rule->validate(m_newId))
                failing.append(rule->name());
        }
        if (!failing.isEmpty()) {
            m_message = translate(m_context, QStringLiteral("Prompt")) + QStringLiteral(":  ") +
                        failing.join(QStringLiteral(", "));
            refresh();
            return;
        }
        m_message.clear();
        // From here changeId() owns the outcome: it either closes the dialog or takes the flag
        // back and shows the error.
        m_inProgress = true;
        refresh();
        changeId(QPointer<ChangeIdState>(this), m_newId);
    }

private:
    // Starts the change and reads the core's status every 100 ms while it answers " ".
    static QCoro::Task<> changeId(QPointer<ChangeIdState> self, QString newId)
    {
        // The function is static and takes its arguments by value, so they live in the coroutine's
        // frame. A member coroutine would be left with a dangling this once the dialog is closed
        // during a wait.
        WindowContext &context = self->m_context;
        QPointer<WindowContext> alive(&context);
        QString status;
        try {
            // Started, not awaited: its outcome comes through the status.
            context.bind().mainChangeId(newId);
            status = co_await context.bind().mainGetAsyncStatus();
            // A single space means the change is still running. An empty status ends the loop as a
            // success, and other text ends it as an error key for translation.
            while (status == QStringLiteral(" ")) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.setInterval(std::chrono::milliseconds(100));
                timer.start();
                // Waiting on a timer returns to the event loop, so the dialog stays responsive
                // between two readings.
                co_await timer;
                // Either the dialog or the window may have gone during the wait. This check must
                // stay ahead of the next use of context, which is a plain reference and does not
                // notice.
                if (!self || !alive)
                    co_return;
                status = co_await context.bind().mainGetAsyncStatus();
            }
        } catch (const std::exception &e) {
            // A thrown error takes the same path as an error status: its text is shown in the
            // dialog and the user can try again.
            status = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        if (status.isEmpty()) {
            self->m_scope.close(QVariant());
            co_return;
        }
        self->m_inProgress = false;
        self->m_message = translate(context, QStringLiteral("Prompt")) + QStringLiteral(": ") +
                          translate(context, status);
        self->refresh();
    }

    void refresh()
    {
        // An empty field shows a length of 0, and all three chips start as not passed, since an
        // empty text fails each rule.
        m_suffix->setText(QStringLiteral("%1/%2").arg(m_trimmed.size()).arg(kMaxIdLength));
        m_field->setErrorText(
            nonEmpty(m_message.isEmpty() ? QString() : translate(m_context, m_message)));
        for (std::size_t i = 0; i < m_rules.size(); ++i) {
            const bool passed = m_rules[i]->validate(m_trimmed);
            // The cast is needed because Qt's lists take a signed index while the vector of rules
            // counts in unsigned.
            QLabel *chip = m_chips[qsizetype(i)];
            // The result is also kept as a property, so it can be read from the chip without
            // parsing its colours.
            chip->setProperty("kvPassed", passed);
            chip->setStyleSheet(passed ? QStringLiteral("color: #0A9471; background: #D0F7ED; "
                                                        "border-radius: 10px; padding: 3px 10px;")
                                       : QStringLiteral("color: #C6569D; background: #F7CDE8; "
                                                        "border-radius: 10px; padding: 3px 10px;"));
        }
        m_progress->setVisible(m_inProgress);
        m_scope.setState();
    }

    WindowContext &m_context;
    DialogScope m_scope;
    std::vector<std::unique_ptr<id_rules::ValidationRule>> m_rules;
    DialogTextField *m_field = nullptr;
    QLabel *m_suffix = nullptr;
    QList<QLabel *> m_chips;
    QProgressBar *m_progress = nullptr;
    QString m_newId;
    QString m_message;
    QString m_trimmed;
    bool m_inProgress = false;
};

} // namespace

void changeIdDialog(WindowContext &context)
{
    context.globalFfi().dialogManager().show([&context](const DialogScope &scope) -> QWidget * {
        // The holder owns the state only while the dialog is being built; dialogFrame() then
        // places the holder, and with it the state, under the frame.
        auto *holder = new QObject;
        auto *state = new ChangeIdState(context, scope, holder);
        QWidget *content = state->build();
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        QPointer<ChangeIdState> guard(state);
        // One callback serves both the OK button and the frame's submit action. It does nothing
        // once the state has been deleted.
        const std::function<void()> submit = [guard] {
            if (guard)
                guard->submit();
        };
        CustomAlertDialog::Fields fields;
        fields.title = dialogTitle(context, QStringLiteral("Change ID"));
        fields.content = content;
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                          namedButton(context, QStringLiteral("OK"), submit, false)};
        fields.onSubmit = submit;
        fields.onCancel = close;
        return dialogFrame(std::move(fields), QStringLiteral("changeIdDialog"), holder);
    });
}

// --- IP whitelist ---

namespace {

bool isDecimalWithoutLeadingZero(QStringView text)
{
    // "0" passes but "01" does not, because some parsers read a leading zero as octal and would
    // see another address. The limit of three digits also keeps the later toInt() at 999 or less,
    // far from overflowing.
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == u'0'))
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; });
}

bool isIpv4Text(QStringView text)
{
    // The split keeps empty parts, so "1.2.3." has four parts and fails on the empty last one, and
    // short forms such as "10.1" fail on the count.
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (QStringView part : parts) {
        if (!isDecimalWithoutLeadingZero(part) || part.toInt() > 255)
            return false;
    }
    return true;
}

bool isIpv6Text(QStringView text)
{
    return text.contains(u':') && std::all_of(text.begin(), text.end(), [](QChar c) {
               const char16_t u = c.unicode();
               return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') ||
                      (u >= u'A' && u <= u'F') || u == u':';
           });
}

} // namespace

bool isValidWhitelistEntry(const QString &entry)
{
    // No address or network is longer than this; anything longer is refused at once.
    if (entry.isEmpty() || entry.size() > 64)
        return false;
    const qsizetype slash = entry.indexOf(u'/');
    const QStringView address = QStringView(entry).left(slash < 0 ? entry.size() : slash);
    const bool v4 = isIpv4Text(address);
    if (!v4 && !isIpv6Text(address))
        return false;
    const QHostAddress host(address.toString());
    // A text that QHostAddress cannot parse has an unknown protocol and fails here. The comparison
    // also makes sure that Qt sees the same address family as the check above.
    if (host.protocol() != (v4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol))
        return false;
    if (slash < 0)
        return true;
    const QStringView prefix = QStringView(entry).mid(slash + 1);
    if (!isDecimalWithoutLeadingZero(prefix) || prefix.toInt() < 1 ||
        prefix.toInt() > (v4 ? 32 : 128))
        return false;
    // On failure parseSubnet() answers a length of -1, which cannot equal the prefix, so the last
    // word on the whole entry is Qt's.
    const auto subnet = QHostAddress::parseSubnet(entry);
    return subnet.second == prefix.toInt() && subnet.first.protocol() == host.protocol();
}

WhitelistParse parseWhitelist(const QString &text)
{
    WhitelistParse result;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return result;
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
    const QStringList entries = trimmed.split(separators, Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (!isValidWhitelistEntry(entry)) {
            // The first bad entry ends the parse with value still empty, so a partly valid list is
            // never handed on.
            result.invalidEntry = entry;
            return result;
        }
    }
    result.value = entries.join(u',');
    return result;
}

namespace {

QString emptyWhitelist(WindowContext &context)
{
    // Clearing the list stores a lone comma for a custom client and an empty text otherwise.
    // parseWhitelist() reads both as a list without entries.
    return isCustomClient(context) ? QStringLiteral(",") : QString();
}

class WhitelistState : public QObject {
public:
    WhitelistState(WindowContext &context, const DialogScope &scope,
                   std::function<void()> onChanged, QObject *parent)
        : QObject(parent), m_context(context), m_scope(scope), m_onChanged(std::move(onChanged))
    {}

    QWidget *build(const QString &initial, bool fixed)
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(wrappedText(translate(m_context, QStringLiteral("whitelist_sep"))));
        m_field = new QPlainTextEdit(content);
        m_field->setObjectName(QStringLiteral("whitelistField"));
        m_field->setPlainText(initial);
        // A fixed option can be read but not edited; changeWhiteList() leaves out the Clear and OK
        // buttons to match.
        m_field->setEnabled(!fixed);
        m_field->setMinimumHeight(120);
        column->addWidget(m_field);
        m_error = fieldErrorLabel(content);
        column->addWidget(m_error);
        m_progress = linearProgress(content);
        column->addWidget(m_progress);
        // The focus is set on the next turn of the event loop, because the field is not yet part
        // of a shown dialog while build() runs. The dialog may be gone by then, hence the guarded
        // pointer.
        if (!fixed)
            QTimer::singleShot(0, m_field, [field = QPointer<QPlainTextEdit>(m_field)] {
                if (field)
                    field->setFocus(Qt::OtherFocusReason);
            });
        refresh();
        return content;
    }

    void submit()
    {
        m_message.clear();
        m_inProgress = true;
        refresh();
        const WhitelistParse parsed = parseWhitelist(m_field->toPlainText());
        if (!parsed.ok()) {
            m_message =
                translate(m_context, QStringLiteral("Invalid IP")) + u' ' + parsed.invalidEntry;
            // Nothing has been stored at this point. The typed text stays in the field, and the
            // message names the first entry that failed.
            m_inProgress = false;
            refresh();
            return;
        }
        QString value = parsed.value;
        // An empty field means the same as Clear, so it has to store the same value.
        if (value.trimmed().isEmpty())
            value = emptyWhitelist(m_context);
        store(QPointer<WhitelistState>(this), value);
    }

    // Stores the cleared value directly without parsing the field, so it also works while the
    // field holds an invalid entry.
    void clear() { store(QPointer<WhitelistState>(this), emptyWhitelist(m_context)); }

private:
    static QCoro::Task<> store(QPointer<WhitelistState> self, QString value)
    {
        WindowContext &context = self->m_context;
        // This copy is what gets called after the wait. Calling the member instead would risk
        // destroying the function while it runs, should it cause the dialog to be deleted.
        const std::function<void()> onChanged = self->m_onChanged;
        const QString key = QStringLiteral("whitelist");
        try {
            co_await context.bind().mainSetOption(key, value);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to store the whitelist: ") +
                       QString::fromUtf8(e.what()));
            // A failed write leaves the dialog open with the typed text. onChanged is not called,
            // since the stored value did not change.
            if (self) {
                self->m_inProgress = false;
                self->refresh();
            }
            co_return;
        }
        if (!self)
            co_return;
        // The scope is copied out for the same reason: onChanged runs first and may delete the
        // state, yet the dialog still has to be closed afterwards.
        const DialogScope scope = self->m_scope;
        if (onChanged)
            onChanged();
        scope.close(QVariant());
    }

    void refresh()
    {
        m_error->setText(m_message.isEmpty() ? QString() : translate(m_context, m_message));
        m_error->setVisible(!m_message.isEmpty());
        m_progress->setVisible(m_inProgress);
        m_scope.setState();
    }

    WindowContext &m_context;
    DialogScope m_scope;
    std::function<void()> m_onChanged;
    QPlainTextEdit *m_field = nullptr;
    QLabel *m_error = nullptr;
    QProgressBar *m_progress = nullptr;
    QString m_message;
    bool m_inProgress = false;
};

} // namespace

QCoro::Task<> changeWhiteList(WindowContext &context, std::function<void()> onChanged)
{
    QPointer<WindowContext> alive(&context);
    const QString key = QStringLiteral("whitelist");
    const QString stored = co_await context.bind().mainGetOption(key);
    // The window can be destroyed while the option is being read; context must not be touched
    // after that.
    if (!alive)
        co_return;
    const QString initial =
        stored == defaultOptionWhitelist(context) ? QString() : stored.split(u',').join(u'\n');
    const bool fixed = isOptionFixed(context, key);
    context.globalFfi().dialogManager().show(
        [&context, initial, fixed, onChanged](const DialogScope &scope) -> QWidget * {
            auto *holder = new QObject;
            auto *state = new WhitelistState(context, scope, onChanged, holder);
            QWidget *content = state->build(initial, fixed);
            QPointer<WhitelistState> guard(state);
            const std::function<void()> close = [scope] { scope.close(QVariant()); };
            CustomAlertDialog::Fields fields;
            fields.title = dialogTitle(context, QStringLiteral("IP Whitelisting"));
            fields.content = content;
            fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true)};
            if (!fixed) {
                fields.actions.append(namedButton(
                    context, QStringLiteral("Clear"),
                    [guard] {
                        if (guard)
                            guard->clear();
                    },
                    true));
                fields.actions.append(namedButton(
                    context, QStringLiteral("OK"),
                    [guard] {
                        if (guard)
                            guard->submit();
                    },
                    false));
            }
            // onSubmit stays unset, unlike in the dialogs with single-line fields: in this
            // multi-line field Enter starts a new entry.
            fields.onCancel = close;
            return dialogFrame(std::move(fields), QStringLiteral("whitelistDialog"), holder);
        });
}

// --- Unlock PIN ---

namespace {

// A field with a "length/max" counter under it.
DialogTextField *pinField(const QString &title, const QString &name, const QString &pin,
                          std::optional<int> maxLength, QVBoxLayout *column)
{
    DialogTextField::Fields fields;
    fields.title = title;
    fields.obscureText = true;
    fields.maxLength = maxLength;
    auto *field = new DialogTextField(std::move(fields));
    field->setObjectName(name);
    // The text is set before the counter is connected, so the counter gets its first value from
    // the direct update(pin) below. Without a maximum length there is neither a limit nor a
    // counter.
    field->lineEdit()->setText(pin);
    column->addWidget(field);
    if (maxLength) {
        auto *counter = new QLabel;
        counter->setAlignment(Qt::AlignRight);
        counter->setStyleSheet(QStringLiteral("color: grey;"));
        const int max = *maxLength;
        auto update = [counter, max](const QString &text) {
            counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(max));
        };
        update(pin);
        // The counter is the receiver of the connection, so Qt drops the connection when the
        // counter is deleted and the lambda never uses a dead label.
        QObject::connect(field->lineEdit(), &QLineEdit::textChanged, counter, update);
        column->addWidget(counter);
    }
    return field;
}

} // namespace

void changeUnlockPinDialog(WindowContext &context, const QString &pin,
                           std::function<void()> onChanged)
{
    std::optional<int> maxLength;
    try {
        // The minimum is taken before the cast, so a huge 64-bit answer cannot turn into a
        // negative int: 10000 becomes 4096, and 128 stays 128. If the call fails, the fields have
        // no limit.
        maxLength = int(std::min<quint64>(context.bind().mainMaxEncryptLen(), 4096));
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to get the PIN's maximum length: ") +
                   QString::fromUtf8(e.what()));
    }
    context.globalFfi().dialogManager().show([&context, pin, maxLength,
                                              onChanged](const DialogScope &scope) -> QWidget * {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // Both fields start with the current PIN, so pressing OK without an edit passes the
        // comparison.
        DialogTextField *first =
            pinField(QStringLiteral("PIN"), QStringLiteral("pinField"), pin, maxLength, column);
        DialogTextField *second =
            pinField(translate(context, QStringLiteral("Confirmation")),
                     QStringLiteral("confirmationField"), pin, maxLength, column);
        QPointer<DialogTextField> firstGuard(first);
        QPointer<DialogTextField> secondGuard(second);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        const std::function<void()> submit = [&context, scope, firstGuard, secondGuard, onChanged] {
            if (!firstGuard || !secondGuard)
                return;
            // Old errors are removed first; otherwise a message from the last attempt could remain
            // beside a field that is now right.
            firstGuard->setErrorText(std::nullopt);
            secondGuard->setErrorText(std::nullopt);
            const QString newPin = firstGuard->text().trimmed();
            // Both texts are trimmed, so a stray space at either end is no difference. Two empty
            // fields are equal too, and the empty PIN goes to the core.
            if (newPin != secondGuard->text().trimmed()) {
                secondGuard->setErrorText(
                    translate(context, QStringLiteral("The confirmation is not identical.")));
                scope.setState();
                return;
            }
            QString answer;
            try {
                // This call blocks until the core answers. An empty answer closes the dialog;
                // other text, or the text of an exception, appears under the first field and the
                // dialog stays open.
                answer = context.bind().mainSetUnlockPin(newPin);
            } catch (const std::exception &e) {
                answer = QString::fromUtf8(e.what());
            }
            if (answer.isEmpty()) {
                if (onChanged)
                    onChanged();
                scope.close(QVariant());
                return;
            }
            firstGuard->setErrorText(translate(context, answer));
            scope.setState();
        };
        CustomAlertDialog::Fields fields;
        fields.title = dialogTitle(context, QStringLiteral("Set PIN"));
        fields.content = content;
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                          namedButton(context, QStringLiteral("OK"), submit, false)};
        fields.onSubmit = submit;
        fields.onCancel = close;
        return dialogFrame(std::move(fields), QStringLiteral("setPinDialog"));
    });
}

UnlockPinAttempts::UnlockPinAttempts(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock) {
        // The default clock counts milliseconds from its creation, so changing the system time
        // does not shorten a wait. The timer is shared because the function object holding it can
        // be copied, and the copies must agree on the start.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
}

UnlockPinAttempts &UnlockPinAttempts::of(WindowContext &context)
{
    // The counter lives in the context's registry, so closing and reopening the dialog neither
    // resets the failures nor ends a wait. It is created at the first use.
    if (UnlockPinAttempts *attempts = context.registry().find<UnlockPinAttempts>())
        return *attempts;
    return context.registry().put(std::make_shared<UnlockPinAttempts>());
}

qint64 UnlockPinAttempts::waitMs() const
{
    // Zero means that an attempt is allowed now; a moment that has already passed does not give a
    // negative wait.
    return std::max<qint64>(0, m_allowedAtMs - m_clock());
}

void UnlockPinAttempts::failed()
{
    ++m_failures;
    if (m_failures <= kFreeAttempts)
        return;
    // The delay doubles with each failure after the free ones: 1000 << 1 is 2 seconds for the
    // first, then 4, then 8, up to kMaxDelayMs. Capping the exponent at 20 keeps the shift inside
    // 64 bits however high the count climbs.
    const int exponent = std::min(m_failures - kFreeAttempts, 20);
    const qint64 delay = std::min<qint64>(qint64(1000) << exponent, kMaxDelayMs);
    // The wait runs from this failure, not from the first one. Free failures return earlier and
    // leave the time untouched.
    m_allowedAtMs = m_clock() + delay;
}

void UnlockPinAttempts::succeeded()
{
    m_failures = 0;
    m_allowedAtMs = 0;
}

namespace {

// Compares in time that depends on the lengths only, not on where the texts differ.
bool samePin(const QString &typed, const QString &stored)
{
    const QByteArray a = typed.toUtf8();
    const QByteArray b = stored.toUtf8();
    // The sizes take part because the loop alone could be fooled: typed "1212" against a stored
    // "12" matches at each wrapped index, but 4 ^ 2 leaves diff at 6.
    unsigned diff = unsigned(a.size() ^ b.size());
    // The loop runs over the typed text without leaving early and gathers the differences in diff.
    // The modulo keeps the index inside a shorter stored PIN.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= unsigned(uchar(a.at(i)) ^ uchar(b.isEmpty() ? 0 : b.at(i % b.size())));
    // An empty stored PIN matches nothing, not even an empty input, for which diff would be 0.
    return diff == 0 && !b.isEmpty();
}

} // namespace

void checkUnlockPinDialog(WindowContext &context, const QString &pin,
                          std::function<void()> onUnlocked)
{
    context.globalFfi().dialogManager().show([&context, pin,
                                              onUnlocked](const DialogScope &scope) -> QWidget * {
        PasswordWidget::Fields passwordFields;
        passwordFields.title = QStringLiteral("PIN");
        passwordFields.hintText = QString();
        auto *field = new PasswordWidget(context, passwordFields);
        field->setObjectName(QStringLiteral("pinField"));
        QPointer<PasswordWidget> guard(field);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        const std::function<void()> submit = [&context, scope, guard, pin, onUnlocked] {
            if (!guard)
                return;
            UnlockPinAttempts &attempts = UnlockPinAttempts::of(context);
            // The wait is checked before the PIN is compared, so during a wait even the right PIN
            // is turned away and the answer tells nothing about it. Such an attempt does not count
            // as a failure.
            if (const qint64 wait = attempts.waitMs(); wait > 0) {
                // Rounds up, so the message never says 0 seconds: 1 ms shows as 1 and 1001 ms as
                // 2.
                const qint64 seconds = (wait + 999) / 1000;
                guard->setErrorText(
                    translate(context, QStringLiteral("Too many wrong attempts, try again in %1 s"))
                        .arg(seconds));
                scope.setState();
                return;
            }
            // The input is trimmed as changeUnlockPinDialog() trims a new PIN before storing it,
            // so spaces typed around it do no harm.
            if (samePin(guard->text().trimmed(), pin)) {
                attempts.succeeded();
                if (onUnlocked)
                    onUnlocked();
                scope.close(QVariant());
                return;
            }
            // The failure that starts a wait still shows "Wrong PIN"; the remaining time appears
            // at the next attempt.
            attempts.failed();
            guard->setErrorText(translate(context, QStringLiteral("Wrong PIN")));
            scope.setState();
        };
        CustomAlertDialog::Fields fields;
        fields.content = field;
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                          namedButton(context, QStringLiteral("OK"), submit, false)};
        fields.onSubmit = submit;
        fields.onCancel = close;
        return dialogFrame(std::move(fields), QStringLiteral("checkPinDialog"));
    });
}

// --- Confirmation ---

void CommonConfirmDialog(OverlayDialogManager &dialogManager, const QString &text,
                         std::function<void()> onConfirm)
{
    WindowContext &context = dialogManager.context();
    dialogManager.show([&context, text, onConfirm](const DialogScope &scope) -> QWidget * {
        auto *label = wrappedText(text, 15);
        label->setObjectName(QStringLiteral("confirmText"));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        const std::function<void()> submit = [scope, onConfirm] {
            // The dialog closes before onConfirm runs, the reverse of the order in the other
            // dialogs, so whatever onConfirm opens does not appear while this question is still
            // up. Cancel closes without calling it.
            scope.close(QVariant());
            if (onConfirm)
                onConfirm();
        };
        CustomAlertDialog::Fields fields;
        fields.content = label;
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                          namedButton(context, QStringLiteral("OK"), submit, false)};
        fields.onSubmit = submit;
        fields.onCancel = close;
        return dialogFrame(std::move(fields), QStringLiteral("confirmDialog"));
    });
}

} // namespace kv
