/*
 * Gives QML one yes-or-no property for the current call, re-read when that call changes or another
 * application state is set.
 */
#pragma once

#include "app/AppState.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// Whether the application state has a current call, for the call banner.
class CallOverlayModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool hasCall READ hasCall NOTIFY currentCallChanged)

public:
    explicit CallOverlayModel(QObject* parent = nullptr);

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* appState);
    bool hasCall() const;

Q_SIGNALS:
    void appStateChanged();
    void currentCallChanged();

private:
    // Not owned; null once the state is destroyed, and hasCall is then false.
    QPointer<AppState> m_appState;
};
