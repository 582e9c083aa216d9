// CanvasModel: where a session's remote display is drawn in its view: the offset of the
// display's top-left corner, the scale from remote pixels to local logical pixels, the area
// the image may use, the view style (original size, fit to the view, a custom percentage) and
// the scroll style (the image follows the pointer, or scroll bars).
#pragma once

#include <QAbstractSlider>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kv {

class SessionParts;
class WindowContext;

// The style that decides the canvas scale, with the view and display sizes it was computed
// for. style: "original", "adaptive", "custom", or empty for the default.
struct ViewStyle {
    QString style;
    double width = 1080.0;
    double height = 720.0;
    int displayWidth = 1080;
    int displayHeight = 720;

    // Fitted for "adaptive" with every size non-zero; 1 otherwise.
    double scale() const;
    // Sizes agree to 1/100 of a pixel.
    bool operator==(const ViewStyle &other) const;
};
size_t qHash(const ViewStyle &style, size_t seed = 0);
inline const ViewStyle defaultViewStyle{};

enum class ScrollStyle { scrollbar, scrollauto };

// What the canvas needs of its window: the logical size, the device pixel ratio and the top
// inset. Tests and pages give their own; the default reads the window's root widget.
struct WindowMetrics {
    QSizeF size;
    double devicePixelRatio = 1.0;
    double topInset = 0.0;
};

class CanvasModel : public QObject {
    Q_OBJECT

public:
    explicit CanvasModel(SessionParts &parent);

    double x = 0, y = 0;
    double scale = 1;
    double devicePixelRatio = 1;
    QSizeF size{0, 0};
    QString peerId; // set when a remote-control session starts
    double scrollX = 0, scrollY = 0;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    ViewStyle viewStyle = defaultViewStyle;
    // The remote page's scroll bars, when it shows them.
    QPointer<QAbstractSlider> scrollHorizontal, scrollVertical;
    // The scaled image is wider or higher than the view.
    QProperty<bool> imageOverflow{false};
    // A local area over the top of the image: while shown, the image's points lie below its
    // bottom (getAdjustY); in touch mode pointer moves over it are not sent. Nothing sets it
    // yet.
    std::optional<QRectF> overlayRect;
    bool overlayShown = false;

    using MetricsProvider = std::function<WindowMetrics()>;
    void setMetricsProvider(MetricsProvider provider) { m_metrics = std::move(provider); }
    WindowMetrics windowMetrics() const;

    // The edges of the window around the image.
    double windowBorderWidth() const;
    double tabBarHeight() const;
    double leftToEdge() const { return windowBorderWidth(); }
    double rightToEdge() const { return windowBorderWidth(); }
    double bottomToEdge() const { return windowBorderWidth(); }
    double topToEdge() const { return tabBarHeight() + windowBorderWidth(); }

    // The area the image may use: the window less its edges, never negative.
    QSizeF getSize() const;
    QSizeF updateSize();
    // The shown displays' bounding size; 1080 by 720 before it is known.
    int getDisplayWidth() const;
    int getDisplayHeight() const;
    // The current display draws the cursor into its frames.
    bool cursorEmbedded() const;

    // Re-reads the session's view style and places the image for it; with refreshMousePos,
    // pointerPlacementChanged follows once it is placed.
    QCoro::Task<> updateViewStyle(bool refreshMousePos = true);
    // In scroll-bar mode, for "original" and "custom", resets the scroll positions and reads
    // them from the scroll bars after the delay. Without a style, asks the core for it.
    QCoro::Task<> tryUpdateScrollStyle(std::chrono::milliseconds delay,
                                       std::optional<QString> style = std::nullopt);
    // Re-reads the session's scroll style.
    QCoro::Task<> updateScrollStyle();
    void updateScrollPercent();
    void setScrollPercent(double horizontal, double vertical);
    // Centres the display at the current scale.
    void resetOffset();
    // Scroll-auto mode: moves the image so the pointer's relative place in the view is its
    // relative place in the image. With scroll bars the image stays where they put it.
    void moveDesktopMouse(double x, double y);
    double getAdjustY() const;
    // Offset, scale and view style back to their initial values.
    void clear();

    // How often the view style was applied (for the first-frame rule).
    int viewStyleUpdates() const { return m_viewStyleUpdates; }

signals:
    void changed();
    // The image moved under the pointer: the pointer's remote point is sent again. Emitted
    // in the middle of updateViewStyle; the session connects it directly.
    void pointerPlacementChanged();

private:
    QPointer<SessionParts> m_parent;
    MetricsProvider m_metrics;
    int m_viewStyleUpdates = 0;
};

// Stores the session's placement at close as its UI option "canvas".
QCoro::Task<> setCanvasConfig(WindowContext &context, QUuid sessionId, int currentDisplay,
                              double xCursor, double yCursor, double xCanvas, double yCanvas,
                              double scale);

} // namespace kv
