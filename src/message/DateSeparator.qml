import QtQuick
import QtQuick.Layouts
import Zelk.Ui
import Zelk.Message

// The day divider: the date in capitals between two hairlines.
Item {
    id: root
    required property date date

    implicitHeight: label.implicitHeight + 24
    Accessible.role: Accessible.Separator
    Accessible.name: UiKit.spokenLabel(label.text)

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 12

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.withAlpha(Theme.separatorLine, 0.5)
        }
        MonoText {
            id: label
            objectName: "dateSeparatorText"
            text: DateSeparatorText.text(root.date)
            font.pixelSize: Type.caption
            font.weight: Font.Medium
            font.letterSpacing: 1.5
            color: Theme.secondaryLabel
            Accessible.ignored: true
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.withAlpha(Theme.separatorLine, 0.5)
        }
    }
}
