import QtQuick
import Zelk.Ui
import Zelk.Message

// The author's avatar beside a run: the picture through the image cache,
// else the initials on the author's gradient. Stands where the sidebar kit's
// avatar view goes once it is in.
Item {
    id: root
    property string imageUrl
    property string name
    property real size: 24
    property string avatarGradient

    readonly property bool knownGradient: MessageRowRules.isKnownGradient(root.avatarGradient)
    width: root.size
    height: root.size
    Accessible.role: Accessible.Graphic
    Accessible.name: root.name

    Rectangle {
        id: initials
        anchors.fill: parent
        radius: width / 2
        visible: picture.status !== CachedAsyncImage.Ready
        color: Theme.controlBackground
        gradient: root.knownGradient ? fill : null
        border.width: root.knownGradient ? 0 : 1
        border.color: Theme.separatorLine
        Gradient {
            id: fill
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Theme.gradientStart(root.avatarGradient) }
            GradientStop { position: 1; color: Theme.gradientEnd(root.avatarGradient) }
        }
        MonoText {
            anchors.centerIn: parent
            objectName: "authorAvatarInitials"
            text: MessageRowRules.initials(root.name)
            font.pixelSize: root.size * 0.4
            font.weight: Font.Medium
            color: root.knownGradient ? "white" : Theme.primaryLabel
        }
    }
    CachedAsyncImage {
        id: picture
        anchors.fill: parent
        url: root.imageUrl
        targetSize: Qt.size(root.size, root.size)
        radius: root.size / 2
    }
}
