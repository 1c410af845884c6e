// Feeds arbitrary frames to both socket readers with every callback set.
// Nothing may crash; the first byte picks the connection kind.
#include "model/Log.h"
#include "platform/AppActivation.h"
#include "platform/NetworkPath.h"
#include "platform/SleepWake.h"
#include "realtime/WebSocketService.h"

#include <QCoreApplication>

#include <cstdint>

namespace {

WebSocketService* service = nullptr;

void installCallbacks(WebSocketService& s)
{
    s.onMessageReceived = [](QString, Message m) { (void)rec::encode(m); };
    s.onMessageUpdated = [](QString, QString, LinkPreview) {};
    s.onPresenceChange = [](WebSocketService::PresenceMap) {};
    s.onTypingChange = [](QString, QString, bool) {};
    s.onReactionAdded = [](QString, QString, ReactionEvent) {};
    s.onReactionRemoved = [](QString, QString, ReactionEvent) {};
    s.onNotificationRelayed = [](QString, QString, QString, std::optional<QString>, std::optional<QDateTime>) {};
    s.onRemoteMarkRead = [](QString, QDateTime) {};
    s.onPresenceReconnected = [] {};
    s.onMessageRead = [](QString, QString, QDateTime) {};
    s.onMessageEdited = [](QString, QString, QString, std::optional<QDateTime>) {};
    s.onMessageDeleted = [](QString, QString) {};
    s.onVoiceToken = [](QString, QString, QString) {};
    s.onVoiceRing = [](QString, QString, QString) {};
    s.onVoiceCallState = [](QString, QString) {};
    s.onVoiceCallEnded = [](QString, QString, std::optional<qint64>) {};
    s.invalidateEmojiRegistry = [](std::optional<QString>) {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    Log::setSink([](const QString&) {});
    // Nothing of the machine's buses or network state.
    service = new WebSocketService(QUrl(QStringLiteral("http://127.0.0.1:1")), {}, {},
                                   { {},
                                     std::make_shared<FakeNetworkPath>(),
                                     std::make_shared<FakeSleepWake>(),
                                     std::make_shared<FakeAppActivation>() });
    installCallbacks(*service);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1)
        service->handlePresenceEvent(text);
    else
        service->handleChatEvent(QStringLiteral("chn"), text);
    QCoreApplication::processEvents();
    return 0;
}
