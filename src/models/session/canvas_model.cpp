/*
 * Works out where the remote image is drawn: its scale, its offset and the area left for it inside
 * the window. updateViewStyle asks for the style asynchronously, measures the view, derives scale
 * and offset, signals the change and hands the style on to tryUpdateScrollStyle. Between such runs
 * moveDesktopMouse shifts the offset after the pointer, while in scroll-bar mode fractions are
 * read from the bars instead. The stored size is shared by these steps and changes in updateSize,
 * so a resized window counts once that has run. After a wait, the coroutines check through a
 * QPointer that the model still exists.
 */
#include "models/session/canvas_model.h"

#include "binding_error.h"
#include "generated_bridge.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/session/shared_state.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/scale.h"
#include "utils/start_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace kv {

namespace {

// Comparing whole hundredths, rather than testing for a small difference, lets equality and qHash
// agree: 800.004 and 800.0 both become 80000.
qint64 hundredths(double v)
{
    return std::llround(v * 100); // halves away from zero
}

} // namespace

// The smaller ratio wins so that the whole display fits: a 1000 by 600 view of a 2000 by 1000
// display gives min(0.5, 0.6) = 0.5. The zero checks keep the divisions defined and the result
// non-zero. "original" and "custom" get 1 here, and updateViewStyle replaces it.
double ViewStyle::scale() const
{
    if (style == u"adaptive" && width != 0 && height != 0 && displayWidth != 0 &&
        displayHeight != 0)
        return std::min(width / displayWidth, height / displayHeight);
    return 1.0;
}

bool ViewStyle::operator==(const ViewStyle &other) const
{
    return style == other.style && hundredths(width) == hundredths(other.width) &&
           hundredths(height) == hundredths(other.height) && displayWidth == other.displayWidth &&
           displayHeight == other.displayHeight;
}

// Hashes the same rounded values that operator== compares, so equal styles have equal hashes. A
// field added to one must be added to the other.
size_t qHash(const ViewStyle &style, size_t seed)
{
    return qHashMulti(seed, style.style, hundredths(style.width), hundredths(style.height),
                      style.displayWidth, style.displayHeight);
}

CanvasModel::CanvasModel(SessionParts &parent) : QObject(&parent), m_parent(&parent) {}

// A provider set by setMetricsProvider takes precedence. Without one and without a root widget the
// size stays a default QSizeF, which is -1 by -1; getSize turns that into zero.
WindowMetrics CanvasModel::windowMetrics() const
{
    if (m_metrics)
        return m_metrics();
    WindowMetrics metrics;
    if (m_parent) {
        if (QWidget *root = m_parent->context().rootWidget()) {
            QWidget *window = root->window();
            metrics.size = window->size();
            metrics.devicePixelRatio = window->devicePixelRatioF();
        }
    }
    return metrics;
}

double CanvasModel::windowBorderWidth() const
{
    return m_parent ? m_parent->context().stateGlobal().windowBorderWidth.value() : 0.0;
}

double CanvasModel::tabBarHeight() const
{
    return m_parent ? m_parent->context().stateGlobal().tabBarHeight() : 0.0;
}

// With an 800 by 600 window, a border of 1 and a tab bar of 28, the result is 798 by 570: the top
// loses 29 and the bottom 1.
QSizeF CanvasModel::getSize() const
{
    const QSizeF window = windowMetrics().size;
    return {std::max(0.0, window.width() - leftToEdge() - rightToEdge()),
            std::max(0.0, window.height() - topToEdge() - bottomToEdge())};
}

QSizeF CanvasModel::updateSize()
{
    size = getSize();
    return size;
}

int CanvasModel::getDisplayWidth() const
{
    if (m_parent && m_parent->ffiModel().rect)
        return int(m_parent->ffiModel().rect->width());
    return 1080;
}

int CanvasModel::getDisplayHeight() const
{
    if (m_parent && m_parent->ffiModel().rect)
        return int(m_parent->ffiModel().rect->height());
    return 720;
}

bool CanvasModel::cursorEmbedded() const
{
    if (!m_parent)
        return false;
    // The current display's index is checked before at(), which requires a valid one.
    const PeerInfo &info = m_parent->ffiModel().peerInfo();
    if (!info.isValidIndex(info.currentDisplay))
        return false;
    return info.displays.value().at(info.currentDisplay).cursorEmbedded;
}

