#include "platform/media/MediaThread.h"

#include "platform/PluginFile.h"
#include "platform/SerialThread.h"

#include <QCoreApplication>

#include <mutex>

namespace media {

namespace {

// What a teardown normally takes, many times over; one that waits for a
// sound server that does not answer is left to the exit without handlers.
constexpr int kExitWaitMs = 3000;

SerialThread& mediaThread()
{
    // Never destroyed: a job may still wait for a sound server at exit.
    static SerialThread* const thread = [] {
        auto* made = new SerialThread;
        addPluginWork([made] { return made->busy(); });
        return made;
    }();
    return *thread;
}

} // namespace

void runOnMediaThread(std::function<void()> job)
{
    // A room let go of just before the application goes is stopped before
    // the libraries under it are.
    static std::once_flag atExit;
    if (QCoreApplication::instance())
        std::call_once(atExit, [] { qAddPostRoutine(+[] { mediaThread().waitIdle(kExitWaitMs); }); });
    mediaThread().post(std::move(job));
}

} // namespace media
