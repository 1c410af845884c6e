// The chat list reuses its rows as it scrolls. Whatever message an item
// showed before, it must stand exactly as tall as a fresh row of its new
// message, with its avatar beside its bubble and no gap to its neighbours.
#include "ChatFixture.h"
#include "ChatListWindow.h"

#include "platform/Appearance.h"
#include "support/Screenshots.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"

#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <atomic>
#include <functional>

ZELK_IMPORT_QML_PLUGIN(Zelk_ChatPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace Qt::StringLiterals;

namespace {

// Thirty of these rows are tall, at 0, 3 and so on to 87, and sixty are short. The repeater of
// fresh rows must reach the same count.
constexpr int kMessages = 90;
// Every third message is of the case's kind, the rest one short line; the
// authors go in runs of two, so the tall rows fall first, last and alone in
// runs of other people's and of the user's own.
bool isTall(int i) { return i % 3 == 0; }

User person(const QString& id, const QString& name, const QString& gradient)
{
    User u;
    u.id = id;
    u.email = id + u"@acme.test"_s;
    u.name = name;
    u.avatarGradient = gradient;
    return u;
}

} // namespace

// Compares two sets of rows for the same messages: those the scrolling list recycles, and those a
// repeater in the scene makes once for each message. The list is scrolled step by step, and after
// each step the rows that exist are measured against their fresh counterparts by message id.
class TestChatRowReuse : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatFixture> f;
    // The fixture makes the view model and the window shows it, so cleanup() takes them down from
    // the window backwards.
    std::unique_ptr<ChatViewModel> vm;
    std::unique_ptr<QQuickView> view;

    QQuickItem* list() const { return chatListIn(*view); }
    ChatScrollController* controller() const { return scrollControllerIn(*view); }
    // Null when the list holds no item for that index at the moment, which is usual for rows far
    // out of view. Callers must check.
    QQuickItem* itemAt(int index) const { return chatRowAt(list(), index); }
    // Resolves against the fixture's own server, so the pictures come from the harness.
    QString media(const QString& name) const
    {
        return f->harness.server.baseUrl().resolved(QUrl(u"/seed-media/"_s + name)).toString();
    }
    // n picks only the file. Each record declares the same 160 by 120 size, whatever number is
    // given.
    Attachment picture(const QString& id, int n) const
    {
        const QString name = u"photo-%1.png"_s.arg(n);
        return { id, AttachmentType::image, media(name), name, u"image/png"_s, 1000, 160, 120, std::nullopt };
    }

    // Everything follows from the index and the kind. Message 7, for example, is msg_007, by Ben
    // since (7 / 2) % 3 is 0, at 420 s, and short because 7 is not a multiple of three.
    Message make(const QString& caseKind, int i) const
    {
        static const std::array kinds { u"picture"_s,   u"reactions"_s,   u"reply with a photo"_s, u"long text"_s,
                                        u"link card"_s, u"jumbo emoji"_s, u"pictures in a grid"_s };
        // In the mixed case each tall row takes the next kind: row 0 a picture, row 3 reactions,
        // and row 21 a picture again as 7 % 7 is 0. Short rows get a kind too but return before
        // using it.
        const QString kind = caseKind == u"every kind in turn"_s ? kinds[(i / 3) % kinds.size()] : caseKind;
        static const std::array authors { person(u"usr_ben"_s, u"Ben Okafor"_s, u"ocean"_s),
                                          person(u"usr_ada"_s, u"Ada"_s, u"ember"_s),
                                          person(u"usr_cy"_s, u"Cy Novak"_s, u"mint"_s) };
        // Integer division makes the runs of two: rows 0 and 1 are Ben's, 2 and 3 Ada's, 4 and 5
        // Cy's, and row 6 starts over.
        const User& author = authors[(i / 2) % authors.size()];
        const bool tall = isTall(i);
        // A day apart before each tall row of the divider case.
        const qint64 at = i * 60 + (kind == u"day divider"_s ? (i / 3) * 86400 : 0);
        // The number is padded to three digits after a four-character prefix; the reuse test reads
        // it back from there. In the divider case row 3 stands at 180 + 86400 s, and rows 4 and 5
        // stay on its day.
        Message m
            = chatMessage(u"msg_%1"_s.arg(i, 3, 10, QChar(u'0')), author.id, at, u"ok %1"_s.arg(i), u"chn_reuse"_s);
        m.author = author;
        if (!tall)
            return m;
        // The day divider has no branch here: its tall rows keep their one short line and differ
        // only by the time set above.
        if (kind == u"picture"_s) {
            // Leaves a row with a picture and no text, whereas the grid below keeps its short line
            // beside the three pictures.
            m.content.clear();
            m.attachments = QList<Attachment> { picture(m.id + u"_a"_s, i % 8) };
        } else if (kind == u"pictures in a grid"_s) {
            m.attachments = QList<Attachment> { picture(m.id + u"_a"_s, 1), picture(m.id + u"_b"_s, 2),
                                                picture(m.id + u"_c"_s, 3) };
        } else if (kind == u"reply with a photo"_s) {
            m.replyToId = u"msg_000"_s;
            // The quoted text is empty and only a thumbnail is given, so the quote has nothing but
            // its photo to show.
            m.replyTo = ReplyInfo { u"msg_000"_s, QString(), u"usr_ben"_s, u"Ben Okafor"_s, media(u"photo-1.png"_s) };
            m.content = u"That one, with the blue sky and the long caption under it."_s;
        } else if (kind == u"link card"_s) {
            m.content = u"Have a look at https://example.com/article"_s;
            m.linkPreview = LinkPreview { u"https://example.com/article"_s,
                                          u"An article with a long title"_s,
                                          u"Its description runs over more than one line in the card."_s,
                                          media(u"preview-1.png"_s),
                                          u"Example"_s,
                                          std::nullopt };
        } else if (kind == u"reactions"_s) {
            // One reaction the user has taken part in and one they have not. The counts are set by
            // hand and need not match the listed users.
            m.reactions = QList<ReactionSummary> {
                { u"u:👍"_s, u"👍"_s, std::nullopt, 3, { { u"usr_ben"_s, u"Ben"_s } }, true },
                { u"u:🎉"_s, u"🎉"_s, std::nullopt, 1, {}, false },
            };
        } else if (kind == u"long text"_s) {
            m.content
                = u"A long message that wraps: "_s + u"the staging server is back and the retro moved. "_s.repeated(6);
        } else if (kind == u"jumbo emoji"_s) {
            m.content = u"🎉🎉🎉"_s;
        }
        return m;
    }

    // Whether the shown rows are whole; every fault found, else empty.
    QStringList faults(const QHash<QString, QQuickItem*>& freshRows, int& checked)
    {
        // Walks from row 0, the newest at the bottom, upwards. It collects faults instead of
        // stopping at the first, and adds to checked so that the caller can tell an empty result
        // from a walk that met no rows.
        QStringList out;
        QQuickItem* l = list();
        QQuickItem* below = nullptr;
        const int count = l->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* row = itemAt(i);
            if (!row) {
                // After a gap the next row found has no direct neighbour below, so the position
                // check must start afresh.
                below = nullptr;
                continue;
            }
            const QString id = row->property("messageId").toString();
            QQuickItem* freshRow = freshRows.value(id);
            // A message without a fresh row gets -1, which no real height matches, so it is
            // reported as a fault rather than skipped.
            const qreal fresh = freshRow ? freshRow->height() : -1;
            // Half a pixel of tolerance, here and below, absorbs rounding in the layout.
            if (qAbs(row->height() - fresh) > 0.5)
                out << u"%1 is %2 tall, a fresh row %3"_s.arg(id).arg(row->height()).arg(fresh);
            // Bottom to top: each row ends where the newer one below starts.
            if (below && qAbs(row->y() + row->height() - below->y()) > 0.5)
                out << u"%1 ends at %2, the row below starts at %3"_s.arg(id)
                           .arg(row->y() + row->height())
                           .arg(below->y());
            auto* avatar = row->findChild<QQuickItem*>(u"avatar"_s);
            auto* bubble = row->findChild<QQuickItem*>(u"messageBubble"_s);
            if (avatar && avatar->isVisible() && bubble) {
                // Avatar and bubble may sit under different parents, so both bottom edges are
                // mapped into the row before they are compared. Rows with no visible avatar skip
                // this check.
                const qreal avatarBottom = avatar->mapToItem(row, QPointF(0, avatar->height())).y();
                const qreal bubbleBottom = bubble->mapToItem(row, QPointF(0, bubble->height())).y();
                if (qAbs(avatarBottom - bubbleBottom) > 0.5)
                    out << u"%1's avatar ends at %2, its bubble at %3"_s.arg(id).arg(avatarBottom).arg(bubbleBottom);
            }
            below = row;
            ++checked;
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The graphics API has to be chosen before the first window exists. Setting the
        // environment variable leaves the choice to Qt, so the tests can also run on a real
        // graphics backend.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // A fake colour scheme keeps the look independent of the system's light or dark setting.
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    // Set before each test because Qt Test drops these patterns when a test function ends. A
    // matching QML warning then fails the test even if every measurement is right.
    void init() { QTest::failOnWarning(QRegularExpression(u"Component is not ready|qrc:/qt/qml/"_s)); }
    void cleanup()
    {
        // The window goes before the view model it shows, and the fixture last.
        view.reset();
        vm.reset();
        f.reset();
    }

    // A new list's first frame shows its rows' bubbles: outlines made off
    // the GUI thread arrived a frame or two after the rows under OpenGL.
    void aNewListDrawsItsBubblesInItsFirstFrame()
    {
        f = std::make_unique<ChatFixture>();
        vm = f->viewModel(chatConversation(u"chn_first"_s, ChannelType::publicChannel));
        QList<Message> messages;
        for (int i = 0; i < 20; ++i)
            messages.append(make(u"long text"_s, i));
        vm->setMessages(messages);
        vm->rebuildMessageLayout();
        view = chatListWindow(u"ChatListScene.qml"_s, vm.get());
        QVERIFY(view->rootObject());

        // Read on the render thread while the GUI thread waits for it.
        std::atomic<int> shapes { -1 };
        // The shape count starts at -1, meaning that no frame has been examined yet. Both counters
        // are atomic because the render thread may write them.
        std::atomic<int> unready { 0 };
        // A std::function, since the lambda has to call itself to walk down the tree of items.
        std::function<void(const QQuickItem*)> count = [&](const QQuickItem* item) {
            // Tested by class name because QQuickShape is a private Qt class.
            if (item->isVisible() && item->inherits("QQuickShape")) {
                ++shapes;
                // Status 1 is Shape.Ready; anything else means that the outline is not finished
                // and would be missing from this frame.
                if (item->property("status").toInt() != 1)
                    ++unready;
            }
            for (const QQuickItem* child : item->childItems())
                count(child);
        };
        // Connected before show() so that the first frame is not missed. The direct connection
        // runs the count during the synchronisation itself; a queued one would run later, when the
        // outlines might have caught up.
        connect(
            view.get(), &QQuickWindow::afterSynchronizing, view.get(),
            [&] {
                QQuickItem* l = list();
                // Skips frames drawn before the list has rows, and everything after the first
                // frame that was counted.
                if (shapes >= 0 || !l || l->property("count").toInt() == 0)
                    return;
                shapes = 0;
                count(l);
            },
            Qt::DirectConnection);
        view->show();
        QTRY_VERIFY(shapes >= 0);
        // With no shapes at all, the count of unready ones would be zero as well and the test
        // would pass for nothing.
        QVERIFY(shapes > 0);
        QCOMPARE(unready.load(), 0);
    }

    void reusedRowsStandAsTallAsFreshOnes_data()
    {
        QTest::addColumn<QString>("kind");
        // These names are handed to make() as they are, so they must match the strings compared
        // there letter for letter. A name without a match would give only short lines.
        for (const char* kind : { "picture", "pictures in a grid", "reply with a photo", "link card", "reactions",
                                  "long text", "jumbo emoji", "day divider", "every kind in turn" })
            QTest::newRow(kind) << QString::fromUtf8(kind);
    }
    void reusedRowsStandAsTallAsFreshOnes()
    {
        QFETCH(QString, kind);
        f = std::make_unique<ChatFixture>();
        vm = f->viewModel(chatConversation(u"chn_reuse"_s, ChannelType::publicChannel));
        QList<Message> messages;
        for (int i = 0; i < kMessages; ++i)
            messages.append(make(kind, i));
        vm->setMessages(messages);
        vm->rebuildMessageLayout();

        view = chatListWindow(u"ChatReuseScene.qml"_s, vm.get());
        QVERIFY(view->rootObject());
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown));
        // The list scrolls itself to the bottom at first. Waiting for that keeps it from
        // interfering with the steps below and makes the position recorded as the bottom the real
        // one.
        QTRY_VERIFY(controller()->hasScrolledToBottomInitially());

        auto* repeater = view->rootObject()->findChild<QQuickItem*>(u"freshRows"_s);
        QVERIFY(repeater);
        QTRY_COMPARE(repeater->property("count").toInt(), kMessages);
        // Heights are final only after polishing, and the fresh ones are the measure for
        // everything that follows.
        QVERIFY(QQuickTest::qWaitForPolish(view.get()));
        QHash<QString, QQuickItem*> freshRows;
        for (int i = 0; i < kMessages; ++i) {
            QQuickItem* row = nullptr;
            // Called by name because the C++ class behind Repeater is private.
            QMetaObject::invokeMethod(repeater, "itemAt", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, i));
            QVERIFY(row && row->height() > 0);
            freshRows.insert(row->property("messageId").toString(), row);
        }

        // Which message each item showed last, to see that items were taken
        // from the pool for a message of the other shape.
        QHash<QQuickItem*, int> shown;
        // Both directions matter: a tall item reused for a short message could keep too much
        // height, and a short one reused for a tall message too little.
        bool tallForShort = false;
        bool shortForTall = false;
        int checked = 0;
        QQuickItem* l = list();
        // One scroll step: move, let the layout settle, note which items now show another message,
        // then return the faults found. A list that does not settle is returned as a fault too, so
        // the caller fails with that text.
        const auto step = [&](qreal to) {
            l->setProperty("contentY", to);
            if (!QQuickTest::qWaitForPolish(view.get()))
                return QStringList { u"the list never settled"_s };
            const int count = l->property("count").toInt();
            for (int i = 0; i < count; ++i) {
                if (QQuickItem* row = itemAt(i)) {
                    // Drops the "msg_" prefix: msg_007 gives "007" and so 7, from which isTall()
                    // tells the shape.
                    const int n = row->property("messageId").toString().mid(4).toInt();
                    const auto was = shown.constFind(row);
                    if (was != shown.cend() && *was != n) {
                        tallForShort = tallForShort || (isTall(*was) && !isTall(n));
                        shortForTall = shortForTall || (!isTall(*was) && isTall(n));
                    }
                    shown.insert(row, n);
                }
            }
            return faults(freshRows, checked);
        };

        // Taken before any scrolling, as the position that the way down has to return to.
        const qreal bottom = l->property("contentY").toReal();
        // Slowly and in leaps, up to the oldest row and back down.
        for (const qreal stride : { 150.0, 1300.0 }) {
            // The cap ends the loop even if the top is never reached. At the small stride, 200
            // steps cover 30000 pixels.
            for (int guard = 0; guard < 200; ++guard) {
                // Read again at each step, because a ListView estimates the extent of rows it has
                // not created and corrects originY as it meets their real heights.
                const qreal top = l->property("originY").toReal() - l->property("topMargin").toReal();
                const qreal y = l->property("contentY").toReal();
                if (y <= top + 0.5)
                    break;
                // The clamp makes the last stride end exactly at the top instead of overshooting.
                // The way down does the same with the bottom.
                const QStringList found = step(qMax(top, y - stride));
                QVERIFY2(found.isEmpty(), qPrintable(u"going up: "_s + found.join(u"; "_s)));
            }
            for (int guard = 0; guard < 200; ++guard) {
                const qreal y = l->property("contentY").toReal();
                if (y >= bottom - 0.5)
                    break;
                const QStringList found = step(qMin(bottom, y + stride));
                QVERIFY2(found.isEmpty(), qPrintable(u"going down: "_s + found.join(u"; "_s)));
            }
        }
        // More checks than messages means that rows were measured repeatedly on the way, so the
        // empty fault lists stand for real comparisons.
        QVERIFY(checked > kMessages);
        // If the list simply made new items, all heights would agree without testing reuse. Each
        // kind must therefore show both changes of shape.
        QVERIFY2(tallForShort && shortForTall, "no item was reused for a message of the other shape");

        // Only the mixed case is captured, since one picture of it can show several kinds
        // together.
        if (kind == u"every kind in turn"_s) {
            // A leap into the middle, as after a fast wheel, once the
            // pictures in view have arrived.
            QVERIFY(step(bottom - 2600).isEmpty());
            const auto picturesIn = [&] {
                const QList<QQuickItem*> images = view->rootObject()->findChildren<QQuickItem*>(u"tileImage"_s);
                return std::all_of(images.begin(), images.end(), [](QQuickItem* image) {
                    return !image->isVisible() || image->property("status").toInt() != 1;
                });
            };
            (void)QTest::qWaitFor(picturesIn, 10000 * kSlowdown);
            QVERIFY(saveLightAndDark(*view, QStringLiteral(ZELK_SCREENSHOT_DIR), u"chat_list_after_fast_scroll"_s));
        }
    }
};

ZELK_TEST_MAIN(TestChatRowReuse)
#include "tst_chat_row_reuse.moc"
