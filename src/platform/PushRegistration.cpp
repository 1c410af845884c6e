/*
 * Answers each request by a queued call, so the signal comes after the request has returned, and
 * not at all if the object is destroyed first.
 */
#include "PushRegistration.h"

void LinuxPushRegistration::registerForRemoteNotifications()
{
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT failed(QString(kNotAvailable)); }, Qt::QueuedConnection);
}

void FakePushRegistration::registerForRemoteNotifications()
{
    ++requestCount;
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT registered(m_token); }, Qt::QueuedConnection);
}
