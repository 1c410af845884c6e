// The keychain helper's ordering and logging over the in-memory store, and
// the real Secret Service (run under a private D-Bus session by CTest).
#include "AsyncTest.h"
#include "LogCapture.h"

#include "platform/InMemoryKeychain.h"
#include "platform/KeychainHelper.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

class TestKeychain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void operationsKeepTheirOrder();
    void sameValueIsNotRewritten();
    void turnsThatEndAtOnceWakeTheNextOnce();
    void failedSaveIsLogged();
    void aHelperThatGoesEndsEveryWait();
    void secretServiceRoundTrip();
    void withoutSecretServiceNothingIsStored();
    void aDismissedPromptIsNotAskedAgain();
    void aDeleteTheKeyringRefusedIsNotForgotten();
    void aLockedKeyringsPromptIsWaitedFor();
};

void TestKeychain::operationsKeepTheirOrder()
{
    auto store = std::make_shared<InMemoryKeychain>();
    KeychainHelper helper(store);
    // Started without waiting, as the cookie step and sign-out do.
    auto a = helper.save(QStringLiteral("t1"), QStringLiteral("sessionToken"));
    auto b = helper.save(QStringLiteral("t2"), QStringLiteral("sessionToken"));
    auto c = helper.remove(QStringLiteral("sessionToken"));
    auto loaded = helper.load(QStringLiteral("sessionToken"));
    auto d = helper.save(QStringLiteral("t3"), QStringLiteral("sessionToken"));
    QCOMPARE(*runTask(std::move(loaded)).value, std::optional<QString>());
    runTask(std::move(d));
    QCOMPARE(store->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("sessionToken")), QStringLiteral("t3"));
    QCOMPARE(*runTask(helper.load(QStringLiteral("sessionToken"))).value, QStringLiteral("t3"));
}

void TestKeychain::sameValueIsNotRewritten()
{
    auto store = std::make_shared<InMemoryKeychain>();
    KeychainHelper helper(store);
    runTask(helper.save(QStringLiteral("t1"), QStringLiteral("k")));
    runTask(helper.save(QStringLiteral("t1"), QStringLiteral("k")));
    QCOMPARE(store->writeCount(), 1);
    // After a delete the same value is a change again.
    runTask(helper.remove(QStringLiteral("k")));
    runTask(helper.save(QStringLiteral("t1"), QStringLiteral("k")));
    QCOMPARE(store->writeCount(), 2);
    QCOMPARE(store->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("k")), QStringLiteral("t1"));
}

void TestKeychain::turnsThatEndAtOnceWakeTheNextOnce()
{
    auto store = std::make_shared<InMemoryKeychain>();
    KeychainHelper helper(store);
    // None awaited. The repeat and the barrier end their turns without a
    // wait of their own, so two turns end within one pass of the loop; each
    // waiting operation must still be woken once, in its turn.
    auto first = helper.save(QStringLiteral("t1"), QStringLiteral("k"));
    auto repeat = helper.save(QStringLiteral("t1"), QStringLiteral("k"));
    auto barrier = helper.settled();
    auto second = helper.save(QStringLiteral("t2"), QStringLiteral("k"));
    auto gone = helper.remove(QStringLiteral("j"));
    auto loaded = helper.load(QStringLiteral("k"));
    QCOMPARE(*runTask(std::move(loaded)).value, QStringLiteral("t2"));
    QVERIFY(first.isReady() && repeat.isReady() && barrier.isReady() && second.isReady() && gone.isReady());
    QCOMPARE(store->writeCount(), 2);
    // Nothing of the queue runs on afterwards.
    QTest::qWait(50);
    QVERIFY(runTask(helper.settled()).ok());
}

