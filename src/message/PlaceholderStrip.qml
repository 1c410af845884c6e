import QtQuick
import Zelk.Ui

// A tile's stand-in while its picture loads or uploads: icon, label and
// spinner in one line, so the spinner never covers the label.
Rectangle {
    id: root
    property string symbol
    property string label
    property var colors

    implicitHeight: 40
    radius: 6
    color: root.colors.stripBackground
    Accessible.role: Accessible.StaticText
    Accessible.name: root.label

    Row {
        anchors.centerIn: parent
        spacing: 6
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol
            size: 14
            color: root.colors.stripIcon
        }
        MonoText {
            objectName: "stripLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            font.pixelSize: Type.caption
            color: root.colors.stripLabel
        }
        Spinner {
            objectName: "stripSpinner"
            anchors.verticalCenter: parent.verticalCenter
            size: 16 * 0.6 * 1.5
            color: root.colors.stripIcon
        }
    }
}
