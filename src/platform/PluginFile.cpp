#include "platform/PluginFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

QString findPluginFile(const QString& fileName, const QStringList& folders)
{
    for (const QString& dir : QStringList { QCoreApplication::applicationDirPath() } + folders) {
        const QFileInfo file(QDir(dir).filePath(fileName));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

namespace {

class PluginThread {
public:
    static PluginThread& instance()
    {
        // Never destroyed: a job may still run while the process exits.
        static auto* thread = new PluginThread;
        return *thread;
    }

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
    bool busy() const { return m_pending > 0; }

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
            --m_pending;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::atomic<int> m_pending = 0;
    bool m_started = false;
};

} // namespace

void runOnPluginThread(std::function<void()> job) { PluginThread::instance().post(std::move(job)); }

bool pluginThreadBusy() { return PluginThread::instance().busy(); }

namespace {

struct PluginWork {
    std::mutex lock;
    std::vector<std::function<bool()>> checks;

    static PluginWork& instance()
    {
        static auto* work = new PluginWork; // asked at exit
        return *work;
    }
    bool running()
    {
        std::lock_guard hold(lock);
        return std::any_of(checks.begin(), checks.end(), [](const auto& check) { return check(); });
    }
};

} // namespace

void addPluginWork(std::function<bool()> running)
{
    PluginWork& work = PluginWork::instance();
    std::lock_guard hold(work.lock);
    work.checks.push_back(std::move(running));
}

int exitCodeAfterPluginThread(int code)
{
    if (!pluginThreadBusy() && !PluginWork::instance().running())
        return code;
    std::fflush(nullptr);
    std::_Exit(code);
}
