import QtQuick
import QtQuick.Dialogs
import Zelk.Ui

// A photo file dialog that opens as soon as it is made. Load it by its qrc:
// path with a Loader when first wanted, so the dialogs module stays out of
// start-up; `picked` carries the chosen file.
FileDialog {
    signal picked(url file)
    title: qsTr("Choose a photo")
    fileMode: FileDialog.OpenFile
    currentFolder: DialogFolders.startFolder(DialogFolders.Pictures)
    onAccepted: {
        DialogFolders.remember(selectedFile)
        picked(selectedFile)
    }
    Component.onCompleted: {
        open()
        DialogFolders.keepDrawnWith(this)
    }
}
