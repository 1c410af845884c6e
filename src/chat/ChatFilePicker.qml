import QtQuick
import Zelk.Ui

// The open panel for pictures and videos, several at a time (Ctrl- and
// Shift-click); it opens as soon as it is made. Loaded by its qrc: path
// when first wanted. `picked` carries the files in the dialog's order.
FilesDialog {
    title: qsTr("Attach pictures or videos")
    folder: DialogFolders.startFolder(DialogFolders.Pictures)
    Component.onCompleted: open()
}
