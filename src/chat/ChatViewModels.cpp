/*
 * Builds a conversation's view model for QML, or gives null when something it needs is missing.
 * The owner is its parent and C++ keeps ownership, so the JavaScript engine does not collect it;
 * configure runs before the caller receives it.
 */
#include "ChatViewModels.h"

#include "chat/ChatViewModel.h"
#include "session/AppState.h"
#include "session/ConversationRepository.h"

#include <QJSEngine>

ChatViewModel* ChatViewModels::create(AppState* appState, const QString& conversationId, QObject* owner) const
{
    if (!appState || !owner)
        return nullptr;
    ConversationPtr conversation = appState->conversationRepository().conversationById(conversationId);
    if (!conversation)
        return nullptr;
    const std::optional<QString> userId
        = appState->currentUser() ? std::optional<QString>(appState->currentUser()->id) : std::nullopt;
    auto* vm = new ChatViewModel(std::move(conversation), userId, appState->clock(), owner);
    QJSEngine::setObjectOwnership(vm, QJSEngine::CppOwnership);
    vm->configure(appState);
    return vm;
}
