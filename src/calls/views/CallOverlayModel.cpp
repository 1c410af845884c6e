/*
 * Answers from the repository on each query whether a call is current, and relays its change
 * signal to QML.
 */
#include "calls/views/CallOverlayModel.h"

#include "calls/CallRepository.h"

CallOverlayModel::CallOverlayModel(QObject* parent)
    : QObject(parent)
{
}

void CallOverlayModel::setAppState(AppState* appState)
{
    if (m_appState == appState)
        return;
    if (m_appState)
        disconnect(&m_appState->callRepository(), nullptr, this, nullptr);
    m_appState = appState;
    if (appState)
        connect(&appState->callRepository(), &CallRepository::currentCallChanged, this,
                &CallOverlayModel::currentCallChanged);
    Q_EMIT appStateChanged();
    // Another state may hold a different call, so hasCall must be read again.
    Q_EMIT currentCallChanged();
}

bool CallOverlayModel::hasCall() const { return m_appState && m_appState->callRepository().currentCall().has_value(); }
