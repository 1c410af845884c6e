#pragma once

#include <QString>

class QQmlEngine;

// The video player is a QML plugin of its own, kept out of start-up: the
// folder that holds its module (beside the executable, where it is
// installed, then the build tree for tests). Empty when none has it.
QString videoPlayerImportPath();
// Lets the engine find the module; it loads the plugin only when a file that
// imports it is first created.
void addVideoPlayerImportPath(QQmlEngine& engine);
