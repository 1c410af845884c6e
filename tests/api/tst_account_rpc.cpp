// The push device, notification preference and billing procedures of the
// in-process development server, read with the client's strict records.
#include "ApiHarness.h"

#include "api/AccountRecords.h"
#include "model/DateRule.h"
#include "support/TestMain.h"

#include <QJsonObject>

using namespace std::chrono_literals;

namespace {

using StringBody = QHash<QString, QString>;

// Procedure names are dotted here; APIClient::rpcPath turns them into the path that is asked for,
// so "notification.preferences" goes to /api/rpc/notification/preferences, the path
// preferencesPerUser looks up in the request log.
const QString kRegister = QStringLiteral("notification.register-device");
const QString kUnregister = QStringLiteral("notification.unregister-device");
const QString kPreferences = QStringLiteral("notification.preferences");
const QString kUpdatePreferences = QStringLiteral("notification.update-preferences");
const QString kBilling = QStringLiteral("billing.status");

// The server takes a token only as an even number of lower-case hex digits; this one has eight.
// The refused rows further down hold the counterexamples "00FF" and "0ff".
const QString kToken = QStringLiteral("00ff10ab");

// Builds a complete registration body. The token and bundleId must both be there, and the platform
// must be spelled in capitals: badBodiesChangeNothing gets a 400 for a body without either field
// and for "macos".
StringBody registration(const QString& token = kToken)
{
    return { { QStringLiteral("platform"), QStringLiteral("MACOS") },
             { QStringLiteral("token"), token },
             { QStringLiteral("bundleId"), QStringLiteral("chat.zelk.app") } };
}

// Gives only the status, for the steps whose reply body does not matter. requestRaw hands back a
// 4xx as a value too, so a refusal arrives here as a number. The value is dereferenced unchecked,
// so the server has to be up and answering.
int post(ApiHarness& h, const QString& procedure, const QJsonValue& body)
{
    return runTask(h.client->requestRaw(HTTPMethod::POST, APIClient::rpcPath(procedure), body))
        .value->response.statusCode;
}

} // namespace

// Each test builds its own ApiHarness, and with it a new server state, so no device or preference
// carries over from one data row to the next. Qt Test runs a function once for every row of the
// _data slot of the same name.
class TestAccountRpc : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void billingStates_data();
    void billingStates();
    void preferencesPerUser();
    void devicesBelongToTheirUser();
    void refusals_data();
    void refusals();
    void badBodiesChangeNothing_data();
    void badBodiesChangeNothing();
};

// Each user has to be a member of the organization in the same row, as the server answers 403
// otherwise. That is why the unpaid row signs in usr_ben: usr_ada asking for org_unpaid is one of
// the refusals below.
void TestAccountRpc::billingStates_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("organization");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("graceAhead"); // else no grace period at all
    QTest::newRow("paid up") << "usr_ada"
                             << "org_acme"
                             << "active" << false;
    QTest::newRow("past due, in grace") << "usr_ada"
                                        << "org_studio"
                                        << "past_due" << true;
    QTest::newRow("past due, no grace") << "usr_ben"
                                        << "org_pastdue"
                                        << "past_due" << false;
    QTest::newRow("unpaid") << "usr_ben"
                            << "org_unpaid"
                            << "unpaid" << false;
}

void TestAccountRpc::billingStates()
{
    QFETCH(QString, user);
    QFETCH(QString, organization);
    QFETCH(QString, status);
    QFETCH(bool, graceAhead);
    ApiHarness h;
    h.signIn(user);

    std::optional<StringBody> body = StringBody { { QStringLiteral("organizationId"), organization } };
    const auto reply = runTask(h.client->rpc<BillingResponse, StringBody>(kBilling, body));
    QVERIFY(reply.ok());
    QVERIFY(reply.value->billingEnabled);
    QCOMPARE(reply.value->status, status);
    // The presence test comes first, so an absent date fails the check instead of being
    // dereferenced.
    QVERIFY(reply.value->currentPeriodEnd && DateRule::parse(*reply.value->currentPeriodEnd));
    // A row without grace demands that the field is absent; a date in the past would fail here.
    // When this comparison fails the function returns, so the dereference below has a value to
    // read.
    QCOMPARE(reply.value->gracePeriodEndsAt.has_value(), graceAhead);
    if (graceAhead)
        QVERIFY(*DateRule::parse(*reply.value->gracePeriodEndsAt) > QDateTime::currentDateTimeUtc());
}

