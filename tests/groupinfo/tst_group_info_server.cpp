/*
 * Sends HTTP requests to a development server and then reads that server's state directly, so the
 * tests can check the status code and also whether the stored data changed. Each test run builds
 * its own ApiHarness and so starts from fresh state. The post and upload helpers first switch the
 * harness client to the wanted caller, and that session stays in place for later steps, which the
 * picture removal check relies on. Rows mark special inputs with placeholder strings that the test
 * body replaces before sending.
 */
#include "support/ApiHarness.h"

#include "api/ConversationService.h"
#include "api/Multipart.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using devserver::DevChannel;

namespace {

// Ids from the server's starting data. The expected codes below follow from the roles noted here,
// so changing a role or a member there can change the outcome of a row.
const QString kCrew = u"chn_acme_crew"_s; // GROUP: Ben owner; Ada, Cy
const QString kGeneral = u"chn_acme_general"_s; // PUBLIC: Ada owner, Ben admin; Cy, Dee
const QString kSupport = u"chn_acme_support"_s; // PRIVATE: Ben owner; Ada, Cy, Kim, Lou
const QString kAdaBen = u"chn_acme_dm_ada_ben"_s;

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A person of another workspace only.
QString outsider(ApiHarness& h)
{
    // Belonging to the other workspace is not enough, since a person may be in both. The first one
    // who is absent from org_acme is taken.
    for (const auto& m : h.server.state().workspaces.memberships) {
        if (m.organizationId == u"org_studio"_s && !h.server.state().workspaces.isMember(u"org_acme"_s, m.userId))
            return m.userId;
    }
    return QString();
}

} // namespace

// The server's side of the group panel: adding members, who may remove
// whom, and the channel picture routes.
class TestGroupInfoServer : public QObject {
    Q_OBJECT

    int post(ApiHarness& h, const QString& caller, const QString& procedure, const QByteArray& body)
    {
        // An empty caller drops the session token, which is how the "no token" row gets its 401.
        // The body goes out as raw bytes, so a test can send missing or mistyped fields.
        if (caller.isEmpty())
            runTask(h.client->setSessionToken(std::nullopt));
        else
            h.signIn(caller);
        return h.postRaw(u"api/rpc/"_s + procedure, body).status;
    }

