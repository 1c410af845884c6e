#pragma once

#include "model/AvatarGradient.h"
#include "model/Record.h"

#include <QColor>
#include <QSettings>
#include <QString>

#include <array>

// Fixed design values shared by every screen.
namespace Theme {

// "#FF6B00", "F80", "80FF0000": 6, 3 or 8 hex digits (8 is alpha first).
// Never fails: anything else is opaque black.
QColor colorFromHex(QStringView hex);

inline const QColor& accentOrange()
{
    static const QColor c = colorFromHex(u"FF6B00");
    return c;
}
inline const QColor& statusGreen()
{
    static const QColor c = colorFromHex(u"22C55E");
    return c;
}
inline const QColor& statusRed()
{
    static const QColor c = colorFromHex(u"EF4444");
    return c;
}
inline const QColor& statusAmber()
{
    static const QColor c = colorFromHex(u"F59E0B");
    return c;
}

// Start and end colour of an avatar gradient.
std::array<QColor, 2> gradientColors(AvatarGradient gradient);

} // namespace Theme

class Appearance;

enum class AppearanceMode { system, light, dark };

template <> struct rec::EnumTraits<AppearanceMode> {
    static constexpr std::string_view name = "AppearanceMode";
    static constexpr std::array<std::pair<AppearanceMode, std::string_view>, 3> table { {
        { AppearanceMode::system, "system" },
        { AppearanceMode::light, "light" },
        { AppearanceMode::dark, "dark" },
    } };
};

namespace Theme {

inline const QString appearanceModeKey = QStringLiteral("appearanceMode");

// The process-wide appearance, following the desktop portal; created on first use.
Appearance& appearance();
// Replaces it (tests, or a shell that builds its own); takes ownership.
void setAppearance(Appearance* appearance);

// The application's appearance at once, in every window. Main thread only.
void apply(AppearanceMode mode);
// What is stored under "appearanceMode"; missing or unknown text is system.
AppearanceMode storedAppearanceMode(const QSettings& settings);
void applyStored(const QSettings& settings);
void applyStored();

} // namespace Theme
