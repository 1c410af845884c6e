#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The built-in emoji: a fixed table in nine categories, built on first use
// (never before the first window) and kept. Safe from any thread.
namespace StandardEmoji {

enum class Category { smileys, people, animals, food, activity, travel, objects, symbols, flags };

// In declared order.
const QList<Category>& allCategories();
// "Smileys", "People", ...: the category's name and identity.
QString name(Category category);
// Case-sensitive.
std::optional<Category> categoryFromName(QStringView name);

struct Entry {
    QString emoji; // handed on verbatim
    QString shortcode; // unique; the entry's identity
    QStringList keywords;
    Category category = Category::smileys;

    friend bool operator==(const Entry& a, const Entry& b) = default;
};
size_t qHash(const Entry& e, size_t seed = 0);

// The 258 entries in table order.
const QList<Entry>& all();
// One pair per category in declared order; the flags pair is empty.
const QList<std::pair<Category, QList<Entry>>>& entriesByCategory();
// Entries whose shortcode, else one of whose keywords, holds the lower-cased
// query, in table order. Nothing is trimmed; an empty query finds nothing.
QList<Entry> search(const QString& query);

} // namespace StandardEmoji
