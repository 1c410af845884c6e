// The notification service's rules over a fake notification centre: what
// is suppressed and why, what a posted notification holds, permission and
// taps.
#include "support/LogCapture.h"

#include "platform/DesktopNotifications.h"
#include "realtime/NotificationService.h"
#include "support/TestMain.h"

#include <QTest>
#include <QUuid>

#include <QCoro/QCoroTask>

namespace {

using Status = NotificationService::AuthStatus;

// The test and the service hold the same fake centre, so a test sets the centre's state and reads
// back what the service handed over. The centre must stay declared before the service: members are
// initialised in declaration order, and the service is built from it.
struct Fixture {
    std::shared_ptr<FakeDesktopNotifications> center = std::make_shared<FakeDesktopNotifications>();
    NotificationService service { center };

    // Setting the centre's permission is not enough, because the service decides from the status
    // it stored at its last check or request. The check copies the new permission over, and
    // waitFor runs the event loop until that coroutine ends.
    void authorize()
    {
        center->currentPermission = NotificationPermission::authorized;
        QCoro::waitFor(service.checkAuthorizationStatus());
    }
    // Posts and lets the fake centre take the request.
    void show(QString sender, QString content, QString channel, std::optional<QString> messageId = std::nullopt,
              bool timeSensitive = false)
    {
        service.showMessageNotification(sender, content, channel, messageId, timeSensitive);
        // The wait runs the event loop, which a plain sleep would block, so work still pending
        // after the call can reach the centre before a test reads it.
        QTest::qWait(5);
    }
};

} // namespace

// Each test function builds its own Fixture, so no permission, callback or posted request carries
// over from one test or data row to the next.
class TestNotificationService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with its rows by name: the slot ending in _data fills the table, then
    // the plain one runs once per row. Renaming one without the other breaks the pair.
    void suppression_data();
    void suppression();
    void titleAndBody_data();
    void titleAndBody();
    void identifierAndUserInfo();
    void permission_data();
    void permission();
    void requestOutcomesAreLogged();
    void tapRoutesTheConversation();
    void removesOneConversationsNotifications();
};

void TestNotificationService::suppression_data()
{
    // The expected column holds the complete log in order, so a surplus line fails a row just as a
    // missing one does.
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("posted");

    // This line comes first even when nothing is posted. Its values mirror the arguments
    // suppression() passes to show(), with timeSensitive left at its default, so both places have
    // to change together.
    const QString called = QStringLiteral(
        "[Notifications] showMessageNotification called — sender: Ann, channel: c1, timeSensitive: false");
    auto state = [](const char* enabled, const char* status, const char* active) {
        return QStringLiteral("[Notifications]   isEnabled: %1, authStatus: %2, activeChannel: %3")
            .arg(QLatin1StringView(enabled), QLatin1StringView(status), QLatin1StringView(active));
    };
    // The first failing check alone is named.
    QTest::newRow("toggle off and no permission")
        << false << Status::denied << QString()
        << QStringList { called, state("false", "denied", "nil"),
                         QStringLiteral("[Notifications]   Suppressed: in-app toggle is off") }
        << false;
    // The toggle is on here, so the permission check is the one that stops the message, and the
    // line carries the status name.
    QTest::newRow("not determined")
        << true << Status::notDetermined << QString()
        << QStringList { called, state("true", "notDetermined", "nil"),
                         QStringLiteral(
                             "[Notifications]   Suppressed: OS permission not granted (status: notDetermined)") }
        << false;
    QTest::newRow("on screen") << true << Status::authorized << QStringLiteral("c1")
                               << QStringList { called, state("true", "authorized", "c1"),
                                                QStringLiteral(
                                                    "[Notifications]   Suppressed: user is viewing this conversation") }
                               << false;
    // Channel ids are compared exactly: with C1 on screen, a message for c1 is posted and no line
    // follows the state line.
    QTest::newRow("other letter case is another conversation")
        << true << Status::authorized << QStringLiteral("C1")
        << QStringList { called, state("true", "authorized", "C1") } << true;
    // An empty text in the active column means that no channel is set, which the service logs as
    // nil.
    QTest::newRow("nothing on screen") << true << Status::authorized << QString()
                                       << QStringList { called, state("true", "authorized", "nil") } << true;
}

void TestNotificationService::suppression()
{
    QFETCH(bool, enabled);
    QFETCH(Status, status);
    QFETCH(QString, active);
    QFETCH(QStringList, expected);
    QFETCH(bool, posted);

    Fixture f;
    // Any status other than authorized or denied ends up as notDetermined.
    f.center->currentPermission = status == Status::authorized ? NotificationPermission::authorized
        : status == Status::denied                             ? NotificationPermission::denied
                                                               : NotificationPermission::notDetermined;
    // This check logs a line of its own, so it runs before the LogCapture exists. Captured, that
    // line would break the exact comparison below.
    QCoro::waitFor(f.service.checkAuthorizationStatus());
    f.service.isEnabled = enabled;
    // For an empty column the field is left untouched, so the service sees no active channel
    // instead of one with an empty id.
    if (!active.isEmpty())
        f.service.activeChannelId = active;
    LogCapture log;
    f.show(QStringLiteral("Ann"), QStringLiteral("hi"), QStringLiteral("c1"));
    QCOMPARE(log.lines(), expected);
    QCOMPARE(f.center->added.size(), posted ? 1 : 0);
}

