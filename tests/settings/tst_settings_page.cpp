// The settings page's own model on virtual time: the status line, the
// workspace card's role and member count, the version, and the initials rule
// that every avatar placeholder shares.
#include "SettingsFixture.h"

#include "model/Initials.h"
#include "session/MemberRepository.h"
#include "settings/SettingsPageModel.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

// Tests that need a page call make() first and then move the fixture's clock by hand. A
// three-second status is therefore checked to the millisecond without any real waiting.
class TestSettingsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFixture> f;
    // Declared after `f` so that it is destroyed before it: the page is handed a raw pointer to
    // the fixture's state.
    std::unique_ptr<SettingsPageModel> page;

    // An empty `organizationId` starts the session with no workspace open. Tests that call
    // f->activate() themselves use that, so what the card shows comes from their own activation.
    void make(const QString& organizationId = QStringLiteral("org_acme"))
    {
        // Counts on cleanup() having emptied both pointers. With an old page still alive,
        // replacing the fixture first would leave that page pointing at a destroyed state.
        f = std::make_unique<SettingsFixture>(QStringLiteral("usr_ada"), organizationId);
        page = std::make_unique<SettingsPageModel>();
        page->setAppState(f->state.get());
    }

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row, also after a failed one, so no
    // fixture or clock carries over.
    void cleanup()
    {
        page.reset();
        f.reset();
    }

    void aLaterTextKeepsItsOwnThreeSeconds()
    {
        // On the clock, A appears at 0 and is due to go at 3000, while B appears at 2000 and is
        // due at 5000. The steps below stop at 3000, 4999 and 5000.
        make();
        page->showStatus(QStringLiteral("A"), false);
        QCOMPARE(page->statusMessage(), QStringLiteral("A"));
        f->clock.advance(2000);
        page->showStatus(QStringLiteral("B"), true);
        f->clock.advance(1000); // A's removal comes and finds B
        QCOMPARE(page->statusMessage(), QStringLiteral("B"));
        QVERIFY(page->isError());
        f->clock.advance(1999);
        QCOMPARE(page->statusMessage(), QStringLiteral("B"));
        f->clock.advance(1);
        QVERIFY(!page->hasStatus());
        // The kind stays as it was.
        QVERIFY(page->isError());
    }

    void theSameTextTwiceGoesWithTheFirstShowing()
    {
        // Shown at 0 and again at 2000. The removal due at 3000 finds the text it was scheduled
        // for and clears it, so the second showing lasts one second instead of three.
        make();
        page->showStatus(QStringLiteral("Profile updated"), false);
        f->clock.advance(2000);
        page->showStatus(QStringLiteral("Profile updated"), false);
        f->clock.advance(1000);
        QVERIFY(!page->hasStatus());
    }

    // The removal belongs to the page that scheduled it: a page shown since,
    // with the same text, keeps its own full three seconds.
    void aRemovalAfterThePageIsGoneDoesNothing()
    {
        make();
        page->showStatus(QStringLiteral("A"), false);
        f->clock.advance(1000);
        // The fixture and its clock stay, so what the first page scheduled for 3000 still lies
        // ahead. The second page shows its text at 1000 and should lose it at 4000.
        page = std::make_unique<SettingsPageModel>();
        page->setAppState(f->state.get());
        page->showStatus(QStringLiteral("A"), false);
        // Attached after showStatus() so that the page's own showing is not counted. A count of
        // zero then means that nothing touched the status at 3000.
        QSignalSpy changed(page.get(), &SettingsPageModel::statusChanged);
        f->clock.advance(2000); // the first page's removal falls due
        QCOMPARE(changed.count(), 0);
        QCOMPARE(page->statusMessage(), QStringLiteral("A"));
        f->clock.advance(999);
        QCOMPARE(page->statusMessage(), QStringLiteral("A"));
        f->clock.advance(1);
        QVERIFY(!page->hasStatus());
    }

    // The rule takes the first character as a reader sees it, which may be several code points,
    // and upper-cases it. A missing name and an empty one both give a question mark.
    void initials_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("none") << std::optional<QString>() << "?";
        QTest::newRow("empty") << std::optional<QString>(QString()) << "?";
        QTest::newRow("lower case") << std::optional<QString>(QStringLiteral("éva")) << "É";
        // Upper-casing can lengthen the text: one sharp s becomes two letters.
        QTest::newRow("sharp s") << std::optional<QString>(QStringLiteral("ßarah")) << "SS";
        // The name is not trimmed, so a leading space is itself the initial.
        QTest::newRow("leading space") << std::optional<QString>(QStringLiteral(" Ada")) << " ";
        // A flag is two code points, four UTF-16 units in a QString. Taking the first unit or the
        // first code point would break it.
        QTest::newRow("flag") << std::optional<QString>(QStringLiteral("🇫🇷 team")) << "🇫🇷";
        QTest::newRow("skin tone") << std::optional<QString>(QStringLiteral("👍🏽 ok")) << "👍🏽";
        QTest::newRow("decomposed accent") << std::optional<QString>(QStringLiteral("e\u0301va")) << "E\u0301";
    }
    void initials()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, initials);
        QCOMPARE(avatarInitials(name), initials);
    }

    // The count holds the signed-in user: the repository's `members` leaves
    // the user out.
    void memberCountIncludesTheUser_data()
    {
        QTest::addColumn<int>("people");
        QTest::addColumn<QString>("text");
        QTest::newRow("alone") << 1 << "1 member";
        QTest::newRow("four") << 4 << "4 members";
        QTest::newRow("twelve") << 12 << "12 members";
    }
    void memberCountIncludesTheUser()
    {
        QFETCH(int, people);
        QFETCH(QString, text);
        make(QString());
        // `people` counts the signed-in user too, so the row "four" means the user and three
        // others.
        f->activate(f->addWorkspace(QStringLiteral("org_count"), people));
        QCOMPARE(page->memberCountText(), text);
        QCOMPARE(page->currentMemberRole(), QStringLiteral("owner"));
        QCOMPARE(page->roleBadgeText(), QStringLiteral("OWNER"));
    }

    // The server answers the rows without the user: the count is the rows',
    // and no role shows.
    void aUserMissingFromTheRowsHasNoRole()
    {
        make(QString());
        const QString id = f->addWorkspace(QStringLiteral("org_missing"), 4);
        // The server's real answer is fetched and edited, so the scripted reply keeps its true
        // shape apart from the removed row.
        const auto reply = f->harness.postRaw(QStringLiteral("api/rpc/organization/members"),
                                              QJsonDocument(QJsonObject { { "organizationId", id } }).toJson());
        QJsonObject body = QJsonDocument::fromJson(reply.body).object();
        QJsonArray rows = body.value("members").toArray();
        // Walks backwards because removeAt() shifts the rows after it. Going forwards would skip
        // the row behind a removed one.
        for (qsizetype i = rows.size() - 1; i >= 0; --i) {
            if (rows.at(i).toObject().value("userId") == QStringLiteral("usr_ada"))
                rows.removeAt(i);
        }
        // Four people less the user: proof that exactly one row was taken out before the reply is
        // scripted.
        QCOMPARE(rows.size(), 3);
        body.insert("members", rows);
        // Has to be in place before activate(), which is what makes the page load the members.
        f->harness.script(QStringLiteral("/api/rpc/organization/members"),
                          devserver::HttpReply::bytes(200, QJsonDocument(body).toJson(), "application/json"), "POST");
        f->activate(id);
        QVERIFY(!page->currentMemberRole());
        QCOMPARE(page->roleBadgeText(), QString());
        QCOMPARE(page->memberCountText(), QStringLiteral("3 members"));
    }

    void theCardFollowsTheWorkspace()
    {
        make(QString());
        QVERIFY(!page->hasOrganization());
        QVERIFY(!page->currentMemberRole());
        QSignalSpy changed(page.get(), &SettingsPageModel::organizationChanged);
        f->activate(QStringLiteral("org_studio"));
        QVERIFY(changed.count() > 0);
        QCOMPARE(page->organizationName(), QStringLiteral("Studio Side"));
        QCOMPARE(page->organizationInitial(), QStringLiteral("S"));
        QCOMPARE(page->currentMemberRole(), QStringLiteral("admin"));
        QCOMPARE(page->memberCount(), f->state->memberRepository().cachedMembers().size());
        // Keeps the comparison above from passing on two empty lists.
        QVERIFY(page->memberCount() > 1);
    }

    void versionFallsBackWhenTheAppHasNone()
    {
        make();
        // The version belongs to the whole process, so it is kept here and put back at the end for
        // the tests that follow.
        const QString kept = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(QString());
        QCOMPARE(page->versionText(), QStringLiteral("v0.0.0"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
        QCOMPARE(page->versionText(), QStringLiteral("v1.4.2"));
        QCoreApplication::setApplicationVersion(kept);
    }
};

ZELK_TEST_GUILESS_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
