import QtQuick
import Zelk.Ui
import Zelk.EmojiViews

// A message text whose resolved shortcodes show as their pictures, in the
// line's font and colour; jumbo draws one to three emoji large. The text is
// never read as markup: the model escapes every run of it.
Item {
    id: root
    property string content
    property font baseFont: Theme.body14
    property color foregroundColor: Theme.primaryLabel
    property bool jumbo
    // The registry store; the process-wide one when null.
    property QtObject store: null
    // The widest line before wrapping, for the bubble's width.
    readonly property real naturalWidth: Math.ceil(line.implicitWidth)
    readonly property CustomEmojiTextModel model: lineModel

    implicitWidth: naturalWidth
    implicitHeight: line.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: root.content

    CustomEmojiTextModel {
        id: lineModel
        content: root.content
        baseFont: root.baseFont
        jumbo: root.jumbo
        store: root.store
    }

    Text {
        id: line
        objectName: "emojiLine"
        width: root.width
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        text: lineModel.composedText
        font: lineModel.font
        color: root.foregroundColor
        Accessible.ignored: true
    }
}
