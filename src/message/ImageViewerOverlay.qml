pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Message

// One image over the whole window, to zoom and pan. Every rule is the
// model's; this file feeds it the gestures and springs to what it answers.
Item {
    id: root
    // The attachment's fields: id, url, filename.
    required property var attachment
    // Escape acts only while the viewer is up, not while it is kept faded out.
    property bool isShown: true
    signal dismiss()

    readonly property alias viewer: model
    Accessible.role: Accessible.Dialog
    Accessible.name: root.attachment.filename || qsTr("Image")

    ImageViewerModel {
        id: model
        objectName: "imageViewerModel"
        attachmentId: root.attachment.id || ""
        viewerSize: Qt.size(root.width, root.height)
        onDismissRequested: root.dismiss()
    }
    readonly property int content: model.contentFor(root.attachment)
    readonly property bool springs: model.motion !== ImageViewerModel.Immediate
    readonly property real response: model.motion === ImageViewerModel.SlowSpring ? 0.35 : 0.3

    Shortcut {
        sequence: "Escape"
        enabled: root.isShown
        onActivated: model.escapePressed()
    }

    // Takes every click, so nothing behind the viewer gets one; the
    // gestures above only watch.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }
    // Black at 85 % over the window's own colour, not over the window:
    // through a translucent one the composer's field and text showed, and
    // the file name lay over them.
    Rectangle {
        id: backdrop
        objectName: "imageViewerBackdrop"
        anchors.fill: parent
        color: Qt.tint(Theme.windowBackground, Qt.rgba(0, 0, 0, 0.85))
    }

    Item {
        id: layer
        objectName: "imageLayer"
        anchors.fill: parent
        anchors.margins: 40
        scale: model.scale
        transform: Translate {
            x: model.offset.x
            y: model.offset.y
            Behavior on x { enabled: root.springs; NumberAnimation { duration: Motion.duration(root.response); easing.type: Motion.easing(0.85); easing.overshoot: Motion.overshoot(0.85) } }
            Behavior on y { enabled: root.springs; NumberAnimation { duration: Motion.duration(root.response); easing.type: Motion.easing(0.85); easing.overshoot: Motion.overshoot(0.85) } }
        }
        Behavior on scale { enabled: root.springs; NumberAnimation { duration: Motion.duration(root.response); easing.type: Motion.easing(0.85); easing.overshoot: Motion.overshoot(0.85) } }

        // The picture's own shape inside the layer, which its shadow follows.
        readonly property size natural: root.content === ImageViewerModel.Remote ? remote.imageSize
                                        : root.content === ImageViewerModel.LocalThumbnail ? local.sourceSize
                                                                                           : Qt.size(0, 0)
        readonly property real fit: natural.width > 0 && natural.height > 0
                                    ? Math.min(width / natural.width, height / natural.height) : 0

        Item {
            id: frame
            anchors.centerIn: parent
            width: layer.natural.width * layer.fit
            height: layer.natural.height * layer.fit
        }
        SoftShadow {
            anchors.centerIn: parent
            width: layer.natural.width * layer.fit
            height: layer.natural.height * layer.fit
            visible: layer.fit > 0
            radius: 4
            blur: 20
            color: Qt.rgba(0, 0, 0, 0.4)
        }

        CachedAsyncImage {
            id: remote
            objectName: "viewerImage"
            anchors.fill: parent
            visible: root.content === ImageViewerModel.Remote
            url: visible ? root.attachment.url : ""
            contentMode: CachedAsyncImage.Fit
            radius: 4
            Accessible.role: Accessible.Graphic
            Accessible.name: root.attachment.filename || ""
        }
        // Until the picture is there, and for good when it never comes.
        TintedSpinner {
            objectName: "viewerSpinner"
            anchors.centerIn: parent
            visible: remote.visible && remote.status !== CachedAsyncImage.Ready
            color: "white"
            size: 32
            lineWidth: 2.5
        }

        // A message still being sent: the sender's own copy.
        Image {
            id: local
            objectName: "viewerLocalImage"
            anchors.centerIn: parent
            width: layer.natural.width * layer.fit
            height: layer.natural.height * layer.fit
            visible: root.content === ImageViewerModel.LocalThumbnail
            source: visible ? model.localThumbnailSource(root.attachment.id) : ""
            fillMode: Image.PreserveAspectFit
            asynchronous: false
            Accessible.role: Accessible.Graphic
            Accessible.name: root.attachment.filename || ""
        }

        Column {
            objectName: "viewerFailure"
            anchors.centerIn: parent
            spacing: 8
            visible: root.content === ImageViewerModel.Failure
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "photo.badge.exclamationmark"
                size: 32
                color: Qt.rgba(1, 1, 1, 0.4)
                Accessible.ignored: true
            }
            PlainText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Failed to load image")
                font.pixelSize: Type.body
                color: Qt.rgba(1, 1, 1, 0.4)
            }
        }
    }

    // Gestures over the whole viewer, measured in its own coordinates.
    Item {
        objectName: "imageViewerGestures"
        anchors.fill: parent
        PinchHandler {
            target: null
            minimumRotation: 0
            maximumRotation: 0
            onActiveScaleChanged: if (active) model.pinchChanged(activeScale)
            onActiveChanged: if (!active) model.pinchEnded()
        }
        // A desktop's pinch: Ctrl and the wheel, the notches one pinch
        // until the wheel rests.
        WheelHandler {
            objectName: "ctrlWheelZoom"
            target: null
            acceptedModifiers: Qt.ControlModifier
            onWheel: event => {
                model.wheelZoomed(event.angleDelta.y)
                wheelPause.restart()
            }
        }
        Timer {
            id: wheelPause
            interval: model.wheelPinchPauseMs
            onTriggered: model.wheelPinchEnded()
        }
        DragHandler {
            target: null
            dragThreshold: 10
            onTranslationChanged: if (active) model.dragChanged(Qt.point(translation.x, translation.y))
            onActiveChanged: if (!active) model.dragEnded()
        }
        TapHandler {
            onDoubleTapped: eventPoint => model.doubleClicked(eventPoint.position)
            // Only the dark part counts: a click on the picture is no
            // click on the backdrop.
            onSingleTapped: eventPoint => {
                if (!frame.contains(frame.mapFromItem(root, eventPoint.position)))
                    model.backdropClicked()
            }
        }
    }

    ViewerChrome {
        anchors.fill: parent
        filename: root.attachment.filename || ""
        onCloseClicked: model.closeClicked()
    }
}
