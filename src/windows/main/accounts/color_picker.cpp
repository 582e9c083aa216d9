/*
 * Lets the user choose a colour, either from a fixed table of primaries and their shades or from a
 * hue and saturation disc with a value bar. ColorPicker puts both on stacked pages behind a
 * two-part toggle and keeps them in step: a click in one emits colorChosen, and the picker hands
 * the colour to the other and to the preview. The setColor() methods emit nothing, so this
 * exchange cannot loop. colorPickerDialog() wraps the picker in a dialog and reports through a
 * callback, with the picked colour on OK and the initial one on cancel.
 */
#include "windows/main/accounts/color_picker.h"

#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/session/session_dialog_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv {

namespace {

const QColor kAccent(0xFF0071FF);

// The primary colours and their shades, lightest first; the sixth is the primary itself.
constexpr QRgb kShadeTable[][ColorPalette::kShades] = {
    // red
    {0xFFFFEBEE, 0xFFFFCDD2, 0xFFEF9A9A, 0xFFE57373, 0xFFEF5350, 0xFFF44336, 0xFFE53935, 0xFFD32F2F,
     0xFFC62828, 0xFFB71C1C},
    // pink
    {0xFFFCE4EC, 0xFFF8BBD0, 0xFFF48FB1, 0xFFF06292, 0xFFEC407A, 0xFFE91E63, 0xFFD81B60, 0xFFC2185B,
     0xFFAD1457, 0xFF880E4F},
    // purple
    {0xFFF3E5F5, 0xFFE1BEE7, 0xFFCE93D8, 0xFFBA68C8, 0xFFAB47BC, 0xFF9C27B0, 0xFF8E24AA, 0xFF7B1FA2,
     0xFF6A1B9A, 0xFF4A148C},
    // deep purple
    {0xFFEDE7F6, 0xFFD1C4E9, 0xFFB39DDB, 0xFF9575CD, 0xFF7E57C2, 0xFF673AB7, 0xFF5E35B1, 0xFF512DA8,
     0xFF4527A0, 0xFF311B92},
    // indigo
    {0xFFE8EAF6, 0xFFC5CAE9, 0xFF9FA8DA, 0xFF7986CB, 0xFF5C6BC0, 0xFF3F51B5, 0xFF3949AB, 0xFF303F9F,
     0xFF283593, 0xFF1A237E},
    // blue
    {0xFFE3F2FD, 0xFFBBDEFB, 0xFF90CAF9, 0xFF64B5F6, 0xFF42A5F5, 0xFF2196F3, 0xFF1E88E5, 0xFF1976D2,
     0xFF1565C0, 0xFF0D47A1},
    // light blue
    {0xFFE1F5FE, 0xFFB3E5FC, 0xFF81D4FA, 0xFF4FC3F7, 0xFF29B6F6, 0xFF03A9F4, 0xFF039BE5, 0xFF0288D1,
     0xFF0277BD, 0xFF01579B},
    // cyan
    {0xFFE0F7FA, 0xFFB2EBF2, 0xFF80DEEA, 0xFF4DD0E1, 0xFF26C6DA, 0xFF00BCD4, 0xFF00ACC1, 0xFF0097A7,
     0xFF00838F, 0xFF006064},
    // teal
    {0xFFE0F2F1, 0xFFB2DFDB, 0xFF80CBC4, 0xFF4DB6AC, 0xFF26A69A, 0xFF009688, 0xFF00897B, 0xFF00796B,
     0xFF00695C, 0xFF004D40},
    // green
    {0xFFE8F5E9, 0xFFC8E6C9, 0xFFA5D6A7, 0xFF81C784, 0xFF66BB6A, 0xFF4CAF50, 0xFF43A047, 0xFF388E3C,
     0xFF2E7D32, 0xFF1B5E20},
    // light green
    {0xFFF1F8E9, 0xFFDCEDC8, 0xFFC5E1A5, 0xFFAED581, 0xFF9CCC65, 0xFF8BC34A, 0xFF7CB342, 0xFF689F38,
     0xFF558B2F, 0xFF33691E},
    // lime
    {0xFFF9FBE7, 0xFFF0F4C3, 0xFFE6EE9C, 0xFFDCE775, 0xFFD4E157, 0xFFCDDC39, 0xFFC0CA33, 0xFFAFB42B,
     0xFF9E9D24, 0xFF827717},
    // yellow
    {0xFFFFFDE7, 0xFFFFF9C4, 0xFFFFF59D, 0xFFFFF176, 0xFFFFEE58, 0xFFFFEB3B, 0xFFFDD835, 0xFFFBC02D,
     0xFFF9A825, 0xFFF57F17},
    // amber
    {0xFFFFF8E1, 0xFFFFECB3, 0xFFFFE082, 0xFFFFD54F, 0xFFFFCA28, 0xFFFFC107, 0xFFFFB300, 0xFFFFA000,
     0xFFFF8F00, 0xFFFF6F00},
    // orange
    {0xFFFFF3E0, 0xFFFFE0B2, 0xFFFFCC80, 0xFFFFB74D, 0xFFFFA726, 0xFFFF9800, 0xFFFB8C00, 0xFFF57C00,
     0xFFEF6C00, 0xFFE65100},
    // deep orange
    {0xFFFBE9E7, 0xFFFFCCBC, 0xFFFFAB91, 0xFFFF8A65, 0xFFFF7043, 0xFFFF5722, 0xFFF4511E, 0xFFE64A19,
     0xFFD84315, 0xFFBF360C},
    // brown
    {0xFFEFEBE9, 0xFFD7CCC8, 0xFFBCAAA4, 0xFFA1887F, 0xFF8D6E63, 0xFF795548, 0xFF6D4C41, 0xFF5D4037,
     0xFF4E342E, 0xFF3E2723},
    // grey
    {0xFFFAFAFA, 0xFFF5F5F5, 0xFFEEEEEE, 0xFFE0E0E0, 0xFFBDBDBD, 0xFF9E9E9E, 0xFF757575, 0xFF616161,
     0xFF424242, 0xFF212121},
    // blue grey
    {0xFFECEFF1, 0xFFCFD8DC, 0xFFB0BEC5, 0xFF90A4AE, 0xFF78909C, 0xFF607D8B, 0xFF546E7A, 0xFF455A64,
     0xFF37474F, 0xFF263238},
};
// Taken from the table itself, so a new row in the table also extends the painting, the hit test
// and the layout.
constexpr int kPrimaryCount = int(std::size(kShadeTable));
// Rounded up, so a last row that is only partly filled still gets its full height.
constexpr int kPrimaryRows = (kPrimaryCount + ColorPalette::kColumns - 1) / ColorPalette::kColumns;
constexpr int kShadesGap = 12;

// Where a primary and one of its shades lie in the table; {-1, -1} when nowhere.
std::pair<int, int> findShade(const QColor &color)
{
    if (!color.isValid())
        return {-1, -1};
    // The comparison is exact and includes alpha, so a colour one step off, or a table colour that
    // is partly transparent, counts as not found.
    const QRgb rgb = color.rgba();
    for (int p = 0; p < kPrimaryCount; ++p) {
        for (int s = 0; s < ColorPalette::kShades; ++s) {
            if (kShadeTable[p][s] == rgb)
                return {p, s};
        }
    }
    return {-1, -1};
}

// A mark drawn on a colour: black on light colours, white on dark ones.
QColor markOn(const QColor &color)
{
    return relativeLuminance(color) > 0.4 ? QColor(Qt::black) : QColor(Qt::white);
}

// The strokes are laid out for a swatch 32 wide and scaled by u, so the mark keeps its proportions
// at other sizes: at width 16, u is 0.5 and the pen is 1.5 wide.
void drawCheck(QPainter &painter, const QRectF &swatch, const QColor &color)
{
    const QPointF c = swatch.center();
    const qreal u = swatch.width() / 32.0;
    QPainterPath path;
    path.moveTo(c + QPointF(-7 * u, 0));
    path.lineTo(c + QPointF(-2 * u, 5 * u));
    path.lineTo(c + QPointF(8 * u, -5 * u));
    painter.setPen(QPen(markOn(color), 3 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

// The colour chosen, in a rounded box edged in the hint colour.
class ColorSwatch : public QWidget {
public:
    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(themeOf(this).hint, 1));
        painter.setBrush(m_color);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    QColor m_color;
};

} // namespace

// The palette

ColorPalette::ColorPalette(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

int ColorPalette::primaryCount()
{
    return kPrimaryCount;
}

// Gives an invalid colour, not a clamped one, when either index is out of range.
QColor ColorPalette::shade(int primary, int shade)
{
    if (primary < 0 || primary >= kPrimaryCount || shade < 0 || shade >= kShades)
        return {};
    return QColor::fromRgba(kShadeTable[primary][shade]);
}

bool ColorPalette::holds(const QColor &color)
{
    return findShade(color).first >= 0;
}

// Invalid while no shade is chosen, which is the state after setColor() with a colour outside the
// table.
QColor ColorPalette::color() const
{
    return m_shade < 0 ? QColor() : shade(m_primary, m_shade);
}

// A colour outside the table clears the chosen shade but leaves m_primary alone, so the lower row
// goes on showing the shades of the last primary. No signal is sent; only clicks emit colorChosen.
void ColorPalette::setColor(const QColor &color)
{
    const auto [primary, at] = findShade(color);
    if (primary >= 0)
        m_primary = primary;
    m_shade = at;
    update();
}

QSize ColorPalette::sizeHint() const
{
    return {kColumns * kCell, shadesTop() + kCell};
}

// The shades start below all rows of primaries plus a gap. Size, painting and hit test all build
// on this value.
int ColorPalette::shadesTop() const
{
    return kPrimaryRows * kCell + kShadesGap;
}

QRectF ColorPalette::primaryRect(int index) const
{
    // Centres the swatch in its cell; the primaries fill the grid row by row, left to right.
    const qreal inset = (kCell - kSwatch) / 2.0;
    return {(index % kColumns) * kCell + inset, (index / kColumns) * kCell + inset, kSwatch,
            kSwatch};
}

QRectF ColorPalette::shadeRect(int index) const
{
    const qreal inset = (kCell - kSwatch) / 2.0;
    return {index * kCell + inset, shadesTop() + inset, kSwatch, kSwatch};
}

void ColorPalette::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor chosen = color();
    const ThemeData &theme = themeOf(this);
    const QColor ring = theme.text;
    // Paints one swatch, with a check mark if it is the chosen colour. With nothing chosen, the
    // invalid colour equals no table entry and no mark appears.
    const auto swatch = [&](const QRectF &rect, const QColor &fill) {
        // A swatch close to the dialog's background gets a thin edge.
        if (contrastRatio(fill, theme.dialogBackground) < 1.3)
            painter.setPen(QPen(theme.hint, 1));
        else
            painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect);
        if (fill == chosen)
            drawCheck(painter, rect, fill);
    };
    for (int p = 0; p < kPrimaryCount; ++p) {
        const QRectF rect = primaryRect(p);
        // The main shade appears here and again in the row of shades, so choosing it puts a check
        // mark on both.
        swatch(rect, shade(p, kMainShade));
        if (p == m_primary) {
            // The primary whose shades are shown below.
            painter.setPen(QPen(ring, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(rect.adjusted(-3, -3, 3, 3));
        }
    }
    // This row depends on m_primary, so a change of primary needs a repaint of the whole widget.
    for (int s = 0; s < kShades; ++s)
        swatch(shadeRect(s), shade(m_primary, s));
}

void ColorPalette::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF at = event->position();
    // Hits are tested against the circle, 2 pixels wider than drawn, so clicks in the corners
    // between swatches do nothing.
    const auto inside = [&at](const QRectF &rect) {
        const QPointF d = at - rect.center();
        return std::hypot(d.x(), d.y()) <= rect.width() / 2 + 2;
    };
    for (int p = 0; p < kPrimaryCount; ++p) {
        if (inside(primaryRect(p))) {
            // Picking a primary also picks its main shade, so the click yields a complete colour
            // at once and the row below switches to that primary.
            m_primary = p;
            m_shade = kMainShade;
            update();
            emit colorChosen(color());
            return;
        }
    }
    for (int s = 0; s < kShades; ++s) {
        if (inside(shadeRect(s))) {
            // The primary stays as it is, because the row clicked shows the shades of m_primary.
            m_shade = s;
            update();
            emit colorChosen(color());
            return;
        }
    }
}

// The wheel

ColorWheel::ColorWheel(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::CrossCursor);
}

// Hue, saturation and value are kept as separate numbers and joined only here. That way the hue
// outlasts a drag to black or to the disc's centre, where the resulting colour no longer carries
// one.
QColor ColorWheel::color() const
{
    return QColor::fromHsvF(float(m_hue), float(m_saturation), float(m_value));
}

// Moves the marks without emitting colorChosen; an invalid colour is ignored.
void ColorWheel::setColor(const QColor &color)
{
    if (!color.isValid())
        return;
    // Qt reports a hue of -1 for colours without one. For #808080 the old hue stays, saturation
    // becomes 0 and value about 0.5.
    const float hue = color.hsvHueF();
    if (hue >= 0) // a grey keeps the hue shown
        m_hue = hue;
    m_saturation = color.hsvSaturationF();
    m_value = color.valueF();
    update();
}

QSize ColorWheel::sizeHint() const
{
    // The 8 above is the disc's offset in disc(); the 8 below leaves room for the thumb, which
    // reaches 4 pixels past the bar.
    return {ColorPalette::kColumns * ColorPalette::kCell, 8 + kDisc + kGap + kBarHeight + 8};
}

QRectF ColorWheel::disc() const
{
    return {(width() - kDisc) / 2.0, 8, qreal(kDisc), qreal(kDisc)};
}

QRectF ColorWheel::valueBar() const
{
    // The bar reaches 50 pixels past the disc on either side.
    const qreal barWidth = kDisc + 100;
    return {(width() - barWidth) / 2.0, disc().bottom() + kGap, barWidth, qreal(kBarHeight)};
}

// Renders the disc for the present value and keeps the image, since computing every pixel on each
// repaint would be slow. Hue and saturation only move the mark, so the image is made again just
// for a new value or a new device pixel ratio.
const QImage &ColorWheel::discImage()
{
    const qreal ratio = devicePixelRatioF();
    if (m_imageValue == m_value && m_imageRatio == ratio && !m_discImage.isNull())
        return m_discImage;
    // Rendered in device pixels, so it stays sharp on scaled screens: at ratio 1.5 the image has
    // one and a half times kDisc pixels per side, rounded up.
    const int side = int(std::ceil(kDisc * ratio));
    QImage image(side, side, QImage::Format_ARGB32);
    const qreal radius = kDisc / 2.0;
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // The pixel's centre in logical units, measured from the middle of the disc.
            const qreal dx = (x + 0.5) / ratio - radius;
            const qreal dy = (y + 0.5) / ratio - radius;
            const qreal r = std::hypot(dx, dy);
            // Antialiased rim: the pixel's share inside the disc.
            const qreal cover = std::clamp(radius + 0.5 - r, 0.0, 1.0);
            if (cover <= 0) {
                // A new QImage holds undefined pixels, so those outside the disc have to be
                // cleared explicitly.
                line[x] = 0;
                continue;
            }
            // The y axis points down, so dy is negated to let hue run counterclockwise from red at
            // the right. Straight up gives 0.25; straight down gives -0.25, which the next step
            // turns into 0.75.
            double hue = std::atan2(-dy, dx) / (2 * std::numbers::pi);
            if (hue < 0)
                hue += 1;
            // Rim pixels lie up to half a pixel beyond the radius, and without the limit their
            // saturation would exceed 1, which fromHsvF() does not accept.
            const QColor c = QColor::fromHsvF(float(std::min(hue, 1.0)),
                                              float(std::min(r / radius, 1.0)), float(m_value));
            // The format is not premultiplied, so the colour goes in at full strength beside its
            // alpha. On the radius itself cover is 0.5 and alpha 128.
            line[x] = qRgba(c.red(), c.green(), c.blue(), int(std::lround(cover * 255)));
        }
    }
    // Makes the image draw at kDisc logical pixels; without it, it would appear enlarged on a
    // scaled screen.
    image.setDevicePixelRatio(ratio);
    m_discImage = image;
    m_imageValue = m_value;
    m_imageRatio = ratio;
    return m_discImage;
}

