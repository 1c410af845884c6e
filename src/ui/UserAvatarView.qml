import QtQuick
import Zelk.Ui

// A person's picture in a circle, else their initials on their gradient.
Item {
    id: root
    property var imageUrl
    property var name
    property real size: 40
    property var avatarGradient
    readonly property bool hasGradient: UiKit.hasGradient(avatarGradient)
    readonly property string initials: UiKit.initials(name)
    readonly property string address: imageUrl === undefined || imageUrl === null ? "" : String(imageUrl)

    width: size
    height: size
    Accessible.ignored: true

    // The placeholder sits under the picture until the picture is ready.
    readonly property bool showsPlaceholder: picture.status !== CachedAsyncImage.Ready
    Rectangle {
        objectName: "avatarPlaceholder"
        anchors.fill: parent
        visible: root.showsPlaceholder
        radius: width / 2
        color: Theme.controlBackground
        gradient: root.hasGradient ? ramp : null
        // The gradient runs corner to corner: a vertical ramp on the
        // circle turned by 45°.
        rotation: root.hasGradient ? -45 : 0
        Gradient {
            id: ramp
            GradientStop { position: 0; color: UiKit.gradientStart(root.avatarGradient) }
            GradientStop { position: 1; color: UiKit.gradientEnd(root.avatarGradient) }
        }
    }
    Text {
        objectName: "avatarInitials"
        anchors.centerIn: parent
        visible: root.showsPlaceholder
        text: root.initials
        font.family: Theme.monoFamily
        font.pixelSize: 0.4 * root.size
        font.weight: Font.Medium
        color: root.hasGradient ? "white" : Theme.primaryLabel
    }
    CachedAsyncImage {
        id: picture
        anchors.fill: parent
        // Anything but http(s) is no picture: nothing is fetched for it.
        url: UiKit.isFetchable(root.address) ? root.address : ""
        targetSize: Qt.size(root.size, root.size)
        contentMode: CachedAsyncImage.Fill
        radius: width / 2
    }
    Rectangle {
        objectName: "avatarRing"
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: Theme.separatorLine
        visible: !root.hasGradient
    }
}
