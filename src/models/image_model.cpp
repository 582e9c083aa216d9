#include "models/image_model.h"

#include "generated_bridge.h"
#include "models/model.h"
#include "models/native_model.h"
#include "window_context.h"

namespace kv {

ImageModel::ImageModel(FFI &parent) : QObject(&parent), m_parent(&parent) {}

void ImageModel::updateUserTextureRender()
{
    if (!m_parent)
        return;
    try {
        useTextureRender = m_parent->context().bind().mainGetUseTextureRender();
    } catch (const std::exception &) {
        useTextureRender = false;
    }
}

QCoro::Task<> ImageModel::onRgba(int display, QByteArrayView rgba)
{
    if (!m_parent)
        co_return;
    const PeerInfo &info = m_parent->ffiModel().peerInfo();
    const int index = info.isValidIndex(display) ? display : -1;
    if (index >= 0) {
        const Display &d = info.displays.value().at(index);
        if (rgba.size() == qsizetype(d.width) * d.height * 4) {
            QImage frame(reinterpret_cast<const uchar *>(rgba.data()), d.width, d.height,
                         QImage::Format_ARGB32);
            m_image = frame.copy();
        }
    }
    m_parent->context().platformFfi().nextRgba(m_parent->sessionId(), display);
    emit imageChanged();
    co_return;
}

QCoro::Task<> ImageModel::update(std::optional<QImage> image)
{
    m_image = std::move(image);
    emit imageChanged();
    co_return;
}

} // namespace kv
