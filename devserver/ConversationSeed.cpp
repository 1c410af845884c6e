#include "Conversations.h"
#include "SeedPictures.h"

#include <QtEndian>

#include <algorithm>
#include <array>

namespace devserver {

namespace {

// A small fixed-seed generator: the same sizes give the same data.
class Dice {
public:
    quint32 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    int below(int n) { return n <= 0 ? 0 : int(next() % quint32(n)); }
    template <class List> const auto& pick(const List& list) { return list[below(int(std::size(list)))]; }

private:
    quint32 m_state = 0x2545F491u;
};

QDateTime at(int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, minute), Qt::UTC);
}

QString seedMedia(const QString& name) { return QStringLiteral("/seed-media/") + name; }

constexpr std::array kOpenings { "Morning all", "Quick one", "Heads up",  "FYI",         "Update",
                                 "Question",    "Reminder",  "Good news", "Small thing", "Status" };
constexpr std::array kTopics { "the release notes",  "the onboarding flow", "tomorrow's demo",   "the API limits",
                               "the sidebar badges", "the invoice export",  "the design review", "the test plan",
                               "the staging server", "the search results",  "the retro",         "the client call" };
constexpr std::array kEndings { "Thoughts?",        "Looks good to me.",      "I'll take it.", "Can someone check?",
                                "Done on my side.", "Let's talk at standup.", "Pushed a fix.", "Thanks!" };
constexpr std::array kEmoji { "👍", "🎉", "❤️", "😂", "👀", "🚀" };
constexpr std::array kFirst { "Noor", "Mateo", "Ines",  "Kofi",  "Lena", "Ravi", "Sofia", "Tomas",
                              "Yuki", "Amara", "Jonas", "Priya", "Omar", "Elsa", "Diego", "Hana",
                              "Luca", "Maya",  "Felix", "Zara",  "Ivo",  "Nia",  "Arun",  "Clara" };
constexpr std::array kLast {
    "Haddad", "Silva", "Moreau", "Mensah", "Berg", "Iyer", "Rossi", "Novak", "Sato", "Okafor"
};
constexpr std::array kGradients { "ocean", "forest", "ember", "sunset", "violet", "slate", "rose", "mint" };
constexpr std::array kTeams { "design", "backend",  "mobile", "marketing", "support",  "ops",
                              "sales",  "research", "qa",     "data",      "platform", "growth" };

QString sentence(Dice& dice, int n)
{
    return QStringLiteral("%1: %2 — %3 (#%4)")
        .arg(QLatin1StringView(dice.pick(kOpenings)), QLatin1StringView(dice.pick(kTopics)),
             QLatin1StringView(dice.pick(kEndings)))
        .arg(n);
}

Attachment image(const QString& id, int n)
{
    const QString name = QStringLiteral("photo-%1.png").arg(n);
    return { id,
             AttachmentType::image,
             seedMedia(name),
             name,
             QStringLiteral("image/png"),
             qint64(seedImage(name).size()),
             qint64(160),
             qint64(120),
             seedMedia(QStringLiteral("thumb-") + name) };
}

