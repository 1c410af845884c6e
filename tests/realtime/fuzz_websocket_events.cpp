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

// Built once and reused for every input, so state left by one input is still there for the next.
WebSocketService* service = nullptr;

// Gives the signals receivers that take their arguments by value, so each delivery copies what the
// reader parsed. The new-message handler also encodes the message again, so whatever the reader
// lets through must survive the encoder too.
void installCallbacks(WebSocketService& s)
{
    QObject::connect(&s, &WebSocketService::messageReceived, &s, [](QString, Message m, std::optional<QString> tempId) {
        (void)rec::encode(m);
        (void)tempId;
    });
    QObject::connect(&s, &WebSocketService::messageUpdated, &s, [](QString, QString, LinkPreview) {});
    QObject::connect(&s, &WebSocketService::presenceChange, &s, [](WebSocketService::PresenceMap) {});
    QObject::connect(&s, &WebSocketService::typingChange, &s, [](QString, QString, bool) {});
    QObject::connect(&s, &WebSocketService::reactionAdded, &s, [](QString, QString, ReactionEvent) {});
    QObject::connect(&s, &WebSocketService::reactionRemoved, &s, [](QString, QString, ReactionEvent) {});
    QObject::connect(&s, &WebSocketService::notificationRelayed, &s,
                     [](QString, QString, QString, std::optional<QString>, std::optional<QDateTime>) {});
    QObject::connect(&s, &WebSocketService::remoteMarkRead, &s, [](QString, QDateTime) {});
    QObject::connect(&s, &WebSocketService::presenceReconnected, &s, [] {});
    QObject::connect(&s, &WebSocketService::messageRead, &s, [](QString, QString, QDateTime) {});
    QObject::connect(&s, &WebSocketService::messageEdited, &s,
                     [](QString, QString, QString, std::optional<QDateTime>) {});
    QObject::connect(&s, &WebSocketService::messageDeleted, &s, [](QString, QString) {});
    QObject::connect(&s, &WebSocketService::voiceToken, &s, [](QString, QString, QString) {});
    QObject::connect(&s, &WebSocketService::voiceRing, &s, [](QString, QString, QString) {});
    QObject::connect(&s, &WebSocketService::voiceCallState, &s, [](QString, QString) {});
    QObject::connect(&s, &WebSocketService::voiceCallEnded, &s, [](QString, QString, std::optional<qint64>) {});
    QObject::connect(&s, &WebSocketService::emojiRegistryInvalidated, &s, [](std::optional<QString>) {});
}

} // namespace

// libFuzzer calls this once, before the first input. The application object is static because the
// event loop calls made for each input need it for the whole run.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    // Malformed input may be logged on every run; an empty sink throws those lines away.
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

// The lowest bit of the first byte picks the reader and the rest is the frame: 0x01 goes to the
// presence reader, 0x00 to the chat reader under the fixed channel "chn". The selector byte is not
// part of the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is nothing to choose by, and size - 1 would wrap round to a huge
    // length.
    if (size == 0)
        return 0;
    // Arbitrary bytes are fine here: fromUtf8 puts replacement characters where the encoding is
    // invalid.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1)
        service->handlePresenceEvent(text);
    else
        service->handleChatEvent(QStringLiteral("chn"), text);
    // Runs what this input queued before the next one starts, so a crash in a queued call is
    // blamed on the right input.
    QCoreApplication::processEvents();
    return 0;
}
