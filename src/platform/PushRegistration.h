#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Registration of this device with the system's push service. The answer
// comes later, on a turn of the event loop after the request: the device
// token, or a failure with a readable description.
class PushRegistration : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void registerForRemoteNotifications() = 0;

Q_SIGNALS:
    void registered(QByteArray token);
    void failed(QString description);
};

// Linux has no push service: every request fails and no token ever comes.
class LinuxPushRegistration final : public PushRegistration {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kNotAvailable { "Remote notifications are not available on this system" };

    using PushRegistration::PushRegistration;

    void registerForRemoteNotifications() override;
};

// Delivers the token it was given for each request.
class FakePushRegistration final : public PushRegistration {
    Q_OBJECT

public:
    explicit FakePushRegistration(QByteArray token, QObject* parent = nullptr)
        : PushRegistration(parent)
        , m_token(std::move(token))
    {
    }

    void registerForRemoteNotifications() override;

    int requestCount = 0;

private:
    QByteArray m_token;
};
