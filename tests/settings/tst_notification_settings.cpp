// The notifications card's model against the in-process server: what a
// showing sends, the user's flips and their refusals, a late load reply, the
// permission as it changes, and the server's partial update.
#include "SettingsFixture.h"

#include "support/LogCapture.h"

#include "settings/NotificationSettingsModel.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace devserver;
using Permission = NotificationSettingsModel::Permission;

namespace {

const QString kPrefs = QStringLiteral("/api/rpc/notification/preferences");
const QString kUpdate = QStringLiteral("/api/rpc/notification/update-preferences");

// Takes the reply by value, so a temporary from HttpReply::json can be passed straight in and its
// delay set on the copy.
HttpReply notificationsDelayed(HttpReply reply, int ms)
{
    reply.delayMs = ms;
    return reply;
}

} // namespace

// Each test gets a new fixture from init() and makes its own card, mostly through show(). Tests
// that need a load still open, or no load at all, build the card by hand.
class TestNotificationSettings : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeAppActivation> activation;
    std::unique_ptr<SettingsFixture> f;
    std::unique_ptr<NotificationSettingsModel> card;

    // A reference into the server's own table, so a test can set a value before a showing and read
    // the outcome after it. The [] operator adds a default entry when there is none.
    DevNotificationPrefs& stored() { return f->harness.server.state().accounts.preferences[QStringLiteral("usr_ada")]; }
    // A showing whose load has ended.
    void show()
    {
        card = std::make_unique<NotificationSettingsModel>();
        card->setAppState(f->state.get());
        runTask(card->loadEmailReminderPreference());
    }

