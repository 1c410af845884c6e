/*
 * Gives screens one object to read colours, the fixed-width font and avatar gradients from. Window
 * and label colours are asked of the shared Appearance on each call, while accent and status
 * colours are fixed values from Theme. The Appearance is bound once, in the constructor, so
 * Theme::setAppearance() has to run before a ScreenTheme is built.
 */
#include "ScreenTheme.h"

#include "app/Theme.h"
#include "platform/Appearance.h"

#include <QFontDatabase>

namespace {

AvatarGradient gradientOrFirst(const QString& name)
{
    // An unknown or empty name gives sunset, for the start and the end colour alike, so the two
    // still belong together.
    return rec::parseRaw<AvatarGradient>(name).value_or(AvatarGradient::sunset);
}

} // namespace

ScreenTheme::ScreenTheme(QObject* parent)
    : QObject(parent)
    , m_appearance(Theme::appearance())
{
    // Passes the change on as this object's own signal, after which the getters return the new
    // colours.
    connect(&m_appearance, &Appearance::isDarkChanged, this, &ScreenTheme::appearanceChanged);
}

bool ScreenTheme::isDark() const { return m_appearance.isDark(); }
QColor ScreenTheme::windowBackground() const { return m_appearance.windowBackground(); }
QColor ScreenTheme::controlBackground() const { return m_appearance.controlBackground(); }
QColor ScreenTheme::primaryLabel() const { return m_appearance.primaryLabel(); }
QColor ScreenTheme::secondaryLabel() const { return m_appearance.secondaryLabel(); }
QColor ScreenTheme::separatorLine() const { return m_appearance.separatorLine(); }
QColor ScreenTheme::accentOrange() const { return Theme::accentOrange(); }
QColor ScreenTheme::statusGreen() const { return Theme::statusGreen(); }
QColor ScreenTheme::statusRed() const { return Theme::statusRed(); }
QColor ScreenTheme::statusAmber() const { return Theme::statusAmber(); }

QString ScreenTheme::monoFamily() const
{
    // Looked up once per process; a later change of the system font shows after a restart.
    static const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}

QStringList ScreenTheme::gradientNames() const { return avatarGradientNames(); }

QStringList ScreenTheme::avatarGradientNames()
{
    QStringList names;
    for (const auto& [value, raw] : rec::EnumTraits<AvatarGradient>::table)
        names.append(QString::fromLatin1(raw.data(), qsizetype(raw.size())));
    return names;
}

QColor ScreenTheme::gradientStart(const QString& name) const { return Theme::gradientColors(gradientOrFirst(name))[0]; }
QColor ScreenTheme::gradientEnd(const QString& name) const { return Theme::gradientColors(gradientOrFirst(name))[1]; }