    int upload(ApiHarness& h, const QString& caller, const QString& channel, const QByteArray& bytes)
    {
        // Signing in comes first because the Authorization header below dereferences the session
        // token.
        h.signIn(caller);
        // The same boundary must appear in the Content-Type header and in the body, or the server
        // cannot split the parts.
        const QByteArray boundary = Multipart::newBoundary();
        QNetworkRequest request(h.server.baseUrl().resolved(QUrl(u"/api/channel/"_s + channel + u"/image"_s)));
        request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
        request.setRawHeader("Authorization", "Bearer " + h.client->sessionToken()->toLatin1());
        request.setRawHeader("Origin", APIClient::originOf(h.server.baseUrl()));
        // The part is called channel.jpg whatever the bytes are. The PNG row still expects 200 and
        // the text row 400, so the outcome hangs on the content and not on the file name.
        QNetworkReply* reply
            = HttpSession::manager().post(request, Multipart::imageBody(boundary, "image", u"channel.jpg"_s, bytes));
        QSignalSpy done(reply, &QNetworkReply::finished);
        // The largest body is over 50 MiB, which a loaded machine takes a while to carry.
        done.wait(30000 * kSlowdown);
        // Deletion waits for the event loop, so the reply can still be read on the next line. If
        // no response came, the attribute is invalid and toInt() gives 0, which matches no
        // expected status.
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

private Q_SLOTS:
    void addMember_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("userId"); // "-" leaves the key out, "#" sends a number
        QTest::addColumn<int>("status");
        QTest::newRow("channel owner") << u"usr_ben"_s << kCrew << u"usr_dee"_s << 200;
        // Ben is only an admin in this channel, which is enough to add someone.
        QTest::newRow("channel admin") << u"usr_ben"_s << kGeneral << u"usr_kim"_s << 200;
        QTest::newRow("plain member") << u"usr_cy"_s << kCrew << u"usr_dee"_s << 403;
        // Owning the workspace gives no right to add members: in this channel Ada is a plain
        // member and is refused. Removal is more generous, as removalRights shows.
        QTest::newRow("workspace owner, plain member") << u"usr_ada"_s << kSupport << u"usr_dee"_s << 403;
        QTest::newRow("no token") << QString() << kCrew << u"usr_dee"_s << 401;
        QTest::newRow("unknown channel") << u"usr_ben"_s << u"chn_missing"_s << u"usr_dee"_s << 404;
        QTest::newRow("direct message") << u"usr_ada"_s << kAdaBen << u"usr_cy"_s << 400;
        // A placeholder: the real id is looked up in the test body, because no server exists yet
        // while the rows are built.
        QTest::newRow("another workspace") << u"usr_ada"_s << kGeneral << u"outsider"_s << 400;
        QTest::newRow("already a member") << u"usr_ada"_s << kGeneral << u"usr_ben"_s << 400;
        QTest::newRow("missing user") << u"usr_ada"_s << kGeneral << u"-"_s << 400;
        QTest::newRow("mistyped user") << u"usr_ada"_s << kGeneral << u"#"_s << 400;
        // Unlike "-", this sends the userId key, with an empty string as its value.
        QTest::newRow("empty user") << u"usr_ada"_s << kGeneral << QString() << 400;
    }
    void addMember()
    {
        QFETCH(QString, caller);
        QFETCH(QString, channel);
        QFETCH(QString, userId);
        QFETCH(int, status);
        ApiHarness h;
        if (userId == u"outsider"_s)
            userId = outsider(h);
        QJsonObject body { { u"channelId"_s, channel } };
        if (userId == u"#"_s)
            body.insert(u"userId"_s, 7);
        else if (userId != u"-"_s)
            body.insert(u"userId"_s, userId);
        // Null for the unknown channel, which then counts as having 0 members both before and
        // after.
        const DevChannel* before = h.server.state().channel(channel);
        // The number is copied out before the request because the pointer leads into the server's
        // live state, which a successful call changes.
        const qsizetype count = before ? before->memberIds.size() : 0;

        QCOMPARE(post(h, caller, u"channel/add-member"_s, json(body)), status);
        const DevChannel* after = h.server.state().channel(channel);
        // A refused request must leave the member count as it was.
        if (status != 200) {
            QCOMPARE(after ? after->memberIds.size() : 0, count);
            return;
        }
        QCOMPARE(after->role(userId), u"member"_s);
        // The newcomer finds it, with the grown count.
        const std::unique_ptr<APIClient> client = h.signedInClient(userId);
        // Uses a second client signed in as the newcomer, so the list shows what that person sees
        // and not what the caller sees.
        ConversationService added(*client);
        const auto list = runTask(added.listConversations(u"org_acme"_s));
        QVERIFY(list.ok());
        ConversationPtr found;
        for (const ConversationPtr& c : *list.value)
            if (c->id() == channel)
                found = c;
        QVERIFY(found);
        // For kCrew the count goes from 3 (Ben, Ada, Cy) to 4 once Dee is added.
        QCOMPARE(found->memberCount(), count + 1);
    }

