import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Feedback

// One kind of report: accent when selected, the control background under
// the pointer, else the window background; no animation between them.
// A radio button drawn as a pill: so the desktop's readers get the
// checked state, which they miss on a plain button with a radio role.
RadioButton {
    id: pill
    property string symbol
    property bool isSelected: false
    property bool isHovered: false

    focusPolicy: Qt.StrongFocus
    leftPadding: Metrics.spaceSM
    rightPadding: Metrics.spaceSM
    topPadding: Metrics.spaceXS
    bottomPadding: Metrics.spaceXS
    Accessible.name: text
    indicator: null
    // The owner's choice: a click's own toggle is set right again.
    Binding on checked { value: pill.isSelected }

    readonly property color ink: isSelected ? "white" : Theme.primaryLabel

    HoverHandler {
        onHoveredChanged: pill.isHovered = hovered
    }

    contentItem: Row {
        spacing: 5
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: pill.symbol
            size: Type.caption
            color: pill.ink
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            font.pixelSize: Type.footnote
            font.weight: Font.Medium
            color: pill.ink
        }
    }
    background: Rectangle {
        radius: Metrics.radiusSM
        color: pill.isSelected ? Theme.accentOrange
                               : (pill.isHovered ? Theme.controlBackground : Theme.windowBackground)
        border.width: pill.visualFocus ? 2 : 1
        border.color: pill.isSelected || pill.visualFocus ? Theme.accentOrange : Theme.separatorLine
    }
}
