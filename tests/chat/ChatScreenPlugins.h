#pragma once

// The static QML plugins the chat screen reaches, for the tests that load it
// without the main window. Include in one file per executable.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zelk_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
Q_IMPORT_QML_PLUGIN(Zelk_SidebarKitPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_ImagesPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_EmojiViewsPlugin)
