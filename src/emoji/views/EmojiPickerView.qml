pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Zelk.Ui
import Zelk.EmojiViews

// The emoji picker: the built-in set and the workspace's emoji in one grid.
// Sizes itself.
Item {
    id: root
    readonly property EmojiPickerModel model: pickerModel
    // The registry store; the process-wide one when null.
    property QtObject store: null
    signal pickUnicode(string emoji)
    signal pickCustom(string id, string shortcode)

    implicitWidth: 8 * 36 + 2 * Metrics.spaceS
    implicitHeight: 6 * 36 + 2 * Metrics.spaceS
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Emoji")

    EmojiPickerModel {
        id: pickerModel
        store: root.store
        onPickedUnicode: emoji => root.pickUnicode(emoji)
        onPickedCustom: (id, shortcode) => root.pickCustom(id, shortcode)
    }

    GridView {
        id: grid
        objectName: "emojiGrid"
        anchors.fill: parent
        anchors.margins: Metrics.spaceS
        clip: true
        cellWidth: 36
        cellHeight: 36
        model: pickerModel
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: EmojiCell {
            required property int index
            width: 36
            height: 36
            onClicked: pickerModel.pick(index)
        }
    }
}
