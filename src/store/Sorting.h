#pragma once

// Sort orders for ModelContext::fetch. An absent value sorts before every
// present one, as NULL does in SQL, so it comes last in a descending order.

#include <QList>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace store {

template <class Row> using SortOrder = std::function<void(QList<std::shared_ptr<Row>>&)>;

// The platform's localized standard comparison: letter case ignored, runs of
// digits by their numeric value, the user's locale for the rest.
int localizedCompare(const QString& a, const QString& b);

namespace detail {

template <class T> int threeWay(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }

template <class T, class Cmp> int compareOptional(const std::optional<T>& a, const std::optional<T>& b, Cmp cmp)
{
    if (!a || !b)
        return int(bool(a)) - int(bool(b));
    return cmp(*a, *b);
}

template <class T, class Cmp> int compareValue(const T& a, const T& b, Cmp cmp) { return cmp(a, b); }

template <class T, class Cmp> int compareValue(const std::optional<T>& a, const std::optional<T>& b, Cmp cmp)
{
    return compareOptional(a, b, cmp);
}

template <class Row, class M, class Cmp> SortOrder<Row> ordered(M Row::*field, bool descending, Cmp cmp)
{
    return [field, descending, cmp](QList<std::shared_ptr<Row>>& rows) {
        std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
            const int order = compareValue((*a).*field, (*b).*field, cmp);
            return descending ? order > 0 : order < 0;
        });
    };
}

} // namespace detail

template <class Row, class M> SortOrder<Row> ascending(M Row::*field)
{
    return detail::ordered(field, false, [](const auto& a, const auto& b) { return detail::threeWay(a, b); });
}

template <class Row, class M> SortOrder<Row> descending(M Row::*field)
{
    return detail::ordered(field, true, [](const auto& a, const auto& b) { return detail::threeWay(a, b); });
}

template <class Row, class M> SortOrder<Row> localizedAscending(M Row::*field)
{
    return detail::ordered(field, false, [](const QString& a, const QString& b) { return localizedCompare(a, b); });
}

} // namespace store
