import QtQuick
import QtQuick.Shapes
import Zelk.Ui
import Zelk.Settings

// The user's picture in a rounded square, else the initials on the gradient
// or on the control background, also while the picture loads or when it
// fails. The picture is fetched afresh each time the view is made, so the
// owner rebuilds the view when the picture behind an address has changed.
Item {
    id: root
    property var imageUrl
    property var name
    property var avatarGradient
    property real size: 80
    readonly property real cornerRadius: 12
    readonly property bool hasGradient: SettingsAvatar.hasGradient(avatarGradient)
    readonly property url source: SettingsAvatar.loadableUrl(imageUrl)
    readonly property bool pictureReady: picture.status === AvatarPicture.Ready

    width: size
    height: size
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("Avatar")

    // A Rectangle's gradient runs only along an axis; this one runs corner
    // to corner inside the rounded square.
    Shape {
        id: placeholder
        objectName: "avatarPlaceholder"
        anchors.fill: parent
        visible: !root.pictureReady
        antialiasing: true
        // The scene graph's shapes have smooth edges only when multisampled.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.samples: 4
        readonly property real r: root.cornerRadius
        readonly property real w: width
        readonly property real h: height

        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: placeholder.w
                y2: placeholder.h
                GradientStop {
                    position: 0
                    color: root.hasGradient ? Theme.gradientStart(root.avatarGradient ?? "") : Theme.controlBackground
                }
                GradientStop {
                    position: 1
                    color: root.hasGradient ? Theme.gradientEnd(root.avatarGradient ?? "") : Theme.controlBackground
                }
            }
            startX: placeholder.r
            startY: 0
            PathLine { x: placeholder.w - placeholder.r; y: 0 }
            PathArc { x: placeholder.w; y: placeholder.r; radiusX: placeholder.r; radiusY: placeholder.r }
            PathLine { x: placeholder.w; y: placeholder.h - placeholder.r }
            PathArc { x: placeholder.w - placeholder.r; y: placeholder.h; radiusX: placeholder.r; radiusY: placeholder.r }
            PathLine { x: placeholder.r; y: placeholder.h }
            PathArc { x: 0; y: placeholder.h - placeholder.r; radiusX: placeholder.r; radiusY: placeholder.r }
            PathLine { x: 0; y: placeholder.r }
            PathArc { x: placeholder.r; y: 0; radiusX: placeholder.r; radiusY: placeholder.r }
        }
    }
    Text {
        objectName: "avatarInitials"
        anchors.centerIn: parent
        visible: !root.pictureReady
        text: SettingsAvatar.initials(root.name)
        font.pixelSize: 0.35 * root.size
        font.weight: Font.DemiBold
        color: root.hasGradient ? "white" : Theme.secondaryLabel
    }
    AvatarPicture {
        id: picture
        objectName: "avatarImage"
        anchors.fill: parent
        radius: root.cornerRadius
        source: root.source
    }
    Rectangle {
        objectName: "avatarOutline"
        anchors.fill: parent
        radius: root.cornerRadius
        color: "transparent"
        border.width: 1
        border.color: Theme.separatorLine
        visible: !root.hasGradient
    }
}
