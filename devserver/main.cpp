#include "DevServer.h"
#include "Pictures.h"
#include "media/CallMediaLink.h"
#include "media/LocalMediaServer.h"
#include "media/MediaTestRoutes.h"

#include "api/AppConfig.h"
#include "model/Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImageReader>

namespace {

// Long enough to see the chat wait for its answer.
constexpr int kRecapChatDelayMs = 1000;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelk-devserver"));
    // Before any thread decodes: a full-size photo's pixels fit under it.
    QImageReader::setAllocationLimit(devserver::kPictureDecodeLimitMiB);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Zelk local development server (in memory, loopback only).\n"
                       "Sign-in links are printed as [dev-mail] lines and listed on /dev/outbox;\n"
                       "open one in a browser to sign in, or start with --auto-verify.\n"
                       "Calls: the media signing key is read from ZELK_MEDIA_API_KEY and\n"
                       "ZELK_MEDIA_API_SECRET; without them a random key is made for the run."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1."),
                                        QStringLiteral("port"), QString::number(AppConfig::kDevelopmentPort));
    const QCommandLineOption controlOption(
        QStringLiteral("test-control"),
        QStringLiteral("Test mode only: enable the /__test/ control routes (scripted replies, the request log,\n"
                       "sessions on demand) for anyone on this machine."));
    const QCommandLineOption autoVerifyOption(
        QStringLiteral("auto-verify"),
        QStringLiteral("Sign in at once when a magic link is requested, without opening the link (demos, tests)."));
    // A default-built object supplies the option defaults, so the help text shows the real values
    // and an option left out goes through the same checks as one that was typed.
    const devserver::ConversationSeedSizes defaults;
    const QCommandLineOption conversationsOption(
        QStringLiteral("seed-conversations"),
        QStringLiteral("Conversations generated in the big workspace (Studio Side)."), QStringLiteral("count"),
        QString::number(defaults.conversations));
    const QCommandLineOption messagesOption(QStringLiteral("seed-messages"),
                                            QStringLiteral("Messages generated in Acme's #general."),
                                            QStringLiteral("count"), QString::number(defaults.messages));
    const QCommandLineOption membersOption(QStringLiteral("seed-members"),
                                           QStringLiteral("People in Studio Side, past its named ones (benchmarks)."),
                                           QStringLiteral("count"), QString::number(defaults.members));
    const QCommandLineOption studioMessagesOption(
        QStringLiteral("seed-studio-messages"),
        QStringLiteral("Messages generated in Studio Side's first group (benchmarks)."), QStringLiteral("count"),
        QString::number(defaults.studioMessages));
    const devserver::CallSettings callDefaults;
    const QCommandLineOption mediaUrlOption(QStringLiteral("media-url"),
                                            QStringLiteral("Media server address handed to the parties of a call."),
                                            QStringLiteral("url"), callDefaults.mediaUrl);
    // The option is in seconds while the setting is in milliseconds; the value is converted back
    // after parsing.
    const QCommandLineOption ringTimeoutOption(
        QStringLiteral("ring-timeout"), QStringLiteral("Seconds an unanswered call rings."), QStringLiteral("seconds"),
        QString::number(callDefaults.ringTimeoutMs / 1000));
    const QCommandLineOption noBillingOption(
        QStringLiteral("no-billing"), QStringLiteral("A deployment without billing: every billing status says so."));
    const QCommandLineOption mediaPortOption(
        QStringLiteral("media-port"),
        QStringLiteral("Port on 127.0.0.1 of the local media server started beside this one."), QStringLiteral("port"),
        QStringLiteral("7880"));
    const QCommandLineOption answeringOption(
        QStringLiteral("answering-member"),
        QStringLiteral("Seed Toni (toni@zelk.test), whose calls are answered after a short ring with a %1 Hz tone.")
            .arg(devserver::CallSwitchboard::kAnsweringToneHz));
    parser.addOption(answeringOption);
    parser.addOption(mediaPortOption);
    parser.addOption(noBillingOption);
    parser.addOption(mediaUrlOption);
    parser.addOption(ringTimeoutOption);
    parser.addOption(portOption);
    parser.addOption(controlOption);
    parser.addOption(autoVerifyOption);
    parser.addOption(conversationsOption);
    parser.addOption(messagesOption);
    parser.addOption(membersOption);
    parser.addOption(studioMessagesOption);
    // Ends the program by itself for --help or an unknown option, so the code below sees only
    // options registered above.
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range is checked while the value is still a uint: cast to quint16, 65536 would become 0
    // and pass for a port. A negative number already fails in toUInt().
    if (!ok || port > 65535) {
        Log::line(QStringLiteral("[DevServer] Not a port: ") + parser.value(portOption));
        return 2;
    }

    devserver::ConversationSeedSizes sizes;
    // Each option is paired with the field it fills, so all four sizes share one range check and
    // one message. A new size needs its own pair here besides its addOption() call.
    for (const auto& [option, size] :
         { std::pair { &conversationsOption, &sizes.conversations }, std::pair { &messagesOption, &sizes.messages },
           std::pair { &membersOption, &sizes.members }, std::pair { &studioMessagesOption, &sizes.studioMessages } }) {
        const int value = parser.value(*option).toInt(&ok);
        if (!ok || value < 0 || value > 100000) {
            Log::line(QStringLiteral("[DevServer] Not a size from 0 to 100000: ") + parser.value(*option));
            return 2;
        }
        *size = value;
    }

    devserver::CallSettings calls;
    calls.mediaUrl = parser.value(mediaUrlOption);
    const int ringSeconds = parser.value(ringTimeoutOption).toInt(&ok);
    if (!ok || ringSeconds < 1 || ringSeconds > 3600) {
        Log::line(QStringLiteral("[DevServer] Not a ring time-out from 1 to 3600 seconds: ")
                  + parser.value(ringTimeoutOption));
        return 2;
    }
    // Widened before multiplying, so the product is computed in 64 bits; 30 seconds become 30000.
    calls.ringTimeoutMs = qint64(ringSeconds) * 1000;
    // The media server's key comes from the environment, never the command
    // line (which anyone on the machine can read); without one, a random key.
    const QByteArray keyName = qgetenv("ZELK_MEDIA_API_KEY");
    const QByteArray keySecret = qgetenv("ZELK_MEDIA_API_SECRET");
    // Both variables must be set. With only one of them the pair is useless, and a random key is
    // taken as if neither were there.
    if (!keyName.isEmpty() && !keySecret.isEmpty())
        calls.mediaKey = devserver::MediaSigningKey { QString::fromUtf8(keyName), keySecret };
    else
        calls.mediaKey = devserver::MediaSigningKey::random();

    // The local media server: the calls' audio stays on this machine.
    const uint mediaPort = parser.value(mediaPortOption).toUInt(&ok);
    if (!ok || mediaPort > 65535) {
        Log::line(QStringLiteral("[DevServer] Not a port: ") + parser.value(mediaPortOption));
        return 2;
    }
    // Each connection is a descriptor: the soft limit alone is soon reached.
    devserver::DevServer::raiseOpenFileLimit();
    devserver::LocalMediaServer::Options mediaOptions;
    mediaOptions.latencyMs = 100;
    // The media server gets the same key that the calls are signed with. Both branches above set
    // it, so it can be dereferenced, and this must come before calls is moved into the server.
    devserver::LocalMediaServer media(*calls.mediaKey, mediaOptions);
    // A result of 0 means that listening failed.
    if (media.listen(quint16(mediaPort)) == 0) {
        Log::line(QStringLiteral("[DevServer] Cannot listen on 127.0.0.1:%1 for media").arg(mediaPort));
        return 1;
    }
    // An address given on the command line wins; otherwise the calls point to the media server
    // just started. The option's default, copied into calls earlier, is replaced here, once the
    // server is listening.
    if (!parser.isSet(mediaUrlOption))
        calls.mediaUrl = media.url().toString();
    // Only the key's name is printed, never its secret.
    Log::line(QStringLiteral("[DevServer] Media server on %1 (signing key %2)")
                  .arg(media.url().toString(), calls.mediaKey->name));

    // The values are matched by position, several of them bare booleans, so a field added or moved
    // in the options type must be followed here. calls is emptied by the move and must not be read
    // afterwards. The server is declared after media and is therefore destroyed before it.
    devserver::DevServer server({ parser.isSet(controlOption), true, true, parser.isSet(autoVerifyOption), sizes,
                                  std::move(calls), kRecapChatDelayMs, parser.isSet(noBillingOption), true,
                                  parser.isSet(answeringOption) });
    // The client's web pages may live elsewhere; they may post here too.
    server.state().webBaseUrl = AppConfig::webBaseURL();
    // Routes and the link to the media server are set up before listen(), so the first request
    // already finds them in place.
    if (parser.isSet(controlOption))
        devserver::addMediaTestRoutes(server.router(), media);
    devserver::linkCallsToMedia(server.calls(), media);
    if (server.listen(quint16(port)) == 0) {
        Log::line(QStringLiteral("[DevServer] Cannot listen on 127.0.0.1:%1").arg(port));
        return 1;
    }
    Log::line(QStringLiteral("[DevServer] Listening on ") + server.baseUrl().toString());
    Log::line(QStringLiteral("[DevServer] Sign-in mails: ") + server.baseUrl().toString()
              + QStringLiteral("/dev/outbox"));
    Log::line(QStringLiteral("[DevServer] Seeded users:"));
    QStringList emails;
    for (const User& user : server.state().users())
        emails.append(user.email);
    // Sorted so that the printed list does not depend on the order in which users() returns them.
    emails.sort();
    for (const QString& email : std::as_const(emails))
        Log::line(email);
    if (parser.isSet(answeringOption))
        Log::line(QStringLiteral("[DevServer] Calls to toni@zelk.test are answered with a %1 Hz tone")
                      .arg(devserver::CallSwitchboard::kAnsweringToneHz));
    // Both servers live on this function's stack and last until the event loop ends.
    return app.exec();
}
