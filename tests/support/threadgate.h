#pragma once
// Holds a worker thread at a point of the test's choosing until the test
// opens the gate.
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vesper::test {

class Gate
{
public:
    void pass()
    {
        reached = true;
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    std::atomic<bool> reached{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

} // namespace vesper::test
