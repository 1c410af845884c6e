// The billing card's model against the in-process server: the status tables,
// the date rule, each display state with its failures, the checkout and
// portal buttons through a recording opener, and the server's two new
// procedures with the pages they hand out.
#include "SettingsFixture.h"

#include "support/LogCapture.h"
#include "support/Slowdown.h"

#include "platform/UrlOpener.h"
#include "settings/BillingSettingsModel.h"
#include "support/TestMain.h"

#include <QLocale>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace devserver;
using namespace Qt::StringLiterals;
using State = BillingSettingsModel::DisplayState;
using Tone = BillingSettingsModel::Tone;

namespace {

// The same paths select which requests get a scripted reply and which recorded ones are counted.
// Tests that post directly drop the leading slash with mid(1).
const QString kStatus = QStringLiteral("/api/rpc/billing/status");
const QString kCheckout = QStringLiteral("/api/rpc/billing/create-checkout");
const QString kPortal = QStringLiteral("/api/rpc/billing/portal-session");

// Works on its own copy and returns it, so a slow reply can be written inside the call to
// script(). The delay keeps a request running while the test presses again or closes the card.
HttpReply delayed(HttpReply reply, int ms)
{
    reply.delayMs = ms;
    return reply;
}

} // namespace

// Drives a BillingSettingsModel against the in-process server. show() sets up a signed-in user and
// loads a card; reshow() replaces the card but keeps the server, which is how a change made there
// becomes visible. Replies come from the server's own data unless a test scripts one first. Button
// presses end in a FakeUrlOpener, and postPage() then plays the browser's part on the page that
// was handed out. init() and cleanup() run around every data row, so no row inherits a fixture, a
// card or opener settings.
class TestBillingSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFixture> f;
    // The model is given plain pointers to the fixture's state and to the opener, so show() and
    // cleanup() let go of it before the fixture.
    std::unique_ptr<BillingSettingsModel> billing;
    FakeUrlOpener opener;

    // A fresh card for the user in the workspace (none for an empty id),
    // shown once: its first load has ended.
    void show(const QString& userId = QStringLiteral("usr_ada"),
              const QString& organizationId = QStringLiteral("org_acme"))
    {
        billing.reset();
        // cleanup() leaves no fixture, so the first call in a test builds one. A further call for
        // the same user keeps the server and its active workspace, whatever organizationId it is
        // given.
        if (!f || f->state->currentUserId() != userId)
            f = std::make_unique<SettingsFixture>(userId, organizationId);
        reshow();
    }
    void reshow()
    {
        // The server and its recorded requests stay, so request counts add up over reshowings.
        // runTask() comes back once the load has ended, which lets callers read the display state
        // directly.
        billing = std::make_unique<BillingSettingsModel>();
        billing->setAppState(f->state.get());
        billing->setUrlOpener(&opener);
        runTask(billing->loadBillingStatus());
    }
    void scriptStatus(int status, QByteArray body, int times = 1)
    {
        // With the default of one, the scripted reply serves the next load and the one after it
        // gets the server's own answer again. The failure test uses this to recover on the same
        // card.
        f->harness.script(kStatus, HttpReply::bytes(status, std::move(body), "application/json"), "POST", times);
    }
    // Presses the button and waits for the request to end.
    void press()
    {
        // actionLoading() is already true when runBillingAction() returns, as the double-press
        // test checks, so the wait cannot succeed before the request has begun.
        billing->runBillingAction();
        QTRY_VERIFY(!billing->actionLoading());
    }
    // A POST from this machine to one of the server's pages.
    int postPage(const QUrl& url)
    {
        QNetworkRequest request(url);
        // A browser posting the page's own form names the page's origin.
        request.setRawHeader("Origin", APIClient::originOf(url));
        QNetworkReply* reply = HttpSession::manager().post(request, QByteArray());
        // Attached after the post but before the event loop runs again, so the finished signal is
        // still to come.
        QSignalSpy done(reply, &QNetworkReply::finished);
        // The result of the wait is not looked at: after a timeout there is no status attribute
        // and toInt() gives 0, which matches none of the expected codes.
        done.wait(3000 * kSlowdown);
        // Deletion waits for the event loop, so the reply can still be read on the next line.
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

private Q_SLOTS:
    // Month names and date order follow the default locale; fixing it keeps texts such as "Mar 4,
    // 2026" the same on every machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void init()
    {
        // One opener serves all tests, so what it recorded and how it was told to fail is put back
        // before each row.
        opener.opened.clear();
        opener.succeeds = true;
        opener.failsLater = false;
    }
    void cleanup()
    {
        // The card goes first because it points into the fixture's state.
        billing.reset();
        f.reset();
    }

    void statusTables_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("label");
        QTest::addColumn<Tone>("tone");
        QTest::newRow("free") << "free"
                              << "Free"
                              << "FREE" << Tone::Secondary;
        QTest::newRow("active") << "active"
                                << "Pro"
                                << "ACTIVE" << Tone::Green;
        QTest::newRow("past_due") << "past_due"
                                  << "Pro"
                                  << "PAST DUE" << Tone::Orange;
        QTest::newRow("canceled") << "canceled"
                                  << "Pro"
                                  << "CANCELED" << Tone::Red;
        QTest::newRow("unpaid") << "unpaid"
                                << "Pro"
                                << "UNPAID" << Tone::Red;
        // A status outside the tables splits the answers: label and tone fall back to those of a
        // free plan, while the plan is still named Pro.
        QTest::newRow("trialing") << "trialing"
                                  << "Pro"
                                  << "FREE" << Tone::Secondary;
        // The comparison respects case: "Free" is not "free", so it is handled like an unknown
        // status and named Pro.
        QTest::newRow("Free, not exactly") << "Free"
                                           << "Pro"
                                           << "FREE" << Tone::Secondary;
    }
    void statusTables()
    {
        QFETCH(QString, status);
        // QTEST compares the value with the named column of the current row, so the expected
        // values need no QFETCH.
        QTEST(BillingSettingsModel::planName(status), "plan");
        QTEST(BillingSettingsModel::statusLabel(status), "label");
        QTEST(BillingSettingsModel::statusTone(status), "tone");
    }

    void formatDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Noon UTC is still March 4 in zones from UTC-12 up to just below UTC+12, so the expected
        // text does not depend on the local zone there.
        QTest::newRow("with a fraction") << "2026-03-04T12:00:00.250Z"
                                         << "Mar 4, 2026";
        QTest::newRow("without") << "2026-11-20T12:30:00Z"
                                 << "Nov 20, 2026";
        // A text without a time is not rewritten; like one that is no date at all, it comes back
        // unchanged.
        QTest::newRow("date alone") << "2026-03-04"
                                    << "2026-03-04";
        QTest::newRow("not a date") << "next Tuesday"
                                    << "next Tuesday";
    }
    void formatDate()
    {
        QFETCH(QString, text);
        QTEST(BillingSettingsModel::formatDate(text), "shown");
    }

    void noWorkspaceSendsNothing()
    {
        // An empty id leaves the user without an active workspace. The card must settle on
        // NotConfigured by itself, without asking the server.
        show(QStringLiteral("usr_ada"), QString());
        QCOMPARE(billing->displayState(), State::NotConfigured);
        QVERIFY(f->requests(kStatus).isEmpty());
    }

    void theConfiguredStates_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("organizationId");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("hasPeriod");
        QTest::addColumn<bool>("overdue");
        QTest::newRow("active") << "usr_ada"
                                << "org_acme"
                                << "Pro"
                                << "ACTIVE" << true << false;
        QTest::newRow("past due in grace") << "usr_ben"
                                           << "org_studio"
                                           << "Pro"
                                           << "PAST DUE" << true << true;
        // The free workspace is the one row without a period line; the canceled one keeps its line
        // although the plan has ended.
        QTest::newRow("free") << "usr_fay"
                              << "org_free"
                              << "Free"
                              << "FREE" << false << false;
        QTest::newRow("canceled") << "usr_fay"
                                  << "org_canceled"
                                  << "Pro"
                                  << "CANCELED" << true << false;
    }
    void theConfiguredStates()
    {
        QFETCH(QString, userId);
        QFETCH(QString, organizationId);
        show(userId, organizationId);
        QCOMPARE(billing->displayState(), State::Configured);
        QTEST(billing->planName(), "plan");
        QTEST(billing->statusLabel(), "label");
        // Only the presence of the line is compared, since its date comes from the server's data.
        // The wording is checked with scripted replies in renewalAndCancellationLines().
        QTEST(!billing->periodText().isEmpty(), "hasPeriod");
        QTEST(billing->showsOverdueWarning(), "overdue");
        QCOMPARE(billing->showsUpgradeHint(), billing->isFree());
        // The whole object is compared, so an additional field in the request would fail as surely
        // as a wrong id.
        QCOMPARE(SettingsFixture::bodyOf(f->requests(kStatus).first()),
                 QJsonObject({ { "organizationId", organizationId } }));
    }

    void renewalAndCancellationLines()
    {
        show();
        // cancelAtPeriodEnd picks the verb, "Cancels" for true and "Renews" for false, and the
        // date goes through the same rule as formatDate(): the half second is dropped and March 4
        // remains.
        scriptStatus(200, R"({"billingEnabled":true,"status":"active","currentPeriodEnd":"2026-03-04T12:00:00.5Z",
                              "cancelAtPeriodEnd":true,"hasStripeSubscription":true})");
        reshow();
        QCOMPARE(billing->periodText(), QStringLiteral("Cancels Mar 4, 2026"));
        // An end date that cannot be read is shown as it came, so "soon" gives "Renews soon"
        // rather than an empty line.
        scriptStatus(200, R"({"billingEnabled":true,"status":"active","currentPeriodEnd":"soon",
                              "cancelAtPeriodEnd":false,"hasStripeSubscription":true})");
        reshow();
        QCOMPARE(billing->periodText(), QStringLiteral("Renews soon"));
        // A free plan names no period, whatever the reply holds.
        scriptStatus(200, R"({"billingEnabled":true,"status":"free","currentPeriodEnd":"2026-03-04T12:00:00Z",
                              "cancelAtPeriodEnd":false,"hasStripeSubscription":false})");
        reshow();
        QCOMPARE(billing->periodText(), QString());
    }

    void aDeploymentWithoutBilling()
    {
        show();
        // The switch sits in the server's state, which exists only after show(). The card loaded
        // before it knows nothing of the change, hence the reshow.
        f->harness.server.state().accounts.billingDisabled = true;
        reshow();
        QCOMPARE(billing->displayState(), State::NotConfigured);
    }

    // A failure is not a setting: the card says it could not load, and
    // tries again on its next showing.
    void aFailedFirstLoadShowsTheFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged");
        QTest::newRow("500") << 500 << QByteArray(R"({"message":"down"})") << "HTTP error: 500";
        // A well-formed 200 reply that lacks one required field counts as a failed load; the field
        // is not filled in with a default.
        QTest::newRow("no hasStripeSubscription")
            << 200 << QByteArray(R"({"billingEnabled":true,"status":"active","cancelAtPeriodEnd":false})")
            << "Decoding error";
    }
    void aFailedFirstLoadShowsTheFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        show();
        // Scripted after show(), whose own load would otherwise use up the reply. The fresh card
        // made by reshow() then meets the failure with nothing loaded before.
        scriptStatus(status, body);
        LogCapture log;
        reshow();
        QCOMPARE(billing->displayState(), State::Failed);
        QVERIFY(log.contains(QStringLiteral("[Settings] Failed to load billing status: ") + logged));
        // The same card, loaded again, fills; a later failure keeps it.
        runTask(billing->loadBillingStatus());
        // The scripted failure was used up by the first load, so this one is answered from the
        // server's data.
        QCOMPARE(billing->displayState(), State::Configured);
        scriptStatus(status, body);
        runTask(billing->loadBillingStatus());
        // With a status already on the card, the same failure leaves both the state and the ACTIVE
        // label as they were.
        QCOMPARE(billing->displayState(), State::Configured);
        QCOMPARE(billing->statusLabel(), QStringLiteral("ACTIVE"));
    }

    void leavingStopsTheLoadAsAFailure()
    {
        show();
        f->harness.script(kStatus, delayed(HttpReply::json(200, QJsonObject {}), 2000), "POST");
        // Built by hand because reshow() waits for the load to end, and this load has to be
        // stopped before that.
        billing = std::make_unique<BillingSettingsModel>();
        billing->setAppState(f->state.get());
        LogCapture log;
        billing->startLoad();
        QTRY_COMPARE(f->requests(kStatus).size(), 1);
        // Stopping takes the same way out as a failed request: the failure is logged and the card,
        // with nothing loaded yet, shows Failed.
        billing->stopLoad();
        QTRY_VERIFY(log.contains(QStringLiteral("[Settings] Failed to load billing status: ")));
        QCOMPARE(billing->displayState(), State::Failed);
    }

    void theReturnedAddressGoesThroughTheOpener_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << QByteArray("{\"url\":\"https://pay.example.com/c/s3cret\"}") << true;
        QTest::newRow("file") << QByteArray("{\"url\":\"file:///home/s3cret\"}") << false;
        // The raw string needs the delimiter j: the address ends in a parenthesis followed by a
        // quote, which would close a plain raw string early.
        QTest::newRow("javascript") << QByteArray(R"j({"url":"javascript:s3cret()"})j") << false;
        QTest::newRow("relative") << QByteArray(R"({"url":"/c/s3cret"})") << false;
        QTest::newRow("null") << QByteArray(R"({"url":null})") << false;
        QTest::newRow("absent") << QByteArray(R"({})") << false;
    }
    void theReturnedAddressGoesThroughTheOpener()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, opens);
        show(); // Acme is paid: the portal
        f->harness.script(kPortal, HttpReply::bytes(200, reply, "application/json"), "POST");
        LogCapture log;
        press();
        // Of the six replies only the https address may count as opened. A relative address is not
        // completed against the server, and a null or absent one opens nothing.
        QCOMPARE(opener.opened.size(), opens ? 1 : 0);
        // The marker s3cret stands in every address of the table, opened or not, so an address
        // written to the log in either case is found.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
    }

    // A reply that does not decode names its own record.
    void aBadPageReplyNamesItsRecord_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("organizationId");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("record");
        // The workspace decides which request the button sends: a free one asks for checkout, a
        // paid one for the portal. Each row therefore pairs a user and workspace with the path to
        // script.
        QTest::newRow("checkout") << u"usr_fay"_s << u"org_free"_s << kCheckout << u"CheckoutResponse"_s;
        QTest::newRow("portal") << u"usr_ada"_s << u"org_acme"_s << kPortal << u"PortalResponse"_s;
    }
    void aBadPageReplyNamesItsRecord()
    {
        QFETCH(QString, userId);
        QFETCH(QString, organizationId);
        QFETCH(QString, path);
        QFETCH(QString, record);
        show(userId, organizationId);
        // A number where the address should be text makes decoding fail, and the log line must
        // then carry the record's name from the row.
        f->harness.script(path, HttpReply::bytes(200, R"({"url":5})", "application/json"), "POST");
        LogCapture log;
        press();
        QVERIFY2(log.contains(u"[API] Decode error for "_s + record + u": "_s), qPrintable(log.lines().join(u'\n')));
        QVERIFY(opener.opened.isEmpty());
    }

    // The browser did not open the page, at once or once started: the card
    // offers its address to copy; a refused address is never offered, and
    // the next press starts clean.
    void aPageTheBrowserDidNotOpenIsOffered_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("offered");
        const QString page = QStringLiteral("https://pay.example.com/c/abc");
        const QByteArray https("{\"url\":\"https://pay.example.com/c/abc\"}");
        // succeeds says what the opener answers at once, while failsLater, set for every row, adds
        // a failure after a start that looked good. Both ways must end with the same address on
        // offer.
        QTest::newRow("fails once started") << https << true << page;
        QTest::newRow("fails at once") << https << false << page;
        QTest::newRow("refused") << QByteArray("{\"url\":\"file:///home/abc\"}") << false << QString();
    }
    void aPageTheBrowserDidNotOpenIsOffered()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, succeeds);
        QFETCH(QString, offered);
        show();
        opener.succeeds = succeeds;
        opener.failsLater = true;
        f->harness.script(kPortal, HttpReply::bytes(200, reply, "application/json"), "POST");
        press();
        QTRY_COMPARE(billing->unopenedAddress(), offered);
        // In the refused row the expected address is empty and matches straight away, so the pause
        // gives a late offer time to show up before the second comparison.
        QTest::qWait(50);
        QCOMPARE(billing->unopenedAddress(), offered);

        opener.succeeds = true;
        opener.failsLater = false;
        // Called directly instead of through press(), because the old address must be gone as soon
        // as the button is pressed, before any reply.
        billing->runBillingAction();
        QCOMPARE(billing->unopenedAddress(), QString());
        QTRY_VERIFY(!billing->actionLoading());
        QCOMPARE(billing->unopenedAddress(), QString());
    }

    // The card closed while its request ran, and the opener it was given
    // went with it: nothing is opened through it.
    void aCardClosedDuringItsRequestOpensNothing()
    {
        show();
        f->harness.script(
            kPortal,
            delayed(HttpReply::bytes(200, QByteArray("{\"url\":\"https://pay.example.com/c/1\"}"), "application/json"),
                    300),
            "POST");
        // A separate opener that can really be destroyed; the shared one outlives the test and
        // could not show that the request still reaches for it.
        auto gone = std::make_unique<FakeUrlOpener>();
        billing->setUrlOpener(gone.get());
        LogCapture log;
        billing->runBillingAction();
        // Both go while the reply is held back for 300 ms, the card before the opener it points
        // to. The rest of the request then runs without either, and the log line waited for below
        // shows that it got there.
        billing.reset();
        gone.reset();
        QTRY_VERIFY(log.contains(QStringLiteral("[Settings] Billing page ready after its page closed; not opened")));
        QVERIFY(opener.opened.isEmpty());
    }

    void aDoublePressSendsOneRequest()
    {
        show(QStringLiteral("usr_fay"), QStringLiteral("org_free"));
        // The delay keeps the first request running during the second press, which must be dropped
        // and not queued: one request is counted after loading ends.
        f->harness.script(kCheckout, delayed(HttpReply::json(200, QJsonObject {}), 300), "POST");
        billing->runBillingAction();
        QVERIFY(billing->actionLoading());
        billing->runBillingAction();
        QTRY_VERIFY(!billing->actionLoading());
        QCOMPARE(f->requests(kCheckout).size(), 1);
    }

    void anOwnerUpgradesThroughTheCheckoutPage()
    {
        show(QStringLiteral("usr_fay"), QStringLiteral("org_free"));
        QCOMPARE(billing->planName(), QStringLiteral("Free"));
        press();
        QCOMPARE(opener.opened.size(), 1);
        const QUrl page = opener.opened.first();
        // The address is one of the server's own pages on the loopback host, which is why
        // postPage() can act on it in the browser's place.
        QCOMPARE(page.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(SettingsFixture::bodyOf(f->requests(kCheckout).first()),
                 QJsonObject({ { "organizationId", "org_free" } }));
        // The action does not reload: the next showing does.
        QCOMPARE(f->requests(kStatus).size(), 1);
        // Completing the page changes the plan on the server only; the card still shows the old
        // one until reshow() loads it again.
        QCOMPARE(postPage(QUrl(page.toString() + QStringLiteral("/complete"))), 200);
        // The id was good for one action.
        QCOMPARE(postPage(QUrl(page.toString() + QStringLiteral("/complete"))), 404);
        reshow();
        QCOMPARE(billing->planName(), QStringLiteral("Pro"));
        QCOMPARE(billing->statusLabel(), QStringLiteral("ACTIVE"));
        // The renewal date is set by the server, so just the start of the line is compared.
        QVERIFY(billing->periodText().startsWith(QStringLiteral("Renews ")));
    }

    void theOwnerCancelsInThePortal()
    {
        show(QStringLiteral("usr_fay"), QStringLiteral("org_canceled"));
        press();
        QCOMPARE(opener.opened.size(), 1);
        // The page's overdue action turns the canceled workspace into a past-due one. As with
        // checkout, the card learns of it by loading again.
        QCOMPARE(postPage(QUrl(opener.opened.first().toString() + QStringLiteral("/overdue"))), 200);
        reshow();
        QCOMPARE(billing->statusLabel(), QStringLiteral("PAST DUE"));
        QVERIFY(billing->showsOverdueWarning());
    }

    void aPlainMemberIsRefused()
    {
        show(QStringLiteral("usr_gil"), QStringLiteral("org_free"));
        LogCapture log;
        press();
        // The card does not hold a plain member back: the request goes out and the server refuses
        // it with 403. Nothing is opened and no page is left on the server.
        QCOMPARE(f->requests(kCheckout).size(), 1);
        QVERIFY(opener.opened.isEmpty());
        QVERIFY(log.contains(QStringLiteral("[Settings] Failed to create checkout: HTTP error: 403")));
        QVERIFY(f->harness.server.state().accounts.billingPages.isEmpty());
    }

    void theProceduresCheckTheCaller_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("userId"); // empty: no token
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        for (const QString& path : { kCheckout, kPortal }) {
            // The last part of the path, such as "create-checkout", starts the row names, so a
            // failing row tells which procedure it belongs to.
            const QByteArray name = path.section(u'/', -1).toLatin1();
            QTest::newRow(name + " no token") << path << "" << QByteArray(R"({"organizationId":"org_free"})") << 401;
            QTest::newRow(name + " no id") << path << "usr_fay" << QByteArray("{}") << 400;
            // A workspace that does not exist gives 404, while one that exists but is closed to
            // the caller gives 403 in the rows below.
            QTest::newRow(name + " unknown") << path << "usr_fay" << QByteArray(R"({"organizationId":"org_x"})") << 404;
            QTest::newRow(name + " outsider")
                << path << "usr_ada" << QByteArray(R"({"organizationId":"org_free"})") << 403;
            // Belonging to the workspace is not enough: this member gets the same 403 as the
            // outsider.
            QTest::newRow(name + " member")
                << path << "usr_gil" << QByteArray(R"({"organizationId":"org_free"})") << 403;
        }
    }
    void theProceduresCheckTheCaller()
    {
        QFETCH(QString, path);
        QFETCH(QString, userId);
        QFETCH(QByteArray, body);
        // Uses the bare harness, without a card, so that nothing but the posted request reaches
        // the procedure.
        ApiHarness harness;
        if (!userId.isEmpty())
            harness.signIn(userId);
        QTEST(harness.postRaw(path.mid(1), body).status, "status");
        // A refused call must not leave a page behind, whichever check turned it down.
        QVERIFY(harness.server.state().accounts.billingPages.isEmpty());
    }

    void thePagesAnswerOnceAndExpire()
    {
        ApiHarness harness;
        harness.signIn(QStringLiteral("usr_fay"));
        // Posted directly because the card would send a free workspace to checkout; the procedure
        // itself grants its owner a portal page.
        const auto reply = harness.postRaw(kPortal.mid(1), R"({"organizationId":"org_free"})");
        QCOMPARE(reply.status, 200);
        const QUrl page(QJsonDocument::fromJson(reply.body).object().value("url").toString());
        QVERIFY(page.path().startsWith(QStringLiteral("/dev/billing/portal/")));
        // Long enough not to be guessed.
        QVERIFY(page.path().section(u'/', -1).size() >= 32);
        QNetworkReply* shown = HttpSession::manager().get(QNetworkRequest(page));
        QSignalSpy done(shown, &QNetworkReply::finished);
        // Unlike in postPage() the wait is checked here, since the status and the text of the page
        // are both read afterwards.
        QVERIFY(done.wait(3000 * kSlowdown));
        QCOMPARE(shown->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(shown->readAll().contains("Resume"));
        shown->deleteLater();
        // A checkout action on a portal page does nothing.
        QCOMPARE(postPage(QUrl(page.toString() + QStringLiteral("/complete"))), 404);
        // The loop variable is a reference, so the server's own records change. Moving the expiry
        // one second into the past saves waiting for it.
        for (DevBillingPage& p : harness.server.state().accounts.billingPages)
            p.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
        // Cancelling belongs to the portal, unlike the checkout action tried above, so here the
        // 404 stands for the expired page.
        QCOMPARE(postPage(QUrl(page.toString() + QStringLiteral("/cancel"))), 404);
        // The status code alone would not show that the action was left undone, so the workspace's
        // billing record is read as well.
        QVERIFY(!harness.server.state().accounts.billing.value(QStringLiteral("org_free")).cancelAtPeriodEnd);
    }
};

ZELK_TEST_GUILESS_MAIN(TestBillingSettings)
#include "tst_billing_settings.moc"
