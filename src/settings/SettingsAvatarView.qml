import QtQuick
import Zelk.Ui
import Zelk.Settings

// The user's picture in a circle, else the initials on the gradient or on
// the control background, also while the picture loads or when it fails.
// The picture is fetched afresh each time the view is made, so the owner
// rebuilds the view when the picture behind an address has changed.
Item {
    id: root
    property var imageUrl
    property var name
    property var avatarGradient
    property real size: 80
    readonly property bool hasGradient: SettingsAvatar.hasGradient(avatarGradient)
    readonly property url source: SettingsAvatar.loadableUrl(imageUrl)
    readonly property bool pictureReady: picture.status === AvatarPicture.Ready

    width: size
    height: size
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("Avatar")

    Rectangle {
        objectName: "avatarPlaceholder"
        anchors.fill: parent
        visible: !root.pictureReady
        radius: width / 2
        color: Theme.controlBackground
        gradient: root.hasGradient ? ramp : null
        // Corner to corner: a vertical ramp turned by 45°.
        rotation: root.hasGradient ? -45 : 0
        Gradient {
            id: ramp
            GradientStop {
                position: 0
                color: Theme.gradientStart(root.avatarGradient ?? "")
            }
            GradientStop {
                position: 1
                color: Theme.gradientEnd(root.avatarGradient ?? "")
            }
        }
    }
    Text {
        objectName: "avatarInitials"
        anchors.centerIn: parent
        visible: !root.pictureReady
        text: SettingsAvatar.initials(root.name)
        font.pixelSize: 0.4 * root.size
        font.weight: Font.DemiBold
        color: root.hasGradient ? "white" : Theme.secondaryLabel
    }
    AvatarPicture {
        id: picture
        objectName: "avatarImage"
        anchors.fill: parent
        source: root.source
    }
    Rectangle {
        objectName: "avatarOutline"
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: Theme.separatorLine
        visible: !root.hasGradient
    }
}
