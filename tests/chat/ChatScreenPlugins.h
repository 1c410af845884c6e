#pragma once

// The static QML plugins the chat screen reaches, for the tests that load it
// without the main window.
#include "support/TestMain.h"

ZELK_IMPORT_QML_PLUGIN(Zelk_ChatPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_EmojiViewsPlugin)
