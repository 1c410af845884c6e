/*
 * Drives the chat view model through list changes and checks, signal by signal, what its messages
 * model tells a view. Messages are listed oldest first while rows run newest first, so message i
 * of n sits at row n - 1 - i. The tests feed lists in through show(), and ModelRecorder turns the
 * resulting model signals into short strings that are compared and cleared step by step. Two
 * further tests look from the QML side: one reads a row's records in JavaScript, the other checks
 * that a ListView stays where it was when older messages arrive.
 */
#include "ChatFixture.h"

#include "message/BubblePresenter.h"
#include "message/MessageAttachmentsLayout.h"
#include "message/MessageRowRules.h"
#include "support/TestMain.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Every structural signal of a model, written down in order.
class ModelRecorder : public QObject {
public:
    // The recorder is the context object of its connections, so they end with it and the lambdas
    // cannot run on a destroyed recorder.
    explicit ModelRecorder(QAbstractItemModel* model)
    {
        // Both bounds are inclusive, as Qt sends them: five rows put into an empty model read
        // "insert 0-4". The parent index is dropped because the expected strings speak of
        // top-level rows only.
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int a, int b) { events.append(u"insert %1-%2"_s.arg(a).arg(b)); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int a, int b) { events.append(u"remove %1-%2"_s.arg(a).arg(b)); });
        // The last number is Qt's destination row: the row that the moved ones are placed before,
        // counted before the move.
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex&, int a, int b, const QModelIndex&, int to) {
                    events.append(u"move %1-%2 to %3"_s.arg(a).arg(b).arg(to));
                });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this, model](const QModelIndex& a, const QModelIndex& b, const QList<int>& roles) {
                    // Role names are joined in the order the signal carries them, so an expected
                    // string such as "messageId,isRead,message" fixes that order too. A signal
                    // without roles would leave nothing after the range.
                    QStringList names;
                    for (int role : roles)
                        names.append(QString::fromLatin1(model->roleNames().value(role)));
                    events.append(u"change %1-%2 %3"_s.arg(a.row()).arg(b.row()).arg(names.join(u',')));
                });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { events.append(u"reset"_s); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { events.append(u"layout"_s); });
    }
    // Hands over the events and leaves the list empty, so each comparison covers only what
    // happened since the previous call. Called without using the result, it discards the signals
    // of the setup.
    QStringList take() { return std::exchange(events, {}); }
    QStringList events;
};

// Alternating authors a minute and more apart: every row is its own group,
// so a change at one end touches no flag elsewhere.
QList<Message> conversationOf(int count, int from = 0)
{
    // Id, author and time all follow from the index, so separate calls fit together.
    // conversationOf(5, 10) runs from m010 at 1200 s to m014 at 1680 s, even indices by usr_cy and
    // odd ones by usr_ben; conversationOf(3, 7) is the page just before it.
    QList<Message> list;
    for (int i = from; i < from + count; ++i)
        list.append(chatMessage(u"m%1"_s.arg(i, 3, 10, QLatin1Char('0')), i % 2 ? u"usr_ben"_s : u"usr_cy"_s, i * 120));
    return list;
}

} // namespace

class TestChatMessagesModel : public QObject {
    Q_OBJECT

    VirtualClock clock;
    // init() builds these three anew for each test. The tester and the recorder watch the model
    // obtained from the view model, so they must not outlive it.
    std::unique_ptr<ChatViewModel> vm;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<ModelRecorder> recorder;

