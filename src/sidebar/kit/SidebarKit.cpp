/*
 * Gives the user interface the sidebar's display rules as calls on a QObject. Apart from one fixed
 * colour, the methods convert plain arguments into what the kit, images, text and Theme functions
 * expect and hand back the answer. Names and gradients arrive as QVariant and pass through
 * optionalText first, so that a missing value reaches the rules as nullopt.
 */
#include "sidebar/kit/SidebarKit.h"

#include "message/images/ImageAddress.h"
#include "model/Initials.h"
#include "model/LocalizedText.h"
#include "sidebar/kit/RowRules.h"
#include "ui/Theme.h"

namespace {

// An empty text stays a present value; only a missing one becomes nullopt. A number turns into its
// text, 42 into "42".
std::optional<QString> optionalText(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

} // namespace

SidebarKit::SidebarKit(QObject* parent)
    : QObject(parent)
{
}

QColor SidebarKit::radarBlue() { return QColor::fromRgbF(0.23f, 0.51f, 0.96f, 1.0f); }

QString SidebarKit::initials(const QVariant& name) const { return kit::avatarInitials(optionalText(name)); }

// The leading :: picks the global avatarInitials, not the one in kit that initials() calls.
QString SidebarKit::singleInitial(const QVariant& name) const { return ::avatarInitials(optionalText(name)); }

bool SidebarKit::hasGradient(const QVariant& raw) const { return kit::resolveGradient(optionalText(raw)).has_value(); }

QColor SidebarKit::gradientStart(const QVariant& raw) const
{
    const auto g = kit::resolveGradient(optionalText(raw));
    // An invalid QColor stands for "no gradient"; hasGradient() resolves the same value and tells
    // the two cases apart.
    return g ? Theme::gradientColors(*g)[0] : QColor();
}

QColor SidebarKit::gradientEnd(const QVariant& raw) const
{
    const auto g = kit::resolveGradient(optionalText(raw));
    return g ? Theme::gradientColors(*g)[1] : QColor();
}

bool SidebarKit::isFetchable(const QString& address) const { return images::fetchableUrl(address).has_value(); }

bool SidebarKit::circleHit(qreal x, qreal y, qreal size, qreal hitInset) const
{
    return kit::circleHit(QPointF(x, y), size, hitInset);
}

bool SidebarKit::showsHoverLayers(bool isHovered, bool isSelected) const
{
    return kit::rowStyleState(isHovered, isSelected).hoverFill;
}

bool SidebarKit::showsGlass(bool isHovered, bool isSelected) const
{
    return kit::rowStyleState(isHovered, isSelected).glass;
}

int SidebarKit::utilityTint(int row, bool isHovered, bool isSelected) const
{
    // The cast checks nothing, so row must be the number of a UtilityRow value.
    return int(kit::utilityTint(kit::UtilityRow(row), isHovered, isSelected));
}

bool SidebarKit::utilityShowsPlate(int row, bool isHovered, bool isSelected) const
{
    return kit::utilityShowsPlate(kit::UtilityRow(row), isHovered, isSelected);
}

QString SidebarKit::badgeText(qint64 count) const { return kit::badgeText(count); }

QString SidebarKit::radarAccessibilityLabel(qint64 clientCount) const
{
    return text::localized("Sidebar", "Radar - %lld client channels", { clientCount });
}

QString SidebarKit::pendingTooltip(const QString& email) const
{
    return text::localized("Sidebar", "Waiting for %@ to accept invitation", { email });
}
