/*
 * Translates between the mode the QML card uses and the application's own appearance mode, and
 * reads and writes the stored choice. The model caches nothing: each read goes back to the
 * settings, and a selection is stored, applied and then announced.
 */
#include "settings/AppearanceSettingsModel.h"

#include "ui/AppAppearance.h"

#include <QSettings>

namespace {

AppearanceMode appearanceMode(AppearanceSettingsModel::Mode mode)
{
    switch (mode) {
    case AppearanceSettingsModel::Mode::Light:
        return AppearanceMode::light;
    case AppearanceSettingsModel::Mode::Dark:
        return AppearanceMode::dark;
    // System leaves the switch to share the final return, which also catches a value outside the
    // enum; without a default label, compilers can warn about an enumerator that was not handled.
    case AppearanceSettingsModel::Mode::System:
        break;
    }
    return AppearanceMode::system;
}

} // namespace

AppearanceSettingsModel::AppearanceSettingsModel(QObject* parent)
    : QObject(parent)
{
}

AppearanceSettingsModel::Mode AppearanceSettingsModel::currentMode() const
{
    // A fresh QSettings sees values set through other QSettings objects in this process, so a mode
    // just stored by selectMode() is read back here.
    switch (AppAppearance::storedAppearanceMode(QSettings())) {
    case AppearanceMode::light:
        return Mode::Light;
    case AppearanceMode::dark:
        return Mode::Dark;
    case AppearanceMode::system:
        break;
    }
    return Mode::System;
}

void AppearanceSettingsModel::selectMode(Mode mode)
{
    const AppearanceMode chosen = appearanceMode(mode);
    // Must come before the signal, because bindings answer it by calling currentMode(), which
    // reads the stored value.
    QSettings().setValue(AppAppearance::appearanceModeKey, rec::rawValue(chosen));
    AppAppearance::apply(chosen);
    Q_EMIT currentModeChanged();
}

QString AppearanceSettingsModel::label(Mode mode)
{
    // Shown as written, not looked up.
    switch (mode) {
    case Mode::Light:
        return QStringLiteral("Light");
    case Mode::Dark:
        return QStringLiteral("Dark");
    case Mode::System:
        break;
    }
    return QStringLiteral("System");
}

QString AppearanceSettingsModel::symbol(Mode mode)
{
    switch (mode) {
    case Mode::Light:
        return QStringLiteral("sun.max");
    case Mode::Dark:
        return QStringLiteral("moon");
    case Mode::System:
        break;
    }
    return QStringLiteral("circle.lefthalf.filled");
}
