#include "SleepWake.h"

#include "model/Log.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

#include <QCoro/QCoroDBusPendingReply>

#include <unistd.h>

namespace {

const QString kLoginService = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindSleepWake::LogindSleepWake(QDBusConnection bus, QObject* parent)
    : SleepWakeMonitor(parent)
    , m_bus(std::move(bus))
{
}

LogindSleepWake::~LogindSleepWake() { releaseInhibitor(); }

void LogindSleepWake::start()
{
    if (m_started || !m_bus.isConnected())
        return;
    m_started = true;
    // Naming the service makes QtDBus drop the signal unless logind itself
    // (the name's current owner) sent it.
    m_bus.connect(kLoginService, kLoginPath, kManager, QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));
    m_wantInhibitor = true;
    takeInhibitor();
}

void LogindSleepWake::readyToSleep()
{
    if (!m_wantInhibitor)
        releaseInhibitor();
}

void LogindSleepWake::prepareForSleep(bool goingToSleep)
{
    m_wantInhibitor = !goingToSleep;
    if (goingToSleep) {
        Q_EMIT willSleep();
        return;
    }
    // A lock that was never released still holds for the next sleep.
    takeInhibitor();
    Q_EMIT didWake();
}

QCoro::Task<void> LogindSleepWake::takeInhibitor()
{
    if (m_requesting || m_inhibitorFd >= 0 || !m_wantInhibitor)
        co_return;
    m_requesting = true;
    QDBusMessage call = QDBusMessage::createMethodCall(kLoginService, kLoginPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QCoreApplication::applicationName()
         << QStringLiteral("Closing chat connections before sleep") << QStringLiteral("delay");
    QPointer<LogindSleepWake> self(this);
    QDBusPendingReply<QDBusUnixFileDescriptor> reply
        = co_await QDBusPendingReply<QDBusUnixFileDescriptor>(m_bus.asyncCall(call));
    // Otherwise the reply's copy of the descriptor is closed with it.
    if (!self)
        co_return;
    m_requesting = false;
    if (reply.isError()) {
        Log::line(QStringLiteral("[Power] No sleep delay lock: ") + reply.error().message());
        co_return;
    }
    if (!m_wantInhibitor)
        co_return; // Asleep meanwhile; the next wake takes a fresh one.
    // Taken out of the reply so that no other copy keeps the lock alive.
    m_inhibitorFd = reply.value().takeFileDescriptor();
}

void LogindSleepWake::releaseInhibitor()
{
    if (m_inhibitorFd < 0)
        return;
    ::close(m_inhibitorFd);
    m_inhibitorFd = -1;
}
