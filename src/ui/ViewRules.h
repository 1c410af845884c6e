#pragma once

#include "model/AvatarGradient.h"

#include <QPointF>
#include <QString>

#include <optional>

// The rules of the avatars, the round buttons and the row style that every
// screen draws, decided without a window.
namespace kit {

// One or two letters: the first characters of the first two space-separated
// pieces, else the untrimmed first character; "?" without a name.
QString avatarInitials(const std::optional<QString>& name);
// The gradient of exactly that raw name, or none.
std::optional<AvatarGradient> resolveGradient(const std::optional<QString>& raw);

// Whether `point` (in the button's square of `size`) lies in the disc inset
// by `hitInset`; negative insets reach beyond the disc.
bool circleHit(QPointF point, double size, double hitInset);

struct RowLayers {
    bool hoverFill = false;
    bool hoverBorder = false;
    bool glass = false;
    friend bool operator==(const RowLayers&, const RowLayers&) = default;
};
RowLayers rowStyleState(bool isHovered, bool isSelected);

} // namespace kit
