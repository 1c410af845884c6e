#include "platform/media/MediaThread.h"

#include "platform/SerialThread.h"

namespace media {

void runOnMediaThread(std::function<void()> job)
{
    // Never destroyed: a job may still wait for a sound server at exit.
    static auto* thread = new SerialThread;
    thread->post(std::move(job));
}

} // namespace media
