// The media gallery's model: its pages against scripted replies and against
// the seeded server, what it lists, logs and refuses, and the grid's math.
#include "support/ApiHarness.h"
#include "support/LogCapture.h"

#include "Conversations.h"
#include "message/MediaGalleryModel.h"
#include "support/TestMain.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using Content = MediaGalleryModel::Content;

namespace {

// The same string keys the scripted replies and picks the model's requests out of the server's
// record, so both sides follow a change here.
const QString kMediaPath = u"/api/rpc/conversation/media"_s;

// The id also shapes the address, the file name and the message id, so two different ids never
// share any of them. The MIME type stays image/png even when a caller passes VIDEO, so a video
// flag read from such an item has to come from its type.
QJsonObject item(const QString& id, const QString& type = u"IMAGE"_s)
{
    return { { u"id"_s, id },
             { u"type"_s, type },
             { u"url"_s, u"https://files.zelk.test/"_s + id + u".png"_s },
             { u"filename"_s, id + u".png"_s },
             { u"mimeType"_s, u"image/png"_s },
             { u"size"_s, 1234 },
             { u"messageId"_s, u"msg_"_s + id },
             { u"createdAt"_s, u"2026-12-01T10:00:00.000Z"_s } };
}

// A page of `count` items named from `first` on, with the paging fields.
devserver::HttpReply page(int first, int count, std::optional<QString> cursor, bool hasMore)
{
    QJsonArray items;
    // Numbers are padded to three digits: page(0, 50, …) yields att_000 to att_049, and page(50,
    // 20, …) goes on from att_050 to att_069.
    for (int i = first; i < first + count; ++i)
        items.append(item(u"att_%1"_s.arg(i, 3, 10, QLatin1Char('0'))));
    QJsonObject body { { u"attachments"_s, items }, { u"hasMore"_s, hasMore } };
    // Without a cursor the key is left out of the body altogether rather than sent as null.
    if (cursor)
        body.insert(u"nextCursor"_s, *cursor);
    return devserver::HttpReply::json(200, body);
}

// Ids come out in row order, so one comparison checks content, order and the absence of extras
// together.
QStringList ids(const MediaGalleryModel& model)
{
    QStringList out;
    for (const MediaGalleryItem& i : model.items())
        out.append(i.attachment.id);
    return out;
}

} // namespace

