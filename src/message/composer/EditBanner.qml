import QtQuick
import Zelk.Ui
import Zelk.Message

// The strip above the composer while one of the user's messages is edited.
Rectangle {
    id: root
    signal cancel()
    property bool isHovered: false

    implicitHeight: 6 + Math.max(label.implicitHeight + 6, 22) + 6
    implicitWidth: 480
    color: Theme.withAlpha(Theme.systemBlue, 0.05)
    Accessible.role: Accessible.Pane
    Accessible.name: ComposerStrings.editingMessage

    Rectangle {
        width: 2
        height: parent.height - 12
        y: 6
        color: Theme.systemBlue
    }
    Row {
        id: label
        x: 2 + 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "pencil"
            size: 9
            color: Theme.systemBlue
        }
        Text {
            objectName: "editLabel"
            text: ComposerStrings.editingMessage
            font.family: Theme.mono11.family
            font.pixelSize: 9
            font.weight: Font.Medium
            font.letterSpacing: 0.5
            color: Theme.systemBlue
        }
    }
    Item {
        id: editCancelButton
        objectName: "editCancel"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 17
        height: 17
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Cancel editing")
        Accessible.onPressAction: root.cancel()
        Icon {
            anchors.centerIn: parent
            name: "xmark"
            size: 9
            weight: Font.Medium
            color: root.isHovered ? Theme.primaryLabel : Theme.secondaryLabel
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor; onHoveredChanged: root.isHovered = hovered }
        TapHandler { onTapped: root.cancel() }
        activeFocusOnTab: true
        Keys.onReturnPressed: root.cancel()
        Keys.onEnterPressed: root.cancel()
        Keys.onSpacePressed: root.cancel()
        FocusRing {
            visible: editCancelButton.activeFocus
            radius: width / 2 + gap
        }
    }
}
