import QtQuick
import Zelk.Ui
import Zelk.Message
import Zelk.EmojiViews

// The emoji views in a bare window: message lines, the suggestion strip and
// the picker, over the test's registry store.
Rectangle {
    id: root
    required property QtObject store
    property string lineText
    property string jumboText
    property string plainEmojiText
    property string query
    // Off unless asked: its pack tabs load pictures of their own.
    property bool showPicker: false

    width: 820
    height: 460
    color: Theme.windowBackground

    Column {
        x: 16
        y: 16
        width: 380
        spacing: 16
        CustomEmojiText {
            objectName: "line"
            width: parent.width
            store: root.store
            content: root.lineText
            foregroundColor: Theme.primaryLabel
        }
        CustomEmojiText {
            objectName: "jumbo"
            width: parent.width
            store: root.store
            content: root.jumboText
            jumbo: true
            foregroundColor: Theme.primaryLabel
        }
        CustomEmojiText {
            objectName: "plainEmoji"
            width: parent.width
            store: root.store
            content: root.plainEmojiText
            foregroundColor: Theme.primaryLabel
        }
        ShortcodeAutocompleteStrip {
            objectName: "strip"
            width: Math.min(implicitWidth, parent.width)
            store: root.store
            query: root.query
        }
    }
    Rectangle {
        objectName: "pickerBox"
        x: 430
        y: 16
        width: 360
        height: 380
        radius: Metrics.radiusXL
        color: Theme.withAlpha(Theme.windowBackground, 0.92)
        border.width: 1
        border.color: Theme.separatorLine
        Loader {
            active: root.showPicker
            sourceComponent: EmojiPickerView {
                objectName: "picker"
                width: implicitWidth
                height: implicitHeight
                store: root.store
            }
        }
    }
}
