#pragma once

// The static QML plugins the main window reaches, for the programs that
// load it without the root view. Include in one file per executable.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_ImagesPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SidebarKitPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_RecapPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_CallsPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SidebarPlugin)
