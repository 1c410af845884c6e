#pragma once

// A record's field list. A std::tuple of the same fields costs several times
// as much to compile per record (its recursive storage, std::apply and
// std::tuple_cat), and this header is read by almost every file.

#include <cstddef>
#include <utility>

namespace rec {

namespace detail {
template <std::size_t I, class F> struct FieldSlot {
    F field;
};
template <class Indexes, class... F> struct FieldTableBase;
template <std::size_t... I, class... F> struct FieldTableBase<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
    explicit FieldTableBase(F... f)
        : FieldSlot<I, F> { std::move(f) }...
    {
    }
    // Calls `fn` with every field in declaration order.
    template <class Fn> decltype(auto) apply(Fn&& fn) const
    {
        return std::forward<Fn>(fn)(static_cast<const FieldSlot<I, F>&>(*this).field...);
    }
};
}

template <class... F> struct FieldTable : detail::FieldTableBase<std::index_sequence_for<F...>, F...> {
    FieldTable(F... f)
        : detail::FieldTableBase<std::index_sequence_for<F...>, F...>(std::move(f)...)
    {
    }
};
template <class... F> FieldTable(F...) -> FieldTable<F...>;

template <class Fn, class... F> decltype(auto) applyFields(Fn&& fn, const FieldTable<F...>& table)
{
    return table.apply(std::forward<Fn>(fn));
}

// A record that extends another's fields: the base's first, then its own.
template <class... A, class... B>
FieldTable<A..., B...> joinFields(const FieldTable<A...>& a, const FieldTable<B...>& b)
{
    return a.apply(
        [&](const A&... x) { return b.apply([&](const B&... y) { return FieldTable<A..., B...>(x..., y...); }); });
}

}
