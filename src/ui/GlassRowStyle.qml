import QtQuick
import Zelk.Ui

// The layers, made on demand, reach this file's items by id.
// qmllint disable unqualified
// The look the list rows share, placed behind a row's padded content: a
// hover fill and hairline, or the selection glass, or nothing at all.
Item {
    id: root
    property bool isHovered: false
    property bool isSelected: false
    readonly property bool showsHover: UiKit.showsHoverLayers(isHovered, isSelected)
    readonly property bool showsGlass: UiKit.showsGlass(isHovered, isSelected)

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
                opacity: root.showsHover ? 1 : 0
                active: root.showsHover || opacity > 0
                Behavior on opacity { NumberAnimation { duration: Motion.hover; easing.type: Easing.OutCubic } }
                sourceComponent: Rectangle {
                    radius: 8
                    color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.03)
                    border.width: 0.5
                    border.color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.06)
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
}
