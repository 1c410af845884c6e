/*
 * Builds the emoji lists from the compiled-in raw table and searches them. Each list is a
 * function-local static, filled on the first call and then handed out by reference; the grouped
 * list is built from the category list and the full list, so its first call may build those too.
 * Searches walk the full list and return copies.
 */
#include "StandardEmoji.h"

#include "StandardEmojiTable.h"

#include <QHashFunctions>

namespace StandardEmoji {

namespace {

// The rows must stay in the order of the Category enum: name() uses the enum value as an index
// here, and allCategories() takes its order from these rows.
constexpr std::array<std::pair<Category, const char*>, 9> kNames { {
    { Category::smileys, "Smileys" },
    { Category::people, "People" },
    { Category::animals, "Animals" },
    { Category::food, "Food" },
    { Category::activity, "Activity" },
    { Category::travel, "Travel" },
    { Category::objects, "Objects" },
    { Category::symbols, "Symbols" },
    { Category::flags, "Flags" },
} };

} // namespace

const QList<Category>& allCategories()
{
    // C++ runs a local static's initializer once even when threads race to it, and the list is
    // const afterwards, so no lock is needed.
    static const QList<Category> categories = [] {
        QList<Category> out;
        for (const auto& [c, n] : kNames)
            out.append(c);
        return out;
    }();
    return categories;
}

QString name(Category category) { return QLatin1StringView(kNames[size_t(category)].second); }

std::optional<Category> categoryFromName(QStringView name)
{
    for (const auto& [c, n] : kNames) {
        if (name == QLatin1StringView(n))
            return c;
    }
    return std::nullopt;
}

size_t qHash(const Entry& e, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, e.emoji);
    seed = combine(seed, e.shortcode);
    // Covers the same fields as operator==, so equal entries hash alike; a field added to Entry
    // may be left out here but must not be hashed unless it is also compared.
    seed = combine(seed, e.keywords.size());
    for (const QString& k : e.keywords)
        seed = combine(seed, k);
    return combine(seed, name(e.category));
}

const QList<Entry>& all()
{
    static const QList<Entry> entries = [] {
        QList<Entry> out;
        out.reserve(qsizetype(detail::kTable.size()));
        for (const detail::RawEntry& raw : detail::kTable) {
            QStringList keywords;
            // The raw row has four fixed keyword slots, and keywordCount says how many are in use;
            // the rest are not read.
            for (int i = 0; i < raw.keywordCount; ++i)
                keywords.append(QLatin1StringView(raw.keywords[size_t(i)]));
            out.append(
                { QString::fromUtf16(raw.emoji), QLatin1StringView(raw.shortcode), std::move(keywords), raw.category });
        }
        return out;
    }();
    return entries;
}

const QList<std::pair<Category, QList<Entry>>>& entriesByCategory()
{
    static const QList<std::pair<Category, QList<Entry>>> grouped = [] {
        QList<std::pair<Category, QList<Entry>>> out;
        // Goes through the full list once per category, which keeps table order inside each group
        // and still adds a pair for a category without entries.
        for (Category c : allCategories()) {
            QList<Entry> entries;
            for (const Entry& e : all()) {
                if (e.category == c)
                    entries.append(e);
            }
            out.append({ c, std::move(entries) });
        }
        return out;
    }();
    return grouped;
}

QList<Entry> search(const QString& query)
{
    const QString q = query.toLower();
    if (q.isEmpty())
        return {};
    QList<Entry> found;
    for (const Entry& e : all()) {
        // Matches anywhere in the text, not just at the start: "mil" would find a shortcode
        // "smile". An entry is added once, however many of its keywords match.
        if (e.shortcode.contains(q)
            || std::any_of(e.keywords.cbegin(), e.keywords.cend(), [&](const QString& k) { return k.contains(q); }))
            found.append(e);
    }
    return found;
}

} // namespace StandardEmoji
