// The single running instance and the deep links it receives, with a real
// second launch of the probe program against a socket in a temporary folder.
#include "support/LogCapture.h"

#include "platform/DeepLink.h"
#include "platform/SingleInstance.h"
#include "support/TestMain.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

namespace {

// The outcome of one probe run. The default exit code of -1 stands for a probe that never started,
// so it cannot be mistaken for a clean exit with 0.
struct Launch {
    int exitCode = -1;
    QString output;
};

// Runs the probe without blocking, so the primary in this process can answer.
Launch launchSecond(const QString& socketPath, const QStringList& urls)
{
    QProcess probe;
    probe.start(QStringLiteral(ZELK_INSTANCE_PROBE), QStringList { socketPath } + urls);
    if (!probe.waitForStarted())
        return {};
    // Steps of 10 ms up to a nominal 10 seconds; qWait() keeps this thread's event loop turning
    // between the checks.
    for (int waited = 0; probe.state() != QProcess::NotRunning && waited < 10000; waited += 10)
        QTest::qWait(10);
    // A crashed probe also reports -1, whatever code the process left. Trimming drops the line
    // ending from the output, so callers can compare it exactly.
    return { probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1,
             QString::fromUtf8(probe.readAllStandardOutput()).trimmed() };
}

// Uses lstat so that a symbolic link reports its own type, not that of its target. The struct
// starts zeroed, so a failed call gives mode 0, which is no file type at all.
mode_t modeOf(const QString& path)
{
    struct stat st { };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode;
}

} // namespace

// Each test plays the primary instance in this process, and probe processes or raw local sockets
// play the later launches. Messages reach the primary through the event loop, so the checks that
// depend on them wait with QTRY macros or through the helpers.
class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before each test function and each data row, so no socket or folder carries
    // over from one to the next.
    void init();
    void secondLaunchHandsOverItsUrlAndExits();
    void urlsArrivingBeforeTheListenerAreHeld();
    void staleSocketIsReplacedAndOnlyTheUserCanReach();
    void oversizedOrMalformedMessagesAreDropped();
    void urlsFromArguments_data();
    void urlsFromArguments();
    void loggableKeepsNoQuery_data();
    void loggableKeepsNoQuery();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_socket;
};

void TestSingleInstance::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The zelk subfolder is not created here, so start() normally meets a path whose folder does
    // not exist yet.
    m_socket = m_dir->filePath(QStringLiteral("zelk/instance.sock"));
}

void TestSingleInstance::secondLaunchHandsOverItsUrlAndExits()
{
    // Declared before the primary, so it captures from the primary's first line and outlives it.
    LogCapture log;
    SingleInstance primary(m_socket);
    QCOMPARE(primary.start({}, {}), SingleInstance::Role::primary);
    DeepLinkInbox inbox;
    connect(&primary, &SingleInstance::messageReceived, &inbox, [&](const QList<QUrl>& urls) { inbox.open(urls); });
    QList<QList<QUrl>> delivered;
    inbox.setListener([&](const QList<QUrl>& urls) { delivered.append(urls); });
    // Counts handovers, including those without a URL, while the delivered list grows only when
    // the inbox calls its listener. The two numbers part ways in the second launch below.
    QSignalSpy messages(&primary, &SingleInstance::messageReceived);

    const QString link = QStringLiteral("zelk://auth/callback?token=s3cret-value");
    const Launch second = launchSecond(m_socket, { link });
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.output, QStringLiteral("handed off"));
    QTRY_COMPARE(delivered.size(), 1);
    QCOMPARE(delivered[0], QList<QUrl> { QUrl(link) });
    QVERIFY(log.contains(QStringLiteral("zelk://auth/callback")));
    // The link is logged without its query; the token value must not turn up in any captured line.
    QVERIFY(!log.contains(QStringLiteral("s3cret")));

    // A launch without a URL still reaches the primary: the window comes back.
    QCOMPARE(launchSecond(m_socket, {}).exitCode, 0);
    QTRY_COMPARE(messages.size(), 2);
    QVERIFY(messages[1][0].value<QList<QUrl>>().isEmpty());
    // Each handover says so, the reopen too.
    QCOMPARE(log.lines().filter(QStringLiteral("[Instance] Another launch handed over 1 URL(s)")).size(), 1);
    QCOMPARE(log.lines().filter(QStringLiteral("[Instance] Another launch handed over 0 URL(s)")).size(), 1);
    // The empty handover reached the primary but did not call the listener.
    QCOMPARE(delivered.size(), 1);
}

void TestSingleInstance::urlsArrivingBeforeTheListenerAreHeld()
{
    const QUrl atLaunch(QStringLiteral("zelk://auth/callback?token=first"));
    const QUrl handedOver(QStringLiteral("zelk://auth/callback?token=second"));
    DeepLinkInbox inbox;
    // No listener is set yet, so the inbox holds the link. The first argument is the program name
    // and is skipped.
    inbox.open(DeepLinkInbox::urlsFromArguments({ QStringLiteral("zelk"), atLaunch.toString() }));

    SingleInstance primary(m_socket);
    // The launch link is passed to start() too, yet it appears only once in the list delivered
    // below: becoming primary does not announce one's own links as a message.
    QCOMPARE(primary.start({ atLaunch }, {}), SingleInstance::Role::primary);
    connect(&primary, &SingleInstance::messageReceived, &inbox, [&](const QList<QUrl>& urls) { inbox.open(urls); });
    QCOMPARE(launchSecond(m_socket, { handedOver.toString() }).exitCode, 0);
    QTRY_COMPARE(inbox.heldCount(), 2);

    QList<QUrl> delivered;
    inbox.setListener([&](const QList<QUrl>& urls) { delivered += urls; });
    // Setting the listener delivers the held links at once, in order of arrival, and empties the
    // store.
    QCOMPARE(delivered, (QList<QUrl> { atLaunch, handedOver }));
    QCOMPARE(inbox.heldCount(), 0);
    // With a listener in place links go straight through. This one was delivered before and still
    // counts, giving 3, so repeats are not filtered out.
    inbox.open({ atLaunch });
    QCOMPARE(delivered.size(), 3);
}

