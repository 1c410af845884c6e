#pragma once

// The static QML plugins the root view reaches, for the executable and the
// tests that load the root or the main window. Not the video player's: that module is a
// dynamic plugin, loaded with the first video (message/VideoPlayerImport.h).
// Include in one file per test executable.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zelk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_RecapPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_FeedbackPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
Q_IMPORT_QML_PLUGIN(Zelk_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_CallsPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SidebarPlugin)
