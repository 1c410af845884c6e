#include "NetworkPath.h"

#include <QNetworkInformation>

void SystemNetworkPath::start()
{
    if (m_started)
        return;
    m_started = true;
    using Info = QNetworkInformation;
    if (!Info::loadBackendByFeatures(Info::Feature::Reachability) || !Info::instance()) {
        report(true);
        return;
    }
    connect(Info::instance(), &Info::reachabilityChanged, this,
            [this](Info::Reachability reachability) { Q_EMIT pathChanged(isUsable(int(reachability))); });
    report(isUsable(int(Info::instance()->reachability())));
}

bool SystemNetworkPath::isUsable(int reachability)
{
    using R = QNetworkInformation::Reachability;
    switch (R(reachability)) {
    case R::Disconnected:
    case R::Local:
        return false;
    case R::Unknown:
    case R::Site:
    case R::Online:
        return true;
    }
    return true;
}

void SystemNetworkPath::report(bool usable)
{
    QMetaObject::invokeMethod(
        this, [this, usable] { Q_EMIT pathChanged(usable); }, Qt::QueuedConnection);
}
