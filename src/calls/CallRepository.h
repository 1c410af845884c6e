#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class MemberRepository;
class WebSocketService;

// The one voice call of the session. For now it holds no call: it owns the
// place the call flow lives in, and its sign-out teardown sends nothing.
class CallRepository final : public QObject {
    Q_OBJECT

public:
    CallRepository(WebSocketService& webSocketService, MemberRepository& memberRepository, QObject* parent = nullptr);

    // Local teardown at sign-out; nothing reaches the server.
    void reset();

    std::function<std::optional<QString>()> currentUserIdProvider = [] { return std::optional<QString>(); };

    int resetCount() const { return m_resetCount; }

private:
    WebSocketService* m_webSocketService;
    MemberRepository* m_memberRepository;
    int m_resetCount = 0;
};
