import QtQuick
import Zelk.Ui

// One section of the device menu: its title, then a row per device, the
// selected one with a checkmark before its name. Its rows reach the section
// by the root's id.
// qmllint disable unqualified
Column {
    id: root
    property string title
    property var devices
    signal chosen(int row)
    // The keys to its first row; false when it has none.
    function focusFirst(): bool {
        const first = rows.itemAt(0)
        if (first)
            first.forceActiveFocus(Qt.TabFocusReason)
        return first !== null
    }

    width: 220
    Text {
        leftPadding: 8
        text: root.title
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: Theme.secondaryLabel
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Text {
        objectName: "noDeviceText"
        visible: text.length > 0
        leftPadding: 26
        height: 24
        verticalAlignment: Text.AlignVCenter
        text: root.devices ? root.devices.emptyText : ""
        font.pixelSize: 13
        color: Theme.secondaryLabel
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Repeater {
        id: rows
        model: root.devices
        delegate: Rectangle {
            id: deviceRow
            required property int index
            required property string deviceId
            required property string name
            required property bool checked
            objectName: "deviceRow"
            width: root.width
            height: 24
            radius: 4
            color: hover.hovered ? Theme.withAlpha(Theme.primaryLabel, 0.08) : "transparent"
            Accessible.role: Accessible.MenuItem
            Accessible.name: name
            Accessible.checkable: true
            Accessible.checked: checked
            Accessible.onPressAction: root.chosen(index)
            activeFocusOnTab: true
            Keys.onReturnPressed: root.chosen(index)
            Keys.onEnterPressed: root.chosen(index)
            Keys.onSpacePressed: root.chosen(index)

            Icon {
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                visible: deviceRow.checked
                name: "checkmark"
                size: 11
                color: Theme.primaryLabel
            }
            Text {
                x: 26
                width: parent.width - 34
                anchors.verticalCenter: parent.verticalCenter
                text: deviceRow.name
                elide: Text.ElideRight
                font.pixelSize: 13
                color: Theme.primaryLabel
                Accessible.ignored: true
            }
            FocusRing {
                visible: deviceRow.activeFocus
                gap: 0
                radius: deviceRow.radius
            }
            HoverHandler { id: hover }
            TapHandler { onTapped: root.chosen(deviceRow.index) }
        }
    }
}