void TestKeychain::failedSaveIsLogged()
{
    auto store = std::make_shared<InMemoryKeychain>();
    KeychainHelper helper(store);
    LogCapture log;
    store->setFailSaves(4);
    QVERIFY(runTask(helper.save(QStringLiteral("t1"), QStringLiteral("k"))).ok());
    QCOMPARE(log.lines(), QStringList { QStringLiteral("[Keychain] Failed to save: 4 (refused)") });
    // A keyring that is not there stays so: one line a launch, not one a save.
    runTask(helper.save(QStringLiteral("t2"), QStringLiteral("k")));
    runTask(helper.save(QStringLiteral("t2"), QStringLiteral("k")));
    QCOMPARE(log.lines().size(), 1);
    // A failed value is not remembered as saved: the next try writes.
    store->setFailSaves(0);
    runTask(helper.save(QStringLiteral("t2"), QStringLiteral("k")));
    QCOMPARE(store->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("k")), QStringLiteral("t2"));
    QCOMPARE(log.lines().size(), 1);
}

void TestKeychain::aHelperThatGoesEndsEveryWait()
{
    auto store = std::make_shared<InMemoryKeychain>();
    store->setDelay(30);
    auto helper = std::make_unique<KeychainHelper>(store);
    auto first = helper->save(QStringLiteral("t1"), QStringLiteral("k"));
    auto second = helper->save(QStringLiteral("t2"), QStringLiteral("k"));
    auto loaded = helper->load(QStringLiteral("k"));
    // The first ends and hands its turn on; the helper goes before the
    // next pass wakes the second. Each wait still ends, with nothing done.
    QVERIFY(runTask(std::move(first)).ok());
    QVERIFY(!second.isReady());
    helper.reset();
    QVERIFY(second.isReady() && loaded.isReady());
    QCOMPARE(*runTask(std::move(loaded)).value, std::optional<QString>());
    QCOMPARE(store->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("k")), QStringLiteral("t1"));
}

void TestKeychain::secretServiceRoundTrip()
{
    if (qEnvironmentVariable("ZELK_SECRET_SERVICE") != QLatin1StringView("private"))
        QSKIP("runs under tests/support/with-secret-service.sh");
    // Two helpers over the same backend: the second one has no memory of
    // what the first saved, so every read really goes to the service.
    KeychainHelper writer(KeychainHelper::systemStore());
    KeychainHelper reader(KeychainHelper::systemStore());
    const QString key = QStringLiteral("sessionToken");
    LogCapture log;

    QCOMPARE(*runTask(reader.load(key)).value, std::optional<QString>());
    runTask(writer.save(QStringLiteral("tok-1 ünïcode"), key));
    QCOMPARE(*runTask(reader.load(key)).value, QStringLiteral("tok-1 ünïcode"));
    runTask(writer.save(QStringLiteral("tok-2"), key));
    QCOMPARE(*runTask(reader.load(key)).value, QStringLiteral("tok-2"));
    runTask(writer.remove(key));
    QCOMPARE(*runTask(reader.load(key)).value, std::optional<QString>());
    // Deleting what is not there is fine, and none of it writes a line.
    runTask(writer.remove(key));
    QCOMPARE(log.lines(), QStringList());
}

void TestKeychain::withoutSecretServiceNothingIsStored()
{
    if (qEnvironmentVariable("ZELK_SECRET_SERVICE") != QLatin1StringView("none"))
        QSKIP("runs with no session bus, in a scratch HOME");
    KeychainHelper helper(KeychainHelper::systemStore());
    LogCapture log;
    runTask(helper.save(QStringLiteral("tok-plain"), QStringLiteral("sessionToken")));
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().startsWith(QStringLiteral("[Keychain] Failed to save: ")));
    QCOMPARE(*runTask(helper.load(QStringLiteral("sessionToken"))).value, std::optional<QString>());
    // No plaintext fallback: nothing holding the token was written anywhere.
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains("tok-plain"), qPrintable(file.fileName()));
    }
}

namespace {

// The stand-in keyring prompter of with-secret-service.sh --prompting.
int askPrompter(const QString& method)
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.keyring.SystemPrompter"), QStringLiteral("/org/zelk/test/Prompter"),
        QStringLiteral("org.zelk.test.Prompter"), method));
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toInt() : -1;
}

} // namespace

