import QtQuick
import QtQuick.Controls

// The style's menu item never shows its action's shortcut; this one sets it
// right-aligned beside the text, in the platform's own spelling.
MenuItem {
    id: item

    readonly property string shortcutText: keys.nativeText
    readonly property color textColor: item.highlighted ? item.palette.highlightedText : item.palette.windowText

    // Only reads the sequence's text: disabled, it takes no keys from the action.
    Shortcut {
        id: keys
        enabled: false
        sequence: item.action && item.action.shortcut !== undefined ? item.action.shortcut : ""
    }

    Accessible.description: shortcutText

    // No submenus and nothing checkable here, so the style's arrow and check
    // images would never show; made all the same, they would read every
    // image format plugin before the first frame.
    arrow: null
    indicator: null

    // Measured out here: the style defers its content item, which must not
    // carry ids.
    TextMetrics {
        id: labelMetrics
        font: item.font
        text: item.text
    }
    TextMetrics {
        id: hintMetrics
        font: item.font
        text: item.shortcutText
    }

    contentItem: Item {
        implicitWidth: Math.ceil(labelMetrics.advanceWidth) + (item.shortcutText.length > 0 ? 32 + Math.ceil(hintMetrics.advanceWidth) : 0)
        implicitHeight: Math.ceil(labelMetrics.height)

        Text {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (item.shortcutText.length > 0 ? Math.ceil(hintMetrics.advanceWidth) + 16 : 0)
            text: item.text
            font: item.font
            color: item.textColor
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        Text {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: item.shortcutText
            font: item.font
            color: item.textColor
            opacity: 0.7
            Accessible.ignored: true
        }
    }
}
