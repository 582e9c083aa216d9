/*
 * Takes BGRA frames from the core into images that the window paints, and keeps for each display
 * the record of which texture to show. TextureModel gets a key from the core, creates a
 * PixelbufferTexture under it in the window's renderer and registers its handle with the core.
 * From then on push() fills the back image and a queued deliver() swaps it to the front and
 * signals. Taking a texture down at a session's close runs the other way: the handle is withdrawn,
 * a delay passes, and then the texture is closed.
 */
#include "models/session/desktop_render_texture.h"

#include "generated_bridge.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/session/shared_state.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include <QtNumeric>

#include <qcoro/qcorotimer.h>

#include <cstring>
#include <vector>

namespace kv {

// ---------------------------------------------------------------------------------------
// Pixel-buffer textures

PixelbufferTexture::PixelbufferTexture(int textureId, QObject *parent)
    : QObject(parent), m_textureId(textureId), m_box(new SinkBox)
{
    // The sink's context is the box, not the texture, so a call that comes after the texture is
    // gone still finds a live box and sees that its target is null.
    m_box->sink = {m_box, &PixelbufferTexture::push};
    m_box->target = this;
}

PixelbufferTexture::~PixelbufferTexture()
{
    {
        // push() holds this mutex for its whole run, so the destructor waits for a frame being
        // copied, and later calls find no target.
        std::lock_guard lock(m_box->mutex);
        m_box->target = nullptr;
    }
    if (m_withdrawn) {
        delete m_box;
        return;
    }
    // The core may still hold the sink: it is kept, silent, for the rest of the process.
    static std::mutex mutex;
    // The list is shared by the textures of the whole process, hence its own mutex. Freeing the
    // box here instead would leave the core with a dangling context.
    static std::vector<std::unique_ptr<SinkBox>> retired;
    std::lock_guard lock(mutex);
    retired.emplace_back(m_box);
}

void PixelbufferTexture::push(void *context, const uint8_t *bgra, int32_t width, int32_t height,
                              int32_t stride)
{
    auto *box = static_cast<SinkBox *>(context);
    std::lock_guard boxLock(box->mutex);
    PixelbufferTexture *self = box->target;
    if (!self)
        return;
    // row is the length of a line of pixels, 7680 bytes for a width of 1920, and a shorter stride
    // is refused. last is not used further: computing it proves that the row offsets below fit in
    // qsizetype. A refused frame leaves the back image as it was.
    qsizetype row = 0, last = 0;
    if (!bgra || width <= 0 || height <= 0 || qMulOverflow(qsizetype(width), qsizetype(4), &row) ||
        stride < row || qMulOverflow(qsizetype(stride), qsizetype(height - 1), &last))
        return;
    std::lock_guard lock(self->m_mutex);
    // Front and back swap roles, so after a change of size each of the two images is replaced when
    // its turn as back image comes. A failed allocation gives a null image and the frame is
    // dropped.
    if (self->m_back.size() != QSize(width, height))
        self->m_back = QImage(width, height, QImage::Format_RGB32);
    if (self->m_back.isNull())
        return;
    // BGRA is the 32-bit pixel of the image on this machine: rows are copied as they are.
    uchar *to = self->m_back.bits();
    // Without padding on either side one copy does for the whole frame. Otherwise row bytes are
    // copied per line and the padding that stride adds is skipped.
    if (stride == row && self->m_back.bytesPerLine() == row) {
        std::memcpy(to, bgra, std::size_t(row) * std::size_t(height));
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(self->m_back.scanLine(y), bgra + qsizetype(y) * stride, std::size_t(row));
    }
    // At most one deliver() is queued at a time. If three frames come before it runs, they
    // overwrite each other in the back image and the third is shown.
    if (!self->m_pending) {
        self->m_pending = true;
        QMetaObject::invokeMethod(self, &PixelbufferTexture::deliver, Qt::QueuedConnection);
    }
}

void PixelbufferTexture::deliver()
{
    {
        // Clearing m_pending under the same lock as the swap makes a frame that comes right after
        // it queue a new delivery. The signal is emitted after the lock is released, so a slot
        // that needs m_mutex can take it.
        std::lock_guard lock(m_mutex);
        std::swap(m_front, m_back);
        m_pending = false;
    }
    emit frameChanged();
}

int PixelbufferTextureRenderer::create(int key)
{
    // A key in use is refused with -1 and its texture stays as it is. Texture ids count upward and
    // are not reused, so an old id does not find a newer texture.
    if (m_byKey.count(key))
        return -1;
    const int id = m_nextId++;
    m_byKey[key] = std::make_unique<PixelbufferTexture>(id);
    return id;
}

std::optional<quint64> PixelbufferTextureRenderer::handle(int key) const
{
    const auto it = m_byKey.find(key);
    if (it == m_byKey.end())
        return std::nullopt;
    return it->second->handle();
}

void PixelbufferTextureRenderer::close(int key, bool withdrawn)
{
    const auto it = m_byKey.find(key);
    if (it == m_byKey.end())
        return;
    // The flag has to be set before erase(), which destroys the texture: its destructor decides by
    // it whether the sink's box is deleted or kept.
    it->second->setWithdrawn(withdrawn);
    m_byKey.erase(it);
}

PixelbufferTexture *PixelbufferTextureRenderer::byTextureId(int textureId) const
{
    for (const auto &[key, texture] : m_byKey) {
        Q_UNUSED(key);
        if (texture->textureId() == textureId)
            return texture.get();
    }
    return nullptr;
}

PixelbufferTextureRenderer &PixelbufferTextureRenderer::of(WindowContext &context)
{
    if (auto *renderer = context.registry().find<PixelbufferTextureRenderer>())
        return *renderer;
    return context.registry().put(std::make_shared<PixelbufferTextureRenderer>());
}

// ---------------------------------------------------------------------------------------
// Controls

void TextureControl::setTextureType(bool gpu)
{
    // Both ids are kept and textureId mirrors the one of the current type, so type and ids can be
    // set in either order.
    isGpuTexture = gpu;
    textureId = gpu ? gpuTextureId : rgbaTextureId;
}

void TextureControl::setRgbaTextureId(int id)
{
    rgbaTextureId = id;
    textureId = isGpuTexture ? gpuTextureId : id;
}

void TextureControl::setGpuTextureId(int id)
{
    gpuTextureId = id;
    textureId = isGpuTexture ? id : rgbaTextureId;
}

// ---------------------------------------------------------------------------------------
// TextureModel

TextureModel::TextureModel(SessionParts &parent) : QObject(&parent), m_parent(&parent) {}

TextureModel::~TextureModel() = default;

// The record is held through a pointer, so the reference survives changes to other entries and
// ends when removeTextures() erases this display.
TextureControl &TextureModel::ensureControl(int display)
{
    auto &slot = m_controls[display];
    if (!slot)
        slot = std::make_unique<TextureControl>();
    return *slot;
}

TextureControl *TextureModel::control(int display) const
{
    const auto it = m_controls.find(display);
    return it == m_controls.end() ? nullptr : it->second.get();
}

QList<int> TextureModel::controlDisplays() const
{
    QList<int> displays;
    for (const auto &[display, c] : m_controls) {
        Q_UNUSED(c);
        displays.append(display);
    }
    return displays;
}

bool TextureModel::isGpuTexture(int display) const
{
    const TextureControl *c = control(display);
    return c && c->isGpuTexture;
}

void TextureModel::setTextureType(int display, bool isGpuTexture)
{
    const QString flag = isGpuTexture ? QStringLiteral("true") : QStringLiteral("false");
    debugPrint(
        QStringLiteral("setTextureType: display=%1, isGpuTexture=%2").arg(display).arg(flag));
    ensureControl(display).setTextureType(isGpuTexture);
    emit texturesChanged();
    if (!m_parent || m_parent->ffiModel().peerInfo().isSupportMultiUiSession)
        return;
    // Without displays in separate sessions, the shown display follows the item too.
    auto *state = m_parent->context().registry().find<CurrentDisplayState>(
        CurrentDisplayState::tag(m_parent->id()));
    if (!state || state->value.value() == display)
        return;
    const int current = state->value.value();
    debugPrint(QStringLiteral("setTextureType: currentDisplay=%1, isGpuTexture=%2")
                   .arg(current)
                   .arg(flag));
    ensureControl(current).setTextureType(isGpuTexture);
}

void TextureModel::setRgbaTextureId(int display, int id)
{
    ensureControl(display).setRgbaTextureId(id);
    emit texturesChanged();
}

void TextureModel::setGpuTextureId(int display, int id)
{
    ensureControl(display).setGpuTextureId(id);
    emit texturesChanged();
}

void TextureModel::updateCurrentDisplay(int display)
{
    if (!m_parent)
        return;
    const PeerInfo &info = m_parent->ffiModel().peerInfo();
    // -1 stands for the peer's whole current set of displays and removes nothing. Otherwise one
    // display is kept: with three displays, choosing 1 creates its textures and removes those of 0
    // and 2.
    if (display == -1) {
        const qsizetype shown = info.getCurDisplays().size();
        for (int i = 0; i < shown; ++i)
            createTextures(i);
        return;
    }
    createTextures(display);
    const qsizetype count = info.displays.value().size();
    for (int i = 0; i < count; ++i) {
        if (i != display)
            removeTextures(i);
    }
}

void TextureModel::createTextures(int display)
{
    if (!m_pixelbuffer.contains(display))
        createPixelbuffer(display);
    if (!m_gpu.contains(display))
        createGpu(display);
}

void TextureModel::removeTextures(int display)
{
    m_controls.erase(display);
    // The entry leaves the map and the order list at once, so the display can get a new texture
    // during the delayed release and onRemotePageDispose() does not meet the old one. The task
    // shares ownership of the record until it ends.
    if (auto texture = m_pixelbuffer.take(display)) {
        m_pixelbufferOrder.removeIf([&](const auto &entry) { return entry.second == texture; });
        startTask(destroyPixelbuffer(texture, true), QStringLiteral("destroyPixelbuffer: "));
    }
    if (auto texture = m_gpu.take(display)) {
        m_gpuOrder.removeIf([&](const auto &entry) { return entry.second == texture; });
        startTask(destroyGpu(texture, true), QStringLiteral("destroyGpu: "));
    }
}

void TextureModel::createPixelbuffer(int display)
{
    // Recorded before the core is asked, so after a failure createTextures() does not try again
    // until removeTextures() drops the entry.
    auto texture = std::make_shared<Pixelbuffer>();
    m_pixelbuffer.insert(display, texture);
    m_pixelbufferOrder.append({display, texture});
    SessionParts &ffi = *m_parent;
    WindowContext &context = ffi.context();
    texture->display = display;
    try {
        texture->textureKey = context.bind().getNextTextureKey();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("getNextTextureKey failed: ") + QString::fromUtf8(e.what()));
        return;
    }
    texture->sessionId = ffi.sessionId();
    PixelbufferTextureRenderer &renderer = PixelbufferTextureRenderer::of(context);
    const int id = renderer.create(texture->textureKey);
    texture->textureId = id;
    if (id == -1)
        return;
    setRgbaTextureId(display, id);
    const quint64 handle = renderer.handle(texture->textureKey).value_or(0);
    // A failed registration is only logged: the texture and its id in the control stay in place.
    try {
        context.platformFfi().registerPixelbufferTexture(ffi.sessionId(), display, handle);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("registerPixelbufferTexture failed: ") +
                   QString::fromUtf8(e.what()));
    }
    debugPrint(QStringLiteral("create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, "
                              "texturePtr:%4")
                   .arg(ffi.id())
                   .arg(display)
                   .arg(id)
                   .arg(handle));
}

