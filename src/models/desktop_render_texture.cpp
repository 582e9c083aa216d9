/*
 * Records per display that textures were requested, in first-request order without duplicates, and
 * whether its frames went to the GPU texture.
 */
#include "models/desktop_render_texture.h"

#include "models/model.h"

namespace kv {

TextureModel::TextureModel(FFI &parent) : QObject(&parent), m_parent(&parent) {}

void TextureModel::updateCurrentDisplay(int display)
{
    if (!m_prepared.contains(display))
        m_prepared.append(display);
}

void TextureModel::setTextureType(int display, bool gpuTexture)
{
    m_gpu.insert(display, gpuTexture);
}

} // namespace kv