QCoro::Task<> CanvasModel::updateViewStyle(bool refreshMousePos)
{
    QPointer<CanvasModel> self(this);
    if (!m_parent)
        co_return;
    WindowContext &context = m_parent->context();
    const QUuid sessionId = m_parent->sessionId();
    std::optional<QString> answer;
    try {
        answer = co_await context.bind().sessionGetViewStyle(sessionId);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("sessionGetViewStyle failed: ") + QString::fromUtf8(e.what()));
    }
    // A failed call leaves the answer empty, and the placement then stays as it was.
    if (!self || !answer)
        co_return;
    // Measured after the wait, so that a resize during it is taken into account.
    updateSize();
    ViewStyle style{*answer, size.width(), size.height(), getDisplayWidth(), getDisplayHeight()};
    // "custom" is never skipped: its percentage is not part of ViewStyle, so an equal style may
    // still need another scale.
    if (style == viewStyle && style.style != u"custom")
        co_return;
    if (style.style != viewStyle.style)
        setScrollPercent(0, 0);
    viewStyle = style;
    scale = style.scale();
    if (style.style == u"custom") {
        try {
            scale = co_await getSessionCustomScale(context, sessionId);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Error in getSessionCustomScale: ") +
                       QString::fromUtf8(e.what()) + u'\n' + currentStackTrace());
            scale = 1;
        }
        if (!self)
            co_return;
    }
    devicePixelRatio = windowMetrics().devicePixelRatio;
    if (devicePixelRatio <= 0)
        devicePixelRatio = 1;
    // One remote pixel is to cover one device pixel, or the custom multiple of it, while scale is
    // in logical pixels. At a ratio of 2, "original" gives 0.5 and a custom scale of 1.5 gives
    // 0.75.
    if (style.style == u"original")
        scale = 1 / devicePixelRatio;
    else if (style.style == u"custom" && scale != 0)
        scale = scale / devicePixelRatio;
    const int displayWidth = style.displayWidth;
    const int displayHeight = style.displayHeight;
    // Centres the image. A 2000 by 1000 display in a 1000 by 600 view has the offset (0, 50) at
    // scale 0.5, but (-500, -200) at scale 1; a negative offset means that the image is larger
    // than the view.
    x = (size.width() - displayWidth * scale) / 2;
    y = (size.height() - displayHeight * scale) / 2;
    const bool overflow = x < 0 || y < 0;
    if (overflow != imageOverflow.value())
        imageOverflow = overflow;
    ++m_viewStyleUpdates;
    emit changed();
    // Comes after scale and offset are set, because a directly connected receiver computes the
    // pointer's remote point from them at once.
    if (refreshMousePos && m_parent)
        emit pointerPlacementChanged();
    // Passing the style saves a second query. The task is started and not awaited, so the
    // placement is complete without it.
    startTask(tryUpdateScrollStyle(std::chrono::milliseconds(0), style.style),
              QStringLiteral("tryUpdateScrollStyle: "));
}

QCoro::Task<> CanvasModel::tryUpdateScrollStyle(std::chrono::milliseconds delay,
                                                std::optional<QString> style)
{
    if (scrollStyle != ScrollStyle::scrollbar || !m_parent)
        co_return;
    QPointer<CanvasModel> self(this);
    if (!style) {
        try {
            style = co_await m_parent->context().bind().sessionGetViewStyle(m_parent->sessionId());
        } catch (const std::exception &) {
        }
        if (!self)
            co_return;
    }
    // An empty style, left by a failed query, differs from both names and also ends here.
    if (style != u"original" && style != u"custom")
        co_return;
    // The fractions follow the bars, which keep their place: at once, and again once the
    // view has laid them out for the new displays.
    updateScrollPercent();
    QTimer::singleShot(delay, this, [this] { updateScrollPercent(); });
}

