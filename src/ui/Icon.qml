import QtQuick
import Zelk.Ui

// A symbol by the name the screens use ("bell.badge", "person", ...), drawn
// in one colour and weight at a square size.
Image {
    id: icon
    property string name
    property color color: Theme.primaryLabel
    property int size: 16
    // Heavier than Font.Normal thickens the strokes; lighter draws as normal.
    property int weight: Font.Normal

    width: size
    height: size
    sourceSize.width: size
    sourceSize.height: size
    fillMode: Image.PreserveAspectFit
    source: key.url

    IconSource {
        id: key
        name: icon.name
        color: icon.color
        weight: icon.weight
    }
}
