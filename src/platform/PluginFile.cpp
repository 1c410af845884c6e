#include "platform/PluginFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString findPluginFile(const QString& fileName, const QStringList& folders)
{
    for (const QString& dir : QStringList { QCoreApplication::applicationDirPath() } + folders) {
        const QFileInfo file(QDir(dir).filePath(fileName));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}