void ColorWheel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF round = disc();
    painter.drawImage(round.topLeft(), discImage());

    // The chosen hue and saturation: a white ring edged in black.
    const qreal radius = kDisc / 2.0;
    const double angle = m_hue * 2 * std::numbers::pi;
    // The reverse of the reckoning in pick(): angle from the hue, distance from the saturation,
    // with y negated again.
    const QPointF mark = round.center() + QPointF(std::cos(angle) * m_saturation * radius,
                                                  -std::sin(angle) * m_saturation * radius);
    painter.setBrush(Qt::NoBrush);
    // The white ring, 2 wide, covers the middle of the black one, 4 wide, and leaves a black pixel
    // on each side, so the mark shows on light and dark colours alike.
    painter.setPen(QPen(Qt::black, 4));
    painter.drawEllipse(mark, 6, 6);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(mark, 6, 6);

    // The value bar: from black to the chosen hue and saturation at full value.
    const QRectF bar = valueBar();
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    gradient.setColorAt(0, Qt::black);
    // RGB grows linearly with value at a fixed hue and saturation, so the gradient at the thumb's
    // middle matches the chosen colour.
    gradient.setColorAt(1, QColor::fromHsvF(float(m_hue), float(m_saturation), 1));
    painter.setPen(QPen(themeOf(this).hint, 1));
    painter.setBrush(gradient);
    painter.drawRoundedRect(bar, 4, 4);
    const qreal x = bar.left() + m_value * bar.width();
    // The thumb is 8 wide, centred on the value, and stands 4 pixels out above and below the bar.
    const QRectF thumb(x - 4, bar.top() - 4, 8, bar.height() + 8);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(thumb, 3, 3);
}

