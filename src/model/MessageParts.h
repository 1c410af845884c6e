/*
 * Defines the value records nested in a chat message: the reply quote, the link preview,
 * attachments and reactions. Each lists its members in a fields() table that rec walks to write
 * JSON, compare and hash, and the same table also drives reading, except for ReactionSummary,
 * which reads itself in decodeJson. The property getters serve QML, where an absent optional
 * becomes undefined.
 */
#pragma once

#include "CustomEmoji.h"
#include "QmlValue.h"
#include "Record.h"

#include <QMetaType>

// Carries its own copy of the quoted text and author name, so a quote can be drawn without looking
// up the message it refers to.
struct ReplyInfo {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString content MEMBER content CONSTANT)
    Q_PROPERTY(QString authorId MEMBER authorId CONSTANT)
    Q_PROPERTY(QString authorName MEMBER authorName CONSTANT)
    Q_PROPERTY(QVariant thumbnailUrl READ thumbnailUrlValue CONSTANT)

public:
    QString id;
    QString content;
    QString authorId;
    QString authorName;
    // Message::fillReplyThumbnail may set this after decoding. From then on it counts in equality
    // and is written to JSON just like one the server sent.
    std::optional<QString> thumbnailUrl;

    static constexpr const char* kTypeName = "ReplyInfo";
    // The table is built on the first call and then shared, so the returned reference stays valid.
    // Texts longer than their bound are cut, not refused.
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &ReplyInfo::id),
            req("content", &ReplyInfo::content, kMaxMessageText),
            req("authorId", &ReplyInfo::authorId),
            req("authorName", &ReplyInfo::authorName, kMaxNameText),
            opt("thumbnailUrl", &ReplyInfo::thumbnailUrl),
        };
        return table;
    }

    QVariant thumbnailUrlValue() const { return qmlValue(thumbnailUrl); }

    friend bool operator==(const ReplyInfo& a, const ReplyInfo& b) { return rec::equal(a, b); }
    friend size_t qHash(const ReplyInfo& r, size_t seed = 0) { return rec::hash(r, seed); }
};

// Only the url is required; a page that offers no title, picture or site name still gives a valid
// preview.
struct LinkPreview {
    Q_GADGET
    Q_PROPERTY(QString url MEMBER url CONSTANT)
    Q_PROPERTY(QVariant title READ titleValue CONSTANT)
    Q_PROPERTY(QVariant description READ descriptionValue CONSTANT)
    Q_PROPERTY(QVariant image READ imageValue CONSTANT)
    Q_PROPERTY(QVariant siteName READ siteNameValue CONSTANT)
    Q_PROPERTY(QVariant favicon READ faviconValue CONSTANT)

public:
    QString url;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> image;
    std::optional<QString> siteName;
    std::optional<QString> favicon;

    static constexpr const char* kTypeName = "LinkPreview";
    static const auto& fields()
    {
        using namespace rec;
        // The bounds apply to texts meant for reading. The url, image and favicon entries carry
        // none, since a shortened address would no longer lead to the same place.
        static const auto table = rec::FieldTable {
            req("url", &LinkPreview::url),
            opt("title", &LinkPreview::title, kMaxPreviewText),
            opt("description", &LinkPreview::description, kMaxPreviewText),
            opt("image", &LinkPreview::image),
            opt("siteName", &LinkPreview::siteName, kMaxNameText),
            opt("favicon", &LinkPreview::favicon),
        };
        return table;
    }

    QVariant titleValue() const { return qmlValue(title); }
    QVariant descriptionValue() const { return qmlValue(description); }
    QVariant imageValue() const { return qmlValue(image); }
    QVariant siteNameValue() const { return qmlValue(siteName); }
    QVariant faviconValue() const { return qmlValue(favicon); }

    friend bool operator==(const LinkPreview& a, const LinkPreview& b) { return rec::equal(a, b); }
    friend size_t qHash(const LinkPreview& l, size_t seed = 0) { return rec::hash(l, seed); }
};

enum class AttachmentType { image, video };

