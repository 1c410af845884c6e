pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.EmojiViews

// Suggestions for the shortcode being typed, taken by a click only: the strip
// never has the keyboard focus, and draws nothing without suggestions.
Rectangle {
    id: root
    property alias query: suggestions.query
    readonly property ShortcodeAutocompleteModel model: suggestions
    // The registry store; the process-wide one when null.
    property QtObject store: null
    signal commit(string replacement)

    implicitHeight: suggestions.count > 0 ? 40 : 0
    implicitWidth: row.width + 16
    visible: suggestions.count > 0
    radius: Metrics.radiusM
    clip: true
    // No blur behind the window here: a translucent fill stands in.
    color: Theme.withAlpha(Theme.windowBackground, 0.92)
    border.width: 0.5
    border.color: Theme.separatorLine
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Emoji suggestions")

    ShortcodeAutocompleteModel {
        id: suggestions
        store: root.store
        onCommitted: replacement => root.commit(replacement)
    }

    Flickable {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        contentWidth: row.width
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Row {
            id: row
            y: 6
            height: 28
            spacing: 4
            Repeater {
                model: suggestions
                delegate: Rectangle {
                    id: chip
                    required property int index
                    required property string emoji
                    required property string shortcode
                    required property url imageUrl
                    required property bool isCustom
                    objectName: "chip" + chip.index
                    width: content.width + 16
                    height: 28
                    radius: Metrics.radiusSM
                    color: Theme.controlBackground
                    Accessible.role: Accessible.Button
                    Accessible.name: ":" + chip.shortcode + ":"
                    Accessible.onPressAction: suggestions.commit(chip.index)
                    Row {
                        id: content
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Text {
                            visible: !chip.isCustom
                            anchors.verticalCenter: parent.verticalCenter
                            text: chip.emoji
                            textFormat: Text.PlainText
                            font.family: Theme.emojiFamily
                            font.pixelSize: 16
                        }
                        // Clear while it loads or after a failure.
                        Item {
                            visible: chip.isCustom
                            width: 16
                            height: 16
                            anchors.verticalCenter: parent.verticalCenter
                            Image {
                                anchors.fill: parent
                                visible: status === Image.Ready
                                sourceSize.width: 32
                                sourceSize.height: 32
                                asynchronous: true
                                fillMode: Image.PreserveAspectFit
                                source: chip.isCustom ? chip.imageUrl : ""
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: ":" + chip.shortcode + ":"
                            textFormat: Text.PlainText
                            font: Theme.mono11
                            color: Theme.secondaryLabel
                        }
                    }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: suggestions.commit(chip.index) }
                }
            }
        }
    }
}
