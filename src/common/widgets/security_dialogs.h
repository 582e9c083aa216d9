// The security settings' dialogs: changing the ID under its rules, the IP whitelist, setting
// and asking for the PIN that locks the settings page, and the plain OK/Cancel confirmation.
#pragma once

#include "common/widgets/dialog.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class OverlayDialogManager;
class WindowContext;

// Parts the settings dialogs share: a dialog button whose object name is its key, an
// indeterminate linear progress bar (hidden at first), a dialog title, a wrapping plain text.
QPushButton *namedButton(WindowContext &context, const QString &text,
                         std::function<void()> onPressed, bool outline);
QProgressBar *linearProgress(QWidget *parent);
QLabel *dialogTitle(WindowContext &context, const QString &key);
QLabel *wrappedText(const QString &text, std::optional<qreal> pointSize = std::nullopt,
                    bool selectable = false);
// The dialog's frame, named, owning the dialog's state object (when given).
CustomAlertDialog *dialogFrame(CustomAlertDialog::Fields fields, const QString &name,
                               QObject *state = nullptr);

// The ID rules: a family of their own, apart from the password rules of custom_password.h.
namespace id_rules {

class ValidationRule {
public:
    virtual ~ValidationRule() = default;
    // The text shown for the rule (translated).
    virtual QString name() const = 0;
    virtual bool validate(const QString &value) const = 0;
};

// Passes when the text is not empty and the expression matches somewhere in it.
class RegexValidationRule : public ValidationRule {
public:
    RegexValidationRule(WindowContext &context, QString name, QString pattern);
    QString name() const override;
    bool validate(const QString &value) const override;

private:
    WindowContext &m_context;
    QString m_name;
    QString m_pattern;
};

// Passes when min <= length <= max.
class LengthRangeValidationRule : public ValidationRule {
public:
    LengthRangeValidationRule(WindowContext &context, int min, int max);
    QString name() const override;
    bool validate(const QString &value) const override;

private:
    WindowContext &m_context;
    int m_min;
    int m_max;
};

// The change-ID dialog's rules, in order: starts with a letter, 6 to 16 long, only letters,
// digits, "_" and "-".
std::vector<std::unique_ptr<ValidationRule>> changeIdRules(WindowContext &context);

} // namespace id_rules

// The longest ID the change-ID field accepts.
inline constexpr int kMaxIdLength = 16;

// Opens the change-ID dialog on the global FFI's manager.
void changeIdDialog(WindowContext &context);

// --- IP whitelist ---

// Whether one whitelist entry is an IPv4 or IPv6 address, or a network written as an address,
// "/" and a prefix length (IPv4: 1 to 32, IPv6: 1 to 128). IPv4 numbers and prefix lengths
// are decimal without leading zeros; IPv6 is written in hexadecimal groups (no embedded IPv4,
// no zone). Linear in the entry's length.
bool isValidWhitelistEntry(const QString &entry);

struct WhitelistParse {
    // The value to store: the entries joined by ","; empty for an empty text.
    QString value;
    // The first entry that is neither an address nor a network; empty when all pass.
    QString invalidEntry;
    bool ok() const { return invalidEntry.isEmpty(); }
};
// Splits the field's text at every run of blanks, line breaks, commas and semicolons and
// checks each entry.
WhitelistParse parseWhitelist(const QString &text);

// Reads the stored whitelist and opens its dialog; onChanged runs after it was stored or
// cleared.
QCoro::Task<> changeWhiteList(WindowContext &context, std::function<void()> onChanged = {});

// --- Unlock PIN ---

// Sets a new PIN through the core; onChanged runs after the core accepted it.
void changeUnlockPinDialog(WindowContext &context, const QString &pin,
                           std::function<void()> onChanged = {});

// Wrong PIN attempts of one window, kept in its registry so that closing and reopening the
// dialog does not reset them. The first two wrong attempts are free; from the third on,
// each makes the next check wait 2^(n-2) seconds (2, 4, 8 ... at most 5 minutes). A right
// PIN resets the count.
class UnlockPinAttempts {
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit UnlockPinAttempts(Clock clock = {});
    static UnlockPinAttempts &of(WindowContext &context);

    // Milliseconds until the next attempt is allowed (0: now).
    qint64 waitMs() const;
    void failed();
    void succeeded();
    int failures() const { return m_failures; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    static constexpr int kFreeAttempts = 2;
    static constexpr qint64 kMaxDelayMs = 5 * 60 * 1000;

private:
    Clock m_clock;
    int m_failures = 0;
    qint64 m_allowedAtMs = 0;
};

// Asks for the PIN (pin: the stored one, read from the core) before the settings unlock.
void checkUnlockPinDialog(WindowContext &context, const QString &pin,
                          std::function<void()> onUnlocked);

// --- Confirmation ---

// A plain question (already translated) with Cancel and OK; OK closes the dialog first,
// then runs onConfirm.
void CommonConfirmDialog(OverlayDialogManager &dialogManager, const QString &text,
                         std::function<void()> onConfirm);

} // namespace kv
