pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.EmojiViews

// Suggestions for the shortcode being typed, taken by a click only: the strip
// never has the keyboard focus.
Rectangle {
    id: root
    property alias query: suggestions.query
    readonly property ShortcodeAutocompleteModel model: suggestions
    // The registry store; the process-wide one when null.
    property QtObject store: null
    signal commit(string replacement)

    implicitHeight: 36
    implicitWidth: row.implicitWidth + 2 * Metrics.spaceS
    visible: suggestions.count > 0
    radius: Metrics.radiusL
    clip: true
    color: Theme.controlBackground
    border.width: 1
    border.color: Theme.separatorLine
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Emoji suggestions")

    ShortcodeAutocompleteModel {
        id: suggestions
        store: root.store
        onCommitted: replacement => root.commit(replacement)
    }

    Row {
        id: row
        anchors.left: parent.left
        anchors.leftMargin: Metrics.spaceS
        anchors.verticalCenter: parent.verticalCenter
        spacing: Metrics.spaceXS
        Repeater {
            model: suggestions
            delegate: Item {
                id: chip
                required property int index
                required property string emoji
                required property string shortcode
                required property url imageUrl
                required property bool isCustom
                width: label.implicitWidth + 28 + Metrics.spaceS
                height: 28
                Accessible.role: Accessible.Button
                Accessible.name: ":" + chip.shortcode + ":"
                Accessible.onPressAction: suggestions.commit(chip.index)
                Rectangle {
                    anchors.fill: parent
                    radius: Metrics.radiusM
                    color: chipHover.hovered ? Theme.withAlpha(Theme.accentOrange, 0.12) : "transparent"
                }
                Text {
                    id: glyph
                    visible: !chip.isCustom
                    x: 4
                    anchors.verticalCenter: parent.verticalCenter
                    text: chip.emoji
                    font.family: Theme.emojiFamily
                    font.pixelSize: 18
                }
                Image {
                    visible: chip.isCustom
                    x: 4
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    sourceSize.width: 40; sourceSize.height: 40
                    asynchronous: true
                    fillMode: Image.PreserveAspectFit
                    source: chip.imageUrl
                }
                Text {
                    id: label
                    x: 28
                    anchors.verticalCenter: parent.verticalCenter
                    text: ":" + chip.shortcode + ":"
                    font: Theme.mono11
                    color: Theme.secondaryLabel
                }
                HoverHandler { id: chipHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: suggestions.commit(chip.index) }
            }
        }
    }
}
