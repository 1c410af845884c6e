import QtQuick
import QtQuick.Dialogs
import Zelk.Ui

// The open panel for pictures and videos, several at a time; it opens as
// soon as it is made. Loaded by its qrc: path when first wanted, so the
// dialogs module stays out of start-up. `picked` carries the files in the
// dialog's order.
FileDialog {
    signal picked(var files)
    title: qsTr("Attach pictures or videos")
    fileMode: FileDialog.OpenFiles
    currentFolder: DialogFolders.startFolder(DialogFolders.Pictures)
    onAccepted: {
        if (selectedFiles.length > 0)
            DialogFolders.remember(selectedFiles[0])
        picked(selectedFiles)
    }
    Component.onCompleted: open()
}
