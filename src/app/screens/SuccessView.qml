import QtQuick
import Zelk.Screens

// The card's link-sent state.
Column {
    id: root
    property string email: ""
    property bool isPolling: false
    property real checkmarkScale: 0.5
    property real checkmarkOpacity: 0
    signal retry()

    padding: 28
    spacing: 20

    // Springs in each time the card turns to this state.
    function popIn() {
        checkmarkScale = 0.5
        checkmarkOpacity = 0
        checkmarkIn.restart()
    }
    Component.onCompleted: if (visible) popIn()
    onVisibleChanged: if (visible) popIn()
    ParallelAnimation {
        id: checkmarkIn
        NumberAnimation { target: root; property: "checkmarkScale"; to: 1; duration: 400; easing.type: Easing.OutBack; easing.overshoot: 2.2 }
        NumberAnimation { target: root; property: "checkmarkOpacity"; to: 1; duration: 400; easing.type: Easing.OutQuad }
    }

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 64
        height: 64
        color: Qt.rgba(Theme.statusGreen.r, Theme.statusGreen.g, Theme.statusGreen.b, 0.1)
        border.width: 2
        border.color: Qt.rgba(Theme.statusGreen.r, Theme.statusGreen.g, Theme.statusGreen.b, 0.3)

        Spinner {
            objectName: "pollSpinner"
            anchors.centerIn: parent
            visible: root.isPolling
            size: 20
            scale: 1.2
            color: Theme.secondaryLabel
        }
        Text {
            objectName: "checkmark"
            anchors.centerIn: parent
            visible: !root.isPolling
            text: "✓"
            color: Theme.statusGreen
            scale: root.checkmarkScale
            opacity: root.checkmarkOpacity
            font.family: Theme.monoFamily
            font.pixelSize: 28
            font.bold: true
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("LINK_SENT")
            color: Theme.statusGreen
            font.family: Theme.monoFamily
            font.pixelSize: 16
            font.bold: true
            font.letterSpacing: 2
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Check your inbox")
            color: Theme.primaryLabel
            font.pixelSize: 14
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: sentTo.implicitWidth + 24
            height: sentTo.implicitHeight + 12
            color: Theme.controlBackground
            Text {
                id: sentTo
                anchors.centerIn: parent
                text: root.email
                color: Theme.secondaryLabel
                font.family: Theme.monoFamily
                font.pixelSize: 13
                font.weight: Font.Medium
            }
        }
    }

    Row {
        objectName: "awaitingRow"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.isPolling
        topPadding: 4
        spacing: 8
        TypingDotsView {
            anchors.verticalCenter: parent.verticalCenter
            dotColor: Theme.accentOrange
            dotSize: 6
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("AWAITING_VERIFICATION")
            color: Theme.secondaryLabel
            font.family: Theme.monoFamily
            font.pixelSize: 10
            font.weight: Font.Medium
            font.letterSpacing: 1
        }
    }

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: retryButton.width
        height: retryButton.height + 8
        Rectangle {
            id: retryButton
            objectName: "retryButton"
            y: 8
            width: retryLabel.implicitWidth + 32
            height: retryLabel.implicitHeight + 20
            color: "transparent"
            border.width: 1
            border.color: Theme.separatorLine
            Text {
                id: retryLabel
                anchors.centerIn: parent
                text: qsTr("[ RETRY ]")
                color: Theme.secondaryLabel
                font.family: Theme.monoFamily
                font.pixelSize: 11
                font.weight: Font.Medium
                font.letterSpacing: 1
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.retry()
            }
        }
    }
}
