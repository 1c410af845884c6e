pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Message

// The staged attachments in a row that scrolls sideways, above the composer.
Rectangle {
    id: root
    // StagedAttachment objects in the chat view model's order.
    property var attachments: []
    signal remove(QtObject attachment)

    implicitHeight: 64 + 16
    implicitWidth: 480
    color: Theme.withAlpha(Theme.controlBackground, 0.5)
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Attachments")

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.separatorLine
        z: 1
    }
    Flickable {
        anchors.fill: parent
        contentWidth: tiles.width
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Row {
            id: tiles
            leftPadding: 16
            rightPadding: 16
            topPadding: 8
            bottomPadding: 8
            spacing: 8
            // Keyed by the object: a new list keeps the tiles that stay.
            Repeater {
                model: AttachmentStripModel { attachments: root.attachments }
                AttachmentPreviewTile {
                    onRemove: root.remove(attachment)
                }
            }
        }
    }
}
