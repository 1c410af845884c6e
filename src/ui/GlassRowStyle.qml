import QtQuick
import Zelk.Ui

// The layers, made on demand, reach this file's items by id.
// qmllint disable unqualified
// The look the list rows share: a hover fill behind a row's padded content
// and a hairline over it, or the selection glass, or nothing at all. The
// row places it first among its children and clips itself, so its content
// stays inside the rounded shape.
Item {
    id: root
    property bool isHovered: false
    property bool isSelected: false
    readonly property bool showsHover: UiKit.showsHoverLayers(isHovered, isSelected)
    readonly property bool showsGlass: UiKit.showsGlass(isHovered, isSelected)
    readonly property real hoverOpacity: showsHover ? 1 : 0

    // A row that was never hovered or selected carries none of the layers
    // or their animations; once made, they stay for the fades.
    property bool engaged: false
    onShowsHoverChanged: engaged = engaged || showsHover
    onShowsGlassChanged: engaged = engaged || showsGlass
    Component.onCompleted: engaged = engaged || showsHover || showsGlass

    Loader {
        anchors.fill: parent
        active: root.engaged
        sourceComponent: Item {
            // Each layer exists only while it shows, or while it fades out.
            Loader {
                objectName: "hoverLayer"
                anchors.fill: parent
                opacity: root.hoverOpacity
                active: root.showsHover || opacity > 0
                Behavior on opacity { NumberAnimation { duration: Motion.hover; easing.type: Easing.OutCubic } }
                sourceComponent: Rectangle {
                    radius: 8
                    color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.03)
                }
            }
            Loader {
                objectName: "glassLayer"
                anchors.fill: parent
                opacity: root.showsGlass ? 1 : 0
                active: root.showsGlass || opacity > 0
                Behavior on opacity { NumberAnimation { duration: Motion.selection; easing.type: Easing.OutCubic } }
                sourceComponent: GlassPlate {}
            }
        }
    }
    // The hairline lies over the content: it is the row's own child, above
    // the rest. Its whole width is inside the rounded shape.
    Loader {
        objectName: "hoverBorder"
        parent: root.parent
        z: 1
        anchors.fill: parent
        opacity: root.hoverOpacity
        active: root.engaged && (root.showsHover || opacity > 0)
        Behavior on opacity { NumberAnimation { duration: Motion.hover; easing.type: Easing.OutCubic } }
        sourceComponent: Rectangle {
            radius: 8
            color: "transparent"
            border.width: 0.5
            border.color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.06)
        }
    }
}
