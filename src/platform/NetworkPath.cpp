/*
 * Turns Qt's reachability into a usable-or-not signal, looking for a backend only after the first
 * frame.
 */
#include "NetworkPath.h"

#include "platform/AfterFirstFrame.h"

#include <QNetworkInformation>

void SystemNetworkPath::start()
{
    // A second watch() would connect again, and each change would be reported twice.
    if (m_started)
        return;
    m_started = true;
    // Its backends load plugins and ask the system bus: tens of milliseconds
    // that the first window does not need.
    AfterFirstFrame::run(this, [this] { watch(); });
}

void SystemNetworkPath::watch()
{
    using Info = QNetworkInformation;
    if (!Info::loadBackendByFeatures(Info::Feature::Reachability) || !Info::instance()) {
        Q_EMIT pathChanged(true);
        return;
    }
    // Connected before the first report, so later changes are followed from the start.
    connect(Info::instance(), &Info::reachabilityChanged, this,
            [this](Info::Reachability reachability) { Q_EMIT pathChanged(isUsable(int(reachability))); });
    Q_EMIT pathChanged(isUsable(int(Info::instance()->reachability())));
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
    // Reached by a number outside the enum, which counts as usable like Unknown.
    return true;
}
