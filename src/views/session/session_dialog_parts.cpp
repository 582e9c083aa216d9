/*
 * Draws the session dialogs' glyphs and builds their small shared widgets. One painting routine,
 * working in fractions of the glyph's size, fills the pixmaps behind both icons and labels, so the
 * proportions hold at any size. The description, check-box line and icon title come back without a
 * parent, for the caller to place; the function for stored secrets instead alters a password field
 * it is given.
 */
#include "views/session/session_dialog_parts.h"

#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"

#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv {

namespace {

void drawGlyph(QPainter &p, SessionGlyph glyph, const QColor &color, qreal s)
{
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the size but at least 1.5: at 20 it is 2, at 12 the floor of 1.5
    // holds. The round cap also makes drawPoint leave a round dot.
    QPen pen(color, qMax(1.5, s / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case SessionGlyph::account:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.32, s * 0.1, s * 0.36, s * 0.36));
        // Qt counts angles in sixteenths of a degree, so 180 * 16 is the upper half of the
        // ellipse. Its box runs from 0.55 to 1.35 of the size, which puts the flat edge at 0.95,
        // just inside the pixmap.
        p.drawChord(QRectF(s * 0.12, s * 0.55, s * 0.76, s * 0.8), 0, 180 * 16);
        break;
    case SessionGlyph::info:
        p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        p.drawLine(QPointF(s * 0.5, s * 0.45), QPointF(s * 0.5, s * 0.7));
        p.drawPoint(QPointF(s * 0.5, s * 0.31));
        break;
    case SessionGlyph::warning: {
        QPainterPath path;
        path.moveTo(s * 0.5, s * 0.08);
        path.lineTo(s * 0.95, s * 0.9);
        path.lineTo(s * 0.05, s * 0.9);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
        p.setPen(QPen(Qt::white, qMax(1.5, s / 9), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.62));
        p.drawPoint(QPointF(s * 0.5, s * 0.76));
        break;
    }
    }
}

QPixmap glyphPixmap(SessionGlyph glyph, const QColor &color, int size, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    // Set before the painter opens, so drawGlyph works in logical units: size 16 at ratio 2 gives
    // 32 by 32 pixels, yet the glyph is still drawn on a 16 by 16 area.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawGlyph(p, glyph, color, size);
    return pixmap;
}

} // namespace

QIcon sessionGlyphIcon(SessionGlyph glyph, const QColor &color, int size)
{
    QIcon icon;
    icon.addPixmap(glyphPixmap(glyph, color, size, 1));
    icon.addPixmap(glyphPixmap(glyph, color, size, 2));
    return icon;
}

QLabel *sessionGlyphLabel(SessionGlyph glyph, const QColor &color, int size)
{
    auto *label = new QLabel;
    label->setPixmap(glyphPixmap(glyph, color, size, 2));
    label->setFixedSize(size, size);
    return label;
}

QWidget *sessionDescription(const QString &text)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("description"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Body text at 16 pixels: a description, not a link-coloured label.
    setTextRole(label, TextRole::body);
    label->setStyleSheet(QStringLiteral("font-size: 16px;"));
    // Resolves the style sheet's font now; the metrics below would otherwise measure the font the
    // label had before it.
    label->ensurePolished();
    // At most three lines: the text is cut at the word that overflows them and ends in "…".
    const QFontMetrics metrics(label->font());
    const int width = kMinDialogContentWidth;
    QString shown = text;
    const int maxHeight = metrics.lineSpacing() * 3;
    auto fits = [&](const QString &candidate) {
        // The text wraps at the minimum content width; the height of 10000 is only room to grow,
        // so the result shows how tall the wrapped text really is.
        return metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, candidate)
                   .height() <= maxHeight;
    };
    if (!fits(shown)) {
        // Takes off one character at a time and measures with the ellipsis attached, so the final
        // text still fits; the cut can fall inside a word.
        while (!shown.isEmpty() && !fits(shown + QChar(0x2026)))
            shown.chop(1);
        shown = shown.trimmed() + QChar(0x2026);
        label->setToolTip(text);
    }
    label->setText(shown);
    label->setMaximumHeight(maxHeight + 2);
    column->addWidget(label);
    column->addSpacing(8);
    return box;
}

QCheckBox *sessionCheckLine(const QString &label, bool checked,
                            std::function<void(bool checked)> onChanged)
{
    auto *box = new QCheckBox(label);
    box->setChecked(checked);
    box->setContentsMargins(0, 0, 0, 0);
    // Connected after setChecked, so the initial state does not call onChanged.
    QObject::connect(box, &QCheckBox::toggled, box, [onChanged = std::move(onChanged)](bool value) {
        if (onChanged)
            onChanged(value);
    });
    return box;
}

QWidget *sessionIconTitle(WindowContext &context, QWidget *icon, const QString &titleKey)
{
    auto *title = new QWidget;
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addStretch();
    // The title row owns the icon from here on.
    icon->setParent(title);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto *text = new QLabel(translate(context, titleKey));
    text->setObjectName(QStringLiteral("dialogTitle"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    setTextRole(text, TextRole::titleLarge);
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch();
    return title;
}

QPushButton *sessionCancelButton(WindowContext &context, std::function<void()> onPressed,
                                 const QString &label)
{
    return namedButton(context, label, std::move(onPressed), true);
}

QPushButton *sessionOkButton(WindowContext &context, std::function<void()> onPressed,
                             const QString &label)
{
    return namedButton(context, label, std::move(onPressed), false);
}

void prefillStoredSecret(PasswordWidget *field, const QString &secret)
{
    QLineEdit *edit = field->lineEdit();
    edit->setText(secret);
    if (secret.isEmpty())
        return;
    // The show-password button is the control's own direct child action.
    QAction *eye = field->findChild<QAction *>(QString(), Qt::FindDirectChildrenOnly);
    if (!eye)
        return;
    eye->setVisible(false);
    QPointer<QAction> shown(eye);
    // Once the field has been emptied the button is back for good: nothing hides it again,
    // whatever is typed later. The secret was set before this connection, so only later edits
    // count.
    QObject::connect(edit, &QLineEdit::textChanged, eye, [shown](const QString &text) {
        if (shown && text.isEmpty())
            shown->setVisible(true);
    });
}

} // namespace kv
