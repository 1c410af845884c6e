import QtQuick
import Zelk.Ui
import Zelk.Screens

// The card's link-sent state.
Column {
    id: root
    property string email: ""
    property bool isPolling: false
    property real checkmarkScale: 0.5
    property real checkmarkOpacity: 0
    signal retry()

    padding: Metrics.space3XL
    spacing: Metrics.spaceXL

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
        color: Theme.withAlpha(Theme.statusGreen, 0.1)
        border.width: 2
        border.color: Theme.withAlpha(Theme.statusGreen, 0.3)

        Spinner {
            objectName: "pollSpinner"
            anchors.centerIn: parent
            visible: root.isPolling
            size: 20
            scale: 1.2
            color: Theme.secondaryLabel
        }
        MonoText {
            objectName: "checkmark"
            anchors.centerIn: parent
            visible: !root.isPolling
            text: "✓"
            color: Theme.statusGreen
            scale: root.checkmarkScale
            opacity: root.checkmarkOpacity
            font.pixelSize: Type.largeTitle
            font.bold: true
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Metrics.spaceS
        MonoText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("LINK_SENT")
            color: Theme.statusGreen
            font.pixelSize: Type.subhead
            font.bold: true
            font.letterSpacing: Type.trackingWide
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Check your inbox")
            color: Theme.primaryLabel
            font.pixelSize: Type.callout
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: sentTo.implicitWidth + 24
            height: sentTo.implicitHeight + 12
            color: Theme.controlBackground
            MonoText {
                id: sentTo
                anchors.centerIn: parent
                text: root.email
                color: Theme.secondaryLabel
                font.pixelSize: Type.body
                font.weight: Font.Medium
            }
        }
    }

    Row {
        objectName: "awaitingRow"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.isPolling
        topPadding: Metrics.spaceXXS
        spacing: Metrics.spaceS
        TypingDotsView {
            anchors.verticalCenter: parent.verticalCenter
            dotColor: Theme.accentOrange
            dotSize: 6
        }
        MonoText {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("AWAITING_VERIFICATION")
            color: Theme.secondaryLabel
            font.pixelSize: Type.caption
            font.weight: Font.Medium
            font.letterSpacing: Type.trackingLabel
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
            MonoText {
                id: retryLabel
                anchors.centerIn: parent
                text: qsTr("[ RETRY ]")
                color: Theme.secondaryLabel
                font.pixelSize: Type.footnote
                font.weight: Font.Medium
                font.letterSpacing: Type.trackingLabel
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.retry()
            }
        }
    }
}