    void removalRights_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<int>("status");
        // Ada owns the workspace and is a plain member of #support, where Kim is an admin.
        QTest::newRow("workspace owner takes a plain member") << u"usr_ada"_s << kSupport << u"usr_cy"_s << 200;
        QTest::newRow("workspace owner, not an admin") << u"usr_ada"_s << kSupport << u"usr_kim"_s << 403;
        QTest::newRow("workspace owner, not the owner") << u"usr_ada"_s << kSupport << u"usr_ben"_s << 403;
        QTest::newRow("plain member of both") << u"usr_cy"_s << kSupport << u"usr_lou"_s << 403;
        // Dee is no member, so the answer is 400 for a bad target and not 403 for a missing right.
        QTest::newRow("not in the channel") << u"usr_ada"_s << kSupport << u"usr_dee"_s << 400;
        QTest::newRow("channel owner takes an admin") << u"usr_ben"_s << kSupport << u"usr_kim"_s << 200;
        // Owning the workspace does not shield Ada from removal by an admin of a channel where she
        // is a plain member.
        QTest::newRow("channel admin, not an admin") << u"usr_kim"_s << kSupport << u"usr_ada"_s << 200;
        // An admin cannot take the channel's owner, while the owner can take an admin, as Ben does
        // with Kim above.
        QTest::newRow("admin, not the owner") << u"usr_ben"_s << kGeneral << u"usr_ada"_s << 403;
        QTest::newRow("direct message") << u"usr_ada"_s << kAdaBen << u"usr_ben"_s << 400;
    }
    void removalRights()
    {
        QFETCH(QString, caller);
        QFETCH(QString, channel);
        QFETCH(QString, userId);
        QFETCH(int, status);
        ApiHarness h;
        // Kim gets the admin role here, before the request, because the rows for #support count on
        // it.
        h.server.state().channel(kSupport)->roles.insert(u"usr_kim"_s, u"admin"_s);
        const bool wasMember = h.server.state().channel(channel)->memberIds.contains(userId);
        const QJsonObject body { { u"channelId"_s, channel }, { u"userId"_s, userId } };
        QCOMPARE(post(h, caller, u"channel/remove-member"_s, json(body)), status);
        // The person remains only if they were there and the request was refused. Cy, removed with
        // 200, is gone; Kim, refused with 403, stays; Dee was never in, so false is expected
        // despite the 400.
        QCOMPARE(h.server.state().channel(channel)->memberIds.contains(userId), wasMember && status != 200);
    }

    // A workspace owner who is a plain member may remove, not rename or delete.
    void workspaceRightStopsAtRemoval()
    {
        ApiHarness h;
        const QJsonObject rename { { u"channelId"_s, kSupport }, { u"name"_s, u"ours"_s } };
        QCOMPARE(post(h, u"usr_ada"_s, u"channel/update"_s, json(rename)), 403);
        const QJsonObject remove { { u"channelId"_s, kSupport }, { u"hard"_s, false } };
        QCOMPARE(post(h, u"usr_ada"_s, u"channel/delete"_s, json(remove)), 403);
        // Looks the channel up again to show that the refused delete left it in place.
        QVERIFY(h.server.state().channel(kSupport));
    }

    void pictureRoutes_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        // Real pictures: the server reads the size their headers claim.
        const auto picture = [](const char* format) {
            QByteArray out;
            QBuffer buffer(&out);
            buffer.open(QIODevice::WriteOnly);
            QImage(8, 8, QImage::Format_RGB32).save(&buffer, format);
            return out;
        };
        const QByteArray jpeg = picture("JPEG");
        const QByteArray png = picture("PNG");
        QTest::newRow("owner, JPEG") << u"usr_ben"_s << kCrew << jpeg << 200;
        QTest::newRow("admin, PNG") << u"usr_ben"_s << kGeneral << png << 200;
        QTest::newRow("plain member") << u"usr_ada"_s << kCrew << jpeg << 403;
        QTest::newRow("direct message") << u"usr_ada"_s << kAdaBen << jpeg << 400;
        // Begins with the GIF signature but holds no image.
        QTest::newRow("not a picture") << u"usr_ben"_s << kCrew << QByteArray("GIF89a or text") << 400;
        // The body starts with a valid JPEG and is then padded by 50 MiB (52,428,800 bytes), so
        // its size is what earns the 413 and not its content.
        QTest::newRow("too large") << u"usr_ben"_s << kCrew << jpeg + QByteArray(50 * 1024 * 1024, 'x') << 413;
    }
    void pictureRoutes()
    {
        QFETCH(QString, caller);
        QFETCH(QString, channel);
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        ApiHarness h;
        // Copies the value, since the upload changes the channel in place. The check below then
        // expects a difference exactly when the status is 200.
        const std::optional<QString> before = h.server.state().channel(channel)->image;
        QCOMPARE(upload(h, caller, channel, bytes), status);
        QCOMPARE(h.server.state().channel(channel)->image != before, status == 200);
        // Removal takes the same right: refused alike where the caller may
        // not set one (a plain member) or the conversation has none (a DM).
        if (status == 403 || (status == 400 && channel == kAdaBen)) {
            // The client is still signed in as the caller from upload(), so its token serves here
            // too. The 400 case is tied to kAdaBen because the "not a picture" row also gets 400,
            // but for its bytes, which a removal does not send.
            QNetworkRequest request(h.server.baseUrl().resolved(QUrl(u"/api/channel/"_s + channel + u"/image"_s)));
            request.setRawHeader("Authorization", "Bearer " + h.client->sessionToken()->toLatin1());
            request.setRawHeader("Origin", APIClient::originOf(h.server.baseUrl()));
            QNetworkReply* reply = HttpSession::manager().deleteResource(request);
            QSignalSpy done(reply, &QNetworkReply::finished);
            // A removal carries no body, so a tenth of the upload's waiting time is allowed.
            done.wait(3000 * kSlowdown);
            reply->deleteLater();
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        }
    }
};

ZELK_TEST_GUILESS_MAIN(TestGroupInfoServer)
#include "tst_group_info_server.moc"
