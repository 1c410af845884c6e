/*
 * Gives the QML engine the running application's own objects, funnelling every lookup through one
 * check that ends the process on null and pins C++ ownership.
 */
#include "shell/RootSingletons.h"

#include "shell/ZelkApp.h"

#include <QJSEngine>

QObject* RootSingletons::handOut(QObject* instance, const char* name)
{
    if (!instance)
        qFatal("%s was reached from QML before the application made it", name);
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

ZelkApp* ZelkAppSingleton::create(QQmlEngine*, QJSEngine*)
{
    return RootSingletons::handOut(ZelkApp::running(), "ZelkApp");
}

AppState* AppStateSingleton::create(QQmlEngine*, QJSEngine*)
{
    ZelkApp* app = ZelkApp::running();
    return RootSingletons::handOut(app ? &app->appState() : nullptr, "AppState");
}

SoftwareUpdater* SoftwareUpdaterSingleton::create(QQmlEngine*, QJSEngine*)
{
    // Null until showWindow() has built the updater, so QML that asks before then stops the
    // process even though the application is running.
    ZelkApp* app = ZelkApp::running();
    return RootSingletons::handOut(app ? app->softwareUpdater() : nullptr, "SoftwareUpdater");
}