// This must stand before the first use of the enumeration in a field table, because the codec for
// it is chosen by whether these traits exist.
template <> struct rec::EnumTraits<AttachmentType> {
    static constexpr std::string_view name = "AttachmentType";
    // Each enumerator needs a row, as rec::rawValue treats a value without one as unreachable.
    // Keep the array size equal to the number of rows: a spare entry would pair image with an
    // empty text, and an empty string would then parse as an image.
    static constexpr std::array<std::pair<AttachmentType, std::string_view>, 2> table { {
        { AttachmentType::image, "IMAGE" },
        { AttachmentType::video, "VIDEO" },
    } };
};

struct Attachment {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    // As the server spells it ("IMAGE").
    Q_PROPERTY(QString type READ typeValue CONSTANT)
    Q_PROPERTY(QString url MEMBER url CONSTANT)
    Q_PROPERTY(QString filename MEMBER filename CONSTANT)
    Q_PROPERTY(QString mimeType MEMBER mimeType CONSTANT)
    Q_PROPERTY(qint64 size MEMBER size CONSTANT)
    Q_PROPERTY(QVariant width READ widthValue CONSTANT)
    Q_PROPERTY(QVariant height READ heightValue CONSTANT)
    Q_PROPERTY(QVariant thumbnailUrl READ thumbnailUrlValue CONSTANT)

public:
    QString id {};
    AttachmentType type = AttachmentType::image;
    QString url {};
    QString filename {};
    QString mimeType {};
    qint64 size = 0;
    // Width and height are independent of each other, so a reader must be ready for one without
    // the other.
    std::optional<qint64> width {};
    std::optional<qint64> height {};
    std::optional<QString> thumbnailUrl {};

    static constexpr const char* kTypeName = "Attachment";
    // An unlisted type text such as "AUDIO" fails the attachment, and with it the list and the
    // message around it. The same goes for a size of 1.5, since the integer codec refuses
    // fractions.
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &Attachment::id),
            req("type", &Attachment::type),
            req("url", &Attachment::url),
            req("filename", &Attachment::filename),
            req("mimeType", &Attachment::mimeType),
            req("size", &Attachment::size),
            opt("width", &Attachment::width),
            opt("height", &Attachment::height),
            opt("thumbnailUrl", &Attachment::thumbnailUrl),
        };
        return table;
    }

    // Gives QML the raw text from the traits table, so screens compare with "IMAGE" and not with a
    // number.
    QString typeValue() const { return rec::rawValue(type); }
    QVariant widthValue() const { return qmlValue(width); }
    QVariant heightValue() const { return qmlValue(height); }
    QVariant thumbnailUrlValue() const { return qmlValue(thumbnailUrl); }

    friend bool operator==(const Attachment& a, const Attachment& b) { return rec::equal(a, b); }
    friend size_t qHash(const Attachment& a, size_t seed = 0) { return rec::hash(a, seed); }
};

struct ReactionUser {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)

public:
    QString id;
    QString name;

    static constexpr const char* kTypeName = "ReactionUser";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &ReactionUser::id),
            req("name", &ReactionUser::name, kMaxNameText),
        };
        return table;
    }

    friend bool operator==(const ReactionUser& a, const ReactionUser& b) { return rec::equal(a, b); }
    friend size_t qHash(const ReactionUser& u, size_t seed = 0) { return rec::hash(u, seed); }
};

// One row of reactions: a single emoji, how many used it, and who. The reactionKey is its
// identity, whether the server sent it or decodeJson derived it.
struct ReactionSummary {
    Q_GADGET
    Q_PROPERTY(QString reactionKey MEMBER reactionKey CONSTANT)
    Q_PROPERTY(QVariant emoji READ emojiValue CONSTANT)
    // {id, shortcode, isAnimated, sm, md, lg}, or undefined.
    Q_PROPERTY(QVariant customEmoji READ customEmojiValue CONSTANT)
    Q_PROPERTY(qint64 count MEMBER count CONSTANT)
    Q_PROPERTY(QVariant users READ usersValue CONSTANT)
    Q_PROPERTY(bool hasReacted MEMBER hasReacted CONSTANT)

public:
    // "c:" + custom emoji id, or "u:" + the emoji itself.
    QString reactionKey;
    // Nothing here forces exactly one of emoji and customEmoji to be set. When both are, a derived
    // key follows the custom one.
    std::optional<QString> emoji;
    std::optional<CustomEmoji> customEmoji;
    qint64 count = 0;
    QList<ReactionUser> users;
    bool hasReacted = false;