// The kinds of picture the client treats apart, in turn: a plain PNG, a
// turned JPEG, a transparent PNG, an animated GIF, a large photo, and a pair
// whose addresses are signed anew on every reply.
QList<Attachment> pictures(const QString& id, int n)
{
    const auto one = [&](const QString& name, const char* mime, qint64 size, qint64 w, qint64 h) {
        return Attachment { id, AttachmentType::image, seedMedia(name), name, QString::fromLatin1(mime), size, w,
                            h,  std::nullopt };
    };
    switch ((n / 30) % 6) {
    case 1:
        return { one(QStringLiteral("rotated.jpg"), "image/jpeg", SeedPictures::rotatedJpeg().size(), 48, 96) };
    case 2:
        return { one(QStringLiteral("transparent.png"), "image/png", SeedPictures::transparentPng().size(), 64, 64) };
    case 3:
        return { one(QStringLiteral("animated.gif"), "image/gif", SeedPictures::animatedGif().size(), 24, 24) };
    case 4:
        // The size is only shown; making the photo here would slow every start.
        return { one(QStringLiteral("large-photo.jpg"), "image/jpeg", 2'400'000, SeedPictures::kLargeWidth,
                     SeedPictures::kLargeHeight) };
    case 5: {
        Attachment first = image(id, n);
        first.url = seedMedia(QStringLiteral("signed-photo-%1.png").arg(n));
        Attachment second
            = one(QStringLiteral("signed-transparent.png"), "image/png", SeedPictures::transparentPng().size(), 64, 64);
        second.id = id + QStringLiteral("_b");
        return { first, second };
    }
    default:
        return { image(id, n) };
    }
}

CustomEmoji emoji(const QString& shortcode)
{
    const QString base = QStringLiteral("emoji-") + shortcode;
    return { QStringLiteral("emo_") + shortcode,
             QStringLiteral("pack_zelk"),
             QStringLiteral("zelk"),
             shortcode,
             QStringLiteral("png"),
             false,
             64,
             64,
             { seedMedia(base + QStringLiteral("-32.png")), seedMedia(base + QStringLiteral("-64.png")),
               seedMedia(base + QStringLiteral("-128.png")) } };
}

// Fills a conversation with `count` messages from `start` on. Everyone
// has read up to their mark (an index; -1 for nothing).
void fill(ConversationStore& store, Dice& dice, const DevChannel& c, int count, QDateTime start,
          const QHash<QString, int>& readThrough, bool rich)
{
    // Sorted: the order of a set changes from run to run.
    QList<QString> authors(c.memberIds.cbegin(), c.memberIds.cend());
    std::sort(authors.begin(), authors.end());
    QDateTime t = std::move(start);
    QList<QString> ids;
    for (int i = 0; i < count; ++i) {
        t = t.addSecs(60 * (7 + dice.below(30)));
        DevMessage m;
        m.id = QStringLiteral("msg_%1_%2").arg(c.id).arg(i + 1, 4, 10, QLatin1Char('0'));
        m.channelId = c.id;
        m.authorId = authors.at(dice.below(int(authors.size())));
        m.content = sentence(dice, i + 1);
        m.createdAt = t;
        if (rich) {
            if (i % 9 == 4)
                m.parentId = ids.at(i - 3);
            if (i % 25 == 7) {
                const QString url = QStringLiteral("https://docs.zelk.test/notes/%1").arg(i);
                m.content += QStringLiteral(" See ") + url;
                m.linkPreview = LinkPreview { url,
                                              QStringLiteral("Working notes %1").arg(i),
                                              QStringLiteral("What we decided, and why."),
                                              seedMedia(QStringLiteral("preview-%1.png").arg(i)),
                                              QStringLiteral("Zelk Docs"),
                                              seedMedia(QStringLiteral("favicon.png")) };
            }
            if (i % 30 == 10)
                m.attachments.append(pictures(QStringLiteral("att_%1_%2").arg(c.id).arg(i + 1), i));
            if (i % 7 == 3) {
                m.reactions.append({ authors.at(dice.below(int(authors.size()))), QString::fromUtf8(dice.pick(kEmoji)),
                                     std::nullopt });
                if (i % 21 == 3)
                    m.reactions.append(
                        { authors.at(dice.below(int(authors.size()))), std::nullopt, QStringLiteral("emo_party") });
            }
            if (i % 97 == 50)
                m.editedAt = t.addSecs(120);
            if (i % 331 == 200) {
                m.content.clear();
                m.attachments.clear();
                m.reactions.clear();
                m.linkPreview.reset();
                m.deletedAt = t.addSecs(300);
            }
        }
        for (const QString& member : std::as_const(authors)) {
            if (member != m.authorId && i <= readThrough.value(member, -1))
                m.readBy.insert(member, t.addSecs(60 * (1 + dice.below(20))));
        }
        ids.append(m.id);
        store.append(std::move(m));
    }
}

