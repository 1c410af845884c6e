#pragma once

// Small helpers of the reply mapping: lists keep the reply's order, and an
// absent list stays absent rather than turning empty.

#include <QList>

#include <optional>
#include <type_traits>

namespace ConversationMapping {

template <class From, class Fn>
auto mapList(const QList<From>& list, Fn fn) -> QList<std::decay_t<std::invoke_result_t<Fn, const From&>>>
{
    QList<std::decay_t<std::invoke_result_t<Fn, const From&>>> out;
    out.reserve(list.size());
    for (const From& item : list)
        out.append(fn(item));
    return out;
}

template <class From, class Fn>
auto mapOptional(const std::optional<From>& value, Fn fn)
    -> std::optional<std::decay_t<std::invoke_result_t<Fn, const From&>>>
{
    if (!value)
        return std::nullopt;
    return fn(*value);
}

template <class From, class Fn> auto mapOptionalList(const std::optional<QList<From>>& list, Fn fn)
{
    return mapOptional(list, [&fn](const QList<From>& l) { return mapList(l, fn); });
}

} // namespace ConversationMapping
