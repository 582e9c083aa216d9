// Password rules and the strength meter of the permanent-password dialog.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace kv {

class WindowContext;

class ValidationRule {
public:
    explicit ValidationRule(QString name) : m_name(std::move(name)) {}
    virtual ~ValidationRule() = default;
    // The text shown for the rule.
    const QString &name() const { return m_name; }
    virtual bool validate(const QString &value) const = 0;

private:
    QString m_name;
};

class UppercaseValidationRule : public ValidationRule {
public:
    explicit UppercaseValidationRule(WindowContext &context);
    bool validate(const QString &value) const override;
};

class LowercaseValidationRule : public ValidationRule {
public:
    explicit LowercaseValidationRule(WindowContext &context);
    bool validate(const QString &value) const override;
};

class DigitValidationRule : public ValidationRule {
public:
    explicit DigitValidationRule(WindowContext &context);
    bool validate(const QString &value) const override;
};

class MinCharactersValidationRule : public ValidationRule {
public:
    MinCharactersValidationRule(WindowContext &context, int count);
    bool validate(const QString &value) const override;

private:
    int m_count;
};

// The password's strength from 0 (guessed at once) to 1 (out of reach).
double passwordStrength(const QString &password);

// Three bars and a label under a password field; the caller hands it every change.
class PasswordStrengthIndicator : public QWidget {
    Q_OBJECT

public:
    enum class Level { empty, weak, medium, strong };

    // estimator: replaceable for tests; passwordStrength by default.
    explicit PasswordStrengthIndicator(WindowContext &context,
                                       std::function<double(const QString &)> estimator = {},
                                       QWidget *parent = nullptr);

    static constexpr double weakMedium = 0.33;
    static constexpr double mediumStrong = 0.67;
    static Level levelOf(const QString &password, double strength);

    Level level() const { return m_level; }
    QString label() const;
    // The bars' colours, left to right.
    QList<QColor> barColors() const;

public slots:
    void setPassword(const QString &password);

private:
    WindowContext &m_context;
    std::function<double(const QString &)> m_estimator;
    QList<QWidget *> m_bars;
    QLabel *m_label;
    Level m_level = Level::empty;
};

} // namespace kv
