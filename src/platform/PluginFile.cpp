/*
 * Finds plugin files, runs plugin jobs in order on one lasting thread, and keeps a list of checks
 * for other plugin work, which decides at exit how the process ends.
 */
#include "platform/PluginFile.h"

#include "platform/SerialThread.h"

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
    // The first match wins: a copy beside the executable hides an installed one.
    for (const QString& dir : QStringList { QCoreApplication::applicationDirPath() } + folders) {
        const QFileInfo file(QDir(dir).filePath(fileName));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

namespace {

SerialThread& pluginThread()
{
    // Never destroyed: a job may still run while the process exits.
    static auto* thread = new SerialThread;
    return *thread;
}

} // namespace

void runOnPluginThread(std::function<void()> job) { pluginThread().post(std::move(job)); }

bool pluginThreadBusy() { return pluginThread().busy(); }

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
        // The lock is held while the checks run, so a check must not call addPluginWork(): it
        // would wait for itself.
        std::lock_guard hold(lock);
        return std::any_of(checks.begin(), checks.end(), [](const auto& check) { return check(); });
    }
};

} // namespace

void addPluginWork(std::function<bool()> running)
{
    PluginWork& work = PluginWork::instance();
    std::lock_guard hold(work.lock);
    // Checks are not removed again, so whatever one captures must stay valid until exit.
    work.checks.push_back(std::move(running));
}

bool pluginWorkRunning() { return PluginWork::instance().running(); }

int exitCodeAfterPluginThread(int code)
{
    if (!pluginThreadBusy() && !pluginWorkRunning())
        return code;
    // _Exit skips the flushing of stdio buffers as well, so pending output is written first.
    std::fflush(nullptr);
    std::_Exit(code);
}
