import QtQuick
import Zelk.Images

// A remote picture; the children are its placeholder, shown until (and
// unless) the picture arrives.
Item {
    id: root
    property string source
    property real targetSize: Math.max(width, height)
    property bool fill: true
    property int mask: CachedImageItem.None
    property real cornerFraction: 0
    default property alias placeholder: placeholderLayer.data
    readonly property bool hasImage: picture.hasImage

    Item {
        id: placeholderLayer
        anchors.fill: parent
        visible: !picture.hasImage
    }
    CachedImageItem {
        id: picture
        anchors.fill: parent
        source: root.source
        targetSize: root.targetSize
        fillMode: root.fill ? CachedImageItem.Fill : CachedImageItem.Fit
        mask: root.mask
        cornerFraction: root.cornerFraction
    }
}
