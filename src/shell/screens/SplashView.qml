import QtQuick
import Zelk.Ui
import Zelk.Shell

// The launch screen. The root view decides when it shows and fades it; it
// only animates its own content.
Rectangle {
    id: root
    property bool isLoggedIn: false
    // Empty: no workspace is active.
    property string organizationName: ""
    // The launch waits on the keyring's unlock window.
    property bool waitsForKeyring: false

    property real logoOpacity: 0.0
    property real textOpacity: 0.0
    property real logoScale: 0.8

    color: Theme.windowBackground

    SplashViewModel {
        id: model
        isLoggedIn: root.isLoggedIn
        organizationName: root.organizationName
        waitsForKeyring: root.waitsForKeyring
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
        id: content
        anchors.centerIn: parent
        spacing: Metrics.spaceXXL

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
                radius: Metrics.radiusXXL
                blur: 30
                color: Theme.withAlpha(Theme.accentOrange, 0.3)
            }
            SoftShadow {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: 10
                width: 80
                height: 80
                radius: Metrics.radiusXXL
                blur: 20
                color: Theme.withAlpha(Theme.accentOrange, 0.4)
            }
            CornerGradientTile {
                objectName: "logoTile"
                anchors.centerIn: parent
                width: 80
                height: 80
                radius: Metrics.radiusXXL
                startColor: Theme.accentOrange
                endColor: Theme.withAlpha(Theme.accentOrange, 0.8)
                MonoText {
                    anchors.centerIn: parent
                    Accessible.ignored: true
                    text: qsTr("ZELK").charAt(0)
                    color: "white"
                    font.pixelSize: Type.display
                    font.weight: Font.Black
                }
            }
        }

        MonoText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("ZELK")
            color: Theme.primaryLabel
            opacity: root.logoOpacity
            font.pixelSize: Type.largeTitle
            font.bold: true
            font.letterSpacing: Type.trackingCode
        }

        // Always laid out, its second line too, so the mark above never
        // moves as the block fades in or the workspace's name arrives; kept
        // from screen readers while it cannot be seen.
        Column {
            id: welcome
            objectName: "welcomeBlock"
            readonly property bool faded: opacity === 0
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: Metrics.spaceS
            spacing: Metrics.spaceXS
            opacity: root.isLoggedIn ? root.textOpacity : 0

            MonoText {
                anchors.horizontalCenter: parent.horizontalCenter
                Accessible.ignored: welcome.faded
                text: model.welcomeText
                color: Theme.secondaryLabel
                font.pixelSize: Type.body
                font.weight: Font.Medium
            }
            MonoText {
                objectName: "organizationLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                opacity: model.hasOrganization ? 1 : 0
                Accessible.ignored: welcome.faded || !model.hasOrganization
                // A line's height while there is no name yet.
                text: model.hasOrganization ? model.organizationLabel : " "
                color: Theme.accentOrange
                font.pixelSize: Type.headline
                font.bold: true
                font.letterSpacing: Type.trackingWider
            }
        }
    }

    // Below the block, so the mark never moves when it shows.
    MonoText {
        objectName: "keyringLine"
        anchors.top: content.bottom
        anchors.topMargin: Metrics.spaceXXL
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, root.width - 2 * Metrics.spaceXXL)
        visible: model.waitsForKeyring
        text: model.keyringText
        color: Theme.secondaryLabel
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: Type.body
    }
}
