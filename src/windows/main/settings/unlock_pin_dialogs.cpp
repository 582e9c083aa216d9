/*
 * Lets the user set the PIN that locks the settings page, and asks for that PIN before the page
 * unlocks. The set dialog compares two fields and hands the trimmed text to the core, whose answer
 * decides between closing and showing an error. The check dialog compares the typed text with the
 * stored PIN itself. It first asks UnlockPinAttempts, shared by the dialogs of one window, whether
 * a wait is running, and then reports the outcome back with succeeded() or failed(). In both
 * dialogs the caller's callback runs before the dialog closes.
 */
#include "windows/main/settings/unlock_pin_dialogs.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog_helpers.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

namespace kv {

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
    field->lineEdit()->setText(pin);
    column->addWidget(field);
    // Without a known maximum there is nothing to count against, so the field gets neither a limit
    // nor a counter.
    if (maxLength) {
        auto *counter = new QLabel;
        counter->setAlignment(Qt::AlignRight);
        setTextRole(counter, TextRole::bodySmall);
        setTextTone(counter, TextTone::hint);
        const int max = *maxLength;
        auto update = [counter, max](const QString &text) {
            counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(max));
        };
        // The text was set before the connection below exists, so the first count is written by
        // hand.
        update(pin);
        // The counter is the connection's context object: once it is destroyed, the lambda holding
        // its raw pointer is no longer called.
        QObject::connect(field->lineEdit(), &QLineEdit::textChanged, counter, update);
        column->addWidget(counter);
    }
    return field;
}

} // namespace

void changeUnlockPinDialog(WindowContext &context, const QString &pin,
                           std::function<void()> onChanged)
{
    // Stays empty when the core call throws; the dialog then opens without a length limit instead
    // of not opening at all.
    std::optional<int> maxLength;
    try {
        // The cap is applied while the value is still 64 bits wide, so the cast to int cannot
        // overflow.
        maxLength = int(std::min<quint64>(context.bind().mainMaxEncryptLen(), 4096));
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to get the PIN's maximum length: ") +
                   QString::fromUtf8(e.what()));
    }
    // The button callbacks run after this function has returned, so the PIN and onChanged are
    // captured by copy. The context is captured by reference and has to outlive the dialog.
    openDialog(context.globalFfi().dialogManager(),
               [&context, pin, maxLength, onChanged](const DialogScope &scope) -> QWidget * {
                   auto *content = new QWidget;
                   auto *column = new QVBoxLayout(content);
                   column->setContentsMargins(0, 0, 0, 0);
                   DialogTextField *first =
                       pinField(translate(context, QStringLiteral("PIN")),
                                QStringLiteral("pinField"), pin, maxLength, column);
                   DialogTextField *second =
                       pinField(translate(context, QStringLiteral("Confirmation")),
                                QStringLiteral("confirmationField"), pin, maxLength, column);
                   // The submit callback can be held longer than the fields exist, so it reaches
                   // them through guarded pointers and does nothing once they are gone.
                   QPointer<DialogTextField> firstGuard(first);
                   QPointer<DialogTextField> secondGuard(second);
                   const std::function<void()> close = [scope] { scope.close(QVariant()); };
                   const std::function<void()> submit = [&context, scope, firstGuard, secondGuard,
                                                         onChanged] {
                       if (!firstGuard || !secondGuard)
                           return;
                       // Errors of the previous try are cleared first, so that a message never
                       // stands beside a field it no longer applies to.
                       firstGuard->setErrorText(std::nullopt);
                       secondGuard->setErrorText(std::nullopt);
                       // Outer spaces do not count: " 1234 " and "1234" agree, and the core
                       // receives "1234". Two empty fields agree as well, which leaves the
                       // decision on an empty PIN to the core.
                       const QString newPin = firstGuard->text().trimmed();
                       if (newPin != secondGuard->text().trimmed()) {
                           secondGuard->setErrorText(translate(
                               context, QStringLiteral("The confirmation is not identical.")));
                           scope.setState();
                           return;
                       }
                       // An empty answer means the core accepted the PIN. A thrown error is turned
                       // into an answer too, so a refusal and a failed call share the error path
                       // below.
                       QString answer;
                       try {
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
    // Without a clock of the caller's, time is counted in milliseconds from the construction of
    // this object. The timer is shared, so copies of the clock function keep the same starting
    // point.
    if (!m_clock) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
}

// Creates the window's counter on first use and finds the same one afterwards.
UnlockPinAttempts &UnlockPinAttempts::of(WindowContext &context)
{
    if (UnlockPinAttempts *attempts = context.registry().find<UnlockPinAttempts>())
        return *attempts;
    return context.registry().put(std::make_shared<UnlockPinAttempts>());
}

qint64 UnlockPinAttempts::waitMs() const
{
    // A deadline of 12000 read at clock 9500 gives 2500; once the deadline has passed, the
    // negative difference becomes 0.
    return std::max<qint64>(0, m_allowedAtMs - m_clock());
}

void UnlockPinAttempts::failed()
{
    ++m_failures;
    if (m_failures <= kFreeAttempts)
        return;
    // The third failure gives exponent 1 and 2000 ms, the tenth 8 and 256000 ms; the eleventh
    // would give 512000 ms and is held at 300000. Capping the exponent at 20 keeps the shift
    // within 64 bits however often failed() is called.
    const int exponent = std::min(m_failures - kFreeAttempts, 20);
    const qint64 delay = std::min<qint64>(qint64(1000) << exponent, kMaxDelayMs);
    // The wait counts from this failure and is not added to an earlier deadline.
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
    // Different lengths already leave a bit set: typed "1212" against stored "12" gives 4 ^ 2 = 6,
    // although the wrapped bytes below all match.
    unsigned diff = unsigned(a.size() ^ b.size());
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= unsigned(uchar(a.at(i)) ^ uchar(b.isEmpty() ? 0 : b.at(i % b.size())));
    // An empty stored PIN matches nothing, not even an empty entry.
    return diff == 0 && !b.isEmpty();
}

} // namespace

void checkUnlockPinDialog(WindowContext &context, const QString &pin,
                          std::function<void()> onUnlocked)
{
    openDialog(context.globalFfi().dialogManager(),
               [&context, pin, onUnlocked](const DialogScope &scope) -> QWidget * {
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
                       // While a wait runs, the entry is not compared at all: even the right PIN
                       // is turned away, and the try neither counts as a failure nor extends the
                       // wait.
                       if (const qint64 wait = attempts.waitMs(); wait > 0) {
                           // Rounded up, so that 1 ms reads as 1 s and 2001 ms as 3 s, never as 0
                           // s.
                           const qint64 seconds = (wait + 999) / 1000;
                           guard->setErrorText(
                               translate(context, QStringLiteral(
                                                      "Too many wrong attempts, try again in %1 s"))
                                   .arg(seconds));
                           scope.setState();
                           return;
                       }
                       if (samePin(guard->text().trimmed(), pin)) {
                           attempts.succeeded();
                           if (onUnlocked)
                               onUnlocked();
                           scope.close(QVariant());
                           return;
                       }
                       // The third wrong entry still shows "Wrong PIN"; the wait it starts is
                       // announced only at the next submit.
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

} // namespace kv
