/*
 * Signs a user in through an emailed link: it checks the address, opens a polling session, has the
 * link sent, then polls until a session appears or the attempts run out. runSend() keeps the
 * loading flag set from the request to the end of polling, which holds canSubmit() false and so
 * admits one send at a time. Clearing m_polling is how other methods end the wait. After a
 * suspension, the coroutines test that the model still exists before touching its members.
 */
#include "SignInViewModel.h"

#include "api/AuthService.h"
#include "model/ClientError.h"
#include "model/Log.h"

#include <QCoreApplication>
#include <QRegularExpression>

SignInViewModel::SignInViewModel(QObject* parent)
    : QObject(parent)
{
}

// Ends the polling loop's sleep early, so the coroutine does not wait out its interval for a model
// that is gone.
SignInViewModel::~SignInViewModel() { m_life.cancel(); }

bool SignInViewModel::isValidEmail(const QString& email)
{
    // The whole text must match: a trailing line break is no way out.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(email).hasMatch();
}

bool SignInViewModel::isValidEmail() const { return isValidEmail(m_email); }

QString SignInViewModel::validityTag() const
{
    // An untouched field gets no tag rather than an invalid one.
    if (m_email.isEmpty())
        return {};
    return isValidEmail() ? QCoreApplication::translate("AuthView", "VALID")
                          : QCoreApplication::translate("AuthView", "INVALID");
}

bool SignInViewModel::canSubmit() const { return !m_email.isEmpty() && isValidEmail() && !m_loading; }

void SignInViewModel::setEmail(const QString& email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT emailChanged();
    updateCanSubmit();
}

// Compares with the last announced answer, so typing within a still invalid address emits nothing.
void SignInViewModel::updateCanSubmit()
{
    const bool can = canSubmit();
    if (can == m_canSubmit)
        return;
    m_canSubmit = can;
    Q_EMIT canSubmitChanged();
}

void SignInViewModel::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT isLoadingChanged();
    updateCanSubmit();
}

// Both flags share one signal, so they are set together before it is emitted and listeners do not
// see a half-changed pair.
void SignInViewModel::setPolling(bool polling, bool givenUp)
{
    if (m_polling == polling && m_givenUp == givenUp)
        return;
    m_polling = polling;
    m_givenUp = givenUp;
    Q_EMIT isPollingChanged();
}

void SignInViewModel::setShowSuccess(bool show)
{
    if (m_showSuccess == show)
        return;
    m_showSuccess = show;
    Q_EMIT showSuccessChanged();
}

void SignInViewModel::showSessionEnded()
{
    setError(QCoreApplication::translate("AuthView", "Your session has ended. Please sign in again."));
}

void SignInViewModel::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorMessageChanged();
}

void SignInViewModel::submit()
{
    if (canSubmit())
        send();
}

void SignInViewModel::send()
{
    // Nobody keeps the task: it runs to its end.
    runSend();
}

void SignInViewModel::sendAgain()
{
    if (!m_givenUp)
        return;
    setShowSuccess(false);
    setPolling(false);
    // The field may have been edited since the link went out. This must precede send(), which
    // reads the address from m_email.
    setEmail(m_sentEmail);
    send();
}

void SignInViewModel::retry()
{
    // A running loop sees the cleared flag only at its next test, after the sleep and poll under
    // way. Until it returns, loading stays on and a new send is refused.
    setShowSuccess(false);
    setPolling(false);
    setEmail(QString());
}

QCoro::Task<void> SignInViewModel::runSend()
{
    // Checked and claimed before the first suspension, so a second send
    // started meanwhile ends here.
    if (!canSubmit())
        co_return;
    if (!m_auth || !m_clock) {
        // Whoever made the screen forgot its services; nothing can be sent.
        Log::line(QStringLiteral("[Auth] The sign-in screen has no sign-in service"));
        co_return;
    }
    setLoading(true);
    setError(std::nullopt);

    QPointer<SignInViewModel> self(this);
    AuthService& service = *m_auth;
    const QString email = m_email;
    // Read now: whoever owns the service may have dropped it by the time a
    // failing request comes back.
    const QString baseUrl = service.api().baseURL().toString(QUrl::FullyEncoded);
    std::optional<QString> failure;
    try {
        const QString pollingId = co_await service.initMobileSession(email);
        if (!self)
            co_return;
        // Stored before the link is requested, so that pollForSession() finds the id once the link
        // is out.
        m_pollingId = pollingId;
        co_await service.sendMagicLink(email);
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (failure) {
        Log::line(QStringLiteral("[Auth] Magic link request failed: ") + *failure);
        Log::line(QStringLiteral("[Auth] API base URL: ") + baseUrl);
        if (!self)
            co_return;
        setError(failure);
        setLoading(false);
        co_return;
    }
    if (!self)
        co_return;
    // The address this link went to, kept apart from m_email, which can change during the wait.
    m_sentEmail = email;
    setShowSuccess(true);
    setPolling(true);

    co_await pollForSession();
    if (!self)
        co_return;
    // Reached however polling ended while the model lives: session found, attempts used up, or the
    // wait called off.
    setLoading(false);
}

QCoro::Task<void> SignInViewModel::pollForSession()
{
    if (!m_pollingId)
        co_return;
    const QString pollingId = *m_pollingId;
    QPointer<SignInViewModel> self(this);
    AuthService& service = *m_auth;
    Clock& waits = *m_clock;
    const TaskHandle life = m_life;
    // Copied into the coroutine's frame because the callback must still run when the model has
    // gone during the poll.
    const auto signIn = onSignedIn;

    int attempt = 0;
    while (self && self->m_polling) {
        // Ended early: the model or the clock went.
        const bool ended = co_await waits.sleep(kPollIntervalMs, life);
        if (ended || !self)
            co_return;
        Log::line(QStringLiteral("[Auth] Polling for session... attempt ") + QString::number(attempt + 1));
        const std::optional<std::pair<QString, User>> found = co_await service.pollMobileSession(pollingId);
        if (found) {
            Log::line(QStringLiteral("[Auth] Session found!"));
            // The service has stored the token: the sign-in goes through even
            // when the screen went away during the poll.
            if (self)
                Q_EMIT self->signedIn(found->second);
            // Awaited before polling is cleared, so the screen stays in its waiting state until
            // the sign-in work is done.
            if (signIn)
                co_await signIn(found->second);
            if (self)
                self->setPolling(false);
            co_return;
        }
        if (!self)
            co_return;
        // Counts from zero: with a limit of 3, the polls run as attempts 0, 1 and 2, and an empty
        // third one gives up without another sleep.
        if (attempt == kMaxPollAttempts - 1) {
            Log::line(
                QStringLiteral("[Auth] No session after %1 polls: stopped waiting for the link").arg(kMaxPollAttempts));
            setPolling(false, true);
            co_return;
        }
        ++attempt;
    }
}
