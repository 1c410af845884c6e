// Push registration against the in-process development server: the token's
// text, what reaches the server and the settings, and what the log may say.
#include "ApiHarness.h"
#include "LogCapture.h"

#include "session/PushRegistrar.h"
#include "support/TestMain.h"

#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// Both texts are matched against the captured log. The failure test joins kFailed with the
// expected reason and compares the start of the line, so the space at the end of kFailed is part
// of the match.
const QString kRegistered = QStringLiteral("[AppDelegate] Device registered with API");
const QString kFailed = QStringLiteral("[AppDelegate] Failed to register device: ");

// 32 bytes, the first sixteen below 16.
QByteArray sampleToken()
{
    // Seven and sixteen share no factor, so each half runs through all sixteen low digits once.
    // Byte 1 is 7, byte 2 is 14 and byte 3 is 21 % 16 = 5, giving 07 0e 05; from byte 16 on 0xa0
    // is added, giving a0 a7 ae. The first half shows up a conversion that drops leading zeros.
    QByteArray token;
    for (int i = 0; i < 32; ++i)
        token.append(char(i * 7 % 16 + (i < 16 ? 0 : 0xa0)));
    return token;
}

// Neither the token nor any eight characters of it.
void verifyNotLogged(const QStringList& lines, const QString& token)
{
    // Slides a window of eight over the token: 64 characters give 57 fragments. A token shorter
    // than eight would check nothing. A failed QVERIFY2 leaves this helper but not its caller,
    // which runs on with the failure already recorded.
    for (qsizetype i = 0; i + 8 <= token.size(); ++i) {
        const QString fragment = token.mid(i, 8);
        for (const QString& line : lines)
            QVERIFY2(!line.contains(fragment), qPrintable(line));
    }
}

} // namespace

class TestPushRegistrar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hexRule_data();
    void hexRule();
    void deliveredTokenReachesTheServer_data();
    void deliveredTokenReachesTheServer();
    void noPushServiceSendsNothing();
    void failedRegistrationIsLoggedAndKeepsTheToken_data();
    void failedRegistrationIsLoggedAndKeepsTheToken();

private:
    // Every test that stores settings opens a file of its own name in here, so a value seeded by
    // one test does not turn up in another.
    QTemporaryDir m_dir;
};

void TestPushRegistrar::hexRule_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QString>("hex");
    QTest::newRow("empty") << QByteArray() << QString();
    // Built from a count and a fill character, because a plain string literal would end at the
    // zero byte and give an empty array.
    QTest::newRow("zero byte") << QByteArray(1, '\0') << QStringLiteral("00");
    QTest::newRow("below 16") << QByteArray("\x01\x0f", 2) << QStringLiteral("010f");
    QTest::newRow("16 and up") << QByteArray("\x10\xab\xff", 3) << QStringLiteral("10abff");
    QTest::newRow("mixed") << QByteArray("\xde\x0a\xd0\x05", 4) << QStringLiteral("de0ad005");
    QTest::newRow("32 bytes") << sampleToken()
                              << QStringLiteral("00070e050c030a01080f060d040b0209a0a7aea5aca3aaa1a8afa6ada4aba2a9");
}

void TestPushRegistrar::hexRule()
{
    QFETCH(QByteArray, token);
    QFETCH(QString, hex);
    const QString text = PushRegistrar::deviceTokenHexString(token);
    QCOMPARE(text, hex);
    // Two digits for every byte, also below 16: the 32-byte sample must give 64 characters.
    QCOMPARE(text.size(), 2 * token.size());
}

void TestPushRegistrar::deliveredTokenReachesTheServer_data()
{
    QTest::addColumn<QString>("bundleIdentifier");
    QTest::addColumn<QString>("sent");
    QTest::newRow("the application's") << QString(PushRegistrar::kBundleIdentifier) << QStringLiteral("chat.zelk.app");
    // Without a bundle identifier the registrar still has to send one: a fixed fallback, different
    // from the application's own.
    QTest::newRow("none") << QString() << QStringLiteral("com.tarnhollow.zelk");
}