DevChannel channel(QString id, QString organizationId, QString type, std::optional<QString> name,
                   QHash<QString, QString> roles, QList<QString> others, QDateTime createdAt)
{
    DevChannel c;
    c.id = std::move(id);
    c.organizationId = std::move(organizationId);
    c.type = std::move(type);
    c.name = std::move(name);
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        c.memberIds.insert(it.key());
    for (const QString& other : others)
        c.memberIds.insert(other);
    c.roles = std::move(roles);
    c.createdAt = std::move(createdAt);
    return c;
}

// Acme: a few conversations of each kind, and #general with its long history.
void seedAcme(DevServerState& state, Dice& dice, int longCount)
{
    ConversationStore& store = state.conversations;
    const QString org = QStringLiteral("org_acme");
    const QString ada = QStringLiteral("usr_ada"), ben = QStringLiteral("usr_ben"), cy = QStringLiteral("usr_cy"),
                  dee = QStringLiteral("usr_dee");
    const QString owner = QStringLiteral("owner"), admin = QStringLiteral("admin");

    // The demo channel of the sockets: a group of Ada and Ben.
    if (DevChannel* demo = state.channel(QStringLiteral("chn_demo"))) {
        demo->organizationId = org;
        demo->type = QStringLiteral("GROUP");
        demo->name = QStringLiteral("Demo");
        demo->roles = { { ada, owner }, { ben, admin } };
        demo->createdAt = at(2, 2, 9);
    }

    DevChannel general
        = channel(QStringLiteral("chn_acme_general"), org, QStringLiteral("PUBLIC"), QStringLiteral("general"),
                  { { ada, owner }, { ben, admin } }, { cy, dee }, at(2, 1, 9));
    general.description = QStringLiteral("Everything Acme");
    general.icon = QStringLiteral("💬");
    DevChannel announcements
        = channel(QStringLiteral("chn_acme_announcements"), org, QStringLiteral("PUBLIC"),
                  QStringLiteral("announcements"), { { ada, owner }, { ben, admin } }, { cy, dee }, at(2, 1, 9, 5));
    announcements.postingMode = QStringLiteral("ADMIN_ONLY");
    announcements.icon = QStringLiteral("📣");
    announcements.description = QStringLiteral("News from the Acme team, posted by admins");
    DevChannel leads = channel(QStringLiteral("chn_acme_leads"), org, QStringLiteral("PRIVATE"),
                               QStringLiteral("leads"), { { ada, owner } }, { ben }, at(2, 3, 9));
    DevChannel globex = channel(QStringLiteral("chn_acme_globex"), org, QStringLiteral("CLIENT"),
                                QStringLiteral("Globex"), { { ada, owner } }, { cy }, at(2, 4, 9));
    globex.description = QStringLiteral("Shared with Globex Corp.");
    DevChannel crew = channel(QStringLiteral("chn_acme_crew"), org, QStringLiteral("GROUP"),
                              QStringLiteral("Launch crew"), { { ben, owner } }, { ada, cy }, at(2, 5, 9));
    QList<DevChannel> all { general,
                            announcements,
                            leads,
                            globex,
                            crew,
                            channel(QStringLiteral("chn_acme_dm_ada_ben"), org, QStringLiteral("DM"), std::nullopt, {},
                                    { ada, ben }, at(2, 2, 10)),
                            channel(QStringLiteral("chn_acme_dm_ada_cy"), org, QStringLiteral("DM"), std::nullopt, {},
                                    { ada, cy }, at(2, 2, 11)),
                            channel(QStringLiteral("chn_acme_dm_ben_cy"), org, QStringLiteral("DM"), std::nullopt, {},
                                    { ben, cy }, at(2, 2, 12)),
                            channel(QStringLiteral("chn_acme_self_ada"), org, QStringLiteral("SELF"), std::nullopt, {},
                                    { ada }, at(2, 1, 8)),
                            channel(QStringLiteral("chn_acme_self_ben"), org, QStringLiteral("SELF"), std::nullopt, {},
                                    { ben }, at(2, 1, 8)) };
    for (DevChannel& c : all)
        store.add(c);

    // #general: Ada is 8 behind, Ben nearly current, Cy far behind, Dee new.
    fill(store, dice, general, longCount, at(4, 1, 8),
         { { ada, longCount - 9 }, { ben, longCount - 2 }, { cy, longCount - 300 } }, true);
    int n = 0;
    for (const DevChannel& c : std::as_const(all)) {
        if (c.id == general.id)
            continue;
        const int count = 3 + (n++ % 5);
        QHash<QString, int> marks;
        for (const QString& m : c.memberIds)
            marks.insert(m, m == ada ? count - 2 : count - 1);
        fill(store, dice, c, count, at(5, 1 + n, 9), marks, true);
    }
    if (const DevChannel* demo = state.channel(QStringLiteral("chn_demo")))
        fill(store, dice, *demo, 3, at(5, 20, 9), { { ada, 2 }, { ben, 2 } }, false);
    store.pin(ada, general.id, at(6, 1, 9));
    store.pin(ada, QStringLiteral("chn_acme_dm_ada_ben"), at(6, 1, 10));
}

