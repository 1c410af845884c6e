// Notifications over real D-Bus: the service and its freedesktop backend
// against a stand-in notification server that this test registers on a
// private session bus (CTest runs it under dbus-run-session).
#include "support/LogCapture.h"

#include "platform/DesktopNotifications.h"
#include "realtime/NotificationService.h"
#include "support/PrivateBus.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// One recorded Notify call, without its icon. Notify fills it by position, so the order of the
// fields matters.
struct Posted {
    QString appName;
    uint replacesId;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout;
};

// A notification server that records what it is asked and sends its
// signals when told.
class StandInServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The connection name must differ between tests, as connectToBus would otherwise return an
    // existing connection. The object is registered before the name is claimed, so a client that
    // finds the service also finds its slots.
    StandInServer(QString connectionName, QStringList capabilities)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
        , capabilities(std::move(capabilities))
    {
        bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots);
        bus.registerService(kService);
    }
    ~StandInServer() override
    {
        // Frees the name, so a server built afterwards can take it over; anotherServerIsAskedAgain
        // relies on this.
        bus.unregisterService(kService);
        QDBusConnection::disconnectFromBus(bus.name());
    }

    // Static and given the connection to send from, so that a test can forge a signal from a
    // client that does not own the service name.
    static void emitFrom(QDBusConnection from, const QString& name, const QVariantList& arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, name);
        signal.setArguments(arguments);
        from.send(signal);
    }
    // "default" is the action key the specification reserves for a click on the notification
    // itself.
    void invoke(uint id) { emitFrom(bus, QStringLiteral("ActionInvoked"), { id, QStringLiteral("default") }); }
    // The 2 is the specification's reason code for a notification the user dismissed.
    void closed(uint id) { emitFrom(bus, QStringLiteral("NotificationClosed"), { id, 2u }); }

    QDBusConnection bus;
    QStringList capabilities;
    QList<Posted> posted;
    QList<uint> closeCalls;
    // Shows whether a client asked this server at all, and whether it asked more than once.
    int capabilityCalls = 0;
    bool refuse = false;

public Q_SLOTS:
    Q_SCRIPTABLE QStringList GetCapabilities()
    {
        ++capabilityCalls;
        return capabilities;
    }
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                             const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        if (refuse) {
            // The reply goes out here, so the 0 returned below is not sent. A refused call is not
            // recorded in posted.
            sendErrorReply(QStringLiteral("org.freedesktop.Notifications.Error.Full"), QStringLiteral("too many"));
            return 0;
        }
        posted.append({ appName, replacesId, summary, body, actions, hints, timeout });
        // Counted after the append, so the first notification gets 101, the second 102. A
        // replacement keeps the id it names but still adds an entry to posted, and so moves the
        // count for the next new one.
        return replacesId ? replacesId : uint(100 + posted.size());
    }
    // Only records the call and sends no NotificationClosed, so a client's list of delivered
    // notifications has to shrink by its own doing.
    Q_SCRIPTABLE void CloseNotification(uint id) { closeCalls.append(id); }
};

// The service over the real backend, with its own permission record.
struct Client {
    // Declared first and so destroyed last, after the service and the backend whose record lies in
    // it. It also survives reopen(), which is what makes the record carry over.
    QTemporaryDir dir;
    std::shared_ptr<FreedesktopNotifications> backend;
    std::unique_ptr<NotificationService> service;
    QStringList tapped;

    explicit Client(QDBusConnection bus = QDBusConnection::sessionBus()) { reopen(bus); }
    // A later launch: a new backend over the same record.
    void reopen(QDBusConnection bus = QDBusConnection::sessionBus())
    {
        // The old service lets go of the old backend before that one is replaced.
        service.reset();
        backend = std::make_shared<FreedesktopNotifications>(bus, dir.filePath(QStringLiteral("notifications.ini")));
        service = std::make_unique<NotificationService>(backend);
        // Captures this, so a Client must stay where it was built.
        service->onNotificationTapped = [this](QString channelId) { tapped.append(channelId); };
    }
    void grant()
    {
        QCoro::waitFor(service->requestAuthorization());
        QCOMPARE(service->authStatus(), NotificationService::AuthStatus::authorized);
    }
};

} // namespace

class TestDesktopNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init before every test function and every data row, so each one checks for the
    // private bus first.
    void init() { REQUIRE_PRIVATE_BUS("tst_desktop_notifications_bus"); }
    void permissionIsRememberedOnceRequested();
    void withoutServerPermissionIsDenied();
    void postsWhatTheServerShows();
    void bodyIsEscapedForMarkupServers_data();
    void bodyIsEscapedForMarkupServers();
    void anotherServerIsAskedAgain();
    void tapOpensTheConversation();
    void removesDeliveredNotifications();
    void refusedNotificationIsLogged();
};

void TestDesktopNotifications::permissionIsRememberedOnceRequested()
{
    StandInServer server(QStringLiteral("server1"), { QStringLiteral("actions") });
    Client client;
    // Merely checking neither asks for permission nor talks to the server, as the zero capability
    // calls below show.
    QCoro::waitFor(client.service->checkAuthorizationStatus());
    QCOMPARE(client.service->authStatus(), NotificationService::AuthStatus::notDetermined);
    QCOMPARE(server.capabilityCalls, 0);

    LogCapture log;
    client.grant();
    QCOMPARE(log.lines(), QStringList { QStringLiteral("[Notifications] Authorization granted") });

    // A new backend and service over the same directory: the earlier request is known from the
    // file alone, so a check is now enough.
    client.reopen();
    QCoro::waitFor(client.service->checkAuthorizationStatus());
    QCOMPARE(client.service->authStatus(), NotificationService::AuthStatus::authorized);
}

void TestDesktopNotifications::withoutServerPermissionIsDenied()
{
    LogCapture log;
    Client client;
    // Nobody owns the notification name at this point, so the bus itself answers with
    // ServiceUnknown.
    QCoro::waitFor(client.service->requestAuthorization());
    QCOMPARE(client.service->authStatus(), NotificationService::AuthStatus::denied);
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines()[0].startsWith(
        QStringLiteral("[Notifications] Authorization request failed: org.freedesktop.DBus.Error.ServiceUnknown")));

    // A server that starts later is found by the next check.
    StandInServer server(QStringLiteral("server2"), {});
    // A check suffices without another request: the failed one still counts as having asked, or
    // the status would be notDetermined.
    QCoro::waitFor(client.service->checkAuthorizationStatus());
    QCOMPARE(client.service->authStatus(), NotificationService::AuthStatus::authorized);

    // No bus at all.
    QDBusConnection none
        = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    // The record still says that permission was requested, so an unreachable bus gives denied and
    // not notDetermined.
    client.reopen(none);
    QCoro::waitFor(client.service->checkAuthorizationStatus());
    QCOMPARE(client.service->authStatus(), NotificationService::AuthStatus::denied);
    QDBusConnection::disconnectFromBus(none.name());
}

