// TextureModel: a session's render textures per display. This holds what the session
// object drives (which displays get textures and of what kind); the textures themselves
// build on it.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

namespace kv {

class FFI;

class TextureModel : public QObject {
    Q_OBJECT

public:
    explicit TextureModel(FFI &parent);

    // Prepares the textures of a display of a remote-control or camera session.
    void updateCurrentDisplay(int display);
    // The kind of texture a display's frames went to: true for the GPU texture.
    void setTextureType(int display, bool gpuTexture);
    bool isGpuTexture(int display) const { return m_gpu.value(display, false); }
    const QList<int> &preparedDisplays() const { return m_prepared; }

private:
    QPointer<FFI> m_parent;
    QList<int> m_prepared;
    QHash<int, bool> m_gpu;
};

} // namespace kv