void TestKeychain::aDismissedPromptIsNotAskedAgain()
{
    if (qEnvironmentVariable("ZELK_SECRET_SERVICE") != QLatin1StringView("prompting"))
        QSKIP("runs under tests/support/with-secret-service.sh --prompting");
    // The keyring has no default collection: the first save asks the
    // person for a new keyring, and they close the window.
    KeychainHelper helper(KeychainHelper::systemStore());
    const QString key = QStringLiteral("sessionToken");
    LogCapture log;
    QCoro::Task<void> first = helper.save(QStringLiteral("tok-1"), key);
    QTRY_COMPARE_WITH_TIMEOUT(askPrompter(QStringLiteral("Held")), 1, 20000 * kSlowdown);
    askPrompter(QStringLiteral("Release"));
    QTRY_VERIFY_WITH_TIMEOUT(first.isReady(), 20000 * kSlowdown);
    QCOMPARE(askPrompter(QStringLiteral("Opened")), 1);

    // Later saves of this run, a renewed token's and another helper's, ask
    // nobody and fail at once; the first failure was said.
    KeychainHelper other(KeychainHelper::systemStore());
    QCoro::Task<void> renewed = helper.save(QStringLiteral("tok-2"), key);
    QCoro::Task<void> again = other.save(QStringLiteral("tok-3"), key);
    QVERIFY2(QTest::qWaitFor(
                 [&] { return (renewed.isReady() && again.isReady()) || askPrompter(QStringLiteral("Held")) > 0; },
                 20000 * kSlowdown),
             "the saves neither ended nor prompted");
    QCOMPARE(askPrompter(QStringLiteral("Opened")), 1);
    QVERIFY(renewed.isReady() && again.isReady());
    QCOMPARE(log.lines().filter(QStringLiteral("[Keychain] Failed to save: ")).size(), 2);
    QCOMPARE(*runTask(helper.load(key)).value, std::optional<QString>());
    askPrompter(QStringLiteral("Release"));
}

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");

QDBusMessage askSecrets(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

QDBusObjectPath defaultCollection()
{
    return askSecrets(kSecretsPath, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"),
                      { QStringLiteral("default") })
        .arguments()
        .value(0)
        .value<QDBusObjectPath>();
}

bool lockDefaultCollection()
{
    const QList<QDBusObjectPath> paths { defaultCollection() };
    return askSecrets(kSecretsPath, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                      { QVariant::fromValue(paths) })
               .type()
        == QDBusMessage::ReplyMessage;
}

// What the desktop's log-in does, without a prompt: gnome-keyring's own
// interface for it, with the throwaway password of with-secret-service.sh.
bool unlockDefaultCollection()
{
    const QDBusMessage opened
        = askSecrets(kSecretsPath, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                     { QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString())) });
    if (opened.type() != QDBusMessage::ReplyMessage)
        return false;
    QDBusArgument secret;
    secret.beginStructure();
    secret << opened.arguments().value(1).value<QDBusObjectPath>() << QByteArray() << QByteArray("throwaway")
           << QStringLiteral("text/plain");
    secret.endStructure();
    return askSecrets(kSecretsPath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                      QStringLiteral("UnlockWithMasterPassword"),
                      { QVariant::fromValue(defaultCollection()), QVariant::fromValue(secret) })
               .type()
        == QDBusMessage::ReplyMessage;
}

} // namespace

