// The agent screen: decoding an inbox of 400 entries (100 per list) and a
// full recap, then the screen's first frame offscreen with that inbox.
// Software backend unless ZELK_SHOTS_RHI is set.
#include "HeldInbox.h"

#include "recap/RecapViewModel.h"
#include "ui/IconProvider.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// Makes JSON replies in memory, then times their decoding and the drawing of a screen filled from
// one of them. inboxBytes feeds both decodeInbox and firstFrame, while recapBytes feeds
// decodeRecap alone. Qt Test calls initTestCase first, which has to choose the renderer before a
// window exists. In firstFrame the decoded inbox sits in a HeldInbox, the view model loads it from
// there, and the timer starts once that load is over, so the figure covers the engine, the QML and
// the first frame but not the data.
Q_IMPORT_QML_PLUGIN(Zelk_RecapPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using bench::HeldInbox;

namespace {

// The pattern is read as Latin-1, so the sample texts must keep to those characters; every %1 in
// it is replaced by the number.
QString s(const char* pattern, int i) { return QString::fromLatin1(pattern).arg(i); }

// Gives each of the four lists perList entries, so 100 makes the 400 that decodeInbox checks for.
// The result is compact JSON text, not objects, so that decoding starts from bytes.
QByteArray inboxBytes(int perList)
{
    QJsonArray awaiting, mentions, threads, decisions;
    static const char* kinds[] = { "DM", "GROUP", "CLIENT", "PUBLIC" };
    for (int i = 0; i < perList; ++i) {
        // The conversation types repeat every four entries, the authors every seven and the unread
        // counts every five: entry 7 is a PUBLIC conversation by Person 0 with 2 unread. Of 100
        // entries, 20 have an unread count of 0.
        awaiting.append(QJsonObject { { "conversationId", s("chn_%1", i) },
                                      { "conversationName", s("Conversation number %1", i) },
                                      { "conversationType", kinds[i % 4] },
                                      { "lastMessagePreview",
                                        s("The latest message in conversation %1, long enough to wrap onto a second "
                                          "line of the card and then be cut with an ellipsis at its end.",
                                          i) },
                                      { "lastMessageAuthorName", s("Person %1", i % 7) },
                                      { "lastMessageAuthorId", s("usr_%1", i % 7) },
                                      { "lastMessageAt", "2024-06-02T06:00:00.000Z" },
                                      { "unreadCount", i % 5 } });
        mentions.append(QJsonObject { { "messageId", s("msg_m%1", i) },
                                      { "conversationId", s("chn_%1", i) },
                                      { "conversationName", s("general-%1", i) },
                                      { "authorName", s("person %1", i % 7) },
                                      { "preview", s("@ada could you look at item %1 before standup?", i) },
                                      { "createdAt", "2024-06-02T06:00:00.000Z" } });
        // The + 1 keeps the reply count between 1 and 9, so no thread is listed as having zero new
        // replies.
        threads.append(QJsonObject { { "parentMessageId", s("msg_t%1", i) },
                                     { "conversationId", s("chn_%1", i) },
                                     { "conversationName", s("design-%1", i) },
                                     { "subject", s("Thread subject %1 about the release plan", i) },
                                     { "newReplyCount", i % 9 + 1 },
                                     { "lastReplyAuthorName", s("Person %1", i % 7) },
                                     { "lastReplyAt", "2024-06-02T06:00:00.000Z" } });
        // All decisions name the same source recap, rcp_1, which is also the id that recapBytes
        // gives its recap.
        decisions.append(QJsonObject { { "parentMessageId", s("msg_d%1", i) },
                                       { "conversationId", s("chn_%1", i) },
                                       { "conversationName", s("leads-%1", i) },
                                       { "subject", s("Decision %1: ship on Thursday?", i) },
                                       { "aiSummary", s("Most are for it; QA wants one more day for item %1.", i) },
                                       { "sourceRecapId", "rcp_1" } });
    }
    return QJsonDocument(QJsonObject { { "awaitingReply", awaiting },
                                       { "mentions", mentions },
                                       { "threadsMoved", threads },
                                       { "pendingDecisions", decisions } })
        .toJson(QJsonDocument::Compact);
}

// Makes one recap with ten entries in each of its five lists, wrapped in the outer object that
// holds its id, type and period.
QByteArray recapBytes()
{
    QJsonArray hot, threads, highlights, open, contributors;
    for (int i = 0; i < 10; ++i) {
        // The counts fall from 100 to 91, so the channels are already in order of activity.
        hot.append(QJsonObject { { "channelId", s("chn_%1", i) },
                                 { "channelName", s("channel-%1", i) },
                                 { "channelType", "PUBLIC" },
                                 { "messageCount", 100 - i },
                                 { "topContributors", QJsonArray { "Ada Demo", "Ben Demo", "Cy Demo" } } });
        threads.append(
            QJsonObject { { "parentMessageId", s("msg_%1", i) },
                          { "channelId", s("chn_%1", i) },
                          { "channelName", s("channel-%1", i) },
                          { "subject", s("Key thread %1", i) },
                          { "replyCount", 12 },
                          { "reactionCount", 4 },
                          { "status", "resolved" },
                          { "aiSummary", s("What happened in thread %1, in two sentences. Then more.", i) } });
        highlights.append(s("Highlight number %1 of the day", i));
        open.append(s("Open item %1", i));
        contributors.append(
            QJsonObject { { "userId", s("usr_%1", i) }, { "userName", s("Person %1", i) }, { "messageCount", 40 } });
    }
    // The totals are fixed numbers, not sums over the lists, so changing the loop above does not
    // change them.
    const QJsonObject content { { "summary", "A busy day across the workspace." },
                                { "stats",
                                  QJsonObject { { "totalMessages", 812 },
                                                { "totalChannels", 31 },
                                                { "totalParticipants", 24 },
                                                { "totalReactions", 140 },
                                                { "totalThreads", 57 } } },
                                { "hotChannels", hot },
                                { "keyThreads", threads },
                                { "highlights", highlights },
                                { "openItems", open },
                                { "contributors", contributors } };
    return QJsonDocument(QJsonObject { { "id", "rcp_1" },
                                       { "type", "DAILY_BRIEFING" },
                                       { "periodStart", "2024-06-01T00:00:00.000Z" },
                                       { "periodEnd", "2024-06-02T00:00:00.000Z" },
                                       { "content", content },
                                       { "model", "m" },
                                       { "tokenCount", 4200 },
                                       { "createdAt", "2024-06-02T06:00:17.250Z" } })
        .toJson(QJsonDocument::Compact);
}

} // namespace

class BenchRecap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The graphics API has to be set before the first Qt Quick window starts its scene graph; a
    // call made later, such as in firstFrame after the view is shown, would come too late.
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    void decodeInbox()
    {
        // Built outside QBENCHMARK, whose body may be repeated many times, so making the JSON is
        // not counted in the result.
        const QByteArray bytes = inboxBytes(100);
        QBENCHMARK {
            const AgentInbox inbox = rec::decode<AgentInbox>(bytes);
            QCOMPARE(inbox.total(), 400);
        }
    }
    void decodeRecap()
    {
        const QByteArray bytes = recapBytes();
        // The decoded value is an optional, and an empty one fails the test, so a reply that gave
        // no recap cannot pass as a fast decode.
        QBENCHMARK {
            const auto recap = rec::decode<std::optional<RecapPayload>>(bytes);
            QVERIFY(recap);
        }
    }

    // From creating the screen to its first frame, with the inbox held.
    void firstFrame()
    {
        // Decoded once and declared outside the loop, so the service outlives each round's view
        // model, which is given a pointer to it.
        HeldInbox service(rec::decode<AgentInbox>(inboxBytes(100)));
        QList<qint64> rounds;
        for (int round = 0; round < 7; ++round) {
            RecapViewModel vm;
            vm.setService(&service);
            // Waits for the load to finish, so the rows are in the view model before the timer
            // starts.
            QCoro::waitFor(vm.loadInbox(QStringLiteral("org")));
            QElapsedTimer timer;
            timer.start();
            // Declared after vm and so destroyed before it: the QML bound to the view model is
            // gone by the time vm is. A new view also means a new engine in every round.
            QQuickView view;
            view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
            // The engine takes ownership of the provider, so it is not deleted here and each round
            // needs a new one.
            view.engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
            view.setResizeMode(QQuickView::SizeRootObjectToView);
            // Must come before setSource, which creates the root object with these properties.
            view.setInitialProperties({ { "viewModel", QVariant::fromValue(&vm) } });
            view.resize(760, 900);
            bool swapped = false;
            // Connected before show() so that the first frame cannot be missed. With the view as
            // context the lambda runs in the view's thread, even if a render thread emits the
            // signal.
            connect(&view, &QQuickWindow::frameSwapped, &view, [&] { swapped = true; });
            view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Recap/RecapView.qml")));
            view.show();
            // Handles events while it waits, which the window needs to draw at all; with no frame
            // within 5 seconds the test fails.
            QVERIFY(QTest::qWaitFor([&] { return swapped; }, 5000));
            rounds.append(timer.elapsed());
        }
        // Once sorted, the seven times give the median at index 3, the best first and the worst
        // last.
        std::sort(rounds.begin(), rounds.end());
        qInfo("first frame with 400 inbox rows (%s): median %lld ms, best %lld ms, worst %lld ms",
              qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? "software" : "default backend", rounds[rounds.size() / 2],
              rounds.first(), rounds.last());
    }
};

// Supplies main(), which makes the application object and runs the test. The moc output is
// included below because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(BenchRecap)
#include "bench_recap.moc"
