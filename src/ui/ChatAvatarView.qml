import QtQuick
import Zelk.Ui

// A person's round avatar in a chat's header, its call banner and its group
// panel: the picture at the avatar's own diameter, else one character on the
// gradient (never one per word: the rows' avatars show two); a thin ring only
// without a gradient, over a picture too.
Item {
    id: root
    property var imageUrl
    property var name
    property real size: 30
    property var avatarGradient
    readonly property bool hasGradient: UiKit.hasGradient(avatarGradient)
    readonly property string initials: UiKit.singleInitial(name)
    readonly property string address: imageUrl === undefined || imageUrl === null ? "" : String(imageUrl)

    width: size
    height: size
    Accessible.ignored: true

    Item {
        anchors.fill: parent
        visible: picture.status !== CachedAsyncImage.Ready
        Rectangle {
            objectName: "chatAvatarPlaceholder"
            anchors.fill: parent
            radius: width / 2
            color: Theme.controlBackground
            gradient: root.hasGradient ? ramp : null
            // Corner to corner: a vertical ramp turned by 45°.
            rotation: root.hasGradient ? -45 : 0
            Gradient {
                id: ramp
                GradientStop { position: 0; color: UiKit.gradientStart(root.avatarGradient) }
                GradientStop { position: 1; color: UiKit.gradientEnd(root.avatarGradient) }
            }
        }
        Text {
            objectName: "chatAvatarInitials"
            anchors.centerIn: parent
            text: root.initials
            font.family: Theme.monoFamily
            font.pixelSize: 0.4 * root.size
            font.weight: Font.Medium
            color: root.hasGradient ? "white" : Theme.primaryLabel
        }
    }
    CachedAsyncImage {
        id: picture
        anchors.fill: parent
        url: UiKit.isFetchable(root.address) ? root.address : ""
        targetSize: Qt.size(root.size, root.size)
        contentMode: CachedAsyncImage.Fill
        radius: width / 2
    }
    Rectangle {
        objectName: "chatAvatarRing"
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: Theme.separatorLine
        visible: !root.hasGradient
    }
}
