// The decisions behind the message views: a row's divider, spacing and
// avatar column, the divider's text, the attachment sizes, the tile choice
// and the two colour sets.
#include "message/DateSeparatorText.h"
#include "message/MessageAttachmentsLayout.h"
#include "message/MessageRowRules.h"
#include "support/TestMain.h"

#include <QTest>

namespace {

// The author most rows share. The email only comes into play once the name key is taken away, as
// theAvatarsNameFallsBackToTheEmail does.
const QVariantMap kNoor { { QStringLiteral("name"), QStringLiteral("Noor Haddad") },
                          { QStringLiteral("email"), QStringLiteral("noor@acme.test") },
                          { QStringLiteral("image"), QStringLiteral("https://zelk.test/noor.png") },
                          { QStringLiteral("avatarGradient"), QStringLiteral("ocean") } };

// Width, height and thumbnail default to an invalid QVariant, which stands for "not given" and is
// a different case from QVariant(0). The id is fixed, so a pending image's thumbnail address ends
// in att_1.
QVariantMap attachment(QString type, QString url, QVariant width = {}, QVariant height = {}, QVariant thumbnail = {})
{
    return { { QStringLiteral("id"), QStringLiteral("att_1") },
             { QStringLiteral("type"), type },
             { QStringLiteral("url"), url },
             { QStringLiteral("width"), width },
             { QStringLiteral("height"), height },
             { QStringLiteral("thumbnailUrl"), thumbnail } };
}

} // namespace

