import QtQuick
import QtQuick.Dialogs

// Loaded on first use, so the dialogs module stays out of start-up.
FileDialog {
    property var nameFilters_: []
    title: qsTr("Choose a photo")
    fileMode: FileDialog.OpenFile
    nameFilters: nameFilters_
}
