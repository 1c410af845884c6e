pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui

// The card's link-sent state.
Column {
    id: root
    property string email: ""
    property bool isPolling: false
    // The polls ran out: the link can no longer sign this client in.
    property bool hasGivenUp: false
    property real checkmarkScale: 0.5
    property real checkmarkOpacity: 0
    signal retry()
    signal sendAgain()

    padding: Metrics.space3XL
    spacing: Metrics.spaceXL

    // Springs in each time the card turns to this state.
    function popIn() {
        checkmarkScale = 0.5
        checkmarkOpacity = 0
        checkmarkIn.restart()
    }
    Component.onCompleted: if (visible) arrive()
    onVisibleChanged: if (visible) arrive()
    // The form the keys were in has gone: they go to the card's action, and
    // a reader hears where the link went.
    function arrive() {
        popIn()
        retryButton.takeKeys()
        told.say(qsTr("Link sent. Check your inbox at %1").arg(root.email))
    }
    onHasGivenUpChanged: {
        if (!root.hasGivenUp || !root.visible)
            return
        sendAgainButton.takeKeys()
        told.say(qsTr("Link expired. Send again for a new one."))
    }
    Announcement {
        id: told
        objectName: "signInNotice"
    }
    ParallelAnimation {
        id: checkmarkIn
        NumberAnimation { target: root; property: "checkmarkScale"; to: 1; duration: 400; easing.type: Easing.OutBack; easing.overshoot: 2.2 }
        NumberAnimation { target: root; property: "checkmarkOpacity"; to: 1; duration: 400; easing.type: Easing.OutQuad }
    }

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 64
        height: 64
        readonly property color tint: root.hasGivenUp ? Theme.statusAmber : Theme.statusGreen
        color: Theme.withAlpha(tint, 0.1)
        border.width: 2
        border.color: Theme.withAlpha(tint, 0.3)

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
            Accessible.ignored: true
            text: root.hasGivenUp ? "!" : "✓"
            color: parent.tint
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
            color: root.hasGivenUp ? Theme.secondaryLabel : Theme.statusGreen
            font.pixelSize: Type.subhead
            font.bold: true
            font.letterSpacing: Type.trackingWide
        }
        PlainText {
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
            Accessible.ignored: true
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

    Row {
        objectName: "expiredRow"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.hasGivenUp
        topPadding: Metrics.spaceXXS
        MonoText {
            text: qsTr("Link expired")
            color: Theme.statusAmber
            font.pixelSize: Type.caption
            font.weight: Font.Medium
            font.letterSpacing: Type.trackingLabel
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: Metrics.spaceS
        spacing: Metrics.spaceM
        OutlineButton {
            id: sendAgainButton
            objectName: "sendAgainButton"
            visible: root.hasGivenUp
            text: qsTr("[ SEND_AGAIN ]")
            spokenName: qsTr("Send again")
            tint: Theme.accentOrange
            onActivated: root.sendAgain()
        }
        OutlineButton {
            id: retryButton
            objectName: "retryButton"
            text: qsTr("[ RETRY ]")
            spokenName: qsTr("Retry")
            onActivated: root.retry()
        }
    }

    component OutlineButton: Rectangle {
        id: button
        property string text
        // What a reader hears: the drawn text in words.
        property string spokenName: text
        property color tint: Theme.secondaryLabel
        signal activated()
        function takeKeys() { pressable.forceActiveFocus(Qt.OtherFocusReason) }
        width: label.implicitWidth + 32
        height: label.implicitHeight + 20
        color: "transparent"
        border.width: 1
        border.color: tint === Theme.secondaryLabel ? Theme.separatorLine : Theme.withAlpha(tint, 0.6)
        MonoText {
            id: label
            anchors.centerIn: parent
            Accessible.ignored: true
            text: button.text
            color: button.tint
            font.pixelSize: Type.footnote
            font.weight: Font.Medium
            font.letterSpacing: Type.trackingLabel
        }
        Pressable {
            id: pressable
            label: button.spokenName
            onActivated: button.activated()
        }
    }
}
