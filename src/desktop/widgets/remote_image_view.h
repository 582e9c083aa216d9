// RemoteImageView: the plain view of a remote session: paints the current frame (a decoded
// frame of ImageModel, or the display's pixel-buffer texture) where the canvas places it, and
// the remote cursor over it. The view is the area the image may use. It is opaque: it fills
// what the image does not cover itself, paints once per frame, and when only the cursor
// moved it repaints only the cursor's old and new places. Once a page asks for it, the view
// captures the user's keys and pointer for the session.
#pragma once

#include "desktop/widgets/raw_input_regions.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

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
    const QImage *currentFrame() const;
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
    QList<QPointer<QObject>> m_captures;
};

} // namespace kv
