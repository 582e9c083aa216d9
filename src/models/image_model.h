// ImageModel: a session's current frame and the callbacks run on its first frame.
// This holds what the session object needs of it; the decoding and painting of frames
// build on it.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class FFI;

class ImageModel : public QObject {
    Q_OBJECT

public:
    explicit ImageModel(FFI &parent);

    // Run once, in order, with the peer id when the first frame after connecting is shown.
    QList<std::function<void(const QString &peerId)>> callbacksOnFirstImage;

    bool useTextureRender = false;
    // Re-reads the user's choice of texture rendering.
    void updateUserTextureRender();

    // Whether a frame was shown since the last update with no image.
    bool hasImage() const { return m_image.has_value(); }
    const std::optional<QImage> &image() const { return m_image; }

    // One frame of a display, read in place from the core's buffer (BGRA). The core is told
    // to go on once the frame was taken over, whatever came of it.
    QCoro::Task<> onRgba(int display, QByteArrayView rgba);
    // Replaces the current frame; none drops it.
    QCoro::Task<> update(std::optional<QImage> image);

signals:
    void imageChanged();

private:
    QPointer<FFI> m_parent;
    std::optional<QImage> m_image;
};

} // namespace kv
