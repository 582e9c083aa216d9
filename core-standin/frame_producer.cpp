#include "frame_producer.h"

#include "frame_pattern.h"

#include <algorithm>
#include <chrono>

namespace standin {

using Clock = std::chrono::steady_clock;

FrameProducer::FrameProducer(int display, int width, int height, int fps, PostItem post)
    : m_display(display), m_post(std::move(post)), m_width(width), m_height(height), m_fps(fps)
{}

FrameProducer::~FrameProducer()
{
    stop();
}

void FrameProducer::start()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stop)
        return;
    m_thread = std::thread([this] { run(); });
}

void FrameProducer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void FrameProducer::setFps(int fps)
{
    {
        std::lock_guard lock(m_mutex);
        m_fps = std::max(fps, 0);
    }
    m_wake.notify_all();
}

void FrameProducer::setPointer(int x, int y)
{
    std::lock_guard lock(m_mutex);
    m_pointerX = x;
    m_pointerY = y;
}

void FrameProducer::setTextureRender(bool on)
{
    {
        std::lock_guard lock(m_mutex);
        m_textureRender = on;
    }
    m_wake.notify_all();
}

void FrameProducer::resize(int width, int height, const std::function<void()> &announce)
{
    std::lock_guard post(m_postMutex);
    {
        std::lock_guard lock(m_mutex);
        m_width = std::max(width, 1);
        m_height = std::max(height, 1);
    }
    announce();
    m_wake.notify_all();
}

void FrameProducer::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_inFlight = false;
    }
    m_wake.notify_all();
}

void FrameProducer::forgetInFlight()
{
    release();
}

quint64 FrameProducer::frameBytes() const
{
    std::lock_guard lock(m_mutex);
    return quint64(m_frontWidth) * quint64(m_frontHeight) * 4;
}

const uint8_t *FrameProducer::frameData() const
{
    std::lock_guard lock(m_mutex);
    return m_front.empty() ? nullptr : m_front.data();
}

std::vector<uint8_t> FrameProducer::copyFrame(int &width, int &height) const
{
    std::lock_guard draw(m_drawMutex);
    std::lock_guard lock(m_mutex);
    width = m_frontWidth;
    height = m_frontHeight;
    return m_front;
}

int FrameProducer::width() const
{
    std::lock_guard lock(m_mutex);
    return m_width;
}

int FrameProducer::height() const
{
    std::lock_guard lock(m_mutex);
    return m_height;
}

quint64 FrameProducer::framesMade() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

void FrameProducer::registerSink(uintptr_t handle)
{
    {
        // Taking the push lock waits for a push that is running.
        std::lock_guard sinks(m_sinkMutex);
        if (handle == 0) {
            m_sinks.clear();
        } else {
            const auto *sink = reinterpret_cast<const KvPixelbufferSink *>(handle);
            const bool known = std::any_of(m_sinks.begin(), m_sinks.end(),
                                           [&](const Sink &s) { return s.sink == sink; });
            if (!known)
                m_sinks.push_back({sink, false});
        }
        std::lock_guard lock(m_mutex);
        m_hasSinks = !m_sinks.empty();
    }
    m_wake.notify_all();
}

bool FrameProducer::textureMode() const
{
    return m_textureRender && m_hasSinks;
}

void FrameProducer::run()
{
    Clock::time_point due = Clock::now();
    for (;;) {
        PatternOverlay overlay;
        overlay.display = m_display;
        bool texture = false;
        // The window still holds the current frame: this one is drawn beside it, only to be
        // pushed into the sinks.
        bool held = false;
        {
            std::unique_lock lock(m_mutex);
            if (m_stop)
                return;
            // The frame rate: the next frame is due 1/fps after the last one (never more than
            // a second behind, so a pause does not end in a burst).
            if (m_fps > 0) {
                const auto now = Clock::now();
                due = std::max(due + std::chrono::microseconds(1000000 / m_fps),
                               now - std::chrono::seconds(1));
                m_wake.wait_until(lock, due, [this] { return m_stop; });
            }
            // One frame in flight, and the one buffer is drawn only once the window let go
            // of it; pushes into the sinks go on meanwhile (the window's textures need no
            // release).
            m_wake.wait(lock, [this] { return m_stop || !m_inFlight || textureMode(); });
            if (m_stop)
                return;
            held = m_inFlight;
            overlay.frame = m_frames;
            overlay.pointerX = m_pointerX;
            overlay.pointerY = m_pointerY;
        }
        int width = 0;
        int height = 0;
        {
            // The buffer changes only here, and under this lock, which a copy of the frame
            // takes too; the window reads it only while a frame is in flight.
            std::lock_guard draw(m_drawMutex);
            std::vector<uint8_t> &target = held ? m_beside : m_front;
            {
                std::lock_guard lock(m_mutex);
                width = m_width;
                height = m_height;
                target.resize(std::size_t(width) * std::size_t(height) * 4);
            }
            drawPattern(PatternFrame{target.data(), width, height}, overlay);
            std::lock_guard lock(m_mutex);
            if (!held) {
                m_frontWidth = width;
                m_frontHeight = height;
                std::vector<uint8_t>().swap(m_beside);
            }
            ++m_frames;
            texture = textureMode();
        }
        const uint8_t *pixels = held ? m_beside.data() : m_front.data();

        if (texture) {
            std::vector<int> announce;
            {
                std::lock_guard sinks(m_sinkMutex);
                for (Sink &s : m_sinks) {
                    s.sink->push(s.sink->context, pixels, width, height, width * 4);
                    if (!s.announced) {
                        s.announced = true;
                        announce.push_back(m_display);
                    }
                }
            }
            // The Texture item follows the first push into a sink.
            for (int display : announce)
                m_post(QVariantList{2, display, false});
            continue;
        }

        std::lock_guard post(m_postMutex);
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            // Resized while drawing: draw again at the new size.
            if (held || m_width != width || m_height != height || textureMode())
                continue;
            m_inFlight = true;
        }
        m_post(QVariantList{1, m_display});
    }
}

} // namespace standin
