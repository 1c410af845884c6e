/*
 * Holds one process-wide Appearance and sets its forced-dark state from a stored setting. Applying
 * a stored mode reads the text, parses it and passes the result to shared(), which builds the
 * object if there is none.
 */
#include "ui/AppAppearance.h"

#include "platform/Appearance.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Owned by the application object, so it goes before the bus connections do.
QPointer<Appearance>& sharedAppearance()
{
    static QPointer<Appearance> instance;
    return instance;
}

} // namespace

namespace AppAppearance {

Appearance& shared()
{
    auto& shared = sharedAppearance();
    // QPointer goes null when its object is deleted, so the call after setShared(nullptr) builds a
    // new default one.
    if (!shared)
        shared = new Appearance(new PortalColorScheme(), QCoreApplication::instance());
    return *shared;
}

void setShared(Appearance* replacement)
{
    auto& shared = sharedAppearance();
    // References taken earlier from shared() dangle from here on.
    delete shared.data();
    if (replacement)
        replacement->setParent(QCoreApplication::instance());
    shared = replacement;
}

void apply(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::system:
        shared().setForcedDark(std::nullopt);
        return;
    case AppearanceMode::light:
        shared().setForcedDark(false);
        return;
    case AppearanceMode::dark:
        shared().setForcedDark(true);
        return;
    }
}

AppearanceMode storedAppearanceMode(const QSettings& settings)
{
    const QVariant stored = settings.value(appearanceModeKey);
    // No conversion is tried: a stored integer 1 gives system, as does a missing key's invalid
    // QVariant.
    if (stored.metaType() != QMetaType::fromType<QString>())
        return AppearanceMode::system;
    return rec::parseRaw<AppearanceMode>(stored.toString()).value_or(AppearanceMode::system);
}

void applyStored(const QSettings& settings) { apply(storedAppearanceMode(settings)); }

// A default QSettings finds its store by QCoreApplication's organization and application names, so
// set those first.
void applyStored() { applyStored(QSettings()); }

} // namespace AppAppearance
