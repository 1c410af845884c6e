#pragma once

namespace devserver {

class CallSwitchboard;
class LocalMediaServer;

// A call the switchboard answers for its answering member gets that member
// in the room as a tone participant, until the call ends; a call whose room
// closes ends. Both must outlive the connection.
void linkCallsToMedia(CallSwitchboard& calls, LocalMediaServer& media);

} // namespace devserver
