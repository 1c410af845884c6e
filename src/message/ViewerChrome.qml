import QtQuick
import Zelk.Ui

// What both full-window viewers put over their content: the close button at
// the top right and the file name at the bottom.
Item {
    id: root
    property string filename
    readonly property bool isCloseHovered: closePress.containsMouse
    signal closeClicked()

    Rectangle {
        objectName: "viewerClose"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        width: 14 + 2 * 10
        height: width
        radius: width / 2
        color: Qt.rgba(1, 1, 1, root.isCloseHovered ? 0.3 : 0.15)
        Icon {
            anchors.centerIn: parent
            name: "xmark"
            size: 14
            color: "white"
        }
        Pressable {
            id: closePress
            objectName: "viewerClosePress"
            label: qsTr("Close")
            ringRadius: parent.radius
            onActivated: root.closeClicked()
        }
    }
    PlainText {
        objectName: "viewerFilename"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, parent.width - 32)
        elide: Text.ElideMiddle
        text: root.filename
        font: Theme.mono11
        color: Qt.rgba(1, 1, 1, 0.5)
    }
}
