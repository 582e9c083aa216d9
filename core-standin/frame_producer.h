// The frames of one shown display of a simulated session, made on a thread of their own.
//
// Frames are drawn into one buffer, the current frame (the one that session_get_rgba gives),
// and only when the window released the one before: after an Rgba item the current frame
// stays unchanged until release(), and the next frame is drawn and its item posted only then,
// so at most one frame per display is in flight and a display holds one frame (two only in
// texture mode while the window still holds an Rgba frame). While the window
// renders through pixel-buffer textures (texture mode), frames are pushed into the registered sinks
// instead, at the same rate, and no Rgba items are posted.
#pragma once

#include "kalvenor_core.h"

#include <QVariant>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace standin {

class FrameProducer {
public:
    // Posts one item (an EventToUI record) to the session's stream.
    using PostItem = std::function<void(const QVariant &item)>;

    FrameProducer(int display, int width, int height, int fps, PostItem post);
    ~FrameProducer(); // stops and joins the thread; the last frame stays readable

    FrameProducer(const FrameProducer &) = delete;
    FrameProducer &operator=(const FrameProducer &) = delete;

    int display() const { return m_display; }

    void start();
    void stop();

    // Frames per second; 0 makes frames as fast as they are released.
    void setFps(int fps);
    // The peer's pointer in display coordinates.
    void setPointer(int x, int y);
    // Whether the window renders through textures (frames go to the sinks when there is one).
    void setTextureRender(bool on);

    // Changes the frame size: announce (which posts the event that tells the window) runs
    // under the lock of the frame items, so every Rgba item posted after it is a frame of
    // the new size.
    void resize(int width, int height, const std::function<void()> &announce);

    // sessionNextRgba: the window is done with the current frame.
    void release();
    // The window that took the last item is gone (the stream was re-bound): an item in
    // flight counts as released.
    void forgetInFlight();

    // The current frame: its size in bytes (0 before the first) and its pixels.
    quint64 frameBytes() const;
    const uint8_t *frameData() const;
    // A copy of the current frame (empty before the first).
    std::vector<uint8_t> copyFrame(int &width, int &height) const;
    int width() const;
    int height() const;

    // sessionRegisterPixelbufferTexture: adds the sink at address handle; 0 withdraws every
    // sink of this display and returns only when no push into them is running.
    void registerSink(uintptr_t handle);

    // Frames made so far (for the quality figures).
    quint64 framesMade() const;

private:
    void run();
    bool textureMode() const; // under m_mutex

    const int m_display;
    const PostItem m_post;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_inFlight = false;
    bool m_textureRender = false;
    int m_width;
    int m_height;
    int m_fps;
    int m_pointerX = -1;
    int m_pointerY = -1;
    quint64 m_frames = 0;

    // Held while the producer thread draws into m_front and while the frame is copied.
    mutable std::mutex m_drawMutex;
    std::vector<uint8_t> m_front;
    int m_frontWidth = 0;
    int m_frontHeight = 0;
    // Texture mode while the window still holds an Rgba frame: the pushed frames are drawn
    // here (the producer thread's only), freed once the held frame is released.
    std::vector<uint8_t> m_beside;

    // Held while an Rgba item is posted and while a size change is announced.
    std::mutex m_postMutex;

    struct Sink {
        const KvPixelbufferSink *sink;
        bool announced;
    };
    std::mutex m_sinkMutex; // held during every push
    std::vector<Sink> m_sinks;
    bool m_hasSinks = false; // under m_mutex, mirrors !m_sinks.empty()

    std::thread m_thread;
};

} // namespace standin
