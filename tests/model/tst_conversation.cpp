/*
 * Exercises Conversation as a live QObject: how it is built from JSON or from an initialiser,
 * written back, read from QML, and how its setters announce changes. Most tests decode a short
 * JSON text or call Conversation::create, then look at getters, at toJson or at a ChangeLog of the
 * signals fired. The two ways of building differ on the self-chat flag, and equality looks at the
 * id alone, so tests that care about content compare the JSON or single fields instead. Each test
 * builds its own objects and leaves nothing behind for the next.
 */
#include "model/Conversation.h"
#include "support/JsonFixture.h"
#include "support/TestMain.h"

#include <QJSEngine>
#include <QMetaProperty>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

// Throws on bad input, so this is for JSON that is expected to decode; tests of failures go
// through decodeFailure.
ConversationPtr decodeConversation(const char* json) { return rec::decode<ConversationPtr>(QByteArray(json)); }

// Each call decodes anew, giving equal but separate values. The setter test relies on that to show
// that messages are compared by value.
Message lastMessage()
{
    return rec::decode<Message>(
        QByteArray(R"({"id":"m","content":"hi","channelId":"c","authorId":"u","createdAt":"2024-01-01T00:00:00Z"})"));
}

// Every NOTIFY signal of the object, by property name, so a test can see
// which fields announced a change and which stayed quiet.
class ChangeLog {
public:
    // Starting at propertyOffset leaves out what QObject itself declares, such as objectName. The
    // spies count from this moment on, so build the log after the object is set up and before the
    // change under test.
    explicit ChangeLog(Conversation* c)
    {
        const QMetaObject* mo = c->metaObject();
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            const QMetaProperty p = mo->property(i);
            if (p.hasNotifySignal())
                spies.emplace(QString::fromLatin1(p.name()), std::make_unique<QSignalSpy>(c, p.notifySignal()));
        }
    }
    // Counts are not reset by reading, so the list covers everything since construction; a test
    // with several phases makes a new log for each. The names come back sorted, and expected lists
    // must be written in that order.
    QStringList changed() const
    {
        QStringList names;
        for (const auto& [name, spy] : spies) {
            if (spy->count() > 0)
                names.append(name);
        }
        names.sort();
        return names;
    }

private:
    std::map<QString, std::unique_ptr<QSignalSpy>> spies;
};

} // namespace