private Q_SLOTS:
    void init()
    {
        // Kept as a member as well as handed to the fixture, because thePermissionIsFollowed calls
        // activate() on it later.
        activation = std::make_shared<FakeAppActivation>();
        f = std::make_unique<SettingsFixture>(QStringLiteral("usr_ada"), QStringLiteral("org_acme"), activation);
        // The permission check comes before the reset, so the tests start with a known permission
        // and a clean record of requests. aShowingOnlyReads counts on that: it expects one request
        // in total.
        runTask(f->notifications.checkAuthorizationStatus());
        f->harness.control().reset();
    }
    void cleanup()
    {
        // The card holds a plain pointer to the fixture's state, so it has to go first.
        card.reset();
        f.reset();
    }

    // A showing reads the e-mail value and sends nothing else; the loaded
    // values are taken without being sent back.
    void aShowingOnlyReads()
    {
        // Both values are set to off. A card that ignored the server would show e-mail reminders
        // on, as aLoadReplyWithoutTheKeyKeepsTheSwitchOn proves, so the later checks can't pass by
        // default.
        stored().emailRemindersEnabled = false;
        f->notifications.isEnabled = false;
        show();
        QVERIFY(card->loaded());
        QVERIFY(!card->isEnabled());
        QVERIFY(!card->emailRemindersEnabled());
        // Taken over all paths, not just kPrefs: an echo of the loaded values to kUpdate would
        // make the count 2.
        const auto all = f->harness.control().requests();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().path, kPrefs);
        QVERIFY(all.first().body.isEmpty());
    }

    void aFlipOfTheEmailSwitchIsSentAndKept()
    {
        show();
        QVERIFY(card->emailRemindersEnabled());
        runTask(card->updateEmailReminderPreference(false));
        const auto sent = f->requests(kUpdate);
        QCOMPARE(sent.size(), 1);
        // The whole object is compared, so a body that also carried notificationsEnabled would
        // fail here.
        QCOMPARE(SignedInFixture::bodyOf(sent.first()), QJsonObject({ { "emailRemindersEnabled", false } }));
        QVERIFY(!stored().emailRemindersEnabled);
        QVERIFY(stored().notificationsEnabled);
        QVERIFY(!card->emailRemindersEnabled());
    }

    void aRefusedEmailChangeIsPutBack()
    {
        show();
        // Scripted after show(), which has already used kPrefs, so just the update is refused.
        f->harness.script(kUpdate, HttpReply::error(500, QStringLiteral("down")), "POST");
        LogCapture log;
        runTask(card->updateEmailReminderPreference(false));
        QVERIFY(card->emailRemindersEnabled());
        QVERIFY(log.contains(QStringLiteral("[Settings] Failed to update email reminders pref: HTTP error: 500")));
    }

    // The user flipped the switch before the load answered: the late answer
    // is dropped.
    void aLateLoadReplyLeavesTheUsersChoice()
    {
        // The delayed reply says true while the user picks false. If it were applied after all,
        // the last check would see the switch on.
        f->harness.script(
            kPrefs, notificationsDelayed(HttpReply::json(200, QJsonObject { { "emailRemindersEnabled", true } }), 400),
            "POST");
        // show() can't be used here because it waits for the load to end, and this test needs it
        // still running.
        card = std::make_unique<NotificationSettingsModel>();
        card->setAppState(f->state.get());
        card->appear();
        runTask(card->updateEmailReminderPreference(false));
        QTRY_COMPARE(f->requests(kPrefs).size(), 1);
        // The load reply is held back 400 ms. Waiting 600 ms lets it arrive, otherwise the check
        // below would pass before there was anything to drop.
        QTest::qWait(600);
        QVERIFY(!card->emailRemindersEnabled());
    }

    void aLoadReplyWithoutTheKeyKeepsTheSwitchOn()
    {
        // A well-formed 200 reply that lacks emailRemindersEnabled counts as a failed load, which
        // is why a log line is expected although the request went through.
        f->harness.script(kPrefs, HttpReply::json(200, QJsonObject { { "notificationsEnabled", false } }), "POST");
        LogCapture log;
        show();
        QVERIFY(card->emailRemindersEnabled());
        QVERIFY(log.contains(QStringLiteral("[Settings] Failed to load email reminders pref: ")));
    }

    void aRefusedPushChangeShowsTheOldValue()
    {
        show();
        f->harness.script(kUpdate, HttpReply::error(500, QStringLiteral("down")), "POST");
        // Attached after show(), so the two signals counted below come from the push change alone.
        QSignalSpy changed(card.get(), &NotificationSettingsModel::isEnabledChanged);
        runTask(card->sendPushEnabled(false));
        QCOMPARE(changed.count(), 2); // off at once, then back on
        QVERIFY(card->isEnabled());
        QVERIFY(f->notifications.isEnabled);
    }

    void changesBeforeAShowingAreNotSent()
    {
        // The card has its state but neither appear() nor a load has been called, and both changes
        // must then end without a request.
        card = std::make_unique<NotificationSettingsModel>();
        card->setAppState(f->state.get());
        runTask(card->updateEmailReminderPreference(false));
        runTask(card->sendPushEnabled(false));
        QCOMPARE(f->requests(kUpdate).size(), 0);
    }

    // The card follows the permission while it shows: a grant, and a check
    // when the application comes to the front.
    void thePermissionIsFollowed()
    {
        f->desktop->currentPermission = NotificationPermission::notDetermined;
        // init() has already run a check, so the changed permission needs another one before the
        // card is shown.
        runTask(f->notifications.checkAuthorizationStatus());
        show();
        QCOMPARE(card->permission(), Permission::NotDetermined);
        QSignalSpy changed(card.get(), &NotificationSettingsModel::permissionChanged);

        f->desktop->answer = { true, std::nullopt };
        card->requestPermission();
        QTRY_COMPARE(card->permission(), Permission::Authorized);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!f->state->shouldShowNotificationPrompt());

        // Setting the value on the fake desktop tells the card nothing. The activation on the next
        // line is what sets off the new check.
        f->desktop->currentPermission = NotificationPermission::denied;
        activation->activate();
        QTRY_COMPARE(card->permission(), Permission::Denied);
        QCOMPARE(changed.count(), 2);

        card->openNotificationSettings();
        QCOMPARE(f->desktop->settingsOpened, 1);
    }

    void theServersPartialUpdate_data()
    {
        // The push and email columns are what the server must hold afterwards. Both start as true,
        // so a refused body has to leave true and true.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("push");
        QTest::addColumn<bool>("email");
        QTest::newRow("push alone") << QByteArray(R"({"notificationsEnabled":false})") << 200 << false << true;
        QTest::newRow("e-mail alone") << QByteArray(R"({"emailRemindersEnabled":false})") << 200 << true << false;
        QTest::newRow("both") << QByteArray(R"({"notificationsEnabled":false,"emailRemindersEnabled":false})") << 200
                              << false << false;
        QTest::newRow("neither") << QByteArray(R"({"other":false})") << 400 << true << true;
        QTest::newRow("a string") << QByteArray(R"({"emailRemindersEnabled":"false"})") << 400 << true << true;
        // The first key is valid and 1 is not a boolean. Push staying true shows that a bad key
        // stops the good one from being stored too.
        QTest::newRow("one good, one bad")
            << QByteArray(R"({"notificationsEnabled":false,"emailRemindersEnabled":1})") << 400 << true << true;
    }
    void theServersPartialUpdate()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, push);
        QFETCH(bool, email);
        // Posted raw and without a card, since the malformed rows are bodies the card's own calls
        // would not produce.
        const auto reply = f->harness.postRaw(QStringLiteral("api/rpc/notification/update-preferences"), body);
        QCOMPARE(reply.status, status);
        if (status == 200)
            QVERIFY(QJsonDocument::fromJson(reply.body).isObject());
        const DevNotificationPrefs prefs
            = f->harness.server.state().accounts.preferences.value(QStringLiteral("usr_ada"));
        QCOMPARE(prefs.notificationsEnabled, push);
        QCOMPARE(prefs.emailRemindersEnabled, email);
    }
};

// The class sits in a .cpp file and has Q_OBJECT, so moc's code for it must be included after the
// class, as the next line does.
ZELK_TEST_MAIN(TestNotificationSettings)
#include "tst_notification_settings.moc"
