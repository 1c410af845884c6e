/*
 * Describes a workspace's custom emojis, the packs they come in, and the registry document that
 * holds both. Each record lists its JSON keys beside its members in a static field table, and the
 * shared rec helpers do the decoding, encoding, comparing and hashing. EmojiRegistry is the entry
 * point: fromJson() turns bytes into the nested records and toJson() turns them back into bytes. A
 * new member therefore needs a row in its record's table as well.
 */
#pragma once

#include "Record.h"

#include <QByteArray>

struct CustomEmojiUrls {
    QString sm;
    QString md;
    QString lg;

    static constexpr const char* kTypeName = "CustomEmojiUrls";
    static const auto& fields()
    {
        using namespace rec;
        // Built on the first call and shared afterwards; C++ makes that first initialization
        // thread-safe. Each row ties a key to a member pointer, so the key text can differ from
        // the member's name without touching other code.
        static const auto table = rec::FieldTable {
            req("sm", &CustomEmojiUrls::sm),
            req("md", &CustomEmojiUrls::md),
            req("lg", &CustomEmojiUrls::lg),
        };
        return table;
    }

    // Equality and hash both come from rec over the same record. Replace them together if at all,
    // since equal values must give equal hashes.
    friend bool operator==(const CustomEmojiUrls& a, const CustomEmojiUrls& b) { return rec::equal(a, b); }
    friend size_t qHash(const CustomEmojiUrls& u, size_t seed = 0) { return rec::hash(u, seed); }
};

// A workspace emoji. Every key is required on the wire.
struct CustomEmoji {
    QString id;
    QString packId;
    QString packSlug;
    QString shortcode;
    QString format;
    // The defaults here matter for a value built in code; a decoded emoji takes these members from
    // the document, where their keys are required.
    bool isAnimated = false;
    qint64 width = 0;
    qint64 height = 0;
    CustomEmojiUrls urls;

    static constexpr const char* kTypeName = "CustomEmoji";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &CustomEmoji::id),
            req("packId", &CustomEmoji::packId),
            req("packSlug", &CustomEmoji::packSlug),
            req("shortcode", &CustomEmoji::shortcode),
            req("format", &CustomEmoji::format),
            req("isAnimated", &CustomEmoji::isAnimated),
            req("width", &CustomEmoji::width),
            req("height", &CustomEmoji::height),
            req("urls", &CustomEmoji::urls),
        };
        return table;
    }

    friend bool operator==(const CustomEmoji& a, const CustomEmoji& b) { return rec::equal(a, b); }
    friend size_t qHash(const CustomEmoji& e, size_t seed = 0) { return rec::hash(e, seed); }
};

enum class EmojiPackScope { global, organization };

// The wire text is in capitals, so a scope written "global" is not one of the listed names.
template <> struct rec::EnumTraits<EmojiPackScope> {
    static constexpr std::string_view name = "EmojiPackScope";
    static constexpr std::array<std::pair<EmojiPackScope, std::string_view>, 2> table { {
        { EmojiPackScope::global, "GLOBAL" },
        { EmojiPackScope::organization, "ORGANIZATION" },
    } };
};

struct EmojiPack {
    QString id;
    QString slug;
    QString name;
    // Optional here and opt in the table below: the member's type and the kind of its row belong
    // together.
    std::optional<QString> description;
    EmojiPackScope scope = EmojiPackScope::global;
    std::optional<QString> organizationId;
    qint64 version = 0;
    bool isEnabled = false;
    qint64 emojiCount = 0;
    // Kept as sent: never read as times.
    QString createdAt;
    QString updatedAt;

    static constexpr const char* kTypeName = "EmojiPack";
    static const auto& fields()
    {
        using namespace rec;
        // Nine rows are required; description and organizationId are the two that may be absent.
        // Making another key optional means changing both its row and its member's type.
        static const auto table = rec::FieldTable {
            req("id", &EmojiPack::id),
            req("slug", &EmojiPack::slug),
            req("name", &EmojiPack::name),
            opt("description", &EmojiPack::description),
            req("scope", &EmojiPack::scope),
            opt("organizationId", &EmojiPack::organizationId),
            req("version", &EmojiPack::version),
            req("isEnabled", &EmojiPack::isEnabled),
            req("emojiCount", &EmojiPack::emojiCount),
            req("createdAt", &EmojiPack::createdAt),
            req("updatedAt", &EmojiPack::updatedAt),
        };
        return table;
    }

    friend bool operator==(const EmojiPack& a, const EmojiPack& b) { return rec::equal(a, b); }
    friend size_t qHash(const EmojiPack& p, size_t seed = 0) { return rec::hash(p, seed); }
};

// One workspace's registry: the server's reply and the cache file alike. One
// bad element fails the whole document.
struct EmojiRegistry {
    QList<EmojiPack> packs;
    QList<CustomEmoji> emojis;
    // Read from the document's body and written back with it, so a stored registry keeps its tag
    // beside the lists it belongs to.
    QString etag;

    static constexpr const char* kTypeName = "EmojiRegistry";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("packs", &EmojiRegistry::packs),
            req("emojis", &EmojiRegistry::emojis),
            req("etag", &EmojiRegistry::etag),
        };
        return table;
    }

    // One shared registry with no packs, no emojis and an empty tag, for code that needs a
    // reference when there is nothing to show. It lives until the program ends, so the reference
    // can be kept. It is built in memory, whereas an empty JSON object would not decode, as its
    // three keys are required.
    static const EmojiRegistry& empty()
    {
        static const EmojiRegistry none;
        return none;
    }

    // Throws rec::DecodeError.
    static EmojiRegistry fromJson(const QByteArray& bytes) { return rec::decode<EmojiRegistry>(bytes); }
    QByteArray toJson() const { return rec::toJsonBytes(rec::encode(*this)); }
};
