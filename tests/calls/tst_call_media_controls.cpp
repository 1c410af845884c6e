/*
 * Exercises the HTTP routes that let a test mint media tokens, switch a tone on and off and list
 * rooms. Requests go to the harness's server, whose added routes act on a separate media server,
 * and results are checked both in the replies and in that server's own state. The media server
 * must be listening before its routes are added, and it outlives the harness that serves them.
 */
#include "support/ApiHarness.h"

#include "media/LocalMediaServer.h"
#include "media/MediaTestRoutes.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

// The media server's test controls on the development server: strict
// bodies, a token the media server takes, the tone and the room list.
class TestCallMediaControls : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    std::unique_ptr<devserver::LocalMediaServer> media;

    // Asks over HTTP and waits for the reply while the event loop runs, which the in-process
    // server needs in order to answer. A reply that is late or not JSON gives an empty object, so
    // callers see no rooms.
    QJsonObject rooms()
    {
        QNetworkRequest request(harness->server.baseUrl().resolved(QUrl(u"/__test/media/rooms"_s)));
        QNetworkReply* reply = HttpSession::manager().get(request);
        QSignalSpy done(reply, &QNetworkReply::finished);
        done.wait(3000 * kSlowdown);
        // The reply is only deleted once control is back in the event loop, so the next line can
        // still read it.
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

private Q_SLOTS:
    void init()
    {
        harness = std::make_unique<ApiHarness>();
        // The key is new for each test, so a token can only be checked against media->key().
        media = std::make_unique<devserver::LocalMediaServer>(devserver::MediaSigningKey::random());
        // Port 0 lets the system pick a free one, which is why the test compares with media->url()
        // and not with a fixed address.
        QVERIFY(media->listen(0));
        devserver::addMediaTestRoutes(harness->server.router(), *media);
    }
    void cleanup()
    {
        harness.reset();
        media.reset();
    }

    void refusedBodies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // Every needed key is there, so the extra one alone must cause the refusal.
        QTest::newRow("token, unknown key")
            << u"__test/media/token"_s << QByteArray(R"({"identity":"a","name":"A","room":"r","admin":true})");
        QTest::newRow("token, missing room") << u"__test/media/token"_s << QByteArray(R"({"identity":"a","name":"A"})");
        QTest::newRow("token, number identity")
            << u"__test/media/token"_s << QByteArray(R"({"identity":1,"name":"A","room":"r"})");
        QTest::newRow("token, not an object") << u"__test/media/token"_s << QByteArray("[1]");
        QTest::newRow("tone, on as text") << u"__test/media/tone"_s << QByteArray(R"({"room":"r","on":"yes"})");
        QTest::newRow("tone, fractional frequency")
            << u"__test/media/tone"_s << QByteArray(R"({"room":"r","on":true,"frequency":440.5})");
        // A whole number this time, so it is the range that refuses it, unlike the 440.5 above.
        QTest::newRow("tone, frequency out of range")
            << u"__test/media/tone"_s << QByteArray(R"({"room":"r","on":true,"frequency":5})");
        // Leaving the identity out is accepted, as the tone test below does, but giving an empty
        // one is not.
        QTest::newRow("tone, empty identity")
            << u"__test/media/tone"_s << QByteArray(R"({"room":"r","on":true,"identity":""})");
    }
    void refusedBodies()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QCOMPARE(harness->postRaw(path, body).status, 400);
        // A refused request must also leave nothing behind, such as a room opened before the body
        // was fully checked.
        QVERIFY(media->rooms().isEmpty());
    }

    void tokenToneAndRooms()
    {
        const auto minted = harness->postRaw(u"__test/media/token"_s, R"({"identity":"ana","name":"Ana","room":"r1"})");
        QCOMPARE(minted.status, 200);
        const QJsonObject reply = QJsonDocument::fromJson(minted.body).object();
        QCOMPARE(reply[u"url"_s].toString(), media->url().toString());
        const auto grant = devserver::verifyMediaToken(media->key(), reply[u"token"_s].toString(),
                                                       QDateTime::currentSecsSinceEpoch());
        QVERIFY(std::holds_alternative<devserver::MediaGrant>(grant));
        QCOMPARE(std::get<devserver::MediaGrant>(grant).room, u"r1"_s);

        QCOMPARE(harness->postRaw(u"__test/media/tone"_s, R"({"room":"r1","on":true,"frequency":500})").status, 200);
        // The tone may join after the reply has been sent, so the list is asked for again until
        // the room shows up.
        QTRY_COMPARE(rooms()[u"rooms"_s].toArray().size(), 1);
        const QJsonObject room = rooms()[u"rooms"_s].toArray().first().toObject();
        QCOMPARE(room[u"name"_s].toString(), u"r1"_s);
        const QJsonArray participants = room[u"participants"_s].toArray();
        QCOMPARE(participants.size(), 1);
        // The request named no identity, so this is the default one.
        QCOMPARE(participants.first()[u"identity"_s].toString(), u"tone"_s);
        QCOMPARE(harness->postRaw(u"__test/media/tone"_s, R"({"room":"r1","on":false})").status, 200);
        // Either ending is accepted: the room has gone, or it is still listed with nobody in it.
        QTRY_VERIFY(rooms()[u"rooms"_s].toArray().isEmpty()
                    || rooms()[u"rooms"_s].toArray().first()[u"participants"_s].toArray().isEmpty());
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallMediaControls)
#include "tst_call_media_controls.moc"
