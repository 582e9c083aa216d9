/*
 * Builds the small widgets and images that pages share. Pixmaps come from loadAssetPixmap, which
 * works in device pixels and marks the result with its ratio. SvgIcon and ThemeLine ask for the
 * theme while painting, so they keep no colour of it that could go stale. WrapRow measures and
 * moves its children with the same function, and the elided controls use one shownText for both
 * the drawing and the tooltip.
 */
#include "views/controls/small_views.h"

#include "models/window/theme.h"
#include "models/window/window_context.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QSvgRenderer>

namespace kv {

QPixmap loadAssetPixmap(const QString &asset, QSize size, const std::optional<QColor> &tint,
                        qreal pixelRatio)
{
    // Zero or less means that no ratio was given; before an application object exists, 1 is used.
    if (pixelRatio <= 0)
        pixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    // A size of 24 at a ratio of 1.5 gives 36 pixels.
    const QSize pixels = (QSizeF(size) * pixelRatio).toSize();
    QImage image;
    if (asset.endsWith(u".svg")) {
        QSvgRenderer renderer(asset);
        if (!renderer.isValid())
            return {};
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and the drawing need not cover them all.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The drawing is stretched to fill the whole rectangle, whatever its own proportions.
        renderer.render(&painter, QRectF(QPointF(0, 0), pixels));
    } else {
        if (!image.load(asset))
            return {};
        // A raster image keeps its proportions, so it may come out smaller on one side: 200 by 100
        // fitted into 50 by 50 gives 50 by 25.
        image = image.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QPixmap pixmap = QPixmap::fromImage(svgColor(image, tint));
    // Without this the 36 pixels of the example would be laid out as 36 points instead of 24.
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

SvgIcon::SvgIcon(const QString &asset, int size, std::optional<QColor> color, QWidget *parent)
    : QWidget(parent), m_asset(asset), m_color(std::move(color))
{
    setFixedSize(size, size);
}

void SvgIcon::paintEvent(QPaintEvent *)
{
    const QColor color = m_color.value_or(themeOf(this).icon);
    // Rendered anew at each paint, so a move to a screen of another ratio needs no cache to be
    // cleared.
    const QPixmap pixmap = loadAssetPixmap(m_asset, size(), color, devicePixelRatioF());
    QPainter painter(this);
    painter.drawPixmap(rect(), pixmap);
}

FutureView::FutureView(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
}

void FutureView::setChild(QWidget *child)
{
    // The old child is deleted from the event loop, so this may be called from one of its own
    // signals. Until then it still sits in the layout beside the new one.
    if (m_child)
        m_child->deleteLater();
    m_child = child;
    if (child)
        m_layout->addWidget(child);
    // Sent for a null child too, which empties the view.
    emit built();
}

QWidget *getRadio(QWidget *title, const QVariant &value, const QVariant &groupValue,
                  std::function<void(const QVariant &)> onChanged, bool dense, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(dense ? 8 : 16, dense ? 0 : 4, dense ? 8 : 16, dense ? 0 : 4);
    layout->setSpacing(dense ? 4 : 8);
    if (title)
        layout->addWidget(title, 1);
    auto *radio = new QRadioButton(row);
    // Without auto-exclusion a click on a selected button would clear it, which the handler below
    // undoes. The other rows of the group keep their state until the caller changes them.
    radio->setAutoExclusive(false);
    radio->setChecked(value == groupValue);
    // clicked comes from a press and not from setChecked, so selecting the button in the handler
    // does not run it again.
    QObject::connect(radio, &QRadioButton::clicked, row, [radio, value, onChanged](bool) {
        // A radio row does not unselect itself: only the group value decides.
        radio->setChecked(true);
        if (onChanged)
            onChanged(value);
    });
    layout->addWidget(radio);
    return row;
}

namespace {

QLabel *imageLabel(const QPixmap &pixmap, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    // Without a picture the label keeps its fixed size, so the layout around it does not shift.
    if (!pixmap.isNull())
        label->setPixmap(pixmap);
    return label;
}

} // namespace

QWidget *loadIcon(int size, QWidget *parent)
{
    QPixmap pixmap = loadAssetPixmap(QStringLiteral(":/assets/icon.png"), QSize(size, size));
    if (pixmap.isNull())
        pixmap = loadAssetPixmap(QStringLiteral(":/assets/icon.svg"), QSize(size, size));
    return imageLabel(pixmap, size, parent);
}

QString platformAssetName(const QString &platform)
{
    if (platform.isEmpty())
        return {};
    if (platform == u"Mac OS")
        return QStringLiteral("mac");
    if (platform == u"Linux")
        return QStringLiteral("linux");
    if (platform == u"Android")
        return QStringLiteral("android");
    // The comparisons above are exact, case included: "linux" in lower case also ends up here.
    return QStringLiteral("win");
}

QWidget *getPlatformImage(const QString &platform, int size, QWidget *parent)
{
    const QString name = platformAssetName(platform);
    QLabel *label =
        imageLabel(name.isEmpty() ? QPixmap()
                                  : loadAssetPixmap(QStringLiteral(":/assets/%1.svg").arg(name),
                                                    QSize(size, size)),
                   size, parent);
    // Set even when the image could not be loaded, so the label still tells which asset was
    // chosen.
    label->setProperty("kvAsset", name);
    return label;
}

namespace {

// A type of its own, because the registry finds its entries by type.
struct HardDriveImage {
    QImage image;
};

} // namespace

void selectAllLater(QLineEdit *field)
{
    QMetaObject::invokeMethod(
        field,
        [field = QPointer(field)] {
            if (field)
                field->selectAll();
        },
        Qt::QueuedConnection);
}

const QImage &iconHardDrive(WindowContext &context)
{
    if (HardDriveImage *cached = context.registry().find<HardDriveImage>())
        return cached->image;
    auto made = std::make_shared<HardDriveImage>();
    // The fixed ratio 1 gives 200 by 200 pixels on any screen; the default would give 400 by 400
    // at a ratio of 2. A failed load is kept as a null image and not tried again.
    made->image =
        loadAssetPixmap(QStringLiteral(":/assets/hard_drive.svg"), QSize(200, 200), std::nullopt, 1)
            .toImage();
    return context.registry().put(std::move(made)).image;
}

ThemeLine::ThemeLine(Qt::Orientation orientation, QWidget *parent) : QWidget(parent)
{
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void ThemeLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(contentsRect(), themeOf(this).dialogBorder);
}

WrapRow::WrapRow(int spacing, QWidget *parent) : WrapRow(spacing, spacing, parent) {}

WrapRow::WrapRow(int spacing, int lineSpacing, QWidget *parent)
    : QWidget(parent), m_spacing(spacing), m_lineSpacing(lineSpacing)
{}

void WrapRow::add(QWidget *child)
{
    child->setParent(this);
    m_children.append(child);
    // This tells the parent's layout that the hints have changed; the child gets its position from
    // place, on a resize or a layout request.
    updateGeometry();
}

QSize WrapRow::sizeHint() const
{
    int width = 0;
    for (QWidget *child : m_children)
        width += child->sizeHint().width() + m_spacing;
    // Three children 50 wide with spacing 8 add up to 174, and the trailing gap is taken off again
    // for 166. Without children the subtraction would go below zero, hence the max.
    return {std::max(0, width - m_spacing), heightForWidth(width)};
}

QSize WrapRow::minimumSizeHint() const
{
    QSize size;
    for (QWidget *child : m_children)
        size = size.expandedTo(child->sizeHint());
    return size;
}

bool WrapRow::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // The row has no QLayout to answer a child's request. It passes the new hints upwards and
        // also places the children at once, since no resize event follows when its own size stays
        // the same.
        updateGeometry();
        place(width(), true);
    }
    return QWidget::event(event);
}

// Returns the height needed at the given width and moves the children only when asked. With width
// 100, both spacings 8 and three children of 40 by 20, the first two start at 0 and 48; the third
// would end at 136, so it goes to y = 28 and the height is 48. Hidden children take up room too.
int WrapRow::place(int width, bool move) const
{
    int x = 0;
    int y = 0;
    int line = 0;
    for (QWidget *child : m_children) {
        const QSize size = child->sizeHint();
        // The test for x > 0 keeps a child wider than the row at the start of its line instead of
        // leaving an empty line above it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += line + m_lineSpacing;
            line = 0;
        }
        if (move)
            child->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + m_spacing;
        line = std::max(line, size.height());
    }
    return y + line;
}

// --- ElidedLabel ---

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    // shownText cuts the raw string, so markup in it must be shown as typed, not interpreted.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone, so a layout may narrow it that far.
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")),
            QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateToolTip();
}

void ElidedLabel::updateToolTip()
{
    setToolTip(shownText() == text() ? QString() : text());
}

// --- ElidedButton ---

ElidedButton::ElidedButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {}

// The width the style leaves for the label (the button less its frame and padding).
int ElidedButton::textRoom() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style is asked because frame and padding differ between styles.
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
}

QString ElidedButton::shownText() const
{
    int room = textRoom();
    // The icon and a gap of 4 come off first: a room of 100 with a 16 wide icon leaves 80 for the
    // text.
    if (!icon().isNull())
        room -= iconSize().width() + 4;
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
}

void ElidedButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the copy in the option is cut. The button's own text stays whole, so a wider button can
    // show more of it again.
    option.text = shownText();
    painter.drawControl(QStyle::CE_PushButton, option);
}

void ElidedButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    setToolTip(shownText() == text() ? QString() : text());
}

} // namespace kv