void TestPushRegistrar::deliveredTokenReachesTheServer()
{
    QFETCH(QString, bundleIdentifier);
    QFETCH(QString, sent);
    ApiHarness h;
    h.signIn(QStringLiteral("usr_ada"));
    QSettings settings(m_dir.filePath(QStringLiteral("delivered.ini")), QSettings::IniFormat);
    // An older token is already stored, so the later comparison proves that delivery replaces it.
    settings.setValue(PushRegistrar::kDeviceTokenKey, QStringLiteral("0badc0de"));
    LogCapture log;

    // The pointer is kept beside the registrar so that requestCount can be read once the registrar
    // has been given the object.
    auto* platform = new FakePushRegistration(sampleToken());
    PushRegistrar registrar(platform, settings, *h.client, bundleIdentifier);
    registrar.registerForRemoteNotifications();
    QTRY_VERIFY(log.contains(kRegistered));

    const QString hex = PushRegistrar::deviceTokenHexString(sampleToken());
    QCOMPARE(platform->requestCount, 1);
    QCOMPARE(settings.value(PushRegistrar::kDeviceTokenKey).toString(), hex);
    const auto devices = h.server.state().accounts.devicesOf(QStringLiteral("usr_ada"));
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].token, hex);
    QCOMPARE(devices[0].platform, QStringLiteral("MACOS"));
    QCOMPARE(devices[0].bundleId, sent);

    // The body went out with the token; the client's own lines never hold it.
    const auto request = h.control().lastRequest(QStringLiteral("/api/rpc/notification/register-device"));
    // The lookup result is tested before it is followed, so a request that did not arrive fails
    // the check instead of crashing the test.
    QVERIFY(request && request->body.contains(hex.toLatin1()));
    // The list's contains() compares whole lines, so nothing may follow the bundle identifier, the
    // token included.
    QVERIFY(log.lines().contains(QStringLiteral("[AppDelegate] Received device token, bundleId: ") + sent));
    verifyNotLogged(log.lines(), hex);
    QVERIFY(!log.contains(kFailed));
}

void TestPushRegistrar::noPushServiceSendsNothing()
{
    ApiHarness h;
    // Signing in leaves nothing in the recorded requests; the check for an empty list further down
    // depends on that.
    h.signIn();
    QSettings settings(m_dir.filePath(QStringLiteral("unavailable.ini")), QSettings::IniFormat);
    settings.setValue(PushRegistrar::kDeviceTokenKey, QStringLiteral("0badc0de"));
    LogCapture log;

    PushRegistrar registrar(new LinuxPushRegistration, settings, *h.client);
    registrar.registerForRemoteNotifications();
    const QString line
        = QStringLiteral("[AppDelegate] APNs registration failed: ") + LinuxPushRegistration::kNotAvailable;
    QVERIFY(!log.contains(line)); // the answer comes later, as the platform's would
    QTRY_VERIFY(log.contains(line));
    // That nothing more happens can be seen only by waiting: a late request or a second log line
    // gets 50 ms to appear before the checks.
    QTest::qWait(50);

    // Comparing the complete list also rules out the lines about a received token and a sent
    // registration.
    QCOMPARE(log.lines(), QStringList { line });
    QVERIFY(h.control().requests().isEmpty());
    QVERIFY(h.server.state().accounts.devices.isEmpty());
    QCOMPARE(settings.value(PushRegistrar::kDeviceTokenKey).toString(), QStringLiteral("0badc0de"));
}

void TestPushRegistrar::failedRegistrationIsLoggedAndKeepsTheToken_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("status"); // of a reply in place of the server's
    QTest::addColumn<QByteArray>("scripted"); // its body
    QTest::addColumn<QString>("failure");
    // Status 0 means no scripted reply, so the 401 is the server's own answer to a caller who has
    // not signed in.
    QTest::newRow("no session") << false << 0 << QByteArray() << QStringLiteral("HTTP error: 401");
    QTest::newRow("reply without platform")
        << true << 200 << QByteArray(R"({"id":"dev_1"})") << QStringLiteral("Decoding error: ");
    // A refusal that quotes the token back must not bring it into the log.
    QTest::newRow("refusal echoing the token")
        << true << 400 << QByteArray(R"({"error":"bad token 00070e050c030a01"})") << QStringLiteral("HTTP error: 400");
}

void TestPushRegistrar::failedRegistrationIsLoggedAndKeepsTheToken()
{
    QFETCH(bool, signedIn);
    QFETCH(int, status);
    QFETCH(QByteArray, scripted);
    QFETCH(QString, failure);
    ApiHarness h;
    if (signedIn)
        h.signIn();
    if (status != 0)
        h.script(QStringLiteral("/api/rpc/notification/register-device"),
                 devserver::HttpReply::bytes(status, scripted, "application/json"));
    QSettings settings(m_dir.filePath(QStringLiteral("failed.ini")), QSettings::IniFormat);
    LogCapture log;

    PushRegistrar registrar(new FakePushRegistration(sampleToken()), settings, *h.client);
    registrar.registerForRemoteNotifications();
    QTRY_VERIFY(log.contains(kFailed));

    const QStringList lines = log.lines();
    // QCOMPARE leaves the test on a mismatch, so constFirst() below is reached only with exactly
    // one line in the filtered list.
    QCOMPARE(lines.filter(kFailed).size(), 1);
    QVERIFY2(lines.filter(kFailed).constFirst().startsWith(kFailed + failure), qPrintable(lines.join(u'\n')));
    QVERIFY(!log.contains(kRegistered));
    const QString hex = PushRegistrar::deviceTokenHexString(sampleToken());
    QCOMPARE(settings.value(PushRegistrar::kDeviceTokenKey).toString(), hex); // sign-out still withdraws it
    QCOMPARE(h.control().requests().size(), 1); // no retry
    verifyNotLogged(lines, hex);
}

ZELK_TEST_GUILESS_MAIN(TestPushRegistrar)
#include "tst_push_registrar.moc"
