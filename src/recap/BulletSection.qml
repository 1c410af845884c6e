pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Recap

// A section label and one dashed row per text; hidden while it has none.
Column {
    id: section
    required property string title
    required property RecapRowsModel rows
    required property color titleColor
    required property color dashColor

    visible: rows.count > 0
    spacing: Metrics.spaceSM
    Accessible.role: Accessible.List
    Accessible.name: title

    Text {
        objectName: "bulletSectionTitle"
        text: section.title
        font.family: Theme.monoFamily
        font.pixelSize: Type.micro
        font.bold: true
        font.letterSpacing: Type.trackingWide
        color: section.titleColor
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Repeater {
        model: section.rows
        Item {
            id: bullet
            objectName: "bulletRow"
            required property string text
            width: section.width
            height: Math.max(dash.implicitHeight, line.implicitHeight)
            Accessible.role: Accessible.ListItem
            Accessible.name: bullet.text

            Text {
                id: dash
                objectName: "bulletDash"
                text: qsTr("\u2014")
                font.family: Theme.monoFamily
                font.pixelSize: Type.body
                font.bold: true
                color: section.dashColor
            }
            Text {
                id: line
                x: dash.implicitWidth + Metrics.spaceSM
                width: parent.width - x
                text: bullet.text
                textFormat: Text.PlainText
                font.pixelSize: Type.callout
                lineHeight: 1.14
                color: Theme.primaryLabel
                wrapMode: Text.Wrap
            }
        }
    }
}
