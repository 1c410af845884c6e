pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Message

// A text whose resolved shortcodes show as their pictures. Words and
// pictures wrap as a row; the text is never read as markup.
Item {
    id: root
    property string content
    property font baseFont: Theme.body14
    property color foregroundColor: Theme.primaryLabel
    property bool jumbo
    // The widest line before wrapping, for the bubble's width.
    property real naturalWidth: 0

    readonly property var runs: BubblePresenter.emojiRuns(root.content)
    readonly property real emojiSize: root.jumbo ? root.baseFont.pixelSize : Math.round(root.baseFont.pixelSize * 1.3)

    implicitWidth: root.naturalWidth
    implicitHeight: flow.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: root.content

    function measure() {
        let widest = 0
        let line = 0
        for (let i = 0; i < repeater.count; ++i) {
            const item = repeater.itemAt(i)
            if (!item)
                continue
            if (item.isBreak) {
                widest = Math.max(widest, line)
                line = 0
            } else {
                line += item.implicitWidth
            }
        }
        root.naturalWidth = Math.ceil(Math.max(widest, line))
    }

    // Once the runs of one change are all in.
    Timer {
        id: remeasure
        interval: 0
        onTriggered: root.measure()
    }

    Flow {
        id: flow
        width: root.width
        Repeater {
            id: repeater
            model: root.runs
            onItemAdded: remeasure.restart()
            onItemRemoved: remeasure.restart()
            Item {
                id: run
                required property var modelData
                readonly property bool isBreak: run.modelData.kind === "break"
                implicitWidth: run.isBreak ? 0 : run.modelData.kind === "emoji" ? root.emojiSize + 2 : word.implicitWidth
                width: run.isBreak ? flow.width : implicitWidth
                height: run.isBreak ? 0 : Math.max(word.implicitHeight, root.emojiSize)
                Text {
                    id: word
                    visible: run.modelData.kind === "word"
                    anchors.verticalCenter: parent.verticalCenter
                    text: run.modelData.kind === "word" ? run.modelData.text : ""
                    textFormat: Text.PlainText
                    font: root.baseFont
                    color: root.foregroundColor
                }
                Image {
                    visible: run.modelData.kind === "emoji"
                    anchors.verticalCenter: parent.verticalCenter
                    width: root.emojiSize
                    height: root.emojiSize
                    sourceSize.width: root.emojiSize * 2
                    sourceSize.height: root.emojiSize * 2
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    source: run.modelData.kind === "emoji" ? run.modelData.source : ""
                    Accessible.role: Accessible.Graphic
                    Accessible.name: run.modelData.text
                }
            }
        }
    }
}
