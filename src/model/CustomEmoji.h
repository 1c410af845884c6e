#pragma once

#include "Record.h"

struct CustomEmojiUrls {
    QString sm;
    QString md;
    QString lg;

    static constexpr const char* kTypeName = "CustomEmojiUrls";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = std::tuple {
            req("sm", &CustomEmojiUrls::sm),
            req("md", &CustomEmojiUrls::md),
            req("lg", &CustomEmojiUrls::lg),
        };
        return table;
    }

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
    bool isAnimated = false;
    qint64 width = 0;
    qint64 height = 0;
    CustomEmojiUrls urls;

    static constexpr const char* kTypeName = "CustomEmoji";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = std::tuple {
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
