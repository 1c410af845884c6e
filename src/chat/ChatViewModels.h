#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppState;
class ChatViewModel;
class QJSEngine;
class QQmlEngine;

// How the chat screen makes the view model of its conversation:
//
//     readonly property ChatViewModel viewModel: ChatViewModels.create(appState, conversationId, screen)
//
// The view model is configured with the application state, keeps time on its
// clock, and ends with `owner`.
class ChatViewModels final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static ChatViewModels* create(QQmlEngine*, QJSEngine*) { return new ChatViewModels; }

    // Null when the repository holds no conversation of that id or either
    // object is missing.
    Q_INVOKABLE ChatViewModel* create(AppState* appState, const QString& conversationId, QObject* owner) const;
};
