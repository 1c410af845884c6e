/*
 * Answers one chosen member's calls with a tone, by connecting the switchboard's answered and
 * ended signals to the media server. Both handlers pass the call's room and callee id, so the stop
 * names the same tone as the start.
 */
#include "media/ToneAnswer.h"

#include "CallSwitchboard.h"
#include "media/LocalMediaServer.h"

#include "model/Log.h"

namespace devserver {

void answerCallsWithTone(CallSwitchboard& calls, LocalMediaServer& media)
{
    // The member is read from the settings at each signal, not once at connect time; an empty id
    // matches no call.
    const auto isMembers = [&calls](const CallSwitchboard::CallInfo& call) {
        const QString& member = calls.settings().answeringMemberId;
        return !member.isEmpty() && call.calleeId == member;
    };
    // With media as the context object, Qt drops the connection when either side is destroyed.
    QObject::connect(&calls, &CallSwitchboard::callAnswered, &media,
                     [&calls, &media, isMembers](const CallSwitchboard::CallInfo& call) {
                         if (!isMembers(call))
                             return;
                         Log::line(QStringLiteral("[DevServer] %1 answered %2 with a %3 Hz tone")
                                       .arg(call.calleeId, call.id)
                                       .arg(CallSwitchboard::kAnsweringToneHz));
                         media.startTone(call.roomName, call.calleeId, CallSwitchboard::kAnsweringToneHz,
                                         calls.displayName(call.calleeId));
                     });
    QObject::connect(&calls, &CallSwitchboard::callEnded, &media,
                     [&media, isMembers](const CallSwitchboard::CallInfo& call, const QString&) {
                         // No tone was started for a call that ended unanswered.
                         if (isMembers(call) && call.answered)
                             media.stopTone(call.roomName, call.calleeId);
                     });
}

} // namespace devserver