void TestSingleInstance::staleSocketIsReplacedAndOnlyTheUserCanReach()
{
    // A crashed primary leaves its socket file behind, in an open folder.
    QVERIFY(QDir().mkpath(QFileInfo(m_socket).path()));
    // This is mode 0705; start() has to tighten it to 0700, as checked below.
    QVERIFY(QFile::setPermissions(QFileInfo(m_socket).path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther));
    {
        // An ordinary file stands in for the leftover socket. The inner scope closes it before the
        // primary starts.
        QFile stale(m_socket);
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance primary(m_socket);
    QCOMPARE(primary.start({}, {}), SingleInstance::Role::primary);
    QVERIFY(primary.isListening());
    QCOMPARE(modeOf(QFileInfo(m_socket).path()) & 0777, mode_t(0700));
    // Checked before the permission bits, because a missing path would give mode 0 and pass the
    // mask on the next line.
    QVERIFY(S_ISSOCK(modeOf(m_socket)));
    QCOMPARE(modeOf(m_socket) & 077, mode_t(0));

    // A folder someone else could have prepared is not used at all.
    QVERIFY(QFile::link(m_dir->path(), m_dir->filePath(QStringLiteral("elsewhere"))));
    // The link leads to this test's own temporary folder, so the refusal comes from the path going
    // through a link and not from a missing target.
    SingleInstance viaLink(m_dir->filePath(QStringLiteral("elsewhere/instance.sock")));
    QCOMPARE(viaLink.start({}, {}), SingleInstance::Role::failed);
    QCOMPARE(SingleInstance(QString()).start({}, {}), SingleInstance::Role::failed);
}

void TestSingleInstance::oversizedOrMalformedMessagesAreDropped()
{
    SingleInstance primary(m_socket);
    QCOMPARE(primary.start({}, {}), SingleInstance::Role::primary);
    QSignalSpy messages(&primary, &SingleInstance::messageReceived);

    // Sends raw bytes and then waits for the primary to close the connection. Waiting also runs
    // the event loop in which the primary reads them, so the message count can be checked right
    // afterwards.
    const auto send = [&](const QByteArray& bytes) {
        QLocalSocket client;
        client.connectToServer(m_socket);
        QVERIFY(client.waitForConnected(2000));
        client.write(bytes);
        QVERIFY(client.waitForBytesWritten(2000));
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
    };
    QByteArray header(4, Qt::Uninitialized);
    // A message is a four-byte big-endian length followed by that many bytes of JSON. This length
    // is one over the limit, and only 64 bytes follow, so the primary has to refuse on the header
    // alone without waiting for the rest.
    qToBigEndian(quint32(SingleInstance::maxMessageBytes + 1), header.data());
    send(header + QByteArray(64, 'x'));
    const QByteArray notJson = "{urls";
    // The length is correct here, 5 bytes written as 00 00 00 05, so only the content can be the
    // reason for dropping it.
    qToBigEndian(quint32(notJson.size()), header.data());
    send(header + notJson);
    QCOMPARE(messages.size(), 0);

    // The primary goes on serving; unusable entries are skipped, not fatal.
    const QByteArray mixed = R"({"urls":["zelk://auth/callback?token=t","not a url",3]})";
    qToBigEndian(quint32(mixed.size()), header.data());
    send(header + mixed);
    // Three entries arrive as one message with a single URL: the text that is not a link and the
    // number 3 are left out.
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].value<QList<QUrl>>(), QList<QUrl> { QUrl(QStringLiteral("zelk://auth/callback?token=t")) });
}

void TestSingleInstance::urlsFromArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("urls");
    QTest::newRow("none") << QStringList { "zelk" } << QStringList {};
    QTest::newRow("link") << QStringList { "zelk", "zelk://auth/callback?token=a" }
                          << QStringList { "zelk://auth/callback?token=a" };
    QTest::newRow("options and paths skipped")
        << QStringList { "zelk", "--platform", "-style=fusion", "some/file", "zelk://x" } << QStringList { "zelk://x" };
    // The first argument is skipped even when it looks like a link.
    QTest::newRow("program name is not a url") << QStringList { "zelk://x" } << QStringList {};
}

void TestSingleInstance::urlsFromArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, urls);
    QStringList got;
    for (const QUrl& url : DeepLinkInbox::urlsFromArguments(arguments))
        got.append(url.toString());
    QCOMPARE(got, urls);
}

void TestSingleInstance::loggableKeepsNoQuery_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("logged");
    QTest::newRow("token") << "zelk://auth/callback?token=abc"
                           << "zelk://auth/callback";
    // Both the query and the fragment are cut, since either can carry a token.
    QTest::newRow("fragment") << "zelk://auth?x=1#token=abc"
                              << "zelk://auth";
    // The name and password before the host go as well, while host and path stay.
    QTest::newRow("user info") << "zelk://me:pw@auth/p"
                               << "zelk://auth/p";
}

void TestSingleInstance::loggableKeepsNoQuery()
{
    QFETCH(QString, url);
    QFETCH(QString, logged);
    QCOMPARE(DeepLinkInbox::loggable(QUrl(url)), logged);
}

ZELK_TEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
