import QtQuick
import Zelk.Ui

// The state of the call with this row's person, in the accent colour.
Row {
    id: root
    property string symbol
    property string shortText
    property string longText
    property font font: Theme.caption11
    spacing: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: longText

    Icon {
        anchors.verticalCenter: parent.verticalCenter
        name: root.symbol
        size: 9
        color: Theme.accentOrange
        Accessible.ignored: true
    }
    Text {
        objectName: "callStatusText"
        anchors.verticalCenter: parent.verticalCenter
        text: root.shortText
        font: root.font
        color: Theme.accentOrange
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.ignored: true
    }
}
