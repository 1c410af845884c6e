#pragma once

#include "chat/ChatViewModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The chat screen's side of a file drag: which drags it takes and where a
// drop goes. Only local files count; any other address is ignored.
class ChatDropTarget : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)

public:
    using QObject::QObject;

    ChatViewModel* viewModel() const { return m_viewModel; }
    void setViewModel(ChatViewModel* viewModel);

    // Whether a drag carrying these addresses highlights the screen.
    Q_INVOKABLE static bool acceptsDrag(const QList<QUrl>& urls);
    // Starts one read per local file and answers at once; the files are
    // staged in the order their reads complete.
    Q_INVOKABLE bool handleDrop(const QList<QUrl>& urls);
    // One file: also where a drop onto the composer's text goes.
    Q_INVOKABLE void handleFileDrop(const QUrl& url);

Q_SIGNALS:
    void viewModelChanged();

private:
    QPointer<ChatViewModel> m_viewModel;
};