QCoro::Task<> CanvasModel::updateScrollStyle()
{
    QPointer<CanvasModel> self(this);
    if (!m_parent)
        co_return;
    std::optional<QString> style;
    try {
        style = co_await m_parent->context().bind().sessionGetScrollStyle(m_parent->sessionId());
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    // An empty or other answer, or a failed call, selects scrollauto.
    if (style == u"scrollbar") {
        scrollStyle = ScrollStyle::scrollbar;
        setScrollPercent(0, 0);
    } else {
        scrollStyle = ScrollStyle::scrollauto;
    }
    emit changed();
}

// The fraction is the hidden part before the view divided by the whole content, which is the bar's
// range plus one page. With a range of 0 to 500, a page of 500 and a value of 250 it is 0.25; at
// the end of the bar it is 0.5, not 1. A missing bar counts as 0.
void CanvasModel::updateScrollPercent()
{
    auto fraction = [](const QAbstractSlider *bar) {
        if (!bar)
            return 0.0;
        const double total = double(bar->maximum()) - bar->minimum() + bar->pageStep();
        return total > 0 ? (double(bar->value()) - bar->minimum()) / total : 0.0;
    };
    setScrollPercent(fraction(scrollHorizontal), fraction(scrollVertical));
}

void CanvasModel::setScrollPercent(double horizontal, double vertical)
{
    scrollX = horizontal;
    scrollY = vertical;
}

void CanvasModel::resetOffset()
{
    x = (size.width() - getDisplayWidth() * scale) / 2;
    y = (size.height() - getDisplayHeight() * scale) / 2;
    emit changed();
}

// px and py are the pointer's place in the view. The early return keeps the later division by the
// view's size defined.
void CanvasModel::moveDesktopMouse(double px, double py)
{
    if (size.width() == 0 || size.height() == 0)
        return;
    const double sw = getDisplayWidth() * scale;
    const double sh = getDisplayHeight() * scale;
    // With scroll bars the user chooses the part shown; the image never follows the pointer.
    const bool follows = scrollStyle != ScrollStyle::scrollbar;
    auto shift = [follows](double pointer, double scaled, double view, double offset) -> double {
        if (!follows || scaled <= view)
            return 0;
        // The distance from the present offset to the wanted one. With a view of 1000, a scaled
        // image of 2000, the pointer at 250 and offset 0, it is 250 - 500 - 0 = -250: the pointer
        // then lies over image point 500, a quarter of the way in both. An axis on which the image
        // fits does not move.
        const double d = pointer - scaled * (pointer / view) - offset;
        // Truncated toward zero; beyond the range of a long long there is no sensible shift.
        if (!std::isfinite(d) || std::abs(d) > 1e15)
            throw std::runtime_error("the shift is not a finite number");
        return std::trunc(d);
    };
    try {
        // Both shifts are computed before either is applied, so an exception from one leaves the
        // offset unchanged.
        const double dx = shift(px, sw, size.width(), x);
        const double dy = shift(py, sh, size.height(), y);
        x += dx;
        y += dy;
        if (dx != 0 || dy != 0)
            emit changed();
        if (m_parent && m_parent->ffiModel().keyboard()) {
            if (auto *moved = m_parent->context().registry().find<RemoteCursorMovedState>(
                    RemoteCursorMovedState::tag(peerId)))
                moved->value = false;
        }
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5, display size "
                                  "(%6,%7), size Size(%8, %9), , %10")
                       .arg(px)
                       .arg(py)
                       .arg(x)
                       .arg(y)
                       .arg(scale)
                       .arg(getDisplayWidth())
                       .arg(getDisplayHeight())
                       .arg(size.width())
                       .arg(size.height())
                       .arg(QString::fromUtf8(e.what())));
    }
}

// An overlay whose bottom is at 100 under a top inset of 30 gives 70. A hidden or unset overlay
// gives 0.
double CanvasModel::getAdjustY() const
{
    double bottom = 0;
    if (overlayShown && overlayRect)
        bottom = overlayRect->bottom();
    return std::max(0.0, bottom - windowMetrics().topInset);
}

// With the default view style back, whose name is empty, the next answer that names a style
// differs from it and is applied. No signal is emitted here.
void CanvasModel::clear()
{
    x = y = 0;
    scale = 1;
    viewStyle = defaultViewStyle;
}

QCoro::Task<> setCanvasConfig(WindowContext &context, QUuid sessionId, int currentDisplay,
                              double xCursor, double yCursor, double xCanvas, double yCanvas,
                              double scale)
{
    // Written by hand to keep the keys in this order.
    auto number = [](double v) {
        // QJsonDocument has no bare number at its top level, so the value is written as an array,
        // such as [1.5], and the brackets are cut off. This gives JSON number formatting whatever
        // the locale.
        return QString::fromUtf8(
            QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    };
    const QString text = QStringLiteral("{\"xCursor\":%1,\"yCursor\":%2,\"xCanvas\":%3,"
                                        "\"yCanvas\":%4,\"scale\":%5,\"currentDisplay\":%6}")
                             .arg(number(xCursor), number(yCursor), number(xCanvas),
                                  number(yCanvas), number(scale), QString::number(currentDisplay));
    co_await context.bind().sessionSetQueltOption(sessionId, QStringLiteral("canvas"), text);
}

} // namespace kv
