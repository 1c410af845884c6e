import QtQuick
import QtQuick.Dialogs

// A photo file dialog that opens as soon as it is made. Load it by its qrc:
// path with a Loader when first wanted, so the dialogs module stays out of
// start-up; `picked` is called with the chosen file.
FileDialog {
    property var picked: function(file) {}
    title: qsTr("Choose a photo")
    fileMode: FileDialog.OpenFile
    onAccepted: picked(selectedFile)
    Component.onCompleted: open()
}