void TestDesktopNotifications::postsWhatTheServerShows()
{
    StandInServer server(QStringLiteral("server3"), { QStringLiteral("actions") });
    Client client;
    client.grant();
    client.service->showMessageNotification(QStringLiteral("Ann"), QStringLiteral("Lunch?"), QStringLiteral("dm1"),
                                            QStringLiteral("m1"), true);
    // An empty sender and an empty text exercise the fallback wording, and the missing message id
    // must not keep the notification from being posted.
    client.service->showMessageNotification(QString(), QString(), QStringLiteral("general"), std::nullopt, false);
    QTRY_COMPARE(server.posted.size(), 2);

    const Posted& dm = server.posted[0];
    QCOMPARE(dm.appName, QCoreApplication::applicationName());
    // A replaces id of 0 asks the server for a new notification.
    QCOMPARE(dm.replacesId, 0u);
    QCOMPARE(dm.summary, QStringLiteral("Ann"));
    QCOMPARE(dm.body, QStringLiteral("Lunch?"));
    QCOMPARE(dm.actions, (QStringList { QStringLiteral("default"), QStringLiteral("Open") }));
    // With -1 the server decides how long the notification stays.
    QCOMPARE(dm.timeout, -1);
    // Normal: a critical one never expires, and a message a person missed
    // would stay on screen for good.
    QCOMPARE(dm.hints.value(QStringLiteral("urgency")), QVariant::fromValue<uchar>(1));
    QCOMPARE(dm.hints.value(QStringLiteral("category")).toString(), QStringLiteral("im.received"));
    QCOMPARE(dm.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
    QVERIFY(!dm.hints.value(QStringLiteral("desktop-entry")).toString().isEmpty());

    const Posted& channel = server.posted[1];
    QCOMPARE(channel.summary, QStringLiteral("Someone"));
    QCOMPARE(channel.body, QStringLiteral("Sent a message"));
    // The last argument was false for this one, and then the hint is left out altogether.
    QVERIFY(!channel.hints.contains(QStringLiteral("urgency")));

    // The same message again replaces the one on screen.
    QTRY_COMPARE(client.backend->delivered().size(), 2);
    client.service->showMessageNotification(QStringLiteral("Ann"), QStringLiteral("Lunch at 1?"), QStringLiteral("dm1"),
                                            QStringLiteral("m1"), true);
    QTRY_COMPARE(server.posted.size(), 3);
    // 101 is the id given to the first message, m1. The replacement keeps it, so the client still
    // counts two delivered notifications.
    QCOMPARE(server.posted[2].replacesId, 101u);
    QCOMPARE(client.backend->delivered().size(), 2);
}

// Both rows post the same text. A server without body-markup gets it untouched; one with it gets
// <, > and & escaped, while the quotes stay as they are.
void TestDesktopNotifications::bodyIsEscapedForMarkupServers_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    const QString plain = QStringLiteral("<img src=\"http://x/y.png\"> & <b>bold</b>");
    QTest::newRow("plain-text server") << QStringList { QStringLiteral("body") } << plain;
    QTest::newRow("markup server") << QStringList { QStringLiteral("body"), QStringLiteral("body-markup") }
                                   << QStringLiteral(
                                          "&lt;img src=\"http://x/y.png\"&gt; &amp; &lt;b&gt;bold&lt;/b&gt;");
}

void TestDesktopNotifications::bodyIsEscapedForMarkupServers()
{
    QFETCH(QStringList, capabilities);
    StandInServer server(QStringLiteral("server4"), capabilities);
    Client client;
    client.grant();
    client.service->showMessageNotification(QStringLiteral("<Ann>"),
                                            QStringLiteral("<img src=\"http://x/y.png\"> & <b>bold</b>"),
                                            QStringLiteral("c1"), std::nullopt, false);
    QTRY_COMPARE(server.posted.size(), 1);
    // Compares with the body column of the current data row.
    QTEST(server.posted[0].body, "body");
    // The summary is never markup.
    QCOMPARE(server.posted[0].summary, QStringLiteral("<Ann>"));
}

void TestDesktopNotifications::anotherServerIsAskedAgain()
{
    Client client;
    QString body;
    {
        // The block ends this server's life and so releases the service name, which the second
        // server then claims.
        StandInServer plain(QStringLiteral("server5"), { QStringLiteral("body") });
        client.grant();
        client.service->showMessageNotification(QStringLiteral("Ann"), QStringLiteral("a<b"), QStringLiteral("c1"),
                                                std::nullopt, false);
        QTRY_COMPARE(plain.posted.size(), 1);
        QCOMPARE(plain.posted[0].body, QStringLiteral("a<b"));
    }
    // A markup server takes the name over: what the last one said no longer holds.
    StandInServer markup(QStringLiteral("server6"), { QStringLiteral("body-markup") });
    // Lets the client hear of the new owner before it posts again.
    QTest::qWait(50);
    client.service->showMessageNotification(QStringLiteral("Ann"), QStringLiteral("a<b"), QStringLiteral("c1"),
                                            std::nullopt, false);
    QTRY_COMPARE(markup.posted.size(), 1);
    // The count belongs to the new server alone: it was asked once, although permission was not
    // requested again, and its answer decides the escaping below.
    QCOMPARE(markup.capabilityCalls, 1);
    QCOMPARE(markup.posted[0].body, QStringLiteral("a&lt;b"));
}

