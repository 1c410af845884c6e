// The action menu without a window: its rows by message and rights, the
// quick reactions, each control's calls, the readers' names and times, the
// read-by request against the in-process server; the panel's placement; and
// the message's copies on a fake clipboard and once on the real one.
#include "support/ApiHarness.h"
#include "support/LogCapture.h"

#include "api/ConversationService.h"
#include "chat/MessageActionMenuModel.h"
#include "chat/MessageActionPanel.h"
#include "chat/MessageClipboard.h"
#include "model/CustomEmoji.h"
#include "platform/Clipboard.h"
#include "session/EmojiRegistryStore.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Action = MessageActionMenuModel::Action;

// Lets a list of actions serve as a column of the rows table, since Qt Test keeps column values by
// their meta type.
Q_DECLARE_METATYPE(QList<MessageActionMenuModel::Action>)

namespace {

// The id is hashed from address and MIME type together, so the same pair gives the same id again.
// The MIME type is image/png unless given, so the video in the rows table carries an image type
// too and differs from the picture by its `type`.
Attachment attachment(AttachmentType type, const QString& url, const QString& mimeType = u"image/png"_s)
{
    Attachment a;
    a.id = u"att_"_s + QString::number(qHash(url + mimeType));
    a.type = type;
    a.url = url;
    a.filename = u"f"_s;
    a.mimeType = mimeType;
    return a;
}

// With no attachments given, the field keeps its default and is not set to an empty list. The
// author is the user that init() signs in, but ownership is passed to the menu as a separate flag
// and not worked out from this id.
Message message(const QString& id = u"msg_1"_s, QList<Attachment> attachments = {})
{
    Message m;
    m.id = id;
    m.content = u"hello"_s;
    m.authorId = u"usr_ada"_s;
    if (!attachments.isEmpty())
        m.attachments = std::move(attachments);
    return m;
}

// The sides differ, 4 by 3, so the size checks in the copy tests would also notice a picture
// turned on its side.
QByteArray pngBytes()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 1 by 1 GIF.
const QByteArray kGif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");

// The name is optional because an unset name and an empty one lead to different results in
// readerNames().
ReadReceipt receipt(std::optional<QString> name, const QString& email)
{
    ReadReceipt r;
    r.userId = u"usr_x"_s;
    r.name = std::move(name);
    r.email = email;
    return r;
}

} // namespace

// Each test gets its own server, client and emoji store from init(), and cleanup() drops them
// again. Menus are built through menuFor() and then driven directly. What they do is read from
// their signals, from the requests the server recorded, from the captured log or from the fake
// clipboard's last item and write count.
class TestMessageActionMenu : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    // Built with a plain pointer to the harness's client, so it must go before the harness.
    // cleanup() keeps that order, and so does the declaration order here.
    std::unique_ptr<EmojiRegistryStore> store;

    // The read-by requests the server has seen, by message id.
    QStringList readByRequests() const
    {
        // A body that is not JSON or has no message id still adds an empty string, so the length
        // of the list stays the number of read-by requests.
        QStringList ids;
        for (const devserver::HttpRequest& r : harness->control().requests()) {
            if (r.path == u"/api/rpc/conversation/read-by"_s)
                ids.append(QJsonDocument::fromJson(r.body).object().value("messageId"_L1).toString());
        }
        return ids;
    }
    // The menu talks through the shared client, not the harness's own, which is why init() points
    // the shared one at the test server. It also gets a plain pointer to the store, so a menu must
    // not outlive its test function.
    std::unique_ptr<MessageActionMenuModel> menuFor(const Message& m, bool own, bool admin, bool group)
    {
        return std::make_unique<MessageActionMenuModel>(m, own, admin, group, &APIClient::shared(), store.get());
    }