// Turns a position into new numbers for the part where the press began, whichever part the pointer
// is over now. With no drag under way it returns without repainting or emitting.
void ColorWheel::pick(QPointF at)
{
    if (m_drag == Drag::disc) {
        const QPointF d = at - disc().center();
        double hue = std::atan2(-d.y(), d.x()) / (2 * std::numbers::pi);
        if (hue < 0)
            hue += 1;
        // The exact centre has no angle, so the hue from before is kept.
        if (d.x() != 0 || d.y() != 0)
            m_hue = hue;
        // Beyond the rim saturation stays at 1 while the hue still follows the angle. A point half
        // a radius straight below the centre gives hue 0.75 and saturation 0.5.
        m_saturation = std::min(std::hypot(d.x(), d.y()) / (kDisc / 2.0), 1.0);
    } else if (m_drag == Drag::bar) {
        const QRectF bar = valueBar();
        // Dragging past either end of the bar holds the value at 0 or 1.
        m_value = std::clamp((at.x() - bar.left()) / bar.width(), 0.0, 1.0);
    } else {
        return;
    }
    update();
    emit colorChosen(color());
}

void ColorWheel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF at = event->position();
    const QPointF d = at - disc().center();
    // The press alone decides which part is dragged. The disc accepts 10 pixels beyond its rim and
    // is tested first; the bar accepts 6 around it, enough to cover the thumb.
    if (std::hypot(d.x(), d.y()) <= kDisc / 2.0 + 10)
        m_drag = Drag::disc;
    else if (valueBar().adjusted(-6, -6, 6, 6).contains(at))
        m_drag = Drag::bar;
    else
        m_drag = Drag::none;
    // A plain click picks at once, without waiting for a move.
    pick(at);
}

