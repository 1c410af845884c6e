/*
 * Turns the push token the platform delivers into a saved setting and a request to the server.
 * Asking for a token returns nothing directly; the answer comes back through the platform object's
 * two signals. Success encodes the token as hex, saves it and starts the coroutine that sends it,
 * while failure only writes a log line.
 */
#include "PushRegistrar.h"

#include "model/Log.h"

#include <QHash>

PushRegistrar::PushRegistrar(PushRegistration* platform, QSettings& settings, APIClient& api, QString bundleIdentifier,
                             QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_settings(settings)
    , m_api(api)
    , m_bundleIdentifier(std::move(bundleIdentifier))
{
    // As a QObject child, the platform object is deleted together with the registrar.
    m_platform->setParent(this);
    connect(m_platform, &PushRegistration::registered, this, &PushRegistrar::didRegisterForRemoteNotifications);
    connect(m_platform, &PushRegistration::failed, this, &PushRegistrar::didFailToRegisterForRemoteNotifications);
}

void PushRegistrar::registerForRemoteNotifications() { m_platform->registerForRemoteNotifications(); }

// The bytes 0x0A 0xFF become "0aff"; leading zeros stay, so the text is exactly twice as long as
// the token.
QString PushRegistrar::deviceTokenHexString(const QByteArray& token) { return QString::fromLatin1(token.toHex()); }

void PushRegistrar::didRegisterForRemoteNotifications(const QByteArray& token)
{
    const QString hex = deviceTokenHexString(token);
    const QString bundleIdentifier
        = m_bundleIdentifier.isEmpty() ? QString(kFallbackBundleIdentifier) : m_bundleIdentifier;
    Log::line(QStringLiteral("[AppDelegate] Received device token, bundleId: ") + bundleIdentifier);
    // Saved before the request starts, so the token is kept even when the server call fails.
    m_settings.setValue(kDeviceTokenKey, hex);
    // The task is not awaited: it runs on by itself after this slot returns, with its own copies
    // of both strings.
    registerDeviceWithServer(hex, bundleIdentifier);
}

void PushRegistrar::didFailToRegisterForRemoteNotifications(const QString& description)
{
    Log::line(QStringLiteral("[AppDelegate] APNs registration failed: ") + description);
}

QCoro::Task<void> PushRegistrar::registerDeviceWithServer(QString token, QString bundleIdentifier)
{
    using Body = QHash<QString, QString>;
    std::optional<Body> body = Body { { QStringLiteral("platform"), QStringLiteral("MACOS") },
                                      { QStringLiteral("token"), std::move(token) },
                                      { QStringLiteral("bundleId"), std::move(bundleIdentifier) } };
    // Nobody awaits this task when it is started from the slot, so a failure has to end here, in
    // the log; there is no retry.
    try {
        auto reply = m_api.rpc<RegisterResponse, Body>(QStringLiteral("notification.register-device"), std::move(body));
        co_await std::move(reply);
        Log::line(QStringLiteral("[AppDelegate] Device registered with API"));
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("[AppDelegate] Failed to register device: ") + QString::fromUtf8(e.what()));
    }
}
