// RemoteImageView: the plain view of a remote session: paints the current frame (a decoded
// frame of ImageModel, or the display's pixel-buffer texture) where the canvas places it, and
// the remote cursor over it. The view is the area the image may use. It is opaque: it fills
// what the image does not cover itself, paints once per frame only where the frame changed
// (nothing when the remote screen stayed as it was), and when only the cursor moved it
// repaints only the cursor's old and new places. Once a page asks for it, the view
// captures the user's keys and pointer for the session. With the scroll-bar style and an
// image larger than the view, scroll bars over the view's edges choose the part shown.
#pragma once

#include "windows/remote/raw_input_regions.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QScrollBar;

namespace kv {

class FFI;
class PixelbufferTexture;

class RemoteImageView : public QWidget {
    Q_OBJECT

public:
    explicit RemoteImageView(FFI &ffi, QWidget *parent = nullptr);
    ~RemoteImageView() override;

    // Where the frame and the cursor are drawn now, in the view's coordinates.
    QRectF imageRect() const;
    // The top-left corner of the display in the view: the canvas offset, or in scroll-bar
    // mode the scroll bars' positions (the image centred where it fits).
    QPointF imageOrigin() const;
    // The scroll bars of scroll-bar mode (hidden while the image fits or follows the pointer).
    QScrollBar *horizontalScrollBar() const { return m_horizontal; }
    QScrollBar *verticalScrollBar() const { return m_vertical; }
    QRect cursorRect() const;

    // Hands the user's keys and pointer on the view to the session: the remote-control
    // page's capture (keys, pointer and wheel; focus on entering and on a press; the pointer
    // moved to the display's nearest edge and the held modifiers released on leaving).
    void captureRemoteInput();
    // The camera-view page's capture: the canvas follows the pointer, nothing is sent; a
    // press focuses the view.
    void captureCameraInput();

    // Whether the remote cursor is drawn over the frame (always when unset), and whether it
    // is scaled with the image (otherwise it keeps its size; only at the canvas scale when
    // unset).
    std::function<bool()> paintsCursor;
    std::function<bool()> zoomCursor;

signals:
    // The pointer entered or left the view (window coordinates on leaving), once a capture
    // is attached.
    void pointerEntered();
    void pointerLeft(QPointF position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PointerRegionCallbacks pageCallbacks();
    // Scroll-bar mode: the canvas uses scroll bars and the scaled image overflows the view.
    bool scrollBarMode() const;
    // The scaled display's size in the view.
    QSize contentSize() const;
    // Shows, sizes and ties the scroll bars to the canvas as the mode and sizes ask.
    void layoutScrollBars();
    const QImage *currentFrame() const;
    // A new frame: repaints the part of the view that shows what changed.
    void frameChanged();
    void followTexture();
    void cursorMoved();
    // Where the cursor image goes and at which scale it is drawn; none when not drawn.
    struct CursorPlacement {
        const QImage *image;
        double left, top, scale;
    };
    std::optional<CursorPlacement> cursorPlacement() const;

    QPointer<FFI> m_ffi;
    QPointer<PixelbufferTexture> m_texture;
    QRect m_paintedCursor;
    // The part of the view the image is scrolled in (the view less the bars it needs), and
    // which bars it needs.
    struct Viewport {
        QSize size;
        bool wide = false;
        bool tall = false;
    };
    Viewport scrollViewport() const;

    QScrollBar *m_horizontal = nullptr;
    QScrollBar *m_vertical = nullptr;
    QList<QPointer<QObject>> m_captures;
};

} // namespace kv