    void show(QList<Message> messages)
    {
        // setMessages() by itself can already report edits of existing rows; the rebuild is what
        // brings rows into line with added, removed or reordered messages.
        vm->setMessages(std::move(messages));
        vm->rebuildMessageLayout();
    }

private Q_SLOTS:
    void init()
    {
        // This state is a process-wide singleton, so without the reset one test's leftovers would
        // reach the next.
        ChatSharedState::instance().reset();
        // Date separators depend on where a day begins, so the zone is pinned rather than taken
        // from the machine.
        LocalTimeZone::setOverride(QTimeZone::utc());
        vm = std::make_unique<ChatViewModel>(chatConversation(u"chn_test"_s, ChannelType::group), u"usr_ada"_s, clock);
        // Attached while the model is still new, so it checks every later change against the item
        // model contract and reports a breach as a test failure.
        tester = std::make_unique<QAbstractItemModelTester>(vm->messagesModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        recorder = std::make_unique<ModelRecorder>(vm->messagesModel());
    }
    void cleanup()
    {
        // Reverse order of init(): the observers go first, while the model they watch still
        // exists.
        recorder.reset();
        tester.reset();
        vm.reset();
        // The override is global and would otherwise last beyond this test.
        LocalTimeZone::setOverride(std::nullopt);
    }

    void rowsFollowTheListByKey()
    {
        ChatMessagesModel* model = vm->messagesModel();
        show(conversationOf(5, 10));
        // Filling an empty model is expected as one insertion of the whole range, not as a reset
        // or as five single rows.
        QCOMPARE(recorder->take(), QStringList { u"insert 0-4"_s });
        QCOMPARE(model->rowIdAt(0), u"m014"_s);
        QCOMPARE(model->data(model->index(4), ChatMessagesModel::MessageIdRole).toString(), u"m010"_s);

        // A new message goes in at row 0, the bottom of the list.
        QList<Message> list = vm->messages();
        // m014 is by usr_cy and this one by usr_ben, so no group grows and the insertion is the
        // only signal.
        list.append(chatMessage(u"m015"_s, u"usr_ben"_s, 15 * 120));
        show(list);
        QCOMPARE(recorder->take(), QStringList { u"insert 0-0"_s });

        // An older page goes in at the far end; the indices of every other
        // message shift, which is no change of theirs. The oldest row before
        // it now shares its day with the page: only its separator goes.
        show(conversationOf(3, 7) + vm->messages());
        // Six rows stood at 0-5, so the three older ones land at 6-8. Row 5 is m010, which was the
        // oldest until now.
        QCOMPARE(recorder->take(), (QStringList { u"insert 6-8"_s, u"change 5-5 showDateSeparator"_s }));
        // The layout follows the list order, oldest first. m010 was message 0 and is message 3
        // after the page, so its stored index must have been renewed although the row signalled
        // nothing for it.
        QCOMPARE(vm->messageLayout().at(3).messageIndex, 3);

        // One entry replaced in place by its server copy: same row, new data.
        list = vm->messages();
        // The list is now m007 to m015, so entry 4 is m011 and its row is 8 - 4 = 4.
        Message confirmed = list.at(4);
        // The old id is kept as the display id, which identifies the row. Without it the new
        // server id would look like a different message, and the row would be removed and inserted
        // again.
        confirmed._displayId = confirmed.id;
        confirmed.id = u"srv_11"_s;
        confirmed.isRead = true;
        list[4] = confirmed;
        show(list);
        QCOMPARE(recorder->take(), QStringList { u"change 4-4 messageId,isRead,message"_s });

        // One entry removed.
        list = vm->messages();
        // Entry 2 of nine is m009, at row 8 - 2 = 6. Eight rows remain.
        list.removeAt(2);
        show(list);
        QCOMPARE(recorder->take(), QStringList { u"remove 6-6"_s });

        // An edit in place reaches the row before any rebuild.
        list = vm->messages();
        list[0].content = u"edited"_s;
        // The cached rich text is replaced together with the plain content, so the two do not
        // disagree about the message.
        list[0].cachedAttributedContent = RichText(u"edited"_s, {});
        // Deliberately not show(): the change must be signalled without rebuildMessageLayout().
        // The oldest of eight messages is at row 7.
        vm->setMessages(list);
        QCOMPARE(recorder->take(), QStringList { u"change 7-7 content,text,message"_s });
        QCOMPARE(model->data(model->index(7), ChatMessagesModel::TextRole).toString(), u"edited"_s);

        // A reorder moves the row rather than removing and inserting it.
        list = vm->messages();
        // Swaps the two oldest messages, rows 7 and 6. Either of them may be the one that moves,
        // and flags may change afterwards, so only the kind of the events is checked, with the
        // move first.
        list.move(0, 1);
        show(list);
        const QStringList moved = recorder->take();
        QVERIFY(moved.size() >= 1);
        QVERIFY(moved.first().startsWith(u"move"_s));
        for (const QString& e : moved)
            QVERIFY(!e.startsWith(u"insert"_s) && !e.startsWith(u"remove"_s) && e != u"reset"_s);
        // Message 1 belongs at the second row from the end, which shows that the move also led to
        // the right order.
        QCOMPARE(model->rowIdAt(model->rowCount() - 2), vm->messages().at(1).displayId());
    }

    void flagsChangeOnlyWhereTheyDo()
    {
        show(conversationOf(3));
        recorder->take();
        // The same author 30 s later joins the newest message's group.
        QList<Message> list = vm->messages();
        // m002 is by usr_cy at 240 s and this message, by the same author, at 270 s. m002 shifts
        // to row 1 and stops being the last of its group; its other flags hold.
        list.append(chatMessage(u"m100"_s, list.last().authorId, 2 * 120 + 30));
        show(list);
        QCOMPARE(recorder->take(), (QStringList { u"insert 0-0"_s, u"change 1-1 isLastInGroup"_s }));
        // Nothing changed: no signal at all.
        vm->rebuildMessageLayout();
        QCOMPARE(recorder->take(), QStringList());
    }

    void isNewFollowsTheSet()
    {
        show(conversationOf(4));
        recorder->take();
        // The newest two messages are rows 0 and 1. As neighbours with the same change they are
        // reported as one range.
        vm->setNewlyAddedMessageIds({ u"m003"_s, u"m002"_s });
        QCOMPARE(recorder->take(), QStringList { u"change 0-1 isNew"_s });
        QVERIFY(vm->messagesModel()->data(vm->messagesModel()->index(0), ChatMessagesModel::IsNewRole).toBool());
        // Only the difference between the sets counts: m003 at row 0 leaves, m002 stays and is
        // silent until the set is emptied below.
        vm->setNewlyAddedMessageIds({ u"m002"_s });
        QCOMPARE(recorder->take(), QStringList { u"change 0-0 isNew"_s });
        vm->setNewlyAddedMessageIds({});
        QCOMPARE(recorder->take(), QStringList { u"change 1-1 isNew"_s });
    }

    // A row's records reach QML as gadgets: fields by name, absent ones
    // undefined, and the views' helpers take them back.
    void rowsReadAsRecordsInQml()
    {
        Message quoted = chatMessage(u"m0"_s, u"usr_cy"_s, 0, u"the question"_s);
        Message m = chatMessage(u"m1"_s, u"usr_ben"_s, 60, u"the answer"_s);
        User ben;
        ben.id = u"usr_ben"_s;
        ben.email = u"ben@acme.test"_s;
        ben.name = u"Ben"_s;
        m.author = ben;
        m.replyToId = quoted.id;
        ReplyInfo reply;
        reply.id = quoted.id;
        reply.content = quoted.content;
        reply.authorId = quoted.authorId;
        reply.authorName = u"Cy"_s;
        m.replyTo = reply;
        // Leaves width, height and thumbnail unset. Only the picture gets a size afterwards, so
        // the video shows how absent fields read in QML.
        const auto attachment = [](const QString& id, AttachmentType type, const QString& name) {
            Attachment a;
            a.id = id;
            a.type = type;
            a.url = u"https://cdn.test/"_s + name;
            a.filename = name;
            a.mimeType = type == AttachmentType::image ? u"image/png"_s : u"video/mp4"_s;
            a.size = 2048;
            return a;
        };
        Attachment picture = attachment(u"att_1"_s, AttachmentType::image, u"p.png"_s);
        picture.width = 640;
        picture.height = 480;
        m.attachments = QList<Attachment> { picture, attachment(u"att_2"_s, AttachmentType::video, u"v.mp4"_s) };
        ReactionSummary thumbs;
        thumbs.emoji = u"\U0001F44D"_s;
        // Unicode reactions are keyed by their emoji, custom ones by the id of the emoji. The
        // toggle cases below depend on telling the two apart.
        thumbs.reactionKey = ReactionSummary::unicodeKey(*thumbs.emoji);
        thumbs.count = 2;
        thumbs.users = { { u"usr_cy"_s, u"Cy"_s }, { u"usr_dee"_s, u"Dee"_s } };
        CustomEmoji party;
        party.id = u"emo_1"_s;
        party.shortcode = u"party"_s;
        ReactionSummary custom;
        custom.reactionKey = ReactionSummary::customKey(party.id);
        custom.customEmoji = party;
        custom.count = 1;
        custom.users = { { u"usr_ada"_s, u"Ada"_s } };
        custom.hasReacted = true;
        m.reactions = QList<ReactionSummary> { thumbs, custom };
        LinkPreview preview;
        preview.url = u"https://acme.test"_s;
        preview.title = u"Acme"_s;
        m.linkPreview = preview;
        show({ quoted, m });

        QQmlEngine engine;
        ChatMessagesModel* model = vm->messagesModel();
        QVariantMap row;
        const auto names = model->roleNames();
        // Collects every role of row 0, the newer message m1, under its role name, so the
        // expressions below can read fields the way a delegate would.
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            row.insert(QString::fromLatin1(it.value()), model->data(model->index(0), it.key()));
        BubblePresenter bubble;
        MessageRowRules rules;
        MessageAttachmentsLayout tiles;
        QJSValue global = engine.globalObject();
        global.setProperty(u"row"_s, engine.toScriptValue(row));
        global.setProperty(u"bubble"_s, engine.newQObject(&bubble));
        global.setProperty(u"rules"_s, engine.newQObject(&rules));
        global.setProperty(u"tiles"_s, engine.newQObject(&tiles));
        // These helpers live on the stack. An object without a parent given to newQObject()
        // belongs to the JavaScript engine by default, and its garbage collector could then delete
        // them.
        QJSEngine::setObjectOwnership(&bubble, QJSEngine::CppOwnership);
        QJSEngine::setObjectOwnership(&rules, QJSEngine::CppOwnership);
        QJSEngine::setObjectOwnership(&tiles, QJSEngine::CppOwnership);

        // Each pair is an expression and the string its result must convert to, so booleans are
        // compared as "true". The attachment type reaches JavaScript as text such as IMAGE, not as
        // a number.
        const std::pair<const char*, const char*> cases[] = {
            { "row.author.name + ' ' + row.author.email", "Ben ben@acme.test" },
            { "row.author.handle === undefined", "true" },
            { "row.replyToId + ' ' + row.replyTo.content + ' ' + row.replyTo.authorName", "m0 the question Cy" },
            { "row.replyTo.thumbnailUrl === undefined", "true" },
            { "row.attachments.length + ' ' + row.attachments.map(a => a.type).join()", "2 IMAGE,VIDEO" },
            { "row.attachments[0].width + 'x' + row.attachments[0].height", "640x480" },
            { "row.attachments[1].width === undefined && row.attachments[1].thumbnailUrl === undefined", "true" },
            { "row.reactions[0].count + ' ' + row.reactions[0].users.map(u => u.name).join()", "2 Cy,Dee" },
            { "row.reactions[0].customEmoji === undefined && !row.reactions[0].hasReacted", "true" },
            { "row.reactions[1].customEmoji.shortcode + ' ' + row.reactions[1].hasReacted", "party true" },
            { "row.linkPreview.title + ' ' + (row.linkPreview.image === undefined)", "Acme true" },
            { "row.editedAt === undefined && row.deletedAt === undefined", "true" },
            { "row.message.replyTo.content + ' ' + row.message.attachments[0].filename", "the question p.png" },
            { "row.message.previewText + ' ' + row.message.displayId", "the answer m1" },
            // The views' helpers, handed the records back.
            { "bubble.previewLine(row.replyTo).text", "the question" },
            { "bubble.reactionToggle(row.reactions[1]).value", "emo_1" },
            { "bubble.reactionToggle(row.reactions[0]).kind", "emoji" },
            { "bubble.tooltipText(row.reactions[0].users)", "Cy, Dee" },
            { "bubble.look({ author: row.author, authorId: row.authorId, content: row.content }, false, true, true,"
              " true).senderName",
              "Ben" },
            { "rules.decide(false, true, true, false, 1, true, row.author).avatarName", "Ben" },
            { "tiles.singleTile(300, row.attachments[0]).height > 0", "true" },
        };
        for (const auto& [expression, expected] : cases) {
            const QJSValue result = engine.evaluate(QString::fromLatin1(expression));
            // A thrown error comes back as a value, so it is checked first and reported along with
            // the expression that caused it.
            QVERIFY2(!result.isError(), qPrintable(QString::fromLatin1(expression) + u": "_s + result.toString()));
            QCOMPARE(result.toString(), QString::fromLatin1(expected));
        }
    }

    // A bare bottom-to-top list over the model keeps the rows in view while
    // an older page goes in above them.
    void aBottomToTopListKeepsItsPlaceForAnOlderPage()
    {
        show(conversationOf(100, 100));
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The required property is filled from the role of the same name. With every row exactly
        // 20 high, the 400 high list shows about twenty rows.
        component.setData(R"(
            import QtQuick
            ListView {
                width: 300; height: 400
                verticalLayoutDirection: ListView.BottomToTop
                delegate: Text { required property string rowId; text: rowId; height: 20; width: 300 }
            })",
                          QUrl());
        QScopedPointer<QQuickItem> list(qobject_cast<QQuickItem*>(component.create()));
        QVERIFY2(list, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(300, 400);
        // This sets the visual parent only; the scoped pointer still owns the list.
        list->setParentItem(window.contentItem());
        list->setProperty("model", QVariant::fromValue(vm->messagesModel()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 5000 * kSlowdown));
        // Mode 1 is ListView.Center. Row 60 of 100 is far from both ends, so the view cannot hold
        // its place merely by resting against an edge.
        QMetaObject::invokeMethod(list.get(), "positionViewAtIndex", Q_ARG(int, 60), Q_ARG(int, 1));
        QTest::qWait(50);
        // indexAt() expects content coordinates, so the scroll position is added to the height
        // within the view. A spot with no row gives an empty string.
        const auto rowAt = [&](qreal y) {
            int index = -1;
            QMetaObject::invokeMethod(list.get(), "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, 10),
                                      Q_ARG(qreal, list->property("contentY").toReal() + y));
            return index < 0 ? QString() : vm->messagesModel()->rowIdAt(index);
        };
        const QString topBefore = rowAt(5);
        const QString bottomBefore = rowAt(395);
        // Without these two checks, empty answers before and after would compare equal and the
        // test would prove nothing.
        QVERIFY(!topBefore.isEmpty());
        QVERIFY(topBefore != bottomBefore);

        // The fifty older messages become rows 100-149, so no existing row changes its number. The
        // same ids must then still be found at the same heights in the window.
        show(conversationOf(50, 50) + vm->messages());
        QTest::qWait(50);
        QCOMPARE(vm->messagesModel()->rowCount(), 150);
        QCOMPARE(rowAt(5), topBefore);
        QCOMPARE(rowAt(395), bottomBefore);
    }
};

ZELK_TEST_MAIN(TestChatMessagesModel)
#include "tst_chat_messages_model.moc"
