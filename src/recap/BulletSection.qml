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
    Accessible.name: UiKit.spokenLabel(title)

    // One stop for Tab; the arrows read the rows.
    readonly property LineStops stops: LineStops {
        lines: bullets
    }

    Text {
        objectName: "bulletSectionTitle"
        text: section.title
        font.family: Theme.monoFamily
        font.pixelSize: Type.micro
        font.bold: true
        font.letterSpacing: Type.trackingWide
        color: section.titleColor
        Accessible.role: Accessible.Heading
        Accessible.name: UiKit.spokenLabel(text)
    }
    Repeater {
        id: bullets
        model: section.rows
        Item {
            id: bullet
            objectName: "bulletRow"
            required property int index
            required property string text
            width: section.width
            height: Math.max(dash.implicitHeight, line.implicitHeight)
            activeFocusOnTab: section.stops.isStop(bullet.index)
            onActiveFocusChanged: {
                if (activeFocus)
                    section.stops.reading(bullet.index)
            }
            Keys.onPressed: event => {
                if (event.modifiers === Qt.NoModifier)
                    event.accepted = section.stops.step(bullet.index, event.key)
            }
            Accessible.role: Accessible.ListItem
            Accessible.name: bullet.text
            Accessible.focusable: true

            FocusRing {
                visible: bullet.activeFocus
                radius: 4
            }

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
