import QtQuick
import Zelk.Ui

// A group's picture in a rounded square, else the two-person symbol.
Item {
    id: root
    property var imageUrl
    property var name
    property real size: 40
    readonly property string address: imageUrl === undefined || imageUrl === null ? "" : String(imageUrl)
    readonly property real cornerRadius: 0.22 * size

    width: size
    height: size
    Accessible.ignored: true

    Item {
        anchors.fill: parent
        visible: picture.status !== CachedAsyncImage.Ready
        Rectangle {
            anchors.fill: parent
            radius: root.cornerRadius
            color: Theme.withAlpha(Theme.accentOrange, 0.08)
        }
        Icon {
            anchors.centerIn: parent
            name: "person.2.fill"
            size: Math.round(0.35 * root.size)
            color: Theme.withAlpha(Theme.accentOrange, 0.5)
        }
    }
    CachedAsyncImage {
        id: picture
        anchors.fill: parent
        url: UiKit.isFetchable(root.address) ? root.address : ""
        targetSize: Qt.size(root.size, root.size)
        contentMode: CachedAsyncImage.Fill
        radius: root.cornerRadius
    }
    Rectangle {
        objectName: "groupAvatarBorder"
        anchors.fill: parent
        radius: root.cornerRadius
        color: "transparent"
        border.width: 1
        border.color: Theme.separatorLine
    }
}
