/*
 * Holds the splash's inputs and derives its welcome text from them. Each setter drops an unchanged
 * value, otherwise stores it before signalling; login and organization changes then go on to
 * reveal() if m_created is set, and reveal() signals at most once.
 */
#include "SplashViewModel.h"

#include <QCoreApplication>

SplashViewModel::SplashViewModel(QObject* parent)
    : QObject(parent)
{
}

void SplashViewModel::classBegin() { m_created = false; }

void SplashViewModel::componentComplete() { m_created = true; }

void SplashViewModel::setLoggedIn(bool loggedIn)
{
    if (m_loggedIn == loggedIn)
        return;
    m_loggedIn = loggedIn;
    Q_EMIT isLoggedInChanged();
    if (m_created && loggedIn)
        reveal();
}

void SplashViewModel::setOrganizationName(const QString& name)
{
    if (m_organizationName == name)
        return;
    m_organizationName = name;
    Q_EMIT organizationNameChanged();
    // While logged in, any different name reveals the block, even an empty one. While logged out
    // the name is only stored and signalled.
    if (m_created && m_loggedIn)
        reveal();
}

QString SplashViewModel::welcomeText() const
{
    return hasOrganization() ? QCoreApplication::translate("SplashView", "Welcome back to")
                             : QCoreApplication::translate("SplashView", "Welcome back");
}

void SplashViewModel::setWaitsForKeyring(bool waits)
{
    if (m_waitsForKeyring == waits)
        return;
    m_waitsForKeyring = waits;
    Q_EMIT waitsForKeyringChanged();
}

QString SplashViewModel::keyringText()
{
    return QCoreApplication::translate("SplashView", "Waiting for the keyring to be unlocked");
}

void SplashViewModel::reveal()
{
    if (m_revealed)
        return;
    m_revealed = true;
    Q_EMIT textRevealedChanged();
}
