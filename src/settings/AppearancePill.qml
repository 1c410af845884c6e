import QtQuick
import QtQuick.Controls
import Zelk.Ui

// One appearance choice: accent when selected, the control background under
// the pointer, else the window background.
// A radio button drawn as a pill: so the desktop's readers get the
// checked state, which they miss on a plain button with a radio role.
RadioButton {
    id: pill
    property string symbol
    property bool isSelected: false

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    leftPadding: 14
    rightPadding: 14
    topPadding: Metrics.spaceS
    bottomPadding: Metrics.spaceS
    Accessible.name: text
    indicator: null
    // The owner's choice: a click's own toggle is set right again.
    Binding on checked { value: pill.isSelected }

    readonly property color ink: isSelected ? "white" : Theme.primaryLabel

    contentItem: Row {
        spacing: Metrics.spaceXS
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: pill.symbol
            size: 11
            color: pill.ink
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            font.pixelSize: Type.small
            font.weight: Font.Medium
            color: pill.ink
        }
    }
    background: Rectangle {
        radius: Metrics.radiusSM
        color: pill.isSelected ? Theme.accentOrange
                               : (pill.hovered ? Theme.controlBackground : Theme.windowBackground)
        border.width: 1
        border.color: pill.isSelected ? Theme.accentOrange : Theme.separatorLine
        // Outside the pill: on the selected one, all accent, a ring drawn
        // as its border did not show.
        FocusRing {
            visible: pill.visualFocus
            radius: parent.radius + gap
        }
        Behavior on color {
            ColorAnimation {
                duration: 150
                easing.type: Easing.OutQuad
            }
        }
    }
}
