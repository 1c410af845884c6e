/*
 * Hands MIME items to Qt's clipboard through one process-wide object, created on the first call to
 * system().
 */
#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

Clipboard& Clipboard::system()
{
    static SystemClipboard clipboard;
    return clipboard;
}

void SystemClipboard::setMimeData(std::unique_ptr<QMimeData> item)
{
    // QClipboard takes the item over.
    QGuiApplication::clipboard()->setMimeData(item.release());
}
