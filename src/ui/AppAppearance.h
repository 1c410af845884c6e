#pragma once

#include "model/Record.h"

#include <QSettings>
#include <QString>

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

// Whether the application is light or dark, in every window at once.
namespace AppAppearance {

inline const QString appearanceModeKey = QStringLiteral("appearanceMode");

// The process-wide appearance, following the desktop portal; created on first use.
Appearance& shared();
// Replaces it (tests, or a shell that builds its own); takes ownership.
void setShared(Appearance* appearance);

// Main thread only.
void apply(AppearanceMode mode);
// What is stored under "appearanceMode"; missing or unknown text is system.
AppearanceMode storedAppearanceMode(const QSettings& settings);
void applyStored(const QSettings& settings);
void applyStored();

} // namespace AppAppearance