void ColorWheel::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        pick(event->position());
}

void ColorWheel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_drag = Drag::none;
}

// The toggle

SegmentedToggle::SegmentedToggle(QString first, QString second, QWidget *parent)
    : QWidget(parent), m_texts{std::move(first), std::move(second)}
{
    setTextRole(this, TextRole::body);
    setCursor(Qt::PointingHandCursor);
}

// Ignores the half already chosen and any index other than 0 or 1, so currentChanged means a real
// change. Calls from code emit it as well as clicks.
void SegmentedToggle::setCurrent(int index)
{
    if (index == m_current || index < 0 || index > 1)
        return;
    m_current = index;
    update();
    emit currentChanged(index);
}

QSize SegmentedToggle::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Both halves take the width of the longer text plus 32 for padding. Texts 80 and 60 wide give
    // halves of 112 and a hint of 224.
    const int half =
        std::max(metrics.horizontalAdvance(m_texts[0]), metrics.horizontalAdvance(m_texts[1])) + 32;
    return {2 * half, metrics.height() + 14};
}

QRect SegmentedToggle::half(int index) const
{
    const int w = width() / 2;
    // The second half takes the odd pixel: a width of 101 splits into 50 and 51, with no gap
    // between them. Painting and clicks use the same split.
    return index == 0 ? QRect(0, 0, w, height()) : QRect(w, 0, width() - w, height());
}

void SegmentedToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(frame, 6, 6);
    painter.save();
    // Clips the filled half to the rounded outline; the restore that follows lifts the clip so the
    // border is drawn at full width.
    painter.setClipPath(outline);
    // The chosen half in the accent deepened for its white text.
    painter.fillRect(half(m_current), themeOf(this).filledButton);
    painter.restore();
    painter.setPen(QPen(kAccent, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.drawLine(QPointF(half(1).left(), frame.top()), QPointF(half(1).left(), frame.bottom()));
    painter.setFont(font());
    for (int i = 0; i < 2; ++i) {
        painter.setPen(i == m_current ? QColor(Qt::white) : themeOf(this).text);
        painter.drawText(half(i), Qt::AlignCenter, m_texts[i]);
    }
}

void SegmentedToggle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    for (int i = 0; i < 2; ++i) {
        if (half(i).contains(at))
            setCurrent(i);
    }
}

void SegmentedToggle::changeEvent(QEvent *event)
{
    // The size hint is measured from the font, so the layout has to ask for it again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

// The picker

ColorPicker::ColorPicker(WindowContext &context, const QColor &initial, QWidget *parent)
    : QWidget(parent), m_color(initial)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    m_toggle = new SegmentedToggle(translate(context, QStringLiteral("Primary Color")),
                                   translate(context, QStringLiteral("HSV Color")));
    m_toggle->setObjectName(QStringLiteral("colorPages"));
    column->addWidget(m_toggle, 0, Qt::AlignHCenter);

    m_pages = new QStackedWidget;
    m_palette = new ColorPalette;
    m_palette->setObjectName(QStringLiteral("colorPalette"));
    auto *palettePage = new QWidget;
    auto *paletteColumn = new QVBoxLayout(palettePage);
    paletteColumn->setContentsMargins(0, 0, 0, 0);
    paletteColumn->addWidget(m_palette, 0, Qt::AlignHCenter);
    m_wheel = new ColorWheel;
    m_wheel->setObjectName(QStringLiteral("colorWheel"));
    // The order matters: the palette becomes page 0 and the wheel page 1, matching the toggle's
    // halves and the cast in page().
    m_pages->addWidget(palettePage);
    m_pages->addWidget(m_wheel);
    column->addWidget(m_pages);

    auto *previewRow = new QHBoxLayout;
    previewRow->setSpacing(12);
    m_preview = new ColorSwatch;
    m_preview->setObjectName(QStringLiteral("colorPreview"));
    m_preview->setFixedSize(48, 28);
    previewRow->addWidget(m_preview);
    m_code = new QLabel;
    m_code->setObjectName(QStringLiteral("colorCode"));
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextRole(m_code, TextRole::body);
    previewRow->addWidget(m_code);
    previewRow->addStretch(1);
    column->addLayout(previewRow);

    // Both parts get the initial colour before any signal is connected, so setting up the picker
    // triggers no handler.
    m_palette->setColor(initial);
    m_wheel->setColor(initial);
    // A colour from the table opens on the palette, where it is marked; any other opens on the
    // wheel, which can show it.
    const bool onPalette = ColorPalette::holds(initial);
    m_toggle->setCurrent(onPalette ? 0 : 1);
    // Set directly, because the toggle is not connected yet and emits nothing when its half does
    // not change.
    m_pages->setCurrentIndex(onPalette ? 0 : 1);
    fitPage();
    choose(initial);

    connect(m_toggle, &SegmentedToggle::currentChanged, this, [this](int index) {
        m_pages->setCurrentIndex(index);
        fitPage();
    });
    // The wheel moves to the palette's colour, so switching pages goes on from the same choice.
    connect(m_palette, &ColorPalette::colorChosen, this, [this](const QColor &color) {
        m_wheel->setColor(color);
        choose(color);
    });
    // The palette marks the wheel's colour if it matches a table entry exactly, and otherwise
    // drops its check mark.
    connect(m_wheel, &ColorWheel::colorChosen, this, [this](const QColor &color) {
        m_palette->setColor(color);
        choose(color);
    });
}

