/*
 * Turns Qt's application-state changes into didBecomeActive() and answers whether the application
 * is active now. Without a QGuiApplication, start() connects nothing and isActive() is false.
 */
#include "AppActivation.h"

#include <QGuiApplication>

void GuiAppActivation::start()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Returning before m_started is set lets a later start() still connect.
    if (m_started || !app)
        return;
    m_started = true;
    // Qt reports only changes, so staying active is not a new activation.
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            Q_EMIT didBecomeActive();
    });
}

bool GuiAppActivation::isActive() const
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        && QGuiApplication::applicationState() == Qt::ApplicationActive;
}
