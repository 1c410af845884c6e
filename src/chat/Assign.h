#pragma once

#include <utility>

// Stores `value` and answers whether it differed from what was there, for
// setters that notify only on a real change.
template <class T> bool assign(T& field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}
