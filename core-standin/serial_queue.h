// A thread of its own that runs the work given to it one piece after another, in the order
// given. It is made once and never destroyed: work may still be queued while the process's
// statics are torn down.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace standin {

class SerialQueue {
public:
    SerialQueue()
    {
        std::thread([this] { run(); }).detach();
    }

    void push(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(work));
        }
        m_wake.notify_one();
    }

private:
    [[noreturn]] void run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                work = std::move(m_queue.front());
                m_queue.pop_front();
            }
            work();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
};

} // namespace standin
