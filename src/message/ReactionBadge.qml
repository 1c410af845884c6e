import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Message

// One reaction under a message: its emoji or picture, the count from two
// up, a ring when the user has reacted, a pop when the count changes and a
// tooltip naming who reacted.
Item {
    id: root
    // A Tab stop inside its message while the message has the keys (see
    // MessageBubble.stepKeys).
    readonly property bool messageKeyStop: true
    Accessible.focusable: true
    Keys.onReturnPressed: root.tap()
    Keys.onEnterPressed: root.tap()
    Keys.onSpacePressed: root.tap()
    Accessible.onPressAction: root.tap()
    required property var reaction
    required property bool isFromCurrentUser
    signal tap

    readonly property bool own: root.isFromCurrentUser
    readonly property var custom: root.reaction.customEmoji || null
    readonly property int count: root.reaction.count || 0
    readonly property bool hasReacted: !!root.reaction.hasReacted
    property bool isAnimating: false
    readonly property string tooltip: BubblePresenter.tooltipText(root.reaction.users || [])

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 6
    scale: (root.isAnimating ? 1.15 : 1) * (hover.hovered ? 1.08 : 1)
    Behavior on scale { NumberAnimation { duration: Motion.duration(0.3); easing.type: Easing.OutBack; easing.overshoot: Motion.overshoot(0.6) } }

    Accessible.role: Accessible.Button
    Accessible.name: (root.custom ? ":" + root.custom.shortcode + ":" : emojiText.text) + " " + root.count
    Accessible.description: root.tooltip

    // Every change schedules its own reset 0.3 s later; none is cancelled,
    // so the first reset also ends a pop that a later change began.
    property var resetsDue: []
    onCountChanged: {
        root.isAnimating = true
        root.resetsDue = root.resetsDue.concat([Date.now() + 300])
        if (!reset.running)
            root.armReset()
    }
    function settle() {
        reset.stop()
        root.resetsDue = []
        root.isAnimating = false
    }
    function armReset() {
        if (root.resetsDue.length === 0)
            return
        reset.interval = Math.max(0, root.resetsDue[0] - Date.now())
        reset.start()
    }
    Timer {
        id: reset
        onTriggered: {
            root.resetsDue = root.resetsDue.slice(1)
            root.isAnimating = false
            root.armReset()
        }
    }

    // Other people's bubbles are filled with the control colour, so a plain
    // badge there is a tint of the label colour: it shows on the bubble and,
    // under a jumbo message, on the window in either appearance.
    Rectangle {
        objectName: "badgeCapsule"
        anchors.fill: parent
        radius: height / 2
        color: root.hasReacted ? (root.own ? Qt.rgba(1, 1, 1, 0.25) : Theme.withAlpha(Theme.accentOrange, 0.2))
                               : (root.own ? Qt.rgba(0, 0, 0, 0.2) : Theme.withAlpha(Theme.primaryLabel, 0.1))
        border.width: root.hasReacted ? 1.5 : 0
        border.color: root.own ? Qt.rgba(1, 1, 1, 0.5) : Theme.withAlpha(Theme.accentOrange, 0.6)
    }
    Row {
        id: label
        anchors.centerIn: parent
        spacing: 2
        Image {
            objectName: "badgeEmojiImage"
            visible: root.custom !== null
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            sourceSize.width: 32
            sourceSize.height: 32
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            source: root.custom ? BubblePresenter.imageSource(root.custom.sm) : ""
        }
        Text {
            id: emojiText
            objectName: "badgeEmoji"
            visible: root.custom === null
            anchors.verticalCenter: parent.verticalCenter
            text: root.reaction.emoji ? root.reaction.emoji : qsTr("?")
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.family: Theme.emojiFamily
            color: root.own ? "white" : Theme.primaryLabel
        }
        Text {
            objectName: "badgeCount"
            visible: BubblePresenter.showsCount(root.count)
            anchors.verticalCenter: parent.verticalCenter
            text: root.count
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.weight: Font.Medium
            font.family: Theme.monoFamily
            color: root.own ? Qt.rgba(1, 1, 1, 0.9) : Theme.withAlpha(Theme.primaryLabel, 0.8)
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.tap() }
    ToolTip.visible: hover.hovered && root.tooltip.length > 0
    ToolTip.text: root.tooltip
    ToolTip.delay: 500
    FocusRing {
        visible: root.activeFocus
        radius: height / 2 + gap
    }
}