// Signing out with the keyring locked: its delete fails, is said once and
// remembered; the next launch, the keyring open again, removes the item
// before anything reads it, and never hands the forgotten token out.
void TestKeychain::aDeleteTheKeyringRefusedIsNotForgotten()
{
    if (qEnvironmentVariable("ZELK_SECRET_SERVICE") != QLatin1StringView("private"))
        QSKIP("runs under tests/support/with-secret-service.sh");
    QSettings().remove(KeychainHelper::kPendingRemovalsKey);
    const QString key = QStringLiteral("sessionToken");
    {
        KeychainHelper signingOut(KeychainHelper::systemStore());
        runTask(signingOut.save(QStringLiteral("tok-forgotten"), key));
        QVERIFY(lockDefaultCollection());
        LogCapture log;
        runTask(signingOut.remove(key));
        runTask(signingOut.remove(key));
        QCOMPARE(log.lines().filter(QStringLiteral("[Keychain] Failed to delete sessionToken: ")).size(), 1);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(!log.lines().first().contains(QStringLiteral("tok-forgotten")));
    }
    QVERIFY(unlockDefaultCollection());

    KeychainHelper nextLaunch(KeychainHelper::systemStore());
    QCOMPARE(*runTask(nextLaunch.load(key)).value, std::optional<QString>());
    QVERIFY(!QSettings().contains(KeychainHelper::kPendingRemovalsKey));
    // Gone from the keyring itself: a reader that remembers nothing finds none.
    KeychainHelper reader(KeychainHelper::systemStore());
    QCOMPARE(*runTask(reader.load(key)).value, std::optional<QString>());
    // A later sign-in stores and reads as ever.
    runTask(nextLaunch.save(QStringLiteral("tok-new"), key));
    QCOMPARE(*runTask(reader.load(key)).value, QStringLiteral("tok-new"));
}

// A save into a locked keyring opens its unlock prompt, and the person
// takes longer than a D-Bus call may (25 s): the save waits for the answer
// and lands. Dismissed, it fails, and later saves of the run ask nobody.
void TestKeychain::aLockedKeyringsPromptIsWaitedFor()
{
    if (qEnvironmentVariable("ZELK_SECRET_SERVICE") != QLatin1StringView("answering"))
        QSKIP("runs under tests/support/with-secret-service.sh --answering");
    const bool dismissed = qEnvironmentVariable("ZELK_PROMPT_ANSWER") == QLatin1StringView("dismiss");
    const QString key = QStringLiteral("sessionToken");
    KeychainHelper helper(KeychainHelper::systemStore());
    runTask(helper.save(QStringLiteral("tok-1"), key));
    QVERIFY(lockDefaultCollection());
    LogCapture log;
    QElapsedTimer waited;
    waited.start();
    QCoro::Task<void> save = helper.save(QStringLiteral("tok-2"), key);
    QTRY_VERIFY_WITH_TIMEOUT(save.isReady(), 120000);
    QCOMPARE(askPrompter(QStringLiteral("Opened")), 1);
    if (!dismissed) {
        QVERIFY2(waited.elapsed() > 25000, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(log.lines(), QStringList());
        KeychainHelper reader(KeychainHelper::systemStore());
        QCOMPARE(*runTask(reader.load(key)).value, QStringLiteral("tok-2"));
    } else {
        QCOMPARE(log.lines().filter(QStringLiteral("[Keychain] Failed to save: ")).size(), 1);
        QCoro::Task<void> again = helper.save(QStringLiteral("tok-3"), key);
        QTRY_VERIFY_WITH_TIMEOUT(again.isReady(), 20000 * kSlowdown);
        QCOMPARE(askPrompter(QStringLiteral("Opened")), 1);
    }

    // The next launch meets the keyring locked: its read waits for the
    // unlock window's answer as long as it takes, and a dismissal reads
    // nothing.
    QVERIFY(lockDefaultCollection());
    KeychainHelper nextLaunch(KeychainHelper::systemStore());
    waited.restart();
    QCoro::Task<std::optional<QString>> read = nextLaunch.load(key);
    QTRY_VERIFY_WITH_TIMEOUT(read.isReady(), 120000);
    QCOMPARE(askPrompter(QStringLiteral("Opened")), 2);
    QCOMPARE(*runTask(std::move(read)).value, dismissed ? std::optional<QString>() : QStringLiteral("tok-2"));
    if (!dismissed)
        QVERIFY2(waited.elapsed() > 25000, qPrintable(QString::number(waited.elapsed())));
}

ZELK_TEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
