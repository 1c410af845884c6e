#include "media/CallMediaLink.h"

#include "CallSwitchboard.h"
#include "media/LocalMediaServer.h"

#include "model/Log.h"

#include <QDateTime>

namespace devserver {

void linkCallsToMedia(CallSwitchboard& calls, LocalMediaServer& media)
{
    QObject::connect(&calls, &CallSwitchboard::callAnswered, &media,
                     [&calls, &media](const CallSwitchboard::CallInfo& call) {
                         if (!call.answeredByServer)
                             return;
                         Log::line(QStringLiteral("[DevServer] %1 answered %2 with a %3 Hz tone")
                                       .arg(call.calleeId, call.id)
                                       .arg(CallSwitchboard::kAnsweringToneHz));
                         media.startTone(call.roomName, call.calleeId, CallSwitchboard::kAnsweringToneHz,
                                         calls.displayName(call.calleeId));
                     });
    QObject::connect(
        &calls, &CallSwitchboard::callEnded, &media, [&media](const CallSwitchboard::CallInfo& call, const QString&) {
            if (call.answeredByServer)
                media.stopTone(call.roomName, call.calleeId);
            // Its tokens outlive it; the room must not.
            media.endRoom(call.roomName, QDateTime::currentSecsSinceEpoch() + CallSwitchboard::kTokenLifetimeSeconds);
        });
    // A room the parties have all left and not come back to ends its call,
    // as when the last one hangs up.
    QObject::connect(&media, &LocalMediaServer::roomClosed, &calls, [&calls](const QString& room) {
        for (const CallSwitchboard::CallInfo& call : calls.calls())
            if (call.roomName == room && call.answered)
                calls.end(call.id, QStringLiteral("completed"));
    });
}

} // namespace devserver
