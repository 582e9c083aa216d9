// The colour picker of the address book's tags: a palette of primary colours with the
// shades of the one chosen ("Primary Color") and a wheel ("HSV Color": hue around the
// centre, saturation out from it, the value on a bar beneath), a preview of the colour, and
// "Cancel" and "OK".
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;

namespace kv {

class WindowContext;

// The primary colours, each with ten shades from the lightest to the darkest; the primary
// colour itself is the sixth shade.
class ColorPalette : public QWidget {
    Q_OBJECT

public:
    static constexpr int kShades = 10;
    static constexpr int kMainShade = 5;
    static constexpr int kColumns = 10;
    static constexpr int kCell = 40;
    static constexpr int kSwatch = 32;

    explicit ColorPalette(QWidget *parent = nullptr);

    static int primaryCount();
    static QColor shade(int primary, int shade);

    // The colour chosen; invalid when the colour given last is none of the palette's.
    QColor color() const;
    // Marks the colour when the palette holds it (as a primary's shade); else marks nothing
    // and shows the shades of the primary shown so far.
    void setColor(const QColor &color);
    // Whether the palette holds the colour.
    static bool holds(const QColor &color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void colorChosen(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QRectF primaryRect(int index) const;
    QRectF shadeRect(int index) const;
    int shadesTop() const;

    int m_primary = 0; // whose shades are shown
    int m_shade = -1;  // the shade marked, -1 for none
};

// A disc of hues (red at the right, then counter-clockwise through yellow, green, cyan,
// blue and magenta) and saturations (grey at the centre, full at the rim) at the value of
// the bar beneath it (black at the left, full at the right). A press or drag on the disc
// (or just beyond its rim, taken as the rim) chooses hue and saturation, one on the bar the
// value.
class ColorWheel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDisc = 200;
    static constexpr int kBarHeight = 16;
    static constexpr int kGap = 18;

    explicit ColorWheel(QWidget *parent = nullptr);

    QColor color() const;
    void setColor(const QColor &color);
    // Where the disc and the value bar are drawn, in the wheel's coordinates.
    QRectF disc() const;
    QRectF valueBar() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void colorChosen(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum class Drag { none, disc, bar };
    void pick(QPointF at);
    const QImage &discImage();

    double m_hue = 0;        // 0..1
    double m_saturation = 0; // 0..1
    double m_value = 1;      // 0..1
    Drag m_drag = Drag::none;
    QImage m_discImage;
    double m_imageValue = -1;
    qreal m_imageRatio = 0;
};

// Two labelled halves, one of them chosen (filled in the accent colour).
class SegmentedToggle : public QWidget {
    Q_OBJECT

public:
    SegmentedToggle(QString first, QString second, QWidget *parent = nullptr);

    int current() const { return m_current; }
    void setCurrent(int index);
    QRect half(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_texts[2];
    int m_current = 0;
};

// The picker's body: the toggle, the page chosen by it, and the preview of the colour. It
// opens at the palette when the palette holds the colour given, else at the wheel; both
// pages follow the colour chosen on the other.
class ColorPicker : public QWidget {
    Q_OBJECT

public:
    enum class Page { palette = 0, wheel = 1 };

    ColorPicker(WindowContext &context, const QColor &initial, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    Page page() const;

private:
    void choose(const QColor &color);
    void fitPage();

    QColor m_color;
    SegmentedToggle *m_toggle;
    QStackedWidget *m_pages;
    ColorPalette *m_palette;
    ColorWheel *m_wheel;
    QWidget *m_preview;
    QLabel *m_code;
};

// Shows the picker as a dialog of the window, opened with the colour given; onDone gets the
// colour chosen with OK (or Enter), or the colour given when the picker is cancelled.
void colorPickerDialog(WindowContext &context, const QColor &initial,
                       std::function<void(QColor)> onDone);

} // namespace kv
