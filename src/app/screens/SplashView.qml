import QtQuick
import Zelk.Screens

// The launch screen. The root view decides when it shows and fades it; it
// only animates its own content.
Rectangle {
    id: root
    property bool isLoggedIn: false
    // Empty: no workspace is active.
    property string organizationName: ""

    property real logoOpacity: 0.0
    property real textOpacity: 0.0
    property real logoScale: 0.8

    color: Theme.windowBackground

    SplashViewModel {
        id: model
        isLoggedIn: root.isLoggedIn
        organizationName: root.organizationName
        onTextRevealedChanged: if (textRevealed) textIn.start()
    }

    Component.onCompleted: logoIn.start()

    ParallelAnimation {
        id: logoIn
        NumberAnimation { target: root; property: "logoOpacity"; to: 1.0; duration: 500; easing.type: Easing.OutQuad }
        NumberAnimation { target: root; property: "logoScale"; to: 1.0; duration: 500; easing.type: Easing.OutQuad }
    }
    NumberAnimation {
        id: textIn
        target: root; property: "textOpacity"; to: 1.0; duration: 400; easing.type: Easing.OutQuad
    }

    Column {
        anchors.centerIn: parent
        spacing: 24

        Item {
            id: mark
            objectName: "splashMark"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 100
            height: 100
            scale: root.logoScale
            opacity: root.logoOpacity

            SoftShadow {
                anchors.fill: parent
                radius: 20
                blur: 30
                color: Qt.rgba(Theme.accentOrange.r, Theme.accentOrange.g, Theme.accentOrange.b, 0.3)
            }
            SoftShadow {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: 10
                width: 80
                height: 80
                radius: 20
                blur: 20
                color: Qt.rgba(Theme.accentOrange.r, Theme.accentOrange.g, Theme.accentOrange.b, 0.4)
            }
            Rectangle {
                anchors.centerIn: parent
                width: 80
                height: 80
                radius: 20
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Theme.accentOrange }
                    GradientStop { position: 1.0; color: Qt.rgba(Theme.accentOrange.r, Theme.accentOrange.g, Theme.accentOrange.b, 0.8) }
                }
                Text {
                    anchors.centerIn: parent
                    text: qsTr("ZELK").charAt(0)
                    color: "white"
                    font.family: Theme.monoFamily
                    font.pixelSize: 40
                    font.weight: Font.Black
                }
            }
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("ZELK")
            color: Theme.primaryLabel
            opacity: root.logoOpacity
            font.family: Theme.monoFamily
            font.pixelSize: 28
            font.bold: true
            font.letterSpacing: 8
        }

        Column {
            objectName: "welcomeBlock"
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 8
            spacing: 6
            opacity: root.isLoggedIn ? root.textOpacity : 0

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: model.welcomeText
                color: Theme.secondaryLabel
                font.family: Theme.monoFamily
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Text {
                objectName: "organizationLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: model.hasOrganization
                text: model.organizationLabel
                color: Theme.accentOrange
                font.family: Theme.monoFamily
                font.pixelSize: 17
                font.bold: true
                font.letterSpacing: 3
            }
        }
    }
}
