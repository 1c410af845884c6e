#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// The process-wide notifications. Emitted and received on the main thread;
// direct connections keep delivery synchronous.
class AppEvents final : public QObject {
    Q_OBJECT

public:
    static AppEvents& shared();

    using QObject::QObject;

Q_SIGNALS:
    // An opened deep link, from the shell to the root view.
    void authCallback(QUrl url);
    // "up" or "down", from the menu to the main window.
    void switchChat(QString direction);
    void navigateToConversation(QString channelId);
    // The chat screen showing this conversation reconnects and reloads.
    void chatSocketRecoveryNeeded(QString channelId);
    void appForegroundResyncDidRun();
};
