#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A thread of its own that runs the jobs posted to it one after another, in
// the order posted. Started by the first job; detached, so the exit never
// waits for a job still running. Owners keep it for the life of the process.
class SerialThread {
public:
    void post(std::function<void()> job)
    {
        std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
        ++m_pending;
        if (!m_started) {
            m_started = true;
            std::thread([this] { run(); }).detach();
        }
        m_wake.notify_one();
    }
    // Whether a job is queued or running.
    bool busy() const { return m_pending > 0; }
    // Waits up to `timeoutMs` for the jobs queued and running to end.
    bool waitIdle(int timeoutMs) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (busy() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !busy();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
            job = nullptr;
            --m_pending;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::atomic<int> m_pending = 0;
    bool m_started = false;
};
