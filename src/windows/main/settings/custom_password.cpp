/*
 * Tests passwords against simple rules and turns an entropy estimate into a coloured three-bar
 * meter. The rules are independent of the meter: each translates its name once, at construction,
 * and then answers yes or no for a text. In the meter, setPassword() is the single entry point: it
 * derives the level from the estimate, and the bar colours and the label both follow from that
 * level.
 */
#include "windows/main/settings/custom_password.h"

#include "models/window/native_model.h"

#include <QHBoxLayout>
#include <QLabel>

#include <zxcvbn.h>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// The row's spacing supplies 4 of these 8, so setPassword() adds a left margin of 8 - 4 = 4 to a
// visible label.
constexpr int kLabelGap = 8;

// Whether some character (by code point) is in the given case and has another form.
template <typename Pred> bool anyCodePoint(const QString &value, Pred pred)
{
    // UCS-4 joins surrogate pairs, so a letter outside the basic plane is tested as one character.
    // An empty text has no points and gives false.
    const QList<uint> points = value.toUcs4();
    return std::any_of(points.begin(), points.end(), pred);
}

} // namespace

UppercaseValidationRule::UppercaseValidationRule(WindowContext &context)
    : ValidationRule(translate(context, QStringLiteral("uppercase")))
{}

bool UppercaseValidationRule::validate(const QString &value) const
{
    return anyCodePoint(value, [](uint c) {
        // The second test keeps out characters without case: "A" passes since its lower form
        // differs, while "1" equals both of its forms and fails.
        return QChar::toUpper(char32_t(c)) == c && QChar::toLower(char32_t(c)) != c;
    });
}

LowercaseValidationRule::LowercaseValidationRule(WindowContext &context)
    : ValidationRule(translate(context, QStringLiteral("lowercase")))
{}

bool LowercaseValidationRule::validate(const QString &value) const
{
    return anyCodePoint(value, [](uint c) {
        return QChar::toLower(char32_t(c)) == c && QChar::toUpper(char32_t(c)) != c;
    });
}

DigitValidationRule::DigitValidationRule(WindowContext &context)
    : ValidationRule(translate(context, QStringLiteral("digit")))
{}

bool DigitValidationRule::validate(const QString &value) const
{
    // ASCII digits alone count; decimal digits of other scripts do not satisfy the rule.
    return std::any_of(value.begin(), value.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

MinCharactersValidationRule::MinCharactersValidationRule(WindowContext &context, int count)
    : ValidationRule(translate(context, QStringLiteral("length>=") + QString::number(count))),
      m_count(count)
{}

bool MinCharactersValidationRule::validate(const QString &value) const
{
    // size() counts UTF-16 units, so a character outside the basic plane counts as two.
    return value.size() >= m_count;
}

// The estimator answers the password's entropy in bits; its guess-count bands (below 10^3,
// 10^6, 10^8, 10^10 guesses, and beyond) give a score of 0 to 4, reported as a quarter each.
double passwordStrength(const QString &password)
{
    if (password.isEmpty())
        return 0;
    const QByteArray utf8 = password.toUtf8();
    const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
    const double guesses = std::log10(2.0) * bits; // log10 of the guess count
    int score = 0;
    // Each band reached adds one point. 30 bits give about 9.03, which passes 3, 6 and 8 for a
    // score of 3 and a result of 0.75; 20 bits give about 6.02, a score of 2 and 0.5.
    for (double band : {3.0, 6.0, 8.0, 10.0})
        score += guesses >= band;
    return score / 4.0;
}

PasswordStrengthIndicator::PasswordStrengthIndicator(
    WindowContext &context, std::function<double(const QString &)> estimator, QWidget *parent)
    : QWidget(parent), m_context(context),
      m_estimator(estimator ? std::move(estimator) : &passwordStrength)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto *bar = new QWidget(this);
        bar->setFixedHeight(8);
        bar->setAttribute(Qt::WA_StyledBackground);
        row->addWidget(bar, 1);
        m_bars.append(bar);
    }
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("strengthLabel"));
    row->addWidget(m_label);
    // Needs the bars and the label in place, so it closes the constructor; it puts the meter in
    // its empty state.
    setPassword(QString());
}

PasswordStrengthIndicator::Level PasswordStrengthIndicator::levelOf(const QString &password,
                                                                    double strength)
{
    if (password.isEmpty())
        return Level::empty;
    // Each threshold belongs to the level above it: exactly 0.33 is medium and exactly 0.67 is
    // strong.
    if (strength < weakMedium)
        return Level::weak;
    if (strength < mediumStrong)
        return Level::medium;
    return Level::strong;
}

QString PasswordStrengthIndicator::label() const
{
    return m_label->text();
}

QList<QColor> PasswordStrengthIndicator::barColors() const
{
    const QColor grey(0xBD, 0xBD, 0xBD);
    switch (m_level) {
    case Level::weak:
        return {QColor(0xFF, 0xC1, 0x07), grey, grey};
    case Level::medium:
        return {QColor(0x21, 0x96, 0xF3), QColor(0x21, 0x96, 0xF3), grey};
    case Level::strong:
        return {QColor(0x4C, 0xAF, 0x50), QColor(0x4C, 0xAF, 0x50), QColor(0x4C, 0xAF, 0x50)};
    case Level::empty:
        break;
    }
    return {grey, grey, grey};
}

void PasswordStrengthIndicator::setPassword(const QString &password)
{
    // An empty password skips the estimator. The level is set first because barColors() reads it.
    m_level = levelOf(password, password.isEmpty() ? 0.0 : m_estimator(password));
    const QList<QColor> colors = barColors();
    for (int i = 0; i < m_bars.size(); ++i)
        m_bars[i]->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 2px;").arg(colors[i].name()));
    QString text;
    switch (m_level) {
    case Level::weak:
        text = translate(m_context, QStringLiteral("Weak"));
        break;
    case Level::medium:
        text = translate(m_context, QStringLiteral("Medium"));
        break;
    case Level::strong:
        text = translate(m_context, QStringLiteral("Strong"));
        break;
    case Level::empty:
        break;
    }
    m_label->setText(text);
    // A non-empty label stands 8 apart from the bars: the row's spacing and the rest as a
    // margin (a hidden label takes no spacing).
    m_label->setContentsMargins(text.isEmpty() ? 0 : kLabelGap - layout()->spacing(), 0, 0, 0);
    m_label->setVisible(!text.isEmpty());
}

} // namespace kv
