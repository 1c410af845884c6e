/*
 * Holds one start folder for the whole process: remember() sets it from a choice, and
 * startFolder() tests it again on every call.
 */
#include "ui/DialogFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QStandardPaths>

DialogFolders& DialogFolders::shared()
{
    static DialogFolders* instance = new DialogFolders;
    return *instance;
}

DialogFolders* DialogFolders::create(QQmlEngine*, QJSEngine*)
{
    // Without this the QML engine would own the object and delete it, though C++ callers still use
    // it.
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

QUrl DialogFolders::startFolder(Kind kind) const
{
    // A folder that has since vanished is passed over, not cleared.
    if (m_last.isValid() && QFileInfo(m_last.toLocalFile()).isDir())
        return m_last;
    if (kind == Kind::Pictures) {
        // Where the desktop keeps pictures, when that folder is there.
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!pictures.isEmpty() && QFileInfo(pictures).isDir() && QDir(pictures) != QDir::home())
            return QUrl::fromLocalFile(pictures);
    }
    return QUrl::fromLocalFile(QDir::homePath());
}

void DialogFolders::remember(const QUrl& chosen)
{
    if (!chosen.isLocalFile())
        return;
    const QFileInfo info(chosen.toLocalFile());
    // /a/b.png gives /a, whether or not the file exists.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (!folder.isEmpty())
        m_last = QUrl::fromLocalFile(folder);
}
