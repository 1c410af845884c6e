/*
 * Keeps pointers to the two services it is given and counts its teardowns.
 */
#include "calls/CallRepository.h"

CallRepository::CallRepository(WebSocketService& webSocketService, MemberRepository& memberRepository, QObject* parent)
    : QObject(parent)
    , m_webSocketService(&webSocketService)
    , m_memberRepository(&memberRepository)
{
}

void CallRepository::reset() { ++m_resetCount; }