void TestAccountRpc::preferencesPerUser()
{
    ApiHarness h;
    // Ben's hours are stored before Ada asks, so a server that mixed up its users would show them
    // in Ada's reply. Only the two hours are set; the default of the enabled flag is what the last
    // comparison expects as true.
    devserver::DevNotificationPrefs quiet;
    quiet.dndStart = QStringLiteral("22:00");
    quiet.dndEnd = QStringLiteral("07:00");
    h.server.state().accounts.preferences.insert(QStringLiteral("usr_ben"), quiet);
    h.signIn(QStringLiteral("usr_ada"));

    // No body at all, as the client sends it.
    const auto initial = runTask(h.client->rpc<PrefsResponse>(kPreferences));
    QVERIFY(initial.ok());
    // Nothing is stored for Ada, so these are the defaults: enabled, with no quiet hours. The
    // parentheses around the record are needed because the preprocessor would split the macro's
    // arguments at the commas inside the braces.
    QCOMPARE(*initial.value, (PrefsResponse { true, std::nullopt, std::nullopt }));
    QVERIFY(h.control().lastRequest(QStringLiteral("/api/rpc/notification/preferences"))->body.isEmpty());

    std::optional<QHash<QString, bool>> off
        = QHash<QString, bool> { { QStringLiteral("notificationsEnabled"), false } };
    QVERIFY(runTask(h.client->rpc<EmptyResponse, QHash<QString, bool>>(kUpdatePreferences, off)).ok());
    // Read back with a request of its own, so the false comes from what the server stored and not
    // from the reply to the update.
    QCOMPARE(runTask(h.client->rpc<PrefsResponse>(kPreferences)).value->notificationsEnabled, false);

    h.signIn(QStringLiteral("usr_ben"));
    const auto ben = runTask(h.client->rpc<PrefsResponse>(kPreferences));
    // Ada's switch to false must leave Ben's record as it was, and hours that run over midnight
    // come back as they were stored.
    QCOMPARE(*ben.value, (PrefsResponse { true, QStringLiteral("22:00"), QStringLiteral("07:00") }));
}

