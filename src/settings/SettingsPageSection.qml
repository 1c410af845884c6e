import QtQuick
import Zelk.Ui

// A titled card around whatever it is given: the symbol and title in the
// tint, then the content on a half-transparent fill with an outline.
Column {
    id: section
    property string title
    property string icon
    property color tint: Theme.primaryLabel
    default property alias content: body.data

    spacing: Metrics.spaceL
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Row {
        spacing: Metrics.spaceS
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: section.icon
            size: 14
            color: section.tint
            Accessible.ignored: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: section.title
            font.pixelSize: Type.callout
            font.weight: Font.DemiBold
            color: section.tint
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Rectangle {
        width: section.width
        height: body.implicitHeight + 2 * Metrics.spaceXL
        radius: 10
        color: Theme.withAlpha(Theme.controlBackground, 0.5)
        border.width: 1
        border.color: Theme.separatorLine

        Column {
            id: body
            x: Metrics.spaceXL
            y: Metrics.spaceXL
            width: parent.width - 2 * Metrics.spaceXL
            spacing: Metrics.spaceS
        }
    }
}
