import QtQuick
import QtQuick.Shapes
import Zelk.Ui
import Zelk.Calls

CallBannerFrame {
    id: root
    objectName: "connectingCallBanner"
    property VoiceCallOverlayModel model
    notice: root.model ? root.model.soundNotice : ""
    spokenCaption: root.model ? root.model.statusText : ""

    // The first 65 % of a 38-point circle, turning once per 1.1 s.
    Shape {
        objectName: "connectingRing"
        anchors.centerIn: parent
        width: 38
        height: 38
        antialiasing: true
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: 1100
            loops: Animation.Infinite
        }
        ShapePath {
            strokeColor: Qt.rgba(1, 1, 1, 0.5)
            strokeWidth: 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: 19
                centerY: 19
                radiusX: 18
                radiusY: 18
                startAngle: -90
                sweepAngle: 360 * 0.65
            }
        }
    }
    captionItem: Text {
        id: status
        objectName: "connectingStatus"
        text: root.model ? root.model.statusText : ""
        font.pixelSize: 10
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, 0.8)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        // Each new text fades in over the old one's place.
        onTextChanged: fade.restart()
        NumberAnimation {
            id: fade
            target: status
            property: "opacity"
            from: 0
            to: 1
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }
    buttons: [
        CallButton {
            objectName: "endButton"
            systemImage: "phone.down.fill"
            background: Theme.systemRed
            accessibilityLabel: qsTr("End call")
            onAction: root.model.hangUp()
        }
    ]
}
