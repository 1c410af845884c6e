import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Ui
import Zelk.Recap

// The weekly debrief: a header that folds the debrief in and out, and can
// only be pressed while one is held.
Column {
    id: block
    required property RecapViewModel viewModel

    spacing: Metrics.spaceM

    KeyButton {
        id: header
        objectName: "weekHeader"
        width: block.width
        enabled: block.viewModel.hasWeek
        focusPolicy: Qt.StrongFocus
        padding: 0
        onClicked: block.viewModel.toggleWeekExpanded()
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("This week") + ", " + block.viewModel.weekDetail

        contentItem: RowLayout {
            spacing: Metrics.spaceS
            Text {
                objectName: "weekLabel"
                text: "THIS_WEEK"
                font.family: Theme.monoFamily
                font.pixelSize: Type.footnote
                font.letterSpacing: 4
                color: Theme.secondaryLabel
            }
            Text {
                objectName: "weekDetail"
                text: block.viewModel.weekDetail
                font.family: Theme.monoFamily
                font.pixelSize: block.viewModel.hasWeek ? Type.caption : Type.micro
                color: Theme.secondaryLabel
                opacity: block.viewModel.hasWeek ? 1 : 0.7
            }
            Item {
                Layout.fillWidth: true
            }
            Icon {
                objectName: "weekChevron"
                name: block.viewModel.weekChevron
                size: 10
                color: Theme.secondaryLabel
            }
        }
        // The focus ring stands a little off the labels.
        background: Rectangle {
            x: -Metrics.spaceXS
            y: -Metrics.spaceXXS
            width: header.width + 2 * Metrics.spaceXS
            height: header.height + 2 * Metrics.spaceXXS
            color: "transparent"
            radius: Metrics.radiusS
            border.width: header.visualFocus ? 1 : 0
            border.color: Theme.accentOrange
        }
    }

    BriefingContent {
        objectName: "debriefContent"
        visible: block.viewModel.showsWeekContent
        width: block.width
        briefing: block.viewModel.weekBriefing
        viewModel: block.viewModel
        withThreadsAndChat: false
    }
}
