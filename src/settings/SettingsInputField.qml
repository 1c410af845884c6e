import QtQuick
import QtQuick.Controls
import Zelk.Ui

// A labelled plain field; Return submits. While loading a spinner shows
// beside it and the field stays editable.
Column {
    id: root
    property string label
    property string placeholder
    property alias text: field.text
    property bool isLoading: false
    readonly property alias field: field

    signal submit

    spacing: Metrics.spaceXS

    Text {
        text: root.label
        font.pixelSize: Type.footnote
        font.weight: Font.Medium
        color: Theme.secondaryLabel
        Accessible.ignored: true
    }
    Row {
        width: root.width
        spacing: Metrics.spaceS
        TextField {
            id: field
            objectName: "settingsField"
            width: parent.width - (root.isLoading ? spinner.width + parent.spacing : 0)
            placeholderText: root.placeholder
            placeholderTextColor: Theme.secondaryLabel
            color: Theme.primaryLabel
            selectionColor: Theme.withAlpha(Theme.accentOrange, 0.35)
            selectedTextColor: Theme.primaryLabel
            font.pixelSize: Type.body
            leftPadding: Metrics.spaceSM
            rightPadding: Metrics.spaceSM
            topPadding: Metrics.spaceS
            bottomPadding: Metrics.spaceS
            onAccepted: root.submit()
            Accessible.role: Accessible.EditableText
            Accessible.name: root.label
            // What it holds, else the placeholder: Orca 43 reads no line of a
            // Qt 6.4 field (its text attributes come as empty runs), so a
            // filled field was heard as empty.
            Accessible.description: field.length > 0 ? field.text : root.placeholder
            background: Rectangle {
                radius: Metrics.radiusSM
                color: Theme.windowBackground
                border.width: field.activeFocus ? 1.5 : 1
                border.color: field.activeFocus ? Theme.accentOrange : Theme.separatorLine
            }
        }
        Spinner {
            id: spinner
            objectName: "settingsFieldSpinner"
            anchors.verticalCenter: field.verticalCenter
            visible: root.isLoading
            size: 14
            color: Theme.secondaryLabel
        }
    }
}