// A stacked layout normally takes the size of its largest page, but a page with the Ignored policy
// does not count. This has to run after each page change, or the new page would still be the
// ignored one.
void ColorPicker::fitPage()
{
    // The pages not shown take no room, so the dialog is as high as the page shown.
    for (int i = 0; i < m_pages->count(); ++i) {
        QWidget *page = m_pages->widget(i);
        page->setSizePolicy(
            i == m_pages->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored,
            i == m_pages->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    m_pages->adjustSize();
    m_pages->updateGeometry();
}

ColorPicker::Page ColorPicker::page() const
{
    // Relies on the values of Page following the order in which the constructor added the pages.
    return Page(m_pages->currentIndex());
}

// The one place that changes the picked colour after construction, so m_color, the swatch and the
// code stay equal. It does not touch the palette or the wheel; the callers do that.
void ColorPicker::choose(const QColor &color)
{
    m_color = color;
    // The constructor creates m_preview as a ColorSwatch, which this cast depends on.
    static_cast<ColorSwatch *>(m_preview)->setColor(color);
    // Written as # and six capital hex digits without alpha, such as #F44336.
    m_code->setText(color.name(QColor::HexRgb).toUpper());
}

// Shows the picker and calls onDone, if given, when the user confirms or cancels. The builder
// holds the context by reference, while the colour and the callback are copied into the handlers.
void colorPickerDialog(WindowContext &context, const QColor &initial,
                       std::function<void(QColor)> onDone)
{
    openDialog(
        context.globalFfi().dialogManager(), [&context, initial, onDone](const DialogScope &scope) {
            auto *picker = new ColorPicker(context, initial);
            picker->setObjectName(QStringLiteral("colorPicker"));
            QPointer<ColorPicker> guard(picker);
            // Cancelling reports the initial colour, so a caller handles both outcomes through the
            // same callback.
            const std::function<void()> cancel = [scope, initial, onDone] {
                scope.close(QVariant());
                if (onDone)
                    onDone(initial);
            };
            const std::function<void()> submit = [scope, guard, initial, onDone] {
                // Read before the dialog is closed, while the picker can still answer. The guard
                // turns null if the picker has been destroyed, and the initial colour then stands
                // in.
                const QColor chosen = guard ? guard->color() : initial;
                scope.close(QVariant());
                if (onDone)
                    onDone(chosen);
            };
            CustomAlertDialog::Fields fields;
            fields.title = dialogTitle(context, QStringLiteral("Change Color"));
            fields.content = picker;
            fields.actions = {sessionCancelButton(context, cancel),
                              sessionOkButton(context, submit)};
            // The same two handlers serve the buttons and the dialog's own submit and cancel, so
            // both ways end alike.
            fields.onSubmit = submit;
            fields.onCancel = cancel;
            return dialogFrame(std::move(fields), QStringLiteral("colorPickerDialog"));
        });
}

} // namespace kv
