#pragma once

#include "model/User.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AuthService;

// The sign-in screen's state and its send task: open a mobile session,
// request the magic link, then poll until the link is opened or the polls
// run out.
class SignInViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(bool isValidEmail READ isValidEmail NOTIFY emailChanged)
    // "", "VALID" or "INVALID"
    Q_PROPERTY(QString validityTag READ validityTag NOTIFY emailChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool showSuccess READ showSuccess NOTIFY showSuccessChanged)
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY isPollingChanged)
    // Every poll came back empty: the link sent can no longer sign in here.
    Q_PROPERTY(bool hasGivenUp READ hasGivenUp NOTIFY isPollingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    // The address the link went to, as typed.
    Q_PROPERTY(QString sentEmail READ sentEmail NOTIFY showSuccessChanged)

public:
    static constexpr qint64 kPollIntervalMs = 3000;
    static constexpr int kMaxPollAttempts = 60;

    explicit SignInViewModel(QObject* parent = nullptr);
    ~SignInViewModel() override;

    // Set by whoever makes the model, before a send; both must outlive the
    // model's tasks. Without them a send does nothing.
    void setAuthService(AuthService* auth) { m_auth = auth; }
    void setClock(Clock* clock) { m_clock = clock; }
    AuthService* authService() const { return m_auth; }
    Clock* clock() const { return m_clock; }

    // Run once a poll finds the session, to sign the user in (set the
    // current user, set up notifications and relays, load the workspaces).
    // Awaited; runs to its end even when the screen has gone meanwhile.
    std::function<QCoro::Task<void>(User)> onSignedIn;

    QString email() const { return m_email; }
    void setEmail(const QString& email);
    bool isValidEmail() const;
    static bool isValidEmail(const QString& email);
    QString validityTag() const;
    bool canSubmit() const;
    bool isLoading() const { return m_loading; }
    bool showSuccess() const { return m_showSuccess; }
    bool isPolling() const { return m_polling; }
    bool hasGivenUp() const { return m_givenUp; }
    QString errorMessage() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    QString sentEmail() const { return m_sentEmail; }
    std::optional<QString> pollingId() const { return m_pollingId; }

    // Return in the field: only while a send may start.
    Q_INVOKABLE void submit();
    // The send button; the task checks for itself.
    Q_INVOKABLE void send();
    // Back to an empty form; a running poll loop ends at its next check.
    Q_INVOKABLE void retry();
    // After the polls ran out: a new link to the same address.
    Q_INVOKABLE void sendAgain();

    // The server ended the last session: one line says so until the next send.
    void showSessionEnded();

    // The send task itself, for callers that await it.
    QCoro::Task<void> runSend();

Q_SIGNALS:
    void emailChanged();
    void canSubmitChanged();
    void isLoadingChanged();
    void showSuccessChanged();
    void isPollingChanged();
    void errorMessageChanged();
    // A poll found the session (before onSignedIn runs).
    void signedIn(const User& user);

private:
    QCoro::Task<void> pollForSession();
    void setLoading(bool loading);
    void setPolling(bool polling, bool givenUp = false);
    void setShowSuccess(bool show);
    void setError(std::optional<QString> error);
    void updateCanSubmit();

    AuthService* m_auth = nullptr;
    Clock* m_clock = nullptr;
    // Cancelled when the model goes, so its waits end with it.
    TaskHandle m_life;

    QString m_email;
    bool m_loading = false;
    bool m_showSuccess = false;
    std::optional<QString> m_error;
    bool m_polling = false;
    bool m_givenUp = false;
    std::optional<QString> m_pollingId;
    QString m_sentEmail;
    bool m_canSubmit = false;
};
