import QtQuick
import QtQuick.Controls
import Zelk.Ui

// The page's close button: brighter and a little larger under the pointer,
// smaller while pressed.
KeyButton {
    id: button
    objectName: "closeButton"

    implicitWidth: 24
    implicitHeight: 24
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    scale: pressed ? 0.85 : (hovered ? 1.08 : 1)
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Close settings")
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: qsTr("Close settings")

    // The pressed change overshoots a little, like a spring; the hover change
    // eases out.
    Behavior on scale {
        NumberAnimation {
            duration: button.pressed ? 200 : 150
            easing.type: button.pressed ? Easing.OutBack : Easing.OutQuad
        }
    }

    // Two layers, so the hover change fades without redrawing the symbol.
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: "xmark.circle.fill"
            size: 24
            color: Theme.secondaryLabel
        }
        Icon {
            anchors.centerIn: parent
            name: "xmark.circle.fill"
            size: 24
            color: Theme.primaryLabel
            opacity: button.hovered ? 1 : 0
            Behavior on opacity {
                NumberAnimation {
                    duration: 150
                    easing.type: Easing.OutQuad
                }
            }
        }
    }
    background: Rectangle {
        radius: width / 2
        color: "transparent"
        border.width: button.visualFocus ? 1 : 0
        border.color: Theme.accentOrange
    }
}