void TestDesktopNotifications::tapOpensTheConversation()
{
    StandInServer server(QStringLiteral("server7"), { QStringLiteral("actions") });
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    Client client;
    client.grant();
    client.service->showMessageNotification(QStringLiteral("Ann"), QStringLiteral("hi"), QStringLiteral("dm1"),
                                            QStringLiteral("m1"), true);
    QTRY_COMPARE(server.posted.size(), 1);

    LogCapture log;
    // Another client's forged signal, and another application's notification.
    StandInServer::emitFrom(impostor, QStringLiteral("ActionInvoked"), { 101u, QStringLiteral("default") });
    // Here the sender is right, but 7 was never handed to this client. The server's signals reach
    // every listener, so ids of other applications turn up as well.
    server.invoke(7);
    QTest::qWait(50);
    QVERIFY(client.tapped.isEmpty());

    // The id leads back to the conversation it was posted for, here dm1.
    server.invoke(101);
    QTRY_COMPARE(client.tapped, QStringList { QStringLiteral("dm1") });
    // The whole log is compared, so this also shows that the two ignored signals wrote nothing.
    QCOMPARE(log.lines(), QStringList { QStringLiteral("[Notifications] Tapped notification for channel: dm1") });
    QDBusConnection::disconnectFromBus(impostor.name());
}

void TestDesktopNotifications::removesDeliveredNotifications()
{
    StandInServer server(QStringLiteral("server8"), {});
    Client client;
    client.grant();
    client.service->showMessageNotification(QStringLiteral("Ann"), QStringLiteral("1"), QStringLiteral("c1"),
                                            QStringLiteral("m1"), false);
    client.service->showMessageNotification(QStringLiteral("Bob"), QStringLiteral("2"), QStringLiteral("c2"),
                                            QStringLiteral("m2"), false);
    client.service->showMessageNotification(QStringLiteral("Ann"), QStringLiteral("3"), QStringLiteral("c1"),
                                            QStringLiteral("m3"), false);
    client.service->showMessageNotification(QStringLiteral("Cy"), QStringLiteral("4"), QStringLiteral("c3"),
                                            QStringLiteral("m4"), false);
    // The ids 101 to 104 must have come back before anything can be closed by id.
    QTRY_COMPARE(client.backend->delivered().size(), 4);

    client.service->removeDeliveredNotifications(QStringLiteral("c1"));
    QTRY_COMPARE(server.closeCalls.size(), 2);
    // Channel c1 had the first and third message, so 101 and 103. Compared as sets, because the
    // order of the two calls does not matter.
    QCOMPARE(QSet<uint>(server.closeCalls.begin(), server.closeCalls.end()), (QSet<uint> { 101, 103 }));

    // One the user dismissed is not closed again.
    server.closed(104);
    // Four less the two removed and the one dismissed leaves only 102, the message in c2.
    QTRY_COMPARE(client.backend->delivered().size(), 1);
    client.service->removeAllDeliveredNotifications();
    QTRY_COMPARE(server.closeCalls.size(), 3);
    // A third call for 102 and none for 104: closing what the server already reported closed would
    // be pointless.
    QCOMPARE(server.closeCalls.last(), 102u);
    QVERIFY(client.backend->delivered().isEmpty());
}

void TestDesktopNotifications::refusedNotificationIsLogged()
{
    StandInServer server(QStringLiteral("server9"), {});
    Client client;
    client.grant();
    server.refuse = true;
    LogCapture log;
    client.service->showMessageNotification(QStringLiteral("Ann"), QStringLiteral("hi"), QStringLiteral("c1"),
                                            std::nullopt, false);
    QTRY_VERIFY(log.contains(
        QStringLiteral("[Notifications] Failed to schedule: org.freedesktop.Notifications.Error.Full: too many")));
    // A refused call yields no id, so there must be nothing to remove or tap later.
    QVERIFY(client.backend->delivered().isEmpty());
}

ZELK_TEST_GUILESS_MAIN(TestDesktopNotifications)
#include "tst_desktop_notifications.moc"
