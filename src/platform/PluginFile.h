#pragma once

#include <QString>
#include <QStringList>

// A plugin of ours: beside the executable, then in the folders given (where
// it is installed, then the build tree for tests). Empty when none has it.
QString findPluginFile(const QString& fileName, const QStringList& folders);
