// The change-ID dialog with the ID's rules.
#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace kv {

class WindowContext;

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

} // namespace kv
