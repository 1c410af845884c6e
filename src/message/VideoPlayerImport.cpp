/*
 * Finds the video player's module by its qmldir file and registers the import root above it; when
 * the search finds nothing, the engine is left as it was.
 */
#include "message/VideoPlayerImport.h"

#include "platform/PluginFile.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>

QString videoPlayerImportPath()
{
    static const QString module = QStringLiteral("Zelk/VideoPlayer/qmldir");
    const QString qmldir = findPluginFile(
        module, { QStringLiteral(ZELK_VIDEO_PLAYER_INSTALL_DIR), QStringLiteral(ZELK_VIDEO_PLAYER_BUILD_DIR) });
    if (qmldir.isEmpty())
        return {};
    QDir root = QFileInfo(qmldir).dir();
    // The engine appends the module's two-part name to an import path, so the root lies two levels
    // above the qmldir's folder.
    root.cd(QStringLiteral("../.."));
    return root.absolutePath();
}

void addVideoPlayerImportPath(QQmlEngine& engine)
{
    const QString path = videoPlayerImportPath();
    if (!path.isEmpty())
        engine.addImportPath(path);
}
