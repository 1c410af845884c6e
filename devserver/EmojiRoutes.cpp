/*
 * Serves custom emoji to signed-in people and lets tests change them while the server runs.
 * seedEmoji fills the packs, emoji and drawn pictures of state.emoji; it must run after the
 * conversations hold their reaction emoji, as it copies those in. A registry request passes
 * memberOf, then gets the visible packs and emoji with a content tag, or a 304 when the caller
 * already has that tag. The test routes check their body, change the store and then announce the
 * change. The handlers hold the state by reference, so it must outlive the router.
 */
#include "EmojiRoutes.h"

#include "Conversations.h"
#include "JsonInput.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>

namespace devserver {

namespace {

// A fixed time keeps createdAt the same in each run; updatedAt starts from it too, until recount
// puts the current time there.
const QString kCreated = QStringLiteral("2024-02-01T09:00:00.000Z");

// The leading slash matters: DevServerState::absolute prefixes the server's address to such paths
// and leaves others as they are.
QString picturePath(const QString& name) { return QStringLiteral("/seed-media/") + name; }

// ---- A small GIF writer -------------------------------------------------------

void appendLe16(QByteArray& out, int v)
{
    // Low byte first, as GIF wants its numbers: 128 becomes 80 00. Bits above the sixteenth are
    // dropped, so a size must stay below 65536.
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// LZW with a clear code after every second pixel: the code width never
// grows past its first three bits, which keeps the writer trivial.
QByteArray lzwFourColours(const QByteArray& indexes)
{
    // Four colours take codes 0 to 3, so clear and end are 4 and 5 and the first free table entry
    // is 6. Clearing after two pixels means a decoder adds at most that one entry, never reaching
    // the point where codes become four bits wide.
    constexpr int kClear = 4, kEnd = 5, kWidth = 3;
    QByteArray packed;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](int code) {
        // Codes fill each byte from its lowest bit and may straddle two bytes. For the pixels 0
        // and 1 the codes are 4, 0, 1, 5: the first three make nine bits, of which 0x44 goes out
        // and one bit stays; the end code then leaves 0x0a for the final flush.
        bits |= quint32(code) << count;
        count += kWidth;
        while (count >= 8) {
            packed.append(char(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        if (i % 2 == 0)
            put(kClear);
        put(indexes.at(i) & 3);
    }
    put(kEnd);
    // The last byte is padded with zero bits; without this flush the end code could be lost.
    if (count > 0)
        packed.append(char(bits & 0xff));
    QByteArray out;
    out.append(char(2)); // minimum code size
    // GIF data travels in blocks of at most 255 bytes, each led by its length, and a zero length
    // ends them. A 32 pixel square packs into 577 bytes, so its blocks hold 255, 255 and 67.
    for (qsizetype at = 0; at < packed.size(); at += 255) {
        const QByteArray block = packed.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append(char(0));
    return out;
}

// A looping square of `size` pixels whose stripe moves across `frames` frames.
QByteArray animatedGif(int size, int frames)
{
    QByteArray gif("GIF89a");
    appendLe16(gif, size);
    appendLe16(gif, size);
    // The top bit announces a global colour table and the low three bits, here 1, give its size as
    // 2^(1+1) = 4 entries. The twelve bytes of colour below must match that count.
    gif.append(char(0xf1)); // global table of four colours
    gif.append(char(0));
    gif.append(char(0));
    gif.append(QByteArray::fromHex("ff8a00"
                                   "2d6cdf"
                                   "ffffff"
                                   "1b1b1f"));
    // The application extension that browsers read for looping; its count of 0 means without end.
    gif.append(QByteArray::fromHex("21ff0b") + "NETSCAPE2.0"
               + QByteArray::fromHex("03010000"
                                     "00"));
    for (int f = 0; f < frames; ++f) {
        // A graphic control block before each picture: four bytes of data, whose flags leave the
        // old frame in place. Each frame covers the full square, so nothing of the previous one
        // shows through.
        gif.append(QByteArray::fromHex("21f904"
                                       "04"));
        appendLe16(gif, 10); // 0.1 s
        gif.append(QByteArray::fromHex("0000"));
        gif.append(char(0x2c));
        appendLe16(gif, 0);
        appendLe16(gif, 0);
        appendLe16(gif, size);
        appendLe16(gif, size);
        gif.append(char(0));
        QByteArray pixels(qsizetype(size) * size, 0);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Diagonal bands, shifted by one colour per frame. With size 32 and 6 frames the
                // pixel (10, 10) gives 20 * 6 / 64 = 1, so it shows colours 1, 2, 0 in the first
                // three frames. As 6 is a multiple of 3, the last frame leads into the first
                // without a jump. The fourth colour is not used.
                const int band = ((x + y) * frames / std::max(1, 2 * size) + f) % 3;
                pixels[qsizetype(y) * size + x] = char(band);
            }
        }
        gif.append(lzwFourColours(pixels));
    }
    gif.append(char(0x3b));
    return gif;
}

// ---- Seed -------------------------------------------------------------------------

constexpr std::array kSizes { 32, 64, 128 };

// Draws and stores the pictures of one emoji and returns its record; the caller must append that
// record to the store itself. The addresses are taken by position, so kSizes must keep three
// entries, smallest first, to match sm, md and lg.
CustomEmoji seedEmoji(EmojiStore& store, const QString& id, const EmojiPack& pack, const QString& shortcode,
                      bool animated)
{
    const QString extension = animated ? QStringLiteral("gif") : QStringLiteral("png");
    QStringList urls;
    for (int size : kSizes) {
        // The two texts are filled in by one call, the size and extension by later ones. A percent
        // sign in a slug or shortcode could be taken for a placeholder then; isShortcode keeps it
        // out of what the test routes pass.
        const QString name = QStringLiteral("emoji-%1-%2-%3.%4").arg(pack.slug, shortcode).arg(size).arg(extension);
        store.pictures.insert(name, animated ? animatedGif(size, 6) : seedImage(name));
        urls.append(picturePath(name));
    }
    return { id, pack.id, pack.slug, shortcode, extension, animated, 64, 64, { urls[0], urls[1], urls[2] } };
}

// The scope follows from the organization: none makes the pack global, which registryFor shows to
// every workspace. Version starts at 1, and the emoji count is left for recount.
EmojiPack seedPack(const QString& id, const QString& slug, const QString& name, std::optional<QString> orgId)
{
    EmojiPack p;
    p.id = id;
    p.slug = slug;
    p.name = name;
    // Read before the move two lines below empties orgId's text into the pack.
    p.scope = orgId ? EmojiPackScope::organization : EmojiPackScope::global;
    p.organizationId = std::move(orgId);
    p.version = 1;
    p.isEnabled = true;
    p.createdAt = kCreated;
    p.updatedAt = kCreated;
    return p;
}

// To be called after the emoji of a pack change. It counts from the list instead of adding or
// subtracting one, so it can't drift, and raises the version even if the count is the same. An
// unknown pack id changes nothing.
void recount(EmojiStore& store, const QString& packId)
{
    for (EmojiPack& p : store.packs) {
        if (p.id != packId)
            continue;
        p.emojiCount = std::count_if(store.emojis.cbegin(), store.emojis.cend(),
                                     [&](const CustomEmoji& e) { return e.packId == packId; });
        p.version += 1;
        p.updatedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    }
}

// ---- The registry reply -----------------------------------------------------------

QJsonObject registryJson(const DevServerState& state, const QString& organizationId)
{
    // A copy of what the store holds, so making the addresses absolute here leaves the stored ones
    // relative.
    EmojiRegistry registry = state.emoji.registryFor(organizationId);
    for (CustomEmoji& e : registry.emojis)
        e.urls = { state.absolute(e.urls.sm), state.absolute(e.urls.md), state.absolute(e.urls.lg) };
    // The tag follows the content alone.
    const QByteArray content = registry.toJson();
    // Hashed while the etag field is still unset, so the tag doesn't depend on itself and equal
    // content gives an equal tag. 32 hex digits keep the first 16 bytes of the hash.
    registry.etag = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().left(32));
    return rec::encode(registry).toObject();
}

// An empty or absent organizationId reaches memberOf as no id at all; whatever refusal it answers
// goes back before a registry is built.
HttpReply registry(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    const QString id = request.query.queryItemValue(QStringLiteral("organizationId"), QUrl::FullyDecoded);
    const Checked checked = memberOf(state, id.isEmpty() ? std::nullopt : std::optional(id), session);
    if (const HttpReply* refused = std::get_if<HttpReply>(&checked))
        return *refused;
    const QJsonObject body = registryJson(state, id);
    const QByteArray etag = body.value(QStringLiteral("etag")).toString().toLatin1();
    // Compared whole with the bare tag from the body's etag field, so a client must send it back
    // as it got it, without quotes. The registry is still built for a 304, as the tag comes from
    // its content.
    if (request.header("If-None-Match") == etag)
        return HttpReply::bytes(304, {}, {});
    return HttpReply::json(200, body);
}

// ---- Test controls ----------------------------------------------------------------

// The body's keys, all of them texts (or, for `flags`, Booleans); any other
// key or type refuses it before anything changes.
std::optional<QJsonObject> strictBody(const HttpRequest& r, std::initializer_list<const char*> required,
                                      std::initializer_list<const char*> optionalTexts,
                                      std::initializer_list<const char*> flags = {})
{
    // The parser's own error reply is dropped here; callers answer badBody for every kind of
    // refusal.
    auto body = jsonObjectBody(r);
    if (std::holds_alternative<HttpReply>(body))
        return std::nullopt;
    const QJsonObject o = std::get<QJsonObject>(body);
    const auto listed = [](std::initializer_list<const char*> keys, const QString& k) {
        return std::any_of(keys.begin(), keys.end(), [&](const char* key) { return k == QLatin1StringView(key); });
    };
    for (auto it = o.begin(); it != o.end(); ++it) {
        const bool text = listed(required, it.key()) || listed(optionalTexts, it.key());
        // A listed text must be a non-empty string; any other key must be a listed flag with a
        // Boolean. So {"id": ""} and {"isAnimated": "true"} are both refused.
        if (text ? !it.value().isString() || it.value().toString().isEmpty()
                 : !listed(flags, it.key()) || !it.value().isBool())
            return std::nullopt;
    }
    // The loop above sees just the keys that are present, so missing ones need this second pass.
    // Optional texts and flags may be absent.
    for (const char* key : required) {
        if (!o.contains(QLatin1StringView(key)))
            return std::nullopt;
    }
    return o;
}

// Holds for pack slugs as well as shortcodes, as both become part of picture names and addresses.
// A single letter is too short, and a slash or a space is refused.
bool isShortcode(const QString& s)
{
    static const QRegularExpression rule(QStringLiteral("^[a-zA-Z0-9_-]{2,64}$"));
    return rule.match(s).hasMatch();
}

HttpReply badBody() { return HttpReply::error(400, QStringLiteral("Unexpected body")); }

} // namespace

// Meant to run once: the packs are replaced, but the emoji are appended, so a second call would
// list them twice.
void seedEmoji(DevServerState& state)
{
    EmojiStore& store = state.emoji;
    store.packs = {
        seedPack(QStringLiteral("pack_zelk"), QStringLiteral("zelk"), QStringLiteral("Zelk"), std::nullopt),
        seedPack(QStringLiteral("pack_acme"), QStringLiteral("acme"), QStringLiteral("Acme"),
                 QStringLiteral("org_acme")),
        seedPack(QStringLiteral("pack_studio"), QStringLiteral("studio"), QStringLiteral("Studio"),
                 QStringLiteral("org_studio")),
    };
    store.packs[0].description = QStringLiteral("The house set");
    // The reactions' own emoji, as the conversations hold them.
    for (const QString& id : { QStringLiteral("emo_party"), QStringLiteral("emo_shipit") }) {
        // One the conversations don't know is skipped without an error.
        if (const CustomEmoji* e = state.conversations.customEmoji(id))
            store.emojis.append(*e);
    }
    // "party" again in a workspace pack: the global one comes first.
    store.emojis.append(
        seedEmoji(store, QStringLiteral("emo_acme_party"), store.packs[1], QStringLiteral("party"), false));
    store.emojis.append(
        seedEmoji(store, QStringLiteral("emo_acme_parrot"), store.packs[1], QStringLiteral("parrot"), true));
    store.emojis.append(
        seedEmoji(store, QStringLiteral("emo_studio_wave"), store.packs[2], QStringLiteral("wave"), false));
    // The conversations keep their own set of emoji, so those made here must be handed over too.
    for (const CustomEmoji& e : std::as_const(store.emojis))
        state.conversations.addCustomEmoji(e);
    // Comes last, when the list is complete: the Acme pack gets a count of 2 and each seeded pack
    // ends at version 2.
    for (const EmojiPack& p : std::as_const(store.packs))
        recount(store, p.id);
}

void addEmojiRoutes(Router& router, DevServerState& state)
{
    router.add("GET", QStringLiteral("/api/rpc/emoji/registry"),
               authenticated(state, [&state](const HttpRequest& r, const RouteParams&, const DevSession& s) {
                   return registry(state, r, s);
               }));
}

void addEmojiTestRoutes(Router& router, DevServerState& state, WorkspaceBroadcast broadcast)
{
    // Every workspace that sees the pack hears of its change.
    const auto announce = [&state, broadcast](const EmojiPack& pack, const QString& type) {
        // A pack with an organization concerns that one alone; a global pack concerns every
        // workspace there is at the time of the change. The event names the workspace but not what
        // changed, so a client has to fetch the registry again.
        QSet<QString> orgs;
        if (pack.organizationId)
            orgs.insert(*pack.organizationId);
        else
            for (const DevOrganization& o : state.workspaces.organizations)
                orgs.insert(o.id);
        for (const QString& org : orgs)
            broadcast(org, type, QJsonObject { { QStringLiteral("organizationId"), org } });
    };
    const QString updated = QStringLiteral("emoji:registry-updated");

    router.add("POST", QStringLiteral("/__test/emoji/add"),
               [&state, announce, updated](const HttpRequest& r, const RouteParams&) {
                   const auto o = strictBody(r, { "id", "packId", "shortcode" }, {}, { "isAnimated" });
                   // strictBody has made sure that shortcode is present and a non-empty string;
                   // its form is checked here.
                   if (!o || !isShortcode(o->value(QStringLiteral("shortcode")).toString()))
                       return badBody();
                   const EmojiPack* pack = state.emoji.pack(o->value(QStringLiteral("packId")).toString());
                   const QString id = o->value(QStringLiteral("id")).toString();
                   if (!pack)
                       return HttpReply::error(404, QStringLiteral("No such pack"));
                   // Ids are unique across all packs, as removal looks an emoji up by id alone.
                   if (std::any_of(state.emoji.emojis.cbegin(), state.emoji.emojis.cend(),
                                   [&](const CustomEmoji& e) { return e.id == id; }))
                       return HttpReply::error(409, QStringLiteral("That id is taken"));
                   // A copy, so what follows doesn't lean on a pointer into the pack list while
                   // the store is being changed.
                   const EmojiPack packCopy = *pack;
                   const CustomEmoji e
                       = seedEmoji(state.emoji, id, packCopy, o->value(QStringLiteral("shortcode")).toString(),
                                   o->value(QStringLiteral("isAnimated")).toBool());
                   // List, conversations and count are brought up to date before the announcement,
                   // so a client that asks again on hearing it gets the new emoji.
                   state.emoji.emojis.append(e);
                   state.conversations.addCustomEmoji(e);
                   recount(state.emoji, packCopy.id);
                   announce(packCopy, updated);
                   return HttpReply::json(200, rec::encode(e));
               });
    router.add("POST", QStringLiteral("/__test/emoji/remove"),
               [&state, announce, updated](const HttpRequest& r, const RouteParams&) {
                   const auto o = strictBody(r, { "id" }, {});
                   if (!o)
                       return badBody();
                   const QString id = o->value(QStringLiteral("id")).toString();
                   const auto it = std::find_if(state.emoji.emojis.begin(), state.emoji.emojis.end(),
                                                [&](const CustomEmoji& e) { return e.id == id; });
                   if (it == state.emoji.emojis.end())
                       return HttpReply::error(404, QStringLiteral("No such emoji"));
                   // Taken before the erase, which makes the iterator invalid. The stored pictures
                   // and the conversations are left as they are.
                   const QString packId = it->packId;
                   state.emoji.emojis.erase(it);
                   recount(state.emoji, packId);
                   // An emoji may name a pack the store doesn't hold; its removal then succeeds
                   // without an announcement.
                   if (const EmojiPack* pack = state.emoji.pack(packId))
                       announce(*pack, updated);
                   return HttpReply::json(200, QJsonObject { { QStringLiteral("removed"), true } });
               });
    router.add("POST", QStringLiteral("/__test/emoji/packs/add"),
               [&state, announce, updated](const HttpRequest& r, const RouteParams&) {
                   const auto o = strictBody(r, { "id", "slug", "name" }, { "organizationId", "description" });
                   if (!o || !isShortcode(o->value(QStringLiteral("slug")).toString()))
                       return badBody();
                   const QString id = o->value(QStringLiteral("id")).toString();
                   std::optional<QString> org;
                   // Without organizationId the pack becomes global. A given one must exist, and
                   // this is checked before the id, so an unknown organization answers 404 even
                   // when the id is taken.
                   if (o->contains(QStringLiteral("organizationId"))) {
                       org = o->value(QStringLiteral("organizationId")).toString();
                       if (!state.workspaces.organization(*org))
                           return HttpReply::error(404, QStringLiteral("Organization not found"));
                   }
                   if (state.emoji.pack(id))
                       return HttpReply::error(409, QStringLiteral("That id is taken"));
                   // A new pack has no emoji yet, so there is no recount and it stays at version 1
                   // until the first one is added.
                   EmojiPack pack = seedPack(id, o->value(QStringLiteral("slug")).toString(),
                                             o->value(QStringLiteral("name")).toString(), org);
                   if (o->contains(QStringLiteral("description")))
                       pack.description = o->value(QStringLiteral("description")).toString();
                   state.emoji.packs.append(pack);
                   announce(pack, updated);
                   return HttpReply::json(200, rec::encode(pack));
               });
    router.add("POST", QStringLiteral("/__test/emoji/packs/remove"),
               [&state, announce](const HttpRequest& r, const RouteParams&) {
                   const auto o = strictBody(r, { "id" }, {});
                   if (!o)
                       return badBody();
                   const QString id = o->value(QStringLiteral("id")).toString();
                   const EmojiPack* found = state.emoji.pack(id);
                   if (!found)
                       return HttpReply::error(404, QStringLiteral("No such pack"));
                   // Copied because the pointer leads into the list that loses the pack next,
                   // while the announcement still needs its organization.
                   const EmojiPack pack = *found;
                   state.emoji.packs.removeIf([&](const EmojiPack& p) { return p.id == id; });
                   // Its emoji go with it, or they would stay in the store with a pack that can't
                   // be found and keep their ids taken.
                   state.emoji.emojis.removeIf([&](const CustomEmoji& e) { return e.packId == id; });
                   announce(pack, QStringLiteral("emoji:pack-deleted"));
                   return HttpReply::json(200, QJsonObject { { QStringLiteral("removed"), true } });
               });
}

} // namespace devserver
