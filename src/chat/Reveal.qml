import QtQuick

// A block of the chat column that comes in from the bottom edge and goes
// the same way, fading; it keeps what it showed while it leaves.
Item {
    id: root
    property bool shown: false
    // Fading only, without the slide.
    property bool fadeOnly: false
    property int duration: 200
    default property alias content: holder.data

    implicitHeight: shown || fadeOnly && opacity > 0 ? holder.height : 0
    visible: implicitHeight > 0 || opacity > 0
    clip: true
    opacity: shown ? 1 : 0
    Behavior on implicitHeight {
        enabled: !root.fadeOnly
        NumberAnimation { duration: root.duration; easing.type: Easing.OutCubic }
    }
    Behavior on opacity { NumberAnimation { duration: root.duration; easing.type: Easing.OutCubic } }

    Item {
        id: holder
        width: root.width
        height: childrenRect.height
        anchors.bottom: root.bottom
    }
}