class TestConversation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a screen's QML reads: present fields as values, absent ones as
    // undefined, and the object itself never taken by the collector.
    void optionalFieldsReadFromQml()
    {
        auto c = decodeConversation(
            R"({"id":"c","type":"DM","name":"General","pinPosition":3,
                "otherUser":{"id":"u","email":"b@x","name":"Ben","status":"AWAY"}})");
        // The engine is declared after the conversation and is therefore destroyed first, while
        // the object it wraps still exists.
        QJSEngine js;
        // Must come before newQObject: an object without a parent would otherwise belong to the
        // script engine, whose collector could delete it while c still owns it.
        QJSEngine::setObjectOwnership(c.get(), QJSEngine::CppOwnership);
        js.globalObject().setProperty(QStringLiteral("c"), js.newQObject(c.get()));
        // Results are compared as text, so a number reads "4" and a boolean "true".
        const auto eval
            = [&](const char* expression) { return js.evaluate(QString::fromLatin1(expression)).toString(); };
        // Adding 1 to pinPosition shows that it arrives as a number: 3 + 1 gives "4", while a
        // string would give "31". The strict === undefined checks would fail on null, so an absent
        // field must not turn into null.
        const std::pair<const char*, const char*> cases[] = {
            { "c.name", "General" },
            { "c.pinPosition + 1", "4" },
            { "c.otherUser.name", "Ben" },
            { "c.otherUser.status", "AWAY" },
            { "c.description === undefined && c.updatedAt === undefined", "true" },
            { "c.lastMessage === undefined && c.otherUser.handle === undefined", "true" },
        };
        for (const auto& [expression, expected] : cases)
            QCOMPARE(eval(expression), QString::fromLatin1(expected));

        // Changes go through the C++ setters after the object has been wrapped, so the script must
        // read the current value each time. Clearing the name has to bring back undefined.
        c->setName(std::nullopt);
        c->setLastMessage(lastMessage());
        QCOMPARE(eval("c.name === undefined && c.lastMessage !== undefined"), QStringLiteral("true"));

        // A QPointer becomes null when its object is deleted. Removing the global property takes
        // away the script's reference, which leaves the wrapper free to be collected while the
        // object has to survive.
        QPointer<Conversation> alive(c.get());
        js.globalObject().deleteProperty(QStringLiteral("c"));
        js.collectGarbage();
        QCoreApplication::processEvents();
        QVERIFY(alive);
    }

    void minimalDecoding()
    {
        auto dm = decodeConversation(R"({"id":"c","type":"DM"})");
        QCOMPARE(dm->unreadCount(), 0);
        QVERIFY(!dm->isPinned() && !dm->isSelfChat());
        QVERIFY(!dm->organizationId() && !dm->otherUser() && !dm->lastMessage() && !dm->updatedAt() && !dm->pinnedAt());
        QVERIFY(!dm->pinPosition() && !dm->name() && !dm->memberCount() && !dm->postingMode() && !dm->members());
        // Absent optional fields are left out of the output, while the two flags and the unread
        // count are written even though the input had none of them.
        QCOMPARE(sortedKeys(dm->toJson()), QStringList({ "id", "isPinned", "isSelfChat", "type", "unreadCount" }));

        // Without the key, the flag follows from the SELF kind; an explicit false in the JSON wins
        // over the kind. A null counts as absent for the fields that have a default, as the next
        // decoding shows.
        QVERIFY(decodeConversation(R"({"id":"c","type":"SELF"})")->isSelfChat());
        QVERIFY(!decodeConversation(R"({"id":"c","type":"SELF","isSelfChat":false})")->isSelfChat());
        auto nulls = decodeConversation(R"({"id":"c","type":"GROUP","unreadCount":null,"isPinned":null})");
        QCOMPARE(nulls->unreadCount(), 0);
        QVERIFY(!nulls->isPinned());
    }

    void fullRoundTrip()
    {
        // Written so that the output can equal it exactly: the times are whole seconds with Z, the
        // form DateRule::format produces, and the nested message spells out source and isRead,
        // which are written even when they were not read.
        const QByteArray json = R"({"id":"c","type":"PUBLIC","organizationId":"o","otherUser":{"id":"u","email":"e"},
            "lastMessage":{"id":"m","content":"hi","channelId":"c","authorId":"u","createdAt":"2024-01-01T00:00:00Z","source":"USER","isRead":false},
            "unreadCount":4,"updatedAt":"2024-01-01T00:00:01Z","isSelfChat":false,"isPinned":true,
            "pinnedAt":"2024-01-01T00:00:02Z","pinPosition":1,"name":"general","description":"d","icon":"i","image":"img",
            "memberCount":12,"postingMode":"ADMIN_ONLY","members":[{"id":"u","email":"e"}]})";
        auto c = rec::decode<ConversationPtr>(json);
        QCOMPARE(c->type(), ChannelType::publicChannel);
        QCOMPARE(c->postingMode(), std::optional(QStringLiteral("ADMIN_ONLY")));
        QCOMPARE(c->members()->size(), 1);
        auto again = Conversation::fromJson(c->toJson());
        QCOMPARE(again->toJson(), c->toJson());
        // Comparing with the source text is the stronger check. A field dropped on both reading
        // and writing would still pass the comparison of the two objects above.
        QCOMPARE(again->toJson(), rec::parseJson(json).toObject());
    }

    // The path column holds where decoding must stop: a dot goes into a nested record and [0] into
    // a list.
    void decodingFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("path");
        QTest::newRow("lower-case kind") << QByteArray(R"({"id":"c","type":"dm"})") << "type";
        QTest::newRow("kind with blank") << QByteArray(R"({"id":"c","type":"DM "})") << "type";
        // THREAD is not among the six kinds listed in isGroupOrChannel. An unknown kind fails the
        // conversation instead of falling back to some default.
        QTest::newRow("seventh kind") << QByteArray(R"({"id":"c","type":"THREAD"})") << "type";
        QTest::newRow("no kind") << QByteArray(R"({"id":"c"})") << "type";
        QTest::newRow("unread is text") << QByteArray(R"({"id":"c","type":"DM","unreadCount":"1"})") << "unreadCount";
        // lastMessage may be missing altogether, but once present it must be complete.
        QTest::newRow("last message without time") << QByteArray(
            R"({"id":"c","type":"DM","lastMessage":{"id":"m","content":"","channelId":"c","authorId":"u"}})")
                                                   << "lastMessage.createdAt";
        QTest::newRow("bad member") << QByteArray(R"({"id":"c","type":"GROUP","members":[{"id":"u"}]})")
                                    << "members[0].email";
    }
    void decodingFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, path);
        const auto failure = decodeFailure<ConversationPtr>(json);
        QVERIFY(failure);
        QCOMPARE(failure->codingPath(), path);
    }

    void initialiserMakesSelfKindASelfChat()
    {
        // Unlike decoding, where an explicit false is kept, create overrides the flag for the SELF
        // kind. Code that needs an unflagged SELF conversation has to decode it.
        auto c
            = Conversation::create({ .id = QStringLiteral("c"), .type = ChannelType::selfChat, .isSelfChat = false });
        QVERIFY(c->isSelfChat());
    }

    void settersNotifyOnlyOnRealChange()
    {
        User other { .id = QStringLiteral("u"), .email = QStringLiteral("e"), .name = QStringLiteral("Ann") };
        auto c = Conversation::create({ .id = QStringLiteral("c"),
                                        .type = ChannelType::group,
                                        .otherUser = other,
                                        .lastMessage = lastMessage(),
                                        .unreadCount = 2,
                                        .name = QString::fromUtf8("Caf\u00e9") });
        // None of the next five calls changes a value: same count, equal message, a name that
        // differs only in how é is encoded, equal user, and nothing set over nothing.
        ChangeLog log(c.get());
        c->setUnreadCount(2);
        c->setLastMessage(lastMessage());
        c->setName(QString::fromUtf8("Cafe\u0301")); // canonically the same text
        c->setOtherUser(other);
        c->setPinPosition(std::nullopt);
        QCOMPARE(log.changed(), QStringList());

        ChangeLog richText(c.get());
        Message rich = lastMessage();
        // The content is still "hi"; only the locally held rich text is new. That must count as a
        // change, or a view would go on showing the message without it.
        rich.cachedAttributedContent = RichText(QStringLiteral("hi"), {});
        c->setLastMessage(rich);
        QCOMPARE(richText.changed(), QStringList({ "lastMessage" }));

        ChangeLog status(c.get());
        // The user keeps its id and changes only its status, so the setter has to compare whole
        // users. displayName stays quiet because a group's title does not come from otherUser.
        other.status = UserStatus::busy;
        c->setOtherUser(other);
        QCOMPARE(status.changed(), QStringList({ "otherUser" }));

        auto unnamed = Conversation::create({ .id = QStringLiteral("g"), .type = ChannelType::group });
        ChangeLog naming(unnamed.get());
        // A null QString is still a present name, so going from no name to this one is a change.
        // displayName is announced along with name, although displayName_data expects "Group Chat"
        // for a missing and for an empty channel name alike.
        unnamed->setName(QString());
        QCOMPARE(naming.changed(), QStringList({ "displayName", "name" }));
        QCOMPARE(unnamed->name(), std::optional(QString()));
    }

    void equalityIsById()
    {
        // Kind, unread count and name differ, yet the two are equal and must hash alike under one
        // seed. It follows that == can't tell whether a conversation's content has changed.
        auto a = Conversation::create({ .id = QStringLiteral("c"), .type = ChannelType::dm, .unreadCount = 1 });
        auto b = Conversation::create(
            { .id = QStringLiteral("c"), .type = ChannelType::group, .name = QStringLiteral("x") });
        auto other = Conversation::create({ .id = QStringLiteral("d"), .type = ChannelType::dm });
        QVERIFY(*a == *b);
        QCOMPARE(qHash(*a, 5), qHash(*b, 5));
        QVERIFY(!(*a == *other));
    }

    // The rows pin down an order: the self-chat flag decides first, then a DM takes the other
    // person's name, and the remaining kinds use their own name, or "Group Chat" if it is missing
    // or empty.
    void displayName_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("self chat with a name")
            << QByteArray(R"({"id":"c","type":"SELF","name":"Notes"})") << "Saved Messages";
        QTest::newRow("DM flagged self") << QByteArray(R"({"id":"c","type":"DM","isSelfChat":true})")
                                         << "Saved Messages";
        QTest::newRow("named group") << QByteArray(R"({"id":"c","type":"GROUP","name":"Team"})") << "Team";
        QTest::newRow("empty-named channel") << QByteArray(R"({"id":"c","type":"PUBLIC","name":""})") << "Group Chat";
        QTest::newRow("unnamed channel") << QByteArray(R"({"id":"c","type":"CLIENT"})") << "Group Chat";
        // The flag decides and not the kind: SELF with an explicit false is titled like an unnamed
        // group.
        QTest::newRow("SELF not flagged")
            << QByteArray(R"({"id":"c","type":"SELF","isSelfChat":false})") << "Group Chat";
        QTest::newRow("DM uses other person")
            << QByteArray(R"({"id":"c","type":"DM","name":"ignored","otherUser":{"id":"u","email":"e","name":"Bo"}})")
            << "Bo";
        QTest::newRow("DM other with empty name")
            << QByteArray(R"({"id":"c","type":"DM","name":"ignored","otherUser":{"id":"u","email":"e","name":""}})")
            << "";
        // With no name to show, a DM gives an empty text. It falls back neither to the other
        // person's email nor to the conversation's own name, which the neighbouring rows set to
        // "ignored".
        QTest::newRow("DM other without name")
            << QByteArray(R"({"id":"c","type":"DM","otherUser":{"id":"u","email":"e"}})") << "";
        QTest::newRow("DM without other") << QByteArray(R"({"id":"c","type":"DM","name":"ignored"})") << "";
    }
    void displayName()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(rec::decode<ConversationPtr>(json)->displayName(), expected);
    }

    void isGroupOrChannel()
    {
        const std::pair<const char*, bool> kinds[] = { { "DM", false },    { "SELF", false },   { "GROUP", true },
                                                       { "PUBLIC", true }, { "PRIVATE", true }, { "CLIENT", true } };
        for (const auto& [kind, expected] : kinds) {
            // The optional from parseRaw is dereferenced directly, so each text in the table must
            // be a valid raw kind.
            auto c = Conversation::create(
                { .id = QStringLiteral("c"), .type = *rec::parseRaw<ChannelType>(QString::fromLatin1(kind)) });
            QCOMPARE(c->isGroupOrChannel(), expected);
        }
        // The flag has no effect here, although the same flag alone would change displayName.
        auto flagged
            = Conversation::create({ .id = QStringLiteral("c"), .type = ChannelType::group, .isSelfChat = true });
        QVERIFY(flagged->isGroupOrChannel());
    }
};

// The moc include has to stay after the class, because it refers to TestConversation's definition.
ZELK_TEST_GUILESS_MAIN(TestConversation)
#include "tst_conversation.moc"
