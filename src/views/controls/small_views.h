// Small view builders that many pages share: waiting for a later value, a radio row, the
// app icon, the platform icons and the drive image.
#pragma once

#include "utils/debug_log.h"
#include "utils/start_task.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

class QLineEdit;

namespace kv {

class WindowContext;

// An image shipped with the program (":/assets/..."), drawn at the size (in points) for
// screens of the given pixel ratio (by default the highest of the screens'), so that it
// stays sharp on high-density screens; vector images are rendered at that many pixels. A
// null pixmap when the asset cannot be loaded.
QPixmap loadAssetPixmap(const QString &asset, QSize size,
                        const std::optional<QColor> &tint = std::nullopt, qreal pixelRatio = 0);

// A vector icon drawn at its size in one colour: the given one, or else the text colour
// of the theme of its window (so it follows theme changes).
class SvgIcon : public QWidget {
    Q_OBJECT

public:
    SvgIcon(const QString &asset, int size, std::optional<QColor> color = std::nullopt,
            QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_asset;
    std::optional<QColor> m_color;
};

// A view that holds another view once a later value arrives; empty until then.
class FutureView : public QWidget {
    Q_OBJECT

public:
    explicit FutureView(QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }
    void setChild(QWidget *child);

signals:
    void built();

private:
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_child;
};

namespace detail {

template <typename T>
QCoro::Task<> fillFutureView(QPointer<FutureView> view, QCoro::Task<std::optional<T>> later,
                             std::function<QWidget *(const T &)> builder)
{
    std::optional<T> value;
    try {
        value = co_await std::move(later);
    } catch (const std::exception &error) {
        debugPrint(QString::fromUtf8(error.what()));
        co_return;
    } catch (...) {
        debugPrint(QStringLiteral("unknown error"));
        co_return;
    }
    if (!view || !value)
        co_return;
    view->setChild(builder(*value));
}

} // namespace detail

// A view that waits for a later value: empty until a value that is not none arrives, then
// the builder's view for it; a failure is logged and the view stays empty.
template <typename T>
FutureView *futureBuilder(QCoro::Task<std::optional<T>> later,
                          std::function<QWidget *(const T &)> builder, QWidget *parent = nullptr)
{
    auto *view = new FutureView(parent);
    startTask(
        detail::fillFutureView<T>(QPointer<FutureView>(view), std::move(later), std::move(builder)),
        QStringLiteral("Failed to fill the view: "));
    return view;
}

// A list row with the title and a radio button at its end, selected when value equals
// groupValue; choosing it calls onChanged with the value.
QWidget *getRadio(QWidget *title, const QVariant &value, const QVariant &groupValue,
                  std::function<void(const QVariant &)> onChanged, bool dense = false,
                  QWidget *parent = nullptr);

// The app icon at size by size.
QWidget *loadIcon(int size, QWidget *parent = nullptr);

// The asset of a peer's platform: "mac" for "Mac OS", "linux", "android", and "win" for
// every other name; empty for an empty name.
QString platformAssetName(const QString &platform);
// The platform's icon at size by size; an empty box for an empty platform name.
QWidget *getPlatformImage(const QString &platform, int size = 50, QWidget *parent = nullptr);

// One line of text that asks for its whole width but takes any narrower room it is given,
// cut there with an ellipsis (and the whole text as its tooltip while it is cut).
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;
    // The text as it is drawn in the label's present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateToolTip();
};

// A push button whose label is cut with an ellipsis when the button is narrower than the
// label (a fixed cell), with the whole label as its tooltip while it is cut.
class ElidedButton : public QPushButton {
    Q_OBJECT

public:
    explicit ElidedButton(const QString &text = QString(), QWidget *parent = nullptr);
    // The label as it is drawn in the button's present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int textRoom() const;
};

// A one-pixel divider line in the window theme's border colour (a plain QFrame line would be
// drawn in the text colour), following theme changes.
class ThemeLine : public QWidget {
public:
    explicit ThemeLine(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Selects a field's whole text on the next turn of the event loop, after the focus change
// that asks for it has placed the cursor.
void selectAllLater(QLineEdit *field);

// The built-in drive image (200 by 200), made once per window.
const QImage &iconHardDrive(WindowContext &context);

// Lays its children out left to right, `spacing` apart, and wraps them onto further lines
// `lineSpacing` apart (the same as `spacing` unless given) when the width runs out (chips);
// the height follows the width.
class WrapRow : public QWidget {
public:
    explicit WrapRow(int spacing = 8, QWidget *parent = nullptr);
    WrapRow(int spacing, int lineSpacing, QWidget *parent = nullptr);
    void add(QWidget *child);
    const QList<QWidget *> &items() const { return m_children; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override;
    // As narrow as the widest child.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }
    // A chip whose size changed (its style polished, its text set) asks its parent again.
    bool event(QEvent *event) override;

private:
    int place(int width, bool move) const;

    int m_spacing;
    int m_lineSpacing;
    QList<QWidget *> m_children;
};

} // namespace kv
