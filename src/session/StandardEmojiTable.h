#pragma once

#include "StandardEmoji.h"

#include <array>

namespace StandardEmoji::detail {

// One row as the program holds it: no parsing, no allocation until first use.
struct RawEntry {
    const char16_t* emoji;
    const char* shortcode;
    std::array<const char*, 4> keywords;
    int keywordCount;
    Category category;
};

extern const std::array<RawEntry, 258> kTable;

} // namespace StandardEmoji::detail