    const QString& id() const { return reactionKey; }

    // The prefixes keep the two kinds apart: a custom emoji with id "7" gives "c:7", while the
    // plain text "7" gives "u:7". Code that builds a key locally must use these helpers to match
    // decoded ones.
    static QString customKey(const QString& customEmojiId) { return QStringLiteral("c:") + customEmojiId; }
    static QString unicodeKey(const QString& emoji) { return QStringLiteral("u:") + emoji; }

    static constexpr const char* kTypeName = "ReactionSummary";
    // Serves writing, equality and hashing only, because decodeJson replaces the table walk when
    // reading. A new field, default or bound must therefore be added in both places.
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            dflt("reactionKey", &ReactionSummary::reactionKey, QString()),
            opt("emoji", &ReactionSummary::emoji),
            opt("customEmoji", &ReactionSummary::customEmoji),
            dflt("count", &ReactionSummary::count, 0),
            dflt("users", &ReactionSummary::users, QList<ReactionUser>()),
            dflt("hasReacted", &ReactionSummary::hasReacted, false),
        };
        return table;
    }

    QVariant emojiValue() const { return qmlValue(emoji); }
    // Flattens the nested urls, so QML reads sm, md and lg directly on the object.
    QVariant customEmojiValue() const
    {
        if (!customEmoji)
            return {};
        return QVariantMap { { QStringLiteral("id"), customEmoji->id },
                             { QStringLiteral("shortcode"), customEmoji->shortcode },
                             { QStringLiteral("isAnimated"), customEmoji->isAnimated },
                             { QStringLiteral("sm"), customEmoji->urls.sm },
                             { QStringLiteral("md"), customEmoji->urls.md },
                             { QStringLiteral("lg"), customEmoji->urls.lg } };
    }
    // The list is not optional, so QML gets an array even when it is empty, unlike the optional
    // lists of Message.
    QVariant usersValue() const { return qmlList(users); }

    // The key is derived when the server leaves it out, so the emoji are read first.
    static ReactionSummary decodeJson(const QJsonObject& o)
    {
        using namespace rec;
        ReactionSummary r;
        // The emoji is cut before the key is derived from it, so that the key and the stored emoji
        // agree.
        r.emoji = readOptional<QString>(o, QLatin1StringView("emoji"));
        if (r.emoji)
            r.emoji = boundedText(std::move(*r.emoji), kMaxEmojiText);
        r.customEmoji = readOptional<CustomEmoji>(o, QLatin1StringView("customEmoji"));
        // A key the server sent wins, even an empty one. Otherwise a custom emoji with id "42"
        // gives "c:42", and only without one is the plain emoji used. With neither, the key stays
        // empty and the reaction still decodes.
        if (auto key = readOptional<QString>(o, QLatin1StringView("reactionKey")))
            r.reactionKey = boundedText(std::move(*key), kMaxNameText);
        else if (r.customEmoji)
            r.reactionKey = customKey(r.customEmoji->id);
        else if (r.emoji)
            r.reactionKey = unicodeKey(*r.emoji);
        // A missing or null count, user list or flag falls back to its default, but a wrong JSON
        // type still throws and fails the containing message.
        r.count = readOptional<qint64>(o, QLatin1StringView("count")).value_or(0);
        r.users = readOptional<QList<ReactionUser>>(o, QLatin1StringView("users")).value_or(QList<ReactionUser>());
        r.hasReacted = readOptional<bool>(o, QLatin1StringView("hasReacted")).value_or(false);
        return r;
    }

    friend bool operator==(const ReactionSummary& a, const ReactionSummary& b) { return rec::equal(a, b); }
    friend size_t qHash(const ReactionSummary& r, size_t seed = 0) { return rec::hash(r, seed); }
};
