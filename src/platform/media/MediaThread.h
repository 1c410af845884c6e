#pragma once

#include <functional>

namespace media {

// The one thread of the process on which the media pipelines change state.
// A change that involves a Pulse element waits for the sound server, which
// may not answer for half a minute or more (stopped, or gone with its
// socket kept): it waits there, never on the GUI thread. Jobs run one at a
// time in the order posted; the exit does not wait for them.
void runOnMediaThread(std::function<void()> job);

} // namespace media