// More of Acme, so that every look of Ada's sidebar shows: a pinned client
// channel, people present in each way, pictures, unread counts of 0, 3 and
// over 100, a channel without messages and a last message of photos only.
// Its own dice, so that the rest of the seed stays as it was.
void seedAcmeLooks(DevServerState& state)
{
    Dice dice;
    ConversationStore& store = state.conversations;
    const QString org = QStringLiteral("org_acme");
    const QString ada = QStringLiteral("usr_ada"), ben = QStringLiteral("usr_ben"), cy = QStringLiteral("usr_cy"),
                  dee = QStringLiteral("usr_dee"), kim = QStringLiteral("usr_kim"), lou = QStringLiteral("usr_lou");
    const QString owner = QStringLiteral("owner");

    if (DevChannel* crew = state.channel(QStringLiteral("chn_acme_crew")))
        crew->image = seedMedia(QStringLiteral("group-crew.png"));

    DevChannel initech = channel(QStringLiteral("chn_acme_initech"), org, QStringLiteral("CLIENT"),
                                 QStringLiteral("Initech"), { { ada, owner } }, { kim }, at(2, 6, 9));
    initech.description = QStringLiteral("Shared with Initech.");
    DevChannel random = channel(QStringLiteral("chn_acme_random"), org, QStringLiteral("PUBLIC"),
                                QStringLiteral("random"), { { ada, owner } }, { ben, cy, dee, kim, lou }, at(2, 6, 10));
    random.description = QStringLiteral("Nothing said yet");
    DevChannel support = channel(QStringLiteral("chn_acme_support"), org, QStringLiteral("PRIVATE"),
                                 QStringLiteral("support"), { { ben, owner } }, { ada, cy, kim, lou }, at(2, 6, 11));
    const DevChannel withKim = channel(QStringLiteral("chn_acme_dm_ada_kim"), org, QStringLiteral("DM"), std::nullopt,
                                       {}, { ada, kim }, at(2, 6, 12));
    const DevChannel withLou = channel(QStringLiteral("chn_acme_dm_ada_lou"), org, QStringLiteral("DM"), std::nullopt,
                                       {}, { ada, lou }, at(2, 6, 13));
    for (const DevChannel& c : { initech, random, support, withKim, withLou })
        store.add(c);

    fill(store, dice, initech, 4, at(5, 10, 9), { { ada, 3 }, { kim, 3 } }, false);
    // Ada has read nothing of #support: well over a hundred new.
    fill(store, dice, support, 160, at(5, 11, 8), { { ben, 159 }, { cy, 120 }, { kim, 159 }, { lou, 100 } }, false);
    fill(store, dice, withLou, 6, at(5, 12, 9), { { ada, 5 }, { lou, 5 } }, false);
    // Exactly three from Lou that Ada has not read.
    const QList<DevMessage>& fromLou = store.messages(withLou.id);
    for (qsizetype i = fromLou.size() - 3; i < fromLou.size(); ++i) {
        DevMessage* m = store.message(fromLou.at(i).id);
        m->authorId = lou;
        m->readBy.clear();
    }
    fill(store, dice, withKim, 3, at(5, 13, 9), { { ada, 2 }, { kim, 2 } }, false);
    // Kim's last word is two photos and no text, which Ada has seen.
    DevMessage photos;
    photos.id = QStringLiteral("msg_chn_acme_dm_ada_kim_photos");
    photos.channelId = withKim.id;
    photos.authorId = kim;
    photos.createdAt = at(5, 14, 9);
    photos.attachments = { image(QStringLiteral("att_acme_kim_1"), 901), image(QStringLiteral("att_acme_kim_2"), 902) };
    photos.readBy.insert(ada, at(5, 14, 10));
    store.append(std::move(photos));
    store.pin(ada, initech.id, at(6, 1, 11));
}