void TextureModel::createGpu(int display)
{
    auto texture = std::make_shared<Gpu>();
    m_gpu.insert(display, texture);
    m_gpuOrder.append({display, texture});
    try {
        texture->supported = m_parent->context().bind().mainHasGpuTextureRender();
    } catch (const std::exception &) {
        texture->supported = false;
    }
    if (!texture->supported)
        return;
    texture->sessionId = m_parent->sessionId();
    texture->display = display;
    // This platform has no GPU surface the core could render into.
    debugPrint(QStringLiteral("Failed to register gpu texture:GPU textures are not supported on "
                              "this platform"));
}

QCoro::Task<> TextureModel::destroyPixelbuffer(std::shared_ptr<Pixelbuffer> texture,
                                               bool closeSession)
{
    // destroying stops a second call during the delay below, and the key of -1 set at the end
    // stops one after it.
    if (texture->destroying || texture->textureKey == -1 || !texture->sessionId || !m_parent)
        co_return;
    texture->destroying = true;
    QPointer<TextureModel> self(this);
    // The session and the window may go away during the delay, so the window is held weakly and
    // the peer's id is copied now for the log.
    QPointer<WindowContext> context(&m_parent->context());
    const QString peerId = m_parent->id();
    // The handle is replaced by 0 before the delay, which gives a frame already on its way time to
    // finish before the texture is closed. Without closeSession there is neither withdrawal nor
    // delay, and close() is told so, which makes the texture keep its sink's box.
    if (closeSession) {
        try {
            context->platformFfi().registerPixelbufferTexture(*texture->sessionId, texture->display,
                                                              0);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("registerPixelbufferTexture failed: ") +
                       QString::fromUtf8(e.what()));
        }
        co_await QCoro::sleepFor(releaseDelay);
    }
    if (!context)
        co_return;
    PixelbufferTextureRenderer::of(*context).close(texture->textureKey, closeSession);
    texture->textureKey = -1;
    texture->destroying = false;
    debugPrint(QStringLiteral("destroy pixelbuffer texture: peerId: %1 display:%2, textureId:%3")
                   .arg(peerId)
                   .arg(texture->display)
                   .arg(texture->textureId.value_or(-1)));
}

QCoro::Task<> TextureModel::destroyGpu(std::shared_ptr<Gpu> texture, bool closeSession)
{
    // A GPU texture is never registered on this platform: there is nothing to release.
    Q_UNUSED(closeSession);
    if (texture->destroying || !texture->supported || !texture->sessionId ||
        texture->textureId == -1)
        co_return;
}

QCoro::Task<> TextureModel::onRemotePageDispose(bool closeSession)
{
    if (!m_parent)
        co_return;
    QPointer<TextureModel> self(this);
    // Copies are walked because removeTextures() may edit the lists while this coroutine is
    // suspended. Textures go one after another, so when the session closes, three of them take
    // three delays.
    const auto pixelbuffers = m_pixelbufferOrder;
    for (const auto &entry : pixelbuffers) {
        co_await destroyPixelbuffer(entry.second, closeSession);
        if (!self)
            co_return;
    }
    const auto gpus = m_gpuOrder;
    for (const auto &entry : gpus) {
        co_await destroyGpu(entry.second, closeSession);
        if (!self)
            co_return;
    }
}

} // namespace kv