// Follows one token through register, register again, change of user and withdrawal. The server
// keeps one device for a token: a new registration by another user moves it, and only the user who
// holds it can remove it.
void TestAccountRpc::devicesBelongToTheirUser()
{
    ApiHarness h;
    // A reference to the live state, so the checks after each request see what that request
    // changed; a copy would stay as empty as it is now.
    const auto& accounts = h.server.state().accounts;
    const QJsonValue device = rec::encode(registration());
    const QJsonObject withdraw { { QStringLiteral("token"), kToken } };

    h.signIn(QStringLiteral("usr_ada"));
    const auto reply = runTask(h.client->requestRaw(HTTPMethod::POST, APIClient::rpcPath(kRegister), device));
    QCOMPARE(reply.value->response.statusCode, 200);
    const QJsonObject answer = rec::parseJson(reply.value->data).toObject();
    QCOMPARE(answer.value(QStringLiteral("platform")).toString(), QStringLiteral("MACOS"));
    const QString id = answer.value(QStringLiteral("id")).toString();
    QVERIFY(!id.isEmpty());
    // Registering again on the next launch keeps one device.
    QCOMPARE(post(h, kRegister, device), 200);
    QCOMPARE(accounts.devices.size(), 1);
    // The id has to survive too: dropping the old device and adding a new one would also leave a
    // count of one.
    QCOMPARE(accounts.devices[0].id, id);

    // The device now signed in as someone else is theirs; the first user
    // cannot withdraw it any more.
    h.signIn(QStringLiteral("usr_ben"));
    QCOMPARE(post(h, kRegister, device), 200);
    QCOMPARE(accounts.devices.size(), 1);
    QCOMPARE(accounts.devicesOf(QStringLiteral("usr_ben")).size(), 1);
    h.signIn(QStringLiteral("usr_ada"));
    // Withdrawing a device that belongs to someone else still answers 200, so the status does not
    // tell whether anything was removed. The count on the next line does.
    QCOMPARE(post(h, kUnregister, withdraw), 200);
    QCOMPARE(accounts.devices.size(), 1);

    h.signIn(QStringLiteral("usr_ben"));
    std::optional<StringBody> body = StringBody { { QStringLiteral("token"), kToken } };
    QVERIFY(runTask(h.client->rpc<EmptyResponse, StringBody>(kUnregister, body)).ok());
    QVERIFY(accounts.devices.isEmpty());
    // Withdrawing is repeatable: an unknown token gets the same 200 as a known one.
    QCOMPARE(post(h, kUnregister, withdraw), 200); // already gone
}

void TestAccountRpc::refusals_data()
{
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<QJsonValue>("body");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("status");
    const QJsonObject device
        = QJsonObject::fromVariantHash({ { QStringLiteral("platform"), QStringLiteral("MACOS") },
                                         { QStringLiteral("token"), kToken },
                                         { QStringLiteral("bundleId"), QStringLiteral("chat.zelk.app") } });
    const QJsonObject token { { QStringLiteral("token"), kToken } };
    const QJsonObject enabled { { QStringLiteral("notificationsEnabled"), false } };
    const auto org = [](const char* id) {
        return QJsonObject { { QStringLiteral("organizationId"), QLatin1StringView(id) } };
    };
    QTest::newRow("register, no token") << kRegister << QJsonValue(device) << false << 401;
    QTest::newRow("unregister, no token") << kUnregister << QJsonValue(token) << false << 401;
    // The body column holds a QJsonValue, which has no state of its own for "no body", so
    // Undefined stands for it and refusals() turns it into nullopt.
    QTest::newRow("preferences, no token") << kPreferences << QJsonValue(QJsonValue::Undefined) << false << 401;
    QTest::newRow("update, no token") << kUpdatePreferences << QJsonValue(enabled) << false << 401;
    QTest::newRow("billing, no token") << kBilling << QJsonValue(org("org_acme")) << false << 401;
    // The two workspace rows differ by status: org_unpaid exists but has no usr_ada, which gives
    // 403, while org_nope does not exist and gives 404.
    QTest::newRow("billing, not a member") << kBilling << QJsonValue(org("org_unpaid")) << true << 403;
    QTest::newRow("billing, no such workspace") << kBilling << QJsonValue(org("org_nope")) << true << 404;
}

void TestAccountRpc::refusals()
{
    QFETCH(QString, procedure);
    QFETCH(QJsonValue, body);
    QFETCH(bool, signedIn);
    QFETCH(int, status);
    ApiHarness h;
    if (signedIn)
        h.signIn(QStringLiteral("usr_ada"));
    const std::optional<QJsonValue> sent = body.isUndefined() ? std::nullopt : std::optional(body);
    const auto reply = runTask(h.client->requestRaw(HTTPMethod::POST, APIClient::rpcPath(procedure), sent));
    QCOMPARE(reply.value->response.statusCode, status);
    // Checked for every row, billing included: a refused request must not leave a device or a
    // preference behind.
    QVERIFY(h.server.state().accounts.devices.isEmpty());
    QVERIFY(h.server.state().accounts.preferences.isEmpty());
}

