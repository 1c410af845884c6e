pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtMultimedia
import Zelk.Ui
import Zelk.Message
import Zelk.VideoPlayer

// One video over the whole window, with a bar of its own to play, pause and
// seek. The controller makes, starts, pauses and releases the player.
Item {
    id: root
    // The attachment's fields: id, url, filename.
    required property var attachment
    property bool isPresented: true
    signal dismiss()

    readonly property alias controller: player
    Accessible.role: Accessible.Dialog
    Accessible.name: root.attachment.filename || qsTr("Video")

    // VideoOutput draws nothing under the software renderer: the frames
    // come as images there.
    readonly property bool softwareFrames: GraphicsInfo.api === GraphicsInfo.Software

    VideoPlayerController {
        id: player
        objectName: "videoPlayerController"
        url: root.attachment.url || ""
        attachmentId: root.attachment.id || ""
        isPresented: root.isPresented
        videoOutput: root.softwareFrames ? frames.videoSink : output
    }

    Shortcut {
        sequence: "Escape"
        enabled: root.isPresented
        onActivated: root.dismiss()
    }

    // Takes every click; the backdrop itself does nothing with them.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.9)
    }

    Item {
        id: stage
        anchors.fill: parent
        anchors.margins: 40

        SoftShadow {
            anchors.fill: video
            visible: player.hasPlayer
            radius: 4
            blur: 20
            color: Qt.rgba(0, 0, 0, 0.4)
        }
        Rectangle {
            id: video
            objectName: "videoStage"
            anchors.fill: parent
            visible: player.hasPlayer
            radius: 4
            color: "black"
            clip: true
            VideoOutput {
                id: output
                anchors.fill: parent
                anchors.bottomMargin: bar.height
                visible: !root.softwareFrames
                fillMode: VideoOutput.PreserveAspectFit
            }
            VideoFrameItem {
                id: frames
                objectName: "videoFrames"
                anchors.fill: parent
                anchors.bottomMargin: bar.height
                visible: root.softwareFrames
                Accessible.role: Accessible.Animation
                Accessible.name: root.attachment.filename || ""
            }
            Rectangle {
                id: bar
                objectName: "videoBar"
                anchors.bottom: parent.bottom
                width: parent.width
                height: 40
                color: Qt.rgba(0, 0, 0, 0.6)
                Item {
                    id: playPause
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    Icon {
                        anchors.centerIn: parent
                        name: player.isPlaying ? "pause.fill" : "play.fill"
                        size: 16
                        color: "white"
                    }
                    Pressable {
                        objectName: "videoPlayPause"
                        label: player.isPlaying ? qsTr("Pause") : qsTr("Play")
                        ringRadius: 14
                        onActivated: player.togglePlayback()
                    }
                }
                Slider {
                    id: seek
                    objectName: "videoSeek"
                    anchors.left: playPause.right
                    anchors.leftMargin: 8
                    anchors.right: time.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    from: 0
                    to: Math.max(1, player.duration)
                    value: player.position
                    enabled: player.duration > 0
                    // The client's accent, not the desktop's, on the dark bar.
                    palette.highlight: Theme.accentOrange
                    Accessible.name: qsTr("Position")
                    onMoved: player.seek(value)
                }
                PlainText {
                    id: time
                    objectName: "videoTime"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: player.timeText
                    font: Theme.mono11
                    color: Qt.rgba(1, 1, 1, 0.8)
                }
            }
        }
        TintedSpinner {
            objectName: "videoSpinner"
            anchors.centerIn: parent
            visible: !player.hasPlayer
            color: "white"
            size: 32
            lineWidth: 2.5
        }
    }

    ViewerChrome {
        anchors.fill: parent
        filename: root.attachment.filename || ""
        onCloseClicked: root.dismiss()
    }
}
