// The rules behind the sidebar's rows and avatars, without a window.
#include "sidebar/ConversationRowPresenter.h"
#include "sidebar/RowRules.h"
#include "support/TestMain.h"
#include "ui/images/ImageAddress.h"

#include <QSignalSpy>
#include <QTest>

using namespace kit;

namespace {

// A null pointer becomes an absent optional, while "" becomes a present but empty string, so the
// tables below can tell a missing value from an empty one.
std::optional<QString> text(const char* s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; }

// A default QString as content gives a message that exists but has nothing to preview, which
// channelSecondLines uses for its fallback cases.
Message messageWith(const QString& content)
{
    Message m;
    m.id = QStringLiteral("m1");
    m.content = content;
    return m;
}

// The other user's id is what activeCall matches against a call's peer id, so it is the one part a
// caller can vary. There is no last message and no member count, which groupRowSecondLine relies
// on.
ConversationPtr dm(const QString& otherId = QStringLiteral("u2"))
{
    Conversation::Fields f;
    f.id = QStringLiteral("c1");
    f.type = ChannelType::dm;
    User other;
    other.id = otherId;
    other.email = QStringLiteral("ben@zelk.test");
    other.name = QStringLiteral("Ben");
    f.otherUser = other;
    return Conversation::create(std::move(f));
}

// The peer id decides whether a call belongs to a conversation, and the name goes into the spoken
// texts. The duration shows up in the connected state alone, so the other states can leave it at
// 0.
Call callWith(const QString& peerId, CallState state, qint64 duration = 0, const QString& name = QStringLiteral("Ben"))
{
    Call c;
    c.peer.userId = peerId;
    c.peer.name = name;
    c.state = state;
    c.durationSeconds = duration;
    return c;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row; QFETCH needs the column's name and its
// exact type.
class TestKitRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The initials are the first characters of the first two words, in upper case. A third word
    // adds nothing: "alpha beta gamma" gives "AB".
    void initials_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two words") << text("Blue Harbor") << "BH";
        QTest::newRow("three words") << text("alpha beta gamma") << "AB";
        QTest::newRow("one word") << text("solo") << "S";
        QTest::newRow("accented") << text("élan vital") << "ÉV";
        // An absent name and an empty one both come out as a question mark, unlike a name made of
        // spaces.
        QTest::newRow("absent") << text(nullptr) << "?";
        QTest::newRow("empty") << text("") << "?";
        // The untrimmed first character: a space.
        QTest::newRow("spaces only") << text("   ") << " ";
        // Words split at spaces, not at tabs: "a\tb" is one word and "c" the second, so the result
        // is "AC" and not "AB".
        QTest::newRow("tab inside a word") << text("a\tb c") << "AC";
        // The fox takes two UTF-16 units. Taking a single QChar would cut the pair in half, so a
        // whole character has to be taken.
        QTest::newRow("emoji") << text("🦊 fox") << "🦊F";
        // Here the accent is a code point of its own after the plain e. It belongs to the same
        // visible character and has to stay with it through the change to upper case.
        QTest::newRow("combining accent") << text("e\u0301mile zola") << "E\u0301Z";
        // The upper case of ß is "SS", so two initials can come out as three letters. Code that
        // lays them out can't count on two.
        QTest::newRow("sharp s") << text("ß x") << "SSX";
        // The empty piece before the leading space is not counted as a word; otherwise the first
        // initial would be missing.
        QTest::newRow("leading space") << text(" ada lovelace") << "AL";
    }
    void initials()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, expected);
        QCOMPARE(avatarInitials(name), expected);
    }

    // Gradient names match with their exact case: "ocean" is found, while "Ocean" yields no
    // gradient, just as an absent name does.
    void gradients()
    {
        QCOMPARE(resolveGradient(text("ocean")), std::optional(AvatarGradient::ocean));
        QCOMPARE(resolveGradient(text("Ocean")), std::nullopt);
        QCOMPARE(resolveGradient(text(nullptr)), std::nullopt);
    }

    // Two schemes pass, http and https. Everything else yields no URL, whether the text is
    // missing, malformed or names a local file or inline data.
    void addresses_data()
    {
        QTest::addColumn<std::optional<QString>>("address");
        QTest::addColumn<bool>("fetchable");
        QTest::newRow("absent") << text(nullptr) << false;
        QTest::newRow("empty") << text("") << false;
        // The space inside the host makes this URL invalid as a whole, so it fails before its
        // scheme matters.
        QTest::newRow("not parsable") << text("http://exa mple.com/a b") << false;
        // This one does parse, as a relative path, and is turned down because it has no scheme.
        QTest::newRow("no scheme") << text("example.com/a.png") << false;
        QTest::newRow("http") << text("http://127.0.0.1:8080/seed-media/a.png") << true;
        QTest::newRow("https") << text("https://cdn.example.com/a.png") << true;
        QTest::newRow("file") << text("file:///etc/passwd") << false;
        QTest::newRow("data") << text("data:image/png;base64,AAAA") << false;
    }
    void addresses()
    {
        QFETCH(std::optional<QString>, address);
        QFETCH(bool, fetchable);
        QCOMPARE(images::fetchableUrl(address).has_value(), fetchable);
    }

    // The expected sizes fit points × scale × 1.25, taken up to the next of 128, 256, 512, 1024
    // and 2048. For 40 points at scale 2 that is 100, so 128.
    void pixelSizes_data()
    {
        QTest::addColumn<double>("points");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("expected"); // 0: full size
        QTest::newRow("zero") << 0.0 << 2.0 << 0;
        QTest::newRow("negative") << -10.0 << 2.0 << 0;
        QTest::newRow("40 at 2") << 40.0 << 2.0 << 128;
        QTest::newRow("40 unscaled") << 40.0 << 0.0 << 128;
        // The rows from here on sit at the edges of the steps: 51.2 × 2 × 1.25 is 128 and stays in
        // that step, while 51.3 gives 128.25 and moves up to 256.
        QTest::newRow("just under 128") << 51.2 << 2.0 << 128;
        QTest::newRow("just over 128") << 51.3 << 2.0 << 256;
        QTest::newRow("just over 256") << 102.5 << 2.0 << 512;
        QTest::newRow("just over 512") << 204.9 << 2.0 << 1024;
        QTest::newRow("just under 2048") << 819.2 << 2.0 << 2048;
        // 819.3 × 2 × 1.25 is 2048.25, past the largest step, so no target size is given and the
        // picture is used in full.
        QTest::newRow("over 2048") << 819.3 << 2.0 << 0;
    }
    void pixelSizes()
    {
        QFETCH(double, points);
        QFETCH(double, scale);
        QFETCH(int, expected);
        // A scale of 0 in the table means that no scale is known and is passed as an absent
        // optional. An absent result is folded back to 0 to fit the int column.
        const auto size = images::targetPixelSize(points, scale > 0 ? std::optional(scale) : std::nullopt);
        QCOMPARE(size.value_or(0), expected);
    }

    // Public and private channels share one row variant and client channels have their own; direct
    // messages, self chats and groups share the third.
    void variants()
    {
        QCOMPARE(rowVariant(ChannelType::publicChannel), RowVariant::channel);
        QCOMPARE(rowVariant(ChannelType::privateChannel), RowVariant::channel);
        QCOMPARE(rowVariant(ChannelType::clientChannel), RowVariant::clientChannel);
        for (auto t : { ChannelType::dm, ChannelType::selfChat, ChannelType::group })
            QCOMPARE(rowVariant(t), RowVariant::conversation);
    }

    // The badge and the spoken label treat large counts differently: the badge stops at "99+",
    // while the label keeps the exact number. At 0 both add nothing.
    void badgesAndLabels_data()
    {
        QTest::addColumn<qint64>("unread");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("0") << qint64(0) << ""
                           << "";
        QTest::newRow("1") << qint64(1) << "1"
                           << ", 1 unread";
        QTest::newRow("99") << qint64(99) << "99"
                            << ", 99 unread";
        // 100 is the first capped value; 99 in the row above is still shown as it is.
        QTest::newRow("100") << qint64(100) << "99+"
                             << ", 100 unread";
        QTest::newRow("1000") << qint64(1000) << "99+"
                              << ", 1000 unread";
    }
    void badgesAndLabels()
    {
        QFETCH(qint64, unread);
        QFETCH(QString, badge);
        QFETCH(QString, suffix);
        QCOMPARE(badgeText(unread), badge);
        // The three label functions differ in the words around the name and share the unread
        // suffix, so one table serves them all.
        QCOMPARE(conversationAccessibilityLabel(QStringLiteral("Design team"), unread), "Design team" + suffix);
        QCOMPARE(channelAccessibilityLabel(QStringLiteral("general"), unread), "general channel" + suffix);
        QCOMPARE(clientChannelAccessibilityLabel(QStringLiteral("Globex"), unread), "Globex client channel" + suffix);
    }

    // A channel's second line is chosen in order: the message's text, then the member count, then
    // nothing.
    void channelSecondLines()
    {
        const auto hi = std::optional(messageWith(QStringLiteral("hello")));
        // The message is there but its content is empty. It has to count as no preview, or the row
        // would show a blank line instead of the member count.
        const auto empty = std::optional(messageWith(QString()));
        QCOMPARE(channelSecondLine(hi, 12), text("hello"));
        QCOMPARE(channelSecondLine(empty, 12), text("12 members"));
        QCOMPARE(channelSecondLine(std::nullopt, 1), text("1 members"));
        QCOMPARE(channelSecondLine(empty, std::nullopt), std::nullopt);
        QCOMPARE(previewLine(empty), std::nullopt);
        // The posting mode is compared with its exact case, so the lower-case spelling shows no
        // megaphone.
        QVERIFY(showsMegaphone(text("ADMIN_ONLY")));
        QVERIFY(!showsMegaphone(text("admin_only")));
        QVERIFY(!showsMegaphone(text(nullptr)));
    }

    // Two conditions have to hold together: the conversation is a direct message and the flag is
    // true. The other types tried here refuse the entry even with the flag set.
    void closeEntry()
    {
        QVERIFY(showsCloseEntry(ChannelType::dm, true));
        QVERIFY(!showsCloseEntry(ChannelType::dm, false));
        for (auto t :
             { ChannelType::selfChat, ChannelType::group, ChannelType::publicChannel, ChannelType::clientChannel })
            QVERIFY(!showsCloseEntry(t, true));
    }

    // A call belongs to a row when the conversation has another user and that user's id equals the
    // call's peer id. The cases remove one condition at a time before the match at the end.
    void activeCall()
    {
        Conversation::Fields groupFields;
        groupFields.id = QStringLiteral("g");
        groupFields.type = ChannelType::group;
        const auto group = Conversation::create(std::move(groupFields));
        // A direct message whose other user is not filled in. There is no id to compare, so it
        // must yield no call.
        Conversation::Fields loneFields;
        loneFields.id = QStringLiteral("d");
        loneFields.type = ChannelType::dm;
        const auto lone = Conversation::create(std::move(loneFields));
        const auto withBen = dm(QStringLiteral("u2"));
        const Call call = callWith(QStringLiteral("u2"), CallState::ringing);

        QCOMPARE(activeCallFor(*group, call), std::nullopt);
        QCOMPARE(activeCallFor(*lone, call), std::nullopt);
        QCOMPARE(activeCallFor(*withBen, std::nullopt), std::nullopt);
        QCOMPARE(activeCallFor(*withBen, callWith(QStringLiteral("u3"), CallState::ringing)), std::nullopt);
        QCOMPARE(activeCallFor(*withBen, call), std::optional(call));
    }

    // The shown text leaves the name out, while the spoken one includes it. The state travels
    // through the table as an int and callTexts casts it back.
    void callTexts_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("outgoing") << int(CallState::outgoing) << qint64(0) << "Ben"
                                  << "phone.arrow.up.right.fill"
                                  << "Calling…"
                                  << "Calling Ben";
        QTest::newRow("ringing") << int(CallState::ringing) << qint64(0) << "Ben"
                                 << "phone.arrow.down.left.fill"
                                 << "Incoming call…"
                                 << "Incoming call from Ben";
        QTest::newRow("connecting") << int(CallState::connecting) << qint64(0) << "Ben"
                                    << "phone.connection.fill"
                                    << "Connecting…"
                                    << "Connecting to Ben";
        // 65 seconds read as 1:05. In the shown text a dot sets the time apart, in the spoken one
        // a comma after the name.
        QTest::newRow("connected") << int(CallState::connected) << qint64(65) << "Ben"
                                   << "phone.fill"
                                   << "In call · 1:05"
                                   << "In call with Ben, 1:05";
        // An empty name is inserted as it is, so the spoken text ends in the space after the verb;
        // the shown text does not change.
        QTest::newRow("empty name") << int(CallState::outgoing) << qint64(0) << ""
                                    << "phone.arrow.up.right.fill"
                                    << "Calling…"
                                    << "Calling ";
    }
    void callTexts()
    {
        QFETCH(int, state);
        QFETCH(qint64, duration);
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        QFETCH(QString, shown);
        QFETCH(QString, spoken);
        const Call call = callWith(QStringLiteral("u2"), CallState(state), duration, name);
        QCOMPARE(callSymbol(call.state), symbol);
        QCOMPARE(callShortText(call), shown);
        QCOMPARE(callLongText(call), spoken);
    }

    void elapsed_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        // Negative durations are held at zero, so no minus sign can reach the call line.
        QTest::newRow("-5") << qint64(-5) << "0:00";
        QTest::newRow("0") << qint64(0) << "0:00";
        QTest::newRow("65") << qint64(65) << "1:05";
        QTest::newRow("3599") << qint64(3599) << "59:59";
        // The hour field appears from 3600 seconds on, and the minutes are then padded to two
        // digits: 3725 is 3600 + 2 × 60 + 5, shown as 1:02:05.
        QTest::newRow("3600") << qint64(3600) << "1:00:00";
        QTest::newRow("3725") << qint64(3725) << "1:02:05";
        // Hours do not roll over into days: 90000 / 3600 is 25.
        QTest::newRow("90000") << qint64(90000) << "25:00:00";
    }
    void elapsed()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        QCOMPARE(formatElapsed(seconds), expected);
    }

    // The display name falls back step by step: the user's name, then the email, then "Unknown"
    // when the member has no user at all.
    void memberNames()
    {
        OrganizationMember m;
        m.role = MemberRole::admin;
        QCOMPARE(memberDisplayName(m), QStringLiteral("Unknown"));
        // The avatar gets no name here instead of the word "Unknown", so its initials become "?"
        // rather than "U".
        QCOMPARE(memberAvatarName(m), std::nullopt);
        User u;
        u.email = QStringLiteral("dee@zelk.test");
        m.user = u;
        QCOMPARE(memberDisplayName(m), QStringLiteral("dee@zelk.test"));
        QCOMPARE(memberAvatarName(m), text("dee@zelk.test"));
        // The name is set on the member's own user, not on u, which was copied into it.
        m.user->name = QStringLiteral("Dee");
        QCOMPARE(memberDisplayName(m), QStringLiteral("Dee"));
        QCOMPARE(roleText(MemberRole::owner), QStringLiteral("OWNER"));
        QCOMPARE(roleText(MemberRole::admin), QStringLiteral("ADMIN"));
        QCOMPARE(roleText(MemberRole::member), QStringLiteral("MEMBER"));

        // An invitation shows the part of its address before the "@". "@x" therefore gives an
        // empty name, and text without an "@" is shown whole.
        PendingInvitation invitation;
        invitation.email = QStringLiteral("x@zelk.test");
        QCOMPARE(invitation.displayName(), QStringLiteral("x"));
        invitation.email = QStringLiteral("@x");
        QCOMPARE(invitation.displayName(), QString());
        invitation.email = QStringLiteral("nobody");
        QCOMPARE(invitation.displayName(), QStringLiteral("nobody"));
    }

    // The circle's radius is half the size less the inset: 14 + 8 = 22 for an inset of -8, and 14
    // - 4 = 10 for 4. A point exactly on the edge still hits.
    void hits_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<double>("inset");
        QTest::addColumn<bool>("hit");
        // A 28-point button; its centre is (14, 14).
        QTest::newRow("-8: 22 from the centre") << QPointF(14 + 22, 14) << -8.0 << true;
        QTest::newRow("-8: 23 from the centre") << QPointF(14 + 23, 14) << -8.0 << false;
        // (1, 1) lies inside the square but about 18.4 from the centre, beyond the radius of 14.
        QTest::newRow("0: a corner") << QPointF(1, 1) << 0.0 << false;
        QTest::newRow("0: on the disc") << QPointF(14, 1) << 0.0 << true;
        // The point is 12 from the centre: within the disc's 14, outside the inset circle's 10.
        QTest::newRow("4: inside the disc, outside the circle") << QPointF(14, 2) << 4.0 << false;
        QTest::newRow("4: near the centre") << QPointF(14, 10) << 4.0 << true;
    }
    void hits()
    {
        QFETCH(QPointF, point);
        QFETCH(double, inset);
        QFETCH(bool, hit);
        QCOMPARE(circleHit(point, 28, inset), hit);
    }

    // The arguments are hovered and selected; the result holds the two hover layers and then the
    // glass. Selection wins, so a row that is both shows the glass without the hover layers.
    void rowLayers()
    {
        QCOMPARE(rowStyleState(false, false), (RowLayers { false, false, false }));
        QCOMPARE(rowStyleState(true, false), (RowLayers { true, true, false }));
        QCOMPARE(rowStyleState(false, true), (RowLayers { false, false, true }));
        QCOMPARE(rowStyleState(true, true), (RowLayers { false, false, true }));
    }

    // The flags are hovered, then selected. At rest the rows share one tint; under the pointer
    // each kind takes its own, and a selected Saved Messages row takes the accent.
    void utilityTints()
    {
        using U = UtilityRow;
        QCOMPARE(utilityTint(U::savedMessages, false, false), Tint::secondary);
        QCOMPARE(utilityTint(U::savedMessages, true, false), Tint::primary);
        QCOMPARE(utilityTint(U::savedMessages, true, true), Tint::accent);
        QCOMPARE(utilityTint(U::radar, false, false), Tint::secondary);
        QCOMPARE(utilityTint(U::radar, true, false), Tint::radarBlue);
        QCOMPARE(utilityTint(U::agent, false, false), Tint::secondary);
        QCOMPARE(utilityTint(U::agent, true, false), Tint::accent);
        // Selection hides the plate even under the pointer, because the selected look has a glass
        // of its own.
        QVERIFY(!utilityShowsPlate(U::savedMessages, true, true));
        QVERIFY(utilityShowsPlate(U::savedMessages, true, false));
        QVERIFY(utilityShowsPlate(U::agent, true, false));
        QVERIFY(!utilityShowsPlate(U::radar, false, false));
    }

    // A group's second line: its preview, else its size; a direct
    // message never shows a count.
    void groupRowSecondLine()
    {
        Conversation::Fields groupFields;
        groupFields.id = QStringLiteral("g");
        groupFields.type = ChannelType::group;
        groupFields.memberCount = 3;
        const auto group = Conversation::create(std::move(groupFields));
        ConversationRowPresenter p;
        p.setSharedConversation(group);
        QCOMPARE(p.previewText(), QStringLiteral("3 members"));
        // The message is set on the shared record after the presenter was attached, so the preview
        // has to come from the record's present state and not from a copy taken at the start.
        group->setLastMessage(messageWith(QStringLiteral("hello")));
        QCOMPARE(p.previewText(), QStringLiteral("hello"));

        const auto direct = dm();
        ConversationRowPresenter d;
        d.setSharedConversation(direct);
        QCOMPARE(d.previewText(), QString());
    }

    // The presenter follows the shared record and the call as they change.
    void presenterFollows()
    {
        const auto conversation = dm();
        ConversationRowPresenter p;
        p.setSharedConversation(conversation);
        // The spies start after the conversation is attached, so signals from the attaching itself
        // are not counted.
        QSignalSpy changed(&p, &ConversationRowPresenter::changed);
        QSignalSpy callChanged(&p, &ConversationRowPresenter::callChanged);
        conversation->setUnreadCount(3);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(p.badgeText(), QStringLiteral("3"));
        QCOMPARE(p.accessibilityLabel(), QStringLiteral("Ben, 3 unread"));

        // This call's peer is not the conversation's user. The row's active call stays absent, and
        // an unchanged result must not be signalled.
        p.setCurrentCall(QVariant::fromValue(callWith(QStringLiteral("u9"), CallState::ringing)));
        QCOMPARE(callChanged.size(), 0);
        QVERIFY(!p.hasActiveCall());
        p.setCurrentCall(QVariant::fromValue(callWith(QStringLiteral("u2"), CallState::connected, 5)));
        QCOMPARE(callChanged.size(), 1);
        QCOMPARE(p.callShortText(), QStringLiteral("In call · 0:05"));
        // An invalid QVariant clears the call. The active call goes from present to absent, hence
        // the second signal.
        p.setCurrentCall(QVariant());
        QCOMPARE(callChanged.size(), 2);
        QVERIFY(!p.hasActiveCall());
    }
};

// The test class is declared in a .cpp, so its moc output has to be included at the end of this
// same source; without it the meta-object would be missing at link time.
ZELK_TEST_GUILESS_MAIN(TestKitRules)
#include "tst_kit_rules.moc"
