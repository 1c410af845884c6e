// The sign-in screen's model against the in-process development server, its
// waits in virtual time: validation, the send and its errors, the poll loop
// to a session, to its limit and after a retry.
#include "ApiHarness.h"
#include "LogCapture.h"

#include "api/AuthService.h"
#include "platform/VirtualClock.h"
#include "shell/screens/SignInViewModel.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTcpServer>

using devserver::HttpReply;
using namespace Qt::StringLiterals;

namespace {

// Compared as a whole path, so the request to "/api/auth/mobile-session/init" that opens a sign-in
// is not counted as a poll.
const QString kPollPath = QStringLiteral("/api/auth/mobile-session");

// Held by the test object and not by the model, so a sign-in that completes after the model is
// destroyed can still be read.
struct SignIns {
    QList<User> users;
};

// What the application state would do on sign-in, reduced to a record.
QCoro::Task<void> recordSignIn(SignIns* into, User user)
{
    // A QCoro task starts running when it is called, so the user is recorded before the call
    // returns. The pointer must outlive the call; here it points at a member of the test object.
    into->users.append(std::move(user));
    co_return;
}

} // namespace

// One harness, service, clock and model per test function and data row. The server is reached over
// real sockets while the pauses between polls run on the virtual clock, so the tests move the
// clock by hand and then wait in real time for the request that follows.
class TestSignInViewModel : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<VirtualClock> clock;
    std::unique_ptr<SignInViewModel> vm;
    // The test object is shared by all the tests, so init() empties this record; a user left from
    // an earlier test would spoil the counts.
    SignIns signIns;

    // Counts from the server's request log, so it tells what arrived there and not what the model
    // believes it sent. The comparison adds 1 for a match and 0 otherwise.
    int polls() const
    {
        int n = 0;
        for (const auto& r : h->control().requests())
            n += r.path == kPollPath;
        return n;
    }
    int requestsTo(const QString& path) const
    {
        int n = 0;
        for (const auto& r : h->control().requests())
            n += r.path == path;
        return n;
    }
    // One pause and the poll after it; back when the loop waits again or ends.
    bool pollOnce()
    {
        // Read before the clock moves, so the poll this step causes is the one that makes the
        // count before + 1.
        const int before = polls();
        // Exactly one wait means the loop is paused. With none there is no pause to end, and
        // advancing would bring no poll to wait for.
        if (clock->pendingCount() != 1)
            return false;
        clock->advance(SignInViewModel::kPollIntervalMs);
        // The pause is virtual but the request is not: it needs the event loop to run and some
        // real time, which kSlowdown stretches.
        if (!QTest::qWaitFor([&] { return polls() == before + 1; }, 3000 * kSlowdown))
            return false;
        // A poll in the server's log may still have its reply on the way. Without this second wait
        // the next pollOnce() could find no pending pause and return false.
        return QTest::qWaitFor([&] { return clock->pendingCount() == 1 || !vm->isLoading(); }, 3000 * kSlowdown);
    }
    // Plays the user clicking the link: it makes a session and puts its token on the pending
    // sign-ins for the address, for the next poll to find. The address is compared with its letter
    // case, so callers pass the lower-case form even when the form was sent with capitals.
    void verifyEmail(const QString& email, const QString& userId)
    {
        const QString token = h->server.state().createSession(userId).token;
        for (auto& p : h->server.state().signIn.pending) {
            if (p.email == email)
                p.sessionToken = token;
        }
    }
    // True means the send came to an end, well or badly; the caller still has to check
    // showSuccess(). After a good send isLoading() stays true because polling goes on, which is
    // why the success flag is tested as well.
    bool sendAndWait(const QString& email)
    {
        vm->setEmail(email);
        vm->send();
        return QTest::qWaitFor([&] { return vm->showSuccess() || !vm->isLoading(); }, 3000 * kSlowdown);
    }

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<ApiHarness>();
        auth = std::make_unique<AuthService>(*h->client);
        clock = std::make_unique<VirtualClock>();
        vm = std::make_unique<SignInViewModel>();
        vm->setAuthService(auth.get());
        vm->setClock(clock.get());
        signIns = {};
        // The callback captures the test object and not the model, so it stays valid for a poll
        // that ends after the model is gone.
        vm->onSignedIn = [this](User u) { return recordSignIn(&signIns, std::move(u)); };
    }
    void cleanup()
    {
        // The model goes before the clock, since it was handed a plain pointer to it.
        vm.reset();
        clock.reset();
    }

    // A model nobody gave its services sends nothing and says why, instead
    // of reaching for a process-wide client.
    void withoutServicesNothingIsSent()
    {
        LogCapture log;
        SignInViewModel bare;
        bare.setEmail(QStringLiteral("ada@zelk.test"));
        // The button follows the address alone; the missing service shows only when send() is
        // called.
        QVERIFY(bare.canSubmit());
        bare.send();
        QVERIFY(!bare.isLoading());
        QVERIFY(!bare.showSuccess());
        QVERIFY(log.contains(QStringLiteral("[Auth] The sign-in screen has no sign-in service")));
        QCOMPARE(h->control().requests().size(), 0);
    }

    void validation_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("tag");
        // An empty field has an empty tag of its own, so an untouched form is not marked as
        // invalid, yet it cannot be submitted either.
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("no at sign") << "ada"
                                    << "INVALID";
        // The full stop before the at sign does not count; the part after it, "zelk", has none.
        QTest::newRow("no full stop after the at sign") << "a.b@zelk"
                                                        << "INVALID";
        QTest::newRow("shortest") << "a@b.c"
                                  << "VALID";
        QTest::newRow("two full stops") << "a@b.c.d"
                                        << "VALID";
        QTest::newRow("capitals") << "Ada@Zelk.Test"
                                  << "VALID";
        QTest::newRow("leading space") << " a@b.c"
                                       << "INVALID";
        QTest::newRow("trailing space") << "a@b.c "
                                        << "INVALID";
        // A pattern that ends in "$" can also match before a final line break, so this row needs a
        // stricter end than that.
        QTest::newRow("trailing line break") << "a@b.c\n"
                                             << "INVALID";
        QTest::newRow("space inside") << "a b@c.d"
                                      << "INVALID";
        QTest::newRow("two at signs") << "a@@b.c"
                                      << "INVALID";
        // U+00A0 is white space outside ASCII. The escape takes exactly four hex digits, so the
        // "b" after it is the letter and the address reads a, no-break space, b.
        QTest::newRow("no-break space") << QString::fromUtf8("a\u00a0b@c.d") << "INVALID";
    }
    // The tag, the button's state and Return all follow the one rule.
    void validation()
    {
        QFETCH(QString, email);
        QFETCH(QString, tag);
        vm->setEmail(email);
        QCOMPARE(vm->validityTag(), tag);
        QCOMPARE(vm->canSubmit(), tag == "VALID");
        vm->submit();
        // Read with no wait in between: an accepted address sets the loading state within the call
        // itself.
        QCOMPARE(vm->isLoading(), tag == "VALID");
        if (tag != "VALID")
            QCOMPARE(h->control().requests().size(), 0);
        // Lets the send of a valid row finish before cleanup. Either outcome will do, since these
        // rows are about the address and not the reply; an invalid row passes at once.
        QTRY_VERIFY(vm->showSuccess() || !vm->isLoading());
    }

    // First poll 3 seconds after the link went, attempts counted from 1; a
    // verified poll signs in once with the session's user.
    void pollsToSession()
    {
        LogCapture log;
        QSignalSpy signedIn(vm.get(), &SignInViewModel::signedIn);
        // Capitals on purpose: sentEmail() must keep them as typed, while the pending sign-in is
        // found further down under the lower-case address.
        QVERIFY(sendAndWait(QStringLiteral("Ada@Zelk.test")));
        QVERIFY(vm->showSuccess());
        QVERIFY(vm->isPolling());
        QVERIFY(vm->isLoading());
        QVERIFY(!vm->canSubmit());
        QCOMPARE(vm->sentEmail(), QStringLiteral("Ada@Zelk.test"));
        QCOMPARE(polls(), 0);
        QCOMPARE(clock->pendingCount(), 1);
        // The new clock has not been advanced, so the deadline equals one interval, 3000 ms. The
        // -1 makes a missing deadline fail the comparison.
        QCOMPARE(clock->nextDeadline().value_or(-1), qint64(3000));

        QVERIFY(pollOnce());
        QVERIFY(vm->isPolling());
        // Verified between the two polls, so attempt 1 finds nothing and attempt 2 brings the
        // session.
        verifyEmail(QStringLiteral("ada@zelk.test"), QStringLiteral("usr_ada"));
        QVERIFY(pollOnce());

        QTRY_VERIFY(!vm->isLoading());
        QVERIFY(!vm->isPolling());
        QCOMPARE(signedIn.size(), 1);
        QCOMPARE(signIns.users.size(), 1);
        QCOMPARE(signIns.users.first().id, QStringLiteral("usr_ada"));
        QVERIFY(h->client->sessionToken());
        const QStringList lines = log.lines().filter(QStringLiteral("[Auth] "));
        QCOMPARE(lines.filter(QStringLiteral("Polling for session... attempt")),
                 QStringList({ "[Auth] Polling for session... attempt 1", "[Auth] Polling for session... attempt 2" }));
        // The success line must be the last one, so a further attempt logged after the session was
        // found would fail here.
        QVERIFY(lines.last() == QStringLiteral("[Auth] Session found!"));
        QCOMPARE(clock->pendingCount(), 0);
    }

    // Sixty polls without a session: the loop stops with no error text and
    // the card keeps the link-sent state.
    void givesUpAfterSixtyPolls()
    {
        LogCapture log;
        QVERIFY(sendAndWait(QStringLiteral("ada@zelk.test")));
        for (int i = 0; i < SignInViewModel::kMaxPollAttempts; ++i)
            QVERIFY2(pollOnce(), qPrintable(QString::number(i)));
        QTRY_VERIFY(!vm->isLoading());
        QVERIFY(!vm->isPolling());
        QVERIFY(vm->showSuccess());
        QVERIFY(!vm->hasError());
        // Written as a number and not as kMaxPollAttempts, so changing the constant fails the
        // test. Sixty pauses of 3000 ms are 180 seconds of virtual time.
        QCOMPARE(polls(), 60);
        QCOMPARE(clock->pendingCount(), 0);
        const QStringList attempts = log.lines().filter(QStringLiteral("[Auth] Polling for session... attempt "));
        QCOMPARE(attempts.size(), 60);
        QVERIFY(attempts.last().endsWith(QStringLiteral("attempt 60")));
        QVERIFY(signIns.users.isEmpty());
        // The card says it stopped waiting, and so does the log.
        QVERIFY(vm->hasGivenUp());
        QVERIFY(log.lines().contains(u"[Auth] No session after 60 polls: stopped waiting for the link"_s));

        // Sending again mails a new link to the same address and waits anew.
        const int links = h->server.state().signIn.outbox.size();
        // No address is set before this call: it has to come from the earlier send, as the checks
        // on sentEmail() and the outbox confirm.
        vm->sendAgain();
        QTRY_VERIFY(vm->isPolling());
        QVERIFY(!vm->hasGivenUp());
        QVERIFY(vm->showSuccess());
        QCOMPARE(vm->sentEmail(), u"ada@zelk.test"_s);
        QCOMPARE(h->server.state().signIn.outbox.size(), links + 1);
        verifyEmail(u"ada@zelk.test"_s, u"usr_ada"_s);
        QVERIFY(pollOnce());
        QTRY_COMPARE(signIns.users.size(), 1);
    }

    // Retry while waiting empties the form at once; the running loop makes
    // one more poll, whose session still signs in; a new send starts over.
    void retryWhileWaiting_data()
    {
        QTest::addColumn<bool>("lastPollFindsSession");
        QTest::newRow("nothing found") << false;
        QTest::newRow("found by the last poll") << true;
    }
    void retryWhileWaiting()
    {
        QFETCH(bool, lastPollFindsSession);
        QVERIFY(sendAndWait(QStringLiteral("ada@zelk.test")));
        QVERIFY(pollOnce());
        const std::optional<QString> firstId = vm->pollingId();

        vm->retry();
        QVERIFY(!vm->showSuccess());
        QVERIFY(!vm->isPolling());
        QCOMPARE(vm->email(), QString());
        // Still loading although no longer polling: the pause under way is not cancelled, and
        // pollOnce() below needs that one pending wait.
        QVERIFY(vm->isLoading());
        if (lastPollFindsSession)
            verifyEmail(QStringLiteral("ada@zelk.test"), QStringLiteral("usr_ada"));
        QVERIFY(pollOnce());
        QTRY_VERIFY(!vm->isLoading());
        // One poll before the retry and one after it.
        QCOMPARE(polls(), 2);
        QCOMPARE(clock->pendingCount(), 0);
        QCOMPARE(signIns.users.size(), lastPollFindsSession ? 1 : 0);
        if (lastPollFindsSession)
            return;

        // Starts only now, so the attempts of the first loop are left out and the new loop must
        // count from 1 again.
        LogCapture log;
        QVERIFY(sendAndWait(QStringLiteral("ada@zelk.test")));
        QVERIFY(vm->pollingId() != firstId);
        QVERIFY(pollOnce());
        QCOMPARE(log.lines().filter(QStringLiteral("Polling for session")),
                 QStringList({ "[Auth] Polling for session... attempt 1" }));
        // Checks the id that reached the server, so a loop still asking with the first send's id
        // would fail.
        QCOMPARE(h->control().lastRequest(kPollPath)->query.queryItemValue(QStringLiteral("id")), *vm->pollingId());
    }

    // Failures of the two requests: the form stays with the address and the
    // error text, and nothing polls.
    void sendErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("pollingIdKept");
        // An empty path means no scripted reply: the server itself refuses the unknown address.
        // The polling id is kept because it came from the request before the magic link.
        QTest::newRow("not registered") << "" << 0 << QByteArray() << "nobody@zelk.test"
                                        << "This email is not registered. Contact your admin for an invite." << true;
        QTest::newRow("mobile session refused")
            << "/api/auth/mobile-session/init" << 500 << QByteArray("{}") << "ada@zelk.test"
            << "HTTP error: 500" << false;
        // The status is fine but the empty object lacks what the model needs. Only the start of
        // the text is compared, as the detail after it is left open.
        QTest::newRow("mobile session unreadable")
            << "/api/auth/mobile-session/init" << 200 << QByteArray("{}") << "ada@zelk.test"
            << "Decoding error: " << false;
        QTest::newRow("magic link refused")
            << "/api/auth/sign-in/magic-link" << 502 << QByteArray("gateway down") << "ada@zelk.test"
            << "MAGIC_LINK_FAILED: gateway down" << true;
    }
    void sendErrors()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, email);
        QFETCH(QString, error);
        QFETCH(bool, pollingIdKept);
        if (!path.isEmpty())
            h->script(path, HttpReply::bytes(status, body, "text/plain"));
        LogCapture log;
        QVERIFY(sendAndWait(email));
        QVERIFY(!vm->showSuccess());
        QVERIFY(!vm->isLoading());
        QVERIFY2(vm->errorMessage().startsWith(error), qPrintable(vm->errorMessage()));
        QCOMPARE(vm->email(), email);
        QVERIFY(vm->canSubmit());
        QCOMPARE(vm->pollingId().has_value(), pollingIdKept);
        QCOMPARE(clock->pendingCount(), 0);
        // The two requests go in order: without a polling id from the first, the magic link is not
        // asked for.
        QCOMPARE(requestsTo(QStringLiteral("/api/auth/sign-in/magic-link")), pollingIdKept ? 1 : 0);
        QVERIFY(log.contains(QStringLiteral("[Auth] Magic link request failed: ")));
        QVERIFY(log.contains(QStringLiteral("[Auth] API base URL: ") + h->server.baseUrl().toString()));

        // The next send clears the row first.
        h->control().reset();
        vm->setEmail(QStringLiteral("ada@zelk.test"));
        vm->send();
        QVERIFY(!vm->hasError());
        QTRY_VERIFY(vm->showSuccess());
    }

    void unreachableServerShowsItsError()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        // The port has to be read while the probe is listening, as serverPort() gives 0 once it is
        // closed. After the close nothing listens there and a connection is refused.
        const QUrl dead(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
        probe.close();
        auto client = h->makeClient(dead, ApiHarness::kTimeout);
        AuthService deadAuth(*client);
        vm->setAuthService(&deadAuth);
        QVERIFY(sendAndWait(QStringLiteral("ada@zelk.test")));
        QVERIFY(vm->hasError());
        QVERIFY(!vm->errorMessage().isEmpty());
        QVERIFY(!vm->showSuccess());
    }

    // Two sends in one turn: the second finds the first under way.
    void secondSendEndsAtOnce()
    {
        vm->setEmail(QStringLiteral("ada@zelk.test"));
        vm->send();
        vm->send();
        QTRY_VERIFY(vm->showSuccess());
        // This is the first of a send's two requests, so a second send that got through would
        // raise the count to 2.
        QCOMPARE(requestsTo(QStringLiteral("/api/auth/mobile-session/init")), 1);
    }

    // The screen may go while a poll is out: a session it brings back still
    // signs the user in, and nothing waits on the clock afterwards.
    void sessionFoundAfterTheScreenWent()
    {
        QVERIFY(sendAndWait(QStringLiteral("ada@zelk.test")));
        // Verified before the first pause ends, so the very first poll has a session to bring
        // back.
        verifyEmail(QStringLiteral("ada@zelk.test"), QStringLiteral("usr_ada"));
        clock->advance(SignInViewModel::kPollIntervalMs);
        // Destroyed straight after the clock moved, with no wait for the reply. The user can then
        // arrive only through the callback, which must not depend on the model.
        vm.reset();
        QTRY_COMPARE(signIns.users.size(), 1);
        QCOMPARE(clock->pendingCount(), 0);
    }
};

ZELK_TEST_GUILESS_MAIN(TestSignInViewModel)
#include "tst_sign_in_view_model.moc"
