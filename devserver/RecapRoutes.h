#pragma once

#include "DevServerState.h"
#include "Router.h"

namespace devserver {

// "recap.inbox", "recap.latest" and "recap.chat".
void addRecapRoutes(Router& router, DevServerState& state);
// POST /__test/recap/daily: a workspace's daily briefing ready or absent.
void addRecapTestRoutes(Router& router, DevServerState& state);
// A daily briefing and a Friday debrief for every workspace, drawn from its
// conversations, and a few pending decisions from the briefing. After the
// conversations are seeded.
void seedRecaps(DevServerState& state);

} // namespace devserver
