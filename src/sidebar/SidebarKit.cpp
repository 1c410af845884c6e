/*
 * Passes QML's calls on to the rules in namespace kit and builds a few spoken or tooltip texts of
 * its own. It keeps no state, so each result depends on the arguments and the localized texts.
 */
#include "sidebar/SidebarKit.h"

#include "model/LocalizedText.h"
#include "sidebar/RowRules.h"

SidebarKit::SidebarKit(QObject* parent)
    : QObject(parent)
{
}

QColor SidebarKit::radarBlue() { return QColor::fromRgbF(0.23f, 0.51f, 0.96f, 1.0f); }

int SidebarKit::utilityTint(int row, bool isHovered, bool isSelected) const
{
    // The casts go by position: Utility and Tint in this class must list their values in the same
    // order as kit::UtilityRow and kit::Tint.
    return int(kit::utilityTint(kit::UtilityRow(row), isHovered, isSelected));
}

bool SidebarKit::utilityShowsPlate(int row, bool isHovered, bool isSelected) const
{
    return kit::utilityShowsPlate(kit::UtilityRow(row), isHovered, isSelected);
}

QString SidebarKit::badgeText(qint64 count) const { return kit::badgeText(count); }

// Empty parts are left out so that no stray commas are read: an online, pinned direct message with
// no call and the preview "Hi" gives "Online, Pinned, Hi".
QString SidebarKit::rowDescription(bool isDirectMessage, bool isOnline, bool isPinned, const QString& callText,
                                   const QString& previewText) const
{
    QStringList parts;
    if (isDirectMessage)
        parts << (isOnline ? text::localized("Sidebar", "Online") : text::localized("Sidebar", "Offline"));
    if (isPinned)
        parts << text::localized("Sidebar", "Pinned");
    for (const QString& line : { callText, previewText }) {
        if (!line.isEmpty())
            parts << line;
    }
    return parts.join(QStringLiteral(", "));
}

QString SidebarKit::radarAccessibilityLabel(qint64 clientCount) const
{
    return text::localized("Sidebar", "Radar - %lld client channels", { clientCount });
}

QString SidebarKit::pendingTooltip(const QString& email) const
{
    return text::localized("Sidebar", "Waiting for %@ to accept invitation", { email });
}