// The bodies are raw bytes because the client encodes JSON values and could not send broken text.
// The rows cover text that does not parse, valid JSON of the wrong shape, missing fields, and
// values of the wrong type or form.
void TestAccountRpc::badBodiesChangeNothing_data()
{
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("register: not JSON") << kRegister << QByteArray("{\"token\":");
    QTest::newRow("register: array") << kRegister << QByteArray("[]");
    // An empty body is refused here, though notification.preferences accepts one; that procedure
    // is refused only for a body that is there and is not JSON.
    QTest::newRow("register: empty") << kRegister << QByteArray();
    QTest::newRow("register: no token") << kRegister << QByteArray(R"({"platform":"MACOS","bundleId":"b"})");
    QTest::newRow("register: no bundleId") << kRegister << QByteArray(R"({"platform":"MACOS","token":"00ff"})");
    QTest::newRow("register: upper-case hex")
        << kRegister << QByteArray(R"({"platform":"MACOS","token":"00FF","bundleId":"b"})");
    QTest::newRow("register: odd digits")
        << kRegister << QByteArray(R"({"platform":"MACOS","token":"0ff","bundleId":"b"})");
    QTest::newRow("register: unknown platform")
        << kRegister << QByteArray(R"({"platform":"macos","token":"00ff","bundleId":"b"})");
    QTest::newRow("register: number token")
        << kRegister << QByteArray(R"({"platform":"MACOS","token":255,"bundleId":"b"})");
    QTest::newRow("unregister: no token") << kUnregister << QByteArray("{}");
    QTest::newRow("unregister: empty token") << kUnregister << QByteArray(R"({"token":""})");
    QTest::newRow("preferences: not JSON") << kPreferences << QByteArray("x");
    QTest::newRow("update: missing") << kUpdatePreferences << QByteArray("{}");
    // The text "false" is not converted to a boolean, just as the number 255 above is not taken
    // for a token.
    QTest::newRow("update: text") << kUpdatePreferences << QByteArray(R"({"notificationsEnabled":"false"})");
    QTest::newRow("update: null") << kUpdatePreferences << QByteArray(R"({"notificationsEnabled":null})");
    QTest::newRow("billing: no id") << kBilling << QByteArray("{}");
    QTest::newRow("billing: number id") << kBilling << QByteArray(R"({"organizationId":1})");
}

void TestAccountRpc::badBodiesChangeNothing()
{
    QFETCH(QString, procedure);
    QFETCH(QByteArray, body);
    ApiHarness h;
    // Signing in comes first, as a request without a token would stop at 401 and never reach the
    // check of the body.
    h.signIn(QStringLiteral("usr_ada"));
    auto& accounts = h.server.state().accounts;
    // The values go by position: id, user, platform, token, bundleId. The device belongs to the
    // signed-in user, so an unregister row that was wrongly accepted could show up as a missing
    // device, and a register row as an extra or changed one.
    accounts.devices.append({ QStringLiteral("dev_1"), QStringLiteral("usr_ada"), QStringLiteral("MACOS"), kToken,
                              QStringLiteral("chat.zelk.app") });

    const ApiHarness::RawReply reply = h.postRaw(APIClient::rpcPath(procedure), body);
    QCOMPARE(reply.status, 400);
    // A refusal also has to carry a JSON object with a text under "error", where the client looks
    // for a reason to show.
    QVERIFY(rec::parseJson(reply.body).toObject().value(QStringLiteral("error")).isString());
    QCOMPARE(accounts.devices.size(), 1);
    QCOMPARE(accounts.devices[0].token, kToken);
    QVERIFY(accounts.preferences.isEmpty());
}

// The .moc include below is needed because the Q_OBJECT class is defined in this source file, so
// what moc generates for it has to be compiled together with it.
ZELK_TEST_GUILESS_MAIN(TestAccountRpc)
#include "tst_account_rpc.moc"