// Each test makes its model with make(), scripts a reply for the media path, triggers a load and
// then lets the event loop run until isLoading() drops. Where nothing is scripted, the server's
// seeded conversations answer instead. State is read back from the model, and what it asked for
// from the server's record of requests.
class TestMediaGallery : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    std::unique_ptr<MediaGalleryModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // The model tester is attached before the client and the channel are set, so it watches the
    // model from its empty state on. In QtTest mode a broken row signal or index fails the running
    // test, even where that test checks only counts.
    void make(const QString& channel = u"chn_acme_design"_s)
    {
        model = std::make_unique<MediaGalleryModel>();
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setClient(*h->client);
        model->setChannelId(channel);
    }
    // The cursor the last request for a page sent, if any.
    std::optional<QString> lastCursor()
    {
        const auto request = h->control().lastRequest(kMediaPath);
        if (!request)
            return std::nullopt;
        // A missing cursor and a missing request both come back as nullopt. A test that means
        // "asked without a cursor" therefore needs other proof that a request went out, as the
        // limit check on the first page gives.
        const QJsonValue cursor = QJsonDocument::fromJson(request->body).object().value(u"cursor"_s);
        return cursor.isString() ? std::optional(cursor.toString()) : std::nullopt;
    }

    int pageRequests() const
    {
        // The record holds requests to any path, so those for other paths are filtered out before
        // counting.
        const QList<devserver::HttpRequest> all = h->control().requests();
        return int(std::count_if(all.cbegin(), all.cend(),
                                 [](const devserver::HttpRequest& r) { return r.path == kMediaPath; }));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so scripted replies and
    // recorded requests never carry over. Signing in comes first because the models made later use
    // this harness's client.
    void init()
    {
        h = std::make_unique<ApiHarness>();
        h->signIn();
    }
    void cleanup()
    {
        // Teardown runs against the order of creation: the tester watches the model, and the model
        // was given the harness's client, so each goes before what it refers to.
        tester.reset();
        model.reset();
        h.reset();
    }

    void firstPageReplacesAndPagesOnFromTheLastTile()
    {
        make();
        h->script(kMediaPath, page(0, 50, u"att_049"_s, true));
        model->loadInitial();
        // The reply can arrive only once the event loop runs, so directly after the call the model
        // must still be waiting.
        QCOMPARE(model->content(), Content::Loading);
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(model->count(), 50);
        QCOMPARE(model->nextCursor(), u"att_049"_s);
        QVERIFY(model->hasMore());
        QCOMPARE(model->content(), Content::List);
        QCOMPARE(lastCursor(), std::nullopt);
        // The model asks for 50 items at a time, the size the scripted full pages here copy.
        QCOMPARE(QJsonDocument::fromJson(h->control().lastRequest(kMediaPath)->body).object().value(u"limit"_s),
                 QJsonValue(50));

        // Only the last tile asks, with the returned cursor.
        model->loadMoreIfNeeded(u"att_048"_s);
        // A load that starts raises the flag within the call, as the next request shows, so a
        // lowered flag right here means nothing was sent.
        QVERIFY(!model->isLoading());
        h->script(kMediaPath, page(50, 20, std::nullopt, false));
        model->loadMoreIfNeeded(u"att_049"_s);
        QVERIFY(model->isLoading());
        // Loading a further page keeps the content at List, so the tiles already there are not
        // replaced by the loading state.
        QCOMPARE(model->content(), Content::List);
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(lastCursor(), u"att_049"_s);
        QCOMPARE(model->count(), 70);
        QVERIFY(!model->hasMore());
        // The last page carried no cursor, and the old att_049 must not linger after it.
        QCOMPARE(model->nextCursor(), std::nullopt);
        // Nothing more is asked once the server says so.
        model->loadMoreIfNeeded(u"att_069"_s);
        QVERIFY(!model->isLoading());

        // A new showing replaces the list with the first page again.
        h->script(kMediaPath, page(100, 3, std::nullopt, false));
        // The 70 items held by now give way to the 3 of this page; none of the old ids may remain.
        model->loadInitial();
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(ids(*model), QStringList({ u"att_100"_s, u"att_101"_s, u"att_102"_s }));
    }

    void pagingEdges_data()
    {
        QTest::addColumn<bool>("secondHasMore");
        QTest::addColumn<bool>("secondCursor");
        QTest::addColumn<int>("secondCount");
        QTest::addColumn<bool>("asksThird");
        // More without a cursor ends paging: there is nothing to ask with.
        QTest::newRow("more, no cursor") << true << false << 10 << false;
        // An empty page with more leaves the list and waits for the last tile.
        QTest::newRow("empty page with more") << true << true << 0 << true;
    }
    // Both rows start from a full first page and differ in the second. With ten items and no
    // cursor the list ends at 60 and the third call sends nothing. With no items but cursor att_c2
    // it stays at 50, and the third call brings 5 more, making 55.
    void pagingEdges()
    {
        QFETCH(bool, secondHasMore);
        QFETCH(bool, secondCursor);
        QFETCH(int, secondCount);
        QFETCH(bool, asksThird);
        make();
        h->script(kMediaPath, page(0, 50, u"att_049"_s, true));
        model->loadInitial();
        QTRY_COMPARE(model->count(), 50);
        h->script(kMediaPath,
                  page(50, secondCount, secondCursor ? std::optional(u"att_c2"_s) : std::nullopt, secondHasMore));
        model->loadMoreIfNeeded(u"att_049"_s);
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(model->count(), 50 + secondCount);
        // After an empty second page this is still att_049, so the same tile that asked for that
        // page asks for the next one, now with att_c2. That cursor is no item's id, which shows
        // that the server's value is sent and not the tile's.
        const QString last = model->items().constLast().attachment.id;
        // The reply is scripted even for the row that expects no request: a request sent by
        // mistake would be answered and show up as 5 extra items.
        h->script(kMediaPath, page(200, 5, std::nullopt, false));
        model->loadMoreIfNeeded(last);
        QCOMPARE(model->isLoading(), asksThird);
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(model->count(), 50 + secondCount + (asksThird ? 5 : 0));
        if (asksThird)
            QCOMPARE(lastCursor(), u"att_c2"_s);
    }

    void failuresKeepTheListAndLogTheirLine()
    {
        // The capture has to exist before the first load, since the failure is logged while that
        // load finishes.
        LogCapture log;
        make();
        h->script(kMediaPath, devserver::HttpReply::error(500, u"Boom"_s));
        model->loadInitial();
        QTRY_VERIFY(!model->isLoading());
        // A failed first page looks like no media at all.
        QCOMPARE(model->content(), Content::Empty);
        // Only the start of the line is fixed; the text after it depends on the error.
        QVERIFY(std::any_of(log.lines().cbegin(), log.lines().cend(),
                            [](const QString& l) { return l.startsWith(u"[MediaGallery] Failed to load: "_s); }));

        h->script(kMediaPath, page(0, 50, u"att_049"_s, true));
        model->loadInitial();
        QTRY_COMPARE(model->count(), 50);
        // Clearing here leaves only lines written from the second failure on for the next search.
        log.clear();
        h->script(kMediaPath, devserver::HttpReply::error(503, u"Busy"_s));
        model->loadMoreIfNeeded(u"att_049"_s);
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(model->count(), 50);
        // Cursor and hasMore survive the failure unchanged, and this is what lets the same tile
        // ask for the same page again.
        QCOMPARE(model->nextCursor(), u"att_049"_s);
        QVERIFY(model->hasMore());
        QVERIFY(std::any_of(log.lines().cbegin(), log.lines().cend(),
                            [](const QString& l) { return l.startsWith(u"[MediaGallery] Failed to load more: "_s); }));
        // The next arrival of the last tile asks for the same page again.
        h->script(kMediaPath, page(50, 5, std::nullopt, false));
        model->loadMoreIfNeeded(u"att_049"_s);
        QTRY_COMPARE(model->count(), 55);
        QCOMPARE(lastCursor(), u"att_049"_s);
    }

    void aSecondTriggerDuringALoadReturnsAtOnce()
    {
        make();
        devserver::HttpReply slow = page(0, 50, u"att_049"_s, true);
        // The delay keeps the first request in flight while the second trigger arrives; the count
        // of requests then tells whether that one was ignored.
        slow.delayMs = 300;
        h->script(kMediaPath, slow);
        model->loadInitial();
        model->loadInitial();
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(pageRequests(), 1);

        devserver::HttpReply slowMore = page(50, 5, std::nullopt, false);
        slowMore.delayMs = 300;
        h->script(kMediaPath, slowMore);
        model->loadMoreIfNeeded(u"att_049"_s);
        model->loadMoreIfNeeded(u"att_049"_s);
        // A fresh first load is ignored too while a further page is on its way. Were it let
        // through, there would be a third request and the list would be replaced instead of
        // growing to 55.
        model->loadInitial();
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(pageRequests(), 2);
        QCOMPARE(model->count(), 55);
    }

    void repeatedIdsAreDropped()
    {
        make();
        // The repeat is inside one page here: a, b, a is listed as a, b. The second page then
        // repeats b across pages, and only c is added.
        QJsonArray first { item(u"a"_s), item(u"b"_s), item(u"a"_s) };
        h->script(
            kMediaPath,
            devserver::HttpReply::json(
                200, QJsonObject { { u"attachments"_s, first }, { u"hasMore"_s, true }, { u"nextCursor"_s, u"b"_s } }));
        model->loadInitial();
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(ids(*model), QStringList({ u"a"_s, u"b"_s }));
        QJsonArray second { item(u"b"_s), item(u"c"_s, u"VIDEO"_s) };
        h->script(
            kMediaPath,
            devserver::HttpReply::json(200, QJsonObject { { u"attachments"_s, second }, { u"hasMore"_s, false } }));
        model->loadMoreIfNeeded(u"b"_s);
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(ids(*model), QStringList({ u"a"_s, u"b"_s, u"c"_s }));
        QCOMPARE(model->data(model->index(2), MediaGalleryModel::IsVideoRole).toBool(), true);
    }

    // Nothing is scripted, so the seeded server does the paging and its own cursors are followed
    // to the end.
    void pagesTheSeededWallNewestFirst()
    {
        make();
        model->loadInitial();
        QTRY_VERIFY(!model->isLoading());
        QCOMPARE(model->count(), 50);
        // Seeded ids end in a four-digit number, and the highest one is expected first, down to
        // 0001 at the end.
        QCOMPARE(model->items().constFirst().attachment.id,
                 u"att_design_%1"_s.arg(devserver::kMediaWallCount, 4, 10, QLatin1Char('0')));
        while (model->hasMore()) {
            const int before = model->count();
            model->loadMoreIfNeeded(model->items().constLast().attachment.id);
            QTRY_VERIFY(!model->isLoading());
            // Each round must add items. This also ends the test if a page adds none while
            // hasMore() stays true, which would otherwise keep the loop going.
            QCOMPARE_GT(model->count(), before);
        }
        QCOMPARE(model->count(), devserver::kMediaWallCount);
        QCOMPARE(model->items().constLast().attachment.id, u"att_design_0001"_s);
        // Videos with and without their poster; a tile shows the poster, else the video's own address.
        int posters = 0, bare = 0;
        for (int row = 0; row < model->count(); ++row) {
            const Attachment& a = model->items().at(row).attachment;
            if (a.type != AttachmentType::video)
                continue;
            const QString shown = model->data(model->index(row), MediaGalleryModel::ImageUrlRole).toString();
            (a.thumbnailUrl ? posters : bare) += 1;
            QCOMPARE(shown, a.thumbnailUrl.value_or(a.url));
        }
        // Both kinds must occur in the seed, or the address check in the loop would have covered
        // just one of its two cases.
        QCOMPARE_GT(posters, 0);
        QCOMPARE_GT(bare, 0);
    }

    void noMediaIsEmpty()
    {
        make(u"chn_acme_random"_s);
        // The spy starts after the model is set up, so its two signals are the step to Loading and
        // the step to Empty.
        QSignalSpy content(model.get(), &MediaGalleryModel::contentChanged);
        model->loadInitial();
        QCOMPARE(model->content(), Content::Loading);
        QTRY_COMPARE(model->content(), Content::Empty);
        QCOMPARE(model->count(), 0);
        QCOMPARE(content.count(), 2);
    }

    void anotherConversationStartsOver()
    {
        make();
        model->loadInitial();
        QTRY_COMPARE(model->count(), 50);
        // A page still on its way for the old one is dropped.
        devserver::HttpReply slow = page(0, 2, std::nullopt, false);
        slow.delayMs = 200;
        h->script(kMediaPath, slow);
        model->loadInitial();
        // Switching while the reload is in flight empties the list within the call and also
        // forgets that the old conversation had more.
        model->setChannelId(u"chn_acme_random"_s);
        QCOMPARE(model->count(), 0);
        QVERIFY(!model->hasMore());
        // The wait outlasts the 200 ms delay, so the late page has had its chance to arrive; its
        // two items would show in the count.
        QTest::qWait(400);
        QCOMPARE(model->count(), 0);
    }

    void gridColumns_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("side");
        // The open panel: 276 inside its padding, two of 137.
        QTest::newRow("panel") << 280.0 << 2 << 137.0;
        // The width loses 4 for padding, and neighbouring tiles stand 2 apart: 308 − 4 = 304, less
        // two gaps is 300, which gives three tiles of 100.
        QTest::newRow("three just fit") << 308.0 << 3 << 100.0;
        // 205 − 4 = 201, one short of the 202 that two tiles of 100 and their gap need. The single
        // tile stops at 140 instead of filling the 201.
        QTest::newRow("one under two") << 205.0 << 1 << 140.0;
        // 600 − 4 = 596; five tiles leave 596 − 8 = 588 to share, 117.6 each. A sixth would push
        // them below 100.
        QTest::newRow("wide") << 600.0 << 5 << 117.6;
        // With no width there is still one column, so code that divides by the column count stays
        // defined, and the side is 0 rather than negative.
        QTest::newRow("closed") << 0.0 << 1 << 0.0;
    }
    void gridColumns()
    {
        QFETCH(double, width);
        const MediaGalleryGrid g = MediaGalleryModel::grid(width);
        QTEST(g.columns, "columns");
        QFETCH(double, side);
        // The side comes from a division, and a value such as 117.6 has no exact binary form,
        // hence the small tolerance.
        QVERIFY2(qAbs(g.tileSide - side) < 1e-9, qPrintable(QString::number(g.tileSide)));
        QVERIFY(g.contentWidth <= std::max(0.0, width - 4) + 1e-9);
    }
};

ZELK_TEST_GUILESS_MAIN(TestMediaGallery)
#include "tst_media_gallery.moc"
