import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Settings

// The feedback sheet's place: the window's picture taken before it opened,
// and a way out. Its form comes later.
Rectangle {
    id: root
    objectName: "feedbackView"
    // A QImage; undefined for none.
    property var screenshot
    property QtObject appState: null
    signal dismiss()

    implicitWidth: 480
    implicitHeight: 400
    color: Theme.windowBackground
    radius: Metrics.radiusL
    Accessible.role: Accessible.Dialog
    Accessible.name: title.text

    FeedbackScreenshot {
        id: shot
        image: root.screenshot
    }
    Text {
        id: title
        x: Metrics.spaceXL
        y: Metrics.spaceXL
        text: qsTr("Send Feedback")
        font.pixelSize: Type.title3
        font.weight: Font.DemiBold
        color: Theme.primaryLabel
    }
    Rectangle {
        anchors.top: title.bottom
        anchors.topMargin: Metrics.spaceL
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: closeButton.top
        anchors.margins: Metrics.spaceXL
        color: "transparent"
        border.width: 1
        border.color: Theme.separatorLine
        radius: Metrics.radiusS
        Image {
            objectName: "feedbackScreenshot"
            anchors.fill: parent
            anchors.margins: 1
            visible: shot.hasImage
            source: shot.source
            fillMode: Image.PreserveAspectFit
            cache: false
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Screenshot of the window")
        }
    }
    Button {
        id: closeButton
        objectName: "feedbackClose"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Metrics.spaceXL
        text: qsTr("Close")
        Accessible.name: text
        onClicked: root.dismiss()
    }
}