// Acme's #design: a long wall of media for the gallery, over several of its
// pages: pictures, and the test-pattern video with and without its poster.
void seedMediaWall(DevServerState& state)
{
    ConversationStore& store = state.conversations;
    const QString ada = QStringLiteral("usr_ada"), ben = QStringLiteral("usr_ben"), kim = QStringLiteral("usr_kim");
    DevChannel design
        = channel(QStringLiteral("chn_acme_design"), QStringLiteral("org_acme"), QStringLiteral("PUBLIC"),
                  QStringLiteral("design"), { { ada, QStringLiteral("owner") } }, { ben, kim }, at(2, 7, 9));
    design.description = QStringLiteral("Mock-ups, renders and screen recordings");
    store.add(design);
    const std::array authors { kim, ben, ada };
    const QByteArray video = SeedPictures::testVideo();
    for (int i = 0; i < kMediaWallCount; ++i) {
        DevMessage m;
        m.id = QStringLiteral("msg_chn_acme_design_%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        m.channelId = design.id;
        m.authorId = authors[size_t(i) % authors.size()];
        m.createdAt = at(5, 2, 9).addSecs(600 * i);
        const QString id = QStringLiteral("att_design_%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        if (i % 5 == 2 || i % 5 == 4) {
            const QString name = QStringLiteral("recording-%1.webm").arg(i + 1);
            Attachment a { id,
                           AttachmentType::video,
                           seedMedia(QStringLiteral("test-pattern.webm")),
                           name,
                           QStringLiteral("video/webm"),
                           qint64(video.size()),
                           qint64(320),
                           qint64(240),
                           std::nullopt };
            // Every other video has its poster; the rest show the placeholder.
            if (i % 5 == 2)
                a.thumbnailUrl = seedMedia(QStringLiteral("test-pattern-poster.png"));
            m.attachments = { a };
            m.content = QStringLiteral("Screen recording %1").arg(i + 1);
        } else {
            m.attachments = { image(id, 1000 + i) };
            m.content = QStringLiteral("Render %1").arg(i + 1);
        }
        for (const QString& member : authors) {
            if (member != m.authorId)
                m.readBy.insert(member, m.createdAt.addSecs(60));
        }
        store.append(std::move(m));
    }
}

// Studio Side: `count` conversations of Ada's with two dozen colleagues.
void seedStudio(DevServerState& state, Dice& dice, int count, int members, int longChat)
{
    ConversationStore& store = state.conversations;
    WorkspaceStore& w = state.workspaces;
    const QString org = QStringLiteral("org_studio");
    const QString ada = QStringLiteral("usr_ada"), ben = QStringLiteral("usr_ben");

    QList<QString> colleagues;
    for (int i = 0; i < int(kFirst.size()); ++i) {
        const QString first = QLatin1StringView(kFirst[i]);
        const QString last = QLatin1StringView(kLast[i % kLast.size()]);
        const QString id = QStringLiteral("usr_studio_%1").arg(first.toLower());
        state.addUser(
            { id, QStringLiteral("%1.%2@zelk.test").arg(first.toLower(), last.toLower()),
              first + QLatin1Char(' ') + last, first.toLower(), std::nullopt,
              QString::fromLatin1(kGradients[i % kGradients.size()]),
              std::array { UserStatus::online, UserStatus::away, UserStatus::busy, UserStatus::offline }[i % 4],
              at(1, 10 + i, 9) });
        w.memberships.append({ QStringLiteral("mem_studio_") + first.toLower(), id, org, QStringLiteral("member") });
        colleagues.append(id);
    }
    // Ada, Ben and the named ones are there already.
    for (int i = 0; i < members - 2 - int(kFirst.size()); ++i) {
        const QString first = QLatin1StringView(kFirst[i % kFirst.size()]);
        const QString last = QLatin1StringView(kLast[(i / kFirst.size()) % kLast.size()]);
        const QString id = QStringLiteral("usr_studio_p%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        state.addUser({ id, QStringLiteral("%1.%2.%3@zelk.test").arg(first.toLower(), last.toLower()).arg(i + 1),
                        QStringLiteral("%1 %2 %3").arg(first, last).arg(i + 1), id.section(QLatin1Char('_'), -1),
                        std::nullopt, QString::fromLatin1(kGradients[i % kGradients.size()]),
                        std::array { UserStatus::online, UserStatus::away, UserStatus::offline }[i % 3],
                        at(1, 1, 9).addSecs(60 * i) });
        w.memberships.append(
            { QStringLiteral("mem_studio_") + id.section(QLatin1Char('_'), -1), id, org, QStringLiteral("member") });
    }

    QList<DevChannel> made;
    const auto make = [&](DevChannel c) { made.append(c); };
    if (count > 0)
        make(channel(QStringLiteral("chn_studio_self_ada"), org, QStringLiteral("SELF"), std::nullopt, {}, { ada },
                     at(3, 1, 8)));
    QList<QString> partners { ben };
    partners.append(colleagues);
    for (const QString& p : std::as_const(partners)) {
        if (int(made.size()) >= count)
            break;
        make(channel(QStringLiteral("chn_studio_dm_") + p.section(QLatin1Char('_'), -1), org, QStringLiteral("DM"),
                     std::nullopt, {}, { ada, p }, at(3, 2, 8).addSecs(60 * made.size())));
    }
    static const std::array kinds { "GROUP", "PUBLIC", "PRIVATE", "CLIENT" };
    for (int i = 0; int(made.size()) < count; ++i) {
        const QString type = QLatin1StringView(kinds[i % kinds.size()]);
        const QString team = QLatin1StringView(kTeams[(i / 4) % kTeams.size()]);
        const QString name = type == QLatin1StringView("GROUP")
            ? QStringLiteral("%1 huddle %2").arg(team).arg(i / 4 + 1)
            : type == QLatin1StringView("CLIENT") ? QStringLiteral("Client %1 %2").arg(team).arg(i / 4 + 1)
                                                  : QStringLiteral("%1-%2").arg(team).arg(i / 4 + 1);
        QList<QString> others;
        const int size = 2 + dice.below(6);
        for (int k = 0; k < size; ++k)
            others.append(colleagues.at((i * 3 + k * 5) % colleagues.size()));
        // Ben runs every other one, Ada the rest.
        DevChannel c = channel(
            QStringLiteral("chn_studio_%1").arg(i + 1, 3, 10, QLatin1Char('0')), org, type, name,
            i % 2 ? QHash<QString, QString> { { ben, QStringLiteral("owner") }, { ada, QStringLiteral("admin") } }
                  : QHash<QString, QString> { { ada, QStringLiteral("owner") } },
            others, at(3, 3, 8).addSecs(600 * i));
        if (i % 11 == 5)
            c.postingMode = QStringLiteral("ADMIN_ONLY");
        if (type != QLatin1StringView("GROUP"))
            c.description = QStringLiteral("Where %1 work happens").arg(team);
        make(std::move(c));
    }

    for (int i = 0; i < int(made.size()); ++i) {
        const DevChannel& c = made.at(i);
        store.add(c);
        const bool isLong = longChat > 0 && c.id == QLatin1StringView("chn_studio_001");
        const int messages = isLong ? longChat : dice.below(9);
        // Every third conversation has something new for Ada.
        QHash<QString, int> marks;
        for (const QString& m : c.memberIds)
            marks.insert(m, m == ada && i % 3 == 1 ? messages - 1 - (1 + i % 4) : messages - 1);
        fill(store, dice, c, messages, isLong ? at(4, 1, 8) : at(6, 1, 8).addSecs(3600 * i), marks,
             isLong || i % 5 == 0);
    }
    for (int i = 1; i <= 4 && i < int(made.size()); ++i)
        store.pin(ada, made.at(i).id, at(7, 1, 9 + i));
}

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

} // namespace

