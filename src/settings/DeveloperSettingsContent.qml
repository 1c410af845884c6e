import QtQuick
import Zelk.Ui

// The developer card: nothing to try yet.
Column {
    id: content
    spacing: Metrics.spaceM

    Text {
        text: qsTr("Experimental features for testing.")
        font.pixelSize: Type.small
        color: Theme.secondaryLabel
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Rectangle {
        width: content.width
        height: 1
        color: Theme.separatorLine
    }
    Text {
        objectName: "noExperimentalFeatures"
        text: qsTr("No experimental features available.")
        font.pixelSize: Type.footnote
        color: Theme.secondaryLabel
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
