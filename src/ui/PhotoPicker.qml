import QtQuick
import Zelk.Ui

// A photo's open panel, one file, which opens as soon as it is made. Load
// it by its qrc: path with a Loader when wanted; `chosen` carries the file.
FilesDialog {
    signal chosen(url file)
    title: qsTr("Choose a photo")
    multiple: false
    folder: DialogFolders.startFolder(DialogFolders.Pictures)
    onPicked: files => {
        if (files.length > 0)
            chosen(files[0])
    }
    Component.onCompleted: open()
}