private Q_SLOTS:
    // Runs once before the first init(), so that standard paths lead to test locations and not to
    // the user's own folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Settings outlast the objects of a test, so they are emptied before anything below is
        // built.
        QSettings().clear();
        harness = std::make_unique<ApiHarness>();
        // The shared client is process-wide. Without this reset it would still hold the address of
        // the previous test's server, which is gone by now.
        APIClient& shared
            = APIClient::resetShared({ harness->server.baseUrl(), harness->keychain, ApiHarness::kTimeout });
        // The token belongs to the shared client just made, so it has to be set after the reset.
        runTask(shared.setSessionToken(harness->signIn(u"usr_ada"_s)));
        store = std::make_unique<EmojiRegistryStore>(
            EmojiRegistryStore::Environment { harness->client.get(), nullptr, std::nullopt });
        // Comes after the sign-in and the building of the store, so a test starts from a reset
        // control and not from what those steps left in it.
        harness->control().reset();
    }
    void cleanup()
    {
        store.reset();
        harness.reset();
    }

    // ---- Placement ----

    void placesThePanel_data()
    {
        // The panel keeps 8 points from the bubble and 8 from the window's edges, so in an 800 by
        // 600 window it should end by x 792 and y 592. In the first row, a panel below would run
        // from 528 to 728, past 592, so it goes above: 480 - 8 - 200 = 272.
        QTest::addColumn<QRectF>("bubble");
        QTest::addColumn<QSizeF>("panel");
        QTest::addColumn<bool>("own");
        QTest::addColumn<QPointF>("origin");
        const QRectF window(0, 0, 800, 600);
        Q_UNUSED(window)
        // Below it would end 8 points short of the bottom margin: above.
        QTest::newRow("other's bubble near the bottom")
            << QRectF(100, 480, 200, 40) << QSizeF(280, 200) << false << QPointF(100, 272);
        // The bubble ends at y 140, so the panel starts at 148 and ends at 348, well inside. For
        // someone else's message the left edges line up, here at 100.
        QTest::newRow("other's bubble with room below")
            << QRectF(100, 100, 200, 40) << QSizeF(280, 200) << false << QPointF(100, 148);
        // The bubble's right edge is at 700, which puts the panel's left edge at 700 - 280 = 420.
        QTest::newRow("own bubble: right edges aligned")
            << QRectF(400, 100, 300, 40) << QSizeF(280, 200) << true << QPointF(420, 148);
        // Aligning right edges would give 120 - 280 = -160, so x is raised to the left margin.
        QTest::newRow("own bubble near the left edge")
            << QRectF(20, 100, 100, 40) << QSizeF(280, 200) << true << QPointF(8, 148);
        // Aligned left, the panel would reach 980. It is moved back to end at 792, so it starts at
        // 512.
        QTest::newRow("other's bubble near the right edge")
            << QRectF(700, 100, 80, 40) << QSizeF(280, 200) << false << QPointF(512, 148);
        // Neither below nor above: its top 8 below the window's top.
        QTest::newRow("fits neither side")
            << QRectF(100, 200, 200, 200) << QSizeF(280, 300) << false << QPointF(100, 8);
        // Taller than the window less 16: the bottom margin wins.
        QTest::newRow("taller than the window")
            << QRectF(100, 200, 200, 40) << QSizeF(280, 700) << false << QPointF(100, -108);
        // The right margin alone would ask for 792 - 900 = -108, and the left margin then lifts
        // that to 8. Vertically it is the other way round: in the row before, the bottom margin
        // has the last word and leaves y at 592 - 700 = -108.
        QTest::newRow("wider than the window: the left margin wins")
            << QRectF(100, 100, 200, 40) << QSizeF(900, 100) << false << QPointF(8, 148);
    }
    void placesThePanel()
    {
        QFETCH(QRectF, bubble);
        QFETCH(QSizeF, panel);
        QFETCH(bool, own);
        QFETCH(QPointF, origin);
        QCOMPARE(placePanel(bubble, QRectF(0, 0, 800, 600), panel, own), origin);
    }

    // ---- Rows ----

    void rowsByMessageAndRights_data()
    {
        QTest::addColumn<Message>("message");
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QList<Action>>("rows");
        // Tested below with both rights set, so the row shows that a deleted message loses Edit
        // and Delete whoever is looking.
        Message deleted = message();
        deleted.deletedAt = QDateTime::currentDateTimeUtc();
        // A voice message of one's own loses both Edit and Delete, not just Edit.
        Message voice = message();
        voice.source = u"VOICE"_s;
        // The video comes first, so Copy Image must depend on finding an image anywhere in the
        // list and not on the first attachment.
        const Message picture = message(u"m"_s,
                                        { attachment(AttachmentType::video, u"http://h/v.mp4"_s),
                                          attachment(AttachmentType::image, u"http://h/p.png"_s) });
        // An image with an empty address offers nothing to fetch, so it must not bring up the Copy
        // Image row.
        const Message noAddress = message(u"m"_s, { attachment(AttachmentType::image, QString()) });
        QTest::newRow("someone else's, no rights")
            << message() << false << false << QList<Action> { Action::Reply, Action::Copy };
        QTest::newRow("someone else's, admin")
            << message() << false << true << QList<Action> { Action::Reply, Action::Copy, Action::Delete };
        QTest::newRow("own") << message() << true << false
                             << QList<Action> { Action::Reply, Action::Copy, Action::Edit, Action::Delete };
        QTest::newRow("own, deleted") << deleted << true << true << QList<Action> { Action::Reply, Action::Copy };
        QTest::newRow("own voice message") << voice << true << false << QList<Action> { Action::Reply, Action::Copy };
        QTest::newRow("an image with an address, after a video")
            << picture << false << false << QList<Action> { Action::Reply, Action::Copy, Action::CopyImage };
        QTest::newRow("an image without an address")
            << noAddress << false << false << QList<Action> { Action::Reply, Action::Copy };
    }
    void rowsByMessageAndRights()
    {
        QFETCH(Message, message);
        QFETCH(bool, own);
        QFETCH(bool, admin);
        QFETCH(QList<Action>, rows);
        // Compares the lists in order, so moving a row in the menu fails here as well as adding or
        // losing one.
        QCOMPARE(MessageActionMenuModel::rowsFor(message, own, admin), rows);
    }

    void rowsCarryTheirLook()
    {
        // An own message in a direct conversation: the rights give all four text rows, while the
        // missing group keeps the readers away.
        auto menu = menuFor(message(), true, false, false);
        const QVariantList rows = menu->rowEntries();
        QStringList looks;
        for (const QVariant& r : rows) {
            const QVariantMap m = r.toMap();
            // Label, icon and colour are joined into one string per row, so a single comparison
            // covers look and order together.
            looks.append(m.value(u"label"_s).toString() + u'|' + m.value(u"icon"_s).toString() + u'|'
                         + (m.value(u"isDestructive"_s).toBool() ? u"red"_s : u"plain"_s));
        }
        QCOMPARE(looks,
                 (QStringList { u"Reply|arrowshape.turn.up.left|plain"_s, u"Copy|doc.on.doc|plain"_s,
                                u"Edit|pencil|plain"_s, u"Delete|trash|red"_s }));
        // No read-by section in a direct message.
        QVERIFY(!menu->showsReadBy());
    }

    // ---- Quick reactions ----

    void quickReactions()
    {
        // Nothing has been recorded in the fresh store, so the menu falls back to the defaults.
        auto menu = menuFor(message(), false, false, true);
        QCOMPARE(menu->quickReactions(), MessageActionMenuModel::defaultQuickReactions());
        QCOMPARE(MessageActionMenuModel::defaultQuickReactions(),
                 (QStringList { u"👍"_s, u"❤️"_s, u"😂"_s, u"🎉"_s, u"😮"_s, u"😢"_s, u"🙏"_s }));

        // The recent is recorded on the store, not on the menu. The open menu has to hear of it
        // and announce the change once.
        QSignalSpy changed(menu.get(), &MessageActionMenuModel::quickReactionsChanged);
        store->recordRecentUnicode(u"🔥"_s);
        QCOMPARE(changed.count(), 1);
        // A single recent replaces all seven defaults; the list is not filled up with them.
        QCOMPARE(menu->quickReactions(), QStringList { u"🔥"_s });

        const QStringList ten { u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s, u"8"_s, u"9"_s, u"10"_s };
        // Ten recents are cut to the first seven, in their given order.
        QCOMPARE(MessageActionMenuModel::quickReactionsFrom(ten), ten.first(7));
        // Keyed by the emoji: a repeat would show twice.
        QCOMPARE(MessageActionMenuModel::quickReactionsFrom({ u"a"_s, u"a"_s, u"b"_s }),
                 (QStringList { u"a"_s, u"b"_s }));
    }

    // ---- Controls ----

    void eachControlReportsThenDismisses()
    {
        auto menu = menuFor(message(), true, false, true);
        QStringList calls;
        // All handlers append to one list, so the test sees the order across different signals,
        // which separate spies would not show.
        connect(menu.get(), &MessageActionMenuModel::reaction, this,
                [&](const QString& e) { calls << u"reaction "_s + e; });
        // Reads the picker's state at the moment of the signal. The expected "open" means a custom
        // emoji is reported while the picker is still showing.
        connect(menu.get(), &MessageActionMenuModel::customReaction, this, [&](const QString& id) {
            calls << u"custom "_s + id + (menu->showFullPicker() ? u" open"_s : QString());
        });
        connect(menu.get(), &MessageActionMenuModel::reply, this, [&] { calls << u"reply"_s; });
        connect(menu.get(), &MessageActionMenuModel::copy, this, [&] { calls << u"copy"_s; });
        connect(menu.get(), &MessageActionMenuModel::copyImage, this, [&] { calls << u"copyImage"_s; });
        connect(menu.get(), &MessageActionMenuModel::edit, this, [&] { calls << u"edit"_s; });
        connect(menu.get(), &MessageActionMenuModel::deleteMessage, this, [&] { calls << u"delete"_s; });
        // Would add "with picker" if the menu were dismissed before the picker was closed.
        // Together with the handler above this fixes the order for a custom emoji: report, close
        // the picker, dismiss.
        connect(menu.get(), &MessageActionMenuModel::dismiss, this,
                [&] { calls << (menu->showFullPicker() ? u"dismiss with picker"_s : u"dismiss"_s); });

        menu->chooseQuickReaction(u"👍"_s);
        // Copy Image is triggered although the message has no image. trigger() reports whichever
        // action it is given and leaves it to the rows to decide what is offered.
        for (const Action a : { Action::Reply, Action::Copy, Action::CopyImage, Action::Edit, Action::Delete })
            menu->trigger(a);
        // The plus and back buttons report nothing.
        menu->openPicker();
        QVERIFY(menu->showFullPicker());
        menu->closePicker();
        // Opened again because pickUnicode() must be seen to close the picker itself.
        menu->openPicker();
        // An emoji from the picker arrives through the same `reaction` signal as a quick reaction.
        menu->pickUnicode(u"🔥"_s);
        QVERIFY(!menu->showFullPicker());
        menu->openPicker();
        // A plain string holds no CustomEmoji, so the call is ignored and the picker stays open
        // for the real pick below.
        menu->pickCustomEmoji(u"emo_party"_s); // not a record: nothing
        CustomEmoji party;
        party.id = u"emo_party"_s;
        party.shortcode = u"party"_s;
        menu->pickCustomEmoji(QVariant::fromValue(party));
        // Eight controls give eight pairs, each a report followed by a dismissal. The opening, the
        // closing and the string pick add no entry.
        QCOMPARE(calls,
                 (QStringList { u"reaction 👍"_s, u"dismiss"_s, u"reply"_s, u"dismiss"_s, u"copy"_s, u"dismiss"_s,
                                u"copyImage"_s, u"dismiss"_s, u"edit"_s, u"dismiss"_s, u"delete"_s, u"dismiss"_s,
                                u"reaction 🔥"_s, u"dismiss"_s, u"custom emo_party open"_s, u"dismiss"_s }));
        // Only the picker records recents, and it does so itself.
        QVERIFY(store->recentUnicode().isEmpty());
    }

    void anActionNobodyHearsOnlyDismisses()
    {
        // Nothing is connected to `deleteMessage` here, so the signal goes nowhere, yet the menu
        // must still close exactly once.
        auto menu = menuFor(message(), true, false, false);
        QSignalSpy dismissed(menu.get(), &MessageActionMenuModel::dismiss);
        menu->trigger(Action::Delete);
        QCOMPARE(dismissed.count(), 1);
    }

    // ---- Readers ----

    void readerNames_data()
    {
        QTest::addColumn<ReadReceipt>("receipt");
        QTest::addColumn<QString>("name");
        QTest::newRow("a name") << receipt(u"Ben Ode"_s, u"ben@acme.test"_s) << u"Ben Ode"_s;
        // A name that is set but empty wins over the address, so the reader is not shown as "ben".
        // The comparison treats an empty and a null string as equal.
        QTest::newRow("an empty name stays empty") << receipt(u""_s, u"ben@acme.test"_s) << QString();
        QTest::newRow("no name: the local part") << receipt(std::nullopt, u"ben@acme.test"_s) << u"ben"_s;
        // With no at sign to split on, the whole address is the name.
        QTest::newRow("an address without an at sign") << receipt(std::nullopt, u"ben"_s) << u"ben"_s;
        // The fallback word is used when the name is unset and the address is empty too.
        QTest::newRow("nothing to split") << receipt(std::nullopt, QString()) << u"Unknown"_s;
    }
    void readerNames()
    {
        QFETCH(ReadReceipt, receipt);
        QFETCH(QString, name);
        QCOMPARE(MessageActionMenuModel::readerName(receipt), name);
    }

    void readTimes_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // A read time ahead of the clock, as with clocks that disagree, counts as now and gives no
        // negative number.
        QTest::newRow("in the future") << qint64(-30) << u"now"_s;
        QTest::newRow("59 s") << qint64(59) << u"now"_s;
        QTest::newRow("60 s") << qint64(60) << u"1m"_s;
        // Units are cut, not rounded: 330 / 60 is 5.5 and shows as 5m. Likewise 3599 seconds stay
        // 59m and 86399 stay 23h.
        QTest::newRow("330 s") << qint64(330) << u"5m"_s;
        QTest::newRow("3599 s") << qint64(3599) << u"59m"_s;
        QTest::newRow("3600 s") << qint64(3600) << u"1h"_s;
        QTest::newRow("86399 s") << qint64(86399) << u"23h"_s;
        QTest::newRow("86400 s") << qint64(86400) << u"1d"_s;
        // Days are the largest unit, so long spans are not turned into weeks or years.
        QTest::newRow("400 days") << qint64(400) * 86400 << u"400d"_s;
    }
    void readTimes()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        // A fixed moment in UTC keeps the results free of the machine's clock and time zone.
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        QCOMPARE(MessageActionMenuModel::relativeReadTime(now.addSecs(-seconds), now), text);
        // Drawn against the injected clock.
        auto menu = menuFor(message(), true, false, true);
        // Without this the menu would measure from the real time, and the text would change with
        // the day the test runs.
        menu->setNow([now] { return now; });
        QCOMPARE(menu->readTimeText(now.addSecs(-seconds)), text);
    }

    void readByOnlyForOwnGroupMessages()
    {
        struct Case {
            bool own;
            bool group;
        };
        // The three combinations that lack ownership, a group or both. The fourth, an own group
        // message, is used by the tests that follow.
        for (const Case c : { Case { false, true }, Case { true, false }, Case { false, false } }) {
            auto menu = menuFor(message(u"msg_skip"_s), c.own, false, c.group);
            menu->start();
            QVERIFY(!menu->isLoadingReceipts());
        }
        // There is no event to wait for when nothing should happen, so a stray request gets 100 ms
        // to reach the server before the count.
        QTest::qWait(100);
        QCOMPARE(readByRequests(), QStringList());
    }

    void nobodyReadItYet()
    {
        // An own message of the general channel that nobody has read.
        ConversationService service(*harness->client);
        // A real message is sent so that the server itself answers for its readers, with no
        // scripted reply.
        const auto sent = runTask(service.sendMessage(u"chn_acme_general"_s, u"anyone?"_s));
        QVERIFY(sent.ok());
        auto menu = menuFor(*sent.value, true, false, true);
        QVERIFY(menu->showsReadBy());
        menu->start();
        // Checked before the event loop runs again: start() must raise the loading flag at once,
        // not when the request goes out.
        QVERIFY(menu->isLoadingReceipts());
        QTRY_VERIFY(!menu->isLoadingReceipts());
        QVERIFY(menu->readReceipts().isEmpty());
        QCOMPARE(readByRequests(), QStringList() << sent.value->id);
    }

    void readersInTheServersOrder()
    {
        // Kim comes first although Ben's name sorts earlier and he read an hour before her. A menu
        // that sorted by name or by oldest reading would fail.
        const QJsonArray readers {
            QJsonObject {
                { "userId", "usr_kim" }, { "email", "kim@acme.test" }, { "readAt", "2026-03-01T11:00:00.000Z" } },
            QJsonObject { { "userId", "usr_ben" },
                          { "name", "Ben" },
                          { "email", "ben@acme.test" },
                          { "avatarGradient", "sunset" },
                          { "readAt", "2026-03-01T10:00:00.000Z" } },
        };
        harness->script(u"/api/rpc/conversation/read-by"_s, devserver::HttpReply::json(200, readers));
        auto menu = menuFor(message(u"msg_read"_s), true, false, true);
        QSignalSpy arrived(menu.get(), &MessageActionMenuModel::readReceiptsChanged);
        menu->start();
        // The whole list arrives with one change signal, not one for each reader.
        QTRY_COMPARE(arrived.count(), 1);
        QVERIFY(!menu->isLoadingReceipts());
        const QVariantList rows = menu->readerEntries();
        QCOMPARE(rows.size(), 2);
        // Kim's record has no name, so the row shows the part of her address before the at sign.
        QCOMPARE(rows[0].toMap().value(u"name"_s).toString(), u"kim"_s);
        QCOMPARE(rows[1].toMap().value(u"name"_s).toString(), u"Ben"_s);
        QCOMPARE(rows[1].toMap().value(u"avatarGradient"_s).toString(), u"sunset"_s);
    }

    void aFailedRequestLogsAndShowsNobody()
    {
        LogCapture log;
        harness->script(u"/api/rpc/conversation/read-by"_s, devserver::HttpReply::error(403, u"Not a member"_s));
        auto menu = menuFor(message(u"msg_x"_s), true, false, true);
        menu->start();
        // A failure must lower the loading flag as a reply does, or the readers' section would
        // wait for ever.
        QTRY_VERIFY(!menu->isLoadingReceipts());
        QVERIFY(menu->readReceipts().isEmpty());
        QVERIFY(log.contains(u"[MessageActionMenu] Failed to fetch read receipts: "_s));
    }

    void closingAbortsTheRequestAndDropsItsReply()
    {
        LogCapture log;
        const QJsonArray readers { QJsonObject {
            { "userId", "usr_kim" }, { "email", "kim@acme.test" }, { "readAt", "2026-03-01T11:00:00.000Z" } } };
        devserver::HttpReply held = devserver::HttpReply::json(200, readers);
        // Long enough for the menu to be closed while the server still holds the reply.
        held.delayMs = 600;
        harness->script(u"/api/rpc/conversation/read-by"_s, held);
        auto menu = menuFor(message(u"msg_held"_s), true, false, true);
        QSignalSpy arrived(menu.get(), &MessageActionMenuModel::readReceiptsChanged);
        menu->start();
        // Waits until the server has the request, so close() interrupts one under way and not one
        // that was never sent.
        QTRY_COMPARE(readByRequests().size(), 1);
        menu->close();
        // An aborted request ends in the same log line as a failed one, with the cancellation
        // named in it.
        QTRY_VERIFY(log.contains(u"[MessageActionMenu] Failed to fetch read receipts: "_s));
        QVERIFY(log.contains(u"cancel"_s));
        // Outlasts the 600 ms delay, so a reply that was not dropped would have shown up by now.
        QTest::qWait(800);
        QCOMPARE(arrived.count(), 0);
        QVERIFY(menu->readReceipts().isEmpty());
    }

    // ---- Copies ----

    void copiesTheTextAsStored()
    {
        FakeClipboard clipboard;
        MessageClipboard copies(clipboard);
        Message empty = message();
        empty.content = QString();
        copies.copyMessageText(empty);
        // Text without content is still written: the item exists and has text, but the text is
        // empty. Skipping the write would leave the user's earlier clipboard in place.
        QVERIFY(clipboard.current && clipboard.current->hasText());
        QCOMPARE(clipboard.current->text(), QString());
    }

    void writesAnImageByItsType()
    {
        FakeClipboard clipboard;
        MessageClipboard copies(clipboard);

        // The type is matched without regard to case. The GIF's own bytes are kept beside the
        // decoded picture, since a decoded image holds just one frame.
        copies.copyImage(kGif, u"IMAGE/GIF"_s);
        QCOMPARE(clipboard.current->data(u"image/gif"_s), kGif);
        QVERIFY(clipboard.current->hasImage());

        copies.copyImage(pngBytes(), u"image/png"_s);
        QVERIFY(clipboard.current->hasImage());
        QCOMPARE(clipboard.current->imageData().value<QImage>().size(), QSize(4, 3));

        // Bytes that do not decode are still copied, but only under their own type, with no image
        // offered that a program could not draw.
        const QByteArray junk("not a picture");
        copies.copyImage(junk, u"image/webp"_s);
        QVERIFY(!clipboard.current->hasImage());
        QCOMPARE(clipboard.current->formats(), QStringList { u"image/webp"_s });
        QCOMPARE(clipboard.current->data(u"image/webp"_s), junk);

        copies.copyImage(junk, u"image/gif"_s);
        QCOMPARE(clipboard.current->formats(), QStringList { u"image/gif"_s });
        // One write for each copy, the two undecodable ones included.
        QCOMPARE(clipboard.writes, 4);
    }

    void clipboardTypes_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("type");
        // Lower-cased first, then the short form is turned into the registered name image/jpeg.
        QTest::newRow("jpg") << u"image/JPG"_s << u"image/jpeg"_s;
        QTest::newRow("jpeg") << u"image/jpeg"_s << u"image/jpeg"_s;
        QTest::newRow("heic") << u"image/heic"_s << u"image/heic"_s;
        QTest::newRow("bmp") << u"image/bmp"_s << u"image/bmp"_s;
        // A type outside the known ones falls back to plain bytes, even when it starts with
        // "image/".
        QTest::newRow("any other") << u"image/x-made-up"_s << u"application/octet-stream"_s;
    }
    void clipboardTypes()
    {
        QFETCH(QString, mime);
        QFETCH(QString, type);
        QCOMPARE(MessageClipboard::clipboardTypeForMIME(mime), type);
    }

    void copiesTheFirstImageFetchedPlainly()
    {
        FakeClipboard clipboard;
        MessageClipboard copies(clipboard);
        // The paths added below begin with a slash. A second one from the base would keep them
        // from matching the scripted path.
        const QString base = harness->server.baseUrl().toString(QUrl::StripTrailingSlash);
        harness->script(u"/files/p.png"_s, devserver::HttpReply::bytes(200, pngBytes(), "image/png"));
        // A session cookie for the server that must not travel with the fetch.
        QNetworkCookie session("session", "secret");
        // Put in the app's own cookie jar for this very server, so a fetch that used that jar
        // would send it and fail the cookie check below.
        HttpSession::cookieJar().setCookiesFromUrl({ session }, harness->server.baseUrl());
        // The wanted image stands between a video and a second image: the video must be passed
        // over and the copy must stop after the first image.
        const Message m = message(u"m"_s,
                                  { attachment(AttachmentType::video, base + u"/files/v.mp4"_s, u"video/mp4"_s),
                                    attachment(AttachmentType::image, base + u"/files/p.png"_s),
                                    attachment(AttachmentType::image, base + u"/files/q.png"_s) });
        runTask(copies.copyImageAttachments(m));
        QCOMPARE(clipboard.writes, 1);
        QCOMPARE(clipboard.current->imageData().value<QImage>().size(), QSize(4, 3));
        // Decoded elsewhere, written here: the clipboard's item is this thread's.
        QCOMPARE(clipboard.current->thread(), QThread::currentThread());
        const std::optional<devserver::HttpRequest> fetch = harness->control().lastRequest(u"/files/p.png"_s);
        QVERIFY(fetch);
        QCOMPARE(fetch->method, QByteArray("GET"));
        // The shared client does hold a token from init(), so an empty one here shows that the
        // fetch went without it.
        QCOMPARE(fetch->bearerToken(), QByteArray());
        QCOMPARE(fetch->headerCount("cookie"), 0);
        QVERIFY(!harness->control().lastRequest(u"/files/v.mp4"_s));
    }

    // A failed download leaves what the user had on the clipboard.
    void aFailedFetchLeavesTheClipboard()
    {
        FakeClipboard clipboard;
        MessageClipboard copies(clipboard);
        const QString base = harness->server.baseUrl().toString(QUrl::StripTrailingSlash);
        harness->script(u"/files/gone.png"_s, devserver::HttpReply::error(404, u"Not found"_s));
        harness->script(u"/files/empty.png"_s, devserver::HttpReply::bytes(200, QByteArray(), "image/png"));
        // In turn: an error status, a success with an empty body, a local port not served by the
        // harness, an address that is not HTTP, and text that is no address at all.
        for (const QString& url : { base + u"/files/gone.png"_s, base + u"/files/empty.png"_s,
                                    u"http://127.0.0.1:1/x.png"_s, u"file:///etc/passwd"_s, u"not a url"_s }) {
            runTask(copies.copyImageAttachments(message(u"m"_s, { attachment(AttachmentType::image, url) })));
            // The count runs on across the loop and must stay at zero, and the message names the
            // address after which it did not.
            QVERIFY2(clipboard.writes == 0, qPrintable(url));
        }
        // The file address must not be turned into a request for the same path on the server
        // either.
        QVERIFY(!harness->control().lastRequest(u"/etc/passwd"_s));
    }

    void theRealClipboard()
    {
        // Writes to the desktop's clipboard and replaces what is there, so it can clash with other
        // programs using it during the run.
        MessageClipboard copies(Clipboard::system());
        Message m = message();
        m.content = u"from the menu"_s;
        copies.copyMessageText(m);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"from the menu"_s);
        copies.copyImage(kGif, u"image/gif"_s);
        // Both forms must survive the platform's clipboard: the exact GIF bytes, and a picture for
        // programs that ask only for an image.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(u"image/gif"_s), kGif);
        QVERIFY(!QGuiApplication::clipboard()->image().isNull());
    }
};

ZELK_TEST_MAIN(TestMessageActionMenu)
#include "tst_message_action_menu.moc"
