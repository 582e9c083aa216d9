// Render textures: instead of handing frames to the window layer for decoding, the core can
// push each display's frames straight into a texture that the view shows. TextureModel keeps,
// per display of a session, a pixel-buffer texture (whose sink the core pushes BGRA frames
// into) and a GPU texture (not offered on this platform: its registration fails), and a
// control that says which of the two the view shows.
#pragma once

#include "kalvenor_core.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kv {

class SessionParts;
class WindowContext;

// One pixel-buffer texture of the window: the core pushes frames into its sink from a thread
// of its own; each is copied once into a reused back image, and the view is told on the UI
// thread (once per batch of pushes), where the back image becomes the front one.
class PixelbufferTexture : public QObject {
    Q_OBJECT

public:
    explicit PixelbufferTexture(int textureId, QObject *parent = nullptr);
    // The sink stops forwarding. It is freed only when the core was told to let go of it
    // (withdrawn); otherwise (a session handed to another window, a window closed with its
    // sessions) the core may still push into it, so its few bytes stay allocated for the rest
    // of the process and every push is dropped.
    ~PixelbufferTexture() override;

    int textureId() const { return m_textureId; }
    // What the core is given for this texture: the address of its sink.
    quint64 handle() const { return quint64(reinterpret_cast<quintptr>(&m_box->sink)); }
    void setWithdrawn(bool withdrawn) { m_withdrawn = withdrawn; }
    // The last frame delivered (UI thread).
    const QImage &frame() const { return m_front; }

signals:
    void frameChanged();

private:
    static void push(void *context, const uint8_t *bgra, int32_t width, int32_t height,
                     int32_t stride);
    void deliver();

    // The sink the core holds; first member so that its address is the box's.
    struct SinkBox {
        KvPixelbufferSink sink;
        std::mutex mutex;
        PixelbufferTexture *target = nullptr; // under mutex
    };

    const int m_textureId;
    SinkBox *m_box;
    bool m_withdrawn = false;
    std::mutex m_mutex;
    QImage m_back;          // under m_mutex
    bool m_pending = false; // under m_mutex: a delivery is queued
    QImage m_front;
};

// The window's pixel-buffer textures by key and by view texture id.
class PixelbufferTextureRenderer {
public:
    // A texture under the key; answers its view texture id (-1 when it cannot be made).
    int create(int key);
    std::optional<quint64> handle(int key) const;
    // Releases the texture; withdrawn: the core no longer holds its sink.
    void close(int key, bool withdrawn);
    PixelbufferTexture *byTextureId(int textureId) const;

    static PixelbufferTextureRenderer &of(WindowContext &context);

private:
    std::map<int, std::unique_ptr<PixelbufferTexture>> m_byKey;
    int m_nextId = 1;
};

// Which texture a display's view shows.
struct TextureControl {
    QProperty<int> textureId{-1}; // -1: none
    int rgbaTextureId = -1;
    int gpuTextureId = -1;
    bool isGpuTexture = false;

    void setTextureType(bool gpu);
    void setRgbaTextureId(int id);
    void setGpuTextureId(int id);
};

class TextureModel : public QObject {
    Q_OBJECT

public:
    explicit TextureModel(SessionParts &parent);
    ~TextureModel() override;

    TextureControl &ensureControl(int display);
    TextureControl *control(int display) const;
    // A texture item of the stream: the display's frames go to that kind of texture.
    void setTextureType(int display, bool isGpuTexture);
    void setRgbaTextureId(int display, int id);
    void setGpuTextureId(int display, int id);
    // Creates the textures of the shown displays and removes the others; -1: all displays.
    void updateCurrentDisplay(int display);
    // Destroys every texture of the session (in the order they were made), pixel-buffer
    // ones first; with closeSession the core is first told to stop painting into each.
    QCoro::Task<> onRemotePageDispose(bool closeSession);
    QCoro::Task<> onViewCameraPageDispose(bool closeSession)
    {
        return onRemotePageDispose(closeSession);
    }

    bool isGpuTexture(int display) const;
    bool hasPixelbufferTexture(int display) const { return m_pixelbuffer.contains(display); }
    bool hasGpuTexture(int display) const { return m_gpu.contains(display); }
    QList<int> controlDisplays() const;

    // The wait between withdrawing a texture from the core and releasing it.
    std::chrono::milliseconds releaseDelay{100};

    struct Pixelbuffer {
        int textureKey = -1;
        int display = 0;
        std::optional<QUuid> sessionId;
        bool destroying = false;
        std::optional<int> textureId;
    };
    struct Gpu {
        int textureId = -1;
        std::optional<QUuid> sessionId;
        bool supported = false;
        bool destroying = false;
        int display = 0;
    };

signals:
    void texturesChanged();

private:
    void createTextures(int display);
    void removeTextures(int display);
    void createPixelbuffer(int display);
    void createGpu(int display);
    QCoro::Task<> destroyPixelbuffer(std::shared_ptr<Pixelbuffer> texture, bool closeSession);
    QCoro::Task<> destroyGpu(std::shared_ptr<Gpu> texture, bool closeSession);

    QPointer<SessionParts> m_parent;
    std::map<int, std::unique_ptr<TextureControl>> m_controls;
    // In the order they were made.
    QList<std::pair<int, std::shared_ptr<Pixelbuffer>>> m_pixelbufferOrder;
    QHash<int, std::shared_ptr<Pixelbuffer>> m_pixelbuffer;
    QList<std::pair<int, std::shared_ptr<Gpu>>> m_gpuOrder;
    QHash<int, std::shared_ptr<Gpu>> m_gpu;
};

} // namespace kv
