import QtQuick
import Zelk.Ui

// A full-width line with a symbol and a text: the failure notices and the
// posting notice.
Rectangle {
    id: root
    property string symbol
    property int symbolSize: 10
    property string text
    property int textSize: 10
    property color tint: Theme.statusRed
    property real verticalPadding: 4
    property bool centred: false

    implicitHeight: Math.max(label.implicitHeight, symbolSize) + 2 * verticalPadding
    color: Theme.withAlpha(Theme.statusRed, 0.08)
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        x: root.centred ? (root.width - width) / 2 : 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol
            size: root.symbolSize
            color: root.tint
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, root.width - 32 - root.symbolSize - 6)
            text: root.text
            textFormat: Text.PlainText
            font.pixelSize: root.textSize
            color: root.tint
            elide: Text.ElideRight
            Accessible.ignored: true
        }
    }
}
