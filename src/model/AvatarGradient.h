#pragma once

#include "Record.h"

// The eight avatar gradients by their raw names. A user's `avatarGradient`
// stays plain text; only the views parse it.
enum class AvatarGradient { sunset, ocean, forest, lavender, midnight, ember, mint, slate };

template <> struct rec::EnumTraits<AvatarGradient> {
    static constexpr std::string_view name = "AvatarGradient";
    static constexpr std::array<std::pair<AvatarGradient, std::string_view>, 8> table { {
        { AvatarGradient::sunset, "sunset" },
        { AvatarGradient::ocean, "ocean" },
        { AvatarGradient::forest, "forest" },
        { AvatarGradient::lavender, "lavender" },
        { AvatarGradient::midnight, "midnight" },
        { AvatarGradient::ember, "ember" },
        { AvatarGradient::mint, "mint" },
        { AvatarGradient::slate, "slate" },
    } };
};