void TestNotificationService::titleAndBody_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");

    // Each family takes eight UTF-16 units, two for each of three people plus two joiners, so
    // QString::size() is far from the number of visible characters.
    const QString family
        = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character, five code points
    QTest::newRow("empty sender and content")
        << QString() << QString() << QStringLiteral("Someone") << QStringLiteral("Sent a message");
    // The body is cut to 100 characters with no ellipsis added.
    QTest::newRow("150 letters") << QStringLiteral("Ann") << QStringLiteral("a").repeated(150) << QStringLiteral("Ann")
                                 << QStringLiteral("a").repeated(100);
    // These 100 emoji take 200 UTF-16 units, so a limit counted in units would keep only 50 of
    // them.
    QTest::newRow("100 emoji kept") << QStringLiteral("Ann") << QStringLiteral("\U0001F600").repeated(100)
                                    << QStringLiteral("Ann") << QStringLiteral("\U0001F600").repeated(100);
    // Of 101 families exactly one is dropped, whole. A cut at 100 units would end inside the
    // thirteenth, since twelve fill 96.
    QTest::newRow("cut between clusters")
        << QStringLiteral("Ann") << family.repeated(101) << QStringLiteral("Ann") << family.repeated(100);
    // Each letter and its accent count as one, so 120 pairs become 100 pairs, or 200 units, and no
    // accent is cut from its letter.
    QTest::newRow("combining marks stay") << QStringLiteral("Ann") << QStringLiteral("e\u0301").repeated(120)
                                          << QStringLiteral("Ann") << QStringLiteral("e\u0301").repeated(100);
}

void TestNotificationService::titleAndBody()
{
    QFETCH(QString, sender);
    QFETCH(QString, content);
    Fixture f;
    f.authorize();
    f.show(sender, content, QStringLiteral("c1"));
    // QCOMPARE leaves the function when it fails, so the element reads below never touch an empty
    // list.
    QCOMPARE(f.center->added.size(), 1);
    QTEST(f.center->added[0].title, "title");
    QTEST(f.center->added[0].body, "body");
    QCOMPARE(f.center->added[0].categoryIdentifier, QStringLiteral("MESSAGE"));
}

void TestNotificationService::identifierAndUserInfo()
{
    Fixture f;
    f.authorize();
    f.show(QStringLiteral("Ann"), QStringLiteral("one"), QStringLiteral("c1"), QStringLiteral("m1"), true);
    f.show(QStringLiteral("Bob"), QStringLiteral("two"), QStringLiteral("c2"));
    QCOMPARE(f.center->added.size(), 2);

    // This reference and the next point into the centre's list, so they are used only before the
    // later show() changes it.
    const NotificationRequest& dm = f.center->added[0];
    QCOMPARE(dm.identifier, QStringLiteral("m1"));
    QCOMPARE(dm.userInfo,
             (QVariantMap { { QStringLiteral("channelId"), QStringLiteral("c1") },
                            { QStringLiteral("messageId"), QStringLiteral("m1") } }));
    QVERIFY(dm.isTimeSensitive);

    const NotificationRequest& plain = f.center->added[1];
    // Without a message id the service makes up a UUID. fromString gives a null one for text it
    // cannot parse, so this checks the form without knowing the value.
    QVERIFY(!QUuid::fromString(plain.identifier).isNull());
    // The messageId key is absent altogether, not present with an empty value.
    QCOMPARE(plain.userInfo, (QVariantMap { { QStringLiteral("channelId"), QStringLiteral("c2") } }));
    QVERIFY(!plain.isTimeSensitive);

    // The same message again reuses its identifier, so it replaces.
    f.show(QStringLiteral("Ann"), QStringLiteral("one, edited"), QStringLiteral("c1"), QStringLiteral("m1"));
    QCOMPARE(f.center->added.size(), 2);
    // The replacement sits at the end of the list, behind Bob's request, which was posted after
    // the first m1.
    QCOMPARE(f.center->added.last().identifier, QStringLiteral("m1"));
    QCOMPARE(f.center->added.last().body, QStringLiteral("one, edited"));
}

void TestNotificationService::permission_data()
{
    QTest::addColumn<NotificationPermission>("current");
    QTest::addColumn<Status>("status");
    QTest::newRow("authorized") << NotificationPermission::authorized << Status::authorized;
    QTest::newRow("denied") << NotificationPermission::denied << Status::denied;
    QTest::newRow("not determined") << NotificationPermission::notDetermined << Status::notDetermined;
}

