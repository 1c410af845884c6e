import QtQuick
import Zelk.Ui

// A modal sheet's fill with a hairline just outside its edge and a shadow,
// so that it stands apart from the window in light and dark. The hairline
// lies outside so that a sheet whose view fills it whole still shows it.
Item {
    id: root
    property real radius: Metrics.radiusL
    property color color: Theme.windowBackground

    SoftShadow {
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: -10
        radius: root.radius
        blur: 28
        // The fill hides all but the part below it.
        coveredInset: 12
        color: Qt.rgba(0, 0, 0, Theme.isDark ? 0.6 : 0.22)
    }
    Rectangle {
        objectName: "sheetEdge"
        anchors.fill: parent
        anchors.margins: -1
        radius: root.radius + 1
        color: "transparent"
        border.width: 1
        border.color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(0, 0, 0, 0.12)
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: root.color
    }
}
