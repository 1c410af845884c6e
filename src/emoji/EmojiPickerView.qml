pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Zelk.Ui
import Zelk.EmojiViews

// The emoji picker, 360 by 380: a search field; below it either the search
// results, or the tabs (recent, the categories, the workspace's packs) over
// the selected tab's grid. Its user decides what a pick does.
Item {
    id: root
    readonly property EmojiPickerModel model: pickerModel
    // The registry store; the process-wide one when null.
    property QtObject store: null
    signal pickUnicode(string emoji)
    // A CustomEmoji record, handed on as it is.
    signal pickCustom(var emoji)

    // What an empty recent tab says; a reaction's picker says it its way.
    property string emptyRecentText: qsTr("No recent emoji")

    implicitWidth: 360
    implicitHeight: 380

    // Where the keys go when the picker opens.
    function focusSearch() { search.forceActiveFocus() }
    // A kept picker opened again starts as a new one: no search, on Recent.
    function startAgain() {
        search.clear()
        pickerModel.selectTab(0)
        focusSearch()
    }
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Emoji picker")

    EmojiPickerModel {
        id: pickerModel
        store: root.store
        query: search.text
        onPickedUnicode: emoji => root.pickUnicode(emoji)
        onPickedCustom: emoji => root.pickCustom(emoji)
        onSelectedIndexChanged: if (selectedIndex >= 0) tabStrip.positionViewAtIndex(selectedIndex, ListView.Contain)
    }

    Column {
        anchors.fill: parent

        Item {
            width: parent.width
            height: searchBox.height + 20
            Rectangle {
                id: searchBox
                x: 10
                y: 10
                width: parent.width - 20
                height: search.implicitHeight + 16
                radius: Metrics.radiusSM
                color: Theme.controlBackground
                // The focus ring on the box: it clips what is drawn outside.
                border.width: search.activeFocus ? 2 : 0
                border.color: Theme.accentOrange
                clip: true
                Icon {
                    id: glass
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 12
                    color: Theme.secondaryLabel
                }
                TextField {
                    id: search
                    objectName: "emojiSearch"
                    anchors.left: glass.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    padding: 0
                    background: null
                    font.family: Theme.body14.family
                    font.pixelSize: Type.body
                    color: Theme.primaryLabel
                    placeholderText: qsTr("Search emoji")
                    placeholderTextColor: Theme.secondaryLabel
                    Accessible.name: qsTr("Search emoji")
                    // Down goes to the emoji, as Tab does.
                    Keys.onDownPressed: grid.forceActiveFocus(Qt.TabFocusReason)
                }
            }
        }

        ListView {
            id: tabStrip
            objectName: "emojiTabs"
            visible: !pickerModel.isSearching
            width: parent.width
            height: visible ? 36 : 0
            orientation: ListView.Horizontal
            spacing: 4
            leftMargin: 8
            rightMargin: 8
            topMargin: 4
            bottomMargin: 4
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: pickerModel.tabs
            // The tabs share the strip when they fit it at 24 or more, so
            // none is cut at its edge; more tabs keep 32 and scroll.
            readonly property real tabWidth: {
                const fit = Math.floor((width - leftMargin - rightMargin - spacing * (count - 1)) / Math.max(1, count))
                return fit >= 32 || fit < 24 ? 32 : fit
            }
            Accessible.role: Accessible.PageTabList
            Accessible.name: qsTr("Emoji categories")
            delegate: Item {
                id: tabButton
                required property int index
                required property string glyph
                required property string label
                required property url imageUrl
                required property string name
                required property bool isSelected
                width: tabStrip.tabWidth
                height: 28
                Accessible.role: Accessible.PageTab
                Accessible.name: tabButton.name
                Accessible.selected: tabButton.isSelected
                Accessible.onPressAction: pickerModel.selectTab(tabButton.index)
                Rectangle {
                    anchors.fill: parent
                    radius: Metrics.radiusSM
                    color: tabButton.isSelected ? Theme.withAlpha(Theme.accentOrange, 0.15) : "transparent"
                }
                Text {
                    visible: tabButton.glyph.length > 0
                    anchors.centerIn: parent
                    text: tabButton.glyph
                    textFormat: Text.PlainText
                    font.family: Theme.emojiFamily
                    font.pixelSize: 16
                }
                Text {
                    visible: tabButton.label.length > 0
                    anchors.centerIn: parent
                    text: tabButton.label
                    textFormat: Text.PlainText
                    font.family: Theme.body14.family
                    font.pixelSize: Type.caption
                    font.weight: Font.Medium
                    color: Theme.primaryLabel
                }
                Image {
                    visible: status === Image.Ready
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    sourceSize.width: 36
                    sourceSize.height: 36
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    source: tabButton.imageUrl
                }
                TapHandler { onTapped: pickerModel.selectTab(tabButton.index) }
            }
        }

        Rectangle {
            visible: !pickerModel.isSearching
            width: parent.width
            height: 1
            color: Theme.withAlpha(Theme.separatorLine, 0.3)
        }

        // Cells are made only for the rows that scroll into view.
        GridView {
            id: grid
            objectName: "emojiGrid"
            width: parent.width
            height: root.height - y
            leftMargin: 10
            rightMargin: 10
            topMargin: 10
            bottomMargin: 10
            cellWidth: 42
            cellHeight: 42
            clip: true
            model: pickerModel
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: pickerModel.isEmptyRecent ? root.emptyRecentText
                                                       : (pickerModel.isSearching ? qsTr("Search results") : qsTr("Emoji"))
            // One stop: the arrows walk the emoji, Return or Space picks one.
            activeFocusOnTab: true
            keyNavigationEnabled: true
            currentIndex: -1
            onActiveFocusChanged: if (activeFocus && (currentIndex < 0 || currentIndex >= count)) currentIndex = 0
            Keys.onReturnPressed: if (currentIndex >= 0) pickerModel.pick(currentIndex)
            Keys.onEnterPressed: if (currentIndex >= 0) pickerModel.pick(currentIndex)
            Keys.onSpacePressed: if (currentIndex >= 0) pickerModel.pick(currentIndex)
            delegate: FocusScope {
                id: slot
                required property int index
                required property string emoji
                required property string shortcode
                required property url imageUrl
                required property bool isCustom
                required property string toolTip
                width: 42
                height: 42
                EmojiCell {
                    x: 0
                    y: 0
                    focus: true
                    emoji: slot.emoji
                    shortcode: slot.shortcode
                    imageUrl: slot.imageUrl
                    isCustom: slot.isCustom
                    toolTip: slot.toolTip
                    onClicked: pickerModel.pick(slot.index)
                }
            }
            PlainText {
                objectName: "emptyRecent"
                visible: pickerModel.isEmptyRecent
                anchors.centerIn: parent
                text: root.emptyRecentText
                font.pixelSize: Type.small
                color: Theme.secondaryLabel
                // The grid carries these words for readers.
                Accessible.ignored: true
            }
        }
    }
}