void TestNotificationService::permission()
{
    QFETCH(NotificationPermission, current);
    QFETCH(Status, status);
    Fixture f;
    f.center->currentPermission = current;
    // Capture starts before the check here, because the status line it writes is what this test
    // compares.
    LogCapture log;
    QCoro::waitFor(f.service.checkAuthorizationStatus());
    QCOMPARE(f.service.authStatus(), status);
    QCOMPARE(
        log.lines(),
        QStringList { QStringLiteral("[Notifications] Current status: ") + NotificationService::statusName(status) });
}

void TestNotificationService::requestOutcomesAreLogged()
{
    Fixture f;
    LogCapture log;
    // The answer pairs the granted flag with an optional error text.
    f.center->answer = { true, std::nullopt };
    QCoro::waitFor(f.service.requestAuthorization());
    QCOMPARE(f.service.authStatus(), Status::authorized);
    f.center->answer = { false, std::nullopt };
    QCoro::waitFor(f.service.requestAuthorization());
    QCOMPARE(f.service.authStatus(), Status::denied);
    // A failed request denies, whatever the desktop reports later; the next
    // check corrects it.
    f.center->answer = { true, QStringLiteral("no server") };
    f.center->currentPermission = NotificationPermission::authorized;
    QCoro::waitFor(f.service.requestAuthorization());
    QCOMPARE(f.service.authStatus(), Status::denied);
    // Each request writes exactly one line: the failed one logs its error and no additional
    // "denied" line, though the status becomes denied.
    QCOMPARE(log.lines(),
             (QStringList { QStringLiteral("[Notifications] Authorization granted"),
                            QStringLiteral("[Notifications] Authorization denied"),
                            QStringLiteral("[Notifications] Authorization request failed: no server") }));
    QCoro::waitFor(f.service.checkAuthorizationStatus());
    QCOMPARE(f.service.authStatus(), Status::authorized);

    // The centre refusing a request is only logged.
    log.clear();
    // The check above left the status authorized, which this step needs: otherwise the message
    // would be suppressed before reaching the centre.
    f.center->addError = QStringLiteral("quota");
    f.show(QStringLiteral("Ann"), QStringLiteral("hi"), QStringLiteral("c1"));
    // The macro keeps polling while the event loop runs, so the line may arrive later than the
    // short wait in show().
    QTRY_VERIFY(log.contains(QStringLiteral("[Notifications] Failed to schedule: quota")));
}

void TestNotificationService::tapRoutesTheConversation()
{
    Fixture f;
    LogCapture log;
    // Without a callback only the line is written.
    f.center->open({ { QStringLiteral("channelId"), QStringLiteral("c1") } });
    QCOMPARE(log.lines(), QStringList { QStringLiteral("[Notifications] Tapped notification for channel: c1") });

    QStringList events;
    // The callback notes how many lines exist when it runs. Two means the first tap's line and
    // this tap's own, so the service logs before it calls back.
    f.service.onNotificationTapped = [&](QString channelId) {
        events.append(QStringLiteral("tapped ") + channelId + QStringLiteral(" after ")
                      + QString::number(log.lines().size()) + QStringLiteral(" lines"));
    };
    f.center->open({ { QStringLiteral("channelId"), QStringLiteral("c2") },
                     { QStringLiteral("messageId"), QStringLiteral("m") } });
    QCOMPARE(events, QStringList { QStringLiteral("tapped c2 after 2 lines") });

    // Without a text channel id nothing is routed or logged.
    f.center->open({});
    // A QVariant holding 42 could be converted to the text "42", so this shows that the stored
    // type must be a string, not merely convertible to one.
    f.center->open({ { QStringLiteral("channelId"), 42 } });
    QCOMPARE(events.size(), 1);
    QCOMPARE(log.lines().size(), 2);
}

void TestNotificationService::removesOneConversationsNotifications()
{
    Fixture f;
    f.authorize();
    f.show(QStringLiteral("Ann"), QStringLiteral("1"), QStringLiteral("c1"), QStringLiteral("m1"));
    f.show(QStringLiteral("Bob"), QStringLiteral("2"), QStringLiteral("c2"), QStringLiteral("m2"));
    f.show(QStringLiteral("Ann"), QStringLiteral("3"), QStringLiteral("c1"), QStringLiteral("m3"));
    f.service.removeDeliveredNotifications(QStringLiteral("c1"));
    // The fake's list shrinks on removal, so it shows what is still delivered, not a history. Both
    // c1 entries go, first and last, and m2 moves to index 0.
    QCOMPARE(f.center->added.size(), 1);
    QCOMPARE(f.center->added[0].identifier, QStringLiteral("m2"));
    f.service.removeAllDeliveredNotifications();
    QVERIFY(f.center->added.isEmpty());
}

ZELK_TEST_GUILESS_MAIN(TestNotificationService)
#include "tst_notification_service.moc"