QByteArray pngChunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return bigEndian(quint32(data.size())) + body + bigEndian(crc32(body));
}

QByteArray seedImage(const QString& name)
{
    int width = 160, height = 120;
    if (name.endsWith(QLatin1StringView("-32.png")) || name == QLatin1StringView("favicon.png"))
        width = height = 32;
    else if (name.endsWith(QLatin1StringView("-64.png")))
        width = height = 64;
    else if (name.endsWith(QLatin1StringView("-128.png")))
        width = height = 128;
    else if (name.startsWith(QLatin1StringView("thumb-")))
        width = 80, height = 60;
    // Two colours from the name, blended across the picture; a thumbnail
    // takes its picture's colours, so it previews what opens.
    const QString base = name.startsWith(QLatin1StringView("thumb-")) ? name.mid(6) : name;
    quint32 hash = 2166136261u;
    for (const QChar ch : base)
        hash = (hash ^ ch.unicode()) * 16777619u;
    const int from[3] = { int(hash & 0xFF), int((hash >> 8) & 0xFF), int((hash >> 16) & 0xFF) };
    const int to[3] = { 255 - from[1], from[2], 255 - from[0] };
    QByteArray raw;
    raw.reserve((width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.append('\0');
        for (int x = 0; x < width; ++x) {
            const int mix = (x + y) * 255 / (width + height - 2);
            for (int c = 0; c < 3; ++c)
                raw.append(char((from[c] * (255 - mix) + to[c] * mix) / 255));
        }
    }
    QByteArray header = bigEndian(quint32(width)) + bigEndian(quint32(height));
    header.append("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", qCompress(raw, 9).mid(4))
        + pngChunk("IEND", {});
}

void seedConversations(DevServerState& state, ConversationSeedSizes sizes)
{
    Dice dice;
    state.conversations.addCustomEmoji(emoji(QStringLiteral("party")));
    state.conversations.addCustomEmoji(emoji(QStringLiteral("shipit")));
    seedAcme(state, dice, std::max(0, sizes.messages));
    seedAcmeLooks(state);
    seedMediaWall(state);
    seedStudio(state, dice, std::max(0, sizes.conversations), sizes.members, sizes.studioMessages);
}

} // namespace devserver
