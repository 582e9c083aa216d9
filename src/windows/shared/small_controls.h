// Small views that pages of several windows use: a fixed-width text button, a draggable
// vertical divider, type-ahead search in lists, and an icon that turns once per click.
#pragma once

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace kv {

class WindowContext;

// The largest size of the type scale from maxPixels down to minPixels at which text in font
// fits in room pixels; the smallest of those sizes when none does.
int fittedPixelSize(QFont font, const QString &text, int room, int maxPixels, int minPixels);

// A one-line label whose font steps down the type scale from maxPixels to minPixels to fit
// its width. It asks the layout for the room of the largest size and never for less than
// the smallest.
class FitLabel : public QLabel {
    Q_OBJECT

public:
    FitLabel(const QString &text, int maxPixels, int minPixels, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QSize textSize(int pixels) const;
    void setPixelSize(int pixels);

    int m_maxPixels;
    int m_minPixels;
    int m_pixels = 0;
};

// A 150-pixel button with a translated caption that shrinks (20 down to 12 pixels) to fit.
class FixedWidthButton : public QWidget {
    Q_OBJECT

public:
    FixedWidthButton(WindowContext &context, std::function<void()> onTap, const QString &text,
                     QWidget *parent = nullptr);

    QProperty<bool> hover{false};
    QProperty<bool> pressed{false};

    // The caption's font size in pixels at the current width.
    int fittedFontSize() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onTap;
    QString m_text;
    QPropertyNotifier m_hoverNotifier, m_pressedNotifier;
};

// A vertical 1-pixel line that the user drags sideways.
class DraggableDivider : public QWidget {
    Q_OBJECT

public:
    DraggableDivider(std::function<void(double dx)> onPointerMove, QMargins padding = {},
                     QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    std::function<void(double)> m_onPointerMove;
    QMargins m_padding;
    double m_lastX = 0;
};

enum class ListSearchAction { search, next };
QString listSearchActionName(ListSearchAction action);

// The typed-ahead text of a list: a key within 1500 ms of the last one extends it.
class TimeoutStringBuffer {
public:
    // clock: the time now (replaceable for tests).
    explicit TimeoutStringBuffer(std::function<QDateTime()> clock = {});

    ListSearchAction input(const QString &character);
    const QString &buffer() const { return m_buffer; }

    static constexpr qint64 kTimeoutMs = 1500;

private:
    std::function<QDateTime()> m_clock;
    QString m_buffer;
    QDateTime m_duration;
};

// Hears the typed characters over a list and turns them into search or next.
class ListSearchActionListener : public QWidget {
    Q_OBJECT

public:
    ListSearchActionListener(TimeoutStringBuffer &searchBuffer, QWidget *child,
                             std::function<void(const QString &)> onNext,
                             std::function<void(const QString &)> onSearch,
                             QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    TimeoutStringBuffer &m_searchBuffer;
    QPointer<QWidget> m_child;
    std::function<void(const QString &)> m_onNext;
    std::function<void(const QString &)> m_onSearch;
    bool m_focused = false;
};

// A tinted image of the assets, turned by a multiple of 90 degrees; it lets the clicks
// through to the button it sits in.
class ToolIcon : public QWidget {
    Q_OBJECT

public:
    ToolIcon(const QString &asset, int size, QColor color, int turn = 0, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_asset;
    int m_size;
    QColor m_color;
    int m_turn;
};

// Its child turns once more (200 ms) on each click.
class AnimatedRotationWidget : public QWidget {
    Q_OBJECT

public:
    AnimatedRotationWidget(std::function<void()> onPressed, QWidget *child,
                           std::function<void(bool)> onHover = {}, QWidget *parent = nullptr);

    double turns() const { return m_turns; }
    // The angle drawn now, in degrees.
    double angle() const { return m_angle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // A stop of the Tab chain, pressed with Space or Enter.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void press();

    std::function<void()> m_onPressed;
    std::function<void(bool)> m_onHover;
    QPointer<QWidget> m_child;
    double m_turns = 0;
    double m_angle = 0;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace kv
