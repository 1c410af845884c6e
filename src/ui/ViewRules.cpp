/*
 * Answers each question from the arguments alone, so the rules can be checked without any item on
 * screen.
 */
#include "ui/ViewRules.h"

#include "model/Initials.h"
#include "model/Record.h"

namespace kit {

QString avatarInitials(const std::optional<QString>& name) { return nameInitials(name); }

std::optional<AvatarGradient> resolveGradient(const std::optional<QString>& raw)
{
    if (!raw)
        return std::nullopt;
    return rec::parseRaw<AvatarGradient>(*raw);
}

bool circleHit(QPointF point, double size, double hitInset)
{
    const double radius = size / 2 - hitInset;
    // An inset of half the size or more leaves no disc; squared below, a negative radius would
    // match points again.
    if (radius <= 0)
        return false;
    const double dx = point.x() - size / 2;
    const double dy = point.y() - size / 2;
    return dx * dx + dy * dy <= radius * radius;
}

RowLayers rowStyleState(bool isHovered, bool isSelected)
{
    RowLayers layers;
    // Selection wins over hover: a row that is both gets only the glass.
    layers.hoverFill = isHovered && !isSelected;
    layers.hoverBorder = layers.hoverFill;
    layers.glass = isSelected;
    return layers;
}

} // namespace kit
