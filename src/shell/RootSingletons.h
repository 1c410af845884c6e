#pragma once

#include "session/AppState.h"
#include "session/SoftwareUpdater.h"
#include "shell/ZelkApp.h"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

// The application's objects that QML reaches by name. Each singleton hands
// out the one instance the running ZelkApp owns, never a fresh one, and keeps
// it C++-owned so the engine never deletes it. The engine would rather call a
// default constructor than a class's own create(), so a class that has one
// is declared through a wrapper here, as are those of the plain library.
struct ZelkAppSingleton {
    Q_GADGET
    QML_FOREIGN(ZelkApp)
    QML_SINGLETON
    QML_NAMED_ELEMENT(ZelkApp)

public:
    static ZelkApp* create(QQmlEngine* engine, QJSEngine* js);
};

struct AppStateSingleton {
    Q_GADGET
    QML_FOREIGN(AppState)
    QML_SINGLETON
    QML_NAMED_ELEMENT(AppState)

public:
    static AppState* create(QQmlEngine* engine, QJSEngine* js);
};

struct SoftwareUpdaterSingleton {
    Q_GADGET
    QML_FOREIGN(SoftwareUpdater)
    QML_SINGLETON
    QML_NAMED_ELEMENT(SoftwareUpdater)

public:
    static SoftwareUpdater* create(QQmlEngine* engine, QJSEngine* js);
};

namespace RootSingletons {

// Stops the process when the instance is missing: an engine that made its
// own would show an empty application.
QObject* handOut(QObject* instance, const char* name);

template <typename T> T* handOut(T* instance, const char* name)
{
    return static_cast<T*>(handOut(static_cast<QObject*>(instance), name));
}

} // namespace RootSingletons
