// ImageModel: a session's current frame, decoded from the core's BGRA frame buffers, with the
// callbacks run at the session's first frame and the texture-render flag. ImagePainter: paints
// an image (a frame or a cursor) at a position and scale.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPainter;

namespace kv {

class SessionParts;

class ImageModel : public QObject {
    Q_OBJECT

public:
    explicit ImageModel(SessionParts &parent);

    // Run once, in order, with the peer id when the first frame after connecting is shown.
    QList<std::function<void(const QString &peerId)>> callbacksOnFirstImage;

    // Whether this session's frames come as textures rather than frame buffers.
    bool useTextureRender() const { return m_useTextureRender; }
    // Stores the flag and notifies, changed or not.
    void setUseTextureRender(bool value);
    // Re-reads the core's texture-render choice; notifies only when it changed.
    void updateUserTextureRender();

    // The frame shown now (none before the first frame and after it was released).
    bool hasImage() const { return m_image.has_value(); }
    const std::optional<QImage> &image() const { return m_image; }
    // The display the current frame belongs to.
    int imageDisplay() const { return m_imageDisplay; }
    // The part of the current frame (in its pixels) that differs from the frame shown before
    // it: all of it after none, a frame of another display or size, or an image given to
    // update(); empty when the remote screen did not change.
    const QRegion &changedRegion() const { return m_changed; }

    // One frame of a display, read in place from the core's buffer (BGRA, width × height × 4
    // bytes for the display's rectangle). The bytes are copied once into the display's image,
    // which is reused while its size stays (then only what changed is written); then the core
    // is told, exactly once, to go on.
    QCoro::Task<> onRgba(int display, QByteArrayView rgba);
    // Replaces the current frame; none drops it. The first image after none first applies
    // the session's view style, scroll style and cursor origin.
    QCoro::Task<> update(std::optional<QImage> image, int display = 0);
    // Releases the current frame without telling anyone; the next frame is a first frame.
    void disposeImage();

signals:
    // A new frame is stored (not sent when the frame is dropped).
    void imageChanged();
    void useTextureRenderChanged();

private:
    QCoro::Task<> decodeAndUpdate(int display, QByteArrayView rgba);
    // wasShowing: whether a frame was shown before this one (then it is no first frame).
    QCoro::Task<> store(std::optional<QImage> image, int display, bool wasShowing, QRegion changed);

    QPointer<SessionParts> m_parent;
    std::optional<QImage> m_image;
    int m_imageDisplay = 0;
    QRegion m_changed;
    bool m_useTextureRender = false;
    bool m_firstFrameRunning = false;
};

// Decodes a BGRA frame of width × height into target with one copy: target keeps its buffer
// when it has that size and nobody shares it, and then only the pixels that differ from what
// it holds are written; changed (when given) receives the part that differs, the whole frame
// for a new buffer. False, leaving target as it was, when the size is not positive or the
// bytes are not exactly width × height × 4.
bool decodeFrameInto(QImage &target, QByteArrayView bgra, int width, int height,
                     QRegion *changed = nullptr);

// Paints an image with its top-left corner at (x, y) in the units of a canvas scaled by scale.
class ImagePainter {
public:
    enum class Sampling { nearest, medium, high };

    ImagePainter(const QImage *image, double x, double y, double scale)
        : m_image(image), m_x(x), m_y(y), m_scale(scale)
    {}

    // Nearest pixel within 0.001 of scale 1, smooth otherwise (high beyond 10).
    static Sampling sampling(double scale);

    // Nothing without an image or when x or y is not a number.
    void paint(QPainter &painter) const;
    // A new painter always repaints.
    bool shouldRepaint(const ImagePainter *old) const { return old != this; }

    double x() const { return m_x; }
    double y() const { return m_y; }
    double scale() const { return m_scale; }

private:
    const QImage *m_image;
    double m_x, m_y, m_scale;
};

} // namespace kv
