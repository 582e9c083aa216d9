// The small icons of the peer panel (drawn in code, in a colour) and its icon controls: the
// hover action and the turning refresh icon. The peer tab page, its account panels, the
// address-book dialogs and the peer menus draw them.
#pragma once

#include <QColor>
#include <QPointer>
#include <QProperty>
#include <QRectF>
#include <QWidget>

#include <functional>

class QPainter;
class QVariantAnimation;

namespace kv {

// The small icons of the peer panel, drawn in a colour.
enum class PanelIcon {
    clock, star, compass, addressBook, deviceGroup, help, search, close, refresh, checkbox,
    grid, tile, list, sort, tag, selectAll, trash, more
};
void drawPanelIcon(QPainter &painter, const QRectF &rect, PanelIcon icon, const QColor &color);
PanelIcon tabIcon(int tab);
// The hover background of a panel control: a rounded box in the theme's hover colour.
void paintHoverBackground(QPainter &p, const QRect &rect, const QWidget *view);

// A small icon control: highlighted while hovered, and while pressedLook says so. A stop of
// the Tab chain, pressed with Space or Enter.
class HoverAction : public QWidget {
    Q_OBJECT

public:
    HoverAction(PanelIcon icon, std::function<void()> onTap, const QString &tooltip,
                QWidget *parent = nullptr, int iconSize = 18);
    void setIcon(PanelIcon icon);
    // Looks pressed while the value is false (a toggle that is on).
    void setHoverableWhenFalse(QProperty<bool> *value);
    std::function<void(QPoint globalPos)> onTapDown;
    QSize sizeHint() const override;
    // Never laid out smaller than it draws.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    PanelIcon m_icon;
    std::function<void()> m_onTap;
    int m_iconSize;
    bool m_hover = false;
    QProperty<bool> *m_pressedWhenFalse = nullptr;
    QPropertyNotifier m_notifier;
};

// The refresh icon that keeps turning while its load runs and stops at the end of a turn. A
// stop of the Tab chain, pressed with Space or Enter.
class RefreshWidget : public QWidget {
    Q_OBJECT

public:
    RefreshWidget(std::function<void()> onTap, QWidget *parent = nullptr);
    // Whether the load runs.
    void setSpinning(bool on);
    double turns() const { return m_turns; }
    bool turning() const;
    QSize sizeHint() const override;
    // Never laid out smaller than it draws.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void addTurn();
    void tap();

    std::function<void()> m_onTap;
    bool m_spinning = false;
    bool m_hover = false;
    double m_turns = 0;
    double m_angle = 0;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace kv
