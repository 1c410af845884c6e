/*
 * Passes the update framework's readiness on as a property and lets a check through only while
 * that property is true.
 */
#include "session/SoftwareUpdater.h"

#include "platform/SoftwareUpdate.h"

SoftwareUpdater::SoftwareUpdater(std::unique_ptr<SoftwareUpdateFramework> framework, QObject* parent)
    : QObject(parent)
    , m_controller(std::move(framework))
{
    // Connected before start(), so that a report made while starting is not missed.
    connect(m_controller.get(), &SoftwareUpdateFramework::canCheckForUpdatesChanged, this,
            &SoftwareUpdater::setCanCheckForUpdates);
    m_controller->start();
}

SoftwareUpdater::~SoftwareUpdater() = default;

void SoftwareUpdater::checkForUpdates()
{
    if (m_canCheckForUpdates)
        m_controller->checkForUpdates();
}

void SoftwareUpdater::setCanCheckForUpdates(bool value)
{
    // Repeated reports of the same value do not wake the bindings.
    if (value == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = value;
    Q_EMIT canCheckForUpdatesChanged();
}
