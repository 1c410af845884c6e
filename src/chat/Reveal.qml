import QtQuick

// A block of the chat column that comes in from the bottom edge and goes
// the same way, fading; it keeps what it showed while it leaves. What it
// holds is made the first time it shows, so a screen that never needs a
// banner or a notice does not pay for one.
Item {
    id: root
    property bool shown: false
    // Fading only, without the slide.
    property bool fadeOnly: false
    property int duration: 200
    default property Component content

    implicitHeight: shown || fadeOnly && opacity > 0 ? holder.height : 0
    visible: implicitHeight > 0 || opacity > 0
    clip: true
    opacity: shown ? 1 : 0
    Behavior on implicitHeight {
        enabled: !root.fadeOnly
        NumberAnimation { duration: root.duration; easing.type: Easing.OutCubic }
    }
    Behavior on opacity { NumberAnimation { duration: root.duration; easing.type: Easing.OutCubic } }

    Loader {
        id: holder
        width: root.width
        anchors.bottom: root.bottom
        active: false
        sourceComponent: root.content
        // Once made it stays, so a block that leaves keeps its look.
        Connections {
            target: root
            function onShownChanged() { if (root.shown) holder.active = true }
        }
        Component.onCompleted: if (root.shown) active = true
    }
}
