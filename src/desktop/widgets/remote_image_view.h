// RemoteImageView: the plain view of a remote session: paints the current frame (a decoded
// frame of ImageModel, or the display's pixel-buffer texture) where the canvas places it, and
// the remote cursor over it. The view is the area the image may use. It is opaque: it fills
// what the image does not cover itself, paints once per frame, and when only the cursor
// moved it repaints only the cursor's old and new places.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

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

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    const QImage *currentFrame() const;
    void followTexture();
    void cursorMoved();

    QPointer<FFI> m_ffi;
    QPointer<PixelbufferTexture> m_texture;
    QRect m_paintedCursor;
};

} // namespace kv
