#pragma once

#include "api/APIClient.h"
#include "model/Record.h"
#include "platform/PushRegistration.h"

#include <QObject>
#include <QSettings>

#include <QCoro/QCoroTask>

// Hands the device's push token to the server once per launch, as soon as
// the platform delivers it, whether or not anyone is signed in yet. The
// token is kept in the settings so that sign-out can withdraw it.
class PushRegistrar final : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kDeviceTokenKey { "apnsDeviceToken" };
    static constexpr QLatin1StringView kBundleIdentifier { "chat.zelk.app" };
    // Sent when the application has no identifier of its own.
    static constexpr QLatin1StringView kFallbackBundleIdentifier { "com.tarnhollow.zelk" };

    // Decoded only to check the server's answer; then dropped.
    struct RegisterResponse {
        QString id;
        QString platform;

        static constexpr const char* kTypeName = "RegisterResponse";
        static const auto& fields()
        {
            using namespace rec;
            static const auto table
                = rec::FieldTable { req("id", &RegisterResponse::id), req("platform", &RegisterResponse::platform) };
            return table;
        }
    };

    // Takes ownership of the platform layer. `settings` and `api` must
    // outlive the registrar.
    PushRegistrar(PushRegistration* platform, QSettings& settings, APIClient& api = APIClient::shared(),
                  QString bundleIdentifier = QString(kBundleIdentifier), QObject* parent = nullptr);

    // Asks the platform for a token; the answer arrives later.
    void registerForRemoteNotifications();

    // Lower-case, two digits per byte, no separators.
    static QString deviceTokenHexString(const QByteArray& token);

    QCoro::Task<void> registerDeviceWithServer(QString token, QString bundleIdentifier);

    void didRegisterForRemoteNotifications(const QByteArray& token);
    void didFailToRegisterForRemoteNotifications(const QString& description);

private:
    PushRegistration* m_platform;
    QSettings& m_settings;
    APIClient& m_api;
    QString m_bundleIdentifier;
};