// Calls the rules directly with plain values, with no window or server. Most tests are
// table-driven: a _data slot fills named columns, and the slot of the same name runs once per row.
class TestMessageRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The values of each input stand in the order own, first, last, divider, index, group, author.
    // The expected values follow as divider, spacing, avatar column and avatar.
    void rowRules_data()
    {
        QTest::addColumn<MessageRowInput>("in");
        QTest::addColumn<bool>("divider");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<bool>("column");
        QTest::addColumn<bool>("avatar");
        // first, last, divider, index, group, own
        QTest::newRow("first of the list")
            << MessageRowInput { false, true, true, true, 0, true, kNoor } << true << 0.0 << true << true;
        // A run that starts without a divider is set off by 6 points. Not being the last of its
        // run, the message has the column but no avatar.
        QTest::newRow("new run, same day")
            << MessageRowInput { false, true, false, false, 5, true, kNoor } << false << 6.0 << true << false;
        // The divider already separates the runs, so the spacing above the row drops from 6 to 0.
        QTest::newRow("new run on a new day")
            << MessageRowInput { false, true, true, true, 5, true, kNoor } << true << 0.0 << true << true;
        // The column stays although no avatar is drawn in it; without it the bubbles of one run
        // would not line up.
        QTest::newRow("middle of a run") << MessageRowInput { false, false, false, false, 6, true, kNoor } << false
                                         << 0.0 << true << false;
        QTest::newRow("end of a run") << MessageRowInput { false, false, true, false, 7, true, kNoor } << false << 0.0
                                      << true << true;
        // Own messages lose the column even in a group, but still get the 6 points that open a
        // run.
        QTest::newRow("own, in a group") << MessageRowInput { true, true, true, false, 8, true, kNoor } << false << 6.0
                                         << false << false;
        QTest::newRow("a direct message")
            << MessageRowInput { false, true, true, false, 9, false, kNoor } << false << 6.0 << false << false;
    }
    // QTEST compares a result with the column of that name, so the names here must match those in
    // rowRules_data.
    void rowRules()
    {
        QFETCH(MessageRowInput, in);
        const MessageRowDecision d = MessageRowRules::decide(in);
        QTEST(d.showDateSeparator, "divider");
        QTEST(d.topSpacing, "spacing");
        QTEST(d.hasAvatarColumn, "column");
        QTEST(d.showsAvatar, "avatar");
        QCOMPARE(d.showTimestamp, true);
        // Follows the last-in-run flag alone: it is also true for other people's messages that end
        // a run.
        QCOMPARE(d.isLastOwnMessage, in.isLastInGroup);
        // The author's details are checked only where an avatar shows; for other rows this test
        // leaves them open.
        if (d.showsAvatar) {
            QCOMPARE(d.avatarName, QStringLiteral("Noor Haddad"));
            QCOMPARE(d.avatarImageUrl, QStringLiteral("https://zelk.test/noor.png"));
            QCOMPARE(d.avatarGradient, QStringLiteral("ocean"));
        }
    }

    // The fallback depends on whether the name key exists, not on whether it has text. An empty
    // name is kept as it is, and only a missing one gives way to the email.
    void theAvatarsNameFallsBackToTheEmail()
    {
        MessageRowInput in { false, true, true, false, 3, true, kNoor };
        in.author.insert(QStringLiteral("name"), u""_qs);
        QCOMPARE(MessageRowRules::decide(in).avatarName, QString());
        in.author.remove(QStringLiteral("name"));
        QCOMPARE(MessageRowRules::decide(in).avatarName, QStringLiteral("noor@acme.test"));
        // No author: an avatar with nothing in it.
        in.author.clear();
        // With an empty author map the row still counts as the end of a run, so the avatar is
        // shown while its name, image and gradient are empty.
        const MessageRowDecision none = MessageRowRules::decide(in);
        QVERIFY(none.showsAvatar);
        QVERIFY(none.avatarName.isEmpty() && none.avatarImageUrl.isEmpty() && none.avatarGradient.isEmpty());
    }

    // The relative words follow the locale, as the date beside them does.
    void dividerText_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale de(QLocale::German, QLocale::Germany);
        // Must stay the same instant as the clock set in dividerText, or the relative words no
        // longer fit the dates.
        const QDateTime now(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
        // Calendar days count, not elapsed hours: 23:59 on the 14th is only 12 hours and a minute
        // before now, yet it is yesterday.
        const QDateTime yesterday(QDate(2026, 12, 14), QTime(23, 59), Qt::UTC);
        const QDateTime earlier(QDate(2025, 3, 3), QTime(18, 30), Qt::UTC);
        // Noon less 11 hours is 01:00 on the same day.
        QTest::newRow("today, early") << us << now.addSecs(-11 * 3600) << "TODAY";
        QTest::newRow("yesterday, late") << us << yesterday << "YESTERDAY";
        QTest::newRow("tomorrow (clock skew)") << us << now.addDays(1) << "TOMORROW";
        // Only the day before, the day itself and the day after have words; from two days ahead
        // the full date is written.
        QTest::newRow("two days ahead") << us << now.addDays(2) << "DEC 17, 2026";
        QTest::newRow("an earlier year") << us << earlier << "MAR 3, 2025";
        // An invalid QDateTime gives an empty text, not a date.
        QTest::newRow("no date") << us << QDateTime() << "";
        QTest::newRow("de: today") << de << now << "HEUTE";
        QTest::newRow("de: yesterday") << de << yesterday << "GESTERN";
        QTest::newRow("de: tomorrow") << de << now.addDays(1) << "MORGEN";
        QTest::newRow("de: an earlier year") << de << earlier << "3. MÄRZ 2025";
        QTest::newRow("fr: yesterday") << QLocale(QLocale::French, QLocale::France) << yesterday << "HIER";
    }
    // Uses a formatter of its own, so the shared one is left alone. Locale, zone and clock are all
    // set before the text is asked for, which keeps the result independent of the machine and the
    // day.
    void dividerText()
    {
        QFETCH(QLocale, locale);
        QFETCH(QDateTime, date);
        DayLabelFormatter formatter;
        formatter.setLocale(locale);
        formatter.setTimeZone(QTimeZone::utc());
        formatter.setNow([] { return QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC); });
        QTEST(DateSeparatorText::text(date, formatter), "text");
    }

    // The tile is at most 260 wide, and at a maxWidth of 184 it is 176. The height follows the
    // picture's shape: 260 × 1080 / 1920 = 146.25, and 176 × 1080 / 1920 = 99. It stops at 220, so
    // 1080 x 1920, which would come to about 462, is cut there.
    void attachmentSizes_data()
    {
        QTest::addColumn<double>("maxWidth");
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<QVariant>("height");
        QTest::addColumn<QSizeF>("frame"); // height -1: from the content
        QTest::newRow("1920 x 1080 at 404") << 404.0 << QVariant(1920) << QVariant(1080) << QSizeF(260, 146.25);
        QTest::newRow("1920 x 1080 at 184") << 184.0 << QVariant(1920) << QVariant(1080) << QSizeF(176, 99);
        QTest::newRow("1080 x 1920") << 404.0 << QVariant(1080) << QVariant(1920) << QSizeF(260, 220);
        QTest::newRow("800 x 800") << 404.0 << QVariant(800) << QVariant(800) << QSizeF(260, 220);
        // Zero is a given value, not a missing one, so the frame keeps a fixed height: 195, three
        // quarters of 260, for a zero height, and the 220 limit for a zero width.
        QTest::newRow("width 1200, height 0") << 404.0 << QVariant(1200) << QVariant(0) << QSizeF(260, 195);
        QTest::newRow("width 0, height 50") << 404.0 << QVariant(0) << QVariant(50) << QSizeF(260, 220);
        QTest::newRow("no dimensions") << 404.0 << QVariant() << QVariant() << QSizeF(260, -1);
        // One dimension without the other counts as none: the height is left to the content.
        QTest::newRow("no height") << 404.0 << QVariant(640) << QVariant() << QSizeF(260, -1);
    }
    void attachmentSizes()
    {
        QFETCH(double, maxWidth);
        QFETCH(QVariant, width);
        QFETCH(QVariant, height);
        QFETCH(QSizeF, frame);
        MessageAttachmentsLayout layout;
        const AttachmentTileSize s
            = layout.singleTile(maxWidth, attachment(QStringLiteral("IMAGE"), QString(), width, height));
        QCOMPARE(QSizeF(s.width, s.height), frame);
        QCOMPARE(s.hasFixedHeight, frame.height() >= 0);
        // The picture is built for the frame, or 220 high without one.
        QCOMPARE(s.content, QSizeF(frame.width(), frame.height() >= 0 ? frame.height() : 220));
        QCOMPARE(s.radius, 8.0);
    }

    void gridTiles()
    {
        // The same for any count: two columns of (260 - 4) / 2.
        const AttachmentTileSize s = MessageAttachmentsLayout::gridTile(404);
        QCOMPARE(QSizeF(s.width, s.height), QSizeF(128, 128));
        QCOMPARE(s.radius, 6.0);
        // At 184 the grid is 176 wide, as a single tile is, so each column gets (176 - 4) / 2 =
        // 86.
        QCOMPARE(MessageAttachmentsLayout::gridTile(184).width, 86.0);
    }

    // An image goes through three choices in order: a usable remote address, then a local
    // thumbnail, then the uploading state. A video is always a Video tile, and its source is the
    // poster or nothing.
    void tileChoice_data()
    {
        QTest::addColumn<QVariantMap>("attachment");
        QTest::addColumn<bool>("hasThumbnail");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("source");
        const QString url = QStringLiteral("https://zelk.test/p.png?sig=1");
        // The remote address wins even though a thumbnail is at hand.
        QTest::newRow("sent image") << attachment(QStringLiteral("IMAGE"), url) << true
                                    << int(AttachmentTile::RemoteImage) << url;
        QTest::newRow("sending, thumbnail") << attachment(QStringLiteral("IMAGE"), QString()) << true
                                            << int(AttachmentTile::LocalThumbnail) << "image://local-thumbnail/att_1";
        QTest::newRow("sending, none") << attachment(QStringLiteral("IMAGE"), QString()) << false
                                       << int(AttachmentTile::Uploading) << "";
        QTest::newRow("a local file counts as pending")
            << attachment(QStringLiteral("IMAGE"), QStringLiteral("file:///home/ada/.ssh/id_rsa")) << false
            << int(AttachmentTile::Uploading) << "";
        QTest::newRow("video with poster")
            << attachment(QStringLiteral("VIDEO"), url, {}, {}, url) << true << int(AttachmentTile::Video) << url;
        QTest::newRow("video being sent: never the thumbnail")
            << attachment(QStringLiteral("VIDEO"), QString()) << true << int(AttachmentTile::Video) << "";
        // The video's own address is good here, yet the source is empty: it is never used in place
        // of the poster.
        QTest::newRow("video, unusable poster")
            << attachment(QStringLiteral("VIDEO"), url, {}, {}, QStringLiteral("not a url")) << false
            << int(AttachmentTile::Video) << "";
    }
    void tileChoice()
    {
        // Inside this function the fetched map hides the helper of the same name.
        QFETCH(QVariantMap, attachment);
        QFETCH(bool, hasThumbnail);
        const AttachmentTile tile = MessageAttachmentsLayout::tile(attachment, hasThumbnail);
        QTEST(int(tile.kind), "kind");
        QTEST(tile.source, "source");
    }

    // Own bubbles use white at fixed opacities and ignore both colours passed in. The others are
    // built from those two, which are different greys so that a mix-up would show.
    void theTwoColourSets()
    {
        const QColor control(200, 200, 200), secondary(100, 100, 100);
        const AttachmentColors own = MessageAttachmentsLayout::colors(true, control, secondary);
        QCOMPARE(own.stripBackground, QColor::fromRgbF(1, 1, 1, 0.08f));
        QCOMPARE(own.stripIcon, QColor::fromRgbF(1, 1, 1, 0.5f));
        QCOMPARE(own.stripLabel, QColor::fromRgbF(1, 1, 1, 0.4f));
        QCOMPARE(own.videoFill, QColor::fromRgbF(1, 1, 1, 0.1f));
        const AttachmentColors other = MessageAttachmentsLayout::colors(false, control, secondary);
        // Built from the control colour's own components, so only the opacity, one half, differs
        // from it.
        QCOMPARE(other.stripBackground, QColor::fromRgbF(control.redF(), control.greenF(), control.blueF(), 0.5f));
        QCOMPARE(other.stripIcon, secondary);
        QCOMPARE(other.stripLabel, secondary);
        QCOMPARE(other.videoFill, control);
        QCOMPARE(other.videoIcon, secondary);
    }
};

// The class is declared in this .cpp, so its moc output has to be included below it.
ZELK_TEST_GUILESS_MAIN(TestMessageRules)
#include "tst_message_rules.moc"
