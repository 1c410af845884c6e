// A server that sends far more text than it takes: a conversation's last
// message and a page holding a 10 MB text, a 1 MB name. What the client
// keeps of them is cut with an ellipsis as it is decoded.
#include "support/ApiHarness.h"

#include "api/ConversationService.h"
#include "support/TestMain.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace hostile {

constexpr qsizetype kHuge = 10 * 1024 * 1024;

// Stored past the server's own checks, as a hostile server would send it.
void plant(devserver::DevServerState& state, const QString& channelId, const QString& content)
{
    devserver::DevMessage m;
    m.id = u"msg_huge"_s;
    m.channelId = channelId;
    m.authorId = u"usr_ben"_s;
    m.content = content;
    m.createdAt = QDateTime::currentDateTimeUtc();
    state.conversations.append(std::move(m));
}

} // namespace hostile

class TestHostileText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void boundedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("bound");
        QTest::addColumn<QString>("kept");
        QTest::newRow("within") << u"abc"_s << qsizetype(3) << u"abc"_s;
        QTest::newRow("cut") << u"abcdef"_s << qsizetype(4) << u"abc…"_s;
        QTest::newRow("no half pair") << u"ab😀cd"_s << qsizetype(4) << u"ab…"_s;
        QTest::newRow("unbounded") << u"abcdef"_s << qsizetype(0) << u"abcdef"_s;
    }
    void boundedText()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, bound);
        QFETCH(QString, kept);
        QCOMPARE(rec::boundedText(text, bound), kept);
        // Cut once, it stays as it is.
        QCOMPARE(rec::boundedText(kept, bound), kept);
    }

    void hugeMessageKeptBounded()
    {
        // The server takes its time to write 10 MB; the client's bound is the point.
        ApiHarness harness(std::chrono::milliseconds(30000));
        harness.signIn(u"usr_ada"_s);
        const QString huge(hostile::kHuge, u'x');
        hostile::plant(harness.server.state(), u"chn_demo"_s, huge);
        harness.server.state().user(u"usr_ben"_s)->name = QString(1024 * 1024, u'B');
        ConversationService service(*harness.client);

        const auto list = runTask(service.listConversations(u"org_acme"_s));
        QVERIFY(list.ok());
        ConversationPtr demo;
        for (const ConversationPtr& c : *list.value)
            if (c->id() == u"chn_demo"_s)
                demo = c;
        QVERIFY(demo && demo->lastMessage());
        const QString last = demo->lastMessage()->content;
        QCOMPARE(last.size(), rec::kMaxMessageText);
        QVERIFY(last.endsWith(u"…"_s));
        QVERIFY(huge.startsWith(last.chopped(1)));
        QVERIFY(demo->lastMessage()->previewText().size() <= rec::kMaxMessageText);

        const auto page = runTask(service.fetchMessages(u"chn_demo"_s));
        QVERIFY(page.ok());
        QVERIFY(!page.value->messages.isEmpty());
        for (const Message& m : page.value->messages) {
            QVERIFY(m.content.size() <= rec::kMaxMessageText);
            if (m.author && m.author->name)
                QVERIFY(m.author->name->size() <= rec::kMaxNameText);
        }
        QCOMPARE(page.value->messages.last().id, u"msg_huge"_s);
        QCOMPARE(page.value->messages.last().content, last);
    }

    // A reply larger than any the server sends is refused as it arrives,
    // with a clear error, before anything decodes it; one within the bound
    // arrives whole.
    void oversizedReplyRefused()
    {
        ApiHarness harness(std::chrono::milliseconds(30000));
        const QByteArray big = '"' + QByteArray(APIClient::kMaxReplyBytes + 1024, 'x') + '"';
        harness.script(u"/api/big"_s, devserver::HttpReply::bytes(200, big, "application/json"));
        const auto refused = runTask(harness.client->requestRaw(HTTPMethod::GET, u"api/big"_s));
        QVERIFY(!refused.ok());
        const auto error = refused.errorAs<TransportError>();
        QVERIFY(error);
        QCOMPARE(error->errorDescription(), u"The server's reply is larger than 32 MB and was refused"_s);

        const QByteArray fine(1024 * 1024, 'y');
        harness.script(u"/api/fine"_s, devserver::HttpReply::bytes(200, fine, "text/plain"));
        const auto taken = runTask(harness.client->requestRaw(HTTPMethod::GET, u"api/fine"_s));
        QVERIFY(taken.ok());
        QCOMPARE(taken.value->data.size(), fine.size());
    }
};

ZELK_TEST_GUILESS_MAIN(TestHostileText)
#include "tst_hostile_text.moc"
